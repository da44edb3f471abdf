// The developer frame writes highlight colours into the workload the render
// thread records from: both sides go through the relaxed atomic accessors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "imgui_test_context.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_debugger_text.hpp"
#include "prism/prism_workload.hpp"

namespace {

using namespace Prism;

TEST(HighlightWrites, RaceFreeAgainstARecordingThread) {
    ImGuiTestContext imgui;
    Workload workload;
    // The vectors get their final size before the thread starts, since the recorder walks them
    // without a lock.
    workload.fbPairs.resize(1);
    workload.fbPairCount = 1;
    FramebufferPair& pair = workload.fbPairs[0];
    pair.projections.resize(1);
    pair.projectionCount = 1;
    Projection& projection = pair.projections[0];
    projection.type = Projection::Type::Rectangle;
    projection.gameCalls.resize(8);
    projection.gameCallCount = 8;
    workload.gameCallCount = 8;
    for (GameCall& call : projection.gameCalls) {
        call.callDesc.rect = FixedRect(0, 0, 400, 400);
    }

    DebuggerInspector inspector;
    // Both flags are atomic, so the test adds no race of its own.
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    // The render side: records render indices with each call's colour.
    std::thread recorder([&] {
        std::vector<std::uint32_t> colors;
        while (!done.load()) {
            colors.clear();
            for (std::uint32_t i = 0; i < projection.gameCallCount; i++) {
                colors.push_back(loadHighlightColor(projection.gameCalls[i]));
            }
            passes.fetch_add(1);
        }
    });
    ImGui::GetIO().MousePos = ImVec2(20.0f, 20.0f);
    // Twenty frames could end before the recorder has run at all, so the loop also waits for two
    // full passes.
    for (int frame = 0; frame < 20 || passes.load() < 2; frame++) {
        imgui.beginFrame();
        if (frame == 0) {
            // The cursor is 80 in 10.2 fixed point, inside all eight rectangles (0 to 400), so
            // each is picked.
            inspector.rightClick(workload, {20.0f, 20.0f});
        }
        inspector.checkPopup(workload);
        // Every call is written each frame, whatever the popup highlights, so the colours at the
        // end are known.
        for (std::uint32_t k = 0; k < 8; k++) {
            inspector.highlightDrawCall(workload, {0, 0, k});
        }
        imgui.endFrame();
    }
    // The flag must be set before join, or the recorder would never leave its loop.
    done.store(true);
    recorder.join();
    for (const GameCall& call : projection.gameCalls) {
        EXPECT_EQ(loadHighlightColor(call), HoverHighlightColor);
    }
    EXPECT_EQ(inspector.pickedCalls.size(), 8u);
}

}  // namespace
