// What the game's hooks report to the configured transform runtime; with none
// configured every report is dropped and every query answers nothing.
#include "kesvara/transform_runtime.hpp"
#include "transform_runtime_internal.hpp"

namespace kesvara {

using transform_detail::configured_runtime;

// The pointer held by the if statement keeps the runtime alive until the call has returned.
void observe_transform_frame(std::span<const std::uint8_t> rdram) {
    if (const auto runtime = configured_runtime()) runtime->observe_frame(rdram);
}

void observe_transform_allocation(std::uint64_t record) {
    if (const auto runtime = configured_runtime()) runtime->observe_allocation(record);
}

void observe_transform_release(std::uint64_t record) {
    if (const auto runtime = configured_runtime()) runtime->observe_release(record);
}

// Call this before the game builds the matrix and pass the result to
// observe_transform_matrix_after. With no runtime the caller gets the same default observation
// that the runtime returns when it has nothing to observe.
MatrixBuildObservation observe_transform_matrix_before(std::span<const std::uint8_t> rdram, std::uint64_t record,
                                                       TransformMatrixBuilder builder) {
    const auto runtime = configured_runtime();
    return runtime ? runtime->observe_matrix_before(rdram, record, builder) : MatrixBuildObservation{};
}

// The runtime is looked up again here, and it drops an observation that another runtime made.
void observe_transform_matrix_after(std::span<const std::uint8_t> rdram, MatrixBuildObservation observation) {
    if (const auto runtime = configured_runtime()) runtime->observe_matrix_after(rdram, observation);
}

// Empty both when no runtime is configured and when the address is not the start of a model
// record.
std::optional<TransformTracker::State::Record> lookup_transform_record(std::uint64_t record) {
    const auto runtime = configured_runtime();
    return runtime ? runtime->lookup_record(record) : std::nullopt;
}

}  // namespace kesvara
