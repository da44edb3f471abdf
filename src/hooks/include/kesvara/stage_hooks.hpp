// Hooks after which the picture is not interpolated from the previous frame:
// the game's stage setters, the start and end of a recorded replay, the
// placement of the players and the replay's ball correction; and the Options
// screen's selection, which opens PC Settings from the row the port adds.
#pragma once

#include <cstdint>

#include "guest/guest.h"
#include "kesvara/guest_dispatch.hpp"

namespace kesvara {

// The three interpolation cuts, in order: transforms, menu sprites, shadow
// vertices.
void notify_interpolation_discontinuity();

// The game's stage setter at the address, then the three cuts. The setter
// runs through the registry as run_original_guest runs it: looked up under the
// registry's lock, called after it.
template <std::uint32_t Address>
void transition_stage(std::uint8_t* rdram, guest_context* ctx) {
    run_original_guest(Address, rdram, ctx);
    notify_interpolation_discontinuity();
}

// The replay's start (0x801E68F0) and end (0x801E78F4): the cuts before and
// after the game's routine.
void begin_recorded_replay(std::uint8_t* rdram, guest_context* ctx);
void leave_recorded_replay(std::uint8_t* rdram, guest_context* ctx);
// The players' placement (0x802388C8): the game's routine, then the cuts.
void place_original_players(std::uint8_t* rdram, guest_context* ctx);
// The replay's ball correction (0x802B718C): the transform tracker judges
// whether the ball jumped within the frame.
void correct_recorded_ball_position(std::uint8_t* rdram, guest_context* ctx);
// The Options screen's selection (0x8029F2D8): on the PC Settings row, PC
// Settings opens with the current settings; otherwise the game's routine.
void select_original_pc_settings(std::uint8_t* rdram, guest_context* ctx);

}  // namespace kesvara
