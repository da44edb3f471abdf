/*
 * Follows framebuffer records through the manager: creating and resizing them, detecting changes
 * in guest memory, taking snapshots, uploading changes and discarding records. Records are looked
 * up by start address, and their RAMBytes, hashes, timestamps and maxHeight decide which of them
 * each pass touches. The tests set these fields by hand in place of real GPU writes, then run a
 * pass and check the records and output lists. Several output lists start with a dummy entry,
 * which shows whether the call clears the list or appends to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <xxhash.h>

#include "fakes.hpp"
#include "prism/prism_framebuffer_manager.hpp"

namespace {

using Prism::Framebuffer;
using Prism::FramebufferManager;
using Prism::FramebufferOperation;

TEST(FramebufferManagerRAM, HeightOnlyGrowsUntilTrackingIsReset) {
    FramebufferManager manager;
    Framebuffer* fb = manager.get(0x100000, 2, 320, 240);
    EXPECT_TRUE(fb->widthChanged);  // a new framebuffer has width 0
    // The smaller height of the second call is ignored: 240 rows stay, and with them the end
    // address, 640 bytes per row further on for each row.
    EXPECT_EQ(manager.get(0x100000, 2, 320, 200), fb);
    EXPECT_EQ(fb->height, 240u);
    EXPECT_EQ(fb->maxHeight, 240u);
    EXPECT_EQ(fb->addressEnd, 0x100000u + 640 * 240);
    manager.resetTracking();
    // The record itself survives the reset. Only with maxHeight back at 0 can the next call bring
    // the height down to 200.
    EXPECT_EQ(fb->maxHeight, 0u);
    manager.get(0x100000, 2, 320, 200);
    EXPECT_EQ(fb->height, 200u);
    EXPECT_EQ(fb->addressEnd, 0x100000u + 640 * 200);
}

TEST(FramebufferManagerRAM, GetReportsWidthAndSizeChanges) {
    struct Case {
        std::uint8_t siz;
        std::uint32_t width;
        std::uint32_t height;
        bool widthChanged;
        bool sizChanged;
        std::uint32_t loadedHeight;
        std::uint32_t expectedHeight;
    };
    const Case cases[] = {
        {2, 320, 100, false, false, 17, 240},  // same layout: keeps the loaded rows and the height
        {2, 640, 100, true, false, 0, 100},    // new width: height follows the call
        {3, 320, 100, false, true, 0, 100},    // new pixel size
        {1, 160, 100, true, true, 0, 100},
    };
    for (const Case& c : cases) {
        FramebufferManager manager;
        Framebuffer* fb = manager.get(0x2000, 2, 320, 240);
        // A marker value: it must survive a call with the same layout and drop to 0 when the width
        // or pixel size changes, since the loaded rows then no longer fit the layout.
        fb->loadedHeight = 17;
        manager.get(0x2000, c.siz, c.width, c.height);
        EXPECT_EQ(fb->widthChanged, c.widthChanged) << c.width;
        EXPECT_EQ(fb->sizChanged, c.sizChanged) << int(c.siz);
        EXPECT_EQ(fb->loadedHeight, c.loadedHeight);
        EXPECT_EQ(fb->height, c.expectedHeight);
        // After a layout change maxHeight restarts from the call as well, so the old 240 does not
        // carry over.
        EXPECT_EQ(fb->maxHeight, c.expectedHeight);
    }
}

TEST(FramebufferManagerRAM, FindAndWriteTimestamps) {
    FramebufferManager manager;
    // The counter starts at 1 and goes up by one with each call.
    EXPECT_EQ(manager.nextWriteTimestamp(), 1u);
    EXPECT_EQ(manager.nextWriteTimestamp(), 2u);
    EXPECT_EQ(manager.find(0x10), nullptr);
    Framebuffer* fb = manager.get(0x10, 2, 8, 8);
    EXPECT_EQ(manager.find(0x10), fb);
    // Lookup needs the exact start address. 0x12 lies inside [0x10, 0x90) and still finds nothing.
    EXPECT_EQ(manager.find(0x12), nullptr);
}

TEST(FramebufferManagerRAM, MostRecentOverlappingFramebufferWins) {
    FramebufferManager manager;
    Framebuffer* a = manager.get(0x1000, 2, 16, 16);  // [0x1000, 0x1200)
    Framebuffer* b = manager.get(0x1100, 2, 16, 16);  // [0x1100, 0x1300)
    a->lastWriteTimestamp = 5;
    b->lastWriteTimestamp = 3;
    // Both framebuffers hold this range, so the higher timestamp decides. Creation order plays no
    // part: a was made first and wins.
    EXPECT_EQ(manager.findMostRecentContaining(0x1100, 0x1110), a);
    // a ends at 0x1200, so just b is left, despite its older write.
    EXPECT_EQ(manager.findMostRecentContaining(0x1200, 0x1210), b);
    // This range ends where a begins, and the end is exclusive.
    EXPECT_EQ(manager.findMostRecentContaining(0x0F00, 0x1000), nullptr);
    b->lastWriteTimestamp = 9;
    EXPECT_EQ(manager.findMostRecentContaining(0x1100, 0x1110), b);
}

TEST(FramebufferManagerRAM, ChangeRAMMarksOthersThatOverlap) {
    FramebufferManager manager;
    Framebuffer* written = manager.get(0x1000, 2, 16, 16);   // [0x1000, 0x1200)
    Framebuffer* inside = manager.get(0x1100, 1, 16, 4);     // [0x1100, 0x1140)
    Framebuffer* touching = manager.get(0x1200, 2, 16, 16);  // starts at the end
    Framebuffer* before = manager.get(0x0F00, 2, 16, 8);     // ends at the start
    Framebuffer* straddling = manager.get(0x0FF0, 2, 16, 1); // [0x0FF0, 0x1010)
    // The writer overlaps its own range but is left out, since its contents are what was just
    // written. The others need at least one shared byte: touching at 0x1200 or 0x1000 is not
    // enough.
    manager.changeRAM(written, written->addressStart, written->addressEnd);
    EXPECT_FALSE(written->rdramChanged);
    EXPECT_TRUE(inside->rdramChanged);
    EXPECT_FALSE(touching->rdramChanged);
    EXPECT_FALSE(before->rdramChanged);
    EXPECT_TRUE(straddling->rdramChanged);
}

// Guest memory of 8 KiB, all zero, with a manager that starts without framebuffers.
struct RAMFixture {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x2000);
    FramebufferManager manager;
};

TEST(FramebufferManagerRAM, CheckRAMReportsAChangeOnceWhenItUpdatesHashes) {
    RAMFixture f;
    Framebuffer* fb = f.manager.get(0x100, 2, 16, 4);
    // 16 pixels * 2 bytes * 4 rows, so the hashed range is [0x100, 0x180).
    fb->RAMBytes = 128;
    // Sets the baseline hash; the checks below compare against it.
    f.manager.hashTracking(f.rdram.data(), std::uint32_t(f.rdram.size()));
    EXPECT_EQ(fb->RAMHash, XXH3_64bits(f.rdram.data() + 0x100, 128));
    // The null entry must be gone afterwards: checkRAM empties the list before it reports.
    std::vector<Framebuffer*> changed = {nullptr};
    f.manager.checkRAM(f.rdram.data(), std::uint32_t(f.rdram.size()), changed, true);
    EXPECT_TRUE(changed.empty());

    // The last byte of the hashed range.
    fb_test::setGuestByte(f.rdram, 0x17F, 0x55);
    f.manager.checkRAM(f.rdram.data(), std::uint32_t(f.rdram.size()), changed, false);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{fb});
    // Without updating hashes the old baseline stays, so the same change is reported again.
    f.manager.checkRAM(f.rdram.data(), std::uint32_t(f.rdram.size()), changed, false);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{fb});
    // Reports the change one last time and stores the new hash, after which the next check finds
    // nothing.
    f.manager.checkRAM(f.rdram.data(), std::uint32_t(f.rdram.size()), changed, true);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{fb});
    f.manager.checkRAM(f.rdram.data(), std::uint32_t(f.rdram.size()), changed, true);
    EXPECT_TRUE(changed.empty());

    // 0x180 is the first byte outside the range.
    fb_test::setGuestByte(f.rdram, 0x180, 0x55);  // past its bytes
    f.manager.checkRAM(f.rdram.data(), std::uint32_t(f.rdram.size()), changed, true);
    EXPECT_TRUE(changed.empty());
}

TEST(FramebufferManagerRAM, HashTrackingSkipsUntrackedFramebuffers) {
    RAMFixture f;
    Framebuffer* tracked = f.manager.get(0x100, 2, 16, 4);
    Framebuffer* untracked = f.manager.get(0x400, 2, 16, 4);
    Framebuffer* empty = f.manager.get(0x800, 2, 16, 4);
    // empty gets no RAMBytes, so it is skipped for having nothing to hash, while untracked is
    // skipped for its maxHeight of 0.
    tracked->RAMBytes = untracked->RAMBytes = 64;
    // Sets maxHeight to 0 on the three records; the next lines restore it for two of them.
    f.manager.resetTracking();
    tracked->maxHeight = 4;
    empty->maxHeight = 4;
    f.rdram[0x100] = f.rdram[0x400] = 1;
    // 7 is a marker: a hash still equal to it means the record was skipped.
    tracked->RAMHash = untracked->RAMHash = empty->RAMHash = 7;
    f.manager.hashTracking(f.rdram.data(), std::uint32_t(f.rdram.size()));
    EXPECT_EQ(tracked->RAMHash, XXH3_64bits(f.rdram.data() + 0x100, 64));
    EXPECT_EQ(untracked->RAMHash, 7u);
    EXPECT_EQ(empty->RAMHash, 7u);
}

TEST(FramebufferManagerRAM, ResetTrackingClearsDitherCounts) {
    FramebufferManager manager;
    Framebuffer* fb = manager.get(0x100, 2, 16, 4);
    const std::uint32_t counts[4] = {1, 2, 3, 4};
    fb->addDitherPatterns(counts);
    manager.resetTracking();
    EXPECT_EQ(fb->ditherPatterns, (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
}

// Not a rule of the tracked records themselves: records leave only through
// discards, so without a bound a game drawing into ever new addresses piles
// them up. The least recently written ones go first.
TEST(FramebufferManagerRAM, BoundTrackingDiscardsTheLeastRecentlyWritten) {
    // ramBytes goes into RAMBytes of the four records, and discarded lists the addresses in the
    // order they must leave.
    struct Case {
        const char* name;
        std::size_t maxCount;
        std::uint64_t maxBytes;
        std::uint32_t ramBytes;
        std::vector<std::uint32_t> discarded;
    };
    // Four records of 0x80 16-bit pixels × 16 rows (0x1000 bytes), written
    // in the order 0x3000, 0x1000, then 0x2000 and 0x4000 with one timestamp
    // (0x2000, the lower address, counts as older).
    const Case cases[] = {
        {"within both bounds", 4, 0x4000, 0x1000, {}},
        {"one record too many", 3, 0x4000, 0x1000, {0x3000}},
        {"two records' bytes too many", 4, 0x2000, 0x1000, {0x3000, 0x1000}},
        {"equal timestamps: the lower address first", 1, 0x4000, 0x1000, {0x3000, 0x1000, 0x2000}},
        {"the newest stays even when it alone is too large", 4, 0x800, 0x1000, {0x3000, 0x1000, 0x2000}},
        {"bytes the GPU wrote beyond the extent count", 4, 0x4000, 0x1800, {0x3000, 0x1000}},
        {"the extent counts for records the GPU did not write", 4, 0x2000, 0, {0x3000, 0x1000}},
    };
    // The size counted for a record is the larger of its extent and its RAMBytes. With 0x1800
    // each, three records make 0x4800, still above 0x4000, so two must go. A total equal to the
    // bound is allowed, as in the first case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        const std::pair<std::uint32_t, std::uint64_t> writes[] = {{0x3000, 1}, {0x1000, 2}, {0x2000, 3}, {0x4000, 3}};
        for (const auto& [address, timestamp] : writes) {
            Framebuffer* fb = manager.get(address, 2, 0x80, 0x10);
            fb->RAMBytes = c.ramBytes;
            fb->lastWriteTimestamp = timestamp;
        }
        // 0x9000 was there before the call and must stay in front: discards are appended.
        std::vector<std::uint32_t> discards = {0x9000};
        manager.boundTracking(c.maxCount, c.maxBytes, discards);
        std::vector<std::uint32_t> expected = {0x9000};
        expected.insert(expected.end(), c.discarded.begin(), c.discarded.end());
        EXPECT_EQ(discards, expected);
        EXPECT_EQ(manager.framebuffers.size(), 4 - c.discarded.size());
        for (std::uint32_t address : c.discarded) EXPECT_EQ(manager.find(address), nullptr) << address;
        // The newest record survives in each case, even with a byte bound of 0x800 that it exceeds
        // alone.
        EXPECT_NE(manager.find(0x4000), nullptr);
    }
}

TEST(FramebufferManagerRAM, ReadsStopAtTheEndOfGuestMemory) {
    RAMFixture f;
    // Starts 0x100 bytes before the end of guest memory at 0x2000, so just those bytes may be
    // hashed or stored.
    Framebuffer* fb = f.manager.get(0x1F00, 2, 320, 240);
    fb->RAMBytes = 153600;  // far past the 8 KiB of this guest memory
    fb->maxHeight = 240;
    // Starts past the end, so nothing of it can be read. Its hash becomes that of zero bytes.
    Framebuffer* outside = f.manager.get(0x4000, 2, 16, 16);
    outside->RAMBytes = 512;
    outside->maxHeight = 16;
    f.manager.hashTracking(f.rdram.data(), std::uint32_t(f.rdram.size()));
    EXPECT_EQ(fb->RAMHash, XXH3_64bits(f.rdram.data() + 0x1F00, 0x100));
    EXPECT_EQ(outside->RAMHash, XXH3_64bits(nullptr, 0));

    Prism::FramebufferStorage storage;
    // Takes the same cut: 0x100 bytes for the first framebuffer and an empty snapshot for the one
    // outside.
    f.manager.storeRAM(storage, f.rdram.data(), std::uint32_t(f.rdram.size()), 3);
    ASSERT_NE(storage.get(3, 0x1F00), nullptr);
    EXPECT_EQ(storage.get(3, 0x1F00)->size, 0x100u);
    ASSERT_NE(storage.get(3, 0x4000), nullptr);
    EXPECT_EQ(storage.get(3, 0x4000)->size, 0u);
}

TEST(FramebufferManagerRAM, StoreRAMSnapshotsEveryFramebuffer) {
    RAMFixture f;
    Framebuffer* a = f.manager.get(0x100, 2, 4, 2);
    Framebuffer* b = f.manager.get(0x200, 2, 4, 2);
    a->RAMBytes = 16;
    // Filled by host index, because the snapshot is compared with the vector as raw bytes, without
    // any word swap.
    for (std::uint32_t i = 0; i < 16; i++) f.rdram[0x100 + i] = std::uint8_t(i + 1);
    Prism::FramebufferStorage storage;
    f.manager.storeRAM(storage, f.rdram.data(), std::uint32_t(f.rdram.size()), 2);
    EXPECT_EQ(storage.handles.size(), 2u);
    const Prism::FramebufferStorage::Handle* ha = storage.get(2, a->addressStart);
    ASSERT_NE(ha, nullptr);
    ASSERT_EQ(ha->size, 16u);
    EXPECT_TRUE(std::equal(f.rdram.begin() + 0x100, f.rdram.begin() + 0x110, storage.getRDRAM(*ha)));
    ASSERT_NE(storage.get(2, b->addressStart), nullptr);
    // b has no RAMBytes, yet it gets a handle, so a lookup finds an empty snapshot and not a null
    // pointer.
    EXPECT_EQ(storage.get(2, b->addressStart)->size, 0u);
}

// A 320×240 16-bit framebuffer covers 153,600 bytes; a CPU change of a
// quarter of them (38,400 bytes = 19,200 pixels) since the last GPU write
// drops it, less is pasted.
TEST(FramebufferManagerRAM, QuarterOfTheBytesChangedDiscardsTheFramebuffer) {
    struct Case {
        std::int32_t modifiedBefore;
        std::uint32_t changedPixels;
        bool allowDiscards;
        bool discarded;
        std::int32_t modifiedAfter;
    };
    // Each changed pixel adds 2 bytes to the earlier total: 38000 + 200 * 2 = 38400 reaches the
    // limit exactly and discards. One pixel fewer from zero, 19199, gives 38398 and is kept. With
    // discards disallowed the total still grows, up to all 153600 bytes, but the record stays.
    const Case cases[] = {
        {0, 19200, true, true, 38400},       {0, 19199, true, false, 38398},
        {38398, 1, true, true, 38400},       {0, 19200, false, false, 38400},
        {0, 0, true, false, 0},              {38000, 200, true, true, 38400},
        {0, 76800, false, false, 153600},
    };
    for (const Case& c : cases) {
        RAMFixture f;
        // The framebuffer ends exactly at the end of guest memory, so none of its rows is cut off.
        f.rdram.resize(0x100000 + 153600);
        Framebuffer* fb = f.manager.get(0x100000, 2, 320, 240);
        fb->RAMBytes = 153600;
        fb->modifiedBytes = c.modifiedBefore;
        fb->lastWriteFmt = 0;
        auto target = std::make_unique<fb_test::FakeNativeTarget>();
        target->changedPixels = c.changedPixels;
        // Keeps access to the fake after ownership moves to the framebuffer.
        fb_test::FakeNativeTarget* fake = target.get();
        fb->nativeTarget = std::move(target);

        fb_test::FakeChangeFactory factory;
        Prism::FramebufferChangePool pool;
        // Starts with one default operation to show that uploadRAM clears this list, whereas
        // 0xDEAD in discards has to stay because that list is appended to.
        std::vector<FramebufferOperation> operations(1);
        std::vector<std::uint32_t> discards = {0xDEAD};
        Framebuffer* list[] = {fb};
        f.manager.uploadRAM(factory, list, 1, pool, f.rdram.data(), std::uint32_t(f.rdram.size()),
                            c.allowDiscards, operations, discards, false);
        // The upload must not be full, or the fake would report the whole area and not the chosen
        // count.
        EXPECT_FALSE(fake->lastFull);
        EXPECT_EQ(fb->modifiedBytes, c.modifiedAfter) << c.changedPixels;
        // A discarded framebuffer yields its address and no operation. A kept one yields a
        // WriteChanges operation, even when no pixel changed.
        if (c.discarded) {
            EXPECT_TRUE(operations.empty());
            EXPECT_EQ(discards, (std::vector<std::uint32_t>{0xDEAD, 0x100000}));
        } else {
            EXPECT_EQ(discards, std::vector<std::uint32_t>{0xDEAD});
            ASSERT_EQ(operations.size(), 1u);
            EXPECT_EQ(operations[0].type, FramebufferOperation::Type::WriteChanges);
            EXPECT_EQ(operations[0].address, 0x100000u);
            ASSERT_NE(pool.get(operations[0].changeId), nullptr);
            EXPECT_EQ(pool.get(operations[0].changeId)->width, 320u);
            // The change can be taller than the framebuffer it belongs to: 240 rows give 256 here,
            // while the width stays 320.
            EXPECT_EQ(pool.get(operations[0].changeId)->height, 256u);
        }
    }
}

TEST(FramebufferManagerRAM, UploadTakesADepthChangeForDepthWritesAndPerformsDiscards) {
    RAMFixture f;
    Framebuffer* colour = f.manager.get(0x100, 2, 8, 8);
    Framebuffer* depth = f.manager.get(0x400, 2, 8, 8);
    // Format 5 on the last write is what makes the upload take a depth change for this record.
    depth->lastWriteFmt = 5;
    colour->RAMBytes = depth->RAMBytes = 128;
    for (Framebuffer* fb : {colour, depth}) {
        auto target = std::make_unique<fb_test::FakeNativeTarget>();
        // One pixel is 2 bytes, far below a quarter of 128, so neither record is discarded
        // although discards are allowed.
        target->changedPixels = 1;
        fb->nativeTarget = std::move(target);
    }
    fb_test::FakeChangeFactory factory;
    Prism::FramebufferChangePool pool;
    std::vector<FramebufferOperation> operations;
    std::vector<std::uint32_t> discards;
    Framebuffer* list[] = {colour, depth};
    f.manager.uploadRAM(factory, list, 2, pool, f.rdram.data(), std::uint32_t(f.rdram.size()), true, operations,
                        discards, false);
    // One operation per framebuffer, in the order of the list passed in.
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(pool.get(operations[0].changeId)->type, Prism::FramebufferChange::Type::Color);
    EXPECT_EQ(pool.get(operations[1].changeId)->type, Prism::FramebufferChange::Type::Depth);
    EXPECT_EQ(operations[1].address, 0x400u);

    // No framebuffer starts at 0x999, and such an address is passed over. The colour record is not
    // named and must remain.
    f.manager.performDiscards({0x400, 0x999});
    EXPECT_EQ(f.manager.find(0x400), nullptr);
    EXPECT_EQ(f.manager.find(0x100), colour);
}

} // namespace
