// A recorder in place of the interpolation trackers' cuts and the ball's
// position observation: a test that compiles stage_recorder.cpp into its
// program has these reports in place of the tracking library's
// (kesvara/tracking_reports.hpp) from its start, and reads back every call in
// order.
#pragma once

#include <cstdint>
#include <vector>

namespace stage_test {

enum class Event : std::uint8_t {
    transform_cut,
    menu_sprite_cut,
    shadow_cut,
    position_before,
    position_after,
    game_routine,  // written by the test's fake routines
};

struct Record {
    Event event;
    std::uint32_t value = 0;  // the slot address, the observation's record, or the routine
    bool guest_ram = false;   // the span was the console's 8 MiB
    bool operator==(const Record&) const = default;
};

std::vector<Record>& records();

// What the before-observation answers: its record field.
inline constexpr std::uint32_t observed_record = 0x2B6000u;

}  // namespace stage_test
