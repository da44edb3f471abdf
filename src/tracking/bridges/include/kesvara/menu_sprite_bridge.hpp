// For one graphics task's display list: each draw call that a menu rectangle
// opens is tagged with the menu element the task's menu-sprite snapshot gives
// the rectangle's command, and the workload being filled is stamped with the
// snapshot's menu frame.
#pragma once

#include <memory>

#include "kesvara/menu_sprite_runtime.hpp"

namespace Prism {
class State;
struct GBI;
}  // namespace Prism

namespace kesvara {

class MenuSpriteBridge {
public:
    // Installs on an F3DEX2 decoder that is the state's current one and has
    // its rectangle handlers; does nothing when the state already has a
    // bridge. With `enabled` false every rectangle is tagged 0.
    MenuSpriteBridge(Prism::State* state, Prism::GBI* gbi, std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot,
                     bool enabled);
    // Puts back the saved handlers that still hold the bridge's wrappers.
    ~MenuSpriteBridge();
    MenuSpriteBridge(const MenuSpriteBridge&) = delete;
    MenuSpriteBridge& operator=(const MenuSpriteBridge&) = delete;

    bool installed() const;

private:
    struct Holder;
    std::unique_ptr<Holder> holder_;
};

}  // namespace kesvara
