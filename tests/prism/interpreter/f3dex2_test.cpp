// The F3DEX2 command decoder: each command's fields reach the RSP as the
// command table gives them.
#include "prism/prism_gbi_f3dex2.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/interpreter/recording_rsp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_state.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;
using Prism::DisplayList;
using Calls = std::vector<std::string>;

// Calls F3DEX2 handlers one at a time, straight from the table, and compares what they ask of the
// RSP with expected strings. The fixture fills one table, gives it to a recording RSP and then
// forgets the calls made so far, so each run returns only its own command's calls. No interpreter
// loop is involved, which is why commands that move the list pointer are checked on the pointer
// itself. The remaining tests compare handler tables and constants, also with those of the two
// F3DEX2 relatives.
class F3DEX2Test : public ::testing::Test {
protected:
    F3DEX2Test() : state(memory.rdram(), &mi, [] {}), rsp(&state) {
        state.ext.interpreter = &interpreter;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        Prism::GBI_F3DEX2::setup(&gbi);
        rsp.setGBI(&gbi);
        rsp.calls.clear();
    }

    // Runs one command through the F3DEX2 table.
    Calls run(const dl::Command& c) {
        // The result holds this command's calls alone, whatever ran before it.
        rsp.calls.clear();
        DisplayList command{c.w0, c.w1};
        // Handlers take the address of the list pointer so that they can move it. Only one command
        // lies behind it here, so a handler that reads further commands must not be run this way.
        DisplayList* p = &command;
        // The opcode is the top byte of the first word.
        const auto handler = gbi.handlers[c.w0 >> 24];
        EXPECT_NE(handler, nullptr);
        // The expectation above only records a failure, so the check is needed to get past an
        // empty entry without calling it.
        if (handler != nullptr) handler(&state, &p);
        return rsp.calls;
    }

    // Declared ahead of the state, whose constructor takes pointers into this memory and to mi.
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::Interpreter interpreter;
    test_support::RecordingRSP rsp;
    Prism::GBI gbi;
};

struct Row {
    const char* what;
    dl::Command command;
    // Empty when the command must not reach the RSP.
    Calls expected;
};

// Vertex word 0x01002002 has count 2 and end 1, so the first slot is 1 - 2 in 32 bits, 4294967295.
// The push bit is stored inverted: 0x00 reaches the RSP as 0x1 and 0x01 as 0x0. Pops count whole
// 64-byte matrices, so 63 bytes give none. The other-mode shift is 32 - field - length: field 3
// with length 1 gives 28, and field 0x28 would give -9, which becomes 0.
TEST_F(F3DEX2Test, EdgeCases) {
    // Light data is 24 bytes apart. A light count of 24 * 300 bytes gives 300, cut to 8 bits: 44.
    // Move-memory offsets are stored divided by 8: 3 means byte 24, look-at 1; 6 means byte 48,
    // light 0; 31 means byte 248, which is entry 10 and so light 8; 32 wraps to 0. Geometry mode
    // passes the bits to keep, so clearing 0x400 appears as 0xFFFBFF. Image widths are stored less
    // one.
    const Row rows[] = {
        {"vertex: four into slots 4-7", f3d::vertex(4, 4, 0x06000100), {"setVertex(0x6000100, 4, 4)"}},
        {"vertex: end below count wraps in 32 bits", {0x01002002u, 0x100}, {"setVertex(0x100, 2, 4294967295)"}},
        {"matrix: push bit clear pushes", f3d::matrixRaw(0x100, 0x00), {"matrix(0x100, 0x1)"}},
        {"matrix: push bit set does not", f3d::matrixRaw(0x100, 0x01), {"matrix(0x100, 0x0)"}},
        {"matrix: projection load", f3d::matrix(0x40, f3d::MTX_PROJECTION | f3d::MTX_LOAD), {"matrix(0x40, 0x6)"}},
        {"popMatrix: 128 bytes is two", f3d::popMatrixBytes(128), {"popMatrix(2)"}},
        {"popMatrix: 63 bytes is none", f3d::popMatrixBytes(63), {"popMatrix(0)"}},
        {"otherModeL: one bit at 28", {0xE2000300u, 0x10000000u}, {"setOtherModeL(1, 28, 0x10000000)"}},
        {"otherModeL: negative shift is 0", {0xE2002800u, 0x1}, {"setOtherModeL(1, 0, 0x1)"}},
        {"otherModeH: whole word", f3d::setOtherModeH(0, 32, 0xABCDEF01), {"setOtherModeH(32, 0, 0xABCDEF01)"}},
        {"otherMode: both words through the RSP", {0xEF123456u, 0x789}, {"setOtherMode(0x123456, 0x789)"}},
        {"moveWord: light count 48 bytes is two", f3d::numLights(2), {"setLightCount(2)"}},
        {"moveWord: light count truncated to 8 bits", f3d::moveWord(2, 0, 24 * 300), {"setLightCount(44)"}},
        {"moveWord: matrix element", f3d::moveWord(0, 0x18, 0x10002), {"insertMatrix(24, 0x10002)"}},
        {"moveWord: clip ratio edge 2", f3d::clipRatioEdge(2, -3), {"setClipRatioEdge(2, -3)"}},
        {"moveWord: clip ratio offset 0 wraps to edge 255", f3d::moveWord(4, 0, 2), {"setClipRatioEdge(255, 2)"}},
        {"moveWord: segment from offset / 4", f3d::segment(13, 0x345678), {"setSegment(13, 0x345678)"}},
        {"moveWord: fog", f3d::fog(-2, 300), {"setFog(-2, 300)"}},
        {"moveWord: light colour", f3d::lightColor(3, 0xFF8040FF), {"setLightColor(3, 0xFF8040FF)"}},
        {"moveWord: light colour index beyond 7", f3d::moveWord(10, 200, 1), {"setLightColor(8, 0x1)"}},
        {"moveWord: force matrix 0 marks changed", f3d::moveWord(12, 0, 0), {"setModelViewProjChanged(1)"}},
        {"moveWord: force matrix 1 clears it", f3d::moveWord(12, 0, 1), {"setModelViewProjChanged(0)"}},
        {"moveWord: perspective normalisation", f3d::moveWord(14, 0, 0xFFFF), {"setPerspNorm(0xFFFF)"}},
        {"moveWord: unknown index", f3d::moveWord(16, 0, 1), {}},
        {"moveMem: look-at 1 at offset 24", f3d::moveMem(10, 3, 0x500), {"setLookAt(1, 0x500)"}},
        {"moveMem: light 0 at offset 48", f3d::moveMem(10, 6, 0x500), {"setLight(0, 0x500)"}},
        {"moveMem: offset 256 wraps to look-at 0", f3d::moveMem(10, 32, 0x500), {"setLookAt(0, 0x500)"}},
        {"moveMem: offset 248 gives light 8", f3d::moveMem(10, 31, 0x500), {"setLight(8, 0x500)"}},
        {"moveMem: viewport", f3d::viewport(0x600), {"setViewport(0x600)"}},
        {"moveMem: matrix", f3d::forceMatrix(0x700), {"forceMatrix(0x700)"}},
        {"moveMem: unknown index", f3d::moveMem(2, 0, 0x700), {}},
        {"texture", f3d::texture(0x8000, 0x4000, 2, 5, 1), {"setTexture(5, 2, 1, 0x8000, 0x4000)"}},
        {"geometry mode", f3d::geometryMode(0x000400, 0x200000), {"geometryMode(0xFFFBFF, 0x200000)"}},
        {"tri1", f3d::tri1(10, 20, 30), {"tri(10, 20, 30)"}},
        {"tri2: first word first", f3d::tri2(1, 2, 3, 4, 5, 6), {"tri(1, 2, 3)", "tri(4, 5, 6)"}},
        {"quad as tri2", f3d::quad(0, 1, 2, 3), {"tri(0, 1, 2)", "tri(0, 2, 3)"}},
        {"modifyVertex", f3d::modifyVertex(0x14, 9, 0x00200040), {"modifyVertex(9, 0x14, 0x200040)"}},
        {"branchZ takes the half word", f3d::branchZ(17, 0x7FFF), {"branchZ(0xABCD, 17, 0x7FFF)"}},
        {"colour image width field 0 is 1", {0xFF100000u, 0x100000}, {"setColorImage(0, 2, 1, 0x100000)"}},
        {"texture image width 4096", {0xFD180FFFu, 0x06000000}, {"setTextureImage(0, 3, 4096, 0x6000000)"}},
        {"depth image", {0xFE000000u, 0x200000}, {"setDepthImage(0x200000)"}},
        {"special 1 without the flag", f3d::special1(1), {}},
        {"cull, line, DMA do nothing", f3d::cullDl(0, 3), {}},
    };
    // The branchZ row expects this as its target address. None of the rows writes the half word,
    // so setting it once is enough.
    state.rdpHalf1 = 0xABCD;
    for (const Row& row : rows) {
        EXPECT_EQ(run(row.command), row.expected) << row.what;
    }
    // These handlers make no RSP call, so a row could not tell which of them sits in the table.
    // The entries are compared directly.
    EXPECT_EQ(gbi.handlers[0x08], Prism::GBI_F3DEX2::line3D);
    EXPECT_EQ(gbi.handlers[0xD6], Prism::GBI_F3DEX2::dmaIO);
}

// The two commands run one after the other before the checks, so a handler that wrote both fields
// would be caught.
TEST_F(F3DEX2Test, HalfWordsAreStored) {
    run(f3d::rdpHalf1(0x11));
    run(f3d::rdpHalf2(0x22));
    EXPECT_EQ(state.rdpHalf1, 0x11u);
    EXPECT_EQ(state.rdpHalf2, 0x22u);
}

TEST_F(F3DEX2Test, SpecialCommandActsOnlyForTheHVariants) {
    // A copy, so that the flag doesn't leak into the fixture's table.
    Prism::GBI special = gbi;
    special.flags.specialModelViewProj = true;
    // run still takes the handler from gbi, where the flag is clear. The call below therefore
    // shows that the handler reads the flag from the interpreter's current table.
    interpreter.currentGBI = &special;
    EXPECT_EQ(run(f3d::special1(1)), (Calls{"specialComputeModelViewProj()"}));
    EXPECT_EQ(run(f3d::special1(2)), Calls{});
    // With the flag gone the same command does nothing again. This also takes the interpreter off
    // the local copy before that goes out of scope.
    interpreter.currentGBI = &gbi;
    EXPECT_EQ(run(f3d::special1(1)), Calls{});
}

TEST_F(F3DEX2Test, TableAndConstants) {
    EXPECT_EQ(gbi.constants.size(), 11u);
    // F3DEX2 numbers these bits differently from F3D, where projection is 0x1, smooth shading
    // 0x200 and culling both sides 0x3000. Code that needs them must ask the table.
    EXPECT_EQ(gbi.constants.at(Prism::F3DENUM::MATRIX_PROJECTION), 0x4u);
    EXPECT_EQ(gbi.constants.at(Prism::F3DENUM::SHADING_SMOOTH), 0x200000u);
    EXPECT_EQ(gbi.constants.at(Prism::F3DENUM::CULL_BOTH), 0x600u);
    // Unlike F3D, a task start and a load run the same reset.
    EXPECT_EQ(gbi.resetFromTask, Prism::GBI_F3DEX2::reset);
    EXPECT_EQ(gbi.resetFromLoad, Prism::GBI_F3DEX2::reset);

    Prism::GBI zex2, l3dex2;
    Prism::GBI_F3DZEX2::setup(&zex2);
    Prism::GBI_L3DEX2::setup(&l3dex2);
    EXPECT_EQ(zex2.handlers[0x04], Prism::GBI_F3DZEX2::branchW);
    EXPECT_EQ(l3dex2.handlers[0x08], Prism::GBI_L3DEX2::line3D);
    EXPECT_EQ(l3dex2.handlers[0x04], Prism::GBI_F3DEX::branchZ);
    // Both relatives are F3DEX2 apart from the two opcodes left out here, so a new F3DEX2 handler
    // has to appear in their tables too.
    for (int op = 0; op < 256; ++op) {
        if (op == 0x04 || op == 0x08) continue;
        EXPECT_EQ(zex2.handlers[op], gbi.handlers[op]) << op;
        EXPECT_EQ(l3dex2.handlers[op], gbi.handlers[op]) << op;
    }
    // Opcodes the table does not name stay empty.
    for (int op : {0x09, 0x40, 0xC8, 0xD4, 0xE4, 0xF0}) EXPECT_EQ(gbi.handlers[op], nullptr) << op;
}

TEST_F(F3DEX2Test, ZEX2BranchReadsSevenBits) {
    Prism::GBI zex2;
    Prism::GBI_F3DZEX2::setup(&zex2);
    state.rdpHalf1 = 0x200;
    // 0x1FE >> 1 is 255. Only the mask to seven bits brings it to 127, so a wider read would fail
    // here.
    DisplayList command{0x040001FEu, 0x55};  // w0[1..7] = 127, bits above it set
    DisplayList* p = &command;
    rsp.calls.clear();
    zex2.handlers[0x04](&state, &p);
    EXPECT_EQ(rsp.calls, (Calls{"branchW(0x200, 127, 0x55)"}));
}

TEST_F(F3DEX2Test, DisplayListCallWithoutPushJumps) {
    // Gives the target address a valid list, though this test never walks it.
    dl::Writer(memory.rdram(), runtime::guest_base + 0x1000).put(f3d::endList());
    // The 01 byte after the opcode asks for a jump without a return address.
    DisplayList command{0xDE010000u, 0x1000};
    DisplayList* p = &command;
    gbi.handlers[0xDE](&state, &p);
    EXPECT_TRUE(state.returnStack.empty());
    // The handler leaves the pointer one command short of the target, so that stepping on by one
    // command lands on it.
    EXPECT_EQ(p + 1, reinterpret_cast<DisplayList*>(memory.rdram() + 0x1000));
}

}  // namespace
