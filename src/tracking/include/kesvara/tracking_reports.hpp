// Where the hooks on game routines report what the game does to the
// interpolation trackers: the tracking library's own entry points, unless a
// test has put another record in place. The hooks call through the record,
// never the entry points themselves, so a test program that stands in for the
// trackers installs its record and keeps the library's definitions. A
// program has one such record: the test's recorders each start from the
// library's and replace the entries they record.
#pragma once

#include <cstdint>
#include <span>

#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/transform_runtime.hpp"

namespace kesvara {

// Each member has the meaning and the signature of the library's entry point
// of the same name (kesvara/transform_runtime.hpp,
// kesvara/pal_shadow_vertices.hpp, kesvara/pal_projected_shadow.hpp,
// kesvara/menu_sprite_runtime.hpp, kesvara/menu_canvas.hpp).
struct TrackingReports {
    void (*observe_transform_frame)(std::span<const std::uint8_t> rdram);
    void (*observe_transform_allocation)(std::uint64_t record);
    void (*observe_transform_release)(std::uint64_t record);
    MatrixBuildObservation (*observe_transform_matrix_before)(std::span<const std::uint8_t> rdram,
                                                              std::uint64_t record, TransformMatrixBuilder builder);
    void (*observe_transform_matrix_after)(std::span<const std::uint8_t> rdram, MatrixBuildObservation observation);
    TransformPositionObservation (*observe_transform_position_before)(std::span<const std::uint8_t> rdram,
                                                                      std::uint32_t slot_address);
    void (*observe_transform_position_after)(std::span<const std::uint8_t> rdram,
                                             TransformPositionObservation observation);
    void (*notify_transform_discontinuity)();

    void (*observe_pal_shadow_frame)(std::span<const std::uint8_t> rdram);
    void (*observe_pal_shadow_allocation)(std::uint64_t record);
    void (*observe_pal_shadow_release)(std::uint64_t record);
    void (*observe_pal_shadow_vertices)(std::span<const std::uint8_t> rdram, std::uint64_t record);
    void (*invalidate_pal_shadow_vertices)();
    bool (*project_pal_shadow)(std::span<std::uint8_t> rdram, std::uint64_t record);
    void (*restore_pal_ball_shadow)(std::span<std::uint8_t> rdram, std::uint64_t ball_record);

    void (*observe_menu_sprite_initialization)(std::uint64_t record);
    void (*observe_menu_text_initialization)(std::uint64_t record);
    MenuSpriteObservation (*observe_menu_sprite_before)(std::span<const std::uint8_t> rdram, std::uint64_t record);
    MenuSpriteObservation (*observe_menu_text_before)(std::span<const std::uint8_t> rdram, std::uint64_t record);
    void (*observe_menu_sprite_after)(std::span<const std::uint8_t> rdram, MenuSpriteObservation observation);
    void (*begin_menu_sprite_frame)(std::span<const std::uint8_t> rdram);
    void (*notify_menu_sprite_discontinuity)();
    void (*observe_menu_canvas)(std::span<const std::uint8_t> ram, std::uint64_t owner, std::uint32_t begin,
                                std::uint32_t end);
};

// The library's own entry points.
const TrackingReports& library_tracking_reports();

// The record in place.
const TrackingReports& tracking_reports();

// Puts `reports` in place (null: the library's own) and returns the one
// before. The record must outlive its use; put it in place before the game's
// threads run.
const TrackingReports* set_tracking_reports(const TrackingReports* reports);

}  // namespace kesvara
