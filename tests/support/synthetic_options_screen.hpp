// The game's Options screen in synthetic guest memory, as the Options-screen
// answers prove it: the screen record current, the cursor on an entry, an
// object list of three with the screen's object in the middle, and the
// screen's eight code ranges filled with random bytes whose digests go into
// the profile; and the seventh entry's label sprite with the data its proof
// reads. Needs kesvara_menus, kesvara_guest_span and base.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "support/drawing_guest.hpp"

namespace test_support {

inline constexpr std::uint32_t options_object_pool = 0x801E7070u;
inline constexpr std::uint32_t options_code_ranges[8][2] = {
    {0x8029F274u, 100}, {0x8029F2D8u, 60}, {0x8029F004u, 108}, {0x8029F33Cu, 84},
    {0x8029F390u, 84},  {0x802A6CC8u, 56}, {0x802B08C0u, 20},  {0x802B08D4u, 60}};

inline std::uint32_t options_object(std::uint32_t index) { return options_object_pool + 116 * index; }

// The list head and links through the objects of the given pool indices, in
// a DrawingGuest or any guest memory with set_word and set_byte.
template <class Guest>
void link_options_objects(Guest& g, const std::vector<std::uint32_t>& indices) {
    g.set_word(0x80077390u, indices.empty() ? 0 : options_object(indices[0]));
    for (std::size_t i = 0; i < indices.size(); ++i)
        g.set_word(options_object(indices[i]), i + 1 < indices.size() ? options_object(indices[i + 1]) : 0);
}

// Random bytes at a range (as DrawingGuest::prove writes them) and the
// profile entry of their digest.
template <class Guest>
kesvara::ProfileDigest prove_options_range(Guest& g, std::uint32_t address, std::uint32_t length, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(random());
        g.set_byte(address + i, bytes[i]);
    }
    return {true, address, length, base::sha256(bytes)};
}

template <class Guest>
void put_options_screen(Guest& g, kesvara::PalOptionsProfile& profile, std::uint8_t cursor = 6) {
    g.set_byte(0x8012DE74u, 1);
    g.set_byte(0x802B1090u, cursor);
    link_options_objects(g, {3, 10, 0});
    g.set_word(options_object(3) + 0x0C, 0x80123450u);
    g.set_word(options_object(10) + 0x0C, 0x8029F274u);
    g.set_word(options_object(0) + 0x0C, 0x80123460u);
    for (std::uint32_t i = 0; i < 8; ++i)
        profile.code[i] = prove_options_range(g, options_code_ranges[i][0], options_code_ranges[i][1], 100 + i);
}

// The seventh entry's label sprite of the Options screen as the game draws
// it, the entry record it points at, and the data its proof reads.
inline constexpr std::uint32_t options_label_sprite = 0x8013C47Cu + 60 * 271;
inline constexpr std::uint32_t options_entry_record = 0x80200000u;
inline constexpr std::uint32_t options_label_data[4][2] = {
    {0x802A6C20u, 12}, {0x802D1C3Cu, 12}, {0x802A6B6Cu, 24}, {0x80277640u, 2048}};

// That sprite, its entry record (row 6) and its data (random bytes where the
// game's would be), with the current texture the game left.
inline void put_options_label(DrawingGuest& g) {
    for (std::uint32_t i = 0; i < 4; ++i) g.fill_random(options_label_data[i][0], options_label_data[i][1], 200 + i);
    g.set_half(0x802A6B70u, 9);
    g.set_half(0x802A6B72u, 0xFFFD);
    g.set_byte(options_label_sprite + 0x04, 1);
    g.set_byte(options_label_sprite + 0x05, 8);
    g.set_word(options_label_sprite + 0x14, 0x802D1C3Cu);
    g.set_word(options_label_sprite + 0x30, 0x802A6B6Cu);
    g.set_half(options_label_sprite + 0x20, 54);
    g.set_half(options_label_sprite + 0x24, 166);
    g.set_word(options_label_sprite + 0x28, 0x3F800000u);
    g.set_word(options_label_sprite + 0x2C, 0x3F800000u);
    g.set_word(options_label_sprite + 0x38, options_entry_record);
    g.set_half(options_entry_record + 0x20, 6);
    g.set_word(0x80076CA4u, 0x802D1C24u);
}

// The label data's digests over what guest memory holds now.
inline void prove_options_label(DrawingGuest& g, kesvara::PalOptionsProfile& profile) {
    for (std::uint32_t i = 0; i < 4; ++i)
        profile.label_data[i] = g.digest(options_label_data[i][0], options_label_data[i][1]);
}

}  // namespace test_support
