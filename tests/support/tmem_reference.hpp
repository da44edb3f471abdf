// A CPU reference of the RDP's texture-memory loads, written texel by texel:
// each texel's console bytes are read from the host-order RDRAM image
// (console address XOR 3) and put at the TMEM byte the load gives them.
// Deliberately simple and slow; the renderer's replays must match it byte for
// byte.
#pragma once

#include <array>
#include <cstdint>

#include "prism/prism_load_types.hpp"

namespace test_support {

using TmemImage = std::array<std::uint8_t, 4096>;

namespace tmem_detail {

inline std::uint8_t console_byte(const std::uint8_t* rdram, std::int64_t address) {
    return rdram[std::uint64_t(address) ^ 3];
}

inline bool is_rgba32(const Prism::LoadTile& d) { return d.siz == 3 && d.fmt == 0; }

// Rows the load leaves out: when a row's TMEM line holds the whole row, only
// the last ceil(wrap / line) rows are copied.
inline std::int64_t first_kept_row(std::int64_t rows, std::int64_t lineBytes, std::int64_t rowTmemBytes,
                                   std::int64_t wrap) {
    if (lineBytes == 0 || lineBytes < rowTmemBytes) return 0;
    std::int64_t keep = 0;
    while (keep * lineBytes < wrap) keep++;
    return rows > keep ? rows - keep : 0;
}

}  // namespace tmem_detail

// Load Tile: texel x of row y comes from texture row ult/4 + y, column
// uls/4 + x; it lands at TMEM byte tmem × 8 + y × line × 8 + its byte offset
// in the row, XOR 4 on odd rows, wrapping at 4096 (RGBA32: red and green at
// that position in the low 2 KiB, blue and alpha at OR 0x800, wrapping at
// 2048, two bytes per texel in each half).
inline void tmem_reference_tile(TmemImage& tmem, const std::uint8_t* rdram, const Prism::LoadTile& d,
                                const Prism::LoadTexture& t) {
    using namespace tmem_detail;
    const std::int64_t uls = d.uls >> 2, ult = d.ult >> 2, lrs = d.lrs >> 2, lrt = d.lrt >> 2;
    const std::int64_t rows = lrt - ult + 1;
    if (rows <= 0 || lrs < uls) return;
    // Texels of the tile's size per 64-bit word: 16, 8, 4 or 2.
    const std::int64_t texelsPerWord = std::int64_t(16) >> d.siz;
    const std::int64_t words = (lrs - uls) / texelsPerWord + 1;
    const std::int64_t rowBytes = (std::int64_t(t.width) << t.siz) >> 1;
    const std::int64_t start = std::int64_t(t.address) + ult * rowBytes + ((uls << t.siz) >> 1);
    const std::int64_t lineBytes = std::int64_t(d.line) * 8;
    const bool rgba32 = is_rgba32(d);
    const std::int64_t wrap = rgba32 ? 2048 : 4096;
    const std::int64_t first = first_kept_row(rows, lineBytes, rgba32 ? 4 * words : 8 * words, wrap);
    for (std::int64_t y = first; y < rows; y++) {
        const std::int64_t rowSource = start + y * rowBytes;
        const std::int64_t rowTmem = std::int64_t(d.tmem) * 8 + y * lineBytes;
        const std::int64_t swap = (y & 1) != 0 ? 4 : 0;
        if (!rgba32) {
            // Byte by byte: a byte holds two 4-bit texels, one 8-bit texel or
            // half of a 16-bit one; the copy moves whole 64-bit words.
            for (std::int64_t b = 0; b < 8 * words; b++) {
                const std::int64_t position = ((rowTmem + b) % wrap) ^ swap;
                tmem[std::size_t(position)] = console_byte(rdram, rowSource + b);
            }
        } else {
            for (std::int64_t x = 0; x < 2 * words; x++) {
                const std::int64_t source = rowSource + 4 * x;
                const std::int64_t red = ((rowTmem + 2 * x) % wrap) ^ swap;
                const std::int64_t green = ((rowTmem + 2 * x + 1) % wrap) ^ swap;
                tmem[std::size_t(red)] = console_byte(rdram, source);
                tmem[std::size_t(green)] = console_byte(rdram, source + 1);
                tmem[std::size_t(red | 0x800)] = console_byte(rdram, source + 2);
                tmem[std::size_t(green | 0x800)] = console_byte(rdram, source + 3);
            }
        }
    }
}

// Load Block: word k of the run lands at TMEM byte tmem × 8 + 8k (RGBA32:
// 4k) on row floor(k × dxt / 2048), each passed row adding line × 8 and
// toggling the exchange of the word's halves.
inline void tmem_reference_block(TmemImage& tmem, const std::uint8_t* rdram, const Prism::LoadTile& d,
                                 const Prism::LoadTexture& t) {
    using namespace tmem_detail;
    if (d.lrs < d.uls) return;
    const std::int64_t texelsPerWord = std::int64_t(16) >> d.siz;
    const std::int64_t words = (std::int64_t(d.lrs) - d.uls) / texelsPerWord + 1;
    const std::int64_t rowBytes = (std::int64_t(t.width) << t.siz) >> 1;
    const std::int64_t start = std::int64_t(t.address) + std::int64_t(d.ult) * rowBytes +
                               ((std::int64_t(d.uls) << t.siz) >> 1);
    const bool rgba32 = is_rgba32(d);
    const std::int64_t wrap = rgba32 ? 2048 : 4096;
    const std::int64_t dxt = d.lrt;
    for (std::int64_t k = 0; k < words; k++) {
        const std::int64_t row = k * dxt / 2048;
        const std::int64_t swap = (row & 1) != 0 ? 4 : 0;
        const std::int64_t base = std::int64_t(d.tmem) * 8 + row * std::int64_t(d.line) * 8;
        const std::int64_t source = start + 8 * k;
        if (!rgba32) {
            for (std::int64_t b = 0; b < 8; b++) {
                tmem[std::size_t(((base + 8 * k + b) % wrap) ^ swap)] = console_byte(rdram, source + b);
            }
        } else {
            for (std::int64_t x = 0; x < 2; x++) {
                const std::int64_t red = ((base + 4 * k + 2 * x) % wrap) ^ swap;
                const std::int64_t green = ((base + 4 * k + 2 * x + 1) % wrap) ^ swap;
                tmem[std::size_t(red)] = console_byte(rdram, source + 4 * x);
                tmem[std::size_t(green)] = console_byte(rdram, source + 4 * x + 1);
                tmem[std::size_t(red | 0x800)] = console_byte(rdram, source + 4 * x + 2);
                tmem[std::size_t(green | 0x800)] = console_byte(rdram, source + 4 * x + 3);
            }
        }
    }
}

// Load TLUT: entry e of row y (two console bytes) fills the 64-bit word at
// tmem × 8 + y × line × 32 + 8e four times over (RGBA32: 4e, twice in each
// half), XOR 4 on odd rows.
inline void tmem_reference_tlut(TmemImage& tmem, const std::uint8_t* rdram, const Prism::LoadTile& d,
                                const Prism::LoadTexture& t) {
    using namespace tmem_detail;
    const std::int64_t uls = d.uls >> 2, ult = d.ult >> 2, lrs = d.lrs >> 2, lrt = d.lrt >> 2;
    const std::int64_t entries = lrs - uls + 1;
    const std::int64_t rows = lrt - ult + 1;
    if (entries <= 0 || rows <= 0) return;
    const std::int64_t rowBytes = (std::int64_t(t.width) << t.siz) >> 1;
    const std::int64_t start = std::int64_t(t.address) + ult * rowBytes + ((uls << t.siz) >> 1);
    const std::int64_t lineBytes = std::int64_t(d.line) * 32;
    const bool rgba32 = is_rgba32(d);
    const std::int64_t wrap = rgba32 ? 2048 : 4096;
    const std::int64_t first = first_kept_row(rows, lineBytes, rgba32 ? 4 * entries : 8 * entries, wrap);
    for (std::int64_t y = first; y < rows; y++) {
        const std::int64_t swap = (y & 1) != 0 ? 4 : 0;
        for (std::int64_t e = 0; e < entries; e++) {
            const std::uint8_t hi = console_byte(rdram, start + y * rowBytes + 2 * e);
            const std::uint8_t lo = console_byte(rdram, start + y * rowBytes + 2 * e + 1);
            const std::int64_t base = std::int64_t(d.tmem) * 8 + y * lineBytes + (rgba32 ? 4 : 8) * e;
            const int copies = rgba32 ? 2 : 4;
            for (int c = 0; c < copies; c++) {
                const std::int64_t p = ((base + 2 * c) % wrap) ^ swap;
                const std::int64_t q = ((base + 2 * c + 1) % wrap) ^ swap;
                tmem[std::size_t(p)] = hi;
                tmem[std::size_t(q)] = lo;
                if (rgba32) {
                    tmem[std::size_t(p | 0x800)] = hi;
                    tmem[std::size_t(q | 0x800)] = lo;
                }
            }
        }
    }
}

}  // namespace test_support
