// What the game's hooks report to the process-wide shadow-vertex tracker.
#include "kesvara/pal_shadow_vertices.hpp"

namespace kesvara {
namespace {

// Hands out a shared owner, so the tracker lives through the call made on it even if the
// configuration lets go of it meanwhile. Each hook below asks anew, and a null answer means that
// the report is dropped.
std::shared_ptr<PalShadowVertices> current() { return shadow_vertices_detail::configured_tracker(); }

}  // namespace

void observe_pal_shadow_frame(std::span<const std::uint8_t> rdram) {
    if (const auto tracker = current()) tracker->begin_frame(rdram);
}
void observe_pal_shadow_allocation(std::uint64_t record) {
    if (const auto tracker = current()) tracker->allocation(record);
}
void observe_pal_shadow_release(std::uint64_t record) {
    if (const auto tracker = current()) tracker->release(record);
}
void observe_pal_shadow_vertices(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    if (const auto tracker = current()) tracker->capture(rdram, record);
}
}  // namespace kesvara
