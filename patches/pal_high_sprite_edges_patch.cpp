// One accessor per file, so that a test program can put a stand-in patch in
// place of one of them.
#include "kesvara/pal_patches.hpp"

#include <cstdint>

#if KESVARA_PAL_HIGH_SPRITE_EDGES
extern "C" void kesvara_pal_high_sprite_edges(std::uint8_t* rdram, guest_context* ctx);
#endif

namespace kesvara {

guest_function* pal_high_sprite_edges_patch() {
#if KESVARA_PAL_HIGH_SPRITE_EDGES
    return kesvara_pal_high_sprite_edges;
#else
    return nullptr;
#endif
}

}  // namespace kesvara
