#include "tracking_recorder.hpp"

#include <span>

#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/pal_projected_shadow.hpp"
#include "kesvara/pal_shadow_vertices.hpp"
#include "kesvara/transform_runtime.hpp"

namespace tracking_recorder {

std::vector<Call>& calls() {
    static std::vector<Call> log;
    return log;
}

namespace {

std::uint64_t token = 0;

void log(const char* what, std::uint64_t value, std::uint64_t extra = 0, std::size_t span = 0) {
    calls().push_back({what, value, extra, span == 0x800000u});
}

}  // namespace
}  // namespace tracking_recorder

namespace kesvara {

using tracking_recorder::log;
using tracking_recorder::token;

void observe_transform_frame(std::span<const std::uint8_t> rdram) { log("transform frame", 0, 0, rdram.size()); }
void observe_transform_allocation(std::uint64_t record) { log("transform allocation", record); }
void observe_transform_release(std::uint64_t record) { log("transform release", record); }
MatrixBuildObservation observe_transform_matrix_before(std::span<const std::uint8_t> rdram, std::uint64_t record,
                                                       TransformMatrixBuilder builder) {
    log("matrix before", record, static_cast<std::uint64_t>(builder), rdram.size());
    MatrixBuildObservation observation;
    observation.capture.record = record;
    observation.capture.builder = builder;
    observation.capture.frame_token = ++token;
    observation.valid = true;
    return observation;
}
void observe_transform_matrix_after(std::span<const std::uint8_t> rdram, MatrixBuildObservation observation) {
    log("matrix after", observation.capture.record, observation.capture.frame_token, rdram.size());
}

void observe_pal_shadow_frame(std::span<const std::uint8_t> rdram) { log("shadow frame", 0, 0, rdram.size()); }
void observe_pal_shadow_allocation(std::uint64_t record) { log("shadow allocation", record); }
void observe_pal_shadow_release(std::uint64_t record) { log("shadow release", record); }
void observe_pal_shadow_vertices(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    log("shadow vertices", record, 0, rdram.size());
}
void restore_pal_ball_shadow(std::span<std::uint8_t> rdram, std::uint64_t ball_record) {
    log("restore ball shadow", ball_record, 0, rdram.size());
}
bool project_pal_shadow(std::span<std::uint8_t> rdram, std::uint64_t record) {
    log("project shadow", record, 0, rdram.size());
    return false;
}

void observe_menu_sprite_initialization(std::uint64_t record) { log("sprite initialization", record); }
void observe_menu_text_initialization(std::uint64_t record) { log("text initialization", record); }
MenuSpriteObservation observe_menu_sprite_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    log("sprite before", record, token + 1, rdram.size());
    MenuSpriteObservation observation;
    observation.sequence = ++token;
    observation.record = static_cast<std::uint32_t>(record);
    observation.valid = true;
    return observation;
}
MenuSpriteObservation observe_menu_text_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    log("text before", record, token + 1, rdram.size());
    MenuSpriteObservation observation;
    observation.sequence = ++token;
    observation.record = static_cast<std::uint32_t>(record);
    observation.valid = true;
    return observation;
}
void observe_menu_sprite_after(std::span<const std::uint8_t> rdram, MenuSpriteObservation observation) {
    log("sprite after", observation.record, observation.sequence, rdram.size());
}

// The trackers' other entry points, which the hooks do not call: answered as
// before configuration, so that the program takes every entry point of these
// trackers from here (the dispatcher's graphics-task start calls some).
void configure_transform_runtime(const TransformGuestLayout&) {}
TransformPositionObservation observe_transform_position_before(std::span<const std::uint8_t>, std::uint32_t) {
    return {};
}
void observe_transform_position_after(std::span<const std::uint8_t>, TransformPositionObservation) {}
void notify_transform_discontinuity() {}
std::optional<TransformTracker::State::Record> lookup_transform_record(std::uint64_t) { return std::nullopt; }
void submit_transform_metadata(std::span<const std::uint8_t>, std::uint32_t, const TransformTaskFingerprint&) {}
std::shared_ptr<const TransformTaskSnapshot> consume_transform_metadata(const TransformTaskFingerprint&) {
    return nullptr;
}
void configure_pal_shadow_vertices(bool) {}
void invalidate_pal_shadow_vertices() {}
void submit_pal_shadow_metadata(std::span<const std::uint8_t>, std::uint32_t, const TransformTaskFingerprint&) {}
std::shared_ptr<const PalShadowTaskSnapshot> consume_pal_shadow_metadata(const TransformTaskFingerprint&) {
    return nullptr;
}
bool configure_menu_sprite_runtime(std::span<const std::uint8_t>) { return false; }
void notify_menu_sprite_discontinuity() {}
void submit_menu_sprite_metadata(std::uint32_t, const TransformTaskFingerprint&, std::span<const std::uint8_t>) {}
std::shared_ptr<const MenuSpriteTaskSnapshot> consume_menu_sprite_metadata(const TransformTaskFingerprint&,
                                                                           std::span<const std::uint8_t>) {
    return nullptr;
}

}  // namespace kesvara
