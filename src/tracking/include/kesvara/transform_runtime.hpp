// The process-wide transform runtime: the game's hooks report frame starts,
// model records, matrix builds, replay-ball corrections and cuts; the
// graphics-task start submits a snapshot and the graphics thread consumes it
// (kesvara/transform_submission.hpp). Before configuration every function here
// does nothing and answers an empty or invalid result.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kesvara/transform_layout.hpp"
#include "kesvara/transform_records.hpp"
#include "kesvara/transform_submission.hpp"
#include "kesvara/transform_tracker.hpp"

namespace kesvara {

class TransformRuntime;

// From the before-call of a matrix build to its after-call; the caller only
// stores and passes it.
struct MatrixBuildObservation {
    TransformMatrixCapture capture;
    std::uint32_t frame_slot = 0;
    bool valid = false;
    const TransformRuntime* runtime = nullptr;
};

// From the before-call of the replay ball's correction to its after-call; the
// caller only stores and passes it.
struct TransformPositionObservation {
    std::uint32_t slot_address = 0;  // physical address of the pointer word
    std::uint32_t record = 0;        // physical address of the record
    std::array<std::uint32_t, 3> position{};
    std::array<std::uint64_t, 2> frame_tokens{};
    const TransformRuntime* runtime = nullptr;
    bool valid = false;
};

// Validates the layout (its messages), builds the runtime with a pending-task
// limit of 64 and keeps it for the run; a second call throws std::logic_error
// "Transform runtime is already configured".
void configure_transform_runtime(const TransformGuestLayout& layout);

// `rdram` below is the console's 8 MiB of guest memory; a span of any other
// size makes the call do nothing.

// A new game frame has started its matrix arena.
void observe_transform_frame(std::span<const std::uint8_t> rdram);
// A model record the game has just allocated (the allocation routine's v0).
void observe_transform_allocation(std::uint64_t record);
// A model record the game is about to release (the release routine's a0).
void observe_transform_release(std::uint64_t record);
// Bracket one matrix build of the game (record: its a0).
MatrixBuildObservation observe_transform_matrix_before(std::span<const std::uint8_t> rdram, std::uint64_t record,
                                                       TransformMatrixBuilder builder);
void observe_transform_matrix_after(std::span<const std::uint8_t> rdram, MatrixBuildObservation observation);
// Bracket the replay ball's correction; `slot_address` is the physical address
// of the word that points at the ball record. A correction that moves the
// ball cuts interpolation.
TransformPositionObservation observe_transform_position_before(std::span<const std::uint8_t> rdram,
                                                               std::uint32_t slot_address);
void observe_transform_position_after(std::span<const std::uint8_t> rdram, TransformPositionObservation observation);
// The interpolation cut: the next game frame is not interpolated against the
// previous one.
void notify_transform_discontinuity();
// The live record's identity, if the record is one the tracker follows.
std::optional<TransformTracker::State::Record> lookup_transform_record(std::uint64_t record);

}  // namespace kesvara
