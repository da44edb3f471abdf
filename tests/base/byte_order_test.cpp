/*
 * Checks how the byte order of a ROM image is told from its first four bytes, and how the image is
 * brought to big-endian order. The first test runs detection and conversion on the same input, the
 * second converts with an order the bytes do not show, and the third checks the underlying
 * permutation against its index rule. In all of them an incomplete last group of four has to stay
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/byte_order.hpp"

namespace {

using base::ImageByteOrder;
using Bytes = std::vector<std::uint8_t>;

TEST(ImageByteOrder, MarksAndTheirConversionToBigEndian) {
    // The mark followed by 1 to 4, so that an error in the second group shows as well.
    const Bytes big = {0x80, 0x37, 0x12, 0x40, 1, 2, 3, 4};
    struct Case {
        const char* what;
        Bytes input;
        ImageByteOrder order;
        Bytes converted;
    };
    const Case cases[] = {
        {"z64", big, ImageByteOrder::big_endian, big},
        {"n64", {0x40, 0x12, 0x37, 0x80, 4, 3, 2, 1}, ImageByteOrder::little_endian_words, big},
        {"v64", {0x37, 0x80, 0x40, 0x12, 2, 1, 4, 3}, ImageByteOrder::swapped_halfwords, big},
        {"mark alone", {0x40, 0x12, 0x37, 0x80}, ImageByteOrder::little_endian_words, {0x80, 0x37, 0x12, 0x40}},
        {"unknown", {0x12, 0x40, 0x80, 0x37, 1, 2, 3, 4}, ImageByteOrder::unknown,
         {0x12, 0x40, 0x80, 0x37, 1, 2, 3, 4}},
        {"mark one byte off", {0x80, 0x37, 0x12, 0x41}, ImageByteOrder::unknown, {0x80, 0x37, 0x12, 0x41}},
        {"empty", {}, ImageByteOrder::unknown, {}},
        {"short of the mark", {0x80, 0x37, 0x12}, ImageByteOrder::unknown, {0x80, 0x37, 0x12}},
        {"short n64", {0x40, 0x12, 0x37}, ImageByteOrder::unknown, {0x40, 0x12, 0x37}},
        // A trailing partial group stays as it is.
        {"n64 with a tail", {0x40, 0x12, 0x37, 0x80, 9, 8}, ImageByteOrder::little_endian_words,
         {0x80, 0x37, 0x12, 0x40, 9, 8}},
        {"v64 with a tail", {0x37, 0x80, 0x40, 0x12, 2, 1, 5}, ImageByteOrder::swapped_halfwords,
         {0x80, 0x37, 0x12, 0x40, 2, 1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(base::image_byte_order(c.input), c.order);
        Bytes bytes = c.input;
        base::to_big_endian(bytes, c.order);
        EXPECT_EQ(bytes, c.converted);
    }
}

TEST(ImageByteOrder, ConversionFollowsTheGivenOrderNotTheBytes) {
    // The order comes from the caller; bytes without a mark are converted too.
    Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    base::to_big_endian(bytes, ImageByteOrder::little_endian_words);
    EXPECT_EQ(bytes, (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 9}));
    // Unknown order changes nothing, so the result of the first conversion is expected again.
    base::to_big_endian(bytes, ImageByteOrder::unknown);
    EXPECT_EQ(bytes, (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 9}));
}

TEST(ImageByteOrder, PermutationMovesByteKToKXorIndex) {
    // The fifth byte is a tail and stays 4 for each value.
    const Bytes expected[4] = {{0, 1, 2, 3, 4}, {1, 0, 3, 2, 4}, {2, 3, 0, 1, 4}, {3, 2, 1, 0, 4}};
    for (std::size_t index_xor = 0; index_xor < 4; ++index_xor) {
        Bytes bytes = {0, 1, 2, 3, 4};
        base::permute_word_bytes(bytes, index_xor);
        EXPECT_EQ(bytes, expected[index_xor]) << "xor " << index_xor;

        // Many groups and a tail, against the rule itself.
        Bytes long_input(103);
        // 7 is odd, so the 103 bytes are all different modulo 256 and a byte taken from a wrong
        // place is noticed.
        for (std::size_t i = 0; i < long_input.size(); ++i) long_input[i] = static_cast<std::uint8_t>(i * 7 + 1);
        Bytes permuted = long_input;
        base::permute_word_bytes(permuted, index_xor);
        for (std::size_t i = 0; i < long_input.size(); ++i) {
            // 103 bytes make 25 whole groups and a tail of 3. For byte 5 and xor 3 the source is 4
            // + (1 ^ 3) = 6.
            const std::size_t from = i < 100 ? ((i & ~std::size_t{3}) | ((i & 3) ^ index_xor)) : i;
            ASSERT_EQ(permuted[i], long_input[from]) << "xor " << index_xor << " byte " << i;
        }
    }
}

}  // namespace
