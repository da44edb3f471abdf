// The State's framebuffer tracking: closing a pair marks the RAM its images
// were drawn into, the RDRAM check finds CPU writes into them, and the
// draw-state load asks which TMEM words came from framebuffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "../framebuffer/fakes.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"

namespace {

using Prism::FixedRect;
using Prism::Framebuffer;
using Prism::FramebufferOperation;
using Prism::FramebufferPair;
using Prism::State;
using Reason = Prism::FramebufferPair::FlushReason;

// Colour and depth lie 0x10000 bytes apart, and the images the tests draw at these two addresses
// cover at most 512 bytes, so a colour write can't reach the depth image.
constexpr std::uint32_t kColor = 0x10000;
constexpr std::uint32_t kDepth = 0x20000;
constexpr std::uint32_t kStateRAMSize = 0x40000;

// Hands the calls to a fake the test keeps, so that it outlives a discarded
// framebuffer.
class ForwardingTarget : public Prism::NativeTargetAccess {
public:
    explicit ForwardingTarget(fb_test::FakeNativeTarget* fake) : fake(fake) {}
    std::uint32_t copyFromRAM(Prism::FramebufferChange* change, std::uint32_t width, std::uint32_t rowCount,
                              std::uint32_t rowStart, std::uint8_t siz, std::uint8_t fmt,
                              const std::uint8_t* swappedRAM, bool full) override {
        return fake->copyFromRAM(change, width, rowCount, rowStart, siz, fmt, swappedRAM, full);
    }
    void copyToRAM(std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t width, std::uint8_t siz,
                   std::uint8_t* dst, std::size_t bytes) override {
        fake->copyToRAM(rowStart, rowEnd, width, siz, dst, bytes);
    }

private:
    // Borrowed, not owned: the fake must still be alive whenever a copy call arrives, while
    // destroying this object leaves the fake untouched.
    fb_test::FakeNativeTarget* fake;
};

// Members are built in the order they are declared and destroyed in reverse, so the memory, queue,
// configuration and change factory must stay above `state`, which is given pointers to them.
struct TrackingState : ::testing::Test {
    // The State keeps working on this buffer through a raw pointer, so tests may overwrite its
    // bytes but must not resize it or assign a larger vector.
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(kStateRAMSize, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::EmulatorConfiguration emulator;
    fb_test::FakeChangeFactory changes;
    State state{rdram.data(), &mi, {}, kStateRAMSize};

    // The State shares the fixture's queue, which is how a test can read from workload() what the
    // State recorded and change the emulator settings between draws.
    TrackingState() {
        state.ext.workloadQueue = &queue;
        state.ext.emulatorConfig = &emulator;
        state.framebufferChangeFactory = &changes;
    }
    Prism::Workload& workload() { return queue.writeSlot(); }

    // Opens a pair with one call of the given other-mode low word drawn over
    // `rect` (10.2 units) and closes it.
    FramebufferPair& drawPair(std::uint32_t colorAddress, std::uint16_t width, std::uint32_t otherModeL,
                              const FixedRect& rect, std::uint8_t colorFmt = 0) {
        Prism::Workload& w = workload();
        // The size code 2 means 16-bit pixels, so a row of a 32-wide image takes 64 bytes. The
        // byte counts expected by the tests rest on this.
        w.addFramebufferPair(colorAddress, colorFmt, 2, width, kDepth);
        FramebufferPair& pair = w.fbPairs[w.fbPairCount - 1];
        pair.changeProjection(0, Prism::Projection::Type::Perspective);
        Prism::GameCall call;
        call.callDesc.otherMode.L = otherModeL;
        pair.addGameCall(call);
        // The covered area is set by hand instead of coming from geometry, so a test chooses
        // exactly which rows and pixels count as drawn.
        pair.drawColorRect = rect;
        // Either depth bit gives the pair a depth area: 0x10 is the depth compare and 0x20 the
        // depth update. Only the update makes the depth image count as written.
        if ((otherModeL & 0x30) != 0) {
            pair.drawDepthRect = rect;
        }
        state.submitFramebufferPair(Reason::ColorImageChanged);
        // The tests finish with this reference before they add another pair or reset the workload.
        // Holding it longer would depend on fbPairs not moving its elements.
        return pair;
    }
};

TEST_F(TrackingState, ClosingAPairMarksTheRAMItsImagesCover) {
    struct Row {
        const char* name;
        FixedRect rect;
        std::uint32_t otherModeL;
        // The bottom edge in quarter pixels, rounded up to whole rows: 32 gives 8, and 29 is 7.25
        // rows, which also gives 8.
        std::uint32_t height;
        // Several rows count at full image width, 8 × 64 = 512 bytes. A single row counts only up
        // to its right edge: 41 is 10.25 pixels, rounded up to 11, or 22 bytes. An edge of 400
        // would be 100 pixels and is limited to the width of 32, or 64 bytes.
        std::uint32_t colorBytes;
        std::uint32_t depthBytes;  // 0: no depth framebuffer written
        // Differs from a nonzero depthBytes in the read-only case: the depth image gets a record,
        // but no bytes are marked as written.
        bool depthTracked;
    };
    const Row table[] = {
        {"8 rows of colour", FixedRect(0, 0, 128, 32), 0, 8, 64 * 8, 0, false},
        {"a bottom edge inside a row counts the row", FixedRect(0, 0, 128, 29), 0, 8, 64 * 8, 0, false},
        {"one row up to the right edge", FixedRect(0, 0, 41, 4), 0, 1, 2 * 11, 0, false},
        {"one row past the width", FixedRect(0, 0, 400, 4), 0, 1, 64, 0, false},
        {"depth written", FixedRect(0, 0, 128, 32), 0x30, 8, 64 * 8, 64 * 8, true},
        {"depth read only", FixedRect(0, 0, 128, 32), 0x10, 8, 64 * 8, 0, true},
        {"depth written on one row", FixedRect(0, 0, 41, 4), 0x20, 1, 22, 22, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // Each row needs an empty manager and an empty workload. Otherwise the framebuffer of the
        // row before would be found again, its height would be kept, and the write timestamp would
        // not be 1.
        state.framebufferManager = Prism::FramebufferManager();
        workload().reset();
        const FramebufferPair& pair = drawPair(kColor, 32, row.otherModeL, row.rect, 0);
        Framebuffer* color = state.framebufferManager.find(kColor);
        ASSERT_NE(color, nullptr);
        EXPECT_EQ(color->height, row.height);
        EXPECT_EQ(color->width, 32u);
        EXPECT_EQ(color->RAMBytes, row.colorBytes);
        EXPECT_EQ(color->lastWriteFmt, 0);
        EXPECT_EQ(color->lastWriteTimestamp, 1u);
        // A new framebuffer reports a new width: the pair must reload it.
        EXPECT_TRUE(pair.colorChanged);
        EXPECT_TRUE(pair.syncRequired);
        // Closing the pair hands the change over to the pair and clears it on the framebuffer, so
        // a later pair on the same image does not reload again.
        EXPECT_FALSE(color->widthChanged);
        Framebuffer* depth = state.framebufferManager.find(kDepth);
        ASSERT_EQ(depth != nullptr, row.depthTracked);
        if (depth != nullptr) {
            EXPECT_EQ(depth->siz, 2);
            EXPECT_EQ(depth->RAMBytes, row.depthBytes);
            // A written depth image takes format 5, while one that was only read keeps the initial
            // 0.
            EXPECT_EQ(depth->lastWriteFmt, row.depthBytes != 0 ? 5 : 0);
            EXPECT_TRUE(pair.depthChanged);
        }
    }
}

// Both depth bits are set, so neither a colour nor a depth record may appear. The pair itself
// still counts as submitted.
TEST_F(TrackingState, AnEmptyRectangleTracksNothing) {
    drawPair(kColor, 32, 0x30, FixedRect());
    EXPECT_TRUE(state.framebufferManager.framebuffers.empty());
    EXPECT_EQ(workload().fbPairSubmitted, 1u);
}

TEST_F(TrackingState, ASecondDrawOfTheSameImageNeedsNoReloadAndLowersTheCPUChanges) {
    drawPair(kColor, 32, 0, FixedRect(0, 0, 128, 32));
    Framebuffer* color = state.framebufferManager.find(kColor);
    // Set by hand to more than the 512 bytes one draw covers, so the first subtraction leaves 88
    // and the next one has to stop at 0.
    color->modifiedBytes = 600;
    // The first draw has already been counted, so the counters are cleared to make the second draw
    // show up as exactly 1.
    color->ditherPatterns = {0, 0, 0, 0};
    state.framebufferManager.insertRegionsTMEM(kColor, 0, 16, 511, false, true, nullptr);

    // This covers only 16 × 4 pixels, less than the first draw, so a height taken from this draw
    // alone would show up as 4 instead of 8.
    const FramebufferPair& second = drawPair(kColor, 32, 0, FixedRect(0, 0, 64, 16));
    EXPECT_FALSE(second.colorChanged);
    EXPECT_FALSE(second.syncRequired);
    // The height never shrinks within a frame; the bytes written are 8 rows.
    EXPECT_EQ(color->height, 8u);
    EXPECT_EQ(color->modifiedBytes, 600 - 512);
    EXPECT_EQ(color->lastWriteTimestamp, 2u);
    EXPECT_EQ(color->ditherPatterns[0], 1u);
    // Without a reload the TMEM regions stay unsynchronised.
    EXPECT_TRUE(state.framebufferManager.regionsTMEM.front().unsynced);

    // A GPU write of more bytes than the CPU changed stops at 0.
    drawPair(kColor, 32, 0, FixedRect(0, 0, 64, 16));
    EXPECT_EQ(color->modifiedBytes, 0);
}

// The first image covers 512 bytes from kColor. The second starts at byte 256, the fifth row of
// the first, and writes 4 rows of 32 bytes, so it lies wholly inside the first.
TEST_F(TrackingState, AWriteOverlappingAnotherFramebufferMarksItAndItsNextPairSynchronises) {
    drawPair(kColor, 32, 0, FixedRect(0, 0, 128, 32));
    // A 16-bit image 16 wide that starts in the middle of the first.
    drawPair(kColor + 256, 16, 0, FixedRect(0, 0, 64, 16));
    Framebuffer* first = state.framebufferManager.find(kColor);
    EXPECT_TRUE(first->rdramChanged);
    // The image that did the writing is not marked by its own write.
    EXPECT_FALSE(state.framebufferManager.find(kColor + 256)->rdramChanged);

    state.framebufferManager.insertRegionsTMEM(kColor, 0, 16, 511, false, true, nullptr);
    const FramebufferPair& again = drawPair(kColor, 32, 0, FixedRect(0, 0, 128, 32));
    EXPECT_TRUE(again.colorChanged);
    EXPECT_TRUE(again.syncRequired);
    EXPECT_FALSE(first->rdramChanged);
    // The reload also synchronises the TMEM regions taken from this image, unlike a second draw
    // that needs no reload.
    EXPECT_FALSE(state.framebufferManager.regionsTMEM.front().unsynced);
}

TEST_F(TrackingState, TheRDRAMCheckSnapshotsAndUploadsWhatTheCPUChanged) {
    struct Row {
        const char* name;
        // The count the fake reports, independent of the single byte the test really changes. At 2
        // bytes a pixel, 63 gives 126 bytes, just under the limit of 128, and 64 reaches it
        // exactly.
        std::uint32_t changedPixels;
        bool discarded;
    };
    // 32 × 8 16-bit pixels cover 512 bytes; a quarter is 128 bytes.
    const Row table[] = {
        {"below a quarter: pasted", 63, false},
        {"a quarter: discarded", 64, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // The byte written by the row before must go, and filling in place keeps the State's
        // pointer to the buffer valid.
        std::fill(rdram.begin(), rdram.end(), 0);
        state.framebufferManager = Prism::FramebufferManager();
        workload().reset();
        drawPair(kColor, 32, 0, FixedRect(0, 0, 128, 32));
        // Records the present contents as the reference, so the first check below finds no
        // difference and uploads nothing.
        state.framebufferManager.hashTracking(rdram.data(), kStateRAMSize);
        Framebuffer* color = state.framebufferManager.find(kColor);
        fb_test::FakeNativeTarget fake;
        fake.changedPixels = row.changedPixels;
        fb_test::FakeNativeTarget* native = &fake;
        // At a quarter or more, the check destroys the framebuffer together with its target. The
        // counters are read after that, so they have to live in the fake outside it.
        color->nativeTarget = std::make_unique<ForwardingTarget>(native);
        // The next pair is open while the game's CPU writes into the image.
        workload().addFramebufferPair(kColor, 0, 2, 32, kDepth);

        // With unchanged memory the check still clears the pending flag, so it has to be set again
        // before the second check.
        state.rdramCheckPending = true;
        state.checkRDRAM();
        EXPECT_FALSE(state.rdramCheckPending);
        EXPECT_EQ(native->uploads, 0);
        EXPECT_TRUE(state.framebufferOperations.empty());

        fb_test::setGuestByte(rdram, kColor + 100, 0x5A);
        state.rdramCheckPending = true;
        state.checkRDRAM();
        EXPECT_EQ(native->uploads, 1);
        EXPECT_FALSE(native->lastFull);
        // The uploaded rows are in console byte order.
        ASSERT_EQ(native->uploaded.size(), 512u);
        EXPECT_EQ(native->uploaded[100], 0x5A);
        // The snapshot is taken for the open pair before the upload.
        const Prism::FramebufferStorage::Handle* snapshot = workload().fbStorage.get(1, kColor);
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(snapshot->pairIndex, 1u);
        EXPECT_EQ(snapshot->size, 512u);
        // The snapshot keeps the byte order of the emulated memory, swapped within each 32-bit
        // word, so console byte 100 is found at 100 ^ 3 = 103. The upload above has already undone
        // the swap.
        EXPECT_EQ(workload().fbStorage.getRDRAM(*snapshot)[100 ^ 3], 0x5A);
        if (row.discarded) {
            EXPECT_TRUE(state.framebufferOperations.empty());
            EXPECT_EQ(state.framebufferDiscards, std::vector<std::uint32_t>{kColor});
            EXPECT_EQ(state.framebufferManager.find(kColor), nullptr);
        } else {
            ASSERT_EQ(state.framebufferOperations.size(), 1u);
            const FramebufferOperation& operation = state.framebufferOperations[0];
            EXPECT_EQ(operation.type, FramebufferOperation::Type::WriteChanges);
            EXPECT_EQ(operation.address, kColor);
            // The change image comes from the workload's pool.
            const Prism::FramebufferChange* change = workload().fbChangePool.get(operation.changeId);
            ASSERT_NE(change, nullptr);
            EXPECT_TRUE(change->used);
            EXPECT_EQ(change->width, 32u);
            // The pixels reported as changed become bytes the CPU owns in the image, 63 × 2 = 126,
            // which later GPU writes lower again.
            EXPECT_EQ(color->modifiedBytes, std::int32_t(row.changedPixels * 2));
        }
        // The operations go to the next pair closed.
        state.submitFramebufferPair(Reason::ProcessDisplayListsEnd);
        EXPECT_EQ(workload().fbPairs[1].startOperations.size(), row.discarded ? 0u : 1u);
        EXPECT_EQ(workload().fbPairs[1].discards.size(), row.discarded ? 1u : 0u);
        state.framebufferOperations.clear();
        state.framebufferDiscards.clear();
    }
}

TEST_F(TrackingState, TheRDRAMCheckStopsAtTheEndOfGuestMemory) {
    // An image whose rows run past the end of guest memory.
    const std::uint32_t address = kStateRAMSize - 256;
    drawPair(address, 32, 0, FixedRect(0, 0, 128, 32));
    Framebuffer* color = state.framebufferManager.find(address);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->RAMBytes, 512u);
    auto target = std::make_unique<fb_test::FakeNativeTarget>();
    // Here the framebuffer owns the fake itself, so this pointer holds only as long as the check
    // does not discard the framebuffer.
    fb_test::FakeNativeTarget* native = target.get();
    color->nativeTarget = std::move(target);
    fb_test::setGuestByte(rdram, kStateRAMSize - 1, 0x77);
    state.rdramCheckPending = true;
    state.checkRDRAM();
    ASSERT_EQ(native->uploads, 1);
    // The last byte of guest memory lands at offset 255. The rows beyond it are still uploaded,
    // but as zeros, while the snapshot is cut to the 256 bytes that exist.
    EXPECT_EQ(native->uploaded[255], 0x77);
    EXPECT_EQ(native->uploaded[256], 0);
    const Prism::FramebufferStorage::Handle* snapshot = workload().fbStorage.get(0, address);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->size, 256u);
}

TEST_F(TrackingState, ANeverSetUpStateClearsTheCheckWithoutTracking) {
    std::uint32_t localMi = 0;
    // This State gets none of the pointers the fixture sets, neither the workload queue nor the
    // change factory, so the check has to finish without them.
    State headless{rdram.data(), &localMi, {}, kStateRAMSize};
    headless.checkRDRAM();
    EXPECT_FALSE(headless.rdramCheckPending);
}

// A 16-bit tile of 32 × 8 texels at TMEM word 0, sampled in copy mode.
Prism::LoadTile copiedTile(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line) {
    Prism::LoadTile tile;
    tile.fmt = fmt;
    tile.siz = siz;
    tile.line = line;
    tile.cms = 2;
    tile.cmt = 2;
    // The lower right corner is inclusive and in quarter texels, so 31 and 7 give 32 × 8 texels.
    // `line` counts 64-bit words: 32 texels of 16 bits fill 8.
    tile.lrs = 31 << 2;
    tile.lrt = 7 << 2;
    return tile;
}

struct DrawStateRow {
    const char* name;
    Prism::LoadTile tile;
    std::uint32_t otherModeH;
    bool copyWithGPU;
    bool regionUnsynced;
    bool tileCopyUsed;
    std::uint8_t reinterpret;
    // Set only when an unsynchronised region is hit and no copy can stand in for it, because the
    // draw then reads TMEM itself.
    bool pairSync;
};

TEST_F(TrackingState, DrawStateLoadsAskWhichTMEMWordsCameFromFramebuffers) {
    constexpr std::uint32_t copyMode = 2u << 20;
    // A line of 8 words holds 32 texels of 16 bits and matches the copy's lineWidth of 32. A line
    // of 4 holds 16, so the copy is refused although the words overlap. The 0x8000 bit turns on
    // palette lookup, which forces a reinterpretation even when the format is the same.
    const DrawStateRow table[] = {
        {"same format and line: the copy", copiedTile(0, 2, 8), copyMode, true, false, true, 0, false},
        {"read as IA: reinterpreted", copiedTile(3, 2, 8), copyMode, true, false, true, 1, false},
        {"through a palette: reinterpreted", copiedTile(0, 2, 8), copyMode | 0x8000, true, false, true, 1, false},
        {"copies off: TMEM", copiedTile(0, 2, 8), copyMode, false, false, false, 0, false},
        {"another line width: no match", copiedTile(0, 2, 4), copyMode, true, false, false, 0, false},
        {"an unsynchronised copy is still used", copiedTile(0, 2, 8), copyMode, true, true, true, 0, false},
        {"an unsynchronised region without a copy", copiedTile(0, 2, 4), copyMode, true, true, false, 0, true},
    };
    for (const DrawStateRow& row : table) {
        SCOPED_TRACE(row.name);
        emulator.framebufferCopyWithGPU = row.copyWithGPU;
        workload().reset();
        workload().addFramebufferPair(0x30000, 0, 2, 320, 0);
        state.framebufferManager = Prism::FramebufferManager();
        std::vector<Prism::FramebufferManager::RegionTMEM*> regions;
        // The 64 words are what the 32 × 8 copy takes up: 512 bytes at 8 bytes a word. The
        // pointers returned lead into the manager, so it must not be replaced while they are in
        // use.
        state.framebufferManager.insertRegionsTMEM(kColor, 0, 64, 511, false, row.regionUnsynced, &regions);
        ASSERT_EQ(regions.size(), 1u);
        Prism::FramebufferTile& tile = regions[0]->tile;
        tile.address = kColor;
        tile.siz = 2;
        tile.fmt = 0;
        // These edges are exclusive, unlike those of a LoadTile: 36 - 4 = 32 and 10 - 2 = 8. The
        // nonzero origin keeps a right or bottom edge from passing as a width or height.
        tile.left = 4;
        tile.top = 2;
        tile.right = 36;
        tile.bottom = 10;
        tile.lineWidth = 32;
        regions[0]->tileCopyId = 7;

        // Has to come before the call is set up, or it would wipe the texture switch set below.
        state.resetDrawCall();
        state.rdp->tiles[0] = row.tile;
        // Unlike the copy's id of 7, so the shared hash-or-id field shows which source was chosen.
        state.rdp->tileReplacementHashes[0] = 0x99;
        state.rdp->otherMode = {0, row.otherModeH};
        state.drawCall.textureOn = 1;
        state.loadDrawState();
        ASSERT_EQ(workload().drawData.callTiles.size(), 1u);
        const Prism::DrawCallTile& callTile = workload().drawData.callTiles[0];
        const interop::RDPTile& rdpTile = workload().drawData.rdpTiles[0];
        EXPECT_EQ(callTile.tileCopyUsed, row.tileCopyUsed);
        // The tile reports the region's state even when the copy is used or refused. Only the
        // pair's flag depends on that choice.
        EXPECT_EQ(callTile.syncRequired, row.regionUnsynced);
        EXPECT_EQ(workload().fbPairs[0].syncRequired, row.pairSync);
        if (row.tileCopyUsed) {
            EXPECT_EQ(callTile.tmemHashOrID, 7u);
            EXPECT_EQ(callTile.tileCopyWidth, 32u);
            EXPECT_EQ(callTile.tileCopyHeight, 8u);
            EXPECT_EQ(callTile.reinterpretSiz, 2);
            EXPECT_EQ(callTile.reinterpretFmt, 0);
            EXPECT_EQ(callTile.reinterpretTile, row.reinterpret);
            EXPECT_EQ(rdpTile.nativeSampler, 0u);
        } else {
            EXPECT_EQ(callTile.tmemHashOrID, 0x99u);
            EXPECT_NE(rdpTile.nativeSampler, 0u);
        }
    }
}

TEST_F(TrackingState, ATileReachingPastItsTMEMLimitIsAskedForTheWholeLimit) {
    // RGBA32 tiles read words [0, 256): a 32-bit tile at word 200 reading 120
    // words is asked as [0, 256), which meets a region at [0, 50).
    state.framebufferManager.insertRegionsTMEM(kColor, 0, 50, 511, false, true, nullptr);
    workload().addFramebufferPair(0x30000, 0, 2, 320, 0);
    Prism::LoadTile tile = copiedTile(0, 3, 16);
    // Seven line steps of 16 words plus 8 words for the last row make 120, so the tile would end
    // at word 320, past its limit of 256. Asking only for [200, 256) would miss the region.
    tile.tmem = 200;
    state.rdp->tiles[0] = tile;
    state.rdp->otherMode = {0, 2u << 20};
    state.drawCall.textureOn = 1;
    state.loadDrawState();
    EXPECT_TRUE(workload().drawData.callTiles[0].syncRequired);

    // A tile that ends before the region does not touch it.
    workload().reset();
    workload().addFramebufferPair(0x30000, 0, 2, 320, 0);
    state.resetDrawCall();
    tile = copiedTile(0, 2, 4);
    tile.tmem = 100;
    // One row of 8 words, so the tile reads [100, 108), clear of the region's words [0, 50).
    tile.lrt = 0;
    state.rdp->tiles[0] = tile;
    state.drawCall.textureOn = 1;
    state.loadDrawState();
    EXPECT_FALSE(workload().drawData.callTiles[0].syncRequired);
}

// Not a rule of the tracked records, which leave only through discards: a
// game drawing into a new colour image every frame keeps at most the bounded
// number of records, each RAM check snapshots only theirs, and the records
// the GPU wrote least recently are handed to the render side as discards with
// the next pair.
TEST_F(TrackingState, ManyColourImagesOverManyFramesStayBounded) {
    // The stride of 1024 bytes is twice the image size, so no image overlaps another and no record
    // is marked or reused because of a neighbour.
    constexpr std::uint32_t frames = 200, stride = 0x400, imageBytes = 64 * 8;
    static_assert(frames * stride <= kStateRAMSize);
    // Without more frames than records the bound would never be reached and the test would prove
    // nothing.
    static_assert(Prism::maxTrackedFramebuffers < frames);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        workload().reset();
        const FramebufferPair& pair = drawPair(frame * stride, 32, 0, FixedRect(0, 0, 128, 32));
        if (frame > Prism::maxTrackedFramebuffers) {
            // Discards arrive one frame late. With a bound of M, frame M adds one record too many
            // and record 0 is dropped by the end of its check. The pair of frame M + 1 carries
            // that discard: (M + 1 - 1 - M) × stride = 0.
            const std::uint32_t oldest = (frame - 1 - Prism::maxTrackedFramebuffers) * stride;
            EXPECT_EQ(pair.discards, std::vector<std::uint32_t>{oldest});
        } else {
            EXPECT_TRUE(pair.discards.empty());
        }
        state.rdramCheckPending = true;
        state.checkRDRAM();
        const std::size_t tracked = std::min<std::size_t>(frame + 1, Prism::maxTrackedFramebuffers);
        EXPECT_EQ(state.framebufferManager.framebuffers.size(), tracked);
        // The workload was reset at the start of the frame, so this total holds one 512-byte
        // snapshot for each record still tracked, and none for dropped ones.
        EXPECT_EQ(workload().fbStorage.totalBytes, tracked * imageBytes);
        EXPECT_NE(state.framebufferManager.find(frame * stride), nullptr);
    }
}

}  // namespace
