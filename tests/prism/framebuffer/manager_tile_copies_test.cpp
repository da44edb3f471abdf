// Tile-copy ids, their reuse between frames, and the operation records of
// tile copies and reinterpretations.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "fakes.hpp"
#include "prism/prism_framebuffer_manager.hpp"

namespace {

using Prism::FramebufferManager;
using Prism::FramebufferOperation;

// Walks one copy entry across a cycle boundary. Two equal requests in one cycle must give two ids,
// since both copies are alive at once; only after clearUsedTileCopies may an entry be handed out
// again.
TEST(TileCopyIds, HandedOutOncePerCycleAndReusedInTheNext) {
    FramebufferManager manager;
    // Ids begin at 1, which leaves 0 free to mean "no copy", as the region lookups do.
    EXPECT_EQ(manager.findTileCopyId(64, 32), 1u);
    EXPECT_EQ(manager.findTileCopyId(64, 32), 2u);
    EXPECT_EQ(manager.tileCopies.size(), 2u);
    EXPECT_EQ(manager.tileCopies[1].width, 64u);
    EXPECT_EQ(manager.tileCopies[1].height, 32u);
    // The stamp equals the manager's starting cycle 0, which marks this entry as taken; that is
    // why the second request above got id 2.
    EXPECT_EQ(manager.tileCopies[1].usedTimestamp, 0u);

    // With id 2 gone, 1 is the largest id left, so the last request of this test must get 1 + 1 =
    // 2.
    manager.tileCopies.erase(2);
    manager.clearUsedTileCopies();
    EXPECT_EQ(manager.getUsedTimestamp(), 1u);
    // The same size rounded to 32: the same id.
    EXPECT_EQ(manager.findTileCopyId(60, 30), 1u);
    // Matching rounds up (60 × 30 counts as 64 × 32), but the entry then stores the unrounded size
    // of the new request.
    EXPECT_EQ(manager.tileCopies[1].width, 60u);
    // Reuse stamps the entry with the current cycle, so it is taken again until the next clear.
    EXPECT_EQ(manager.tileCopies[1].usedTimestamp, 1u);
    // Another rounded size: a new id above the largest.
    EXPECT_EQ(manager.findTileCopyId(65, 30), 2u);
}

// Reuse must go by the size that was asked for, because performing a copy overwrites width and
// height with scaled values.
TEST(TileCopyIds, ReusedWhateverSizeSetupGaveTheTexture) {
    FramebufferManager manager;
    const std::uint64_t id = manager.findTileCopyId(64, 32);
    // Setup at scale 2 made the copy twice as large.
    FramebufferManager::TileCopy& copy = manager.tileCopies[id];
    // These are the values that performing a 64 × 32 copy at scale 2 leaves behind, written by
    // hand so that no targets are needed.
    copy.width = 128;
    copy.height = 64;
    copy.textureWidth = 128;
    copy.textureHeight = 64;
    copy.hasTexture = true;
    manager.clearUsedTileCopies();
    // A search that compared with the stored 128 × 64 would miss here and hand out a new id.
    EXPECT_EQ(manager.findTileCopyId(64, 32), id);
}

// Guards against growth of the map: if scaled entries were not found again, 1000 frames of three
// requests would leave 3000 entries.
TEST(TileCopyIds, StayBoundedOverManyFrames) {
    FramebufferManager manager;
    for (int frame = 0; frame < 1000; frame++) {
        manager.findTileCopyId(64, 32);
        manager.findTileCopyId(64, 32);
        manager.findTileCopyId(320, 240);
        // Setup scales what it was handed.
        for (auto& [id, copy] : manager.tileCopies) {
            // Doubling every frame does not add up, because reuse writes the requested size back:
            // 64 becomes 128, and the next request sets it to 64 again.
            copy.width *= 2;
            copy.height *= 2;
        }
        manager.clearUsedTileCopies();
    }
    // Two entries serve the paired 64 × 32 requests, which fall in the same cycle, and one serves
    // 320 × 240.
    EXPECT_EQ(manager.tileCopies.size(), 3u);
}

TEST(TileCopyIds, ANewCycleForgetsReinterpretationsAndFreesTheManagersChanges) {
    // The factory outlives the manager, whose pool keeps the factory's changes.
    fb_test::FakeChangeFactory factory;
    FramebufferManager manager;
    Prism::FramebufferChange* change =
        manager.changePool.use(factory, Prism::FramebufferChange::Type::Color, 32, 32, false);
    // Key and value are arbitrary; the test only looks at whether the map is empty after the
    // clear.
    manager.reinterpretedTileCopies[0x1234] = 5;
    manager.clearUsedTileCopies();
    // The pointer is read after the clear, so the pool must keep the change allocated and only
    // drop its used mark.
    EXPECT_FALSE(change->used);
    EXPECT_TRUE(manager.reinterpretedTileCopies.empty());

    manager.findTileCopyId(8, 8);
    // New ids follow from the entries in the map, so emptying it makes the numbering start at 1
    // again.
    manager.destroyAllTileCopies();
    EXPECT_TRUE(manager.tileCopies.empty());
    EXPECT_EQ(manager.findTileCopyId(8, 8), 1u);
}

// Both builders are called without a manager: a record holds only what its arguments say, and
// nothing is looked up until the operations are performed.
TEST(TileCopyOperations, CopyAndReinterpretationRecords) {
    Prism::FramebufferTile tile;
    tile.address = 0x100000;
    tile.siz = 2;
    tile.left = 10;
    tile.top = 4;
    // Right and bottom are exclusive, so this tile is 74 - 10 = 64 wide and 36 - 4 = 32 high.
    tile.right = 74;
    tile.bottom = 36;
    const FramebufferOperation copy = FramebufferManager::makeTileCopyTMEM(3, tile);
    EXPECT_EQ(copy.type, FramebufferOperation::Type::CopyTile);
    EXPECT_EQ(copy.address, 0x100000u);
    EXPECT_EQ(copy.tileCopyId, 3u);
    // Comparing hashes covers the tile in one check instead of one per field.
    EXPECT_EQ(copy.tile.hash(), tile.hash());

    const std::uint32_t shift[2] = {1, 0};
    const std::uint32_t mask[2] = {0xFFFFFFFE, 0xFFFFFFFF};
    // Source size 2 and format 0 differ, as do destination size 1 and format 4, so swapping the
    // two arguments within either pair would show below.
    const FramebufferOperation reinterpretation =
        FramebufferManager::makeTileReintepretation(3, 2, 0, 4, 1, 4, false, true, shift, mask, 0xABC, 0x8000);
    EXPECT_EQ(reinterpretation.type, FramebufferOperation::Type::ReinterpretTile);
    EXPECT_EQ(reinterpretation.srcTileCopyId, 3u);
    EXPECT_EQ(reinterpretation.srcSiz, 2);
    EXPECT_EQ(reinterpretation.srcFmt, 0);
    EXPECT_EQ(reinterpretation.dstTileCopyId, 4u);
    EXPECT_EQ(reinterpretation.dstSiz, 1);
    EXPECT_EQ(reinterpretation.dstFmt, 4);
    EXPECT_FALSE(reinterpretation.scaleXEnabled);
    EXPECT_EQ(reinterpretation.texelShift[0], 1u);
    EXPECT_EQ(reinterpretation.texelMask[0], 0xFFFFFFFEu);
    EXPECT_EQ(reinterpretation.texelMask[1], 0xFFFFFFFFu);
    EXPECT_EQ(reinterpretation.tlutHash, 0xABCu);
    EXPECT_EQ(reinterpretation.tlutMode, 0x8000u);
}

// Render targets that report a chosen growth and size, tile-copy images that
// count themselves, and a texture cache holding a set of hashes.
class FakeTargets : public Prism::TileCopyTargets {
public:
    // Holds just the requested size and flag, so no graphics device is needed to create a copy.
    struct Images : Prism::TileCopyImages {
        Images(std::uint32_t w, std::uint32_t h, bool copy) : width(w), height(h), copy(copy) {}
        std::uint32_t width;
        std::uint32_t height;
        bool copy;
    };
    // Logs the type and answers with the preset flag without resizing anything. Answering true
    // makes the manager reload the target from stored RAM.
    bool resizeTarget(const Prism::Framebuffer&, Prism::Framebuffer::Type type, float, float) override {
        resized.push_back(type);
        return grows;
    }
    // Reports one size for every framebuffer and type; the manager cuts copied rectangles at it.
    void targetSize(const Prism::Framebuffer&, Prism::Framebuffer::Type, std::uint32_t& w,
                    std::uint32_t& h) override {
        w = targetWidth;
        h = targetHeight;
    }
    std::unique_ptr<Prism::TileCopyImages> createTileCopy(std::uint32_t w, std::uint32_t h, bool,
                                                          bool copy) override {
        // Tests compare this count before and after a call to tell a reallocation from a kept
        // texture.
        created++;
        return std::make_unique<Images>(w, h, copy);
    }
    // Answers by membership in the set alone; the second argument is ignored.
    bool useTexture(std::uint64_t hash, std::uint64_t) override { return cached.count(hash) != 0; }

    bool grows = false;
    // Larger than a 320 × 240 framebuffer at scale 2, so tiles inside it stay uncut unless a test
    // lowers these.
    std::uint32_t targetWidth = 4096;
    std::uint32_t targetHeight = 4096;
    int created = 0;
    // Keeps the order of the resize calls, so a test can check the sequence as well as the types.
    std::vector<Prism::Framebuffer::Type> resized;
    std::set<std::uint64_t> cached;
};

// Builds a 16-bit tile from exclusive right and bottom edges: 10, 4, 74, 36 is 64 × 32. Equal
// edges give an empty tile, which the clamping test uses.
Prism::FramebufferTile tileOf(std::uint32_t address, std::uint32_t left, std::uint32_t top, std::uint32_t right,
                              std::uint32_t bottom) {
    Prism::FramebufferTile tile;
    tile.address = address;
    tile.siz = 2;
    tile.left = left;
    tile.top = top;
    tile.right = right;
    tile.bottom = bottom;
    // Set so that tests can follow the pattern from the tile into the copy, and from there into a
    // reinterpretation's destination.
    tile.ditherPattern = 2;
    return tile;
}

constexpr std::uint32_t kFramebufferAddress = 0x100000;

struct TileCopySetup : ::testing::Test {
    FramebufferManager manager;
    FakeTargets targets;
    fb_test::FakeChangeFactory factory;
    Prism::FramebufferChangePool pool;

    // Copy operations name their framebuffer by address, so one has to be tracked there before any
    // of them can record something.
    TileCopySetup() { manager.get(kFramebufferAddress, 2, 320, 240); }

    // Uses one scale for both axes, and by default no stored RAM. The result is a reference
    // obtained from the manager, so read a recording before performing the next operations.
    const FramebufferManager::Recording& perform(const std::vector<FramebufferOperation>& operations, float scale,
                                                 const Prism::FramebufferStorage* storage = nullptr) {
        return manager.performOperations(factory, pool, storage, operations, targets, scale, scale, 0, 7, false);
    }
};

TEST_F(TileCopySetup, CopiesAreScaledAndReallocatedOnlyWhenTooSmall) {
    const std::uint64_t id = manager.findTileCopyId(64, 32);
    perform({FramebufferManager::makeTileCopyTMEM(id, tileOf(kFramebufferAddress, 10, 4, 74, 36))}, 2.0f);
    FramebufferManager::TileCopy& copy = manager.tileCopies[id];
    // Every coordinate is multiplied by the scale of 2: the width is (74 - 10) * 2 = 128 and the
    // left edge 10 * 2 = 20.
    EXPECT_EQ(copy.width, 128u);
    EXPECT_EQ(copy.height, 64u);
    EXPECT_EQ(copy.left, 20u);
    EXPECT_EQ(copy.top, 8u);
    EXPECT_EQ(copy.sourceLeft, 20u);
    EXPECT_EQ(copy.sourceTop, 8u);
    EXPECT_EQ(copy.textureWidth, 128u);
    EXPECT_EQ(copy.textureHeight, 64u);
    EXPECT_TRUE(copy.scaleXEnabled);
    // A plain copy gets a full mask, so no texel bits are dropped; reinterpretations bring masks
    // of their own.
    EXPECT_EQ(copy.texelMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(copy.ditherPattern, 2u);
    EXPECT_EQ(copy.address, kFramebufferAddress);
    EXPECT_EQ(targets.created, 1);
    // Recording discards the new texture once.
    EXPECT_FALSE(copy.textureCreated);

    struct Row {
        const char* name;
        std::uint32_t right, bottom;
        bool reallocated;
        std::uint32_t textureWidth, textureHeight;
    };
    // The rows share one copy and depend on their order. The texture starts at 128 × 64: height 70
    // does not fit, so a new one is made at 96 × 96, 70 being rounded up to a multiple of 32.
    // Height 60 then fits into that.
    const Row table[] = {
        {"96 × 70 reallocates", 10 + 96, 4 + 70, true, 96, 96},
        {"96 × 60 keeps it", 10 + 96, 4 + 60, false, 96, 96},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        const int before = targets.created;
        const FramebufferManager::Recording& recording =
            perform({FramebufferManager::makeTileCopyTMEM(id, tileOf(kFramebufferAddress, 10, 4, row.right, row.bottom))},
                    1.0f);
        EXPECT_EQ(targets.created - before, row.reallocated ? 1 : 0);
        // The first row also shows that a new texture follows the current request and not the
        // larger of old and new: the width drops from 128 to 96.
        EXPECT_EQ(copy.textureWidth, row.textureWidth);
        EXPECT_EQ(copy.textureHeight, row.textureHeight);
        // Only a texture that was just created is discarded; a kept one is not.
        EXPECT_EQ(recording.discards.size(), row.reallocated ? 1u : 0u);
        ASSERT_EQ(recording.copies.size(), 1u);
    }
}

TEST_F(TileCopySetup, SizesAreClampedAndCopiedRectanglesCutAtTheTarget) {
    const std::uint64_t id = manager.findTileCopyId(8, 8);
    // An empty tile would give a texture of size 0, so each side is raised to at least 1.
    perform({FramebufferManager::makeTileCopyTMEM(id, tileOf(kFramebufferAddress, 5, 5, 5, 5))}, 1.0f);
    EXPECT_EQ(manager.tileCopies[id].width, 1u);
    EXPECT_EQ(manager.tileCopies[id].height, 1u);
    // Each side is limited by itself: 20000 is cut to 16384, while 9000 is below the limit and
    // stays.
    perform({FramebufferManager::makeTileCopyTMEM(id, tileOf(kFramebufferAddress, 0, 0, 20000, 9000))}, 1.0f);
    EXPECT_EQ(manager.tileCopies[id].width, 16384u);
    EXPECT_EQ(manager.tileCopies[id].height, 9000u);

    // The tile below spans x from 580 to 620, but the target ends at 600, so 600 - 580 = 20
    // columns remain. Its rows, 10 to 20, lie inside 480.
    targets.targetWidth = 600;
    targets.targetHeight = 480;
    const FramebufferManager::Recording& recording =
        perform({FramebufferManager::makeTileCopyTMEM(id, tileOf(kFramebufferAddress, 580, 10, 620, 20))}, 1.0f);
    ASSERT_EQ(recording.copies.size(), 1u);
    // The order is left, top, width, height, so the last two are extents and not edges.
    const float* rect = recording.copies[0].rect;
    EXPECT_EQ(rect[0], 580.0f);
    EXPECT_EQ(rect[1], 10.0f);
    EXPECT_EQ(rect[2], 20.0f);
    EXPECT_EQ(rect[3], 10.0f);
}

// When a target grows, its contents must come back from stored RAM before the copy reads it. A
// framebuffer last written as depth needs this for both its colour and its depth target.
TEST_F(TileCopySetup, AGrownTargetIsReloadedFromTheStoredRAM) {
    Prism::Framebuffer* framebuffer = manager.find(kFramebufferAddress);
    framebuffer->usedAsDepth = true;
    framebuffer->lastWriteType = Prism::Framebuffer::Type::Depth;
    framebuffer->lastWriteRect = Prism::FixedRect(0, 0, 40, 40);
    framebuffer->nativeTarget = std::make_unique<fb_test::FakeNativeTarget>();
    Prism::FramebufferStorage storage;
    // One row is 320 pixels of 2 bytes, so 640 * 240 bytes cover the whole framebuffer.
    std::vector<std::uint8_t> bytes(640 * 240, 1);
    storage.store(0, kFramebufferAddress, bytes.data(), std::uint32_t(bytes.size()));
    targets.grows = true;
    const std::uint64_t id = manager.findTileCopyId(16, 16);
    const FramebufferManager::Recording& recording =
        perform({FramebufferManager::makeTileCopyTMEM(id, tileOf(kFramebufferAddress, 0, 0, 16, 16))}, 1.0f, &storage);
    // Colour is resized before depth. Comparing the whole vector also catches a call that is
    // missing or made twice.
    EXPECT_EQ(targets.resized,
              (std::vector<Prism::Framebuffer::Type>{Prism::Framebuffer::Type::Color, Prism::Framebuffer::Type::Depth}));
    ASSERT_EQ(recording.copies.size(), 1u);
    const FramebufferManager::Recording::Copy& copy = recording.copies[0];
    EXPECT_TRUE(copy.reloadColor);
    EXPECT_NE(copy.colorRows, nullptr);
    // The copy reads the depth target because the last write was a depth write.
    EXPECT_TRUE(copy.fromDepth);
    EXPECT_TRUE(copy.reloadDepth);
    EXPECT_NE(copy.depthRows, nullptr);
    // The depth reload is limited to the last written rectangle, not to the 16 × 16 tile.
    EXPECT_EQ(copy.depthRect, Prism::FixedRect(0, 0, 40, 40));
    // The changes come from the manager's own pool.
    EXPECT_EQ(manager.changePool.get(copy.colorRows->id), copy.colorRows);
    // The last write is forgotten after the reload, and without one a later WriteChanges operation
    // records nothing.
    EXPECT_EQ(framebuffer->lastWriteType, Prism::Framebuffer::Type::None);
}

// A row keeps its byte length when its pixel size changes: 128 pixels of 16 bits are 256 bytes,
// hence 256 pixels of 8 bits or 64 of 32 bits. The factor is source width over destination width,
// 128 / 256 = 0.5.
TEST_F(TileCopySetup, ReinterpretationsTakeTheSourcesSizeInTheirPixelSize) {
    const std::uint64_t source = manager.findTileCopyId(128, 16);
    // The source needs a texture first; a reinterpretation of a copy without one is skipped.
    perform({FramebufferManager::makeTileCopyTMEM(source, tileOf(kFramebufferAddress, 0, 0, 128, 16))}, 1.0f);
    struct Row {
        const char* name;
        std::uint8_t dstSiz;
        std::uint32_t width;
        float factor;
    };
    const Row table[] = {{"as 8-bit", 1, 256, 0.5f}, {"as 32-bit", 3, 64, 2.0f}, {"as 16-bit", 2, 128, 1.0f}};
    const std::uint32_t shift[2] = {1, 0};
    const std::uint32_t mask[2] = {0xFFFFFFFE, 0xFFFFFFFF};
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // No cycle ends inside the loop, so each row gets a fresh id and with it a new texture to
        // discard.
        const std::uint64_t destination = manager.findTileCopyId(128, 16);
        const FramebufferManager::Recording& recording = perform(
            {FramebufferManager::makeTileReintepretation(source, 2, 0, destination, row.dstSiz, 4, false, true,
                                                         shift, mask, 0, 0x8000)},
            1.0f);
        const FramebufferManager::TileCopy& copy = manager.tileCopies[destination];
        EXPECT_EQ(copy.width, row.width);
        EXPECT_EQ(copy.height, 16u);
        EXPECT_EQ(copy.widthFactor, row.factor);
        EXPECT_FALSE(copy.scaleXEnabled);
        EXPECT_EQ(copy.texelShift[0], 1u);
        EXPECT_EQ(copy.texelMask[0], 0xFFFFFFFEu);
        // The operation carries no dither pattern, so this value can only come from the source
        // copy.
        EXPECT_EQ(copy.ditherPattern, 2u);
        EXPECT_EQ(copy.textureWidth, row.width);
        ASSERT_EQ(recording.reinterpretations.size(), 1u);
        const FramebufferManager::Recording::Reinterpretation& record = recording.reinterpretations[0];
        EXPECT_EQ(record.width, row.width);
        EXPECT_EQ(record.widthFactor, row.factor);
        EXPECT_EQ(record.srcSiz, 2u);
        EXPECT_EQ(record.dstSiz, row.dstSiz);
        EXPECT_EQ(record.dstFmt, 4u);
        // Without a palette hash the palette mode is not passed on.
        EXPECT_EQ(record.tlut, 0u);
        // The index is 0 for every row, so it starts over with each call that performs operations.
        EXPECT_EQ(record.setIndex, 0u);
        EXPECT_EQ(recording.discards, std::vector<std::uint64_t>{destination});
    }
}

TEST_F(TileCopySetup, PalettesAndSequenceNumbersOfReinterpretations) {
    const std::uint64_t source = manager.findTileCopyId(32, 8);
    perform({FramebufferManager::makeTileCopyTMEM(source, tileOf(kFramebufferAddress, 0, 0, 32, 8))}, 1.0f);
    manager.writeTimestamp = 5;
    targets.cached = {0x77};
    const std::uint32_t shift[2] = {0, 0};
    const std::uint32_t mask[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    // Creates the entry directly, so that the operations below can name id 3 without asking for
    // one.
    manager.tileCopies[3];
    std::vector<FramebufferOperation> operations;
    // The order matters for the checks below: no palette, a palette the cache holds, and one it
    // does not.
    for (std::uint64_t tlutHash : {0ull, 0x77ull, 0x88ull}) {
        operations.push_back(FramebufferManager::makeTileReintepretation(source, 2, 0, 3, 1, 2, true, true, shift,
                                                                         mask, tlutHash, 0x8000));
    }
    const FramebufferManager::Recording& recording = perform(operations, 1.0f);
    ASSERT_EQ(recording.reinterpretations.size(), 3u);
    using Palette = FramebufferManager::Recording::Reinterpretation::Palette;
    EXPECT_EQ(recording.reinterpretations[0].palette, Palette::Dummy);
    EXPECT_EQ(recording.reinterpretations[0].tlut, 0u);
    EXPECT_EQ(recording.reinterpretations[1].palette, Palette::Cached);
    EXPECT_EQ(recording.reinterpretations[1].paletteHash, 0x77u);
    // The mode 0x8000 arrives with bit 0 set because the operation has a palette hash. The last
    // record gets the same value, although its palette is not cached.
    EXPECT_EQ(recording.reinterpretations[1].tlut, 0x8001u);
    // A palette the cache does not hold is bound as the dummy palette.
    EXPECT_EQ(recording.reinterpretations[2].palette, Palette::Dummy);
    EXPECT_EQ(recording.reinterpretations[2].tlut, 0x8001u);
    for (std::uint32_t i = 0; i < 3; i++) {
        // Operations performed together share one sequence number, while the set index counts up
        // so that each has its own.
        EXPECT_EQ(recording.reinterpretations[i].sequence, 8u);
        EXPECT_EQ(recording.reinterpretations[i].setIndex, i);
    }
    // Only the first use discards the new texture.
    EXPECT_EQ(recording.discards, std::vector<std::uint64_t>{3});
    // Set indices went up to 2 above; the reset rewinds the cursor to the first set.
    manager.resetOperations();
    EXPECT_EQ(manager.reinterpretSetCursor, 0u);
}

TEST_F(TileCopySetup, OperationsOfUntrackedFramebuffersRecordNothing) {
    const std::uint64_t source = manager.findTileCopyId(32, 8);
    // Gives the source a texture while its framebuffer is still tracked; the second half of the
    // test depends on it.
    perform({FramebufferManager::makeTileCopyTMEM(source, tileOf(kFramebufferAddress, 0, 0, 32, 8))}, 1.0f);
    // After this the address belongs to no tracked framebuffer, so a copy from it has nothing to
    // read.
    manager.performDiscards({kFramebufferAddress});
    const std::uint32_t shift[2] = {0, 0};
    const std::uint32_t mask[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    const std::uint64_t destination = manager.findTileCopyId(32, 8);
    const FramebufferManager::Recording& recording =
        perform({FramebufferManager::makeTileCopyTMEM(source, tileOf(kFramebufferAddress, 0, 0, 32, 8)),
                 FramebufferManager::makeTileReintepretation(source, 2, 0, destination, 1, 2, true, true, shift,
                                                             mask, 0, 0)},
                1.0f);
    // The copy records nothing; the reinterpretation reads the texture the
    // source still holds from its earlier use.
    EXPECT_TRUE(recording.copies.empty());
    EXPECT_EQ(recording.reinterpretations.size(), 1u);

    // A reinterpretation of a source that never got a texture is skipped.
    const std::uint64_t never = manager.findTileCopyId(16, 16);
    const FramebufferManager::Recording& skipped = perform(
        {FramebufferManager::makeTileReintepretation(never, 2, 0, destination, 1, 2, true, true, shift, mask, 0, 0)},
        1.0f);
    EXPECT_TRUE(skipped.reinterpretations.empty());
    // The source itself carries the skip mark.
    EXPECT_TRUE(manager.tileCopies[never].skip);
}

TEST_F(TileCopySetup, WriteChangesNeedAFramebufferWithALastWriteAndAKnownChange) {
    Prism::Framebuffer* framebuffer = manager.find(kFramebufferAddress);
    // Taken from the pool that perform passes on, because the operation names its change only by
    // id and the manager looks it up there.
    Prism::FramebufferChange* change = pool.use(factory, Prism::FramebufferChange::Type::Color, 320, 240, false);
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Type::WriteChanges;
    operation.address = kFramebufferAddress;
    operation.changeId = change->id;
    // The framebuffer is tracked and the change exists, but nothing has been written to it yet, so
    // nothing is recorded.
    EXPECT_TRUE(perform({operation}, 1.0f).writeChanges.empty());
    framebuffer->lastWriteType = Prism::Framebuffer::Type::Color;
    const FramebufferManager::Recording& recording = perform({operation}, 1.0f);
    ASSERT_EQ(recording.writeChanges.size(), 1u);
    EXPECT_EQ(recording.writeChanges[0].framebuffer, framebuffer);
    EXPECT_EQ(recording.writeChanges[0].change, change);
    // No change has the id 99, so the operation is dropped although the framebuffer now has a last
    // write.
    operation.changeId = 99;
    EXPECT_TRUE(perform({operation}, 1.0f).writeChanges.empty());
}

}  // namespace
