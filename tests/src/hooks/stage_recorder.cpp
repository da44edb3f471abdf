/*
 * Stands in for the trackers behind the stage hooks by writing five of their reports to one list.
 * The recorder table starts from the library's reports, replaces those five and is put in place
 * during static initialization, before a test runs. The hook tests add their fake routines' calls
 * to the same list, so one comparison checks both the calls and their order.
 */
#include "stage_recorder.hpp"

#include "kesvara/tracking_reports.hpp"

namespace stage_test {
std::vector<Record>& records() {
    static std::vector<Record> list;
    return list;
}

namespace {

using kesvara::TransformPositionObservation;

void transform_cut() { records().push_back({Event::transform_cut}); }
void menu_sprite_cut() { records().push_back({Event::menu_sprite_cut}); }
void shadow_cut() { records().push_back({Event::shadow_cut}); }

TransformPositionObservation position_before(std::span<const std::uint8_t> rdram, std::uint32_t slot_address) {
    // The flag is true when the hook passed a span of 0x800000 bytes, which is 8 MB, and false for
    // another size.
    records().push_back({Event::position_before, slot_address, rdram.size() == 0x800000});
    TransformPositionObservation observation;
    observation.slot_address = slot_address;
    observation.record = observed_record;
    observation.valid = true;
    return observation;
}

void position_after(std::span<const std::uint8_t> rdram, TransformPositionObservation observation) {
    records().push_back({Event::position_after, observation.record, rdram.size() == 0x800000});
}

// The stage hooks' reports, to the records for the whole program.
const kesvara::TrackingReports recorder = [] {
    kesvara::TrackingReports reports = kesvara::library_tracking_reports();
    reports.notify_transform_discontinuity = transform_cut;
    reports.notify_menu_sprite_discontinuity = menu_sprite_cut;
    reports.invalidate_pal_shadow_vertices = shadow_cut;
    reports.observe_transform_position_before = position_before;
    reports.observe_transform_position_after = position_after;
    return reports;
}();
[[maybe_unused]] const kesvara::TrackingReports* const replaced = kesvara::set_tracking_reports(&recorder);

}  // namespace
}  // namespace stage_test
