// A synthetic prompt scene in an 8 MiB guest memory: every prompt texture of
// the PAL layout at its own place with CI4 art, one palette, the sprite record,
// its bitmap list, the font image and the screen record, and the layout whose
// digests are computed over these bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/prompt_textures.hpp"

namespace prompt_test {

// Works by setting the top bit, so it expects a plain offset inside the 8 MiB memory and checks
// nothing.
constexpr std::uint32_t kseg0(std::uint32_t at) { return 0x80000000u | at; }

// Places of the scene (RDRAM offsets).
constexpr std::uint32_t main_table = 0x100000, pair_table = 0x101000, hint_table = 0x102000;
// The texel areas are spaced so that none overlap: a button takes 128 of the 256 bytes before the
// next, and the strip's 640 bytes end at 0x110480, before 0x110600.
constexpr std::uint32_t button_texels[2] = {0x110000, 0x110100};
constexpr std::uint32_t strip_texels = 0x110200, start_texels = 0x110600, pair_texels = 0x111000;
constexpr std::uint32_t hint_texels[2] = {0x112000, 0x112800};
constexpr std::uint32_t cell_texels[2] = {0x112C00, 0x112D00};
// A list entry is 12 bytes, so the four entries of the scene occupy 48 bytes from `list`.
constexpr std::uint32_t palette = 0x120000, list = 0x121000, sprite = 0x13D000;
// `image_cell` holds a pointer to the screen record, not the record itself. `font_size` is the
// number of font bytes covered by the digest.
constexpr std::uint32_t anchors = 0x13C37C, font_image = 0x352800, font_size = 0x3000, image_cell = 0x9E02C;
constexpr std::uint32_t screen = 0x13B418;

// The layout describes the bytes as they were at the last relayout(). A test that changes digested
// bytes afterwards either wants a mismatch or has to call relayout() again. Copying `memory`
// between scenes gives equal contents at a different base pointer.
struct Scene {
    // The size is a multiple of four, so flipping the low two address bits stays inside the
    // vector.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x800000, 0);
    kesvara::PromptTextureLayout layout;

    // The guard tells memories apart by this pointer, not by their contents.
    std::uint8_t* rdram() { return memory.data(); }

    // Guest bytes are kept swapped within each 32-bit word, so a little-endian host can read a
    // whole word directly. Guest byte 0 is stored at index 3 and guest byte 5 at index 6.
    void byte(std::uint32_t at, std::uint8_t v) { memory[at ^ 3u] = v; }
    std::uint8_t byte(std::uint32_t at) const { return memory[at ^ 3u]; }
    void half(std::uint32_t at, std::uint16_t v) {
        byte(at, std::uint8_t(v >> 8));
        byte(at + 1, std::uint8_t(v));
    }
    // Writes the most significant byte first: the shifts are 24, 16, 8 and 0.
    void word(std::uint32_t at, std::uint32_t v) {
        for (std::uint32_t i = 0; i < 4; ++i) byte(at + i, std::uint8_t(v >> (24 - 8 * i)));
    }
    // There is no bounds check, so the caller must keep the whole range inside memory.
    void bytes(std::uint32_t at, std::span<const std::uint8_t> b) {
        for (std::size_t i = 0; i < b.size(); ++i) byte(at + std::uint32_t(i), b[i]);
    }
    // Reading byte by byte undoes the swap, so digests and expected textures are in the game's
    // order and can be indexed by row and column.
    std::vector<std::uint8_t> bytes(std::uint32_t at, std::uint32_t size) const {
        std::vector<std::uint8_t> out(size);
        for (std::uint32_t i = 0; i < size; ++i) out[i] = byte(at + i);
        return out;
    }
    std::string hash(std::uint32_t at, std::uint32_t size) const { return base::sha256_hex(bytes(at, size)); }

    // An entry is three words. The dimensions hold the width in the upper half and the height in
    // the lower, so 0x00500010 is 80 by 16.
    void entry(std::uint32_t table, std::uint32_t index, std::uint32_t dimensions, std::uint32_t format,
               std::uint32_t texels) {
        word(table + 12 * index, dimensions);
        word(table + 12 * index + 4, format);
        word(table + 12 * index + 8, kseg0(texels));
    }

    // CI4 art: every 16x16 cell of a texture `width` texels wide holds an
    // opaque frame of index 2 around a box of index 3 with a transparent margin.
    void art(std::uint32_t at, std::uint32_t width, std::uint32_t height) {
        // Two texels share a byte, so the width has to be even.
        const std::uint32_t stride = width / 2;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; x += 2) {
                // The index inside the frame depends on the cell: cells 0 to 3 use 3, 4, 5 and 6,
                // and a fifth cell returns to 3. Neighbouring cells therefore differ, and a glyph
                // drawn from the wrong one can be noticed.
                const auto pixel = [&](std::uint32_t px) -> std::uint8_t {
                    const std::uint32_t cx = px % 16, cy = y % 16;
                    if (cx < 2 || cx > 13 || cy < 1 || cy > 14) return 0;
                    return (cx == 2 || cx == 13 || cy == 1 || cy == 14) ? 2 : 3 + (px / 16) % 4;
                };
                // The left texel goes into the high half of the byte. In the first cell's third
                // row, texels 2 and 3 are frame and inside, which gives 0x23.
                byte(at + y * stride + x / 2, std::uint8_t(pixel(x) << 4 | pixel(x + 1)));
            }
    }

    // A bitmap entry of the sprite's list.
    void bitmap(std::uint32_t index, std::uint8_t flags, std::uint8_t width, std::int16_t x, std::int16_t y,
                std::uint16_t column) {
        // The byte at offset 3 is not written and keeps its previous value.
        const std::uint32_t at = list + 12 * index;
        byte(at, flags);
        byte(at + 1, width);
        byte(at + 2, 16);
        // Negative positions are stored in two's complement, so -96 becomes 0xFFA0.
        half(at + 4, std::uint16_t(x));
        half(at + 6, std::uint16_t(y));
        half(at + 8, column);
        half(at + 10, 0);
    }

    // Points the sprite at a texture entry.
    void show(std::uint32_t table, std::uint32_t index) { word(sprite + 20, kseg0(table + 12 * index)); }

    // Bytes are written first and digests taken last, so a fresh scene proves as genuine until a
    // test changes it.
    Scene() {
        // The layout names these three words and not the tables, so moving a table means changing
        // a pointer here.
        word(0x76B30, kseg0(main_table));
        word(0x76C54, kseg0(pair_table));
        word(0x76C80, kseg0(hint_table));
        entry(main_table, 5, 0x00100010, 0x01060000, button_texels[0]);
        entry(main_table, 6, 0x00100010, 0x01070000, button_texels[1]);
        entry(main_table, 8, 0x00500010, 0x010A0000, strip_texels);
        entry(main_table, 1, 0x00600010, 0x03030000, start_texels);
        entry(pair_table, 19, 0x00200010, 0x010A0000, pair_texels);
        entry(hint_table, 11, 0x00800010, 0x01030000, hint_texels[0]);
        entry(hint_table, 2, 0x00400010, 0x01320000, hint_texels[1]);
        entry(hint_table, 0, 0x00100010, 0x01300000, cell_texels[0]);
        entry(hint_table, 1, 0x00100010, 0x01310000, cell_texels[1]);
        art(button_texels[0], 16, 16);
        art(button_texels[1], 16, 16);
        art(strip_texels, 80, 16);
        art(start_texels, 96, 16);
        art(pair_texels, 32, 16);
        art(hint_texels[0], 128, 16);
        art(hint_texels[1], 64, 16);
        art(cell_texels[0], 16, 16);
        art(cell_texels[1], 16, 16);
        // Palette: entry 0 transparent, 1-15 opaque greys and colours.
        for (std::uint32_t i = 0; i < 16; ++i) {
            // At i = 15 the blue value is 31 - 30 = 1, so the unsigned subtraction does not wrap.
            const std::uint32_t r = (i * 7) % 32, g = (i * 13) % 32, b = (31 - i * 2) % 32;
            // The format is five bits each of red, green and blue with opacity in the lowest bit.
            // Entry 1 has 7, 13 and 29, which gives 0x3B7B.
            half(palette + 2 * i, std::uint16_t(r << 11 | g << 6 | b << 1 | (i == 0 ? 0 : 1)));
        }
        for (std::uint32_t i = 0; i < font_size; ++i) byte(font_image + i, std::uint8_t(i * 31 + 7));
        word(image_cell, kseg0(screen));
        byte(screen + 18, 0);
        half(screen + 20, 320);
        half(screen + 22, 240);
        // Anchor record 0 holds (4, 2); the sprite stands at (100, 150) and uses it.
        half(anchors, 4);
        // The drawing origin is the sprite's position minus this anchor: (100 - 4, 150 - 2) = (96,
        // 148).
        half(anchors + 4, 2);
        word(sprite + 48, kseg0(list));
        word(sprite + 52, kseg0(palette));
        half(sprite + 28, 0x0300);
        half(sprite + 32, 100);
        half(sprite + 36, 150);
        // Four direction entries; the plain prompts use entry 0.
        bitmap(0, 0x10, 16, 10, 5, 0x000);
        // The column grows by 0x200 for each 16-texel cell, so the four entries show cells 0 to 3
        // from left to right.
        bitmap(1, 0x00, 16, 30, 5, 0x200);
        bitmap(2, 0x00, 16, 50, 5, 0x400);
        bitmap(3, 0x80, 16, 70, 5, 0x600);
        // Must come last, since the digests cover the artwork, palette, font and list written
        // above.
        relayout();
    }

    // The layout with the digests of the scene's bytes as they are now.
    void relayout() {
        // One digest serves all textures because they share the palette, so changing a palette
        // byte breaks the proof of each of them.
        const std::string pal = hash(palette, 32);
        auto& l = layout;
        l.sprite_table = 0x76B30;
        l.button_indices = {5, 6};
        l.button_formats = {0x01060000, 0x01070000};
        l.button_hashes[0] = {hash(button_texels[0], 128), pal};
        l.button_hashes[1] = {hash(button_texels[1], 128), pal};
        // The list digest covers 48 bytes, four entries of 12. Strip A's below covers two entries
        // and a single cell's covers one.
        l.direction = kesvara::PromptDirectionLayout{8, 0x010A0000, {hash(strip_texels, 640), pal}, hash(list, 48)};
        l.font = kesvara::PromptTextFallbackLayout{anchors, font_image, font_size, image_cell, hash(font_image, font_size)};
        l.pair = kesvara::PromptPairLayout{0x76C54, 19, 0x010A0000, {hash(pair_texels, 256), pal}};
        l.packed[0] = kesvara::PromptPackedHintLayout{0x76C80, 11, 0x00800010, 0x01030000,
                                                      {hash(hint_texels[0], 1024), pal}, hash(list, 24)};
        l.packed[1] = kesvara::PromptPackedHintLayout{0x76C80, 2, 0x00400010, 0x01320000,
                                                      {hash(hint_texels[1], 512), pal}, hash(list, 48)};
        // The formats 0x01300000 and 0x01310000 have to agree with the entries that the
        // constructor writes for the two cells.
        for (std::uint32_t k = 0; k < 2; ++k)
            l.cells[k] = kesvara::PromptPackedHintLayout{0x76C80, k, 0x00100010, 0x01300000 + 0x10000 * k,
                                                         {hash(cell_texels[k], 128), pal}, hash(list, 12)};
        // Applies only after a test has set up a start image. Its list digests are not refreshed
        // here, so the test supplies them.
        if (l.start_image) l.start_image->hashes = {hash(start_texels, 768), pal};
    }
};

}  // namespace prompt_test
