/*
 * Asks whether an object in the list has the given routine at offset 0x0C.
 */
#include "kesvara/pal_object_list.hpp"

namespace kesvara {

bool pal_object_list_holds(std::span<const std::uint8_t> ram, std::uint32_t routine) {
    return pal_object_list_any(ram, [&](std::uint32_t object) { return span_word(ram, object + 0x0C) == routine; });
}

}  // namespace kesvara
