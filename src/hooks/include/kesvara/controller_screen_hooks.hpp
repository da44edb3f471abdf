// The game's controller screen with the football schemes: stepping a port's
// controller type steps its football scheme, confirming a port saves it,
// confirming the type choice on the free scheme opens the free-binding
// editor, and while that editor is open the pad feeds it instead of the
// screen's own update. Also the load-trace lines around the screen's "all
// ports ready" step and the start of training.
//
// Each hook is answered only while the registry resolves its address to the
// game's own function there (the overlay is loaded and verified); each runs
// that function through the registry, never through the call dispatch.
#pragma once

#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/game_profile_rows.hpp"

namespace kesvara {

// True while the game's controller screen is showing: the screen's confirm and
// update functions are the game's own in the registry, the game's object list
// is sound, and an object runs the screen (its handler 0x802C48F4 or
// 0x802C48C0, or 0x8000CDD0 followed by 0x802C48C0; with include_lead_in also
// 0x8000C96C followed by 0x802C48C0). rdram is the console's 8 MiB.
bool original_controller_screen(std::uint8_t* rdram, bool include_lead_in);

// 0x802C48F4: the screen's per-frame update.
void update_original_controller(std::uint8_t* rdram, guest_context* ctx);
// 0x802C49B8: confirm.
void select_original_controller_action(std::uint8_t* rdram, guest_context* ctx);
// 0x802C4C40 and 0x802C4D88: the selected port's controller type backwards
// and forwards.
void previous_original_controller_type(std::uint8_t* rdram, guest_context* ctx);
void next_original_controller_type(std::uint8_t* rdram, guest_context* ctx);
// 0x802C53A4 ("ControllerReady") and 0x802BE3E4 ("BeginTraining"): the game's
// function between two load-trace lines on standard error.
void trace_controller_ready(std::uint8_t* rdram, guest_context* ctx);
void trace_training_begin(std::uint8_t* rdram, guest_context* ctx);

// The six handlers above for their hook rows.
std::span<const HookHandler> controller_screen_hook_handlers();

// Installs the handlers into the call dispatch and points the controller
// editor's first selected port at the platform's active port; once at start.
void install_controller_screen_hooks();

}  // namespace kesvara
