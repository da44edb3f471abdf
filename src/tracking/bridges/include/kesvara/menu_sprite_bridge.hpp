// For one graphics task's display list: the menu rectangles are tagged with
// the menu elements of the task's menu-sprite snapshot.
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
    MenuSpriteBridge(Prism::State* state, Prism::GBI* gbi, std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot,
                     bool enabled);
    // Puts the saved handlers back when installed.
    ~MenuSpriteBridge();
    MenuSpriteBridge(const MenuSpriteBridge&) = delete;
    MenuSpriteBridge& operator=(const MenuSpriteBridge&) = delete;

    bool installed() const;

private:
    std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot_;
};

}  // namespace kesvara
