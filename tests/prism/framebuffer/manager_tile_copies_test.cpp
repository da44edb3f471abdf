// Tile-copy ids, their reuse between frames, and the operation records of
// tile copies and reinterpretations.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "prism/prism_framebuffer_manager.hpp"

namespace {

using Prism::FramebufferManager;
using Prism::FramebufferOperation;

TEST(TileCopyIds, HandedOutOncePerCycleAndReusedInTheNext) {
    FramebufferManager manager;
    EXPECT_EQ(manager.findTileCopyId(64, 32), 1u);
    EXPECT_EQ(manager.findTileCopyId(64, 32), 2u);
    EXPECT_EQ(manager.tileCopies.size(), 2u);
    EXPECT_EQ(manager.tileCopies[1].width, 64u);
    EXPECT_EQ(manager.tileCopies[1].height, 32u);
    EXPECT_EQ(manager.tileCopies[1].usedTimestamp, 0u);

    manager.tileCopies.erase(2);
    manager.clearUsedTileCopies();
    EXPECT_EQ(manager.getUsedTimestamp(), 1u);
    // The same size rounded to 32: the same id.
    EXPECT_EQ(manager.findTileCopyId(60, 30), 1u);
    EXPECT_EQ(manager.tileCopies[1].width, 60u);
    EXPECT_EQ(manager.tileCopies[1].usedTimestamp, 1u);
    // Another rounded size: a new id above the largest.
    EXPECT_EQ(manager.findTileCopyId(65, 30), 2u);
}

TEST(TileCopyIds, ReusedWhateverSizeSetupGaveTheTexture) {
    FramebufferManager manager;
    const std::uint64_t id = manager.findTileCopyId(64, 32);
    // Setup at scale 2 made the copy twice as large.
    FramebufferManager::TileCopy& copy = manager.tileCopies[id];
    copy.width = 128;
    copy.height = 64;
    copy.textureWidth = 128;
    copy.textureHeight = 64;
    copy.hasTexture = true;
    manager.clearUsedTileCopies();
    EXPECT_EQ(manager.findTileCopyId(64, 32), id);
}

TEST(TileCopyIds, StayBoundedOverManyFrames) {
    FramebufferManager manager;
    for (int frame = 0; frame < 1000; frame++) {
        manager.findTileCopyId(64, 32);
        manager.findTileCopyId(64, 32);
        manager.findTileCopyId(320, 240);
        // Setup scales what it was handed.
        for (auto& [id, copy] : manager.tileCopies) {
            copy.width *= 2;
            copy.height *= 2;
        }
        manager.clearUsedTileCopies();
    }
    EXPECT_EQ(manager.tileCopies.size(), 3u);
}

TEST(TileCopyIds, ANewCycleForgetsReinterpretationsAndFreesTheManagersChanges) {
    FramebufferManager manager;
    fb_test::FakeChangeFactory factory;
    Prism::FramebufferChange* change =
        manager.changePool.use(factory, Prism::FramebufferChange::Type::Color, 32, 32, false);
    manager.reinterpretedTileCopies[0x1234] = 5;
    manager.clearUsedTileCopies();
    EXPECT_FALSE(change->used);
    EXPECT_TRUE(manager.reinterpretedTileCopies.empty());

    manager.findTileCopyId(8, 8);
    manager.destroyAllTileCopies();
    EXPECT_TRUE(manager.tileCopies.empty());
    EXPECT_EQ(manager.findTileCopyId(8, 8), 1u);
}

TEST(TileCopyOperations, CopyAndReinterpretationRecords) {
    Prism::FramebufferTile tile;
    tile.address = 0x100000;
    tile.siz = 2;
    tile.left = 10;
    tile.top = 4;
    tile.right = 74;
    tile.bottom = 36;
    const FramebufferOperation copy = FramebufferManager::makeTileCopyTMEM(3, tile);
    EXPECT_EQ(copy.type, FramebufferOperation::Type::CopyTile);
    EXPECT_EQ(copy.address, 0x100000u);
    EXPECT_EQ(copy.tileCopyId, 3u);
    EXPECT_EQ(copy.tile.hash(), tile.hash());

    const std::uint32_t shift[2] = {1, 0};
    const std::uint32_t mask[2] = {0xFFFFFFFE, 0xFFFFFFFF};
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

}  // namespace
