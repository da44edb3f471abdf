// What the renderer's display-list interpreter makes of the commands the
// widescreen sky, HUD, background and screen-fill code writes: each list is
// written into a synthetic guest RAM by the port's code around the game's own
// commands, walked by Prism::Interpreter with the game's microcode, and every
// draw call it closes is compared with the scissor, alignment, rectangle
// aspect and rectangle this test computes from the commands' meaning; the
// calls after each close show the defaults again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_hud.hpp"
#include "kesvara/widescreen_sky.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"
#include "support/synthetic_pal_hud.hpp"
#include "support/synthetic_widescreen_profile.hpp"

namespace {

namespace dl = test_support::dl;
using Prism::DrawCall;
using Prism::FixedRect;
using test_support::PalScreen;
using test_support::SyntheticGuestRam;

constexpr std::uint32_t gfx = 0x8009E0C8u;
constexpr std::uint32_t setup_list = 0x7F0000u;  // physical
constexpr std::uint16_t no_origin = 0x800;

// A texture rectangle as the game writes it (F3DEX2, corners in pixels).
void put_texture_rectangle(SyntheticGuestRam& ram, std::uint32_t& at, std::uint32_t ulx, std::uint32_t uly,
                           std::uint32_t lrx, std::uint32_t lry, std::uint32_t steps = 0x04000400u,
                           std::uint32_t texture = 0) {
    for (std::uint32_t word : {0xE4000000u | ((4 * lrx) << 12) | (4 * lry), ((4 * ulx) << 12) | (4 * uly), 0xE1000000u,
                               texture, 0xF1000000u, steps}) {
        ram.set_word(at, word);
        at += 4;
    }
}

// Calls the interpreter closed, in drawing order, with what the test expects.
struct Expected {
    FixedRect rect;
    std::uint16_t rect_left, rect_right;
    FixedRect scissor;
    std::uint16_t scissor_left, scissor_right;
    std::uint8_t aspect;
};

class WidescreenDecode : public ::testing::Test {
protected:
    WidescreenDecode() : state(memory.rdram(), &mi, [] {}), rsp(&state) {
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        // The edge fix is a rule of the renderer's own, tested with it; off
        // here, every rectangle shows the corners its commands give.
        enhancement.rectFixLRWithScissor = false;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        Prism::GBI& gbi = interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_F3DEX2::setup(&gbi);
        gbi.family = Prism::MicrocodeFamily::F3DEX2;
        rsp.setGBI(&gbi);
        interpreter.currentGBI = &gbi;
    }

    // The game's screen (its colour image and scissor), then the list the
    // port's code wrote from `begin` to the write pointer, through the
    // interpreter; every call it closed.
    std::vector<DrawCall> walk(const SyntheticGuestRam& ram, std::uint32_t begin, std::uint32_t width,
                               std::uint32_t height) {
        std::memcpy(memory.rdram(), ram.bytes().data(), ram.bytes().size());
        dl::Writer(memory.rdram(), runtime::guest_base + setup_list)
            .put(dl::rdp::setColorImage(0, 2, width, 0x100000))
            .put(dl::rdp::setScissor(0, 0, 0, 4 * width, 4 * height))
            .put(dl::f3dex2::endList());
        interpreter.processDisplayLists(setup_list, reinterpret_cast<Prism::DisplayList*>(memory.rdram() + setup_list));
        const std::uint32_t end = ram.word(gfx) - 0x80000000u;
        dl::Writer(memory.rdram(), runtime::guest_base + end).put(dl::f3dex2::endList());
        const std::uint32_t start = begin - 0x80000000u;
        interpreter.processDisplayLists(start, reinterpret_cast<Prism::DisplayList*>(memory.rdram() + start));
        state.flush();
        std::vector<DrawCall> out;
        Prism::Workload& w = queue.writeSlot();
        for (std::uint32_t p = 0; p < w.fbPairCount; ++p) {
            for (std::uint32_t q = 0; q < w.fbPairs[p].projectionCount; ++q) {
                const Prism::Projection& projection = w.fbPairs[p].projections[q];
                for (std::uint32_t c = 0; c < projection.gameCallCount; ++c)
                    out.push_back(projection.gameCalls[c].callDesc);
            }
        }
        return out;
    }

    static void expect_calls(const std::vector<DrawCall>& calls, const std::vector<Expected>& expected) {
        ASSERT_EQ(calls.size(), expected.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "call " << i);
            const DrawCall& c = calls[i];
            const Expected& e = expected[i];
            EXPECT_EQ(c.rect, e.rect);
            EXPECT_EQ(c.rectLeftOrigin, e.rect_left);
            EXPECT_EQ(c.rectRightOrigin, e.rect_right);
            EXPECT_EQ(c.scissorRect, e.scissor);
            EXPECT_EQ(c.scissorLeftOrigin, e.scissor_left);
            EXPECT_EQ(c.scissorRightOrigin, e.scissor_right);
            EXPECT_EQ(c.rectAspect, e.aspect);
        }
    }

    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::State state;
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp;
    test_support::UseSyntheticWidescreenProfile profile;
};

// The game's scissor as its own command sets it: no origins.
FixedRect screen(std::uint32_t width, std::uint32_t height) {
    return FixedRect(0, 0, std::int32_t(4 * width), std::int32_t(4 * height));
}

// Inside the scope: the wide scissor (left corner at origin 0, right corner
// at 0 from origin 0x400, i.e. the screen's right edge from the right), the
// score flags aligned to origin 0 moved by the resolution's offsets; after it
// the game's scissor and rectangles as written.
struct HudCase {
    PalScreen screen;
    std::uint32_t width, height;
    std::int32_t dx, dy;
};

class WidescreenHudDecode : public WidescreenDecode, public testing::WithParamInterface<HudCase> {};

TEST_P(WidescreenHudDecode, ScopeAlignsTheScoreFlagsOnTheWideScreen) {
    const HudCase& c = GetParam();
    SyntheticGuestRam ram;
    test_support::set_pal_hud(ram, c.screen);
    test_support::set_pal_gfx(ram, 0x100);
    const std::uint32_t begin = ram.word(gfx);
    {
        const kesvara::PalHudScope scope(ram.span(), true, kesvara::PalHudDraw::score_flags, 0);
        ASSERT_TRUE(scope.active());
        std::uint32_t at = ram.word(gfx);
        put_texture_rectangle(ram, at, 16, 20, 48, 36);
        ram.set_word(gfx, at);
    }
    std::uint32_t at = ram.word(gfx);
    put_texture_rectangle(ram, at, 16, 20, 48, 36);
    ram.set_word(gfx, at);

    const FixedRect game(64, 80, 192, 144);
    const FixedRect moved(64 + c.dx, 80 + c.dy, 192 + c.dx, 144 + c.dy);
    expect_calls(walk(ram, begin, c.width, c.height),
                 {{moved, 0, 0, screen(c.width, c.height), 0, 0x400, 0},
                  {game, no_origin, no_origin, screen(c.width, c.height), no_origin, no_origin, 0}});
}

INSTANTIATE_TEST_SUITE_P(Screens, WidescreenHudDecode,
                         testing::Values(HudCase{PalScreen::low_resolution, 320, 240, -24, 4},
                                         HudCase{PalScreen::high_resolution, 640, 544, -48, 8}),
                         [](const testing::TestParamInfo<HudCase>& info) {
                             return info.param.screen == PalScreen::low_resolution ? "LowResolution" : "HighResolution";
                         });

// The screen fill inside its scope draws with the wide scissor and rectangle
// aspect 1; the fill after the scope with the game's scissor and aspect 0.
TEST_F(WidescreenDecode, ScreenFillScopeWidensTheScissor) {
    SyntheticGuestRam ram;
    test_support::set_pal_screen(ram, PalScreen::low_resolution);
    test_support::set_pal_gfx(ram, 0x100);
    const std::uint32_t begin = ram.word(gfx);
    const std::uint32_t fill = 0xF6000000u | (1276u << 12) | 956u;
    {
        const kesvara::PalScreenFillScope scope(ram.span(), true);
        ASSERT_TRUE(scope.active());
        const std::uint32_t at = ram.word(gfx);
        ram.set_word(at, fill);
        ram.set_word(at + 4, 0);
        ram.set_word(gfx, at + 8);
    }
    const std::uint32_t at = ram.word(gfx);
    ram.set_word(at, fill);
    ram.set_word(at + 4, 0);
    ram.set_word(gfx, at + 8);

    const FixedRect whole(0, 0, 1276, 956);
    expect_calls(walk(ram, begin, 320, 240), {{whole, no_origin, no_origin, screen(320, 240), 0, 0x400, 1},
                                              {whole, no_origin, no_origin, screen(320, 240), no_origin, no_origin, 0}});
}

// The kind-3 background: its 40 tiles with the wide scissor and rectangle
// aspect 2, and before each of the 16 tiles at the screen's edges a strip of
// one texel column: on the left from 1 pixel left of the wide screen's left
// edge (origin 0) to x = 1, on the right from x = 319 to 1 pixel past the
// wide screen's right edge (origin 0x400), with an S step of 0.
TEST_F(WidescreenDecode, BackgroundScopeEdgeStripsBesideTheTiles) {
    SyntheticGuestRam ram;
    test_support::set_pal_screen(ram, PalScreen::low_resolution);
    test_support::set_pal_gfx(ram, 0x100);
    test_support::put_supplied(ram, "pal_background_7_w");
    test_support::put_supplied(ram, "pal_background_7_v");
    const std::uint32_t object = 0x8013C47Cu;
    ram.set_byte(object + 4, 1);
    ram.set_word(object + 0x14, 0x80086FECu);
    ram.set_word(object + 0x30, 0x80086BC0u);
    ram.set_word(object + 0x28, 0x3F800000u);
    ram.set_word(object + 0x2C, 0x3F800000u);
    // The game's setup list the drawing calls first: nothing but its end.
    ram.set_word(0x8009CB78u, 0xDF000000u);
    ram.set_word(0x8009CB7Cu, 0);

    const std::uint32_t begin = ram.word(gfx);
    std::vector<Expected> expected;
    const FixedRect scissor = screen(320, 240);
    {
        const kesvara::PalBackgroundScope scope(ram.span(), true, object);
        ASSERT_TRUE(scope.active());
        ASSERT_EQ(scope.kind(), 3u);
        std::uint32_t at = ram.word(gfx);
        const auto put = [&ram, &at](std::uint32_t w0, std::uint32_t w1) {
            ram.set_word(at, w0);
            ram.set_word(at + 4, w1);
            at += 8;
        };
        put(0xDE000000u, 0x8009CB78u);
        for (std::uint32_t l = 0; l < 40; ++l) {
            put(0xE7000000u, 0);
            put(0xF5100000u, 0x07000000u);
            put(0xFD100000u, ram.word(0x80086FECu + 8 + 12 * l));
            put(0xF3000000u, 0x073FF100u);
            const std::uint32_t x = l <= 34 ? (l / 7) * 64 : (l - 35) * 64;
            const std::uint32_t y = l <= 34 ? (l % 7) * 32 : 224;
            const std::uint32_t bottom = l <= 34 ? y + 31 : 239;
            const std::uint32_t height = l <= 34 ? 32 : 16;
            const auto top4 = std::int32_t(4 * y), bottom4 = std::int32_t(4 * (y + height));
            if (x == 0) expected.push_back({FixedRect(-4, top4, 4, bottom4), 0, no_origin, scissor, 0, 0x400, 2});
            if (x == 256)
                expected.push_back({FixedRect(1276, top4, 4 + 1280, bottom4), no_origin, 0x400, scissor, 0, 0x400, 2});
            put_texture_rectangle(ram, at, x, y, x + 63, bottom, 0x10000400u, l <= 34 ? 0x7C00u : 0x7E00u);
            expected.push_back({FixedRect(std::int32_t(4 * x), top4, std::int32_t(4 * (x + 63)),
                                          std::int32_t(4 * bottom)),
                                no_origin, no_origin, scissor, 0, 0x400, 2});
        }
        ram.set_word(gfx, at);
    }
    std::uint32_t at = ram.word(gfx);
    put_texture_rectangle(ram, at, 0, 0, 63, 31, 0x10000400u);
    ram.set_word(gfx, at);
    expected.push_back({FixedRect(0, 0, 252, 124), no_origin, no_origin, scissor, no_origin, no_origin, 0});

    const std::vector<DrawCall> calls = walk(ram, begin, 320, 240);
    expect_calls(calls, expected);
    std::size_t strips = 0;
    for (const DrawCall& call : calls) strips += call.rectDsdx == 0 ? 1 : 0;
    EXPECT_EQ(strips, 16u);
}

// The sky's tiles squeezed about the screen's centre inside the bracket that
// sets rectangle aspect 1: a tile at x gives the corners 4 × (160 + 3/4 ×
// (x − 160)) and 48 pixels further, with the S step of 4/3 texel per pixel;
// after the bracket the aspect is 0 again.
TEST_F(WidescreenDecode, SkyTilesInsideTheAspectBracket) {
    SyntheticGuestRam ram;
    test_support::set_pal_screen(ram, PalScreen::low_resolution);
    test_support::set_pal_gfx(ram, 0x100);
    for (std::uint32_t row = 0; row < 24; ++row) {
        const std::uint32_t even = row <= 9 ? 0 : row <= 16 ? 2 * row - 18 : 14;
        for (std::uint32_t column = 0; column < 14; ++column)
            ram.set_byte(0x8008384Cu + 14 * row + column, static_cast<std::uint8_t>(even + (column & 1)));
    }
    const std::uint32_t begin = ram.word(gfx);
    std::vector<Expected> expected;
    const FixedRect scissor = screen(320, 240);
    {
        const kesvara::PalSkyWriteScope scope(ram.span(), true);
        ASSERT_TRUE(scope.active());
        kesvara_pal_sky_aspect(ram.rdram(), true);
        std::uint32_t head = ram.word(gfx);
        for (const std::int32_t x : {0, 64, 128, 192, 256}) {
            head = kesvara_pal_sky_emit(ram.rdram(), head, x, 40, 0, false);
            // 4 × (160 + 3/4 × (x − 160)) in 10.2 units.
            const std::int32_t left = 4 * 160 + 3 * (x - 160);
            expected.push_back({FixedRect(left, 160, left + 192, 4 * 72), no_origin, no_origin, scissor, no_origin,
                                no_origin, 1});
        }
        ram.set_word(gfx, head);
        kesvara_pal_sky_aspect(ram.rdram(), false);
    }
    std::uint32_t at = ram.word(gfx);
    put_texture_rectangle(ram, at, 0, 0, 63, 31);
    ram.set_word(gfx, at);
    expected.push_back({FixedRect(0, 0, 252, 124), no_origin, no_origin, scissor, no_origin, no_origin, 0});

    const std::vector<DrawCall> calls = walk(ram, begin, 320, 240);
    expect_calls(calls, expected);
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].rectDsdx, 0x1555) << i;
}

}  // namespace
