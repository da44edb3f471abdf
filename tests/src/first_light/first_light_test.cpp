// First light: the scene's graphics task (first_light_scene.hpp) handed
// straight to the renderer context on lavapipe with the validation layer,
// rendered by the render thread and presented by the present thread in a
// window on the virtual display, the VI registers written as the game's mode
// and swap set them. The window's pixels must equal the picture the test
// computes, at the console's size and at three times it. Each case runs in a
// child process with a bounded life; the context's shutdown ends every
// renderer thread.
#include "kesvara/platform/prism_context.hpp"

#include <SDL.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "oslayer/events.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_state.hpp"
#include "rhi_test_device.hpp"
#include "src/first_light/first_light_child.hpp"
#include "src/first_light/first_light_scene.hpp"
#include "support/process.hpp"
#include "support/published_vi.hpp"
#include "support/virtual_display.hpp"

namespace {

using first_light::Case;
using first_light::guest;
using first_light::Rgb;

constexpr std::uint32_t fbWidth = FL_FB_WIDTH;

// The PAL VI of a 320 x 240 16-bit picture at `framebuffer` (the origin is
// one line further), as the game's mode and swap set it.
void programVI(std::uint32_t line) {
    test_support::publish_vi({.origin = FL_FRAMEBUFFER + fbWidth * 2, .line = line});
}

class FirstLight : public ::testing::TestWithParam<Case> {};

TEST_P(FirstLight, TheFrameOnScreenEqualsTheComputedPicture) {
    constexpr int screenWidth = 1920, screenHeight = 1080;
    const Case c = GetParam();
    rhi_test::validationLogPath();
    test_support::VirtualDisplay::shared(screenWidth, screenHeight);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const test_support::ChildResult result = test_support::run_in_child([&c] {
        // A hang anywhere, the threads' ends included, fails the case.
        alarm(240);
        rhi_test::takeValidationMessages();
        CHILD_CHECK(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0);
        SDL_Window* window = SDL_CreateWindow("first light", 0, 0, c.windowWidth, c.windowHeight, SDL_WINDOW_VULKAN);
        CHILD_CHECK(window != nullptr);
        std::uint8_t* rdram = runtime::reserve_guest_memory();
        CHILD_CHECK(rdram != nullptr);
        first_light::nameMicrocodeF3DEX2();
        first_light::writeMicrocode(rdram);
        first_light::writeScene(rdram);
        programVI(0);
        auto context = first_light::openContext(rdram, window, c);
        CHILD_CHECK(context != nullptr);

        OSTask task{};
        task.type = 1;
        task.ucode = guest(FL_UCODE_TEXT);
        task.ucode_data = guest(FL_UCODE_DATA);
        task.data_ptr = guest(FL_LIST);
        task.data_size = FL_LIST_SIZE;
        context->send_dl(&task);

        const std::vector<Rgb> expected = first_light::expectedWindow(c);
        CHILD_CHECK(first_light::shownAsExpected(*context, window, c, expected, screenWidth, screenHeight,
                                                 FL_FRAMEBUFFER + fbWidth * 2));
        first_light::closeContext(context);
        runtime::release_guest_memory(rdram);
        SDL_DestroyWindow(window);
        CHILD_CHECK(first_light::noValidationMessages());
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

using Filtering = Prism::UserConfiguration::Filtering;
INSTANTIATE_TEST_SUITE_P(Presented, FirstLight,
                         ::testing::Values(Case{"Native", 640, 480, 0, Filtering::Nearest, 0},
                                           Case{"NativeLinear", 640, 480, 0, Filtering::Linear, 1},
                                           Case{"Triple", 960, 720, 1, Filtering::Nearest, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
