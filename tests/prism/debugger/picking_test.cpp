// Draw-call picking over hand-built workloads, and the call popup in Dear
// ImGui frames driven by synthetic mouse input.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imgui_test_context.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_debugger_text.hpp"
#include "prism/prism_workload.hpp"

namespace {

using namespace Prism;
using Indices = DebuggerInspector::CallIndices;
using hlslpp::float4;

// A workload built by hand: pairs of projections of calls.
struct WorkloadBuilder {
    Workload workload;
    // The reference is bound to this builder's own workload. A copied builder would still push
    // into the original's positions, so builders are used in place.
    std::vector<float4>& screen = workload.drawData.screenPositions;

    // Missing pairs up to the given index are created. The returned reference lasts only until a
    // later call resizes the same vectors, so finish one projection before adding the next.
    Projection& addProjection(std::uint32_t pair, Projection::Type type) {
        if (workload.fbPairCount <= pair) {
            workload.fbPairs.resize(std::max<std::size_t>(workload.fbPairs.size(), pair + 1));
            workload.fbPairCount = pair + 1;
        }
        FramebufferPair& p = workload.fbPairs[pair];
        p.projections.resize(p.projectionCount + 1);
        Projection& projection = p.projections[p.projectionCount++];
        projection.type = type;
        return projection;
    }

    // The vector and gameCallCount grow together, and the workload's total with them. The next
    // addCall on this projection may move the calls, so the reference is for immediate use.
    GameCall& addCall(Projection& projection) {
        projection.gameCalls.resize(projection.gameCallCount + 1);
        workload.gameCallCount++;
        return projection.gameCalls[projection.gameCallCount++];
    }

    // An indexed call (perspective or orthographic) of the given triangles.
    void addIndexedCall(Projection& projection, const std::vector<std::array<float4, 3>>& triangles) {
        GameCall& call = addCall(projection);
        // Taken before any index is pushed, so it points at this call's first one. After one call
        // of a single triangle, the next starts at 3.
        call.faceIndicesStart = std::uint32_t(workload.drawData.faceIndices.size());
        call.callDesc.triangleCount = std::uint32_t(triangles.size());
        for (const auto& t : triangles) {
            for (const float4& v : t) {
                // The size before the push is the position the vertex is about to take. Vertices
                // are not shared between triangles, so indices and positions stay in step.
                workload.drawData.faceIndices.push_back(std::uint32_t(screen.size()));
                screen.push_back(v);
            }
        }
    }

    // A call of raw triangles (rectangle-free projections of other types).
    void addRawCall(Projection& projection, const std::vector<std::array<float4, 3>>& triangles) {
        GameCall& call = addCall(projection);
        // The start counts vertices, not floats: four floats make one vertex, so two earlier
        // triangles (24 floats) give a start of 6.
        call.rdpVertexStart = std::uint32_t(workload.drawData.triPositions.size() / 4);
        call.callDesc.triangleCount = std::uint32_t(triangles.size());
        for (const auto& t : triangles) {
            for (const float4& v : t) {
                workload.drawData.triPositions.insert(workload.drawData.triPositions.end(), {v.x, v.y, v.z, v.w});
            }
        }
    }

    // Rectangle edges are in 10.2 fixed point: 400 stands for 100.0 on the screen.
    void addRectCall(Projection& projection, FixedRect rect) { addCall(projection).callDesc.rect = rect; }
};

// A right triangle with its right angle at (x, y), legs of length s, flat at
// depth z.
std::array<float4, 3> corner(float x, float y, float s, float z) {
    // The legs are the edges u = 0 and v = 0 and the long side is u + v = 1, which the edge cases
    // below rely on.
    return {float4(x, y, z, 1.0f), float4(x + s, y, z, 1.0f), float4(x, y + s, z, 1.0f)};
}

class PickingTest : public ::testing::Test {
protected:
    // Declared before the inspector, so the context is made first and destroyed last.
    ImGuiTestContext imgui;
    DebuggerInspector inspector;

    // A miss leaves pickedCalls as it was, so the result may be an earlier list. A test that picks
    // more than once and expects misses has to clear it in between.
    std::vector<Indices> pick(const WorkloadBuilder& b, hlslpp::float2 p) {
        imgui.beginFrame();
        inspector.rightClick(b.workload, p);
        imgui.endFrame();
        return inspector.pickedCalls;
    }
};

TEST_F(PickingTest, CallsAreListedFrontToBackOnceAtTheirFirstHitsDepth) {
    WorkloadBuilder b;
    Projection& perspective = b.addProjection(0, Projection::Type::Perspective);
    b.addIndexedCall(perspective, {corner(0, 0, 100, 0.6f)});
    b.addIndexedCall(perspective, {corner(0, 0, 100, 0.3f)});
    // Two triangles under the cursor: the first in drawing order decides.
    b.addIndexedCall(perspective, {corner(0, 0, 100, 0.8f), corner(0, 0, 100, 0.1f)});
    // Misses: off to the side, behind the far plane, degenerate.
    b.addIndexedCall(perspective, {corner(200, 200, 10, 0.05f)});
    // A depth of 1.5 is outside the range 0 to 1, so this call is dropped, not listed last.
    b.addIndexedCall(perspective, {corner(0, 0, 100, 1.5f)});
    // The three points lie on the line y = x, which also runs through the cursor. At depth 0.05 a
    // hit would put this call first in the list.
    b.addIndexedCall(perspective, {{float4(0, 0, 0.05f, 1), float4(50, 50, 0.05f, 1), float4(100, 100, 0.05f, 1)}});
    // The raw call sits in another pair, with a depth between two calls of pair 0, so the sort has
    // to work across pairs and across both vertex sources.
    Projection& raw = b.addProjection(1, Projection::Type::Triangle);
    b.addRawCall(raw, {corner(0, 0, 100, 0.45f)});

    // The depths in order are 0.3, 0.45, 0.6 and 0.8. Call (0,0,2) sorts by its first triangle,
    // 0.8; by its nearest, 0.1, it would lead the list.
    const std::vector<Indices> expected = {{0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 2}};
    EXPECT_EQ(pick(b, {10.0f, 10.0f}), expected);
}

TEST_F(PickingTest, LaterRectanglesAreListedFirst) {
    WorkloadBuilder b;
    Projection& rects = b.addProjection(0, Projection::Type::Rectangle);
    b.addRectCall(rects, FixedRect(0, 0, 400, 400));
    b.addRectCall(rects, FixedRect(100, 100, 200, 200));
    b.addRectCall(rects, FixedRect(0, 0, 400, 400));
    // The cursor at 40.0 is 160 in fixed point: inside 100 to 200, but short of 300, so this last
    // rectangle is not listed.
    b.addRectCall(rects, FixedRect(300, 300, 400, 400));
    const std::vector<Indices> expected = {{0, 0, 2}, {0, 0, 1}, {0, 0, 0}};
    EXPECT_EQ(pick(b, {40.0f, 40.0f}), expected);
}

TEST_F(PickingTest, EdgesDepthLimitsAndRounding) {
    struct Case {
        const char* name;
        std::array<float4, 3> triangle;
        hlslpp::float2 point;
        bool hit;
    };
    // With legs of 8, the point (4, 4) gives u + v = 0.5 + 0.5 = 1 and still hits, while (4, 4.25)
    // gives 1.03125 and misses. Depths 0 and 1 themselves count as inside.
    const Case cases[] = {
        {"on the edge u = 0", corner(0, 0, 8, 0.5f), {0.0f, 4.0f}, true},
        {"on the edge u + v = 1", corner(0, 0, 8, 0.5f), {4.0f, 4.0f}, true},
        {"just past u + v = 1", corner(0, 0, 8, 0.5f), {4.0f, 4.25f}, false},
        {"depth 0", corner(0, 0, 8, 0.0f), {1.0f, 1.0f}, true},
        {"depth 1", corner(0, 0, 8, 1.0f), {1.0f, 1.0f}, true},
        {"depth below 0", corner(0, 0, 8, -0.01f), {1.0f, 1.0f}, false},
        {"depth above 1", corner(0, 0, 8, 1.01f), {1.0f, 1.0f}, false},
        {"degenerate", {float4(0, 0, 0.5f, 1), float4(4, 4, 0.5f, 1), float4(8, 8, 0.5f, 1)}, {4.0f, 4.0f}, false},
    };
    for (const Case& c : cases) {
        WorkloadBuilder b;
        b.addIndexedCall(b.addProjection(0, Projection::Type::Orthographic), {c.triangle});
        // Without this, a hit from the previous case would stay in the list and a miss would look
        // like a hit.
        inspector.pickedCalls.clear();
        EXPECT_EQ(pick(b, c.point).size(), c.hit ? 1u : 0u) << c.name;
    }
    // The cursor is rounded to 10.2 fixed point with halves away from zero.
    struct RectCase {
        float x;
        FixedRect rect;
        bool hit;
    };
    // 10.125 times 4 is 40.5, which rounds to 41: inside 41 to 50 and past 40. -0.125 times 4 is
    // -0.5, which rounds to -1, not 0. The rectangle from -1 to -1 is still hit, so both its edges
    // are inclusive.
    const RectCase rects[] = {{10.125f, FixedRect(41, 0, 50, 10), true},
                              {10.125f, FixedRect(0, 0, 40, 10), false},
                              {-0.125f, FixedRect(-1, 0, -1, 10), true},
                              {-0.125f, FixedRect(0, 0, 10, 10), false}};
    for (const RectCase& r : rects) {
        WorkloadBuilder b;
        b.addRectCall(b.addProjection(0, Projection::Type::Rectangle), r.rect);
        inspector.pickedCalls.clear();
        EXPECT_EQ(pick(b, {r.x, 1.0f}).size(), r.hit ? 1u : 0u) << r.x;
    }
}

TEST_F(PickingTest, AMissLeavesTheListAndAnIndexedCallWithoutPositionsIsNotHit) {
    // The planted entry names a call the workload does not have, so finding it afterwards shows
    // that nothing was picked and nothing was emptied.
    inspector.pickedCalls = {{3, 2, 1}};
    WorkloadBuilder b;
    b.addIndexedCall(b.addProjection(0, Projection::Type::Perspective), {corner(0, 0, 100, 0.5f)});
    // The face indices 0, 1 and 2 remain but now point past the end of the positions; the pick has
    // to treat the call as not hit.
    b.screen.clear();
    const std::vector<Indices> before = {{3, 2, 1}};
    EXPECT_EQ(pick(b, {10.0f, 10.0f}), before);
}

TEST(DebuggerNamesOfAWorkload, PairsAndProjections) {
    WorkloadBuilder b;
    b.addProjection(0, Projection::Type::None);
    b.addProjection(0, Projection::Type::Orthographic);
    b.addProjection(0, Projection::Type::Perspective);
    // The workload has one pair, so the name comes from the index alone and the pair need not
    // exist.
    EXPECT_EQ(DebuggerInspector::framebufferPairName(b.workload, 7), "Framebuffers #7");
    EXPECT_EQ(DebuggerInspector::projectionName(b.workload, 0, 0), "Unknown #0");
    EXPECT_EQ(DebuggerInspector::projectionName(b.workload, 0, 1), "Orthographic #1");
    // The number is the projection's place in its pair, not a count per type: the only perspective
    // projection is still #2.
    EXPECT_EQ(DebuggerInspector::projectionName(b.workload, 0, 2), "Perspective #2");
}

TEST(CallIndicesOrder, LexicographicByPairProjectionCall) {
    // The last entry only sorts last if the indices are compared as unsigned numbers. {0, 0, 5}
    // before {0, 1, 0} shows that the projection outweighs the call.
    const Indices ordered[] = {{0, 0, 0}, {0, 0, 5}, {0, 1, 0}, {1, 0, 0}, {0xFFFFFFFFu, 0, 0}};
    for (std::size_t i = 0; i + 1 < std::size(ordered); i++) {
        EXPECT_TRUE(ordered[i] < ordered[i + 1]) << i;
        EXPECT_FALSE(ordered[i + 1] < ordered[i]) << i;
    }
}

// The popup over three frames of synthetic mouse input.
class CallPopupTest : public PickingTest {
protected:
    WorkloadBuilder b;

    // Depth falls with each call, so the popup lists them in reverse: entry n is call 2 - n.
    void SetUp() override {
        Projection& perspective = b.addProjection(0, Projection::Type::Perspective);
        b.addIndexedCall(perspective, {corner(0, 0, 300, 0.6f)});
        b.addIndexedCall(perspective, {corner(0, 0, 300, 0.3f)});
        b.addIndexedCall(perspective, {corner(0, 0, 300, 0.2f)});
    }

    // One developer frame of the popup. (A popup ends any text capture, so
    // its entries are told apart by what hovering them highlights.)
    bool frame(Workload& workload) {
        imgui.beginFrame();
        // Dear ImGui forms popup ids from the current window's ID stack, so openAt and frame both
        // run the popup from this same window.
        beginHost();
        const bool result = inspector.checkPopup(workload);
        ImGui::End();
        imgui.endFrame();
        return result;
    }

    // The call that hovering the popup's n-th entry highlights.
    Indices hovered(Workload& workload, int n) {
        // The position has to be set before the frame begins, because NewFrame is where Dear ImGui
        // works out what the mouse is over.
        ImGui::GetIO().MousePos = entryCentre(n);
        frame(workload);
        return inspector.highlightedCall;
    }

    // The window the developer frame draws the popup from, away from it.
    static void beginHost() {
        // The window stays open on return, and each caller ends it with ImGui::End before the
        // frame is ended.
        ImGui::SetNextWindowPos(ImVec2(400.0f, 300.0f));
        ImGui::SetNextWindowSize(ImVec2(200.0f, 150.0f));
        ImGui::Begin("host");
    }

    bool popupOpen() const { return !GImGui->OpenPopupStack.empty(); }

    // The centre of the popup's n-th entry, from where it was placed.
    ImVec2 entryCentre(int n) const {
        // A popup must be open: back() needs a non-empty stack.
        const ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
        const ImGuiStyle& style = ImGui::GetStyle();
        // Entries are taken to be one line of text each, set apart by the item spacing. An n past
        // the last entry gives a point below it, which the smaller-workload test uses.
        const float line = ImGui::GetFontSize() + style.ItemSpacing.y;
        return ImVec2(popup->Pos.x + style.WindowPadding.x + 10.0f,
                      popup->Pos.y + style.WindowPadding.y + line * float(n) + ImGui::GetFontSize() / 2.0f);
    }

    void openAt(hlslpp::float2 p) {
        ImGuiIO& io = ImGui::GetIO();
        // Set before the frame because Dear ImGui places a newly opened popup by the mouse.
        io.MousePos = ImVec2(p.x, p.y);
        imgui.beginFrame();
        beginHost();
        inspector.rightClick(b.workload, p);
        inspector.checkPopup(b.workload);
        ImGui::End();
        imgui.endFrame();
        // The popup is laid out in its first frame and shown from the next.
        imgui.beginFrame();
        beginHost();
        inspector.checkPopup(b.workload);
        ImGui::End();
        imgui.endFrame();
    }
};

TEST_F(CallPopupTest, HoverHighlightsAClickSelectsAndTheNextFrameEmptiesTheList) {
    openAt({20.0f, 20.0f});
    ASSERT_TRUE(popupOpen());
    ASSERT_EQ(inspector.pickedCalls.size(), 3u);
    // Values other than the cleared one are planted, so the click has something to reset.
    inspector.selectedLoadOperation = 4;
    inspector.selectedTile = 5;

    ImGuiIO& io = ImGui::GetIO();
    // Front to back: call 2, call 1, call 0.
    EXPECT_EQ(hovered(b.workload, 2), (Indices{0, 0, 0}));
    EXPECT_EQ(hovered(b.workload, 1), (Indices{0, 0, 1}));
    // Hovered last on purpose: the mouse stays on entry 0, and the click below selects it.
    EXPECT_EQ(hovered(b.workload, 0), (Indices{0, 0, 2}));
    const Projection& projection = b.workload.fbPairs[0].projections[0];
    EXPECT_EQ(projection.gameCalls[2].highlightColor, HoverHighlightColor);
    EXPECT_FALSE(inspector.openSelection);

    io.MouseDown[0] = true;
    // Pressing the button selects nothing yet; the selection is made, and true returned, in the
    // frame of the release.
    EXPECT_FALSE(frame(b.workload));
    io.MouseDown[0] = false;
    EXPECT_TRUE(frame(b.workload));
    EXPECT_FALSE(popupOpen());
    EXPECT_EQ(inspector.selectedCall, (Indices{0, 0, 2}));
    EXPECT_EQ(inspector.selectedLoadOperation, 0xFFFFFFFFu);
    EXPECT_EQ(inspector.selectedTile, 0xFFFFFFFFu);
    EXPECT_TRUE(inspector.openSelection);
    // The list outlives the frame of the click and is emptied by the next checkPopup, which finds
    // the popup closed.
    EXPECT_FALSE(inspector.pickedCalls.empty());

    inspector.openSelection = false;
    io.MousePos = ImVec2(600.0f, 400.0f);
    EXPECT_FALSE(frame(b.workload));
    EXPECT_FALSE(popupOpen());
    EXPECT_TRUE(inspector.pickedCalls.empty());
    // Nothing is highlighted any more: not even the first call.
    EXPECT_EQ(inspector.highlightedCall, DebuggerInspector::NoCall);
}

TEST_F(CallPopupTest, EntriesASmallerWorkloadLacksAreSkipped) {
    openAt({20.0f, 20.0f});
    ASSERT_TRUE(popupOpen());
    // A later workload without the front call.
    WorkloadBuilder smaller;
    Projection& perspective = smaller.addProjection(0, Projection::Type::Perspective);
    smaller.addIndexedCall(perspective, {corner(0, 0, 300, 0.6f)});
    smaller.addIndexedCall(perspective, {corner(0, 0, 300, 0.3f)});
    // The front call (0,0,2) is missing here, so the remaining entries move up: entry 0 is call 1
    // and entry 1 is call 0.
    EXPECT_EQ(hovered(smaller.workload, 0), (Indices{0, 0, 1}));
    EXPECT_EQ(smaller.workload.fbPairs[0].projections[0].gameCalls[1].highlightColor, HoverHighlightColor);
    EXPECT_EQ(hovered(smaller.workload, 1), (Indices{0, 0, 0}));
    // No third entry is shown: below the second, nothing is highlighted.
    std::vector<GameCall>& calls = smaller.workload.fbPairs[0].projections[0].gameCalls;
    EXPECT_EQ(calls[0].highlightColor, HoverHighlightColor);
    // These frames run checkPopup without highlightPass, so earlier colours would remain. They are
    // zeroed by hand so that a new write can be seen.
    calls[0].highlightColor = 0;
    calls[1].highlightColor = 0;
    hovered(smaller.workload, 2);
    EXPECT_EQ(calls[0].highlightColor, 0u);
    EXPECT_EQ(calls[1].highlightColor, 0u);
    // Skipping concerns only what is shown: the list itself keeps all three picked calls.
    EXPECT_EQ(inspector.pickedCalls.size(), 3u);
}

TEST_F(PickingTest, HighlightDrawCallMarksOneCall) {
    WorkloadBuilder b;
    Projection& rects = b.addProjection(0, Projection::Type::Rectangle);
    b.addRectCall(rects, FixedRect(0, 0, 4, 4));
    b.addRectCall(rects, FixedRect(0, 0, 4, 4));
    inspector.highlightDrawCall(b.workload, {0, 0, 1});
    EXPECT_EQ(b.workload.fbPairs[0].projections[0].gameCalls[0].highlightColor, 0u);
    EXPECT_EQ(b.workload.fbPairs[0].projections[0].gameCalls[1].highlightColor, HoverHighlightColor);
}

}  // namespace
