// The drawing profile of a synthetic image: the artwork's digests, and every
// routine range and the font sheet proved with synthetic code in the guest.
#pragma once

#include <string>

#include "base/sha256.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "support/drawing_guest.hpp"
#include "support/pal_artwork_image.hpp"

namespace test_support {

// `image_digest` holds the image's digest the profile refers to; it must
// outlive the profile's use.
inline void prove_drawing_profile(DrawingGuest& guest, const SyntheticArtwork& art, std::string& image_digest,
                                  kesvara::PalDrawingProfile& profile) {
    image_digest = base::sha256_hex(art.image);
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
}

}  // namespace test_support
