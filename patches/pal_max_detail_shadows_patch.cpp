// One accessor per file, so that a test program can put a stand-in patch in
// place of one of them.
#include "kesvara/pal_patches.hpp"

#include <cstdint>

#if KESVARA_PAL_MAX_DETAIL_SHADOWS
extern "C" void kesvara_pal_max_detail_shadows(std::uint8_t* rdram, guest_context* ctx);
#endif

namespace kesvara {

guest_function* pal_max_detail_shadows_patch() {
#if KESVARA_PAL_MAX_DETAIL_SHADOWS
    return kesvara_pal_max_detail_shadows;
#else
    return nullptr;
#endif
}

}  // namespace kesvara
