/*
 * Checks the recognition of one game screen from raw guest memory and the placement of a label
 * over its seventh entry. The fixture writes a synthetic screen, computes digests of what it wrote
 * and installs them as the current profile; the queries then read memory through that profile and
 * return an empty optional when anything fails to match. The tests start from an accepted screen,
 * change one thing and ask again. Label checks build on entry checks: a refused screen refuses
 * both, while a bad label leaves the entry valid. The profile is shared global state, so fixtures
 * must not overlap.
 */
#include "kesvara/pal_options_entry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "support/drawing_guest.hpp"
#include "support/synthetic_options_screen.hpp"

namespace {

using kesvara::PalOptionsEntry;
using kesvara::PalOptionsPcLabel;
using kesvara::ProfileDigest;

// Objects are laid out from here in steps of 116 bytes. Index 219 is the highest accepted in these
// tests and 220 is refused as past the end.
constexpr std::uint32_t pool = 0x801E7070u;
// Sprite records follow from here in steps of 60 bytes. Index 272 is the last accepted, and 273 is
// refused even with valid contents.
constexpr std::uint32_t sprites = 0x8013C47Cu;
constexpr std::uint32_t label_sprite = test_support::options_label_sprite;
constexpr std::uint32_t entry_record = test_support::options_entry_record;

constexpr auto& code_ranges = test_support::options_code_ranges;
constexpr auto& data_ranges = test_support::options_label_data;

// The one place the tests take their guest memory from.
std::unique_ptr<test_support::DrawingGuest> make_guest() { return std::make_unique<test_support::DrawingGuest>(); }

// The Options screen as the game shows it: the screen record current, the
// cursor on entry 6, an object list of three with the screen's object in the
// middle, the seventh entry's label sprite, and the profile of the code and
// data it wrote.
struct OptionsScreen {
    std::unique_ptr<test_support::DrawingGuest> guest = make_guest();
    kesvara::PalOptionsProfile profile{};

    // The order matters: the screen and label must be in memory before their digests are taken,
    // and the profile is installed once it is complete.
    OptionsScreen() {
        test_support::DrawingGuest& g = *guest;
        test_support::put_options_screen(g, profile);
        test_support::put_options_label(g);
        prove_data();
        // Hands over the address of a member, so the installed profile is valid only while this
        // fixture lives. The destructor clears it for that reason, and a second live fixture would
        // replace it and later clear it for both.
        kesvara::profile_detail::use_pal_options_profile(&profile);
    }
    ~OptionsScreen() { kesvara::profile_detail::use_pal_options_profile(nullptr); }

    static std::uint32_t object(std::uint32_t index) { return test_support::options_object(index); }
    void link(const std::vector<std::uint32_t>& indices) { test_support::link_options_objects(*guest, indices); }
    // The label data's digests over what guest memory holds now.
    void prove_data() {
        test_support::prove_options_label(*guest, profile);
    }
    // Exclusive-or with a nonzero mask changes the byte whatever it held, so a digest over it is
    // sure to see different input.
    void flip(std::uint32_t address) { guest->set_byte(address, guest->byte(address) ^ 0x40); }
    // Hashing all of guest memory before and after a query shows whether the query wrote anything.
    std::array<std::uint8_t, 32> ram_hash() { return base::sha256(guest->ram()); }

    std::optional<PalOptionsEntry> entry() { return kesvara::pal_options_entry(guest->ram()); }
    std::optional<PalOptionsPcLabel> label(std::uint64_t sprite = label_sprite) {
        return kesvara::pal_options_pc_label(guest->ram(), sprite);
    }
};

TEST(PalOptionsEntry, AnswersTheCursorOfAProvenOptionsScreen) {
    OptionsScreen screen;
    // Cursors 0 to 7 are accepted and 8 is the first one refused. Only 6, the seventh entry
    // counting from zero, is the PC settings entry and shows the label as selected.
    for (std::uint8_t cursor = 0; cursor <= 8; ++cursor) {
        SCOPED_TRACE(int{cursor});
        screen.guest->set_byte(0x802B1090u, cursor);
        const std::optional<PalOptionsEntry> entry = screen.entry();
        if (cursor == 8) {
            EXPECT_FALSE(entry);
            EXPECT_FALSE(screen.label());
            continue;
        }
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->cursor, cursor);
        EXPECT_EQ(entry->pc_settings, cursor == 6);
        const std::optional<PalOptionsPcLabel> label = screen.label();
        ASSERT_TRUE(label);
        EXPECT_EQ(label->selected, cursor == 6);
    }
}

// Each change leaves the screen unproven: no entry and no label, and guest
// memory untouched.
TEST(PalOptionsEntry, RefusesAScreenItCannotProve) {
    using Change = std::function<void(OptionsScreen&)>;
    // The fixture's list runs 3, 10, 0, and object 10 belongs to the screen; the first word of an
    // object links to the next. Several cases damage the link of object 0, which comes after the
    // match, so the walk must check the list to its end instead of stopping at object 10.
    std::vector<std::pair<std::string, Change>> cases{
        {"another screen", [](OptionsScreen& s) { s.guest->set_word(0x8009E02Cu, 0x8013B41Cu); }},
        {"screen byte 0", [](OptionsScreen& s) { s.guest->set_byte(0x8012DE74u, 0); }},
        {"screen byte 2", [](OptionsScreen& s) { s.guest->set_byte(0x8012DE74u, 2); }},
        {"empty list", [](OptionsScreen& s) { s.link({}); }},
        {"no Options object", [](OptionsScreen& s) { s.link({3, 0}); }},
        {"last links back to the first", [](OptionsScreen& s) { s.guest->set_word(s.object(0), s.object(3)); }},
        {"object links to itself", [](OptionsScreen& s) { s.guest->set_word(s.object(0), s.object(0)); }},
        {"bad link after the match",
         [](OptionsScreen& s) { s.guest->set_word(s.object(0), s.object(5) + 4); }},
        {"off a 116-byte boundary", [](OptionsScreen& s) { s.guest->set_word(s.object(3), s.object(10) + 58); }},
        {"past the pool", [](OptionsScreen& s) { s.guest->set_word(s.object(0), s.object(220)); }},
        {"below the pool", [](OptionsScreen& s) { s.guest->set_word(s.object(0), pool - 116); }},
        {"outside guest RAM", [](OptionsScreen& s) { s.guest->set_word(s.object(0), 0x00001000u); }},
        {"no profile", [](OptionsScreen&) { kesvara::profile_detail::use_pal_options_profile(nullptr); }},
    };
    for (int i = 0; i < 8; ++i)
        cases.emplace_back("code range " + std::to_string(i), [i](OptionsScreen& s) {
            // Changes the last byte, at start plus length minus one, so a digest that stops short
            // of the range's end would be caught.
            s.flip(code_ranges[i][0] + code_ranges[i][1] - 1);
        });
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        // A new fixture per case restores memory and reinstalls the profile, which the "no
        // profile" case removes.
        OptionsScreen screen;
        // Establishes that the screen was accepted first, so the later refusal is due to the
        // change alone.
        ASSERT_TRUE(screen.entry());
        change(screen);
        // Taken after the change, so the comparison below covers just the two queries.
        const auto before = screen.ram_hash();
        EXPECT_FALSE(screen.entry());
        EXPECT_FALSE(screen.label());
        EXPECT_EQ(screen.ram_hash(), before);
    }
}

TEST(PalOptionsEntry, FindsTheScreenObjectAnywhereInAWholeList) {
    OptionsScreen screen;
    // Covers the object alone, first, last and in between, and includes 219, the highest index of
    // the pool.
    for (const std::vector<std::uint32_t>& list :
         std::vector<std::vector<std::uint32_t>>{{10}, {10, 3, 0}, {3, 0, 219, 10}, {219, 0, 1, 2, 10, 5}}) {
        screen.link(list);
        EXPECT_TRUE(screen.entry()) << list.size();
    }
}

TEST(PalOptionsPcLabel, PlacesTheLabelByTheGamesOffsets) {
    OptionsScreen screen;
    std::optional<PalOptionsPcLabel> label = screen.label();
    ASSERT_TRUE(label);
    // The base position is 54, 166 and the offsets stored in guest memory are 9 and -3, giving 63,
    // 163.
    EXPECT_EQ(label->x, 54 + 9);
    EXPECT_EQ(label->y, 166 - 3);
    EXPECT_EQ(label->width, 128);
    EXPECT_EQ(label->height, 16);
    EXPECT_TRUE(label->selected);

    // Offsets are signed 16-bit values: 0xFF00 reads as -256, which puts x at -202, and 0x0100
    // reads as 256, which puts y at 422.
    screen.guest->set_half(0x802A6B70u, 0xFF00);
    screen.guest->set_half(0x802A6B72u, 0x0100);
    // The offsets belong to the digested label data, so without new digests the changed values
    // would be refused before they could be used.
    screen.prove_data();
    label = screen.label();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->x, 54 - 256);
    EXPECT_EQ(label->y, 166 + 256);
}

TEST(PalOptionsPcLabel, TakesOnlyTheSpriteRecordsOfThePool) {
    OptionsScreen screen;
    // The label's fields copied to another record of the pool.
    const auto copy_to = [&](std::uint32_t to) {
        for (std::uint32_t i = 0; i < 60; i += 4) screen.guest->set_word(to + i, screen.guest->word(label_sprite + i));
    };
    // Valid contents go to the first record, the last one and the place just past the last, so the
    // refusal of index 273 can come only from its address.
    copy_to(sprites);
    copy_to(sprites + 60 * 272);
    copy_to(sprites + 60 * 273);
    const std::uint64_t high = 0xFFFFFFFF00000000ull;
    // The address arrives as 64 bits. The upper half must be all zeros or all ones, the two ways a
    // 32-bit address may be extended; 0x00000001 and 0xFFFFFFFE are refused. Addresses inside a
    // record, before the pool or without the 0x80000000 base fail as well.
    const std::pair<std::uint64_t, bool> cases[] = {
        {label_sprite, true},
        {high | label_sprite, true},
        {0x0000000100000000ull | label_sprite, false},
        {0xFFFFFFFE00000000ull | label_sprite, false},
        {sprites, true},
        {sprites + 60 * 272, true},
        {sprites + 60 * 273, false},
        {label_sprite + 4, false},
        {label_sprite + 2, false},
        {sprites - 60, false},
        {0x0013C47Cull + 60 * 271, false},
    };
    for (const auto& [sprite, accepted] : cases) {
        SCOPED_TRACE(sprite);
        EXPECT_EQ(screen.label(sprite).has_value(), accepted);
    }
    EXPECT_TRUE(screen.entry());
}

// Each change to the label's record or data refuses the label alone.
TEST(PalOptionsPcLabel, RefusesARecordThatIsNotTheSeventhLabel) {
    using Change = std::function<void(OptionsScreen&)>;
    // Many of the values are near misses: x is 55 instead of 54, y is 165 instead of 166, and
    // 0x3F800001 is the next float above 1.0. The comparisons must therefore be exact, with no
    // tolerance.
    std::vector<std::pair<std::string, Change>> cases{
        {"byte 4", [](OptionsScreen& s) { s.guest->set_byte(label_sprite + 0x04, 0); }},
        {"byte 5", [](OptionsScreen& s) { s.guest->set_byte(label_sprite + 0x05, 7); }},
        {"texture", [](OptionsScreen& s) { s.guest->set_word(label_sprite + 0x14, 0x802D1C40u); }},
        {"entry data", [](OptionsScreen& s) { s.guest->set_word(label_sprite + 0x30, 0x802A6B68u); }},
        {"x", [](OptionsScreen& s) { s.guest->set_half(label_sprite + 0x20, 55); }},
        {"y", [](OptionsScreen& s) { s.guest->set_half(label_sprite + 0x24, 165); }},
        {"horizontal scale", [](OptionsScreen& s) { s.guest->set_word(label_sprite + 0x28, 0x3F800001u); }},
        {"vertical scale", [](OptionsScreen& s) { s.guest->set_word(label_sprite + 0x2C, 0x40000000u); }},
        {"current texture", [](OptionsScreen& s) { s.guest->set_word(0x80076CA4u, 0x802D1C28u); }},
        {"entry record below RAM", [](OptionsScreen& s) { s.guest->set_word(label_sprite + 0x38, 0x7FFFFFFCu); }},
        {"entry record past 0x807FFFBC",
         [](OptionsScreen& s) { s.guest->set_word(label_sprite + 0x38, 0x807FFFC0u); }},
        {"entry record unaligned", [](OptionsScreen& s) { s.guest->set_word(label_sprite + 0x38, entry_record + 2); }},
        {"entry record row", [](OptionsScreen& s) { s.guest->set_half(entry_record + 0x20, 5); }},
    };
    for (int i = 0; i < 4; ++i)
        cases.emplace_back("label data " + std::to_string(i),
                           [i](OptionsScreen& s) { s.flip(data_ranges[i][0] + data_ranges[i][1] / 2); });
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        OptionsScreen screen;
        ASSERT_TRUE(screen.label());
        change(screen);
        const auto before = screen.ram_hash();
        EXPECT_FALSE(screen.label());
        EXPECT_EQ(screen.ram_hash(), before);
        // The entry does not depend on the label's sprite or data, so it must survive each of
        // these changes.
        EXPECT_TRUE(screen.entry());
    }
    // The last entry record the range allows.
    OptionsScreen screen;
    // From 0x807FFFBC, 68 bytes remain below 0x80800000. The refused case above uses the next
    // aligned address, 0x807FFFC0.
    screen.guest->set_word(label_sprite + 0x38, 0x807FFFBCu);
    // The record moved, so its row must be written at the new place. It has to be 6, the index of
    // the seventh entry; the row case above shows that 5 is refused.
    screen.guest->set_half(0x807FFFBCu + 0x20, 6);
    EXPECT_TRUE(screen.label());
}

TEST(PalOptionsEntry, RefusesRamThatIsNotTheConsoles) {
    OptionsScreen screen;
    // The span is shortened by four bytes while its contents stay valid, so the size alone causes
    // the refusal. An empty span must be refused in the same way, without being read.
    const std::span<const std::uint8_t> ram = screen.guest->ram();
    EXPECT_FALSE(kesvara::pal_options_entry(ram.first(ram.size() - 4)));
    EXPECT_FALSE(kesvara::pal_options_pc_label(ram.first(ram.size() - 4), label_sprite));
    EXPECT_FALSE(kesvara::pal_options_entry({}));
}

}  // namespace
