// The RSP vertex passes against the tests' own maths: screen positions of
// blended frames, unlit and lit colours, fog and texture generation, direct
// screen-position edits, world positions and normals, smoothed normals of a
// strip, and the vertex depth test against a single- and a four-sample
// background depth.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "shader_pass_test.hpp"

using namespace rhi;
using namespace shader_pass_test;

namespace {

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Mat4 = std::array<float, 16>;  // row-major, applied to row vectors

// The vector is a row on the left, so out[j] sums v[i] times column j of the matrix, and a
// translation sits in elements 12 to 14. Nested calls therefore apply the innermost matrix first.
// For v = (0, 0, -10, 1) and kViewProj, w is -10 * -1 = 10 and z is (10 - 1) * 100 / 99, about
// 9.09.
Vec4 mulRow(const Vec4 &v, const Mat4 &m) {
    Vec4 out{};
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 4; i++) {
            out[j] += v[i] * m[i * 4 + j];
        }
    }
    return out;
}

Mat4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The result is left at its natural length, twice the area of the triangle spanned by a and b. The
// smoothed-normal test relies on this: adding two such products weights each face by its area.
Vec3 cross(const Vec3 &a, const Vec3 &b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
Vec3 sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3 &a, const Vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
// Divides by the length, so the argument must not be the zero vector; callers pass normals of
// triangles that have an area.
Vec3 normalized(const Vec3 &v) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Copied byte for byte into a structured buffer, so member order and size are part of the
// interface to the shader. The same holds for the next three structs.
struct Viewport {
    float scale[3];
    float translate[3];
};
struct Fog {
    float mul, offset;
};
struct Light {
    float posDir[3], col[3], colc[3];
    uint32_t kc, kl, kq;
};
struct LookAt {
    float x[3], y[3];
};
// These sizes are repeated as literal strides where process() binds the buffers. If a struct grew
// without its stride, entry 0 would still read correctly and later entries would be read from the
// wrong offset.
static_assert(sizeof(Viewport) == 24 && sizeof(Fog) == 8 && sizeof(Light) == 48 && sizeof(LookAt) == 24);

// The 16 bytes of push constants used by both the process pass and the world pass. vertexCount
// counts from vertexStart, not from zero.
struct ProcessCB {
    uint32_t vertexStart, vertexCount;
    float prevFrameWeight, curFrameWeight;
};

// One vertex as the interpreter records it.
struct Vertex {
    Vec3 position, velocity;
    std::array<float, 2> texcoord, texcoordVelocity;
    std::array<uint8_t, 4> colorNormal;  // r, g, b, a or s8 x, y, z and alpha
    // Zero switches fog off, so a fog record's index is stored plus one: 1 selects record 0.
    // lightIndex is the first light of the vertex's run in the light list, and lookAt carries an
    // enable bit below its index.
    uint16_t fogIndex = 0, lightIndex = 0, lookAt = 0;
    // Counts the ambient light as well, which comes last in the run. With 0 the colorNormal bytes
    // are taken as a colour instead of a normal.
    uint8_t lightCount = 0;
};

class RSPPassTest : public rhi_test::GpuTest {
protected:
    // Users go before what they use: descriptor sets first, then the views they name, then the
    // buffers under those views. The base class tears down last, when none of these objects is
    // left.
    void TearDown() override {
        sets.clear();
        views.clear();
        buffers.clear();
        keep.clear();
        GpuTest::TearDown();
    }

    // Uploads the values through the command list, so the tests call it after list->begin(). The
    // fixture owns the buffer and the returned pointer stays valid until TearDown.
    template <typename T> RenderBuffer *buffer(const std::vector<T> &values, size_t minimum = 16) {
        // An empty vector still needs a real buffer to bind, so the size never falls below the
        // minimum. No lights at all gives 16 zero bytes, and two 16-bit indices (4 bytes) are
        // padded to 16.
        std::vector<uint8_t> bytes(std::max(values.size() * sizeof(T), minimum));
        if (!values.empty()) {
            memcpy(bytes.data(), values.data(), values.size() * sizeof(T));
        }
        buffers.push_back(makeFilledBuffer(device, list.get(), bytes.data(), bytes.size(),
                                           RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS, keep));
        return buffers.back().get();
    }

    // The view is stored because the caller gets only a raw pointer to hand to a descriptor set.
    RenderBufferFormattedView *view(RenderBuffer *b, RenderFormat format) {
        views.push_back(b->createBufferFormattedView(format));
        return views.back().get();
    }

    // Returns a set that is already begun; the caller adds its bindings, then calls end() and
    // create(). Sets are held by pointer so that an earlier reference survives a later call, as in
    // the depth test, which holds two sets at once.
    RenderDescriptorSetBase &newSet() {
        sets.push_back(std::make_unique<RenderDescriptorSetBase>());
        sets.back()->begin();
        return *sets.back();
    }

    // Groups spread along x only, since the passes here walk a linear list of vertices, records or
    // triangles. The second descriptor set is used by the depth test alone.
    void dispatch(const Pass &pass, RenderDescriptorSetBase &set, const void *constants, uint32_t groups,
                  RenderDescriptorSet *set1 = nullptr) {
        list->setPipeline(pass.pipeline.get());
        list->setComputePipelineLayout(pass.layout.get());
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        if (set1 != nullptr) {
            list->setComputeDescriptorSet(set1, 1);
        }
        list->setComputePushConstants(0, constants);
        list->dispatch(groups, 1, 1);
    }

    // Records a copy after whatever the list already holds, then submits and waits. The first read
    // after a dispatch is thus also what runs the dispatch, and a further read needs list->begin()
    // again beforehand.
    template <typename T> std::vector<T> read(RenderBuffer *b, size_t count) {
        auto readback = copyOut(device, list.get(), b, count * sizeof(T));
        submitAndWait();
        return mappedValues<T>(readback.get(), count);
    }

    // Runs the process pass over vertices [start, vertices.size()) and returns
    // the three outputs of every vertex (those before start keep 0xFF bytes).
    struct ProcessOutput {
        std::vector<Vec4> pos, col;
        std::vector<std::array<float, 2>> tc;
    };
    // Splits the vertices into one array per attribute, binds those arrays and the state lists,
    // dispatches once and reads the three outputs back. Vertices before start are uploaded too, so
    // a vertex keeps the same index in inputs, outputs and the expectations of the caller.
    ProcessOutput process(const std::vector<Vertex> &vertices, uint32_t start, float prevWeight, float curWeight, const Mat4 &world,
                          const Mat4 &viewProj, const Viewport &viewport, const std::vector<Light> &lights, const Fog &fog, const LookAt &lookAt) {
        std::vector<float> pos, vel, tc, tcVel;
        std::vector<uint32_t> col;
        std::vector<uint16_t> viewProjIdx, worldIdx, fogIdx, lightIdx, lookAtIdx;
        std::vector<uint8_t> lightCounts;
        for (const Vertex &v : vertices) {
            pos.insert(pos.end(), v.position.begin(), v.position.end());
            vel.insert(vel.end(), v.velocity.begin(), v.velocity.end());
            tc.insert(tc.end(), v.texcoord.begin(), v.texcoord.end());
            tcVel.insert(tcVel.end(), v.texcoordVelocity.begin(), v.texcoordVelocity.end());
            uint32_t word;
            // Keeps the four bytes in memory order, so one buffer can be viewed both as packed
            // 32-bit colours and as signed bytes for normals, with r and x in the same byte.
            memcpy(&word, v.colorNormal.data(), 4);
            col.push_back(word);
            viewProjIdx.push_back(1);
            worldIdx.push_back(1);
            fogIdx.push_back(v.fogIndex);
            lightIdx.push_back(v.lightIndex);
            lightCounts.push_back(v.lightCount);
            lookAtIdx.push_back(v.lookAt);
        }
        // Index 1 of each transform list is the one in use; entry 0 is a decoy.
        const Mat4 decoy = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 5, 5, 1};
        const std::vector<Mat4> worlds = {decoy, world}, viewProjs = {decoy, viewProj};
        // The viewports have a decoy in front as well, though no index list of their own is bound;
        // expected positions come from entry 1. The fog and look-at lists have no decoy, because
        // their per-vertex values already encode entry 0.
        const std::vector<Viewport> viewports = {Viewport{{9, 9, 9}, {9, 9, 9}}, viewport};
        const std::vector<Fog> fogs = {fog};
        const std::vector<LookAt> lookAts = {lookAt};
        const size_t n = vertices.size();

        RenderDescriptorSetBase &set = newSet();
        // Binding numbers start at 1, while setBuffer() takes the position in the order of adding,
        // which starts at 0. Binding 13, the first structured buffer, is therefore descriptor
        // index 12, and the outputs at 19 to 21 are indices 18 to 20.
        for (uint32_t b = 1; b <= 12; b++) set.addFormattedBuffer(b);
        for (uint32_t b = 13; b <= 18; b++) set.addStructuredBuffer(b);
        for (uint32_t b = 19; b <= 21; b++) set.addReadWriteStructuredBuffer(b);
        set.end();
        set.create(device);
        Pass pass = makeComputePass(device, RSPProcessCSBlobSPIRV, RSPProcessCSBlobSPIRV_size, 64, 1, 16, {&set.descriptorSetDesc});

        list->begin();
        // Rows follow bindings 1 to 12, so their order must not change. The row without a buffer
        // is the normals binding, which reuses the colour buffer under a signed format.
        const struct {
            RenderBuffer *buffer;
            RenderFormat format;
        } formatted[] = {
            {buffer(pos), RenderFormat::R32_FLOAT},          {buffer(vel), RenderFormat::R32_FLOAT},
            {buffer(tc), RenderFormat::R32_FLOAT},           {buffer(tcVel), RenderFormat::R32_FLOAT},
            {buffer(col), RenderFormat::R32_UINT},           {nullptr, RenderFormat::R8G8B8A8_SINT},
            {buffer(viewProjIdx), RenderFormat::R16_UINT},   {buffer(worldIdx), RenderFormat::R16_UINT},
            {buffer(fogIdx), RenderFormat::R16_UINT},        {buffer(lightIdx), RenderFormat::R16_UINT},
            {buffer(lightCounts), RenderFormat::R8_UINT},    {buffer(lookAtIdx), RenderFormat::R16_UINT},
        };
        RenderBuffer *colors = formatted[4].buffer;
        for (uint32_t i = 0; i < 12; i++) {
            RenderBuffer *b = formatted[i].buffer != nullptr ? formatted[i].buffer : colors;  // normals: the colours' second view
            set.descriptorSet->setBuffer(i, b, 0, nullptr, view(b, formatted[i].format));
        }
        const struct {
            RenderBuffer *buffer;
            uint32_t stride;
        } structured[] = {{buffer(viewports), 24}, {buffer(fogs), 8},    {buffer(lights), 48},
                          {buffer(lookAts), 24},   {buffer(viewProjs), 64}, {buffer(worlds), 64}};
        for (uint32_t i = 0; i < 6; i++) {
            const RenderBufferStructuredView sv = {structured[i].stride, 0};
            set.descriptorSet->setBuffer(12 + i, structured[i].buffer, 0, &sv);
        }
        // The 0xFF fill marks vertices the pass never wrote. As a float the pattern is a NaN,
        // which compares unequal even to itself, so a check for it has to compare bits.
        RenderBuffer *dstPos = buffer(std::vector<uint8_t>(n * 16, 0xFF));
        RenderBuffer *dstTc = buffer(std::vector<uint8_t>(n * 8, 0xFF));
        RenderBuffer *dstCol = buffer(std::vector<uint8_t>(n * 16, 0xFF));
        const RenderBufferStructuredView v16 = {16, 0}, v8 = {8, 0};
        set.descriptorSet->setBuffer(18, dstPos, 0, &v16);
        set.descriptorSet->setBuffer(19, dstTc, 0, &v8);
        set.descriptorSet->setBuffer(20, dstCol, 0, &v16);
        // The fill was a copy into these buffers, so they have to be moved to shader writing
        // before the dispatch.
        RenderBufferBarrier writes[] = {{dstPos, RenderBufferAccess::WRITE}, {dstTc, RenderBufferAccess::WRITE}, {dstCol, RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COMPUTE, writes, 3, nullptr, 0);
        // With five vertices and start 1 this asks for four. start must not exceed the number of
        // vertices, or the unsigned subtraction would wrap to a huge count.
        const ProcessCB constants = {start, uint32_t(n) - start, prevWeight, curWeight};
        // Rounds up to whole groups of 64 vertices: 4 vertices give (4 + 63) / 64 = 1 group, 65
        // would give 2.
        dispatch(pass, set, &constants, (constants.vertexCount + 63) / 64);

        ProcessOutput out;
        // This read submits the dispatch as well as the copy. Each later read starts a fresh list,
        // because the previous one has been submitted.
        out.pos = read<Vec4>(dstPos, n);
        list->begin();
        out.tc = read<std::array<float, 2>>(dstTc, n);
        list->begin();
        out.col = read<Vec4>(dstCol, n);
        return out;
    }

    // Passed to makeFilledBuffer to hold buffers until TearDown.
    std::vector<std::unique_ptr<RenderBuffer>> keep;
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
    std::vector<std::unique_ptr<RenderDescriptorSetBase>> sets;
};

// Doubles x and then moves by (10, -20, 30). The uneven scale and the different offsets make a
// transposed matrix or a wrong multiplication order show up in the results.
const Mat4 kWorld = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, -20, 30, 1};
// A perspective projection: w = -z (looking down -z), near 1, far 100.
const Mat4 kViewProj = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -100.0f / 99.0f, -1, 0, 0, -100.0f / 99.0f, 0};
// Maps x and y from -1..1 to 0..320 and 0..240, and depth from -1..1 to 0..1.
const Viewport kViewport = {{160, 120, 0.5f}, {160, 120, 0.5f}};

// A display frame's weight is its place between the previous game frame (0)
// and the current one (1); the weight of the frame drawn before it does not
// move the vertices.
Vec4 expectedScreen(const Vertex &v, float curWeight) {
    Vec4 p{};
    for (int i = 0; i < 3; i++) {
        // A velocity is the whole step from the previous game frame, so the missing part of it is
        // taken off. Vertex 1 of movingVertices() has x = -4 and x velocity 1.5: at weight 1 it
        // stays at -4, at weight 0.5 it is -4.75.
        p[i] = v.position[i] - v.velocity[i] * (1.0f - curWeight);
    }
    p[3] = 1;
    const Vec4 clip = mulRow(mulRow(p, kWorld), kViewProj);
    // Screen y grows downwards, hence the subtraction; w is passed through undivided. Vertex 1 at
    // weight 1, (-4, 23, -45), goes to world (2, 3, -15) and to clip x = 3, y = 6, w = 15, so it
    // lands at x = 3 / 15 * 160 + 160 = 192 and y = 120 - 6 / 15 * 120 = 72.
    return {clip[0] / clip[3] * kViewport.scale[0] + kViewport.translate[0], kViewport.translate[1] - clip[1] / clip[3] * kViewport.scale[1],
            clip[2] / clip[3] * kViewport.scale[2] + kViewport.translate[2], clip[3]};
}

// Five vertices that differ in position, depth velocity, texture coordinate and colour, so a
// mix-up between indices is visible. Their fog, light and look-at fields stay 0, which leaves
// those features off. In world space they lie in front of the camera, so w stays positive.
std::vector<Vertex> movingVertices() {
    std::vector<Vertex> vertices(5);
    for (uint32_t i = 0; i < vertices.size(); i++) {
        Vertex &v = vertices[i];
        v.position = {float(i) * 3 - 7, float(i) * -2 + 25, -40.0f - float(i) * 5};
        v.velocity = {1.5f, -0.5f, float(i)};
        v.texcoord = {float(i) * 4, 32.0f - float(i)};
        v.texcoordVelocity = {2, -6};
        v.colorNormal = {uint8_t(10 + i), uint8_t(200 - i), uint8_t(50 * i), uint8_t(255 - 10 * i)};
    }
    return vertices;
}

TEST_F(RSPPassTest, ScreenPositionsOfTheCurrentAndTheHalfwayFrame) {
    const std::vector<Vertex> vertices = movingVertices();
    struct Weights {
        float prev, cur;
    };
    // The second pair has a non-zero previous weight, which must leave the positions alone; the
    // expectation uses only the current one.
    for (const Weights w : {Weights{0, 1}, Weights{0.25f, 0.5f}}) {
        const ProcessOutput out = process(vertices, 1, w.prev, w.cur, kWorld, kViewProj, kViewport, {}, {}, {});
        // Vertex 0 lies before vertexStart: untouched.
        uint32_t untouched;
        memcpy(&untouched, &out.pos[0][0], 4);
        EXPECT_EQ(untouched, 0xFFFFFFFFu);
        for (uint32_t i = 1; i < vertices.size(); i++) {
            const Vec4 expected = expectedScreen(vertices[i], w.cur);
            for (int c = 0; c < 4; c++) {
                // The tolerance is relative for large values and absolute for small ones: about
                // 0.19 for a screen x of 192, and 0.001 for a depth below 1.
                EXPECT_NEAR(out.pos[i][c], expected[c], 1e-3f * std::max(1.0f, std::fabs(expected[c])))
                    << "vertex " << i << " component " << c << " weights " << w.prev << ", " << w.cur;
            }
            // Texture coordinates blend the same way.
            for (int c = 0; c < 2; c++) {
                const float expectedTc = vertices[i].texcoord[c] - vertices[i].texcoordVelocity[c] * (1.0f - w.cur);
                EXPECT_NEAR(out.tc[i][c], expectedTc, 1e-4f);
            }
        }
    }
}

TEST_F(RSPPassTest, UnlitColoursAreTheVertexBytes) {
    const std::vector<Vertex> vertices = movingVertices();
    // With no light count the bytes go straight through divided by 255, so 200 becomes about
    // 0.784. Start is 0 here, so vertex 0 is processed too.
    const ProcessOutput out = process(vertices, 0, 0, 1, kWorld, kViewProj, kViewport, {}, {}, {});
    for (uint32_t i = 0; i < vertices.size(); i++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(out.col[i][c], vertices[i].colorNormal[c] / 255.0f, 1e-6f) << i << ", " << c;
        }
    }
}

TEST_F(RSPPassTest, ANormalFacingTheLightTakesItsColourAndOneFacingAwayOnlyTheAmbient) {
    std::vector<Vertex> vertices(2);
    // Normal bytes (s8): +x towards the light, -x away; alpha 200.
    vertices[0].colorNormal = {127, 0, 0, 200};
    // -127 is stored as byte 129 and comes back as -127 through the signed view of the colour
    // buffer.
    vertices[1].colorNormal = {uint8_t(int8_t(-127)), 0, 0, 200};
    for (Vertex &v : vertices) {
        v.position = {0, 0, -10};
        v.lightIndex = 1;
        v.lightCount = 2;  // one directional light and the ambient light
    }
    // The run starts at light 1, so this white light must contribute nothing. If the index were
    // ignored it would take the place of the directional light.
    const Light decoy = {{0, 1, 0}, {1, 1, 1}, {1, 1, 1}, 0, 0, 0};
    // The direction has length 90 but a facing normal is expected to receive the exact light
    // colour, so the length must not scale the result.
    const Light directional = {{90, 0, 0}, {0.5f, 0.25f, 0.125f}, {0.5f, 0.25f, 0.125f}, 0, 0, 0};
    const Light ambient = {{0, 0, 0}, {0.125f, 0.25f, 0.375f}, {0.125f, 0.25f, 0.375f}, 0, 0, 0};
    const ProcessOutput out = process(vertices, 0, 0, 1, identity(), kViewProj, kViewport, {decoy, directional, ambient}, {}, {});
    // Directional plus ambient per channel: 0.5 + 0.125, 0.25 + 0.25 and 0.125 + 0.375. For the
    // normal facing away the directional part is held at zero instead of going negative, which
    // leaves the ambient colour. Alpha comes from the vertex byte in both cases.
    const float facing[3] = {0.625f, 0.5f, 0.5f};
    const float away[3] = {0.125f, 0.25f, 0.375f};
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(out.col[0][c], facing[c], 1e-5f) << c;
        EXPECT_NEAR(out.col[1][c], away[c], 1e-5f) << c;
    }
    EXPECT_NEAR(out.col[0][3], 200 / 255.0f, 1e-6f);
    EXPECT_NEAR(out.col[1][3], 200 / 255.0f, 1e-6f);
}

TEST_F(RSPPassTest, FogReplacesAlphaAndTextureGenerationFollowsTheNormal) {
    std::vector<Vertex> vertices(2);
    vertices[0].position = {0, 0, -10};
    vertices[0].colorNormal = {1, 2, 3, 4};
    vertices[0].fogIndex = 1;  // fog record 0
    vertices[1].position = {0, 0, -10};
    vertices[1].colorNormal = {127, 0, 0, 255};  // normal +x
    vertices[1].texcoord = {2048, 1024};          // the texture scale, as the CPU stores it
    // The enable bit is the lowest one and the look-at index starts at bit 2, so this is entry 0,
    // switched on.
    vertices[1].lookAt = (0 << 2) | 1;
    const Fog fog = {200, -100};
    const LookAt lookAt = {{1, 0, 0}, {0, 1, 0}};
    const ProcessOutput out = process(vertices, 0, 0, 1, identity(), kViewProj, kViewport, {}, fog, lookAt);
    const Vec4 clip = mulRow({0, 0, -10, 1}, kViewProj);
    // Depth after the divide is about 9.09 / 10 = 0.909, which gives 0.909 * 200 - 100 = 81.8 and
    // an alpha near 0.321. The vertex's own alpha byte is 4, about 0.016, so a pass that skipped
    // fog would miss clearly. Red still comes from the vertex.
    const float fogAlpha = std::clamp((clip[2] / clip[3] * fog.mul + fog.offset) / 255.0f, 0.0f, 1.0f);
    EXPECT_NEAR(out.col[0][3], fogAlpha, 1e-5f);
    EXPECT_NEAR(out.col[0][0], 1 / 255.0f, 1e-6f);
    // Spherical generation: (n . x / 2 + 1/2) and (n . y / 2 + 1/2) times scale / 64.
    EXPECT_NEAR(out.tc[1][0], 1.0f * 2048 / 64, 1e-3f);
    // The normal is +x, so its product with the look-at x axis is 1 and with the y axis 0. That
    // gives 1 * 2048 / 64 = 32 for the first coordinate and 0.5 * 1024 / 64 = 8 for the second.
    EXPECT_NEAR(out.tc[1][1], 0.5f * 1024 / 64, 1e-3f);
}

// A record is two words: vertex index times two plus a selector, then the value. Selector 0
// replaces x and y, selector 1 replaces depth, and the components not selected must keep their old
// values.
TEST_F(RSPPassTest, ModifyRecordsEditScreenXYAndDepth) {
    const std::vector<Vec4> before = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // Vertex 1: x = -8.25 (-33 quarters), y = 100.5 (402 quarters); vertex 2: z = 0.75.
    const uint32_t xy = (uint32_t(uint16_t(int16_t(-33))) << 16) | 402;
    // Vertex 2's depth is edited twice: the later record wins.
    const std::vector<uint32_t> records = {2 * 2 + 1, 0x4000, 2 * 1, xy, 2 * 2 + 1, 0xC000};
    RenderDescriptorSetBase &set = newSet();
    set.addFormattedBuffer(1);
    set.addReadWriteStructuredBuffer(2);
    set.end();
    set.create(device);
    Pass pass = makeComputePass(device, RSPModifyCSBlobSPIRV, RSPModifyCSBlobSPIRV_size, 64, 1, 4, {&set.descriptorSetDesc});
    list->begin();
    RenderBuffer *src = buffer(records);
    RenderBuffer *screen = buffer(before);
    set.descriptorSet->setBuffer(0, src, 0, nullptr, view(src, RenderFormat::R32_UINT));
    const RenderBufferStructuredView v16 = {16, 0};
    set.descriptorSet->setBuffer(1, screen, 0, &v16);
    RenderBufferBarrier toWrite = {screen, RenderBufferAccess::WRITE};
    list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
    // Counts records, not words: six words make three records.
    const uint32_t modifyCount = 3;
    dispatch(pass, set, &modifyCount, 1);
    const auto after = read<Vec4>(screen, 3);
    EXPECT_EQ(after[0], before[0]);
    // Exact comparison works because quarters are exact in a float, as is the depth 0xC000 / 65536
    // = 0.75.
    EXPECT_EQ(after[1], (Vec4{-8.25f, 100.5f, 7, 8}));
    EXPECT_EQ(after[2], (Vec4{9, 10, 0.75f, 12}));
}

TEST_F(RSPPassTest, WorldPositionsVelocitiesAndNormals) {
    const std::vector<float> positions = {1, 2, 3, -4, 5, -6};
    const std::vector<float> velocities = {0.5f, 0, -1, 2, 2, 2};
    // Four signed bytes per vertex, of which the fourth is padding for the four-channel view.
    const std::vector<int8_t> normals = {0, 127, 0, 0, 0, -127, 0, 0};
    const std::vector<uint16_t> indices = {1, 1};
    const Mat4 decoy = identity();
    const Mat4 world = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};  // rotation about z, then translation
    // Differs from the current matrix, so the velocity has to include the motion of the matrix and
    // not just that of the vertex.
    const Mat4 previous = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Mat4 invT = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // a rotation is its own inverse transpose
    RenderDescriptorSetBase &set = newSet();
    for (uint32_t b = 1; b <= 4; b++) set.addFormattedBuffer(b);
    for (uint32_t b = 5; b <= 7; b++) set.addStructuredBuffer(b);
    for (uint32_t b = 8; b <= 10; b++) set.addReadWriteStructuredBuffer(b);
    set.end();
    set.create(device);
    Pass pass = makeComputePass(device, RSPWorldCSBlobSPIRV, RSPWorldCSBlobSPIRV_size, 64, 1, 16, {&set.descriptorSetDesc});
    list->begin();
    RenderBuffer *pos = buffer(positions), *vel = buffer(velocities), *norm = buffer(normals), *idx = buffer(indices);
    set.descriptorSet->setBuffer(0, pos, 0, nullptr, view(pos, RenderFormat::R32_FLOAT));
    set.descriptorSet->setBuffer(1, vel, 0, nullptr, view(vel, RenderFormat::R32_FLOAT));
    set.descriptorSet->setBuffer(2, norm, 0, nullptr, view(norm, RenderFormat::R8G8B8A8_SINT));
    set.descriptorSet->setBuffer(3, idx, 0, nullptr, view(idx, RenderFormat::R16_UINT));
    const RenderBufferStructuredView v64 = {64, 0}, v16 = {16, 0};
    set.descriptorSet->setBuffer(4, buffer(std::vector<Mat4>{decoy, world}), 0, &v64);
    set.descriptorSet->setBuffer(5, buffer(std::vector<Mat4>{decoy, invT}), 0, &v64);
    set.descriptorSet->setBuffer(6, buffer(std::vector<Mat4>{decoy, previous}), 0, &v64);
    RenderBuffer *dstPos = buffer(std::vector<Vec4>(2)), *dstNorm = buffer(std::vector<Vec4>(2)), *dstVel = buffer(std::vector<Vec4>(2));
    set.descriptorSet->setBuffer(7, dstPos, 0, &v16);
    set.descriptorSet->setBuffer(8, dstNorm, 0, &v16);
    set.descriptorSet->setBuffer(9, dstVel, 0, &v16);
    RenderBufferBarrier writes[] = {{dstPos, RenderBufferAccess::WRITE}, {dstNorm, RenderBufferAccess::WRITE}, {dstVel, RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COMPUTE, writes, 3, nullptr, 0);
    // Two points in time, as the frame plan gives them (they need not sum to 1).
    const float prevWeight = 0.25f, curWeight = 5.0f / 12.0f;
    const ProcessCB constants = {0, 2, prevWeight, curWeight};
    dispatch(pass, set, &constants, 1);
    const auto outPos = read<Vec4>(dstPos, 2);
    list->begin();
    const auto outNorm = read<Vec4>(dstNorm, 2);
    list->begin();
    const auto outVel = read<Vec4>(dstVel, 2);
    for (uint32_t i = 0; i < 2; i++) {
        // The vertex at weight t: its position less (1 - t) of its velocity.
        const auto at = [&](float t) {
            return Vec4{positions[i * 3] - velocities[i * 3] * (1 - t), positions[i * 3 + 1] - velocities[i * 3 + 1] * (1 - t),
                        positions[i * 3 + 2] - velocities[i * 3 + 2] * (1 - t), 1};
        };
        // Vertex 0 at weight 5/12 is (0.708, 2, 3.583), which the rotation and offset take to (1,
        // 4.708, 8.583). At weight 0.25 it is (0.625, 2, 3.75), and the previous matrix leaves it
        // there. The expected velocity is the difference, (0.375, 2.708, 4.833).
        const Vec4 cur = mulRow(at(curWeight), world), prev = mulRow(at(prevWeight), previous);
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(outPos[i][c], cur[c], 1e-4f) << i << ", " << c;
            EXPECT_NEAR(outVel[i][c], cur[c] - prev[c], 1e-4f) << i << ", " << c;
        }
    }
    // (0, 1, 0) rotated: (-1, 0, 0); (0, -1, 0): (1, 0, 0).
    EXPECT_NEAR(outNorm[0][0], -1, 1e-5f);
    EXPECT_NEAR(outNorm[0][1], 0, 1e-5f);
    EXPECT_NEAR(outNorm[1][0], 1, 1e-5f);
}

TEST_F(RSPPassTest, SmoothedNormalsOfATwoTriangleStrip) {
    // A strip folded along the shared edge 1-2: triangles (0, 1, 2) and (2, 1, 3).
    const std::vector<Vec4> positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 1, 1}};
    // The second triangle is listed as 2, 1, 3 so that both faces wind the same way; with 1, 2, 3
    // its normal would flip and the shared vertices would average to something else.
    const std::vector<uint32_t> faces = {7, 7, 7, 0, 1, 2, 2, 1, 3};  // three decoy indices before the range
    RenderDescriptorSetBase &set = newSet();
    set.addStructuredBuffer(1);
    set.addStructuredBuffer(2);
    set.addStructuredBuffer(3);
    set.addReadWriteStructuredBuffer(4);
    set.end();
    set.create(device);
    Pass pass = makeComputePass(device, RSPSmoothNormalCSBlobSPIRV, RSPSmoothNormalCSBlobSPIRV_size, 64, 1, 8, {&set.descriptorSetDesc});
    list->begin();
    const RenderBufferStructuredView v16 = {16, 0}, v4 = {4, 0};
    set.descriptorSet->setBuffer(0, buffer(positions), 0, &v16);
    set.descriptorSet->setBuffer(1, buffer(std::vector<uint32_t>(4, 0)), 0, &v4);
    set.descriptorSet->setBuffer(2, buffer(faces), 0, &v4);
    RenderBuffer *normals = buffer(std::vector<Vec4>(4));
    set.descriptorSet->setBuffer(3, normals, 0, &v16);
    RenderBufferBarrier toWrite = {normals, RenderBufferAccess::WRITE};
    list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
    // First index and number of indices: the range starts after the three decoys and holds two
    // triangles. Groups are counted in triangles, 6 / 3 = 2, which round up to one group.
    const uint32_t constants[2] = {3, 6};
    dispatch(pass, set, constants, (6 / 3 + 63) / 64);
    const auto out = read<Vec4>(normals, 4);

    const auto xyz = [&](uint32_t i) { return Vec3{positions[i][0], positions[i][1], positions[i][2]}; };
    const Vec3 n0 = cross(sub(xyz(1), xyz(0)), sub(xyz(2), xyz(0)));
    const Vec3 n1 = cross(sub(xyz(1), xyz(2)), sub(xyz(3), xyz(2)));
    // The face normals are (0, 0, 1) and (-1, -1, 1), added before any normalising. The shared
    // vertices get (-1, -1, 2) scaled to unit length, about (-0.41, -0.41, 0.82), while the outer
    // vertices see one face each.
    const Vec3 expected[4] = {normalized(n0), normalized(add(n0, n1)), normalized(add(n0, n1)), normalized(n1)};
    for (uint32_t i = 0; i < 4; i++) {
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(out[i][c], expected[i][c], 1e-5f) << "vertex " << i << " component " << c;
        }
    }
}

class RSPVertexTestZTest : public RSPPassTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(RSPVertexTestZTest, AVertexInFrontKeepsItsTrianglesAndOneBehindDropsThem) {
    const uint32_t samples = GetParam();
    const uint32_t size = 8;
    RenderDescriptorSetBase &set0 = newSet();
    set0.addStructuredBuffer(1);
    set0.addStructuredBuffer(2);
    set0.addReadWriteStructuredBuffer(3);
    set0.end();
    set0.create(device);
    RenderDescriptorSetBase &set1 = newSet();
    set1.addConstantBuffer(0);
    set1.addTexture(1);
    set1.addTexture(2);
    set1.end();
    set1.create(device);
    // The multisampled depth texture needs its own shader, as a shader declares whether a texture
    // is multisampled.
    const uint8_t *code = samples > 1 ? RSPVertexTestZCSMSBlobSPIRV : RSPVertexTestZCSBlobSPIRV;
    const size_t codeSize = samples > 1 ? RSPVertexTestZCSMSBlobSPIRV_size : RSPVertexTestZCSBlobSPIRV_size;
    Pass pass = makeComputePass(device, code, codeSize, 1, 1, 24, {&set0.descriptorSetDesc, &set1.descriptorSetDesc});

    // Background depth 0.5 everywhere, at twice the native resolution.
    RenderTextureDesc depthDesc = RenderTextureDesc::Texture2D(size, size, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    depthDesc.multisampling.sampleCount = samples;
    auto depth = device->createTexture(depthDesc);
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    // Depths lie on either side of the background's 0.5. Scaled by two, the positions fall on (2,
    // 2) and (4, 6), inside the 8 x 8 texture.
    const std::vector<Vec4> screen = {{1, 1, 0.25f, 1}, {2, 3, 0.75f, 1}};
    const std::vector<uint32_t> src = {9, 9, 10, 11, 12, 13, 14, 15};
    // Both rounds rewrite the same descriptor sets, which is possible because read() waits for the
    // GPU at the end of each round.
    for (uint32_t vertex : {0u, 1u}) {
        list->begin();
        RenderTextureBarrier toDepth = {depth.get(), RenderTextureLayout::DEPTH_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearDepthStencil(true, false, 0.5f);
        // Unbinding ends the texture's use as an attachment before the barrier turns it into a
        // shader input.
        list->setFramebuffer(nullptr);
        RenderTextureBarrier toRead = {depth.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
        const RenderBufferStructuredView v16 = {16, 0}, v4 = {4, 0};
        set0.descriptorSet->setBuffer(0, buffer(screen), 0, &v16);
        set0.descriptorSet->setBuffer(1, buffer(src), 0, &v4);
        RenderBuffer *dst = buffer(std::vector<uint32_t>(8, 0xEE));
        set0.descriptorSet->setBuffer(2, dst, 0, &v4);
        // Fills the constant buffer binding of set 1. Nothing is written to it, so no expectation
        // may depend on its contents.
        buffers.push_back(device->createBuffer(RenderBufferDesc::DefaultBuffer(256, RenderBufferFlag::CONSTANT)));
        set1.descriptorSet->setBuffer(0, buffers.back().get(), 256);
        set1.descriptorSet->setTexture(1, depth.get(), RenderTextureLayout::SHADER_READ);
        set1.descriptorSet->setTexture(2, depth.get(), RenderTextureLayout::SHADER_READ);
        RenderBufferBarrier toWrite = {dst, RenderBufferAccess::WRITE};
        list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        struct {
            float scaleX, scaleY;
            uint32_t vertexIndex, srcIndexStart, dstIndexStart, indexCount;
        } constants = {2, 2, vertex, 2, 1, 6};
        // The constants read two indices past the start of the source and write one past the start
        // of the destination, six in total. The differing offsets tell the two start values apart.
        dispatch(pass, set0, &constants, 1, set1.descriptorSet.get());
        const auto out = read<uint32_t>(dst, 8);
        const std::vector<uint32_t> inFront = {0xEE, 10, 11, 12, 13, 14, 15, 0xEE};
        // A rejected triangle is not removed but collapsed: its first index is written three
        // times, so it has no area and the index count stays the same. The 0xEE words at both ends
        // show that the pass writes only its own range.
        const std::vector<uint32_t> behind = {0xEE, 10, 10, 10, 13, 13, 13, 0xEE};
        EXPECT_EQ(out, vertex == 0 ? inFront : behind) << samples << " samples, vertex " << vertex;
    }
}

// One run for each of the two shader variants.
INSTANTIATE_TEST_SUITE_P(Samples, RSPVertexTestZTest, testing::Values(1u, 4u));

} // namespace
