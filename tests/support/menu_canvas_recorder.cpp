/*
 * Replaces one entry in the library's set of tracking reports, during static initialisation, with
 * a function that appends each menu canvas report to a list shared by the whole program.
 */
#include "support/menu_canvas_recorder.hpp"

#include <span>

#include "kesvara/tracking_reports.hpp"

namespace test_support {

std::vector<MenuCanvasReport>& menu_canvas_reports() {
    static std::vector<MenuCanvasReport> reports;
    return reports;
}

namespace {

void record(std::span<const std::uint8_t> ram, std::uint64_t owner, std::uint32_t begin, std::uint32_t end) {
    menu_canvas_reports().push_back({owner, begin, end, ram.size() == 0x800000});
}

// In place from the program's start; the other reports stay the library's.
const kesvara::TrackingReports recorder = [] {
    kesvara::TrackingReports reports = kesvara::library_tracking_reports();
    reports.observe_menu_canvas = record;
    return reports;
}();
// Must stay below recorder: globals of one file are initialised in order of definition.
[[maybe_unused]] const kesvara::TrackingReports* const replaced = kesvara::set_tracking_reports(&recorder);

}  // namespace
}  // namespace test_support
