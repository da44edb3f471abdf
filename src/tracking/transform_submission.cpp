// The task fingerprint both sides of the hand-off agree on, and the mutex that
// keeps snapshots and tasks in one order.
#include "kesvara/transform_submission.hpp"

namespace kesvara {

std::optional<std::uint32_t> guest_physical_offset(std::uint64_t address) {
    const auto low = static_cast<std::uint32_t>(address);
    const bool widened = address <= 0xFFFFFFFFull;
    const bool sign_extended = address == static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(low)));
    if (!widened && !sign_extended) return std::nullopt;
    if ((low >> 30) == 2u) return low & 0x1FFFFFFFu;
    if (!widened) return std::nullopt;
    return low;
}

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
