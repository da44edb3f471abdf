// The CPU framebuffer reference's own rules, which the pass tests take their
// expected values from: depth words, row reinterpretation and pixel layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/framebuffer_reference.hpp"

namespace fbref = test_support::framebuffer;

namespace {

TEST(FramebufferReference, DepthWordsWithoutSlopeRoundTripAndRiseWithTheWord) {
    double previous = -1.0;
    for (uint32_t word = 0; word < 0x10000; word += 4) {
        const double depth = fbref::decodeDepth(word);
        ASSERT_EQ(fbref::encodeDepth(depth), word) << std::hex << word;
        ASSERT_GT(depth, previous) << std::hex << word;
        previous = depth;
    }
    EXPECT_EQ(fbref::decodeDepth(0x0000), 0.0);
    EXPECT_EQ(fbref::decodeDepth(0xFFFC), 1.0);
    // Exponent 1 starts at half the range: the 18-bit depth 0x20000.
    EXPECT_EQ(fbref::depthWordTo18(1 << 13), 0x20000u);
    EXPECT_EQ(fbref::depthWordTo18((7 << 13) | (0x7FF << 2)), 0x3FFFFu);
}

TEST(FramebufferReference, RowsRegroupHighBitsFirst) {
    EXPECT_EQ(fbref::reinterpretRow({0xABCD, 0x1234}, 2, 1), (std::vector<uint32_t>{0xAB, 0xCD, 0x12, 0x34}));
    EXPECT_EQ(fbref::reinterpretRow({0xAB, 0xCD}, 1, 2), (std::vector<uint32_t>{0xABCD}));
    EXPECT_EQ(fbref::reinterpretRow({0xABCD, 0x1234}, 2, 3), (std::vector<uint32_t>{0xABCD1234}));
    EXPECT_EQ(fbref::reinterpretRow({0xAB}, 1, 0), (std::vector<uint32_t>{0xA, 0xB}));
}

TEST(FramebufferReference, NativeImageIsBigEndianAndBuffersReverseEachWord) {
    fbref::NativeImage image(4, 1, 2);
    image.set(0, 0, 0x0102);
    image.set(1, 0, 0x0304);
    EXPECT_EQ(image.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(fbref::reverseWords(image.bytes), (std::vector<uint8_t>{4, 3, 2, 1, 0, 0, 0, 0}));
    // A 5-pixel 4-bit row has two bytes: its last pixel reads 0 and writes nowhere.
    fbref::NativeImage odd(5, 1, 0);
    odd.set(4, 0, 0xF);
    EXPECT_EQ(odd.get(4, 0), 0u);
    odd.set(3, 0, 0x9);
    EXPECT_EQ(odd.get(3, 0), 0x9u);
    EXPECT_EQ(odd.bytes[1], 0x09);
}

} // namespace
