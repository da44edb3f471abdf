// A recorder of the interpolation trackers' entry points the hooks call: each
// call is logged with its arguments, and the before-observations hand out
// records that tell one call from another, so a test sees what reached the
// trackers, in which order, and that an observation came back unchanged.
// A program built with tracking_recorder.cpp has it in place of the tracking
// library's reports (kesvara/tracking_reports.hpp) from its start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tracking_recorder {

struct Call {
    std::string what;
    std::uint64_t value = 0;  // the record or register the call was given
    std::uint64_t extra = 0;  // builder, or the token of an observation
    bool whole_ram = false;   // the span it was given was the 8 MiB of guest RAM

    bool operator==(const Call&) const = default;
};

// The calls so far, the game's routines included (the tests log them here).
std::vector<Call>& calls();

}  // namespace tracking_recorder
