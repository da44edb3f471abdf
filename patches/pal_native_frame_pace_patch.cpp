// One accessor per file: each file's definition tells whether the build
// carries its patch.
#include "kesvara/pal_patches.hpp"

#include <cstdint>

#if KESVARA_PAL_NATIVE_FRAME_PACE
extern "C" void kesvara_pal_native_frame_pace(std::uint8_t* rdram, guest_context* ctx);
#endif

namespace kesvara {

guest_function* pal_native_frame_pace_patch() {
    if (guest_function* const stand_in = patch_detail::stand_in(&PalPatchStandIns::native_frame_pace)) return stand_in;
#if KESVARA_PAL_NATIVE_FRAME_PACE
    return kesvara_pal_native_frame_pace;
#else
    return nullptr;
#endif
}

}  // namespace kesvara
