// The menu-sprite snapshots' queue before the menu tracker exists: nothing is
// queued and every task's snapshot is null.
#include "kesvara/menu_sprite_runtime.hpp"

namespace kesvara {

void submit_menu_sprite_metadata(std::uint32_t, const TransformTaskFingerprint&, std::span<const std::uint8_t>) {}
std::shared_ptr<const MenuSpriteTaskSnapshot> consume_menu_sprite_metadata(const TransformTaskFingerprint&,
                                                                           std::span<const std::uint8_t>) {
    return nullptr;
}

}  // namespace kesvara
