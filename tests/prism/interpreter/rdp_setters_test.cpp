// The RDP setters and stacks the decoders call: values stored, attributes
// marked, images flagged.
#include <gtest/gtest.h>

#include <cstdint>

#include "prism/prism_draw_call.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/guest_memory.hpp"

namespace {

using Prism::DrawAttribute;

// Calls the setters directly on a state with no workload queue, so nothing is drawn. Each test
// reads the stored value and then the mark in drawStatus, resetting the marks in between where it
// needs to tell one setter's mark from another's.
class RDPSetters : public ::testing::Test {
protected:
    // rdp refers into state, so state must be declared first. The reset clears marks left by
    // construction, so that later ones come from the setters under test.
    RDPSetters() : state(memory.rdram(), &mi, [] {}), rdp(*state.rdp) { state.drawStatus.reset(); }

    bool marked(DrawAttribute a) const { return state.drawStatus.isChanged(a); }

    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::RDP& rdp;
};

TEST_F(RDPSetters, ColorImageFlagsOnlyAChange) {
    rdp.setColorImage(0, 2, 320, 0x100000);
    EXPECT_TRUE(rdp.colorImage.changed);
    // Cleared by hand; checkFramebufferPair does this when it opens a pair.
    rdp.colorImage.changed = false;
    rdp.setColorImage(0, 2, 320, 0x80100000u);  // the same once masked
    EXPECT_FALSE(rdp.colorImage.changed);
    // A new width at the same address is a change too.
    rdp.setColorImage(0, 2, 640, 0x100000);
    EXPECT_TRUE(rdp.colorImage.changed);
    // Images use their own changed flag and mark no draw attribute.
    EXPECT_FALSE(state.drawStatus.isChanged());

    rdp.setDepthImage(0x200000);
    EXPECT_TRUE(rdp.depthImage.changed);
    rdp.depthImage.changed = false;
    rdp.setDepthImage(0x200000);
    EXPECT_FALSE(rdp.depthImage.changed);
}

TEST_F(RDPSetters, AddressMaskingFollowsExtendedRDRAM) {
    rdp.setTextureImage(0, 2, 32, 0xFF123456u);
    // Without extended RDRAM only the low 24 bits are kept.
    EXPECT_EQ(rdp.texture.address, 0x123456u);
    EXPECT_TRUE(marked(DrawAttribute::Texture));
    state.setExtendedRDRAM(true);
    rdp.setTextureImage(0, 2, 32, 0xFF123456u);
    // With extended RDRAM an address whose top bit is set loses just that bit, while the one
    // below, without it, is still cut to 24 bits.
    EXPECT_EQ(rdp.texture.address, 0x7F123456u);
    rdp.setTextureImage(0, 2, 32, 0x7F123456u);
    EXPECT_EQ(rdp.texture.address, 0x123456u);
}

TEST_F(RDPSetters, ScissorMovesByItsOriginThenClamps) {
    // Origins scale with the colour image's width, so it has to be set before the scissor.
    rdp.setColorImage(0, 2, 320, 0);
    Prism::ExtendedAlignment a;
    a.leftOrigin = 0x400;
    a.rightOrigin = 0x200;
    a.rightBound = 1000;
    // The alignment is stored and takes effect at the next setScissor.
    rdp.setScissorAlign(a);
    rdp.setScissor(1, 0, 4, 160, 200);
    const Prism::FixedRect& r = rdp.scissorRect();
    EXPECT_EQ(r.ulx, 1000);  // 0 + 1280, clamped to the right bound
    EXPECT_EQ(r.uly, 4);
    EXPECT_EQ(r.lrx, 800);  // 160 + 640
    // Origins act horizontally, so top and bottom stay as given.
    EXPECT_EQ(r.lry, 200);
    EXPECT_EQ(rdp.scissorMode(), 1);
    EXPECT_EQ(rdp.scissorLeftOrigins[0], 0x400);
    EXPECT_EQ(rdp.scissorRightOrigins[0], 0x200);
    EXPECT_TRUE(marked(DrawAttribute::Scissor));
    EXPECT_EQ(rdp.movedFromOrigin(8, 0x200), 8 + 640);  // half of 320 pixels in 10.2 units
    // 0x800 stands for no origin.
    EXPECT_EQ(rdp.movedFromOrigin(8, 0x800), 8);
}

TEST_F(RDPSetters, CombineStackMarksOnChangeAndPop) {
    // The last entry cannot be popped, and the attempt leaves no mark.
    rdp.popCombine();
    EXPECT_FALSE(marked(DrawAttribute::Combine));
    rdp.setCombine(0);  // unchanged
    EXPECT_FALSE(marked(DrawAttribute::Combine));
    rdp.setCombine(0x1234);
    rdp.pushCombine();
    // A push copies the top entry, so the current value is unchanged and only the depth grows.
    EXPECT_EQ(rdp.combineStackSize, 2);
    state.drawStatus.reset();
    rdp.setCombine(0x5678);
    EXPECT_TRUE(marked(DrawAttribute::Combine));
    state.drawStatus.reset();
    rdp.popCombine();
    EXPECT_TRUE(marked(DrawAttribute::Combine));
    EXPECT_EQ(rdp.combine(), 0x1234u);
    for (int i = 0; i < 20; ++i) rdp.pushCombine();
    // The stack is back to one entry here; 20 pushes stop at 16 and the surplus is ignored.
    EXPECT_EQ(rdp.combineStackSize, 16);
}

TEST_F(RDPSetters, ColoursAndDepth) {
    // Red is the top byte and alpha the lowest; each is divided by 255.
    rdp.setEnvColor(0xFF000080u);
    EXPECT_FLOAT_EQ(rdp.envColor().x, 1.0f);
    EXPECT_FLOAT_EQ(rdp.envColor().y, 0.0f);
    EXPECT_FLOAT_EQ(rdp.envColor().w, 128.0f / 255.0f);
    EXPECT_TRUE(marked(DrawAttribute::EnvColor));
    // The top bit of the depth is ignored, so 0x8000 reads as 0 and 0x7FFF is full scale. The
    // second value uses all 16 bits.
    rdp.setPrimDepth(0x8000, 0);
    EXPECT_EQ(rdp.primDepth().x, 0.0f);
    rdp.setPrimDepth(0x7FFF, 0xFFFF);
    EXPECT_FLOAT_EQ(rdp.primDepth().x, 1.0f);
    EXPECT_FLOAT_EQ(rdp.primDepth().y, 1.0f);
    EXPECT_TRUE(marked(DrawAttribute::PrimDepth));

    rdp.setPrimColor(64, 8, 0x10203040u);
    rdp.pushPrimColor();
    rdp.setPrimColor(0, 0, 0);
    rdp.popPrimColor();
    // 64 / 256 and 8 / 32 both give 0.25. The LOD values share the colour's stack, so one pop
    // restores them together.
    EXPECT_FLOAT_EQ(rdp.primLOD().x, 0.25f);
    EXPECT_FLOAT_EQ(rdp.primLOD().y, 0.25f);
    EXPECT_FLOAT_EQ(rdp.primColor().x, 16.0f / 255.0f);

    // Kept as the raw 32-bit word, not split into channels.
    rdp.setFillColor(0xFFFE0001u);
    rdp.pushFillColor();
    rdp.setFillColor(1);
    EXPECT_EQ(rdp.fillColor(), 1u);
    rdp.popFillColor();
    EXPECT_EQ(rdp.fillColor(), 0xFFFE0001u);
}

TEST_F(RDPSetters, OtherModeMarksOnlyChanges) {
    // Equal to the initial mode, so nothing is marked.
    rdp.setOtherMode(0, 0);
    EXPECT_FALSE(marked(DrawAttribute::OtherMode));
    rdp.setOtherMode(0x80000, 0);
    EXPECT_TRUE(marked(DrawAttribute::OtherMode));
    EXPECT_EQ(rdp.otherMode.H, 0x80000u);
}

TEST_F(RDPSetters, ExtendedFlagsKeepTheirNeighbours) {
    rdp.forceUpscale2D(true);
    rdp.forceTrueBilerp(7);
    rdp.forceScaleLOD(true);
    // Upscale is bit 0, bilerp takes bits 1 and 2, and LOD is bit 3. The 7 is cut to its two bits;
    // otherwise it would spill into the LOD flag.
    EXPECT_EQ(rdp.extendedFlags, 0xFu);
    rdp.forceTrueBilerp(1);
    // Bilerp 1 leaves 1 + 2 + 8 = 0xB, with both neighbours intact.
    EXPECT_EQ(rdp.extendedFlags, 0xBu);
    rdp.forceUpscale2D(false);
    EXPECT_EQ(rdp.extendedFlags, 0xAu);
    EXPECT_TRUE(marked(DrawAttribute::RDPExtended));
}

TEST_F(RDPSetters, ScissorStackMovesItsOrigins) {
    Prism::ExtendedAlignment a;
    a.leftOrigin = 0x100;
    rdp.pushScissor();
    // This overload takes the alignment with the call and writes the pushed entry, index 1.
    rdp.setScissor(2, 4, 4, 8, 8, a);
    EXPECT_EQ(rdp.scissorLeftOrigins[1], 0x100);
    rdp.popScissor();
    // The popped-to entry still holds its initial values: a right edge of 8192 and 0x800 for no
    // origin.
    EXPECT_EQ(rdp.scissorRect().lrx, 8192);
    EXPECT_EQ(rdp.scissorLeftOrigins[0], 0x800);
    EXPECT_EQ(rdp.scissorMode(), 0);
}

TEST_F(RDPSetters, TileAndKeys) {
    // The tile number wraps to three bits. The last six arguments come in pairs, t before s, which
    // the distinct values would expose if swapped.
    rdp.setTile(9, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6);  // tile 9 is tile 1
    EXPECT_EQ(rdp.tiles[1].cmt, 1);
    EXPECT_EQ(rdp.tiles[1].cms, 2);
    EXPECT_EQ(rdp.tiles[1].maskt, 3);
    EXPECT_EQ(rdp.tiles[1].masks, 4);
    EXPECT_EQ(rdp.tiles[1].shiftt, 5);
    EXPECT_EQ(rdp.tiles[1].shifts, 6);
    // Centres and scales are divided by 255: 51 gives 0.2 and 102 gives 0.4. Green goes to y and
    // blue to z.
    rdp.setKeyGB(255, 0, 7, 51, 102, 9);
    EXPECT_FLOAT_EQ(rdp.keyCenter.y, 1.0f);
    EXPECT_FLOAT_EQ(rdp.keyCenter.z, 0.2f);
    EXPECT_FLOAT_EQ(rdp.keyScale.z, 0.4f);
    EXPECT_TRUE(marked(DrawAttribute::Key));
    rdp.setTileReplacementHash(3, 77);
    EXPECT_EQ(rdp.tileReplacementHashes[3], 77u);
    rdp.clearTileReplacementHash(3);
    // Zero means no replacement.
    EXPECT_EQ(rdp.tileReplacementHashes[3], 0u);
}

}  // namespace

namespace {

// Adds the write slot that pairs and tiles are stored in.
class RDPWithWorkload : public RDPSetters {
protected:
    RDPWithWorkload() { state.ext.workloadQueue = &queue; }
    Prism::WorkloadQueue queue;
};

TEST_F(RDPWithWorkload, ChangedImagesOpenAPairBeforeTheNextDraw) {
    Prism::Workload& workload = queue.writeSlot();
    // Neither image has changed, so no pair is opened.
    rdp.checkFramebufferPair();
    EXPECT_EQ(workload.fbPairCount, 0u);

    rdp.setColorImage(0, 2, 320, 0x100000);
    rdp.setDepthImage(0x200000);
    // Drops earlier marks, so the one checked at the end can only come from opening the pair.
    state.drawStatus.reset();
    rdp.checkFramebufferPair();
    ASSERT_EQ(workload.fbPairCount, 1u);
    const Prism::FramebufferPair& pair = workload.fbPairs[0];
    EXPECT_EQ(pair.colorAddress, 0x100000u);
    EXPECT_EQ(pair.colorSiz, 2);
    EXPECT_EQ(pair.colorWidth, 320);
    EXPECT_EQ(pair.depthAddress, 0x200000u);
    // With the flags cleared, another check does not open a second pair for the same images.
    EXPECT_FALSE(rdp.colorImage.changed);
    EXPECT_FALSE(rdp.depthImage.changed);
    EXPECT_TRUE(marked(DrawAttribute::FramebufferPair));
}

TEST_F(RDPWithWorkload, CallTexcoordsWidenOnlyTheCallsTiles) {
    Prism::Workload& workload = queue.writeSlot();
    // Three tiles with the call owning only the middle one, so a write outside its range would
    // show on either side.
    workload.drawData.callTiles.resize(3);
    state.drawCall.tileIndex = 1;
    state.drawCall.tileCount = 1;
    // Minimums truncate and maximums round up: 2.5 and -1.5 start the box at 2 and -1, and the
    // second point extends it to 10 and 5.
    rdp.updateCallTexcoords(2.5f, -1.5f);
    rdp.updateCallTexcoords(10.0f, 4.25f);
    // Stays valid because callTiles is not resized again.
    const Prism::FixedRect& bounds = workload.drawData.callTiles[1].texcoordBounds;
    EXPECT_EQ(bounds.ulx, 2);
    EXPECT_EQ(bounds.uly, -1);
    EXPECT_EQ(bounds.lrx, 10);
    EXPECT_EQ(bounds.lry, 5);
    EXPECT_TRUE(workload.drawData.callTiles[0].texcoordBounds.isNull());
    EXPECT_TRUE(workload.drawData.callTiles[2].texcoordBounds.isNull());
    // Beyond 2^23 a float is whole already; beyond 32 bits it saturates.
    rdp.updateCallTexcoords(1e10f, -1e10f);
    EXPECT_EQ(bounds.lrx, INT32_MAX);
    EXPECT_EQ(bounds.uly, INT32_MIN);

    // A call without tiles widens nothing, so -100 leaves the left bound at 2.
    state.drawCall.tileCount = 0;
    rdp.updateCallTexcoords(-100.0f, -100.0f);
    EXPECT_EQ(bounds.ulx, 2);
}

}  // namespace
