// Texture-memory loads: recording during display-list processing and the
// three replays into TMEM at the full synchronisation.
//
// The RDRAM buffer holds guest memory as 32-bit words in host order, so the
// console byte at address a is buffer byte a XOR 3; TMEM holds console bytes
// in console order.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "prism/prism_command_warning.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_emulator_configuration.hpp"
#include "prism/prism_framebuffer_pair.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_texture_cache_interface.hpp"
#include "prism/prism_user_configuration.hpp"
#include "prism/prism_workload.hpp"
#include "prism/prism_workload_queue.hpp"

namespace Prism {

namespace {

// The readable guest window behind the RDRAM pointer; replays never read past
// it (bytes beyond it read as zero).
constexpr std::uint64_t rdramWindowBytes = 0x20000000u;

// The derived quantities of one load.
struct LoadGeometry {
    // Distance in RDRAM between the starts of two rows of the texture image. It comes from the
    // image's own width and siz, not from the tile descriptor.
    std::int64_t rowBytes = 0;
    // `start` and `end` bound the console bytes the load covers as a half-open range. Both are
    // signed and may be negative or lie past 32 bits, so they are clamped before they leave as
    // addresses.
    std::int64_t start = 0;
    std::int64_t end = 0;
    // Words per row (Tile, Block) or entries per row (TLUT).
    std::int64_t perRow = 0;
    // Zero or negative when the lower edge lies above the upper one. The replays return early on
    // that, and `tileHeight` is held at zero.
    std::int64_t rows = 0;
    // TMEM bytes the last row covers. For RGBA32 it counts one half of TMEM, because each source
    // word puts four bytes into each half.
    std::int64_t lastRowBytes = 0;
    // Distance in TMEM between the starts of two rows, and for a block the jump made at each pass
    // of the counter.
    std::int64_t lineBytes = 0;
    // Length handed to the region tracking, counted from the descriptor's `tmem` word and wrapped
    // there with `wordMask`: 512 words normally, 256 for RGBA32, whose two halves are addressed
    // together.
    std::uint32_t trackedWords = 0;
    std::uint32_t wordMask = 0x1FF;
    // Texels per TMEM line and rows of the tile, used to shape a framebuffer tile. Block and TLUT
    // loads leave both at zero.
    std::uint32_t lineWidth = 0;
    std::uint32_t tileHeight = 0;
    bool rgba32 = false;
};

// These texels are stored split: the first two bytes go to the lower 2048 bytes of TMEM and the
// last two to the same place in the upper half. That is why this test halves wraps, steps and
// masks throughout the loads.
bool isRGBA32(const LoadTile& d) { return d.siz == 3 && d.fmt == 0; }

// Works out one load from the descriptor and the texture image alone, so recording, checks and
// replays agree as long as they pass the same two values. The image's siz scales RDRAM addresses
// and the descriptor's siz gives the words per row; the two may differ.
LoadGeometry geometryOf(LoadOperation::Type type, const LoadTile& d, const LoadTexture& t) {
    LoadGeometry g;
    g.rgba32 = isRGBA32(d);
    g.wordMask = g.rgba32 ? 0xFFu : 0x1FFu;
    const int tsiz = t.siz & 3;
    const int dsiz = d.siz & 3;
    // siz 0 to 3 stands for 4, 8, 16 and 32 bits, so shifting left by siz and halving gives bytes.
    // A width of 320 at siz 2 gives 1280 >> 1 = 640.
    g.rowBytes = (std::int64_t(t.width) << tsiz) >> 1;
    // Tile and TLUT coordinates carry two fraction bits, which are dropped here. The Block case
    // goes back to the raw fields.
    const std::int64_t uls = d.uls >> 2, ult = d.ult >> 2, lrs = d.lrs >> 2, lrt = d.lrt >> 2;
    switch (type) {
    case LoadOperation::Type::Tile:
        g.start = std::int64_t(t.address) + ult * g.rowBytes + ((uls << tsiz) >> 1);
        // A TMEM word holds 2^(4 - siz) texels. Texels 0 to 31 at siz 2 give (31 >> 2) + 1 = 8
        // words.
        g.perRow = ((lrs - uls) >> (4 - dsiz)) + 1;
        g.rows = lrt - ult + 1;
        // The last row counts with its words and not with the full image pitch. Two rows of 8
        // words at a pitch of 640 end at start + 640 + 64.
        g.end = g.start + (g.rows - 1) * g.rowBytes + 8 * g.perRow;
        g.lastRowBytes = g.rgba32 ? 4 * g.perRow : 8 * g.perRow;
        g.lineBytes = std::int64_t(d.line) * 8;
        // Texels in one TMEM line: a `line` of 8 at siz 2 gives 8 << 2 = 32. The extra shift for
        // RGBA32 is there because a line word then holds half of each of four texels.
        g.lineWidth = std::uint32_t(d.line) << (4 - dsiz + (g.rgba32 ? 1 : 0));
        // Clamped before the cast, since a negative row count would turn into a huge unsigned
        // height.
        g.tileHeight = std::uint32_t(std::max<std::int64_t>(g.rows, 0));
        break;
    case LoadOperation::Type::Block:
        // Block coordinates are whole texels, so nothing is shifted out. `d.lrt` holds the `dxt`
        // step here and must not be read as an edge, hence the fixed single row below.
        g.start = std::int64_t(t.address) + std::int64_t(d.ult) * g.rowBytes + ((std::int64_t(d.uls) << tsiz) >> 1);
        g.perRow = ((std::int64_t(d.lrs) - std::int64_t(d.uls)) >> (4 - dsiz)) + 1;
        g.rows = 1;
        g.end = g.start + 8 * g.perRow;
        g.lastRowBytes = g.rgba32 ? 4 * g.perRow : 8 * g.perRow;
        g.lineBytes = std::int64_t(d.line) * 8;
        break;
    case LoadOperation::Type::TLUT:
        g.start = std::int64_t(t.address) + ult * g.rowBytes + ((uls << tsiz) >> 1);
        g.perRow = lrs - uls + 1;
        g.rows = lrt - ult + 1;
        g.end = g.start + 8 * g.perRow + (g.rows - 1) * g.rowBytes;
        g.lastRowBytes = g.rgba32 ? g.perRow : 2 * g.perRow;
        g.lineBytes = std::int64_t(d.line) * 32;
        break;
    }
    // All rows but the last count with their full line pitch, the last with its own bytes. Two
    // rows of 64 bytes at a pitch of 64 give 128 >> 3 = 16 words. The clamp turns a negative size
    // into zero words.
    const std::int64_t tracked = ((g.rows - 1) * g.lineBytes + g.lastRowBytes) >> 3;
    g.trackedWords = std::uint32_t(std::clamp<std::int64_t>(tracked, 0, 0xFFFFFFFF));
    return g;
}

// Reads console bytes from the host-order RDRAM image.
class RDRAMReader {
public:
    // A null pointer is accepted: all reads then give zero.
    explicit RDRAMReader(const std::uint8_t* rdram) : rdram_(rdram) {}

    std::uint8_t byte(std::int64_t address) const {
        // The sign is tested before the cast, because a negative address would otherwise become a
        // huge unsigned one.
        if (rdram_ == nullptr || address < 0 || std::uint64_t(address) >= rdramWindowBytes) return 0;
        return rdram_[std::uint64_t(address) ^ 3];
    }

    // Eight console bytes from `address`.
    void word(std::int64_t address, std::uint8_t out[8]) const {
        // Whole words are read only if all eight bytes lie in the window. At its edge, or at an
        // unaligned address, the loop below decides byte by byte, so the readable part still comes
        // through and the rest is zero.
        if (rdram_ != nullptr && (address & 3) == 0 && address >= 0 && std::uint64_t(address) + 8 <= rdramWindowBytes) {
            std::uint32_t a, b;
            std::memcpy(&a, rdram_ + address, 4);
            std::memcpy(&b, rdram_ + address + 4, 4);
            // Swapping the bytes of each host word puts its four console bytes in ascending order
            // in memory.
            a = __builtin_bswap32(a);
            b = __builtin_bswap32(b);
            std::memcpy(out, &a, 4);
            std::memcpy(out + 4, &b, 4);
            return;
        }
        for (int j = 0; j < 8; j++) out[j] = byte(address + j);
    }

private:
    const std::uint8_t* rdram_;
};

// One switch for the whole process, read by `hasAVX2` and set through `RDP::allowVectorCopies`.
// Relaxed order is enough because no other data is published through it.
std::atomic<bool> vectorCopiesAllowed{true};

// Eight-byte words from 4-aligned host-order RDRAM as TMEM stores them: the
// console bytes in order, or with each word's 32-bit halves exchanged (odd
// rows). `words` words from `src` to `dst`, no wrap.
struct ScalarWords {
    static inline void copy(std::uint8_t* dst, const std::uint8_t* src, std::size_t words, bool exchanged) {
        for (std::size_t i = 0; i < words; i++) {
            std::uint64_t x;
            // Console bytes 0 to 7 lie in the buffer as 3 2 1 0 7 6 5 4. Reversing all eight gives
            // 4 5 6 7 0 1 2 3, which is already the exchanged order, so straight rows are the ones
            // that need the rotation by 32 bits.
            std::memcpy(&x, src + 8 * i, 8);
            x = __builtin_bswap64(x);  // console bytes 4-7, then 0-3
            if (!exchanged) x = (x >> 32) | (x << 32);
            std::memcpy(dst + 8 * i, &x, 8);
        }
    }
};

#if defined(__x86_64__)
// Thirty-two bytes at a time with one byte shuffle, where the processor has it.
struct AVX2Words {
    // Compiled for AVX2 whatever the rest of the build targets, so it may run only after `hasAVX2`
    // has said yes.
    __attribute__((target("avx2"))) static inline void copy(std::uint8_t* dst, const std::uint8_t* src,
                                                            std::size_t words, bool exchanged) {
        // The shuffle works within each 16-byte lane and its indices cannot cross lanes, so the
        // same 16 indices appear twice.
        const __m256i order = exchanged ? _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                                           6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8)
                                        : _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        std::size_t i = 0;
        for (; i + 4 <= words; i += 4) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * i), _mm256_shuffle_epi8(a, order));
        }
        // Up to three words remain, and they take the same steps as `ScalarWords`.
        for (; i < words; i++) {
            std::uint64_t x;
            std::memcpy(&x, src + 8 * i, 8);
            x = __builtin_bswap64(x);
            if (!exchanged) x = (x >> 32) | (x << 32);
            std::memcpy(dst + 8 * i, &x, 8);
        }
    }
};

// The processor is asked once and the answer kept, while the switch is read on each call, so it
// can be changed between loads.
bool hasAVX2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported && vectorCopiesAllowed.load(std::memory_order_relaxed);
}
#endif

// `words` words into TMEM from byte `d` (8-aligned) on, wrapping at 4096.
// Of more words than TMEM holds only the last 512 stay.
template <class Words>
inline void copyWordsWrapped(std::uint8_t* tmem, std::uint32_t d, const std::uint8_t* src, std::size_t words,
                             bool exchanged) {
    // The destination moves along with the source, so each kept word lands where a full copy would
    // have put it. Of 600 words from byte 0, 88 are skipped and the copy starts at byte 704.
    if (words > 512) {
        const std::size_t skipped = words - 512;
        d = std::uint32_t((d + 8 * skipped) & 0xFFF);
        src += 8 * skipped;
        words = 512;
    }
    // Needs `d` below 4096 and a multiple of 8. From byte 4032 there is room for 8 words, so a run
    // of 10 puts 8 there and the last 2 at byte 0.
    const std::size_t untilWrap = (4096 - d) / 8;
    if (words <= untilWrap) {
        Words::copy(tmem + d, src, words, exchanged);
        return;
    }
    Words::copy(tmem + d, src, untilWrap, exchanged);
    Words::copy(tmem, src + 8 * untilWrap, words - untilWrap, exchanged);
}

// The rows of a tile replay read word-wise: `words` words per row from
// `from`, the first at TMEM byte `dst` + `offset`, rows `lineBytes` apart in
// TMEM and `rowBytes` apart in RDRAM, the interleave starting at `swap`.
struct TileRows {
    std::uint8_t* tmem;
    // Already moved past the leading words that `offset` skips in TMEM; the two must be advanced
    // by the same number of words.
    const std::uint8_t* from;
    std::int64_t rows;
    std::size_t words;
    std::uint32_t dst;
    // Nonzero when a row has more words than TMEM holds and its first ones are left out.
    std::uint32_t offset;
    std::int64_t lineBytes;
    std::int64_t rowBytes;
    // 0 for a straight first row, 4 for an exchanged one. It is nonzero when `skipRows` dropped an
    // odd number of rows.
    std::uint32_t swap;
};

template <class Words>
inline void copyTileRows(const TileRows& r) {
    // `dst` stays the start of the row without the offset, so adding `lineBytes` moves from row to
    // row however many leading words were left out.
    std::uint32_t dst = r.dst, s = r.swap;
    const std::uint8_t* from = r.from;
    for (std::int64_t row = 0; row < r.rows; row++) {
        copyWordsWrapped<Words>(r.tmem, (dst + r.offset) & 0xFFF, from, r.words, s != 0);
        s ^= 4;
        dst = std::uint32_t((std::int64_t(dst) + r.lineBytes) & 0xFFF);
        from += r.rowBytes;
    }
}

// The words of a block replay read word-wise, run by run: the words between
// two passes of the `dxt` counter go to consecutive TMEM words with one
// interleave; a pass moves on by `lineBytes` and toggles the interleave.
struct BlockRuns {
    std::uint8_t* tmem;
    const std::uint8_t* from;
    std::int64_t words;
    std::uint32_t dst;
    // Added to a counter once per word; a line is complete when the counter reaches 2048. Zero
    // means no pass ever happens and the block is one run.
    std::uint32_t dxt;
    std::uint32_t lineBytes;
};

template <class Words>
inline void copyBlockRuns(const BlockRuns& b) {
    std::uint32_t dst = b.dst, s = 0, c = 0;
    const std::uint8_t* from = b.from;
    for (std::int64_t i = 0; i < b.words;) {
        std::int64_t run = b.words - i;
        // The smallest number of words that takes the counter past 2047. With `dxt` 512 and a
        // counter of 0 this is 2047 / 512 + 1 = 4 words, reaching 2048. The counter is at most
        // 2047 here, so a run has at least one word and the loop moves on.
        if (b.dxt != 0) run = std::min<std::int64_t>(run, (2047 - std::int64_t(c)) / b.dxt + 1);
        copyWordsWrapped<Words>(b.tmem, dst, from, std::size_t(run), s != 0);
        c += std::uint32_t(run) * b.dxt;
        // Stops on the last word of the run; the step to the next word follows after the passes,
        // in the same order as the word loop of `loadBlockOperation`.
        dst = std::uint32_t((std::int64_t(dst) + 8 * (run - 1)) & 0xFFF);
        from += 8 * run;
        i += run;
        // A loop and not a single test, since a `dxt` above 2048 can pass more than once for one
        // word. A step of 4096 moves on two lines and leaves the interleave as it was.
        while (c > 2047) {
            dst = (dst + b.lineBytes) & 0xFFF;
            s ^= 4;
            c -= 2048;
        }
        dst = (dst + 8) & 0xFFF;
    }
}

#if defined(__x86_64__)
// The AVX2 loops: a run that neither wraps nor ends inside 32 bytes is one
// shuffle per 32 bytes; anything else goes through the general copy.
__attribute__((target("avx2"), always_inline)) inline void runAVX2(std::uint8_t* tmem, std::uint32_t d,
                                                                   const std::uint8_t* src, std::size_t words,
                                                                   __m256i order, bool exchanged) {
    // `order` and `exchanged` must describe the same interleave: this path uses the shuffle, the
    // general copy below uses the flag.
    if ((words & 3) == 0 && words <= 512 && d + 8 * words <= 4096) {
        for (std::size_t i = 0; i < words; i += 4) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmem + d + 8 * i), _mm256_shuffle_epi8(a, order));
        }
        return;
    }
    copyWordsWrapped<AVX2Words>(tmem, d, src, words, exchanged);
}

__attribute__((target("avx2"))) void copyTileRowsAVX2(const TileRows& r) {
    const __m256i straight = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                              5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i exchanged = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                               2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    // Rows go in pairs: one with each interleave.
    const bool firstExchanged = r.swap != 0;
    const __m256i first = firstExchanged ? exchanged : straight;
    const __m256i second = firstExchanged ? straight : exchanged;
    std::uint8_t* const tmem = r.tmem;
    const std::uint8_t* from = r.from;
    const std::size_t words = r.words;
    const std::uint32_t offset = r.offset;
    const std::int64_t lineBytes = r.lineBytes, rowBytes = r.rowBytes;
    std::uint32_t dst = r.dst;
    std::int64_t row = 0;
    for (; row + 2 <= r.rows; row += 2) {
        runAVX2(tmem, (dst + offset) & 0xFFF, from, words, first, firstExchanged);
        dst = std::uint32_t((std::int64_t(dst) + lineBytes) & 0xFFF);
        from += rowBytes;
        runAVX2(tmem, (dst + offset) & 0xFFF, from, words, second, !firstExchanged);
        dst = std::uint32_t((std::int64_t(dst) + lineBytes) & 0xFFF);
        from += rowBytes;
    }
    // An odd count leaves one row. An even number of rows came before it, so it takes the first
    // interleave again.
    if (row < r.rows) runAVX2(tmem, (dst + offset) & 0xFFF, from, words, first, firstExchanged);
}

// The AVX2 counterpart of `copyBlockRuns`; a change to the counter, line step or interleave in one
// must be made in the other too.
__attribute__((target("avx2"))) void copyBlockRunsAVX2(const BlockRuns& b) {
    const __m256i orders[2] = {_mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                                6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12),
                               _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                                2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8)};
    std::uint8_t* const tmem = b.tmem;
    const std::uint8_t* from = b.from;
    const std::uint32_t dxt = b.dxt, lineBytes = b.lineBytes;
    std::uint32_t dst = b.dst, s = 0, c = 0;
    // The run length depends only on the counter at the run's start, which
    // mostly repeats: divide only when it changes.
    std::uint32_t lastCounter = 0xFFFFFFFFu;
    std::int64_t lastRun = 0;
    for (std::int64_t i = 0; i < b.words;) {
        std::int64_t run = b.words - i;
        if (dxt != 0) {
            if (c != lastCounter) {
                lastCounter = c;
                // The uncut length is what gets remembered. The limit by the remaining words is
                // applied afterwards, so a shortened last run does not spoil the stored value.
                lastRun = std::int64_t((2047u - c) / dxt) + 1;
            }
            run = std::min(run, lastRun);
        }
        // `s` is 0 or 4, so `s >> 2` picks the straight or the exchanged order.
        runAVX2(tmem, dst, from, std::size_t(run), orders[s >> 2], s != 0);
        c += std::uint32_t(run) * dxt;
        dst = std::uint32_t((std::int64_t(dst) + 8 * (run - 1)) & 0xFFF);
        from += 8 * run;
        i += run;
        while (c > 2047) {
            dst = (dst + lineBytes) & 0xFFF;
            s ^= 4;
            c -= 2048;
        }
        dst = (dst + 8) & 0xFFF;
    }
}
#endif

// The rows of a TLUT replay read from even console addresses: an entry's
// console bytes hi, lo are the host half word at its address XOR 2; each
// fills a TMEM word as hi, lo four times, which the odd-row interleave
// leaves as it is.
struct TLUTRows {
    std::uint8_t* tmem;
    const std::uint8_t* rdram;
    // Address of entry 0 of the first row, even when `first` is above zero; the loops add 2 *
    // `first` themselves.
    std::int64_t src;
    std::int64_t rows;
    // Entries below this index are left out, because later ones of the same row would overwrite
    // them after the wrap.
    std::int64_t first;
    // End index of the row, not the number of entries copied, which is `entries` - `first`.
    std::int64_t entries;
    std::uint32_t dst;
    std::int64_t lineBytes;
    std::int64_t rowBytes;
};

inline void tlutEntry(std::uint8_t* tmem, std::uint32_t d, const std::uint8_t* rdram, std::int64_t address) {
    std::uint16_t v;
    // Entry bytes 12 34 (hex) are read as the host value 0x1234. The swap gives 0x3412, whose
    // bytes in memory are 12 34 again, and the multiplication repeats them four times. `address`
    // must be even, and `d` a multiple of 8 below 4096, as the eight bytes are written without a
    // wrap.
    std::memcpy(&v, rdram + (address ^ 2), 2);
    const std::uint64_t pattern = std::uint64_t(__builtin_bswap16(v)) * 0x0001000100010001ull;
    std::memcpy(tmem + d, &pattern, 8);
}

void copyTLUTRowsScalar(const TLUTRows& t) {
    std::uint32_t dst = t.dst;
    std::int64_t src = t.src;
    for (std::int64_t row = 0; row < t.rows; row++) {
        // The row start itself is kept in `dst`, and the skipped entries are added to a copy, so
        // the step to the next row is not disturbed.
        std::uint32_t d = std::uint32_t((std::int64_t(dst) + t.first * 8) & 0xFFF);
        for (std::int64_t e = t.first; e < t.entries; e++) {
            tlutEntry(t.tmem, d, t.rdram, src + 2 * e);
            d = (d + 8) & 0xFFF;
        }
        dst = std::uint32_t((std::int64_t(dst) + t.lineBytes) & 0xFFF);
        src += t.rowBytes;
    }
}

#if defined(__x86_64__)
// Four entries (two host words) make 32 TMEM bytes with one shuffle.
__attribute__((target("avx2"))) void copyTLUTRowsAVX2(const TLUTRows& t) {
    // In an aligned eight-byte load the entries 0 to 3 sit at bytes 3 2, 1 0, 7 6 and 5 4. The low
    // lane spreads the first two entries and the high lane the other two, which is why the load is
    // broadcast into both lanes.
    const __m256i order = _mm256_setr_epi8(3, 2, 3, 2, 3, 2, 3, 2, 1, 0, 1, 0, 1, 0, 1, 0, 7, 6, 7, 6, 7, 6, 7, 6, 5,
                                           4, 5, 4, 5, 4, 5, 4);
    std::uint32_t dst = t.dst;
    std::int64_t src = t.src;
    for (std::int64_t row = 0; row < t.rows; row++) {
        std::uint32_t d = std::uint32_t((std::int64_t(dst) + t.first * 8) & 0xFFF);
        std::int64_t e = t.first;
        std::int64_t address = src + 2 * e;
        // An address that is 2 modulo 4 starts in the middle of a host word. One entry is done
        // singly so that the eight-byte loads below start on a word boundary, as the shuffle order
        // expects.
        if ((address & 2) != 0 && e < t.entries) {
            tlutEntry(t.tmem, d, t.rdram, address);
            d = (d + 8) & 0xFFF;
            address += 2;
            e++;
        }
        // Stops before a store would cross the end of TMEM. `d` is not masked within this loop and
        // may come out as 4096.
        for (; e + 4 <= t.entries && d + 32 <= 4096; e += 4, address += 8, d += 32) {
            const __m256i words =
                _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.rdram + address)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.tmem + d), _mm256_shuffle_epi8(words, order));
        }
        d &= 0xFFF;  // the shuffles may have ended exactly at the wrap
        // Takes the last one to three entries and also what follows a wrap; once a row has
        // wrapped, its remaining entries go one by one.
        for (; e < t.entries; e++, address += 2) {
            tlutEntry(t.tmem, d, t.rdram, address);
            d = (d + 8) & 0xFFF;
        }
        dst = std::uint32_t((std::int64_t(dst) + t.lineBytes) & 0xFFF);
        src += t.rowBytes;
    }
}
#endif

void copyTLUTRowsFast(const TLUTRows& t) {
#if defined(__x86_64__)
    // The choice is made anew for each load. Both branches write the same bytes to TMEM, and
    // builds for other processors have the scalar one alone.
    if (hasAVX2()) {
        copyTLUTRowsAVX2(t);
        return;
    }
#endif
    copyTLUTRowsScalar(t);
}

void copyTileRowsFast(const TileRows& r) {
#if defined(__x86_64__)
    if (hasAVX2()) {
        copyTileRowsAVX2(r);
        return;
    }
#endif
    copyTileRows<ScalarWords>(r);
}

void copyBlockRunsFast(const BlockRuns& b) {
#if defined(__x86_64__)
    if (hasAVX2()) {
        copyBlockRunsAVX2(b);
        return;
    }
#endif
    copyBlockRuns<ScalarWords>(b);
}

// True when `bytes` console bytes from `address` can be read word-wise.
inline bool fastSource(const std::uint8_t* rdram, std::int64_t address, std::int64_t bytes) {
    // The sign tests come before the unsigned sum, so a negative length cannot wrap round and pass
    // the window test.
    return rdram != nullptr && (address & 3) == 0 && address >= 0 && bytes >= 0 &&
           std::uint64_t(address) + std::uint64_t(bytes) <= rdramWindowBytes;
}

// Row skipping of the Tile and TLUT replays: rows that later rows of the same
// load overwrite in the wrapped TMEM are not copied.
void skipRows(std::int64_t lineBytes, std::int64_t rowTmemBytes, std::int64_t wrapBytes, std::int64_t rowBytes,
              std::int64_t& rows, std::int64_t& src, std::uint32_t& dst, std::uint32_t& swap) {
    // A zero pitch puts all rows in the same place and a pitch below the row's width makes them
    // overlap; such loads are copied in full. The zero test also guards the division below.
    if (lineBytes == 0 || lineBytes < rowTmemBytes) return;
    // Line steps that fit one wrap, rounded up. A pitch of 64 in 4096 bytes keeps 64 rows; of 70
    // rows the first 6 are dropped, so the source moves by 6 row pitches and the destination by
    // 384 bytes.
    const std::int64_t keep = (lineBytes + wrapBytes - 1) / lineBytes;
    if (rows <= keep) return;
    const std::int64_t k = rows - keep;
    src += k * rowBytes;
    // The mask works as a modulo because `wrapBytes` is a power of two, 2048 or 4096.
    dst = std::uint32_t((std::int64_t(dst) + k * lineBytes) & (wrapBytes - 1));
    // The interleave alternates by row, so after an odd number of dropped rows the first kept one
    // is exchanged. Callers pass `swap` as 0.
    if ((k & 1) != 0) swap = 4;
    rows = keep;
}

// Writes one 8-byte source word at TMEM byte d (XOR s); RGBA32 splits the two
// texels into the halves at d and d OR 0x800.
inline void storeWord(std::uint8_t* tmem, std::uint32_t d, std::uint32_t s, const std::uint8_t w[8], bool rgba32) {
    if (!rgba32) {
        // d is word aligned: the two halves land at d XOR s and (d + 4) XOR s.
        std::memcpy(tmem + ((d & 0xFF8) ^ s), w, 4);
        std::memcpy(tmem + (((d & 0xFF8) + 4) ^ s), w + 4, 4);
        return;
    }
    // Each source word holds two four-byte texels. The first two bytes of both are gathered for
    // the lower half, the last two for the upper.
    const std::uint8_t low[4] = {w[0], w[1], w[4], w[5]};
    const std::uint8_t high[4] = {w[2], w[3], w[6], w[7]};
    for (std::uint32_t j = 0; j < 4; j++) {
        // The position is wrapped within the lower 2048 bytes before the XOR. `s` touches bit 2
        // alone, so it cannot leave the half, and setting bit 11 finds the partner byte.
        const std::uint32_t p = ((d + j) & 0x7FF) ^ s;
        tmem[p] = low[j];
        tmem[p | 0x800] = high[j];
    }
}

}  // namespace

// Affects all `RDP` objects, as the switch is not a member. It changes the route of the copies and
// not their result, so it may be set at any time between loads.
void RDP::allowVectorCopies(bool allowed) { vectorCopiesAllowed.store(allowed, std::memory_order_relaxed); }

// Compares the bytes about to be read with the rows the current framebuffer pair has drawn, first
// in its colour image and then in its depth image. On an overlap the open draws are flushed and
// the pair submitted, so that the load comes after them. Without a state, a workload queue, a pair
// or a drawn area it does nothing.
void RDP::checkImageOverlap(std::uint32_t addressStart, std::uint32_t addressEnd) {
    if (state == nullptr || state->ext.workloadQueue == nullptr) return;
    Workload& workload = state->currentWorkload();
    if (workload.fbPairCount == 0) return;
    const FramebufferPair& pair = workload.currentFramebufferPair();
    const FixedRect& r = pair.drawColorRect;
    if (r.isEmpty()) return;
    // The same rule as for texture images: 320 pixels at siz 2 take 640 bytes a row.
    const std::uint64_t rowBytes = (std::uint64_t(pair.colorWidth) << pair.colorSiz) >> 1;
    const std::int64_t top = r.top(false), bottom = r.bottom(true);
    const std::int64_t colorStart = std::int64_t(pair.colorAddress) + top * std::int64_t(rowBytes);
    const std::int64_t colorEnd = colorStart + (bottom - top) * std::int64_t(rowBytes);
    // Both ranges are half-open, so ranges that merely touch do not count. Whole rows are
    // compared; the left and right edges of the drawn rectangle play no part.
    if (std::int64_t(addressStart) < colorEnd && colorStart < std::int64_t(addressEnd)) {
        colorImage.changed = true;
    } else {
        const FixedRect& d = pair.drawDepthRect;
        // The pair learns that it writes depth when its calls are closed; the
        // call still open (its draws already merged into the rectangle)
        // writes depth too when its modes say so.
        const bool openCallWritesDepth = state->drawCall.triangleCount != 0 && (state->drawCall.otherMode.L & 0x20) != 0;
        if (!(pair.depthWrite || openCallWritesDepth) || d.isEmpty()) return;
        // Depth values take two bytes each, whatever the colour size, and the depth image shares
        // the colour image's width.
        const std::int64_t depthRow = std::int64_t(pair.colorWidth) * 2;
        const std::int64_t dTop = d.top(false), dBottom = d.bottom(true);
        const std::int64_t depthStart = std::int64_t(pair.depthAddress) + dTop * depthRow;
        const std::int64_t depthEnd = depthStart + (dBottom - dTop) * depthRow;
        if (!(std::int64_t(addressStart) < depthEnd && depthStart < std::int64_t(addressEnd))) return;
        depthImage.changed = true;
    }
    // The open draw call is flushed before the pair is submitted; the other way round its draws
    // would not be part of what is submitted.
    state->flush();
    state->submitFramebufferPair(colorImage.changed ? FramebufferPair::FlushReason::SamplingFromColorImage
                                                    : FramebufferPair::FlushReason::SamplingFromDepthImage);
}

namespace {

// Without a user configuration the mode counts as off. `state` itself must not be null.
bool developerMode(const State* state) { return state->ext.userConfig != nullptr && state->ext.userConfig->developerMode; }

void warn(Workload& workload, CommandWarning warning, std::uint32_t n) {
    warning.scope = CommandWarning::Scope::LoadOperation;
    // The index the load will have in `loadOperations`. It is the list's size before the load is
    // added, so warnings have to be raised ahead of `recordLoad`.
    warning.indices[0] = n;
    workload.commandWarnings.push_back(std::move(warning));
}

}  // namespace

namespace {

// The geometry is computed in 64 bits and may fall outside the address range; clamping keeps such
// a value at the nearest end instead of wrapping it to an unrelated address.
std::uint32_t address32(std::int64_t address) { return std::uint32_t(std::clamp<std::int64_t>(address, 0, 0xFFFFFFFF)); }

// The tracking steps of a load: the framebuffer pair it may read from is
// closed, its TMEM words forget where they came from, then learn it again
// from the framebuffer that holds its range.
void trackLoad(RDP& rdp, LoadOperation::Type type, const LoadTile& d, const LoadTexture& t) {
    const LoadGeometry g = geometryOf(type, d, t);
    const std::uint32_t start = address32(g.start), end = address32(g.end);
    // Comes first, so that draws still pending on the source range are submitted before the
    // framebuffers are searched for it.
    rdp.checkImageOverlap(start, end);
    if (rdp.state == nullptr) return;
    // Done even if no framebuffer holds the source: the words are overwritten, so what was tracked
    // for them no longer applies.
    rdp.state->framebufferManager.discardRegionsTMEM(d.tmem, g.trackedWords, g.wordMask);
    // The last argument is false for palettes, which are tracked as regions but never turned into
    // a framebuffer tile.
    rdp.checkFramebufferOverlap(d.tmem, g.trackedWords, g.wordMask, start, end, g.lineWidth, g.tileHeight, g.rgba32,
                                type != LoadOperation::Type::TLUT);
}

// Tracking and the record, once a load is valid and its warnings given.
void recordLoad(RDP& rdp, LoadOperation::Type type, std::uint8_t tile, std::uint16_t uls, std::uint16_t ult,
                std::uint16_t lrs, std::uint16_t lrt) {
    // The caller must already have stored the coordinates in the descriptor, because the geometry
    // reads them there. The separate arguments go into `op.command` and nowhere else.
    const LoadTile& d = rdp.tiles[tile & 7];
    trackLoad(rdp, type, d, rdp.texture);
    LoadOperation op;
    op.type = type;
    op.tile = d;
    op.texture = rdp.texture;
    op.command = {tile, uls, ult, lrs, lrt};
    // The workload is asked for again after `trackLoad`, which may have submitted a framebuffer
    // pair, so the record goes to the one current now.
    rdp.state->currentWorkload().drawData.loadOperations.push_back(op);
}

// In developer mode, a load whose texture image and tile descriptor differ in
// pixel size is reported against the load it records.
void warnSizeMismatch(const RDP& rdp, Workload& workload, const char* command, std::uint8_t tile) {
    const LoadTile& d = rdp.tiles[tile & 7];
    if (!developerMode(rdp.state) || rdp.texture.siz == d.siz) return;
    // The load is not in the list yet, so the present size is its future index.
    const auto n = std::uint32_t(workload.drawData.loadOperations.size());
    warn(workload,
         CommandWarning::format("Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor "
                                "#%u with siz %u. Pixel size mismatch might not work correctly.",
                                n, command, unsigned(rdp.texture.siz), unsigned(tile), unsigned(d.siz)),
         n);
}

}  // namespace

// The descriptor takes the new coordinates even if the load is then rejected. A valid load is
// checked for warnings, tracked and recorded, and the texture state is marked as changed; TMEM
// itself is not written until `loadTileOperation` replays the record.
void RDP::loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    LoadTile& d = tiles[tile & 7];
    d.uls = uls;
    d.ult = ult;
    d.lrs = lrs;
    d.lrt = lrt;
    if (lrs < uls) return;
    Workload& workload = state->currentWorkload();
    warnSizeMismatch(*this, workload, "loadTile", tile);
    recordLoad(*this, LoadOperation::Type::Tile, tile, uls, ult, lrs, lrt);
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

// Keeps `dxt` in the descriptor's `lrt`, where `geometryOf` ignores it and `loadBlockOperation`
// reads it back. The descriptor is changed before the range test, so a rejected block still leaves
// its values behind.
void RDP::loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt) {
    LoadTile& d = tiles[tile & 7];
    d.uls = uls;
    d.ult = ult;
    d.lrs = lrs;
    d.lrt = dxt;
    if (lrs > 2047 || lrs < uls) return;
    Workload& workload = state->currentWorkload();
    warnSizeMismatch(*this, workload, "loadBlock", tile);
    recordLoad(*this, LoadOperation::Type::Block, tile, uls, ult, lrs, dxt);
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

// Unlike the other two loads it rejects no coordinates. An empty rectangle is recorded too, and
// the replay returns on it without writing TMEM.
void RDP::loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    LoadTile& d = tiles[tile & 7];
    d.uls = uls;
    d.ult = ult;
    d.lrs = lrs;
    d.lrt = lrt;
    Workload& workload = state->currentWorkload();
    if (developerMode(state)) {
        // Both warnings below may be raised for the same load and carry the same index.
        const auto n = std::uint32_t(workload.drawData.loadOperations.size());
        if (texture.siz != 2) {
            warn(workload,
                 CommandWarning::format("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz "
                                        "%u. Loading TLUTs that don't use 16-bit formats might not work correctly.",
                                        n, unsigned(texture.siz)),
                 n);
        }
        if (d.siz != 0) {
            warn(workload,
                 CommandWarning::format("Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u "
                                        "with siz %u. Loading TLUTs that don't use 4-bit formats as their tile size "
                                        "might not work correctly.",
                                        n, unsigned(tile), unsigned(d.siz)),
                 n);
        }
    }
    recordLoad(*this, LoadOperation::Type::TLUT, tile, uls, ult, lrs, lrt);
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

bool RDP::framebufferCopyWithGPU() const {
    const EmulatorConfiguration* config = state != nullptr ? state->ext.emulatorConfig : nullptr;
    // With no configuration attached, the default of `EmulatorConfiguration` decides, so that
    // default lives in one place.
    return config != nullptr ? config->framebufferCopyWithGPU : EmulatorConfiguration().framebufferCopyWithGPU;
}

// Links the TMEM words of a load to the framebuffer that holds its source. Where the source can be
// expressed as a tile of that framebuffer, a copy is queued and its id is put on the regions;
// otherwise the regions are inserted without a tile. Expects the old regions of those words to
// have been discarded already, as `trackLoad` does.
void RDP::checkFramebufferOverlap(std::uint32_t tmemStart, std::uint32_t tmemWords, std::uint32_t tmemMask,
                                  std::uint32_t addressStart, std::uint32_t addressEnd, std::uint32_t lineWidth,
                                  std::uint32_t tileHeight, bool rgba32, bool makeTile) {
    if (state == nullptr) return;
    FramebufferManager& manager = state->framebufferManager;
    Framebuffer* fb = manager.findMostRecentContaining(addressStart, addressEnd);
    if (fb == nullptr || !framebufferCopyWithGPU()) return;
    // TMEM has 512 words, so a longer load cannot cover more than all of them.
    tmemWords = std::min<std::uint32_t>(tmemWords, 512);
    // Computed in 64 bits so that a framebuffer near the top of the address range does not wrap
    // its end to a low address.
    const std::uint64_t fbEnd = std::uint64_t(fb->addressStart) + std::uint64_t(fb->imageRowBytes(fb->width)) * fb->height;
    const bool unsynced = addressStart < fbEnd && fb->addressStart < addressEnd;
    FramebufferTile tile;
    // For palettes `makeTile` is false and the tile is not even attempted.
    if (!makeTile || !manager.makeFramebufferTile(fb, addressStart, addressEnd, lineWidth, tileHeight, tile, rgba32)) {
        manager.insertRegionsTMEM(fb->addressStart, tmemStart, tmemWords, tmemMask, rgba32, unsynced, nullptr);
        return;
    }
    // The inserted regions are gathered in `regionScratch` so that the last loop can give each one
    // the tile and the copy id, which is not known yet.
    manager.insertRegionsTMEM(fb->addressStart, tmemStart, tmemWords, tmemMask, rgba32, unsynced, &regionScratch);

    // Equal tiles of one framebuffer share one copy until the copies are
    // reused or the framebuffer is written again.
    if (fb->tileCopyHashesUsedTimestamp != manager.getUsedTimestamp() ||
        fb->tileCopyHashesWriteTimestamp != fb->lastWriteTimestamp) {
        fb->tileCopyHashes.clear();
        fb->tileCopyHashesUsedTimestamp = manager.getUsedTimestamp();
        fb->tileCopyHashesWriteTimestamp = fb->lastWriteTimestamp;
    }
    const std::uint64_t hash = tile.hash();
    std::uint64_t id = 0;
    const auto found = fb->tileCopyHashes.find(hash);
    if (found != fb->tileCopyHashes.end()) {
        id = found->second;
    } else {
        // Reached for the first tile with this hash. The copy is queued once here, and later loads
        // with the same hash take the stored id without a further operation.
        id = manager.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
        state->framebufferOperations.push_back(FramebufferManager::makeTileCopyTMEM(id, tile));
        fb->tileCopyHashes.emplace(hash, id);
    }
    for (FramebufferManager::RegionTMEM* region : regionScratch) {
        region->tile = tile;
        region->tileCopyId = id;
    }
}

namespace {

// The descriptor a tile load of these coordinates would leave.
LoadTile withCoordinates(LoadTile d, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    // `d` is a copy, so the checks that use this leave the descriptors in `tiles` unchanged.
    d.uls = uls;
    d.ult = ult;
    d.lrs = lrs;
    d.lrt = lrt;
    return d;
}

}  // namespace

// Tells whether a tile load with these coordinates could be served from a framebuffer, without
// recording it or touching the descriptor. It is not free of effects, though: `checkImageOverlap`
// may flush the open draws and submit the pair.
bool RDP::loadTileCopyCheck(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                            std::uint16_t lrt) {
    if (lrs < uls || !framebufferCopyWithGPU()) return false;
    const LoadTile d = withCoordinates(tiles[tile & 7], uls, ult, lrs, lrt);
    const LoadGeometry g = geometryOf(LoadOperation::Type::Tile, d, texture);
    const std::uint32_t start = address32(g.start), end = address32(g.end);
    // Runs before the search, as in `trackLoad`, so that the answer matches what a real load would
    // find.
    checkImageOverlap(start, end);
    if (state == nullptr) return false;
    FramebufferManager& manager = state->framebufferManager;
    const Framebuffer* fb = manager.findMostRecentContaining(start, end);
    if (fb == nullptr) return false;
    // Only the success of building the tile matters; its contents are dropped.
    FramebufferTile scratch;
    return manager.makeFramebufferTile(fb, start, end, g.lineWidth, g.tileHeight, scratch, g.rgba32);
}

// Hashes the source bytes of a tile load together with the image parameters and asks the texture
// cache for a replacement. `hash` is written even when none is found, but stays untouched if `lrs`
// is below `uls`.
bool RDP::loadTileReplacementCheck(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                   std::uint16_t lrt, std::uint8_t imageSiz, std::uint8_t imageFmt,
                                   std::uint16_t imageLoad, std::uint16_t imagePal, std::uint64_t& hash) {
    if (lrs < uls) return false;
    const LoadTile d = withCoordinates(tiles[tile & 7], uls, ult, lrs, lrt);
    const LoadGeometry g = geometryOf(LoadOperation::Type::Tile, d, texture);
    XXH3_state_t xxh;
    XXH3_64bits_reset(&xxh);
    // The bytes as they lie in the buffer (host word order). Bytes outside
    // the readable window count as zero, as the replays read them.
    std::int64_t position = g.start;
    const std::uint8_t* rdram = state != nullptr ? state->rdram : nullptr;
    static constexpr std::uint8_t zeros[256] = {};
    // The whole span from start to end is hashed, including the bytes between the end of one row
    // and the start of the next. An empty span leaves the parameters below as the sole input.
    while (position < g.end) {
        const std::int64_t remaining = g.end - position;
        if (rdram != nullptr && position >= 0 && std::uint64_t(position) < rdramWindowBytes) {
            // Ends at the window's edge; the next round goes on with zeros.
            const std::int64_t count = std::min<std::int64_t>(remaining, std::int64_t(rdramWindowBytes) - position);
            XXH3_64bits_update(&xxh, rdram + position, std::size_t(count));
            position += count;
        } else {
            std::int64_t count = std::min<std::int64_t>(remaining, std::int64_t(sizeof(zeros)));
            // Zeros stop exactly at address 0, where real bytes begin. From -300 the chunks are
            // 256 and 44.
            if (position < 0) count = std::min<std::int64_t>(count, -position);
            XXH3_64bits_update(&xxh, zeros, std::size_t(count));
            position += count;
        }
    }
    // Order and width of these four values are part of the hash. Changing either gives the same
    // texture a different hash, and stored replacements would no longer be found.
    XXH3_64bits_update(&xxh, &imageSiz, 1);
    XXH3_64bits_update(&xxh, &imageFmt, 1);
    XXH3_64bits_update(&xxh, &imageLoad, 2);
    XXH3_64bits_update(&xxh, &imagePal, 2);
    hash = XXH3_64bits_digest(&xxh);
    return textureCache != nullptr && textureCache->hasReplacement(hash);
}

// Either repeats the tracking of a recorded tile load or copies its texels from RDRAM to TMEM. The
// copy drops rows and words that would be overwritten anyway, then takes the fast route if the
// source allows it.
void RDP::loadTileOperation(const LoadTile& tile, const LoadTexture& tex, bool trackingOnly) {
    if (trackingOnly) {
        trackLoad(*this, LoadOperation::Type::Tile, tile, tex);
        return;
    }
    const LoadGeometry g = geometryOf(LoadOperation::Type::Tile, tile, tex);
    const RDRAMReader reader(state != nullptr ? state->rdram : nullptr);
    std::int64_t rows = g.rows;
    std::int64_t src = g.start;
    std::uint32_t s = 0;
    // RGBA32 fills both halves of TMEM at once, so its positions wrap after 2048 bytes and move by
    // 4 a word.
    const std::int64_t wrap = g.rgba32 ? 2048 : 4096;
    const std::uint32_t wrapMask = std::uint32_t(wrap - 1);
    std::uint32_t dst = (std::uint32_t(tile.tmem) * 8) & wrapMask;
    skipRows(g.lineBytes, g.rgba32 ? 4 * g.perRow : 8 * g.perRow, wrap, g.rowBytes, rows, src, dst, s);
    // Must come before the sizes are cast to unsigned below, where a negative count would become
    // huge.
    if (rows <= 0 || g.perRow <= 0) return;
    const std::uint32_t step = g.rgba32 ? 4 : 8;
    // More words than TMEM holds only overwrite themselves: the last ones win.
    std::int64_t words = g.perRow;
    std::int64_t firstWord = 0;
    const std::int64_t tmemWords = wrap / step;
    // Both layouts hold 512 words (4096 / 8 or 2048 / 4), so a row of 600 starts at word 88.
    if (words > tmemWords) firstWord = words - tmemWords;
    std::uint8_t w[8];
    const std::uint8_t* rdram = state != nullptr ? state->rdram : nullptr;
    // Rows read whole words from 4-aligned RDRAM inside the window are
    // copied run by run; the rest byte by byte.
    const std::int64_t count = words - firstWord;
    // The row pitch has to be a multiple of 4 as well, or later rows would lose the alignment of
    // the first. The length runs from the first copied word to the end of the last row, so one
    // test covers all rows. RGBA32 stays out because its words must be split.
    if (!g.rgba32 && (g.rowBytes & 3) == 0 &&
        fastSource(rdram, src + 8 * firstWord, (rows - 1) * g.rowBytes + 8 * count)) {
        copyTileRowsFast(TileRows{TMEM.data(), rdram + src + 8 * firstWord, rows, std::size_t(count), dst,
                                  std::uint32_t(firstWord * 8), g.lineBytes, g.rowBytes, s});
        return;
    }
    for (std::int64_t row = 0; row < rows; row++) {
        // Starts where the first kept word would have landed had the skipped ones been written.
        std::uint32_t d = std::uint32_t((std::int64_t(dst) + firstWord * step) & wrapMask);
        for (std::int64_t i = firstWord; i < words; i++) {
            reader.word(src + 8 * i, w);
            storeWord(TMEM.data(), d, s, w, g.rgba32);
            d = (d + step) & wrapMask;
        }
        s ^= 4;
        dst = std::uint32_t((std::int64_t(dst) + g.lineBytes) & wrapMask);
        src += g.rowBytes;
    }
}

// Copies a block as one stream of words, with `dxt` deciding where a TMEM line ends. The fast
// route and the loop below must give the same bytes; the loop also serves RGBA32, unaligned
// sources and ranges that leave the window.
void RDP::loadBlockOperation(const LoadTile& tile, const LoadTexture& tex, bool trackingOnly) {
    if (trackingOnly) {
        trackLoad(*this, LoadOperation::Type::Block, tile, tex);
        return;
    }
    const LoadGeometry g = geometryOf(LoadOperation::Type::Block, tile, tex);
    if (g.perRow <= 0) return;
    const RDRAMReader reader(state != nullptr ? state->rdram : nullptr);
    const std::uint32_t wrapMask = g.rgba32 ? 0x7FFu : 0xFFFu;
    const std::uint32_t step = g.rgba32 ? 4 : 8;
    std::uint32_t dst = (std::uint32_t(tile.tmem) * 8) & wrapMask;
    std::uint32_t s = 0;
    std::uint32_t c = 0;
    // `loadBlock` stored the step in this field.
    const std::uint32_t dxt = tile.lrt;
    std::int64_t src = g.start;
    std::uint8_t w[8];
    const std::uint8_t* rdram = state != nullptr ? state->rdram : nullptr;
    if (!g.rgba32 && fastSource(rdram, src, 8 * g.perRow)) {
        copyBlockRunsFast(BlockRuns{TMEM.data(), rdram + src, g.perRow, dst, dxt, std::uint32_t(tile.line) * 8});
        return;
    }
    for (std::int64_t i = 0; i < g.perRow; i++) {
        // The word is stored with the interleave from before its own pass, so a pass takes effect
        // from the next word on. With `dxt` 1024, words 0 and 1 are straight and words 2 and 3
        // exchanged.
        c += dxt;
        reader.word(src, w);
        storeWord(TMEM.data(), dst, s, w, g.rgba32);
        while (c > 2047) {
            dst = (dst + std::uint32_t(tile.line) * 8) & wrapMask;
            s ^= 4;
            c -= 2048;
        }
        dst = (dst + step) & wrapMask;
        src += 8;
    }
}

// Spreads each two-byte palette entry over a whole TMEM word, or for RGBA32 over four bytes in
// each half. The source advances by 2 bytes per entry while TMEM advances by `step`.
void RDP::loadTLUTOperation(const LoadTile& tile, const LoadTexture& tex, bool trackingOnly) {
    if (trackingOnly) {
        trackLoad(*this, LoadOperation::Type::TLUT, tile, tex);
        return;
    }
    const LoadGeometry g = geometryOf(LoadOperation::Type::TLUT, tile, tex);
    const RDRAMReader reader(state != nullptr ? state->rdram : nullptr);
    const std::int64_t wrap = g.rgba32 ? 2048 : 4096;
    const std::uint32_t wrapMask = std::uint32_t(wrap - 1);
    std::int64_t rows = g.rows;
    std::int64_t src = g.start;
    std::uint32_t s = 0;
    std::uint32_t dst = (std::uint32_t(tile.tmem) * 8) & wrapMask;
    skipRows(g.lineBytes, g.rgba32 ? 4 * g.perRow : 8 * g.perRow, wrap, g.rowBytes, rows, src, dst, s);
    if (rows <= 0 || g.perRow <= 0) return;
    const std::uint32_t step = g.rgba32 ? 4 : 8;
    std::int64_t entries = g.perRow;
    std::int64_t first = 0;
    // 512 entries fill TMEM in either layout; earlier ones of a longer row would be overwritten.
    if (entries > wrap / step) first = entries - wrap / step;
    const std::uint8_t* rdram = state != nullptr ? state->rdram : nullptr;
    // Even addresses are enough here, since entries are read as half words. The half word of an
    // entry can lie up to two bytes past it because of the XOR 2, and rounding the start down
    // takes away up to two more; the extra 4 bytes cover both.
    if (!g.rgba32 && (src & 1) == 0 && (g.rowBytes & 1) == 0 &&
        fastSource(rdram, src & ~std::int64_t(3), (rows - 1) * g.rowBytes + 2 * entries + 4)) {
        copyTLUTRowsFast(TLUTRows{TMEM.data(), rdram, src, rows, first, entries, dst, g.lineBytes, g.rowBytes});
        return;
    }
    for (std::int64_t row = 0; row < rows; row++) {
        std::uint32_t d = std::uint32_t((std::int64_t(dst) + first * step) & wrapMask);
        for (std::int64_t e = first; e < entries; e++) {
            // Entry by entry through the reader, so odd addresses work and bytes outside the
            // window become zero.
            const std::uint8_t hi = reader.byte(src + 2 * e);
            const std::uint8_t lo = reader.byte(src + 2 * e + 1);
            if (!g.rgba32) {
                for (std::uint32_t j = 0; j < 8; j += 2) {
                    TMEM[((d + j) & 0xFFF) ^ s] = hi;
                    TMEM[((d + j + 1) & 0xFFF) ^ s] = lo;
                }
            } else {
                for (std::uint32_t j = 0; j < 4; j += 2) {
                    const std::uint32_t p = ((d + j) & 0x7FF) ^ s;
                    const std::uint32_t q = ((d + j + 1) & 0x7FF) ^ s;
                    TMEM[p] = hi;
                    TMEM[q] = lo;
                    // The upper half gets the same two bytes as the lower one, unlike the tile and
                    // block loads, which split a texel between the halves.
                    TMEM[p | 0x800] = hi;
                    TMEM[q | 0x800] = lo;
                }
            }
            d = (d + step) & wrapMask;
        }
        s ^= 4;
        dst = std::uint32_t((std::int64_t(dst) + g.lineBytes) & wrapMask);
        src += g.rowBytes;
    }
}

}  // namespace Prism
