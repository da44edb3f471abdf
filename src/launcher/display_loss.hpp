// The program's end when its connection to the X display breaks.
#pragma once

namespace kesvara::launcher {

// From then on a broken connection to the display ends the program with a
// line on standard error and exit status 1, once the saving thread has
// written what a quit would have it write. (Xlib's own handler calls exit()
// from whichever thread noticed, while the runtime's threads still run.)
// Does nothing where SDL has no X11 video driver.
void install_display_loss_handler();

}  // namespace kesvara::launcher
