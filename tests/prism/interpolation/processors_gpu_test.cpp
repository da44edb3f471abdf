// The interpolation processors and matching's velocity uploads on lavapipe:
// every buffer they upload reads back equal to the CPU list it came from,
// a workload without a partner gets its own world transforms in both world
// buffers, and the RSP pass over the uploaded buffers puts vertices where the
// tests' own interpolated matrices put them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_look_at_processor.hpp"
#include "prism/prism_projection_processor.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_rsp_processor.hpp"
#include "prism/prism_tile_processor.hpp"
#include "prism/prism_transform_processor.hpp"
#include "prism_shader_library.hpp"
#include "processor_scene.hpp"
#include "rhi_test_device.hpp"

namespace {

using namespace processor_test;
using Prism::DrawBufferSlot;
using Prism::Projection;

// Turns degrees into radians; turnY takes the whole angle and halves it itself.
constexpr double pi = std::numbers::pi;

// The moving object: A turned 20° about y, scale 2, then B turned 80°, scale
// 3 and 40 further in x. The camera turns 10° and moves 20 to the left, 100
// units in front of the object.
struct Motion {
    // The two turns are 60° apart, so their quaternions are 30° apart and blend takes the direct
    // arc without flipping a sign.
    Quat objectA = turnY(20 * pi / 180), objectB = turnY(80 * pi / 180);
    Quat cameraA = turnY(0), cameraB = turnY(10 * pi / 180);

    // Linear in each component and not clamped; t = 0 gives a and t = 1 gives b.
    static std::array<double, 3> mix(const std::array<double, 3>& a, const std::array<double, 3>& b, double t) {
        return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
    }
    // At t = 0.5 the scale is 2.5 and the position (25, 1, -3). The turn is about 51.1°, not 50°,
    // because blend weights the first quaternion with 1 - s before it normalises: s = sin 15° /
    // sin 30° = 0.518.
    hlslpp::float4x4 world(double t) const {
        return compose(blend(objectA, objectB, t), 2 + t, mix({5, 1, -3}, {45, 1, -3}, t));
    }
    // Maps world to camera space, so the camera's motion appears as a translation of the world:
    // (-10, 0, -100) at t = 0.5. The scale stays 1.
    hlslpp::float4x4 view(double t) const {
        return compose(blend(cameraA, cameraB, t), 1, mix({0, 0, -100}, {-20, 0, -100}, t));
    }
};

// Shared by the object (id 5) and the projection (id 3); the same ids in each frame let matching
// pair them. Skew and perspective stay 0, as Motion produces no skew and the projection matrix is
// the same in each frame.
Prism::TransformGroup movingGroup(std::uint32_t id) {
    Prism::TransformGroup g = group(id, 0);
    g.positionInterpolation = 1;
    g.rotationInterpolation = 1;
    g.scaleInterpolation = 1;
    g.skewInterpolation = 0;
    g.perspectiveInterpolation = 0;
    g.vertexInterpolation = 1;
    g.tileInterpolation = 1;
    g.decompose = 1;
    g.aspectRatio = 1;
    return g;
}

// Four x, y, z triples going round the quad. The last two corners differ in z, so the quad is not
// flat and the depth of a vertex depends on the rotation.
constexpr float corners[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0.5f, -1, 1, -0.5f};
constexpr std::uint32_t cornerCount = 4;

// Fixture that takes a frame from the game side to bytes read back from the GPU. The order is
// fixed: buildAndMatch, then process and upload, then execute, which records and runs the copies,
// and only then read. The expected matrices come from the same Motion that built the frames.
class ProcessorGpuTest : public rhi_test::GpuTest {
protected:
    // The shader library is shared by the tests of this suite, so it is dropped once after the
    // last one rather than in TearDown.
    static void TearDownTestSuite() { library.reset(); }

    void SetUp() override {
        GpuTest::SetUp();
        // Only the first test of the suite finds this null and pays for the shader set-up.
        if (library == nullptr) {
            library = std::make_unique<Prism::ShaderLibrary>(false, false);
            library->setupCommonShaders(rhi_test::testDevice().renderInterface.get(), device);
        }
        worker = std::make_unique<Prism::RenderWorker>(device, "Workload Graphics", rhi::RenderCommandListType::DIRECT);
        drawUploader = std::make_unique<Prism::BufferUploader>(device);
        matchUploader = std::make_unique<Prism::BufferUploader>(device);
        // The processors get a plain pointer to the worker, so it must exist before this and
        // outlive their uploaders.
        projections.setup(worker.get());
        transforms.setup(worker.get());
        tiles.setup(worker.get());
        lookAts.setup(worker.get());
    }

    // Members would otherwise live until the fixture's destructor, which runs after
    // GpuTest::TearDown, so each one that holds device objects is reset by hand.
    void TearDown() override {
        // The processors' uploaders go before the worker.
        projections.uploader.reset();
        transforms.uploader.reset();
        tiles.uploader.reset();
        lookAts.uploader.reset();
        matchUploader.reset();
        drawUploader.reset();
        worker.reset();
        // The workloads own their GPU buffers, so the queue must go before the base class tears
        // down.
        queue.reset();
        GpuTest::TearDown();
    }

    // Game frame n in slot n % 4: the object and the camera at A for n < 3,
    // at B from then on; a quad of vertices that breathes from frame to
    // frame, one scrolling tile and one turning look-at on its call.
    void buildFrame(std::uint32_t n) { buildFrame(n, n % 4); }
    // The slot can be chosen apart from n, so a test can repeat a frame's content in another slot.
    void buildFrame(std::uint32_t n, std::uint32_t slot) {
        const double t = n < 3 ? 0.0 : 1.0;
        WorkloadBuilder b(*queue, slot);
        Prism::DrawData& d = b.data();
        const std::uint32_t p = addScreenProjection(b, motion.view(t), perspective(), movingGroup(3));
        const std::uint32_t projectionTransform = b.workload().currentFramebufferPair().projections[p].transformIndex;
        const std::uint32_t world = b.addWorld(motion.world(t), movingGroup(5));
        // Scales x only: 1.02 in frame 2 and 1.03 in frame 3, so neighbouring frames differ even
        // while the object itself stands still.
        const float breath = 1.0f + 0.01f * float(n);
        // The last argument packs look-at index 0 shifted left by two with the low bit set.
        // Without that bit it would be 0, the value the matching scene gives vertices that have no
        // look-at.
        const std::uint32_t first = b.addVertices({corners[0] * breath, corners[1], corners[2], corners[3] * breath,
                                                   corners[4], corners[5], corners[6] * breath, corners[7], corners[8],
                                                   corners[9] * breath, corners[10], corners[11]},
                                                  {}, std::uint16_t(0 << 2 | 1));
        // These lists run parallel to the positions and need one entry per corner. Each vertex
        // points at this frame's projection transform, and no lights are used.
        for (std::uint32_t v = 0; v < cornerCount; v++) {
            d.colorNormalBytes.insert(d.colorNormalBytes.end(), {255, 128, 64, 255});
            d.viewProjIndices.push_back(std::uint16_t(projectionTransform));
            d.fogIndices.push_back(0);
            d.lightIndices.push_back(0);
            d.lightCounts.push_back(0);
        }
        b.addLookAt(hlslpp::float3(1, 0.1f * float(n), 0), hlslpp::float3(0, 1, 0.05f * float(n)));
        // Two triangles that share the diagonal from the first to the third corner; the indices
        // are offset by where this quad's vertices begin.
        const std::uint32_t face = b.addFaces({first, first + 1, first + 2, first, first + 2, first + 3});
        Prism::GameCall& call = b.addCall(0x55, std::uint16_t(world), std::uint16_t(world), 2);
        call.faceIndicesStart = face;
        // Goes with the look-at index on the vertices; the matching scene also sets this mode just
        // for calls whose vertices have one.
        call.callDesc.geometryMode = lightingTexgen;
        call.callDesc.tileIndex = b.addTile(tile(4.0f * float(n), 0));
        call.callDesc.tileCount = 1;
    }

    // Frames 0 to 3, each set and matched with the real uploader; returns
    // the last one (B against A).
    Prism::GameFrame& buildAndMatch() {
        // Frame 3 ends up in frames[1] and slot 3, with frame 2 beside it in frames[0] and slot 2.
        // The other helpers and the tests rely on these places.
        for (std::uint32_t n = 0; n < 4; n++) {
            buildFrame(n);
            Prism::GameFrame& frame = frames[n % 2];
            setFrame(frame, *queue, n % 4);
            flags = match(frame, *queue, frames[(n + 1) % 2], worker.get(), matchUploader.get());
            // The upload reads the velocity list in place, so it has to finish before more frames
            // are built.
            matchUploader->wait();
        }
        return frames[1];
    }

    // Fills the six fields the four processors have in common. The frames are fixed as frames[1]
    // against frames[0], so buildAndMatch must have run before.
    template <typename P> typename P::ProcessParams params(float weight, float previousWeight) {
        typename P::ProcessParams p;
        p.worker = worker.get();
        p.workloadQueue = queue.get();
        p.currentFrame = &frames[1];
        p.previousFrame = &frames[0];
        p.frameWeight = weight;
        p.previousFrameWeight = previousWeight;
        return p;
    }

    // The four processors' process and upload, as the render thread runs them.
    void processAndUpload(float weight, float previousWeight) {
        // Each upload sends what the process before it computed, from the same parameters. All
        // four get the same weights, so camera, objects, tiles and look-ats belong to one moment.
        auto pp = params<Prism::ProjectionProcessor>(weight, previousWeight);
        projections.process(pp);
        projections.upload(pp);
        auto tp = params<Prism::TransformProcessor>(weight, previousWeight);
        transforms.process(tp);
        transforms.upload(tp);
        auto ip = params<Prism::TileProcessor>(weight, previousWeight);
        tiles.process(ip);
        tiles.upload(ip);
        auto lp = params<Prism::LookAtProcessor>(weight, previousWeight);
        lookAts.process(lp);
        lookAts.upload(lp);
    }

    // Uploaders a test never fed are listed too and simply have nothing to copy. The draw uploader
    // comes first, so its copies are recorded ahead of the processors' copies.
    std::vector<Prism::BufferUploader*> uploaders() {
        return {drawUploader.get(), matchUploader.get(), projections.uploader.get(), transforms.uploader.get(),
                tiles.uploader.get(), lookAts.uploader.get()};
    }

    // Waits for the uploaders' copies, records their GPU copies (and the RSP
    // pass, when given) and runs them.
    void execute(Prism::RSPProcessor* rsp = nullptr, Prism::OutputBuffers* outputs = nullptr) {
        for (Prism::BufferUploader* u : uploaders()) {
            u->wait();
        }
        worker->commandList->begin();
        // Three passes over all uploaders rather than one each: all barriers to the copy state
        // come before the first copy, and all barriers after copying come before the RSP pass
        // reads the buffers.
        for (Prism::BufferUploader* u : uploaders()) {
            u->commandListBeforeBarriers(worker.get());
        }
        for (Prism::BufferUploader* u : uploaders()) {
            u->commandListCopyResources(worker.get());
        }
        for (Prism::BufferUploader* u : uploaders()) {
            u->commandListAfterBarriers(worker.get());
        }
        if (rsp != nullptr) {
            rsp->recordCommandList(worker.get(), library.get(), outputs);
        }
        worker->commandList->end();
        worker->execute();
        // Blocks until the GPU is done, so results can be read as soon as execute returns.
        worker->wait();
    }

    std::vector<std::uint8_t> read(rhi::RenderBuffer* buffer, std::uint64_t size) {
        auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(size));
        {
            // The execution object's scope ends before the readback buffer is read, since the copy
            // must have run by then.
            Prism::RenderWorkerExecution execution(worker.get());
            const rhi::RenderBufferBarrier barrier = {buffer, rhi::RenderBufferAccess::READ};
            worker->commandList->barriers(rhi::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
            worker->commandList->copyBufferRegion(readback.get(), buffer, size);
        }
        return readBuffer(readback.get(), size);
    }

    // The first bytes of a draw buffer equal the list.
    template <typename T>
    void expectBufferHolds(Prism::Workload& w, DrawBufferSlot slot, const std::vector<T>& list, const char* what) {
        // Checks the buffer and its size before reading, as read would otherwise copy from nothing
        // or past the end. The buffer may be larger than the list; only the list's bytes are
        // compared.
        const Prism::BufferPair& pair = w.drawBuffers[slot];
        ASSERT_NE(pair.buffer, nullptr) << what;
        const std::uint64_t size = list.size() * sizeof(T);
        ASSERT_GE(pair.allocatedSize, size) << what;
        // An empty list would make memcmp succeed over zero bytes and prove nothing.
        ASSERT_GT(size, 0u) << what;
        const std::vector<std::uint8_t> bytes = read(pair.buffer.get(), size);
        EXPECT_EQ(std::memcmp(bytes.data(), list.data(), size), 0) << what;
    }

    static std::unique_ptr<Prism::ShaderLibrary> library;
    // GoogleTest makes a new fixture for each test, so every test starts with empty slots.
    std::unique_ptr<Prism::WorkloadQueue> queue = std::make_unique<Prism::WorkloadQueue>();
    std::unique_ptr<Prism::RenderWorker> worker;
    std::unique_ptr<Prism::BufferUploader> drawUploader;
    std::unique_ptr<Prism::BufferUploader> matchUploader;
    Prism::ProjectionProcessor projections;
    Prism::TransformProcessor transforms;
    Prism::TileProcessor tiles;
    Prism::LookAtProcessor lookAts;
    Prism::GameFrame frames[2];
    // Holds the result of the latest match in buildAndMatch, that of frame 3 against frame 2.
    MatchFlags flags;
    Motion motion;
};

std::unique_ptr<Prism::ShaderLibrary> ProcessorGpuTest::library;

TEST_F(ProcessorGpuTest, MatchingUploadsTheRewrittenVelocitiesIntoTheTypedVelocityBuffer) {
    buildAndMatch();
    Prism::Workload& w = queue->workloads[3];
    ASSERT_TRUE(flags.uploaded);
    // One upload after four matches: each match replaces the list of uploads instead of adding to
    // it.
    ASSERT_EQ(matchUploader->uploads.size(), 1u);
    const Prism::BufferUploader::Upload& u = matchUploader->uploads[0];
    // The upload points into the workload's own list, and its range runs from 0 to the number of
    // floats, not bytes.
    EXPECT_EQ(u.data, w.drawData.velocities.data());
    EXPECT_EQ(u.begin, 0u);
    EXPECT_EQ(u.end, w.drawData.velocities.size());
    EXPECT_EQ(u.stride, 4u);
    EXPECT_EQ(u.bufferFlags, 0x10u);
    EXPECT_EQ(u.formats, std::vector<rhi::RenderFormat>{rhi::RenderFormat::R32_FLOAT});
    EXPECT_EQ(u.destination, &w.drawBuffers[DrawBufferSlot::Velocities]);
    ASSERT_EQ(w.drawBuffers[DrawBufferSlot::Velocities].formattedViews.size(), 1u);
    // The breathing quad: x moved by 0.01 of each corner's x.
    EXPECT_NEAR(w.drawData.velocities[0], -0.01f, 1e-6);
    execute();
    expectBufferHolds(w, DrawBufferSlot::Velocities, w.drawData.velocities, "velocities");

    // Frame 3 once more, in the next slot: the same positions, nothing to
    // upload.
    buildFrame(3, 0);
    // The entries swap roles: frames[0] gives up frame 2 and becomes the current frame, while
    // frames[1] still describes frame 3 in slot 3.
    setFrame(frames[0], *queue, 0);
    const MatchFlags quiet = match(frames[0], *queue, frames[1], worker.get(), matchUploader.get());
    EXPECT_FALSE(quiet.uploaded);
}

TEST_F(ProcessorGpuTest, EveryUploadedListReadsBackEqualToTheCpuList) {
    buildAndMatch();
    ASSERT_TRUE(flags.tilesChanged);
    ASSERT_TRUE(flags.lookAtsMatched);
    // Two different weights make the world and previous-weight lists differ, so swapped
    // destinations would show up.
    processAndUpload(0.5f, 0.25f);
    execute();
    Prism::Workload& w = queue->workloads[3];
    const Prism::DrawData& d = w.drawData;
    // Matched, so the lists differ from the current ones.
    ASSERT_NE(d.interpolatedWorldTransforms[1], d.worldTransforms[1]);
    ASSERT_NE(d.interpolatedViewProjTransforms[1], d.viewProjTransforms[1]);
    // The tile moves from 8 to 12 and the look-at's y from 0.2 to 0.3 between frames 2 and 3, so
    // values at half weight cannot equal the current ones.
    ASSERT_NE(d.interpolatedRdpTiles[0].uls, d.rdpTiles[0].uls);
    ASSERT_NE(d.interpolatedRspLookAts[0].x.y, d.rspLookAts[0].x.y);
    expectBufferHolds(w, DrawBufferSlot::ViewProjTransforms, d.interpolatedViewProjTransforms, "view-projections");
    expectBufferHolds(w, DrawBufferSlot::WorldTransforms, d.interpolatedWorldTransforms, "world");
    expectBufferHolds(w, DrawBufferSlot::PrevWorldTransforms, d.prevWorldTransforms, "previous-weight world");
    expectBufferHolds(w, DrawBufferSlot::InvTWorldTransforms, d.invTWorldTransforms, "inverse world");
    expectBufferHolds(w, DrawBufferSlot::RDPTiles, d.interpolatedRdpTiles, "tiles");
    expectBufferHolds(w, DrawBufferSlot::RSPLookAts, d.interpolatedRspLookAts, "look-ats");
}

TEST_F(ProcessorGpuTest, AWorkloadWithoutAPartnerUploadsItsOwnWorldTransformsIntoBothWorldBuffers) {
    // The unmapped case first, while the buffers hold nothing yet.
    for (const bool previous : {true, false}) {
        buildAndMatch();
        // The map is indexed by ring slot, and frame 3 lies in slot 3. Each round matches anew, so
        // the flag has to be cleared again.
        frames[1].frameMap.workloads[3].mapped = false;
        auto tp = params<Prism::TransformProcessor>(0.5f, 0.25f);
        // Covers both ways of having no partner: a previous frame that is present but not mapped,
        // and no previous frame at all.
        tp.previousFrame = previous ? &frames[0] : nullptr;
        transforms.process(tp);
        transforms.upload(tp);
        auto ip = params<Prism::TileProcessor>(0.5f, 0.25f);
        ip.previousFrame = tp.previousFrame;
        tiles.process(ip);
        tiles.upload(ip);
        EXPECT_TRUE(tiles.uploads.empty()) << "nothing to submit";
        execute();
        Prism::Workload& w = queue->workloads[3];
        const Prism::DrawData& d = w.drawData;
        // No separate list is made for the previous weight, which is why both world buffers are
        // compared with worldTransforms below.
        EXPECT_TRUE(d.prevWorldTransforms.empty());
        expectBufferHolds(w, DrawBufferSlot::WorldTransforms, d.worldTransforms, "world");
        expectBufferHolds(w, DrawBufferSlot::PrevWorldTransforms, d.worldTransforms, "previous-weight world");
        expectBufferHolds(w, DrawBufferSlot::InvTWorldTransforms, d.invTWorldTransforms, "inverse world");
    }
}

TEST_F(ProcessorGpuTest, TheRspPassPlacesVerticesThroughTheInterpolatedMatrices) {
    buildAndMatch();
    Prism::Workload& w = queue->workloads[3];
    Prism::RSPProcessor rsp(device);
    // Weights 0 and 1 must give the poses A and B themselves; 0.25 and 0.5 test the blend between
    // them.
    for (const float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "weight " << t);
        // The ranges are reset and rebuilt in each round so that the draw data is uploaded again
        // along with the newly interpolated matrices.
        w.resetDrawDataRanges();
        w.updateDrawDataRanges();
        w.uploadDrawData(worker.get(), drawUploader.get());
        processAndUpload(t, 0.0f);
        // The output buffers must be ready before process is given them and before the recorded
        // pass writes to them.
        w.updateOutputBuffers(worker.get());
        w.resetRSPOutputBuffers();
        rsp.process({worker.get(), &w.drawData, &w.drawBuffers, &w.outputBuffers, 0.0f, 1.0f});
        execute(&rsp, &w.outputBuffers);

        // Each vertex takes four floats, 16 bytes, so the four corners fill 64 bytes.
        const std::vector<std::uint8_t> bytes = read(w.outputBuffers.screenPosBuffer.buffer.get(), 16 * cornerCount);
        std::vector<hlslpp::float4> screen(cornerCount);
        std::memcpy(screen.data(), bytes.data(), bytes.size());
        const hlslpp::float4x4 world = motion.world(t);
        const hlslpp::float4x4 viewProj = hlslpp::mul(motion.view(t), perspective());
        for (std::uint32_t v = 0; v < cornerCount; v++) {
            // The expected corners are frame 3's own positions, with x scaled by 1.03; only the
            // matrices are interpolated.
            std::array<double, 4> p{w.drawData.positions[3 * v], w.drawData.positions[3 * v + 1],
                                    w.drawData.positions[3 * v + 2], 1.0};
            // Applies world first and then view-projection, as row vector times matrix. The sums
            // are in double, so rounding here adds little to the tolerance below.
            for (const hlslpp::float4x4* m : {&world, &viewProj}) {
                std::array<double, 4> q{};
                for (int j = 0; j < 4; j++) {
                    for (int i = 0; i < 4; i++) {
                        q[j] += p[i] * double((*m)[i][j]);
                    }
                }
                p = q;
            }
            ASSERT_GT(p[3], 1.0) << "in front of the camera";
            // The viewport from addScreenProjection: -1 to 1 becomes 0 to 320 in x. In y the sign
            // flips, so 1 lands on row 0 and -1 on row 240.
            const double x = p[0] / p[3] * 160 + 160;
            const double y = 120 - p[1] / p[3] * 120;
            // The tolerance grows with the coordinate: at x = 200 it is 0.001 + 0.004 = 0.005
            // pixels.
            EXPECT_NEAR(screen[v].x, x, 1e-3 + 2e-5 * std::fabs(x)) << "vertex " << v;
            EXPECT_NEAR(screen[v].y, y, 1e-3 + 2e-5 * std::fabs(y)) << "vertex " << v;
            // x and y are stored after the divide, but w is kept as it was before it, here checked
            // to a thousandth of its size.
            EXPECT_NEAR(screen[v].w, p[3], 1e-3 * p[3]) << "vertex " << v;
        }
    }
}

}  // namespace
