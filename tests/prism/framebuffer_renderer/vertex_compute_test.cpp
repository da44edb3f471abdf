// The framebuffer renderer's two vertex compute passes, run through the
// shader library's pipelines with the renderer's own descriptor-set layouts,
// against the rules they follow evaluated here:
//
// - vertex test Z: the vertex's screen position times the resolution scale,
//   clamped into the background depth, picks a pixel; the vertex is visible
//   when its depth is not behind that pixel's depth (any sample of a
//   multisampled one). A visible vertex copies the face indices [srcIndexStart,
//   + indexCount) to dstIndexStart; a hidden one writes every triangle of the
//   range as three copies of its first index. Nothing else is written.
// - smooth normals: each corner of every triangle of [indexStart, +
//   indexCount) gets the normalised sum of the unnormalised face normals
//   (b - a) × (c - a) of the range's triangles that use the same vertex or a
//   vertex at the same world position; a zero sum keeps the vertex's signed
//   normal bytes, normalised. Vertices no triangle of the range uses are not
//   written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "prism/prism_framebuffer_renderer.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"

namespace {

constexpr std::uint32_t Sentinel = 0xFFFFFFFFu;

class VertexComputeTest : public rhi_test::GpuTest {
protected:
    static void TearDownTestSuite() { library.reset(); }

    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_NE(device, nullptr);
        if (library == nullptr) {
            library = std::make_unique<Prism::ShaderLibrary>(false, false);
            library->setupCommonShaders(rhi_test::testDevice().renderInterface.get(), device);
            // The vertex-test-Z pipelines come with the multisampled passes.
            rhi::RenderMultisampling multisampling;
            multisampling.sampleCount = 4;
            library->setupMultisamplingShaders(rhi_test::testDevice().renderInterface.get(), device, multisampling);
        }
    }

    void TearDown() override {
        keep.clear();
        GpuTest::TearDown();
    }

    // A device-local storage buffer holding the bytes, writable by shaders.
    rhi::RenderBuffer* storage(const void* data, std::size_t size) {
        keep.push_back(device->createBuffer(rhi::RenderBufferDesc::DefaultBuffer(
            size, rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::UNORDERED_ACCESS)));
        rhi::RenderBuffer* buffer = keep.back().get();
        keep.push_back(uploadBuffer(data, size));
        list->begin();
        list->copyBufferRegion(buffer, keep.back().get(), size);
        submitAndWait();
        return buffer;
    }

    template <typename T> std::vector<T> read(rhi::RenderBuffer* buffer, std::size_t count) {
        auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(count * sizeof(T)));
        list->begin();
        const rhi::RenderBufferBarrier barrier = {buffer, rhi::RenderBufferAccess::READ};
        list->barriers(rhi::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        list->copyBufferRegion(readback.get(), buffer, count * sizeof(T));
        submitAndWait();
        const std::vector<std::uint8_t> bytes = readBuffer(readback.get(), count * sizeof(T));
        std::vector<T> out(count);
        std::memcpy(out.data(), bytes.data(), count * sizeof(T));
        return out;
    }

    static std::unique_ptr<Prism::ShaderLibrary> library;
    std::vector<std::unique_ptr<rhi::RenderBuffer>> keep;
};

std::unique_ptr<Prism::ShaderLibrary> VertexComputeTest::library;

// ------------------------------------------------------------ vertex test Z

// The background depth, 8 × 4 target pixels: 0.5, with 0.25 over x 4-7 of
// rows 0-1 and 0.75 over x 0-1 of rows 2-3.
constexpr std::uint32_t DepthWidth = 8, DepthHeight = 4;
double backgroundDepth(std::uint32_t x, std::uint32_t y) {
    if (x >= 4 && y < 2) return 0.25;
    if (x < 2 && y >= 2) return 0.75;
    return 0.5;
}

struct TestZCase {
    const char* name;
    float x, y, z;  // native screen position and depth
    std::uint32_t indexCount;
};

// Resolution scale 2: native (x, y) reads target pixel floor(2x, 2y).
const TestZCase TestZCases[] = {
    {"in front of 0.5", 0.75f, 0.25f, 0.4f, 6},
    {"behind 0.25", 2.5f, 0.5f, 0.4f, 6},
    {"level with 0.25", 2.5f, 0.5f, 0.25f, 6},
    {"in front of 0.75", 0.5f, 1.5f, 0.7f, 6},
    {"left of and above the target, in front", -3.0f, -1.0f, 0.45f, 6},
    {"left of and above the target, behind", -3.0f, -1.0f, 0.55f, 6},
    {"right of the target, behind its last column", 100.0f, 0.2f, 0.3f, 6},
    {"below the target, in front of its last row", 3.5f, 50.0f, 0.45f, 3},
    {"last pixel before the 0.75 block, behind 0.5", 1.9f, 1.99f, 0.6f, 9},
    {"no indices", 0.75f, 0.25f, 0.4f, 0},
};

bool visibleByRule(const TestZCase& c) {
    const double sx = std::max(double(c.x) * 2.0, 0.0), sy = std::max(double(c.y) * 2.0, 0.0);
    const std::uint32_t px = std::min<std::uint32_t>(std::uint32_t(sx), DepthWidth - 1);
    const std::uint32_t py = std::min<std::uint32_t>(std::uint32_t(sy), DepthHeight - 1);
    return c.z <= backgroundDepth(px, py);
}

TEST_F(VertexComputeTest, VertexTestZKeepsOrCollapsesExactlyItsRange) {
    constexpr std::size_t caseCount = std::size(TestZCases);
    std::vector<float> positions;
    for (const TestZCase& c : TestZCases) {
        positions.insert(positions.end(), {c.x, c.y, c.z, 1.0f});
    }
    std::vector<std::uint32_t> faces(100);
    std::mt19937 rng(29);
    for (std::uint32_t& f : faces) f = rng() % 100000;
    // Case i reads from 3 + 7i and writes to 1 + 10i: ranges that neither
    // start at a multiple of 3 nor touch one another.
    const auto srcStart = [](std::size_t i) { return std::uint32_t(3 + 7 * i); };
    const auto dstStart = [](std::size_t i) { return std::uint32_t(1 + 10 * i); };
    const std::size_t dstCount = 10 * caseCount + 4;

    // The cases change hands between a visible and a hidden vertex.
    int visible = 0;
    for (const TestZCase& c : TestZCases) visible += visibleByRule(c) ? 1 : 0;
    ASSERT_GE(visible, 3);
    ASSERT_LE(visible, int(caseCount) - 3);

    for (const std::uint32_t samples : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        rhi::RenderBuffer* screenPos = storage(positions.data(), positions.size() * 4);
        rhi::RenderBuffer* src = storage(faces.data(), faces.size() * 4);
        const std::vector<std::uint32_t> sentinels(dstCount, Sentinel);
        rhi::RenderBuffer* dst = storage(sentinels.data(), sentinels.size() * 4);

        rhi::RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        rhi::RenderTextureDesc depthDesc = rhi::RenderTextureDesc::Texture2D(
            DepthWidth, DepthHeight, 1, rhi::RenderFormat::D32_FLOAT, rhi::RenderTextureFlag::DEPTH_TARGET);
        depthDesc.multisampling = multisampling;
        auto depth = device->createTexture(depthDesc);
        rhi::RenderFramebufferDesc framebufferDesc;
        framebufferDesc.depthAttachment = depth.get();
        auto framebuffer = device->createFramebuffer(framebufferDesc);

        Prism::RSPVertexTestZDescriptorSet testZSet(device);
        Prism::FramebufferParamsSet framebufferSet(device);
        const rhi::RenderBufferStructuredView float4View = {16, 0}, uintView = {4, 0};
        testZSet.descriptorSet->setBuffer(testZSet.screenPos, screenPos, positions.size() * 4, &float4View);
        testZSet.descriptorSet->setBuffer(testZSet.srcFaceIndices, src, faces.size() * 4, &uintView);
        testZSet.descriptorSet->setBuffer(testZSet.dstFaceIndices, dst, dstCount * 4, &uintView);
        framebufferSet.descriptorSet->setTexture(framebufferSet.gBackgroundDepth, depth.get(),
                                                 rhi::RenderTextureLayout::DEPTH_READ);

        list->begin();
        const rhi::RenderTextureBarrier toWrite = {depth.get(), rhi::RenderTextureLayout::DEPTH_WRITE};
        list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearDepthStencil(true, false, 0.5f);
        const rhi::RenderRect nearRect = {4, 0, 8, 2}, farRect = {0, 2, 2, 4};
        list->clearDepthStencil(true, false, 0.25f, 0, &nearRect, 1);
        list->clearDepthStencil(true, false, 0.75f, 0, &farRect, 1);
        list->setFramebuffer(nullptr);
        const rhi::RenderTextureBarrier toRead = {depth.get(), rhi::RenderTextureLayout::DEPTH_READ};
        list->barriers(rhi::RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
        const Prism::ShaderRecord& record = samples > 1 ? library->rspVertexTestZMS : library->rspVertexTestZ;
        for (std::size_t i = 0; i < caseCount; i++) {
            Prism::RSPVertexTestZCB cb = {{2.0f, 2.0f}, std::uint32_t(i), srcStart(i), dstStart(i), TestZCases[i].indexCount};
            const rhi::RenderBufferBarrier write = {dst, rhi::RenderBufferAccess::WRITE};
            list->barriers(rhi::RenderBarrierStage::COMPUTE, &write, 1, nullptr, 0);
            list->setPipeline(record.pipeline.get());
            list->setComputePipelineLayout(record.pipelineLayout.get());
            list->setComputePushConstants(0, &cb);
            list->setComputeDescriptorSet(testZSet.descriptorSet.get(), 0);
            list->setComputeDescriptorSet(framebufferSet.descriptorSet.get(), 1);
            list->dispatch(1, 1, 1);
        }
        submitAndWait();

        std::vector<std::uint32_t> expected(dstCount, Sentinel);
        for (std::size_t i = 0; i < caseCount; i++) {
            const bool keepsRange = visibleByRule(TestZCases[i]);
            for (std::uint32_t k = 0; k < TestZCases[i].indexCount; k++) {
                expected[dstStart(i) + k] = faces[srcStart(i) + (keepsRange ? k : k - k % 3)];
            }
        }
        const std::vector<std::uint32_t> actual = read<std::uint32_t>(dst, dstCount);
        for (std::size_t i = 0; i < caseCount; i++) {
            for (std::uint32_t k = 0; k < 10; k++) {
                const std::size_t at = dstStart(i) - 1 + k;
                EXPECT_EQ(actual[at], expected[at]) << TestZCases[i].name << ", destination index " << at;
            }
        }
        EXPECT_EQ(actual, expected);
    }
}

// ------------------------------------------------------------ smooth normals

using Vec3 = std::array<double, 3>;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 normalized(const Vec3& v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return n > 0 ? Vec3{v[0] / n, v[1] / n, v[2] / n} : Vec3{0, 0, 0};
}

// The signed normal bytes of a packed colour word: x the low byte.
Vec3 normalBytes(std::uint32_t c) {
    return {double(std::int8_t(c & 0xFF)), double(std::int8_t((c >> 8) & 0xFF)), double(std::int8_t((c >> 16) & 0xFF))};
}

struct Mesh {
    std::vector<float> positions;  // float4 per vertex
    std::vector<std::uint32_t> colors;
    std::vector<std::uint32_t> faces;

    Vec3 position(std::uint32_t v) const {
        return {positions[v * 4], positions[v * 4 + 1], positions[v * 4 + 2]};
    }
};

// A 10 × 10 grid of vertices over a bumpy surface (162 triangles, three
// thread groups), whose column 5 exists twice: the triangles right of it use
// copies at the same positions (a seam of separate vertices). Then a
// triangle with all corners at one point (no area: its normal bytes stand)
// and a vertex no triangle uses.
Mesh bumpyGrid() {
    Mesh m;
    constexpr std::uint32_t n = 10;
    auto add = [&](double x, double y, std::uint32_t color) {
        const double z = 0.3 * std::sin(x * 0.9) * std::cos(y * 0.7) + 0.05 * x * y;
        m.positions.insert(m.positions.end(), {float(x), float(y), float(z), 1.0f});
        m.colors.push_back(color);
    };
    for (std::uint32_t y = 0; y < n; y++) {
        for (std::uint32_t x = 0; x < n; x++) add(x, y, 0x00123456u + x + y * n);
    }
    const std::uint32_t seamBase = n * n;
    for (std::uint32_t y = 0; y < n; y++) add(5, y, 0x00ABCDEFu + y);
    auto vertex = [&](std::uint32_t x, std::uint32_t y, bool rightOfSeam) {
        return x == 5 && rightOfSeam ? seamBase + y : y * n + x;
    };
    for (std::uint32_t y = 0; y + 1 < n; y++) {
        for (std::uint32_t x = 0; x + 1 < n; x++) {
            const bool right = x >= 5;
            const std::uint32_t a = vertex(x, y, right), b = vertex(x + 1, y, right), c = vertex(x, y + 1, right),
                                d = vertex(x + 1, y + 1, right);
            m.faces.insert(m.faces.end(), {a, b, d, a, d, c});
        }
    }
    const std::uint32_t point = std::uint32_t(m.colors.size());
    add(50, 50, 0x00FD0A03u);  // normal bytes (3, 10, -3)
    add(50, 50, 0x00000000u);  // zero bytes: the normal stays zero
    add(50, 50, 0x007F0000u);
    m.faces.insert(m.faces.end(), {point, point + 1, point + 2});
    add(-7, -7, 0x00010101u);  // used by no triangle
    return m;
}

// The normals the rule gives for the triangles [start, start + count) of the
// mesh's faces; vertices not written keep `untouched`.
std::vector<std::array<double, 4>> smoothNormalsByRule(const Mesh& m, std::uint32_t start, std::uint32_t count,
                                                       const std::array<double, 4>& untouched) {
    std::vector<std::array<double, 4>> out(m.colors.size(), untouched);
    const std::uint32_t triangles = count / 3;
    for (std::uint32_t t = 0; t < triangles; t++) {
        for (std::uint32_t corner = 0; corner < 3; corner++) {
            const std::uint32_t v = m.faces[start + t * 3 + corner];
            const Vec3 p = m.position(v);
            Vec3 sum = {0, 0, 0};
            for (std::uint32_t u = 0; u < triangles; u++) {
                const std::uint32_t* f = &m.faces[start + u * 3];
                bool shares = false;
                for (int k = 0; k < 3; k++) shares = shares || f[k] == v || m.position(f[k]) == p;
                if (!shares) continue;
                const Vec3 n = cross(sub(m.position(f[1]), m.position(f[0])), sub(m.position(f[2]), m.position(f[0])));
                for (int k = 0; k < 3; k++) sum[k] += n[k];
            }
            Vec3 normal = normalized(sum);
            if (normal == Vec3{0, 0, 0}) normal = normalized(normalBytes(m.colors[v]));
            out[v] = {normal[0], normal[1], normal[2], 0.0};
        }
    }
    return out;
}

TEST_F(VertexComputeTest, SmoothNormalsOfEachJobAgainstTheRule) {
    const Mesh mesh = bumpyGrid();
    const std::uint32_t gridIndices = 162 * 3;
    ASSERT_EQ(mesh.faces.size(), gridIndices + 3);
    // Jobs: the whole grid with the point triangle; the grid past its first
    // two triangles (the triangles left out share corners with the rest but
    // add nothing), with two trailing indices that make no triangle; the
    // point triangle alone.
    struct Job {
        const char* name;
        std::uint32_t start, count;
    };
    const Job jobs[] = {
        {"grid and point", 0, gridIndices + 3},
        {"grid without its first two triangles", 6, gridIndices - 6 + 2},
        {"point triangle alone", gridIndices, 3},
    };
    constexpr float SentinelValue = -9.0f;
    const std::array<double, 4> untouched = {SentinelValue, SentinelValue, SentinelValue, SentinelValue};
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        rhi::RenderBuffer* worldPos = storage(mesh.positions.data(), mesh.positions.size() * 4);
        rhi::RenderBuffer* colors = storage(mesh.colors.data(), mesh.colors.size() * 4);
        // One spare index past the faces so that the second job's trailing
        // pair stays inside the buffer.
        std::vector<std::uint32_t> faces = mesh.faces;
        faces.push_back(0);
        rhi::RenderBuffer* faceBuffer = storage(faces.data(), faces.size() * 4);
        const std::vector<float> sentinels(mesh.colors.size() * 4, SentinelValue);
        rhi::RenderBuffer* normals = storage(sentinels.data(), sentinels.size() * 4);

        Prism::RSPSmoothNormalDescriptorSet set(device);
        const rhi::RenderBufferStructuredView float4View = {16, 0}, uintView = {4, 0};
        set.descriptorSet->setBuffer(set.srcWorldPos, worldPos, mesh.positions.size() * 4, &float4View);
        set.descriptorSet->setBuffer(set.srcCol, colors, mesh.colors.size() * 4, &uintView);
        set.descriptorSet->setBuffer(set.srcFaceIndices, faceBuffer, faces.size() * 4, &uintView);
        set.descriptorSet->setBuffer(set.dstWorldNorm, normals, sentinels.size() * 4, &float4View);

        list->begin();
        const rhi::RenderBufferBarrier write = {normals, rhi::RenderBufferAccess::WRITE};
        list->barriers(rhi::RenderBarrierStage::COMPUTE, &write, 1, nullptr, 0);
        const Prism::RSPSmoothNormalCB cb = {job.start, job.count};
        list->setPipeline(library->rspSmoothNormal.pipeline.get());
        list->setComputePipelineLayout(library->rspSmoothNormal.pipelineLayout.get());
        list->setComputePushConstants(0, &cb);
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        // As the renderer dispatches: a group of 64 triangles.
        list->dispatch(((job.count / 3) + 63) / 64, 1, 1);
        submitAndWait();

        const std::vector<float> actual = read<float>(normals, sentinels.size());
        const std::vector<std::array<double, 4>> expected = smoothNormalsByRule(mesh, job.start, job.count, untouched);
        int mismatches = 0;
        for (std::size_t v = 0; v < expected.size() && mismatches < 10; v++) {
            for (int k = 0; k < 4; k++) {
                if (std::abs(actual[v * 4 + k] - expected[v][k]) > 1e-4) {
                    ADD_FAILURE() << "vertex " << v << " component " << k << " is " << actual[v * 4 + k] << ", expected "
                                  << expected[v][k];
                    mismatches++;
                    break;
                }
            }
        }
    }
}

}  // namespace
