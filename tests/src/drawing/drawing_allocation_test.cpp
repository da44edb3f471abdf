// Steady calls of the sound, text, drawing-pass and prompt paths make no heap
// allocation (a program of its own: it counts every operator new).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_menu_audio.hpp"
#include "kesvara/pal_prompt_sprite.hpp"
#include "pal_options_skin_internal.hpp"
#include "support/allocation_counter.hpp"
#include "support/drawing_guest.hpp"
#include "support/pal_artwork_image.hpp"
#include "support/synthetic_main_select.hpp"
#include "support/synthetic_drawing_profile.hpp"
#include "support/synthetic_controller_screen.hpp"
#include "kesvara/pal_controller_screen.hpp"
#include "kesvara/pal_main_exit.hpp"
#include "kesvara/pal_options_skin_draw.hpp"
#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_profile.hpp"

namespace {

namespace counter = test_support::allocation_counter;
using kesvara::options_skin::Session;

void returns_at_once(std::uint8_t*, guest_context*) {}

TEST(DrawingAllocations, SteadyCallsAllocateNothing) {
    test_support::SyntheticArtwork art;
    test_support::DrawingGuest guest;
    std::string image_digest;
    kesvara::PalDrawingProfile profile{};
    test_support::prove_drawing_profile(guest, art, image_digest, profile);
    kesvara::profile_detail::use_pal_drawing_profile(&profile);
    ASSERT_TRUE(kesvara::configure_pal_options_skin(art.image));
    guest.put(Session::font_texture, std::span<const std::uint8_t>(art.font_asset).subspan(0x1A740, 8192));

    guest_context ctx;
    test_support::hooked_context(ctx, 0x800A3000u);
    std::vector<kesvara::EngineTextLine> lines(10, kesvara::EngineTextLine{0, 0, std::string(40, 'x'), 12, 0});
    kesvara::PromptSpriteResult prompt;
    prompt.status = 2;
    prompt.icon_count = prompt.text_count = 8;
    for (auto& icon : prompt.icons) icon.family = 1, icon.name = "A";
    for (auto& text : prompt.texts) text.text = std::string(30, 'T');
    const kesvara::PalPromptSpriteFunctions prompt_functions{returns_at_once, returns_at_once, returns_at_once,
                                                             returns_at_once};
    const kesvara::PalOptionsSkinFunctions skin_functions{returns_at_once, returns_at_once, returns_at_once,
                                                          returns_at_once};

    const auto round = [&] {
        EXPECT_EQ(kesvara::play_pal_menu_sound(guest.ram(), ctx, kesvara::PalMenuSound::move, returns_at_once), 0);
        EXPECT_TRUE(kesvara::draw_pal_engine_text(guest.ram(), ctx, lines, returns_at_once));
        {
            const std::lock_guard lock(kesvara::options_skin::cache_mutex());
            Session session(guest.ram(), ctx, skin_functions);
            EXPECT_TRUE(session.open(Session::embedded_bytes(0, 0) + 4096));
            session.start({}, {});
            session.text("Abc", 10, 10, 1.0f, false);
            session.bar(20, 40, true, 19, true);
        }
        guest.head(test_support::DrawingGuest::buffer + 8);
        EXPECT_TRUE(kesvara::draw_pal_prompt_sprite(guest.ram(), ctx, prompt, prompt_functions));
        guest.head(test_support::DrawingGuest::buffer + 8);
    };
    round();
    counter::allocations = 0;
    counter::counting = true;
    round();
    round();
    counter::counting = false;
    EXPECT_EQ(counter::allocations.load(), 0u);
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
}

// The menu screens' steady frames: the Options screen's answer, a skin page
// with shortcuts, the main menu's lift and its exit dialog.
TEST(DrawingAllocations, SteadyMenuScreensAllocateNothing) {
    test_support::SyntheticArtwork art;
    test_support::DrawingGuest guest;
    kesvara::PalDrawingProfile profile{};
    const std::string image_digest = base::sha256_hex(art.image);
    profile.image_sha256 = image_digest;
    profile.menu_asset_21 = {true, 0x80000000u, 0x26F40, base::sha256(art.font_asset)};
    profile.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(art.words_asset)};
    // The Options screen's background; the main menu's images cover its first table.
    constexpr std::uint32_t background = 0x8013C47Cu;
    guest.set_byte(background + 4, 1);
    guest.set_byte(background + 5, 1);
    guest.set_word(background + 0x14, 0x803D7EF8u);
    guest.set_word(background + 0x30, 0x803E41A0u);
    guest.set_word(background + 0x28, 0x3F800000u);
    guest.set_word(background + 0x2C, 0x3F800000u);
    guest.set_word(0x80076B1Cu, 0x803D7D00u);
    kesvara::PalWidescreenProfile wide{};
    wide.background_v[0] = guest.prove(0x803E41A0u, 480, 9);
    kesvara::profile_detail::use_pal_widescreen_profile(&wide);
    kesvara::PalMainSelectProfile main{};
    test_support::put_main_select(guest, main, profile);
    wide.background_w[0] = {true, 0x803D7EF8u, 480, base::sha256(guest.bytes(0x803D7EF8u, 480))};
    profile.sprite_initializer = guest.prove(0x80008A54u, 96, 3);
    profile.image_routine = guest.prove(0x80007C2Cu, 100, 4);
    profile.text_routine = guest.prove(0x80048660u, 764, 6);
    profile.font_sheet = guest.prove(0x80352800u, 12288, 7);
    kesvara::profile_detail::use_pal_drawing_profile(&profile);
    kesvara::profile_detail::use_pal_main_select_profile(&main);
    ASSERT_TRUE(kesvara::configure_pal_options_skin(art.image));
    guest.put(Session::font_texture, std::span<const std::uint8_t>(art.font_asset).subspan(0x1A740, 8192));
    // The Options screen (its list reuses the main menu's objects) and its background.
    kesvara::PalOptionsProfile options{};
    test_support::put_options_screen(guest, options);
    guest.set_word(test_support::options_object(0) + 0x0C, 0x803C29FCu);
    kesvara::profile_detail::use_pal_options_profile(&options);

    guest_context ctx;
    test_support::hooked_context(ctx, 0x800A3000u);
    kesvara::PalOptionsSkinView page;
    page.title = "Graphics";
    page.rows = {{"Aspect", "16 9"}, {"Resolution", "1920 1080"}, {"Cancel", ""}};
    page.selected = 1;
    page.hints = {"Enter to apply."};
    page.shortcuts = {{1, "A", "Select"}, {2, "Cross", "Change"}, {4, "Left Shift", "Back"}};
    const kesvara::PalOptionsSkinFunctions skin{returns_at_once, returns_at_once, returns_at_once, returns_at_once};
    const kesvara::PalPromptSpriteFunctions prompt{returns_at_once, returns_at_once, returns_at_once, returns_at_once};
    const std::array<kesvara::PromptGlyphRequest, 3> requests{{{1, "Y", 0}, {1, "A", 0}, {1, "B", 0}}};

    ASSERT_EQ(kesvara::pal_background_kind(guest.ram(), true, background), 1u);
    const auto round = [&] {
        EXPECT_TRUE(kesvara::pal_options_entry(guest.ram()));
        EXPECT_TRUE(kesvara::draw_pal_options_skin(guest.ram(), ctx, page, kesvara::PalOptionsSkinOwner::options_screen,
                                                   true, skin));
        guest.head(test_support::DrawingGuest::buffer + 8);
        EXPECT_TRUE(kesvara::lift_pal_main_select(guest.ram(), true));
        EXPECT_TRUE(kesvara::draw_pal_main_exit(guest.ram(), ctx, {true, true, 1}, requests, prompt));
        guest.head(test_support::DrawingGuest::buffer + 8);
    };
    round();
    counter::allocations = 0;
    counter::counting = true;
    round();
    round();
    counter::counting = false;
    EXPECT_EQ(counter::allocations.load(), 0u);
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
    kesvara::profile_detail::use_pal_main_select_profile(nullptr);
    kesvara::profile_detail::use_pal_options_profile(nullptr);
    kesvara::profile_detail::use_pal_widescreen_profile(nullptr);
}

// The controller screen's steady frames: the full panel redrawn over the
// game's list as the game writes it again each frame.
TEST(DrawingAllocations, SteadyControllerScreenAllocatesNothing) {
    namespace screen = test_support::controller_screen;
    test_support::DrawingGuest guest;
    kesvara::PalControllerScreenProfile profile{};
    screen::prove_controller_screen(guest, profile);
    kesvara::profile_detail::use_pal_controller_screen_profile(&profile);
    kesvara::controller_screen_detail::use_controller_screen_test([](std::uint8_t*, bool) { return true; });
    kesvara::controller_screen_detail::set_configured(true);
    screen::build_panel(guest, {});
    const std::uint32_t head = guest.head(), first = test_support::DrawingGuest::buffer + 8;
    const std::vector<std::uint8_t> list(guest.rdram() + (first - 0x80000000u), guest.rdram() + (head - 0x80000000u));
    guest_context ctx;
    test_support::hooked_context(ctx, 0x800A3000u);
    // A view whose rows change from frame to frame, as the editor's do.
    kesvara::PalControllerScreenView view = screen::full_view();
    const kesvara::PalControllerScreenFunctions functions{returns_at_once, returns_at_once, returns_at_once,
                                                          returns_at_once};
    const auto frame = [&](std::uint32_t action) {
        std::memcpy(guest.rdram() + (first - 0x80000000u), list.data(), list.size());
        guest.head(head);
        view.action = action;
        EXPECT_TRUE(kesvara::draw_pal_controller_screen(guest.ram(), ctx, view, functions));
    };
    for (std::uint32_t action = 0; action < 8; ++action) frame(action);
    counter::allocations = 0;
    counter::counting = true;
    for (std::uint32_t action = 0; action < 8; ++action) frame(7 - action);
    counter::counting = false;
    EXPECT_EQ(counter::allocations.load(), 0u);
    kesvara::profile_detail::use_pal_controller_screen_profile(nullptr);
    kesvara::controller_screen_detail::use_controller_screen_test(nullptr);
    kesvara::controller_screen_detail::set_configured(false);
}

}  // namespace
