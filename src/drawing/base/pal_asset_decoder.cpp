/*
 * Expands one asset of the image into a byte vector. A table entry gives the asset's start and
 * end, between which lie length-prefixed chunks of tokens: back references, literal bytes, byte
 * runs and zero runs. Output from all chunks goes into one buffer, so a reference may reach into
 * an earlier chunk. Any failed check discards everything decoded so far.
 */
#include "kesvara/pal_asset_decoder.hpp"

#include <cstddef>
#include <cstring>
#include <new>

namespace kesvara {
namespace {

constexpr std::size_t asset_table = 0x972B4;
constexpr std::size_t output_limit = 0x40000;

std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

}  // namespace

std::vector<std::uint8_t> unpack_pal_asset(std::span<const std::uint8_t> image, std::uint32_t number) {
    const std::size_t entry = asset_table + 8 * std::size_t{number};
    if (entry + 8 > image.size()) return {};
    // The top bit of the start word is not part of the offset and is masked off; the end word is
    // used whole.
    const std::size_t start = big_endian(image, entry) & 0x7FFFFFFFu;
    const std::size_t end = big_endian(image, entry + 4);
    if (start >= end || end > image.size()) return {};
    try {
        // Decoded into room for the whole limit and a longest copy more (a
        // reference copies a whole 33 bytes when they do not overlap), cut to
        // what was written.
        std::vector<std::uint8_t> out(output_limit + 33);
        std::uint8_t* const o = out.data();
        std::size_t n = 0;
        std::size_t pos = start;
        while (pos + 4 <= end) {
            const std::uint32_t header = big_endian(image, pos);
            // The length includes its own four bytes, so anything below 4 is malformed.
            if (header >= 0x10000000u || header < 4 || pos + header > end) return {};
            const std::size_t chunk_end = pos + header;
            std::size_t at = pos + 4;
            while (at < chunk_end) {
                const std::uint8_t token = image[at++];
                if (token < 0x80) {
                    if (at >= chunk_end) return {};
                    // Token 0x05 followed by 0x10 gives distance 0x110 and, below, length 3.
                    const std::size_t distance = std::size_t{token & 3u} << 8 | image[at++];
                    // A reference reaches only bytes already written.
                    if (distance == 0 || distance > n) return {};
                    const std::size_t length = (token >> 2) + 2u;
                    if (n + length > output_limit) return {};
                    const std::uint8_t* from = o + n - distance;
                    if (distance >= 33) {
                        // Only length bytes count; the surplus is overwritten by later output or
                        // cut by the final resize, and the 33 spare bytes keep it inside the
                        // buffer.
                        std::memcpy(o + n, from, 33);
                    } else {
                        // Must run forward one byte at a time, since the source may overlap the
                        // output: distance 1 repeats the last byte length times.
                        for (std::size_t i = 0; i < length; ++i) o[n + i] = from[i];
                    }
                    n += length;
                } else if (token < 0xA0) {
                    const std::size_t count = token & 0x1Fu;
                    if (at + count > chunk_end || n + count > output_limit) return {};
                    std::memcpy(o + n, image.data() + at, count);
                    at += count;
                    n += count;
                } else if (token < 0xE0) {
                    if (at >= chunk_end) return {};
                    const std::size_t count = (token & 0x1Fu) + 2u;
                    if (n + count > output_limit) return {};
                    std::memset(o + n, image[at++], count);
                    n += count;
                } else {
                    std::size_t count = (token & 0x1Fu) + 2u;
                    // 0xFF takes its count from the next byte, giving 2 to 257 zeros; 0xE0 to 0xFE
                    // give 2 to 32.
                    if (token == 0xFF) {
                        if (at >= chunk_end) return {};
                        count = std::size_t{image[at++]} + 2u;
                    }
                    if (n + count > output_limit) return {};
                    std::memset(o + n, 0, count);
                    n += count;
                }
            }
            // Chunks start at multiples of 16 in the image: one ending at 0x115 is followed by one
            // at 0x120.
            pos = (at + 15) & ~std::size_t{15};
        }
        out.resize(n);
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace kesvara
