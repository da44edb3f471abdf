// The game's list of active screen objects: a head word at 0x80077390 and
// objects of 116 bytes in a pool of 220 at 0x801E7070, word +0x00 the next
// object (0 ends the list) and word +0x0C the object's routine.
#pragma once

#include <cstdint>
#include <span>

namespace kesvara {

// True when the whole list is sound (every object on a record of the pool,
// none visited twice) and some object's routine is `routine`; false for an
// empty list. The walk always reaches the end of the list. ram is the
// console's 8 MiB.
bool pal_object_list_holds(std::span<const std::uint8_t> ram, std::uint32_t routine);

}  // namespace kesvara
