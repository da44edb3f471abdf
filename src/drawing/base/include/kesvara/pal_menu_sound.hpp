// The sounds of the PC menus, each one of the game's own menu sound effects.
#pragma once

#include <cstdint>

namespace kesvara {

// Game sound ids: move 0x101, confirm and back 0x100, failure 0x152.
enum class PalMenuSound : std::uint32_t { move = 0, confirm = 1, back = 2, failure = 3 };

}  // namespace kesvara
