// The renderer's 52 extended commands, enabled by the control command and
// walked through the interpreter: each decoded into the RSP call it makes
// (recorded) or the RDP and State fields it sets, with the words each
// consumes; indices past the table ignored; the literals of the command
// format (0x64000002 with w1 = 0x04000000).
#include "prism/prism_gbi_extended.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_rsp.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "recording_rsp.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;
namespace ext = test_support::dl::extended;
using Prism::DisplayList;
using Prism::FixedRect;

// Opcode the fixture gives the extended commands. It fills the top byte of w0 with the command's
// index below it, so index 2 encodes as 0x64000002.
constexpr std::uint8_t OP = 0x64;
// An offset into RDRAM. The writer needs runtime::guest_base added to it, while the interpreter
// takes the bare offset together with the host pointer.
constexpr std::uint32_t listAddress = 0x10000;
// In pixels. The horizontal origins scale with this width: an origin adds origin × 320 / 256
// quarter pixels to its edge, so 0x200 adds 640 and 0x400 adds 1280. Changing it changes every
// expected rectangle that has such an origin.
constexpr std::uint16_t colorWidth = 320;

// Joins commands of different lengths into one list. The spans may point at temporaries, which
// live only until the end of the calling expression, so the commands are copied out here and no
// span is kept.
std::vector<dl::Command> commands(std::initializer_list<std::span<const dl::Command>> parts) {
    std::vector<dl::Command> out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// Lets a one-word command stand beside the multi-word ones in commands(). The span refers to the
// argument itself, so it must be used within the same expression when the argument is a temporary.
std::span<const dl::Command> one(const dl::Command& c) { return {&c, 1}; }

// Fixture with a complete interpreter over test memory and two RSPs sharing one State and one GBI.
// Tests that check fields or draws keep the real RSP, and tests that check decoding switch to the
// recorder. Extended commands are already enabled when a test body starts.
class ExtendedCommandsTest : public ::testing::Test {
protected:
    ExtendedCommandsTest() : state(memory.rdram(), &mi, [] {}), rsp(&state), recording(&state) {
        // These objects are declared after state, so their addresses are handed over in the body,
        // once they have been constructed.
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        interpreter.setup(&state);
        useRSP(rsp);
        Prism::GBI& gbi = interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_F3DEX2::setup(&gbi);
        gbi.family = Prism::MicrocodeFamily::F3DEX2;
        // Both RSPs get the same command table, so useRSP can switch between them in the middle of
        // a test without further setup.
        rsp.setGBI(&gbi);
        recording.setGBI(&gbi);
        recording.calls.clear();
        interpreter.currentGBI = &gbi;
        // Runs through the interpreter, so the RSP and the current GBI must be set first. The
        // enabled opcode outlasts this walk, which is why the tests' own lists don't enable it
        // again.
        walk({dl::rdp::setColorImage(0, 2, colorWidth, 0x100000), dl::rdp::setScissor(0, 0, 0, 4096, 4096),
              f3d::enableExtended(OP)});
        // Gives tile 0 a line size for the textured rectangles that draw with it. The test that
        // uses tile 3 does the same for its own tile.
        state.rdp->tiles[0].line = 8;
    }

    // Changes only where the interpreter sends its RSP calls. With the recorder in place, a test
    // reads recording.calls rather than the fields of state.rsp.
    void useRSP(Prism::RSPInterface& r) { interpreter.rsp = &r; }

    // Writes the list with an end command after it and walks it.
    void walk(std::vector<dl::Command> list) {
        // The list is taken by value, so adding the end command leaves the caller's copy alone.
        // Without it the walk would run on into whatever a longer, earlier list left at the same
        // address.
        list.push_back(f3d::endList());
        dl::Writer(memory.rdram(), runtime::guest_base + listAddress).put(list);
        // The offset and the host pointer must name the same place, namely the one the writer has
        // just filled.
        interpreter.processDisplayLists(listAddress, reinterpret_cast<DisplayList*>(memory.rdram() + listAddress));
    }

    // Read after a walk, this holds the draw call as the last rectangle left it.
    Prism::DrawCall& call() { return state.drawCall; }
    // Fetches the write slot anew on each use, so no reference to a slot is kept from one walk to
    // the next.
    Prism::DrawData& data() { return queue.writeSlot().drawData; }

    // Must stay declared before state, whose initialiser calls memory.rdram().
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp;
    test_support::RecordingRSP recording;
};

TEST_F(ExtendedCommandsTest, TheInterpretersExtendedHandlerIsTheTable) {
    // A freshly constructed interpreter already carries the handler, before any setup call.
    EXPECT_EQ(Prism::Interpreter().extendedHandler, Prism::GBI_EXTENDED::extendedOp);
    EXPECT_EQ(Prism::GBIManager::getExtendedFunction(), Prism::GBI_EXTENDED::extendedOp);
    for (std::size_t i = 0; i < Prism::GBI_EXTENDED::commandCount; ++i) {
        EXPECT_NE(Prism::GBI_EXTENDED::Map[i], nullptr) << i;
    }
    // Pins entries near the start, in the middle and at the very end (51 of 0 to 51). An entry
    // inserted or dropped in between would shift the later ones and fail here, which the null
    // check alone would not notice.
    EXPECT_EQ(Prism::GBI_EXTENDED::Map[2], Prism::GBI_EXTENDED::texrectV1);
    EXPECT_EQ(Prism::GBI_EXTENDED::Map[12], Prism::GBI_EXTENDED::matrixGroupV1);
    EXPECT_EQ(Prism::GBI_EXTENDED::Map[51], Prism::GBI_EXTENDED::setRectAspectV1);
}

// Every command that reaches the RSP, through a recording RSP. A one-word
// command ends each list: the call it makes last shows the words before it
// were consumed exactly.
struct RSPCase {
    const char* name;
    // Without the closing sentinel, which the test adds itself.
    std::vector<dl::Command> list;
    // The exact text and order the recorder produces, so the choice of decimal or hexadecimal for
    // each argument matters.
    std::vector<std::string> calls;
};

// Neighbouring fields mostly differ, so an exchanged pair shows up in the recorded arguments.
// Aspect ratio and editable are both 1 and would not; GroupFieldsAtTheirBitPositions tells those
// two apart.
const ext::Group mixedGroup{.push = true, .proj = false, .decompose = false, .position = 1, .rotation = 3,
                            .scale = 0, .skew = 1, .perspective = 3, .vertex = 2, .texcoord = 3, .tile = 1,
                            .lookAt = 0, .ordering = 2, .aspectRatio = 1, .editable = 1};

// Addresses are expected as encoded, segment number included, since resolving them is left to the
// RSP. Three decodings are easy to get backwards: near clipping on becomes setNoN(0); float matrix
// parameters have their lowest bit inverted, so 0 arrives as 1 and 3 as 2; and the two last
// arguments of matrixId are 1 when a group is edited by address and 0 when it is set by id.
std::vector<RSPCase> rspCases() {
    return {
        {"setViewport", commands({ext::setViewport(OP, 0x06000040, 0x400)}), {"setViewport(0x6000040, 0x400, 0, 0)"}},
        {"setViewportAlign", commands({ext::setViewportAlign(OP, 0x200, -3, 7)}), {"setViewportAlign(0x200, -3, 7)"}},
        {"vertexZTest", commands({one(ext::vertexZTest(OP, 5))}), {"vertexTestZ(5)"}},
        {"endVertexZTest", commands({one(ext::endVertexZTest(OP))}), {"endVertexTestZ()"}},
        {"matrixGroup", commands({ext::matrixGroup(OP, 0xDEADBEEF, mixedGroup)}),
         {"matrixId(0xDEADBEEF, 1, 0, 0, 1, 3, 0, 1, 3, 2, 3, 1, 0, 2, 1, 1, 0, 0)"}},
        {"popMatrixGroup", commands({one(ext::popMatrixGroup(OP, 3, false))}), {"popMatrixId(3, 0)"}},
        {"popMatrixGroupZero", commands({one(ext::popMatrixGroup(OP, 0, false))}), {"popMatrixId(0, 0)"}},
        {"forceBranch", commands({one(ext::forceBranch(OP, true))}), {"forceBranch(1)"}},
        {"editGroupByAddress", commands({ext::editGroupByAddress(OP, 0x06000100, mixedGroup)}),
         {"matrixId(0x6000100, 1, 0, 0, 1, 3, 0, 1, 3, 2, 3, 1, 0, 2, 1, 1, 1, 1)"}},
        {"vertex", commands({ext::vertex(OP, 12, 4, 0x06000200)}), {"setVertexEXV1(0x6000200, 12, 4)"}},
        {"pushPopViewport",
         commands({one(ext::plain(OP, ext::PUSH_VIEWPORT)), one(ext::plain(OP, ext::POP_VIEWPORT))}),
         {"pushViewport()", "popViewport()"}},
        {"pushPopOtherMode",
         commands({one(ext::plain(OP, ext::PUSH_OTHER_MODE)), one(ext::plain(OP, ext::POP_OTHER_MODE))}),
         {"pushOtherMode()", "popOtherMode()"}},
        {"pushPopProjection",
         commands({one(ext::plain(OP, ext::PUSH_PROJECTION_MATRIX)), one(ext::plain(OP, ext::POP_PROJECTION_MATRIX))}),
         {"pushProjectionMatrix()", "popProjectionMatrix()"}},
        {"pushPopGeometryMode",
         commands({one(ext::plain(OP, ext::PUSH_GEOMETRY_MODE)), one(ext::plain(OP, ext::POP_GEOMETRY_MODE))}),
         {"pushGeometryMode()", "popGeometryMode()"}},
        {"projectionFloat", commands({one(ext::setProjectionMatrixFloat(OP, 0x06000300))}),
         {"setProjectionMatrixFloat(0x6000300)"}},
        {"viewFloat", commands({one(ext::setViewMatrixFloat(OP, 0x06000340))}), {"setViewMatrixFloat(0x6000340)"}},
        {"nearClippingOn", commands({one(ext::setNearClipping(OP, true))}), {"setNoN(0)"}},
        {"nearClippingOff", commands({one(ext::setNearClipping(OP, false))}), {"setNoN(1)"}},
        // F3DEX2's push value is 1: parameters 0 are a push.
        {"matrixFloatPush", commands({ext::matrixFloat(OP, 0x06000380, 0)}), {"matrixFloat(0x6000380, 0x1)"}},
        {"matrixFloatLoad", commands({ext::matrixFloat(OP, 0x06000380, 0x03)}), {"matrixFloat(0x6000380, 0x2)"}},
        {"vertexSegment", commands({ext::setVertexSegment(OP, true, 1, 0x06000400, 0x06000500)}),
         {"setVertexSegmentV1(1, 1, 0x6000400, 0x6000500)"}},
        {"vertexSegmentSlot9", commands({ext::setVertexSegment(OP, false, 9, 0x10, 0x20)}),
         {"setVertexSegmentV1(0, 9, 0x10, 0x20)"}},
    };
}

TEST_F(ExtendedCommandsTest, RSPCommandsAsATable) {
    useRSP(recording);
    // The value 127 appears in no case of the table, so this call can't be mistaken for the vertex
    // test under test, which uses 5.
    const dl::Command sentinel = ext::vertexZTest(OP, 0x7F);
    for (const RSPCase& c : rspCases()) {
        // All cases share one recorder, so it is emptied before each walk.
        recording.calls.clear();
        std::vector<dl::Command> list = c.list;
        list.push_back(sentinel);
        walk(list);
        std::vector<std::string> expected = c.calls;
        expected.push_back("vertexTestZ(127)");
        // Comparing the whole vector also fails on an extra call, on a missing one and on a
        // changed order.
        EXPECT_EQ(recording.calls, expected) << c.name;
    }
}

// The group bits by hand, one field at a time: the settings after the id
// stand in the group's field order, not in the order of their bits.
TEST_F(ExtendedCommandsTest, GroupFieldsAtTheirBitPositions) {
    useRSP(recording);
    struct Bit {
        // The group word alone. The id travels in the command word before it.
        std::uint32_t w0;
        const char* call;
    };
    // Where a two-bit field is given 2 or 3, its upper bit is covered too: 2u << 20 sets only bit
    // 21 and must arrive as 2. Bit 19, between ordering and aspect ratio, is a field of its own
    // and comes out as the argument after the aspect ratio.
    const Bit bits[] = {
        {1u << 0, "matrixId(0x7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {1u << 1, "matrixId(0x7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {1u << 2, "matrixId(0x7, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {3u << 3, "matrixId(0x7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {2u << 5, "matrixId(0x7, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {1u << 7, "matrixId(0x7, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {3u << 9, "matrixId(0x7, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {2u << 11, "matrixId(0x7, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {1u << 13, "matrixId(0x7, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {3u << 22, "matrixId(0x7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0)"},
        {2u << 15, "matrixId(0x7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0)"},
        {1u << 24, "matrixId(0x7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0)"},
        {3u << 17, "matrixId(0x7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0)"},
        {2u << 20, "matrixId(0x7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0)"},
        {1u << 19, "matrixId(0x7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0)"},
    };
    for (const Bit& b : bits) {
        recording.calls.clear();
        // The second word's w1 is all ones although it carries no setting, so a handler that took
        // a field from it would show a stray value in the call.
        walk({ext::command(OP, ext::MATRIX_GROUP, 7), dl::Command{b.w0, 0xFFFFFFFFu}});
        // Stops the test before calls[0] is read from an empty vector.
        ASSERT_EQ(recording.calls.size(), 1u) << std::hex << b.w0;
        EXPECT_EQ(recording.calls[0], b.call) << std::hex << b.w0;
    }
}

// The commands that set State and RDP fields.
struct FieldCase {
    const char* name;
    std::vector<dl::Command> list;
    // Runs after the walk on the fixture's State, so it sees what the whole list left behind.
    std::function<void(const Prism::State&)> check;
};

// The cases run one after another on the same State, and settings made by an earlier one stay in
// force. Each check therefore looks only at what its own list sets. In the dither cases 1024
// stands for 1.0 and larger values are not clamped; in forceFlags two one-bit flags and the
// two-bit value 3 together fill the low four bits.
std::vector<FieldCase> fieldCases() {
    using Prism::ExtendedAlignment;
    using Prism::State;
    return {
        {"refreshRate", commands({one(ext::setRefreshRate(OP, 60))}),
         [](const State& s) { EXPECT_EQ(s.extended.refreshRate, 60); }},
        {"renderToRAM", commands({one(ext::setRenderToRAM(OP, true))}),
         [](const State& s) { EXPECT_EQ(s.extended.renderToRAM, 1); }},
        {"ditherNoise1024", commands({one(ext::setDitherNoiseStrength(OP, 1024))}),
         [](const State& s) { EXPECT_EQ(s.extended.ditherNoiseStrength, 1.0f); }},
        {"ditherNoise65535", commands({one(ext::setDitherNoiseStrength(OP, 0xFFFF))}),
         [](const State& s) { EXPECT_EQ(s.extended.ditherNoiseStrength, 65535.0f / 1024.0f); }},
        {"extendedRDRAM", commands({one(ext::setRDRAMExtended(OP, true))}),
         [](const State& s) { EXPECT_TRUE(s.extended.extendedRDRAM); }},
        {"texcoordWrapPoint", commands({one(ext::setTexcoordWrapPoint(OP, -8, 1024))}),
         [](const State& s) {
             // The command carries quarters: -8 / 4 = -2 and 1024 / 4 = 256. The negative value
             // also shows that the halves are sign-extended.
             EXPECT_EQ(s.extended.texcoordWrapPoint.x, -2.0f);
             EXPECT_EQ(s.extended.texcoordWrapPoint.y, 256.0f);
         }},
        {"rectAspect", commands({one(ext::setRectAspect(OP, 2))}),
         [](const State& s) { EXPECT_EQ(s.rdp->rectAspect, 2); }},
        {"forceFlags",
         commands({one(ext::forceUpscale2D(OP, true)), one(ext::forceTrueBilerp(OP, 3)),
                   one(ext::forceScaleLOD(OP, true))}),
         [](const State& s) { EXPECT_EQ(s.rdp->extendedFlags, 0xFu); }},
        {"rectAlign", commands({ext::setRectAlign(OP, 0x400, 0x200, {.left = -1, .top = 5, .right = -32768, .bottom = 32767})}),
         [](const State& s) {
             // Starts from the defaults and sets no bounds, so the comparison also requires that
             // the align command for rectangles leaves the bounds at their defaults.
             ExtendedAlignment a;
             a.leftOrigin = 0x400;
             a.rightOrigin = 0x200;
             a.leftOffset = -1;
             a.topOffset = 5;
             a.rightOffset = -32768;
             a.bottomOffset = 32767;
             EXPECT_EQ(s.rdp->rectAlign, a);
         }},
        // Bounds are unsigned (0xFFFF is 65535), offsets signed.
        {"scissorAlign",
         commands({ext::setScissorAlign(OP, 0x000, 0x400, {.left = -1, .top = -2, .right = 3, .bottom = 4},
                                        {.left = 0, .top = 8, .right = 0xFFFF, .bottom = 0x8000})}),
         [](const State& s) {
             // Offsets and bounds are both 16 bits wide in the command, so the same pattern 0xFFFF
             // has to come out as -1 for the left offset and as 65535 for the right bound.
             ExtendedAlignment a;
             a.leftOrigin = 0x000;
             a.rightOrigin = 0x400;
             a.leftOffset = -1;
             a.topOffset = -2;
             a.rightOffset = 3;
             a.bottomOffset = 4;
             a.leftBound = 0;
             a.topBound = 8;
             a.rightBound = 65535;
             a.bottomBound = 32768;
             EXPECT_EQ(s.rdp->scissorAlign, a);
         }},
        // Left anchored at the centre: + 0x200 × 320 / 256 = 640 (160 pixels).
        {"scissor", commands({ext::setScissor(OP, 2, {.ulx = -40, .uly = 8, .lrx = 400, .lry = 600}, 0x200, 0x800)}),
         [](const State& s) {
             // Left is -40 + 640 = 600, while the right origin 0x800 leaves 400 as it is. The left
             // edge ends up beyond the right one, and the rectangle is stored that way, neither
             // swapped nor clamped.
             EXPECT_EQ(s.rdp->scissorRect(), FixedRect(600, 8, 400, 600));
             EXPECT_EQ(s.rdp->scissorMode(), 2);
             EXPECT_EQ(s.rdp->scissorLeftOrigin(), 0x200);
             EXPECT_EQ(s.rdp->scissorRightOrigin(), 0x800);
         }},
    };
}

TEST_F(ExtendedCommandsTest, StateAndRDPFieldsAsATable) {
    // Acts as the sentinel here because it sets a flag that no case of the table looks at.
    const dl::Command sentinel = ext::forceBranch(OP, true);
    for (const FieldCase& c : fieldCases()) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, otherwise the flag set by the previous list would hide a command
        // that consumed too many words.
        state.rsp->extended.forceBranch = false;
        std::vector<dl::Command> list = c.list;
        list.push_back(sentinel);
        walk(list);
        c.check(state);
        EXPECT_TRUE(state.rsp->extended.forceBranch) << "the command after it did not run";
    }
}

// Each push and pop pair, RDP and RSP, on the real records.
TEST_F(ExtendedCommandsTest, PushesAndPopsMoveTheirStacks) {
    struct Pair {
        ext::Index push, pop;
        // Reads the depth of the one stack this pair moves, in the RSP or the RDP record.
        std::function<std::int32_t(const Prism::State&)> size;
    };
    const Pair pairs[] = {
        {ext::PUSH_VIEWPORT, ext::POP_VIEWPORT, [](const Prism::State& s) { return s.rsp->viewportStackSize; }},
        {ext::PUSH_SCISSOR, ext::POP_SCISSOR, [](const Prism::State& s) { return s.rdp->scissorStackSize; }},
        {ext::PUSH_OTHER_MODE, ext::POP_OTHER_MODE, [](const Prism::State& s) { return s.rsp->otherModeStackSize; }},
        {ext::PUSH_COMBINE, ext::POP_COMBINE, [](const Prism::State& s) { return s.rdp->combineStackSize; }},
        {ext::PUSH_PROJECTION_MATRIX, ext::POP_PROJECTION_MATRIX,
         [](const Prism::State& s) { return s.rsp->projectionStackSize; }},
        {ext::PUSH_ENV_COLOR, ext::POP_ENV_COLOR, [](const Prism::State& s) { return s.rdp->envColorStackSize; }},
        {ext::PUSH_BLEND_COLOR, ext::POP_BLEND_COLOR, [](const Prism::State& s) { return s.rdp->blendColorStackSize; }},
        {ext::PUSH_FOG_COLOR, ext::POP_FOG_COLOR, [](const Prism::State& s) { return s.rdp->fogColorStackSize; }},
        {ext::PUSH_FILL_COLOR, ext::POP_FILL_COLOR, [](const Prism::State& s) { return s.rdp->fillColorStackSize; }},
        {ext::PUSH_PRIM_COLOR, ext::POP_PRIM_COLOR, [](const Prism::State& s) { return s.rdp->primColorStackSize; }},
        {ext::PUSH_GEOMETRY_MODE, ext::POP_GEOMETRY_MODE,
         [](const Prism::State& s) { return s.rsp->geometryModeStackSize; }},
    };
    for (const Pair& p : pairs) {
        // Depths are compared with the starting one, because a stack need not start at zero: the
        // model-view id stack, for instance, keeps a base entry.
        const std::int32_t before = p.size(state);
        // Two pushes are needed to tell a pop that removes one entry from one that empties the
        // stack. Splitting pushes and pops over separate walks also shows that the stacks outlive
        // a display list.
        walk({ext::plain(OP, p.push), ext::plain(OP, p.push)});
        EXPECT_EQ(p.size(state), before + 2) << p.push;
        walk({ext::plain(OP, p.pop)});
        EXPECT_EQ(p.size(state), before + 1) << p.pop;
        walk({ext::plain(OP, p.pop)});
        EXPECT_EQ(p.size(state), before) << p.pop;
    }
}

TEST_F(ExtendedCommandsTest, TexrectLiteralDrawsTileZeroAnchoredLeftUnflipped) {
    // Rectangle 10,10 - 50,30 (10.2), s = t = 0, steps 1 texel per pixel.
    walk({dl::Command{0x64000002u, 0x04000000u}, dl::Command{0x00280028u, 0x00C80078u},
          dl::Command{0x00000000u, 0x04000400u}});
    // The coordinates are quarter pixels: 0x28 = 40 is pixel 10, 0xC8 = 200 is 50 and 0x78 = 120
    // is 30. Left origin 0 adds nothing to the left edge.
    EXPECT_EQ(call().rect, FixedRect(40, 40, 200, 120));
    EXPECT_EQ(call().rectLeftOrigin, 0);
    // The left origin starts at w1 bit 3 and the right one at bit 15, so 0x800 << 15 gives the
    // 0x04000000 of the literal.
    EXPECT_EQ(call().rectRightOrigin, 0x800);
    EXPECT_EQ(call().rectDsdx, 0x400);
    // Six vertices with two coordinates each. The assertion guards the indexing below.
    ASSERT_EQ(data().triTexcoords.size(), 12u);
    // Second corner top-right: s advanced by the width (40 texels), t not.
    EXPECT_EQ(data().triTexcoords[2], 40.0f);
    EXPECT_EQ(data().triTexcoords[3], 0.0f);
}

TEST_F(ExtendedCommandsTest, TexrectFlipBitSwapsTheAxes) {
    // w1 bit 7 is the flip request and also the left origin's bit 4: the left
    // edge moves by 0x10 × 320 / 256 = 20 (5 pixels).
    ext::TexRect r{.rect = {.ulx = 40, .uly = 40, .lrx = 200, .lry = 120}, .tile = 0, .leftOrigin = 0,
                   .rightOrigin = 0x800, .flip = true, .s = 0, .t = 0, .dsdx = 0x400, .dtdy = 0x400};
    const auto list = ext::texrect(OP, r);
    // The right origin contributes 0x04000000 and the flip request 0x80; the left origin given to
    // the encoder is 0.
    EXPECT_EQ(list[0].w1, 0x04000080u);
    walk(commands({list}));
    // The left edge goes from 40 to 60 and the right stays at 200. The texture step below runs
    // over this moved width, (200 - 60) / 4 = 35 pixels, not over the 40 pixels of the encoded
    // one.
    EXPECT_EQ(call().rect, FixedRect(60, 40, 200, 120));
    EXPECT_EQ(call().rectLeftOrigin, 0x10);
    ASSERT_EQ(data().triTexcoords.size(), 12u);
    // Flipped: the second corner (top-right) keeps s and advances t by the
    // width (35 pixels).
    EXPECT_EQ(data().triTexcoords[2], 0.0f);
    EXPECT_EQ(data().triTexcoords[3], 35.0f);
}

TEST_F(ExtendedCommandsTest, TexrectSignedCoordinatesAnchoredRight) {
    // Both edges anchored right (+1280): a rectangle starting left of the 4:3
    // area lands inside.
    ext::TexRect r{.rect = {.ulx = -400, .uly = 0, .lrx = -80, .lry = 64}, .tile = 3, .leftOrigin = 0x400,
                   .rightOrigin = 0x400, .s = -64, .t = 32, .dsdx = 0x400, .dtdy = 0x400};
    state.rdp->tiles[3].line = 8;
    walk(commands({ext::texrect(OP, r), one(ext::setRectAspect(OP, 1))}));
    // Each edge moves by 0x400 × 320 / 256 = 1280: -400 becomes 880 and -80 becomes 1200. The
    // width of 320 is kept because both edges share an origin.
    EXPECT_EQ(call().rect, FixedRect(880, 0, 1200, 64));
    EXPECT_EQ(call().rectLeftOrigin, 0x400);
    EXPECT_EQ(call().rectRightOrigin, 0x400);
    ASSERT_EQ(data().triTexcoords.size(), 12u);
    // Texture coordinates have five fractional bits: s = -64 / 32 = -2 and t = 32 / 32 = 1. A
    // decoder that read s as unsigned would give a large positive value.
    EXPECT_EQ(data().triTexcoords[0], -2.0f);
    EXPECT_EQ(data().triTexcoords[1], 1.0f);
    EXPECT_EQ(state.rdp->rectAspect, 1);  // the command after it ran
}

// The command format's literals, from the encoder and through the decoder.
TEST_F(ExtendedCommandsTest, EncoderWritesTheFormatsLiterals) {
    // Default arguments have to give the format's plain form: tile 0, left origin 0, right origin
    // 0x800 and no flip.
    EXPECT_EQ(ext::texrect(OP, {})[0], (dl::Command{0x64000002u, 0x04000000u}));
    // The left origin occupies the low 12 bits of w1 and the right one the 12 above: 0x800 +
    // (0x800 << 12) = 0x00800800.
    EXPECT_EQ(ext::fillrect(OP, {}, 0x800, 0x800)[0], (dl::Command{0x64000003u, 0x00800800u}));
    // The top four bits of w1 hold the sub-command, here 1 for enable, and the low bits the opcode
    // to use.
    EXPECT_EQ(f3d::enableExtended(OP), (dl::Command{0xE0525464u, 0x10000064u}));
    // Two signed 16-bit coordinates share a word, x in the upper half. Each must be cut to 16 bits
    // before packing, or the sign bits of uly or lry would spill over the x beside it.
    EXPECT_EQ(ext::rectWord({.ulx = -1, .uly = 2, .lrx = 3, .lry = -4}), (dl::Command{0xFFFF0002u, 0x0003FFFCu}));
    // texcoord at bits 22-23, look-at at 24-25, after ordering, editable and
    // aspect ratio.
    EXPECT_EQ(ext::groupWord({.decompose = false, .position = 0, .rotation = 0, .scale = 0, .skew = 0,
                              .perspective = 0, .vertex = 0, .texcoord = 1, .tile = 0, .lookAt = 2, .ordering = 0}),
              0x02400000u);
}

// Origins of 0x800 leave both edges where the coordinates put them.
TEST_F(ExtendedCommandsTest, FillrectWithoutOrigins) {
    walk({dl::Command{0x64000003u, 0x00800800u}, dl::Command{0x00100020u, 0x00400060u}});
    // Coordinates come from the second word as they stand: 0x10 = 16, 0x20 = 32, 0x40 = 64 and
    // 0x60 = 96.
    EXPECT_EQ(call().rect, FixedRect(16, 32, 64, 96));
    EXPECT_EQ(call().rectLeftOrigin, 0x800);
    EXPECT_EQ(call().rectRightOrigin, 0x800);
}

TEST_F(ExtendedCommandsTest, FillrectAnchoredAtTheCentre) {
    walk(commands({ext::fillrect(OP, {.ulx = -80, .uly = 20, .lrx = 80, .lry = 100}, 0x200, 0x200),
                   one(ext::setRectAspect(OP, 2))}));
    // Origin 0x200 adds 640 to both edges: -80 becomes 560 and 80 becomes 720. The vertical
    // coordinates don't move.
    EXPECT_EQ(call().rect, FixedRect(560, 20, 720, 100));
    EXPECT_EQ(call().rectLeftOrigin, 0x200);
    EXPECT_EQ(call().rectRightOrigin, 0x200);
    // Six vertices of four components, the two triangles of one rectangle.
    EXPECT_EQ(data().triPositions.size(), 24u);
    EXPECT_EQ(state.rdp->rectAspect, 2);
}

TEST_F(ExtendedCommandsTest, IndicesPastTheTableAreIgnoredAndConsumeOneWord) {
    useRSP(recording);
    // The first index past the table, and the largest one the 24-bit index field can hold.
    for (std::uint32_t index : {52u, 0xFFFFFFu}) {
        recording.calls.clear();
        // The word after would be a viewport command were it consumed.
        walk({ext::command(OP, index, 0xFFFFFFFFu), ext::vertexZTest(OP, 9)});
        EXPECT_EQ(recording.calls, std::vector<std::string>{"vertexTestZ(9)"}) << index;
    }
}

// The projection flag of a group pop lies at w0 bit 8, inside the index
// field: the handler reads it, but a command carrying it has index 269 and
// is ignored by the table.
TEST_F(ExtendedCommandsTest, PopMatrixGroupReadsTheProjectionFlagAtW0Bit8) {
    useRSP(recording);
    recording.calls.clear();
    const dl::Command c = ext::popMatrixGroup(OP, 2, true);
    // Index 13 is 0x0D, and the flag adds 0x100, giving 0x10D = 269.
    EXPECT_EQ(c.w0, 0x6400010Du);
    DisplayList command{c.w0, c.w1};
    DisplayList* p = &command;
    // Calls the handler directly, because the interpreter would look up index 269 and never reach
    // entry 13.
    Prism::GBI_EXTENDED::Map[13](&state, &p);
    EXPECT_EQ(recording.calls, std::vector<std::string>{"popMatrixId(2, 1)"});
    // A one-word handler leaves the pointer on its own command; stepping to the next one is the
    // walk's job.
    EXPECT_EQ(p, &command);

    recording.calls.clear();
    walk({c});
    EXPECT_TRUE(recording.calls.empty());
}

TEST_F(ExtendedCommandsTest, NoOpAndPrintDoNothing) {
    useRSP(recording);
    recording.calls.clear();
    walk({ext::plain(OP, ext::NOOP), ext::plain(OP, ext::PRINT), ext::vertexZTest(OP, 1)});
    EXPECT_EQ(recording.calls, std::vector<std::string>{"vertexTestZ(1)"});
}

TEST_F(ExtendedCommandsTest, DisabledCommandsAreTheFamilysOwn) {
    useRSP(recording);
    // Sub-command 2 switches the extended commands off. It runs in a walk of its own, so the
    // record can be cleared before the command under test.
    walk({f3d::extendedControl(2, 0)});
    recording.calls.clear();
    // Opcode 0x64 is no F3DEX2 command: nothing runs.
    walk({ext::vertexZTest(OP, 1)});
    EXPECT_TRUE(recording.calls.empty());
}

TEST_F(ExtendedCommandsTest, NearClippingAndFloatMatrixOnTheRealRSP) {
    walk({ext::setNearClipping(OP, true)});
    // The field has the opposite sense of the command: noN set means no near clipping.
    EXPECT_FALSE(state.rsp->noN);
    walk({ext::setNearClipping(OP, false)});
    EXPECT_TRUE(state.rsp->noN);

    // Sixteen floats of a translation, parameters 0: F3DEX2 pushes.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    // The floats are copied in the host's own layout, row by row, with the translation in the last
    // row.
    std::memcpy(memory.rdram() + 0x3000, m, sizeof(m));
    const std::int32_t before = state.rsp->modelViewStackSize;
    walk(commands({ext::matrixFloat(OP, 0x3000, 0)}));
    EXPECT_EQ(state.rsp->modelViewStackSize, before + 1);
}

TEST_F(ExtendedCommandsTest, MatrixGroupReachesTheIdStack) {
    // The group has push set and proj clear, so it lands on top of the model-view id stack rather
    // than on the projection's.
    walk(commands({ext::matrixGroup(OP, 0x1234, mixedGroup)}));
    const Prism::RSP& r = *state.rsp;
    // The size counts entries, so the current group sits at size - 1.
    const Prism::TransformGroup& g = r.modelViewIdStack[std::size_t(r.modelViewIdStackSize - 1)];
    EXPECT_EQ(g.groupId, 0x1234u);
    EXPECT_EQ(g.decompose, 0);
    EXPECT_EQ(g.positionInterpolation, 1);
    EXPECT_EQ(g.rotationInterpolation, 3);
    EXPECT_EQ(g.texcoordInterpolation, 3);
    EXPECT_EQ(g.tileInterpolation, 1);
    EXPECT_EQ(g.lookAtInterpolation, 0);
    EXPECT_EQ(g.ordering, 2);
    EXPECT_EQ(g.aspectRatio, 1);
    EXPECT_EQ(g.editable, 1);
}

// The extended settings last until the frame's full synchronisation.
TEST_F(ExtendedCommandsTest, FullSynchronisationClearsTheFramesExtendedState) {
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    std::memcpy(memory.rdram() + 0x3000, view, sizeof(view));
    ext::Group pushed = mixedGroup;
    walk(commands({ext::matrixGroup(OP, 0x55, pushed), ext::matrixGroup(OP, 0x56, pushed),
                   ext::setRectAlign(OP, 0x400, 0x400, {.left = 4}), one(ext::setViewMatrixFloat(OP, 0x3000)),
                   one(ext::forceBranch(OP, true)), one(ext::setRefreshRate(OP, 30))}));
    // One base entry and the two pushed groups. These assertions make sure there is something to
    // clear, or the checks after the synchronisation would pass on untouched state.
    ASSERT_EQ(state.rsp->modelViewIdStackSize, 3);
    ASSERT_EQ(state.rsp->extended.viewMatrix[3][0], 5.0f);

    walk({dl::rdp::fullSync()});
    const Prism::RSP& r = *state.rsp;
    // The base entry must remain, since the current group is read at size - 1. It is reset to the
    // default group rather than removed.
    EXPECT_EQ(r.modelViewIdStackSize, 1);
    EXPECT_EQ(r.modelViewIdStack[0], Prism::TransformGroup());
    EXPECT_FALSE(r.modelViewIdChanged);
    EXPECT_EQ(r.extended.viewMatrix[3][0], 0.0f);
    EXPECT_FALSE(r.extended.forceBranch);
    EXPECT_EQ(state.rdp->rectAlign, Prism::ExtendedAlignment());
    // 0xFFFF is the value the refresh rate returns to, not zero.
    EXPECT_EQ(state.extended.refreshRate, 0xFFFF);
    EXPECT_EQ(interpreter.extendedOpcode, 0);

    // Off until enabled again: the next frame's extended command is no command.
    walk({ext::forceBranch(OP, true)});
    // The flag was cleared by the synchronisation, so it could only be true if the command had run
    // with the opcode switched off.
    EXPECT_FALSE(state.rsp->extended.forceBranch);
}

TEST_F(ExtendedCommandsTest, ACommandCutByTheWindowsEndStopsTheWalk) {
    std::vector<std::string> reports;
    // Each text is copied into a string, because the view is only known to be valid during the
    // call.
    interpreter.setMessageSink([&](Prism::GBIMessageStream, std::string_view text) { reports.emplace_back(text); });
    // Room for exactly one eight-byte command. A textured rectangle takes three, so its other two
    // words would lie beyond the window.
    const std::uint32_t last = runtime::guest_window_size - 8;
    dl::Writer(memory.rdram(), runtime::guest_base + last).put(ext::texrect(OP, {})[0]);
    // Bypasses walk(), which would write an end command past the window. The walk has to stop by
    // itself.
    interpreter.processDisplayLists(last, reinterpret_cast<DisplayList*>(memory.rdram() + last));
    // The rectangle must not be drawn from the one word that could be read.
    EXPECT_TRUE(data().triPositions.empty());
    EXPECT_EQ(reports, std::vector<std::string>{"Display list walk stopped at a command outside guest memory: the commands after it did not run.\n"});
}

}  // namespace
