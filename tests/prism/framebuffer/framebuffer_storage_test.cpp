/*
 * Stores snapshots of guest memory back to back in one growing buffer and finds them again by
 * address and pair index. Each store appends bytes and a handle with offset and size; a lookup
 * returns a handle, which getRDRAM turns into a pointer to the bytes. A reset drops the handles
 * but keeps the buffer for reuse.
 */
#include <gtest/gtest.h>

#include <vector>

#include "prism/prism_framebuffer_storage.hpp"

namespace {

using Prism::FramebufferStorage;

TEST(FramebufferStorage, GetTakesTheNewestSnapshotAtOrBeforeThePair) {
    FramebufferStorage storage;
    const std::uint8_t one[4] = {1, 1, 1, 1};
    const std::uint8_t three[4] = {3, 3, 3, 3};
    const std::uint8_t two[4] = {2, 2, 2, 2};
    const std::uint8_t other[4] = {9, 9, 9, 9};
    // Stored out of pair order on purpose. Among snapshots whose pair is not later than the one
    // asked for, the one stored last wins, so asking for pair 3 gives the snapshot of pair 2.
    storage.store(1, 0x1000, one, 4);
    storage.store(3, 0x1000, three, 4);
    storage.store(2, 0x1000, two, 4);
    storage.store(0, 0x2000, other, 4);

    struct Case {
        std::uint32_t pairIndex;
        std::uint32_t address;
        int expected;  // first byte of the snapshot, -1 for none
    };
    const Case cases[] = {
        {2, 0x1000, 2}, {0, 0x1000, -1}, {1, 0x1000, 1}, {3, 0x1000, 2}, {100, 0x1000, 2},
        {0, 0x2000, 9}, {5, 0x3000, -1},
    };
    for (const Case& c : cases) {
        const FramebufferStorage::Handle* handle = storage.get(c.pairIndex, c.address);
        if (c.expected < 0) {
            EXPECT_EQ(handle, nullptr) << c.pairIndex;
        } else {
            ASSERT_NE(handle, nullptr) << c.pairIndex;
            EXPECT_EQ(handle->size, 4u);
            EXPECT_EQ(storage.getRDRAM(*handle)[0], c.expected) << c.pairIndex;
            EXPECT_EQ(storage.getRDRAM(*handle)[3], c.expected) << c.pairIndex;
        }
    }
}

TEST(FramebufferStorage, AppendsBackToBackAndGrowsByHalf) {
    FramebufferStorage storage;
    std::vector<std::uint8_t> a(100, 0xAA), b(60, 0xBB);
    storage.store(0, 0x10, a.data(), 100);
    EXPECT_EQ(storage.totalBytes, 100u);
    // Growth takes one and a half times the bytes needed: (3 * 0 + 3 * 100) >> 1 = 150.
    EXPECT_EQ(storage.bytes.size(), 150u);
    storage.store(0, 0x20, b.data(), 40);  // fits in the spare room
    EXPECT_EQ(storage.bytes.size(), 150u);
    storage.store(0, 0x30, b.data(), 60);  // 200 > 150: (3 * 140 + 3 * 60) >> 1
    EXPECT_EQ(storage.bytes.size(), 300u);
    EXPECT_EQ(storage.totalBytes, 200u);
    // The offsets are running sums of the sizes: 0, 100, then 100 + 40 = 140. The buffer's growth
    // must not move earlier snapshots relative to its start.
    ASSERT_EQ(storage.handles.size(), 3u);
    EXPECT_EQ(storage.handles[1].offset, 100u);
    EXPECT_EQ(storage.handles[2].offset, 140u);
    EXPECT_EQ(storage.bytes[99], 0xAA);
    EXPECT_EQ(storage.bytes[100], 0xBB);
    EXPECT_EQ(storage.bytes[199], 0xBB);
    // Past totalBytes lies spare room, which is zero after growing.
    EXPECT_EQ(storage.bytes[200], 0);
}

TEST(FramebufferStorage, ResetKeepsTheBytesAndAcceptsEmptySnapshots) {
    FramebufferStorage storage;
    std::vector<std::uint8_t> a(64, 1);
    storage.store(0, 0x10, a.data(), 64);
    const std::size_t size = storage.bytes.size();
    storage.reset();
    EXPECT_EQ(storage.totalBytes, 0u);
    EXPECT_TRUE(storage.handles.empty());
    EXPECT_EQ(storage.bytes.size(), size);
    // The old bytes are still in the buffer, but without a handle no lookup can reach them.
    EXPECT_EQ(storage.get(0, 0x10), nullptr);

    // A null source is allowed when the size is 0. The handle is still recorded, so a lookup can
    // tell an empty snapshot from none.
    storage.store(4, 0x40, nullptr, 0);
    const FramebufferStorage::Handle* handle = storage.get(4, 0x40);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->size, 0u);
    EXPECT_EQ(storage.totalBytes, 0u);
}

} // namespace
