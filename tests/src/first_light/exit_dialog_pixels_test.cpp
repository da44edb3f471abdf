// The main menu's exit dialog on screen: the dialog's panel drawn into the
// game's display list over the proven main-select screen, the list handed to
// the renderer context on lavapipe, rendered and presented into a window on
// the virtual display. The game's sprite and text routines add nothing there.
// Border, inner panel and highlight show the dialog's two colours as the
// framebuffer-format reference expands them, the highlight under the choice
// the view selects.
#include <SDL.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kesvara/graphics_settings.hpp"
#include "kesvara/pal_main_exit.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "oslayer/events.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_state.hpp"
#include "rhi_test_device.hpp"
#include "src/first_light/first_light_child.hpp"
#include "src/first_light/first_light_scene.hpp"
#include "support/display_list_writer.hpp"
#include "support/exit_dialog_picture.hpp"
#include "support/published_vi.hpp"
#include "support/process.hpp"
#include "support/synthetic_main_select.hpp"
#include "support/virtual_display.hpp"

namespace {

namespace rdp = test_support::dl::rdp;
using first_light::Rgb;

constexpr std::uint32_t framebuffer = 0x500000u;  // physical
constexpr std::uint32_t width = 320, height = 240;
constexpr std::uint16_t background = 0x2109;  // a dark grey-blue, alpha 1

// The game's routines contribute no command of their own to this picture.
void adds_nothing(std::uint8_t*, guest_context*) {}

void programVI(std::uint32_t line) { test_support::publish_vi({.origin = framebuffer + width * 2, .line = line}); }

class ExitDialogPixels : public ::testing::TestWithParam<int> {};

TEST_P(ExitDialogPixels, TheBorderPanelAndHighlightShowTheDialogsColours) {
    constexpr int screenWidth = 1920, screenHeight = 1080;
    const auto selection = static_cast<std::uint8_t>(GetParam());
    const first_light::Case c{"Native", 640, 480, 0, Prism::UserConfiguration::Filtering::Nearest, 0};
    rhi_test::validationLogPath();
    test_support::VirtualDisplay::shared(screenWidth, screenHeight);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const test_support::ChildResult result = test_support::run_in_child([&] {
        alarm(240);
        rhi_test::takeValidationMessages();
        CHILD_CHECK(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0);
        SDL_Window* window = SDL_CreateWindow("exit dialog", 0, 0, c.windowWidth, c.windowHeight, SDL_WINDOW_VULKAN);
        CHILD_CHECK(window != nullptr);

        // The main-select screen, proven, with the game's display list begun:
        // the framebuffer cleared to the background in fill mode.
        // No game routine is registered: the drawing's routines add nothing.
        auto menu = std::make_unique<test_support::ProvenMainSelect>([] {});
        test_support::DrawingGuest* guest = &menu->guest;
        std::uint8_t* rdram = guest->rdram();
        first_light::nameMicrocodeF3DEX2();
        first_light::writeMicrocode(rdram);
        const std::uint32_t list = test_support::DrawingGuest::buffer + 8;
        std::uint32_t at = list;
        const auto put = [&](test_support::dl::Command command) {
            guest->set_word(at, command.w0);
            guest->set_word(at + 4, command.w1);
            at += 8;
        };
        for (const auto& command : {rdp::setColorImage(0, 2, width, framebuffer),
                                    rdp::setScissor(0, 0, 0, width * 4, height * 4),
                                    rdp::setOtherModes((3u << 20) | (3u << 6) | (3u << 4), 0),
                                    rdp::setFillColor(std::uint32_t(background) << 16 | background),
                                    rdp::fillRect(0, 0, (width - 1) * 4, (height - 1) * 4), rdp::pipeSync()})
            put(command);
        guest->head(at);

        const guest_context& ctx = menu->ctx;
        const kesvara::PalPromptSpriteFunctions routines{adds_nothing, adds_nothing, adds_nothing, adds_nothing};
        const std::array<kesvara::PromptGlyphRequest, 3> requests{{{4, "Y", 0}, {4, "Z", 0}, {4, "X", 0}}};
        CHILD_CHECK(kesvara::draw_pal_main_exit(guest->ram(), ctx, {true, true, selection}, requests, routines));
        at = guest->head();
        put(rdp::fullSync());
        put(test_support::dl::f3dex2::endList());

        programVI(0);
        auto context = first_light::openContext(rdram, window, c);
        CHILD_CHECK(context != nullptr);

        OSTask task{};
        task.type = 1;
        task.ucode = first_light::guest(FL_UCODE_TEXT);
        task.ucode_data = first_light::guest(FL_UCODE_DATA);
        task.data_ptr = list;
        task.data_size = at - list;
        context->send_dl(&task);

        const std::vector<Rgb> expected =
            first_light::windowOfFramebuffer(c, test_support::exit_dialog_framebuffer(selection, background), width);
        CHILD_CHECK(first_light::shownAsExpected(*context, window, c, expected, screenWidth, screenHeight,
                                                 framebuffer + width * 2));
        first_light::closeContext(context);
        menu.reset();
        SDL_DestroyWindow(window);
        CHILD_CHECK(first_light::noValidationMessages());
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

INSTANTIATE_TEST_SUITE_P(Selections, ExitDialogPixels, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "No" : "Yes");
                         });

}  // namespace
