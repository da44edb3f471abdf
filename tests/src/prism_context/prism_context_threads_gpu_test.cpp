// The context reads the display rate and the swap-chain height while the
// host's present thread writes them: screen updates with a changing picture
// and window size keep the present thread presenting and resizing.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "guest/guest_memory.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "oslayer/events.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_port_hooks.hpp"
#include "rhi_test_device.hpp"
#include "support/virtual_display.hpp"

namespace {

TEST(PrismContextThreads, RateAndScaleReadWhileThePresentThreadResizes) {
    test_support::VirtualDisplay::shared(1920, 1080);
    rhi_test::validationLogPath();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("context", 0, 0, 640, 480, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    ASSERT_NE(rdram, nullptr);
    auto* vi = const_cast<oslayer::ViRegisterBlock*>(oslayer::renderer::get_vi_regs());
    {
        kesvara::platform::PrismContext context(rdram, window, false);
        ASSERT_TRUE(context.valid());
        // Under a window-integer scale the scale comes from the swap chain's height.
        context.host()->userConfig.resolution = Prism::UserConfiguration::Resolution::WindowIntegerScale;

        // A 16-bit, 320 x 240 picture at 0x80100000.
        vi->status = 0x3102;
        vi->origin = 0x100000 + 640;
        vi->width = 320;
        vi->v_sync = 0x20D;
        vi->h_start = 0x006C02EC;
        vi->v_start = 0x002501FF;
        vi->x_scale = 0x200;
        vi->y_scale = 0x400;
        for (std::uint32_t round = 0; round < 24; ++round) {
            SDL_SetWindowSize(window, 640 + 16 * int(round % 4), 480 + 240 * int(round % 3));
            SDL_PumpEvents();
            runtime::write_u16(rdram, 0x80100000 + 2 * round, std::uint16_t(0xF801 + round));
            context.update_screen();
            const std::uint32_t rate = context.get_display_framerate();
            const float scale = context.get_resolution_scale();
            EXPECT_LT(rate, 1000u);
            EXPECT_GE(scale, 1.0f);
            EXPECT_LE(scale, 5.0f);
        }
        // The last size, 960 lines high, reaches the reads once the present
        // thread has resized for it.
        float last = 0.0f;
        for (std::uint32_t round = 0; round < 500 && last != 4.0f; ++round) {
            runtime::write_u16(rdram, 0x80100000, std::uint16_t(round));
            context.update_screen();
            last = context.get_resolution_scale();
            SDL_Delay(10);
        }
        EXPECT_EQ(last, 4.0f);
        context.shutdown();
    }
    *vi = {};
    Prism::portHooks() = Prism::PortHooks();
    runtime::release_guest_memory(rdram);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_EQ(rhi_test::takeValidationMessages(), "");
}

}  // namespace
