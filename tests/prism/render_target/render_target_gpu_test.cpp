// Render targets on lavapipe with validation (any message fails a test):
// clears and change draws at several scales and sample counts, multisampled
// edges resolved by the hardware and by drawing, the box-filter downsample,
// colour/depth copies, growth, the framebuffer manager's attachments, and a
// target the device cannot create. Expected pixels come from the test's own
// arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "prism/prism_native_target.hpp"
#include "prism/prism_render_target_manager.hpp"
#include "render_target_fixture.hpp"
#include "solid_triangle_ps.spv.h"
#include "solid_triangle_vs.spv.h"
#include "support/framebuffer_reference.hpp"

using namespace render_target_test;
using Prism::FramebufferChange;
using Prism::Framebuffer;
using Prism::RenderTarget;
using rhi::RenderFormat;

namespace {

// What clearColorTarget is expected to leave: opaque black. Pixels that no draw reaches are
// compared with it.
constexpr Rgba8 kClear = {0, 0, 0, 255};

// ---------------------------------------------------------------- clear and change draw

struct ScaleCase {
    // Horizontal and vertical resolution scale. They may differ, in which case the change is drawn
    // at the smaller of the two.
    float sx, sy;
    uint32_t samples;
};

class ChangeDrawTest : public RenderTargetGpuTest, public testing::WithParamInterface<ScaleCase> {};

// Over the 6 x 4 change the channels reach at most 210, 155 and 57, so nothing wraps at 8 bits.
// Red is at least 10, so a drawn pixel cannot be mistaken for the clear colour.
Rgba8 nativeColor(uint32_t x, uint32_t y) { return {uint8_t(40 * x + 10), uint8_t(50 * y + 5), uint8_t(7 * (x + y) + 1), 255}; }
// Leaves out the diagonals where x + y is a multiple of 3, such as (0,0) and (1,2), so that
// unmarked pixels inside the change must keep the clear colour.
bool nativeMask(uint32_t x, uint32_t y) { return (x + y) % 3 != 0; }

TEST_P(ChangeDrawTest, ClearThenDrawPlacesEveryChangedPixelAtItsScale) {
    const ScaleCase c = GetParam();
    // The change is 6 x 4 native pixels and starts at native row 2, so its vertical placement is
    // tested along with its scale.
    constexpr uint32_t W = 6, R = 4, rowStart = 2;
    std::vector<uint32_t> pixels(W * R), mask(W * R);
    for (uint32_t y = 0; y < R; y++) {
        for (uint32_t x = 0; x < W; x++) {
            pixels[y * W + x] = pack(nativeColor(x, y));
            mask[y * W + x] = nativeMask(x, y) ? 1 : 0;
        }
    }
    // makeChange opens and submits the worker's list itself, so it has to come before record()
    // below.
    auto change = makeChange(FramebufferChange::Type::Color, W, R, pixels.data(), mask);

    // Where the change lands: one uniform scale, centred on the longer axis.
    double left, top, vw, vh;
    // For scales 3 and 2 this gives left = (3 - 2) * 6 / 2 = 3, top = 2 * 2 = 4 and a 12 x 8 area.
    // For 2 and 3 the other branch gives left = 0 and top = 6 + (3 - 2) * 4 / 2 = 8 with the same
    // area. Equal scales take the second branch, where the centring term is zero.
    if (c.sx > c.sy) {
        left = (c.sx - c.sy) * W * 0.5, top = rowStart * c.sy, vw = c.sy * W, vh = c.sy * R;
    } else {
        left = 0.0, top = rowStart * c.sy + (c.sy - c.sx) * R * 0.5, vw = c.sx * W, vh = c.sx * R;
    }
    // The extra pixel on the right and at the bottom has to stay clear, which catches a draw that
    // spills over. Scales 3 and 2 give a target of 19 x 13.
    const uint32_t tw = uint32_t(std::ceil(std::max(double(c.sx) * W, left + vw))) + 1;
    const uint32_t th = uint32_t(std::ceil(std::max(double(c.sy) * (rowStart + R), top + vh))) + 1;

    Prism::ShaderLibrary *lib = library(c.samples);
    RenderTarget target(0x80100000u, Framebuffer::Type::Color, samplesOf(c.samples), false);
    record();
    ASSERT_TRUE(target.resize(worker.get(), tw, th));
    ASSERT_FALSE(target.isEmpty());
    // Set before copyFromChanges, since the drawn area is expected to follow this scale; resize
    // was given plain pixel sizes.
    target.resolutionScale = {c.sx, c.sy};
    target.clearColorTarget(worker.get());
    target.copyFromChanges(worker.get(), *change, W, R, rowStart, lib);
    EXPECT_TRUE(target.resolvePending);
    // Needed for four samples, where the read-back uses the resolved texture. With one sample it
    // does nothing and getResolvedTexture returns the target's own texture.
    target.resolveTarget(worker.get(), lib);
    run();
    EXPECT_EQ(target.usesResolve(), c.samples > 1);

    const std::vector<uint32_t> back = readColor(target.getResolvedTexture(), tw, th);
    uint32_t drawn = 0;
    for (uint32_t y = 0; y < th; y++) {
        for (uint32_t x = 0; x < tw; x++) {
            // Works back from the centre of a target pixel to the native pixel beneath it. With
            // left = 3 and a 12 pixel wide area, x = 5 gives px = 2.5 and nx = 2.5 / 12 * 6 =
            // 1.25, cut to 1. The range test is half open, so nx stays below W and ny below R.
            const double px = x + 0.5 - left, py = y + 0.5 - top;
            Rgba8 expected = kClear;
            if (px >= 0 && py >= 0 && px < vw && py < vh) {
                const uint32_t nx = uint32_t(px / vw * W), ny = uint32_t(py / vh * R);
                if (nativeMask(nx, ny)) {
                    expected = nativeColor(nx, ny);
                    drawn++;
                }
            }
            // The match is exact even with four samples: in these cases the edges of native pixels
            // fall on whole target pixels, so the samples of a pixel agree and averaging changes
            // nothing.
            ASSERT_EQ(unpack(back[y * tw + x]), expected) << x << "," << y;
        }
    }
    // Without this the test could pass on a target where the expected area held no marked pixel.
    EXPECT_GT(drawn, 0u);
}

// Unequal scales appear in both directions to reach both placement branches, and once more with
// four samples.
INSTANTIATE_TEST_SUITE_P(ScalesAndSamples, ChangeDrawTest,
                         testing::Values(ScaleCase{1, 1, 1}, ScaleCase{2, 2, 1}, ScaleCase{4, 4, 1}, ScaleCase{3, 2, 1},
                                         ScaleCase{2, 3, 1}, ScaleCase{1, 1, 4}, ScaleCase{2, 2, 4}, ScaleCase{4, 4, 4},
                                         ScaleCase{3, 2, 4}));

// ---------------------------------------------------------------- multisampled edges

// The standard positions of four samples inside a pixel.
constexpr double kFourSamples[4][2] = {{0.375, 0.125}, {0.875, 0.375}, {0.125, 0.625}, {0.625, 0.875}};

// The parameter picks the library's resolve path: true for the hardware resolve, false for
// resolving by a draw. Both must give the same coverage averages.
class ResolveTest : public RenderTargetGpuTest, public testing::WithParamInterface<bool> {
protected:
    // Draws a triangle (pixel coordinates, on the rasteriser's sub-pixel grid)
    // of one colour into the target's framebuffer.
    void drawTriangle(RenderTarget &target, const double (&corners)[3][2], const float (&color)[4]) {
        // Needs an open list and a target that has been resized. The layout, pipeline and vertex
        // buffer are members because the recorded commands use them after this function has
        // returned, when run() submits. A second call within the same list would replace objects
        // that the first draw still needs.
        rhi::RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        // 16 bytes for the pixel stage, the four floats of the colour pushed further down.
        layoutBuilder.addPushConstant({0, 0, 0, 16, rhi::RenderShaderStageFlag::PIXEL});
        layoutBuilder.end();
        layout = layoutBuilder.create(device);
        auto vertexShader = rhi_test::makeShader(device, SolidTriangleVS, "VSMain");
        auto pixelShader = rhi_test::makeShader(device, SolidTrianglePS, "PSMain");
        // A stride of 8 bytes matches the two floats of each vertex; the same slot description is
        // used again when the vertex buffer is bound.
        const rhi::RenderInputSlot slot = {0, 8, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
        const rhi::RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
        rhi::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        // Format and sample count must agree with the framebuffer the pipeline draws into, hence
        // the non-HDR colour format and the target's own multisampling.
        desc.renderTargetFormat[0] = RenderTarget::colorBufferFormat(false);
        desc.renderTargetCount = 1;
        desc.multisampling = target.multisampling;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = &element;
        desc.inputElementsCount = 1;
        pipeline = device->createGraphicsPipeline(desc);
        float vertices[6];
        for (int i = 0; i < 3; i++) {
            // Maps 0 to -1 and the full width to 1: a corner at 0.8125 of 8 pixels becomes
            // -0.796875. With a size that is a power of two the result is exact, so the corners
            // stay where the coverage arithmetic puts them. The y coordinate is mapped the same
            // way, without a sign change.
            vertices[2 * i] = float(corners[i][0] / target.width * 2.0 - 1.0);
            vertices[2 * i + 1] = float(corners[i][1] / target.height * 2.0 - 1.0);
        }
        vertexBuffer = uploadBuffer(vertices, sizeof(vertices), rhi::RenderBufferFlag::VERTEX);

        rhi::RenderCommandList *commands = worker->commandList.get();
        // Has to come before targetFramebuffer is used below.
        target.setupColorFramebuffer(worker.get());
        // The texture must be in the colour-write layout before the framebuffer is bound and drawn
        // to.
        const rhi::RenderTextureBarrier barrier = {target.texture.get(), rhi::RenderTextureLayout::COLOR_WRITE};
        commands->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        commands->setFramebuffer(target.targetFramebuffer.get());
        commands->setPipeline(pipeline.get());
        commands->setGraphicsPipelineLayout(layout.get());
        const rhi::RenderViewport viewport = {0.0f, 0.0f, float(target.width), float(target.height), 0.0f, 1.0f};
        commands->setViewports(&viewport, 1);
        const rhi::RenderRect scissor = {0, 0, int32_t(target.width), int32_t(target.height)};
        commands->setScissors(&scissor, 1);
        const rhi::RenderVertexBufferView vertexView = {{vertexBuffer.get(), 0}, sizeof(vertices)};
        commands->setVertexBuffers(0, &vertexView, 1, &slot);
        commands->setGraphicsPushConstants(0, color);
        commands->drawInstanced(3, 1, 0, 0);
        // This draw goes around the target's own methods, so the target has to be told that its
        // samples have changed.
        target.markForResolve();
    }

    std::unique_ptr<rhi::RenderPipelineLayout> layout;
    std::unique_ptr<rhi::RenderPipeline> pipeline;
    std::unique_ptr<rhi::RenderBuffer> vertexBuffer;
};

// The cross product of the edge a to b with the vector from a to the point. Its sign gives the
// side of the edge and zero means on the line: for a = (0,0) and b = (1,0) the point (0,1) gives
// 1.
double edge(const double (&a)[2], const double (&b)[2], double x, double y) {
    return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
}

TEST_P(ResolveTest, EdgePixelsResolveToTheirCoveredFraction) {
    const bool hardware = GetParam();
    constexpr uint32_t N = 8;
    Prism::ShaderLibrary *lib = library(4, hardware);
    // Corners on a 1/16 grid, so that the rasteriser sees them exactly and no
    // sample lies on an edge (checked below).
    const double corners[3][2] = {{0.8125, 0.6875}, {7.3125, 2.0625}, {2.5625, 7.4375}};
    const float color[4] = {1.0f, 0.6f, 0.2f, 1.0f};

    RenderTarget target(0x80200000u, Framebuffer::Type::Color, samplesOf(4), false);
    RenderTarget single(0x80200000u, Framebuffer::Type::Color, samplesOf(1), false);
    // Wider and shorter than the source: only the common rectangle is written.
    RenderTarget wider(0x80200000u, Framebuffer::Type::Color, samplesOf(1), false);
    // These four properties are set so that the checks after run() can tell whether
    // resolveFromTarget carried them over to single.
    target.resolutionScale = {2.0f, 2.0f};
    target.downsampleMultiplier = 2;
    target.horizontalMisalignment = 1;
    target.misalignmentComplement = 1;
    record();
    target.resize(worker.get(), N, N);
    single.resize(worker.get(), N, N);
    wider.resize(worker.get(), N + 3, N - 2);
    // The cleared columns to the right of the source are expected to survive the resolve. single
    // is not cleared, because the source covers it completely.
    wider.clearColorTarget(worker.get());
    target.clearColorTarget(worker.get());
    drawTriangle(target, corners, color);
    target.resolveTarget(worker.get(), lib);
    // The flag changes as the resolve is recorded, before the GPU has run anything.
    EXPECT_FALSE(target.resolvePending);
    single.resolveFromTarget(worker.get(), &target, lib);
    wider.resolveFromTarget(worker.get(), &target, lib);
    run();

    EXPECT_EQ(single.resolutionScale.x, 2.0f);
    EXPECT_EQ(single.resolutionScale.y, 2.0f);
    EXPECT_EQ(single.downsampleMultiplier, 2u);
    EXPECT_EQ(single.horizontalMisalignment, 1u);
    EXPECT_EQ(single.misalignmentComplement, 1u);
    EXPECT_FALSE(single.resolvePending);

    const std::vector<uint32_t> resolved = readColor(target.resolvedTexture.get(), N, N);
    const std::vector<uint32_t> fromTarget = readColor(single.texture.get(), N, N);
    const std::vector<uint32_t> intoWider = readColor(wider.texture.get(), N + 3, N - 2);
    uint32_t partial = 0;
    for (uint32_t y = 0; y < N; y++) {
        for (uint32_t x = 0; x < N; x++) {
            // Counts how many of the four samples lie inside the triangle. A sample is inside when
            // it is on the same side of the three edges; both signs are accepted, so the winding
            // of the corners does not matter.
            int k = 0;
            for (const auto &s : kFourSamples) {
                const double sx = x + s[0], sy = y + s[1];
                const double e0 = edge(corners[0], corners[1], sx, sy), e1 = edge(corners[1], corners[2], sx, sy),
                             e2 = edge(corners[2], corners[0], sx, sy);
                // A sample on an edge would be covered or not by the rasteriser's tie rule, which
                // this arithmetic does not model, so corners that cause one are rejected.
                ASSERT_GT(std::min({std::abs(e0), std::abs(e1), std::abs(e2)}), 1e-6) << "a sample on an edge";
                k += (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
            }
            partial += k > 0 && k < 4;
            const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            for (int ch = 0; ch < 4; ch++) {
                // A mix by coverage: green is 0.6, so two covered samples give 255 * 2 * 0.6 / 4 =
                // 76.5. Alpha is 1 in both colours and stays 255. The tolerance of 1 allows for
                // rounding.
                const double expected = 255.0 * (k * color[ch] + (4 - k) * clear[ch]) / 4.0;
                EXPECT_NEAR((resolved[y * N + x] >> (8 * ch)) & 0xFF, expected, 1.0) << x << "," << y << " k " << k;
                EXPECT_NEAR((fromTarget[y * N + x] >> (8 * ch)) & 0xFF, expected, 1.0) << x << "," << y << " k " << k;
                // The wider target has two rows fewer and its rows are N + 3 pixels long, so it
                // needs a bound and an index of its own.
                if (y < N - 2) {
                    EXPECT_NEAR((intoWider[y * (N + 3) + x] >> (8 * ch)) & 0xFF, expected, 1.0) << x << "," << y << " k " << k;
                }
            }
        }
    }
    // Makes sure the triangle really produced edge pixels; fully covered and empty ones would pass
    // without any averaging.
    EXPECT_GT(partial, 4u);
    for (uint32_t y = 0; y < N - 2; y++) {
        for (uint32_t x = N; x < N + 3; x++) {
            EXPECT_EQ(unpack(intoWider[y * (N + 3) + x]), kClear) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HardwareAndRaster, ResolveTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Hardware" : "Raster"; });

using RenderTargetTest = RenderTargetGpuTest;

// A single-sample colour target and a multisampled depth target both lack a resolved texture.
// Their pending flag therefore stays raised, and the getters fall back to the texture drawn to.
TEST_F(RenderTargetTest, ResolveTargetDoesNothingWithoutAResolvedTexture) {
    Prism::ShaderLibrary *lib = library(4);
    RenderTarget single(1, Framebuffer::Type::Color, samplesOf(1), false);
    RenderTarget depth(2, Framebuffer::Type::Depth, samplesOf(4), false);
    record();
    single.resize(worker.get(), 4, 4);
    depth.resize(worker.get(), 4, 4);
    single.markForResolve();
    depth.markForResolve();
    single.resolveTarget(worker.get(), lib);
    depth.resolveTarget(worker.get(), lib);
    run();
    EXPECT_TRUE(single.resolvePending);
    EXPECT_TRUE(depth.resolvePending);
    EXPECT_FALSE(single.usesResolve());
    EXPECT_FALSE(depth.usesResolve());
    EXPECT_EQ(single.getResolvedTexture(), single.texture.get());
    EXPECT_EQ(single.getResolvedTextureView(), single.textureView.get());
    EXPECT_EQ(depth.getResolvedTexture(), depth.texture.get());
    EXPECT_EQ(depth.format, RenderFormat::D32_FLOAT);
}

// ---------------------------------------------------------------- downsample

struct DownsampleCase {
    const char *name;
    // The side of the averaged block, and how many pixels to the right the first block starts.
    uint32_t multiplier, complement;
};

class DownsampleTest : public RenderTargetGpuTest, public testing::WithParamInterface<DownsampleCase> {};

// Neighbours are opposite extremes, so a filter that picked one texel would give 0 or 255 where a
// 2 x 2 block must give 127.5.
uint32_t checkerboard(uint32_t x, uint32_t y) { return (x + y) % 2 == 0 ? pack({255, 255, 255, 255}) : pack({0, 0, 0, 255}); }
// Red depends on x alone and green on y alone, so a swapped axis or a shifted block shows in its
// own channel. For the 12 x 9 image red reaches 220 and green 200; blue passes 255 at the last
// corner, where 11 * 8 * 3 = 264 wraps to 8.
uint32_t gradient(uint32_t x, uint32_t y) { return pack({uint8_t(20 * x), uint8_t(25 * y), uint8_t((x * y * 3) % 256), 255}); }

TEST_P(DownsampleTest, BoxFilterAveragesEachBlockFromTheMisalignment) {
    const DownsampleCase c = GetParam();
    constexpr uint32_t W = 12, H = 9;
    Prism::ShaderLibrary *lib = library(1);
    for (auto pattern : {checkerboard, gradient}) {
        RenderTarget target(3, Framebuffer::Type::Color, samplesOf(1), false);
        record();
        target.resize(worker.get(), W, H);
        // The list is submitted here because fillTarget opens the same list again.
        run();
        std::vector<uint32_t> texels(W * H);
        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                texels[y * W + x] = pattern(x, y);
            }
        }
        fillTarget(target, texels);
        target.downsampleMultiplier = c.multiplier;
        target.misalignmentComplement = c.complement;
        record();
        target.downsampleTarget(worker.get(), lib);
        run();
        // Division drops the remainder: at 9 rows and a multiplier of 2 the output has 4 rows and
        // the last source row is unused.
        const uint32_t m = c.multiplier, dw = W / m, dh = H / m;
        ASSERT_NE(target.downsampledTexture, nullptr);
        EXPECT_EQ(target.downsampledTextureMultiplier, m);
        EXPECT_EQ(descOf(target.downsampledTexture.get()).width, dw);
        EXPECT_EQ(descOf(target.downsampledTexture.get()).height, dh);
        const std::vector<uint32_t> out = readColor(target.downsampledTexture.get(), dw, dh);
        for (uint32_t y = 0; y < dh; y++) {
            for (uint32_t x = 0; x < dw; x++) {
                for (int ch = 0; ch < 4; ch++) {
                    double sum = 0.0;
                    for (uint32_t j = 0; j < m; j++) {
                        for (uint32_t i = 0; i < m; i++) {
                            // The misalignment shifts columns but not rows, and reads past the
                            // right edge repeat the last column. With m = 4, complement = 3 and x
                            // = 2 the columns would be 11 to 14, so the block averages column 11
                            // alone. The row clamp does not take effect at these sizes.
                            const uint32_t tx = std::min(x * m + i + c.complement, W - 1), ty = std::min(y * m + j, H - 1);
                            sum += (texels[ty * W + tx] >> (8 * ch)) & 0xFF;
                        }
                    }
                    // Half a step for rounding to 8 bits, plus a little slack: an average of 127.5
                    // may come back as 127 or 128.
                    EXPECT_NEAR((out[y * dw + x] >> (8 * ch)) & 0xFF, sum / (m * m), 0.51)
                        << c.name << " " << x << "," << y << " channel " << ch;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Multipliers, DownsampleTest,
                         testing::Values(DownsampleCase{"Two", 2, 0}, DownsampleCase{"TwoMisaligned", 2, 1},
                                         DownsampleCase{"ThreeMisaligned", 3, 2}, DownsampleCase{"FourMisaligned", 4, 3}),
                         [](const testing::TestParamInfo<DownsampleCase> &info) { return std::string(info.param.name); });

// A downsampled texture belongs to the size it was made for. After growth it has to be dropped, or
// the next downsample would write a 4 x 4 result for a source that is now 16 x 8.
TEST_F(RenderTargetTest, DownsampleAfterAGrowingResizeReadsTheNewTexture) {
    Prism::ShaderLibrary *lib = library(1);
    RenderTarget target(4, Framebuffer::Type::Color, samplesOf(1), false);
    target.downsampleMultiplier = 2;
    record();
    target.resize(worker.get(), 8, 8);
    run();
    fillTarget(target, std::vector<uint32_t>(8 * 8, pack({10, 20, 30, 255})));
    record();
    target.downsampleTarget(worker.get(), lib);
    run();
    const rhi::RenderTexture *first = target.downsampledTexture.get();
    EXPECT_EQ(descOf(first).width, 4u);
    for (uint32_t p : readColor(target.downsampledTexture.get(), 4, 4)) {
        ASSERT_EQ(unpack(p), (Rgba8{10, 20, 30, 255}));
    }

    record();
    // Width and height grow independently: the width rises to 16, while the smaller height of 6
    // leaves the existing 8 in place.
    EXPECT_TRUE(target.resize(worker.get(), 16, 6)); // wider, not taller
    run();
    EXPECT_EQ(target.width, 16u);
    EXPECT_EQ(target.height, 8u);
    EXPECT_EQ(target.downsampledTexture, nullptr);
    std::vector<uint32_t> texels(16 * 8);
    for (uint32_t i = 0; i < texels.size(); i++) {
        // Both halves differ from the first fill, so stale pixels would show. The split at x = 8
        // falls between 2 x 2 blocks, so no block mixes the colours and the comparison can be
        // exact, with the split at x = 4 in the output.
        texels[i] = (i % 16) < 8 ? pack({200, 100, 50, 255}) : pack({0, 100, 250, 255});
    }
    fillTarget(target, texels);
    record();
    target.downsampleTarget(worker.get(), lib);
    run();
    ASSERT_NE(target.downsampledTexture, nullptr);
    EXPECT_EQ(descOf(target.downsampledTexture.get()).width, 8u);
    EXPECT_EQ(descOf(target.downsampledTexture.get()).height, 4u);
    const std::vector<uint32_t> out = readColor(target.downsampledTexture.get(), 8, 4);
    for (uint32_t i = 0; i < out.size(); i++) {
        ASSERT_EQ(unpack(out[i]), (i % 8) < 4 ? (Rgba8{200, 100, 50, 255}) : (Rgba8{0, 100, 250, 255})) << i;
    }
}

// Here 2 / 3 is 0, and a texture cannot have a zero size, so the result is held at one pixel.
TEST_F(RenderTargetTest, DownsampleOfATargetSmallerThanTheMultiplierMakesOnePixel) {
    Prism::ShaderLibrary *lib = library(1);
    RenderTarget target(5, Framebuffer::Type::Color, samplesOf(1), false);
    target.downsampleMultiplier = 3;
    record();
    target.resize(worker.get(), 2, 2);
    run();
    fillTarget(target, {pack({30, 60, 90, 255}), pack({90, 60, 30, 255}), pack({0, 0, 0, 255}), pack({120, 120, 120, 255})});
    record();
    target.downsampleTarget(worker.get(), lib);
    run();
    ASSERT_NE(target.downsampledTexture, nullptr);
    EXPECT_EQ(descOf(target.downsampledTexture.get()).width, 1u);
    EXPECT_EQ(descOf(target.downsampledTexture.get()).height, 1u);
    // Nine texels clamped into the 2 x 2 target: (0,0) once, (1,0) and (0,1)
    // twice, (1,1) four times.
    const Rgba8 out = unpack(readColor(target.downsampledTexture.get(), 1, 1)[0]);
    // Red comes to 690 / 9 = 76.7, green to 73.3 and blue to 70. A plain mean of the four real
    // texels would be 60 in these channels, so the result shows that the clamped reads are
    // counted.
    EXPECT_NEAR(out.r, (30 + 2 * 90 + 2 * 0 + 4 * 120) / 9.0, 0.51);
    EXPECT_NEAR(out.g, (60 + 2 * 60 + 2 * 0 + 4 * 120) / 9.0, 0.51);
    EXPECT_NEAR(out.b, (90 + 2 * 30 + 2 * 0 + 4 * 120) / 9.0, 0.51);
}

// The return value says whether the size grew. A target of 0 x 0 stays empty, sizes within the
// current one keep the texture, and 10 x 2 after 8 x 6 gives 10 x 6.
TEST_F(RenderTargetTest, ResizeOnlyGrows) {
    RenderTarget target(6, Framebuffer::Type::Color, samplesOf(4), false);
    record();
    EXPECT_FALSE(target.resize(worker.get(), 0, 0));
    EXPECT_TRUE(target.isEmpty());
    EXPECT_TRUE(target.resize(worker.get(), 8, 6));
    const rhi::RenderTexture *texture = target.texture.get();
    EXPECT_EQ(descOf(texture).multisampling.sampleCount, 4u);
    // A multisampled colour target gets a single-sample companion of its own to resolve into.
    ASSERT_NE(target.resolvedTexture, nullptr);
    EXPECT_EQ(descOf(target.resolvedTexture.get()).multisampling.sampleCount, 1u);
    EXPECT_FALSE(target.resize(worker.get(), 4, 6));
    EXPECT_FALSE(target.resize(worker.get(), 8, 6));
    EXPECT_EQ(target.texture.get(), texture);
    EXPECT_TRUE(target.resize(worker.get(), 10, 2));
    run();
    EXPECT_EQ(target.width, 10u);
    EXPECT_EQ(target.height, 6u);
    EXPECT_EQ(descOf(target.texture.get()).width, 10u);
    EXPECT_EQ(descOf(target.texture.get()).height, 6u);
}

// ---------------------------------------------------------------- colour and depth copies

class DepthCopyTest : public RenderTargetGpuTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(DepthCopyTest, DepthRoundTripsThroughColour) {
    namespace fbref = test_support::framebuffer;
    const uint32_t samples = GetParam();
    constexpr uint32_t N = 4;
    Prism::ShaderLibrary *lib = library(samples);
    std::vector<float> depths(N * N);
    std::vector<uint32_t> words(N * N);
    for (uint32_t i = 0; i < N * N; i++) {
        words[i] = fbref::encodeDepth(0.05 + 0.06 * i);
        // The depth is encoded to a console word and decoded again, so the test starts from values
        // that the word can hold exactly; 0.05 + 0.06 * i runs from 0.05 to 0.95.
        depths[i] = float(fbref::decodeDepth(words[i]));
    }
    auto change = makeChange(FramebufferChange::Type::Depth, N, N, depths.data(), std::vector<uint32_t>(N * N, 1));
    // The colour expected for a depth: its word read as a 16-bit colour pixel. The conversion
    // keeps the word and changes what it stands for, which is why it can be undone.
    auto carried = [&](uint32_t i) {
        const test_support::Rgba8 c = fbref::decodeColor(0, 2, words[i]);
        return Rgba8{c.r, c.g, c.b, c.a};
    };

    RenderTarget depth(7, Framebuffer::Type::Depth, samplesOf(samples), false);
    RenderTarget color(7, Framebuffer::Type::Color, samplesOf(samples), false);
    RenderTarget depthAgain(8, Framebuffer::Type::Depth, samplesOf(samples), false);
    RenderTarget colorAgain(8, Framebuffer::Type::Color, samplesOf(samples), false);
    record();
    for (RenderTarget *t : {&depth, &color, &depthAgain, &colorAgain}) {
        ASSERT_TRUE(t->resize(worker.get(), N, N));
    }
    depth.clearDepthTarget(worker.get());
    depth.copyFromChanges(worker.get(), *change, N, N, 0, lib);
    // A chain in one list: depth to colour, back to depth, and to colour again, where each copy
    // reads what the previous one wrote. The first colour target needs no clear because the copy
    // covers it completely.
    color.copyFromTarget(worker.get(), &depth, 0, 0, N, N, lib);
    depthAgain.clearDepthTarget(worker.get());
    depthAgain.copyFromTarget(worker.get(), &color, 0, 0, N, N, lib);
    colorAgain.clearColorTarget(worker.get());
    colorAgain.copyFromTarget(worker.get(), &depthAgain, 0, 0, N, N, lib);
    // Checked before the resolves below, which lower the flag on multisampled colour targets.
    EXPECT_TRUE(color.resolvePending && depthAgain.resolvePending && colorAgain.resolvePending);
    color.resolveTarget(worker.get(), lib);
    colorAgain.resolveTarget(worker.get(), lib);
    run();

    const std::vector<uint32_t> colorBack = readColor(color.getResolvedTexture(), N, N);
    const std::vector<uint32_t> colorAgainBack = readColor(colorAgain.getResolvedTexture(), N, N);
    for (uint32_t i = 0; i < N * N; i++) {
        EXPECT_EQ(unpack(colorBack[i]), carried(i)) << i;
        EXPECT_EQ(unpack(colorAgainBack[i]), carried(i)) << i;
    }
    // With four samples the depth target has no resolved texture to read. That step is then
    // covered indirectly by colorAgain, which was made from it.
    if (samples == 1) {
        const std::vector<float> depthBack = as<float>(readTexture(depthAgain.texture.get(), N, N, RenderFormat::D32_FLOAT));
        for (uint32_t i = 0; i < N * N; i++) {
            EXPECT_FLOAT_EQ(depthBack[i], depths[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, DepthCopyTest, testing::Values(1u, 4u));

// Uses one constant depth, so any pixel that differs from the converted colour or the clear colour
// must come from a wrong rectangle.
TEST_F(RenderTargetTest, CopyFromTargetWritesOnlyItsRectangle) {
    namespace fbref = test_support::framebuffer;
    constexpr uint32_t N = 6;
    Prism::ShaderLibrary *lib = library(1);
    std::vector<float> depths(N * N, float(fbref::decodeDepth(fbref::encodeDepth(0.5))));
    auto change = makeChange(FramebufferChange::Type::Depth, N, N, depths.data(), std::vector<uint32_t>(N * N, 1));
    RenderTarget depth(9, Framebuffer::Type::Depth, samplesOf(1), false);
    RenderTarget color(9, Framebuffer::Type::Color, samplesOf(1), false);
    record();
    depth.resize(worker.get(), N, N);
    color.resize(worker.get(), N, N);
    depth.copyFromChanges(worker.get(), *change, N, N, 0, lib);
    color.clearColorTarget(worker.get());
    // The arguments are left, top, width and height: x from 1 to 3 and y from 2 to 3 are written.
    color.copyFromTarget(worker.get(), &depth, 1, 2, 3, 2, lib);
    // Colour to colour has no pass: nothing is recorded.
    RenderTarget other(10, Framebuffer::Type::Color, samplesOf(1), false);
    other.resize(worker.get(), N, N);
    other.copyFromTarget(worker.get(), &color, 0, 0, N, N, lib);
    // A recorded copy raises this flag, so its absence shows that the call returned early.
    EXPECT_FALSE(other.resolvePending);
    run();
    const test_support::Rgba8 c = fbref::decodeColor(0, 2, fbref::encodeDepth(0.5));
    const std::vector<uint32_t> back = readColor(color.texture.get(), N, N);
    for (uint32_t y = 0; y < N; y++) {
        for (uint32_t x = 0; x < N; x++) {
            const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(unpack(back[y * N + x]), inside ? (Rgba8{c.r, c.g, c.b, c.a}) : kClear) << x << "," << y;
        }
    }
}

// ---------------------------------------------------------------- framebuffer manager

TEST_F(RenderTargetTest, FramebufferManagerAttachesTheTargetsOfItsKey) {
    Prism::RenderTargetManager targets;
    Prism::RenderFramebufferManager framebuffers(device);
    const Prism::RenderTargetKey colorKey(0x80100000u, 16, 2, Framebuffer::Type::Color);
    const Prism::RenderTargetKey depthKey(0x80200000u, 16, 2, Framebuffer::Type::Depth);
    // The manager creates the targets and keeps them; the pointers are used here without being
    // owned.
    RenderTarget *color = targets.get(colorKey);
    RenderTarget *depth = targets.get(depthKey);
    record();
    color->resize(worker.get(), 16, 8);
    depth->resize(worker.get(), 16, 8);
    run();
    // The test device is the Vulkan one, so a static cast is enough to look at the attachments.
    auto attachments = [](const rhi::RenderFramebuffer *framebuffer) { return static_cast<const rhi::VulkanFramebuffer *>(framebuffer); };

    // An empty key stands for a missing attachment. interpolated names the same two targets as
    // both and differs in its last field alone, yet must get a storage of its own.
    const Prism::RenderFramebufferKey both{colorKey, depthKey, 0};
    const Prism::RenderFramebufferKey colorOnly{colorKey, {}, 0};
    const Prism::RenderFramebufferKey depthOnly{{}, depthKey, 0};
    const Prism::RenderFramebufferKey interpolated{colorKey, depthKey, 2};
    const struct {
        const char *name;
        // A reference, so the keys above have to outlive the table.
        const Prism::RenderFramebufferKey &key;
        RenderTarget *color, *depth;
        size_t colorAttachments;
        bool readOnlyDepth;
    } cases[] = {
        {"colour and depth", both, color, depth, 1, true},
        {"colour only", colorOnly, color, nullptr, 1, false},
        {"depth only", depthOnly, nullptr, depth, 0, true},
        {"interpolation target 2", interpolated, color, depth, 1, true},
    };
    std::vector<Prism::RenderFramebufferStorage *> storages;
    for (const auto &c : cases) {
        Prism::RenderFramebufferStorage *storage = framebuffers.get(c.key, c.color, c.depth);
        // Compares with the storages collected so far, so by the last case every pair has been
        // checked for being distinct.
        for (Prism::RenderFramebufferStorage *earlier : storages) {
            EXPECT_NE(storage, earlier) << c.name;
        }
        storages.push_back(storage);
        EXPECT_EQ(storage->colorTarget, c.color) << c.name;
        EXPECT_EQ(storage->depthTarget, c.depth) << c.name;
        ASSERT_NE(storage->framebuffer, nullptr) << c.name;
        const rhi::VulkanFramebuffer *writable = attachments(storage->framebuffer.get());
        EXPECT_EQ(writable->colorAttachments.size(), c.colorAttachments) << c.name;
        if (c.color != nullptr) {
            EXPECT_EQ(writable->colorAttachments[0], static_cast<const rhi::VulkanTexture *>(c.color->texture.get())) << c.name;
        }
        EXPECT_EQ(writable->depthAttachment, c.depth != nullptr ? static_cast<const rhi::VulkanTexture *>(c.depth->texture.get()) : nullptr)
            << c.name;
        EXPECT_FALSE(writable->depthAttachmentReadOnly) << c.name;
        // The read-only variant is there exactly when the key has a depth target. It carries the
        // same colour attachments; the main framebuffer keeps its depth writable.
        EXPECT_EQ(storage->readOnlyDepthFramebuffer != nullptr, c.readOnlyDepth) << c.name;
        if (c.readOnlyDepth) {
            EXPECT_TRUE(attachments(storage->readOnlyDepthFramebuffer.get())->depthAttachmentReadOnly) << c.name;
            EXPECT_EQ(attachments(storage->readOnlyDepthFramebuffer.get())->colorAttachments.size(), c.colorAttachments) << c.name;
        }
    }
    EXPECT_EQ(framebuffers.storages.size(), 4u);
    Prism::RenderFramebufferStorage *a = storages[0];

    // An existing storage comes back unchanged whatever targets are given.
    const rhi::RenderFramebuffer *before = a->framebuffer.get();
    // The key alone decides the lookup. Null targets do not replace or clear what the storage
    // already holds.
    EXPECT_EQ(framebuffers.get(both, nullptr, nullptr), a);
    EXPECT_EQ(a->framebuffer.get(), before);
    EXPECT_EQ(a->colorTarget, color);

    // Three of the four storages use the depth target and go, leaving the colour-only one. The
    // collected pointers to them, a included, must not be used after this.
    framebuffers.destroyAllWithRenderTarget(depth);
    EXPECT_EQ(framebuffers.storages.size(), 1u);
    EXPECT_EQ(framebuffers.storages.count(colorOnly.hash()), 1u);
    framebuffers.destroyAll();
    EXPECT_TRUE(framebuffers.storages.empty());
}

// ---------------------------------------------------------------- a texture the device cannot create

TEST_F(RenderTargetTest, ATextureTheDeviceCannotCreateLeavesTheTargetEmpty) {
    Prism::ShaderLibrary *lib = library(4, true, true);
    RenderTarget target(0x80300000u, Framebuffer::Type::Color, samplesOf(4), true);
    RenderTarget depthSource(0x80300000u, Framebuffer::Type::Depth, samplesOf(4), true);
    // An HDR colour pixel takes 8 bytes, hence the 64-bit elements.
    std::vector<uint64_t> pixels(4 * 4, 0xFFFF0000FFFF0000ull);
    // The change is complete and valid, so when copyFromChanges does nothing below, the empty
    // target is the reason.
    auto change = makeChange(FramebufferChange::Type::Color, 4, 4, pixels.data(), std::vector<uint32_t>(4 * 4, 1), true);
    Prism::NativeTarget native;
    Prism::RenderFramebufferManager framebuffers(device);

    record();
    depthSource.resize(worker.get(), 4, 4);
    depthSource.clearDepthTarget(worker.get());
    // The call returns true although no texture was made, because the value reports growth and not
    // success; isEmpty() and lastError tell of the failure. With 8 bytes a texel and 4 samples,
    // 16384 x 16384 needs 2^33 bytes, or 8 GiB.
    EXPECT_TRUE(target.resize(worker.get(), RenderTarget::MaxDimension, RenderTarget::MaxDimension));
    EXPECT_TRUE(target.isEmpty());
    EXPECT_NE(target.lastError.find("16384 x 16384"), std::string::npos) << target.lastError;
    EXPECT_NE(target.lastError.find("4 samples"), std::string::npos) << target.lastError;
    // Every operation records nothing.
    target.clearColorTarget(worker.get());
    target.copyFromChanges(worker.get(), *change, 4, 4, 0, lib);
    target.copyFromTarget(worker.get(), &depthSource, 0, 0, 4, 4, lib);
    // With the flag raised, a missing request cannot be why resolveTarget does nothing.
    target.markForResolve();
    target.resolveTarget(worker.get(), lib);
    target.downsampleTarget(worker.get(), lib);
    native.copyToNative(worker.get(), &target, 320, 0, 240, 2, 0, 3, 0, lib);
    // A storage is returned even for an empty target, but without a framebuffer, so a caller has
    // to test the framebuffer before binding it.
    Prism::RenderFramebufferStorage *storage = framebuffers.get({Prism::RenderTargetKey(0x80300000u, 320, 2, Framebuffer::Type::Color), {}, 0}, &target, nullptr);
    EXPECT_EQ(storage->framebuffer, nullptr);
    // Submitting the list shows that the skipped operations left it valid to execute.
    run();
    EXPECT_TRUE(target.isEmpty());
    EXPECT_EQ(target.downsampledTexture, nullptr);
    EXPECT_EQ(target.targetFramebuffer, nullptr);

    // The device's refusal is all the validation layer reports.
    std::istringstream messages(rhi_test::takeValidationMessages());
    std::string line;
    int refusals = 0;
    while (std::getline(messages, line)) {
        // A message may span several lines; the one with msgNum stands for it and is the one
        // checked and counted.
        if (line.find("msgNum") != std::string::npos) {
            EXPECT_NE(line.find("resource size exceeds"), std::string::npos) << line;
            refusals++;
        }
    }
    // Zero is accepted, since creation may fail without a message. A second one would mean that
    // creation was tried again after the first refusal.
    EXPECT_LE(refusals, 1);

    // The size stays asked for, so that a frame asking again does not try
    // again; the target is made anew once the manager destroys it (as a
    // change of resolution does), and one of a size the device can make works.
    record();
    // 64 x 8 lies within the 16384 x 16384 already noted, so under the grow-only rule there is
    // nothing to do and the target stays empty.
    EXPECT_FALSE(target.resize(worker.get(), 64, 8));
    EXPECT_TRUE(target.isEmpty());
    // A new object with the same arguments has no size on record, so its first resize creates a
    // texture. This shows that the failure belonged to the size and not to the format or sample
    // count.
    RenderTarget remade(0x80300000u, Framebuffer::Type::Color, samplesOf(4), true);
    EXPECT_TRUE(remade.resize(worker.get(), 64, 8));
    remade.clearColorTarget(worker.get());
    run();
    EXPECT_FALSE(remade.isEmpty());
    EXPECT_TRUE(remade.lastError.empty());
}

} // namespace
