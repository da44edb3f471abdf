// What the stage and replay hooks report to the trackers: the ball's position
// around the game's correction and the cuts of every tracker. Kept apart from
// the per-frame observations so that a test can put a recorder in place of
// these alone.
#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/pal_shadow_vertices.hpp"
#include "kesvara/transform_runtime.hpp"
#include "menu_sprite_runtime_internal.hpp"
#include "transform_runtime_internal.hpp"

namespace kesvara {

using transform_detail::configured_runtime;

TransformPositionObservation observe_transform_position_before(std::span<const std::uint8_t> rdram,
                                                               std::uint32_t slot_address) {
    const auto runtime = configured_runtime();
    return runtime ? runtime->observe_position_before(rdram, slot_address) : TransformPositionObservation{};
}

void observe_transform_position_after(std::span<const std::uint8_t> rdram, TransformPositionObservation observation) {
    if (const auto runtime = configured_runtime()) runtime->observe_position_after(rdram, observation);
}

void notify_transform_discontinuity() {
    if (const auto runtime = configured_runtime()) runtime->invalidate_scene();
}

void notify_menu_sprite_discontinuity() { menu_detail::process_runtime().notify_discontinuity(); }

void invalidate_pal_shadow_vertices() {
    if (const auto tracker = shadow_vertices_detail::configured_tracker()) tracker->invalidate();
}

}  // namespace kesvara
