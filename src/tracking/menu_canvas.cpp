/*
 * Forwards the command range of a canvas draw to the process-wide runtime, which ignores an owner
 * of 0.
 */
#include "kesvara/menu_canvas.hpp"

#include "menu_sprite_runtime_internal.hpp"

namespace kesvara {

void observe_menu_canvas(std::span<const std::uint8_t> ram, std::uint64_t owner, std::uint32_t begin,
                         std::uint32_t end) {
    menu_detail::process_runtime().observe_canvas(ram, owner, begin, end);
}

}  // namespace kesvara
