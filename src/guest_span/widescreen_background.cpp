/*
 * Recognises the game's background sprites by exact memory values and digests, and brackets their
 * drawing with extended commands for the wide screen. A scope writes its opening commands at the
 * display-list head, the game appends its own after them, and closing checks that stretch, patches
 * tiles or inserts edge strips where the kind needs it, then puts the renderer's settings back.
 * The intro canvas is handled in one call, once its list is written. The scopes share a
 * thread-local flag, so they do not nest. A refusal at opening writes nothing.
 */
#include "kesvara/widescreen_background.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "kesvara/guest_span.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "pal_state.hpp"

namespace kesvara {
namespace {

using namespace pal_state;

// Set while a background or screen-fill scope is active on the thread.
thread_local bool background_scope_active = false;

// 1.0 as the bits of a float, so that the scale fields can be compared as whole words.
constexpr std::uint32_t one = 0x3F800000u;
constexpr std::uint32_t menu_screen = 0x80143D6Cu;

// A digest proof of a background range: 1 to 2160 bytes.
bool matches(std::span<const std::uint8_t> ram, const ProfileDigest& entry) {
    return entry.length >= 1 && entry.length <= 2160 && matches_profile_digest(ram, entry);
}

// One background as its sprite record shows it: byte5, w and v are compared with the record's
// fields at 0x05, 0x14 and 0x30, while test_address names a word elsewhere in RAM that must hold
// test_value.
struct BackgroundRow {
    PalBackgroundKind kind;
    std::uint32_t test_address;  // 0: none
    std::uint32_t test_value;
    std::uint8_t byte5;
    std::uint32_t w;
    std::uint32_t v;
};
// The row index also selects the digests in background_w and background_v, so this order must stay
// in step with the profile. Kinds 9 and 10 have two rows each that differ in v, so a kind alone
// does not identify a row.
constexpr std::array<BackgroundRow, 12> profiles{{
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
}};

// Narrows a 64-bit register to its low word, accepting zero or sign extension: 0x000000008013C47C
// and 0xFFFFFFFF8013C47C both give 0x8013C47C, while 0xFFFFFFFF00001000 is refused. The low word
// is stored even when the result is false.
bool register_value(std::uint64_t value, std::uint32_t& low) {
    low = static_cast<std::uint32_t>(value);
    const std::uint32_t upper = static_cast<std::uint32_t>(value >> 32);
    return upper == 0 || upper == ((low & 0x80000000u) ? 0xFFFFFFFFu : 0u);
}

// The object in widescreen at one of the sprite records: the only ones a
// background may be. Told by the register alone, before any memory is read.
bool background_record(bool widescreen, std::uint64_t value, std::uint32_t& object) {
    // The mask demands a word-aligned address in the 8 MB from 0x80000000.
    if (!widescreen || !register_value(value, object) || (object & 0xFF800003u) != 0x80000000u) return false;
    const std::uint32_t offset = object - sprite_objects;
    // An address below the table wraps to a huge unsigned offset and fails too. The last record
    // that passes is number 272, at offset 16320.
    return offset <= 16379 && offset % sprite_object_size == 0;
}

// Stops at the first digest that fails; an empty set passes.
bool all_match(std::span<const std::uint8_t> ram, std::span<const ProfileDigest> entries) {
    for (const ProfileDigest& entry : entries)
        if (!matches(ram, entry)) return false;
    return true;
}

// The top seven bits stay in place: 0x27123456 gives 0x26000000.
std::uint32_t top_bits(std::span<const std::uint8_t> ram, std::uint32_t object) {
    return span_word(ram, object + 0x08) & 0xFE000000u;
}

// What a kind requires beyond its table row. Evaluation stops at the first failure, so the word
// comparisons placed ahead of all_match spare the digests.
bool kind_conditions(std::span<const std::uint8_t> ram, PalBackgroundKind kind, std::uint32_t object) {
    const PalWidescreenProfile& profile = pal_widescreen_profile();
    const std::uint32_t palette = span_word(ram, object + 0x34);
    switch (kind) {
        // sprite_objects is the address of record 0, so kinds 3 and 4 are accepted in the table's
        // first record alone.
        case 3: return object == sprite_objects;
        case 4:
            return object == sprite_objects && span_byte(ram, 0x8013C48Au) == 0 && span_byte(ram, 0x8013C48Bu) == 0 &&
                   span_byte(ram, 0x8013C48Cu) == 0 && top_bits(ram, object) == 0x26000000u;
        case 5:
            return span_word(ram, menu_screen) == 0x802BB80Cu && palette == 0x803D50F0u &&
                   top_bits(ram, object) == 0x04000000u && all_match(ram, profile.kind5);
        case 6: {
            if (span_word(ram, object + 0x08) > 0x01FFFFFFu || span_word(ram, 0x8007690Cu) != 0x803D52F0u ||
                span_word(ram, 0x803D52F0u) != 0x803D3E10u || !matches(ram, profile.kind6_list))
                return false;
            std::uint32_t u = 0;
            const std::uint32_t screen = span_word(ram, menu_screen);
            if (screen == 0x802B926Cu) {
                // The selector byte is not the palette number: 2 and 3 cross over and 4 skips to
                // 5. A byte of 2 gives u = 3, so the record must name the palette at 0x803D3E10 +
                // 96 = 0x803D3E70.
                switch (span_byte(ram, 0x802BBE11u)) {
                    case 1: u = 1; break;
                    case 2: u = 3; break;
                    case 3: u = 2; break;
                    case 4: u = 5; break;
                    default: u = 0; break;
                }
                if (!all_match(ram, profile.kind6_a)) return false;
            } else if (screen == 0x802BA394u) {
                u = span_byte(ram, 0x802BA36Cu) != 0 ? 7 : 6;
                if (!all_match(ram, profile.kind6_b)) return false;
            } else {
                return false;
            }
            return palette == 0x803D3E10u + 32 * u;
        }
        case 7: {
            const std::uint32_t p = span_word(ram, 0x801FD5F0u);
            // The pointer is checked before it is followed: at the highest address allowed,
            // 0x807FFFE0, the byte at offset 30 is still below 0x80800000.
            if ((p & 0xFF800003u) != 0x80000000u || p > 0x807FFFE0u || span_byte(ram, p + 30) != 2) return false;
            return span_word(ram, 0x80077164u) == 0x802464B0u && palette == 0x8022C6B0u &&
                   span_word(ram, object + 0x08) <= 0x01FFFFFFu && all_match(ram, profile.kind7);
        }
        case 8:
            // This is record 107 of the table (6420 / 60), and the four bytes tested are its
            // offsets 0x0E to 0x11.
            return object == 0x8013DD90u && span_word(ram, menu_screen) == 0x80261E68u &&
                   span_byte(ram, 0x8013DD9Eu) == 0 && span_byte(ram, 0x8013DD9Fu) == 0 &&
                   span_byte(ram, 0x8013DDA0u) == 0 && span_byte(ram, 0x8013DDA1u) == 96 &&
                   top_bits(ram, object) == 0x26000000u && all_match(ram, profile.kind8);
        case 9:
            // Record 3 of the sprite table; kind 10 below is record 4.
            return object == 0x8013C530u && palette == 0 && top_bits(ram, object) == 0x26000000u;
        case 10:
            return object == 0x8013C56Cu && palette == 0 && top_bits(ram, object) == 0x26000000u;
        default: return true;  // kinds 1 and 2
    }
}

// Both offsets are signed halfwords, so 0xFDCE reads as -562. Kind 9 may move along x and kind 10
// along y, within these limits; for the other kinds both offsets must be 0.
bool scroll_fits(std::span<const std::uint8_t> ram, PalBackgroundKind kind, std::uint32_t object) {
    const auto sx = static_cast<std::int16_t>(span_half(ram, object + 0x20));
    const auto sy = static_cast<std::int16_t>(span_half(ram, object + 0x24));
    if (kind == 9) return sy == 0 && sx >= -562 && sx <= 100;
    if (kind == 10) return sx == 0 && sy >= -100 && sy <= 442;
    return sx == 0 && sy == 0;
}

// A tile rectangle's words with corners in pixels.
std::array<std::uint32_t, 6> tile_words(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry,
                                        std::uint32_t texture, std::uint32_t steps) {
    // Corners are stored in quarter pixels, the lower-right one first: (63, 31) becomes 252 and
    // 124, so the first word is 0xE40FC07C. A coordinate above 1023 would spill into the
    // neighbouring bits.
    return {0xE4000000u | ((4 * lrx) << 12) | (4 * lry), ((4 * ulx) << 12) | (4 * uly), 0xE1000000u, texture,
            0xF1000000u, steps};
}

// Reads 24 bytes, so the caller must first make sure that many remain before the head.
bool words_at(std::span<const std::uint8_t> ram, std::uint32_t at, const std::array<std::uint32_t, 6>& words) {
    for (std::uint32_t i = 0; i < 6; ++i)
        if (span_word(ram, at + 4 * i) != words[i]) return false;
    return true;
}

// Opcodes that may stand between the tiles. Their operands are not compared, and the caller steps
// over them as 8-byte commands.
bool allowed_other(PalBackgroundKind kind, std::uint32_t op) {
    switch (op) {
        case 0xE3: case 0xE6: case 0xE7: case 0xF2: case 0xF3: case 0xF5: return true;
        case 0xE8: case 0xF0: return kind == 5 || kind == 6;
        default: return false;
    }
}

// A tile on the picture's left or right border: the guest address of its rectangle command, its
// rows in pixels and its texture start word, kept until the whole list has passed.
struct Edge {
    std::uint32_t address;
    std::uint32_t y;
    std::uint32_t height;
    std::uint32_t texture;
    bool right;
};

// Checks that the commands from begin to head are exactly the game's tiled
// drawing of the background, then inserts before each tile at the screen's
// left or right edge a rectangle that stretches its outermost texel column
// over the side strip. Gives up without a change on any difference.
void extend_image_edges(std::span<std::uint8_t> ram, std::uint32_t begin, std::uint32_t& head, std::uint32_t end,
                        PalBackgroundKind kind, std::uint32_t palette) {
    // The 400 bytes are 16 edge rectangles of 24 bytes plus the 16 that close() still writes after
    // them.
    if (begin > head || head - begin > 0x3000u || end < head || end - head < 400) return;
    const std::uint32_t n = kind == 6 ? 20 : kind == 5 ? 38 : 40;
    const std::uint32_t w_table = kind == 6 ? 0x803D5B58u : kind == 5 ? 0x803D6428u : 0x80086FECu;
    const std::uint32_t v_table = kind == 6 ? 0x802B8D40u : 0x802BB640u;
    std::array<Edge, 16> edges{};
    std::uint32_t edge_count = 0;
    // These count images, palettes and rectangles. For each tile the palette comes first, then the
    // image, then the rectangle, so the counters advance in turn; kind 3 loads no palette and j
    // stays 0.
    std::uint32_t i = 0, j = 0, l = 0;
    std::uint32_t after_call = begin;
    bool prim = false, other_mode = false;
    for (std::uint32_t at = begin; at < head;) {
        if (head - at < 8) return;
        const std::uint32_t w0 = span_word(ram, at), w1 = span_word(ram, at + 4);
        const std::uint32_t op = w0 >> 24;
        // The leading call is optional. Where it is present, the two commands that kind 5 expects
        // next shift by 8 bytes, which after_call records.
        if (at == begin && w0 == 0xDE000000u) {
            if (w1 != (kind == 5 ? 0x8009CC20u : 0x8009CB78u)) return;
            after_call = begin + 8;
            at += 8;
            continue;
        }
        if (kind == 5 && at == after_call) {
            if (w0 != 0xFA000000u || w1 != 0xFFFFFFFFu) return;
            prim = true;
            at += 8;
            continue;
        }
        if (kind == 5 && at == after_call + 8) {
            if (w0 != 0xE2001E01u || w1 != 1) return;
            other_mode = true;
            at += 8;
            continue;
        }
        // A palette load counts when all earlier tiles are complete, so a second load for the same
        // tile matches nothing here and ends the check.
        if (kind != 3 && w0 == 0xFD100000u && w1 == palette && i == j && j == l && j < n) {
            // Word 2 of each 12-byte entry in w_table is the image address, hence the 8.
            ++j;
        } else if (((kind != 3 && w0 == 0xFD500000u && j == i + 1) || (kind == 3 && w0 == 0xFD100000u)) && i < n &&
                   w1 == span_word(ram, w_table + 8 + 12 * i)) {
            ++i;
        } else if (op == 0xE4) {
            // Exactly one more image than rectangles must have been loaded, and the full 24-byte
            // command must lie before the head.
            if (l >= n || i != l + 1 || head - at < 24) return;
            std::uint32_t x, y, w, h, texture, steps;
            std::array<std::uint32_t, 6> expected;
            if (kind == 3) {
                // The first 35 tiles run down five columns of seven, and the last five form a
                // half-height row at y = 224. Tile 8 is at (64, 32) and tile 36 at (64, 224).
                x = l <= 34 ? (l / 7) * 64 : (l - 35) * 64;
                y = l <= 34 ? (l % 7) * 32 : 224;
                w = 64;
                h = l <= 34 ? 32 : 16;
                texture = l <= 34 ? 0x00007C00u : 0x00007E00u;
                expected = tile_words(x, y, x + 63, l <= 34 ? y + 31 : 239, texture, 0x10000400u);
            } else {
                const std::uint32_t entry = v_table + 12 * l;
                w = span_byte(ram, entry + 1);
                h = span_byte(ram, entry + 2);
                x = span_half(ram, entry + 4);
                y = span_half(ram, entry + 6);
                texture = 0;
                steps = kind == 6 ? 0x10000400u : 0x04000400u;
                if (kind == 6) {
                    // With x and w both 0, x + w - 1 would wrap round to 0xFFFFFFFF.
                    if (w == 0 || h == 0) return;
                    // Kind 6 ends a tile on its last pixel, kind 5 one pixel further: x = 64 and w
                    // = 64 give 127 here and 128 there.
                    expected = tile_words(x, y, x + w - 1, std::min(y + h - 1, 239u), 0, steps);
                } else {
                    expected = tile_words(x, y, std::min(x + w, 319u), std::min(y + h, 239u), 0, steps);
                }
            }
            if (!words_at(ram, at, expected)) return;
            const bool left = x == 0;
            const bool right = !left && x + w == 320;
            // The strip on the right samples texel column 63, so the tile there has to be 64 wide.
            if (right && w != 64) return;
            if (left || right) {
                if (edge_count == edges.size()) return;
                // Kind 6 tiles may hang below the screen: y = 224 with h = 32 leaves 16 rows for
                // the strip.
                const std::uint32_t height = kind == 6 ? std::min(h, 240 - std::min(y, 240u)) : h;
                edges[edge_count++] = {at, y, height, texture, right};
            }
            ++l;
            at += 24;
            continue;
        } else if (!allowed_other(kind, op)) {
            return;
        }
        at += 8;
    }
    // The counts prove that no tile is absent before the first byte is changed. Kind 3, for
    // example, has eight tiles on each side, which makes 16 edges.
    if (l != n || i != n || (kind != 3 && j != n)) return;
    if (kind == 5 && (!prim || !other_mode)) return;
    if (edge_count != (kind == 6 ? 12u : 16u)) return;
    // One pass from the end: the commands after edge tile e move by the e + 1
    // rectangles inserted before them, each command once, and rectangle e
    // goes in just before its tile.
    std::uint8_t* const data = ram.data() - guest_ram_base;
    // Guest address up to which commands still wait to be moved; it falls to each edge tile in
    // turn.
    std::uint32_t segment_end = head;
    for (std::uint32_t e = edge_count; e-- > 0;) {
        const Edge& edge = edges[e];
        // For e = 2 the tile moves up by 72 bytes and its rectangle takes the 24 bytes just below,
        // at the old address + 48. Going from the front would overwrite commands not yet moved.
        const std::uint32_t shift = 24 * (e + 1);
        std::memmove(data + edge.address + shift, data + edge.address, segment_end - edge.address);
        segment_end = edge.address;
        Writer w{ram, edge.address + shift - 24};
        w.put(0x64000002u, edge.right ? 0x02004000u : 0x04000000u);
        const std::uint32_t top = 4 * edge.y;
        const std::uint32_t bottom = 4 * (edge.y + edge.height);
        // X positions are signed quarter pixels: 0xFFFC is -1 pixel and 1276 is pixel 319.
        w.put(((edge.right ? 1276u : 0xFFFCu) << 16) | top, (4u << 16) | bottom);
        // Texture positions have five fraction bits, so 0x07E0 is column 63. The horizontal step
        // is 0, which repeats that one column across the strip, while 0x0400 advances one texel
        // per row.
        w.put(((edge.right ? 0x07E0u : 0u) << 16) | (edge.texture & 0xFFFFu), 0x00000400u);
    }
    // The caller's closing commands must go after the moved list, so head grows too, by 384 bytes
    // for 16 edges.
    head += 24 * edge_count;
}

// Kind 1: checks the game's 40 tiles from begin to end and rewrites each
// tile's lower-right corner without the game's clamp at column 319 and row
// 239, as the kind's alignment moves the picture by (-4, -2) pixels.
void repair_common_menu_edges(std::span<std::uint8_t> ram, std::uint32_t begin, std::uint32_t end,
                              std::uint32_t palette) {
    if (begin > end || end - begin > 0x3000u) return;
    std::array<std::uint32_t, 40> tiles{};
    // Rectangles, images and palettes seen so far; for each tile k advances first, then j, then i.
    std::uint32_t i = 0, j = 0, k = 0;
    for (std::uint32_t at = begin; at < end;) {
        if (end - at < 8) return;
        const std::uint32_t w0 = span_word(ram, at), w1 = span_word(ram, at + 4);
        const std::uint32_t op = w0 >> 24;
        if (w0 == 0xFD100000u && w1 == palette && i == j && j == k && k <= 39) {
            // 0x803D7F00 is the image word at offset 8 of the first 12-byte descriptor.
            ++k;
        } else if (w0 == 0xFD500000u && w1 == span_word(ram, 0x803D7F00u + 12 * j) && i == j && j <= 39 &&
                   k == j + 1) {
            ++j;
        } else if (op == 0xE4) {
            if (i > 39 || j != i + 1 || j != k || end - at < 24) return;
            const std::uint32_t descriptor = 0x803D7EF8u + 12 * i;
            const std::uint32_t position = 0x803E41A4u + 12 * i;
            if (span_half(ram, descriptor) != 32 || span_half(ram, descriptor + 2) != 64) return;
            const std::uint32_t x = span_half(ram, position), y = span_half(ram, position + 2);
            // Within these limits the shifted tile starts at column 0 or later and at row 0 or
            // later.
            if (x < 4 || x > 292 || y < 2 || y > 194) return;
            // The clamp as the game applies it: x = 292 would end at 323 and is drawn to 319, and
            // y = 194 would end at 257 and is drawn to 239.
            if (!words_at(ram, at, tile_words(x, y, x <= 288 ? x + 31 : 319, y <= 176 ? y + 63 : 239, 0, 0x10000400u)))
                return;
            // The address is just noted here; no word is rewritten until all 40 tiles have passed.
            tiles[i++] = at;
            at += 24;
            continue;
        } else if (w0 == 0xDE000000u) {
            if (w1 != 0x8009CB78u) return;
        } else {
            switch (op) {
                case 0xE2: case 0xE3: case 0xE6: case 0xE7: case 0xE8: case 0xF0: case 0xF2: case 0xF3: case 0xF5:
                case 0xFA: break;
                default: return;
            }
        }
        at += 8;
    }
    if (i != 40 || j != 40 || k != 40) return;
    for (std::uint32_t t = 0; t < 40; ++t) {
        const std::uint32_t position = 0x803E41A4u + 12 * t;
        const std::uint32_t x = span_half(ram, position), y = span_half(ram, position + 2);
        // At x = 292 the corner becomes 323, which the shift by -4 brings back to 319. Rows stop
        // at 241 for the same reason: 241 - 2 = 239.
        const std::uint32_t lrx = x + 31, lry = y < 179 ? y + 63 : 241;
        set_span_word(ram, tiles[t], 0xE4000000u | ((4 * lrx) << 12) | (4 * lry));
    }
}

// The addresses and the byte length that identify an intro picture; texel is the texture start
// word for both of its side strips.
struct IntroRow {
    std::uint32_t a, b, c, d, texel;
    std::uint32_t list_length;
};
constexpr std::array<IntroRow, 3> intro{{
    {0x801B7608u, 0x801AE080u, 0x801AE280u, 0x801B27C8u, 0x00200020u, 4536},
    {0x801B7680u, 0x801B2BC8u, 0x801B2DC8u, 0x801B6448u, 0x00400020u, 2816},
    {0x801B76E0u, 0x801B7048u, 0x801B7248u, 0x801B6C48u, 0x00200020u, 2040},
}};
// The intro keeps its own write position here, apart from pal_gfx_pointer.
constexpr std::uint32_t intro_pointer = 0x801B77C0u;

}  // namespace

// Gives the kind of the first row that matches in full, or 0. The tests go from the register to
// single fields and then to digests, so an ordinary sprite leaves early.
PalBackgroundKind pal_background_kind(std::span<const std::uint8_t> ram, bool widescreen, std::uint64_t value) {
    std::uint32_t object = 0;
    // The object's address first: most sprites are told apart by it alone.
    if (!background_record(widescreen, value, object) || !is_guest_ram(ram) || !pal_low_resolution_screen(ram))
        return 0;
    // Both scales must be exactly 1.0. The halfword at 0x1C may be 0 or 0x8000, because its top
    // bit is masked off.
    if (span_byte(ram, object + 0x04) != 1 || span_word(ram, object + 0x18) != 0 ||
        (span_half(ram, object + 0x1C) & 0x7FFF) != 0 || span_word(ram, object + 0x28) != one ||
        span_word(ram, object + 0x2C) != one || ((span_word(ram, object + 0x08) >> 16) & 0x4040) != 0)
        return 0;
    const PalWidescreenProfile& profile = pal_widescreen_profile();
    for (std::size_t r = 0; r < profiles.size(); ++r) {
        const BackgroundRow& row = profiles[r];
        if (!scroll_fits(ram, row.kind, object)) continue;
        if (span_byte(ram, object + 0x05) != row.byte5 || span_word(ram, object + 0x14) != row.w ||
            span_word(ram, object + 0x30) != row.v)
            continue;
        // One word is compared before the digests are computed; a test address of 0 skips this.
        if (row.test_address != 0 && span_word(ram, row.test_address) != row.test_value) continue;
        if (!kind_conditions(ram, row.kind, object)) continue;
        if (matches(ram, profile.background_w[r]) && matches(ram, profile.background_v[r])) return row.kind;
    }
    return 0;
}

PalBackgroundScope::PalBackgroundScope(std::span<std::uint8_t> ram, bool widescreen, std::uint64_t object) {
    // The register first: the scope's thread-local flag costs a call in
    // position-independent code.
    std::uint32_t record = 0;
    if (background_record(widescreen, object, record)) open(ram, object);
}

// Apart from the constructor, so that a sprite of no background record sets
// nothing up; in widescreen.
[[gnu::noinline]] void PalBackgroundScope::open(std::span<std::uint8_t> ram, std::uint64_t object) {
    // Inside another scope nothing is written and active_ is not set here.
    if (background_scope_active) return;
    const PalBackgroundKind kind = pal_background_kind(ram, true, object);
    if (kind == 0) return;
    const bool edges = kind == 3 || kind == 5 || kind == 6;
    const PalGfxBounds b = pal_gfx_bounds(ram);
    // Room is reserved for the game's own commands too, and the three edge kinds ask for 0x400
    // bytes more because closing inserts rectangles.
    if (b.end == 0 || b.end - b.head < (edges ? 0x3400u : 0x3000u)) return;
    ram_ = ram;
    end_ = b.end;
    head_ = b.head;
    // The palette address is taken now, so that closing compares the list with the value the
    // record had at opening.
    palette_ = span_word(ram, static_cast<std::uint32_t>(object) + 0x34);
    kind_ = kind;
    // These commands take 40 bytes, and kind 1 adds 16 for its alignment. close() relies on both
    // sums to find where the game's commands begin.
    Writer w{ram, b.head};
    enable_extended(w);
    push_scissor(w);
    wide_scissor(w, 240);
    rectangle_aspect(w, edges ? 2 : 1);
    // The offsets are -16 and -8 quarter pixels, thus (-4, -2) pixels.
    if (kind == 1) rectangle_alignment(w, 0x00800800u, 0xFFF0FFF8u);
    // Moving the game's pointer makes its next commands follow the opening ones.
    set_span_word(ram, pal_gfx_pointer, w.at);
    background_scope_active = true;
    active_ = true;
}

// Needs a successful open() before it: it uses the span, end, head, palette and kind stored there.
void PalBackgroundScope::close() {
    const PalGfxBounds b = pal_gfx_bounds(ram_);
    // The opening commands are already in the list, so a switched buffer, a head moved back or too
    // little room stops the program rather than leave the scissor pushed. Kind 1 needs 32 bytes
    // because it also resets the alignment.
    if (!background_scope_active || b.end == 0 || b.end != end_ || b.head < head_ + 40 ||
        b.end - b.head < (kind_ == 1 ? 32u : 16u))
        std::abort();
    std::uint32_t head = b.head;
    // This may move head, so the writer for the closing commands is made after it.
    if (kind_ == 3 || kind_ == 5 || kind_ == 6) extend_image_edges(ram_, head_ + 40, head, b.end, kind_, palette_);
    Writer w{ram_, head};
    if (kind_ == 1) {
        // 56 skips the opening commands including kind 1's alignment. The repair changes words in
        // place, so head stays valid.
        repair_common_menu_edges(ram_, head_ + 56, head, palette_);
        alignment_reset(w);
    }
    rectangle_aspect(w, 0);
    pop_scissor(w);
    set_span_word(ram_, pal_gfx_pointer, w.at);
    background_scope_active = false;
}

// Appends the two side strips to a finished intro list. It opens and closes the renderer's
// settings in the same call, so it needs no scope and leaves the shared flag alone.
bool extend_pal_intro_canvas(std::span<std::uint8_t> ram, bool widescreen, std::uint64_t a_value,
                             std::uint64_t b_value, std::uint64_t c_value, std::uint64_t alpha,
                             std::uint64_t start_value) {
    if (!is_guest_ram(ram) || alpha >= 256 || background_scope_active || !widescreen) return false;
    std::uint32_t a = 0, b = 0, c = 0, start = 0;
    if (!register_value(a_value, a) || !register_value(b_value, b) || !register_value(c_value, c) ||
        !register_value(start_value, start))
        return false;
    for (std::uint32_t address : {a, b, c})
        if ((address & 0xFF800003u) != 0x80000000u) return false;
    if ((start & 0xFF800007u) != 0x80000000u || !pal_low_resolution_screen(ram)) return false;
    const PalGfxBounds g = pal_gfx_bounds(ram);
    const std::uint32_t r = span_word(ram, intro_pointer);
    // The list must lie from start to r inside the buffer, at or after the general head. The 104
    // bytes are exactly what is written below: 40 to open, 48 for two rectangles and 16 to close.
    // Refused bounds have an end of 0 and fail here.
    if (g.start > start || g.head > start || start > r || r > g.end || r % 8 != 0 || g.end - r < 104) return false;
    const PalWidescreenProfile& profile = pal_widescreen_profile();
    if (!matches_profile_digest(ram, profile.intro_canvas_code) || !matches_profile_digest(ram, profile.intro_header))
        return false;
    // intro.size() stands for no row found. The length must agree as well as the addresses, which
    // also keeps the copy below within its 4536 bytes.
    std::size_t row = intro.size();
    for (std::size_t i = 0; i < intro.size(); ++i)
        if (intro[i].a == a && intro[i].b == b && intro[i].c == c && intro[i].list_length == r - start) row = i;
    if (row == intro.size()) return false;
    // The colour word is white with the caller's alpha in its low byte: alpha 128 must appear as
    // 0xFFFFFF80.
    if (span_word(ram, start) != 0xDE000000u || span_word(ram, start + 4) != 0x801B7710u ||
        span_word(ram, start + 8) != 0xFA000000u || span_word(ram, start + 12) != (0xFFFFFF00u | alpha))
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (!matches_profile_digest(ram, profile.intro[row][i])) return false;
    // The list as the game wrote it, with its alpha byte at 255.
    std::array<std::uint8_t, 4536> list;
    const std::uint32_t length = r - start;
    for (std::uint32_t i = 0; i < length; ++i) list[i] = span_byte(ram, start + i);
    // Byte 15 is that alpha. Setting it to 255 in the copy lets one digest serve all fade levels,
    // and the list in RAM is not touched.
    list[15] = 255;
    if (!matches_profile_digest(std::span<const std::uint8_t>(list.data(), length), profile.intro[row][4], length))
        return false;
    const std::uint32_t t = intro[row].texel;
    Writer w{ram, r};
    enable_extended(w);
    push_scissor(w);
    wide_scissor(w, 240);
    rectangle_aspect(w, 2);
    // Both strips cover 240 rows (0x03C0 is 960 quarter pixels). Their steps are 0, so a single
    // texel colours the whole strip.
    w.put(0x64000002u, 0x04000000u);
    w.put(0xFFFC0000u, 0x000003C0u);
    w.put(t, 0);
    w.put(0x64000002u, 0x02004000u);
    w.put(0x05000000u, 0x000403C0u);
    w.put(t, 0);
    rectangle_aspect(w, 0);
    pop_scissor(w);
    // The intro's pointer moves last, so the game continues after the strips.
    set_span_word(ram, intro_pointer, w.at);
    return true;
}

// Opens the wide scissor around a screen fill. A constructor that returns early writes no command,
// and the destructor then does nothing.
PalScreenFillScope::PalScreenFillScope(std::span<std::uint8_t> ram, bool widescreen) {
    if (!is_guest_ram(ram) || background_scope_active || !widescreen || !pal_low_resolution_screen(ram)) return;
    const PalGfxBounds b = pal_gfx_bounds(ram);
    // 40 bytes are written now and 16 at the end, which leaves at least 72 for the fill itself.
    if (b.end == 0 || b.end - b.head < 128) return;
    Writer w{ram, b.head};
    enable_extended(w);
    push_scissor(w);
    wide_scissor(w, 240);
    rectangle_aspect(w, 1);
    set_span_word(ram, pal_gfx_pointer, w.at);
    ram_ = ram;
    end_ = b.end;
    head_ = b.head;
    background_scope_active = true;
    active_ = true;
}

PalScreenFillScope::~PalScreenFillScope() {
    if (!active_) return;
    const PalGfxBounds b = pal_gfx_bounds(ram_);
    // The same checks as in PalBackgroundScope::close(): the buffer must be the one seen at
    // opening, with the head beyond the 40 opening bytes.
    if (!background_scope_active || b.end == 0 || b.end != end_ || b.head < head_ + 40 || b.end - b.head < 16)
        std::abort();
    Writer w{ram_, b.head};
    rectangle_aspect(w, 0);
    pop_scissor(w);
    set_span_word(ram_, pal_gfx_pointer, w.at);
    background_scope_active = false;
}

}  // namespace kesvara
