// The hand-over of a graphics task's tracking snapshots to the graphics
// thread. The service that starts an RSP task submits the task's three
// snapshots, then starts the task, all under one process-wide mutex, so the
// graphics thread receives snapshots and tasks in the same order.
//
// Until the interpolation trackers exist nothing configures them: the three
// submitters find no tracker configured and record nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

namespace kesvara {

// A task as the renderer side identifies it: the OSTask's data pointer,
// microcode pointer and microcode data pointer (each 32-bit guest value
// widened) and its data size.
struct TransformTaskFingerprint {
    std::uint64_t data_ptr = 0;
    std::uint64_t ucode = 0;
    std::uint64_t ucode_data = 0;
    std::uint32_t data_size = 0;
};

// Held from a graphics task's first snapshot until the task is started.
std::mutex& transform_submission_mutex();

// Each records its snapshot of a graphics task (type 1) while its tracker is
// configured; the span is the console's 8 MiB of guest memory.
void submit_transform_metadata(std::span<const std::uint8_t> rdram, std::uint32_t task_type,
                               const TransformTaskFingerprint& task);
void submit_menu_sprite_metadata(std::uint32_t task_type, const TransformTaskFingerprint& task,
                                 std::span<const std::uint8_t> rdram);
void submit_pal_shadow_metadata(std::span<const std::uint8_t> rdram, std::uint32_t task_type,
                                const TransformTaskFingerprint& task);

}  // namespace kesvara
