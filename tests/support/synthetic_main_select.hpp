// The game's main-select screen in synthetic guest memory, as its proof finds
// it: the screen words, an object list holding the screen's object (pool
// record 9), and the proven ranges filled with random bytes whose digests go
// into the profiles (the sprite routine's into the drawing profile). Needs
// kesvara_drawing.
#pragma once

#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_main_select.hpp"
#include "support/drawing_guest.hpp"
#include "support/synthetic_options_screen.hpp"

namespace test_support {

// The main-select screen's proven ranges, in the profile's order: the three
// screen ranges, the images and the ball.
inline constexpr std::uint32_t main_select_ranges[5][2] = {
    {0x803C2C74u, 120}, {0x803C29FCu, 96}, {0x803D75D4u, 48}, {0x803D7D00u, 8192}, {0x803D6EE0u, 1696}};

inline void put_main_select(DrawingGuest& g, kesvara::PalMainSelectProfile& profile,
                            kesvara::PalDrawingProfile& drawing) {
    g.set_word(0x80143D6Cu, 0x803D75D4u);
    g.set_byte(0x8012DE74u, 13);
    link_options_objects(g, {4, 9, 1});
    g.set_word(options_object(9) + 0x0C, 0x803C29FCu);
    kesvara::ProfileDigest* const entries[5] = {&profile.screen_a, &profile.screen_b, &profile.screen_c,
                                                &profile.images, &profile.ball};
    for (std::uint32_t i = 0; i < 5; ++i)
        *entries[i] = g.prove(main_select_ranges[i][0], main_select_ranges[i][1], i + 1);
    drawing.sprite_routine = g.prove(0x80041B50u, 2220, 6);
}

// The routines and the font sheet the main menu's exit prompt draws through,
// proved at their addresses with synthetic code.
inline void prove_exit_prompt_routines(DrawingGuest& g, kesvara::PalDrawingProfile& drawing) {
    drawing.sprite_initializer = g.prove(0x80008A54u, 96, 11);
    drawing.image_routine = g.prove(0x80007C2Cu, 100, 12);
    drawing.text_routine = g.prove(0x80048660u, 764, 13);
    drawing.font_sheet = g.prove(0x80352800u, 12288, 14);
}

// The main-select screen and the exit prompt's routines proven in a guest of
// the fixture's own, both profiles in use while it lives, and the context of
// a hooked call on the guest stack. `register_game` registers the game's
// routines the test runs the drawing through, before anything else.
struct ProvenMainSelect {
    DrawingGuest guest;
    kesvara::PalMainSelectProfile profile{};
    kesvara::PalDrawingProfile drawing{};
    guest_context ctx;

    explicit ProvenMainSelect(void (*register_game)()) {
        register_game();
        put_main_select(guest, profile, drawing);
        prove_exit_prompt_routines(guest, drawing);
        kesvara::profile_detail::use_pal_main_select_profile(&profile);
        kesvara::profile_detail::use_pal_drawing_profile(&drawing);
        hooked_context(ctx, 0x800A3000u);
    }
    ~ProvenMainSelect() {
        kesvara::profile_detail::use_pal_main_select_profile(nullptr);
        kesvara::profile_detail::use_pal_drawing_profile(nullptr);
    }
    ProvenMainSelect(const ProvenMainSelect&) = delete;
    ProvenMainSelect& operator=(const ProvenMainSelect&) = delete;
};

}  // namespace test_support
