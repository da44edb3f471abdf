// The menu-sprite bridge before the menu tracker exists: it never installs.
#include "kesvara/menu_sprite_bridge.hpp"

namespace kesvara {

MenuSpriteBridge::MenuSpriteBridge(Prism::State*, Prism::GBI*, std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot,
                                   bool)
    : snapshot_(std::move(snapshot)) {}
MenuSpriteBridge::~MenuSpriteBridge() = default;
bool MenuSpriteBridge::installed() const { return false; }

}  // namespace kesvara
