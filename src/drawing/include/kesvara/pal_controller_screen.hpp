// The controller screen drawn over the game's own: the port's scheme labels,
// action rows and help line in place of the game's controller pictures. It is
// enabled once at start-up, for the supported image only.
#pragma once

#include <cstdint>
#include <span>

namespace kesvara {

// True when the image is exactly 16 MiB and its SHA-256 is the supported
// release's; enables the controller screen. False leaves it as it was.
bool configure_pal_controller_screen(std::span<const std::uint8_t> image);

}  // namespace kesvara
