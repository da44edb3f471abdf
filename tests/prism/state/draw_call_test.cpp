// Draw-call records, the tile count of a combiner, the per-tile records a
// draw-state load writes, warnings and colour conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "prism/prism_color_converter.hpp"
#include "prism/prism_command_warning.hpp"
#include "prism/prism_state.hpp"
#include "support/framebuffer_reference.hpp"

namespace {

using Prism::DrawAttribute;
using Prism::DrawCall;
using Prism::State;

// The first two checks below tie each attribute's enumerator value to its bit position: Texture is
// 8 and RDPExtended is 27, so marking both gives 0x08000100.
TEST(DrawStatus, MarksBitsByAttribute) {
    Prism::DrawStatus status;
    EXPECT_FALSE(status.isChanged());
    status.setChanged(DrawAttribute::Texture);
    status.setChanged(DrawAttribute::RDPExtended);
    EXPECT_EQ(status.changes, (1u << 8) | (1u << 27));
    EXPECT_TRUE(status.isChanged(DrawAttribute::Texture));
    EXPECT_FALSE(status.isChanged(DrawAttribute::Combine));
    status.clearChange(DrawAttribute::Texture);
    EXPECT_EQ(status.changes, 1u << 27);
    status.clearChanges();
    EXPECT_FALSE(status.isChanged());
    // The constructor takes a raw mask, so 0x30 marks attributes 4 and 5 rather than the attribute
    // numbered 0x30.
    EXPECT_EQ(Prism::DrawStatus(0x30).changes, 0x30u);
}

TEST(DrawCall, AttributeNames) {
    // The gaps in the numbering and values past the end, such as 28 and 200, must give "Unknown"
    // instead of reading outside a table. 27 also gives "Unknown", although it is the bit that
    // RDPExtended marks.
    const std::vector<std::pair<std::uint32_t, std::string>> table = {
        {0, "Zero"},       {1, "UID"},           {2, "Tris"},         {3, "Unknown"},      {4, "Unknown"},
        {5, "Scissor"},    {6, "Unknown"},       {7, "Combine"},      {8, "Texture"},      {9, "OtherMode"},
        {10, "Unknown"},   {11, "GeometryMode"}, {12, "PrimColor"},   {13, "EnvColor"},    {14, "FogColor"},
        {15, "FillColor"}, {16, "BlendColor"},   {17, "Unknown"},     {18, "Lights"},      {19, "Unknown"},
        {20, "Unknown"},   {21, "Unknown"},      {22, "Unknown"},     {23, "Unknown"},     {24, "Unknown"},
        {25, "Unknown"},   {26, "Extended"},     {27, "Unknown"},     {28, "Unknown"},     {200, "Unknown"},
    };
    for (const auto& [value, name] : table) {
        EXPECT_EQ(DrawCall::attributeName(DrawAttribute(value)), name) << value;
    }
}

TEST(DrawCall, IdentityRectScale) {
    // 1024 is 1.0 in the RDP's 5.10 fixed point, one texel per pixel. The sign is ignored, so a
    // flipped rectangle still counts as identity, but both axes must have that magnitude: 1024
    // with 512 fails, and so does -1024 with 0.
    const struct {
        std::int16_t dsdx, dtdy;
        bool identity;
    } table[] = {{1024, -1024, true}, {-1024, 1024, true}, {1024, 1024, true}, {1024, 512, false},
                 {0, 0, false},       {-1024, 0, false}};
    for (const auto& row : table) {
        DrawCall call;
        call.rectDsdx = row.dsdx;
        call.rectDtdy = row.dtdy;
        EXPECT_EQ(call.identityRectScale(), row.identity) << row.dsdx << " " << row.dtdy;
    }
}

// Combiner words from the inputs of both cycles, in the RDP's bit layout.
struct Combiner {
    // Each default is the largest value its field can hold, and none of them selects a texel. A
    // default Combiner therefore reads no texture, and a test sets just the input it is about.
    std::uint32_t a1 = 15, b1 = 15, c1 = 31, d1 = 7, aa1 = 7, ab1 = 7, ac1 = 7, ad1 = 7;
    std::uint32_t a2 = 15, b2 = 15, c2 = 31, d2 = 7, aa2 = 7, ab2 = 7, ac2 = 7, ad2 = 7;

    // Fields are not masked, so a value wider than its field would spill into the next one. The
    // defaults fill the low 24 bits, 0xFFFFFF, and a1 = 2 turns that into 0x2FFFFF. The top eight
    // bits stay zero.
    std::uint32_t w0() const { return (a1 << 20) | (c1 << 15) | (aa1 << 12) | (ac1 << 9) | (a2 << 5) | c2; }
    // The two cycles are not split evenly between the words: alpha a and c of cycle 2 sit here,
    // while those of cycle 1 are in w0. The ten fields fill all 32 bits, so the defaults give
    // 0xFFFFFFFF.
    std::uint32_t w1() const {
        return (b1 << 28) | (b2 << 24) | (aa2 << 21) | (ac2 << 18) | (d1 << 15) | (ab1 << 12) | (ad1 << 9) |
               (d2 << 6) | (ab2 << 3) | ad2;
    }
};

// Every value of every input, one at a time, in either cycle: an input reads
// texel 0 as 1 and texel 1 as 2, and colour c also reads them as 8 and 9.
TEST(CombinerTexels, EveryInputAndValue) {
    struct Input {
        const char* name;
        // Pointers to members let one row drive the same input in either cycle, so the loop needs
        // no case for each field.
        std::uint32_t Combiner::*cycle1;
        std::uint32_t Combiner::*cycle2;
        // How many values the field can encode: 16 for four bits, 32 for five, 8 for three. The
        // loop stops there, which keeps the value inside its field.
        std::uint32_t values;
        bool colorC;
    };
    // The rows add up to 104 values, so with both cycles the loops below try 208 combiners.
    const Input inputs[] = {
        {"colour a", &Combiner::a1, &Combiner::a2, 16, false},
        {"colour b", &Combiner::b1, &Combiner::b2, 16, false},
        {"colour c", &Combiner::c1, &Combiner::c2, 32, true},
        {"colour d", &Combiner::d1, &Combiner::d2, 8, false},
        {"alpha a", &Combiner::aa1, &Combiner::aa2, 8, false},
        {"alpha b", &Combiner::ab1, &Combiner::ab2, 8, false},
        {"alpha c", &Combiner::ac1, &Combiner::ac2, 8, false},
        {"alpha d", &Combiner::ad1, &Combiner::ad2, 8, false},
    };
    for (const Input& input : inputs) {
        for (int cycle = 1; cycle <= 2; cycle++) {
            for (std::uint32_t value = 0; value < input.values; value++) {
                // A fresh combiner for each value puts the other fifteen inputs back to reading
                // nothing, so a flag that is set can come only from the input under test.
                Combiner combiner;
                combiner.*(cycle == 1 ? input.cycle1 : input.cycle2) = value;
                // 8 and 9 select texel alpha for colour c alone. For colours a and b the same
                // numbers must leave the flags clear.
                const bool texel0 = value == 1 || (input.colorC && value == 8);
                const bool texel1 = value == 2 || (input.colorC && value == 9);
                const Prism::CombinerTexels texels = Prism::combinerTexels(combiner.w0(), combiner.w1());
                const std::string where = std::string(input.name) + " of cycle " + std::to_string(cycle) + " = " +
                                          std::to_string(value);
                // All four flags are compared each time, so a texel credited to the wrong cycle or
                // the wrong index fails as well as one that is not found.
                EXPECT_EQ(texels.cycle1Texel0, cycle == 1 && texel0) << where;
                EXPECT_EQ(texels.cycle1Texel1, cycle == 1 && texel1) << where;
                EXPECT_EQ(texels.cycle2Texel0, cycle == 2 && texel0) << where;
                EXPECT_EQ(texels.cycle2Texel1, cycle == 2 && texel1) << where;
            }
        }
    }
}

TEST(DrawCallTileCount, PerCombinerAndCycleType) {
    // The cycle type is the two-bit field at bits 20 and 21 of the high other-mode word.
    constexpr std::uint32_t oneCycle = 0u << 20, twoCycle = 1u << 20, copy = 2u << 20, fill = 3u << 20;
    constexpr std::uint32_t lod = 1u << 16;
    struct Row {
        const char* name;
        Combiner combiner;
        std::uint32_t otherModeH;
        // The level count matters only in the rows that set the LOD bit; the others pass 0.
        std::uint8_t levels;
        std::uint32_t tiles;
    };
    Combiner none;
    Combiner t1InCycle1;
    t1InCycle1.a1 = 2;
    Combiner t0InCycle2;
    t0InCycle2.b2 = 1;
    Combiner t1InCycle2;
    t1InCycle2.d2 = 2;
    Combiner t0InCycle1;
    t0InCycle1.c1 = 1;
    Combiner t0AlphaAsColorC2;
    t0AlphaAsColorC2.c2 = 8;
    Combiner t1AlphaAsColorC1;
    t1AlphaAsColorC1.c1 = 9;
    Combiner alphaT1InCycle1;
    alphaT1InCycle1.ab1 = 2;
    Combiner alphaT0InCycle2;
    alphaT0InCycle2.ad2 = 1;
    Combiner colorA8NotTexel;  // only colour c reads texel alpha as 8
    colorA8NotTexel.a2 = 8;
    // In two-cycle mode the second cycle sees the texels swapped: its texel 0 is the second tile
    // and its texel 1 is the first. So texel 1 in cycle 1 or texel 0 in cycle 2 needs two tiles,
    // while texel 0 in cycle 1 or texel 1 in cycle 2 needs one. One-cycle mode looks at the cycle
    // 2 fields and needs at most one tile. The LOD bit comes before all of this, so even fill mode
    // takes the level count.
    const std::vector<Row> table = {
        {"two-cycle, texel 1 only in cycle 1", t1InCycle1, twoCycle, 0, 2},
        {"two-cycle, texel 0 only in cycle 2", t0InCycle2, twoCycle, 0, 2},
        {"two-cycle, texel 1 only in cycle 2", t1InCycle2, twoCycle, 0, 1},
        {"two-cycle, texel 0 only in cycle 1", t0InCycle1, twoCycle, 0, 1},
        {"two-cycle, no texel", none, twoCycle, 0, 0},
        {"two-cycle, texel 1 alpha through colour c", t1AlphaAsColorC1, twoCycle, 0, 2},
        {"two-cycle, alpha b reads texel 1", alphaT1InCycle1, twoCycle, 0, 2},
        {"one-cycle reads cycle 2 only", t0InCycle2, oneCycle, 0, 1},
        {"one-cycle, texel 1 in cycle 2", t1InCycle2, oneCycle, 0, 1},
        {"one-cycle, texel 0 alpha through colour c", t0AlphaAsColorC2, oneCycle, 0, 1},
        {"one-cycle, alpha d reads texel 0", alphaT0InCycle2, oneCycle, 0, 1},
        {"one-cycle ignores cycle 1", t1InCycle1, oneCycle, 0, 0},
        {"one-cycle, colour a of 8 reads nothing", colorA8NotTexel, oneCycle, 0, 0},
        {"copy", none, copy, 0, 1},
        {"fill whatever the combiner", t1InCycle1, fill, 0, 0},
        {"texture LOD takes the level count", none, twoCycle | lod, 3, 3},
        {"texture LOD in fill mode", t1InCycle1, fill | lod, 5, 5},
    };
    for (const Row& row : table) {
        EXPECT_EQ(Prism::drawCallTileCount(row.combiner.w0(), row.combiner.w1(), row.otherModeH, row.levels),
                  row.tiles)
            << row.name;
    }
}

// A State wired to its own memory and workload queue. The members it points to are declared before
// it, so they are built first and destroyed last.
struct StateWithRing : ::testing::Test {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x10000, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    State state{rdram.data(), &mi, {}};

    // loadDrawState writes its tile records into the queue's write slot, so the queue must be
    // attached before a test loads anything. workload() returns that same slot for the checks.
    StateWithRing() { state.ext.workloadQueue = &queue; }
    Prism::Workload& workload() { return queue.writeSlot(); }
};

TEST_F(StateWithRing, AfterResetEveryAttributeIsReloaded) {
    // Bits 0 to 27 are all set, RDPExtended being the highest, so the first load after a reset
    // copies everything.
    EXPECT_EQ(state.drawStatus.changes, 0x0FFFFFFFu);
    // The halves of the 64-bit value differ so that swapping them would show: the low half must
    // arrive as combine.L and the high half as combine.H.
    state.rdp->combineStack[0] = 0x1122334455667788ull;
    // The order is low word, then high word. 0x00300000 is cycle type 3, fill, which is why the
    // tile count at the end is 0.
    state.rdp->otherMode = {0x30, 0x00300000};
    state.rdp->primColorStack[0] = {0.1f, 0.2f, 0.3f, 0.4f};
    state.rdp->primLODStack[0] = {0.5f, 0.25f, 0.0f, 0.0f};
    state.rdp->primDepthStack[0] = {0.75f, 0.125f, 0.0f, 0.0f};
    state.rdp->envColorStack[0] = {1.0f, 0.0f, 0.0f, 1.0f};
    state.rdp->fogColorStack[0] = {0.0f, 1.0f, 0.0f, 1.0f};
    state.rdp->fillColorStack[0] = 0xFFFE0001u;
    state.rdp->blendColorStack[0] = {0.0f, 0.0f, 1.0f, 0.5f};
    state.rdp->convertK = {1, 2, 3, 4, 5, 6};
    state.rdp->keyCenter = {0.1f, 0.2f, 0.3f, 0.0f};
    state.rdp->keyScale = {0.4f, 0.5f, 0.6f, 0.0f};
    state.rdp->scissorModeStack[0] = 2;
    state.rdp->scissorLeftOrigins[0] = 0x200;
    state.rdp->extendedFlags = 0x9;
    state.rsp->geometryModeStack[0] = 0x22205;
    state.rsp->lightCount = 2;
    state.rsp->objRenderMode = 0x44;
    state.rsp->vertexTestZMode = 1;
    state.rsp->vertexTestZIndex = 77;

    // checkDrawState reports whether marks are pending, and loadDrawState uses them up. The order
    // matters: after the load the same check must return false, as the end of this test shows.
    EXPECT_TRUE(state.checkDrawState());
    state.loadDrawState();
    const DrawCall& call = state.drawCall;
    EXPECT_EQ(call.combine.L, 0x55667788u);
    EXPECT_EQ(call.combine.H, 0x11223344u);
    EXPECT_EQ(call.otherMode.L, 0x30u);
    EXPECT_EQ(call.otherMode.H, 0x00300000u);
    EXPECT_EQ(call.geometryMode, 0x22205u);
    EXPECT_EQ(call.primColor.y, 0.2f);
    EXPECT_EQ(call.primLOD.x, 0.5f);
    EXPECT_EQ(call.primLOD.y, 0.25f);
    EXPECT_EQ(call.primDepth.x, 0.75f);
    EXPECT_EQ(call.primDepth.y, 0.125f);
    EXPECT_EQ(call.envColor.x, 1.0f);
    EXPECT_EQ(call.fogColor.y, 1.0f);
    EXPECT_EQ(call.fillColor, 0xFFFE0001u);
    EXPECT_EQ(call.blendColor.w, 0.5f);
    EXPECT_EQ(call.convertK[5], 6);
    EXPECT_EQ(call.keyCenter.z, 0.3f);
    EXPECT_EQ(call.keyScale.x, 0.4f);
    // The test sets neither the scissor rectangle nor the right origin, so these two checks see
    // the values that the state's own reset left behind.
    EXPECT_EQ(call.scissorRect, Prism::FixedRect(0, 0, 8192, 8192));
    EXPECT_EQ(call.scissorMode, 2);
    EXPECT_EQ(call.scissorLeftOrigin, 0x200);
    EXPECT_EQ(call.scissorRightOrigin, 0x800);
    EXPECT_EQ(call.rdpExtendedFlags, 0x9u);
    EXPECT_TRUE(state.lightsPresent);
    EXPECT_EQ(call.objRenderMode, 0x44u);
    EXPECT_EQ(call.vertexTestZ, 1);
    EXPECT_EQ(call.vertexTestZIndex, 77u);
    // Fill mode: no tiles.
    EXPECT_EQ(call.tileCount, 0u);
    EXPECT_FALSE(state.drawStatus.isChanged());
    EXPECT_FALSE(state.checkDrawState());
}

TEST_F(StateWithRing, OnlyMarkedAttributesAreReloaded) {
    // This load uses up the marks left by the reset. Without it every attribute would still be
    // pending and the fog colour would be copied too.
    state.loadDrawState();
    state.rdp->envColorStack[0] = {1.0f, 1.0f, 1.0f, 1.0f};
    state.rdp->fogColorStack[0] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Both colours have changed on the stacks, but only this one is marked. Fog keeps its loaded
    // 0.0, which shows that a writer who forgets to mark an attribute leaves the draw call stale.
    state.updateDrawStatusAttribute(DrawAttribute::EnvColor);
    state.loadDrawState();
    EXPECT_EQ(state.drawCall.envColor.x, 1.0f);
    EXPECT_EQ(state.drawCall.fogColor.x, 0.0f);
}

// The tile count follows the combiner words last loaded through every change
// of the combiner, the other mode or the texture alone, as if worked out from
// the words each time.
TEST_F(StateWithRing, TileCountFollowsTheLoadedCombiner) {
    constexpr std::uint32_t oneCycle = 0u << 20, twoCycle = 1u << 20;
    Combiner none;
    Combiner t1InCycle1;
    t1InCycle1.a1 = 2;
    Combiner t0InCycle2;
    t0InCycle2.b2 = 1;
    // Packs the words as the combine stack holds them: w1 in the high half, w0 in the low half.
    auto words = [](const Combiner& c) { return (std::uint64_t(c.w1()) << 32) | c.w0(); };
    struct Step {
        const char* name;
        DrawAttribute changed;
        std::uint64_t combine;
        std::uint32_t otherModeH;
        std::uint32_t tiles;
    };
    // Each step differs from the one before only in the attribute it marks. The other-mode and
    // texture steps therefore load no new combiner words, and the count has to come from what the
    // last Combine load left. For example, the sixth step goes from 1 tile to 2 just by turning on
    // the second cycle.
    const Step steps[] = {
        {"two-cycle, texel 1 in cycle 1", DrawAttribute::Combine, words(t1InCycle1), twoCycle, 2},
        {"texture alone", DrawAttribute::Texture, words(t1InCycle1), twoCycle, 2},
        {"one-cycle ignores cycle 1", DrawAttribute::OtherMode, words(t1InCycle1), oneCycle, 0},
        {"combiner reads texel 0 in cycle 2", DrawAttribute::Combine, words(t0InCycle2), oneCycle, 1},
        {"texture alone again", DrawAttribute::Texture, words(t0InCycle2), oneCycle, 1},
        {"two-cycle reads cycle 2's texel 0 as the second tile", DrawAttribute::OtherMode, words(t0InCycle2),
         twoCycle, 2},
        {"combiner reads nothing", DrawAttribute::Combine, words(none), twoCycle, 0},
    };
    // Starting from a combiner that reads nothing gives 0 tiles, so the first step has to change
    // the count to pass.
    state.rdp->combineStack[0] = words(none);
    state.rdp->otherMode = {0, twoCycle};
    state.loadDrawState();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        state.rdp->combineStack[0] = step.combine;
        state.rdp->otherMode = {0, step.otherModeH};
        // Moves to the next descriptor so that a texture step has a real change to load. The mask
        // wraps 7 back to 0, staying within the eight tiles.
        state.drawCall.textureTile = std::uint8_t((state.drawCall.textureTile + 1) & 7);
        state.updateDrawStatusAttribute(step.changed);
        state.loadDrawState();
        EXPECT_EQ(state.drawCall.tileCount, step.tiles);
        // Checks the loaded count against the stateless function given the same words. The level
        // count is 0 because no step sets the LOD bit.
        EXPECT_EQ(state.drawCall.tileCount,
                  Prism::drawCallTileCount(std::uint32_t(step.combine), std::uint32_t(step.combine >> 32),
                                           step.otherModeH, 0));
    }
    // A reset draw call loads the combiner again.
    state.rdp->combineStack[0] = words(t1InCycle1);
    // The new words are not marked by hand, so the reset itself has to mark them. The other mode
    // is still two-cycle from the last step, and texel 1 in cycle 1 then gives 2 tiles.
    state.resetDrawCall();
    state.loadDrawState();
    EXPECT_EQ(state.drawCall.tileCount, 2u);
}

// One tile descriptor and what the call's records must hold for it.
struct TileCase {
    const char* name;
    Prism::LoadTile tile;
    std::uint32_t otherModeH;
    std::uint8_t textureOn;
    // Tile corners are in quarter texels and inclusive, so an extent is (lr - ul) / 4 + 1: 124
    // gives 32, 120 gives 31 and 508 gives 128. On a clamped axis with a mask, the smaller of the
    // extent and 1 << mask is expected. On a wrapped or mirrored axis with a mask it is 1 << mask:
    // the last row spans 30 by 29 texels but samples 32 by 32.
    std::uint16_t sampleWidth, sampleHeight;
    // A line is counted in 8-byte words, so 16 words over 32 rows take 16 × 8 × 32 = 4096 bytes.
    // That just fits all of texture memory, but not the 2048 bytes left when a TLUT takes the
    // upper half. RGBA32 is also held to 2048, since its texels are split over both halves.
    bool overflow;
    // The rows expect 0 where a clamped axis has a mask that disagrees with its extent, such as
    // mask 4 (16 texels) against 32, or mask 5 (32) against 31. An axis without a mask counts as
    // clamped, so the unmasked wrap row expects the same 9 as the clamped one.
    std::uint32_t nativeSampler;
};

// Shifts are not among the arguments and keep their LoadTile defaults, so a test that needs them
// sets them on the result.
Prism::LoadTile makeTile(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                         std::uint8_t cms, std::uint8_t masks, std::uint8_t cmt, std::uint8_t maskt,
                         std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    Prism::LoadTile tile;
    tile.fmt = fmt;
    tile.siz = siz;
    tile.line = line;
    tile.tmem = tmem;
    tile.cms = cms;
    tile.masks = masks;
    tile.cmt = cmt;
    tile.maskt = maskt;
    tile.uls = uls;
    tile.ult = ult;
    tile.lrs = lrs;
    tile.lrt = lrt;
    return tile;
}

TEST_F(StateWithRing, TileRecordsFollowTheDescriptor) {
    constexpr std::uint8_t wrap = 0, mirror = 1, clamp = 2;
    const std::vector<TileCase> table = {
        // Clamped 32×32 16-bit tiles: the mask limits the sampled size.
        {"clamped, mask 5", makeTile(0, 2, 8, 0, clamp, 5, clamp, 5, 0, 0, 124, 124), 0, 1, 32, 32, false, 9},
        {"clamped, mask 4", makeTile(0, 2, 8, 0, clamp, 4, clamp, 4, 0, 0, 124, 124), 0, 1, 16, 16, false, 0},
        {"no mask, extent 32", makeTile(0, 2, 8, 0, wrap, 0, wrap, 0, 0, 0, 124, 124), 0, 1, 32, 32, false, 9},
        {"wrap S mask 5, clamp T equal to its mask", makeTile(0, 2, 8, 0, wrap, 5, clamp, 5, 0, 0, 252, 124), 0, 1,
         32, 32, false, 3},
        {"wrap S mask 5, clamp T extent differs", makeTile(0, 2, 8, 0, wrap, 5, clamp, 5, 0, 0, 252, 120), 0, 1, 32,
         31, false, 0},
        {"mirror S, mirror T", makeTile(0, 2, 8, 0, mirror, 5, mirror, 4, 0, 0, 252, 252), 0, 1, 32, 16, false, 5},
        {"inverted extent samples one texel", makeTile(0, 2, 8, 0, clamp, 0, clamp, 0, 40, 40, 20, 20), 0, 1, 1, 1,
         false, 9},
        {"RGBA32 64×32 overflows 2048 bytes", makeTile(0, 3, 32, 0, clamp, 0, clamp, 0, 0, 0, 252, 124), 0, 1, 64,
         32, true, 9},
        {"RGBA16 64×32 fits 4096 bytes", makeTile(0, 2, 16, 0, clamp, 0, clamp, 0, 0, 0, 252, 124), 0, 1, 64, 32,
         false, 9},
        {"CI8 with a TLUT over 2048 bytes", makeTile(2, 1, 16, 0, clamp, 0, clamp, 0, 0, 0, 508, 124), 0x8000, 1,
         128, 32, true, 9},
        {"CI8 without a TLUT fits", makeTile(2, 1, 16, 0, clamp, 0, clamp, 0, 0, 0, 508, 124), 0, 1, 128, 32,
         false, 9},
        {"texture off", makeTile(0, 2, 8, 4, wrap, 5, wrap, 5, 8, 12, 124, 124), 0, 0, 32, 32, false, 1},
    };
    for (const TileCase& row : table) {
        SCOPED_TRACE(row.name);
        // Emptying the workload makes each row's records start at index 0 again, which the
        // tileIndex and size checks below rely on.
        workload().reset();
        state.resetDrawCall();
        // Tile 2 rather than tile 0, so that a load which ignores textureTile picks the wrong
        // descriptor and fails.
        state.rdp->tiles[2] = row.tile;
        state.rdp->tileReplacementHashes[2] = 0xABCDEF;
        state.rdp->otherMode = {0, row.otherModeH | (2u << 20)};  // copy mode: one tile
        state.drawCall.textureTile = 2;
        state.drawCall.textureOn = row.textureOn;
        state.loadDrawState();
        const Prism::DrawData& data = workload().drawData;
        // These are assertions rather than expectations because the code after them indexes the
        // first element of both arrays.
        ASSERT_EQ(state.drawCall.tileCount, 1u);
        ASSERT_EQ(state.drawCall.tileIndex, 0u);
        ASSERT_EQ(data.rdpTiles.size(), 1u);
        ASSERT_EQ(data.callTiles.size(), 1u);
        const Prism::DrawCallTile& callTile = data.callTiles[0];
        const interop::RDPTile& rdpTile = data.rdpTiles[0];
        const Prism::LoadTile& t = row.tile;
        EXPECT_TRUE(callTile.valid);
        EXPECT_EQ(callTile.loadTile, t);
        EXPECT_EQ(callTile.sampleWidth, row.sampleWidth);
        EXPECT_EQ(callTile.sampleHeight, row.sampleHeight);
        EXPECT_EQ(callTile.tmemOverflow, row.overflow);
        // The record keeps the two TLUT bits in place, unshifted, so 0x8000 stays 0x8000.
        EXPECT_EQ(callTile.tlut, row.otherModeH & 0xC000);
        EXPECT_EQ(callTile.tmemHashOrID, 0xABCDEFu);
        EXPECT_FALSE(callTile.tileCopyUsed);
        EXPECT_TRUE(callTile.texcoordBounds.isNull());
        const bool rgba32 = t.fmt == 0 && t.siz == 3;
        // An 8-byte word holds 16 >> siz texels: 8 words of 16-bit texels are 32 wide, and 16
        // words of CI8 are 128. RGBA32 gets one more shift because each half of texture memory
        // stores only 16 bits of a texel, so a word covers four texels instead of two.
        EXPECT_EQ(callTile.lineWidth, t.line << (4 - t.siz + (rgba32 ? 1 : 0)));
        EXPECT_EQ(rdpTile.fmt, t.fmt);
        EXPECT_EQ(rdpTile.siz, t.siz);
        EXPECT_EQ(rdpTile.stride, t.line * 8);
        EXPECT_EQ(rdpTile.address, t.tmem * 8);
        // The record holds the mask as a size in texels, so mask 5 becomes 32. Mask 0 stays 0, not
        // 1, which keeps "no mask" apart from a one-texel period.
        EXPECT_EQ(rdpTile.masks, t.masks ? (1 << t.masks) : 0);
        EXPECT_EQ(rdpTile.maskt, t.maskt ? (1 << t.maskt) : 0);
        EXPECT_EQ(rdpTile.shifts, 1.0f);
        // The corners become floats but stay in quarter texels: 40 is stored as 40.0, not 10.0.
        EXPECT_EQ(rdpTile.uls, float(t.uls));
        EXPECT_EQ(rdpTile.ult, float(t.ult));
        if (row.textureOn != 0) {
            EXPECT_EQ(rdpTile.lrs, float(t.lrs));
            EXPECT_EQ(rdpTile.lrt, float(t.lrt));
            // An axis without a mask has no period to repeat, so its record gains the clamp bit,
            // 2, whatever the descriptor says.
            EXPECT_EQ(rdpTile.cms, t.cms | (t.masks == 0 ? 2 : 0));
            EXPECT_EQ(rdpTile.cmt, t.cmt | (t.maskt == 0 ? 2 : 0));
        } else {
            // With texturing off the lower corner collapses onto the upper one and both axes
            // clamp, so every coordinate lands on a single texel. The sampled size and the stored
            // loadTile still describe the real tile.
            EXPECT_EQ(rdpTile.lrs, float(t.uls));
            EXPECT_EQ(rdpTile.lrt, float(t.ult));
            EXPECT_EQ(rdpTile.cms, t.cms | 2);
            EXPECT_EQ(rdpTile.cmt, t.cmt | 2);
        }
        // The texture-off row still expects 1, the value for wrapping on both axes, so the sampler
        // follows the descriptor's modes and not the clamp bits forced into the record.
        EXPECT_EQ(rdpTile.nativeSampler, row.nativeSampler);
    }
}

TEST_F(StateWithRing, ShiftFactorsOfTheTileRecord) {
    // Shifts 0 to 10 divide by 2 to that power, so 10 gives 1/1024. Shifts 11 to 15 multiply by 2
    // to the power of 16 minus the shift, so 11 gives 32 and 15 gives 2.
    const std::pair<std::uint8_t, float> table[] = {{0, 1.0f},   {1, 0.5f},  {10, 1.0f / 1024.0f}, {11, 32.0f},
                                                    {12, 16.0f}, {13, 8.0f}, {14, 4.0f},           {15, 2.0f}};
    for (const auto& [shift, factor] : table) {
        workload().reset();
        state.resetDrawCall();
        state.rdp->tiles[0] = makeTile(0, 2, 8, 0, 0, 5, 0, 5, 0, 0, 124, 124);
        state.rdp->tiles[0].shifts = shift;
        // 15 - shift never equals shift, so S and T always differ and a record that mixes up the
        // axes fails.
        state.rdp->tiles[0].shiftt = std::uint8_t(15 - shift);
        state.rdp->otherMode = {0, 2u << 20};
        state.loadDrawState();
        EXPECT_EQ(workload().drawData.rdpTiles[0].shifts, factor) << int(shift);
        EXPECT_EQ(workload().drawData.rdpTiles[0].shiftt, Prism::ShiftScaleMap::factor(std::uint8_t(15 - shift)));
    }
    EXPECT_EQ(Prism::ShiftScaleMap::factor(3), 0.125f);
}

TEST_F(StateWithRing, TextureLODTakesLevelTilesWrappingAtTile7) {
    for (std::uint8_t t = 0; t < 8; t++) {
        // The line length t + 1 serves as a label: it tells from a record which descriptor it was
        // copied from.
        state.rdp->tiles[t] = makeTile(0, 2, std::uint16_t(t + 1), 0, 2, 0, 2, 0, 0, 0, 4u * t, 4u * t);
    }
    state.rdp->tiles[1].line = 0;  // an invalid entry
    // Two-cycle mode with the LOD bit, so the tile count comes from textureLevels and not from the
    // combiner.
    state.rdp->otherMode = {0, (1u << 20) | (1u << 16)};
    state.drawCall.textureTile = 6;
    state.drawCall.textureLevels = 4;
    state.drawCall.textureOn = 1;
    state.loadDrawState();
    const Prism::DrawData& data = workload().drawData;
    ASSERT_EQ(state.drawCall.tileCount, 4u);
    ASSERT_EQ(data.callTiles.size(), 4u);
    // Four levels from tile 6 take tiles 6, 7, 0 and 1, whose lines are 7, 8, 1 and 0.
    const std::uint16_t expectedLines[] = {7, 8, 1, 0};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data.callTiles[i].valid, i != 3);
        if (i != 3) {
            EXPECT_EQ(data.callTiles[i].loadTile.line, expectedLines[i]);
            EXPECT_EQ(data.rdpTiles[i].stride, expectedLines[i] * 8);
        }
    }
    // A second call appends after the first one's tiles.
    state.updateDrawStatusAttribute(DrawAttribute::Texture);
    // The texture mark alone is enough to write a new set of records. The first four stay where
    // they are, so this set starts at 4 and the list grows to 8.
    state.loadDrawState();
    EXPECT_EQ(state.drawCall.tileIndex, 4u);
    EXPECT_EQ(data.callTiles.size(), 8u);
}

TEST_F(StateWithRing, ACallOwnsTheLoadsRecordedSinceThePreviousCallClosed) {
    Prism::Workload& w = workload();
    // flush stores the finished call in the current framebuffer pair's projection, so one of each
    // has to exist before it runs.
    w.fbPairs[0].changeProjection(0, Prism::Projection::Type::Rectangle);
    w.fbPairCount = 1;
    // Appends n empty loads and marks the texture, so that the next loadDrawState works out the
    // call's load range again.
    auto record = [&](int n) {
        for (int i = 0; i < n; i++) {
            w.drawData.loadOperations.push_back({});
        }
        state.updateDrawStatusAttribute(DrawAttribute::Texture);
    };
    record(2);
    state.loadDrawState();
    EXPECT_EQ(state.drawCall.loadOperationStart, 0u);
    EXPECT_EQ(state.drawCall.loadOperationCount, 2u);
    record(1);  // a load before the call draws anything belongs to it too
    state.loadDrawState();
    EXPECT_EQ(state.drawCall.loadOperationStart, 0u);
    EXPECT_EQ(state.drawCall.loadOperationCount, 3u);
    // Gives the call a triangle so that flush closes it. From then on loads belong to the next
    // call, whose range starts at 3, just after the 2 + 1 loads of this one.
    state.drawCall.triangleCount = 1;
    state.flush();
    EXPECT_EQ(w.fbPairs[0].projections[0].gameCalls[0].callDesc.loadOperationCount, 3u);
    record(4);
    state.loadDrawState();
    EXPECT_EQ(state.drawCall.loadOperationStart, 3u);
    EXPECT_EQ(state.drawCall.loadOperationCount, 4u);
    // The range ends at the total, 2 + 1 + 4 = 7, which is also the last call's start plus its
    // count.
    EXPECT_EQ(w.drawRange(Prism::DrawDataRange::LoadOperations).end, 7u);
}

TEST(CommandWarning, FormatsTheWholeText) {
    // Long enough to overrun a small fixed buffer, so truncated text would show. The number after
    // it proves that formatting carries on past the long argument.
    const std::string longText(700, 'x');
    Prism::CommandWarning warning = Prism::CommandWarning::format("Tile %u at %s: %d", 7u, longText.c_str(), -3);
    EXPECT_EQ(warning.message, "Tile 7 at " + longText + ": -3");
    EXPECT_EQ(Prism::CommandWarning::format("%s", "").message, "");
}

TEST(ColorConverter, RGBA16AgainstTheConsoleFramebufferReference) {
    // A step of 7 is odd, so successive pixels vary the alpha bit and the low colour bits as well
    // as the high ones.
    for (std::uint32_t pixel = 0; pixel < 0x10000; pixel += 7) {
        const hlslpp::float4 c = Prism::ColorConverter::RGBA16::toRGBAF(std::uint16_t(pixel));
        const auto reference = test_support::framebuffer::decodeColor(test_support::texel::RGBA, 2, pixel);
        // The reference is in byte units, so it is divided by 255 in double precision and narrowed
        // once. Colours may differ by a few float steps; alpha is one bit, so it is compared
        // exactly.
        ASSERT_FLOAT_EQ(c.x, float(reference.r / 255.0)) << pixel;
        ASSERT_FLOAT_EQ(c.y, float(reference.g / 255.0)) << pixel;
        ASSERT_FLOAT_EQ(c.z, float(reference.b / 255.0)) << pixel;
        ASSERT_EQ(c.w, float(reference.a / 255.0)) << pixel;
        // Back to 16 bits: the same pixel.
        ASSERT_EQ(Prism::ColorConverter::RGBA16::toRGBA(c), pixel) << pixel;
    }
    // The loop skips 0xFFFF, as it is not a multiple of 7. Full channels must give exactly 1.0,
    // not just something close to it.
    const hlslpp::float4 white = Prism::ColorConverter::RGBA16::toRGBAF(0xFFFF);
    EXPECT_EQ(white.x, 1.0f);
    EXPECT_EQ(white.w, 1.0f);
    const hlslpp::float4 red = Prism::ColorConverter::RGBA16::toRGBAF(0xF800);
    EXPECT_EQ(red.x, 1.0f);
    EXPECT_EQ(red.y, 0.0f);
    EXPECT_EQ(red.w, 0.0f);
}

TEST(ColorConverter, RoundingAndClampingToBytes) {
    // x × 255 made whole: above one half goes up, one half or less is dropped.
    const struct {
        // 0.5 × 255 is 127.5, exactly one half, so it drops to 127, while 128.6 goes up to 129.
        // NaN must become 0, although it fails every ordered comparison.
        float value;
        std::uint32_t byte;
    } table[] = {{0.0f, 0},   {-1.0f, 0},           {NAN, 0},  {1.0f, 255}, {2.0f, 255},
                 {0.5f, 127}, {128.6f / 255, 129}, {128.4f / 255, 128}};
    for (const auto& row : table) {
        // The same value goes into red and alpha, the top and bottom bytes of the packed word, so
        // both ends of the layout are checked at once.
        const std::uint32_t packed = Prism::ColorConverter::RGBA32::toRGBA({row.value, 0.0f, 0.0f, row.value});
        EXPECT_EQ(packed >> 24, row.byte) << row.value;
        EXPECT_EQ(packed & 0xFF, row.byte) << row.value;
    }
    EXPECT_EQ(Prism::ColorConverter::RGBA16::toRGBA({2.0f, 0.0f, 0.0f, 2.0f}), (31u << 11) | 1u);
    // Alpha goes through the same rounding to a byte before it becomes one bit: 0.001 × 255 is
    // 0.255 and drops to 0, while 0.003 × 255 is 0.765, which rounds up to 1 and sets the bit.
    EXPECT_EQ(Prism::ColorConverter::RGBA16::toRGBA({0.0f, 0.0f, 0.0f, 0.001f}), 0u);
    EXPECT_EQ(Prism::ColorConverter::RGBA16::toRGBA({0.0f, 0.0f, 0.0f, 0.003f}), 1u);
}

TEST(ColorConverter, RGBA32AgainstTheConsoleFramebufferReference) {
    const std::uint32_t pixels[] = {0x00000000u, 0xFFFFFFFFu, 0xFF000080u, 0x12345678u, 0x80FF7F01u};
    for (std::uint32_t pixel : pixels) {
        const hlslpp::float4 c = Prism::ColorConverter::RGBA32::toRGBAF(pixel);
        const auto reference = test_support::framebuffer::decodeColor(test_support::texel::RGBA, 3, pixel);
        EXPECT_FLOAT_EQ(c.x, float(reference.r / 255.0));
        EXPECT_FLOAT_EQ(c.y, float(reference.g / 255.0));
        EXPECT_FLOAT_EQ(c.z, float(reference.b / 255.0));
        EXPECT_FLOAT_EQ(c.w, float(reference.a / 255.0));
        // Dividing a byte by 255 leaves an error far below one half, so rounding on the way back
        // restores each byte exactly.
        EXPECT_EQ(Prism::ColorConverter::RGBA32::toRGBA(c), pixel);
    }
}

TEST(ColorConverter, D16AgainstTheConsoleFramebufferReference) {
    // All 65536 depth words are tried. The assertion stops at the first mismatch instead of
    // printing thousands.
    for (std::uint32_t pixel = 0; pixel < 0x10000; pixel++) {
        ASSERT_FLOAT_EQ(Prism::ColorConverter::D16::toF(std::uint16_t(pixel)),
                        float(test_support::framebuffer::decodeDepth(pixel)))
            << pixel;
    }
    EXPECT_EQ(Prism::ColorConverter::D16::toF(0), 0.0f);
    // The depth sits in the upper 14 bits of the word, so 0xFFFC is the largest depth with the low
    // two bits clear, and it must reach exactly 1.0.
    EXPECT_EQ(Prism::ColorConverter::D16::toF(0xFFFC), 1.0f);
}

}  // namespace
