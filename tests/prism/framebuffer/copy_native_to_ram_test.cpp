/*
 * Moves pixels between guest memory, which holds each 32-bit word byte-swapped, and a fake native
 * target that deals in console byte order. The fixture fills the two sides with different ramps,
 * so a byte's value tells which side it came from and which position it belongs to. The tests run
 * one copy or read call on the framebuffer, then compare by guest address or look at what the fake
 * recorded. The last test drives the word swap alone over many lengths and alignments, both
 * between buffers and in place.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <vector>

#include "fakes.hpp"
#include "prism/prism_framebuffer.hpp"

namespace {

using fb_test::guestByte;
using fb_test::setGuestByte;

// A multiple of 256, so the guest ramp restarts here: the byte at kAddress + i holds 0xC0 + i
// after truncation. It is also word aligned, so offset 0 is the first byte of a word.
constexpr std::uint32_t kAddress = 0x100;

// At equal offsets from kAddress the two ramps differ by 0xB0, so a byte that was wrongly written
// or wrongly left alone cannot match by chance.
struct Fixture {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x400);
    Prism::Framebuffer fb;
    // Borrowed pointer into the object that fb.nativeTarget owns; it dangles once that owner is
    // reset.
    fb_test::FakeNativeTarget* target = nullptr;

    Fixture(std::uint8_t siz, std::uint32_t width) {
        // Written by guest address, so the ramp rises in console order and not in the order of the
        // host vector.
        for (std::uint32_t a = 0; a < rdram.size(); a++) setGuestByte(rdram, a, std::uint8_t(0xC0 + a));
        fb.addressStart = kAddress;
        fb.siz = siz;
        fb.width = width;
        auto owned = std::make_unique<fb_test::FakeNativeTarget>();
        // Taken before the move below, which leaves owned empty.
        target = owned.get();
        // The fake copies straight out of this vector, so a test may read back at most 128 bytes.
        // The largest copy here is 80.
        for (int i = 0; i < 128; i++) target->native.push_back(std::uint8_t(0x10 + i));
        fb.nativeTarget = std::move(owned);
    }
    std::uint8_t* base() { return rdram.data() + kAddress; }
    std::size_t available() const { return rdram.size() - kAddress; }
};

// The converted bytes come in console order; byte i must land on guest address
// start + i, and the guest bytes after them keep their values.
TEST(CopyNativeToRAM, EveryLengthFromZeroToNineLandsInGuestOrder) {
    // These lengths cover an empty copy, partial words of one to three bytes, whole words, and
    // whole words followed by a partial one.
    for (std::uint32_t n = 0; n <= 9; n++) {
        Fixture f(1, n);  // 8-bit pixels: one row of n bytes
        f.fb.copyNativeToRAM(f.base(), f.available(), n, 0, 1);
        // Looks past the longest copy of 9 bytes, so a partial word that spilled over its
        // neighbours would show. With n = 5, byte 4 is 0x14 and byte 5 is still 0xC5.
        for (std::uint32_t i = 0; i < 16; i++) {
            const std::uint8_t expected = i < n ? std::uint8_t(0x10 + i) : std::uint8_t(0xC0 + kAddress + i);
            EXPECT_EQ(guestByte(f.rdram, kAddress + i), expected) << "n " << n << " byte " << i;
        }
        EXPECT_EQ(guestByte(f.rdram, kAddress - 1), std::uint8_t(0xC0 + kAddress - 1)) << "n " << n;
    }
}

TEST(CopyNativeToRAM, TwoBytesFillTheUpperHalfOfTheFirstWord) {
    Fixture f(1, 2);
    const std::uint32_t before = runtime::read_u32(f.rdram.data(), runtime::guest_base + kAddress);
    f.fb.copyNativeToRAM(f.base(), f.available(), 2, 0, 1);
    const std::uint32_t after = runtime::read_u32(f.rdram.data(), runtime::guest_base + kAddress);
    // The first guest byte is the most significant one of its word, so 0x10 and 0x11 give 0x1011
    // on top. The lower half keeps the bytes at offsets 2 and 3.
    EXPECT_EQ(after & 0xFFFF, before & 0xFFFF);
    EXPECT_EQ(after >> 16, 0x1011u);
}

TEST(CopyNativeToRAM, RowsStartAtTheirOwnOffset) {
    Fixture f(2, 3);  // 6 bytes a row
    // The row range is half-open: 2 to 3 is one row. It starts at byte 2 * 6 = 12 and ends at 18,
    // in the middle of a word, so bytes 18 and 19 must survive.
    f.fb.copyNativeToRAM(f.base(), f.available(), 3, 2, 3);
    EXPECT_EQ(f.target->copiedRows, (std::pair<std::uint32_t, std::uint32_t>{2, 3}));
    for (std::uint32_t i = 0; i < 24; i++) {
        const bool written = i >= 12 && i < 18;
        // The target delivers the requested rows from its own index 0, hence the 12 subtracted
        // here.
        const std::uint8_t expected = written ? std::uint8_t(0x10 + i - 12) : std::uint8_t(0xC0 + kAddress + i);
        EXPECT_EQ(guestByte(f.rdram, kAddress + i), expected) << i;
    }
}

TEST(CopyNativeToRAM, StopsAtTheEndOfGuestMemory) {
    struct Case {
        std::size_t available;
        std::size_t copied;
    };
    // 10 rows of 8 bytes asked for; only whole words, or a partial one whose
    // word lies inside guest memory, are written.
    for (const Case& c : {Case{80, 80}, Case{22, 20}, Case{20, 20}, Case{16, 16}, Case{3, 0}, Case{0, 0}}) {
        Fixture f(1, 8);
        // The vector really goes on past c.available, so bytes beyond the claimed end can be
        // checked. With 22 available, five words fit and the sixth would cross the end, so 20
        // bytes are copied.
        f.fb.copyNativeToRAM(f.base(), c.available, 8, 0, 10);
        EXPECT_EQ(f.target->copiedBytes, c.copied) << c.available;
        for (std::uint32_t i = 0; i < 32; i++) {
            const std::uint8_t expected = i < c.copied ? std::uint8_t(0x10 + i) : std::uint8_t(0xC0 + kAddress + i);
            EXPECT_EQ(guestByte(f.rdram, kAddress + i), expected) << c.available << " byte " << i;
        }
    }
}

TEST(CopyNativeToRAM, WithoutANativeTargetNothingChanges) {
    Fixture f(1, 8);
    // This also destroys the fake, so f.target must not be used after it.
    f.fb.nativeTarget.reset();
    const std::vector<std::uint8_t> before = f.rdram;
    f.fb.copyNativeToRAM(f.base(), f.available(), 8, 0, 1);
    EXPECT_EQ(f.rdram, before);
}

TEST(CopyRAMToNative, UploadsWordSwappedRowsInConsoleOrder) {
    Fixture f(2, 4);  // 8 bytes a row
    fb_test::FakeChangeFactory factory;
    Prism::FramebufferChangePool pool;
    Prism::FramebufferChange* change = pool.use(factory, Prism::FramebufferChange::Type::Color, 4, 2, false);
    // Returned by the fake for an upload that is not full; a full one reports width times rows
    // instead, 4 * 2 = 8 in the second call below.
    f.target->changedPixels = 5;
    EXPECT_EQ(f.fb.copyRAMToNativeAndChanges(change, f.base(), f.available(), 0, 2, 0, false), 5u);
    ASSERT_EQ(f.target->uploaded.size(), 16u);
    for (std::uint32_t i = 0; i < 16; i++) EXPECT_EQ(f.target->uploaded[i], guestByte(f.rdram, kAddress + i)) << i;
    // Rows past the end of guest memory read as zero.
    EXPECT_EQ(f.fb.copyRAMToNativeAndChanges(change, f.base(), 8, 0, 2, 0, true), 8u);
    // Only 8 bytes were offered that time, which is exactly row 0, so row 1 has no source bytes.
    for (std::uint32_t i = 0; i < 8; i++) EXPECT_EQ(f.target->uploaded[i], guestByte(f.rdram, kAddress + i)) << i;
    for (std::uint32_t i = 8; i < 16; i++) EXPECT_EQ(f.target->uploaded[i], 0) << i;
}

TEST(ReadChange, FromStorageNeedsASnapshotOfTheFirstRow) {
    Fixture f(2, 4);
    fb_test::FakeChangeFactory factory;
    Prism::FramebufferChangePool pool;
    Prism::FramebufferStorage storage;
    const std::uint8_t snapshot[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    storage.store(1, kAddress + 8, snapshot, 8);  // row 1
    // Row 0 starts at kAddress, but the snapshot was stored under the address of row 1, so the
    // lookup finds nothing.
    EXPECT_EQ(f.fb.readChangeFromStorage(factory, storage, pool, Prism::FramebufferChange::Type::Color, 0, 1, 0, 1,
                                         false),
              nullptr);
    // The row is right this time, but pair 0 comes before pair 1, under which the snapshot was
    // stored.
    EXPECT_EQ(f.fb.readChangeFromStorage(factory, storage, pool, Prism::FramebufferChange::Type::Color, 0, 0, 1, 1,
                                         false),
              nullptr);
    Prism::FramebufferChange* change =
        f.fb.readChangeFromStorage(factory, storage, pool, Prism::FramebufferChange::Type::Depth, 5, 1, 1, 1, false);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->type, Prism::FramebufferChange::Type::Depth);
    // A full upload makes the fake report all 4 pixels of the row, although its changedPixels is
    // still 0.
    EXPECT_TRUE(f.target->lastFull);
    // Snapshots keep the swapped layout of guest memory, so each group of four bytes is reversed
    // on the way to the target.
    EXPECT_EQ(f.target->uploaded, (std::vector<std::uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));

    Prism::FramebufferChange* fromBytes = f.fb.readChangeFromBytes(
        factory, pool, Prism::FramebufferChange::Type::Color, 0, f.base(), f.available(), 0, 1, false);
    ASSERT_NE(fromBytes, nullptr);
    // The first change is still in use, so the pool has to hand out a different one.
    EXPECT_NE(fromBytes, change);
}

} // namespace

namespace {

TEST(SwapWords, EveryLengthAndPlacementSwapsWholeWordsOnly) {
    // The wide path aligns its stores first, so the placement of both ends
    // decides where it starts; every length past 64 bytes also runs the
    // word-by-word tail.
    const std::size_t dstOffsets[] = {0, 1, 2, 3, 4, 8, 12, 16, 20, 28};
    const std::size_t srcOffsets[] = {0, 1, 4, 12};
    for (std::size_t dstOffset : dstOffsets) {
        for (std::size_t srcOffset : srcOffsets) {
            for (std::size_t bytes = 0; bytes <= 300; bytes++) {
                // Room for the largest offset plus the 320 bytes checked: 28 + 320 = 348.
                alignas(64) std::uint8_t srcBuffer[352];
                alignas(64) std::uint8_t dstBuffer[352];
                std::uint8_t* src = srcBuffer + srcOffset;
                std::uint8_t* dst = dstBuffer + dstOffset;
                // The factor 7 is odd, so the pattern repeats only after 256 bytes and a word
                // taken from a nearby wrong place shows up.
                for (std::size_t i = 0; i < sizeof(srcBuffer); i++) srcBuffer[i] = std::uint8_t(i * 7 + 1);
                std::memset(dstBuffer, 0xEE, sizeof(dstBuffer));
                Prism::swapWords(dst, src, bytes);
                const std::size_t whole = bytes / 4 * 4;
                for (std::size_t i = 0; i < 320; i++) {
                    // Byte i comes from the mirrored place in its word: i = 5 reads src[4 + 3 -
                    // 1], which is src[6]. From the last whole word on, the 0xEE fill must remain;
                    // for 7 bytes that begins at byte 4.
                    const std::uint8_t expected = i < whole ? src[(i & ~std::size_t(3)) + 3 - (i & 3)] : 0xEE;
                    ASSERT_EQ(dst[i], expected) << bytes << " bytes at " << dstOffset << "/" << srcOffset
                                                << ", byte " << i;
                }
                // Catches a store that starts before dst. At offset 0 there is no byte before it.
                ASSERT_EQ(dstBuffer[0], dstOffset > 0 ? 0xEE : dst[0]);
                alignas(64) std::uint8_t inPlace[352];
                std::memcpy(inPlace + dstOffset, src, 320);
                // Source and destination are the same here, so each word must be read before it is
                // overwritten. The result has to equal that of the copy between buffers.
                Prism::swapWords(inPlace + dstOffset, inPlace + dstOffset, bytes);
                ASSERT_EQ(std::memcmp(inPlace + dstOffset, dst, whole), 0) << bytes << " in place at " << dstOffset;
            }
        }
    }
}

} // namespace
