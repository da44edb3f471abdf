/*
 * Tests that a sprite record in guest memory is recognised as one of four saved-data labels and
 * then redrawn with text from the font sheet. SavedDataScreen lays out the guest memory, digests
 * it with prove() and installs the profiles; a test then changes something and calls recognise()
 * or draw(). By default draw() passes capturing_sprite_routine, which adds what it was given to
 * the global calls and then runs the translated routine. expect_drawn compares those calls, the
 * display list and the rest of memory with values the tests work out themselves. The installed
 * profiles and calls are shared between screens, so two screens must not be in use at once.
 */
#include "kesvara/pal_team_saved_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "drawing_test_helpers.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "support/drawing_guest.hpp"
#include "support/fake_drawing_routines.hpp"
#include "support/recording_drawing_routines.hpp"

namespace {

using kesvara::PalSavedDataLabel;
using test_support::DrawingGuest;

// Start of the array of 60-byte sprite records. Recognition is expected for indices 0 to 68 only,
// and the tests mostly work on index 5.
constexpr std::uint32_t records = 0x8013C9E0u;
constexpr std::uint32_t sprite = records + 60 * 5;
constexpr std::uint32_t pool = 0x801E7070u;
constexpr std::uint32_t font = 0x80352800u;
constexpr std::uint32_t palette = 0x803DC4E0u;
constexpr std::uint32_t saved_data_caller_sp = 0x800A2000u;

// load_tiles_2 starts 12 bytes after load_tiles_1, so one 24-byte fill covers both lists while
// each still has a digest of its own.
constexpr std::uint32_t second_tiles = 0x802AEA74u, first_tiles = 0x801BE0F4u, load_tiles_1 = 0x801BF0D8u,
                        load_tiles_2 = 0x801BF0E4u;

// The one place the tests take their guest memory from.
using drawing_test::make_guest;

// Pairs a tile list with its image record. Both load labels share the last one, so anything that
// is neither second_tiles nor first_tiles falls through to it.
std::uint32_t image_of(std::uint32_t tiles) {
    return tiles == second_tiles ? 0x803DB42Cu : tiles == first_tiles ? 0x803DB408u : 0x803DB510u;
}

// What one call of the sprite routine saw.
struct SpriteCall {
    std::uint64_t r4, r29;
    // Compared against the context the routine receives. If a context were copied and its pointer
    // left aimed at the source, this would be false and the routine would reach the wrong odd
    // halves.
    bool odd_inside;  // the odd-halves pointer points into the call's own context
    std::array<std::uint32_t, 15> record;
    std::array<std::uint32_t, 3> image, tile;
};
// Filled by capturing_sprite_routine and emptied by the SavedDataScreen constructor, so it holds
// the calls made since the latest screen was built.
std::vector<SpriteCall> calls;

// The game's sprite routine as the tests have it: it records what it was
// given, then runs the translated one (four commands, its frame dirtied).
void capturing_sprite_routine(std::uint8_t* rdram, guest_context* ctx) {
    SpriteCall call{ctx->r4, ctx->r29, ctx->f_odd == &ctx->f0.u32l + 1, {}, {}, {}};
    const auto at = static_cast<std::uint32_t>(ctx->r4);
    // The routine is entered with the stack pointer lowered by 0x300; adding that back gives the
    // caller's value, from which the image and tile records are addressed.
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx->r29) + 0x300;
    for (std::uint32_t i = 0; i < 15; ++i) call.record[i] = test_support::fake_word(rdram, at + 4 * i);
    for (std::uint32_t i = 0; i < 3; ++i) {
        call.image[i] = test_support::fake_word(rdram, sp - 0x2A0 + 4 * i);
        call.tile[i] = test_support::fake_word(rdram, sp - 0x280 + 4 * i);
    }
    // Stored before the translated routine runs, because that routine dirties its frame and the
    // records are gone once the draw returns the stack.
    calls.push_back(call);
    test_support::run_translated(test_support::DrawingRoutines::draw_sprite, rdram, ctx);
}

// Both saved-data screens' state at once: the two handlers' objects in the
// game's object list, the four labels' tile lists, image records and data,
// the palette, the font sheet, the sprite routine's code, and the profile of
// all of it.
struct SavedDataScreen {
    std::unique_ptr<DrawingGuest> guest = make_guest();
    // The profiles are installed by address, so the screen has to stay where it was built. The
    // unique_ptr member and the declared destructor already rule out copying and moving it.
    kesvara::PalSavedDataProfile profile{};
    kesvara::PalDrawingProfile drawing{};
    guest_context context{};

    explicit SavedDataScreen(std::uint32_t tiles = second_tiles) {
        DrawingGuest& g = *guest;
        // Object 2 carries the load handler, object 0 the second handler, and object 7 between
        // them an unrelated address. Reaching the second handler therefore means walking past an
        // object that does not match.
        link({2, 7, 0});
        g.set_word(object(2) + 0x0C, 0x802A0C48u);
        g.set_word(object(7) + 0x0C, 0x80100000u);
        g.set_word(object(0) + 0x0C, 0x802A8434u);
        g.fill_random(0x802A0C48u, 64, 1);
        g.fill_random(0x802A8434u, 64, 2);
        g.fill_random(second_tiles, 12, 3);
        // Written after the random fill, which would overwrite them. 0xFFF0 and 0xFFFE in these
        // lists act as -16 and -2 once a sum is cut to 16 bits.
        g.set_half(second_tiles + 4, 0xFFF0);
        g.set_half(second_tiles + 6, 3);
        g.fill_random(first_tiles, 48, 4);
        g.fill_random(load_tiles_1, 24, 5);
        g.set_half(load_tiles_1 + 4, 10);
        g.set_half(load_tiles_1 + 6, 0xFFFE);
        g.set_half(load_tiles_2 + 4, 20);
        g.set_half(load_tiles_2 + 6, 1);
        // These 48 bytes include the second image record, which begins 36 bytes in and is refilled
        // on the next line. The digests are taken later, so they describe the final bytes.
        g.fill_random(0x803DB408u, 48, 6);
        g.fill_random(0x803DB42Cu, 12, 7);
        g.fill_random(0x803DB510u, 12, 8);
        g.fill_random(0x80271140u, 4096, 9);
        // The second copy has no digest of its own in prove(), so it must equal the first for the
        // second label to be accepted.
        g.put(0x80272140u, g.bytes(0x80271140u, 4096));
        g.fill_random(0x802768C0u, 384, 10);
        g.fill_random(palette, 32, 11);
        g.fill_random(font, 12288, 12);
        g.fill_random(0x80041B50u, 2220, 13);
        g.set_byte(sprite + 0x04, 1);
        g.set_word(sprite + 0x08, 0x00000101u);
        g.set_byte(sprite + 0x0E, 200);
        g.set_byte(sprite + 0x0F, 100);
        g.set_byte(sprite + 0x10, 51);
        g.set_half(sprite + 0x20, 100);
        g.set_half(sprite + 0x24, 50);
        g.set_word(sprite + 0x28, 0x3F800000u);
        g.set_word(sprite + 0x2C, 0x3F800000u);
        label(tiles);
        // Has to follow all the writes above: a digest taken earlier would not match the finished
        // memory, and recognition would fail before a test changed anything.
        prove();
        kesvara::profile_detail::use_pal_saved_data_profile(&profile);
        kesvara::profile_detail::use_pal_drawing_profile(&drawing);
        test_support::hooked_context(context, saved_data_caller_sp);
        context.r4 = runtime::sign_extend(sprite);
        calls.clear();
    }
    // The installed pointers refer to members of this object, so they are withdrawn before those
    // members die.
    ~SavedDataScreen() {
        kesvara::profile_detail::use_pal_saved_data_profile(nullptr);
        kesvara::profile_detail::use_pal_drawing_profile(nullptr);
    }

    // The sprite record shows the label of these tiles.
    void label(std::uint32_t tiles) {
        // Tile list and image record are set together, since a record pairing one label's tiles
        // with another's image is refused.
        guest->set_word(sprite + 0x30, tiles);
        guest->set_word(sprite + 0x14, image_of(tiles));
    }
    static std::uint32_t object(std::uint32_t index) { return pool + 116 * index; }
    // Links the objects in the given order through their first word and ends the list with 0. An
    // empty vector leaves a zero list head.
    void link(std::vector<std::uint32_t> indices) {
        guest->set_word(0x80077390u, indices.empty() ? 0 : object(indices[0]));
        for (std::size_t i = 0; i < indices.size(); ++i)
            guest->set_word(object(indices[i]), i + 1 < indices.size() ? object(indices[i + 1]) : 0);
    }
    kesvara::ProfileDigest digest(std::uint32_t address, std::uint32_t length) {
        return {true, address, length, base::sha256(guest->bytes(address, length))};
    }
    // The profile over what guest memory holds now.
    void prove() {
        // The entries are matched to the profile's fields by position, so this order must follow
        // the field order. Running prove() again makes changed memory acceptable, as the outline
        // test needs after it rewrites the palette.
        profile = {digest(0x802A0C48u, 64),   digest(0x802A8434u, 64),   digest(second_tiles, 12),
                   digest(0x803DB42Cu, 12),   digest(first_tiles, 48),   digest(0x803DB408u, 48),
                   digest(0x80271140u, 4096), digest(palette, 32),       digest(0x803DB510u, 12),
                   digest(0x802768C0u, 384),  digest(load_tiles_1, 12),  digest(load_tiles_2, 12)};
        drawing.font_sheet = digest(font, 12288);
        drawing.sprite_routine = digest(0x80041B50u, 2220);
    }
    // Exclusive-or with a non-zero bit always alters the byte, whatever the random fill put there,
    // so a flipped region can never still match by chance.
    void flip(std::uint32_t address) { guest->set_byte(address, guest->byte(address) ^ 0x10); }
    std::array<std::uint8_t, 32> ram_hash() { return base::sha256(guest->ram()); }

    std::optional<PalSavedDataLabel> recognise(std::uint64_t at = sprite) {
        return kesvara::pal_team_saved_data_label(guest->ram(), at);
    }
    bool draw(guest_function* routine = capturing_sprite_routine) {
        return kesvara::draw_pal_team_saved_data(guest->ram(), context, routine);
    }
};

TEST(PalTeamSavedData, RecognisesEachLabelAndPlacesIt) {
    struct Case {
        std::uint32_t tiles;
        std::string_view text;
        // The expected sums are plain integers, while guest memory holds halfwords: for
        // second_tiles, 100 + 0xFFF0 + 4 is 65624, which leaves 88 in 16 bits, the same as 100 -
        // 16 + 4. The offsets of first_tiles stay random, so its place rests on the fixed -7 and
        // +6.
        int x, y, width, height;
    };
    // Sprite at (100, 50); offsets read unsigned and summed as 16-bit values.
    const Case cases[] = {
        {second_tiles, "Saved Data", 100 - 16 + 4, 50 + 3 + 2, 40, 12},
        {first_tiles, "Saved Data", 100 - 7, 50 + 6, 40, 12},
        {load_tiles_1, "Load Saved Data", 100 + 10 + 4, 50 - 2, 80, 8},
        {load_tiles_2, "Load Saved Data", 100 + 20 + 4, 50 + 1, 80, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tiles);
        SavedDataScreen screen(c.tiles);
        const std::optional<PalSavedDataLabel> label = screen.recognise();
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text, c.text);
        EXPECT_EQ(label->x, c.x);
        EXPECT_EQ(label->y, c.y);
        EXPECT_EQ(label->width, c.width);
        EXPECT_EQ(label->height, c.height);
        // The same address with its upper half filled by the sign bit, as a 64-bit guest register
        // holds it, must give a label too.
        EXPECT_TRUE(screen.recognise(0xFFFFFFFF00000000ull | sprite));
    }
}

// Each change makes the sprite no label: no recognition, no drawing, and
// guest memory untouched.
TEST(PalTeamSavedData, RefusesWhatItCannotProve) {
    using Change = std::function<void(SavedDataScreen&)>;
    struct Case {
        std::string name;
        std::uint32_t tiles;
        Change change;
    };
    const auto set_word = [](std::uint32_t address, std::uint32_t value) {
        return [=](SavedDataScreen& s) { s.guest->set_word(address, value); };
    };
    const auto set_byte = [](std::uint32_t address, std::uint8_t value) {
        return [=](SavedDataScreen& s) { s.guest->set_byte(address, value); };
    };
    const auto flip = [](std::uint32_t address) { return [=](SavedDataScreen& s) { s.flip(address); }; };
    // The scales must be exactly 1.0: 0x3F800001 and 0x3F7FFFFF are the nearest floats above and
    // below it. The cycle case links object 7 back to object 2, so the walk must also end by
    // itself. In the misaligned case the load handler sits at object 2, ahead of the bad link, and
    // refusal is still expected. Flips at a region's first or last byte check that the digest
    // covers the whole length.
    std::vector<Case> cases{
        {"another tile list", second_tiles, set_word(sprite + 0x30, second_tiles + 4)},
        {"byte 4", second_tiles, set_byte(sprite + 0x04, 2)},
        {"flag 0x40000000", second_tiles, set_word(sprite + 0x08, 0x40000101u)},
        {"byte 0x1C", second_tiles, set_byte(sprite + 0x1C, 1)},
        {"byte 0x1D", second_tiles, set_byte(sprite + 0x1D, 1)},
        {"horizontal scale", second_tiles, set_word(sprite + 0x28, 0x3F800001u)},
        {"vertical scale", second_tiles, set_word(sprite + 0x2C, 0x3F7FFFFFu)},
        {"image record", first_tiles, set_word(sprite + 0x14, 0x803DB42Cu)},
        {"another screen", second_tiles, set_word(0x8009E02Cu, 0x8013B41Cu)},
        {"high-resolution byte", second_tiles, set_byte(0x8013B42Au, 1)},
        {"screen size", second_tiles, set_word(0x8013B42Cu, 0x028001E0u)},
        {"second handler missing", second_tiles, [](SavedDataScreen& s) { s.link({2, 7}); }},
        {"load handler missing", load_tiles_1, [](SavedDataScreen& s) { s.link({7, 0}); }},
        {"empty list", first_tiles, [](SavedDataScreen& s) { s.link({}); }},
        {"handler after a cycle", second_tiles,
         [](SavedDataScreen& s) { s.guest->set_word(s.object(7), s.object(2)); }},
        {"handler after an address outside the pool", second_tiles,
         [](SavedDataScreen& s) { s.guest->set_word(s.object(7), s.object(220)); }},
        {"handler after a misaligned object", load_tiles_2,
         [](SavedDataScreen& s) { s.guest->set_word(s.object(2), s.object(7) + 4); }},
        {"second handler code", second_tiles, flip(0x802A8434u + 63)},
        {"load handler code", first_tiles, flip(0x802A0C48u)},
        {"font sheet", load_tiles_1, flip(font + 12287)},
        {"second tiles", second_tiles, flip(second_tiles + 11)},
        {"second image", second_tiles, flip(0x803DB42Cu + 3)},
        {"first tiles", first_tiles, flip(first_tiles + 40)},
        {"first image", first_tiles, flip(0x803DB408u + 47)},
        {"first pixels", first_tiles, flip(0x80271140u + 100)},
        {"second copy of the pixels", second_tiles, flip(0x80272140u + 4095)},
        {"palette", first_tiles, flip(palette + 2)},
        {"load image", load_tiles_2, flip(0x803DB510u)},
        {"load pixels", load_tiles_1, flip(0x802768C0u + 383)},
        {"load tiles 1", load_tiles_1, flip(load_tiles_1 + 1)},
        {"load tiles 2", load_tiles_2, flip(load_tiles_2 + 11)},
        {"no profile", second_tiles, [](SavedDataScreen&) { kesvara::profile_detail::use_pal_saved_data_profile(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavedDataScreen screen(c.tiles);
        // Shows that the screen is accepted before the change, so the refusal below can be put
        // down to that change alone.
        ASSERT_TRUE(screen.recognise());
        c.change(screen);
        // Hashed after the change, so a difference later on can come only from recognise() or
        // draw().
        const auto before = screen.ram_hash();
        EXPECT_FALSE(screen.recognise());
        EXPECT_FALSE(screen.draw());
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(screen.ram_hash(), before);
    }
}

TEST(PalTeamSavedData, TakesOnlyThe69RecordsAndTheScreenWithAMargin) {
    SavedDataScreen screen;
    const auto copy_to = [&](std::uint32_t to) {
        for (std::uint32_t i = 0; i < 60; i += 4) screen.guest->set_word(to + i, screen.guest->word(sprite + i));
    };
    copy_to(records);
    copy_to(records + 60 * 68);
    copy_to(records + 60 * 69);
    // Index 69 holds a full copy of a valid record and is refused for its position alone. The last
    // two addresses have the right low half but an upper half that is neither zero nor a sign
    // extension.
    const std::pair<std::uint64_t, bool> addresses[] = {
        {records, true},
        {records + 60 * 68, true},
        {records + 60 * 69, false},
        {sprite + 4, false},
        {records - 60, false},
        {0x0000000100000000ull | sprite, false},
        {0x8000000000000000ull | sprite, false},
    };
    for (const auto& [at, accepted] : addresses) EXPECT_EQ(screen.recognise(at).has_value(), accepted) << at;

    // The first label is placed at x - 7 and y + 6, 40 by 12.
    screen.label(first_tiles);
    // The label must keep one pixel clear on each side of a 320 by 240 screen, which leaves room
    // for outline passes shifted by one. Sprite x 8 puts the label at 1, and 7 puts it at 0; x 286
    // ends it at 279 + 40 = 319, and 287 at 320. Likewise y -5 gives 1, and y 221 ends at 227 + 12
    // = 239.
    const std::pair<std::pair<int, int>, bool> places[] = {
        {{8, 50}, true},   {{7, 50}, false},   {{286, 50}, true},  {{287, 50}, false},
        {{100, -5}, true}, {{100, -6}, false}, {{100, 221}, true}, {{100, 222}, false},
    };
    for (const auto& [at, accepted] : places) {
        // The cast keeps negative places as their 16-bit pattern, so -5 is stored as 0xFFFB.
        screen.guest->set_half(sprite + 0x20, static_cast<std::uint16_t>(at.first));
        screen.guest->set_half(sprite + 0x24, static_cast<std::uint16_t>(at.second));
        EXPECT_EQ(screen.recognise().has_value(), accepted) << at.first << ", " << at.second;
    }
}

// The test's own copy of the label's texture from the font sheet.
std::vector<std::uint8_t> expected_texture(DrawingGuest& g, std::string_view text) {
    // Rows are 64 bytes apart, and a character takes 3 bytes in each of 12 rows. The longest text,
    // 15 characters, fills 45 bytes of a row; the remainder stays zero and is compared as well.
    std::vector<std::uint8_t> texture(1024, 0);
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        // Works only for spaces and letters, which is all the labels contain. The sheet stores two
        // characters side by side in 96 bytes, 4 bytes each per 8-byte row. 'S' is code 29, so it
        // lies in pair 14, right half, and its first row starts at 14 * 96 + 4 = 1348.
        const unsigned code = c == ' ' ? 0 : c <= 'Z' ? 11 + (c - 'A') : 37 + (c - 'a');
        for (unsigned row = 0; row < 12; ++row)
            for (unsigned b = 0; b < 3; ++b)
                texture[row * 64 + 3 * k + b] = g.byte(font + (code / 2) * 96 + row * 8 + (code % 2) * 4 + b);
    }
    return texture;
}

// Checks a draw the test has just made: the branch over the texture, the
// texture, the records each call saw, and guest memory outside the display
// list and the head word as it was.
void expect_drawn(SavedDataScreen& screen, const std::vector<std::uint8_t>& before, std::uint32_t head,
                  std::string_view text, const std::vector<std::array<int, 5>>& expected_calls, std::uint32_t y_scale) {
    DrawingGuest& g = *screen.guest;
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    ASSERT_EQ(calls.size(), expected_calls.size());
    EXPECT_EQ(g.word(head), 0xDE010000u);
    // The branch takes 8 bytes and the texture 1024, so drawing commands resume at 0x408. Without
    // the jump the texture bytes would be run as commands.
    EXPECT_EQ(g.word(head + 4), head + 0x408);
    EXPECT_EQ(g.bytes(head + 8, 1024), expected_texture(g, text));
    EXPECT_EQ(g.head(), head + 0x408 + 32 * calls.size());
    for (std::uint32_t i = 0; i < calls.size(); ++i)  // each call's first command: the routine took its records
        EXPECT_EQ(g.word(head + 0x408 + 32 * i) >> 24, 0xE3u) << i;
    // Each character is 6 texels wide, so the text is squeezed to the label's width: 40 / 60 for
    // "Saved Data" and 80 / 90 for "Load Saved Data".
    const float x_scale = (length == 10 ? 40.0f : 80.0f) / static_cast<float>(6 * length);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const SpriteCall& call = calls[i];
        EXPECT_EQ(call.r4, runtime::sign_extend(saved_data_caller_sp - 0x2E0));
        EXPECT_EQ(call.r29, runtime::sign_extend(saved_data_caller_sp - 0x300));
        EXPECT_TRUE(call.odd_inside);
        EXPECT_EQ(call.image, (std::array<std::uint32_t, 3>{0x00800010u, 0x03000000u, head + 8}));
        // The texture's width and its height of 12 share the first word: 10 characters give 60, or
        // 0x3C, and so 0x903C0C00.
        EXPECT_EQ(call.tile, (std::array<std::uint32_t, 3>{0x90000C00u + ((6 * length) << 16), 0, 0}));
        for (std::uint32_t w = 0; w < 15; ++w) {
            const std::uint32_t game = g.word(sprite + 4 * w);
            // Starts from the game's own word, so a word not named below must reach the routine
            // unchanged.
            std::uint32_t want = game;
            switch (w * 4) {
            case 0x08: want = game | 0x04400000u; break;
            // Colour lies in bytes 0x0E to 0x10 and so straddles two words: red and green end this
            // one, blue begins the next.
            case 0x0C: want = (game & 0xFFFF0000u) | std::uint32_t(expected_calls[i][2]) << 8 | std::uint32_t(expected_calls[i][3]); break;
            case 0x10: want = (game & 0x00FFFFFFu) | std::uint32_t(expected_calls[i][4]) << 24; break;
            // The copied record points at the image and tile records built on the borrowed stack,
            // not at the game's.
            case 0x14: want = saved_data_caller_sp - 0x2A0; break;
            case 0x20: want = (game & 0xFFFFu) | std::uint32_t(static_cast<std::uint16_t>(expected_calls[i][0])) << 16; break;
            case 0x24: want = (game & 0xFFFFu) | std::uint32_t(static_cast<std::uint16_t>(expected_calls[i][1])) << 16; break;
            case 0x28: want = std::bit_cast<std::uint32_t>(x_scale); break;
            case 0x2C: want = y_scale; break;
            case 0x30: want = saved_data_caller_sp - 0x280; break;
            }
            EXPECT_EQ(call.record[w], want) << "word +" << 4 * w;
        }
    }
    // Everything else as it was: the borrowed stack given back, the game's
    // record unchanged.
    std::vector<std::uint8_t> after = g.snapshot();
    const std::uint32_t from = head - 0x80000000u, to = head + 0x408 + 32 * static_cast<std::uint32_t>(calls.size());
    // The written part of the display list and the head word are put back to their old values, so
    // the single comparison below covers all remaining guest memory.
    std::copy(before.begin() + from, before.begin() + (to - 0x80000000u), after.begin() + from);
    std::copy_n(before.begin() + (0x8009E0C8u - 0x80000000u), 4, after.begin() + (0x8009E0C8u - 0x80000000u));
    EXPECT_TRUE(after == before);
}

TEST(PalTeamSavedData, DrawsLoadSavedDataOnceInTheGamesColours) {
    SavedDataScreen screen(load_tiles_1);
    const std::vector<std::uint8_t> before = screen.guest->snapshot();
    const std::uint32_t head = screen.guest->head();
    ASSERT_TRUE(screen.draw());
    // The 12-row glyphs must fit a height of 8, so the vertical scale is 8 / 12, whose float bits
    // are 0x3F2AAAAB. The colour bytes pass through unscaled, and x and y are 100 + 10 + 4 and 50
    // - 2.
    expect_drawn(screen, before, head, "Load Saved Data", {{114, 48, 200, 100, 51}}, 0x3F2AAAABu);
}

TEST(PalTeamSavedData, DrawsSavedDataOutlinedInFivePasses) {
    // Palette entry 15 the outline, entry 1 the fill; the game's colour bytes
    // (200, 100, 51) scaled by each widened 5-bit channel.
    struct Case {
        std::uint16_t outline, fill;
        std::array<int, 3> outline_rgb, fill_rgb;
    };
    // Products are divided by 255 and rounded down: 200 * 132 / 255 gives 103 and 51 * 16 / 255
    // gives 3. A full channel leaves the game's byte as it is.
    const Case cases[] = {
        {0xFFFF, 0x0001, {200, 100, 51}, {0, 0, 0}},
        // 10000 00100 11111: red 16 -> 132, green 4 -> 33, blue 31 -> 255;
        // 00001 11111 00010: red 1 -> 8, green 31 -> 255, blue 2 -> 16.
        {0x813F, 0x0FC5, {200 * 132 / 255, 100 * 33 / 255, 51}, {200 * 8 / 255, 100, 51 * 16 / 255}},
    };
    for (const Case& c : cases) {
        SavedDataScreen screen(second_tiles);
        screen.guest->set_half(palette + 30, c.outline);
        screen.guest->set_half(palette + 2, c.fill);
        // The palette is covered by a digest, so it must be taken again or the new colours would
        // make the label unrecognised.
        screen.prove();
        const std::vector<std::uint8_t> before = screen.guest->snapshot();
        const std::uint32_t head = screen.guest->head();
        ASSERT_TRUE(screen.draw());
        const int x = 88, y = 55;
        const auto [r, gr, b] = c.outline_rgb;
        // Four outline passes go left, right, up and down by one pixel, and the fill comes last so
        // that it lies on top. Its height is already 12, hence a vertical scale of 1.0.
        expect_drawn(screen, before, head, "Saved Data",
                     {{x - 1, y, r, gr, b}, {x + 1, y, r, gr, b}, {x, y - 1, r, gr, b}, {x, y + 1, r, gr, b},
                      {x, y, c.fill_rgb[0], c.fill_rgb[1], c.fill_rgb[2]}},
                     0x3F800000u);
    }
    // At x = 1 the left outline pass lies at 0.
    SavedDataScreen screen(first_tiles);
    screen.guest->set_half(sprite + 0x20, 8);
    ASSERT_TRUE(screen.draw());
    ASSERT_EQ(calls.size(), 5u);
    // Word 8 of the record is offset 0x20, whose upper half is x: 8 - 7 - 1 = 0.
    EXPECT_EQ(calls[0].record[8] >> 16, 0u);
}

TEST(PalTeamSavedData, NeedsItsRoomStackAndContext) {
    struct Case {
        std::string name;
        std::uint32_t tiles;
        std::function<void(SavedDataScreen&)> change;
        bool drawn;
    };
    const auto room = [](std::uint32_t bytes) {
        // Places the display-list head so that the given number of bytes remains before buffer +
        // 0x10008.
        return [=](SavedDataScreen& s) { s.guest->head(DrawingGuest::buffer + 0x10008u - bytes); };
    };
    const auto stack = [](std::uint32_t sp) { return [=](SavedDataScreen& s) { s.context.r29 = runtime::sign_extend(sp); }; };
    // The room asked for exceeds what a draw adds here: 0x408 + 32 = 1064 bytes for one pass
    // against 2048, and 0x408 + 160 = 1192 for five against 4096. The stack pointer is accepted
    // from 0x800A08D8 to 0x800A42D8, and 8 bytes beyond either end is refused. A null odd-halves
    // pointer is accepted, but one aimed outside the float registers is not.
    const std::vector<Case> cases{
        {"2,040 bytes for Load Saved Data", load_tiles_1, room(2040), false},
        {"2,048 bytes for Load Saved Data", load_tiles_1, room(2048), true},
        {"4,088 bytes for Saved Data", first_tiles, room(4088), false},
        {"4,096 bytes for Saved Data", first_tiles, room(4096), true},
        {"sp 0x800A08D0", first_tiles, stack(0x800A08D0u), false},
        {"sp 0x800A08D8", first_tiles, stack(0x800A08D8u), true},
        {"sp 0x800A42D8", first_tiles, stack(0x800A42D8u), true},
        {"sp 0x800A42E0", first_tiles, stack(0x800A42E0u), false},
        {"sp off 8", first_tiles, stack(0x800A2004u), false},
        {"odd halves elsewhere", first_tiles,
         [](SavedDataScreen& s) { s.context.f_odd = reinterpret_cast<std::uint32_t*>(&s.context.r4); }, false},
        {"odd halves null", first_tiles, [](SavedDataScreen& s) { s.context.f_odd = nullptr; }, true},
        {"sprite routine's code", second_tiles, [](SavedDataScreen& s) { s.flip(0x80041B50u + 2219); }, false},
        {"no display-list buffer", second_tiles, [](SavedDataScreen& s) { s.guest->set_word(0x800A4AA4u, 0x800D0328u); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavedDataScreen screen(c.tiles);
        c.change(screen);
        const auto before = screen.ram_hash();
        EXPECT_EQ(screen.draw(), c.drawn);
        // A refused draw must leave no trace, so the caller can still fall back on the game's own
        // drawing of the label.
        if (!c.drawn) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(screen.ram_hash(), before);
        }
    }
    SavedDataScreen screen;
    EXPECT_FALSE(screen.draw(nullptr));
}

TEST(PalTeamSavedData, GivesTheStackBackWhenTheRoutineThrows) {
    SavedDataScreen screen(load_tiles_2);
    // Reaches 0x300 below the lowered stack pointer as well, so it covers the borrowed frame and
    // the space just under it.
    const std::vector<std::uint8_t> below = screen.guest->bytes(saved_data_caller_sp - 0x600, 0x600);
    EXPECT_THROW(screen.draw(test_support::throwing_draw), std::runtime_error);
    EXPECT_EQ(screen.guest->bytes(saved_data_caller_sp - 0x600, 0x600), below);
}

TEST(PalTeamSavedData, AnOverrunThatTheRoomCheckExcludesEndsTheProgram) {
    SavedDataScreen screen(load_tiles_1);
    // The draw runs in a child process, so the exit does not end the test program. The pattern is
    // a regular expression matched against the error output, which is why the brackets are
    // escaped.
    EXPECT_EXIT(screen.draw(test_support::overrunning_draw), ::testing::ExitedWithCode(1),
                "\\[Runtime\\] The game's display list overran its buffer");
}

}  // namespace
