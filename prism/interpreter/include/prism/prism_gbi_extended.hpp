// The renderer's own display-list commands. The control command hides in a
// family's no-op command: a no-op whose w0 low 24 bits are 0x525464 carries a
// sub-command in w1 bits 28-31 and its operand in w1 bits 0-27.
#pragma once

#include <cstdint>

namespace Prism {

class State;
struct DisplayList;

struct GBI_EXTENDED {
    static constexpr std::uint32_t controlMagic = 0x525464;

    // Sub-commands: 0 marks the word at a segmented address with 1 (the
    // list's test for the extension), 1 enables extended commands under the
    // opcode in w1 bits 0-7 (0 leaves them off), 2 disables them, 3 calls and
    // 4 branches to a segmented address; 5-15 do nothing.
    static void noOpHook(State* state, DisplayList** dl);
};

}  // namespace Prism
