/*
 * Checks glyph_pixels, cell_glyph, short_label, start_phrase and the guest memory readers against
 * fixed tables and a second, plainly written implementation. Colours take one path through that
 * implementation: reference_map turns a 16-entry palette into a palette index per artwork colour,
 * reference_render packs a tile with those indices, and reference_fit scales the result into the
 * opaque box of a reference tile. The tests then demand byte-for-byte equality, so a change to
 * matching, rounding or centring in the tested code has to be repeated in these helpers. Further
 * tests hold the artwork tables to the properties the helpers rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "prompt_detail.hpp"

namespace kesvara::prompt_detail {
namespace {

using Pal = std::array<std::uint8_t, 32>;

// RGBA5551 entry in guest byte order.
void set_entry(Pal& pal, int i, unsigned r5, unsigned g5, unsigned b5, bool opaque) {
    // Red takes the top five bits and the opaque flag the lowest one. Pure opaque red (31, 0, 0)
    // gives 0xF801, stored as 0xF8 then 0x01, so the flag ends up in the odd byte, where
    // reference_fit looks for it.
    const unsigned v = r5 << 11 | g5 << 6 | b5 << 1 | (opaque ? 1u : 0u);
    pal[2 * i] = static_cast<std::uint8_t>(v >> 8);
    pal[2 * i + 1] = static_cast<std::uint8_t>(v);
}

// Entry 0 transparent, 1-15 a spread of greys and colours.
Pal game_palette() {
    Pal pal{};
    set_entry(pal, 0, 0, 0, 0, false);
    // Entry 5 becomes (3, 10, 21). Green differs between these fifteen entries, so no two are
    // alike, and blue stays in range, since its smallest value is 31 - 30 = 1 at entry 15.
    for (int i = 1; i < 16; ++i) set_entry(pal, i, (i * 7) % 32, (i * 2) % 32, (31 - i * 2) % 32, true);
    return pal;
}

// The test's own palette match: minimum of (luma difference, distance, index)
// over the opaque entries; transparent artwork maps to the lowest transparent entry.
std::optional<std::array<std::uint8_t, 13>> reference_map(const Pal& pal) {
    // Gives one palette index per artwork colour, or nothing when the palette lacks a transparent
    // or an opaque entry.
    std::array<std::uint8_t, 13> map{};
    std::optional<int> transparent;
    std::vector<std::tuple<int, int, int, bool>> entries;
    for (int i = 0; i < 16; ++i) {
        const unsigned v = unsigned(pal[2 * i]) << 8 | pal[2 * i + 1];
        // Five-bit channels are widened by a truncating division: 16 becomes 4080 / 31 = 131 and
        // 31 becomes 255. Another widening, such as repeating the high bits, can shift a channel
        // by one and change which entry wins.
        const int r = int((v >> 11) & 31) * 255 / 31, g = int((v >> 6) & 31) * 255 / 31, b = int((v >> 1) & 31) * 255 / 31;
        const bool opaque = (v & 1) != 0;
        // Only the first transparent entry is kept, which makes it the lowest.
        if (!opaque && !transparent) transparent = i;
        // Transparent entries are stored too, so that a position in the vector equals the palette
        // index used in the search below.
        entries.emplace_back(r, g, b, opaque);
    }
    if (!transparent) return std::nullopt;
    for (int c = 0; c < 13; ++c) {
        const std::uint32_t col = artwork_colors[c];
        // Artwork colours are laid out as 0xRRGGBBAA, so the low byte is the alpha.
        if ((col & 0xFF) == 0) {
            map[c] = std::uint8_t(*transparent);
            continue;
        }
        const long R = col >> 24, G = (col >> 16) & 0xFF, B = (col >> 8) & 0xFF;
        std::optional<std::tuple<long, long, int>> best;
        for (int i = 0; i < 16; ++i) {
            const auto [r, g, b, opaque] = entries[i];
            if (!opaque) continue;
            // The weights 77, 150 and 29 add up to 256. The luma difference is left multiplied by
            // 256, so no rounding creates false ties. Tuples compare from the left: luma decides
            // first, the weighted squared distance breaks a luma tie, and the index comes last, so
            // of two identical entries the lower one wins.
            const std::tuple<long, long, int> key{std::labs((77 * R + 150 * G + 29 * B) - (77L * r + 150L * g + 29L * b)),
                                                  77 * (R - r) * (R - r) + 150 * (G - g) * (G - g) + 29 * (B - b) * (B - b), i};
            if (!best || key < *best) best = key;
        }
        // Reached without a match when the whole palette is transparent.
        if (!best) return std::nullopt;
        map[c] = std::uint8_t(std::get<2>(*best));
    }
    return map;
}

// The artwork has one byte per pixel, 256 per tile, and the output packs two pixels per byte with
// the left one in the high half. The map holds palette indices from 0 to 15, so a value fits its
// four bits.
Tile reference_render(int tile, const std::array<std::uint8_t, 13>& map) {
    Tile out{};
    for (int k = 0; k < 128; ++k) out[k] = std::uint8_t(map[artwork_tiles[tile][2 * k]] << 4 | map[artwork_tiles[tile][2 * k + 1]]);
    return out;
}

// Reads one 4-bit pixel of a 16x16 tile. For (3, 1) the position is 19, which is odd, so the
// result is the low half of byte 9.
int pixel(const Tile& t, int x, int y) { return (y * 16 + x) % 2 == 0 ? t[(y * 16 + x) / 2] >> 4 : t[(y * 16 + x) / 2] & 15; }

TEST(PromptGlyphs, LookupFindsTheRowsTileAndNothingElse) {
    const Pal pal = game_palette();
    const auto map = reference_map(pal);
    // An assertion rather than an expectation, because the loop below dereferences the map.
    ASSERT_TRUE(map);
    struct Case {
        std::uint8_t family;
        std::string_view name;
        int tile;  // -1: no glyph
    };
    // The rows pin the lookup as exact: case matters for "a", a trailing space is not trimmed, and
    // a name belongs to its family, so "Cross" is found for 2 but not for 1. Several names may
    // share a tile, as "D↑", "dpup" and "D-pad up" do with 41. Families 0 and 5 find nothing for
    // "A".
    const Case cases[] = {
        {1, "a", -1}, {1, "A", 1}, {3, "A", 14}, {2, "×", 29}, {2, "Cross", 29}, {1, "Cross", -1},
        {1, "D↑", 41}, {2, "dpup", 41}, {3, "D-pad up", 41}, {4, "D↑", -1}, {4, "Left Shift", 103},
        {4, "Esc", 93}, {4, "0", 80}, {4, "F12", 92}, {3, "guide", 25}, {0, "A", -1}, {5, "A", -1},
        {1, "A ", -1}, {1, "", -1},
    };
    for (const Case& c : cases) {
        const auto got = glyph_pixels({c.family, c.name, 0}, pal);
        if (c.tile < 0) {
            // The cast makes a failure print the family as a number; a std::uint8_t would be
            // streamed as a character.
            EXPECT_FALSE(got) << int(c.family) << " " << c.name;
        } else {
            ASSERT_TRUE(got) << int(c.family) << " " << c.name;
            EXPECT_EQ(*got, reference_render(c.tile, *map)) << int(c.family) << " " << c.name;
        }
    }
}

TEST(PromptGlyphs, PaletteMatchEqualsBruteForceOverVariedPalettes) {
    // A fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::uint32_t seed = 12345;
    // The multiplication wraps modulo 2^32 by design. Bits 16 to 30 are returned, because the low
    // bits of this kind of generator repeat after short periods.
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 200; ++round) {
        Pal pal{};
        // About three entries in four are opaque, so roughly one palette in a hundred has no
        // transparent entry at all. Both implementations receive the same finished palette, so the
        // order in which the arguments draw their numbers does not matter to the comparison.
        for (int i = 0; i < 16; ++i) set_entry(pal, i, next() % 32, next() % 32, next() % 32, next() % 4 != 0);
        const auto expected = reference_map(pal);
        const auto got = glyph_pixels({2, "Cross", 0}, pal);
        // Agreement on refusing a palette is part of the check, not just agreement on the pixels.
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (got) {
            EXPECT_EQ(*got, reference_render(29, *expected));
        }
    }
}

// Both kinds of entry are needed: the surround has to map to a transparent one and the drawn
// colours to opaque ones.
TEST(PromptGlyphs, PaletteWithoutTransparentOrOpaqueEntriesGivesNothing) {
    Pal all_opaque{}, all_transparent{};
    for (int i = 0; i < 16; ++i) {
        set_entry(all_opaque, i, i, i, i, true);
        set_entry(all_transparent, i, i, i, i, false);
    }
    EXPECT_FALSE(glyph_pixels({1, "A", 0}, all_opaque));
    EXPECT_FALSE(glyph_pixels({1, "A", 0}, all_transparent));

    // Entry 0 turns opaque and entry 5 transparent, which leaves 5 as the sole transparent entry.
    // This catches code that takes index 0 for transparent without looking at the palette.
    Pal only_five = game_palette();
    set_entry(only_five, 0, 3, 3, 3, true);
    set_entry(only_five, 5, 0, 0, 0, false);
    const auto got = glyph_pixels({1, "A", 0}, only_five);
    ASSERT_TRUE(got);
    for (int p = 0; p < 256; ++p) {
        const bool surround = artwork_tiles[1][p] == 0;
        // The equality works in both directions: surround pixels become 5, and no drawn pixel may,
        // since a transparent entry is no candidate for a drawn colour.
        EXPECT_EQ(pixel(*got, p % 16, p / 16) == 5, surround) << p;
    }
}

// The test's own fitting of a rendered glyph into a reference box.
std::optional<Tile> reference_fit(const Tile& glyph, const Tile& ref, const Pal& pal) {
    // Opacity comes from the palette entry, not from the index, so index 0 has no special role
    // when boxes are measured.
    const auto opaque = [&](int index) { return (pal[2 * index + 1] & 1) != 0; };
    const auto box = [&](const Tile& t) {
        // The box is left, top, right, bottom, with inclusive corners. It starts inside out, so a
        // tile without an opaque pixel keeps left 16 above right 0, which is the test for
        // emptiness further down.
        std::array<int, 4> b{16, 16, 0, 0};
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (opaque(pixel(t, x, y))) b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        return b;
    };
    const auto r = box(ref), g = box(glyph);
    if (r[0] > r[2] || g[0] > g[2]) return std::nullopt;
    const int rw = r[2] - r[0] + 1, rh = r[3] - r[1] + 1, gw = g[2] - g[0] + 1, gh = g[3] - g[1] + 1;
    int w = gw, h = gh;
    // The cross products compare the two aspects without division. A 14x10 glyph in a 16x3 box
    // gives 14 * 3 = 42 against 10 * 16 = 160, so height is the limit: h = 3 and w = 42 / 10 = 4.
    // In a 1x1 box the height would be 10 / 14 = 0, and the lower bound of 1 keeps the glyph from
    // vanishing.
    if (gw > rw || gh > rh) {
        // Largest size with the glyph's aspect that fits, never enlarged.
        if (gw * rh < gh * rw) h = rh, w = std::max(1, gw * rh / gh);
        else w = rw, h = std::max(1, gh * rw / gw);
    }
    // An odd remainder is halved downwards, so the spare pixel falls on the right or at the
    // bottom. One row in a box 16 high lands at 15 / 2 = 7.
    const int ox = r[0] + (rw - w) / 2, oy = r[1] + (rh - h) / 2;
    std::array<int, 256> px;
    px.fill(0);
    // Samples are taken at the centres of the target pixels. Shrinking 14 columns to 4 reads
    // columns 1, 5, 8 and 12. When w equals gw the formula reduces to i, so a glyph that fits is
    // copied unchanged.
    for (int k = 0; k < h; ++k)
        for (int i = 0; i < w; ++i)
            px[(oy + k) * 16 + ox + i] = pixel(glyph, g[0] + (2 * i + 1) * gw / (2 * w), g[1] + (2 * k + 1) * gh / (2 * h));
    Tile out{};
    for (int k = 0; k < 128; ++k) out[k] = std::uint8_t(px[2 * k] << 4 | px[2 * k + 1]);
    return out;
}

// Builds a reference tile with a filled box, corners included. Index 3 is opaque in game_palette,
// which is what makes the box measurable. The bits are or-ed in, so the other pixel of a shared
// byte survives.
Tile box_reference(int x0, int y0, int x1, int y1) {
    Tile t{};
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const int p = y * 16 + x;
            t[p / 2] |= std::uint8_t(p % 2 == 0 ? 3 << 4 : 3);
        }
    return t;
}

TEST(PromptGlyphs, FittingIntoTheReferenceBox) {
    const Pal pal = game_palette();
    const PromptGlyphRequest request{1, "LB", 0};  // 14x10 shape
    const auto glyph = glyph_pixels(request, pal);
    ASSERT_TRUE(glyph);
    struct Case {
        const char* what;
        Tile ref;
        int rows, cols;  // opaque extent expected in the result, -1: no result
    };
    // A count of -2 leaves that extent unchecked, because just the positive counts are compared;
    // -1 in rows means that no result is expected. The 16x3 box limits the height and the 2x16 box
    // the width, so both branches of the scaling run.
    const Case cases[] = {
        {"fits as is", box_reference(0, 0, 15, 15), 10, 14},
        {"16x3", box_reference(0, 6, 15, 8), 3, -2},
        {"2x16", box_reference(7, 0, 8, 15), -2, 2},
        {"one pixel", box_reference(4, 9, 4, 9), 1, 1},
        {"empty", Tile{}, -1, -1},
    };
    for (const Case& c : cases) {
        const auto got = glyph_pixels(request, pal, c.ref);
        const auto expected = reference_fit(*glyph, c.ref, pal);
        ASSERT_EQ(got.has_value(), c.rows != -1) << c.what;
        ASSERT_EQ(expected.has_value(), got.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(*got, *expected) << c.what;
        // In this palette entry 0 is the one transparent entry, so a nonzero pixel is an opaque
        // one and the sets measure the drawn extent.
        std::set<int> used_rows, used_cols;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (pixel(*got, x, y) != 0) used_rows.insert(y), used_cols.insert(x);
        if (c.rows > 0) {
            EXPECT_EQ(int(used_rows.size()), c.rows) << c.what;
        }
        if (c.cols > 0) {
            EXPECT_EQ(int(used_cols.size()), c.cols) << c.what;
        }
    }
    // The one-pixel box holds the glyph's centre sample.
    const auto one = glyph_pixels(request, pal, box_reference(4, 9, 4, 9));
    ASSERT_TRUE(one);
    // The shape's box starts at (1, 3). With one target pixel the sample lies 14 / 2 = 7 columns
    // and 10 / 2 = 5 rows inside it, at (8, 8).
    EXPECT_EQ(pixel(*one, 4, 9), pixel(*glyph, 1 + 14 / 2, 3 + 10 / 2));
    // 16x3: centred horizontally, in rows 6-8.
    const auto flat = glyph_pixels(request, pal, box_reference(0, 6, 15, 8));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (y < 6 || y > 8) {
                EXPECT_EQ(pixel(*flat, x, y), 0) << x << "," << y;
            }
}

TEST(PromptGlyphs, CellGlyphCutsTheCellOrRefuses) {
    const Pal pal = game_palette();
    const PromptGlyphRequest request{3, "ZR", 0};
    // Sixteen rows of 40 bytes at two pixels per byte make five cells, each 8 bytes wide per row.
    std::vector<std::uint8_t> strip(16 * 40, 0);
    // Cell 2 of an 80x16 strip holds a 10x12 box.
    const Tile ref = box_reference(3, 2, 12, 13);
    // Cell 2 starts 16 bytes into a row. Tile rows lie 8 bytes apart and strip rows 40, so tile
    // row 1 goes to byte 56.
    for (int r = 0; r < 16; ++r) std::copy_n(ref.begin() + 8 * r, 8, strip.begin() + 16 + r * 40);
    const auto got = cell_glyph(request, pal, strip, 40, 2);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *glyph_pixels(request, pal, ref));
    EXPECT_FALSE(cell_glyph(request, pal, strip, 40, 1));  // an empty cell
    EXPECT_FALSE(cell_glyph(request, pal, strip, 40, 5));  // past the row
    // Cell 2 ends at byte 624, inside the 639 bytes offered, yet the call is refused: the whole
    // strip has to be present, not just the requested cell.
    EXPECT_FALSE(cell_glyph(request, pal, std::span(strip).first(16 * 40 - 1), 40, 2));
    // A row of 7 bytes cannot hold even one 8-byte cell.
    EXPECT_FALSE(cell_glyph(request, pal, strip, 7, 0));
}

TEST(PromptArtwork, EveryTileIsUsedDistinctAndDrawn) {
    std::set<int> used;
    for (const auto& row : artwork_glyphs) {
        ASSERT_LT(row.tile, artwork_tile_count);
        used.insert(row.tile);
    }
    // Tile numbers were held below the count above, so a set of that size means that no tile is
    // left without a name.
    EXPECT_EQ(used.size(), artwork_tile_count);
    std::set<std::pair<int, std::string_view>> keys;
    // A repeated pair of family and name would make the lookup depend on row order.
    for (const auto& row : artwork_glyphs) EXPECT_TRUE(keys.emplace(row.family, row.name).second) << row.name;
    std::set<PromptArtworkTile> distinct(artwork_tiles.begin(), artwork_tiles.end());
    EXPECT_EQ(distinct.size(), artwork_tile_count);
    EXPECT_EQ(artwork_colors[0], 0x00000000u);
    EXPECT_EQ(artwork_colors[1], 0x14182EFFu);
    EXPECT_EQ(artwork_colors[9], 0xF5FFE8FFu);
    // Together with the zero in colour 0 this means that just the surround takes the transparent
    // path in reference_map.
    for (std::size_t c = 1; c < artwork_colors.size(); ++c) EXPECT_EQ(artwork_colors[c] & 0xFF, 0xFFu);
    for (std::size_t t = 0; t < artwork_tile_count; ++t) {
        const auto& tile = artwork_tiles[t];
        // These are the four corner pixels of a 16x16 tile, which have to stay surround.
        for (int corner : {0, 15, 240, 255}) EXPECT_EQ(tile[corner], 0) << t;
        std::set<int> colours;
        for (std::uint8_t p : tile) {
            // The colour map has 13 entries, so 12 is the last number that may index it.
            EXPECT_LE(p, 12) << t;
            if (p != 0) colours.insert(p);
        }
        EXPECT_GE(colours.size(), 2u) << t;
    }
}

TEST(PromptArtwork, EveryPadSymbolHasAGlyphOrALabel) {
    const Pal pal = game_palette();
    const std::vector<std::string_view> symbols[3] = {
        {"A", "B", "X", "Y", "View", "Xbox", "Menu", "LS", "RS", "LB", "RB", "D↑", "D↓", "D←", "D→", "Share",
         "Paddle 1", "Paddle 2", "Paddle 3", "Paddle 4", "Touchpad", "LT", "R↑", "R↓", "R←", "R→", "Unbound"},
        {"×", "○", "□", "△", "Share", "PS", "Options", "Start", "L3", "R3", "L1", "R1", "D↑", "D↓", "D←", "D→",
         "Microphone", "Paddle 1", "Paddle 2", "Paddle 3", "Paddle 4", "Touchpad", "L2", "R↑", "R↓", "R←", "R→",
         "Unbound"},
        {"B", "A", "Y", "X", "-", "Home", "+", "Left stick", "Right stick", "L", "R", "D↑", "D↓", "D←", "D→",
         "Capture", "Paddle 1", "Paddle 2", "Paddle 3", "Paddle 4", "Touchpad", "ZL", "R↑", "R↓", "R←", "R→",
         "Unbound"},
    };
    for (std::uint8_t family = 1; family <= 3; ++family)
        for (std::string_view symbol : symbols[family - 1]) {
            const PromptGlyphRequest request{family, symbol, 0};
            // Either result is enough. "Unbound", for instance, has the label "NA" to fall back
            // on.
            EXPECT_TRUE(glyph_pixels(request, pal) || short_label(request)) << int(family) << " " << symbol;
        }
}

TEST(PromptGlyphs, ShortLabels) {
    struct Case {
        std::uint8_t family;
        std::string_view name;
        std::optional<std::string_view> label;
    };
    // The labels expected here are one or two characters long. Some depend on the family: "Left
    // Shift" and "F9" give one for 4 but not for 1. "F9" passes while "F10" and "F0" do not, and
    // "Up" is short enough to stand for itself.
    const Case cases[] = {
        {4, "Left Shift", "LS"}, {1, "Left Shift", std::nullopt}, {1, "A", "A"}, {4, "7", "7"}, {2, "a", std::nullopt},
        {2, "Cross", "X"}, {1, "Cross", "X"}, {4, "×", "X"}, {2, "□", "SQ"}, {1, "R↑", "RU"}, {3, "D←", "DL"},
        {3, "+", "PL"}, {3, "-", "MI"}, {1, "Paddle 3", "P3"}, {1, "Unbound", "NA"}, {4, "Left", "LF"},
        {4, "Down", "DN"}, {4, "Up", "Up"}, {4, "Right", std::nullopt}, {4, "Esc", std::nullopt},
        {3, "Plus", std::nullopt}, {3, "Minus", std::nullopt}, {4, "F10", std::nullopt}, {1, "dpup", std::nullopt},
        {1, "leftshoulder", std::nullopt}, {4, "F9", "F9"}, {1, "F9", std::nullopt}, {4, "F0", std::nullopt},
        {1, "ZR", "ZR"}, {0, "A", std::nullopt}, {5, "Cross", std::nullopt}, {1, "Mic", "MC"},
    };
    for (const Case& c : cases) {
        const auto got = short_label({c.family, c.name, 0});
        EXPECT_EQ(got, c.label) << int(c.family) << " " << c.name;
    }
    // The label of a one-letter name is the name itself.
    const std::string own = "Q";
    const auto q = short_label({4, own, 0});
    ASSERT_TRUE(q);
    // Comparing addresses shows that the label is a view into the caller's string, not a copy, so
    // it is valid only as long as that string lives.
    EXPECT_EQ(q->data(), own.data());
}

TEST(PromptGuestReaders, OffsetBoundsThePointer) {
    struct Case {
        std::uint64_t address;
        std::uint32_t size, alignment;
        std::optional<std::uint32_t> offset;
    };
    // The prefixes 0x8 and 0xA lead to the same offset, and an upper half is accepted as the sign
    // extension of such an address, not as 00000001. The range has to end within 0x800000 bytes:
    // 0x807FFFFC has room for 4 bytes but not 8, and a size of 0 may start exactly at the end.
    const Case cases[] = {
        {0x80076B30ull, 4, 4, 0x76B30u},
        {0xFFFFFFFF80076B30ull, 4, 4, 0x76B30u},
        {0xA0076B30ull, 4, 4, 0x76B30u},
        {0x00076B30ull, 4, 4, std::nullopt},
        {0xC0076B30ull, 4, 4, std::nullopt},
        {0xFFFFFFFF00076B30ull, 4, 4, std::nullopt},
        {0x0000000180076B30ull, 4, 4, std::nullopt},
        {0x807FFFFCull, 8, 4, std::nullopt},
        {0x807FFFFCull, 4, 4, 0x7FFFFCu},
        {0x80800000ull, 0, 1, 0x800000u},
        {0x80800000ull, 1, 1, std::nullopt},
        {0x80900000ull, 0, 1, std::nullopt},
        {0x80000101ull, 2, 2, std::nullopt},
        {0x80000102ull, 2, 2, 0x102u},
    };
    for (const Case& c : cases) EXPECT_EQ(offset(c.address, c.size, c.alignment), c.offset) << std::hex << c.address;
}

TEST(PromptGuestReaders, WordAndBytesFollowTheGuestByteRule) {
    // The full 0x800000 bytes are allocated because the checks below read up to the last word.
    std::vector<std::uint8_t> memory(0x800000, 0);
    // Guest bytes 0x10..0x17 are 1..8: host byte A ^ 3.
    for (std::uint32_t i = 0; i < 8; ++i) memory[(0x10 + i) ^ 3u] = std::uint8_t(i + 1);
    EXPECT_EQ(word(memory.data(), 0x10), 0x01020304u);
    // Address 0x12 straddles two host words, so the byte rule has to apply to each byte: one
    // native 32-bit load would return the wrong order.
    EXPECT_EQ(word(memory.data(), 0x12), 0x03040506u);
    EXPECT_EQ(read_bytes(memory.data(), 0x11, 5), (std::vector<std::uint8_t>{2, 3, 4, 5, 6}));
    EXPECT_TRUE(read_bytes(memory.data(), 0x7FFFFF, 0).empty());
    EXPECT_EQ(word(memory.data(), 0x7FFFFC), 0u);
}

}  // namespace
}  // namespace kesvara::prompt_detail

namespace kesvara::prompt_detail {
namespace {

TEST(PromptGlyphs, StartPhrase) {
    struct Case {
        std::uint8_t family;
        std::string_view name;
        std::optional<std::string> phrase;
    };
    // Names are spelled out where a longer form exists, so "×" becomes "Cross" and not its label
    // "X". At ten bytes the label takes over: "Left Shift" has exactly ten and becomes "LS", while
    // "Paddle 1" has eight and stays. A long name without a label, such as "leftshoulder", gives
    // no phrase.
    const Case cases[] = {
        {1, "A", "A Random"},
        {4, "Return", "Enter Random"},
        {2, "Microphone", "Mic Random"},
        {2, "×", "Cross Random"},
        {3, "+", "Plus Random"},
        {4, "Escape", "Esc Random"},
        {1, "Left trigger", "LT Random"},  // ten bytes or more: the label
        {1, "D-pad up", std::nullopt},     // the hyphen is not allowed
        {1, "Paddle 1", "Paddle 1 Random"},
        {1, "Nothing", std::nullopt},      // neither glyph nor label
        {1, "leftshoulder", std::nullopt}, // a glyph, but too long and no label
        {0, "A", std::nullopt},
        {4, "Left Shift", "LS Random"},  // ten bytes: the label
        {1, "Unbound", "Unbound Random"},
    };
    for (const Case& c : cases) EXPECT_EQ(start_phrase({c.family, c.name, 0}), c.phrase) << c.name;
}

}  // namespace
}  // namespace kesvara::prompt_detail
