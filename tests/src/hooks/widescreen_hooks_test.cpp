/*
 * Checks that three hooks widen the game's 4:3 culling values for a 16:9 setting and leave them
 * alone otherwise. Fake game routines write known 4:3 values into synthetic RAM and record their
 * calls in one shared record, and a small dispatcher leads each call through the hook that wraps
 * the routine. A test sets the aspect, calls the hooks by address and compares RAM, the record or
 * the child's stderr. Tests that register the fakes run in a child process, because the section
 * registry, the settings and the record belong to the process. One more test covers the marker
 * aspect function, which needs no RAM.
 */
#include "kesvara/widescreen_hooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/widescreen_culling.hpp"
#include "support/fake_game_routines.hpp"
#include "support/process.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

using test_support::PalScreen;
using test_support::SyntheticGuestRam;

// Given as bit patterns so that the exact comparisons below do not depend on how a literal or a
// division rounds.
const float four_thirds = std::bit_cast<float>(0x3FAAAAABu);
const float sixteen_ninths = std::bit_cast<float>(0x3FE38E39u);

constexpr std::uint32_t far_test = 0x80022D90u;
constexpr std::uint32_t visibility = 0x80023488u;
constexpr std::uint32_t world_corners = 0x80024A10u;

// The hook rows of the culling hooks, as the game's profile has them.
struct CullingProfile {
    // A null section puts no condition on the row, and the handlers are filled in here, so these
    // hooks resolve without install_port_hooks.
    static constexpr std::array<kesvara::HookRow, 3> hooks{{
        {far_test, nullptr, kesvara::test_wide_far_visibility},
        {visibility, nullptr, kesvara::update_wide_visibility},
        {world_corners, nullptr, kesvara::update_wide_world_corners},
    }};
    // The tests use no services, so both service tables are empty and their lookups answer null.
    static constexpr std::array<std::uint32_t, 0> pak_services{};
    static guest_function* pak_service(std::uint32_t) { return nullptr; }
    static constexpr std::array<std::uint32_t, 0> bound_services{};
    static guest_function* bound_service(std::uint32_t) { return nullptr; }
};

// The fake routines and the checks take their addresses from this one layout, so they read and
// write the same fields.
const kesvara::WidescreenGuestLayout layout = kesvara::pal_widescreen_layout(1.0f);

// The game's routines rewrite their values in the 4:3 form on every call, as
// the hooks rely on; each records what it saw of the far extent and that it ran.
struct Seen {
    int far_test_calls = 0;
    int visibility_calls = 0;
    int corner_calls = 0;
    // The far width at the moment the game's routine ran, which tells whether the hook widened it
    // before or after that call.
    float far_width_seen = 0;
};
Seen seen;
// When set, the game's visibility update leaves camera bounds out of the 4:3 shape.
bool skewed_camera = false;

void game_far_test(std::uint8_t* rdram, guest_context*) {
    ++seen.far_test_calls;
    seen.far_width_seen = runtime::read_f32(rdram, layout.far_width);
}
// Leaves camera bounds of 90 by 120 and far extents of 3000 by 4000. When skewed the camera is 90
// by 90, a ratio of 1, while the far extents keep their 4:3 shape.
void game_visibility(std::uint8_t* rdram, guest_context*) {
    ++seen.visibility_calls;
    runtime::write_f32(rdram, layout.aspect, four_thirds);
    runtime::write_f32(rdram, layout.camera_height, 90.0f);
    runtime::write_f32(rdram, layout.camera_width, skewed_camera ? 90.0f : 90.0f * four_thirds);
    runtime::write_f32(rdram, layout.far_height, 3000.0f);
    runtime::write_f32(rdram, layout.far_width, 3000.0f * four_thirds);
}
// One row for each of the x, y and z records. The first two x values, -2 and 3, have their
// midpoint at 0.5 and a half difference of -2.5, which the widening checks below work from.
const float corners[3][4] = {{-2.0f, 3.0f, -1.5f, 3.5f}, {1.25f, 1.0f, -1.0f, -1.25f}, {5.0f, 5.0f, 4.0f, 4.0f}};
void game_world_corners(std::uint8_t* rdram, guest_context*) {
    ++seen.corner_calls;
    const std::uint32_t records[3] = {layout.corner_rays_x, layout.corner_rays_y, layout.corner_rays_z};
    for (int r = 0; r < 3; ++r)
        for (std::uint32_t i = 0; i < 4; ++i) runtime::write_f32(rdram, records[r] + 4 * i, corners[r][i]);
}

// In a child: the game's routines registered in the process's registry at
// their addresses in the resident section and loaded; the dispatcher over the
// culling rows gives the hooks.
struct Game {
    // Runs two of the fake routines directly, so RAM holds 4:3 values before any hook is called,
    // then clears the record so that only calls made by the test are counted. A test that wants
    // the skewed camera must set the flag after this, or the starting values would be skewed too.
    Game() {
        const test_support::FakeSection resident = test_support::fake_resident_section(
            0x30000, {{far_test, game_far_test}, {visibility, game_visibility}, {world_corners, game_world_corners}});
        test_support::register_fake_section(kesvara::section_registry(), resident);
        test_support::load_fake_section(kesvara::section_registry(), resident);
        test_support::set_pal_screen(ram, PalScreen::low_resolution);
        game_visibility(ram.rdram(), &ctx);
        game_world_corners(ram.rdram(), &ctx);
        seen = {};
    }
    // Resolves the address on every call, as a call from the game would, and fails the child if no
    // row answers. The context is shared by all calls of one Game.
    void call(std::uint32_t address) {
        guest_function* hook = dispatch.resolve(address);
        CHILD_CHECK(hook != nullptr);
        hook(ram.rdram(), &ctx);
    }
    // Here 0 stands for 4:3 and 1 for 16:9. The setting belongs to the process, and being static
    // this can be used without a Game.
    static void set_aspect(std::uint32_t aspect) {
        kesvara::GraphicsSettings settings;
        settings.aspect_ratio = aspect;
        kesvara::platform::set_render_settings(settings);
    }

    kesvara::GuestDispatch<CullingProfile> dispatch{kesvara::section_registry()};
    SyntheticGuestRam ram;
    guest_context ctx{};
};

// Counts occurrences of the text, not whole lines, so a prefix such as "[Render]" counts each
// message that carries it.
int count(const std::string& text, const std::string& line) {
    int n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

TEST(WidescreenHooks, DispatchResolvesTheHooks) {
    test_support::expect_child_ok([] {
        Game game;
        CHILD_CHECK(game.dispatch.resolve(far_test) == &kesvara::test_wide_far_visibility);
        CHILD_CHECK(game.dispatch.resolve(visibility) == &kesvara::update_wide_visibility);
        CHILD_CHECK(game.dispatch.resolve(world_corners) == &kesvara::update_wide_world_corners);
    });
}

// The program's dispatcher: the culling rows answer with the game's routines
// until the hook library installs its handlers, then with the hooks.
TEST(WidescreenHooks, InstalledIntoTheProgramsDispatcher) {
    // The order matters: the first lookups must come before install_port_hooks, since they show
    // that a row without a handler falls through to the game's routine.
    test_support::expect_child_ok([] {
        Game game;
        CHILD_CHECK(get_function(far_test) == &game_far_test);
        CHILD_CHECK(get_function(world_corners) == &game_world_corners);
        kesvara::install_port_hooks();
        CHILD_CHECK(get_function(far_test) == &kesvara::test_wide_far_visibility);
        CHILD_CHECK(get_function(visibility) == &kesvara::update_wide_visibility);
        CHILD_CHECK(get_function(world_corners) == &kesvara::update_wide_world_corners);
    });
}

// Every handler of the hook library fills a row of the game's table that waits
// for one, with the rule the row's routine needs.
TEST(PortHooks, FillRowsOfTheGamesTable) {
    struct Expected {
        std::uint32_t address;
        const char* section;  // null: always
    };
    // The section names the overlay or resident code that the row's rule asks for.
    const Expected rows[] = {
        {0x800019FCu, "resident"},
        {0x80022D90u, nullptr},
        {0x80023488u, nullptr},
        {0x80024A10u, nullptr},
        {0x80035CC0u, nullptr},
        {0x801ADD44u, "overlay_2c99e0_801ad820"},
        {0x8023A510u, "overlay_4a6820_80230590"},
        {0x802A4DC0u, "overlay_376010_802a4380"},
        {0x802A4F78u, "overlay_376010_802a4380"},
    };
    for (const Expected& expected : rows) {
        const auto* row = std::find_if(kesvara::PalGameProfile::hooks.begin(), kesvara::PalGameProfile::hooks.end(),
                                       [&](const kesvara::HookRow& r) { return r.address == expected.address; });
        // An assertion that stops the test, because the row is dereferenced on the next lines.
        ASSERT_NE(row, kesvara::PalGameProfile::hooks.end()) << std::hex << expected.address;
        EXPECT_EQ(row->handler, nullptr) << std::hex << expected.address;
        // Null is turned into a word first, since a std::string cannot be built from a null
        // pointer.
        EXPECT_EQ(row->section == nullptr ? std::string("always") : std::string(row->section),
                  expected.section == nullptr ? std::string("always") : std::string(expected.section))
            << std::hex << expected.address;
    }
    // The other direction: a handler whose address is not among the rows above would have no place
    // in the table.
    for (const kesvara::HookHandler& handler : kesvara::port_hook_handlers()) {
        EXPECT_NE(handler.handler, nullptr);
        EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows),
                                [&](const Expected& e) { return e.address == handler.address; }))
            << std::hex << handler.address;
    }
}

TEST(WidescreenHooks, FourByThreeOnlyRunsTheGame) {
    test_support::expect_child_ok([] {
        Game game;
        Game::set_aspect(0);
        // The fake routines write the same values that the constructor left, so comparing the
        // whole RAM shows any byte a hook changes by itself.
        const std::vector<std::uint8_t> copy = game.ram.bytes();
        for (std::uint32_t address : {far_test, visibility, world_corners}) game.call(address);
        CHILD_CHECK(game.ram.bytes() == copy);
        CHILD_CHECK(seen.far_test_calls == 1 && seen.visibility_calls == 1 && seen.corner_calls == 1);
    });
}

TEST(WidescreenHooks, WidenOncePerCallWithTheSettingReadAfresh) {
    test_support::expect_child_ok([] {
        Game game;
        // Going from 4:3 to 16:9 multiplies a width by (16/9) / (4/3), which is 4/3 again.
        const float factor = four_thirds;
        for (int frame = 0; frame < 20; ++frame) {
            // Every fifth frame the setting is 4:3: that frame keeps the game's values.
            const bool wide = frame % 5 != 4;
            Game::set_aspect(wide ? 1 : 0);
            game.call(visibility);
            // The game's routine resets the width to 120 on each call, so a wide frame gives 160
            // every time. A factor applied twice would give about 213.
            CHILD_CHECK_EQ(game.ram.f32(layout.camera_width), wide ? 90.0f * four_thirds * factor : 90.0f * four_thirds);
            CHILD_CHECK_EQ(game.ram.f32(layout.far_width), wide ? 3000.0f * four_thirds * factor : 3000.0f * four_thirds);
            // The far test sees the widened extent and leaves it as it is.
            game.call(far_test);
            // The visibility hook has already widened the extent, so the far test must recognise
            // the wide shape and not multiply it again.
            CHILD_CHECK_EQ(seen.far_width_seen, game.ram.f32(layout.far_width));
            game.call(world_corners);
            const double c0 = corners[0][0], c1 = corners[0][1];
            const double spread = wide ? factor : 1.0;
            // The spread about the midpoint is scaled and the midpoint stays: 0.5 - 2.5 * 4/3 is
            // about -2.83. The sum is done in double and rounded to float once, because the
            // comparison is exact.
            CHILD_CHECK_EQ(game.ram.f32(layout.corner_rays_x),
                           wide ? static_cast<float>((c0 + c1) / 2 + (c0 - c1) / 2 * spread) : corners[0][0]);
        }
        CHILD_CHECK(seen.visibility_calls == 20 && seen.far_test_calls == 20 && seen.corner_calls == 20);
    });
}

// No visibility call comes first, so the far width is still the 4000 from the constructor. The
// game's routine must see about 5333, which shows that the hook widens before it calls the game.
TEST(WidescreenHooks, FarTestWidensAnExtentTheGameLeftNarrow) {
    test_support::expect_child_ok([] {
        Game game;
        Game::set_aspect(1);
        game.call(far_test);
        CHILD_CHECK_EQ(seen.far_width_seen, 3000.0f * four_thirds * four_thirds);
    });
}

TEST(WidescreenHooks, EachRefusingHookPrintsItsLineOnce) {
    // Uses run_in_child because the printed text is needed as well as the exit status.
    const auto result = test_support::run_in_child([] {
        Game game;
        Game::set_aspect(1);
        // A changed video-mode word: the high-resolution screen is not recognised.
        test_support::set_pal_screen(game.ram, PalScreen::high_resolution);
        game.ram.set_word(0x80099040u + 4 * 7, 0);
        // Copied after the word is changed, so the comparison covers only what the hooks and
        // routines do.
        const std::vector<std::uint8_t> copy = game.ram.bytes();
        for (int frame = 0; frame < 50; ++frame) {
            for (std::uint32_t address : {far_test, visibility, world_corners}) game.call(address);
        }
        CHILD_CHECK(game.ram.bytes() == copy);
        // A refusing hook still has to run the game's routine, on all 50 frames.
        CHILD_CHECK(seen.far_test_calls == 50 && seen.visibility_calls == 50 && seen.corner_calls == 50);
    });
    ASSERT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    EXPECT_EQ(count(result.stderr_text,
                    "[Render] Original far-plane extents are outside the reviewed widescreen layout.\n"), 1);
    EXPECT_EQ(count(result.stderr_text,
                    "[Render] Original camera bounds are outside the reviewed widescreen layout.\n"), 1);
    EXPECT_EQ(count(result.stderr_text,
                    "[Render] Original camera corner rays are outside the reviewed widescreen layout.\n"), 1);
}

TEST(WidescreenHooks, LinesAreIndependent) {
    // Only the camera bounds leave their shape: only the visibility update
    // refuses, and only its line is printed.
    const auto result = test_support::run_in_child([] {
        Game game;
        Game::set_aspect(1);
        // Set inside the child, so the flag does not leak into other tests.
        skewed_camera = true;
        for (int frame = 0; frame < 10; ++frame) {
            for (std::uint32_t address : {visibility, far_test, world_corners}) game.call(address);
        }
        CHILD_CHECK_EQ(game.ram.f32(layout.camera_width), 90.0f);
        // The corner rays are still widened, to about -2.83, although the camera bounds were
        // refused.
        CHILD_CHECK_EQ(game.ram.f32(layout.corner_rays_x), static_cast<float>(0.5 + -2.5 * double{four_thirds}));
    });
    ASSERT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    EXPECT_EQ(count(result.stderr_text, "[Render] Original camera bounds are outside the reviewed widescreen layout.\n"),
              1);
    // Counts every render message, so a line from either of the other two hooks would fail here.
    EXPECT_EQ(count(result.stderr_text, "[Render]"), 1) << result.stderr_text;
}

TEST(MarkerAspect, SixteenNinthsForTheGamesFourThirds) {
    struct Case {
        std::uint32_t aspect_setting;
        float in;
        float out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1, four_thirds, sixteen_ninths}, {1, 1.33333f, sixteen_ninths}, {1, 1.333343f, sixteen_ninths},
        {1, 1.3334f, 1.3334f},            {1, 1.0f, 1.0f},               {0, four_thirds, four_thirds},
        {0, 1.33333f, 1.33333f},
    };
    for (const Case& c : cases) {
        Game::set_aspect(c.aspect_setting);
        // Compares bits, so a value that is passed through must come back unchanged to the last
        // digit.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(kesvara_marker_aspect(c.in)), std::bit_cast<std::uint32_t>(c.out))
            << c.aspect_setting << ' ' << c.in;
    }
    // The last cases left the setting at 4:3. It goes back to 16:9 so that NaN and infinity meet
    // the branch that compares values.
    Game::set_aspect(1);
    EXPECT_TRUE(std::isnan(kesvara_marker_aspect(nan)));
    EXPECT_EQ(kesvara_marker_aspect(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
}

}  // namespace
