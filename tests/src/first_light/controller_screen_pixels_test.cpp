// The controller screen's glyphs on screen: the full panel redrawn over the
// game's list, the image and sprite routines the drawing variants of the
// fake game routines (C for the VR4300, translated) that turn each sprite
// record (its image, palette and place) into a TLUT load, a CI4 tile load and
// a texture rectangle, the result handed to the renderer context on lavapipe,
// rendered at the console's own 240 lines (where each glyph's texels meet its
// pixels' corners exactly) and presented twice as large into a window on the
// virtual display. Each glyph's opaque pixels show the artwork's colours
// as the embedded palette holds them (five bits a channel) and the
// framebuffer-format reference expands them; its transparent ones leave the
// background.
#include <SDL.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kesvara/guest_span.hpp"
#include "kesvara/pal_controller_screen.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "kesvara/prompt_artwork.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_port_hooks.hpp"
#include "rhi_test_device.hpp"
#include "src/first_light/first_light_child.hpp"
#include "src/first_light/first_light_scene.hpp"
#include "support/display_list_writer.hpp"
#include "support/drawing_routines.hpp"
#include "support/fake_drawing_routines.hpp"
#include "support/framebuffer_reference.hpp"
#include "support/process.hpp"
#include "support/published_vi.hpp"
#include "support/synthetic_controller_screen.hpp"
#include "support/virtual_display.hpp"

namespace {

namespace rdp = test_support::dl::rdp;
namespace f3dex2 = test_support::dl::f3dex2;
namespace screen = test_support::controller_screen;
using first_light::Rgb;

constexpr std::uint32_t framebuffer = 0x500000u;  // physical
constexpr std::uint32_t width = 320, height = 240;
constexpr std::uint16_t background = 0x2109;  // a dark grey-blue, alpha 1
constexpr std::uint32_t prelude = 0x80200000u;

void adds_nothing(std::uint8_t*, guest_context*) {}

// An artwork colour (RGBA, eight bits each) in the framebuffer's 16 bits.
std::uint16_t reduced(std::uint32_t rgba) {
    const test_support::Rgba8 c{std::uint8_t(rgba >> 24), std::uint8_t(rgba >> 16), std::uint8_t(rgba >> 8),
                                std::uint8_t(rgba)};
    return static_cast<std::uint16_t>(test_support::framebuffer::encodeColor(0, 2, c));
}

const kesvara::PromptArtworkTile* artwork_tile(int family, const std::string& name) {
    for (const auto& g : kesvara::artwork_glyphs)
        if (g.family == family && g.name == name) return &kesvara::artwork_tiles[g.tile];
    return nullptr;
}

// The framebuffer the glyphs leave over the background: each icon's opaque
// pixels copied, its transparent ones (colour 0) left as they were.
std::vector<std::uint16_t> expected_framebuffer(const kesvara::PalControllerScreenView& view) {
    std::vector<std::uint16_t> fb(width * height, background);
    for (std::size_t i = 0; i < 8; ++i) {
        const kesvara::PromptArtworkTile* tile = artwork_tile(view.rows[i].glyph_family, view.rows[i].glyph);
        if (tile == nullptr) continue;
        const std::uint32_t x0 = i < 4 ? 42 : 180, y0 = 146 + 16 * static_cast<std::uint32_t>(i % 4);
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                const std::uint8_t index = (*tile)[y * 16 + x];
                if (index != 0) fb[(y0 + y) * width + x0 + x] = reduced(kesvara::artwork_colors[index]);
            }
    }
    return fb;
}

bool showing(std::uint8_t*, bool) { return true; }

TEST(ControllerScreenPixels, TheGlyphsShowTheArtworksColours) {
    constexpr int screenWidth = 1920, screenHeight = 1080;
    const first_light::Case c{"Native", 640, 480, 0, Prism::UserConfiguration::Filtering::Nearest, 0};
    rhi_test::validationLogPath();
    test_support::VirtualDisplay::shared(screenWidth, screenHeight);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const test_support::ChildResult result = test_support::run_in_child([&] {
        alarm(240);
        rhi_test::takeValidationMessages();
        CHILD_CHECK(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0);
        SDL_Window* window = SDL_CreateWindow("controller screen", 0, 0, c.windowWidth, c.windowHeight, SDL_WINDOW_VULKAN);
        CHILD_CHECK(window != nullptr);

        // The proven controller screen with the game's list for it.
        auto guest = std::make_unique<test_support::DrawingGuest>();
        kesvara::PalControllerScreenProfile profile{};
        screen::prove_controller_screen(*guest, profile);
        kesvara::profile_detail::use_pal_controller_screen_profile(&profile);
        kesvara::controller_screen_detail::use_controller_screen_test(showing);
        kesvara::controller_screen_detail::set_configured(true);
        screen::build_panel(*guest, {});
        const std::uint32_t drawn = guest->head();
        std::uint8_t* rdram = guest->rdram();
        first_light::nameMicrocodeF3DEX2();
        first_light::writeMicrocode(rdram);

        guest_context ctx;
        test_support::hooked_context(ctx, 0x800A3000u);
        const kesvara::PalControllerScreenView view = screen::full_view();
        const kesvara::PalControllerScreenFunctions routines{adds_nothing, test_support::drawing_attach_texture(),
                                                             test_support::drawing_draw_sprite(), adds_nothing};
        CHILD_CHECK(kesvara::draw_pal_controller_screen(guest->ram(), ctx, view, routines));
        test_support::append_command(rdram, rdp::fullSync().w0, rdp::fullSync().w1);
        test_support::append_command(rdram, f3dex2::endList().w0, f3dex2::endList().w1);

        // The frame shown: the background filled, then what the drawing added
        // from the game's write cursor on (the game's own pieces are not part
        // of this picture).
        std::uint32_t at = prelude;
        for (const auto& command : {rdp::setColorImage(0, 2, width, framebuffer),
                                    rdp::setScissor(0, 0, 0, width * 4, height * 4),
                                    rdp::setOtherModes((3u << 20) | (3u << 6) | (3u << 4), 0),
                                    rdp::setFillColor(std::uint32_t(background) << 16 | background),
                                    rdp::fillRect(0, 0, (width - 1) * 4, (height - 1) * 4), rdp::pipeSync(),
                                    f3dex2::branchList(drawn)}) {
            guest->set_word(at, command.w0);
            guest->set_word(at + 4, command.w1);
            at += 8;
        }

        test_support::publish_vi({.origin = framebuffer + width * 2, .line = 0});
        auto context = first_light::openContext(rdram, window, c);
        CHILD_CHECK(context != nullptr);
        OSTask task{};
        task.type = 1;
        task.ucode = first_light::guest(FL_UCODE_TEXT);
        task.ucode_data = first_light::guest(FL_UCODE_DATA);
        task.data_ptr = prelude;
        task.data_size = at - prelude;
        context->send_dl(&task);

        const std::vector<Rgb> expected = first_light::windowOfFramebuffer(c, expected_framebuffer(view), width);
        CHILD_CHECK(first_light::shownAsExpected(*context, window, c, expected, screenWidth, screenHeight,
                                                 framebuffer + width * 2));
        first_light::closeContext(context);
        kesvara::profile_detail::use_pal_controller_screen_profile(nullptr);
        kesvara::controller_screen_detail::use_controller_screen_test(nullptr);
        guest.reset();
        SDL_DestroyWindow(window);
        CHILD_CHECK(first_light::noValidationMessages());
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

}  // namespace
