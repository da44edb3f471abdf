#include "kesvara/menu_canvas.hpp"

namespace kesvara {

// No menu tracker can be enabled yet: nothing is recorded.
void observe_menu_canvas(std::span<const std::uint8_t>, std::uint64_t, std::uint32_t, std::uint32_t) {}

}  // namespace kesvara
