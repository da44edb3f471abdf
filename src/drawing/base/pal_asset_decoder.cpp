#include "kesvara/pal_asset_decoder.hpp"

#include <cstddef>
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
    const std::size_t start = big_endian(image, entry) & 0x7FFFFFFFu;
    const std::size_t end = big_endian(image, entry + 4);
    if (start >= end || end > image.size()) return {};
    try {
        std::vector<std::uint8_t> out;
        out.reserve(4096);
        std::size_t pos = start;
        while (pos + 4 <= end) {
            const std::uint32_t header = big_endian(image, pos);
            if (header >= 0x10000000u || header < 4 || pos + header > end) return {};
            const std::size_t chunk_end = pos + header;
            std::size_t at = pos + 4;
            while (at < chunk_end) {
                const std::uint8_t token = image[at++];
                if (token < 0x80) {
                    if (at >= chunk_end) return {};
                    const std::size_t distance = std::size_t{token & 3u} << 8 | image[at++];
                    // A reference reaches only bytes already written.
                    if (distance == 0 || distance > out.size()) return {};
                    const std::size_t length = (token >> 2) + 2u;
                    for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
                } else if (token < 0xA0) {
                    const std::size_t count = token & 0x1Fu;
                    if (at + count > chunk_end) return {};
                    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                               image.begin() + static_cast<std::ptrdiff_t>(at + count));
                    at += count;
                } else if (token < 0xE0) {
                    if (at >= chunk_end) return {};
                    out.insert(out.end(), (token & 0x1Fu) + 2u, image[at++]);
                } else if (token < 0xFF) {
                    out.insert(out.end(), (token & 0x1Fu) + 2u, std::uint8_t{0});
                } else {
                    if (at >= chunk_end) return {};
                    out.insert(out.end(), std::size_t{image[at++]} + 2u, std::uint8_t{0});
                }
                if (out.size() > output_limit) return {};
            }
            pos = (at + 15) & ~std::size_t{15};
        }
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace kesvara
