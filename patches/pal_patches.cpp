#include "kesvara/pal_patches.hpp"

#include <cstdint>

#if KESVARA_PAL_WIDE_SKY
extern "C" void kesvara_pal_wide_sky(std::uint8_t* rdram, guest_context* ctx);
#endif

namespace kesvara {

guest_function* pal_wide_sky_patch() {
#if KESVARA_PAL_WIDE_SKY
    return kesvara_pal_wide_sky;
#else
    return nullptr;
#endif
}

}  // namespace kesvara
