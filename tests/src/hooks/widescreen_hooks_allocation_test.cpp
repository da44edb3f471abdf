// Steady frames of the widescreen hooks and scopes allocate nothing, with
// every proof passing: the culling hooks, the score flags placed on the
// high-resolution screen (digests of the game's code and radar table), the
// intro strips (digests over lists longer than 4 KiB), the radar markers, the
// screen fill and a background identified and drawn in its scope. Every
// operator new of this binary is counted while counting is on, so this runs as
// a binary of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "guest/guest.h"
#include "guest/guest_memory.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_culling.hpp"
#include "support/allocation_counter.hpp"
#include "support/fake_game_routines.hpp"
#include "support/menu_canvas_recorder.hpp"
#include "support/synthetic_pal_hud.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace {

using test_support::PalScreen;
using test_support::SyntheticGuestRam;

constexpr std::uint32_t far_test = 0x80022D90u;
constexpr std::uint32_t visibility = 0x80023488u;
constexpr std::uint32_t world_corners = 0x80024A10u;
constexpr std::uint32_t screen_fill = 0x800019FCu;
constexpr std::uint32_t score_flags = 0x8023A510u;
constexpr std::uint32_t training_marker = 0x802A4DC0u;
constexpr std::uint32_t intro = 0x801ADD44u;
constexpr std::uint32_t intro_pointer = 0x801B77C0u;
constexpr std::uint32_t gfx = 0x8009E0C8u;
constexpr std::uint32_t intro_list = 0x800D8000u;

SyntheticGuestRam* game_ram = nullptr;
const kesvara::WidescreenGuestLayout layout = kesvara::pal_widescreen_layout(1.0f);

// The game's culling routines leave their values in the 4:3 form.
void game_culling(std::uint8_t* rdram, guest_context*) {
    const float four_thirds = 4.0f / 3.0f;
    runtime::write_f32(rdram, layout.aspect, four_thirds);
    runtime::write_f32(rdram, layout.camera_height, 90.0f);
    runtime::write_f32(rdram, layout.camera_width, 90.0f * four_thirds);
    runtime::write_f32(rdram, layout.far_height, 3000.0f);
    runtime::write_f32(rdram, layout.far_width, 3000.0f * four_thirds);
    const float corners[4] = {-2.0f, 3.0f, -1.5f, 3.5f};
    for (std::uint32_t record : {layout.corner_rays_x, layout.corner_rays_y, layout.corner_rays_z})
        for (std::uint32_t i = 0; i < 4; ++i) runtime::write_f32(rdram, record + 4 * i, corners[i]);
}
void game_score_flags(std::uint8_t*, guest_context*) {
    const std::uint32_t at = game_ram->word(gfx);
    game_ram->set_word(at, 0xE7000000u);
    game_ram->set_word(at + 4, 0);
    game_ram->set_word(gfx, at + 8);
}
void game_screen_fill(std::uint8_t*, guest_context*) {
    const std::uint32_t at = game_ram->word(gfx);
    game_ram->set_word(at, 0xF6000000u);
    game_ram->set_word(at + 4, 0);
    game_ram->set_word(gfx, at + 8);
}
// Intro row 1's list is in place already; the routine sets the frame's alpha.
void game_intro(std::uint8_t*, guest_context* ctx) {
    const std::uint32_t at = game_ram->word(intro_pointer);
    game_ram->set_byte(at + 15, static_cast<std::uint8_t>(ctx->r7));
    game_ram->set_word(intro_pointer, at + 4536);
}
void game_marker(std::uint8_t*, guest_context*) {
    const std::uint32_t at = game_ram->word(test_support::pal_radar_pointer);
    const auto words = test_support::pal_radar_marker(game_ram->byte(0x8013B42Au) == 1, 800, 400, 0x0100, 0x0200);
    for (std::uint32_t i = 0; i < 6; ++i) game_ram->set_word(at + 4 * i, words[i]);
    game_ram->set_word(test_support::pal_radar_pointer, at + 24);
}

struct Game {
    explicit Game(PalScreen screen) {
        game_ram = &ram;
        // The section registry is the process's: the game's sections are
        // registered by the first game of the program only.
        static const bool registered = [] {
            auto& registry = kesvara::section_registry();
            for (const auto& section :
                 {test_support::fake_resident_section(0x40000, {{screen_fill, game_screen_fill},
                                                                 {far_test, game_culling},
                                                                 {visibility, game_culling},
                                                                 {world_corners, game_culling}}),
                  test_support::fake_overlay_section(0x2C99E0u, 0x801AD820u, 0x10000, {{intro, game_intro}}),
                  test_support::fake_overlay_section(0x4A6820u, 0x80230590u, 0x30000,
                                                     {{score_flags, game_score_flags}}),
                  test_support::fake_overlay_section(0x376010u, 0x802A4380u, 0x2000,
                                                     {{training_marker, game_marker}})}) {
                test_support::register_fake_section(registry, section);
                test_support::load_fake_section(registry, section);
            }
            kesvara::install_port_hooks();
            return true;
        }();
        (void)registered;
        test_support::set_pal_hud(ram, screen);
        test_support::set_pal_gfx(ram, 0x100);
        kesvara::GraphicsSettings settings;
        settings.aspect_ratio = 1;
        kesvara::platform::set_render_settings(settings);
        test_support::menu_canvas_reports().reserve(16);
    }
    void call(std::uint32_t address, guest_context ctx = {}) { get_function(address)(ram.rdram(), &ctx); }

    test_support::UseSyntheticWidescreenProfile profile;
    SyntheticGuestRam ram;
};

// The hooks of a high-resolution match: the culling hooks and the score flags,
// which the placement proves by the digests of the game's code and radar table.
TEST(WidescreenAllocation, HighResolutionMatchFramesAllocateNothing) {
    Game game(PalScreen::high_resolution);
    const std::uint32_t begin = game.ram.word(gfx);
    std::uint32_t placed = 0;
    for (int frame = 0; frame < 200; ++frame) {
        counting = frame >= 100;
        test_support::menu_canvas_reports().clear();
        game.ram.set_word(gfx, begin);
        game.call(far_test);
        game.call(visibility);
        game.call(world_corners);
        guest_context flags{};
        flags.r4 = 0xFFFFFFFF8009E0C8u;
        game.call(score_flags, flags);
        placed = game.ram.word(gfx) - begin;
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    // The placement acted: its open and close sequences around the game's command.
    EXPECT_EQ(placed, 48u + 8u + 24u);
    EXPECT_NE(game.ram.word(layout.camera_width), game.ram.word(layout.camera_height));
}

// The low-resolution screens: the intro strips, the radar marker, the screen
// fill and a kind-8 background identified and drawn inside its scope.
TEST(WidescreenAllocation, LowResolutionFramesAllocateNothing) {
    Game game(PalScreen::low_resolution);
    SyntheticGuestRam& ram = game.ram;
    test_support::put_intro_canvas_code(ram);
    test_support::put_supplied(ram, "pal_intro_header");
    for (const char* s : {"a", "b", "c", "d"}) test_support::put_supplied(ram, std::string("pal_intro_1_") + s);
    test_support::put_supplied(ram, "pal_intro_1_list", intro_list);
    test_support::set_pal_radar(ram, 0);

    // Profile row 12 (kind 8) with its conditions met.
    const std::uint32_t object = 0x8013DD90u;
    test_support::put_supplied(ram, "pal_background_12_w");
    test_support::put_supplied(ram, "pal_background_12_v");
    ram.set_byte(object + 4, 1);
    ram.set_byte(object + 5, 11);
    ram.set_word(object + 0x14, 0x8025A014u);
    ram.set_word(object + 0x30, 0x80260848u);
    ram.set_word(object + 0x28, 0x3F800000u);
    ram.set_word(object + 0x2C, 0x3F800000u);
    ram.set_word(0x80076AE4u, 0x80259900u);
    ram.set_word(object + 8, 0x26000000u);
    ram.set_byte(0x8013DDA1u, 96);
    for (const char* s : {"a", "b"}) test_support::put_supplied(ram, std::string("pal_background_kind8_") + s);

    const std::uint32_t begin = ram.word(gfx);
    const std::uint32_t marker = ram.word(test_support::pal_radar_pointer);
    std::uint32_t intro_end = 0, kind = 0;
    for (int frame = 0; frame < 200; ++frame) {
        counting = frame >= 100;
        test_support::menu_canvas_reports().clear();
        ram.set_word(gfx, begin);
        ram.set_word(intro_pointer, intro_list);
        ram.set_word(test_support::pal_radar_pointer, marker);
        guest_context ctx{};
        ctx.r4 = 0xFFFFFFFF801B7608u;
        ctx.r5 = 0xFFFFFFFF801AE080u;
        ctx.r6 = 0xFFFFFFFF801AE280u;
        ctx.r7 = static_cast<std::uint64_t>(frame & 0xFF);
        game.call(intro, ctx);
        intro_end = ram.word(intro_pointer);
        game.call(training_marker);
        game.call(screen_fill);
        {
            const kesvara::PalBackgroundScope scope(ram.span(), true, object);
            kind = scope.kind();
        }
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(intro_end, intro_list + 4536 + 104);
    EXPECT_EQ(kind, 8u);
}

}  // namespace
