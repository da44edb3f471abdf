// The game's list of active screen objects: a head word at 0x80077390 and
// objects of 116 bytes in a pool of 220 at 0x801E7070, word +0x00 the next
// object (0 ends the list), word +0x0C the object's routine and word +0x10
// its argument.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kesvara/guest_span.hpp"

namespace kesvara {

// True when the whole list is sound (every object on a record of the pool,
// none visited twice) and `match(object)` held for some object; false for an
// empty list. The walk always reaches the end of the list. ram is the
// console's 8 MiB.
template <class Match>
bool pal_object_list_any(std::span<const std::uint8_t> ram, Match match) {
    constexpr std::uint32_t head_word = 0x80077390u, pool = 0x801E7070u, size = 116, count = 220;
    if (!is_guest_ram(ram)) return false;
    std::array<bool, count> visited{};
    bool found = false;
    for (std::uint32_t object = span_word(ram, head_word); object != 0;) {
        if (object < pool || (object - pool) % size != 0) return false;
        const std::uint32_t index = (object - pool) / size;
        if (index >= count || visited[index]) return false;
        visited[index] = true;
        if (match(object)) found = true;
        object = span_word(ram, object);
    }
    return found;
}

// The same for an object whose routine is `routine`.
bool pal_object_list_holds(std::span<const std::uint8_t> ram, std::uint32_t routine);

}  // namespace kesvara
