// Steady frames of the render thread allocate nothing: after warm-up
// workloads, 200 repeats of a drawn workload (configuration, game frame,
// early-present list, frame plan, vertex passes, target preparation,
// recording and execution) make no heap allocation of the renderer's own
// (what the Vulkan loader, driver and validation layer allocate is left out).
#include <gtest/gtest.h>

#include <string>

#include "render_thread_rig.hpp"
#include "rhi_test_device.hpp"
#include "support/allocation_counter.hpp"

namespace {

using namespace render_thread_test;
using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;
using test_support::allocation_counter::leave_out_vulkan;

class RenderThreadAllocationTest : public rhi_test::GpuTest {};

TEST_F(RenderThreadAllocationTest, SteadyWorkloadsAllocateNothing) {
    ASSERT_NE(device, nullptr);
    RenderThreadRig rig;
    rig.open(rhi_test::testDevice().renderInterface.get(), device, [](Prism::SharedQueueResources& shared) {
        shared.userConfig.resolution = Prism::UserConfiguration::Resolution::Manual;
        shared.userConfig.resolutionMultiplier = 2.0;
        shared.framebufferManager.get(ColorAddress, 3, NativeWidth, 240)->compatiblePresent = true;
    });
    // A paused workload, taken again and again as the debugger's repeat does.
    rig.queue(1, 0, 240, 240, 60, true);
    rig.waitRendered(1);
    std::uint64_t id = 1;
    const auto repeat = [&] {
        rig.workloads->workloads[0].id = ++id;
        rig.workloads->workloads[0].workloadId = id;
        rig.workloads->repeatLastWorkload();
        rig.waitRendered(id);
    };
    for (int i = 0; i < 5; i++) {
        repeat();
    }
    const std::uint64_t framesBefore = rig.thread->renderedFrameCount;
    leave_out_vulkan = true;
    allocations = 0;
    counting = true;
    for (int i = 0; i < 200; i++) {
        repeat();
    }
    counting = false;
    leave_out_vulkan = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(rig.thread->renderedFrameCount - framesBefore, 200u);
    rig.close();
    const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
    EXPECT_TRUE(messages.empty()) << messages;
}

}  // namespace
