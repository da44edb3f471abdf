// The shadow tracker's configuration and snapshot queue before the tracker
// exists: none is configured, nothing is queued and every task's snapshot is
// null.
#include "kesvara/pal_shadow_vertices.hpp"

namespace kesvara {

void configure_pal_shadow_vertices(bool) {}
void submit_pal_shadow_metadata(std::span<const std::uint8_t>, std::uint32_t, const TransformTaskFingerprint&) {}
std::shared_ptr<const PalShadowTaskSnapshot> consume_pal_shadow_metadata(const TransformTaskFingerprint&) {
    return nullptr;
}

}  // namespace kesvara
