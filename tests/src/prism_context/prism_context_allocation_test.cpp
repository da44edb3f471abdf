// Steady graphics tasks and video updates through the renderer context make no
// heap allocation (what the Vulkan loader, driver and validation layer
// allocate is left out): after warm-up, with the render log off, a task whose
// display list ends at once and an update with the VI unchanged.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "guest/guest_memory.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism_raster_shader_cache.hpp"
#include "rhi_test_device.hpp"
#include "support/allocation_counter.hpp"
#include "support/virtual_display.hpp"

namespace {

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;
using test_support::allocation_counter::leave_out_vulkan;

TEST(PrismContextAllocations, SteadyTasksAndScreenUpdatesAllocateNothing) {
    unsetenv("KESVARA_RENDER_EVIDENCE");
    test_support::VirtualDisplay::shared(1920, 1080);
    rhi_test::validationLogPath();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("context", 0, 0, 640, 480, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    ASSERT_NE(rdram, nullptr);
    {
        kesvara::platform::PrismContext context(rdram, window, false);
        ASSERT_TRUE(context.valid());
        // The set-up's background pipeline creation is done before counting.
        context.host()->rasterShaderCache->getGPUShaderUber()->waitForPipelineCreation();
        context.host()->rasterShaderCache->waitForAll();

        runtime::write_u32(rdram, 0x80200000, 0xDF000000);
        runtime::write_u32(rdram, 0x80200004, 0);
        OSTask task{};
        task.type = 1;
        task.data_ptr = 0x80200000;
        task.data_size = 8;

        std::uint64_t task_allocations = 0;
        std::uint64_t screen_allocations = 0;
        leave_out_vulkan = true;
        for (int round = 0; round < 10; ++round) {
            const bool steady = round >= 2;
            allocations = 0;
            counting = steady;
            context.send_dl(&task);
            counting = false;
            task_allocations += allocations.exchange(0);
            counting = steady;
            context.update_screen();
            counting = false;
            screen_allocations += allocations.exchange(0);
        }
        leave_out_vulkan = false;
        EXPECT_EQ(task_allocations, 0u);
        EXPECT_EQ(screen_allocations, 0u);
        context.shutdown();
    }
    Prism::portHooks() = Prism::PortHooks();
    runtime::release_guest_memory(rdram);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_EQ(rhi_test::takeValidationMessages(), "");
}

}  // namespace
