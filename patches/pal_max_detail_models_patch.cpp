// One accessor per file, so that a test program can put a stand-in patch in
// place of one of them.
#include "kesvara/pal_patches.hpp"

#include <cstdint>

#if KESVARA_PAL_MAX_DETAIL_MODELS
extern "C" void kesvara_pal_max_detail_models(std::uint8_t* rdram, guest_context* ctx);
#endif

namespace kesvara {

guest_function* pal_max_detail_models_patch() {
#if KESVARA_PAL_MAX_DETAIL_MODELS
    return kesvara_pal_max_detail_models;
#else
    return nullptr;
#endif
}

}  // namespace kesvara
