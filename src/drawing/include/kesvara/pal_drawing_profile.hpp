// The game-profile entries the drawing through the game's own routines proves
// guest bytes and the stored image against. A build without the supported
// image has every entry absent: sounds are refused and nothing is drawn.
#pragma once

#include <string_view>

#include "kesvara/profile_entry.hpp"

namespace kesvara {

struct PalDrawingProfile {
    ProfileDigest sound_routine;       // 36 bytes at 0x8004C59C
    ProfileDigest sound_append;        // 288 bytes at 0x8004C608
    ProfileDigest sprite_initializer;  // 96 bytes at 0x80008A54
    ProfileDigest image_routine;       // 100 bytes at 0x80007C2C
    ProfileDigest sprite_routine;      // 2,220 bytes at 0x80041B50
    ProfileDigest text_routine;        // 764 bytes at 0x80048660
    ProfileDigest font_sheet;          // 12,288 bytes at 0x80352800
    ProfileDigest menu_asset_21;       // decoded asset 21 (its address is not used)
    ProfileDigest menu_asset_66;       // decoded asset 66
    std::string_view image_sha256;     // the stored image, lower-case hexadecimal
};

// The entries in use: the build's own, or those a test put in place.
const PalDrawingProfile& pal_drawing_profile();

namespace profile_detail {
// The seam through which tests prove against a synthetic profile; null puts
// the build's own back. Not for use while a drawer runs on another thread.
void use_pal_drawing_profile(const PalDrawingProfile* profile);
}  // namespace profile_detail

}  // namespace kesvara
