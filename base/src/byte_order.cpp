/*
 * Recognizes an image's byte order from its first four bytes and rearranges a buffer in place to
 * big-endian. The order that image_byte_order reports selects, in to_big_endian, the index XOR
 * that permute_word_bytes applies to each four-byte group; an unknown order leaves the bytes
 * untouched.
 */
#include "base/byte_order.hpp"

#include <cstring>
#include <utility>

namespace base {

ImageByteOrder image_byte_order(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return ImageByteOrder::unknown;
    const std::uint8_t* b = bytes.data();
    auto is = [b](std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3) {
        return b[0] == a0 && b[1] == a1 && b[2] == a2 && b[3] == a3;
    };
    // The three patterns are one word under index XOR 0, 3 and 1, the values to_big_endian relies
    // on.
    if (is(0x80, 0x37, 0x12, 0x40)) return ImageByteOrder::big_endian;
    if (is(0x40, 0x12, 0x37, 0x80)) return ImageByteOrder::little_endian_words;
    if (is(0x37, 0x80, 0x40, 0x12)) return ImageByteOrder::swapped_halfwords;
    return ImageByteOrder::unknown;
}

void permute_word_bytes(std::span<std::uint8_t> bytes, std::size_t index_xor) {
    // The image conversions as plain swaps, which the compiler turns into
    // vector shuffles; a 16 MiB image is converted at every start.
    std::uint8_t* b = bytes.data();
    // One to three trailing bytes stay as they are: for 10 bytes, `whole` is 8.
    const std::size_t whole = bytes.size() / 4 * 4;
    switch (index_xor) {
        case 1:
            for (std::size_t i = 0; i < whole; i += 2) std::swap(b[i], b[i + 1]);
            return;
        case 2:
            for (std::size_t i = 0; i < whole; i += 4) {
                std::swap(b[i], b[i + 2]);
                std::swap(b[i + 1], b[i + 3]);
            }
            return;
        case 3:
            for (std::size_t i = 0; i < whole; i += 4) {
                std::swap(b[i], b[i + 3]);
                std::swap(b[i + 1], b[i + 2]);
            }
            return;
        default:
            break;
    }
    // An index_xor of 0 copies each group back unchanged; values above 3 would index outside
    // `word`.
    for (std::size_t group = 0; group + 4 <= bytes.size(); group += 4) {
        std::uint8_t word[4];
        for (std::size_t k = 0; k < 4; ++k) word[k ^ index_xor] = bytes[group + k];
        std::memcpy(&bytes[group], word, 4);
    }
}

void to_big_endian(std::span<std::uint8_t> bytes, ImageByteOrder order) {
    switch (order) {
        // XOR 3 reverses each word: 40 12 37 80 becomes 80 37 12 40.
        case ImageByteOrder::little_endian_words: permute_word_bytes(bytes, 3); break;
        case ImageByteOrder::swapped_halfwords: permute_word_bytes(bytes, 1); break;
        case ImageByteOrder::big_endian:
        case ImageByteOrder::unknown: break;
    }
}

}  // namespace base
