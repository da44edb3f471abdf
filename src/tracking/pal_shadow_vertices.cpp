// The shadow-vertex tracker before it exists: none is ever configured, so
// every report is dropped and every task's snapshot is null.
#include "kesvara/pal_shadow_vertices.hpp"

namespace kesvara {

void observe_pal_shadow_frame(std::span<const std::uint8_t>) {}
void observe_pal_shadow_allocation(std::uint64_t) {}
void observe_pal_shadow_release(std::uint64_t) {}
void observe_pal_shadow_vertices(std::span<const std::uint8_t>, std::uint64_t) {}

}  // namespace kesvara
