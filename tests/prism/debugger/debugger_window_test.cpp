// The debugger window in a host window of Dear ImGui frames without a
// renderer: its text, read back through Dear ImGui's log with nothing opened
// by the log itself, and what its controls change.
#include <gtest/gtest.h>

#include <SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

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
using Indices = DebuggerInspector::CallIndices;

class DebuggerWindowTest : public ::testing::Test {
protected:
    ImGuiTestContext imgui;
    DebuggerInspector inspector;
    Workload workload;
    VI vi;
    FramebufferManager framebufferManager;
    DrawCallKey key;
    bool createKey = true;
    std::string log;

    // Pair 0: a perspective projection of two calls and a rectangle
    // projection of one; pair 1: an orthographic projection of two calls.
    void SetUp() override {
        workload.fbPairs.resize(2);
        workload.fbPairCount = 2;
        addPair(0, {{Projection::Type::Perspective, 2}, {Projection::Type::Rectangle, 1}});
        addPair(1, {{Projection::Type::Orthographic, 2}});
        workload.fbPairs[0].colorAddress = 0x1000;
        workload.fbPairs[1].colorAddress = 0x2000;
        workload.fbPairs[1].flushReason = FramebufferPair::FlushReason::ProcessDisplayListsEnd;
        workload.drawData.transformGroups.resize(1);
        workload.drawData.worldTransformGroupIndices = {0};
        DrawCall& c = workload.fbPairs[1].projections[0].gameCalls[1].callDesc;
        c.triangleCount = 3;
        c.combine.H = 0x00123456;
        c.combine.L = 0x89ABCDEF;
        c.otherMode.H = 1u << 20;
        c.otherMode.L = (1u << 14) | (1u << 22) | (1u << 20);
        c.minTransformIndex = 0;
        c.maxTransformIndex = 0;
    }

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

    void frame() {
        imgui.beginFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 480));
        ImGui::Begin("host");
        ImGui::LogToBuffer(0);
        inspector.inspect(nullptr, vi, workload, framebufferManager, nullptr, key, createKey, nullptr);
        log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        imgui.endFrame();
    }

    // The lines must appear in the log in this order.
    void expectInOrder(const std::vector<std::string>& lines) {
        std::size_t at = 0;
        for (const std::string& line : lines) {
            const std::size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << line << "\nlog:\n" << log;
            at = found + line.size();
        }
    }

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
        ImGuiWindow* child = nullptr;
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::string(w->Name).find("##debugger") != std::string::npos) {
                child = w;
            }
        }
        ImGuiID seed = child->ID;
        for (const int scope : scopes) {
            seed = ImHashData(&scope, sizeof(scope), seed);
        }
        return ImHashStr(label, 0, seed);
    }
};

TEST_F(DebuggerWindowTest, ShowsTheFrameInOrder) {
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
    EXPECT_EQ(count("S2D Commands"), 0u);
    EXPECT_EQ(count("Fog"), 0u);
    EXPECT_EQ(count("Modify"), 0u);
}

TEST_F(DebuggerWindowTest, ViewSlidersAreClampedToTheWorkload) {
    inspector.debuggerRenderer.globalDrawCallIndex = 12;
    inspector.debuggerRenderer.framebufferIndex = 4;
    frame();
    EXPECT_EQ(inspector.debuggerRenderer.globalDrawCallIndex, 5);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferIndex, 1);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferAddress, 0x2000u);

    Workload empty;
    workload = std::move(empty);
    inspector.debuggerRenderer.framebufferIndex = 0;
    inspector.debuggerRenderer.globalDrawCallIndex = 3;
    frame();
    EXPECT_EQ(inspector.debuggerRenderer.framebufferIndex, -1);
    EXPECT_EQ(inspector.debuggerRenderer.globalDrawCallIndex, 0);
}

TEST_F(DebuggerWindowTest, F4FlipsThePause) {
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F4] = true;
    frame();
    EXPECT_TRUE(inspector.paused);
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F4] = false;
    frame();
    EXPECT_TRUE(inspector.paused);
    EXPECT_NE(log.find("Resume (F4)"), std::string::npos);
}

TEST_F(DebuggerWindowTest, OpenSelectionOpensExactlyTheSelectedPathForOneFrame) {
    inspector.selectedCall = {1, 0, 1};
    inspector.openSelection = true;
    frame();
    EXPECT_FALSE(inspector.openSelection);
    // Only pair 1 is open, with its one projection and only call 1.
    EXPECT_EQ(count("Display List Address"), 1u);
    expectInOrder({"Framebuffers #1", "Flush Reason: All display lists were processed.", "Orthographic #0",
                   "Call #0", "Call #1", "Triangle count: 3"});
    EXPECT_EQ(count("Triangle count:"), 1u);
    // The call's sections are tree nodes the log leaves closed: their titles.
    expectInOrder({"Combine: " + std::to_string(0x89ABCDEFu) + " " + std::to_string(0x00123456u),
                   "Other mode low: " + std::to_string((1u << 14) | (1u << 22) | (1u << 20)),
                   "Other mode high: " + std::to_string(1u << 20), "Geometry mode: 0"});
}

TEST_F(DebuggerWindowTest, AnOpenCallShowsItsCombinerAndBlender) {
    inspector.selectedCall = {1, 0, 1};
    inspector.openSelection = true;
    frame();
    ImGui::ActivateItem(controlId("Combine", {1, 0, 1}));
    frame();
    ImGui::ActivateItem(controlId("Other mode low", {1, 0, 1}));
    frame();
    frame();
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
    EXPECT_EQ(count(" / ("), 1u);
}

TEST_F(DebuggerWindowTest, CreateDrawCallModFillsTheFrameKey) {
    DrawCall& c = workload.fbPairs[1].projections[0].gameCalls[1].callDesc;
    c.tileIndex = 0;
    c.tileCount = 1;
    workload.drawData.callTiles.resize(1);
    workload.drawData.callTiles[0].tmemHashOrID = 0x55;
    workload.drawData.callTiles[0].tileCopyUsed = true;
    inspector.selectedCall = {1, 0, 1};
    inspector.openSelection = true;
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
    workload.commandWarnings[0].indices[0] = 1;
    workload.commandWarnings[0].indices[2] = 1;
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
    const int scope = 0;
    ImGui::ActivateItem(ImHashStr("Bad call", 0, ImHashData(&scope, sizeof(scope), child->ID)));
    frame();
    frame();
    EXPECT_EQ(inspector.selectedCall, (Indices{1, 0, 1}));
    EXPECT_EQ(inspector.selectedTile, 0xFFFFFFFFu);
    EXPECT_FALSE(inspector.openSelection);
    // The selection opened the tree along it in that frame.
    EXPECT_EQ(count("Triangle count: 3"), 1u);
}

TEST_F(DebuggerWindowTest, TheVISectionListsTheDecodedRegisters) {
    vi.status = 0x3 | (1u << 8);
    vi.origin = 0x100;
    vi.burst = 0x3E52239;
    frame();
    ImGui::ActivateItem(controlId("VI", {}));
    frame();
    frame();
    expectInOrder({"Status:", "Type: TYPE_32_BIT", "Anti-Aliasing Mode: RESAMP_FETCH_IF_NEEDED", "Origin: 256 / 0x100",
                   "Burst:", "H Sync Width: 57", "Color Width: 34", "V Sync Width: 5", "Color Start: 62"});
}

}  // namespace
