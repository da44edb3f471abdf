// One accessor per file: each file's definition tells whether the build
// carries its patch.
#include "kesvara/pal_patches.hpp"

#include <cstdint>

#if KESVARA_PAL_MAX_DETAIL_MODELS
extern "C" void kesvara_pal_max_detail_models(std::uint8_t* rdram, guest_context* ctx);
#endif

namespace kesvara {

guest_function* pal_max_detail_models_patch() {
    if (guest_function* const stand_in = patch_detail::stand_in(&PalPatchStandIns::max_detail_models)) return stand_in;
#if KESVARA_PAL_MAX_DETAIL_MODELS
    return kesvara_pal_max_detail_models;
#else
    return nullptr;
#endif
}

}  // namespace kesvara
