// The game on its Options screen as the Options-screen skin finds it: the
// game's sprite and text routines and the font sheet proven (their digests
// into the drawing profile), the skin's font texture in place, the Options
// screen current and its background (kind 1 of the widescreen profile) set
// up and proven; and the skin configured from a synthetic game image. Needs
// kesvara_drawing, kesvara_menus and base.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/sha256.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_options_artwork.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "support/drawing_guest.hpp"
#include "support/pal_artwork_image.hpp"
#include "support/synthetic_options_screen.hpp"

namespace test_support {

inline constexpr std::uint32_t options_background = 0x8013C47Cu;

// `font_asset` is the synthetic image's font asset: the skin's font texture
// is its 8 KiB from 0x1A740 on. `cursor` is the Options screen's entry.
inline void put_options_skin_screen(DrawingGuest& g, kesvara::PalDrawingProfile& drawing,
                                    kesvara::PalOptionsProfile& options, kesvara::PalWidescreenProfile& widescreen,
                                    std::span<const std::uint8_t> font_asset, std::uint8_t cursor = 6) {
    drawing.sprite_initializer = g.prove(0x80008A54u, 96, 21);
    drawing.image_routine = g.prove(0x80007C2Cu, 100, 22);
    drawing.sprite_routine = g.prove(0x80041B50u, 2220, 23);
    drawing.text_routine = g.prove(0x80048660u, 764, 24);
    drawing.font_sheet = g.prove(0x80352800u, 12288, 25);
    g.put(0x8022CE40u, font_asset.subspan(0x1A740, 8192));
    put_options_screen(g, options, cursor);
    constexpr std::uint32_t background = options_background;
    g.set_byte(background + 0x04, 1);
    g.set_byte(background + 0x05, 1);
    g.set_word(background + 0x14, 0x803D7EF8u);
    g.set_word(background + 0x30, 0x803E41A0u);
    g.set_word(background + 0x28, 0x3F800000u);
    g.set_word(background + 0x2C, 0x3F800000u);
    g.set_word(0x80076B1Cu, 0x803D7D00u);
    widescreen.background_w[0] = g.prove(0x803D7EF8u, 480, 26);
    widescreen.background_v[0] = g.prove(0x803E41A0u, 480, 27);
}

// The drawing profile naming the synthetic image (by `digest`, which the
// profile views) and its two menu assets, put in use, and the skin configured
// from the image.
inline bool configure_synthetic_skin(const SyntheticArtwork& artwork, std::string& digest,
                                     kesvara::PalDrawingProfile& drawing) {
    digest = base::sha256_hex(artwork.image);
    drawing.image_sha256 = digest;
    drawing.menu_asset_21 = {true, 0x80000000u, 0x26F40, base::sha256(artwork.font_asset)};
    drawing.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(artwork.words_asset)};
    kesvara::profile_detail::use_pal_drawing_profile(&drawing);
    return kesvara::configure_pal_options_skin(artwork.image);
}

// The skin configured from a synthetic image, with Options-screen and
// widescreen profiles of its own; the three profiles are in use while it
// lives.
struct ConfiguredOptionsSkin {
    SyntheticArtwork artwork;
    std::string digest;
    kesvara::PalDrawingProfile drawing{};
    kesvara::PalOptionsProfile options{};
    kesvara::PalWidescreenProfile widescreen{};
    bool configured = false;

    ConfiguredOptionsSkin() {
        kesvara::profile_detail::use_pal_options_profile(&options);
        kesvara::profile_detail::use_pal_widescreen_profile(&widescreen);
        configured = configure_synthetic_skin(artwork, digest, drawing);
    }
    ~ConfiguredOptionsSkin() {
        kesvara::profile_detail::use_pal_drawing_profile(nullptr);
        kesvara::profile_detail::use_pal_options_profile(nullptr);
        kesvara::profile_detail::use_pal_widescreen_profile(nullptr);
    }
    ConfiguredOptionsSkin(const ConfiguredOptionsSkin&) = delete;
    ConfiguredOptionsSkin& operator=(const ConfiguredOptionsSkin&) = delete;
};

}  // namespace test_support
