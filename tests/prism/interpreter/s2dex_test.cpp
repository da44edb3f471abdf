// The sprite microcodes' decoders: object texture loads with their status
// words, unscaled backgrounds in TMEM bands and scaled backgrounds checked by
// sampling what each band's rectangle reads from TMEM.
#include "prism/prism_gbi_s2dex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"
#include "support/tmem_reference.hpp"

namespace {

namespace dl = test_support::dl;
namespace s2d = test_support::dl::s2dex;
namespace rdp = test_support::dl::rdp;
using Prism::DisplayList;
using Prism::LoadOperation;
using Prism::MicrocodeFamily;

// The tests write sprite records and short display lists into guest memory, walk them through the
// interpreter and inspect what is left behind: load operations and draw calls in the workload,
// registers in the RSP and RDP state. That state lasts from one walk to the next within a test, so
// tests compare against counts taken earlier or clear what they reuse. A recorded load does not
// show what TMEM ends up holding, so loads are replayed on an RDP, and the bytes are compared with
// a reference or sampled pixel by pixel.
constexpr std::uint32_t spriteListAddress = 0x2000, recordAddress = 0x3000, imageAddress = 0x100000;

// GoogleTest builds a new fixture for each test, so walks within one test share guest memory,
// registers and workload, while separate tests share nothing through it.
class S2DEXTest : public ::testing::Test {
protected:
    S2DEXTest() : state(memory.rdram(), &mi, [] {}), rsp(&state) {
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        enhancement.rectFixLRWithScissor = false;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        // Segment 2 starts 0x1000 below the image, so the segmented address 0x02001000 used in the
        // records resolves to 0xFF000 + 0x1000 = imageAddress. A decoder that skipped the segment
        // table would give a different address.
        rsp.setSegment(2, imageAddress - 0x1000);
    }

    // Fills the family's slot on first use and returns the same table afterwards. The family field
    // doubles as the "already set up" mark, so it must be written along with the setup calls. The
    // RDP commands go in first and the family's own setup runs on top of them.
    Prism::GBI& gbi(bool s2dex2) {
        const MicrocodeFamily family = s2dex2 ? MicrocodeFamily::S2DEX2 : MicrocodeFamily::S2DEX;
        Prism::GBI& g = interpreter.gbiManager.slot(family);
        if (g.family == MicrocodeFamily::None) {
            g.family = family;
            Prism::GBI_RDP::setup(&g, true);
            Prism::builtInGBISetups().family[std::size_t(family)](&g);
        }
        return g;
    }

    // Runs one list from start to end: puts a colour image command in front, appends the family's
    // end command, writes the list over the previous one and flushes so that pending draws reach
    // the workload. Nothing is reset, so calls, loads, scissor and status words carry over into
    // the next walk. The vector is taken by value, so the caller's commands stay as they were.
    void walk(bool s2dex2, std::vector<dl::Command> commands) {
        interpreter.currentGBI = &gbi(s2dex2);
        rsp.setGBI(interpreter.currentGBI);
        commands.insert(commands.begin(), rdp::setColorImage(0, 2, 320, 0x200000));
        commands.push_back(s2d::endList(s2dex2));
        dl::Writer(memory.rdram(), runtime::guest_base + spriteListAddress).put(commands);
        interpreter.processDisplayLists(spriteListAddress,
                                        reinterpret_cast<DisplayList*>(memory.rdram() + spriteListAddress));
        state.flush();
    }

    dl::Writer writer(std::uint32_t physical) { return dl::Writer(memory.rdram(), runtime::guest_base + physical); }

    // Distinct-looking image bytes.
    void fillImage(std::uint32_t bytes) {
        // A fixed seed makes the bytes the same on every run, and unsigned overflow in the step
        // below is well defined. The top byte is stored because the low bits of such a generator
        // repeat with short periods.
        std::uint32_t x = 0x2468ACE1;
        for (std::uint32_t i = 0; i < bytes; ++i) {
            x = x * 1664525u + 1013904223u;
            memory.rdram()[imageAddress + i] = std::uint8_t(x >> 24);
        }
    }

    Prism::Workload& workload() { return queue.writeSlot(); }
    std::vector<LoadOperation>& loads() { return workload().drawData.loadOperations; }

    // Every call's rectangle with its load range, in drawing order.
    std::vector<const Prism::DrawCall*> calls() {
        // The pointers lead into the workload's own storage, so fetch the list again after another
        // walk instead of keeping an old one.
        std::vector<const Prism::DrawCall*> out;
        Prism::Workload& w = workload();
        for (std::uint32_t p = 0; p < w.fbPairCount; ++p) {
            for (std::uint32_t q = 0; q < w.fbPairs[p].projectionCount; ++q) {
                const Prism::Projection& projection = w.fbPairs[p].projections[q];
                for (std::uint32_t c = 0; c < projection.gameCallCount; ++c) out.push_back(&projection.gameCalls[c].callDesc);
            }
        }
        return out;
    }

    // Declaration order matters here: members are constructed top to bottom, state takes pointers
    // into memory and mi, and rsp takes the address of state.
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::State state;
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp;
};

// Carries out a recorded load on the given RDP, using the tile and image stored with the operation
// and not whatever the RDP has set at that moment. Loads can therefore be replayed after the walk,
// but they must go in recorded order because later ones overwrite TMEM.
void replay(Prism::RDP& rdp, const LoadOperation& op) {
    switch (op.type) {
        case LoadOperation::Type::Tile: rdp.loadTileOperation(op.tile, op.texture, false); break;
        case LoadOperation::Type::Block: rdp.loadBlockOperation(op.tile, op.texture, false); break;
        case LoadOperation::Type::TLUT: rdp.loadTLUTOperation(op.tile, op.texture, false); break;
    }
}

// The counterpart of replay: the same operation goes through the test support's own TMEM model, so
// the two results can be compared byte for byte.
void reference(test_support::TmemImage& tmem, const std::uint8_t* rdram, const LoadOperation& op) {
    switch (op.type) {
        case LoadOperation::Type::Tile: test_support::tmem_reference_tile(tmem, rdram, op.tile, op.texture); break;
        case LoadOperation::Type::Block: test_support::tmem_reference_block(tmem, rdram, op.tile, op.texture); break;
        case LoadOperation::Type::TLUT: test_support::tmem_reference_tlut(tmem, rdram, op.tile, op.texture); break;
    }
}

// --- Object loads -------------------------------------------------------------

struct ObjectCase {
    const char* what;
    // The initialisers below give type, image, TMEM word, tsize, tline, sid, flag and mask, in
    // that order.
    s2d::ObjTxtr record;
    LoadOperation::Type type;
    // The tile and image the load must use.
    std::uint8_t fmt, siz;
    // Here lrs and lrt are the values expected in the recorded load command. For the block case
    // tsize 63 becomes lrs 63 << 2 = 252, and the record's 0x800 arrives unchanged as lrt.
    std::uint16_t line, tmem, lrs, lrt;
};

TEST_F(S2DEXTest, ObjectLoadsReplayAsTheReference) {
    fillImage(0x10000);
    const ObjectCase cases[] = {
        // 256 16-bit texels in one block at TMEM word 0x40, dxt 0x800.
        {"block", {s2d::OBJLT_TXTRBLOCK, 0x02001000, 0x40, 63, 0x800, 0, 1, 0xFF}, LoadOperation::Type::Block,
         0, 2, 0, 0x40, 63 << 2 | 0, 0x800},
        // A tile 32 texels wide (tsize = 15 : 32 x 2 bytes / 4 - 1) and 8 rows.
        {"tile", {s2d::OBJLT_TXTRTILE, 0x02001000, 0x80, 15, (7 << 2) << 0 | 0, 4, 1, 0xFF},
         LoadOperation::Type::Tile, 0, 2, 0, 0x80, 15 << 2, 7 << 2},
        // A 16-entry palette at TMEM word 0x100.
        {"palette", {s2d::OBJLT_TLUT, 0x02001200, 0x100, 15, 0, 8, 1, 0xFF}, LoadOperation::Type::TLUT,
         0, 2, 0, 0x100, 15 << 2, 0},
    };
    for (const bool s2dex2 : {false, true}) {
        for (const ObjectCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (s2dex2 ? " S2DEX2" : " S2DEX"));
            // The cases repeat their sid, flag and mask for the second family. Without this reset
            // the status words set in the first pass would match, and the load would be skipped.
            Prism::GBI_S2DEX2::reset(&state);
            loads().clear();
            // The range over the load operations has to go back to empty together with the vector,
            // or it would still describe entries that were just cleared.
            workload().drawRange(Prism::DrawDataRange::LoadOperations) = {};
            writer(recordAddress).objTxtr(c.record);
            walk(s2dex2, {s2d::objLoadTxtr(s2dex2, recordAddress)});
            ASSERT_EQ(loads().size(), 1u);
            const LoadOperation& op = loads()[0];
            EXPECT_EQ(op.type, c.type);
            // Undoes the segment by hand: the palette's 0x02001200 gives 0x1200 - 0x1000, so the
            // load must start 0x200 bytes into the image.
            EXPECT_EQ(op.texture.address, imageAddress + (c.record.image & 0xFFFF) - 0x1000);
            EXPECT_EQ(op.texture.siz, 2);
            EXPECT_EQ(op.texture.width, c.record.tsize + 1);
            EXPECT_EQ(op.tile.tmem, c.tmem);
            EXPECT_EQ(op.command.lrs, c.lrs);
            EXPECT_EQ(op.command.lrt, c.lrt);
            test_support::TmemImage expected;
            // Both TMEM copies start from the same pattern, so the comparison also catches bytes
            // written outside the area the load should touch.
            for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = state.rdp->TMEM[i] = std::uint8_t(i * 7);
            reference(expected, memory.rdram(), op);
            replay(*state.rdp, op);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), state.rdp->TMEM.begin()));
        }
    }
}

TEST_F(S2DEXTest, ObjectLoadStatusWords) {
    // Sid 4 is a byte offset and selects status word 1. Flag 0x10 under mask 0xF0 means the load
    // is skipped once bits 4 to 7 of that word hold 1.
    s2d::ObjTxtr record{s2d::OBJLT_TXTRBLOCK, 0x02001000, 0, 63, 0x800, 4, 0x10, 0xF0};
    writer(recordAddress).objTxtr(record);
    walk(true, {s2d::objLoadTxtr(true, recordAddress)});
    EXPECT_EQ(loads().size(), 1u);
    EXPECT_EQ(state.rsp->objTextureStatus[1], 0x10u);
    // The same sid, flag and mask: nothing.
    walk(true, {s2d::objLoadTxtr(true, recordAddress), s2d::objLoadTxtr(true, recordAddress)});
    EXPECT_EQ(loads().size(), 1u);
    // A status bit outside the mask plays no part.
    state.rsp->objTextureStatus[1] |= 0x1;
    // The word is now 0x11, but 0x11 & 0xF0 is still 0x10, which equals the flag.
    walk(true, {s2d::objLoadTxtr(true, recordAddress)});
    EXPECT_EQ(loads().size(), 1u);
    // A flag bit inside it loads again.
    record.flag = 0x30;
    writer(recordAddress).objTxtr(record);
    walk(true, {s2d::objLoadTxtr(true, recordAddress)});
    EXPECT_EQ(loads().size(), 2u);
    // Only the masked bits were replaced: (0x11 & ~0xF0) | 0x30 = 0x31, so the stray low bit
    // survives the load.
    EXPECT_EQ(state.rsp->objTextureStatus[1], 0x31u);
    // A sid beyond the four words loads every time and tracks nothing.
    record.sid = 16;
    writer(recordAddress).objTxtr(record);
    walk(true, {s2d::objLoadTxtr(true, recordAddress), s2d::objLoadTxtr(true, recordAddress)});
    // Two loads from before plus one for each of the two identical commands.
    EXPECT_EQ(loads().size(), 4u);
    EXPECT_EQ(state.rsp->objTextureStatus, (std::array<std::uint32_t, 4>{0, 0x31, 0, 0}));
    // S2DEX2's reset clears the words and the record; S2DEX's only the render mode.
    state.rsp->objRenderMode = 8;
    Prism::GBI_S2DEX::reset(&state);
    EXPECT_EQ(state.rsp->objRenderMode, 0u);
    EXPECT_EQ(state.rsp->objTextureStatus[1], 0x31u);
    Prism::GBI_S2DEX2::reset(&state);
    EXPECT_EQ(state.rsp->objTextureStatus, (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(state.rsp->objRecord, (std::array<std::uint8_t, 256>{}));
}

// An object type that is none of the three load kinds still goes through the shared first half of
// the decoder: the image gets width tsize + 1 = 32 and tile 7 gets the TMEM word, but no load is
// recorded.
TEST_F(S2DEXTest, OtherTypesSetTheImageAndTileOnly) {
    s2d::ObjTxtr record{0x35, 0x02001000, 0x20, 31, 0, 0, 1, 0xFF};
    writer(recordAddress).objTxtr(record);
    walk(false, {s2d::objLoadTxtr(false, recordAddress)});
    EXPECT_TRUE(loads().empty());
    EXPECT_EQ(state.rdp->texture.address, imageAddress);
    EXPECT_EQ(state.rdp->texture.width, 32);
    EXPECT_EQ(state.rdp->tiles[7].tmem, 0x20);
}

TEST_F(S2DEXTest, LengthFieldOfFFCopiesNothing) {
    s2d::ObjTxtr record{s2d::OBJLT_TXTRBLOCK, 0x02001000, 0, 63, 0x800, 0, 1, 0xFF};
    writer(recordAddress).objTxtr(record);
    // Each byte of the record buffer holds its own index, so a copy of any length would be visible
    // against the saved contents.
    for (std::size_t i = 0; i < 256; ++i) state.rsp->objRecord[i] = std::uint8_t(i);
    const auto before = state.rsp->objRecord;
    // The walk asks for the full 256 bytes, the length whose field is the 0xFF of the test's name.
    walk(false, {s2d::objLoadTxtr(false, recordAddress, 256)});
    EXPECT_EQ(state.rsp->objRecord, before);
    // A 24-byte record copies exactly 24 bytes.
    walk(false, {s2d::objLoadTxtr(false, recordAddress, 24)});
    EXPECT_NE(state.rsp->objRecord[0], before[0]);
    // Bytes 0 to 23 belong to the record; byte 24 is the first one past it and must keep its old
    // value.
    EXPECT_EQ(state.rsp->objRecord[24], before[24]);
}

TEST_F(S2DEXTest, SmallCommands) {
    walk(false, {s2d::objRenderMode(false, 0x8)});
    EXPECT_EQ(state.rsp->objRenderMode, 0x8u);
    walk(true, {s2d::objRenderMode(true, 0x18)});
    EXPECT_EQ(state.rsp->objRenderMode, 0x18u);
    // Move-word index 8 is ignored, the others are the family's.
    walk(false, {s2d::moveWord(false, 8, 0, 0x1234), s2d::moveWord(false, 6, 3 * 4, 0x5000)});
    // The offset of a segment move is in bytes, so 3 * 4 selects segment 3.
    EXPECT_EQ(state.rsp->segments[3], 0x5000u);
    EXPECT_EQ(state.rsp->fog.mul, 0.0f);
    walk(true, {s2d::moveWord(true, 8, 0, 0x1234), s2d::moveWord(true, 6, 4 * 4, 0x6000)});
    // A different segment and value from the first walk, so this check cannot pass on what S2DEX
    // left behind.
    EXPECT_EQ(state.rsp->segments[4], 0x6000u);
    EXPECT_EQ(state.rsp->fog.mul, 0.0f);
}

// The expected opcodes run 0xF0, 0, 0xF2. Each differs from the one before, so a control command
// that was ignored would show up as a stale value.
TEST_F(S2DEXTest, ExtendedControlReachesTheNoOpHook) {
    walk(false, {dl::f3d::extendedControl(1, 0xF0)});
    EXPECT_EQ(state.extendedOpcode(), 0xF0);
    walk(true, {dl::f3dex2::extendedControl(2, 0)});
    EXPECT_EQ(state.extendedOpcode(), 0);
    walk(true, {dl::f3dex2::extendedControl(1, 0xF2)});
    EXPECT_EQ(state.extendedOpcode(), 0xF2);
}

TEST_F(S2DEXTest, HalfWordZeroDrawsARectangleOnlyBeforeTheFirstHalfWord) {
    // The scissor stays in force for the later walks because walk resets nothing.
    walk(false, {rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4)});
    const rdp::TexRect r{.ulx = 16, .uly = 16, .lrx = 64, .lry = 48, .tile = 0, .s = 0, .t = 0, .dsdx = 0x400,
                         .dtdy = 0x400};
    for (const bool s2dex2 : {false, true}) {
        // The rectangle is spread over three commands. Leaving out rect[1], as the second walk
        // does, means rect[0] is no longer followed by the half-word it needs.
        const auto rect = s2d::texRectList(s2dex2, r);
        const std::size_t before = calls().size();
        walk(s2dex2, {rect[0], rect[1], rect[2]});
        ASSERT_EQ(calls().size(), before + 1);
        EXPECT_EQ(calls().back()->rect.lrx, 64);
        // Followed by anything else, it does nothing.
        walk(s2dex2, {rect[0], rect[2]});
        EXPECT_EQ(calls().size(), before + 1);
    }
}

// --- Unscaled backgrounds -------------------------------------------------------

TEST_F(S2DEXTest, BackgroundCopyDrawsWholeBands) {
    enhancement.s2dexFramebufferFastPath = false;
    struct Case {
        const char* what;
        // Both are in quarter rows, and band is the raw field as written to the record, before any
        // halving for colour-indexed images.
        std::uint16_t imageH, band;
        std::uint8_t fmt;
        int bands;
    };
    // Band heights in 10.2 rows; a colour-indexed image halves the field.
    const Case cases[] = {
        {"2.5 bands draw two", 40 * 4, 16 * 4, 0, 2},
        {"less than a band draws none", 10 * 4, 16 * 4, 0, 0},
        {"band 0 draws none", 40 * 4, 0, 0, 0},
        {"a band below the divisor is 0", 40 * 4, 1, 2, 0},
        {"exactly three", 48 * 4, 16 * 4, 0, 3},
        {"colour-indexed: the field halved", 40 * 4, 32 * 4, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        walk(false, {rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4)});
        const std::size_t callsBefore = calls().size();
        const std::size_t spritesBefore = workload().spriteCommands.size();
        s2d::Background bg;
        bg.imageW = 64 * 4;
        bg.imageH = c.imageH;
        bg.frameX = 10 * 4;
        bg.frameY = 20 * 4;
        bg.frameW = 64 * 4;
        bg.frameH = c.imageH;
        bg.imagePtr = imageAddress;
        bg.imageFmt = c.fmt;
        bg.imageSiz = 2;
        bg.scaleH = c.band;
        writer(recordAddress).background(bg);
        walk(false, {s2d::bgCopy(false, recordAddress)});
        auto drawn = calls();
        // The workload still holds the calls of earlier cases, so only those added by this walk
        // are kept.
        drawn.erase(drawn.begin(), drawn.begin() + std::ptrdiff_t(callsBefore));
        ASSERT_EQ(int(drawn.size()), c.bands);
        // Mirrors the decoder's halving: a field of 128 with format 2 gives 64, hence two bands in
        // 160. A field of 1 gives 0, which must draw nothing and must not be used as a divisor.
        const int band = c.band / (c.fmt == 2 ? 2 : 1);
        for (int i = 0; i < c.bands; ++i) {
            const Prism::DrawCall& call = *drawn[std::size_t(i)];
            EXPECT_EQ(call.rect.ulx, bg.frameX);
            EXPECT_EQ(call.rect.uly, bg.frameY + band * i);
            EXPECT_EQ(call.rect.lrx, bg.frameX + bg.frameW - 4);
            // The corners of a copy rectangle are inclusive, hence the 4 quarter pixels taken off.
            // With a band of 64 the first runs from 80 to 140 and the second starts at 144.
            EXPECT_EQ(call.rect.lry, bg.frameY + band * i + band - 4);
            // The step has ten fraction bits, so 0x1000 is 4.0: copy mode handles four texels per
            // step.
            EXPECT_EQ(call.rectDsdx, 0x1000);
            ASSERT_EQ(call.loadOperationCount, 1u);
            const LoadOperation& op = loads()[call.loadOperationStart];
            // Load rows count from the top of the image while the rectangle counts from frameY, so
            // the second band of 64 loads rows 64 to 124 in quarter units.
            EXPECT_EQ(op.command.ult, band * i);
            EXPECT_EQ(op.command.lrt, band * i + band - 4);
            EXPECT_EQ(op.command.lrs, bg.imageW - 4);
            EXPECT_EQ(op.texture.width, 64);
        }
        EXPECT_EQ(workload().spriteCommands.size(), spritesBefore);
    }
}

// With the fast path on, the same 160 rows in bands of 64 still give two rectangles, but they must
// be tied together as one sprite command.
TEST_F(S2DEXTest, BackgroundCopyFastPathGroupsItsBands) {
    enhancement.s2dexFramebufferFastPath = true;
    walk(false, {rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4)});
    s2d::Background bg;
    bg.imageW = 64 * 4;
    bg.imageH = 40 * 4;
    bg.frameW = 64 * 4;
    bg.frameH = 40 * 4;
    bg.imagePtr = imageAddress;
    bg.imageSiz = 2;
    bg.scaleH = 16 * 4;
    writer(recordAddress).background(bg);
    walk(false, {s2d::bgCopy(false, recordAddress)});
    // Neither a replacement nor a framebuffer holds the image: the bands are
    // drawn as one sprite group named by the image's hash.
    EXPECT_EQ(calls().size(), 2u);
    ASSERT_EQ(workload().spriteCommands.size(), 1u);
    EXPECT_EQ(workload().spriteCommands[0].callCount, 2u);
    EXPECT_NE(workload().spriteCommands[0].id, 0u);
    // The group is closed after the last band; an id left set would draw later rectangles into it.
    EXPECT_EQ(state.spriteCommandId, 0u);
}

// --- Scaled backgrounds, by sampling --------------------------------------------

struct ScaledCase {
    const char* what;
    // Texels advanced per screen pixel, times 1024: 0x200 doubles the picture and 0x800 halves it.
    std::uint16_t scale;
    bool flip = false;
    // The image origin is in 1/32 texel, unlike the frame fields, which are in quarter pixels.
    std::uint16_t imageX = 0, imageY = 0;
    std::int16_t frameX = 8 * 4, frameY = 4 * 4;
    // Zero stands for "as large as the whole scaled image"; the test works the size out from the
    // scale.
    std::uint16_t frameW = 0, frameH = 0;
    // Left, top, right and bottom in quarter pixels.
    std::array<int, 4> scissor = {0, 0, 320 * 4, 240 * 4};
    bool fastPath = false;
    std::uint32_t objRenderMode = 0;
};

class ScaledBackground : public S2DEXTest, public ::testing::WithParamInterface<ScaledCase> {};

// Image texel (x, y) of a 16-bit image W texels wide holds y * W + x + 1.
constexpr int imageW = 80, imageH = 60;

// Reads one 16-bit texel as tile 0 would, without filtering. It takes whole texel coordinates and
// depends on tile 0 and TMEM of the given RDP being set up beforehand.
std::uint16_t texelAt(const Prism::RDP& rdp, std::int64_t s, std::int64_t t) {
    const Prism::LoadTile& tile = rdp.tiles[0];
    // Tile 0 mirrors with a 15-bit mask: a negative coordinate reads mirrored.
    const auto mirrored = [](std::int64_t v) {
        // With bit 15 set the coordinate is inverted, so -1 reads texel 0 and -2 reads texel 1.
        const std::int64_t m = v & 0xFFFF;
        return (m & 0x8000) != 0 ? (~m & 0x7FFF) : (m & 0x7FFF);
    };
    s = mirrored(s);
    t = mirrored(t);
    // Both tmem and line count 8-byte words. With tmem 0 and a line of 20 words, texel (3, 1) lies
    // at 160 + 6 = 166, and the swap below moves it to 162.
    std::int64_t a = std::int64_t(tile.tmem) * 8 + t * std::int64_t(tile.line) * 8 + s * 2;
    // Odd rows are held in TMEM with the two 4-byte halves of each word exchanged.
    if ((t & 1) != 0) a ^= 4;
    a &= 0xFFF;
    return std::uint16_t(rdp.TMEM[std::size_t(a)] << 8 | rdp.TMEM[std::size_t(a + 1) & 0xFFF]);
}

// Works out the screen rectangle and the wanted texel of each pixel from the record alone, then
// checks that the bands cover that rectangle without gaps and that sampling TMEM through their
// coordinates yields those texels.
TEST_P(ScaledBackground, EveryPixelReadsTheImageTexel) {
    const ScaledCase& c = GetParam();
    enhancement.s2dexFramebufferFastPath = c.fastPath;
    std::vector<std::uint16_t> image(imageW * imageH);
    // The values run from 1 to 4800 without repeats, so a texel read back names its own position,
    // and 0 is none of them.
    for (int i = 0; i < imageW * imageH; ++i) image[std::size_t(i)] = std::uint16_t(i + 1);
    writer(imageAddress).texels16(image);

    s2d::Background bg;
    bg.imageX = c.imageX;
    bg.imageY = c.imageY;
    bg.imageW = imageW * 4;
    bg.imageH = imageH * 4;
    bg.frameX = c.frameX;
    bg.frameY = c.frameY;
    // A scale of 0 behaves as 1, which is 1/1024 texel per pixel. Over the 80 by 40 frame of that
    // case the position never reaches 1024, so all pixels read the first texel.
    const int scale = c.scale == 0 ? 1 : c.scale;
    // At three quarters the width is 320 * 1024 / 768 = 426 quarter pixels. At a scale of 1 the
    // result would not fit 16 bits, so that case must give its own frame size.
    bg.frameW = c.frameW != 0 ? c.frameW : std::uint16_t(imageW * 4 * 1024 / scale);
    bg.frameH = c.frameH != 0 ? c.frameH : std::uint16_t(imageH * 4 * 1024 / scale);
    bg.imagePtr = imageAddress;
    bg.imageSiz = 2;
    bg.imageFlip = c.flip ? 1 : 0;
    bg.scaleW = c.scale;
    bg.scaleH = c.scale;
    writer(recordAddress).background(bg);
    walk(true, {rdp::setScissor(0, std::uint32_t(c.scissor[0]), std::uint32_t(c.scissor[1]),
                                std::uint32_t(c.scissor[2]), std::uint32_t(c.scissor[3])),
                s2d::objRenderMode(true, c.objRenderMode), s2d::bg1Cyc(true, recordAddress)});

    // The screen rectangle: frame, scaled image extent and scissor, in whole rows.
    const std::int64_t scaledW = ((std::int64_t(bg.imageW) * 1024 / scale) - 1) & ~3;
    const std::int64_t scaledH = ((std::int64_t(bg.imageH) * 1024 / scale) - 1) & ~3;
    const std::int64_t visW = std::min<std::int64_t>(bg.frameW, scaledW);
    const std::int64_t visH = std::min<std::int64_t>(bg.frameH, scaledH);
    // A mirrored image narrower than its frame sits against the right edge: 32 + 400 - 316 = 116
    // in the mirrored case.
    const std::int64_t left = c.flip ? bg.frameX + bg.frameW - visW : bg.frameX;
    const std::int64_t ulx = std::max<std::int64_t>(left, c.scissor[0]);
    const std::int64_t lrx = std::min<std::int64_t>(left + visW, c.scissor[2]);
    const std::int64_t uly = std::max<std::int64_t>(bg.frameY, c.scissor[1]);
    const std::int64_t lry = std::min<std::int64_t>(bg.frameY + visH, c.scissor[3]);

    const auto drawn = calls();
    // An empty intersection must leave no trace: neither a rectangle nor a sprite group.
    if (lrx <= ulx || lry <= uly) {
        EXPECT_TRUE(drawn.empty());
        EXPECT_TRUE(workload().spriteCommands.empty());
        return;
    }
    ASSERT_FALSE(drawn.empty());
    // Each band has to begin on the row where the previous one ended, and the last must end at the
    // bottom of the visible area. A gap, an overlap or a missing band breaks this chain.
    std::int64_t nextRow = uly >> 2;
    std::size_t replayed = 0;
    for (const Prism::DrawCall* call : drawn) {
        EXPECT_EQ(call->rect.ulx, ulx);
        EXPECT_EQ(call->rect.lrx, lrx);
        EXPECT_EQ(call->rect.uly >> 2, nextRow);
        nextRow = call->rect.lry >> 2;
        // Replay the loads up to this band's rectangle, as the full synchronisation would.
        for (; replayed < call->loadOperationStart + call->loadOperationCount; ++replayed) {
            replay(*state.rdp, loads()[replayed]);
        }
    }
    EXPECT_EQ(nextRow, lry >> 2);

    // Sample each band's pixels through its rectangle's coordinates.
    replayed = 0;
    // A second RDP starts the loads over, because the first already holds the last band's TMEM.
    // Replaying up to each call and sampling before going on shows what that band's rectangle
    // would read.
    Prism::RDP scratch(&state);
    int exact = 0, neighbour = 0;
    const std::vector<float>& tex = workload().drawData.triTexcoords;
    std::size_t quad = 0;
    for (const Prism::DrawCall* call : drawn) {
        for (; replayed < call->loadOperationStart + call->loadOperationCount; ++replayed) {
            replay(scratch, loads()[replayed]);
        }
        // Replaying loads does not set up the tile used for drawing, so it is taken from the state
        // the list left behind.
        scratch.tiles[0] = state.rdp->tiles[0];
        // A rectangle has 12 texture coordinate values, and its first pair is the upper left
        // corner. Multiplying by 32 gives units of 1/32 texel. The index advances once per call,
        // which relies on each call drawing one rectangle.
        const std::int64_t s0 = std::int64_t(tex[quad * 12] * 32.0f), t0 = std::int64_t(tex[quad * 12 + 1] * 32.0f);
        ++quad;
        for (std::int64_t py = call->rect.uly >> 2; py < call->rect.lry >> 2; ++py) {
            for (std::int64_t px = call->rect.ulx >> 2; px < call->rect.lrx >> 2; ++px) {
                const std::int64_t i = px - (call->rect.ulx >> 2), j = py - (call->rect.uly >> 2);
                // Start and step meet at 1/1024 texel. With s0 = 32, a step of 0x200 and i = 3
                // this is (1024 + 1536) >> 10 = 2. The shift rounds down for negative values too,
                // which the mirrored reads depend on.
                const std::int64_t s = (s0 * 32 + i * call->rectDsdx) >> 10;
                const std::int64_t t = (t0 * 32 + j * call->rectDtdy) >> 10;
                const std::uint16_t got = texelAt(scratch, s, t);
                // The image texel the record selects for this pixel.
                const std::int64_t column = c.flip ? (bg.frameX + bg.frameW) / 4 - 1 - px : px - bg.frameX / 4;
                const std::int64_t row = py - bg.frameY / 4;
                // The origin goes from 1/32 to 1/1024 texel. In the scissor case pixel 40 is
                // column 32, and 32 * 0x200 = 16384 selects texel 16.
                const std::int64_t x1024 = std::int64_t(c.imageX) * 32 + column * scale;
                const std::int64_t y1024 = std::int64_t(c.imageY) * 32 + row * scale;
                // The image is one run of rows in memory: past the right edge the
                // next row goes on, past the last row the first.
                const auto texel = [&](std::int64_t xx, std::int64_t yy) {
                    // Column 85 of row 25 is 25 * 80 + 85 = 2085, which is column 5 of row 26. The
                    // second modulo handles a neighbour at -1, turning it into 4799, the last
                    // texel.
                    const std::int64_t n = imageW * imageH;
                    return std::uint16_t(((yy * imageW + xx) % n + n) % n + 1);
                };
                const std::uint16_t want = texel(x1024 >> 10, y1024 >> 10);
                if (got == want) {
                    ++exact;
                    continue;
                }
                // Steps that are multiples of half a texel must match exactly. Others, such as
                // 0x300, may land one texel further on where a position is rounded, so only the
                // next texels in reading direction are accepted.
                const bool integral = (scale & 0x1FF) == 0 || scale == 0x400;
                ASSERT_FALSE(integral) << "pixel " << px << ", " << py << " read " << got << ", not " << want;
                const std::uint16_t next = texel((x1024 >> 10) + (c.flip ? -1 : 1), y1024 >> 10);
                const std::uint16_t below = texel(x1024 >> 10, (y1024 >> 10) + 1);
                const std::uint16_t diagonal = texel((x1024 >> 10) + (c.flip ? -1 : 1), (y1024 >> 10) + 1);
                // A failed assertion leaves the test at once, so one bad pixel is reported instead
                // of thousands.
                ASSERT_TRUE(got == next || got == below || got == diagonal)
                    << "pixel " << px << ", " << py << " read " << got << ", not " << want;
                ++neighbour;
            }
        }
    }
    // Without this, a picture shifted by one texel throughout could pass on accepted neighbours
    // alone.
    EXPECT_GT(exact, 0);
}

// The cases vary one aspect at a time: scale, mirroring, an origin that runs past the image edges,
// clipping, the fast path and the render mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaledBackground,
    ::testing::Values(ScaledCase{.what = "one to one", .scale = 0x400},
                      ScaledCase{.what = "doubled", .scale = 0x200},
                      ScaledCase{.what = "halved", .scale = 0x800},
                      ScaledCase{.what = "three quarters", .scale = 0x300},
                      ScaledCase{.what = "scale 0 as 1", .scale = 0, .frameW = 80 * 4, .frameH = 40 * 4},
                      ScaledCase{.what = "mirrored", .scale = 0x400, .flip = true, .frameW = 100 * 4},
                      ScaledCase{.what = "origin wraps in x and y", .scale = 0x400, .imageX = 30 * 32,
                                 .imageY = 25 * 32, .frameW = 80 * 4, .frameH = 60 * 4},
                      ScaledCase{.what = "scissor clips", .scale = 0x200, .scissor = {40 * 4, 30 * 4, 120 * 4, 90 * 4}},
                      ScaledCase{.what = "frame outside the scissor", .scale = 0x400,
                                 .scissor = {200 * 4, 200 * 4, 220 * 4, 220 * 4}},
                      ScaledCase{.what = "fast path on", .scale = 0x400, .fastPath = true},
                      ScaledCase{.what = "bilinear", .scale = 0x400, .objRenderMode = 0x8}),
    [](const ::testing::TestParamInfo<ScaledCase>& info) {
        std::string name = info.param.what;
        // Test names may not contain spaces or punctuation, so "one to one" becomes one_to_one.
        // Two descriptions that differ only in such characters would clash. The cast is needed
        // because isalnum is undefined for negative char values.
        std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

}  // namespace
