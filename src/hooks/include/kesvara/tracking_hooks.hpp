// Hooks that tell the interpolation trackers what the game's routines were
// given or produced: each runs the game's routine unchanged and reports the
// record it allocated, released, built a matrix for or drew, before or after
// the routine as the tracker needs. One also enlarges the game's matrix arena
// in the one state that needs it, and one keeps players drawn while the wide
// culling asks for it.
#pragma once

#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/game_profile.hpp"

namespace kesvara {

void track_initialize_text(std::uint8_t* rdram, guest_context* ctx);    // 0x80048528
void track_initialize_sprite(std::uint8_t* rdram, guest_context* ctx);  // 0x80008A54
void track_model_allocation(std::uint8_t* rdram, guest_context* ctx);   // 0x8002AC08
void track_child_allocation(std::uint8_t* rdram, guest_context* ctx);   // 0x8002AE80
void track_model_release(std::uint8_t* rdram, guest_context* ctx);      // 0x8002AD28
void retain_football_player(std::uint8_t* rdram, guest_context* ctx);   // 0x80023344
void track_model_matrix(std::uint8_t* rdram, guest_context* ctx);       // 0x80025958
void track_child_matrix(std::uint8_t* rdram, guest_context* ctx);       // 0x80025D70
void track_matrix_arena(std::uint8_t* rdram, guest_context* ctx);       // 0x80025910
void track_menu_sprite(std::uint8_t* rdram, guest_context* ctx);        // 0x80041B50
void track_menu_text(std::uint8_t* rdram, guest_context* ctx);          // 0x80048660

// The handlers of the tracking rows.
std::span<const HookHandler> tracking_hook_handlers();

}  // namespace kesvara
