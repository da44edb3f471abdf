/*
 * Builds the table that pairs five guest addresses with the routines replacing them. For each
 * address a build switch either declares the translated routine and names it, or names nullptr; a
 * switch that is not defined counts as 0. A skip left out keeps its row, with a null routine.
 */
#include "kesvara/pal_screen_patches.hpp"

#include <cstdint>

// The skips built in: their translated routines, C linkage, named after the
// address they replace.
#define KESVARA_DECLARE_SKIP(address) \
    extern "C" void kesvara_pal_skip_rumble_##address(std::uint8_t* rdram, guest_context* ctx);
#if KESVARA_PAL_SKIP_RUMBLE_802B5574
// The address is pasted on as a bare token, without 0x or u, which gives
// kesvara_pal_skip_rumble_802B5574.
KESVARA_DECLARE_SKIP(802B5574)
#define KESVARA_SKIP_802B5574 kesvara_pal_skip_rumble_802B5574
#else
#define KESVARA_SKIP_802B5574 nullptr
#endif
#if KESVARA_PAL_SKIP_RUMBLE_802BA770
KESVARA_DECLARE_SKIP(802BA770)
#define KESVARA_SKIP_802BA770 kesvara_pal_skip_rumble_802BA770
#else
#define KESVARA_SKIP_802BA770 nullptr
#endif
#if KESVARA_PAL_SKIP_RUMBLE_802BE1B8
KESVARA_DECLARE_SKIP(802BE1B8)
#define KESVARA_SKIP_802BE1B8 kesvara_pal_skip_rumble_802BE1B8
#else
#define KESVARA_SKIP_802BE1B8 nullptr
#endif
#if KESVARA_PAL_SKIP_RUMBLE_802C6D34
KESVARA_DECLARE_SKIP(802C6D34)
#define KESVARA_SKIP_802C6D34 kesvara_pal_skip_rumble_802C6D34
#else
#define KESVARA_SKIP_802C6D34 nullptr
#endif
#if KESVARA_PAL_SKIP_RUMBLE_803D2F34
KESVARA_DECLARE_SKIP(803D2F34)
#define KESVARA_SKIP_803D2F34 kesvara_pal_skip_rumble_803D2F34
#else
#define KESVARA_SKIP_803D2F34 nullptr
#endif

namespace kesvara {

std::array<PalPatch, 5> pal_rumble_skip_patches() {
    return {{
        {0x802B5574u, KESVARA_SKIP_802B5574},
        {0x802BA770u, KESVARA_SKIP_802BA770},
        {0x802BE1B8u, KESVARA_SKIP_802BE1B8},
        {0x802C6D34u, KESVARA_SKIP_802C6D34},
        {0x803D2F34u, KESVARA_SKIP_803D2F34},
    }};
}

}  // namespace kesvara
