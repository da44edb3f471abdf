// The F3D and F3DEX command decoders and the three game variants of F3D:
// each command's fields reach the RSP as the families' tables give them.
#include "prism/prism_gbi_f3d.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/interpreter/recording_rsp.hpp"
#include "prism/prism_gbi_extended.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_state.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace {
namespace f3d_cases {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3d;
namespace f3dex = test_support::dl::f3dex;
using Prism::DisplayList;
using Prism::MicrocodeFamily;
using Calls = std::vector<std::string>;

// Feeds hand-built command words to the interpreter and compares the RSP calls they cause with
// expected strings, a recording RSP standing where the real one would. One fixture picks a
// family's handler table directly and walks a short list from guest memory at this address. Other
// tests read the tables, constants, half words and resets without looking at drawing. The last
// fixture adds a database of hashed microcode blocks, so that a task start or a load command
// selects the family, and the order of the resets shows in the recorded calls.
constexpr std::uint32_t listAddress = 0x2000;

class F3DFamilyTest : public ::testing::Test {
protected:
    // State, interpreter and recorder point at one another: handlers get only the state, find the
    // interpreter through its ext block, and the calls end in the recorder.
    F3DFamilyTest() : state(memory.rdram(), &mi, [] {}), rsp(&state) {
        state.ext.interpreter = &interpreter;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
    }

    // Walks the commands (then an end of list) through the family's table.
    Calls walk(MicrocodeFamily family, std::vector<dl::Command> commands) {
        // The slot lives in the interpreter, so a family is set up on its first walk and reused by
        // later rows of the same test.
        Prism::GBI& gbi = interpreter.gbiManager.slot(family);
        if (gbi.family == MicrocodeFamily::None) {
            gbi.family = family;
            Prism::GBI_RDP::setup(&gbi, true);
            // The family's setup runs over the RDP entries already in the table, so an opcode that
            // both write keeps the family's handler.
            Prism::builtInGBISetups().family[std::size_t(family)](&gbi);
        }
        interpreter.currentGBI = &gbi;
        // Callers leave the terminator out. Without it the walk would run on into whatever lies
        // behind the list in memory.
        commands.push_back(f3d::endList());
        // The same bytes go by three addresses: the writer takes a guest address, the interpreter
        // takes the offset 0x2000 and the host pointer to it.
        dl::Writer(memory.rdram(), runtime::guest_base + listAddress).put(commands);
        // Drops what earlier walks recorded. The table was chosen by assignment, not by a
        // microcode load, so no reset calls appear in the result either.
        rsp.calls.clear();
        interpreter.processDisplayLists(listAddress, reinterpret_cast<DisplayList*>(memory.rdram() + listAddress));
        return rsp.calls;
    }

    // Members are built in this order, and the state's constructor needs the memory and the
    // address of mi, so both must stay above it.
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::Interpreter interpreter;
    test_support::RecordingRSP rsp;
};

struct Row {
    const char* what;
    MicrocodeFamily family;
    // Without an end of list, which walk appends.
    std::vector<dl::Command> commands;
    // Calls in the order they arrive. An empty list means that the commands must reach the RSP
    // with nothing at all.
    Calls expected;
};

constexpr auto F3D = MicrocodeFamily::F3D, GOLDEN = MicrocodeFamily::F3DGOLDEN, PD = MicrocodeFamily::F3DPD,
               WAVE = MicrocodeFamily::F3DWAVE, F3DEX = MicrocodeFamily::F3DEX;

// Triangle indices are stored multiplied, by 10 in F3D, 5 in WAVE and 2 in F3DEX, and the decoder
// divides without rounding: bytes 9, 19 and 21 give 0, 1 and 2. Addresses are expected exactly as
// w1 holds them, since segments are not resolved before the RSP call.
TEST_F(F3DFamilyTest, CommandWords) {
    // In the F3D vertex word 0x04320040 the byte 0x32 holds count - 1 in its high nibble and the
    // first slot in its low one, so 4 vertices go to slot 2. WAVE's 0x040A0800 gives 0x0A / 5 = 2
    // and 0x0800 >> 9 = 4. The nibble triangles take two indices from each byte of w1 and the
    // third from a nibble of w0, lowest first, until the rest of w1 is zero: a zero byte below a
    // non-zero one still draws.
    const Row rows[] = {
        // Indices x 10.
        {"F3D tri1: 0x0A, 0x14, 0x1E", F3D, {{0xBF000000u, 0x000A141Eu}}, {"tri(1, 2, 3)"}},
        {"F3D quad: (a, b, c) then (a, c, d)", F3D, {{0xB5000000u, 0x000A141Eu}}, {"tri(0, 1, 2)", "tri(0, 2, 3)"}},
        {"F3D tri1 divides and truncates", F3D, {{0xBF000000u, 0x00091315u}}, {"tri(0, 1, 2)"}},
        {"F3D vertex: four into slots 2-5", F3D, {{0x04320040u, 0x06000100u}}, {"setVertex(0x6000100, 4, 2)"}},
        {"F3D vertex encoder", F3D, {f3d::vertex(16, 0, 0x100)}, {"setVertex(0x100, 16, 0)"}},
        // The forced matrix and the three commands that carry the rest of it.
        {"F3D forced matrix skips three",
         F3D,
         {f3d::forceMatrix(0x700), f3d::tri1(1, 2, 3), f3d::popMatrix(), f3d::setGeometryMode(4), f3d::tri1(4, 5, 6)},
         {"forceMatrix(0x700)", "tri(4, 5, 6)"}},
        {"F3D light count 1", F3D, {f3d::moveWord(2, 0, 0x80000000u + 64)}, {"setLightCount(1)"}},
        {"F3D light count 0", F3D, {f3d::moveWord(2, 0, 0x80000000u + 32)}, {"setLightCount(0)"}},
        {"F3D light count encoder", F3D, {f3d::numLights(3)}, {"setLightCount(3)"}},
        {"F3D pop with w1 = 1 does nothing", F3D, {{0xBD000000u, 1}}, {}},
        {"F3D pop with w1 = 0", F3D, {f3d::popMatrix()}, {"popMatrix(1)"}},
        {"F3D matrix parameters as they stand", F3D,
         {f3d::matrix(0x100, f3d::MTX_PROJECTION | f3d::MTX_LOAD | f3d::MTX_PUSH)}, {"matrix(0x100, 0x7)"}},
        {"F3D viewport", F3D, {f3d::viewport(0x600)}, {"setViewport(0x600)"}},
        {"F3D look-at x and y", F3D, {f3d::lookAt(0, 0x500), f3d::lookAt(1, 0x510)},
         {"setLookAt(0, 0x500)", "setLookAt(1, 0x510)"}},
        {"F3D lights 0 and 7", F3D, {f3d::light(0, 0x520), f3d::light(7, 0x530)},
         {"setLight(0, 0x520)", "setLight(7, 0x530)"}},
        {"F3D odd and unknown move-memory indices", F3D, {f3d::moveMem(0x87, 0x1), f3d::moveMem(0x96, 0x1)}, {}},
        {"F3D segment from offset / 4", F3D, {f3d::segment(13, 0x345678)}, {"setSegment(13, 0x345678)"}},
        {"F3D fog", F3D, {f3d::fog(-2, 300)}, {"setFog(-2, 300)"}},
        {"F3D clip ratio edge 2", F3D, {f3d::clipRatioEdge(2, -3)}, {"setClipRatioEdge(2, -3)"}},
        {"F3D light colour from offset >> 5", F3D, {f3d::lightColor(3, 0xFF8040FF)}, {"setLightColor(3, 0xFF8040FF)"}},
        {"F3D light colour beyond 7 passes on", F3D, {f3d::moveWord(10, 0x120, 1)}, {"setLightColor(9, 0x1)"}},
        {"F3D vertex word: vertex offset / 40", F3D, {f3d::moveWord(12, 85, 0x7)}, {"modifyVertex(2, 0x5, 0x7)"}},
        {"F3D odd move-word index", F3D, {f3d::moveWord(3, 0, 1), f3d::moveWord(0, 0, 1)}, {}},
        {"F3D geometry mode set and clear", F3D, {f3d::setGeometryMode(0x3000), f3d::clearGeometryMode(0x1000)},
         {"setGeometryMode(0x3000)", "clearGeometryMode(0x1000)"}},
        {"F3D other modes: length and shift as they stand", F3D,
         {f3d::setOtherModeL(3, 2, 0x8), f3d::setOtherModeH(20, 2, 0x100000)},
         {"setOtherModeL(2, 3, 0x8)", "setOtherModeH(2, 20, 0x100000)"}},
        {"F3D texture", F3D, {f3d::texture(0x8000, 0x4000, 2, 5, 1)}, {"setTexture(5, 2, 1, 0x8000, 0x4000)"}},
        {"F3D images through the RSP", F3D, {{0xFF100000u, 0x100000}, {0xFE000000u, 0x200000}},
         {"setColorImage(0, 2, 1, 0x100000)", "setDepthImage(0x200000)"}},
        {"F3D has no F3DEX commands", F3D, {{0xB1000204u, 0x02040600u}, {0xB2000000u, 0}}, {}},
        {"F3D sprite base and cull do nothing", F3D, {{0x09000000u, 1}, {0xBE000000u, 1}}, {}},
        // The nibble triangles of GOLDEN and PD.
        {"GOLDEN triX: w1 = 0x21, w0 nibble 3", GOLDEN, {{0xB1000003u, 0x21u}}, {"tri(1, 2, 3)"}},
        {"GOLDEN triX: a zero byte below a non-zero one", GOLDEN, {{0xB1000054u, 0x2100u}},
         {"tri(0, 0, 4)", "tri(1, 2, 5)"}},
        {"GOLDEN triX: all four", GOLDEN, {{0xB1004321u, 0x87654321u}},
         {"tri(1, 2, 1)", "tri(3, 4, 2)", "tri(5, 6, 3)", "tri(7, 8, 4)"}},
        {"GOLDEN triX: w1 = 0 draws nothing", GOLDEN, {{0xB1000003u, 0}}, {}},
        {"GOLDEN 0xBD is a move-word", GOLDEN, {{0xBD000406u, 0x123400u}}, {"setSegment(1, 0x123400)"}},
        {"GOLDEN keeps F3D's triangles", GOLDEN, {f3d::tri1(1, 2, 3)}, {"tri(1, 2, 3)"}},
        {"PD vertices and colours", PD, {{0x04320040u, 0x06000100u}, {0x07000000u, 0x06000800u}},
         {"setVertexPD(0x6000100, 4, 2)", "setVertexColorPD(0x6000800)"}},
        {"PD triX", PD, {{0xB1000003u, 0x21u}}, {"tri(1, 2, 3)"}},
        {"PD pops", PD, {f3d::popMatrix()}, {"popMatrix(1)"}},
        // WAVE's indices x 5 and moved half words.
        {"WAVE tri1", WAVE, {{0xBF000000u, 0x00050A0Fu}}, {"tri(1, 2, 3)"}},
        {"WAVE tri2", WAVE, {{0xB1050A0Fu, 0x0014191Eu}}, {"tri(1, 2, 3)", "tri(4, 5, 6)"}},
        {"WAVE quad", WAVE, {{0xB5000000u, 0x00050A0Fu}}, {"tri(0, 1, 2)", "tri(0, 2, 3)"}},
        {"WAVE vertex: first / 5, count from bits 9-15", WAVE, {{0x040A0800u, 0x100}}, {"setVertex(0x100, 4, 2)"}},
        {"WAVE 0xB2-0xB4 draw nothing", WAVE, {{0xB4000000u, 1}, {0xB3000000u, 2}, {0xB2000000u, 3}}, {}},
        // Indices x 2.
        {"F3DEX tri1: 0x00, 0x02, 0x04, 0x06", F3DEX, {{0xBF000000u, 0x00020406u}}, {"tri(1, 2, 3)"}},
        {"F3DEX tri2", F3DEX, {f3dex::tri2(1, 2, 3, 4, 5, 6)}, {"tri(1, 2, 3)", "tri(4, 5, 6)"}},
        {"F3DEX quad", F3DEX, {f3dex::quad(0, 1, 2, 3)}, {"tri(0, 1, 2)", "tri(0, 2, 3)"}},
        {"F3DEX vertex", F3DEX, {f3dex::vertex(32, 5, 0x100)}, {"setVertex(0x100, 32, 5)"}},
        {"F3DEX modify vertex", F3DEX, {{0xB2140012u, 0x7}}, {"modifyVertex(9, 0x14, 0x7)"}},
        {"F3DEX keeps F3D's move-word", F3DEX, {f3d::numLights(1)}, {"setLightCount(1)"}},
    };
    // The F3D light count is (w1 - 0x80000000) / 32 - 1, so 64 gives 1 and 32 gives 0. Offset
    // 0x120 >> 5 names light 9, which is passed on unclamped. Vertex word offset 85 splits into
    // vertex 85 / 40 = 2 and byte 5 within it.
    for (const Row& row : rows) {
        EXPECT_EQ(walk(row.family, row.commands), row.expected) << row.what;
    }
}

TEST_F(F3DFamilyTest, WaveHalfWordsAreMoved) {
    // 0xB4 comes last with a value of its own, so it would show if it still wrote either half word
    // in this family.
    walk(WAVE, {{0xB3000000u, 0x11}, {0xB2000000u, 0x22}, {0xB4000000u, 0x33}});
    EXPECT_EQ(state.rdpHalf1, 0x11u);
    EXPECT_EQ(state.rdpHalf2, 0x22u);
    // The values differ from the first pair, so leftovers of the WAVE walk can't satisfy the
    // checks.
    walk(F3D, {f3d::rdpHalf1(0x44), f3d::rdpHalf2(0x55)});
    EXPECT_EQ(state.rdpHalf1, 0x44u);
    EXPECT_EQ(state.rdpHalf2, 0x55u);
}

TEST_F(F3DFamilyTest, TablesConstantsAndResets) {
    Prism::GBI f3dGbi, f3dexGbi, golden, pd, wave;
    // Same order as in walk: RDP entries first, then the family's own.
    for (Prism::GBI* g : {&f3dGbi, &f3dexGbi, &golden, &pd, &wave}) Prism::GBI_RDP::setup(g, true);
    Prism::GBI_F3D::setup(&f3dGbi);
    Prism::GBI_F3DEX::setup(&f3dexGbi);
    Prism::GBI_F3DGOLDEN::setup(&golden);
    Prism::GBI_F3DPD::setup(&pd);
    Prism::GBI_F3DWAVE::setup(&wave);
    // All five tables share F3D's constants, task reset and these entries, so a change to the F3D
    // setup shows up in each variant here.
    for (const Prism::GBI* g : {&f3dGbi, &f3dexGbi, &golden, &pd, &wave}) {
        EXPECT_EQ(g->constants.size(), 11u);
        EXPECT_EQ(g->constants.at(Prism::F3DENUM::MATRIX_PROJECTION), 0x1u);
        EXPECT_EQ(g->constants.at(Prism::F3DENUM::MATRIX_PUSH), 0x4u);
        EXPECT_EQ(g->constants.at(Prism::F3DENUM::TEXTURE_ENABLE), 0x2u);
        EXPECT_EQ(g->constants.at(Prism::F3DENUM::SHADING_SMOOTH), 0x200u);
        EXPECT_EQ(g->constants.at(Prism::F3DENUM::CULL_BOTH), 0x3000u);
        EXPECT_EQ(g->resetFromTask, Prism::GBI_F3D::reset);
        EXPECT_EQ(g->handlers[0x00], Prism::GBI_EXTENDED::noOpHook);
        EXPECT_EQ(g->handlers[0xC0], Prism::GBI_RDP::noOp);
        // The RDP's own other-mode command stays.
        EXPECT_EQ(g->handlers[0xEF], Prism::GBI_RDP::setOtherMode);
        EXPECT_EQ(g->handlers[0xFD], Prism::GBI_F3D::setTextureImage);
    }
    // A null load reset and a null 0xAF entry go together: F3D can't start another microcode from
    // within a list, while F3DEX can and so needs the reset.
    EXPECT_EQ(f3dGbi.resetFromLoad, nullptr);
    EXPECT_EQ(f3dexGbi.resetFromLoad, Prism::GBI_F3D::reset);
    EXPECT_EQ(f3dGbi.handlers[0xAF], nullptr);
    EXPECT_EQ(f3dexGbi.handlers[0xAF], Prism::GBI_F3DEX::loadUCode);
    EXPECT_EQ(f3dexGbi.handlers[0xB0], Prism::GBI_F3DEX::branchZ);
    // The WAVE half words sit at 0xB3 and 0xB2, which leaves this entry empty. The walk passes
    // over empty entries.
    EXPECT_EQ(wave.handlers[0xB4], nullptr);

    // The recorder isn't cleared in this test, so the comparison also requires that none of the
    // setups above called the RSP.
    Prism::GBI_F3D::reset(&state);
    EXPECT_EQ(rsp.calls, (Calls{"setLookAtVectors(0 1 0, 1 0 0)", "setFog(256, 0)"}));
}

TEST_F(F3DFamilyTest, ExtendedControlReachesTheNoOpHook) {
    // The control command has opcode 0, whose entry is the no-op hook in these tables. The opcode
    // it sets outlives the walk, and the second command takes it back to 0 through another
    // family's table.
    walk(F3D, {f3d::extendedControl(1, 0xF0)});
    EXPECT_EQ(state.extendedOpcode(), 0xF0);
    walk(F3DEX, {f3d::extendedControl(2, 0)});
    EXPECT_EQ(state.extendedOpcode(), 0);
}

// Microcode loads: an F3DEX list's load reaches the new microcode's load
// reset; F3D has no load command, so its tasks only ever run the task reset.
class MicrocodeLoadTest : public F3DFamilyTest {
protected:
    static constexpr std::uint32_t size = 0x200;
    // The texts are 0x1000 apart. Each pair ends at 0x800 + 0x200 = 0xA00 from its text address,
    // so the blocks don't overlap.
    static constexpr std::uint32_t f3dText = 0x300000, f3dexText = 0x301000, f3dex2Text = 0x302000;
    static constexpr std::uint32_t dataOffset = 0x800;

    // The base class comes first because makeDatabase writes into its memory, and the database
    // must be complete before the interpreter is built from it.
    MicrocodeLoadTest() : F3DFamilyTest(), database(makeDatabase()), local(&database) {
        // Replaces the base fixture's interpreter, which was built without this database. The
        // recorder is shared by both.
        state.ext.interpreter = &local.interpreter;
        local.interpreter.setup(&state);
        local.interpreter.rsp = &rsp;
    }

    // Seeds 1 to 3 for the texts and 101 to 103 for the data, so no two blocks are written from
    // the same seed.
    Prism::GBIDatabase makeDatabase() {
        Prism::GBIDatabase d;
        add(d, f3dText, 1, "F3D_SDK_E");
        add(d, f3dexText, 2, "F3DEX_1_23");
        add(d, f3dex2Text, 3, "F3DEX2_FIFO_2_08");
        return d;
    }

    // The parameter hides the member of the same name, which isn't constructed yet while
    // makeDatabase runs. Rows must go into the parameter.
    void add(Prism::GBIDatabase& database, std::uint32_t text, std::uint32_t seed, const char* row) {
        dl::writeMicrocode(memory.rdram(), runtime::guest_base + text, size, seed);
        dl::writeMicrocode(memory.rdram(), runtime::guest_base + text + dataOffset, size, seed + 100);
        const Prism::GBIInstance* instance = Prism::findGBIInstance(row);
        // The hash covers the bytes as they lie in host memory, so it has to be taken after the
        // block is written and over the same size.
        database.textSegments.push_back({size, XXH3_64bits(memory.rdram() + text, size), {instance}});
        database.dataSegments.push_back({size, XXH3_64bits(memory.rdram() + text + dataOffset, size), {instance}});
    }

    Calls task(std::uint32_t text, std::vector<dl::Command> commands) {
        // Cleared before the microcode is selected, unlike in walk, so the result starts with
        // setGBI and the reset calls.
        rsp.calls.clear();
        // The last argument asks for the task reset: F3D has no load reset, yet its reset calls
        // are recorded here.
        local.interpreter.loadUCodeGBI(text, text + dataOffset, true);
        // This is the F3D end command. A list that changes to F3DEX2 on the way must bring its own
        // end, because the new table is in force from there on.
        commands.push_back(f3d::endList());
        dl::Writer(memory.rdram(), runtime::guest_base + listAddress).put(commands);
        local.interpreter.processDisplayLists(listAddress,
                                              reinterpret_cast<DisplayList*>(memory.rdram() + listAddress));
        return rsp.calls;
    }

    struct Local {
        explicit Local(Prism::GBIDatabase* database) : interpreter(*database) {}
        Prism::Interpreter interpreter;
    };

    // Must stay above local, which is initialised from it.
    Prism::GBIDatabase database;
    Local local;
};

TEST_F(MicrocodeLoadTest, F3DEXLoadRunsTheLoadReset) {
    // After the load the list goes on in the new microcode's commands.
    const Calls calls = task(f3dexText, {f3d::rdpHalf1(f3dex2Text + dataOffset), f3dex::loadUCode(f3dex2Text),
                                         dl::f3dex2::endList()});
    // The task reset of F3DEX, then F3DEX2 selected by the load with its load reset.
    EXPECT_EQ(calls, (Calls{"setGBI(6)", "setLookAtVectors(0 1 0, 1 0 0)", "setFog(256, 0)", "setGBI(7)",
                            "setClipRatioAll(2)"}));
    // Stops the test here on null, since the next line reads through the pointer.
    ASSERT_NE(local.interpreter.currentGBI, nullptr);
    EXPECT_EQ(local.interpreter.currentGBI->family, MicrocodeFamily::F3DEX2);
}

TEST_F(MicrocodeLoadTest, F3DTaskRunsOnlyTheTaskReset) {
    // Opcode 0xAF is empty in F3D's table, so the load is passed over, the list ends with F3D's
    // own end command and the family stays as it was.
    const Calls calls = task(f3dText, {f3d::rdpHalf1(f3dex2Text + dataOffset), f3dex::loadUCode(f3dex2Text)});
    EXPECT_EQ(calls, (Calls{"setGBI(2)", "setLookAtVectors(0 1 0, 1 0 0)", "setFog(256, 0)"}));
    ASSERT_NE(local.interpreter.currentGBI, nullptr);
    EXPECT_EQ(local.interpreter.currentGBI->family, MicrocodeFamily::F3D);
}

}  // namespace f3d_cases
}  // namespace
