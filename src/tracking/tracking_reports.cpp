/*
 * Keeps one process-wide pointer to a table of hook functions, which callers read through
 * tracking_reports(). It starts at the library's own table and set_tracking_reports() swaps it
 * whole, returning the previous pointer so that the caller can put it back.
 */
#include "kesvara/tracking_reports.hpp"

#include <atomic>

#include "kesvara/menu_canvas.hpp"
#include "kesvara/pal_projected_shadow.hpp"
#include "kesvara/pal_shadow_vertices.hpp"

namespace kesvara {
namespace {

// The entries are matched to the fields by position alone: allocation and release share a
// signature, so swapping them would still compile.
constexpr TrackingReports library_reports{
    observe_transform_frame,
    observe_transform_allocation,
    observe_transform_release,
    observe_transform_matrix_before,
    observe_transform_matrix_after,
    observe_transform_position_before,
    observe_transform_position_after,
    notify_transform_discontinuity,
    observe_pal_shadow_frame,
    observe_pal_shadow_allocation,
    observe_pal_shadow_release,
    observe_pal_shadow_vertices,
    invalidate_pal_shadow_vertices,
    project_pal_shadow,
    restore_pal_ball_shadow,
    observe_menu_sprite_initialization,
    observe_menu_text_initialization,
    observe_menu_sprite_before,
    observe_menu_text_before,
    observe_menu_sprite_after,
    begin_menu_sprite_frame,
    notify_menu_sprite_discontinuity,
    observe_menu_canvas,
};

std::atomic<const TrackingReports*> installed{&library_reports};

}  // namespace

const TrackingReports& library_tracking_reports() { return library_reports; }

const TrackingReports& tracking_reports() { return *installed.load(std::memory_order_acquire); }

// Null brings back the library's table. Only the pointer is stored, so a table passed in must
// outlive its use.
const TrackingReports* set_tracking_reports(const TrackingReports* reports) {
    return installed.exchange(reports != nullptr ? reports : &library_reports, std::memory_order_acq_rel);
}

}  // namespace kesvara
