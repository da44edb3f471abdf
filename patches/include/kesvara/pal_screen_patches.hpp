// The patch routines of the game's menu and storage screens.
#pragma once

#include <array>
#include <cstdint>

#include "guest/guest.h"

// The storage screen's opening decision without the expansion notice
// (0x802B1FDC), and the formation screen's save step that opens the save
// choice for the selectors 0 and 1 (0x802A3464): always built in.
extern "C" void kesvara_pal_skip_expansion_notice(std::uint8_t* rdram, guest_context* ctx);
extern "C" void kesvara_pal_formation_save(std::uint8_t* rdram, guest_context* ctx);

namespace kesvara {

struct PalPatch {
    std::uint32_t address;
    guest_function* routine;  // null: not built in, the game's routine answers
};

// The five menu steps that skip the missing-rumble-pak notice, by the guest
// address they replace; each comes with the game profile's patch sources.
std::array<PalPatch, 5> pal_rumble_skip_patches();

}  // namespace kesvara
