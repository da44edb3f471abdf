// The debugger window in a host window of Dear ImGui frames without a
// renderer: its text, read back through Dear ImGui's log with nothing opened
// by the log itself, and what its controls change.
#include <gtest/gtest.h>

#include <SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "imgui_test_context.hpp"
#include "prism/interop.hpp"
#include "prism/prism_command_warning.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_debugger_text.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_vi.hpp"
#include "prism/prism_workload.hpp"

namespace {

using namespace Prism;

// Renders expected numbers with printf rules, so they are rounded and padded as in the display.
// Text beyond 511 characters is cut off; the returned string is a copy, so it outlives the local
// buffer.
std::string format(const char* fmt, ...) {
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    return line;
}
using Indices = DebuggerInspector::CallIndices;

// GoogleTest builds a new fixture for each test, so changes to the workload or the inspector never
// carry over. A test edits these members, calls frame() one or more times and then looks at log,
// which holds the text of the latest frame only.
class DebuggerWindowTest : public ::testing::Test {
protected:
    // Declared first so that the context exists before the inspector is built and is destroyed
    // after it.
    ImGuiTestContext imgui;
    DebuggerInspector inspector;
    Workload workload;
    VI vi;
    FramebufferManager framebufferManager;
    DrawCallKey key;
    // Starts true so that the first frame has to clear it; a false afterwards proves that
    // inspect() wrote it.
    bool createKey = true;
    std::string log;

    // Pair 0: a perspective projection of two calls and a rectangle
    // projection of one; pair 1: an orthographic projection of two calls.
    void SetUp() override {
        // The pairs must exist before addPair() takes a reference to one.
        workload.fbPairs.resize(2);
        workload.fbPairCount = 2;
        addPair(0, {{Projection::Type::Perspective, 2}, {Projection::Type::Rectangle, 1}});
        addPair(1, {{Projection::Type::Orthographic, 2}});
        workload.fbPairs[0].colorAddress = 0x1000;
        workload.fbPairs[1].colorAddress = 0x2000;
        workload.fbPairs[1].flushReason = FramebufferPair::FlushReason::ProcessDisplayListsEnd;
        workload.drawData.transformGroups.resize(1);
        workload.drawData.worldTransformGroupIndices = {0};
        // Call 1 of pair 1 gets contents that set it apart, after addPair() has given each call
        // one triangle. Its 3 triangles and the 1 of each of the other four calls make the total
        // of 7 shown in the frame stats.
        DrawCall& c = workload.fbPairs[1].projections[0].gameCalls[1].callDesc;
        c.triangleCount = 3;
        c.combine.H = 0x00123456;
        c.combine.L = 0x89ABCDEF;
        // Two-cycle mode, with force blend at bit 14 and an M of 1 for cycle 0 at bit 22 and for
        // cycle 1 at bit 20.
        c.otherMode.H = 1u << 20;
        c.otherMode.L = (1u << 14) | (1u << 22) | (1u << 20);
        c.minTransformIndex = 0;
        c.maxTransformIndex = 0;
    }

    // Fills pair i, which must already be there. Each stored count is kept equal to the size of
    // its vector, and the calls are added to the workload's running total, so filling the same
    // pair twice would count its calls twice.
    void addPair(std::uint32_t i, std::vector<std::pair<Projection::Type, std::uint32_t>> projections) {
        FramebufferPair& pair = workload.fbPairs[i];
        pair.projections.resize(projections.size());
        pair.projectionCount = std::uint32_t(projections.size());
        for (std::size_t j = 0; j < projections.size(); j++) {
            pair.projections[j].type = projections[j].first;
            pair.projections[j].gameCalls.resize(projections[j].second);
            pair.projections[j].gameCallCount = projections[j].second;
            for (GameCall& call : pair.projections[j].gameCalls) {
                call.callDesc.triangleCount = 1;
            }
            workload.gameCallCount += projections[j].second;
        }
    }

    // With a log depth above 0 the log opens every header and node down to
    // that depth for the frame.
    void frame(int logDepth = 0) {
        // The order of the calls matters: the log starts inside the host window, and its buffer is
        // copied before LogFinish(), which empties it.
        imgui.beginFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 480));
        ImGui::Begin("host");
        // An explicit 0 keeps closed nodes closed; a negative depth would make Dear ImGui use its
        // own default, which opens some of them.
        ImGui::LogToBuffer(logDepth);
        // The key and createKey are outputs that inspect() may write, and the tests read them
        // after the frame.
        inspector.inspect(nullptr, vi, workload, framebufferManager, nullptr, key, createKey, nullptr);
        log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        imgui.endFrame();
    }

    // The lines must appear in the log in this order.
    void expectInOrder(const std::vector<std::string>& lines) {
        // The search resumes behind each match, so a line listed twice must occur twice in the
        // log. Other text may lie in between, and an entry may match just part of a longer line.
        std::size_t at = 0;
        for (const std::string& line : lines) {
            const std::size_t found = log.find(line, at);
            // A failed ASSERT leaves only this helper; the test that called it goes on with its
            // next statement.
            ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << line << "\nlog:\n" << log;
            at = found + line.size();
        }
    }

    // Counts by substring, so a short text also counts where it is part of a longer one. The
    // search moves on by one character, which lets overlapping matches count too.
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            n++;
        }
        return n;
    }

    // The id of a control in the window of the debugger, inside the ID
    // scopes of a pair, projection and call.
    static ImGuiID controlId(const char* label, std::vector<int> scopes) {
        // A frame must have run before this, because a window joins the list when it is first
        // drawn; without one the pointer stays null and is then dereferenced.
        ImGuiWindow* child = nullptr;
        for (ImGuiWindow* w : GImGui->Windows) {
            // Dear ImGui builds a child window's name from its parent's name, the label and an id,
            // so the label is searched for rather than compared.
            if (std::string(w->Name).find("##debugger") != std::string::npos) {
                child = w;
            }
        }
        // Repeats Dear ImGui's own id chain: the window's id is the seed, each integer scope is
        // hashed onto it from the outermost inwards, and the label comes last. A scope added to or
        // removed from the window changes these ids, and the scopes passed by the tests have to
        // follow.
        ImGuiID seed = child->ID;
        for (const int scope : scopes) {
            seed = ImHashData(&scope, sizeof(scope), seed);
        }
        return ImHashStr(label, 0, seed);
    }
};

TEST_F(DebuggerWindowTest, ShowsTheFrameInOrder) {
    // The Warnings section is drawn only for a non-empty list, so one entry is needed to see it.
    workload.commandWarnings.resize(1);
    workload.commandWarnings[0].message = "A tile reads past TMEM";
    frame();
    EXPECT_FALSE(createKey);
    expectInOrder({"Pause (F4)", "View Framebuffer", "View Depth Buffer", "View Draw Call", "Interpolation Weight",
                   "View Transform Groups", "View Native Samplers", "Frame stats", "Draw calls: 5", "Triangles: 7",
                   "Framebuffer Pairs: 2", "RDRAM Synchronizations: 1", "Free Camera Enabled", "VI", "Warnings",
                   "Framebuffers #0", "Framebuffers #1"});
    // Headers stay closed and empty lists hide their sections.
    EXPECT_EQ(count("Display List Address"), 0u);
    // The fixture has no S2D commands, fogs or lights, so these texts must be missing altogether,
    // not just folded away.
    EXPECT_EQ(count("S2D Commands"), 0u);
    EXPECT_EQ(count("Fog"), 0u);
    EXPECT_EQ(count("Modify"), 0u);
}

// The two indices have different limits. The draw call index works like a count and may equal the
// number of calls, so 12 becomes 5. The framebuffer index must name a pair, so 4 becomes 1, and
// the address then follows the clamped pair to 0x2000.
TEST_F(DebuggerWindowTest, ViewSlidersAreClampedToTheWorkload) {
    inspector.debuggerRenderer.globalDrawCallIndex = 12;
    inspector.debuggerRenderer.framebufferIndex = 4;
    frame();
    EXPECT_EQ(inspector.debuggerRenderer.globalDrawCallIndex, 5);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferIndex, 1);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferAddress, 0x2000u);

    Workload empty;
    // With no pairs left, the framebuffer index goes from 0 to −1, meaning no pair, and the call
    // index falls to 0.
    workload = std::move(empty);
    inspector.debuggerRenderer.framebufferIndex = 0;
    inspector.debuggerRenderer.globalDrawCallIndex = 3;
    frame();
    EXPECT_EQ(inspector.debuggerRenderer.framebufferIndex, -1);
    EXPECT_EQ(inspector.debuggerRenderer.globalDrawCallIndex, 0);
}

// The pause flips on the press, and the frame after the release must leave it alone. The button's
// new label is looked for in that second frame, drawn after the flip.
TEST_F(DebuggerWindowTest, F4FlipsThePause) {
    // The key array is indexed by SDL scancode here.
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F4] = true;
    frame();
    EXPECT_TRUE(inspector.paused);
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F4] = false;
    frame();
    EXPECT_TRUE(inspector.paused);
    EXPECT_NE(log.find("Resume (F4)"), std::string::npos);
}

// openSelection is a one-shot request: inspect() opens the nodes along selectedCall, given as
// pair, projection and call, and clears the flag in the same frame. The call's sections stay
// closed, but their titles already carry the raw words in decimal, with the low combiner word
// before the high one.
TEST_F(DebuggerWindowTest, OpenSelectionOpensExactlyTheSelectedPathForOneFrame) {
    inspector.selectedCall = {1, 0, 1};
    inspector.openSelection = true;
    frame();
    EXPECT_FALSE(inspector.openSelection);
    // Only pair 1 is open, with its one projection and only call 1.
    EXPECT_EQ(count("Display List Address"), 1u);
    expectInOrder({"Framebuffers #1", "Flush Reason: All display lists were processed.", "Orthographic #0",
                   "Call #0", "Call #1", "Triangle count: 3"});
    // Call #0 of the same projection shows only its heading, so its own triangle count must not
    // appear.
    EXPECT_EQ(count("Triangle count:"), 1u);
    // The call's sections are tree nodes the log leaves closed: their titles.
    expectInOrder({"Combine: " + std::to_string(0x89ABCDEFu) + " " + std::to_string(0x00123456u),
                   "Other mode low: " + std::to_string((1u << 14) | (1u << 22) | (1u << 20)),
                   "Other mode high: " + std::to_string(1u << 20), "Geometry mode: 0"});
}

// Opens two sections of the call as a user would and compares their contents with the text
// decodes.
TEST_F(DebuggerWindowTest, AnOpenCallShowsItsCombinerAndBlender) {
    inspector.selectedCall = {1, 0, 1};
    inspector.openSelection = true;
    frame();
    // ActivateItem() only notes a press for the next frame and remembers one id, so each press
    // needs a frame of its own. The id comes from the bare label "Combine", not from the title
    // with the numbers in it. The last extra frame logs the window with both sections open.
    ImGui::ActivateItem(controlId("Combine", {1, 0, 1}));
    frame();
    ImGui::ActivateItem(controlId("Other mode low", {1, 0, 1}));
    frame();
    frame();
    // The expected formulas come from the combiner itself, whose text has its own tests; what is
    // checked here is that the window shows the right cycle in the right place.
    const interop::ColorCombiner combiner{0x00123456, 0x89ABCDEF};
    // Two-cycle mode with force blend, both cycles P CC_OR_BLENDER,
    // A CC_ALPHA, B ONE_MINUS_A; M FRAMEBUFFER_COLOR in both.
    expectInOrder({"Cycle #0:", "Color: " + combiner.cycleColorText(0), "Alpha: " + combiner.cycleAlphaText(0),
                   "Cycle #1:", "Color: " + combiner.cycleColorText(1), "Alpha: " + combiner.cycleAlphaText(1),
                   "Force blender: 1", "Blender cycles used: 2", "Blender cycles computed: 2",
                   "Blender simple emulation: 0", "Blender approximation: 1", "Cycle #0:", "P: CC_OR_BLENDER",
                   "M: FRAMEBUFFER_COLOR", "A: CC_ALPHA", "B: ONE_MINUS_A",
                   "Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A)", "Passthrough: 0",
                   "Cycle #1:", "Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A) / (CC_ALPHA + ONE_MINUS_A)",
                   "Uses framebuffer color: 1"});
    // Only cycle 1 divides by the sum of its factors, so the divisor must occur once.
    EXPECT_EQ(count(" / ("), 1u);
}

// The selected call gets one tile that is a framebuffer tile copy, which makes its tmemHashOrID an
// identifier instead of a texture hash.
TEST_F(DebuggerWindowTest, CreateDrawCallModFillsTheFrameKey) {
    DrawCall& c = workload.fbPairs[1].projections[0].gameCalls[1].callDesc;
    c.tileIndex = 0;
    c.tileCount = 1;
    workload.drawData.callTiles.resize(1);
    workload.drawData.callTiles[0].tmemHashOrID = 0x55;
    workload.drawData.callTiles[0].tileCopyUsed = true;
    inspector.selectedCall = {1, 0, 1};
    inspector.openSelection = true;
    // The button is drawn only while the call is open, so this frame has to come before the press.
    frame();
    ImGui::ActivateItem(controlId("Create draw call mod", {1, 0, 1}));
    frame();
    ASSERT_TRUE(createKey);
    // A tile copy's identifier is not a texture: the key holds 0 there, as
    // the key the frame builds for the call does.
    EXPECT_TRUE(key == DrawCallKey::fromDrawCall(c, workload.drawData));
    EXPECT_EQ(key.tmemHashes[0], 0u);
    EXPECT_EQ(key.combineH, c.combine.H);
    EXPECT_EQ(key.otherModeL, c.otherMode.L);
    // Only the frame of the press reports it.
    frame();
    EXPECT_FALSE(createKey);
}

TEST_F(DebuggerWindowTest, AKindTwoWarningSelectsItsCall) {
    workload.commandWarnings.resize(1);
    workload.commandWarnings[0].scope = CommandWarning::Scope::DrawCall;
    workload.commandWarnings[0].message = "Bad call";
    // Entries 0 and 2 give the pair and the call, and entry 1 keeps its default; together they
    // must select {1, 0, 1}.
    workload.commandWarnings[0].indices[0] = 1;
    workload.commandWarnings[0].indices[2] = 1;
    // A leftover tile selection, so that its reset to 0xFFFFFFFF, meaning none, can be seen.
    inspector.selectedTile = 3;
    frame();
    // Open the section, then choose the warning.
    ImGui::ActivateItem(controlId("Warnings", {}));
    frame();
    frame();
    ImGuiWindow* child = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (std::string(w->Name).find("##debugger") != std::string::npos) {
            child = w;
        }
    }
    // The entry for the first warning has an integer scope of its own, 0, between the window and
    // its message. Without it the hash would miss the control and the press would do nothing.
    const int scope = 0;
    ImGui::ActivateItem(ImHashStr("Bad call", 0, ImHashData(&scope, sizeof(scope), child->ID)));
    frame();
    frame();
    // Choosing the warning goes through the same selectedCall and openSelection as a selection
    // made by a test, and the request has already been used up here.
    EXPECT_EQ(inspector.selectedCall, (Indices{1, 0, 1}));
    EXPECT_EQ(inspector.selectedTile, 0xFFFFFFFFu);
    EXPECT_FALSE(inspector.openSelection);
    // The selection opened the tree along it in that frame.
    EXPECT_EQ(count("Triangle count: 3"), 1u);
}

// The section is closed at first, so one frame creates the window, the next handles the press and
// the last logs the open section.
TEST_F(DebuggerWindowTest, TheVISectionListsTheDecodedRegisters) {
    // The two lowest bits, 3, are the type, read as 32-bit; the 1 at bit 8 is the anti-aliasing
    // mode.
    vi.status = 0x3 | (1u << 8);
    vi.origin = 0x100;
    // Four fields packed from the low end: 0x39 is 57, 0x22 is 34, the single digit 5 is the
    // vertical sync width, and 0x3E is 62.
    vi.burst = 0x3E52239;
    frame();
    ImGui::ActivateItem(controlId("VI", {}));
    frame();
    frame();
    expectInOrder({"Status:", "Type: TYPE_32_BIT", "Anti-Aliasing Mode: RESAMP_FETCH_IF_NEEDED", "Origin: 256 / 0x100",
                   "Burst:", "H Sync Width: 57", "Color Width: 34", "V Sync Width: 5", "Color Start: 62"});
}

// Call 0 of pair 0 (perspective): one triangle over vertices 2, 0, 1, two
// world transforms, a tile, a block, a TLUT and an unknown load, and three
// tiles (a texture, a tile copy, a texture without texture coordinates).
TEST_F(DebuggerWindowTest, AnOpenPerspectiveCallListsItsVerticesMatricesLoadsAndTiles) {
    DrawData& d = workload.drawData;
    // The first line of the list shows vertex 2, so its position starts at float 6 (7.25), its
    // texture coordinates at float 4 (4.5) and its colour bytes at byte 8 (9). A list indexed by
    // line number instead would print vertex 0 there.
    d.faceIndices = {2, 0, 1};
    d.positions = {1.5f, 2.5f, 3.5f, 4.0f, 5.0f, 6.0f, 7.25f, 8.5f, 9.75f};
    d.texcoords = {0.5f, 1.5f, 2.0f, 3.0f, 4.5f, 5.5f};
    d.colorNormalBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Vertex 2 has a different number in each of these arrays, 3 to 7, so a column that reads the
    // wrong array stands out.
    d.viewProjIndices = {0, 0, 3};
    d.worldIndices = {0, 1, 4};
    d.fogIndices = {0, 0, 5};
    d.lightIndices = {0, 0, 6};
    d.lightCounts = {0, 0, 2};
    d.lookAtIndices = {0, 0, 7};
    d.transformedPositions = {hlslpp::float4(0.0f), hlslpp::float4(0.0f), hlslpp::float4(10.0f, 20.0f, 30.0f, 1.0f)};
    d.screenPositions = {hlslpp::float4(0.0f), hlslpp::float4(0.0f), hlslpp::float4(100.0f, 50.0f, 0.12345f, 1.0f)};
    // The elements count up from 1 to 32 over both matrices, so each printed row can be told from
    // the others: 13 to 16 ends the first and 29 to 32 the second.
    d.worldTransforms = {hlslpp::float4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
                         hlslpp::float4x4(17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32)};
    d.worldTransformSegmentedAddresses = {0x06001000, 0x06002000};
    d.worldTransformPhysicalAddresses = {0x00101000, 0x00102000};
    d.transformGroups.resize(2);
    // Group 0 keeps its default id, shown as 0xFFFFFFFF, and only group 1 gets one, so the minimum
    // and maximum matrices print different groups.
    d.transformGroups[1].groupId = 0xABCD;
    d.worldTransformGroupIndices = {0, 1};

    // The call starts at entry 1, so entry 0 is never listed and entry 1 appears as load operation
    // #0. Headings count within the call.
    d.loadOperations.resize(5);
    LoadOperation& tile = d.loadOperations[1];
    tile.type = LoadOperation::Type::Tile;
    // In order: the address, format 2 (CI), size 1 (8 bits) and the width.
    tile.texture = {0x00200000, 2, 1, 64};
    tile.tile.cms = 3;
    tile.tile.masks = 5;
    // Tile corners are in quarter texels: 126 is also printed as 31.50.
    tile.tile.lrs = 126;
    tile.tile.line = 8;
    // Tile 7, then the upper-left and lower-right corners: 252 is 63.00 and 125 is 31.25.
    tile.command = {7, 0, 0, 252, 125};
    d.loadOperations[2].type = LoadOperation::Type::Block;
    // The last number, 171, has the place of the lower-right T but is printed as DXT for a block
    // load. 2047 is still a quarter-texel value, 511.75.
    d.loadOperations[2].command = {6, 0, 0, 2047, 171};
    d.loadOperations[3].type = LoadOperation::Type::TLUT;
    // The cast makes a type that has no name, to reach the fallback.
    d.loadOperations[4].type = LoadOperation::Type(7);

    d.callTiles.resize(3);
    d.callTiles[0].tmemHashOrID = 0x1F;
    d.callTiles[0].sampleWidth = 32;
    d.callTiles[0].sampleHeight = 16;
    d.callTiles[0].texcoordBounds = FixedRect(-4, 0, 124, 60);
    // For a tile copy this field is the key into the framebuffer manager's copies, so it must
    // match the 9 used below. The first and third tiles hold texture hashes in the same field.
    d.callTiles[1].tmemHashOrID = 9;
    d.callTiles[1].tileCopyUsed = true;
    d.callTiles[2].tmemHashOrID = 0x2F;
    FramebufferManager::TileCopy& copy = framebufferManager.tileCopies[9];
    copy.address = 0x3000;
    copy.left = 4;
    copy.top = 8;
    copy.width = 40;
    copy.height = 30;

    DrawCall& c = workload.fbPairs[0].projections[0].gameCalls[0].callDesc;
    // The two world matrices set up above become the minimum and maximum of this call.
    c.minTransformIndex = 0;
    c.maxTransformIndex = 1;
    c.loadOperationStart = 1;
    c.loadOperationCount = 4;
    c.tileIndex = 0;
    c.tileCount = 3;
    inspector.selectedCall = {0, 0, 0};
    inspector.openSelection = true;
    // Depth 8 lets the log open the nested nodes for this frame, so no section has to be pressed
    // one by one.
    frame(8);

    expectInOrder({
        "Face Indices Start: 0",
        "Vertex contents",
        format("#0: INDEX 2 POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL 9 10 11 12 VIEWPROJ 3 WORLD 4 FOG 5 LIGHT 6/2 "
               "LOOKAT 7 POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
               7.25f, 8.5f, 9.75f, 4.5f, 5.5f, 10.0f, 20.0f, 30.0f, 1.0f, 100.0f, 50.0f, 0.12345f),
        format("#1: INDEX 0 POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL 1 2 3 4", 1.5f, 2.5f, 3.5f, 0.5f, 1.5f),
        "#2: INDEX 1 POS",
        "Min/Max model matrix: 0/1",
        "Min matrix segmented address: 0x06001000",
        "Min matrix physical address: 0x00101000",
        "Min matrix group:",
        "0xFFFFFFFF (POS 2 ROT 2",
        "Min matrix:",
        format("%f %f %f %f", 1.0f, 2.0f, 3.0f, 4.0f),
        format("%f %f %f %f", 13.0f, 14.0f, 15.0f, 16.0f),
        "Max matrix segmented address: 0x06002000",
        "Max matrix physical address: 0x00102000",
        "Max matrix group:",
        "0x0000ABCD (POS 2",
        "Max matrix:",
        format("%f %f %f %f", 29.0f, 30.0f, 31.0f, 32.0f),
        // The tile load.
        "Load operation #0:",
        "Texture",
        "Address: 0x00200000",
        "Color format: G_IM_FMT_CI",
        "Pixel size: G_IM_SIZ_8b",
        "Width: 64",
        "Tile",
        "Addressing S G_TX_MIRROR | G_TX_CLAMP",
        "Addressing T G_TX_WRAP",
        "Mask S 5",
        "Mask T 0",
        "Shift S 0",
        "Shift T 0",
        "Upper left S 0 (0.00)",
        "Upper left T 0 (0.00)",
        "Lower right S 126 (31.50)",
        "Lower right T 0 (0.00)",
        "Color format: G_IM_FMT_RGBA",
        "Pixel size: G_IM_SIZ_4b",
        "Line 8",
        "TMEM 0",
        "Palette 0",
        "Operation",
        "Type: Tile",
        "Tile #7",
        "Lower right S 252 (63.00)",
        "Lower right T 125 (31.25)",
        // The block load names its DXT in place of its lower-right T.
        "Load operation #1:",
        "Type: Block",
        "Tile #6",
        "Lower right S 2047 (511.75)",
        "DXT 171",
        "Load operation #2:",
        "Type: TLUT",
        "Load operation #3:",
        "Operation",
        "Type:",
        // Texture tiles.
        "Texture tile #0:",
        "Addressing S G_TX_WRAP",
        "Sample Width 32",
        "Sample Height 16",
        "Min Texcoord: -4 0",
        "Max Texcoord: 124 60",
        "Hash: 0x000000000000001f",
        "Replace",
        "Copy hash",
        "Dump TMEM",
        "Texture tile #1:",
        "Tile Copy ID 9",
        "Address 12288 / 0x3000",
        "Left 4",
        "Top 8",
        "Width 40",
        "Height 30",
        "Dump TMEM",
        "Texture tile #2:",
        "Hash: 0x000000000000002f",
        "Dump TMEM",
        "Combine:",
    });
    // An unknown load shows its heading and nothing more; a tile without
    // texture coordinates shows no range; a tile copy has no texture
    // controls.
    EXPECT_EQ(log.find("DXT", log.find("Load operation #3:")), std::string::npos);
    EXPECT_EQ(count("Min Texcoord:"), 1u);
    EXPECT_EQ(count("Hash: 0x"), 2u);
    EXPECT_EQ(count("Tile Copy ID"), 1u);
}

TEST_F(DebuggerWindowTest, AnOpenRectangleCallListsItsTriangleVertices) {
    DrawData& d = workload.drawData;
    GameCall& game = workload.fbPairs[0].projections[1].gameCalls[0];
    // The call's vertices begin at 1, so vertex 0 in the arrays must not be printed.
    game.rdpVertexStart = 1;
    // Room for four vertices: four floats each for position and colour and two for texture
    // coordinates.
    d.triPositions.resize(16);
    d.triTexcoords.resize(8);
    d.triColors.resize(16);
    for (std::size_t i = 0; i < d.triPositions.size(); i++) {
        // Multiples of 0.125 print exactly with three decimals, and no two entries are equal, so a
        // wrong offset changes the text.
        d.triPositions[i] = 0.125f * float(i);
        d.triColors[i] = 1.0f / float(i + 1);
    }
    for (std::size_t i = 0; i < d.triTexcoords.size(); i++) {
        d.triTexcoords[i] = 3.0f + float(i);
    }
    // Rectangle edges are quarter pixels: 42 is 10.50 and 81 is 20.25.
    game.callDesc.rect = FixedRect(4, 8, 42, 81);
    // The steps have ten fraction bits, so −1024 is −1.0 and 512 is 0.5. The raw number is printed
    // unsigned, which turns −1024 into 0xFFFFFC00.
    game.callDesc.rectDsdx = -1024;
    game.callDesc.rectDtdy = 512;
    inspector.selectedCall = {0, 1, 0};
    inspector.openSelection = true;
    frame(8);
    std::vector<std::string> expected = {"Rectangle #1", "Rect: 4 8 42 81 (1.00 2.00 10.50 20.25)",
                                         format("Dsdx: %u (%0.6f)", 0xFFFFFC00u, -1.0f),
                                         format("Dtdy: 512 (%0.6f)", 0.5f), "Triangle count: 1", "Triangle contents"};
    for (std::size_t i = 0; i < 3; i++) {
        const std::size_t v = 1 + i;
        expected.push_back(format("#%zu: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", i,
                                  d.triPositions[4 * v], d.triPositions[4 * v + 1], d.triPositions[4 * v + 2],
                                  d.triPositions[4 * v + 3], d.triTexcoords[2 * v], d.triTexcoords[2 * v + 1],
                                  d.triColors[4 * v], d.triColors[4 * v + 1], d.triColors[4 * v + 2],
                                  d.triColors[4 * v + 3]));
    }
    // Ending on the next section's title shows that the vertices are listed ahead of it.
    expected.push_back("Combine:");
    expectInOrder(expected);
    // Rectangles have no vertex list or model matrices.
    EXPECT_EQ(count("Vertex contents"), 0u);
    EXPECT_EQ(count("Face Indices Start"), 0u);
}

// Covers the operation kinds by giving pair 1 a write and a tile copy at its start, and a
// reinterpretation and a default-built operation at its end.
TEST_F(DebuggerWindowTest, APairListsItsFramebufferOperations) {
    FramebufferPair& pair = workload.fbPairs[1];
    pair.startOperations.resize(2);
    pair.startOperations[0].type = FramebufferOperation::Type::WriteChanges;
    pair.startOperations[0].address = 0x00123400;
    pair.startOperations[0].tileCopyId = 77;
    // The reference stays valid because the vector has its final size already.
    FramebufferOperation& copy = pair.startOperations[1];
    copy.type = FramebufferOperation::Type::CopyTile;
    // The operation and its tile each carry an address; different values show that neither line
    // prints the other's.
    copy.address = 0x1000;
    copy.tileCopyId = 5;
    copy.tile.address = 0x2000;
    copy.tile.left = 1;
    copy.tile.top = 2;
    copy.tile.right = 30;
    copy.tile.bottom = 40;
    copy.tile.siz = 2;
    copy.tile.fmt = 3;
    // The shifts are printed in decimal and the masks in hexadecimal, S before T.
    const std::uint32_t shift[2] = {1, 2};
    const std::uint32_t mask[2] = {0xFF, 0x7F};
    pair.endOperations.push_back(
        FramebufferManager::makeTileReintepretation(5, 2, 0, 6, 1, 4, true, false, shift, mask, 0xABCDEF0123, 0));
    // A default-built operation has no known type and must be listed as Unknown instead of being
    // skipped.
    pair.endOperations.emplace_back();
    inspector.selectedCall = {1, 0, 0};
    inspector.openSelection = true;
    frame(8);
    expectInOrder({"Framebuffers #1", "Draw Depth Area:", "Framebuffer Operations(Start)", "Operation #0",
                   "WriteChanges", "Address: 0x00123400", "Tile ID: 77", "Operation #1", "CreateTileCopy",
                   "Address (Operation): 0x00001000", "Tile ID: 5", "Address (Tile): 0x00002000", "Left: 1", "Top: 2",
                   "Right: 30", "Bottom: 40", "Pixel Size: G_IM_SIZ_16b", "Pixel Format: G_IM_FMT_IA",
                   "Framebuffer Operations(End)", "Operation #0", "ReinterpretTile", "Source Tile ID: 5",
                   "Source Pixel Size: G_IM_SIZ_16b", "Source Pixel Format: G_IM_FMT_RGBA", "Destination Tile ID: 6",
                   "Destination Pixel Size: G_IM_SIZ_8b", "Destination Pixel Format: G_IM_FMT_I", "UL Scale S: 1",
                   "UL Scale T: 0", "Texel Shift: 1 2", "Texel Mask: 0xFF 0x7F", "TLUT Hash: 0x000000abcdef0123",
                   "Operation #1", "Unknown", "Orthographic #0"});
    EXPECT_EQ(count("Framebuffer Operations"), 2u);
    // A pair without operations shows no nodes.
    inspector.selectedCall = {0, 0, 0};
    // Pair 1 still has its operations, so a count of zero also requires that the new selection
    // closes that pair.
    inspector.openSelection = true;
    frame(8);
    expectInOrder({"Framebuffers #0", "Draw Depth Area:", "Perspective #0"});
    EXPECT_EQ(count("Framebuffer Operations"), 0u);
}

// Besides the call, the selection can name one load and one tile, and only those two nodes may
// open. Their neighbours still show their headings.
TEST_F(DebuggerWindowTest, OpenSelectionOpensExactlyTheSelectedLoadAndTile) {
    DrawData& d = workload.drawData;
    d.loadOperations.resize(3);
    d.loadOperations[2].command.tile = 5;
    d.callTiles.resize(4);
    d.callTiles[3].sampleWidth = 12;
    DrawCall& c = workload.fbPairs[1].projections[0].gameCalls[1].callDesc;
    c.loadOperationStart = 0;
    c.loadOperationCount = 3;
    // selectedTile is an index into the workload's tiles, not into the call's: with the call
    // starting at tile 1, tile 3 is the one headed "Texture tile #2:".
    c.tileIndex = 1;
    c.tileCount = 3;
    inspector.selectedCall = {1, 0, 1};
    inspector.selectedLoadOperation = 2;
    inspector.selectedTile = 3;
    inspector.openSelection = true;
    frame();
    expectInOrder({"Load operation #0:", "Load operation #1:", "Load operation #2:", "Tile #5",
                   "Texture tile #0:", "Texture tile #1:", "Texture tile #2:", "Sample Width 12"});
    // The other two loads have the same default type, so a single "Type: Tile" means that both of
    // them stayed closed.
    EXPECT_EQ(count("Type: Tile"), 1u);
    EXPECT_EQ(count("Sample Width"), 1u);
    // The next frame leaves the nodes as the user left them: open.
    frame();
    EXPECT_EQ(count("Sample Width"), 1u);
}

}  // namespace
