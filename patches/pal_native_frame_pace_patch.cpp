// One accessor per file, so that a test program can put a stand-in patch in
// place of one of them.
#include "kesvara/pal_patches.hpp"

#include <cstdint>

#if KESVARA_PAL_NATIVE_FRAME_PACE
extern "C" void kesvara_pal_native_frame_pace(std::uint8_t* rdram, guest_context* ctx);
#endif

namespace kesvara {

guest_function* pal_native_frame_pace_patch() {
#if KESVARA_PAL_NATIVE_FRAME_PACE
    return kesvara_pal_native_frame_pace;
#else
    return nullptr;
#endif
}

}  // namespace kesvara
