// Background identification, the background scope with its edge walkers, and
// the intro canvas, over a synthetic guest RAM proven against the synthetic
// profile (tests/support/synthetic_widescreen_fixtures.hpp gives the bytes).
#include "kesvara/widescreen_background.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/synthetic_guest_ram.hpp"
#include "support/synthetic_widescreen_profile.hpp"
#include "widescreen_test_memory.hpp"

namespace {

using test_support::FixtureTile;
using test_support::PalScreen;
using test_support::SyntheticGuestRam;
using widescreen_test::gfx;
using widescreen_test::objects;
using widescreen_test::one;

// One background the profile knows. `Menu` stores `byte5`, `w` and `v` at +5, +0x14 and +0x30 of
// the object, and `test_value` at `test_address`; a zero address, as for kind 3, means there is no
// such word to store.
struct Row {
    std::uint32_t kind;
    std::uint32_t test_address, test_value;
    std::uint8_t byte5;
    std::uint32_t w, v;
};
// The order matters: index r goes with the fixtures named pal_background_(r + 1)_w and _v. Kinds 9
// and 10 occur twice each, with the same `w` and a different `v`, so both rows of a pair must be
// recognised as the same kind.
const Row rows[12] = {
    {1, 0x80076B1Cu, 0x803D7D00u, 1, 0x803D7EF8u, 0x803E41A0u},
    {9, 0x80076B1Cu, 0x803D7D00u, 2, 0x803D7EB0u, 0x803E4CF8u},
    {10, 0x80076B1Cu, 0x803D7D00u, 2, 0x803D7ED4u, 0x803E4D88u},
    {9, 0x80076B1Cu, 0x803D7D00u, 2, 0x803D7EB0u, 0x803E4728u},
    {10, 0x80076B1Cu, 0x803D7D00u, 2, 0x803D7ED4u, 0x803E47D0u},
    {2, 0x80076C3Cu, 0x8022EE64u, 1, 0x8022EE64u, 0x8023E71Cu},
    {3, 0, 0, 0, 0x80086FECu, 0x80086BC0u},
    {4, 0x80076B14u, 0x801F6EE0u, 11, 0x801F6EE0u, 0x801EF7CCu},
    {5, 0x80076BDCu, 0x803D62D8u, 3, 0x803D6428u, 0x802BB640u},
    {6, 0x80076BB0u, 0x803D5B58u, 5, 0x803D5B58u, 0x802B8D40u},
    {7, 0x80076C74u, 0x8022FB6Cu, 1, 0x8022FC8Cu, 0x802406FCu},
    {8, 0x80076AE4u, 0x80259900u, 11, 0x8025A014u, 0x80260848u},
};

// Objects are 60 bytes apart. Kinds 3 and 4 sit on record 0 of `objects`, kinds 8, 9 and 10 at
// fixed addresses, and the remaining kinds on record 5. KindConditions moves kind 3 one record on
// and expects a refusal.
std::uint32_t object_of(std::uint32_t kind) {
    switch (kind) {
        case 3: case 4: return objects;
        case 8: return 0x8013DD90u;
        case 9: return 0x8013C530u;
        case 10: return 0x8013C56Cu;
        default: return objects + 60 * 5;
    }
}

// A menu on the low-resolution screen showing the background of profile row
// `r` (0-based) with every condition of its kind met.
struct Menu {
    // The body fills in what all kinds share first, then the extra words of the row's kind. A test
    // can then spoil a single condition and know that nothing else is missing.
    explicit Menu(std::size_t r) : row(rows[r]), object(object_of(rows[r].kind)) {
        test_support::set_pal_screen(ram, PalScreen::low_resolution);
        test_support::set_pal_gfx(ram, 0x100);
        const std::string n = std::to_string(r + 1);
        test_support::put_supplied(ram, "pal_background_" + n + "_w");
        test_support::put_supplied(ram, "pal_background_" + n + "_v");
        ram.set_byte(object + 4, 1);
        ram.set_byte(object + 5, row.byte5);
        ram.set_word(object + 0x14, row.w);
        ram.set_word(object + 0x30, row.v);
        ram.set_word(object + 0x28, one);
        ram.set_word(object + 0x2C, one);
        if (row.test_address != 0) ram.set_word(row.test_address, row.test_value);
        // KindConditions replaces 0x26000000 by 0x24000000 for kind 4 and expects a refusal, so
        // the whole pattern of top bits counts and not just one of them.
        switch (row.kind) {
            case 4: case 8: case 9: case 10: ram.set_word(object + 8, 0x26000000u); break;
            case 5: ram.set_word(object + 8, 0x04000000u); break;
            default: break;
        }
        if (row.kind == 5) {
            ram.set_word(0x80143D6Cu, 0x802BB80Cu);
            ram.set_word(object + 0x34, 0x803D50F0u);
            for (const char* name : {"a", "b", "c", "d"}) test_support::put_supplied(ram, std::string("pal_background_kind5_") + name);
        } else if (row.kind == 6) {
            // Kind 6 finds its palettes through two pointers: the word at 0x8007690C leads to
            // 0x803D52F0, which holds the palette base 0x803D3E10.
            ram.set_word(0x8007690Cu, 0x803D52F0u);
            ram.set_word(0x803D52F0u, 0x803D3E10u);
            test_support::put_supplied(ram, "pal_background_kind6_list");
            ram.set_word(0x80143D6Cu, 0x802B926Cu);
            ram.set_byte(0x802BBE11u, 2);  // u = 3
            for (const char* name : {"a1", "a2", "a3"}) test_support::put_supplied(ram, std::string("pal_background_kind6_") + name);
            // Palettes are 32 bytes apart, so u = 3 gives 0x803D3E10 + 96 = 0x803D3E70. This word
            // has to agree with the selector byte set above: byte 2 goes with u = 3 and byte 3
            // with u = 2.
            ram.set_word(object + 0x34, 0x803D3E10u + 32 * 3);
        } else if (row.kind == 7) {
            // Kind 7 reads a byte through a pointer held in guest RAM, here byte 30 of a record
            // placed at 0x80310000. KindConditions also tries the pointer 0x807FFFE4, which would
            // put that byte at 0x80800002, beyond 8 MiB.
            ram.set_word(0x801FD5F0u, 0x80310000u);
            ram.set_byte(0x80310000u + 30, 2);
            ram.set_word(0x80077164u, 0x802464B0u);
            ram.set_word(object + 0x34, 0x8022C6B0u);
            for (const char* name : {"a", "b", "c", "d"}) test_support::put_supplied(ram, std::string("pal_background_kind7_") + name);
        } else if (row.kind == 8) {
            ram.set_word(0x80143D6Cu, 0x80261E68u);
            // This address is object + 0x11, since the kind 8 object is at 0x8013DD90. The value
            // 95 is refused.
            ram.set_byte(0x8013DDA1u, 96);
            for (const char* name : {"a", "b"}) test_support::put_supplied(ram, std::string("pal_background_kind8_") + name);
        } else if (row.kind == 9) {
            // The scroll is a signed 16-bit number, stored here as its unsigned bit pattern. -300
            // lies well inside the accepted range of -562 to 100.
            ram.set_half(object + 0x20, static_cast<std::uint16_t>(-300));
        } else if (row.kind == 10) {
            // Kind 10 scrolls through +0x24 instead of +0x20, and 442 is the largest value
            // accepted.
            ram.set_half(object + 0x24, 200);
        }
    }
    std::uint32_t kind(bool widescreen = true) const {
        return kesvara::pal_background_kind(ram.span(), widescreen, object);
    }
    // The address at which the next display-list command goes. Opening and closing a scope both
    // move it, so the tests read it before opening to know where the scope's words start.
    std::uint32_t head() const { return ram.word(gfx); }

    // Members are built in the order of declaration, so the profile is in place before the RAM and
    // the constructor body, and it is destroyed after both.
    test_support::UseSyntheticWidescreenProfile profile;
    Row row;
    std::uint32_t object;
    SyntheticGuestRam ram;
};

// Each row must be recognised from its own data, and the same RAM must give 0 once widescreen is
// off.
TEST(BackgroundKind, EveryProfileRow) {
    for (std::size_t r = 0; r < 12; ++r) {
        const Menu menu(r);
        EXPECT_EQ(menu.kind(), rows[r].kind) << "row " << r + 1;
        EXPECT_EQ(menu.kind(false), 0u) << "row " << r + 1;
    }
}

TEST(BackgroundKind, OneFlippedByteOfAnyProvenRangeRefuses) {
    for (std::size_t r = 0; r < 12; ++r) {
        const std::string n = std::to_string(r + 1);
        std::vector<std::string> names{"pal_background_" + n + "_w", "pal_background_" + n + "_v"};
        const std::uint32_t kind = rows[r].kind;
        // Kinds 5 to 8 depend on further ranges besides W and V, and the list here has to match
        // what `Menu` supplies for them.
        if (kind == 5) for (const char* s : {"a", "b", "c", "d"}) names.push_back(std::string("pal_background_kind5_") + s);
        if (kind == 6) for (const char* s : {"list", "a1", "a2", "a3"}) names.push_back(std::string("pal_background_kind6_") + s);
        if (kind == 7) for (const char* s : {"a", "b", "c", "d"}) names.push_back(std::string("pal_background_kind7_") + s);
        if (kind == 8) for (const char* s : {"a", "b"}) names.push_back(std::string("pal_background_kind8_") + s);
        for (const std::string& name : names) {
            // A new menu for each range keeps the damage to one byte at a time.
            Menu menu(r);
            const auto& fixture = test_support::widescreen_fixture(name);
            // The last byte of the range is the one changed, so a comparison that stopped short of
            // the end would be caught.
            const std::uint32_t at = fixture.address + static_cast<std::uint32_t>(fixture.bytes.size()) - 1;
            menu.ram.set_byte(at, menu.ram.byte(at) ^ 0x04);
            // Rows 2/4 and 3/5 share W: a changed W refuses both.
            EXPECT_EQ(menu.kind(), 0u) << "row " << r + 1 << ' ' << name;
            const std::vector<std::uint8_t> copy = menu.ram.bytes();
            {
                // The scope closes at the end of this block, so the comparison after it covers
                // both what opening and what closing might have written.
                const kesvara::PalBackgroundScope scope(menu.ram.span(), true, menu.object);
                EXPECT_FALSE(scope.active());
            }
            EXPECT_TRUE(menu.ram.bytes() == copy) << name;
        }
    }
}

TEST(BackgroundKind, KindConditions) {
    using Change = void (*)(Menu&);
    // `row` is the 0-based index into `rows`, and `kind` is the expected answer after the change,
    // with 0 for a refusal.
    struct Case {
        std::size_t row;
        const char* what;
        Change change;
        std::uint32_t kind;
    };
    // Limits are tested on both sides: for kind 9 scrolls of 100 and -562 pass while 101 and -563
    // do not. The two +0x1C cases show that the top bit of that halfword is ignored and the other
    // bits must be clear.
    const Case cases[] = {
        {1, "scroll 101", [](Menu& m) { m.ram.set_half(m.object + 0x20, 101); }, 0},
        {1, "scroll 100", [](Menu& m) { m.ram.set_half(m.object + 0x20, 100); }, 9},
        {1, "scroll -562", [](Menu& m) { m.ram.set_half(m.object + 0x20, static_cast<std::uint16_t>(-562)); }, 9},
        {1, "scroll -563", [](Menu& m) { m.ram.set_half(m.object + 0x20, static_cast<std::uint16_t>(-563)); }, 0},
        {1, "vertical scroll", [](Menu& m) { m.ram.set_half(m.object + 0x24, 1); }, 0},
        {2, "scroll 442", [](Menu& m) { m.ram.set_half(m.object + 0x24, 442); }, 10},
        {2, "scroll 443", [](Menu& m) { m.ram.set_half(m.object + 0x24, 443); }, 0},
        {0, "a scroll on kind 1", [](Menu& m) { m.ram.set_half(m.object + 0x24, 1); }, 0},
        {0, "test word", [](Menu& m) { m.ram.set_word(0x80076B1Cu, 0x803D7D04u); }, 0},
        {0, "flag bits", [](Menu& m) { m.ram.set_word(m.object + 8, 0x00400000u); }, 0},
        {0, "+0x18", [](Menu& m) { m.ram.set_word(m.object + 0x18, 1); }, 0},
        {0, "+0x1C", [](Menu& m) { m.ram.set_half(m.object + 0x1C, 1); }, 0},
        {0, "+0x1C top bit", [](Menu& m) { m.ram.set_half(m.object + 0x1C, 0x8000); }, 1},
        {0, "high resolution", [](Menu& m) { test_support::set_pal_screen(m.ram, PalScreen::high_resolution); }, 0},
        {6, "kind 3 off record 0", [](Menu& m) { m.object += 60; }, 0},
        {7, "kind 4 byte", [](Menu& m) { m.ram.set_byte(0x8013C48Bu, 1); }, 0},
        {7, "kind 4 top bits", [](Menu& m) { m.ram.set_word(m.object + 8, 0x24000000u); }, 0},
        {8, "kind 5 palette", [](Menu& m) { m.ram.set_word(m.object + 0x34, 0x803D50F4u); }, 0},
        {9, "kind 6 selector byte 3 gives u = 2", [](Menu& m) { m.ram.set_byte(0x802BBE11u, 3); }, 0},
        {9, "kind 6 u = 2", [](Menu& m) { m.ram.set_byte(0x802BBE11u, 3); m.ram.set_word(m.object + 0x34, 0x803D3E10u + 64); }, 6},
        {9, "kind 6 other screen", [](Menu& m) {
             // On this screen the selector byte is at another address and the ranges b1 to b3 are
             // needed. Byte 1 selects u = 7, so the palette is 0x803D3E10 + 224 = 0x803D3EF0.
             m.ram.set_word(0x80143D6Cu, 0x802BA394u);
             m.ram.set_byte(0x802BA36Cu, 1);
             for (const char* s : {"b1", "b2", "b3"}) test_support::put_supplied(m.ram, std::string("pal_background_kind6_") + s);
             m.ram.set_word(m.object + 0x34, 0x803D3E10u + 32 * 7);
         }, 6},
        {9, "kind 6 unknown screen", [](Menu& m) { m.ram.set_word(0x80143D6Cu, 0x802BA398u); }, 0},
        {10, "kind 7 pointer", [](Menu& m) { m.ram.set_word(0x801FD5F0u, 0x807FFFE4u); }, 0},
        {10, "kind 7 byte", [](Menu& m) { m.ram.set_byte(0x80310000u + 30, 3); }, 0},
        {11, "kind 8 byte", [](Menu& m) { m.ram.set_byte(0x8013DDA1u, 95); }, 0},
    };
    for (const Case& c : cases) {
        Menu menu(c.row);
        c.change(menu);
        EXPECT_EQ(menu.kind(), c.kind) << c.what;
    }
}

// The game's tiled drawing of a kind 3, 5 or 6 background between begin and
// the returned end, and the addresses of the edge tiles with their records.
struct Drawing {
    std::vector<std::uint32_t> words;
    // A tile touching column 0 or column 319, with what the extra rectangle in front of it needs:
    // its top line, visible height, texture word and side.
    struct Edge {
        std::size_t word;  // index of the tile's first word
        std::uint32_t y, height, t;
        bool right;
    };
    std::vector<Edge> edges;
};

// Appends one texture rectangle of six words. Corners are in quarter pixels, the lower right in
// the first word and the upper left in the second: a tile from 0,0 to 63,31 starts with 0xE4000000
// | 252 << 12 | 124 = 0xE40FC07C.
void tile(Drawing& d, std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry, std::uint32_t tex,
          std::uint32_t steps) {
    d.words.insert(d.words.end(), {0xE4000000u | ((4 * lrx) << 12) | (4 * lry), ((4 * ulx) << 12) | (4 * uly),
                                   0xE1000000u, tex, 0xF1000000u, steps});
}

// Builds the list as the walker expects it: an opening, then for each tile a sync, the palette
// except for kind 3, the image and the rectangle. A kind 6 drawing is 2 + 20 * 16 = 322 words, or
// 1288 bytes.
Drawing draw_background(std::uint32_t kind, std::uint32_t palette) {
    Drawing d;
    if (kind != 5) d.words.insert(d.words.end(), {0xDE000000u, 0x8009CB78u});
    if (kind == 5) d.words.insert(d.words.end(), {0xDE000000u, 0x8009CC20u, 0xFA000000u, 0xFFFFFFFFu, 0xE2001E01u, 1});
    const std::vector<FixtureTile> tiles = kind == 6 ? test_support::kind6_tiles() : test_support::kind5_tiles();
    const std::uint32_t n = kind == 6 ? 20 : kind == 5 ? 38 : 40;
    for (std::uint32_t l = 0; l < n; ++l) {
        d.words.insert(d.words.end(), {0xE7000000u, 0, 0xF5100000u, 0x07000000u});
        if (kind != 3) d.words.insert(d.words.end(), {0xFD100000u, palette});
        d.words.insert(d.words.end(), {kind == 3 ? 0xFD100000u : 0xFD500000u, test_support::fixture_image(l)});
        d.words.insert(d.words.end(), {0xF3000000u, 0x073FF100u});
        std::uint32_t x, y, w, h, tex = 0;
        if (kind == 3) {
            // Kind 3 runs down the columns: tiles 0 to 34 fill five columns of seven, and 35 to 39
            // form a half-height bottom row. Tile 9 is at 64,64 and tile 37 at 128,224.
            x = l <= 34 ? (l / 7) * 64 : (l - 35) * 64;
            y = l <= 34 ? (l % 7) * 32 : 224;
            w = 64;
            h = l <= 34 ? 32 : 16;
            tex = l <= 34 ? 0x7C00u : 0x7E00u;
        } else {
            x = tiles[l].x, y = tiles[l].y, w = tiles[l].w, h = tiles[l].h;
        }
        // The edge is recorded before `tile` appends anything, so the current size is the index of
        // the rectangle's first word. Kind 6 tiles may hang below the screen, hence the height cut
        // to 240 - y.
        if (x == 0 || x + w == 320)
            d.edges.push_back({d.words.size(), y, kind == 6 ? std::min(h, 240 - y) : h, tex & 0xFFFF, x != 0});
        // Kind 6 gives the last pixel inside the tile, x + w - 1, while kind 5 gives x + w, one
        // past it. Both are clamped to the screen, so a kind 5 tile ending at 320 is written with
        // 319.
        if (kind == 6) tile(d, x, y, x + w - 1, std::min(y + h - 1, 239u), 0, 0x10000400u);
        else if (kind == 5) tile(d, x, y, std::min(x + w, 319u), std::min(y + h, 239u), 0, 0x04000400u);
        else tile(d, x, y, x + 63, l <= 34 ? y + 31 : 239, tex, 0x10000400u);
    }
    return d;
}

// The drawing with the test's own insertion of the edge rectangles.
std::vector<std::uint32_t> with_edges(const Drawing& d) {
    std::vector<std::uint32_t> out = d.words;
    // Goes from the last edge to the first: an insertion shifts the words behind it, so the
    // indexes of the earlier edges stay right.
    for (std::size_t e = d.edges.size(); e-- > 0;) {
        const auto& edge = d.edges[e];
        // Quarter pixels again: a tile at y = 64 with height 32 gives 256 and 384. In the
        // rectangles 1276 is 4 * 319, 0xFFFC is -4, one pixel left of the origin, and 0x07E0 is 63
        // * 32, texel 63 in 32nds.
        const std::uint32_t top = 4 * edge.y, bottom = 4 * (edge.y + edge.height);
        const std::vector<std::uint32_t> rect =
            edge.right ? std::vector<std::uint32_t>{0x64000002u, 0x02004000u, (1276u << 16) | top, (4u << 16) | bottom,
                                                    (0x07E0u << 16) | edge.t, 0x400u}
                       : std::vector<std::uint32_t>{0x64000002u, 0x04000000u, 0xFFFC0000u | top, (4u << 16) | bottom,
                                                    edge.t, 0x400u};
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(edge.word), rect.begin(), rect.end());
    }
    return out;
}

void write_words(SyntheticGuestRam& ram, std::uint32_t at, const std::vector<std::uint32_t>& words) {
    for (std::uint32_t w : words) {
        ram.set_word(at, w);
        at += 4;
    }
    // Moves the list head past the words, as drawing by the game would. The scope takes the head
    // at closing as the end of the drawing, so without this it would see an empty one.
    ram.set_word(gfx, at);
}

std::vector<std::uint32_t> read_words(const SyntheticGuestRam& ram, std::uint32_t at, std::size_t count) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(ram.word(at + 4 * static_cast<std::uint32_t>(i)));
    return out;
}

std::size_t row_of_kind(std::uint32_t kind) {
    for (std::size_t r = 0; r < 12; ++r)
        if (rows[r].kind == kind) return r;
    // An unknown kind falls back to row 0, which is kind 1; the callers here pass only kinds that
    // are in the table.
    return 0;
}

// Opening writes its commands at the head, the test then plays the game's part by writing a
// drawing, and closing puts the edge rectangles into that drawing and ends the list.
TEST(BackgroundScope, EdgeRectanglesBeforeEachEdgeTile) {
    for (std::uint32_t kind : {3u, 5u, 6u}) {
        Menu menu(row_of_kind(kind));
        const std::uint32_t palette = menu.ram.word(menu.object + 0x34);
        const Drawing drawing = draw_background(kind, palette);
        const std::uint32_t open = menu.head();
        {
            const kesvara::PalBackgroundScope scope(menu.ram.span(), true, menu.object);
            ASSERT_TRUE(scope.active()) << kind;
            // These ten words take 40 bytes, which is why the drawing starts at open + 40.
            EXPECT_EQ(read_words(menu.ram, open, 10),
                      (std::vector<std::uint32_t>{0xE0525464u, 0x10000064u, 0x64000017u, 0, 0x64000005u, 0x01000000u,
                                                  0, 0x3C0u, 0x64000033u, 2}));
            write_words(menu.ram, open + 40, drawing.words);
        }
        const std::vector<std::uint32_t> expected = with_edges(drawing);
        EXPECT_EQ(drawing.edges.size(), kind == 6 ? 12u : 16u);
        EXPECT_EQ(read_words(menu.ram, open + 40, expected.size()), expected) << kind;
        // Every edge adds 24 bytes, so the closing words move by that much: a kind 6 drawing grows
        // from 322 to 322 + 12 * 6 = 394 words.
        const std::uint32_t close = open + 40 + 4 * static_cast<std::uint32_t>(expected.size());
        EXPECT_EQ(read_words(menu.ram, close, 4), (std::vector<std::uint32_t>{0x64000033u, 0, 0x64000018u, 0}));
        EXPECT_EQ(menu.head(), close + 16);
    }
}

// The walker accepts a drawing as a whole or not at all. A difference in a late tile must also
// keep the rectangles away from the tiles before it, and the scope still closes normally.
TEST(BackgroundScope, NoEdgesWhenTheDrawingDiffers) {
    using Change = void (*)(Drawing&);
    struct Case {
        std::uint32_t kind;
        const char* what;
        Change change;
    };
    const Case cases[] = {
        {3, "one bit of tile 23's texture word", [](Drawing& d) {
             std::size_t seen = 0;
             // A rectangle's texture word is the fourth of its six, so i + 3 is the one for the
             // 23rd rectangle. `seen` advances only on rectangle words because && skips its right
             // side otherwise.
             for (std::size_t i = 0; i < d.words.size(); ++i)
                 if ((d.words[i] >> 24) == 0xE4 && seen++ == 22) d.words[i + 3] ^= 1;
         }},
        {5, "no primitive colour", [](Drawing& d) { d.words[2] = 0xE7000000u; }},
        {6, "a foreign command", [](Drawing& d) { d.words.insert(d.words.end() - 6, {0xD9000000u, 0}); }},
        {6, "another image", [](Drawing& d) { d.words[7] ^= 8; }},
        {5, "a tile missing", [](Drawing& d) { d.words.resize(d.words.size() - 6); }},
    };
    for (const Case& c : cases) {
        Menu menu(row_of_kind(c.kind));
        Drawing drawing = draw_background(c.kind, menu.ram.word(menu.object + 0x34));
        c.change(drawing);
        const std::uint32_t open = menu.head();
        {
            const kesvara::PalBackgroundScope scope(menu.ram.span(), true, menu.object);
            ASSERT_TRUE(scope.active()) << c.what;
            write_words(menu.ram, open + 40, drawing.words);
        }
        EXPECT_EQ(read_words(menu.ram, open + 40, drawing.words.size()), drawing.words) << c.what;
        // Only the 40 opening and 16 closing bytes are added to the drawing.
        EXPECT_EQ(menu.head(), open + 40 + 4 * drawing.words.size() + 16) << c.what;
    }
}

TEST(BackgroundScope, NoEdgesForADrawingPastItsBound) {
    // More than 12288 bytes of drawing: the list stays as the game wrote it.
    // (The room the scope demands at opening keeps at least 984 bytes after a
    // drawing within the bound, so the walker's 400-byte minimum is not
    // reached through the scope.)
    Menu menu(row_of_kind(6));
    // The padding goes in after the two opening words, eight bytes at a time: from 1288 bytes it
    // takes 1376 pairs to reach 12296. The second half of the test shows that such syncs before
    // the first tile do not by themselves stop the walker.
    Drawing drawing = draw_background(6, menu.ram.word(menu.object + 0x34));
    while (drawing.words.size() * 4 < 12296) drawing.words.insert(drawing.words.begin() + 2, {0xE7000000u, 0});
    ASSERT_EQ(drawing.words.size() * 4, 12296u);
    const std::uint32_t open = menu.head();
    {
        const kesvara::PalBackgroundScope scope(menu.ram.span(), true, menu.object);
        ASSERT_TRUE(scope.active());
        write_words(menu.ram, open + 40, drawing.words);
    }
    EXPECT_EQ(read_words(menu.ram, open + 40, drawing.words.size()), drawing.words);
    // The same drawing within the bound gets its 12 edges.
    Menu within(row_of_kind(6));
    // Taking one pair out leaves exactly 12288 bytes, so the bound itself is still accepted.
    drawing.words.erase(drawing.words.begin() + 2, drawing.words.begin() + 4);
    const std::uint32_t at = within.head();
    {
        const kesvara::PalBackgroundScope scope(within.ram.span(), true, within.object);
        write_words(within.ram, at + 40, drawing.words);
    }
    // The 12 rectangles add 12 * 24 = 288 bytes.
    EXPECT_EQ(within.head(), at + 40 + 12288 + 12 * 24 + 16);
}

// Kind 1 gets no extra rectangles. Closing rewrites the lower right corner of each tile in place,
// so the drawing keeps its length.
TEST(BackgroundScope, KindOneAlignsAndUnclampsTheCorners) {
    Menu menu(0);
    const std::uint32_t palette = 0x80350000u;
    menu.ram.set_word(menu.object + 0x34, palette);
    const std::vector<FixtureTile> tiles = test_support::kind1_tiles();
    std::vector<std::uint32_t> game;
    std::vector<std::size_t> tile_at;
    for (std::uint32_t i = 0; i < 40; ++i) {
        game.insert(game.end(), {0xFD100000u, palette, 0xFD500000u, test_support::fixture_image(i), 0xE6000000u, 0});
        const FixtureTile& t = tiles[i];
        tile_at.push_back(game.size());
        // The game clamps the corner to the screen: a tile at x = 292 ends at 319 instead of 323.
        // `tile_at` keeps the index of this first word, the only one of the tile that closing
        // changes.
        game.insert(game.end(), {0xE4000000u | ((4 * (t.x <= 288 ? t.x + 31 : 319)) << 12) |
                                     (4 * (t.y <= 176 ? t.y + 63 : 239)),
                                 ((4 * t.x) << 12) | (4 * t.y), 0xE1000000u, 0, 0xF1000000u, 0x10000400u});
    }
    const std::uint32_t open = menu.head();
    {
        const kesvara::PalBackgroundScope scope(menu.ram.span(), true, menu.object);
        ASSERT_TRUE(scope.active());
        // Opening takes 56 bytes for this kind, 16 more than for kinds 3, 5 and 6, and the last
        // six words are checked here.
        EXPECT_EQ(read_words(menu.ram, open + 32, 6),
                  (std::vector<std::uint32_t>{0x64000033u, 1, 0x64000006u, 0x00800800u, 0xFFF0FFF8u, 0xFFF0FFF8u}));
        write_words(menu.ram, open + 56, game);
    }
    std::vector<std::uint32_t> expected = game;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const FixtureTile& t = tiles[i];
        // The right side loses its clamp altogether, while the bottom stops at 241 instead of 239:
        // y = 176 still gives 239, y = 178 gives 241, and so does anything lower.
        expected[tile_at[i]] = 0xE4000000u | ((4 * (t.x + 31)) << 12) | (4 * (t.y < 179 ? t.y + 63 : 241));
    }
    EXPECT_EQ(read_words(menu.ram, open + 56, expected.size()), expected);
    const std::uint32_t close = open + 56 + 4 * static_cast<std::uint32_t>(expected.size());
    EXPECT_EQ(read_words(menu.ram, close, 8), (std::vector<std::uint32_t>{0x64000006u, 0x00800800u, 0, 0, 0x64000033u,
                                                                         0, 0x64000018u, 0}));
    // x = 292 reaches column 323: beyond the game's clamp.
    EXPECT_EQ((menu.ram.word(open + 56 + 4 * static_cast<std::uint32_t>(tile_at[7])) >> 12) & 0xFFF, 4u * 323);
}

TEST(BackgroundScope, OneScopeAtATimePerThread) {
    Menu menu(row_of_kind(6));
    const kesvara::PalBackgroundScope scope(menu.ram.span(), true, menu.object);
    ASSERT_TRUE(scope.active());
    const std::vector<std::uint8_t> copy = menu.ram.bytes();
    {
        // Both are opened and closed inside the outer scope, and neither may touch the list that
        // scope has begun. The fill scope shares the limit with the background scope.
        const kesvara::PalBackgroundScope second(menu.ram.span(), true, menu.object);
        const kesvara::PalScreenFillScope fill(menu.ram.span(), true);
        EXPECT_FALSE(second.active());
        EXPECT_FALSE(fill.active());
    }
    EXPECT_TRUE(menu.ram.bytes() == copy);
}

TEST(BackgroundScopeDeathTest, StopsWhenTheListNoLongerMatches) {
    // The head ends up 8 bytes before the point where opening left it, and the process must stop
    // when the scope closes at the end of the block. The empty pattern accepts any message.
    EXPECT_DEATH(
        {
            Menu menu(row_of_kind(6));
            const kesvara::PalBackgroundScope scope(menu.ram.span(), true, menu.object);
            menu.ram.set_word(gfx, menu.head() - 8);
        },
        "");
    // Here the head stands 24 bytes below 0x800E0328, at 0x800E0310, while closing kind 1 normally
    // writes 32 bytes.
    EXPECT_DEATH(
        {
            Menu menu(0);
            const kesvara::PalBackgroundScope scope(menu.ram.span(), true, menu.object);
            menu.ram.set_word(gfx, 0x800D0320u + 0x10008u - 24);
        },
        "");
}

// The intro: the routine was called with row r's A, B and C and alpha, and
// wrote its list from `start`.
struct Intro {
    // The intro writes its list into the game's display-list buffer, past the game's pointer.
    static constexpr std::uint32_t start = 0x800D8000u;
    // The table addresses for each of the three rows, indexed by `row` and handed to the routine
    // under test as its arguments.
    static constexpr std::uint32_t a[3] = {0x801B7608u, 0x801B7680u, 0x801B76E0u};
    static constexpr std::uint32_t b[3] = {0x801AE080u, 0x801B2BC8u, 0x801B7048u};
    static constexpr std::uint32_t c[3] = {0x801AE280u, 0x801B2DC8u, 0x801B7248u};
    Intro(std::size_t row, std::uint32_t alpha) : row(row) {
        test_support::set_pal_screen(ram, PalScreen::low_resolution);
        test_support::set_pal_gfx(ram, 0x100);
        test_support::put_intro_canvas_code(ram);
        test_support::put_supplied(ram, "pal_intro_header");
        const std::string n = "pal_intro_" + std::to_string(row + 1) + "_";
        for (const char* s : {"a", "b", "c", "d"}) test_support::put_supplied(ram, n + s);
        test_support::put_supplied(ram, n + "list", start);
        // Guest words are big-endian, so byte 15 is the low byte of the list's fourth word. It
        // must equal the alpha given to `extend`, and the remaining list bytes stay as the fixture
        // has them.
        ram.set_byte(start + 15, static_cast<std::uint8_t>(alpha));
        length = static_cast<std::uint32_t>(test_support::widescreen_fixture(n + "list").bytes.size());
        // This word points to the end of the list. `extend` appends there and moves it, so a wrong
        // length makes the list fail the check.
        ram.set_word(0x801B77C0u, start + length);
    }
    bool extend(std::uint32_t alpha, bool widescreen = true) {
        // The guest addresses are passed sign-extended to 64 bits, as the guest's registers would
        // hold them.
        return kesvara::extend_pal_intro_canvas(ram.span(), widescreen, 0xFFFFFFFF00000000u | a[row],
                                                0xFFFFFFFF00000000u | b[row], 0xFFFFFFFF00000000u | c[row], alpha,
                                                0xFFFFFFFF00000000u | start);
    }
    test_support::UseSyntheticWidescreenProfile profile;
    std::size_t row;
    std::uint32_t length = 0;
    SyntheticGuestRam ram;
};

// The same list must be accepted with three different alphas, so that byte has to be compared with
// the argument and not with a fixed value.
TEST(IntroCanvas, EveryRowWithItsAlphaVaryingPerFrame) {
    const std::uint32_t texels[3] = {0x00200020u, 0x00400020u, 0x00200020u};
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::uint32_t alpha : {255u, 0u, 128u}) {
            Intro intro(row, alpha);
            ASSERT_TRUE(intro.extend(alpha)) << row << ' ' << alpha;
            const std::uint32_t r = Intro::start + intro.length;
            const std::uint32_t t = texels[row];
            // The 26 words are the ten that open a background scope of kind 3, 5 or 6, a left and
            // a right rectangle of six each, and the same four closing words. 0x3C0 is 4 * 240,
            // the full height, and 0x0500 is 4 * 320.
            EXPECT_EQ(read_words(intro.ram, r, 26),
                      (std::vector<std::uint32_t>{0xE0525464u, 0x10000064u, 0x64000017u, 0, 0x64000005u, 0x01000000u,
                                                  0, 0x3C0u, 0x64000033u, 2, 0x64000002u, 0x04000000u, 0xFFFC0000u,
                                                  0x3C0u, t, 0, 0x64000002u, 0x02004000u, 0x05000000u, 0x000403C0u, t,
                                                  0, 0x64000033u, 0, 0x64000018u, 0}));
            // 26 words of 4 bytes make 104, and the end pointer has to move by the same amount or
            // the next commands would overwrite the rectangles.
            EXPECT_EQ(intro.ram.word(0x801B77C0u), r + 104);
        }
    }
}

TEST(IntroCanvas, RefusalsWriteNothing) {
    using Change = void (*)(Intro&);
    struct Case {
        const char* what;
        Change change;
    };
    const Case cases[] = {
        {"list byte", [](Intro& i) { i.ram.set_byte(Intro::start + i.length - 1, i.ram.byte(Intro::start + i.length - 1) ^ 1); }},
        {"list start", [](Intro& i) { i.ram.set_word(Intro::start + 8, 0xFA000001u); }},
        {"table A", [](Intro& i) { i.ram.set_byte(Intro::a[i.row], i.ram.byte(Intro::a[i.row]) ^ 1); }},
        {"table D", [](Intro& i) { i.ram.set_byte(0x801B27C8u + 1023, i.ram.byte(0x801B27C8u + 1023) ^ 1); }},
        {"header", [](Intro& i) { i.ram.set_byte(0x801B7710u + 5, i.ram.byte(0x801B7710u + 5) ^ 1); }},
        {"routine code", [](Intro& i) { i.ram.set_byte(0x801ADD44u + 815, i.ram.byte(0x801ADD44u + 815) ^ 1); }},
        {"list length", [](Intro& i) { i.ram.set_word(0x801B77C0u, Intro::start + i.length - 8); }},
        {"no room", [](Intro& i) { test_support::set_pal_gfx(i.ram, 0x100, 0x800E0380u); i.ram.set_word(0x800A4AA4u, 0x800B0000u); }},
        {"high resolution", [](Intro& i) { test_support::set_pal_screen(i.ram, PalScreen::high_resolution); }},
    };
    for (const Case& c : cases) {
        Intro intro(0, 255);
        c.change(intro);
        // Taken after the change, so that only writes by `extend` itself can make the comparison
        // fail.
        const std::vector<std::uint8_t> copy = intro.ram.bytes();
        EXPECT_FALSE(intro.extend(255)) << c.what;
        EXPECT_TRUE(intro.ram.bytes() == copy) << c.what;
    }
    Intro intro(0, 255);
    const std::vector<std::uint8_t> copy = intro.ram.bytes();
    EXPECT_FALSE(intro.extend(255, false));
    // The list holds alpha in one byte, so 256 can never match it.
    EXPECT_FALSE(intro.extend(256));
    EXPECT_FALSE(intro.extend(254));  // the list says 255
    EXPECT_TRUE(intro.ram.bytes() == copy);
    {
        const kesvara::PalScreenFillScope fill(intro.ram.span(), true);
        ASSERT_TRUE(fill.active());
        // A second copy is needed, since opening the fill scope may itself have written to the
        // list. While that scope is active the intro must be left alone.
        const std::vector<std::uint8_t> inside = intro.ram.bytes();
        EXPECT_FALSE(intro.extend(255));
        EXPECT_TRUE(intro.ram.bytes() == inside);
    }
}

}  // namespace
