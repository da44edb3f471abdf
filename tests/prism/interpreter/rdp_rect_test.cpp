// The RDP's rectangles and triangles, driven through the display-list command
// table: the screen rectangle each rectangle keeps, its unit quad, its six
// texture-coordinate pairs and bounds and the drawn areas, against this
// test's own fixed-point arithmetic; raw triangles added unchanged with their
// bounding boxes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace {

namespace dl = test_support::dl;
using Prism::DisplayList;
using Prism::DrawAttribute;
using Prism::FixedRect;

// The cycle type sits in bits 20 and 21 of other-mode H; reference() reads it back as (H >> 20) &
// 3, giving 0, 2 and 3 for these constants.
constexpr std::uint32_t oneCycle = 0, copyMode = 2u << 20, fillMode = 3u << 20;
// Other-mode H bit 16: the call samples one tile per texture level, whatever
// the combiner reads, so the rectangle's call carries a tile with bounds.
constexpr std::uint32_t tilePerLevel = 1u << 16;
// Goes into the other-mode L word. With it set, a draw also widens the pair's depth area;
// DepthAreaOnlyWithDepthUpdate passes 0 instead and expects that area to stay null.
constexpr std::uint32_t depthUpdate = 0x20;
// Byte offset into RDRAM. Both run helpers write their list here, so each run overwrites the list
// before it.
constexpr std::uint32_t rectListAddress = 0x10000;

// The rectangle as this test computes it from the rules: edges, texture
// coordinates in texels and the bounds of the sampled area.
struct Expected {
    // In quarter pixels, after whole-pixel extension, offsets, the scissor edge fix and origins,
    // but not clipped: the scissor only limits drawn and bounds.
    FixedRect rect;
    // The s step in 1/1024 texel, already divided by four in copy mode.
    std::int16_t dsdx = 0;
    // Six (s, t) pairs in the vertex order of unitQuad.
    std::array<float, 12> texcoords{};
    // In whole texels. Stays as default-constructed when nothing of the rectangle lies inside the
    // scissor.
    FixedRect bounds;
    // The part of rect inside the scissor, or a default rectangle when the two do not meet.
    FixedRect drawn;
};

// Rounds quarter pixels up to whole pixels: 41 gives 44 >> 2 = 11, and 40 gives 10. The shift
// keeps the sign, so -8 gives -2.
std::int64_t pixelsUp(std::int64_t v) { return (v + 3) >> 2; }

// Edges and offsets are in quarter pixels, s and t in 1/32 texel, the steps in 1/1024 texel and
// width in pixels. The order of the steps matters: whole-pixel extension works on the raw edges,
// the edge fix sees them with offsets added, and origins move them last, so an edge moved by its
// origin is not compared with the scissor.
Expected reference(bool textured, std::int64_t ulx, std::int64_t uly, std::int64_t lrx, std::int64_t lry, std::int64_t s,
                   std::int64_t t, std::int64_t dsdx, std::int64_t dtdy, bool flip, std::uint32_t otherModeH,
                   const Prism::ExtendedAlignment& a, const FixedRect& scissor, bool fix, std::int64_t width) {
    Expected e;
    const std::uint32_t cycle = (otherModeH >> 20) & 3;
    // A texture rectangle in copy mode, or a fill rectangle in copy or fill
    // mode, covers its whole last pixel; copy mode's step is per four texels.
    if (textured ? cycle == 2 : cycle >= 2) {
        // Setting the two fraction bits puts the edge in the last quarter of its pixel: 1276
        // becomes 1279, which pixelsUp turns into 320 instead of 319.
        lrx |= 3;
        lry |= 3;
    }
    // Integer division truncates toward zero, so the negative branch rounds the magnitude up to
    // get a floor: -5 becomes -((5 + 3) / 4) = -2, where -5 / 4 would give -1. A step of 4096
    // becomes 1024.
    if (textured && cycle == 2) dsdx = dsdx >= 0 ? dsdx / 4 : -((-dsdx + 3) / 4);
    if (cycle >= 2) {
        // Copy and fill modes start on a whole pixel, so the fraction is dropped: 5 and 7 both
        // become 4. One-cycle mode keeps it.
        ulx -= ulx % 4;
        uly -= uly % 4;
    }
    std::int64_t left = ulx + a.leftOffset, top = uly + a.topOffset;
    std::int64_t right = lrx + a.rightOffset, bottom = lry + a.bottomOffset;
    if (fix) {
        // An edge at most one pixel (4 units) from the scissor's, on either side, snaps to it:
        // 1276 and 1284 both become 1280, while 1270 is 10 away and stays. The second condition
        // keeps the snap from moving the right edge onto or past the left one.
        if (std::llabs(scissor.lrx - right) <= 4 && scissor.lrx > left) right = scissor.lrx;
        if (std::llabs(scissor.lry - bottom) <= 4 && scissor.lry > top) bottom = scissor.lry;
    }
    // An origin below 0x800 shifts its edge by a share of the image width: 0x200 × 320 / 256 = 640
    // quarter pixels, half of 320 pixels. At 0x800 and above the edge stays where it is.
    if (a.rightOrigin < 0x800) right += (a.rightOrigin * width) / 256;
    if (a.leftOrigin < 0x800) left += (a.leftOrigin * width) / 256;
    e.rect = FixedRect(std::int32_t(left), std::int32_t(top), std::int32_t(right), std::int32_t(bottom));
    e.dsdx = std::int16_t(dsdx);

    // Each edge is rounded up before subtracting, so the size counts whole pixels: top 41 and
    // bottom 105 give 27 - 11 = 16.
    const std::int64_t w = pixelsUp(right) - pixelsUp(left), h = pixelsUp(bottom) - pixelsUp(top);
    // Texels after d whole pixels at a step of 1/1024 texel, from s in 1/32.
    const auto texel = [](std::int64_t d, std::int64_t step, std::int64_t base) {
        // Floors to 1/32 texel. With 23 pixels at step 700 from s = 100, 15.7227 + 3.125 = 18.8477
        // texels is 603.125 thirty-seconds, so the result is 603 / 32 = 18.84375.
        return float(std::floor((double(d) * double(step) / 1024.0 + double(base) / 32.0) * 32.0) / 32.0);
    };
    // A top edge off the pixel grid shifts t by one whole pixel's step, itself floored to 1/32
    // texel: a dtdy of 1024 adds 1 texel, -512 adds -0.5. It tests the top after offsets and the
    // edge fix, not the raw uly.
    const float off = (top % 4) != 0 ? float(std::floor(double(dtdy) / 32.0) / 32.0) : 0.0f;
    const float s0 = float(s) / 32.0f, t0 = float(t) / 32.0f + off;
    // In a flipped rectangle s advances down the height and t across the width, so the two sizes
    // swap roles.
    const float s1 = texel(flip ? h : w, dsdx, s), t1 = texel(flip ? w : h, dtdy, t) + off;
    // Both orders follow the corners of unitQuad: top left, top right, bottom left, bottom right,
    // top right, bottom left. Unflipped, the right corners carry s1; flipped, they carry t1 and
    // the bottom ones s1.
    e.texcoords = flip ? std::array<float, 12>{s0, t0, s0, t1, s1, t0, s1, t1, s0, t1, s1, t0}
                       : std::array<float, 12>{s0, t0, s1, t0, s0, t1, s1, t1, s1, t0, s0, t1};

    // Comes out inverted when rectangle and scissor do not overlap, which the next test filters
    // out.
    const FixedRect inside(std::max(e.rect.ulx, scissor.ulx), std::max(e.rect.uly, scissor.uly),
                           std::min(e.rect.lrx, scissor.lrx), std::min(e.rect.lry, scissor.lry));
    if (inside.ulx <= inside.lrx && inside.uly <= inside.lry) e.drawn = inside;
    const auto widen = [&e](float a, float b) {
        // Minimums truncate toward zero and maximums round up, so -1.5 gives -1 for both. Each
        // corner feeds both ends, which lets negative steps arrive in either order.
        e.bounds.ulx = std::min(e.bounds.ulx, std::int32_t(std::trunc(a)));
        e.bounds.uly = std::min(e.bounds.uly, std::int32_t(std::trunc(b)));
        e.bounds.lrx = std::max(e.bounds.lrx, std::int32_t(std::ceil(a)));
        e.bounds.lry = std::max(e.bounds.lry, std::int32_t(std::ceil(b)));
    };
    // A rectangle wholly inside the scissor uses its own end coordinates. A clipped one samples
    // less, so its coordinates are worked out again at the clipped edges.
    if (inside == e.rect) {
        widen(s0, t0);
        widen(s1, t1);
    } else if (!e.drawn.isNull()) {
        // Distances in whole pixels from the unclipped corner, where s and t begin. In
        // ClippedByTheScissor they are 10 and 50 across, 10 and 24 down; with steps of 2 and -0.5
        // texels, s runs from 18 to 98 and t from -5 to -12.
        const std::int64_t dl = pixelsUp(inside.ulx) - pixelsUp(left), dr = pixelsUp(inside.lrx) - pixelsUp(left);
        const std::int64_t dt = pixelsUp(inside.uly) - pixelsUp(top), db = pixelsUp(inside.lry) - pixelsUp(top);
        if (flip) {
            // Flipped, the vertical distances drive s and the horizontal ones t.
            widen(texel(dt, dsdx, s), texel(dl, dtdy, t) + off);
            widen(texel(db, dsdx, s), texel(dr, dtdy, t) + off);
        } else {
            widen(texel(dl, dsdx, s), texel(dt, dtdy, t) + off);
            widen(texel(dr, dsdx, s), texel(db, dtdy, t) + off);
        }
    }
    return e;
}

// Two triangles of three x, y, z, w vertices, sharing the top right and bottom left corners. Every
// rectangle adds these same numbers; its place on screen is kept only in the call's rect.
constexpr std::array<float, 24> unitQuad = {-1, 1, 0, 1, 1, 1,  0, 1, -1, -1, 0, 1,
                                            1,  -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};

// Runs commands through a real handler table and then looks at two places: the pending call in
// state.drawCall, and the geometry, tiles and framebuffer pair gathered in the queue's write slot.
// Both accumulate over a test, so a test that draws more than once has to clear the data or expect
// the sum.
class RDPRectTest : public ::testing::Test {
protected:
    // The state takes pointers into memory and mi, so both are declared before it.
    RDPRectTest() : state(memory.rdram(), &mi, [] {}) {
        // The queue, interpreter and enhancement settings are declared after state, so their
        // addresses are handed over in the body, when they have been constructed.
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        interpreter.setup(&state);
        // Two tables from one setup: gbi is indexed by the whole top byte of a command, raw by its
        // low six bits.
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_RDP::setup(&raw, false);
        // The 320-pixel width is what origins scale with and what the tests pass to reference();
        // the scissor set below equals fullScreen.
        run(dl::rdp::setColorImage(0, 2, 320, 0x100000));
        run(dl::rdp::setDepthImage(0x200000));
        run(dl::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4));
        state.rdp->tiles[0].line = 8;
        state.rdp->tiles[3].line = 8;
    }

    // Runs the commands written into guest memory, one handler per step, and
    // gives the pointer after the last command a handler consumed.
    DisplayList* run(std::span<const dl::Command> commands, const Prism::GBI& table) {
        // The writer takes a guest address, while the loop walks the same bytes through a host
        // pointer.
        dl::Writer(memory.rdram(), runtime::guest_base + rectListAddress).put(commands);
        auto* p = reinterpret_cast<DisplayList*>(memory.rdram() + rectListAddress);
        auto* end = p + commands.size();
        while (p < end) {
            const auto handler = table.handlers[p->w0 >> 24];
            // An ASSERT needs a function returning void, so the failure is recorded here and the
            // break keeps the null handler from being called.
            EXPECT_NE(handler, nullptr);
            if (handler == nullptr) break;
            // The handler gets the address of p and may move it over further commands it consumes.
            // It leaves p on the last of them, and the increment steps past it.
            handler(&state, &p);
            ++p;
        }
        return p;
    }
    void run(const dl::Command& c) { run(std::span<const dl::Command>(&c, 1), gbi); }
    // A raw RDP list: the opcode is six bits and the length table steps.
    void runRaw(std::span<const dl::Command> commands) {
        dl::Writer(memory.rdram(), runtime::guest_base + rectListAddress).put(commands);
        auto* p = reinterpret_cast<DisplayList*>(memory.rdram() + rectListAddress);
        auto* end = p + commands.size();
        while (p < end) {
            const std::uint8_t op = std::uint8_t((p->w0 >> 24) & 0x3F);
            const auto handler = raw.handlers[op];
            // Leaves only runRaw; the calling test goes on to its own checks.
            ASSERT_NE(handler, nullptr);
            DisplayList* copy = p;
            handler(&state, &copy);
            p += state.rdp->commandWordLengths[op];
        }
    }

    // Asks the queue for its write slot at every call, as do data() and pair() through it, so
    // nothing is cached between commands.
    Prism::Workload& workload() { return queue.writeSlot(); }
    Prism::DrawData& data() { return workload().drawData; }
    Prism::FramebufferPair& pair() { return workload().currentFramebufferPair(); }
    Prism::DrawCall& call() { return state.drawCall; }

    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::Interpreter interpreter;
    Prism::GBI gbi;
    Prism::GBI raw;
};

// Each case carries results worked out by hand beside its input, so a mistake shared by
// reference() and the RDP would still show.
struct RectCase {
    const char* name;
    std::uint32_t otherModeH;
    bool textured;
    // Fill cases use only its four edges.
    dl::rdp::TexRect r;
    Prism::ExtendedAlignment align;
    FixedRect scissor;
    bool fix;
    FixedRect expectedRect;  // from the rules by hand
    // After copy mode's division by four; 0 for fills.
    std::int16_t expectedDsdx;
};

Prism::ExtendedAlignment leftOrigin(std::uint16_t origin) {
    Prism::ExtendedAlignment a;
    a.leftOrigin = origin;
    return a;
}

// Quarter-pixel amounts, each added to its own edge; the origins keep their defaults.
Prism::ExtendedAlignment offsets(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    Prism::ExtendedAlignment a;
    a.leftOffset = l;
    a.topOffset = t;
    a.rightOffset = r;
    a.bottomOffset = b;
    return a;
}

// 320 × 240 pixels in quarter pixels.
const FixedRect fullScreen(0, 0, 1280, 960);

// The names become test names, so they must be unique and alphanumeric. In
// RightEdgeNarrowedToScissor the bottom edge snaps too, from 958 to 960, while the bottom at 800
// in the neighbouring cases is too far away. OffsetsMoveEachEdge adds -8, 2, 12 and 20 to 16, 16,
// 80 and 80.
const RectCase rectCases[] = {
    {"FillCoversWholePixels", fillMode, false, {.ulx = 0, .uly = 0, .lrx = 1276, .lry = 956}, {}, fullScreen, false,
     FixedRect(0, 0, 1279, 959), 0},
    {"CopyModeQuartersTheStep", copyMode | tilePerLevel, true,
     {.ulx = 5, .uly = 7, .lrx = 128, .lry = 64, .tile = 3, .s = 32, .t = 0, .dsdx = 4096, .dtdy = 1024},
     {}, fullScreen, false, FixedRect(4, 4, 131, 67), 1024},
    {"FractionalTopRaisesT", oneCycle | tilePerLevel, true,
     {.ulx = 0, .uly = 41, .lrx = 64, .lry = 105, .s = 0, .t = 0, .dsdx = 1024, .dtdy = 1024}, {}, fullScreen,
     false, FixedRect(0, 41, 64, 105), 1024},
    {"RightEdgeWidenedToScissor", oneCycle, false, {.ulx = 0, .uly = 0, .lrx = 1276, .lry = 800}, {}, fullScreen,
     true, FixedRect(0, 0, 1280, 800), 0},
    {"RightEdgeNarrowedToScissor", oneCycle, false, {.ulx = 0, .uly = 0, .lrx = 1284, .lry = 958}, {}, fullScreen,
     true, FixedRect(0, 0, 1280, 960), 0},
    {"RightEdgeFarFromScissorKept", oneCycle, false, {.ulx = 0, .uly = 0, .lrx = 1270, .lry = 800}, {}, fullScreen,
     true, FixedRect(0, 0, 1270, 800), 0},
    {"EdgeFixOffKeepsTheEdge", oneCycle, false, {.ulx = 0, .uly = 0, .lrx = 1276, .lry = 800}, {}, fullScreen,
     false, FixedRect(0, 0, 1276, 800), 0},
    {"LeftOriginMovesHalfTheImage", oneCycle, false, {.ulx = 0, .uly = 0, .lrx = 1280, .lry = 400},
     leftOrigin(0x200), FixedRect(0, 0, 800, 960), false, FixedRect(640, 0, 1280, 400), 0},
    {"FlippedSixteenByEight", oneCycle | tilePerLevel, true,
     {.ulx = 0, .uly = 0, .lrx = 64, .lry = 32, .dsdx = 1024, .dtdy = 1024, .flip = true}, {}, fullScreen, false,
     FixedRect(0, 0, 64, 32), 1024},
    {"ClippedByTheScissor", oneCycle | tilePerLevel, true,
     {.ulx = 0, .uly = 2, .lrx = 200, .lry = 100, .s = -64, .t = 16, .dsdx = 2048, .dtdy = -512},
     {}, FixedRect(40, 41, 400, 400), false, FixedRect(0, 2, 200, 100), 2048},
    {"FlippedAndClipped", oneCycle | tilePerLevel, true,
     {.ulx = 8, .uly = 8, .lrx = 200, .lry = 100, .s = 100, .t = 3, .dsdx = 700, .dtdy = 1500, .flip = true},
     {}, FixedRect(0, 50, 120, 400), false, FixedRect(8, 8, 200, 100), 700},
    {"OffsetsMoveEachEdge", oneCycle | tilePerLevel, true,
     {.ulx = 16, .uly = 16, .lrx = 80, .lry = 80, .s = 0, .t = 0, .dsdx = 1024, .dtdy = 1024},
     offsets(-8, 2, 12, 20), fullScreen, false, FixedRect(8, 18, 92, 100), 1024},
};

class RDPRectCases : public RDPRectTest, public ::testing::WithParamInterface<RectCase> {};

// Modes, scissor and alignment are set before the rectangle, because its edges are settled when it
// is drawn. The outcome is then compared with the hand-written values and with reference().
TEST_P(RDPRectCases, RectangleMatchesTheFixedPointRules) {
    const RectCase& c = GetParam();
    enhancement.rectFixLRWithScissor = c.fix;
    run(dl::rdp::setOtherModes(c.otherModeH, depthUpdate));
    run(dl::rdp::setScissor(0, std::uint32_t(c.scissor.ulx), std::uint32_t(c.scissor.uly),
                            std::uint32_t(c.scissor.lrx), std::uint32_t(c.scissor.lry)));
    state.rdp->setRectAlign(c.align);
    if (c.textured) {
        const auto commands = dl::rdp::texRectList(c.r);
        // The texture rectangle spans three commands and one handler has to consume them all;
        // stopping early would run its remaining words as commands.
        EXPECT_EQ(run(commands, gbi), reinterpret_cast<DisplayList*>(memory.rdram() + rectListAddress) + 3);
    } else {
        run(dl::rdp::fillRect(c.r.ulx, c.r.uly, c.r.lrx, c.r.lry));
    }
    // A fill has no texture coordinates, so zeros stand in for s, t and both steps whatever the
    // case's r holds.
    const Expected e = reference(c.textured, c.r.ulx, c.r.uly, c.r.lrx, c.r.lry, c.textured ? c.r.s : 0, c.textured ? c.r.t : 0,
                                 c.textured ? c.r.dsdx : 0, c.textured ? c.r.dtdy : 0, c.textured && c.r.flip,
                                 c.otherModeH, c.align, c.scissor, c.fix, 320);

    EXPECT_EQ(call().rect, c.expectedRect);
    EXPECT_EQ(call().rect, e.rect);
    EXPECT_EQ(call().rectDsdx, c.expectedDsdx);
    // Copy mode divides only the s step; dtdy arrives as given.
    EXPECT_EQ(call().rectDtdy, c.textured ? c.r.dtdy : 0);
    EXPECT_EQ(call().rectLeftOrigin, c.align.leftOrigin);
    EXPECT_EQ(call().rectRightOrigin, c.align.rightOrigin);
    EXPECT_EQ(call().minTransformIndex, 0);
    EXPECT_EQ(call().maxTransformIndex, 0);
    EXPECT_EQ(call().triangleCount, 2u);
    EXPECT_EQ(call().textureOn, c.textured ? 1 : 0);

    // Six vertices of four floats. Every test gets a fresh fixture, so only this rectangle is in
    // the data.
    ASSERT_EQ(data().triPositions.size(), 24u);
    EXPECT_TRUE(std::equal(unitQuad.begin(), unitQuad.end(), data().triPositions.begin()));
    ASSERT_EQ(data().triColors.size(), 24u);
    for (float v : data().triColors) EXPECT_EQ(v, 0.0f);
    ASSERT_EQ(data().triTexcoords.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(data().triTexcoords[i], e.texcoords[i]) << i;

    EXPECT_EQ(pair().scissorRect, c.scissor);
    // For these cases depthUpdate is set, so the colour and depth areas must agree.
    EXPECT_EQ(pair().drawColorRect, e.drawn);
    EXPECT_EQ(pair().drawDepthRect, e.drawn);
    EXPECT_TRUE(pair().inProjection(0, Prism::Projection::Type::Rectangle));

    if (c.textured) {
        // tilePerLevel gives the call exactly one tile, and the bounds are kept on that tile
        // rather than on the call.
        ASSERT_EQ(call().tileCount, 1u);
        EXPECT_EQ(data().callTiles[call().tileIndex].texcoordBounds, e.bounds);
    }
}

INSTANTIATE_TEST_SUITE_P(Rectangles, RDPRectCases, ::testing::ValuesIn(rectCases),
                         [](const ::testing::TestParamInfo<RectCase>& info) { return info.param.name; });

TEST_F(RDPRectTest, PartCasesInWholePixelsAndTexels) {
    // Fill mode: 1276/956 reach the whole last pixel, 320 × 240 pixels.
    run(dl::rdp::setOtherModes(fillMode, 0));
    run(dl::rdp::fillRect(0, 0, 1276, 956));
    EXPECT_EQ(call().rect.width(true, true), 320);
    EXPECT_EQ(call().rect.height(true, true), 240);

    // A flipped 16 × 8 rectangle: s runs 0..8 down its height, t 0..16 across.
    run(dl::rdp::setOtherModes(oneCycle, 0));
    // Texture coordinates pile up across rectangles; clearing them lets the whole vector be
    // compared with one rectangle's twelve values.
    data().triTexcoords.clear();
    dl::rdp::TexRect r{.ulx = 0, .uly = 0, .lrx = 64, .lry = 32, .dsdx = 1024, .dtdy = 1024, .flip = true};
    run(dl::rdp::texRectList(r), gbi);
    const std::vector<float> flipped = {0, 0, 0, 16, 8, 0, 8, 16, 0, 16, 8, 0};
    EXPECT_EQ(data().triTexcoords, flipped);

    // Top at 10.25 pixels: t raised by one pixel's step, one texel here.
    data().triTexcoords.clear();
    r = {.ulx = 0, .uly = 41, .lrx = 64, .lry = 105, .dsdx = 1024, .dtdy = 1024};
    run(dl::rdp::texRectList(r), gbi);
    // Index 1 is t at the top left corner and index 5 is t at the bottom left.
    EXPECT_EQ(data().triTexcoords[1], 1.0f);
    EXPECT_EQ(data().triTexcoords[5], 17.0f);  // 16 pixels of height below it
}

TEST_F(RDPRectTest, RawTextureRectanglesDrawTheSame) {
    dl::rdp::TexRect r{.ulx = 8, .uly = 12, .lrx = 72, .lry = 44, .tile = 2, .s = 64, .t = -32, .dsdx = 512,
                       .dtdy = 2048};
    runRaw(dl::rdp::texRectRaw(r));
    // No other mode was set, hence 0. The edge fix makes no difference here, as 72 and 44 are far
    // from 1280 and 960. Over 16 × 8 pixels s runs from 2 to 10 and t from -1 to 15.
    const Expected e = reference(true, 8, 12, 72, 44, 64, -32, 512, 2048, false, 0, {}, fullScreen, true, 320);
    EXPECT_EQ(call().rect, e.rect);
    EXPECT_EQ(call().textureTile, 2);
    ASSERT_EQ(data().triTexcoords.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(data().triTexcoords[i], e.texcoords[i]) << i;
}

TEST_F(RDPRectTest, DepthAreaOnlyWithDepthUpdate) {
    run(dl::rdp::setOtherModes(oneCycle, 0));
    run(dl::rdp::fillRect(4, 4, 40, 40));
    EXPECT_EQ(pair().drawColorRect, FixedRect(4, 4, 40, 40));
    // The area would be non-null if the depth rectangle were widened without looking at the other
    // mode.
    EXPECT_TRUE(pair().drawDepthRect.isNull());
}

TEST_F(RDPRectTest, InvertedEmptyAndOutsideRectangles) {
    run(dl::rdp::setOtherModes(fillMode, 0));
    // Filling the last pixel turns 50 into 51, still left of 100, so the rectangle is dropped
    // before any geometry or call is made.
    run(dl::rdp::fillRect(100, 0, 50, 40));  // inverted
    run(dl::rdp::fillRect(0, 100, 40, 50));
    EXPECT_TRUE(data().triPositions.empty());
    EXPECT_EQ(call().triangleCount, 0u);

    // Empty after alignment: the right edge pulled left of the left edge.
    run(dl::rdp::setOtherModes(oneCycle, 0));
    // The right edge lands at 80 - 100 = -20, left of 0, although the command's own edges are in
    // order.
    state.rdp->setRectAlign(offsets(0, 0, -100, 0));
    run(dl::rdp::fillRect(0, 0, 80, 40));
    EXPECT_TRUE(data().triPositions.empty());
    // The alignment stays in the RDP until replaced and would also move the next rectangle.
    state.rdp->setRectAlign({});

    // Entirely outside the scissor: geometry, but no drawn area.
    run(dl::rdp::setScissor(0, 0, 0, 40, 40));
    run(dl::rdp::fillRect(100, 100, 200, 200));
    EXPECT_EQ(data().triPositions.size(), 24u);
    EXPECT_EQ(call().triangleCount, 2u);
    // Null also proves that none of the dropped rectangles above left an area behind.
    EXPECT_TRUE(pair().drawColorRect.isNull());
}

TEST_F(RDPRectTest, EveryRectangleStartsANewCall) {
    run(dl::rdp::setOtherModes(oneCycle, 0));
    run(dl::rdp::fillRect(0, 0, 40, 40));
    const std::uint32_t before = workload().gameCallCount;
    // Nothing but the position differs, yet the call closes: a call holds a single rect, so two
    // rectangles cannot share one. The count of 2 below is the new call's own, while the positions
    // hold both quads.
    run(dl::rdp::fillRect(40, 0, 80, 40));
    EXPECT_EQ(workload().gameCallCount, before + 1);
    EXPECT_EQ(call().triangleCount, 2u);
    EXPECT_EQ(data().triPositions.size(), 48u);
}

// A marked texture reloads the call's tiles (one per level here); an unmarked
// one keeps them.
TEST_F(RDPRectTest, TextureMarkedOnlyWhenTheTileChanges) {
    run(dl::rdp::setOtherModes(tilePerLevel, 0));
    dl::rdp::TexRect r{.ulx = 0, .uly = 0, .lrx = 40, .lry = 40, .tile = 1};
    run(dl::rdp::texRectList(r), gbi);
    const std::size_t tiles = data().callTiles.size();
    EXPECT_EQ(tiles, 1u);
    // Calls the RDP directly with the same tile and zero steps, so the tile number is the only
    // thing the next two draws vary.
    state.rdp->drawTexRect(0, 0, 40, 40, 1, 0, 0, 0, 0, false);
    EXPECT_EQ(data().callTiles.size(), tiles);
    state.rdp->drawTexRect(0, 0, 40, 40, 2, 0, 0, 0, 0, false);
    EXPECT_EQ(data().callTiles.size(), tiles + 1);
    EXPECT_EQ(call().textureTile, 2);
}

// --- Triangles -----------------------------------------------------------------

struct Triangles {
    std::vector<float> positions, texcoords, colors;
};

// Fractions on most edges make the bounding box round, and x = -3.5 puts the second triangle
// across the left scissor edge. Tests that draw one triangle read only the first half of each
// array.
Triangles twoTriangles() {
    Triangles t;
    t.positions = {10.3f, 20.7f, 0.5f, 1, 50.5f, 20.2f, 0.25f, 2, 30, 60.9f, 0, 1,
                   -3.5f, 5, 0, 1, 2, 4, 0, 1, 1, 9.25f, 0, 1};
    t.texcoords = {0, 0, 32, 0, 16, 40, 1, 2, 3, 4, 5, 6};
    // 24 different values, so a swapped or repeated component cannot go unnoticed.
    for (int i = 0; i < 24; ++i) t.colors.push_back(float(i) / 24.0f);
    return t;
}

TEST_F(RDPRectTest, TrianglesAddTheirVerticesUnchanged) {
    run(dl::rdp::setOtherModes(oneCycle, depthUpdate));
    const Triangles t = twoTriangles();
    state.rdp->drawTris(2, t.positions.data(), t.texcoords.data(), t.colors.data(), 4, 1);
    EXPECT_EQ(data().triPositions, t.positions);
    EXPECT_EQ(data().triTexcoords, t.texcoords);
    EXPECT_EQ(data().triColors, t.colors);
    EXPECT_EQ(call().triangleCount, 2u);
    EXPECT_EQ(call().textureTile, 4);
    // One more than the level argument: 1 gives 2 here, and the raw command's 2 gives 3.
    EXPECT_EQ(call().textureLevels, 2);
    EXPECT_EQ(call().minTransformIndex, 0);
    EXPECT_EQ(call().maxTransformIndex, 0);
    EXPECT_TRUE(pair().inProjection(0, Prism::Projection::Type::Triangle));
    // Quarter pixels: left trunc(4 × -3.5), top trunc(4 × 4), right 4 × ceil(50.5), bottom 4 × ceil(60.9).
    EXPECT_EQ(pair().drawColorRect, FixedRect(0, 16, 204, 244));  // left clipped by the scissor at 0
    EXPECT_EQ(pair().drawDepthRect, FixedRect(0, 16, 204, 244));
    EXPECT_EQ(pair().scissorRect, fullScreen);

    // Consecutive triangles with unchanged state share the call.
    const std::uint32_t calls = workload().gameCallCount;
    // Rectangles differ here: each of those opens its own call.
    state.rdp->drawTris(1, t.positions.data(), t.texcoords.data(), t.colors.data(), 4, 1);
    EXPECT_EQ(workload().gameCallCount, calls);
    EXPECT_EQ(call().triangleCount, 3u);
}

TEST_F(RDPRectTest, TriangleBoundingBoxMeetsTheScissor) {
    run(dl::rdp::setOtherModes(oneCycle, 0));
    run(dl::rdp::setScissor(0, 0, 0, 120, 200));
    const Triangles t = twoTriangles();
    state.rdp->drawTris(1, t.positions.data(), t.texcoords.data(), t.colors.data(), 0, 0);
    // Left is trunc(41.2) = 41 and top trunc(80.8) = 80; the right and bottom edges, 204 and 244,
    // are cut to 120 and 200.
    EXPECT_EQ(pair().drawColorRect, FixedRect(41, 80, 120, 200));
    EXPECT_TRUE(pair().drawDepthRect.isNull());

    // Outside the scissor: geometry, no drawn area.
    Prism::FramebufferPair before = pair();
    run(dl::rdp::setScissor(0, 1000, 1000, 1200, 1200));
    state.rdp->drawTris(1, t.positions.data(), t.texcoords.data(), t.colors.data(), 0, 0);
    EXPECT_EQ(pair().drawColorRect, before.drawColorRect);
    EXPECT_EQ(data().triPositions.size(), 24u);
}

TEST_F(RDPRectTest, TriangleTextureMarkedOnlyOnTileOrLevelChange) {
    const Triangles t = twoTriangles();
    // A marked attribute closes the pending call before the triangle; an
    // unmarked one lets the triangle join it.
    const auto draw = [&](std::uint8_t tile, std::uint8_t levels) {
        const std::uint32_t calls = workload().gameCallCount;
        state.rdp->drawTris(1, t.positions.data(), t.texcoords.data(), t.colors.data(), tile, levels);
        return workload().gameCallCount != calls;
    };
    // Opens the first call, so the draws that follow have a pending one to join or close.
    state.rdp->drawTris(1, t.positions.data(), t.texcoords.data(), t.colors.data(), 2, 0);
    EXPECT_FALSE(draw(2, 0));
    EXPECT_FALSE(draw(2, 0));
    // The level count alone is enough to close the call, and so is the tile in the last check.
    EXPECT_TRUE(draw(2, 3));
    EXPECT_FALSE(draw(2, 3));
    EXPECT_TRUE(draw(5, 3));
}

TEST_F(RDPRectTest, RawTriangleCommandDrawsItsDecodedVertices) {
    const std::array<dl::rdp::TriangleVertex, 3> v = {{{.x = 10, .y = 10, .s = 0, .t = 0, .r = 1, .a = 1},
                                                       {.x = 60, .y = 20.5, .s = 8, .t = 0, .g = 1, .a = 1},
                                                       {.x = 20, .y = 50.25, .s = 0, .t = 8, .b = 1, .a = 1}}};
    const auto commands = dl::rdp::triangle(v, true, true, false, false, 6, 2);
    runRaw(commands);
    // The decoder leaves its vertices in this scratch area. Comparing with it checks that they
    // reach the draw data unchanged, without repeating the edge arithmetic here.
    const Prism::RDP::TriangleScratch& s = state.rdp->triangleScratch;
    ASSERT_EQ(data().triPositions.size(), 12u);
    EXPECT_TRUE(std::equal(data().triPositions.begin(), data().triPositions.end(), s.positions.begin()));
    EXPECT_TRUE(std::equal(data().triTexcoords.begin(), data().triTexcoords.end(), s.texcoords.begin()));
    EXPECT_TRUE(std::equal(data().triColors.begin(), data().triColors.end(), s.colors.begin()));
    EXPECT_EQ(call().textureTile, 6);
    EXPECT_EQ(call().textureLevels, 3);
    // x from 10 to 60 gives 40 to 240. The lowest vertex, at 50.25, rounds up to 51 pixels, so the
    // bottom is 204.
    EXPECT_EQ(pair().drawColorRect, FixedRect(40, 40, 240, 204));
}

}  // namespace
