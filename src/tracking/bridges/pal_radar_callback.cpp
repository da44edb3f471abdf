// Until radar capture exists the replacement runs the game's own radar draw
// and captures nothing.
#include "kesvara/pal_radar_callback.hpp"

#include "kesvara/guest_dispatch.hpp"

extern "C" void kesvara_pal_radar_callback(std::uint8_t* rdram, guest_context* ctx) {
    kesvara::run_original_guest(0x802A5290u, rdram, ctx);
}
