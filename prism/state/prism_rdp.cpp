#include "prism/prism_rdp.hpp"

#include "prism/prism_state.hpp"

namespace Prism {

RDP::RDP(State* owner) : state(owner) {
    for (std::size_t op = 0; op < commandWordLengths.size(); op++) {
        commandWordLengths[op] = 1;
    }
    for (std::uint32_t op = 0x08; op <= 0x0F; op++) {
        commandWordLengths[op] = std::uint8_t(4 + ((op & 4) ? 8 : 0) + ((op & 2) ? 8 : 0) + ((op & 1) ? 2 : 0));
    }
    commandWordLengths[0x24] = 2;
    commandWordLengths[0x25] = 2;
    reset();
}

void RDP::reset() {
    combineStackSize = envColorStackSize = primColorStackSize = primDepthStackSize = 1;
    blendColorStackSize = fogColorStackSize = fillColorStackSize = scissorStackSize = 1;
    combineStack[0] = 0;
    envColorStack[0] = {};
    primColorStack[0] = {};
    primLODStack[0] = {};
    primDepthStack[0] = {};
    blendColorStack[0] = {};
    fogColorStack[0] = {};
    fillColorStack[0] = 0;
    otherMode = {};
    keyCenter = {};
    keyScale = {};
    convertK = {};
    scissorRectStack[0] = FixedRect(0, 0, 8192, 8192);
    scissorModeStack[0] = 0;
    scissorLeftOrigins[0] = 0x800;
    scissorRightOrigins[0] = 0x800;
    extendedFlags = 0;
    rectAlign = ExtendedAlignment();
    scissorAlign = ExtendedAlignment();
    rectAspect = 0;
}

void RDP::clearExtended() {
    rectAlign = ExtendedAlignment();
    scissorAlign = ExtendedAlignment();
    rectAspect = 0;
    extendedFlags = 0;
    scissorLeftOrigins[0] = 0x800;
    scissorRightOrigins[0] = 0x800;
}

std::uint32_t RDP::maskAddress(std::uint32_t address) const {
    if (state->extended.extendedRDRAM && (address & 0x80000000u) != 0) {
        return address - 0x80000000u;
    }
    return address & 0xFFFFFFu;
}

}  // namespace Prism
