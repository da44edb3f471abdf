// A steady frame of sprite-microcode work allocates nothing: object loads, an
// unscaled and two scaled backgrounds (with and without the whole-image fast
// path) and a texture rectangle run 100 frames with the workload reset
// between, and no operator new of this binary is counted after the second.
// Runs as a binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_gbi_s2dex.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/allocation_counter.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace {

namespace dl = test_support::dl;
namespace s2d = test_support::dl::s2dex;
namespace rdp = test_support::dl::rdp;

// Writes an image, one object record, three background records and a display list into guest
// memory once, then walks that same list in every frame. The command table, interpreter and state
// are wired by hand before the loop, which leaves only per-frame work inside it. Counting starts
// after both settings of the fast path have run. The last frame's workload is checked at the end,
// so a walk that decoded nothing cannot pass.
constexpr std::uint32_t listAddress = 0x2000, imageAddress = 0x100000, objectAddress = 0x3000,
                        copyAddress = 0x3100, scaledAddress = 0x3200, fastAddress = 0x3300;

TEST(SpriteMicrocodeAllocations, SteadyFramesAllocateNothing) {
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::State state(memory.rdram(), &mi, [] {});
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp(&state);
    state.ext.workloadQueue = &queue;
    state.ext.interpreter = &interpreter;
    state.ext.enhancementConfig = &enhancement;
    interpreter.setup(&state);
    interpreter.rsp = &rsp;
    Prism::GBI& gbi = interpreter.gbiManager.slot(Prism::MicrocodeFamily::S2DEX2);
    gbi.family = Prism::MicrocodeFamily::S2DEX2;
    Prism::GBI_RDP::setup(&gbi, true);
    Prism::GBI_S2DEX2::setup(&gbi);
    interpreter.currentGBI = &gbi;
    rsp.setGBI(&gbi);

    auto writer = [&](std::uint32_t a) { return dl::Writer(memory.rdram(), runtime::guest_base + a); };
    std::vector<std::uint16_t> image(320 * 240);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint16_t(i * 3 + 1);
    writer(imageAddress).texels16(image);
    writer(objectAddress).objTxtr({s2d::OBJLT_TXTRBLOCK, imageAddress, 0, 255, 0x400, 0, 1, 0xFF});
    s2d::Background bg;
    bg.imageW = 320 * 4;
    bg.imageH = 240 * 4;
    bg.frameW = 320 * 4;
    bg.frameH = 240 * 4;
    bg.imagePtr = imageAddress;
    bg.imageSiz = 2;
    // The copy command takes this field as a band height in quarter rows: 16 rows here, so the 240
    // rows make 15 bands.
    bg.scaleH = 16 * 4;
    writer(copyAddress).background(bg);
    // The scaled command takes the same field as a step with 0x400 for one texel per pixel, so
    // 0x300 advances three quarters of a texel.
    bg.scaleW = bg.scaleH = 0x300;
    writer(scaledAddress).background(bg);
    bg.imageFlip = 1;
    bg.scaleW = bg.scaleH = 0x400;
    writer(fastAddress).background(bg);
    const auto rect = s2d::texRectList(true, {.ulx = 8, .uly = 8, .lrx = 64, .lry = 64, .dsdx = 0x400, .dtdy = 0x400});
    writer(listAddress).put({rdp::setColorImage(0, 2, 320, 0x200000), rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4),
                             s2d::objRenderMode(true, 0x8), s2d::objLoadTxtr(true, objectAddress),
                             s2d::bgCopy(true, copyAddress), s2d::bg1Cyc(true, scaledAddress),
                             s2d::bg1Cyc(true, fastAddress), rect[0], rect[1], rect[2], s2d::endList(true)});

    for (int frame = 0; frame < 100; ++frame) {
        state.reset();
        queue.writeSlot().reset();
        // Clears the object status words. Without it the record's flag would still match from
        // frame 0 and its load would be skipped.
        Prism::GBI_S2DEX2::reset(&state);
        enhancement.s2dexFramebufferFastPath = (frame % 2) == 0;
        interpreter.processDisplayLists(listAddress, reinterpret_cast<Prism::DisplayList*>(memory.rdram() + listAddress));
        state.flush();
        // Frame 0 ran with the fast path and frame 1 without it, so both have had a warm-up before
        // the remaining 98 frames are counted.
        if (frame == 1) {
            allocations = 0;
            counting = true;
        }
    }
    // Stopped before the checks, whose own allocations must not count.
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    // The frames did run: loads and rectangles of every command.
    EXPECT_GT(queue.writeSlot().drawData.loadOperations.size(), 20u);
    // The slot is reset at the start of a frame, so these sizes belong to frame 99 alone.
    EXPECT_GT(queue.writeSlot().drawData.triPositions.size(), 20u * 24u);
}

}  // namespace
