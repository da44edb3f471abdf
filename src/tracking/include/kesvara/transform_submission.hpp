// The hand-over of a graphics task's tracking snapshots to the graphics
// thread. The service that starts an RSP task submits the task's three
// snapshots (transform, menu sprite, shadow, in this order), then starts the
// task, all under one process-wide mutex, so the graphics thread receives
// snapshots and tasks in the same order. The graphics thread consumes them in
// the same order by the task's fingerprint.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace kesvara {

// Guest memory as the trackers see it: the console's 8 MiB of RDRAM.
inline constexpr std::uint32_t tracked_guest_memory_size = 0x800000;

// A task as both sides identify it: the OSTask's data pointer (offset 0x30),
// microcode pointer (0x10) and microcode data pointer (0x18), each 32-bit
// guest value zero-extended, and its data size (0x34).
struct TransformTaskFingerprint {
    std::uint64_t data_ptr = 0;
    std::uint64_t ucode = 0;
    std::uint64_t ucode_data = 0;
    std::uint32_t data_size = 0;
};

// A guest address as a physical offset: values below 2^32 and sign-extended
// 32-bit values are accepted; KSEG0 and KSEG1 addresses lose their segment
// bits, other 32-bit values are taken as physical offsets, and a
// sign-extended value outside KSEG0 and KSEG1 is refused. No bound on the
// offset is applied here. Inline: the hooks call it on every matrix build.
inline std::optional<std::uint32_t> guest_physical_offset(std::uint64_t address) {
    const auto low = static_cast<std::uint32_t>(address);
    const bool widened = address <= 0xFFFFFFFFull;
    const bool sign_extended =
        address == static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(low)));
    if (!widened && !sign_extended) return std::nullopt;
    if ((low >> 30) == 2u) return low & 0x1FFFFFFFu;
    if (!widened) return std::nullopt;
    return low;
}

// The fingerprint with every address a physical offset: the display list at
// most 0x7FFFF8 and a multiple of 8, both microcode addresses below 8 MiB and
// the size within the memory behind the display list; nothing when a rule
// fails.
std::optional<TransformTaskFingerprint> normalized_fingerprint(const TransformTaskFingerprint& task);

// Held from a graphics task's first snapshot until the task is started.
std::mutex& transform_submission_mutex();

struct TransformTaskSnapshot;
struct MenuSpriteTaskSnapshot;
struct PalShadowTaskSnapshot;

// Each records its snapshot of a graphics task (type 1) while its tracker is
// configured; the span is the console's 8 MiB of guest memory. With no
// tracker configured they do nothing.
void submit_transform_metadata(std::span<const std::uint8_t> rdram, std::uint32_t task_type,
                               const TransformTaskFingerprint& task);
void submit_menu_sprite_metadata(std::uint32_t task_type, const TransformTaskFingerprint& task,
                                 std::span<const std::uint8_t> rdram);
void submit_pal_shadow_metadata(std::span<const std::uint8_t> rdram, std::uint32_t task_type,
                                const TransformTaskFingerprint& task);

// The snapshot submitted for the task, taken out of its queue; null when none
// was submitted, no tracker is configured or the queue has stopped.
std::shared_ptr<const TransformTaskSnapshot> consume_transform_metadata(const TransformTaskFingerprint& task);
// `guest_memory` is the first 8 MiB of guest memory.
std::shared_ptr<const MenuSpriteTaskSnapshot> consume_menu_sprite_metadata(
    const TransformTaskFingerprint& task, std::span<const std::uint8_t> guest_memory);
std::shared_ptr<const PalShadowTaskSnapshot> consume_pal_shadow_metadata(const TransformTaskFingerprint& task);

}  // namespace kesvara
