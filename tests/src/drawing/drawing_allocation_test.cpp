// Steady calls of the sound, text, drawing-pass and prompt paths make no heap
// allocation (a program of its own: it counts every operator new).
#include <gtest/gtest.h>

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

namespace {

namespace counter = test_support::allocation_counter;
using kesvara::options_skin::Session;

void returns_at_once(std::uint8_t*, guest_context*) {}

TEST(DrawingAllocations, SteadyCallsAllocateNothing) {
    test_support::SyntheticArtwork art;
    test_support::DrawingGuest guest;
    const std::string image_digest = base::sha256_hex(art.image);
    kesvara::PalDrawingProfile profile{};
    profile.image_sha256 = image_digest;
    profile.menu_asset_21 = {true, 0x80000000u, 0x26F40, base::sha256(art.font_asset)};
    profile.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(art.words_asset)};
    profile.sound_routine = guest.prove(0x8004C59Cu, 36, 1);
    profile.sound_append = guest.prove(0x8004C608u, 288, 2);
    profile.sprite_initializer = guest.prove(0x80008A54u, 96, 3);
    profile.image_routine = guest.prove(0x80007C2Cu, 100, 4);
    profile.sprite_routine = guest.prove(0x80041B50u, 2220, 5);
    profile.text_routine = guest.prove(0x80048660u, 764, 6);
    profile.font_sheet = guest.prove(0x80352800u, 12288, 7);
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

}  // namespace
