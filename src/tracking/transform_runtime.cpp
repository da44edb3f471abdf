// The transform runtime behind the hooks' observations.
#include "kesvara/transform_runtime.hpp"

namespace kesvara {

// Until the tracker lands no runtime is kept: every observation is dropped and
// every query answers nothing.
void configure_transform_runtime(const TransformGuestLayout&) {}
void observe_transform_frame(std::span<const std::uint8_t>) {}
void observe_transform_allocation(std::uint64_t) {}
void observe_transform_release(std::uint64_t) {}
MatrixBuildObservation observe_transform_matrix_before(std::span<const std::uint8_t>, std::uint64_t,
                                                       TransformMatrixBuilder) {
    return {};
}
void observe_transform_matrix_after(std::span<const std::uint8_t>, MatrixBuildObservation) {}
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

}  // namespace kesvara
