// Steady frames of the State with its GPU side allocate nothing on the CPU
// side, on either road: the frame goes through all four ring slots twice,
// then frames are counted. Allocations of the Vulkan loader, driver and
// validation layer are left out. Every operator new of this binary is
// counted while counting is on, so it runs as a binary of its own.
#include "state_gpu_frame.hpp"
#include "prism_raster_shader_cache.hpp"
#include "support/allocation_counter.hpp"

namespace state_gpu_test {
namespace {

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;
using test_support::allocation_counter::leave_out_vulkan;

class StateGPUAllocationTest : public StateGPUTest, public testing::WithParamInterface<bool> {};

TEST_P(StateGPUAllocationTest, SteadyFramesAllocateNothing) {
    emulator.framebufferRenderToRAM = GetParam();
    fillPattern(colorAddress, width * scissorHeight, 3);
    const std::vector<dl::Command> commands = frameCommands(colorAddress);
    dl::Writer(memory.rdram(), runtime::guest_base + listAddress).put(commands);
    auto frame = [&] {
        walkRaw(commands.size());
        // The render thread's part: the handed-over slot is done with.
        const bool wasCounting = counting.exchange(false);
        workloads.threadAdvanceBarrier();
        counting = wasCounting;
    };
    for (int i = 0; i < 8; i++) {
        frame();
    }
    // The shader cache's threads compile what the frames submitted in the
    // background; they are not the frame's work: let them finish first.
    environment->cache()->waitForAll();
    leave_out_vulkan = true;
    allocations = 0;
    counting = true;
    for (int i = 0; i < 12; i++) {
        frame();
    }
    counting = false;
    leave_out_vulkan = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(graphics->executedBatches, GetParam() ? 20u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Roads, StateGPUAllocationTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Immediate") : std::string("Deferred");
                         });

}  // namespace
}  // namespace state_gpu_test
