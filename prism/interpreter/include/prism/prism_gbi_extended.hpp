// The renderer's own display-list commands. The control command hides in a
// family's no-op command: a no-op whose w0 low 24 bits are 0x525464 carries a
// sub-command in w1 bits 28-31 and its operand in w1 bits 0-27.
//
// Once enabled under an opcode, every command with that opcode is an extended
// command whose w0 low 24 bits index `Map`. A command may span one, two or
// three 64-bit words; a handler that reads the following words leaves the
// command pointer on the last one it read.
#pragma once

#include <array>
#include <cstdint>

namespace Prism {

class State;
struct DisplayList;

struct GBI_EXTENDED {
    static constexpr std::uint32_t controlMagic = 0x525464;
    static constexpr std::size_t commandCount = 52;

    using Handler = void (*)(State*, DisplayList**);

    // Sub-commands: 0 marks the word at a segmented address with 1 (the
    // list's test for the extension), 1 enables extended commands under the
    // opcode in w1 bits 0-7 (0 leaves them off), 2 disables them, 3 calls and
    // 4 branches to a segmented address; 5-15 do nothing.
    static void noOpHook(State* state, DisplayList** dl);

    // Runs Map[w0 bits 0-23]; an index of 52 or more is ignored.
    static void extendedOp(State* state, DisplayList** dl);
    // Fills Map (called by every microcode manager; the table never changes).
    static void initialize();
    static std::array<Handler, commandCount> Map;

    // Indices 12 and 19: a transform group from the second word's w0.
    static void matrixGroupCommand(State* state, DisplayList** dl, bool editByAddress, bool editByAddress2);

    // The commands, in the order of their indices.
    static void noOp(State* state, DisplayList** dl);
    static void print(State* state, DisplayList** dl);
    static void texrectV1(State* state, DisplayList** dl);
    static void fillrectV1(State* state, DisplayList** dl);
    static void setViewportV1(State* state, DisplayList** dl);
    static void setScissorV1(State* state, DisplayList** dl);
    static void setRectAlignV1(State* state, DisplayList** dl);
    static void setViewportAlignV1(State* state, DisplayList** dl);
    static void setScissorAlignV1(State* state, DisplayList** dl);
    static void setRefreshRateV1(State* state, DisplayList** dl);
    static void vertexZTestV1(State* state, DisplayList** dl);
    static void endVertexZTestV1(State* state, DisplayList** dl);
    static void matrixGroupV1(State* state, DisplayList** dl);
    static void popMatrixGroupV1(State* state, DisplayList** dl);
    static void forceUpscale2DV1(State* state, DisplayList** dl);
    static void forceTrueBilerpV1(State* state, DisplayList** dl);
    static void forceScaleLODV1(State* state, DisplayList** dl);
    static void forceBranchV1(State* state, DisplayList** dl);
    static void setRenderToRAMV1(State* state, DisplayList** dl);
    static void editGroupByAddressV1(State* state, DisplayList** dl);
    static void vertexV1(State* state, DisplayList** dl);
    static void pushViewportV1(State* state, DisplayList** dl);
    static void popViewportV1(State* state, DisplayList** dl);
    static void pushScissorV1(State* state, DisplayList** dl);
    static void popScissorV1(State* state, DisplayList** dl);
    static void pushOtherModeV1(State* state, DisplayList** dl);
    static void popOtherModeV1(State* state, DisplayList** dl);
    static void pushCombineV1(State* state, DisplayList** dl);
    static void popCombineV1(State* state, DisplayList** dl);
    static void pushProjectionMatrixV1(State* state, DisplayList** dl);
    static void popProjectionMatrixV1(State* state, DisplayList** dl);
    static void pushEnvColorV1(State* state, DisplayList** dl);
    static void popEnvColorV1(State* state, DisplayList** dl);
    static void pushBlendColorV1(State* state, DisplayList** dl);
    static void popBlendColorV1(State* state, DisplayList** dl);
    static void pushFogColorV1(State* state, DisplayList** dl);
    static void popFogColorV1(State* state, DisplayList** dl);
    static void pushFillColorV1(State* state, DisplayList** dl);
    static void popFillColorV1(State* state, DisplayList** dl);
    static void pushPrimColorV1(State* state, DisplayList** dl);
    static void popPrimColorV1(State* state, DisplayList** dl);
    static void pushGeometryModeV1(State* state, DisplayList** dl);
    static void popGeometryModeV1(State* state, DisplayList** dl);
    static void setDitherNoiseStrengthV1(State* state, DisplayList** dl);
    static void setRDRAMExtendedV1(State* state, DisplayList** dl);
    static void setProjectionMatrixFloatV1(State* state, DisplayList** dl);
    static void setViewMatrixFloatV1(State* state, DisplayList** dl);
    static void setNearClippingV1(State* state, DisplayList** dl);
    static void matrixFloatV1(State* state, DisplayList** dl);
    static void setVertexSegmentV1(State* state, DisplayList** dl);
    static void setTexcoordWrapPointV1(State* state, DisplayList** dl);
    static void setRectAspectV1(State* state, DisplayList** dl);

private:
    static void fillMap();
};

}  // namespace Prism
