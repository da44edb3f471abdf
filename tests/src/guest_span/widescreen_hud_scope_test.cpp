// The HUD scope's commands in the game's display list, and the radar repairs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kesvara/pal_gfx.hpp"
#include "kesvara/widescreen_hud.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "support/synthetic_widescreen_profile.hpp"
#include "widescreen_test_memory.hpp"

namespace {

using kesvara::PalHudDraw;
using kesvara::PalHudGroup;
using kesvara::PalHudScope;
using test_support::PalScreen;
using test_support::SyntheticGuestRam;
using widescreen_test::gfx;
using widescreen_test::objects;
using widescreen_test::one;
using widescreen_test::record;

constexpr std::uint32_t first_slot = 0x800D0328u;

// A match with the radar (record 0), the score flags (record 30) and a
// quarter element (record 1) that the placement proves; the display list has
// `used` bytes of the game's commands.
struct Match {
    // Sets up memory in which a scope opens for records 0, 1, 30 and 36. The refusal tests start
    // from this state and spoil one thing at a time, so a value dropped here can make them pass
    // for the wrong reason.
    explicit Match(PalScreen screen, std::uint32_t used = 0x100) {
        test_support::set_pal_match(ram, screen);
        test_support::set_pal_gfx(ram, used);
        if (screen == PalScreen::high_resolution) test_support::put_high_sprite_edges_code(ram);
        test_support::put_radar_piece_table(ram);
        const std::uint32_t r = record(0);
        ram.set_byte(r + 4, 1);
        ram.set_byte(r + 5, 11);
        ram.set_word(r + 0x14, 0x80259918u);
        ram.set_word(r + 0x34, 0x8006D718u);
        ram.set_word(r + 0x28, one);
        ram.set_word(r + 0x2C, one);
        // The byte behind this pointer is part of what proves the radar: the "radar not proven"
        // cases below change it at +0 or +3 and expect a refusal.
        ram.set_word(r + 0x30, 0x80261B44u);
        ram.set_word(0x80259918u, 0x00400040u);
        ram.set_word(0x8025991Cu, 0x010C0000u);
        // The same address as in the image load that write_radar_background puts before the
        // pieces.
        ram.set_word(0x80259920u, 0x80201280u);
        // These three records differ only in the word at +0x14. Record 36 points 24 bytes past the
        // address record 0 uses, at 0x80259930.
        for (auto [n, w] : {std::pair{1u, 0x80076F70u}, std::pair{30u, 0x80076F7Cu}, std::pair{36u, 0x80259918u + 24}}) {
            ram.set_byte(record(n) + 4, 1);
            ram.set_byte(record(n) + 5, 11);
            ram.set_word(record(n) + 0x14, w);
            ram.set_word(record(n) + 0x28, one);
            ram.set_word(record(n) + 0x2C, one);
            ram.set_word(record(n) + 0x30, 0x8026182Cu);
        }
        ram.set_byte(0x8026182Cu, 0x80);
    }
    // Reads the write pointer from guest memory on each call, so the value moves when a scope
    // opens or closes and when draw() runs. Tests that need an earlier position must keep a copy.
    std::uint32_t head() const { return ram.word(gfx); }
    // The game's drawing: `count` commands of its own at the write pointer.
    void draw(std::uint32_t count) {
        std::uint32_t at = head();
        for (std::uint32_t i = 0; i < count; ++i, at += 8) {
            ram.set_word(at, 0xE7000000u);
            ram.set_word(at + 4, i);
        }
        // Moving the pointer past the new commands is what makes them count as drawn; the scope's
        // closing words then follow them.
        ram.set_word(gfx, at);
    }
    // `at` is a byte address but `count` is in words, so words(open, 12) covers the 48 bytes of an
    // opening.
    std::vector<std::uint32_t> words(std::uint32_t at, std::uint32_t count) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; ++i) out.push_back(ram.word(at + 4 * i));
        return out;
    }

    // Declared before ram, so it is constructed before the constructor body fills the memory and
    // is destroyed after ram.
    test_support::UseSyntheticWidescreenProfile profile;
    SyntheticGuestRam ram;
};

// The casts through uint16_t stop a negative y from spreading its sign bits over x. For example
// pack(-24, 4) is 0xFFE80004 and pack(-1284, 0) is 0xFAFC0000.
std::uint32_t pack(std::int16_t x, std::int16_t y) {
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) << 16) | static_cast<std::uint16_t>(y);
}

// Checks the exact words around the game's drawing: 48 bytes at the old write pointer when the
// scope is constructed, and 24 bytes after the last drawn command when it is destroyed.
TEST(HudScope, OpenAndCloseWordsPerGroupAndResolution) {
    struct Case {
        PalScreen screen;
        std::uint32_t object;
        std::uint32_t origin;
        std::int16_t x, y;
    };
    // The high-resolution x offsets are twice the low ones, as -372 and -744 show. For records 0
    // and 1 the y offset is doubled and then raised by 232: -4 gives 224 and -32 gives 168.
    // Records 30 and 36 are doubled without that addition.
    const Case cases[] = {
        {PalScreen::low_resolution, record(30), 0x000, -24, 4},
        {PalScreen::low_resolution, record(36), 0x400, -1284, 0},
        {PalScreen::low_resolution, record(1), 0x100, -372, -32},
        {PalScreen::low_resolution, 0x80165104u, 0x300, -904, -32},
        {PalScreen::low_resolution, record(0), 0x800, 0, -4},
        {PalScreen::high_resolution, record(30), 0x000, -48, 8},
        {PalScreen::high_resolution, record(36), 0x400, -2568, 0},
        {PalScreen::high_resolution, record(1), 0x100, -744, 168},
        {PalScreen::high_resolution, record(0), 0x800, 0, 224},
    };
    for (const Case& c : cases) {
        Match match(c.screen);
        // This object is not one of the records Match fills, so it is set up here. It carries its
        // 11 at +6 where the sprite records have it at +5, and it is opened with PalHudDraw::text.
        if (c.object == 0x80165104u) {
            match.ram.set_byte(c.object + 4, 2);
            match.ram.set_byte(c.object + 6, 11);
            match.ram.set_word(c.object + 0x14, 0x80300000u);
        }
        const bool high = c.screen == PalScreen::high_resolution;
        const std::uint32_t open = match.head();
        std::uint32_t drawn = 0;
        {
            const PalHudScope scope(match.ram.span(), true,
                                    c.object == 0x80165104u ? PalHudDraw::text : PalHudDraw::sprite, c.object);
            ASSERT_TRUE(scope.active()) << std::hex << c.object;
            EXPECT_EQ(match.head(), open + 48);
            match.draw(3);
            // Taken while the scope is still open, so it marks the end of the game's commands and
            // the place where the closing words must start.
            drawn = match.head();
        }
        // The same 12-bit origin goes into both halves of the word: 0x400 becomes 0x00400400.
        const std::uint32_t origins = c.origin | (c.origin << 12);
        // The offset pair appears twice because both corners move by the same amount, which shifts
        // the drawing without resizing it. Between the resolutions, only the eighth word and the
        // offsets differ in form.
        EXPECT_EQ(match.words(open, 12),
                  (std::vector<std::uint32_t>{0xE0525464u, 0x10000064u, 0x64000017u, 0, 0x64000005u, 0x01000000u, 0,
                                              high ? 2176u : 960u, 0x64000006u, origins, pack(c.x, c.y),
                                              pack(c.x, c.y)}))
            << std::hex << c.object;
        // The first drawn command must still follow the opening directly, so the scope neither
        // overwrites nor displaces what the game writes.
        EXPECT_EQ(match.words(open + 48, 2), (std::vector<std::uint32_t>{0xE7000000u, 0}));
        // Closing sends 0x64000006 again with the origins word 0x00800800 and zero offsets, so the
        // group's shift does not carry over to later commands.
        EXPECT_EQ(match.words(drawn, 6),
                  (std::vector<std::uint32_t>{0x64000006u, 0x00800800u, 0, 0, 0x64000018u, 0}));
        EXPECT_EQ(match.head(), drawn + 24);
    }
}

TEST(HudScope, StaysInactiveAndWritesNothing) {
    using Setup = void (*)(Match&);
    struct Case {
        const char* what;
        Setup setup;
        bool widescreen;
    };
    // Each case breaks one condition for opening. The space limit is 12288 bytes, so 12280 is the
    // nearest refusal in whole 8-byte commands; the check after the loop covers the limit itself.
    const Case cases[] = {
        {"4:3", [](Match&) {}, false},
        {"a group-less record", [](Match& m) { m.ram.set_byte(record(30) + 5, 0); }, true},
        {"12280 bytes left", [](Match& m) { test_support::set_pal_gfx(m.ram, 0x10000 - 12280); }, true},
        {"pointer past the buffer", [](Match& m) { m.ram.set_word(gfx, 0x800E0330u); }, true},
        {"unknown buffer", [](Match& m) { test_support::set_pal_gfx(m.ram, 0x100, 0x800D0328u); }, true},
    };
    for (const Case& c : cases) {
        Match match(PalScreen::low_resolution);
        c.setup(match);
        const std::vector<std::uint8_t> copy = match.ram.bytes();
        {
            const PalHudScope scope(match.ram.span(), c.widescreen, PalHudDraw::sprite, record(30));
            EXPECT_FALSE(scope.active()) << c.what;
        }
        // Compared after the scope is gone, so this also covers the destructor: an inactive scope
        // must not write closing words.
        EXPECT_TRUE(match.ram.bytes() == copy) << c.what;
    }
    // Exactly 12288 bytes left are enough.
    Match match(PalScreen::low_resolution);
    test_support::set_pal_gfx(match.ram, 0x10000 - 12288);
    // Declared after match and so destroyed before it, which lets the closing words go into memory
    // that still exists.
    const PalHudScope scope(match.ram.span(), true, PalHudDraw::sprite, record(30));
    EXPECT_TRUE(scope.active());
}

TEST(HudScope, ASecondScopeOnTheThreadStaysInactive) {
    Match match(PalScreen::low_resolution);
    const PalHudScope outer(match.ram.span(), true, PalHudDraw::sprite, record(30));
    ASSERT_TRUE(outer.active());
    const std::vector<std::uint8_t> copy = match.ram.bytes();
    {
        // Record 1 opens a scope on its own in the first test, so here it is the open outer scope
        // that keeps this one inactive.
        const PalHudScope inner(match.ram.span(), true, PalHudDraw::sprite, record(1));
        EXPECT_FALSE(inner.active());
    }
    // The copy was taken after the outer scope opened and is compared before it closes, so any
    // difference would come from the inner scope.
    EXPECT_TRUE(match.ram.bytes() == copy);
}

// Closing words in the wrong place would corrupt the display list, so the process has to end
// instead. The check happens in the scope's destructor, after the change has been made.
TEST(HudScopeDeathTest, StopsWhenTheListNoLongerMatches) {
    using Change = void (*)(Match&);
    // The first change puts the pointer 8 bytes before the end of the opening words. The last
    // leaves 16 bytes before the end of the buffer, while closing needs 24.
    const Change changes[] = {
        [](Match& m) { m.ram.set_word(gfx, m.head() - 8); },                            // pointer moved back
        [](Match& m) { test_support::set_pal_gfx(m.ram, 0x100, 0x800E0380u); },        // another buffer
        [](Match& m) { m.ram.set_word(gfx, 0x800D0320u + 0x10008u - 16); },            // no room to close
    };
    for (Change change : changes) {
        // The statement runs in a child process, so the match and the scope are built inside it
        // and the parent's state is untouched. The empty pattern accepts any message.
        EXPECT_DEATH(
            {
                Match match(PalScreen::low_resolution);
                const PalHudScope scope(match.ram.span(), true, PalHudDraw::sprite, record(30));
                change(match);
            },
            "");
    }
}

// The radar background the game draws in high resolution: per piece of the
// game's table, the piece, a one-pixel column at its right and a row at its
// bottom, after the load of the background's texture image.
struct RadarPiece {
    std::uint32_t x0, y0, x1, y1, s, t;
};
// Corners are in screen pixels and s, t in texels, at two pixels per texel. The pieces cover
// 240..400 by 340..452 without gaps or overlaps. With s = 1000, the column of a 48-pixel piece
// starts at (1000 + 24) * 32 - 40 = 32728, which still fits a signed 16-bit coordinate.
constexpr RadarPiece pieces[14] = {
    {240, 340, 320, 452, 0, 0},   {320, 340, 336, 452, 40, 0},  {336, 372, 352, 420, 48, 16},
    {336, 340, 352, 372, 32, 0},  {336, 420, 352, 452, 32, 40}, {368, 372, 384, 388, 0, 56},
    {384, 372, 400, 388, 8, 56},  {368, 388, 384, 404, 16, 56}, {384, 388, 400, 404, 24, 56},
    {368, 404, 384, 420, 32, 56}, {384, 404, 400, 420, 40, 56}, {352, 372, 368, 420, 56, 16},
    {352, 340, 400, 372, 1000, 0}, {352, 420, 400, 452, 1000, 40},
};

// Takes the lower right corner first, as the command stores it, in quarter pixels. The first piece
// has its lower right at (1279, 1808) and its upper left at (960, 1360), giving 0xE44FF710 and
// 0x003C0550. Texture coordinates are in 1/32 texel, and each value must already fit its field
// because nothing is masked here.
std::array<std::uint32_t, 6> rectangle(std::uint32_t xl, std::uint32_t yl, std::uint32_t xh, std::uint32_t yh,
                                       std::uint32_t s, std::uint32_t t, std::uint32_t steps) {
    return {0xE4000000u | (xl << 12) | yl, (xh << 12) | yh, 0xE1000000u, (s << 16) | t, 0xF1000000u, steps};
}

// Writes the background at `at`: one image load, then 42 rectangles with a
// pipe sync between pieces. Returns the end and the rectangles' addresses.
std::uint32_t write_radar_background(SyntheticGuestRam& ram, std::uint32_t at, std::vector<std::uint32_t>& addresses) {
    ram.set_word(at, 0xFD100000u);
    ram.set_word(at + 4, 0x80201280u);
    at += 8;
    for (const RadarPiece& p : pieces) {
        const std::uint32_t X0 = 4 * p.x0, Y0 = 4 * p.y0, X1 = 4 * p.x1, Y1 = 4 * p.y1;
        // The order is piece, column, row, so an index into `addresses` modulo 3 tells which kind
        // a rectangle is. The strips begin at X1 or Y1 and are 4 quarter pixels thick. Their
        // texture start is 40 units, or 1.25 texels, before the end of the piece's texture.
        const std::array<std::uint32_t, 6> three[3] = {
            rectangle(X1 - 1, Y1, X0, Y0, p.s * 32, p.t * 32, 0x02000200u),
            rectangle(X1 + 4, Y1, X1, Y0, (p.s + (p.x1 - p.x0) / 2) * 32 - 40, p.t * 32, 0x00400020u),
            rectangle(X1, Y1 + 4, X0, Y1, p.s * 32, (p.t + (p.y1 - p.y0) / 2) * 32 - 40, 0x02000400u),
        };
        for (const auto& r : three) {
            addresses.push_back(at);
            for (std::uint32_t w : r) {
                ram.set_word(at, w);
                at += 4;
            }
        }
        ram.set_word(at, 0xE7000000u);
        ram.set_word(at + 4, 0);
        at += 8;
    }
    return at;
}

TEST(RadarBackground, OnlyTheStripsFirstWordsChange) {
    Match match(PalScreen::high_resolution);
    std::vector<std::uint32_t> rects;
    const std::uint32_t begin = match.head();
    const std::uint32_t end = write_radar_background(match.ram, begin, rects);
    // A copy of the memory with the background already written. Only the expected edits are added
    // to it, so the final comparison also catches a write anywhere else.
    std::vector<std::uint8_t> expected = match.ram.bytes();
    ASSERT_EQ(rects.size(), 42u);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (i % 3 == 0) continue;
        // Copies the upper left corner over the lower right one, which leaves the strip with no
        // width or height. The first column, with its upper left at (1280, 1360), ends up as
        // 0xE4500550.
        const std::uint32_t first = 0xE4000000u | (match.ram.word(rects[i] + 4) & 0xFFFFFFu);
        // The guest's words are kept in host byte order, so a plain copy matches set_word.
        // Subtracting 0x80000000 turns the guest address into an offset in the memory.
        std::memcpy(expected.data() + (rects[i] - 0x80000000u), &first, 4);
    }
    ASSERT_TRUE(kesvara::repair_pal_radar_background(match.ram.span(), true, begin, end));
    EXPECT_TRUE(match.ram.bytes() == expected);
    int changed = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) changed += (i % 3 != 0);
    EXPECT_EQ(changed, 28);
}

TEST(RadarBackground, RefusesWithoutWriting) {
    using Change = void (*)(Match&, const std::vector<std::uint32_t>&);
    struct Case {
        const char* what;
        PalScreen screen;
        Change change;
    };
    // Each change touches one word or byte of an otherwise valid background. Rectangle 40 is the
    // last piece's column (3 * 13 + 1), with its steps at +20; rectangle 4 is the second piece's
    // column. The word just before rectangle 0 is the image address of the load.
    const Case cases[] = {
        {"low resolution", PalScreen::low_resolution, [](Match&, const std::vector<std::uint32_t>&) {}},
        {"one step word", PalScreen::high_resolution,
         [](Match& m, const std::vector<std::uint32_t>& r) { m.ram.set_word(r[40] + 20, 0x02000401u); }},
        {"a corner", PalScreen::high_resolution,
         [](Match& m, const std::vector<std::uint32_t>& r) { m.ram.set_word(r[4] + 4, m.ram.word(r[4] + 4) + 1); }},
        {"no image load", PalScreen::high_resolution,
         [](Match& m, const std::vector<std::uint32_t>& r) { m.ram.set_word(r[0] - 4, 0x80201288u); }},
        {"radar not proven", PalScreen::high_resolution,
         [](Match& m, const std::vector<std::uint32_t>&) { m.ram.set_byte(0x80261B44u, 0xFF); }},
    };
    for (const Case& c : cases) {
        Match match(c.screen);
        std::vector<std::uint32_t> rects;
        const std::uint32_t begin = match.head();
        const std::uint32_t end = write_radar_background(match.ram, begin, rects);
        c.change(match, rects);
        const std::vector<std::uint8_t> copy = match.ram.bytes();
        EXPECT_FALSE(kesvara::repair_pal_radar_background(match.ram.span(), true, begin, end)) << c.what;
        // One wrong value near the end must leave even the earlier strips alone, so the whole
        // range has to be checked before the first write.
        EXPECT_TRUE(match.ram.bytes() == copy) << c.what;
    }
    // A range that leaves out the last rectangle holds 41.
    Match match(PalScreen::high_resolution);
    std::vector<std::uint32_t> rects;
    const std::uint32_t begin = match.head();
    write_radar_background(match.ram, begin, rects);
    // The end address is exclusive: the last row starts exactly there and is not counted.
    EXPECT_FALSE(kesvara::repair_pal_radar_background(match.ram.span(), true, begin, rects.back()));
}

TEST(RadarBackground, TheRadarScopeRepairsWhatTheGameDrewInside) {
    Match match(PalScreen::high_resolution);
    std::vector<std::uint32_t> rects;
    {
        const PalHudScope scope(match.ram.span(), true, PalHudDraw::sprite, record(0));
        ASSERT_TRUE(scope.active());
        // The background starts right after the opening words, and the pointer is then moved to
        // its end. This is how the scope learns, when it closes, which range the game drew.
        match.ram.set_word(gfx, write_radar_background(match.ram, match.head(), rects));
    }
    for (std::size_t i = 1; i < rects.size(); i += 3)
        EXPECT_EQ(match.ram.word(rects[i]), 0xE4000000u | (match.ram.word(rects[i] + 4) & 0xFFFFFFu));
    // The piece itself keeps its size: 0xE44FF710 does not become 0xE43C0550.
    EXPECT_NE(match.ram.word(rects[0]), 0xE4000000u | (match.ram.word(rects[0] + 4) & 0xFFFFFFu));
}

// The radar marker: the owner record, the radar buffer i and one marker
// rectangle the game just wrote at `marker`.
struct Radar : Match {
    // An entry of a table with 152-byte records. The address must fall on a record boundary; the
    // "owner between records" case adds 4 and is refused.
    static constexpr std::uint32_t owner = 0x80145624u + 152 * 7;
    Radar(PalScreen screen, std::uint32_t index) : Match(screen) {
        // The two buffers are 2400 bytes each and lie back to back, so buffer 1 starts at
        // 0x802B4D68. The index stored below and the owner's word at +0x24 must name the same
        // buffer.
        buffer = 0x802B4408u + 2400 * index;
        ram.set_half(0x8013B418u, static_cast<std::uint16_t>(index));
        ram.set_word(0x802B2950u, owner);
        ram.set_word(owner + 0x28, 0x80000001u);
        ram.set_word(owner + 0x7C, 0x802A5290u);
        ram.set_word(owner + 0x24, buffer);
        high = screen == PalScreen::high_resolution;
        // The marker's side in quarter pixels: 16 pixels in high resolution and 8 in low. With the
        // matching steps of a half and a whole texel per pixel, both cover 8 texels.
        g = high ? 64 : 32;
        marker = buffer + 0x40;
        put_marker(200, 300, 0x0100, 0x0200);
    }
    void put_marker(std::uint32_t x, std::uint32_t y, std::uint32_t s, std::uint32_t t) {
        const auto r = rectangle(x + g, y + g, x, y, s, t, high ? 0x02000200u : 0x04000400u);
        for (std::uint32_t i = 0; i < 6; ++i) ram.set_word(marker + 4 * i, r[i]);
        // The buffer's write pointer must stand directly after the marker, which shows that it is
        // the rectangle written last.
        ram.set_word(0x802B4400u, marker + 24);
    }
    std::uint32_t buffer = 0, marker = 0, g = 0;
    bool high = false;
};

TEST(RadarMarker, MovedByTheRadarOffsetWithASmallerStep) {
    for (PalScreen screen : {PalScreen::low_resolution, PalScreen::high_resolution}) {
        for (std::uint32_t index : {0u, 1u}) {
            Radar radar(screen, index);
            // The same y offsets as the HUD scope gives record 0, so the marker moves together
            // with the radar behind it.
            const std::int32_t dy = radar.high ? 224 : -4;
            const auto before = radar.words(radar.marker, 6);
            ASSERT_TRUE(kesvara::align_pal_radar_marker(radar.ram.span(), true, radar.marker));
            const std::uint32_t g = radar.g;
            // Only y moves; x and the size stay. In low resolution, 300..332 becomes 296..328.
            // Both texture coordinates start 7/32 texel later and the step shrinks by 1/32 of
            // itself, so the eighth pixel samples at 7/32 + 7 * 31/32 = 7 texels, still inside the
            // marker's 8.
            EXPECT_EQ(radar.words(radar.marker, 6),
                      (std::vector<std::uint32_t>{(before[0] & ~0xFFFu) | (300 + g + dy),
                                                  (before[1] & ~0xFFFu) | (300 + dy), 0xE1000000u,
                                                  (0x0107u << 16) | 0x0207u, 0xF1000000u,
                                                  radar.high ? 0x01F001F0u : 0x03E003E0u}));
            // The training radar's marker the same.
            Radar training(screen, index);
            ASSERT_TRUE(kesvara::align_pal_training_radar_marker(training.ram.span(), true, training.marker));
            EXPECT_TRUE(training.ram.bytes() == radar.ram.bytes());
        }
    }
}

TEST(RadarMarker, RefusalsLeaveTheMarker) {
    using Change = void (*)(Radar&);
    struct Case {
        const char* what;
        PalScreen screen;
        Change change;
    };
    // The position limits apply to the moved marker. In low resolution y = 900 gives a bottom of
    // 900 + 32 - 4 = 928, already refused, and y = 3 would put the top at -1. In high resolution
    // 1808 + 64 + 224 reaches 2096. Both s and t need a zero low byte, so they start on a multiple
    // of 8 texels.
    const Case cases[] = {
        {"low byte of s", PalScreen::low_resolution, [](Radar& r) { r.put_marker(200, 300, 0x0101, 0x0200); }},
        {"low byte of t", PalScreen::low_resolution, [](Radar& r) { r.put_marker(200, 300, 0x0100, 0x0280); }},
        {"s above 0x300", PalScreen::low_resolution, [](Radar& r) { r.put_marker(200, 300, 0x0400, 0x0200); }},
        {"bottom reaches 928", PalScreen::low_resolution, [](Radar& r) { r.put_marker(200, 928 + 4 - 32, 0, 0); }},
        {"bottom reaches 2096", PalScreen::high_resolution, [](Radar& r) { r.put_marker(200, 2096 - 224 - 64, 0, 0); }},
        {"top above the screen", PalScreen::low_resolution, [](Radar& r) { r.put_marker(200, 3, 0, 0); }},
        {"not a square", PalScreen::low_resolution, [](Radar& r) { r.ram.set_word(r.marker + 4, r.ram.word(r.marker + 4) + 1); }},
        {"other steps", PalScreen::low_resolution, [](Radar& r) { r.ram.set_word(r.marker + 20, 0x02000200u); }},
        {"pointer", PalScreen::low_resolution, [](Radar& r) { r.ram.set_word(0x802B4400u, r.marker + 32); }},
        {"owner routine", PalScreen::low_resolution, [](Radar& r) { r.ram.set_word(Radar::owner + 0x7C, 0x802A5294u); }},
        {"owner buffer", PalScreen::low_resolution, [](Radar& r) { r.ram.set_word(Radar::owner + 0x24, 0x802B4408u + 2400); }},
        {"owner not live", PalScreen::low_resolution, [](Radar& r) { r.ram.set_word(Radar::owner + 0x28, 1); }},
        {"owner between records", PalScreen::low_resolution, [](Radar& r) { r.ram.set_word(0x802B2950u, Radar::owner + 4); }},
        {"buffer index 2", PalScreen::low_resolution, [](Radar& r) { r.ram.set_half(0x8013B418u, 2); }},
        {"replay byte", PalScreen::low_resolution, [](Radar& r) { r.ram.set_byte(0x8012E6A3u, 2); }},
        {"radar not proven", PalScreen::low_resolution, [](Radar& r) { r.ram.set_byte(0x80261B44u + 3, 0); }},
    };
    for (const Case& c : cases) {
        Radar radar(c.screen, 0);
        c.change(radar);
        const std::vector<std::uint8_t> copy = radar.ram.bytes();
        EXPECT_FALSE(kesvara::align_pal_radar_marker(radar.ram.span(), true, radar.marker)) << c.what;
        EXPECT_TRUE(radar.ram.bytes() == copy) << c.what;
    }
    // A marker outside buffer 0, or unaligned, and widescreen off.
    Radar radar(PalScreen::low_resolution, 0);
    const std::vector<std::uint8_t> copy = radar.ram.bytes();
    EXPECT_FALSE(kesvara::align_pal_radar_marker(radar.ram.span(), true, radar.marker + 4));
    // Buffer 0 ends at 0x802B4D68, so a 24-byte rectangle starting here would run 8 bytes into
    // buffer 1.
    EXPECT_FALSE(kesvara::align_pal_radar_marker(radar.ram.span(), true, 0x802B4D58u));
    EXPECT_FALSE(kesvara::align_pal_radar_marker(radar.ram.span(), false, radar.marker));
    EXPECT_TRUE(radar.ram.bytes() == copy);
}

}  // namespace
