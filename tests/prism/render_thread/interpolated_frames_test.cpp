// Interpolated frames end to end on lavapipe: a quad drawn through the RSP
// pass under an orthographic projection at scale 2, moving 40 native pixels
// to the right per game frame, a 25 Hz game shown at 100 Hz (four display
// frames per game frame, weights 1/4, 1/2, 3/4 and 1). Every display frame
// of the last game frame is read back (the first from the pair's own target,
// the others from the interpolation targets) and the quad's left edge is
// where the frame's weight puts it.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "game_frame_builder.hpp"
#include "render_thread_rig.hpp"
#include "rhi_test_device.hpp"

namespace {

using namespace render_thread_test;
using game_frame_test::WorkloadBuilder;

constexpr std::uint32_t QuadAddress = 0x100000;
constexpr std::uint32_t NativeHeight = 240;
constexpr float QuadLeft = 20.0f;
constexpr float QuadTop = 100.0f;
constexpr float QuadSize = 32.0f;
constexpr float Step = 40.0f;
constexpr float Scale = 2.0f;
constexpr std::uint32_t GameRate = 25;
constexpr std::int32_t TargetRate = 100;
constexpr std::uint32_t FramesPerGameFrame = 4;

// Native pixels to clip space for row vectors: x / 160 − 1, 1 − y / 120.
hlslpp::float4x4 pixelProjection() {
    return hlslpp::float4x4(1.0f / 160.0f, 0, 0, 0, 0, -1.0f / 120.0f, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1);
}

// The quad's world transform in game frame n: moved n steps to the right,
// mirrored in x (the same square, drawn with the other handedness) when
// asked.
hlslpp::float4x4 quadWorld(std::uint32_t n, bool mirrored) {
    const float x = Step * float(n);
    if (!mirrored) {
        return game_frame_test::translation(x, 0, 0);
    }
    hlslpp::float4x4 m = game_frame_test::translation(2.0f * QuadLeft + QuadSize + x, 0, 0);
    m[0] = hlslpp::float4(-1.0f, 0, 0, 0);
    return m;
}

Prism::TransformGroup quadGroup(std::uint32_t id) {
    Prism::TransformGroup g = game_frame_test::group(id, 1);
    g.positionInterpolation = 1;
    g.rotationInterpolation = 1;
    g.scaleInterpolation = 1;
    return g;
}

void addCallRecords(Prism::Workload& w, Prism::GameCall& call, std::uint32_t omH) {
    call.callDesc.callIndex = w.gameCallCount++;
    call.callDesc.combine = {ShadeCCL, ShadeCCH};
    call.callDesc.otherMode = {0, omH};
    call.shaderDesc = {ShadeCCL, ShadeCCH, 0, omH, 0};
    w.drawData.rdpParams.emplace_back();
    std::memset(&w.drawData.rdpParams.back(), 0, sizeof(interop::RDPParams));
    w.drawData.renderParams.push_back({ShadeCCL, ShadeCCH, 0, omH, 0});
}

class InterpolatedFramesTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_NE(device, nullptr);
    }

    void open(std::uint32_t sampleCount) {
        rig.open(
            rhi_test::testDevice().renderInterface.get(), device,
            [](Prism::SharedQueueResources& shared) {
                shared.userConfig.resolution = Prism::UserConfiguration::Resolution::Manual;
                shared.userConfig.resolutionMultiplier = Scale;
                shared.userConfig.refreshRate = Prism::UserConfiguration::RefreshRate::Manual;
                shared.userConfig.refreshRateTarget = TargetRate;
                shared.framebufferManager.get(QuadAddress, 2, NativeWidth, NativeHeight)->compatiblePresent = true;
            },
            true, sampleCount);
    }

    void TearDown() override {
        rig.close();
        const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
        EXPECT_TRUE(messages.empty()) << messages;
        GpuTest::TearDown();
    }

    // Game frame n: a black fill over the picture, then the white quad under
    // the world transform of group `groupId`.
    void queueQuad(std::uint64_t id, std::uint32_t n, std::uint32_t groupId, bool mirrored) {
        WorkloadBuilder b(*rig.workloads, rig.workloads->writeCursor);
        Prism::Workload& w = b.workload();
        w.id = id;
        w.workloadId = id;
        w.presentId = 0;
        w.gameRate = GameRate;
        w.viFbSize.x = NativeWidth;
        w.viFbSize.y = NativeHeight;
        Prism::FramebufferPair& pair = w.currentFramebufferPair();
        const FixedRect whole(0, 0, NativeWidth * 4, NativeHeight * 4);
        pair.drawColorRect = whole;

        Prism::Projection& fills = pair.projections[pair.changeProjection(0, Prism::Projection::Type::Rectangle)];
        fills.scissorRect = whole;
        Prism::GameCall& fill = Prism::growCountedVector(fills.gameCalls, fills.gameCallCount);
        fill = Prism::GameCall();
        fill.callDesc.scissorRect = whole;
        fill.callDesc.rect = whole;
        fill.callDesc.fillColor = 0;
        addCallRecords(w, fill, FillMode);

        Prism::DrawData& d = b.data();
        const std::uint32_t p = b.addProjection(Prism::Projection::Type::Orthographic, hlslpp::float4x4::identity(),
                                                pixelProjection(), game_frame_test::group(7, 0));
        pair.projections[p].scissorRect = whole;
        const std::uint32_t projection = pair.projections[p].transformIndex;
        d.rspViewports.resize(projection + 1);
        d.viewportOrigins.resize(projection + 1);
        d.clipRatios.resize(4 * (std::size_t(projection) + 1));
        d.rspViewports[projection] = {{160, 120, 0.5f}, {160, 120, 0.5f}};
        d.viewportOrigins[projection] = 0x800;
        const std::int16_t ratios[4] = {1, 1, -1, -1};
        std::copy(std::begin(ratios), std::end(ratios), d.clipRatios.begin() + 4 * std::ptrdiff_t(projection));

        const std::uint32_t world = b.addWorld(quadWorld(n, mirrored), quadGroup(groupId));
        const float l = QuadLeft, t = QuadTop, r = QuadLeft + QuadSize, btm = QuadTop + QuadSize;
        const std::uint32_t first = b.addVertices({l, t, 0.5f, r, t, 0.5f, r, btm, 0.5f, l, btm, 0.5f});
        for (int v = 0; v < 4; v++) {
            d.colorNormalBytes.insert(d.colorNormalBytes.end(), {255, 255, 255, 255});
            d.viewProjIndices.push_back(std::uint16_t(projection));
            d.fogIndices.push_back(0);
            d.lightIndices.push_back(0);
            d.lightCounts.push_back(0);
        }
        const std::uint32_t face = b.addFaces({first, first + 1, first + 2, first, first + 2, first + 3});
        Prism::Projection& quads = pair.projections[p];
        Prism::GameCall& quad = Prism::growCountedVector(quads.gameCalls, quads.gameCallCount);
        quad = Prism::GameCall();
        quad.callDesc.scissorRect = whole;
        quad.callDesc.minTransformIndex = std::uint16_t(world);
        quad.callDesc.maxTransformIndex = std::uint16_t(world);
        quad.callDesc.triangleCount = 2;
        quad.faceIndicesStart = face;
        addCallRecords(w, quad, 0);
        pair.gameCallCount = 2;
        // The GPU tile records exist in every workload the State finishes;
        // the quad samples none.
        b.addTile(game_frame_test::tile(0, 0));
        d.gpuTiles.push_back({});

        w.resetDrawDataRanges();
        w.updateDrawDataRanges();
        w.uploadDrawData(rig.framebufferWorker.get(), rig.drawUploader.get());
        {
            Prism::RenderWorkerExecution execution(rig.framebufferWorker.get());
            w.updateOutputBuffers(rig.framebufferWorker.get());
            rig.drawUploader->commandListBeforeBarriers(rig.framebufferWorker.get());
            rig.drawUploader->commandListCopyResources(rig.framebufferWorker.get());
            rig.drawUploader->commandListAfterBarriers(rig.framebufferWorker.get());
            rig.drawUploader->wait();
        }
        rig.workloads->advanceToNextWorkload();
    }

    // Three game frames, the last mirrored when asked; then the display
    // frames of the last one in order (the last at weight 1, the current
    // game frame): with one sample the first is the pair's own target and
    // the others interpolation targets; with more, every display frame is
    // resolved into an interpolation target of its own.
    std::vector<Prism::RenderTarget*> renderGameFrames(std::uint32_t groupId, bool lastMirrored,
                                                       std::uint32_t sampleCount) {
        for (std::uint32_t n = 0; n < 3; n++) {
            queueQuad(n + 1, n, groupId, lastMirrored && n == 2);
            rig.waitRendered(n + 1);
        }
        std::vector<Prism::RenderTarget*> frames;
        if (sampleCount <= 1) {
            frames.push_back(rig.shared->renderTargetManager.get(
                Prism::RenderTargetKey(QuadAddress, NativeWidth, 2, Prism::Framebuffer::Type::Color)));
        }
        {
            std::lock_guard<std::mutex> lock(rig.shared->interpolationMutex);
            const Prism::InterpolationCounters& counters = rig.shared->interpolationSets[rig.shared->currentSet];
            EXPECT_EQ(counters.frameCount, FramesPerGameFrame);
            EXPECT_EQ(counters.renderedCount, FramesPerGameFrame - (sampleCount <= 1 ? 1 : 0));
            for (std::uint32_t k = 0; frames.size() < FramesPerGameFrame && k < rig.shared->interpolationTargets.size();
                 k++) {
                frames.push_back(rig.shared->interpolationTargets[k].get());
            }
        }
        return frames;
    }

    // The first column of row y holding the quad's white, or −1.
    int leftEdge(Prism::RenderTarget* target, std::uint32_t y) {
        const std::vector<std::uint8_t> pixels =
            readTexture(target->texture.get(), target->width, target->height, target->format);
        const std::size_t bytes = rhi::RenderFormatSize(target->format);
        for (std::uint32_t x = 0; x < target->width; x++) {
            if (pixels[(std::size_t(y) * target->width + x) * bytes] > 128) {
                return int(x);
            }
        }
        return -1;
    }

    // The quad's left edge in target pixels in a game frame at a weight.
    static double expectedLeft(std::uint32_t n, double weight) {
        return Scale * (QuadLeft + Step * (double(n) - 1.0 + weight));
    }

    RenderThreadRig rig;
};

// How the quad's transform is grouped and whether its last game frame is
// drawn with the other handedness; whether the display frames interpolate.
struct Case {
    const char* name;
    std::uint32_t groupId;
    bool lastMirrored;
    bool interpolated;
    std::uint32_t sampleCount;
};

class InterpolatedFrames : public InterpolatedFramesTest, public ::testing::WithParamInterface<Case> {};

// A transform matched automatically by draw-call similarity whose matrix
// turns to the other handedness between two game frames is not paired, so
// the quad is drawn at its current place in every display frame; the same
// transform keeping its handedness, or one of an explicit group, moves by
// the frame's weight.
TEST_P(InterpolatedFrames, EveryDisplayFrameShowsTheQuadWhereItsWeightPutsIt) {
    const Case& c = GetParam();
    open(c.sampleCount);
    const std::vector<Prism::RenderTarget*> frames = renderGameFrames(c.groupId, c.lastMirrored, c.sampleCount);
    ASSERT_EQ(frames.size(), FramesPerGameFrame);
    const std::uint32_t row = std::uint32_t(Scale * (QuadTop + QuadSize / 2.0f));
    for (std::uint32_t i = 1; i <= FramesPerGameFrame; i++) {
        const double weight = c.interpolated ? double(i) / double(FramesPerGameFrame) : 1.0;
        ASSERT_FALSE(frames[i - 1]->isEmpty()) << "display frame " << i;
        EXPECT_NEAR(leftEdge(frames[i - 1], row), expectedLeft(2, weight), 1.0)
            << "display frame " << i << " at weight " << weight;
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, InterpolatedFrames,
                         ::testing::Values(Case{"ExplicitGroup", 5, false, true, 1},
                                           Case{"ExplicitGroupFourSamples", 5, false, true, 4},
                                           Case{"Automatic", game_frame_test::automaticId, false, true, 1},
                                           Case{"AutomaticFlippingHandedness", game_frame_test::automaticId, true,
                                                false, 1}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
