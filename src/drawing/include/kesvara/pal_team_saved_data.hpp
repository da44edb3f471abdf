// The labels of the game's two team saved-data screens, drawn by the port in
// place of the game's sprite: "Saved Data" and "Load Saved Data" set in the
// game's own font and drawn through the game's own sprite routine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "guest/guest.h"
#include "kesvara/profile_entry.hpp"

namespace kesvara {

struct PalSavedDataLabel {
    std::string_view text;  // "Load Saved Data" or "Saved Data"
    std::int16_t x;         // left edge on the 320 x 240 screen
    std::int16_t y;         // top edge
    std::uint16_t width;    // 80 for "Load Saved Data", 40 for "Saved Data"
    std::uint16_t height;   // 8 for "Load Saved Data", 12 for "Saved Data"
};

// The label the sprite record at `sprite` (the argument register's full 64
// bits) shows, when it is one of them on the screen that owns it and every
// game range it rests on is proven. Reads guest memory only.
std::optional<PalSavedDataLabel> pal_team_saved_data_label(std::span<const std::uint8_t> rdram, std::uint64_t sprite);

// Draws the label of the sprite in register 4 of `context` (the game's call of
// its sprite routine) through `sprite_routine`, the game's own routine at
// 0x80041B50. True when it was drawn and the game's routine must not run for
// this sprite; false with guest memory untouched otherwise.
bool draw_pal_team_saved_data(std::span<std::uint8_t> rdram, const guest_context& context,
                              guest_function* sprite_routine);

struct PalSavedDataProfile {
    ProfileDigest load_screen_handler;    // 64 bytes at 0x802A0C48
    ProfileDigest second_screen_handler;  // 64 bytes at 0x802A8434
    ProfileDigest second_tiles;           // 12 bytes at 0x802AEA74
    ProfileDigest second_image;           // 12 bytes at 0x803DB42C
    ProfileDigest first_tiles;            // 48 bytes at 0x801BE0F4
    ProfileDigest first_image;            // 48 bytes at 0x803DB408
    ProfileDigest label_pixels;           // 4,096 bytes at 0x80271140, and the same at 0x80272140
    ProfileDigest label_palette;          // 32 bytes at 0x803DC4E0
    ProfileDigest load_image;             // 12 bytes at 0x803DB510
    ProfileDigest load_pixels;            // 384 bytes at 0x802768C0
    ProfileDigest load_tiles_1;           // 12 bytes at 0x801BF0D8
    ProfileDigest load_tiles_2;           // 12 bytes at 0x801BF0E4
};

// The entries in use: the build's own, or those a test put in place.
const PalSavedDataProfile& pal_saved_data_profile();

namespace profile_detail {
// The seam through which tests prove against a synthetic profile; null puts
// the build's own back. Not for use while a drawer runs on another thread.
void use_pal_saved_data_profile(const PalSavedDataProfile* profile);
}  // namespace profile_detail

}  // namespace kesvara
