// Where the game's Options screen stands, told from guest memory: the cursor
// entry, whether it is on the seventh entry the port turns into PC Settings,
// and where that entry's label goes. Answers come only while the Options
// screen is current and the game code and data that give its state meaning
// are proven; anything else gives no answer. Reads guest memory only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kesvara/profile_entry.hpp"

namespace kesvara {

struct PalOptionsEntry {
    std::uint32_t cursor;  // the selected entry, 0 to 7
    bool pc_settings;      // the cursor is on entry 6, the seventh
};

struct PalOptionsPcLabel {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;   // 128
    std::int32_t height;  // 16
    bool selected;        // the cursor is on entry 6
};

// rdram is the console's 8 MiB.
std::optional<PalOptionsEntry> pal_options_entry(std::span<const std::uint8_t> rdram);

// sprite is the guest address of the sprite record the game is about to draw,
// 64 bits as the game call passed it.
std::optional<PalOptionsPcLabel> pal_options_pc_label(std::span<const std::uint8_t> rdram, std::uint64_t sprite);

struct PalOptionsProfile {
    // In order: the screen object's routine (100 bytes at 0x8029F274), the
    // entry handler (60 at 0x8029F2D8), then 108 at 0x8029F004, 84 at
    // 0x8029F33C, 84 at 0x8029F390, 56 at 0x802A6CC8, 20 at 0x802B08C0 and
    // 60 at 0x802B08D4.
    ProfileDigest code[8];
    // The label's data: 12 bytes at 0x802A6C20, 12 at 0x802D1C3C, 24 at
    // 0x802A6B6C, 2,048 at 0x80277640.
    ProfileDigest label_data[4];
};

// The entries in use: the build's own, or those a test put in place.
const PalOptionsProfile& pal_options_profile();

namespace profile_detail {
// The seam through which tests prove against a synthetic profile; null puts
// the build's own back. Not for use while the answers run on other threads.
void use_pal_options_profile(const PalOptionsProfile* profile);
}  // namespace profile_detail

}  // namespace kesvara
