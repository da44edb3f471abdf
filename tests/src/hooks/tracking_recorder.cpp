/*
 * Stands in for the trackers: it writes each report it receives to a shared log and returns
 * observations that can be recognized later. A before-report takes the next token and puts it in
 * its observation, and the matching after-report logs that token, so a lost or exchanged
 * observation shows in the log. The table of these functions replaces the library's reports during
 * static initialization, before a test can run a hook.
 */
#include "tracking_recorder.hpp"

#include <span>

#include "kesvara/tracking_reports.hpp"

namespace tracking_recorder {

std::vector<Call>& calls() {
    // Created at the first call, so the log exists even if another source file uses it during
    // static initialization.
    static std::vector<Call> log;
    return log;
}

namespace {

// Shared by matrix and menu observations, so no two observations in one process carry the same
// token, short of wraparound.
std::uint64_t token = 0;

void log(const char* what, std::uint64_t value, std::uint64_t extra = 0, std::size_t span = 0) {
    // Marks a span of exactly 0x800000 bytes, which is 8 MiB. Reports that are given no span leave
    // the size at 0 and so log false.
    calls().push_back({what, value, extra, span == 0x800000u});
}

using kesvara::MatrixBuildObservation;
using kesvara::MenuSpriteObservation;

void transform_frame(std::span<const std::uint8_t> rdram) { log("transform frame", 0, 0, rdram.size()); }
void transform_allocation(std::uint64_t record) { log("transform allocation", record); }
void transform_release(std::uint64_t record) { log("transform release", record); }
MatrixBuildObservation matrix_before(std::span<const std::uint8_t> rdram, std::uint64_t record,
                                     kesvara::TransformMatrixBuilder builder) {
    // Logs the builder here and leaves the token to the after-report, so the two entries for one
    // matrix may hold different numbers.
    log("matrix before", record, static_cast<std::uint64_t>(builder), rdram.size());
    MatrixBuildObservation observation;
    observation.capture.record = record;
    observation.capture.builder = builder;
    observation.capture.frame_token = ++token;
    // Marked valid so that the observation counts as a real one when the hook hands it back.
    observation.valid = true;
    return observation;
}
void matrix_after(std::span<const std::uint8_t> rdram, MatrixBuildObservation observation) {
    log("matrix after", observation.capture.record, observation.capture.frame_token, rdram.size());
}

void shadow_frame(std::span<const std::uint8_t> rdram) { log("shadow frame", 0, 0, rdram.size()); }
void shadow_allocation(std::uint64_t record) { log("shadow allocation", record); }
void shadow_release(std::uint64_t record) { log("shadow release", record); }
void shadow_vertices(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    log("shadow vertices", record, 0, rdram.size());
}
void restore_ball_shadow(std::span<std::uint8_t> rdram, std::uint64_t ball_record) {
    log("restore ball shadow", ball_record, 0, rdram.size());
}
bool project_shadow(std::span<std::uint8_t> rdram, std::uint64_t record) {
    log("project shadow", record, 0, rdram.size());
    // Answers that nothing was projected; the tests still expect the vertices report to follow
    // this call.
    return false;
}

void sprite_initialization(std::uint64_t record) { log("sprite initialization", record); }
void text_initialization(std::uint64_t record) { log("text initialization", record); }
MenuSpriteObservation sprite_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    // Logs the token about to be given out, as the counter moves on two lines below; before and
    // after therefore show the same number.
    log("sprite before", record, token + 1, rdram.size());
    MenuSpriteObservation observation;
    observation.sequence = ++token;
    // Keeps the low 32 bits, so a record given as 0xFFFFFFFF80150000 comes back in the
    // after-report as 0x80150000.
    observation.record = static_cast<std::uint32_t>(record);
    observation.valid = true;
    return observation;
}
// Differs from the sprite version in its log name alone; both kinds end in the same after-report,
// where the token tells them apart.
MenuSpriteObservation text_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    log("text before", record, token + 1, rdram.size());
    MenuSpriteObservation observation;
    observation.sequence = ++token;
    observation.record = static_cast<std::uint32_t>(record);
    observation.valid = true;
    return observation;
}
void sprite_after(std::span<const std::uint8_t> rdram, MenuSpriteObservation observation) {
    log("sprite after", observation.record, observation.sequence, rdram.size());
}

// The reports the hooks make, in place for the whole program; the ones the
// hooks tested here do not make stay the library's, unconfigured.
const kesvara::TrackingReports recorder = [] {
    kesvara::TrackingReports reports = kesvara::library_tracking_reports();
    reports.observe_transform_frame = transform_frame;
    reports.observe_transform_allocation = transform_allocation;
    reports.observe_transform_release = transform_release;
    reports.observe_transform_matrix_before = matrix_before;
    reports.observe_transform_matrix_after = matrix_after;
    reports.observe_pal_shadow_frame = shadow_frame;
    reports.observe_pal_shadow_allocation = shadow_allocation;
    reports.observe_pal_shadow_release = shadow_release;
    reports.observe_pal_shadow_vertices = shadow_vertices;
    reports.restore_pal_ball_shadow = restore_ball_shadow;
    reports.project_pal_shadow = project_shadow;
    reports.observe_menu_sprite_initialization = sprite_initialization;
    reports.observe_menu_text_initialization = text_initialization;
    reports.observe_menu_sprite_before = sprite_before;
    reports.observe_menu_text_before = text_before;
    reports.observe_menu_sprite_after = sprite_after;
    return reports;
}();
// Keeps the returned pointer just to have the call run as an initializer; the table above is
// complete by then, being defined earlier in the same file.
[[maybe_unused]] const kesvara::TrackingReports* const replaced = kesvara::set_tracking_reports(&recorder);

}  // namespace
}  // namespace tracking_recorder
