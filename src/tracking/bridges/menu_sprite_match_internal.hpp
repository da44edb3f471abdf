// The workload stamps and the capture the render scope uses.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "kesvara/menu_sprite_match.hpp"

namespace kesvara::menu_match_detail {

struct Stamp {
    std::uint64_t workload_id = 0;
    std::uint64_t frame_number = 0;
    std::uint64_t epoch = 0;
    bool usable = false;
};

// Guards the stamps.
std::mutex& stamp_mutex();
// The stamp kept for the workload's address, whatever its id; the caller
// holds stamp_mutex().
std::optional<Stamp> stamp_of(const Prism::Workload* workload);
// The tagged menu rectangles of a finished workload, in drawing order, with
// the stamp's frame number and epoch. Render thread.
MenuRectFrame capture(const Prism::Workload& workload, const Stamp& stamp);
// How many stamps are kept; the caller holds stamp_mutex().
std::size_t stamp_count();

}  // namespace kesvara::menu_match_detail
