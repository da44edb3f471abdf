// The RSP and world passes over a workload's real draw and output buffers:
// screen positions, texture coordinates and colours against the tests' own
// evaluation of the vertex maths for random scenes, outputs past the last
// vertex untouched, a second pass covering only new vertices, direct screen
// edits, and the world pass's weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_rsp_processor.hpp"
#include "prism/prism_vertex_processor.hpp"
#include "prism/prism_workload.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"
#include "vertex_scene.hpp"

namespace {

using Prism::ComputedBuffer;
using Prism::DrawBufferSlot;
using Prism::Workload;
using namespace vertex_scene;

constexpr std::uint8_t kSentinel = 0xA5;

class VertexPassTest : public rhi_test::GpuTest {
protected:
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() { library.reset(); }

    void SetUp() override {
        GpuTest::SetUp();
        if (library == nullptr) {
            library = std::make_unique<Prism::ShaderLibrary>(false, false);
            library->setupCommonShaders(rhi_test::testDevice().renderInterface.get(), device);
        }
        worker = std::make_unique<Prism::RenderWorker>(device, "Workload Graphics", rhi::RenderCommandListType::DIRECT);
        drawUploader = std::make_unique<Prism::BufferUploader>(device);
        transformUploader = std::make_unique<Prism::BufferUploader>(device);
        rsp = std::make_unique<Prism::RSPProcessor>(device);
        vertex = std::make_unique<Prism::VertexProcessor>(device);
    }

    void TearDown() override {
        vertex.reset();
        rsp.reset();
        transformUploader.reset();
        drawUploader.reset();
        worker.reset();
        keep.clear();
        GpuTest::TearDown();
    }

    // The matrices, as the full synchronisation's second batch uploads them.
    void submitTransforms(Workload& w) {
        const Prism::DrawData& d = w.drawData;
        transformUploads.clear();
        const struct {
            const std::vector<hlslpp::float4x4>* array;
            DrawBufferSlot slot;
        } rows[] = {{&d.worldTransforms, DrawBufferSlot::WorldTransforms},
                    {&d.viewProjTransforms, DrawBufferSlot::ViewProjTransforms},
                    {&d.prevWorldTransforms, DrawBufferSlot::PrevWorldTransforms},
                    {&d.invTWorldTransforms, DrawBufferSlot::InvTWorldTransforms}};
        for (const auto& row : rows) {
            Prism::BufferUploader::Upload upload;
            upload.data = row.array->data();
            upload.begin = 0;
            upload.end = row.array->size();
            upload.stride = 64;
            upload.bufferFlags = rhi::RenderBufferFlag::STORAGE;
            upload.destination = &w.drawBuffers[row.slot];
            transformUploads.push_back(upload);
        }
        transformUploader->submit(worker.get(), transformUploads);
    }

    // Overwrites a whole output buffer with the sentinel byte.
    void recordSentinel(const ComputedBuffer& out) {
        std::vector<std::uint8_t> bytes(out.allocatedSize, kSentinel);
        keep.push_back(uploadBuffer(bytes.data(), bytes.size()));
        const rhi::RenderBufferBarrier write = {out.buffer.get(), rhi::RenderBufferAccess::WRITE};
        worker->commandList->barriers(rhi::RenderBarrierStage::COPY, &write, 1, nullptr, 0);
        worker->commandList->copyBufferRegion(out.buffer.get(), keep.back().get(), out.allocatedSize);
    }

    // One frame: ranges, uploads, output buffers, the passes' process, then
    // on the worker's list the copies and the passes; run to completion.
    void frame(Workload& w, float prev, float cur, bool sentinels, bool world) {
        w.updateDrawDataRanges();
        w.uploadDrawData(worker.get(), drawUploader.get());
        submitTransforms(w);
        w.updateOutputBuffers(worker.get());
        rsp->process({worker.get(), &w.drawData, &w.drawBuffers, &w.outputBuffers, prev, cur});
        if (world) {
            vertex->process({worker.get(), &w.drawData, &w.drawBuffers, &w.outputBuffers, cur, prev});
        }

        worker->commandList->begin();
        if (sentinels) {
            const Prism::OutputBuffers& out = w.outputBuffers;
            for (const ComputedBuffer* b : {&out.screenPosBuffer, &out.screenTcBuffer, &out.screenColBuffer, &out.worldPosBuffer,
                                            &out.worldNormBuffer, &out.worldVelBuffer}) {
                recordSentinel(*b);
            }
        }
        for (Prism::BufferUploader* u : {drawUploader.get(), transformUploader.get()}) {
            u->commandListBeforeBarriers(worker.get());
        }
        for (Prism::BufferUploader* u : {drawUploader.get(), transformUploader.get()}) {
            u->commandListCopyResources(worker.get());
        }
        for (Prism::BufferUploader* u : {drawUploader.get(), transformUploader.get()}) {
            u->commandListAfterBarriers(worker.get());
        }
        rsp->recordCommandList(worker.get(), library.get(), &w.outputBuffers);
        if (world) {
            vertex->recordCommandList(worker.get(), library.get(), &w.outputBuffers);
        }
        worker->commandList->end();
        drawUploader->wait();
        transformUploader->wait();
        worker->execute();
        worker->wait();
        w.nextDrawDataRanges();
    }

    template <typename T> std::vector<T> read(const ComputedBuffer& out) {
        auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(out.allocatedSize));
        {
            Prism::RenderWorkerExecution execution(worker.get());
            const rhi::RenderBufferBarrier read = {out.buffer.get(), rhi::RenderBufferAccess::READ};
            worker->commandList->barriers(rhi::RenderBarrierStage::COPY, &read, 1, nullptr, 0);
            worker->commandList->copyBufferRegion(readback.get(), out.buffer.get(), out.allocatedSize);
        }
        const std::vector<std::uint8_t> bytes = readBuffer(readback.get(), out.allocatedSize);
        std::vector<T> values(bytes.size() / sizeof(T));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
        return values;
    }

    static bool isSentinel(const void* value, size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == kSentinel; });
    }

    static void expectNear(float actual, double expected, const char* what, std::uint32_t vertex, int component) {
        EXPECT_NEAR(actual, expected, 1e-3 + 2e-5 * std::fabs(expected)) << what << " of vertex " << vertex << ", component " << component;
    }

    // The screen outputs of vertices [first, end) against the tests' maths;
    // every vertex outside that range still holds the sentinel.
    void expectScreenOutputs(const Workload& w, std::uint32_t first, std::uint32_t end, float prev, float cur) {
        const Prism::DrawData& d = w.drawData;
        const auto pos = read<hlslpp::float4>(w.outputBuffers.screenPosBuffer);
        const auto tc = read<hlslpp::float2>(w.outputBuffers.screenTcBuffer);
        const auto col = read<hlslpp::float4>(w.outputBuffers.screenColBuffer);
        for (std::uint32_t i = 0; i < pos.size(); i++) {
            const bool covered = i >= first && i < end;
            if (!covered) {
                EXPECT_TRUE(isSentinel(&pos[i], 16)) << "position " << i;
                EXPECT_TRUE(isSentinel(&col[i], 16)) << "colour " << i;
                continue;
            }
            const Vec4 screen = expectedScreen(d, i, cur);
            for (int c = 0; c < 4; c++) {
                expectNear(pos[i][c], screen[c], "screen position", i, c);
                expectNear(col[i][c], d.colorNormalBytes[i * 4 + c] / 255.0, "colour", i, c);
            }
        }
        for (std::uint32_t i = 0; i < tc.size(); i++) {
            if (i < first || i >= end) {
                EXPECT_TRUE(isSentinel(&tc[i], 8)) << "texcoord " << i;
                continue;
            }
            for (int c = 0; c < 2; c++) {
                const double t = d.texcoords[i * 2 + c], v = d.texcoordVelocities[i * 2 + c];
                expectNear(tc[i][c], (t - v) + v * cur, "texcoord", i, c);
            }
        }
    }

    static std::unique_ptr<Prism::ShaderLibrary> library;
    std::unique_ptr<Prism::RenderWorker> worker;
    std::unique_ptr<Prism::BufferUploader> drawUploader;
    std::unique_ptr<Prism::BufferUploader> transformUploader;
    std::unique_ptr<Prism::RSPProcessor> rsp;
    std::unique_ptr<Prism::VertexProcessor> vertex;
    std::vector<Prism::BufferUploader::Upload> transformUploads;
    std::vector<std::unique_ptr<rhi::RenderBuffer>> keep;
};

std::unique_ptr<Prism::ShaderLibrary> VertexPassTest::library;

TEST_F(VertexPassTest, ScreenOutputsOfRandomScenesAndNothingPastTheLastVertex) {
    struct Case {
        std::uint32_t vertices;
        float prev, cur;
    };
    // 64 fill one group exactly, 65 need a second one. The weights are those
    // of display frames: the frame drawn before, this one.
    const Case cases[] = {{1, 0.0f, 1.0f}, {64, 0.5f, 0.75f}, {65, 0.0f, 1.0f}, {1000, 0.75f, 1.0f}};
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertices << " vertices");
        Random r(seed++);
        Workload w;
        addTransforms(w, r);
        addVertices(w, r, c.vertices);
        frame(w, c.prev, c.cur, true, false);
        EXPECT_EQ(rsp->processCB.vertexStart, 0u);
        EXPECT_EQ(rsp->processCB.vertexCount, c.vertices);
        EXPECT_EQ(w.outputBuffers.screenPosBuffer.computedSize, 16u * c.vertices);
        EXPECT_EQ(w.outputBuffers.screenTcBuffer.computedSize, 8u * c.vertices);
        EXPECT_EQ(w.outputBuffers.screenColBuffer.computedSize, 16u * c.vertices);
        // Room past the last vertex for the sentinel to be looked at.
        ASSERT_GT(w.outputBuffers.screenPosBuffer.allocatedSize, 16u * c.vertices);
        expectScreenOutputs(w, 0, c.vertices, c.prev, c.cur);
    }
}

TEST_F(VertexPassTest, ASecondProcessCoversOnlyTheNewVertices) {
    Random r(21);
    Workload w;
    addTransforms(w, r);
    addVertices(w, r, 40);
    frame(w, 0.0f, 1.0f, false, false);
    const std::uint64_t allocated = w.outputBuffers.screenPosBuffer.allocatedSize;

    // Forty more vertices' worth of room: the buffers stay, so the counters
    // are not reset and the sentinels show what the second pass wrote.
    addVertices(w, r, 20);
    frame(w, 0.0f, 1.0f, true, false);
    ASSERT_EQ(w.outputBuffers.screenPosBuffer.allocatedSize, allocated);
    EXPECT_EQ(rsp->processCB.vertexStart, 40u);
    EXPECT_EQ(rsp->processCB.vertexCount, 20u);
    expectScreenOutputs(w, 40, 60, 0.0f, 1.0f);

    // Nothing new: nothing is recorded and everything keeps the sentinel.
    frame(w, 0.0f, 1.0f, true, false);
    EXPECT_EQ(rsp->processCB.vertexCount, 0u);
    expectScreenOutputs(w, 60, 60, 0.0f, 1.0f);

    // After the counters' reset every vertex is computed again.
    w.resetRSPOutputBuffers();
    frame(w, 0.0f, 1.0f, true, false);
    expectScreenOutputs(w, 0, 60, 0.0f, 1.0f);
}

// Modify records (twice the vertex, plus 1 for depth; then the value) move
// exactly their vertices: x and y from signed quarter pixels, depth from a
// 16.16 value; the last edit of a key wins.
TEST_F(VertexPassTest, ModifyRecordsMoveExactlyTheirVertices) {
    Random r(5);
    Workload w;
    addTransforms(w, r);
    addVertices(w, r, 20);
    auto xy = [](std::int16_t x, std::int16_t y) { return (std::uint32_t(std::uint16_t(x)) << 16) | std::uint16_t(y); };
    std::vector<std::uint32_t>& m = w.drawData.modifyPositions;
    m = {3 * 2, xy(-40, 100), 7 * 2 + 1, 0x00018000u, 12 * 2, xy(7, 7), 12 * 2, xy(1000, -3)};
    frame(w, 0.0f, 1.0f, true, false);
    EXPECT_EQ(rsp->modifyCount, 4u);

    const auto pos = read<hlslpp::float4>(w.outputBuffers.screenPosBuffer);
    for (std::uint32_t i = 0; i < 20; i++) {
        Vec4 expected = expectedScreen(w.drawData, i, 1.0);
        if (i == 3) {
            expected[0] = -10.0;
            expected[1] = 25.0;
        } else if (i == 7) {
            expected[2] = 1.5;
        } else if (i == 12) {
            expected[0] = 250.0;
            expected[1] = -0.75;
        }
        for (int c = 0; c < 4; c++) {
            expectNear(pos[i][c], expected[c], "screen position", i, c);
        }
    }
    EXPECT_TRUE(isSentinel(&pos[20], 16));
}

// Lights, fog and texture generation reach the pass through their index
// arrays and records: each vertex points past a decoy record.
TEST_F(VertexPassTest, LightFogAndLookAtRecordsAreReadThroughTheirIndices) {
    Random r(13);
    Workload w;
    addTransforms(w, r);
    addVertices(w, r, 3);
    Prism::DrawData& d = w.drawData;
    for (std::uint32_t i = 0; i < 3; i++) {
        d.worldIndices[i] = 0;  // identity: normals stay as stored
        d.viewProjIndices[i] = 1;
        d.positions[i * 3 + 2] = -300.0f;
    }
    // Vertex 0: fog record 1 (index 2). Vertex 1: lights 1 and 2, a
    // directional light along +x and the ambient light, normal +x. Vertex 2:
    // look-at record 1, spherical generation, normal +y.
    d.rspFogs = {{1000.0f, 1000.0f}, {200.0f, -100.0f}};
    d.fogIndices[0] = 2;
    const interop::RSPLight decoy = {{0, 1, 0}, {1, 1, 1}, {1, 1, 1}, 0, 0, 0};
    const interop::RSPLight directional = {{90, 0, 0}, {0.5f, 0.25f, 0.125f}, {0.5f, 0.25f, 0.125f}, 0, 0, 0};
    const interop::RSPLight ambient = {{0, 0, 0}, {0.125f, 0.25f, 0.375f}, {0.125f, 0.25f, 0.375f}, 0, 0, 0};
    d.rspLights = {decoy, directional, ambient};
    d.lightIndices[1] = 1;
    d.lightCounts[1] = 2;
    d.colorNormalBytes[4] = 127;
    d.colorNormalBytes[5] = 0;
    d.colorNormalBytes[6] = 0;
    d.rspLookAts = {{{0, 1, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}};
    d.lookAtIndices[2] = (1 << 2) | 1;
    d.colorNormalBytes[8] = 0;
    d.colorNormalBytes[9] = 127;
    d.colorNormalBytes[10] = 0;
    d.texcoords[4] = 2048.0f;  // the texture scale, as the CPU stores it
    d.texcoords[5] = 1024.0f;
    frame(w, 0.0f, 1.0f, true, false);

    const auto col = read<hlslpp::float4>(w.outputBuffers.screenColBuffer);
    const auto tc = read<hlslpp::float2>(w.outputBuffers.screenTcBuffer);
    Vec4 p{d.positions[0], d.positions[1], d.positions[2], 1};
    const Vec4 clip = mulRow(p, d.viewProjTransforms[1]);
    const double fog = std::clamp((clip[2] / clip[3] * 200.0 - 100.0) / 255.0, 0.0, 1.0);
    expectNear(col[0][3], fog, "fog alpha", 0, 3);
    const double lit[3] = {0.625, 0.5, 0.5};
    for (int c = 0; c < 3; c++) {
        expectNear(col[1][c], lit[c], "lit colour", 1, c);
    }
    // s = (n . x) / 2 + 1/2 = 0.5, t = (n . y) / 2 + 1/2 = 1, times scale / 64.
    expectNear(tc[2][0], 0.5 * 2048 / 64, "generated texcoord", 2, 0);
    expectNear(tc[2][1], 1.0 * 1024 / 64, "generated texcoord", 2, 1);
}

// The world pass takes its weights current first and hands the program
// (previous, current). They are two points in time (they need not sum to 1):
// the position is the vertex at the current weight through the world
// transform, the velocity runs from the vertex at the previous weight through
// the previous world transform to it.
TEST_F(VertexPassTest, WorldPassPlacesVerticesAtTheWeightsInTheProgramsOrder) {
    Random r(9);
    Workload w;
    addTransforms(w, r);
    addVertices(w, r, 70);
    const float cur = 5.0f / 12.0f, prev = 0.25f;
    frame(w, prev, cur, true, true);
    EXPECT_EQ(vertex->worldCB.prevFrameWeight, prev);
    EXPECT_EQ(vertex->worldCB.curFrameWeight, cur);
    EXPECT_EQ(vertex->worldCB.vertexCount, 70u);
    EXPECT_EQ(w.outputBuffers.worldPosBuffer.computedSize, 16u * 70);
    EXPECT_EQ(w.outputBuffers.worldVelBuffer.computedSize, 16u * 70);

    const Prism::DrawData& d = w.drawData;
    const auto pos = read<hlslpp::float4>(w.outputBuffers.worldPosBuffer);
    const auto norm = read<hlslpp::float4>(w.outputBuffers.worldNormBuffer);
    const auto vel = read<hlslpp::float4>(w.outputBuffers.worldVelBuffer);
    for (std::uint32_t i = 0; i < 70; i++) {
        const std::uint16_t t = d.worldIndices[i];
        Vec4 p{0, 0, 0, 1}, q{0, 0, 0, 1}, n{0, 0, 0, 0};
        // The vertex at weight x: its position less (1 - x) of its velocity.
        for (int c = 0; c < 3; c++) {
            p[c] = d.positions[i * 3 + c] - d.velocities[i * 3 + c] * (1.0 - cur);
            q[c] = d.positions[i * 3 + c] - d.velocities[i * 3 + c] * (1.0 - prev);
            n[c] = double(std::int8_t(d.colorNormalBytes[i * 4 + c]));
        }
        const Vec4 current = mulRow(p, d.worldTransforms[t]);
        const Vec4 previous = mulRow(q, d.prevWorldTransforms[t]);
        Vec4 normal = mulRow(n, d.invTWorldTransforms[t]);
        const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        for (int c = 0; c < 4; c++) {
            expectNear(pos[i][c], current[c], "world position", i, c);
            expectNear(vel[i][c], c < 3 ? current[c] - previous[c] : 0.0, "world velocity", i, c);
            expectNear(norm[i][c], c < 3 && len > 0 ? normal[c] / len : 0.0, "world normal", i, c);
        }
    }
    EXPECT_TRUE(isSentinel(&pos[70], 16));
    EXPECT_TRUE(isSentinel(&norm[70], 16));
    EXPECT_TRUE(isSentinel(&vel[70], 16));

    // A second pass without a reset has nothing new; after the reset it
    // covers every vertex again.
    vertex->process({worker.get(), &w.drawData, &w.drawBuffers, &w.outputBuffers, cur, prev});
    EXPECT_EQ(vertex->worldCB.vertexCount, 0u);
    w.resetWorldOutputBuffers();
    vertex->process({worker.get(), &w.drawData, &w.drawBuffers, &w.outputBuffers, cur, prev});
    EXPECT_EQ(vertex->worldCB.vertexStart, 0u);
    EXPECT_EQ(vertex->worldCB.vertexCount, 70u);
}

}  // namespace
