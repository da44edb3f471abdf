// The sky hook with a stand-in sky patch, translated by the patch rule from
// tests/src/hooks/stand_in_patches (the real patch comes with the game
// profile): at 16:9 with the preflight passed the patch draws, otherwise the
// game's routine.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "guest/guest.h"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/pal_patches.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/widescreen_sky.hpp"
#include "support/fake_game_routines.hpp"
#include "support/process.hpp"
#include "support/synthetic_guest_ram.hpp"

extern "C" void kesvara_pal_wide_sky(std::uint8_t* rdram, guest_context* ctx);

namespace {

// This program's patches: the stand-in in place of the build's.
const kesvara::PalPatchStandIns stand_ins{.wide_sky = kesvara_pal_wide_sky};
[[maybe_unused]] const kesvara::PalPatchStandIns* const replaced = kesvara::set_pal_patch_stand_ins(&stand_ins);

using test_support::PalScreen;
using test_support::SyntheticGuestRam;

constexpr std::uint32_t sky = 0x80035CC0u;
// Holds the address where the next display list command goes, so its change across a call gives
// the number of bytes written.
constexpr std::uint32_t gfx = 0x8009E0C8u;
constexpr std::uint32_t tile_map = 0x8008384Cu;
constexpr std::uint32_t stack_top = 0x80400000u;

// Not reset anywhere: each case runs in its own child process and so starts from 0.
int game_sky_calls = 0;
void game_sky(std::uint8_t*, guest_context*) { ++game_sky_calls; }

struct Game {
    explicit Game(PalScreen screen) {
        const auto resident = test_support::fake_resident_section(0x40000, {{sky, game_sky}});
        test_support::register_fake_section(kesvara::section_registry(), resident);
        test_support::load_fake_section(kesvara::section_registry(), resident);
        kesvara::install_port_hooks();
        test_support::set_pal_screen(ram, screen);
        test_support::set_pal_gfx(ram, 0x100);
        // Builds the tile map the patch accepts, 24 rows of 14 bytes. Rows 0 to 9 alternate 0 and
        // 1, rows 10 to 16 step up by two, and the rest alternate 14 and 15. Row 12 gives 2 * 12 -
        // 18 = 6, so its columns read 6, 7, 6, 7 and so on.
        for (std::uint32_t row = 0; row < 24; ++row) {
            const std::uint32_t even = row <= 9 ? 0 : row <= 16 ? 2 * row - 18 : 14;
            for (std::uint32_t column = 0; column < 14; ++column)
                ram.set_byte(tile_map + 14 * row + column, static_cast<std::uint8_t>(even + (column & 1)));
        }
    }
    // Starts from default settings, so a call also puts the other render settings back to their
    // defaults.
    static void set_aspect(std::uint32_t aspect) {
        kesvara::GraphicsSettings settings;
        settings.aspect_ratio = aspect;
        kesvara::platform::set_render_settings(settings);
    }
    void call() {
        guest_context ctx{};
        ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(stack_top));
        get_function(sky)(ram.rdram(), &ctx);
    }
    SyntheticGuestRam ram;
};

TEST(SkyHook, ThePatchDrawsTheWideSkyInsideTheAspectBracket) {
    for (PalScreen screen : {PalScreen::low_resolution, PalScreen::high_resolution}) {
        for (std::int32_t scroll : {0, 37, 511}) {
            SCOPED_TRACE(testing::Message() << (screen == PalScreen::high_resolution) << ' ' << scroll);
            test_support::expect_child_ok([screen, scroll] {
                Game game(screen);
                Game::set_aspect(1);
                game.ram.set_word(0x800BC1C0u, static_cast<std::uint32_t>(scroll));
                const std::uint32_t begin = game.ram.word(gfx);
                game.call();
                CHILD_CHECK_EQ(game_sky_calls, 0);
                // The bracket's begin, then the stand-in's eight tiles, then its end.
                std::vector<std::uint32_t> expected{0xE0525464u, 0x10000064u, 0x64000033u, 1};
                const bool high = screen == PalScreen::high_resolution;
                for (std::int32_t k = 0; k < 8; ++k) {
                    // Tiles are 64 apart and start one tile left of zero, less the scroll within a
                    // tile. Scroll 37 gives -101, -37 and so on to 347; scroll 511 keeps 63 and
                    // runs from -127 to 321. A rectangle that isn't valid adds no words.
                    const auto r = kesvara::pal_sky_rectangle(-(scroll & 63) - 64 + 64 * k, 0,
                                                              static_cast<std::uint32_t>(k & 1), high);
                    if (r.valid) expected.insert(expected.end(), r.words.begin(), r.words.end());
                }
                expected.push_back(0x64000033u);
                expected.push_back(0);
                const std::uint32_t end = game.ram.word(gfx);
                // The pointer must move by exactly the expected words, so an extra command fails
                // here even if the words compared below match.
                CHILD_CHECK_EQ(end - begin, 4 * expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i)
                    CHILD_CHECK_EQ(game.ram.word(begin + 4 * static_cast<std::uint32_t>(i)), expected[i]);
            });
        }
    }
}

TEST(SkyHook, TheGamesSkyOtherwise) {
    using Change = void (*)(Game&);
    // Each change breaks one condition of a state in which the patch would draw. The second puts 0
    // where row 12, column 3 held 7.
    const Change changes[] = {
        [](Game&) { Game::set_aspect(0); },
        [](Game& g) { g.ram.set_byte(tile_map + 14 * 12 + 3, 0); },
        [](Game& g) { test_support::set_pal_gfx(g.ram, 0x10000 - 2584); },
    };
    for (Change change : changes) {
        test_support::expect_child_ok([change] {
            Game game(PalScreen::low_resolution);
            // Set before the change, so that the first change can take the aspect back to 0.
            Game::set_aspect(1);
            change(game);
            const std::vector<std::uint8_t> copy = game.ram.bytes();
            game.call();
            CHILD_CHECK_EQ(game_sky_calls, 1);
            // game_sky writes nothing, so equal RAM means the hook left no trace of its own, not
            // even the start of a bracket.
            CHILD_CHECK(game.ram.bytes() == copy);
        });
    }
}

}  // namespace
