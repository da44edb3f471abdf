// The one process-wide shadow-vertex tracker.
#include <mutex>

#include "kesvara/pal_shadow_vertices.hpp"

namespace kesvara::shadow_vertices_detail {
namespace {

// Keeps the one tracker pointer behind a mutex: readers take a shared copy, and an exchange
// returns the old tracker, so it is not destroyed while the lock is held.
std::mutex configured_mutex;
std::shared_ptr<PalShadowVertices> configured;

}  // namespace

std::shared_ptr<PalShadowVertices> configured_tracker() {
    std::lock_guard lock(configured_mutex);
    return configured;
}

std::shared_ptr<PalShadowVertices> exchange_configured_tracker(std::shared_ptr<PalShadowVertices> tracker) {
    std::lock_guard lock(configured_mutex);
    configured.swap(tracker);
    return tracker;
}

}  // namespace kesvara::shadow_vertices_detail
