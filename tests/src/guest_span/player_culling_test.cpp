/*
 * Asks `pal_player_culling_disabled` about one player record in a synthetic guest RAM.
 * `write_pool` builds a state in which the player, its model and its parts refer to each other
 * correctly; the first test expects a yes for it on both screen sizes, and the second damages one
 * thing at a time and expects a no. Both compare the RAM with a copy taken before the call,
 * because the check may read guest memory but must not change it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kesvara/widescreen_culling.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

using test_support::PalScreen;
using test_support::SyntheticGuestRam;

constexpr std::uint32_t player_pool = 0x80145624u;
constexpr std::uint32_t part_pool = 0x8014FF5Cu;
constexpr std::uint32_t model_pool = 0x801A07CCu;

// The record sizes are 152 bytes for players, 256 for models and 96 for parts. `player` is
// therefore 0x80145624 + 760 = 0x8014591C, and an address 4 bytes further on lies in the pool but
// starts no record.
constexpr std::uint32_t player = player_pool + 5 * 152;
constexpr std::uint32_t model = model_pool + 3 * 256;
constexpr std::uint32_t part(std::uint32_t i) { return part_pool + (10 + i) * 96; }  // entries 1 to 18

// A consistent pool: the player of a match in progress, its model listing it
// and its 18 parts, the parts linked in a chain back to the player.
void write_pool(SyntheticGuestRam& ram, PalScreen screen) {
    test_support::set_pal_screen(ram, screen);
    test_support::set_pal_stages(ram, 6, 4);
    ram.set_word(player + 0x28, 0x80000001u);
    ram.set_word(player + 0x44, 0);
    ram.set_word(player + 0x48, part(1));
    ram.set_word(player + 0x84, model);
    ram.set_word(model, player);
    // Word 0 of the model is the player and words 1 to 18 are the parts. At +0x44 a part points to
    // the next one, with 0 in part 18.
    for (std::uint32_t i = 1; i <= 18; ++i) {
        ram.set_word(model + 4 * i, part(i));
        ram.set_word(part(i) + 0x28, 0x80000000u | i);
        ram.set_word(part(i) + 0x44, i < 18 ? part(i + 1) : 0);
        ram.set_word(part(i) + 0x48, player);
    }
    ram.set_half(model + 0xB8, 2);
}

TEST(PlayerCulling, ConsistentPoolKeepsThePlayer) {
    for (PalScreen screen : {PalScreen::low_resolution, PalScreen::high_resolution}) {
        SyntheticGuestRam ram;
        write_pool(ram, screen);
        const std::vector<std::uint8_t> copy = ram.bytes();
        EXPECT_TRUE(kesvara::pal_player_culling_disabled(ram.span(), 0xFFFFFFFF00000000ull | player));
        EXPECT_TRUE(kesvara::pal_player_culling_disabled(ram.span(), player));
        EXPECT_TRUE(ram.bytes() == copy);
    }
}

TEST(PlayerCulling, EachInconsistencyRefuses) {
    struct Row {
        const char* what;
        std::function<void(SyntheticGuestRam&)> change;
        std::uint64_t address = 0xFFFFFFFF00000000ull | player;
    };
    const auto none = [](SyntheticGuestRam&) {};
    // Indexes 285, 22 and 900 still give whole multiples of the record size, so alignment cannot
    // explain those refusals. Likewise part 17 listed twice is a sound record, and part(30) is an
    // aligned address that the model does not list.
    const std::vector<Row> rows = {
        {"not sign-extended", none, 0x0000000100000000ull | player},
        {"inside the pool, not at a record start", none, 0xFFFFFFFF00000000ull | (player + 4)},
        {"past the player pool", none, 0xFFFFFFFF00000000ull | (player_pool + 285 * 152)},
        {"state pointer", [](auto& r) { r.set_word(0x8009E02Cu, 0x8013B500u); }},
        {"stage of level 0", [](auto& r) { r.set_byte(0x8013B446u, 5); }},
        {"stage of level 3", [](auto& r) { r.set_byte(0x8013B44Cu, 3); }},
        {"high-resolution flag 2", [](auto& r) { r.set_byte(0x8013B42Au, 2); }},
        {"flag 1 with the low-resolution size", [](auto& r) { r.set_byte(0x8013B42Au, 1); }},
        {"player +0x28 top bit", [](auto& r) { r.set_word(player + 0x28, 1); }},
        {"player +0x44", [](auto& r) { r.set_word(player + 0x44, part(2)); }},
        {"model not at a record start", [](auto& r) { r.set_word(player + 0x84, model + 4); }},
        {"model past its pool", [](auto& r) { r.set_word(player + 0x84, model_pool + 22 * 256); }},
        {"model lists another player", [](auto& r) { r.set_word(model, player + 152); }},
        {"model +0xB8 above 2", [](auto& r) { r.set_half(model + 0xB8, 3); }},
        {"part outside its pool", [](auto& r) { r.set_word(model + 4 * 7, part_pool + 900 * 96); }},
        {"part not at a record start", [](auto& r) { r.set_word(model + 4 * 7, part(7) + 8); }},
        {"part +0x28 top bit", [](auto& r) { r.set_word(part(9) + 0x28, 9); }},
        {"one part listed twice", [](auto& r) { r.set_word(model + 4 * 18, part(17)); }},
        {"player +0x48 not the first part", [](auto& r) { r.set_word(player + 0x48, part(2)); }},
        {"part +0x44 to a foreign record", [](auto& r) { r.set_word(part(4) + 0x44, part(30)); }},
        {"part +0x48 to a foreign record", [](auto& r) { r.set_word(part(18) + 0x48, player + 152); }},
    };
    for (const Row& row : rows) {
        SyntheticGuestRam ram;
        write_pool(ram, PalScreen::low_resolution);
        row.change(ram);
        const std::vector<std::uint8_t> copy = ram.bytes();
        EXPECT_FALSE(kesvara::pal_player_culling_disabled(ram.span(), row.address)) << row.what;
        EXPECT_TRUE(ram.bytes() == copy) << row.what;
    }
    // The player's offset 0x14591C would still fall inside this zeroed 4 MiB span, and the answer
    // must be no.
    std::vector<std::uint8_t> short_ram(0x400000);
    EXPECT_FALSE(kesvara::pal_player_culling_disabled(short_ram, player));
}

}  // namespace
