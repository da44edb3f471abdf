// The RDP command decoder: raw triangles rebuilt from their coefficient
// blocks, texture rectangles in both forms and the register commands.
#include "prism/prism_gbi_rdp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "guest/guest_memory.hpp"
#include "prism/interpreter/recording_rsp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace {

namespace dl = test_support::dl;
using Prism::DisplayList;

// Calls the decoder functions directly, without a list walk or microcode. The interpreter and the
// queue are there because the state reaches them through its ext pointers. Memory and mi come
// before the state, which is built from them.
class RDPDecoderTest : public ::testing::Test {
protected:
    RDPDecoderTest() : state(memory.rdram(), &mi, [] {}) {
        state.ext.interpreter = &interpreter;
        state.ext.workloadQueue = &queue;
        interpreter.setup(&state);
    }

    // Writes the commands at 0x10000 and gives their host address.
    DisplayList* place(const std::vector<dl::Command>& commands) {
        // There is one fixed place, so each call overwrites the list of the one before it and a
        // pointer from an earlier call then shows the new commands.
        dl::Writer(memory.rdram(), runtime::guest_base + 0x10000).put(commands);
        return reinterpret_cast<DisplayList*>(memory.rdram() + 0x10000);
    }
    // The command is a lone copy on the stack with nothing behind it. This suits only handlers
    // that read a single command; texture rectangles and triangles, which read on, have to go
    // through place().
    void run(Prism::GBIHandler handler, const dl::Command& c) {
        DisplayList command{c.w0, c.w1};
        DisplayList* p = &command;
        handler(&state, &p);
    }

    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::WorkloadQueue queue;
    Prism::Interpreter interpreter;
};

// Three vertices with every attribute, chosen so that each coefficient block
// carries values in its high and low halves, negative slopes included.
std::array<dl::rdp::TriangleVertex, 3> scene() {
    // The y values are whole quarters, which the edge format holds exactly, so the test can
    // compare them for equality. They also rise from 30.25 over 95.5 to 150, so the vertices are
    // already in order from top to bottom.
    return {{{.x = 120.5, .y = 30.25, .z = 0.25, .w = 2500, .s = 12.5, .t = 40, .r = 1.0, .g = 0.5, .b = 0.25, .a = 0.75},
             {.x = 40.25, .y = 95.5, .z = 0.5, .w = 4000, .s = 70, .t = 3.25, .r = 0.0, .g = 1.0, .b = 0.5, .a = 1.0},
             {.x = 200.75, .y = 150, .z = -0.25, .w = 8000, .s = 33, .t = 90.5, .r = 0.2, .g = 0.1, .b = 1.0, .a = 0.0}}};
}

TEST_F(RDPDecoderTest, RawTrianglesDecodeBackToTheirVertices) {
    auto vertices = scene();
    // The decoder gives the top vertex, the bottom one, then the middle one.
    auto sorted = vertices;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
    // With this scene the decoded order is vertex 0, vertex 2, vertex 1.
    const dl::rdp::TriangleVertex expected[3] = {sorted[0], sorted[2], sorted[1]};
    // The scratch belongs to the RDP and is filled anew by each decode, so one reference serves
    // all sixteen rounds, and each has to be checked before the next.
    const Prism::RDP::TriangleScratch& s = state.rdp->triangleScratch;

    for (int perspective = 0; perspective < 2; ++perspective) {
        // Bit 19 of the high mode word turns perspective on. The decoder needs it, since the
        // coefficients alone do not tell whether s and t were multiplied by w.
        state.rdp->otherMode.H = perspective ? (1u << 19) : 0u;
        // The bits of k are the low bits of the opcode: 4 is shade, 2 texture, 1 depth. So k = 5
        // is opcode 13, shaded with depth and without texture.
        for (int k = 0; k < 8; ++k) {
            const bool shade = k & 4, textured = k & 2, depth = k & 1;
            SCOPED_TRACE(::testing::Message() << "opcode " << (8 + k) << " perspective " << perspective);
            const auto commands = dl::rdp::triangle(vertices, shade, textured, depth, perspective, 3, 2);
            DisplayList* list = place(commands);
            DisplayList* next = Prism::GBI_RDP::decodeTriangles(&state, list, 256);
            // The decoder has to step over exactly the blocks the opcode names: 4 commands of
            // edges, plus 8 for shade, 8 for texture and 2 for depth. Opcode 8 moves on by 4 and
            // opcode 15 by 22.
            EXPECT_EQ(next, list + commands.size());
            EXPECT_EQ(s.tile, 3);
            EXPECT_EQ(s.levels, 2);
            ASSERT_GE(s.positions.size(), 12u);
            for (int v = 0; v < 3; ++v) {
                const auto& e = expected[v];
                // Edges in 16.16 over at most 150 scanlines; attributes in
                // 16.16 with their slopes carried over the same distance.
                EXPECT_NEAR(s.positions[4 * v + 0], e.x, 0.01) << v;
                EXPECT_EQ(s.positions[4 * v + 1], float(e.y)) << v;
                EXPECT_NEAR(s.positions[4 * v + 2], depth ? e.z : 0.0, 1e-5) << v;
                // w comes with the texture block, so it can be recovered only when that block is
                // present and perspective is on. Its tolerance is relative, 16 for a w of 8000,
                // because w is rebuilt from fixed-point values.
                if (textured && perspective) {
                    EXPECT_NEAR(s.positions[4 * v + 3], e.w, e.w * 0.002) << v;
                    EXPECT_NEAR(s.texcoords[2 * v + 0], e.s, 0.05) << v;
                    EXPECT_NEAR(s.texcoords[2 * v + 1], e.t, 0.05) << v;
                } else {
                    // In the other cases w is exactly 1, also for an untextured triangle with
                    // perspective on, and the texture coordinates are taken without a division.
                    EXPECT_EQ(s.positions[4 * v + 3], 1.0f) << v;
                    EXPECT_NEAR(s.texcoords[2 * v + 0], textured ? e.s : 0.0, 0.01) << v;
                    EXPECT_NEAR(s.texcoords[2 * v + 1], textured ? e.t : 0.0, 0.01) << v;
                }
                const double rgba[4] = {e.r, e.g, e.b, e.a};
                for (int c = 0; c < 4; ++c) {
                    // A block that is absent gives zeros, not the values of the triangle decoded
                    // before it.
                    EXPECT_NEAR(s.colors[4 * v + c], shade ? rgba[c] : 0.0, 1e-3) << v << " channel " << c;
                }
            }
        }
    }
}

TEST_F(RDPDecoderTest, TopAtAQuarterLineShiftsTheMajorEdge) {
    // YH = 2.25 (raw 9): top = 2 and V0.x = XH + 0.25 × DxHDy.
    const std::uint32_t words[8] = {0xC8000000u | 40u, (20u << 16) | 9u, 0, 0, 10u << 16, 2u << 16, 0, 0};
    std::vector<dl::Command> commands;
    for (int i = 0; i < 8; i += 2) commands.push_back({words[i], words[i + 1]});
    Prism::GBI_RDP::decodeTriangles(&state, place(commands), 256);
    const auto& p = state.rdp->triangleScratch.positions;
    EXPECT_FLOAT_EQ(p[0], 10.5f);
    EXPECT_FLOAT_EQ(p[1], 2.25f);
    EXPECT_FLOAT_EQ(p[4], 10.0f + 2.0f * (10.0f - 2.0f));  // x0 + DxHDy × YL
}

TEST_F(RDPDecoderTest, TrianglePointersTakeOneWholeTriangle) {
    const auto tri = dl::rdp::triangle(scene(), true, false, false, false);  // 12 words
    DisplayList* list = place(tri);
    std::vector<const DisplayList*> found;
    DisplayList* next = nullptr;
    bool incomplete = true;
    // The second argument is the number of commands available. Edges and shade take 4 + 8 = 12, so
    // this is just enough.
    Prism::GBI_RDP::getTrianglePointers(list, 12, next, found, incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], list);
    EXPECT_EQ(next, list + 12);

    // One command short: nothing is taken and next stays at the start, so the caller can try again
    // from there. The vector still held the triangle of the first call and has to be emptied.
    Prism::GBI_RDP::getTrianglePointers(list, 11, next, found, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(next, list);

    // 0xF7 masks to 0x37, which is not a triangle. That is reported as an empty result that is not
    // incomplete, so a caller can tell it from a triangle whose rest is still to come. Only one
    // command exists behind the pointer despite the 22 passed, so the opcode has to decide before
    // anything else is read.
    DisplayList notTriangle{0xF7000000u, 0};
    Prism::GBI_RDP::getTrianglePointers(&notTriangle, 22, next, found, incomplete);
    EXPECT_FALSE(incomplete);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(next, &notTriangle);
}

TEST_F(RDPDecoderTest, DisplayListTextureRectangleConsumesTwoMoreCommands) {
    Prism::GBI gbi;
    Prism::GBI_RDP::setup(&gbi, true);
    const auto rect = dl::rdp::texRectList({.lrx = 40, .lry = 40});
    std::vector<dl::Command> commands(rect.begin(), rect.end());
    commands[1].w0 = 0xDF000000u;  // opcodes of the following words are not looked at
    DisplayList* list = place(commands);
    DisplayList* p = list;
    gbi.handlers[0xE4](&state, &p);
    // The handler stops on the last command it used, not behind it. The list walk makes the final
    // step itself, as it does for handlers that leave the pointer alone.
    EXPECT_EQ(p, list + 2);
    p = list;
    gbi.handlers[0xE5](&state, &p);
    EXPECT_EQ(p, list + 2);
}

// The raw form places a command at its six-bit opcode, the display-list form at the same number
// with 0xC0 added: 0x24 becomes 0xE4 and 0x3C becomes 0xFC. The no-op is the exception and sits at
// 0x00 in both.
TEST_F(RDPDecoderTest, SetupPlacesBothForms) {
    Prism::GBI list, raw;
    Prism::GBI_RDP::setup(&list, true);
    Prism::GBI_RDP::setup(&raw, false);
    EXPECT_EQ(list.handlers[0x00], Prism::GBI_RDP::noOp);
    EXPECT_EQ(raw.handlers[0x00], Prism::GBI_RDP::noOp);
    EXPECT_EQ(list.handlers[0xE4], Prism::GBI_RDP::texrect);
    EXPECT_EQ(raw.handlers[0x24], Prism::GBI_RDP::texrectLLE);
    EXPECT_EQ(raw.handlers[0x25], Prism::GBI_RDP::texrectFlipLLE);
    EXPECT_EQ(list.handlers[0xFC], Prism::GBI_RDP::setCombine);
    EXPECT_EQ(raw.handlers[0x3C], Prism::GBI_RDP::setCombine);
    for (int op = 0x08; op <= 0x0F; ++op) {
        EXPECT_EQ(raw.handlers[op], Prism::GBI_RDP::tri);
        // Triangles are registered only in the raw form; the display-list table keeps these
        // entries free.
        EXPECT_EQ(list.handlers[0xC0 | op], nullptr);
    }
    // Gaps stay null in both forms. In the display-list form some of them are used by the
    // microcode, such as 0xE3 and 0xF1 in F3DEX2, so the RDP setup must not claim them.
    for (int op : {0x01, 0x07, 0x10, 0x23, 0x31}) {
        EXPECT_EQ(raw.handlers[op], nullptr) << op;
        EXPECT_EQ(list.handlers[0xC0 | op], nullptr) << op;
    }
}

TEST_F(RDPDecoderTest, RegisterCommandsReachTheRDP) {
    Prism::RDP& rdp = *state.rdp;
    run(Prism::GBI_RDP::setColorImage, dl::rdp::setColorImage(0, 2, 320, 0x80100000u));
    EXPECT_EQ(rdp.colorImage.width, 320);
    EXPECT_EQ(rdp.colorImage.siz, 2);
    // The top bit of the address is dropped, which leaves the offset into RDRAM.
    EXPECT_EQ(rdp.colorImage.address, 0x100000u);
    EXPECT_TRUE(rdp.colorImage.changed);
    run(Prism::GBI_RDP::setTextureImage, {0xFD000000u, 0x1000});
    // The width is stored minus one in the command, so a field of 0 means 1.
    EXPECT_EQ(rdp.texture.width, 1);
    run(Prism::GBI_RDP::setEnvColor, dl::rdp::setEnvColor(0xFF000080u));
    EXPECT_FLOAT_EQ(rdp.envColor().x, 1.0f);
    EXPECT_FLOAT_EQ(rdp.envColor().w, 128.0f / 255.0f);
    run(Prism::GBI_RDP::setPrimColor, dl::rdp::setPrimColor(16, 128, 0x00FF0000u));
    // 16 of 32 and 128 of 256 are both one half. Dividing the second by 255, as the colours are,
    // would give about 0.502 and fail here.
    EXPECT_FLOAT_EQ(rdp.primLOD().x, 0.5f);
    EXPECT_FLOAT_EQ(rdp.primLOD().y, 0.5f);
    EXPECT_FLOAT_EQ(rdp.primColor().y, 1.0f);
    run(Prism::GBI_RDP::setPrimDepth, dl::rdp::setPrimDepth(0x8000, 0));
    // Only bit 15 is set in the depth passed, and the result is zero, so that bit does not count.
    EXPECT_EQ(rdp.primDepth().x, 0.0f);
    run(Prism::GBI_RDP::setCombine, dl::rdp::setCombine(0x00FFFFFFFFFFFFFFull));
    // The second word ends up in the upper half and the first one, with its opcode byte 0xFC, in
    // the lower half. Whatever compares or decodes the value has to expect that byte.
    EXPECT_EQ(rdp.combine(), 0xFFFFFFFFFCFFFFFFull);
    run(Prism::GBI_RDP::setScissor, dl::rdp::setScissor(3, 8, 12, 1280, 960));
    EXPECT_EQ(rdp.scissorRect().ulx, 8);
    EXPECT_EQ(rdp.scissorRect().lry, 960);
    EXPECT_EQ(rdp.scissorMode(), 3);
    // Each field for s differs from its partner for t: 2 and 1, 4 and 5, 3 and 2. A decoder that
    // swaps the two axes therefore fails.
    run(Prism::GBI_RDP::setTile, dl::rdp::setTile({.fmt = 2, .siz = 1, .line = 4, .tmem = 256, .tile = 6, .palette = 9,
                                                    .cmt = 1, .maskt = 5, .shiftt = 2, .cms = 2, .masks = 4, .shifts = 3}));
    const Prism::LoadTile& t = rdp.tiles[6];
    EXPECT_EQ(t.fmt, 2);
    EXPECT_EQ(t.siz, 1);
    EXPECT_EQ(t.line, 4);
    EXPECT_EQ(t.tmem, 256);
    EXPECT_EQ(t.palette, 9);
    EXPECT_EQ(t.cmt, 1);
    EXPECT_EQ(t.maskt, 5);
    EXPECT_EQ(t.shiftt, 2);
    EXPECT_EQ(t.cms, 2);
    EXPECT_EQ(t.masks, 4);
    EXPECT_EQ(t.shifts, 3);
    run(Prism::GBI_RDP::setTileSize, dl::rdp::setTileSize(6, 4, 8, 124, 252));
    EXPECT_EQ(t.lrs, 124);
    EXPECT_EQ(t.lrt, 252);
    run(Prism::GBI_RDP::setConvert, dl::rdp::setConvert(0x1FF, 0x100, 0x1E5, 0x0AA, 0x155, 0x0F0));
    // The nine-bit values are stored without sign extension: 0x1FF stays 511 and does not become
    // -1. The third one, 0x1E5, is split across the two words and has to be joined again.
    EXPECT_EQ(rdp.convertK, (std::array<std::int32_t, 6>{0x1FF, 0x100, 0x1E5, 0x0AA, 0x155, 0x0F0}));
    run(Prism::GBI_RDP::setKeyR, dl::rdp::setKeyR(0xABC, 255, 51));
    EXPECT_FLOAT_EQ(rdp.keyCenter.x, 1.0f);
    // Centre and scale are both fractions of 255, so 51 gives 0.2.
    EXPECT_FLOAT_EQ(rdp.keyScale.x, 0.2f);
    run(Prism::GBI_RDP::setOtherMode, dl::rdp::setOtherModes(0xEF080CFF, 0x00552078));
    // The opcode byte 0xEF is removed, so H holds 24 bits. Code that tests mode bits in H can rely
    // on the top byte being zero here.
    EXPECT_EQ(rdp.otherMode.H, 0x080CFFu);
    EXPECT_EQ(rdp.otherMode.L, 0x00552078u);
}

}  // namespace

namespace {

// Load TLUT, Block and Tile: uls and ult from w0, tile, lrs and lrt from w1,
// recorded in the workload as passed.
TEST_F(RDPDecoderTest, LoadCommandsRecordTheirFields) {
    state.rdp->setTextureImage(0, 2, 64, 0x100000);
    const struct {
        Prism::GBIHandler handler;
        std::uint8_t opcode;
        Prism::LoadOperation::Type type;
    } loads[] = {{Prism::GBI_RDP::loadTLUT, 0xF0, Prism::LoadOperation::Type::TLUT},
                 {Prism::GBI_RDP::loadBlock, 0xF3, Prism::LoadOperation::Type::Block},
                 {Prism::GBI_RDP::loadTile, 0xF4, Prism::LoadOperation::Type::Tile}};
    for (const auto& load : loads) {
        // The first word carries uls = 4 and ult = 8, the second tile 5, lrs = 0xFC and lrt =
        // 0x7FF. All three loads share this layout, so one pair of words serves them all, and the
        // different values show up any swapped field.
        run(load.handler, {std::uint32_t(load.opcode) << 24 | 0x004u << 12 | 0x008u,
                           0x05u << 24 | 0x0FCu << 12 | 0x7FFu});
    }
    // The loads wait in the slot being written, in the order they were issued. That order matters,
    // since a later load may overwrite texture memory an earlier one filled.
    const auto& ops = queue.writeSlot().drawData.loadOperations;
    ASSERT_EQ(ops.size(), 3u);
    for (std::size_t i = 0; i < 3; i++) {
        EXPECT_EQ(ops[i].type, loads[i].type);
        EXPECT_EQ(ops[i].command, (Prism::LoadOperation::Command{5, 0x004, 0x008, 0x0FC, 0x7FF}));
    }
    // The queue is declared after the state and so destroyed before it; the pointer is cleared
    // while both exist.
    state.ext.workloadQueue = nullptr;
}

TEST_F(RDPDecoderTest, FullSyncEndsTheFrameThenRaisesTheDPInterrupt) {
    state.setRenderToRAM(0);
    run(Prism::GBI_RDP::fullSync, dl::rdp::fullSync());
    // 0x20 is the DP bit of the interrupt register, the only one set. The game waits for it to
    // learn that the RDP has finished.
    EXPECT_EQ(mi, 0x20u);
    // The workload was handed on and the next one begun.
    EXPECT_EQ(queue.writeCursor, 1u);
    // The frame just ended sits in slot 0 and has id 1, while the cursor has moved on to slot 1
    // for the commands that follow.
    EXPECT_EQ(queue.workloads[0].workloadId, 1u);
    EXPECT_EQ(state.frameCounter, 1u);
}

}  // namespace
