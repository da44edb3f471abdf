// The task fingerprint both sides of the hand-off agree on, and the mutex that
// keeps snapshots and tasks in one order.
#include "kesvara/transform_submission.hpp"

namespace kesvara {

std::optional<TransformTaskFingerprint> normalized_fingerprint(const TransformTaskFingerprint& task) {
    const std::optional<std::uint32_t> data = guest_physical_offset(task.data_ptr);
    const std::optional<std::uint32_t> ucode = guest_physical_offset(task.ucode);
    const std::optional<std::uint32_t> ucode_data = guest_physical_offset(task.ucode_data);
    if (!data || *data > tracked_guest_memory_size - 8 || *data % 8 != 0) return std::nullopt;
    if (!ucode || *ucode >= tracked_guest_memory_size) return std::nullopt;
    if (!ucode_data || *ucode_data >= tracked_guest_memory_size) return std::nullopt;
    if (task.data_size > tracked_guest_memory_size - *data) return std::nullopt;
    return TransformTaskFingerprint{*data, *ucode, *ucode_data, task.data_size};
}

std::mutex& transform_submission_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace kesvara
