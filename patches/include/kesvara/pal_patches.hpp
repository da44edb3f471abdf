// The translated patch routines this build carries.
#pragma once

#include <cstdint>

#include "guest/guest.h"

// Patch routines written from the port's own description of the game's
// routine; every build carries them.
extern "C" void kesvara_pal_fixed_high_initializer(std::uint8_t* rdram, guest_context* ctx);
extern "C" void kesvara_pal_framebuffer_allocator(std::uint8_t* rdram, guest_context* ctx);

namespace kesvara {

// The sky patch (the game's sky routine with eight tile columns written
// through kesvara_pal_sky_emit), or null when the build has no patch source.
guest_function* pal_wide_sky_patch();

// Patches whose bodies come with the game profile's patch sources; each is
// null when the build has no source for it, and its row then stays empty.
// The frame step without the second logic pass in the paced state
// (kesvara_pal_native_frame_pace, for 0x80000C30).
guest_function* pal_native_frame_pace_patch();
// Models always at their most detailed level (kesvara_pal_max_detail_models,
// for 0x800300D0).
guest_function* pal_max_detail_models_patch();
// Shadows always with their near display list (kesvara_pal_max_detail_shadows,
// run by the hook for 0x80037498).
guest_function* pal_max_detail_shadows_patch();
// The sprite routine with the seams of its high-resolution strips corrected
// (kesvara_pal_high_sprite_edges, for 0x807AA008).
guest_function* pal_high_sprite_edges_patch();

// Patch routines a test program runs in place of the build's: each member that
// is not null is what its accessor above answers. Put in place before the
// hooks are installed; the record must outlive its use.
struct PalPatchStandIns {
    guest_function* wide_sky = nullptr;
    guest_function* native_frame_pace = nullptr;
    guest_function* max_detail_models = nullptr;
    guest_function* max_detail_shadows = nullptr;
    guest_function* high_sprite_edges = nullptr;
};
// Puts `stand_ins` in place (null: none) and returns the record before.
const PalPatchStandIns* set_pal_patch_stand_ins(const PalPatchStandIns* stand_ins);

namespace patch_detail {
// The stand-in for one patch, or null.
guest_function* stand_in(guest_function* PalPatchStandIns::*patch);
}  // namespace patch_detail

}  // namespace kesvara
