/*
 * Supplies the single hook row that sends the game's routine at 0x802A3464 to the formation-save
 * patch.
 */
#include <array>

#include "kesvara/pal_screen_patches.hpp"
#include "kesvara/screen_hooks.hpp"

namespace kesvara {

std::span<const HookHandler> formation_save_handlers() {
    static constexpr std::array<HookHandler, 1> handlers{{{0x802A3464u, kesvara_pal_formation_save}}};
    return handlers;
}

}  // namespace kesvara
