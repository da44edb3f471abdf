// Football input in a match: the hooks on the match overlay's four controller
// stages hand the game, for the length of one stage call, a copy of the port's
// pad sample whose action buttons are those the game's controller type expects
// for the actions the player pressed on the modern pad under the port's
// football control scheme. Keyboard players, ports without a fresh sample and
// every unexpected state keep the game's own sample. Each decision is traced on
// standard error once per situation, at most eight lines per port.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/controller_schemes.hpp"
#include "kesvara/game_profile_rows.hpp"

namespace kesvara {

// The outcome ("projection") of one stage call.
enum class PalFootballInputResult : std::uint32_t {
    entry = 0,                        // first call seen for the port
    applied = 1,                      // the translated sample was used
    no_gamepad = 2,                   // no game controller drives the port
    no_si_sample = 3,                 // no controller read for the port yet
    invalid_memory = 4,               // guest memory is not 8 MiB
    missing_original = 5,             // no stage function given
    noncanonical_context = 6,         // a0 or sp is not a sign-extended 32-bit value
    invalid_physical_sample = 7,      // pressed controls not held, or a mask of 256 or more
    invalid_object = 8,               // a0 is not one of the four controller records
    invalid_stack = 9,                // sp misaligned or outside the game's stack
    foreign_packet = 10,              // the record's sample address is not its port's
    unknown_profile = 11,             // the record's six button masks match no controller type
    unknown_normalization_table = 12, // the match overlay's table differs
    invalid_bindings = 13,            // the port's binding is not a permutation
};

// The traced name of a result; "invalid-result" for any other value.
const char* pal_football_input_name(PalFootballInputResult result);

using FootballStageFunction = void (*)(std::uint8_t*, guest_context*);

// The four stage functions' guest addresses, which name the stage in the trace.
inline constexpr std::array<std::uint32_t, 4> football_stage_addresses{0x801D4880u, 0x801D4CC0u, 0x801D5A74u,
                                                                       0x801D5E1Cu};

// The common body of the four hooks: `stage` is the translated stage function
// of the hooked address. This form finds the stage's address among the four
// through the section registry (0 when it is none of them).
void run_football_controller_stage(std::uint8_t* rdram, guest_context* ctx, FootballStageFunction stage);
// The same with the stage's guest address given, as the hooks call it.
void run_football_controller_stage(std::uint8_t* rdram, guest_context* ctx, FootballStageFunction stage,
                                   std::uint32_t stage_address);

// Runs `stage` with the translated sample and returns true, or returns false
// without touching guest memory or the context. Records its result in this
// thread's projection result either way.
bool apply_pal_football_input(std::span<std::uint8_t> rdram, guest_context& ctx, std::uint16_t held,
                              std::uint16_t pressed, const std::array<PhysicalControl, 8>& bindings,
                              FootballStageFunction stage);

// This thread's result of its last apply_pal_football_input.
PalFootballInputResult pal_football_input_result();

// Prints one "[Controls] stage=…" line when the situation is new for the port
// and the port has printed fewer than eight lines.
void trace_pal_football_stage(std::span<const std::uint8_t> rdram, const guest_context& ctx, unsigned port,
                              unsigned stage, unsigned object, std::uint64_t sequence, bool gamepad,
                              ControllerScheme scheme, PalFootballInputResult projection);

// The hooks of the four stages.
void normalize_football_controller(std::uint8_t* rdram, guest_context* ctx);
void process_special_football_controller(std::uint8_t* rdram, guest_context* ctx);
void process_football_controller(std::uint8_t* rdram, guest_context* ctx);
void process_auxiliary_football_controller(std::uint8_t* rdram, guest_context* ctx);

// The four hooks for the dispatcher's rows.
std::span<const HookHandler> football_stage_handlers();

namespace football_input_detail {
// Empties the trace table (the run starts with it empty); for tests.
void reset_trace_table();
}  // namespace football_input_detail

}  // namespace kesvara
