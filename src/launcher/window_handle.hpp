// The desktop portal's name of a game window. Apart from the launcher's
// start-up because the X11 headers behind it define names such as Success and
// None that the rest of the launcher's headers use.
#pragma once

#include <string>

struct SDL_Window;

namespace kesvara {

// "x11:<window id in hex>" for an X11 window, so a portal dialog opens over
// it; empty for any other window (a Wayland surface needs an exported handle
// first) and for none.
std::string chooser_parent(SDL_Window* window);

}  // namespace kesvara
