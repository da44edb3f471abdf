// The port's replacement of the game's radar draw (guest 0x802A5290), taken
// by the dispatcher only while the verified radar overlay is loaded there.
#pragma once

#include <cstdint>

#include "guest/guest.h"

extern "C" void kesvara_pal_radar_callback(std::uint8_t* rdram, guest_context* ctx);
