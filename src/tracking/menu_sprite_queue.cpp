// The menu-sprite snapshots' hand-off through the process's menu runtime.
#include "menu_sprite_runtime_internal.hpp"

namespace kesvara {

// Queues a snapshot for a task of type 1; submitting from a second thread shuts the runtime down
// for good.
void submit_menu_sprite_metadata(std::uint32_t task_type, const TransformTaskFingerprint& task,
                                 std::span<const std::uint8_t> rdram) {
    menu_detail::process_runtime().submit(task_type, task, rdram);
}

// Must follow submission order; null means the runtime is not enabled or has stopped accepting.
std::shared_ptr<const MenuSpriteTaskSnapshot> consume_menu_sprite_metadata(const TransformTaskFingerprint& task,
                                                                           std::span<const std::uint8_t> rdram) {
    return menu_detail::process_runtime().consume(task, rdram);
}

}  // namespace kesvara
