// A recorder in place of the menu tracker's report of menu canvas drawings:
// a test that compiles menu_canvas_recorder.cpp into its program has it in
// place of the library's report (kesvara/tracking_reports.hpp) from its
// start, and reads back every report.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

struct MenuCanvasReport {
    std::uint64_t owner;
    std::uint32_t begin;
    std::uint32_t end;
    bool guest_ram;  // the span was the console's 8 MiB
    bool operator==(const MenuCanvasReport&) const = default;
};

// The reports so far, in order; clear() forgets them.
std::vector<MenuCanvasReport>& menu_canvas_reports();

}  // namespace test_support
