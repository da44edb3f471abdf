// The inspector mutex between the thread that builds developer frames and the
// present thread that records them, without a GPU or a window.

#include <gtest/gtest.h>

#include <imgui.h>

#include <thread>

#include "prism/prism_inspector.hpp"

namespace {

// Checks that newFrame() takes the inspector's mutex and endFrame() releases it, first by probing
// the lock from a second thread, then by running 200 frames against 200 concurrent draw() calls.
// The fixture supplies the display size and font atlas that Dear ImGui needs when no renderer
// does.
class InspectorThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(640, 480);
        io.Fonts->Build();
    }

    // Constructed before SetUp() runs, so the ImGui context that GetIO() needs already exists
    // there.
    Prism::Inspector inspector{nullptr, nullptr, Prism::Inspector::GraphicsAPI::D3D12, nullptr};
};

// Calling try_lock() on a std::mutex the same thread already holds is undefined, so a short-lived
// thread probes it.
bool lockableFromAnotherThread(std::mutex& mutex) {
    bool locked = false;
    std::thread other([&] {
        locked = mutex.try_lock();
        if (locked) {
            mutex.unlock();
        }
    });
    other.join();
    return locked;
}

TEST_F(InspectorThreadsTest, TheMutexIsHeldFromNewFrameToEndFrame) {
    EXPECT_TRUE(lockableFromAnotherThread(inspector.mutex));
    inspector.newFrame(nullptr);
    EXPECT_FALSE(lockableFromAnotherThread(inspector.mutex));
    ImGui::Begin("Game editor");
    ImGui::End();
    inspector.endFrame();
    EXPECT_TRUE(lockableFromAnotherThread(inspector.mutex));
    EXPECT_NE(ImGui::GetDrawData(), nullptr);
}

TEST_F(InspectorThreadsTest, FramesAndDrawingOnTwoThreads) {
    std::thread present([&] {
        for (int i = 0; i < 200; i++) {
            inspector.draw(nullptr);  // no Vulkan: records nothing
        }
    });
    for (int i = 0; i < 200; i++) {
        inspector.newFrame(nullptr);
        ImGui::Begin("Game editor");
        ImGui::Text("%d", i);
        ImGui::End();
        inspector.endFrame();
    }
    present.join();
    // The concurrent draws leave the count alone: 200 newFrame() calls give exactly 200.
    EXPECT_EQ(ImGui::GetFrameCount(), 200);
}

}  // namespace
