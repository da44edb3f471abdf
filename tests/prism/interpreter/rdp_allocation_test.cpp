// A steady frame of texture-memory loads, rectangles and extended commands
// allocates nothing: a list loading a tile, a block and a palette, drawing
// fill and texture rectangles (the RDP's and the extended ones) and setting
// and restoring extended state runs 100 frames, the recorded loads replayed
// after each, and no operator new of this binary is counted after the
// second. Every allocation of the binary is seen while counting is on, so it
// runs as a binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "prism/prism_rdp.hpp"
#include "scene_rig.hpp"
#include "support/allocation_counter.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace {

using namespace scene_rig;
namespace rdp = test_support::dl::rdp;
namespace ext = test_support::dl::extended;

constexpr std::uint8_t OP = 0x64;
constexpr std::uint32_t frameList = 0x6000;
constexpr std::uint32_t textureAddress = 0x20000, paletteAddress = 0x22000;

void writeFrame(Rig& rig) {
    std::vector<std::uint8_t> texels(4096);
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = std::uint8_t(i * 29 + 3);
    rig.writer(textureAddress).texels8(texels);
    rig.writer(paletteAddress).texels8(texels);

    std::vector<dl::Command> list = {
        f3d::enableExtended(OP),
        rdp::setColorImage(0, 2, 320, 0x100000),
        rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4),
        rdp::setOtherModes(0, 0),
        // A 32 × 16 tile, a 256-word block and a 256-entry palette.
        rdp::setTextureImage(0, 2, 32, textureAddress),
        rdp::setTile({.fmt = 0, .siz = 2, .line = 8, .tmem = 0, .tile = 7}),
        rdp::loadSync(),
        rdp::loadTile(7, 0, 0, 31 << 2, 15 << 2),
        rdp::setTile({.fmt = 0, .siz = 2, .line = 8, .tmem = 0, .tile = 0}),
        rdp::setTileSize(0, 0, 0, 31 << 2, 15 << 2),
        rdp::setTextureImage(0, 2, 1, textureAddress),
        rdp::setTile({.fmt = 0, .siz = 2, .line = 0, .tmem = 128, .tile = 7}),
        rdp::loadBlock(7, 0, 0, 1023, 128),
        rdp::setTextureImage(0, 2, 1, paletteAddress),
        rdp::setTile({.fmt = 0, .siz = 0, .line = 0, .tmem = 256, .tile = 7}),
        rdp::loadTLUT(7, 0, 0, 255 << 2, 0),
        rdp::setFillColor(0xFFFF0001),
        rdp::fillRect(8, 8, 100, 60),
    };
    for (const dl::Command& c : rdp::texRectList({.ulx = 40, .uly = 40, .lrx = 168, .lry = 104, .tile = 0,
                                                  .s = 0, .t = 0, .dsdx = 0x400, .dtdy = 0x400}))
        list.push_back(c);
    const auto append = [&](auto commands) {
        for (const dl::Command& c : commands) list.push_back(c);
    };
    append(ext::setRectAlign(OP, ext::ORIGIN_RIGHT, ext::ORIGIN_RIGHT, {.left = -4, .right = -4}));
    append(ext::texrect(OP, {.rect = {.ulx = -200, .uly = 40, .lrx = -72, .lry = 104}, .tile = 0,
                             .leftOrigin = ext::ORIGIN_RIGHT, .rightOrigin = ext::ORIGIN_RIGHT, .dsdx = 0x400,
                             .dtdy = 0x400}));
    append(ext::fillrect(OP, {.ulx = -40, .uly = 0, .lrx = 40, .lry = 40}, ext::ORIGIN_CENTER, ext::ORIGIN_CENTER));
    list.push_back(ext::plain(OP, ext::PUSH_SCISSOR));
    append(ext::setScissor(OP, 0, {.ulx = 0, .uly = 0, .lrx = 640, .lry = 480}, ext::ORIGIN_LEFT, ext::ORIGIN_NONE));
    list.push_back(ext::plain(OP, ext::PUSH_COMBINE));
    list.push_back(rdp::setCombine(0x00FFFFFFFFFFFFFFull));
    list.push_back(ext::plain(OP, ext::POP_COMBINE));
    list.push_back(ext::plain(OP, ext::POP_SCISSOR));
    append(ext::setScissorAlign(OP, 0, 0x400, {}, {.left = 0, .top = 0, .right = 0xFFFF, .bottom = 0xFFFF}));
    append(ext::matrixGroup(OP, 0x1234, {.push = true}));
    list.push_back(ext::popMatrixGroup(OP, 1, false));
    append(ext::setViewportAlign(OP, 0x200, 4, -4));
    list.push_back(ext::setDitherNoiseStrength(OP, 512));
    list.push_back(ext::forceUpscale2D(OP, true));
    list.push_back(ext::setRefreshRate(OP, 60));
    list.push_back(rdp::fullSync());
    list.push_back(f3d::endList());
    rig.writer(frameList).put(list);
}

// What the full synchronisation does with the frame's loads: replay them in
// order into TMEM.
std::size_t replayLoads(Rig& rig, const Prism::DrawData& data) {
    Prism::RDP& r = *rig.state.rdp;
    const auto& operations = data.loadOperations;
    for (const Prism::LoadOperation& op : operations) {
        switch (op.type) {
        case Prism::LoadOperation::Type::Tile: r.loadTileOperation(op.tile, op.texture, false); break;
        case Prism::LoadOperation::Type::Block: r.loadBlockOperation(op.tile, op.texture, false); break;
        case Prism::LoadOperation::Type::TLUT: r.loadTLUTOperation(op.tile, op.texture, false); break;
        }
    }
    return operations.size();
}

// The frame the last full synchronisation handed to the render thread.
const Prism::DrawData& handed(Rig& rig) { return rig.queue.workloads[rig.queue.previousWriteCursor()].drawData; }

TEST(RDPAllocations, SteadyFramesOfLoadsRectanglesAndExtendedCommandsAllocateNothing) {
    Rig rig;
    writeFrame(rig);
    rig.identify();
    ASSERT_NE(rig.interpreter.currentGBI, nullptr);
    std::size_t loads = 0;
    for (int frame = 0; frame < 100; ++frame) {
        rig.nextFrame();
        rig.walk(frameList);
        // The full synchronisation handed the frame on; the render thread's
        // part (finishing the slot handed on) moves the barrier.
        rig.queue.threadAdvanceBarrier();
        loads = replayLoads(rig, handed(rig));
        if (frame == 8) {  // every ring slot has held two frames
            allocations = 0;
            counting = true;
        }
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    // The frames did run: three loads, the rectangles' quads and the group.
    EXPECT_EQ(loads, 3u);
    EXPECT_EQ(handed(rig).triPositions.size(), 4u * 24u);
    EXPECT_FALSE(handed(rig).transformGroups.empty());
    EXPECT_EQ(rig.interpreter.extendedOpcode, 0);  // cleared by the full synchronisation
}

}  // namespace
