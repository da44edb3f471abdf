/*
 * Pins down the rules that single framebuffer and tile records keep by themselves, with no manager
 * or native target involved. The framebuffer tests set fields directly and query sizes, dither
 * counts, the last write and address ranges. The tile tests fix the 32-byte memory layout, because
 * the hash runs over the raw bytes: field order and padding both affect it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <xxhash.h>

#include "prism/prism_framebuffer.hpp"

namespace {

using Prism::Framebuffer;
using Prism::FramebufferTile;

TEST(FramebufferRecords, RowBytesPerPixelSize) {
    struct Case {
        std::uint8_t siz;
        std::uint32_t expected;
    };
    // The row size is (width << siz) >> 1, so siz 0 takes half a byte per pixel and each step
    // doubles it: 320 pixels take 160, 320, 640 and 1280 bytes.
    for (const Case& c : {Case{0, 160}, Case{1, 320}, Case{2, 640}, Case{3, 1280}}) {
        Framebuffer fb;
        fb.siz = c.siz;
        EXPECT_EQ(fb.imageRowBytes(320), c.expected) << "siz " << int(c.siz);
    }
}

TEST(FramebufferRecords, BestDitherPatternPrefersTheLowestOnTies) {
    struct Case {
        std::uint32_t counts[4];
        std::uint32_t expected;
    };
    // A later pattern wins only with a strictly larger count: {1, 0, 5, 5} gives 2, not 3. With no
    // counts at all the answer is 0.
    const Case cases[] = {
        {{3, 3, 1, 0}, 0}, {{0, 2, 2, 2}, 1}, {{0, 0, 0, 0}, 0}, {{0, 0, 0, 9}, 3}, {{1, 0, 5, 5}, 2},
    };
    for (const Case& c : cases) {
        Framebuffer fb;
        fb.addDitherPatterns(c.counts);
        EXPECT_EQ(fb.bestDitherPattern(), c.expected);
    }
}

TEST(FramebufferRecords, DitherCountsAccumulate) {
    Framebuffer fb;
    const std::uint32_t first[4] = {1, 0, 4, 0};
    const std::uint32_t second[4] = {0, 2, 0, 3};
    fb.addDitherPatterns(first);
    fb.addDitherPatterns(second);
    EXPECT_EQ(fb.ditherPatterns, (std::array<std::uint32_t, 4>{1, 2, 4, 3}));
}

TEST(FramebufferRecords, LastWriteDifference) {
    Framebuffer fb;
    // With no write recorded there is nothing to differ from, so both types answer false.
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Color));
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Depth));
    fb.lastWriteType = Framebuffer::Type::Depth;
    fb.lastWriteRect = Prism::FixedRect(0, 0, 8, 8);
    EXPECT_TRUE(fb.isLastWriteDifferent(Framebuffer::Type::Color));
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Depth));
    // Resets the type and the rectangle together, which brings back the answer of a fresh record.
    fb.discardLastWrite();
    EXPECT_EQ(fb.lastWriteType, Framebuffer::Type::None);
    EXPECT_TRUE(fb.lastWriteRect.isNull());
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Color));
}

TEST(FramebufferRecords, ContainsAndOverlapsUseHalfOpenRanges) {
    Framebuffer fb;
    fb.addressStart = 0x1000;
    fb.addressEnd = 0x2000;
    // A range equal to the whole framebuffer is contained, as both ends are exclusive.
    EXPECT_TRUE(fb.contains(0x1000, 0x2000));
    EXPECT_FALSE(fb.contains(0xFFF, 0x1800));
    EXPECT_FALSE(fb.contains(0x1800, 0x2001));
    // 0x1FFF is the last byte inside. The next two ranges only touch an end and share no byte with
    // the framebuffer.
    EXPECT_TRUE(fb.overlaps(0x1FFF, 0x3000));
    EXPECT_FALSE(fb.overlaps(0x2000, 0x3000));
    EXPECT_FALSE(fb.overlaps(0x0, 0x1000));
}

TEST(FramebufferRecords, ClearChangedClearsTheThreeFlags) {
    Framebuffer fb;
    // usedAsDepth is set along with the others to show that clearing leaves it alone.
    fb.widthChanged = fb.sizChanged = fb.rdramChanged = fb.usedAsDepth = true;
    fb.clearChanged();
    EXPECT_FALSE(fb.widthChanged);
    EXPECT_FALSE(fb.sizChanged);
    EXPECT_FALSE(fb.rdramChanged);
    EXPECT_TRUE(fb.usedAsDepth);
}

TEST(FramebufferTileRecord, ValidNeedsAreaOnBothAxes) {
    FramebufferTile tile;
    tile.left = 0;
    tile.right = 10;
    tile.top = 4;
    // Equal top and bottom mean zero rows, so the tile is empty despite its width of 10.
    tile.bottom = 4;
    EXPECT_FALSE(tile.valid());
    tile.bottom = 5;
    EXPECT_TRUE(tile.valid());
    tile.right = 0;
    EXPECT_FALSE(tile.valid());
}

TEST(FramebufferTileRecord, LayoutAndHashOfTheRawBytes) {
    FramebufferTile tile;
    tile.address = 0x11223344;
    tile.siz = 2;
    tile.fmt = 5;
    tile.left = 1;
    tile.top = 2;
    tile.right = 3;
    tile.bottom = 4;
    tile.lineWidth = 5;
    tile.ditherPattern = 3;

    // Bytes 0 to 3 hold the address, 4 siz and 5 fmt. Bytes 6 and 7 are padding and stay zero, and
    // the six words from byte 8 on fill the rest.
    unsigned char expected[32] = {};
    const std::uint32_t words[] = {1, 2, 3, 4, 5, 3};
    const std::uint32_t address = 0x11223344;
    std::memcpy(expected, &address, 4);
    expected[4] = 2;
    expected[5] = 5;
    std::memcpy(expected + 8, words, sizeof(words));
    EXPECT_EQ(std::memcmp(&tile, expected, 32), 0);
    EXPECT_EQ(tile.hash(), XXH3_64bits(expected, 32));

    FramebufferTile copy = tile;
    EXPECT_EQ(copy.hash(), tile.hash());
    // This is the last word of the layout, so a different hash shows that hashing reaches the end
    // of the record.
    copy.ditherPattern = 0;
    EXPECT_NE(copy.hash(), tile.hash());
}

// The padding must be zero as well. Otherwise two tiles with equal fields could hash differently.
TEST(FramebufferTileRecord, DefaultTileIsAllZeroBytes) {
    const FramebufferTile tile;
    const unsigned char zero[32] = {};
    EXPECT_EQ(std::memcmp(&tile, zero, 32), 0);
}

} // namespace
