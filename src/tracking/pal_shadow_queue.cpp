// The process-wide shadow-vertex tracker's configuration and the hand-off of
// each graphics task's shadow snapshot.
#include "kesvara/pal_shadow_vertices.hpp"

namespace kesvara {
namespace {

std::shared_ptr<PalShadowVertices> current() { return shadow_vertices_detail::configured_tracker(); }

}  // namespace

void configure_pal_shadow_vertices(bool enabled) {
    // The old tracker lives on until its last user lets go.
    shadow_vertices_detail::exchange_configured_tracker(enabled ? std::make_shared<PalShadowVertices>() : nullptr);
}

void submit_pal_shadow_metadata(std::span<const std::uint8_t> rdram, std::uint32_t type,
                                const TransformTaskFingerprint& task) {
    if (const auto tracker = current()) tracker->submit(rdram, type, task);
}
std::shared_ptr<const PalShadowTaskSnapshot> consume_pal_shadow_metadata(const TransformTaskFingerprint& task) {
    if (const auto tracker = current()) return tracker->consume(task);
    return nullptr;
}

}  // namespace kesvara
