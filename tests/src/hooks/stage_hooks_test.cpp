// The stage, replay, placement, ball and PC Settings hooks. The stage setters
// are MIPS C translated by the game-generation tool, each calling the next by
// address through the call dispatch; the other hooks wrap native fakes in
// sections named as the game's overlays. The trackers' cuts and the ball's
// observation are recorded in order (stage_recorder.cpp).
#include "kesvara/stage_hooks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "guest/guest.h"
#include "kesvara/game_settings_menu.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/port_preferences.hpp"
#include "support/generated_game.hpp"
#include "kesvara/section_registry.hpp"
#include "stage_recorder.hpp"
#include "support/fake_game_routines.hpp"
#include "support/process.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "support/synthetic_options_screen.hpp"

using stage_test::Event;
using stage_test::Record;

// The synthetic game carries no osPfsInitPak of its own; the pak hook, which
// alone calls it, is not used here.
extern "C" void kesvara_original_80060DD0(std::uint8_t*, guest_context*) { std::abort(); }

namespace {

using test_support::SyntheticGuestRam;

// The stage byte of level n sits at 0x2E + 2 * n, followed by a byte its setter clears: level 3
// uses 0x34 and 0x35.
constexpr std::uint32_t record = 0x8013B418u;
// Each setter that returns multiplies this word by 8 and adds its level plus 1, so a test must
// zero it before the call whose order it checks.
constexpr std::uint32_t returns = 0x80100000u;

// One function per address, since a plain function pointer carries no state and the record must
// tell which routine ran. It leaves the context alone, so v0 keeps the value the call began with.
template <std::uint32_t Address>
void game_routine(std::uint8_t*, guest_context*) {
    stage_test::records().push_back({Event::game_routine, Address});
}

struct Game {
    // With loaded false the setters are registered but not loaded, while the overlay fakes below
    // are both in either case.
    explicit Game(bool loaded = true) {
        test_support::register_generated_game(loaded);
        auto& registry = kesvara::section_registry();
        using test_support::fake_overlay_section;
        // Each fake's address falls within its section: 0x802B718C lies between 0x802B57E0 and
        // 0x802B57E0 + 0x2000 = 0x802B77E0.
        for (const test_support::FakeSection& section : {
                 fake_overlay_section(0x287AB0u, 0x801DB100u, 0x10000u,
                                      {{0x801E68F0u, game_routine<0x801E68F0u>}, {0x801E78F4u, game_routine<0x801E78F4u>}}),
                 fake_overlay_section(0x4A6820u, 0x80230590u, 0x10000u, {{0x802388C8u, game_routine<0x802388C8u>}}),
                 fake_overlay_section(0x386080u, 0x802B57E0u, 0x2000u, {{0x802B718Cu, game_routine<0x802B718Cu>}}),
                 fake_overlay_section(0x3B47E0u, 0x8029EEA0u, 0x1000u, {{0x8029F2D8u, game_routine<0x8029F2D8u>}}),
             }) {
            test_support::register_fake_section(registry, section);
            test_support::load_fake_section(registry, section);
        }
        kesvara::install_port_hooks();
        ram.set_word(0x8009E02Cu, record);
        // Fills the ten stage bytes with 0xEE, so that a 0 read later was written by a setter and
        // isn't just fresh RAM.
        for (std::uint32_t offset = 0x2E; offset < 0x38; ++offset) ram.set_byte(record + offset, 0xEE);
    }
    // The call's v0 afterwards; it starts as `v0`.
    gpr call(std::uint32_t address, std::uint32_t a0 = 0, gpr v0 = 0) {
        // Leaves only this call's records to check afterwards; guest RAM, in contrast, carries
        // over from one call to the next.
        stage_test::records().clear();
        guest_context ctx{};
        ctx.r2 = v0;
        ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(a0));
        // The cast through int32_t keeps the sign in a wider register, as MIPS holds 32-bit
        // values: in 64 bits this is 0xFFFFFFFF80400000.
        ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80400000u));
        get_function(address)(ram.rdram(), &ctx);
        return ctx.r2;
    }
    SyntheticGuestRam ram;
};

// The reports that follow one setter. Comparing vectors makes their order count as well as their
// number.
const std::vector<Record> cuts{{Event::transform_cut}, {Event::menu_sprite_cut}, {Event::shadow_cut}};

std::vector<Record> concat(std::initializer_list<std::vector<Record>> parts) {
    std::vector<Record> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}


// Setting level 0 reaches the other four setters through the dispatch, so the hook of each one
// runs and adds its three cuts. The cuts don't name a level, so the returns word is what shows
// which setters ran and in what order.
TEST(StageHooks, ALevelZeroSetRunsFiveSettersWithFifteenCutsInnermostFirst) {
    test_support::expect_child_ok([] {
        Game game;
        game.ram.set_word(returns, 0);
        game.call(0x80003914u, 9);
        CHILD_CHECK_EQ(game.ram.byte(record + 0x2E), 9);
        for (std::uint32_t offset : {0x2Fu, 0x30u, 0x31u, 0x32u, 0x33u, 0x34u, 0x35u, 0x36u, 0x37u})
            CHILD_CHECK_EQ(game.ram.byte(record + offset), 0);
        CHILD_CHECK(stage_test::records() == concat({cuts, cuts, cuts, cuts, cuts}));
        // Every setter ran, innermost returning first: 5, 4, 3, 2, 1 in octal digits.
        CHILD_CHECK_EQ(game.ram.word(returns), 054321u);
    });
}

TEST(StageHooks, EachCutFollowsItsOwnSetter) {
    test_support::expect_child_ok([] {
        Game game;
        // Set level 3: two setters, six cuts; level 4 alone: three.
        game.ram.set_word(returns, 0);
        game.call(0x80003710u, 2);
        CHILD_CHECK(stage_test::records() == concat({cuts, cuts}));
        CHILD_CHECK(game.ram.byte(record + 0x34) == 2 && game.ram.byte(record + 0x36) == 0);
        // Level 4 returns first, so the word goes from 0 to 5 and then to 5 * 8 + 4 = 44, which is
        // 54 in octal.
        CHILD_CHECK_EQ(game.ram.word(returns), 054u);
        game.call(0x800036ACu, 3);
        CHILD_CHECK(stage_test::records() == cuts);
        // Stepping level 4 calls no setter: no cut. Stepping level 3 ends in
        // the level-4 setter: its three.
        game.call(0x80003A00u);
        CHILD_CHECK(stage_test::records().empty());
        CHILD_CHECK_EQ(game.ram.byte(record + 0x36), 4);
        // Level 3 goes from 2 to 3, and its call to the level 4 setter takes that level from 4
        // back to 0.
        game.call(0x80003A40u);
        CHILD_CHECK(stage_test::records() == cuts);
        CHILD_CHECK(game.ram.byte(record + 0x34) == 3 && game.ram.byte(record + 0x36) == 0);
    });
}

TEST(StageHooks, AnUnloadedSetterStopsTheProgram) {
    // Runs in a child because the call ends the process; the parent then checks the exit status
    // and error text.
    const test_support::ChildResult result = test_support::run_in_child([] {
        Game game(false);
        game.call(0x80003914u, 1);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.stderr_text.find("[Runtime] Verified original hook body is not active in the selected code map.\n"),
              std::string::npos)
        << result.stderr_text;
}

TEST(StageHooks, ReplayPlacementAndBallHooks) {
    test_support::expect_child_ok([] {
        Game game;
        // The replay routines get cuts on both sides, while the placement routine below gets them
        // only afterwards.
        for (std::uint32_t replay : {0x801E68F0u, 0x801E78F4u}) {
            game.call(replay);
            CHILD_CHECK(stage_test::records() == concat({cuts, {{Event::game_routine, replay}}, cuts}));
        }
        game.call(0x802388C8u);
        CHILD_CHECK(stage_test::records() == concat({{{Event::game_routine, 0x802388C8u}}, cuts}));
        game.call(0x802B718Cu);
        // The last record holds observed_record, which position_before put in its result, so it
        // shows that the hook handed the first report's observation on to the second.
        const std::vector<Record> ball{{Event::position_before, 0x2B57D0u, true},
                                       {Event::game_routine, 0x802B718Cu},
                                       {Event::position_after, stage_test::observed_record, true}};
        CHILD_CHECK(stage_test::records() == ball);
    });
}

TEST(StageHooks, ThePcSettingsRowOpensTheMenuWithTheCurrentSettings) {
    test_support::expect_child_ok([] {
        Game game;
        kesvara::GraphicsSettings graphics;
        graphics.aspect_ratio = 0;
        graphics.resolution = 4;
        graphics.refresh_rate = 2;
        graphics.fullscreen = true;
        graphics.filter_2d = 1;
        kesvara::platform::set_render_settings(graphics);
        static std::array<kesvara::platform::PortPreferences, 4> ports{};
        for (std::size_t p = 0; p < 4; ++p) {
            ports[p].vibration = p % 2 == 1;
            // Counts down from 3, so that each port gets a different family and a mix-up between
            // ports would show.
            ports[p].manual_family = static_cast<kesvara::platform::Family>(3 - p);
        }
        kesvara::platform::set_port_preference_access({[] { return ports; }, nullptr});

        // The game's Options screen, proven against a profile of the test's own.
        kesvara::PalOptionsProfile profile{};
        test_support::put_options_screen(game.ram, profile);
        // Hands over the profile's address once put_options_screen has run; the profile has to
        // outlive the calls below.
        kesvara::profile_detail::use_pal_options_profile(&profile);
        // No Options screen, or the cursor on another row: the game's routine.
        for (std::optional<std::uint8_t> cursor : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{5},
                                                  std::optional<std::uint8_t>{0}}) {
            game.ram.set_byte(0x8012DE74u, cursor ? 1 : 0);
            // With no cursor given the row is still 6, the one that opens the menu, so the 0 in
            // the screen byte alone rules the entry out. For 5 and 0 the screen byte is 1 and the
            // row is what rules it out.
            game.ram.set_byte(0x802B1090u, cursor.value_or(6));
            CHILD_CHECK(kesvara::pal_options_entry(game.ram.span()).has_value() == cursor.has_value());
            game.call(0x8029F2D8u);
            const std::vector<Record> game_only{{Event::game_routine, 0x8029F2D8u}};
            CHILD_CHECK(stage_test::records() == game_only);
            CHILD_CHECK(!kesvara::game_settings_menu().active());
        }
        game.ram.set_byte(0x8012DE74u, 1);
        game.ram.set_byte(0x802B1090u, 6);
        // The game's v0 is the menu's answer: opened, then refused while open.
        constexpr gpr stale = 0x5A5A5A5A;
        // stale is neither 1 nor 0, so a hook that left v0 as it was would fail both this check
        // and the one for the second call.
        CHILD_CHECK_EQ(game.call(0x8029F2D8u, 0, stale), gpr{1});
        CHILD_CHECK(stage_test::records().empty());
        const kesvara::GameSettingsSnapshot menu = kesvara::game_settings_menu().snapshot();
        CHILD_CHECK(menu.active);
        CHILD_CHECK_EQ(menu.port, kesvara::platform::active_input_port());
        kesvara::GameSettingsDraft expected;
        expected.graphics = graphics;
        expected.vibration = {false, true, false, true};
        expected.family = {kesvara::platform::Family::nintendo_switch, kesvara::platform::Family::playstation,
                           kesvara::platform::Family::xbox, kesvara::platform::Family::automatic};
        // On opening, the saved and edited drafts match, and both hold the render settings and
        // port preferences set above.
        CHILD_CHECK(menu.saved_draft == expected && menu.edited_draft == expected);
        CHILD_CHECK_EQ(game.call(0x8029F2D8u, 0, stale), gpr{0});
        // A refused call doesn't fall back to the game's routine, and the open menu stays open.
        CHILD_CHECK(stage_test::records().empty());
        CHILD_CHECK(kesvara::game_settings_menu().active());
    });
}

}  // namespace
