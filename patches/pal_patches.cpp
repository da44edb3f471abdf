#include "kesvara/pal_patches.hpp"

#include <atomic>
#include <cstdint>

#if KESVARA_PAL_WIDE_SKY
extern "C" void kesvara_pal_wide_sky(std::uint8_t* rdram, guest_context* ctx);
#endif

namespace kesvara {
namespace {

std::atomic<const PalPatchStandIns*> stand_ins{nullptr};

}  // namespace

const PalPatchStandIns* set_pal_patch_stand_ins(const PalPatchStandIns* replacement) {
    // The release here pairs with the acquire in stand_in, so a thread that sees the new record
    // also sees its filled-in members.
    return stand_ins.exchange(replacement, std::memory_order_acq_rel);
}

guest_function* patch_detail::stand_in(guest_function* PalPatchStandIns::*patch) {
    const PalPatchStandIns* const current = stand_ins.load(std::memory_order_acquire);
    return current != nullptr ? current->*patch : nullptr;
}

guest_function* pal_wide_sky_patch() {
    if (guest_function* const stand_in = patch_detail::stand_in(&PalPatchStandIns::wide_sky)) return stand_in;
#if KESVARA_PAL_WIDE_SKY
    return kesvara_pal_wide_sky;
#else
    return nullptr;
#endif
}

}  // namespace kesvara
