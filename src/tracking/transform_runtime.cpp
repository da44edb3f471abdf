// The transform runtime's configuration and the graphics tasks' snapshots.
#include "kesvara/transform_runtime.hpp"

namespace kesvara {

// Until the tracker lands no runtime is kept: tasks get no snapshot.
void configure_transform_runtime(const TransformGuestLayout&) {}
void submit_transform_metadata(std::span<const std::uint8_t>, std::uint32_t, const TransformTaskFingerprint&) {}
std::shared_ptr<const TransformTaskSnapshot> consume_transform_metadata(const TransformTaskFingerprint&) {
    return nullptr;
}

}  // namespace kesvara
