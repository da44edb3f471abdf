// What the game's hooks report to the transform runtime.
#include "kesvara/transform_runtime.hpp"

namespace kesvara {

// Until the tracker lands no runtime is kept: every observation is dropped and
// every query answers nothing.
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

}  // namespace kesvara
