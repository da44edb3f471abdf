// The score-flag and radar-marker hooks through the program's dispatcher,
// around fake game routines in the overlays the game loads them from.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <cstdint>
#include <vector>

#include "guest/guest.h"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/pal_patches.hpp"
#include "kesvara/port_hooks.hpp"
#include "support/fake_game_routines.hpp"
#include "support/menu_canvas_recorder.hpp"
#include "support/process.hpp"
#include "support/synthetic_pal_hud.hpp"

namespace {

using test_support::PalScreen;
using test_support::SyntheticGuestRam;

constexpr std::uint32_t score_flags = 0x8023A510u;
constexpr std::uint32_t training_marker = 0x802A4DC0u;
constexpr std::uint32_t projected_marker = 0x802A4F78u;
constexpr std::uint32_t screen_fill = 0x800019FCu;
constexpr std::uint32_t sky = 0x80035CC0u;
constexpr std::uint32_t intro = 0x801ADD44u;
// Holds the intro's own write pointer, separate from the one at gfx.
constexpr std::uint32_t intro_pointer = 0x801B77C0u;
// Holds the address where the next command goes. The fake routines write there and move it on, so
// the tests measure added commands as the difference of this word before and after a call.
constexpr std::uint32_t gfx = 0x8009E0C8u;

// The fake routines work through this pointer rather than their rdram argument. Match sets it, and
// it is valid only while that Match lives.
SyntheticGuestRam* game_ram = nullptr;

// The game's score flags: two commands of its own at the write pointer.
void game_score_flags(std::uint8_t*, guest_context*) {
    const std::uint32_t at = game_ram->word(gfx);
    game_ram->set_word(at, 0xE7000000u);
    game_ram->set_word(at + 4, 0);
    game_ram->set_word(at + 8, 0xE4000000u);
    game_ram->set_word(at + 12, 0);
    game_ram->set_word(gfx, at + 16);
}
// The game's full-screen fill: one fill rectangle.
void game_screen_fill(std::uint8_t*, guest_context*) {
    const std::uint32_t at = game_ram->word(gfx);
    game_ram->set_word(at, 0xF6000000u);
    game_ram->set_word(at + 4, 0);
    game_ram->set_word(gfx, at + 8);
}
// The game's sky: one command.
void game_sky(std::uint8_t*, guest_context*) {
    const std::uint32_t at = game_ram->word(gfx);
    game_ram->set_word(at, 0xE4000000u);
    game_ram->set_word(at + 4, 0);
    game_ram->set_word(gfx, at + 8);
}
// The game's intro routine: the list of intro row 1 with the alpha in a3.
void game_intro(std::uint8_t*, guest_context* ctx) {
    // Writes the list afresh at the pointer, then replaces its byte 15 with the low byte of a3,
    // and so leaves a list that differs from the supplied one in the alpha alone. The list is 4536
    // bytes long.
    const std::uint32_t at = game_ram->word(intro_pointer);
    test_support::put_supplied(*game_ram, "pal_intro_1_list", at);
    game_ram->set_byte(at + 15, static_cast<std::uint8_t>(ctx->r7));
    game_ram->set_word(intro_pointer, at + 4536);
}
// The game's radar marker routines: one marker rectangle at the radar pointer.
void game_marker(std::uint8_t*, guest_context*) {
    const std::uint32_t at = game_ram->word(test_support::pal_radar_pointer);
    // The screen's mode byte chooses between the high-resolution and low-resolution form of the
    // marker.
    const bool high = game_ram->byte(0x8013B42Au) == 1;
    const auto words = test_support::pal_radar_marker(high, 800, 400, 0x0100, 0x0200);
    for (std::uint32_t i = 0; i < 6; ++i) game_ram->set_word(at + 4 * i, words[i]);
    // Six words make 24 bytes, which the hook's test expects the pointer to move by in both
    // settings.
    game_ram->set_word(test_support::pal_radar_pointer, at + 24);
}

// In a child: the two overlays registered and loaded, the hooks installed,
// a match on the low-resolution screen.
struct Match {
    // The sections are registered and loaded before the hooks are installed and before any call,
    // since get_function finds the fake routines through that registry. The reports are cleared
    // last, so a test sees only those from its own calls.
    Match() {
        game_ram = &ram;
        auto& registry = kesvara::section_registry();
        for (const auto& section :
             {test_support::fake_resident_section(0x40000, {{screen_fill, game_screen_fill}, {sky, game_sky}}),
              test_support::fake_overlay_section(0x2C99E0u, 0x801AD820u, 0x10000, {{intro, game_intro}}),
              test_support::fake_overlay_section(0x4A6820u, 0x80230590u, 0x30000, {{score_flags, game_score_flags}}),
              test_support::fake_overlay_section(0x376010u, 0x802A4380u, 0x2000,
                                                 {{training_marker, game_marker}, {projected_marker, game_marker}})}) {
            test_support::register_fake_section(registry, section);
            test_support::load_fake_section(registry, section);
        }
        kesvara::install_port_hooks();
        test_support::set_pal_hud(ram, PalScreen::low_resolution);
        test_support::set_pal_gfx(ram, 0x100);
        test_support::menu_canvas_reports().clear();
    }
    // Changes a process-wide setting, so each test sets it in its own child before the call it
    // checks.
    static void set_aspect(std::uint32_t aspect) {
        kesvara::GraphicsSettings settings;
        settings.aspect_ratio = aspect;
        kesvara::platform::set_render_settings(settings);
    }
    // Goes through the program's own dispatcher with a new context each time, so only RAM and the
    // reports carry over from one call to the next. The default arguments suit routines whose
    // fakes read no registers.
    void call(std::uint32_t address, std::uint64_t a0 = 0, std::uint64_t a1 = 0) {
        guest_context ctx{};
        ctx.r4 = a0;
        ctx.r5 = a1;
        get_function(address)(ram.rdram(), &ctx);
    }

    // Members are built before the constructor body runs, so the profile is in place before the
    // hooks are installed, and it outlives the RAM declared after it.
    test_support::UseSyntheticWidescreenProfile profile;
    SyntheticGuestRam ram;
};

constexpr std::uint64_t list_pointer = 0xFFFFFFFF8009E0C8u;  // a0 as the game passes it
// The low byte is zero, which leaves room for a1: a call with a1 = 2 is reported under the tag
// ending in 02.
constexpr std::uint64_t tag = 0x53434F5245464C00u;

// The placement needs all three conditions: the 16:9 setting, a0 equal to the list pointer, and a1
// of 0 or 1. The last three cases each break one of them and must leave the game's commands alone,
// yet still be reported.
TEST(ScoreFlagsHook, PlacedOnTheWideScreenAndReportedInEverySetting) {
    struct Case {
        std::uint32_t aspect;
        std::uint64_t a0, a1;
        bool scope;
    };
    const Case cases[] = {
        {1, list_pointer, 0, true},  {1, list_pointer, 1, true},          {0, list_pointer, 1, false},
        {1, list_pointer, 2, false}, {1, 0xFFFFFFFF8009E0CCu, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aspect << ' ' << std::hex << c.a0 << ' ' << c.a1);
        test_support::expect_child_ok([c] {
            Match match;
            Match::set_aspect(c.aspect);
            const std::uint32_t begin = match.ram.word(gfx);
            match.call(score_flags, c.a0, c.a1);
            const std::uint32_t end = match.ram.word(gfx);
            // Placed, the list grows by 88 bytes: 48 to open, the game's 16, and 24 to close.
            // Otherwise only the game's 16 are there.
            CHILD_CHECK_EQ(end - begin, c.scope ? 48u + 16u + 24u : 16u);
            // The game's commands follow the open sequence; the alignment is record 30's.
            CHILD_CHECK_EQ(match.ram.word(begin + (c.scope ? 48 : 0)), 0xE7000000u);
            if (c.scope) {
                CHILD_CHECK_EQ(match.ram.word(begin), 0xE0525464u);
                CHILD_CHECK_EQ(match.ram.word(begin + 36), 0u);           // origin 0 at both corners
                // Two signed 16-bit halves: 0xFFE8 is -24 and 0x0004 is 4.
                CHILD_CHECK_EQ(match.ram.word(begin + 40), 0xFFE80004u);  // (-24, 4)
                // Commands are 8 bytes long, so this is the first word of the last one in the
                // close sequence.
                CHILD_CHECK_EQ(match.ram.word(end - 8), 0x64000018u);
            }
            // The reported range runs from the first open command to the end of the close
            // sequence, or covers just the game's commands when nothing is placed. Comparing the
            // whole vector also proves that there is exactly one report.
            const std::vector<test_support::MenuCanvasReport> expected{{tag | c.a1, begin, end, true}};
            CHILD_CHECK(test_support::menu_canvas_reports() == expected);
        });
    }
}

TEST(RadarMarkerHooks, BothRoutinesMoveTheirMarkerOnlyAtSixteenNine) {
    // Both addresses lead to the same fake routine, so a difference between them could come only
    // from their hooks.
    for (std::uint32_t routine : {training_marker, projected_marker}) {
        for (std::uint32_t aspect : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << std::hex << routine << ' ' << aspect);
            test_support::expect_child_ok([routine, aspect] {
                Match match;
                Match::set_aspect(aspect);
                const std::uint32_t marker = test_support::set_pal_radar(match.ram, 0);
                match.call(routine);
                // The marker is changed in place, so the pointer moves by the game's 24 bytes and
                // no command is added.
                CHILD_CHECK_EQ(match.ram.word(test_support::pal_radar_pointer), marker + 24);
                const auto game = test_support::pal_radar_marker(false, 800, 400, 0x0100, 0x0200);
                if (aspect == 0) {
                    // At 4:3 all six words must be exactly what the game wrote.
                    for (std::uint32_t i = 0; i < 6; ++i) CHILD_CHECK_EQ(match.ram.word(marker + 4 * i), game[i]);
                    return;
                }
                // Moved up by 4 (10.2), texture offset by 7, steps 0x03E0.
                CHILD_CHECK_EQ(match.ram.word(marker), (game[0] & ~0xFFFu) | (400 + 32 - 4));
                CHILD_CHECK_EQ(match.ram.word(marker + 4), (game[1] & ~0xFFFu) | (400 - 4));
                // 0x0100 + 7 and 0x0200 + 7, packed into one word.
                CHILD_CHECK_EQ(match.ram.word(marker + 12), 0x01070207u);
                CHILD_CHECK_EQ(match.ram.word(marker + 20), 0x03E003E0u);
            });
        }
    }
}

TEST(ScreenFillHook, TheFillCoversTheWideScreenAtSixteenNine) {
    for (std::uint32_t aspect : {0u, 1u}) {
        SCOPED_TRACE(aspect);
        test_support::expect_child_ok([aspect] {
            Match match;
            Match::set_aspect(aspect);
            const std::uint32_t begin = match.ram.word(gfx);
            match.call(screen_fill);
            const std::uint32_t end = match.ram.word(gfx);
            // At 16:9 the game's 8-byte fill stands between 40 bytes of opening and 16 of closing
            // commands, 64 in all.
            CHILD_CHECK_EQ(end - begin, aspect == 1 ? 40u + 8u + 16u : 8u);
            CHILD_CHECK_EQ(match.ram.word(begin + (aspect == 1 ? 40 : 0)), 0xF6000000u);
            if (aspect == 1) {
                // Offset 32 is the last command of the 40-byte opening, directly before the game's
                // fill.
                CHILD_CHECK_EQ(match.ram.word(begin + 32), 0x64000033u);
                CHILD_CHECK_EQ(match.ram.word(begin + 36), 1u);
                CHILD_CHECK_EQ(match.ram.word(end - 8), 0x64000018u);
            }
        });
    }
}

// A build without the sky patch's source runs the game's sky even when the
// preflight passes.
TEST(SkyHook, WithoutThePatchTheGamesSky) {
    test_support::expect_child_ok([] {
        Match match;
        Match::set_aspect(1);
        for (std::uint32_t row = 0; row < 24; ++row) {
            // Builds a table of 24 rows of 14 bytes, each row alternating an even value and the
            // next odd one. Rows 0 to 9 use 0 and 1, rows 10 to 16 climb by two from 2 to 14, and
            // the rest stay at 14 and 15. Row 12, for example, is 6, 7, 6, 7 and so on. The
            // subtraction cannot wrap, since it is reached only from row 10 up.
            const std::uint32_t even = row <= 9 ? 0 : row <= 16 ? 2 * row - 18 : 14;
            for (std::uint32_t column = 0; column < 14; ++column)
                match.ram.set_byte(0x8008384Cu + 14 * row + column, static_cast<std::uint8_t>(even + (column & 1)));
        }
        // States the condition the test rests on: with a patch present the checks below would not
        // describe the fallback.
        CHILD_CHECK(kesvara::pal_wide_sky_patch() == nullptr);
        const std::uint32_t begin = match.ram.word(gfx);
        match.call(sky);
        // One 8-byte command, so the hook has added nothing around the game's sky.
        CHILD_CHECK_EQ(match.ram.word(gfx), begin + 8);
        CHILD_CHECK_EQ(match.ram.word(begin), 0xE4000000u);
    });
}

TEST(IntroCanvasHook, StripsAtSixteenNineAndTheReportInEverySetting) {
    for (std::uint32_t aspect : {0u, 1u}) {
        SCOPED_TRACE(aspect);
        test_support::expect_child_ok([aspect] {
            Match match;
            Match::set_aspect(aspect);
            // The same data is supplied in both settings, so the aspect alone decides whether the
            // strips are added.
            test_support::put_intro_canvas_code(match.ram);
            test_support::put_supplied(match.ram, "pal_intro_header");
            for (const char* s : {"a", "b", "c", "d"}) test_support::put_supplied(match.ram, std::string("pal_intro_1_") + s);
            const std::uint32_t start = 0x800D8000u;
            match.ram.set_word(intro_pointer, start);
            // Filled in by hand because Match::call passes only two arguments and the intro takes
            // four.
            guest_context ctx{};
            ctx.r4 = 0xFFFFFFFF801B7608u;
            ctx.r5 = 0xFFFFFFFF801AE080u;
            ctx.r6 = 0xFFFFFFFF801AE280u;
            // The fake routine stores this as the list's alpha, so the hook meets a list with a
            // changed byte and must still accept it.
            ctx.r7 = 77;
            get_function(intro)(match.ram.rdram(), &ctx);
            const std::uint32_t end = match.ram.word(intro_pointer);
            // The 104 bytes of strips come after the game's list, which keeps its place and
            // length.
            CHILD_CHECK_EQ(end, start + 4536 + (aspect == 1 ? 104u : 0u));
            if (aspect == 1) {
                CHILD_CHECK_EQ(match.ram.word(start + 4536), 0xE0525464u);
                CHILD_CHECK_EQ(match.ram.word(start + 4536 + 40), 0x64000002u);
            }
            // The first argument serves as the report's tag, and the end includes the strips when
            // they were added.
            const std::vector<test_support::MenuCanvasReport> expected{{0xFFFFFFFF801B7608u, start, end, true}};
            CHILD_CHECK(test_support::menu_canvas_reports() == expected);
        });
    }
}

}  // namespace
