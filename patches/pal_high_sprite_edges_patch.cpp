// One accessor per file: each file's definition tells whether the build
// carries its patch.
#include "kesvara/pal_patches.hpp"

#include <cstdint>

#if KESVARA_PAL_HIGH_SPRITE_EDGES
extern "C" void kesvara_pal_high_sprite_edges(std::uint8_t* rdram, guest_context* ctx);
#endif

namespace kesvara {

guest_function* pal_high_sprite_edges_patch() {
    if (guest_function* const stand_in = patch_detail::stand_in(&PalPatchStandIns::high_sprite_edges)) return stand_in;
#if KESVARA_PAL_HIGH_SPRITE_EDGES
    return kesvara_pal_high_sprite_edges;
#else
    return nullptr;
#endif
}

}  // namespace kesvara
