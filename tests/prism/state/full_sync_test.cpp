// The end of an RDP frame: finalised calls, resolved tiles, both roads of the
// full synchronisation and the hand-off of the workload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "../framebuffer/fakes.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_tmem_hasher.hpp"
#include "prism/prism_workload_queue.hpp"
#include "recording_gpu.hpp"

namespace {

using Prism::DrawCall;
using Prism::FixedRect;
using Prism::FramebufferPair;
using Prism::GameCall;
using Prism::Projection;
using Prism::State;
using Prism::Workload;

// Covers the guest addresses the tests use, the highest being the depth image at 0x30000. Its rows
// would run past the end if this were lowered without moving them.
constexpr std::uint32_t kRAMSize = 0x40000;

// The fixture wires one State to its own guest memory, queue, configurations and recording GPU. A
// test fills the queue's write slot by hand or through the RDP, calls state.fullSync(), then reads
// the result from handedOver(), because the write cursor has moved on by then. State holds plain
// pointers to these members, so they have to outlive it.
struct FrameEnd : ::testing::Test {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(kRAMSize, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::EmulatorConfiguration emulator;
    Prism::EnhancementConfiguration enhancement;
    Prism::UserConfiguration user;
    state_test::RecordingGPU gpu;
    fb_test::FakeChangeFactory changes;
    // Declared last on purpose: it takes rdram.data() and the address of mi, and members are built
    // in declaration order. It is also destroyed first, while the queue and the configurations it
    // points to still exist.
    State state{rdram.data(), &mi, {}, kRAMSize};

    FrameEnd() {
        state.ext.workloadQueue = &queue;
        state.ext.emulatorConfig = &emulator;
        state.ext.enhancementConfig = &enhancement;
        state.ext.userConfig = &user;
        state.gpu = &gpu;
        state.framebufferChangeFactory = &changes;
    }
    // The port hooks are global to the process and callFlags replaces one of them. Without this
    // reset the 2D filter would stay switched on or off for tests that run later.
    ~FrameEnd() override { Prism::portHooks() = Prism::PortHooks(); }

    // Names the slot being filled now. After fullSync it yields another slot, so a reference taken
    // before the frame end must not be used to build the next frame.
    Workload& workload() { return queue.writeSlot(); }
    // The slot the write cursor has just left. After the first frame writeCursor is 1, so this is
    // slot 0.
    Workload& handedOver() { return queue.workloads[queue.previousWriteCursor()]; }

    // Opens a pair and a projection of that type and adds one call.
    GameCall& addCall(Projection::Type type, const DrawCall& call, std::uint32_t colorAddress = 0x10000,
                      std::uint8_t colorSiz = 2) {
        Workload& w = workload();
        // A pair is reused as long as the last one has the same colour address, so consecutive
        // calls land in one pair and colorSiz matters just when a new pair is opened. The count is
        // tested first because fbPairCount - 1 would wrap around on an empty workload.
        if (w.fbPairCount == 0 || w.fbPairs[w.fbPairCount - 1].colorAddress != colorAddress) {
            w.addFramebufferPair(colorAddress, 0, colorSiz, 32, 0x30000);
        }
        FramebufferPair& pair = w.fbPairs[w.fbPairCount - 1];
        // A new projection starts when the type changes. Two perspective calls in a row share one,
        // while a rectangle followed by a perspective call gives two projections, which
        // finalised() has to walk.
        if (!pair.inProjection(0, type)) {
            pair.changeProjection(0, type);
        }
        pair.addGameCall(call);
        Projection& projection = pair.projections[pair.projectionCount - 1];
        return projection.gameCalls[projection.gameCallCount - 1];
    }

    // The finalised call `index` of the handed-over workload's first pair.
    const GameCall& finalised(std::uint32_t index = 0) {
        const FramebufferPair& pair = handedOver().fbPairs[0];
        // Treats the projections as one run of calls by subtracting the size of each one passed.
        // With one rectangle call and two perspective calls, index 2 becomes 1 after the first
        // projection and selects the second perspective call. An index past the end returns the
        // pair's first call, so a test has to ask for calls it added.
        for (std::uint32_t p = 0; p < pair.projectionCount; p++) {
            if (index < pair.projections[p].gameCallCount) {
                return pair.projections[p].gameCalls[index];
            }
            index -= pair.projections[p].gameCallCount;
        }
        return pair.projections[0].gameCalls[0];
    }
};

DrawCall callWith(std::uint32_t otherModeL, std::uint32_t otherModeH, std::uint32_t triangles = 1) {
    DrawCall call;
    call.otherMode.L = otherModeL;
    call.otherMode.H = otherModeH;
    call.triangleCount = triangles;
    // 1024 is a step of one texel per pixel, the unscaled case. Tests change rectDsdx when a
    // rectangle should count as scaled or as skipping texels.
    call.rectDsdx = 1024;
    call.rectDtdy = 1024;
    return call;
}

// Sets a value for the settings the frame end copies into the workload, then checks that they
// arrived and that the extended settings went back to their defaults. Those settings last one
// frame, which is why the looping tests below call setRenderToRAM(0) again for each row.
TEST_F(FrameEnd, AnEmptyFrameIsHandedOverNumberedAndTheNextBegins) {
    state.setRefreshRate(30);
    state.setRenderToRAM(0);
    state.setDitherNoiseStrength(0.5f);
    state.enableExtendedGBI(0x64);
    state.debuggerInspector.debuggerRenderer.interpolationWeight = 3.0f;
    state.presentCounter = 4;
    // Cleared beforehand so that the check at the end of this frame can show that fullSync did not
    // set it.
    state.rdramCheckPending = false;
    state.fullSync();
    EXPECT_EQ(queue.writeCursor, 1u);
    const Workload& w = handedOver();
    EXPECT_EQ(w.workloadId, 1u);
    EXPECT_EQ(w.presentId, 4u);
    EXPECT_EQ(w.gameRate, 30u);
    EXPECT_EQ(w.ditherNoiseStrength, 0.5f);
    EXPECT_EQ(w.debuggerScale, 3.0f);
    EXPECT_EQ(w.paused, 0);
    EXPECT_EQ(state.lastWorkloadCursor, 0u);
    EXPECT_EQ(workload().id, 0u);
    EXPECT_EQ(state.frameCounter, 1u);
    EXPECT_EQ(state.extended.refreshRate, 0xFFFF);
    EXPECT_EQ(state.extended.renderToRAM, 0xFF);
    EXPECT_EQ(state.extendedOpcode(), 0);
    EXPECT_EQ(state.framebufferManager.getUsedTimestamp(), 1u);
    // The order is part of the contract: uploads are started before the shaders are dealt with and
    // finished before old textures are evicted.
    EXPECT_EQ(gpu.events, (std::vector<std::string>{"upload", "ubershaders", "finish uploads", "evict"}));
    // Without rendering to RAM guest memory needs no new check.
    EXPECT_FALSE(state.rdramCheckPending);

    // The next frame falls back to the VI rate: three frames of two PAL
    // periods each.
    Prism::VI pal;
    // 625 lines mark the PAL signal with its 50 periods a second. The rate of 30 set for the first
    // frame is gone by now, so a history of two periods per frame gives 50 / 2 = 25.
    pal.vSync = 625;
    state.viHistory.pushVI(pal, 320);
    state.viHistory.factors[0] = state.viHistory.factors[1] = state.viHistory.factors[2] = 2;
    state.fullSync();
    EXPECT_EQ(handedOver().workloadId, 2u);
    EXPECT_EQ(handedOver().gameRate, 25u);
    EXPECT_EQ(workload().id, 1u);
}

// Operations and discards are kept per framebuffer pair. When the frame ends with some still
// pending and nothing drawn, fullSync has to open a pair from the RDP's current colour and depth
// images, or there would be nowhere to attach them.
TEST_F(FrameEnd, PendingOperationsWithoutAPairOpenOneFromTheRDPsImages) {
    state.setRenderToRAM(0);
    state.rdp->colorImage = {0x12000, 0, 2, 64, false};
    state.rdp->depthImage.address = 0x14000;
    Prism::FramebufferOperation operation;
    operation.type = Prism::FramebufferOperation::Type::WriteChanges;
    operation.address = 0x12000;
    // Queued straight into the State, without a draw, so that no pair exists when fullSync runs.
    state.framebufferOperations.push_back(operation);
    state.framebufferDiscards.push_back(0x16000);
    state.fullSync();
    const Workload& w = handedOver();
    ASSERT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(w.fbPairs[0].colorAddress, 0x12000u);
    EXPECT_EQ(w.fbPairs[0].colorWidth, 64u);
    EXPECT_EQ(w.fbPairs[0].depthAddress, 0x14000u);
    // The pending operation has become a start operation of the new pair, and the discard has
    // moved to that pair's own list.
    ASSERT_EQ(w.fbPairs[0].startOperations.size(), 1u);
    EXPECT_EQ(w.fbPairs[0].discards, std::vector<std::uint32_t>{0x16000});
}

// Bits of a shader description.
constexpr std::uint32_t kRect = 1u << 0, kNoN = 1u << 1, kCulling = 1u << 2, kSmooth = 1u << 3, kLinear = 1u << 4,
                        kUsesT0 = 1u << 17, kUsesT1 = 1u << 18, kUpscale = 1u << 27, kScaleLOD = 1u << 28,
                        kHDR = 1u << 29;
// Places the blender's rendering path in the description from bit 5 up: blender(1) is 0x20 and
// blender(2) is 0x40. The rows expecting 0 here have no special path.
constexpr std::uint32_t blender(std::uint32_t value) { return value << 5; }
// The RDP's cycle type sits in bits 20 and 21 of the high other-mode word, so the four values
// exclude one another and can be combined with the filter and LOD bits below them.
constexpr std::uint32_t kOneCycle = 0, kTwoCycle = 1u << 20, kCopy = 2u << 20, kFill = 3u << 20;
constexpr std::uint32_t kForceBlend = 1u << 14;
// Packs the blender inputs of the first cycle as two-bit fields at 30, 26, 22 and 18. The fields
// of cycle2 lie directly below each of them, so the two results can be combined with a plain or.
// An argument above 3 would spill over: a = 4 sets bit 28, which belongs to p of the second cycle.
constexpr std::uint32_t cycle1(std::uint32_t p, std::uint32_t a, std::uint32_t m, std::uint32_t b) {
    return (p << 30) | (a << 26) | (m << 22) | (b << 18);
}
constexpr std::uint32_t cycle2(std::uint32_t p, std::uint32_t a, std::uint32_t m, std::uint32_t b) {
    return (p << 28) | (a << 24) | (m << 20) | (b << 16);
}
// Combiners that read only texel 0 or texel 1 in one cycle (colour a).
constexpr std::uint32_t t0InCycle2 = 1u << 5, t1InCycle2 = 2u << 5, t0InCycle1 = 1u << 20, t1InCycle1 = 2u << 20;

// Runs one frame per row with a single call and compares the flags of its shader description. The
// same description must reach the GPU recorder and the render parameters, so a mismatch shows
// which of the three places differs.
TEST_F(FrameEnd, ShaderDescriptionsOfFinalisedCalls) {
    struct Row {
        const char* name;
        Projection::Type type;
        // The blender rows set forced blending and select inputs through cycle1 and cycle2. An m
        // of 1 is the colour in memory and a p of 3 the fog colour, so cycle1(3, 0, 1, 0) followed
        // by cycle2(0, 0, 1, 0) mixes fog first and then the pixel, expected as blender(2).
        std::uint32_t otherModeL;
        std::uint32_t otherModeH;
        // In one-cycle mode the RDP takes its combiner inputs from the second-cycle settings,
        // hence t1InCycle2 in the one-cycle row. In two-cycle mode the second cycle sees the two
        // texels swapped: texel 0 read there is expected as kUsesT1, and texel 0 read in the first
        // cycle as kUsesT0.
        std::uint32_t combineL;
        std::uint8_t NoN;
        std::uint32_t geometryMode;
        // Per-call overrides from the extended commands. Bit 0 forces upscaling and bit 3 forces
        // LOD scaling. The two bits from bit 1 select the filter: 2 forces true bilinear, while 1
        // gives it just to calls whose own texture filter is bilinear.
        std::uint32_t rdpExtendedFlags;
        std::int16_t dsdx;
        // ScaledOnly upscales a rectangle when its step differs from one texel per pixel, so 512
        // gets kUpscale and 1024 does not. Original turns that off unless the call forces it, and
        // All upscales unscaled rectangles too.
        Prism::UserConfiguration::Upscale2D upscale;
        bool threePoint;
        bool textureScaleLOD;
        // Leaves out the HDR bit and the sample count, which are the same for all rows and are
        // added in the comparison.
        std::uint32_t flags;
        // Set for blender modes without a fast path. These rows expect no blender bits in the
        // flags and exactly one warning of draw-call scope.
        bool warning;
    };
    using Up = Prism::UserConfiguration::Upscale2D;
    const auto R = Projection::Type::Rectangle;
    const auto P = Projection::Type::Perspective;
    // Rectangles are expected with kNoN and kSmooth even though their NoN and geometry mode are 0.
    // The viewport calls take those bits, and culling, from the call: geometry mode 0x3 contains
    // both masks set below, so that row gains kCulling and kSmooth, and mode 0 gains neither.
    const Row table[] = {
        {"plain rectangle", R, 0, kOneCycle, 0, 0, 0, 0, 1024, Up::ScaledOnly, true, false, kRect | kNoN | kSmooth,
         false},
        {"scaled rectangle", R, 0, kOneCycle, 0, 0, 0, 0, 512, Up::ScaledOnly, true, false,
         kRect | kNoN | kSmooth | kUpscale, false},
        {"scaled rectangle, upscaling off", R, 0, kOneCycle, 0, 0, 0, 0, 512, Up::Original, true, false,
         kRect | kNoN | kSmooth, false},
        {"forced upscale", R, 0, kOneCycle, 0, 0, 0, 1, 1024, Up::Original, true, false,
         kRect | kNoN | kSmooth | kUpscale, false},
        {"every rectangle upscaled", R, 0, kOneCycle, 0, 0, 0, 0, 1024, Up::All, true, false,
         kRect | kNoN | kSmooth | kUpscale, false},
        {"viewport call", P, 0, kOneCycle, 0, 1, 0x3, 0, 1024, Up::ScaledOnly, true, false,
         kNoN | kCulling | kSmooth | kUpscale, false},
        {"viewport call without modes", P, 0, kOneCycle, 0, 0, 0, 0, 1024, Up::ScaledOnly, true, false, kUpscale,
         false},
        {"bilinear without the three-point filter", P, 0, kOneCycle, 0, 0, 0, 0, 1024, Up::ScaledOnly, false, false,
         kUpscale | kLinear, false},
        {"forced true bilinear", P, 0, kOneCycle, 0, 0, 0, 2u << 1, 1024, Up::ScaledOnly, true, false,
         kUpscale | kLinear, false},
        {"true bilinear with a bilinear filter", P, 0, kOneCycle | (2u << 12), 0, 0, 0, 1u << 1, 1024,
         Up::ScaledOnly, true, false, kUpscale | kLinear, false},
        {"true bilinear with a point filter", P, 0, kOneCycle, 0, 0, 0, 1u << 1, 1024, Up::ScaledOnly, true, false,
         kUpscale, false},
        {"one cycle reads texel 1", P, 0, kOneCycle, t1InCycle2, 0, 0, 0, 1024, Up::ScaledOnly, true, false,
         kUpscale | kUsesT1, false},
        {"two cycles read texel 0 in cycle 2", P, 0, kTwoCycle, t0InCycle2, 0, 0, 0, 1024, Up::ScaledOnly, true,
         false, kUpscale | kUsesT1, false},
        {"two cycles read texel 1 in cycle 1", P, 0, kTwoCycle, t1InCycle1, 0, 0, 0, 1024, Up::ScaledOnly, true,
         false, kUpscale | kUsesT1, false},
        {"two cycles read texel 0 in cycle 1", P, 0, kTwoCycle, t0InCycle1, 0, 0, 0, 1024, Up::ScaledOnly, true,
         false, kUpscale | kUsesT0, false},
        {"copy mode", R, 0, kCopy, 0, 0, 0, 0, 1024, Up::ScaledOnly, true, false, kRect | kNoN | kSmooth | kUsesT0,
         false},
        {"texture LOD scaled", P, 0, kOneCycle | (1u << 16), 0, 0, 0, 0, 1024, Up::ScaledOnly, true, true,
         kUpscale | kScaleLOD, false},
        {"texture LOD forced scaled", P, 0, kOneCycle | (1u << 16), 0, 0, 0, 8, 1024, Up::ScaledOnly, true, false,
         kUpscale | kScaleLOD, false},
        {"two passes: standard blend", P, kForceBlend | cycle1(0, 0, 1, 0) | cycle2(0, 0, 1, 0), kTwoCycle, 0, 0,
         0, 0, 1024, Up::ScaledOnly, true, false, kUpscale | blender(1), false},
        {"two passes: fog then memory", P, kForceBlend | cycle1(3, 0, 1, 0) | cycle2(0, 0, 1, 0), kTwoCycle, 0, 0,
         0, 0, 1024, Up::ScaledOnly, true, false, kUpscale | blender(2), false},
        {"two passes: nothing read from memory", P, kForceBlend | cycle1(0, 0, 0, 1) | cycle2(0, 0, 0, 1),
         kTwoCycle, 0, 0, 0, 0, 1024, Up::ScaledOnly, true, false, kUpscale, false},
        {"two passes: non-standard", P, kForceBlend | cycle1(1, 0, 0, 1) | cycle2(0, 0, 0, 1), kTwoCycle, 0, 0, 0,
         0, 1024, Up::ScaledOnly, true, false, kUpscale, true},
        {"one pass reading memory in cycle 1", P, kForceBlend | cycle1(0, 0, 1, 1), kOneCycle, 0, 0, 0, 0, 1024,
         Up::ScaledOnly, true, false, kUpscale, true},
        {"one pass passing through", P, kForceBlend | cycle1(0, 3, 1, 1), kOneCycle, 0, 0, 0, 0, 1024,
         Up::ScaledOnly, true, false, kUpscale, false},
    };
    state.framebufferUsesHDR = true;
    // The sample count goes into the top two bits of the flags, which is why the comparison below
    // adds 2u << 30.
    state.renderFlagSampleCount = 2;
    user.developerMode = true;
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        user.upscale2D = row.upscale;
        user.threePointFiltering = row.threePoint;
        enhancement.textureScaleLOD = row.textureScaleLOD;
        state.setRenderToRAM(0);
        DrawCall call = callWith(row.otherModeL, row.otherModeH);
        call.combine.L = row.combineL;
        call.NoN = row.NoN;
        call.geometryMode = row.geometryMode;
        // The meaning of the geometry mode bits is given with the call, since the masks differ
        // between microcodes. These two make bit 0 culling and bit 1 smooth shading for the rows
        // above.
        call.cullBothMask = 0x1;
        call.shadingSmoothMask = 0x2;
        call.rdpExtendedFlags = row.rdpExtendedFlags;
        call.rectDsdx = row.dsdx;
        addCall(row.type, call);
        // The recorder keeps adding to this list over frames. Emptying it makes the size check
        // below count the current row's submissions alone.
        gpu.shaders.clear();
        state.fullSync();
        const GameCall& done = finalised();
        EXPECT_EQ(done.shaderDesc.flags, row.flags | kHDR | (2u << 30));
        EXPECT_EQ(done.shaderDesc.ccL, row.combineL);
        EXPECT_EQ(done.shaderDesc.omL, row.otherModeL);
        EXPECT_EQ(done.shaderDesc.omH, row.otherModeH);
        ASSERT_EQ(gpu.shaders.size(), 1u);
        EXPECT_EQ(gpu.shaders[0], done.shaderDesc);
        const Workload& w = handedOver();
        ASSERT_EQ(w.drawData.renderParams.size(), 1u);
        EXPECT_EQ(w.drawData.renderParams[0].flags, done.shaderDesc.flags);
        EXPECT_EQ(w.commandWarnings.size(), row.warning ? 1u : 0u);
        if (row.warning) {
            EXPECT_EQ(w.commandWarnings[0].scope, Prism::CommandWarning::Scope::DrawCall);
            EXPECT_EQ(w.commandWarnings[0].message,
                      "Unable to provide a fast rendering path for blender with non-standard behavior. The render "
                      "mode might not be intentional.");
        }
        // The loop sends far more than one frame through a single queue and the fixture starts no
        // consumer, so the test advances the queue's barrier itself. This comes last in the loop,
        // after the row's workload has been read.
        queue.threadAdvanceBarrier();
    }
}

// Three calls of different kinds check two things: a fill reaches the parameter lists but not the
// shader submission, and the start offsets and extra parameters are derived per call.
TEST_F(FrameEnd, FillCallsAreNotSubmittedAndCallsGetTheirParametersAndStarts) {
    state.setRenderToRAM(0);
    DrawCall fill = callWith(0, kFill, 2);
    fill.primColor = {0.25f, 0.5f, 0.75f, 1.0f};
    fill.convertK[5] = -7;
    addCall(Projection::Type::Rectangle, fill);
    // The low other-mode word combines depth compare (0x10), depth update (0x20) and decal depth
    // mode, which is the value 3 in bits 10 and 11. The next call has compare alone, so it serves
    // as the counterpart without a decal bias.
    DrawCall decal = callWith(0x30 | (3u << 10), kOneCycle, 3);
    addCall(Projection::Type::Perspective, decal);
    addCall(Projection::Type::Perspective, callWith(0x10, kOneCycle, 1));
    state.shadingOverride = {true, 0.75f};
    state.fullSync();
    // Three calls but two shaders: the fill is skipped. Its RDP parameters are still recorded
    // below, so those lists stay aligned with the call order.
    EXPECT_EQ(gpu.shaders.size(), 2u);
    const Workload& w = handedOver();
    ASSERT_EQ(w.drawData.rdpParams.size(), 3u);
    EXPECT_EQ(w.drawData.rdpParams[0].primColor.y, 0.5f);
    EXPECT_EQ(w.drawData.rdpParams[0].convertK[5], -7);
    EXPECT_EQ(finalised(0).rdpVertexStart, 0u);
    EXPECT_EQ(finalised(1).faceIndicesStart, 0u);
    // Rectangles and projected triangles are counted in separate vertex streams. The fill's two
    // triangles therefore do not move the first perspective call, which starts at 0, and its three
    // triangles put the next one at 3 * 3 = 9.
    EXPECT_EQ(finalised(2).faceIndicesStart, 9u);
    EXPECT_EQ(finalised(1).interpolationEnabled, 1);

    ASSERT_EQ(w.drawData.extraParams.size(), 3u);
    // A call without depth compare or update is lit by itself: full self light and no light
    // groups. The calls in this test that use depth get the reverse, as the decal shows.
    const interop::ExtraParams& noDepth = w.drawData.extraParams[0];
    EXPECT_EQ(noDepth.rspLightDiffuseMix, 0.75f);
    EXPECT_EQ(noDepth.selfLight.x, 1.0f);
    EXPECT_EQ(noDepth.lightGroupMaskBits, 0u);
    EXPECT_EQ(noDepth.depthOrderBias, 0.0f);
    EXPECT_EQ(noDepth.uvDetailScale, 1.0f);
    EXPECT_EQ(noDepth.specularColor.y, 0.5f);
    EXPECT_EQ(noDepth.specularExponent, 5.0f);
    const interop::ExtraParams& decalParams = w.drawData.extraParams[1];
    // The decal bias keeps a surface lying on another from tying with it in depth. The third call
    // has depth but is not a decal and must stay at 0.
    EXPECT_EQ(decalParams.depthOrderBias, 0.02f);
    EXPECT_EQ(decalParams.depthDecalBias, 0.02f);
    EXPECT_EQ(decalParams.lightGroupMaskBits, 0xFFFFFFFFu);
    EXPECT_EQ(decalParams.selfLight.x, 0.0f);
    EXPECT_EQ(w.drawData.extraParams[2].depthOrderBias, 0.0f);
    // Each call's key was looked up once in the (empty) preset library.
    EXPECT_EQ(state.presetDrawCalls.seenKeys.size(), 3u);
}

// A call with the given tiles: each entry is appended to both tile lists.
void addTiles(Workload& w, DrawCall& call, const std::vector<interop::RDPTile>& rdpTiles,
              const std::vector<Prism::DrawCallTile>& callTiles) {
    // Taken before the insertion, so it is the position of the first new tile. One index and one
    // count serve both lists, which means the two vectors passed in have to be equally long. Call
    // this before addCall, which records the call as it is at that moment.
    call.tileIndex = std::uint32_t(w.drawData.rdpTiles.size());
    call.tileCount = std::uint32_t(rdpTiles.size());
    w.drawData.rdpTiles.insert(w.drawData.rdpTiles.end(), rdpTiles.begin(), rdpTiles.end());
    w.drawData.callTiles.insert(w.drawData.callTiles.end(), callTiles.begin(), callTiles.end());
}

interop::RDPTile rdpTile(std::int32_t fmt, std::int32_t siz, std::int32_t cms, std::int32_t cmt,
                         std::uint32_t nativeSampler) {
    interop::RDPTile t{};
    t.fmt = fmt;
    t.siz = siz;
    t.cms = cms;
    t.cmt = cmt;
    t.nativeSampler = nativeSampler;
    t.shifts = 1.0f;
    t.shiftt = 1.0f;
    return t;
}

// Checks how wrap modes and native samplers of up to two tiles are packed into the flags, and when
// a call with LOD has to give up on fixed tile modes.
TEST_F(FrameEnd, TileModesInTheShaderDescription) {
    struct Row {
        const char* name;
        std::uint32_t otherModeH;
        std::vector<interop::RDPTile> tiles;
        std::uint32_t tileBits;
    };
    constexpr std::uint32_t lod = 1u << 16;
    // Packs the modes as two-bit fields from bit 9 and the samplers as four-bit fields at 19 and
    // 23. For the first row, bitsOf(1, 2, 1, 2, 5, 5) is 0x2A93200.
    const auto bitsOf = [](std::uint32_t cms0, std::uint32_t cmt0, std::uint32_t cms1, std::uint32_t cmt1,
                           std::uint32_t n0, std::uint32_t n1) {
        return (cms0 << 9) | (cmt0 << 11) | (cms1 << 13) | (cmt1 << 15) | (n0 << 19) | (n1 << 23);
    };
    // A single tile fills both places. With LOD, tiles that agree in format and wrap modes are
    // expected to use the first tile for both, so the samplers are 5 and 5 although the others
    // carry 9 and 3. If a tile has another format, bit 7 is set instead and the mode fields stay
    // 0.
    const Row table[] = {
        {"one tile twice", kTwoCycle, {rdpTile(0, 2, 1, 2, 5)}, bitsOf(1, 2, 1, 2, 5, 5)},
        {"two tiles", kTwoCycle, {rdpTile(0, 2, 1, 2, 5), rdpTile(0, 2, 2, 0, 9)}, bitsOf(1, 2, 2, 0, 5, 9)},
        {"LOD, equal tiles", kTwoCycle | lod,
         {rdpTile(0, 2, 1, 2, 5), rdpTile(0, 2, 1, 2, 9), rdpTile(0, 2, 1, 2, 3)},
         bitsOf(1, 2, 1, 2, 5, 5)},
        {"LOD, a tile of another format", kTwoCycle | lod,
         {rdpTile(0, 2, 1, 2, 5), rdpTile(0, 2, 1, 2, 9), rdpTile(3, 2, 1, 2, 3)},
         1u << 7},
        {"no tiles", kTwoCycle, {}, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        state.setRenderToRAM(0);
        DrawCall call = callWith(0, row.otherModeH);
        Prism::DrawCallTile valid;
        valid.valid = true;
        addTiles(workload(), call, row.tiles, std::vector<Prism::DrawCallTile>(row.tiles.size(), valid));
        addCall(Projection::Type::Perspective, call);
        state.fullSync();
        // The mask keeps bits 9 to 16, 19 to 26 and bit 7. The texel-use bits 17 and 18 and the
        // upscale bit 27 fall outside it, so they cannot disturb the comparison.
        EXPECT_EQ(finalised().shaderDesc.flags & ((0xFFu << 9) | (0xFFu << 19) | (1u << 7)), row.tileBits);
        queue.threadAdvanceBarrier();
    }
}

// Runs one frame with a single textured rectangle under the given filter hook and returns its
// flags, with the texture coordinates as fullSync left them.
std::uint32_t callFlags(FrameEnd& test, bool filter, std::uint32_t otherModeH, bool tileCopy,
                        std::vector<float>* texcoordsOut) {
    // The unary plus turns each captureless lambda into a plain function pointer, giving both
    // branches the same type. The hook stays installed until the next call or the fixture's
    // destructor.
    Prism::portHooks().filter2DEnabled = filter ? +[] { return true; } : +[] { return false; };
    test.state.setRenderToRAM(0);
    DrawCall call = callWith(0, otherModeH, 2);
    Prism::DrawCallTile tile;
    tile.valid = true;
    tile.tileCopyUsed = tileCopy;
    // Much larger than the area the rectangle reads, so a tile marked as a copy remains one and is
    // not sent back to TMEM for being too small.
    tile.tileCopyWidth = 4096;
    tile.tileCopyHeight = 4096;
    tile.texcoordBounds = FixedRect(0, 0, 16, 16);
    interop::RDPTile t = rdpTile(0, 2, 0, 1, 0);
    t.lrs = 64.0f;
    t.lrt = 32.0f;
    addTiles(test.workload(), call, {t}, {tile});
    // Two triangles of three vertices with two coordinates each make 12 values. This is the
    // frame's one call, so the whole array belongs to it.
    test.workload().drawData.triTexcoords.assign(12, 1.0f);
    test.addCall(Projection::Type::Rectangle, call);
    test.state.fullSync();
    if (texcoordsOut != nullptr) {
        *texcoordsOut = test.handedOver().drawData.triTexcoords;
    }
    test.queue.threadAdvanceBarrier();
    // Still valid after the barrier has advanced, because that does not move the write cursor
    // handedOver() depends on.
    return test.finalised().shaderDesc.flags;
}

TEST_F(FrameEnd, TheTwoDFilterOfRectangles) {
    std::vector<float> texcoords;
    // Point-sampled, without a tile copy: linear, the S axis inside its
    // coordinates gains the clamp bit, texture coordinates move half a texel.
    std::uint32_t flags = callFlags(*this, true, kOneCycle, false, &texcoords);
    EXPECT_NE(flags & kLinear, 0u);
    // The wrap mode of S goes from 0 to 2, the clamp bit, because the coordinates reach 16 in a
    // tile 64 texels wide. T was set to 1 by the caller and keeps that value. Linear filtering
    // would otherwise pull in texels from the opposite edge.
    EXPECT_EQ((flags >> 9) & 3, 2u);
    EXPECT_EQ((flags >> 11) & 3, 1u);
    // Each coordinate goes from 1.0 to 0.5. Point sampling reads at the texel's corner, linear
    // sampling at its centre, so without the shift the picture would move by half a texel.
    EXPECT_EQ(texcoords, std::vector<float>(12, 0.5f));
    // A bilinear texture filter keeps the coordinates.
    flags = callFlags(*this, true, kOneCycle | (2u << 12), false, &texcoords);
    EXPECT_NE(flags & kLinear, 0u);
    EXPECT_EQ(texcoords, std::vector<float>(12, 1.0f));
    // No filter, a tile copy, or copy mode: untouched.
    for (const auto& [filter, mode, copy] : {std::tuple{false, kOneCycle, false}, std::tuple{true, kOneCycle, true},
                                             std::tuple{true, kCopy, false}}) {
        flags = callFlags(*this, filter, mode, copy, &texcoords);
        EXPECT_EQ(flags & kLinear, 0u);
        EXPECT_EQ((flags >> 9) & 3, 0u);
        EXPECT_EQ(texcoords, std::vector<float>(12, 1.0f));
    }
}

// The lower right corners are in quarter texels and inclusive, so an lrs of 63 * 4 means 64
// texels. The copy is fixed at 64 by 32, and the rows decide whether what the call reads still
// fits inside it.
Prism::DrawCallTile extentTile(std::uint8_t siz, std::uint8_t fmt, std::uint16_t line, std::uint8_t cms,
                               std::uint8_t masks, std::uint16_t lrs, const FixedRect& bounds, bool copy,
                               bool overflow, std::uint16_t sampleWidth) {
    Prism::DrawCallTile t;
    t.valid = true;
    t.loadTile.siz = siz;
    t.loadTile.fmt = fmt;
    t.loadTile.line = line;
    t.loadTile.cms = cms;
    t.loadTile.masks = masks;
    t.loadTile.lrs = lrs;
    t.loadTile.cmt = 2;
    t.loadTile.lrt = 32 * 4;
    t.texcoordBounds = bounds;
    t.tileCopyUsed = copy;
    t.tileCopyWidth = 64;
    t.tileCopyHeight = 32;
    t.tmemOverflow = overflow;
    t.sampleWidth = sampleWidth;
    t.sampleHeight = 32;
    return t;
}

// Checks the second look at a tile once the coordinates of its call are known: whether a
// framebuffer copy is big enough, and whether a tile thought to overflow TMEM really does.
TEST_F(FrameEnd, TileExtentsOfCopiedAndOverflowingTiles) {
    struct Row {
        const char* name;
        Prism::DrawCallTile tile;
        bool copyUsed;
        bool overflow;
        std::uint16_t sampleWidth;
    };
    const FixedRect empty;
    // Clamped tiles need the width up to lrs, wrapped ones the width the coordinates reach. A mask
    // of 7 covers 128 texels, which the coordinate -4 wraps around to, and that exceeds the copy's
    // 64. A mask of 13 gives 8192, but coordinates up to 64 cut it to 64: 64 * 32 * 2 is 4096
    // bytes and fits. RGBA32 is split over both halves of TMEM, leaving 2048 bytes for each part.
    const Row table[] = {
        {"a copy that fits drops the overflow", extentTile(2, 0, 16, 2, 0, 63 * 4, FixedRect(0, 0, 64, 31), true,
                                                           true, 64),
         true, false, 64},
        {"empty bounds take the clamp width", extentTile(2, 0, 16, 2, 0, 63 * 4, empty, true, false, 64), true,
         false, 64},
        {"a copy too small falls back to TMEM", extentTile(2, 0, 16, 2, 0, 80 * 4, FixedRect(0, 0, 70, 31), true,
                                                           false, 81),
         false, false, 81},
        {"a wrapped mask reaching below 0 takes the mask", extentTile(2, 0, 16, 0, 7, 63 * 4,
                                                                       FixedRect(-4, 0, 20, 31), true, false, 128),
         false, false, 128},
        {"a 64×32 16-bit texture fits 4096 bytes", extentTile(2, 0, 16, 0, 13, 63 * 4, FixedRect(0, 0, 64, 32),
                                                              false, true, 8192),
         false, false, 64},
        {"the same as RGBA32 does not fit 2048", extentTile(3, 0, 16, 0, 13, 63 * 4, FixedRect(0, 0, 64, 32),
                                                            false, true, 8192),
         false, true, 64},
        {"an overflow with a small sampled width stays", extentTile(2, 0, 16, 0, 13, 63 * 4,
                                                                    FixedRect(0, 0, 64, 32), false, true, 64),
         false, true, 64},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        state.setRenderToRAM(0);
        DrawCall call = callWith(0, kOneCycle);
        addTiles(workload(), call, {rdpTile(0, 2, 0, 0, 0)}, {row.tile});
        addCall(Projection::Type::Perspective, call);
        state.fullSync();
        // The corrections are written back into the workload's own tile, which is what the later
        // stages read.
        const Prism::DrawCallTile& t = handedOver().drawData.callTiles[0];
        EXPECT_EQ(t.tileCopyUsed, row.copyUsed);
        EXPECT_EQ(t.tmemOverflow, row.overflow);
        EXPECT_EQ(t.sampleWidth, row.sampleWidth);
        queue.threadAdvanceBarrier();
    }
}

// A recorded block load of `texels` 16-bit texels from `address` into TMEM
// word `tmem`.
Prism::LoadOperation blockLoad(std::uint32_t address, std::uint16_t texels, std::uint16_t tmem) {
    Prism::LoadOperation op;
    op.type = Prism::LoadOperation::Type::Block;
    op.tile.siz = 2;
    op.tile.tmem = tmem;
    // Block loads give the last texel, not the count: 16 texels are stored as 15. They take 32
    // bytes, or four 64-bit TMEM words. The same value goes into the command below.
    op.tile.lrs = std::uint16_t(texels - 1);
    op.texture.address = address;
    op.texture.siz = 2;
    op.command = {7, 0, 0, std::uint16_t(texels - 1), 0};
    return op;
}

Prism::DrawCallTile tmemTile(std::uint16_t tmem) {
    Prism::DrawCallTile t;
    t.valid = true;
    t.loadTile.siz = 2;
    // Two words per line hold eight 16-bit texels, so the 8 by 2 texels sampled here cover exactly
    // the 32 bytes of a 16-texel block load.
    t.loadTile.line = 2;
    t.loadTile.tmem = tmem;
    t.sampleWidth = 8;
    t.sampleHeight = 2;
    return t;
}

// Three calls are recorded before any hash is taken, and both loads go to TMEM word 0. fullSync
// must therefore replay the loads in call order and hash a call's tiles before the next load
// overwrites them.
TEST_F(FrameEnd, EachCallSamplesTMEMAsTheLoadsBeforeItLeftIt) {
    state.setRenderToRAM(0);
    // The two ranges share no byte value, so the tiles hash differently depending on which load
    // came last.
    for (std::uint32_t i = 0; i < 64; i++) {
        fb_test::setGuestByte(rdram, 0x1000 + i, std::uint8_t(i + 1));
        fb_test::setGuestByte(rdram, 0x2000 + i, std::uint8_t(0x80 + i));
    }
    Workload& w = workload();
    w.drawData.loadOperations.push_back(blockLoad(0x1000, 16, 0));
    DrawCall first = callWith(0, kOneCycle);
    // Loads live in one list for the workload and a call names its part by start and count. The
    // parts follow one another in call order, as the replay expects.
    first.loadOperationStart = 0;
    first.loadOperationCount = 1;
    addTiles(w, first, {rdpTile(0, 2, 0, 0, 0)}, {tmemTile(0)});
    addCall(Projection::Type::Perspective, first);
    // A call without tiles still replays its load.
    w.drawData.loadOperations.push_back(blockLoad(0x2000, 16, 0));
    DrawCall between = callWith(0, kOneCycle);
    between.loadOperationStart = 1;
    between.loadOperationCount = 1;
    addCall(Projection::Type::Perspective, between);
    DrawCall second = callWith(0, kOneCycle);
    // A tile named by the game's replacement hash is never hashed.
    Prism::DrawCallTile named = tmemTile(0);
    // A non-zero id is already decided and must pass through unchanged, even though this tile
    // reads the same TMEM as its neighbour.
    named.tmemHashOrID = 0xC0FFEE;
    addTiles(w, second, {rdpTile(0, 2, 0, 0, 0), rdpTile(0, 2, 0, 0, 0)}, {tmemTile(0), named});
    addCall(Projection::Type::Perspective, second);
    state.fullSync();

    // The expected TMEM contents after each load, from a State of its own.
    std::uint32_t otherMi = 0;
    // Has its own RDP and TMEM but shares the guest memory, so it performs the same loads without
    // being affected by the replay under test.
    State reference{rdram.data(), &otherMi, {}, kRAMSize};
    const Prism::LoadOperation firstLoad = blockLoad(0x1000, 16, 0);
    reference.rdp->loadBlockOperation(firstLoad.tile, firstLoad.texture, false);
    const std::uint64_t firstHash =
        Prism::TMEMHasher::hash(reference.rdp->TMEM.data(), tmemTile(0).loadTile, 8, 2, 0, 5);
    const Prism::LoadOperation secondLoad = blockLoad(0x2000, 16, 0);
    reference.rdp->loadBlockOperation(secondLoad.tile, secondLoad.texture, false);
    const std::uint64_t secondHash =
        Prism::TMEMHasher::hash(reference.rdp->TMEM.data(), tmemTile(0).loadTile, 8, 2, 0, 5);
    // If the two hashes were equal, the checks below would also pass with the loads applied in the
    // wrong order.
    ASSERT_NE(firstHash, secondHash);
    const std::vector<Prism::DrawCallTile>& tiles = handedOver().drawData.callTiles;
    EXPECT_EQ(tiles[0].tmemHashOrID, firstHash);
    EXPECT_EQ(tiles[1].tmemHashOrID, secondHash);
    EXPECT_EQ(tiles[2].tmemHashOrID, 0xC0FFEEu);
    // The replay works on the live RDP, so after the frame TMEM holds the state after the last
    // load, and the record for word 0 names that load.
    EXPECT_EQ(state.rdp->TMEM, reference.rdp->TMEM);
    EXPECT_EQ(state.rdp->loadOperationsTMEM[0], secondLoad);
    ASSERT_EQ(gpu.cache.uploads.size(), 3u);
    EXPECT_EQ(gpu.cache.uploads[0].hash, firstHash);
    EXPECT_TRUE(gpu.cache.uploads[0].decode);
    EXPECT_EQ(gpu.cache.uploads[2].hash, 0xC0FFEEu);
    // The replacement is found by its id, so there are no TMEM bytes to send with it.
    EXPECT_EQ(gpu.cache.uploads[2].byteCount, 0);
}

// Many calls whose tiles read TMEM alike, some differing only in their size,
// palette mode or address, with loads between them (one over bytes already
// read, one elsewhere) and more distinct readings between two loads than tile
// resolution keeps: every tile gets the hash of TMEM as the loads before its
// call left it, and each distinct hash is uploaded once.
TEST_F(FrameEnd, TilesReadingUnchangedTMEMAlikeGetTheHashOfTheirOwnBytes) {
    state.setRenderToRAM(0);
    // The three factors are odd, so within each range the 256 byte values are distinct, and the
    // starting values keep the ranges from looking alike.
    for (std::uint32_t i = 0; i < 256; i++) {
        fb_test::setGuestByte(rdram, 0x1000 + i, std::uint8_t(i * 7 + 1));
        fb_test::setGuestByte(rdram, 0x2000 + i, std::uint8_t(0x80 + i * 3));
        fb_test::setGuestByte(rdram, 0x3000 + i, std::uint8_t(0x40 + i * 5));
    }
    // Varies one property that must take part in telling readings apart: address, width or palette
    // mode. A lookup that ignored one of them would return another tile's hash.
    auto variant = [](std::uint16_t tmem, std::uint16_t width, std::uint32_t tlut) {
        Prism::DrawCallTile t = tmemTile(tmem);
        t.sampleWidth = width;
        t.tlut = tlut;
        return t;
    };
    struct Step {
        std::vector<Prism::LoadOperation> loads;
        std::vector<Prism::DrawCallTile> tiles;
    };
    std::vector<Step> steps;
    // 64 texels are 16 words, so these loads fill words 0 to 15 and 16 to 31 without overlapping,
    // and there is one tile for each area.
    steps.push_back({{blockLoad(0x1000, 64, 0), blockLoad(0x2000, 64, 16)}, {variant(0, 8, 0), variant(16, 8, 0)}});
    // Repeats the same readings with no load between them, where a remembered hash may be reused.
    for (int i = 0; i < 4; i++) steps.push_back({{}, {variant(0, 8, 0), variant(16, 8, 0)}});
    steps.push_back({{}, {variant(0, 4, 0), variant(0, 8, 0x8000), variant(0, 8, 0)}});
    // Over the bytes of the first tiles.
    steps.push_back({{blockLoad(0x3000, 64, 0)}, {variant(0, 8, 0), variant(16, 8, 0)}});
    // Nothing has been loaded since the overwrite, so the hash expected at address 0 is the new
    // one, not the one from the first steps.
    steps.push_back({{}, {variant(0, 8, 0), variant(16, 8, 0)}});
    // Elsewhere in TMEM: the hashes stay as they were.
    steps.push_back({{blockLoad(0x1000, 16, 64)}, {variant(0, 8, 0), variant(16, 8, 0)}});
    std::vector<Prism::DrawCallTile> many;
    // Twenty widths at one address are twenty distinct readings with no load between them. The
    // step after this asks again for the first and the last, so that a reading which was dropped
    // has to be hashed anew with the same result.
    for (std::uint16_t width = 1; width <= 20; width++) many.push_back(variant(0, width, 0));
    steps.push_back({{}, many});
    steps.push_back({{}, {variant(0, 1, 0), variant(0, 20, 0), variant(16, 8, 0)}});

    Workload& w = workload();
    for (const Step& step : steps) {
        DrawCall call = callWith(0, kOneCycle);
        // The list's size before the append is the start of this call's part. Steps without loads
        // get a count of 0 and replay nothing.
        call.loadOperationStart = std::uint32_t(w.drawData.loadOperations.size());
        call.loadOperationCount = std::uint32_t(step.loads.size());
        w.drawData.loadOperations.insert(w.drawData.loadOperations.end(), step.loads.begin(), step.loads.end());
        const std::vector<interop::RDPTile> rdpTiles(step.tiles.size(), rdpTile(0, 2, 0, 0, 0));
        addTiles(w, call, rdpTiles, step.tiles);
        addCall(Projection::Type::Perspective, call);
    }
    state.fullSync();

    // Each tile hashed over TMEM as a State of its own leaves it after the
    // loads up to its call.
    std::uint32_t otherMi = 0;
    State reference{rdram.data(), &otherMi, {}, kRAMSize};
    std::vector<std::uint64_t> expected;
    for (const Step& step : steps) {
        for (const Prism::LoadOperation& load : step.loads) {
            reference.rdp->loadBlockOperation(load.tile, load.texture, false);
        }
        for (const Prism::DrawCallTile& t : step.tiles) {
            // Gathered step by step and tile by tile, the order in which addTiles appended them,
            // so index i means the same tile in both lists.
            expected.push_back(Prism::TMEMHasher::hash(reference.rdp->TMEM.data(), t.loadTile, t.sampleWidth,
                                                       t.sampleHeight, t.tlut, Prism::TMEMHasher::CurrentHashVersion));
        }
    }
    const std::vector<Prism::DrawCallTile>& tiles = handedOver().drawData.callTiles;
    ASSERT_EQ(tiles.size(), expected.size());
    for (std::size_t i = 0; i < tiles.size(); i++) EXPECT_EQ(tiles[i].tmemHashOrID, expected[i]) << "tile " << i;
    // Uploads are compared as sorted sets because their order is not under test. The size is
    // checked against the distinct hashes first, which would reveal a hash sent twice.
    std::vector<std::uint64_t> distinct = expected;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    ASSERT_EQ(gpu.cache.uploads.size(), distinct.size());
    std::vector<std::uint64_t> uploaded;
    for (const auto& upload : gpu.cache.uploads) uploaded.push_back(upload.hash);
    std::sort(uploaded.begin(), uploaded.end());
    EXPECT_EQ(uploaded, distinct);
}

// Frames drawn one after another, each a fill and then two texture
// rectangles over their own block loads: every call samples TMEM as its own
// loads left it, in the second frame as in the first (a call without tiles,
// the fill, resolves none of the frame's tiles).
TEST_F(FrameEnd, EveryFrameSamplesTheLoadsOfItsOwnCalls) {
    state.setRenderToRAM(0);
    for (std::uint32_t i = 0; i < 64; i++) {
        fb_test::setGuestByte(rdram, 0x1000 + i, std::uint8_t(i + 1));
        fb_test::setGuestByte(rdram, 0x2000 + i, std::uint8_t(0x80 + i));
    }
    // The texels as they are: colour and alpha from texel 0.
    constexpr std::uint64_t texelCombine = std::uint64_t{0xFFFCF279u} << 32 | 0xFCFFFFFFu;
    // This test sends real RDP commands, unlike the ones that build the workload by hand, so the
    // recording of loads and tiles is covered together with their resolution.
    Prism::RDP& rdp = *state.rdp;
    std::vector<std::vector<std::uint64_t>> frames;
    std::vector<Prism::DrawCallTile> drawn;
    for (int frame = 0; frame < 3; frame++) {
        SCOPED_TRACE(frame);
        rdp.setColorImage(0, 2, 32, 0x10000);
        // Scissor, fill and rectangle corners are in quarter pixels, hence the factor 4. In fill
        // mode the lower right corner is included, so 31 * 4 covers 32 pixels.
        rdp.setScissor(0, 0, 0, 32 * 4, 32 * 4);
        rdp.setOtherMode(kFill, 0);
        rdp.fillRect(0, 0, 31 * 4, 31 * 4);
        rdp.setOtherMode(kOneCycle, 0);
        rdp.setCombine(texelCombine);
        // Both textures go to TMEM word 0, so the second load destroys what the first rectangle
        // samples. A frame that resolved its tiles after all loads would give both the same hash.
        for (const std::uint32_t texture : {0x1000u, 0x2000u}) {
            rdp.setTextureImage(0, 2, 1, texture);
            rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            // Loads texels 0 to 31, 64 bytes, which is as much as was filled above. The tile set
            // next reads them back as 8 by 4 texels with two words per line.
            rdp.loadBlock(7, 0, 0, 31, 0);
            rdp.setTile(0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
            rdp.setTileSize(0, 0, 0, 7 * 4, 3 * 4);
            rdp.drawTexRect(0, 0, 8 * 4, 4 * 4, 0, 0, 0, 1024, 1024, false);
        }
        state.fullSync();
        std::vector<std::uint64_t> hashes;
        // Keeps the tiles of the last frame, whose sizes are needed for the reference hashes,
        // while the hashes of each frame are collected in frames.
        drawn.clear();
        for (const Prism::DrawCallTile& t : handedOver().drawData.callTiles) {
            // Entries that are not valid have no resolved hash and would upset the count of two
            // checked below.
            if (!t.valid) continue;
            hashes.push_back(t.tmemHashOrID);
            drawn.push_back(t);
        }
        ASSERT_EQ(hashes.size(), 2u);
        frames.push_back(hashes);
        queue.threadAdvanceBarrier();
    }

    // Each texture's hash from a State of its own that loads it alone.
    for (std::size_t i = 0; i < 2; i++) {
        std::uint32_t otherMi = 0;
        State reference{rdram.data(), &otherMi, {}, kRAMSize};
        // Loading the texture alone is enough, because both loads cover the same 64 bytes and the
        // tile reads nothing beyond them.
        const Prism::LoadOperation load = blockLoad(i == 0 ? 0x1000 : 0x2000, 32, 0);
        reference.rdp->loadBlockOperation(load.tile, load.texture, false);
        const std::uint64_t expected = Prism::TMEMHasher::hash(reference.rdp->TMEM.data(), drawn[i].loadTile,
                                                               drawn[i].sampleWidth, drawn[i].sampleHeight, 0,
                                                               Prism::TMEMHasher::CurrentHashVersion);
        for (std::size_t f = 0; f < frames.size(); f++) EXPECT_EQ(frames[f][i], expected) << "frame " << f;
    }
}

// A tile that reads a 32 by 8 framebuffer copy in another format than it was drawn in. While
// tileCopyUsed is set, tmemHashOrID holds the id of that copy and not a hash of TMEM.
Prism::DrawCallTile copiedTile(std::uint64_t copyId, std::uint8_t siz, std::uint8_t fmt, std::uint8_t copySiz,
                               std::uint32_t tlut, std::uint8_t palette) {
    Prism::DrawCallTile t;
    t.valid = true;
    t.loadTile.siz = siz;
    t.loadTile.fmt = fmt;
    t.loadTile.palette = palette;
    t.tileCopyUsed = true;
    t.tmemHashOrID = copyId;
    t.tileCopyWidth = 32;
    t.tileCopyHeight = 8;
    t.reinterpretTile = 1;
    t.reinterpretSiz = copySiz;
    t.reinterpretFmt = 0;
    t.tlut = tlut;
    return t;
}

// Three tiles read copy 9, two of them identically and one through a palette. Two operations are
// expected, since converting the same reading twice would cost a pass and a copy for nothing.
TEST_F(FrameEnd, OneReinterpretationPerDistinctReadingOfACopy) {
    state.setRenderToRAM(0);
    Workload& w = workload();
    DrawCall call = callWith(0, kTwoCycle);
    addTiles(w, call, {rdpTile(0, 1, 0, 0, 0), rdpTile(0, 1, 0, 0, 0)},
             {copiedTile(9, 1, 4, 2, 0, 0), copiedTile(9, 1, 4, 2, 0, 0)});
    addCall(Projection::Type::Perspective, call);
    DrawCall other = callWith(0, kOneCycle);
    addTiles(w, other, {rdpTile(0, 1, 0, 0, 0)}, {copiedTile(9, 1, 4, 2, 0x8000, 0)});
    addCall(Projection::Type::Perspective, other);
    state.fullSync();
    const Workload& done = handedOver();
    const std::vector<Prism::FramebufferOperation>& operations = done.fbPairs[0].startOperations;
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[0].type, Prism::FramebufferOperation::Type::ReinterpretTile);
    EXPECT_EQ(operations[0].srcTileCopyId, 9u);
    EXPECT_EQ(operations[0].srcSiz, 2);
    EXPECT_EQ(operations[0].dstSiz, 1);
    EXPECT_EQ(operations[0].dstFmt, 4);
    EXPECT_EQ(operations[0].tlutHash, 0u);
    EXPECT_TRUE(operations[0].scaleXEnabled);
    EXPECT_EQ(operations[0].texelMask[0], 0xFFFFFFFFu);
    // The tiles are redirected from copy 9 to the converted copy, and both equal tiles share it.
    // Were the id left alone, the call would sample the unconverted pixels.
    EXPECT_EQ(done.drawData.callTiles[0].tmemHashOrID, operations[0].dstTileCopyId);
    EXPECT_EQ(done.drawData.callTiles[1].tmemHashOrID, operations[0].dstTileCopyId);
    // Through a palette it is another reading, into another copy.
    EXPECT_NE(operations[1].tlutHash, 0u);
    EXPECT_EQ(operations[1].tlutMode, 0x8000u);
    EXPECT_NE(operations[1].dstTileCopyId, operations[0].dstTileCopyId);
    EXPECT_EQ(done.drawData.callTiles[2].tmemHashOrID, operations[1].dstTileCopyId);
    // A new frame forgets the readings.
    EXPECT_TRUE(state.framebufferManager.reinterpretedTileCopies.empty());
}

// A rectangle that skips texels while reading a 16-bit copy as 8-bit must keep hitting the same
// half of each pixel. The rows check how the step and the tile's start turn into a shift and a
// mask for the horizontal coordinate.
TEST_F(FrameEnd, TexelSteppingOfANarrowerReading) {
    struct Row {
        const char* name;
        std::int16_t dsdx;
        std::uint16_t uls;
        bool fixULS;
        bool scaleX;
        std::uint32_t shift;
        std::uint32_t mask;
    };
    // The step is in units of 1024 and uls in quarter texels. A step of 2048 is two texels, so the
    // mask clears the lowest bit, and a start of 12 is texel 3, which is odd and gives a shift of
    // 1. With the fix enabled the shift stays 0. Three texels, 2064 / 1024 and a start of 6 / 4 =
    // 1.5 do not fit this pattern and keep the full mask.
    const Row table[] = {
        {"one texel per pixel", 1024, 0, true, true, 0, 0xFFFFFFFF},
        {"two texels per pixel", 2048, 12, false, true, 1, 0xFFFFFFFE},
        {"two texels from the start, fixed", 2048, 8, true, false, 0, 0xFFFFFFFE},
        {"two texels from far, fixed", 2048, 40, true, true, 0, 0xFFFFFFFE},
        {"three texels per pixel", 3072, 0, true, true, 0, 0xFFFFFFFF},
        {"a fraction of a texel", 2048 + 16, 0, true, true, 0, 0xFFFFFFFF},
        {"a start inside a texel", 2048, 6, true, true, 0, 0xFFFFFFFF},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        enhancement.framebufferReinterpretationFixULS = row.fixULS;
        state.setRenderToRAM(0);
        DrawCall call = callWith(0, kOneCycle);
        call.rectDsdx = row.dsdx;
        Prism::DrawCallTile t = copiedTile(9, 1, 4, 2, 0, 0);
        t.loadTile.uls = row.uls;
        addTiles(workload(), call, {rdpTile(0, 1, 0, 0, 0)}, {t});
        addCall(Projection::Type::Rectangle, call);
        state.fullSync();
        // at() throws if no operation was made, so a row without one fails cleanly and is not read
        // out of range.
        const Prism::FramebufferOperation& op = handedOver().fbPairs[0].startOperations.at(0);
        EXPECT_EQ(op.scaleXEnabled, row.scaleX);
        EXPECT_EQ(op.texelShift[0], row.shift);
        EXPECT_EQ(op.texelMask[0], row.mask);
        // The stepping is a matter of the horizontal axis, so the vertical one keeps its neutral
        // values in each row.
        EXPECT_EQ(op.texelShift[1], 0u);
        EXPECT_EQ(op.texelMask[1], 0xFFFFFFFFu);
        queue.threadAdvanceBarrier();
    }
}

// A four-bit palette starts every 128 bytes in the upper half of TMEM, and up to 256 bytes are
// hashed from there. For the last one that length would read beyond the 4096 bytes, so it has to
// be cut.
TEST_F(FrameEnd, TheLastFourBitPalettesAreHashedUpToTheEndOfTMEM) {
    for (std::size_t i = 0; i < state.rdp->TMEM.size(); i++) {
        state.rdp->TMEM[i] = std::uint8_t(i * 13);
    }
    struct Row {
        std::uint8_t palette;
        std::uint16_t start;
        std::uint16_t count;
    };
    // Palette 14 starts at 2048 + 1792 = 3840 and its 256 bytes end exactly at 4096. Palette 15
    // starts at 3968 and has 128 bytes left.
    for (const Row& row : {Row{14, 2048 + 128 * 14, 256}, Row{15, 2048 + 128 * 15, 128}}) {
        SCOPED_TRACE(int(row.palette));
        state.setRenderToRAM(0);
        DrawCall call = callWith(0, kOneCycle);
        addTiles(workload(), call, {rdpTile(2, 0, 0, 0, 0)}, {copiedTile(9, 0, 2, 2, 0x8000, row.palette)});
        addCall(Projection::Type::Perspective, call);
        state.fullSync();
        XXH3_state_t xs;
        XXH3_64bits_reset(&xs);
        // The bytes come first, then the start and the count as 16-bit values. Order and width
        // have to match the code under test, since the digest depends on both. Including the
        // position separates equal bytes found at different places.
        XXH3_64bits_update(&xs, state.rdp->TMEM.data() + row.start, row.count);
        XXH3_64bits_update(&xs, &row.start, sizeof(row.start));
        XXH3_64bits_update(&xs, &row.count, sizeof(row.count));
        EXPECT_EQ(handedOver().fbPairs[0].startOperations.at(0).tlutHash, XXH3_64bits_digest(&xs));
        queue.threadAdvanceBarrier();
    }
}

// An immediate-road frame: pairs drawn over `rect` into 16-bit images 32
// pixels wide at the given addresses.
void addDrawnPair(FrameEnd& test, std::uint32_t address, const FixedRect& rect, std::uint32_t otherModeL = 0) {
    Workload& w = test.workload();
    w.addFramebufferPair(address, 0, 2, 32, 0x30000);
    FramebufferPair& pair = w.fbPairs[w.fbPairCount - 1];
    pair.changeProjection(0, Projection::Type::Rectangle);
    pair.addGameCall(callWith(otherModeL, kOneCycle));
    // The rectangle is in quarter pixels, so FixedRect(0, 0, 128, 16) is 32 by 4 pixels. Both
    // rectangles have to be set before the submission below, which works from what the pair has
    // drawn.
    pair.drawColorRect = rect;
    // 0x30 covers depth compare and depth update. Without either the pair leaves the depth image
    // alone, so its depth rectangle stays empty.
    if ((otherModeL & 0x30) != 0) {
        pair.drawDepthRect = rect;
    }
    test.state.submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);
}

// Follows two pairs through the whole road: guest memory is loaded into new framebuffers, the
// pairs are rendered in batches, and the drawn rows are written back without later being mistaken
// for a CPU write.
TEST_F(FrameEnd, TheImmediateRoadRendersPairsAndWritesThemBackIntoGuestMemory) {
    emulator.framebufferRenderToRAM = true;
    addDrawnPair(*this, 0x10000, FixedRect(0, 0, 128, 16));
    addDrawnPair(*this, 0x11000, FixedRect(0, 0, 64, 8), 0x30);
    // Four rows of 32 pixels at two bytes, 256 bytes in a recognisable pattern, enough for the
    // largest area written back here.
    std::vector<std::uint8_t> native(32 * 4 * 2);
    for (std::size_t i = 0; i < native.size(); i++) {
        native[i] = std::uint8_t(0xA0 + i);
    }
    // Native targets stand in for the read-backs the GPU side leaves ready.
    for (std::uint32_t address : {0x10000u, 0x11000u, 0x30000u}) {
        auto target = std::make_unique<fb_test::FakeNativeTarget>();
        target->native = native;
        // The framebuffers exist because submitting the pairs created them, so this has to come
        // after addDrawnPair and before fullSync.
        state.framebufferManager.find(address)->nativeTarget = std::move(target);
    }
    // Written before the frame end so that the snapshot can be told from empty memory. The
    // write-back later replaces this byte in guest memory, but the snapshot must keep it.
    fb_test::setGuestByte(rdram, 0x10000 + 5, 0x33);
    const std::uint32_t copiesBefore = state.nativeCopyCounter;
    state.fullSync();

    // Both pairs draw into new framebuffers, which must be loaded from guest
    // memory after the pairs before them: two batches.
    ASSERT_EQ(gpu.batches.size(), 2u);
    ASSERT_EQ(gpu.batches[0].size(), 1u);
    ASSERT_EQ(gpu.batches[1].size(), 1u);
    const Prism::PairRender& first = gpu.batches[0][0];
    const Prism::PairRender& second = gpu.batches[1][0];
    EXPECT_EQ(first.pairIndex, 0u);
    EXPECT_EQ(second.pairIndex, 1u);
    // The lower edge of 16 quarter pixels gives 4 rows.
    EXPECT_EQ(first.height, 4u);
    EXPECT_EQ(first.width, 32u);
    // New framebuffers are cleared and their guest rows pasted first.
    EXPECT_EQ(first.colorLoad, Prism::PairRender::Load::Clear);
    ASSERT_NE(first.colorRows, nullptr);
    EXPECT_EQ(first.colorRowStart, 0u);
    EXPECT_EQ(first.colorCopy, copiesBefore);
    EXPECT_EQ(second.colorCopy, copiesBefore + 1);
    EXPECT_EQ(second.depthCopy, copiesBefore + 2);
    // Three read-backs are numbered: the colour of the first pair, then the colour and the depth
    // of the second.
    EXPECT_EQ(state.nativeCopyCounter, copiesBefore + 3);
    ASSERT_NE(second.depth, nullptr);
    EXPECT_EQ(second.depthWidth, 32u);
    EXPECT_EQ(second.depthLoad, Prism::PairRender::Load::Clear);
    ASSERT_NE(second.depthRows, nullptr);
    EXPECT_TRUE(second.depth->usedAsDepth);
    EXPECT_EQ(second.depth->lastWriteType, Prism::Framebuffer::Type::Depth);
    // The snapshot the pasted rows came from holds the guest bytes.
    const Prism::FramebufferStorage::Handle* snapshot = handedOver().fbStorage.get(0, 0x10000);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->size, 64u * 4);
    // Guest memory is stored with the bytes of each 32-bit word swapped, so guest byte 5 lies at
    // index 5 ^ 3 = 6.
    EXPECT_EQ(handedOver().fbStorage.getRDRAM(*snapshot)[5 ^ 3], 0x33);

    const Prism::Framebuffer* color = state.framebufferManager.find(0x10000);
    EXPECT_EQ(color->lastWriteType, Prism::Framebuffer::Type::Color);
    EXPECT_EQ(color->lastWriteRect, FixedRect(0, 0, 128, 16));
    EXPECT_EQ(color->loadedHeight, 4u);
    // The rows read back land on their guest addresses.
    for (std::uint32_t i = 0; i < 64 * 4; i++) {
        ASSERT_EQ(fb_test::guestByte(rdram, 0x10000 + i), native[i]) << i;
    }
    // The first byte after the fourth row stays 0: the write-back stops at the rows drawn and
    // leaves the rest of the image alone.
    EXPECT_EQ(fb_test::guestByte(rdram, 0x10000 + 64 * 4), 0);
    for (std::uint32_t i = 0; i < 64 * 2; i++) {
        // The second pair is 8 quarter pixels high, so two rows of 64 bytes of depth are written
        // back.
        ASSERT_EQ(fb_test::guestByte(rdram, 0x30000 + i), native[i]) << i;
    }
    // What the GPU wrote is not taken for a CPU write at the next check.
    EXPECT_TRUE(state.rdramCheckPending);
    // Runs the check that compares guest memory with what is known of it. No operations and no
    // discards afterwards mean the rows written back were recorded as the GPU's own.
    state.checkRDRAM();
    EXPECT_TRUE(state.framebufferOperations.empty());
    EXPECT_TRUE(state.framebufferDiscards.empty());
    EXPECT_EQ(gpu.events.front(), "upload");
    EXPECT_EQ(gpu.events.back(), "end immediate");
}

// Shows what splits a frame into batches. A pair that needs earlier results from guest memory
// cannot share a batch with them, and with GPU copies off this holds for each of the three pairs.
TEST_F(FrameEnd, WithoutCopiesOnTheGPUEveryPairIsItsOwnBatch) {
    emulator.framebufferCopyWithGPU = false;
    for (std::uint32_t i = 0; i < 3; i++) {
        addDrawnPair(*this, 0x10000 + 0x1000 * i, FixedRect(0, 0, 128, 16));
    }
    state.fullSync();
    ASSERT_EQ(gpu.batches.size(), 3u);
    for (std::uint32_t i = 0; i < 3; i++) {
        ASSERT_EQ(gpu.batches[i].size(), 1u);
        EXPECT_EQ(gpu.batches[i][0].pairIndex, i);
    }

    // With copies on, only a pair that must see earlier pairs splits them.
    gpu.batches.clear();
    emulator.framebufferCopyWithGPU = true;
    queue.threadAdvanceBarrier();
    for (std::uint32_t i = 0; i < 3; i++) {
        addDrawnPair(*this, 0x10000 + 0x1000 * i, FixedRect(0, 0, 128, 16));
    }
    // Set by hand after the submission, which decides these flags itself. Pair 1 may now join pair
    // 0, while pair 2 starts a batch of its own, giving sizes 2 and 1.
    workload().fbPairs[2].syncRequired = true;
    workload().fbPairs[1].syncRequired = false;
    state.fullSync();
    ASSERT_EQ(gpu.batches.size(), 2u);
    EXPECT_EQ(gpu.batches[0].size(), 2u);
    EXPECT_EQ(gpu.batches[1].size(), 1u);
}

// Checks the other road: the pair draws colour and depth, yet nothing is rendered immediately and
// no guest byte changes.
TEST_F(FrameEnd, WithoutRenderingToRAMGuestMemoryStaysAsItWas) {
    emulator.framebufferRenderToRAM = false;
    for (std::size_t i = 0; i < rdram.size(); i++) {
        // A pattern in place of zeros, so that a stray write of zeros would be noticed as well.
        rdram[i] = std::uint8_t(i * 7);
    }
    const std::vector<std::uint8_t> before = rdram;
    addDrawnPair(*this, 0x10000, FixedRect(0, 0, 128, 16), 0x30);
    state.rdramCheckPending = false;
    state.fullSync();
    EXPECT_TRUE(gpu.batches.empty());
    EXPECT_EQ(rdram, before);
    EXPECT_FALSE(state.rdramCheckPending);
    // The game's own setting wins over the configuration.
    addDrawnPair(*this, 0x10000, FixedRect(0, 0, 128, 16));
    // The configuration still says no, so the single batch that follows is due to the game's
    // setting.
    state.setRenderToRAM(1);
    state.fullSync();
    EXPECT_EQ(gpu.batches.size(), 1u);
}

// The texture manager remembers which hashes were uploaded. If it kept evicted ones, it would take
// them for present and not upload them again when they are next used.
TEST_F(FrameEnd, EvictedTexturesAreForgottenByTheTextureManager) {
    state.setRenderToRAM(0);
    state.textureManager.uploadedHashes = {1, 2, 3};
    gpu.toEvict = {1, 3};
    state.fullSync();
    EXPECT_EQ(state.textureManager.uploadedHashes, (std::set<std::uint64_t>{2}));
    // Eviction is given frame number 0: it runs before the frame counter moves on to 1.
    EXPECT_EQ(gpu.evictFrames, std::vector<std::uint64_t>{0});
}

// Both projections belong to one pair and hold the same kind of call, so the differing light
// counts come from the projection type alone.
TEST_F(FrameEnd, TheSunOfPerspectiveProjectionsWhenEstimated) {
    state.setRenderToRAM(0);
    state.sunEstimation.enabled = true;
    addCall(Projection::Type::Perspective, callWith(0x30, kOneCycle));
    addCall(Projection::Type::Orthographic, callWith(0x30, kOneCycle));
    state.fullSync();
    const FramebufferPair& pair = handedOver().fbPairs[0];
    EXPECT_EQ(pair.projections[0].pointLightCount, 1u);
    EXPECT_EQ(pair.projections[1].pointLightCount, 0u);
}

}  // namespace
