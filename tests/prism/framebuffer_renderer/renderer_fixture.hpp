// The framebuffer renderer's GPU test fixture: a hand-built 320 × 240
// workload (a fill, two flat-shaded triangles, a depth-tested decal and a
// textured 16 × 16 sprite), one frame of it recorded through the renderer into
// a fresh target and read back, and the picture the test expects, from its own
// rasterisation by the top-left rule and the CPU combiner reference. Included
// by one source file per test program.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_color_converter.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_framebuffer_renderer.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_render_target.hpp"
#include "prism/prism_render_target_manager.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_texture.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_workload.hpp"
#include "raster_environment.hpp"
#include "rhi_test_device.hpp"
#include "support/coverage_reference.hpp"
#include "support/raster_reference.hpp"
#include "workload_builder.hpp"

// Included by one source file per program: the functions are not inline.
namespace fbr_test {

using coverage_reference::Point;
using raster_reference::Color;
using Prism::FixedRect;

// Combiner words of one cycle used for both cycles: (0 − 0) × 0 + d.
struct Combiner {
    std::uint32_t ccL, ccH;
};
constexpr Combiner combinerOf(std::uint32_t d) {
    // a = 15, b = 15, c = 31 give zero, alpha a, b, c = 7, alpha d = d.
    const std::uint32_t a = 15, b = 15, c = 31, aa = 7, ab = 7, ac = 7;
    return {(a << 20) | (c << 15) | (aa << 12) | (ac << 9) | (a << 5) | c,
            (b << 28) | (b << 24) | (aa << 21) | (ac << 18) | (d << 15) | (ab << 12) | (d << 9) | (d << 6) | (ab << 3) | d};
}
constexpr Combiner ShadeOnly = combinerOf(4);
constexpr Combiner TexelOnly = combinerOf(1);

constexpr std::uint32_t ZCmp = 1u << 4;
constexpr std::uint32_t ZUpd = 1u << 5;
constexpr std::uint32_t Decal = 3u << 10;
constexpr std::uint32_t FillMode = 3u << 20;
constexpr std::uint32_t FlagTexture0 = 1u << 17;

constexpr std::uint32_t NativeWidth = 320;
constexpr std::uint32_t NativeHeight = 240;
constexpr std::uint64_t SpriteHash = 0x5157A7E;
constexpr std::uint32_t SpriteSize = 16;

// The clear colour of the target before the frame, and the fill.
constexpr Color Background = {0.0, 0.0, 0.0, 0.0};
constexpr std::uint32_t FillColor = 0x336699FFu;

// One native-pixel triangle of the workload.
struct Triangle {
    Point a, b, c;
    Color color;
    std::uint32_t omL;
};

const Triangle TriangleA = {{20, 20}, {150, 30}, {40, 140}, {0.8, 0.2, 0.1, 1.0}, ZCmp | ZUpd};
const Triangle TriangleB = {{200, 100}, {300, 110}, {210, 220}, {0.1, 0.7, 0.3, 1.0}, ZCmp | ZUpd};
// Coplanar with A, half over it and half over the empty depth.
const Triangle DecalTriangle = {{60, 40}, {200, 40}, {60, 100}, {0.2, 0.3, 0.9, 1.0}, ZCmp | Decal};
constexpr double TriangleDepth = 0.5;

// The sprite's rectangle in 10.2 fixed point.
const FixedRect SpriteRect(240 * 4, 20 * 4, (240 + SpriteSize) * 4, (20 + SpriteSize) * 4);
// The fill's rectangle, inclusive of its right and bottom edge as filled.
const FixedRect FillRect(8 * 4, 150 * 4, 100 * 4, 230 * 4);

std::array<std::uint8_t, 4> spriteTexel(std::uint32_t u, std::uint32_t v) {
    return {std::uint8_t(u * 16 + 8), std::uint8_t(v * 16 + 8), std::uint8_t((u ^ v) & 1 ? 255 : 0), 255};
}

struct Scale {
    std::string name;
    hlslpp::float2 scale;
    float aspectRatioTarget;
};

class FramebufferRendererGpuTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_NE(device, nullptr);
        environment = fbr_test::sharedRasterEnvironment(rhi_test::testDevice().renderInterface.get(), device);
        worker = std::make_unique<Prism::RenderWorker>(device, "Test Render", rhi::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<Prism::RenderWorker>(device, "Test Copy", rhi::RenderCommandListType::COPY);
        textureCache = std::make_unique<Prism::TextureCache>(worker.get(), copyWorker.get(), 1, environment->library());
        drawUploader = std::make_unique<Prism::BufferUploader>(device);
        tileUploader = std::make_unique<Prism::BufferUploader>(device);
        const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
        EXPECT_TRUE(messages.empty()) << messages;
    }

    void TearDown() override {
        Prism::portHooks().menuRectPrevious = nullptr;
        tileUploader.reset();
        drawUploader.reset();
        textureCache.reset();
        copyWorker.reset();
        worker.reset();
        environment.reset();
        GpuTest::TearDown();
    }

    // A texture of `size` × `size` whose top-left 16 × 16 texels are the
    // sprite's (blue XORed with the salt), the rest zero; uploaded and
    // readable.
    std::unique_ptr<rhi::RenderTexture> spriteTexture(std::uint32_t size, std::uint32_t salt) {
        const rhi::RenderFormat format = rhi::RenderFormat::R8G8B8A8_UNORM;
        auto gpuTexture = device->createTexture(rhi::RenderTextureDesc::Texture2D(size, size, 1, format));
        std::vector<std::uint8_t> texels(std::size_t(size) * size * 4, 0);
        for (std::uint32_t v = 0; v < SpriteSize; v++) {
            for (std::uint32_t u = 0; u < SpriteSize; u++) {
                auto t = spriteTexel(u, v);
                t[2] = std::uint8_t(t[2] ^ salt);
                std::memcpy(&texels[(v * size + u) * 4], t.data(), 4);
            }
        }
        auto upload = uploadBuffer(texels.data(), texels.size());
        list->begin();
        rhi::RenderTextureBarrier toDest = {gpuTexture.get(), rhi::RenderTextureLayout::COPY_DEST};
        list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        list->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(gpuTexture.get()),
                                rhi::RenderTextureCopyLocation::PlacedFootprint(upload.get(), format, size, size, 1, size));
        rhi::RenderTextureBarrier toRead = {gpuTexture.get(), rhi::RenderTextureLayout::SHADER_READ};
        list->barriers(rhi::RenderBarrierStage::ALL, nullptr, 0, &toRead, 1);
        submitAndWait();
        return gpuTexture;
    }

    // A cached 16 × 16 texture under the hash, uploaded and readable.
    void cacheSpriteTexture(std::uint64_t hash, std::uint32_t salt) {
        auto texture = std::make_unique<Prism::Texture>();
        texture->width = SpriteSize;
        texture->height = SpriteSize;
        texture->format = rhi::RenderFormat::R8G8B8A8_UNORM;
        texture->gpuTexture = spriteTexture(SpriteSize, salt);
        std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
        textureCache->textureMap.add(hash, 0, texture.release());
    }

    static Prism::GameCall& addCall(Prism::Workload& w, Prism::Projection& projection) {
        return appendCall(w, projection, NativeWidth, NativeHeight);
    }

    static void setDescription(Prism::Workload& w, Prism::GameCall& call, Combiner cc, std::uint32_t omL,
                               std::uint32_t omH, std::uint32_t flags) {
        describeCall(w, call, cc.ccL, cc.ccH, omL, omH, flags);
    }

    // Raw vertices of a triangle as the RDP's triangle decoder gives them:
    // native screen pixels, the depth, w = 1.
    static void addTriangleVertices(Prism::Workload& w, const Triangle& t) {
        for (const Point& p : {t.a, t.b, t.c}) {
            w.drawData.triPositions.insert(w.drawData.triPositions.end(),
                                           {float(p.x), float(p.y), float(TriangleDepth), 1.0f});
            w.drawData.triTexcoords.insert(w.drawData.triTexcoords.end(), {0.0f, 0.0f});
            w.drawData.triColors.insert(w.drawData.triColors.end(),
                                        {float(t.color.r), float(t.color.g), float(t.color.b), float(t.color.a)});
        }
    }

    // The workload: projection 0 holds the fill, projection 1 the triangles
    // and the decal, projection 2 the sprite.
    void buildWorkload(Prism::Workload& w) {
        w.begin(1);
        w.addFramebufferPair(0x100000, 0, 3, NativeWidth, 0x200000);
        Prism::FramebufferPair& pair = w.currentFramebufferPair();
        pair.drawColorRect = FixedRect(0, 0, NativeWidth * 4, NativeHeight * 4);
        const FixedRect whole(0, 0, NativeWidth * 4, NativeHeight * 4);

        Prism::Projection& fills = pair.projections[pair.changeProjection(0, Prism::Projection::Type::Rectangle)];
        fills.scissorRect = whole;
        Prism::GameCall& fill = addCall(w, fills);
        setDescription(w, fill, ShadeOnly, 0, FillMode, 0);
        fill.callDesc.rect = FillRect;
        fill.callDesc.fillColor = FillColor;

        std::uint32_t vertex = 0;
        Prism::Projection& triangles = pair.projections[pair.changeProjection(0, Prism::Projection::Type::Triangle)];
        triangles.scissorRect = whole;
        for (const Triangle* t : {&TriangleA, &TriangleB, &DecalTriangle}) {
            Prism::GameCall& call = addCall(w, triangles);
            setDescription(w, call, ShadeOnly, t->omL, 0, 0);
            call.callDesc.triangleCount = 1;
            call.rdpVertexStart = vertex;
            addTriangleVertices(w, *t);
            vertex += 3;
        }

        Prism::Projection& sprites = pair.projections[pair.changeProjection(0, Prism::Projection::Type::Rectangle)];
        sprites.scissorRect = whole;
        Prism::GameCall& sprite = addCall(w, sprites);
        setDescription(w, sprite, TexelOnly, 0, 0, FlagTexture0);
        appendSpriteRectangle(w, sprite, SpriteRect, SpriteSize, 0, vertex, {0.0f, 0.0f, 0.0f, 0.0f});
        appendSpriteTile(w, SpriteSize, SpriteHash);
    }

    struct Frame {
        std::vector<std::uint8_t> pixels;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    // Renders the workload's pair once into a fresh target and reads it back.
    Frame render(Prism::FramebufferRenderer& renderer, Prism::Workload& w, const Scale& s, bool ubershadersOnly,
                 std::uint32_t maxCallCount = 0xFFFFFFFFu, const std::function<void()>& beforeTiles = {}) {
        std::uint32_t width = 0, height = 0, misalignment = 0;
        Prism::RenderTarget::computeScaledSize(NativeWidth, NativeHeight, s.scale, width, height, misalignment);
        const rhi::RenderMultisampling multisampling = environment->multisampling();
        Prism::RenderTarget color(0x100000, Prism::Framebuffer::Type::Color, multisampling, false);
        Prism::RenderTarget depth(0x200000, Prism::Framebuffer::Type::Depth, multisampling, false);
        color.resolutionScale = s.scale;
        depth.resolutionScale = s.scale;
        Prism::RenderFramebufferStorage storage;
        {
            Prism::RenderWorkerExecution execution(worker.get());
            color.setupColor(worker.get(), width, height);
            depth.setupDepth(worker.get(), width, height);
            storage.setup(device, {}, &color, &depth);
            const rhi::RenderTextureBarrier barriers[2] = {{color.texture.get(), rhi::RenderTextureLayout::COLOR_WRITE},
                                                           {depth.texture.get(), rhi::RenderTextureLayout::DEPTH_WRITE}};
            worker->commandList->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
            worker->commandList->setFramebuffer(storage.framebuffer.get());
            worker->commandList->clearColor(0, {float(Background.r), float(Background.g), float(Background.b),
                                                float(Background.a)});
            worker->commandList->clearDepthStencil(true, false, 1.0f);
        }

        {
            Prism::RenderWorkerExecution execution(worker.get());
            renderer.updateTextureCache(textureCache.get());
            renderer.resetFramebuffers(worker.get(), false, 1.0f, multisampling);
            if (beforeTiles) {
                beforeTiles();
            }
            renderer.createGPUTiles(w.drawData.callTiles.data(), std::uint32_t(w.drawData.callTiles.size()),
                                    w.drawData.gpuTiles.data(), tileCopyManager, textureCache.get(), 1);
            w.resetDrawDataRanges();
            w.updateDrawDataRanges();
            w.uploadDrawData(worker.get(), drawUploader.get());
            // The GPU tiles go up as the render thread sends them: after
            // createGPUTiles, with an uploader of their own.
            std::vector<Prism::BufferUploader::Upload> tiles(1);
            tiles[0].data = w.drawData.gpuTiles.data();
            tiles[0].end = w.drawData.gpuTiles.size();
            tiles[0].stride = sizeof(interop::GPUTile);
            tiles[0].bufferFlags = rhi::RenderBufferFlag::STORAGE;
            tiles[0].destination = &w.drawBuffers[Prism::DrawBufferSlot::GPUTiles];
            tileUploader->submit(worker.get(), tiles);
            Prism::FramebufferRenderer::DrawParams p;
            p.worker = worker.get();
            p.fbStorage = &storage;
            p.workload = &w;
            p.fbPairIndex = 0;
            p.fbWidth = NativeWidth;
            p.fbHeight = NativeHeight;
            p.targetWidth = width;
            p.targetHeight = height;
            p.rasterShaderCache = environment->cache();
            p.resolutionScale = s.scale;
            p.aspectRatioSource = 4.0f / 3.0f;
            p.aspectRatioTarget = s.aspectRatioTarget;
            p.extendedAspectPercentage = 1.0f;
            p.horizontalMisalignment = float(misalignment);
            p.ubershadersOnly = ubershadersOnly;
            p.maxCallCount = maxCallCount;
            p.postBlendNoise = postBlendNoise;
            p.postBlendNoiseNegative = postBlendNoiseNegative;
            renderer.addFramebuffer(p);
            renderer.endFramebuffers(worker.get(), &w.drawBuffers, &w.outputBuffers, false);
            const std::vector<Prism::BufferUploader*> uploaders = {drawUploader.get(), tileUploader.get()};
            renderer.recordSetup(worker.get(), uploaders, nullptr, nullptr, &w.outputBuffers, false);
            renderer.recordFramebuffer(worker.get(), 0);
            renderer.waitForUploaders();
            worker->commandList->setFramebuffer(nullptr);
            color.resolveTarget(worker.get(), environment->library());
        }
        renderer.advanceFrame(false);

        Frame frame;
        frame.width = width;
        frame.height = height;
        frame.pixels = readTexture(color.getResolvedTexture(), width, height, color.format);
        return frame;
    }

    fbr_test::SharedRasterEnvironment environment;
    std::unique_ptr<Prism::RenderWorker> worker;
    std::unique_ptr<Prism::RenderWorker> copyWorker;
    std::unique_ptr<Prism::TextureCache> textureCache;
    std::unique_ptr<Prism::BufferUploader> drawUploader;
    std::unique_ptr<Prism::BufferUploader> tileUploader;
    // The framebuffer manager whose tile copies the tiles may sample.
    const Prism::FramebufferManager* tileCopyManager = nullptr;
    // The dither-noise passes of the frames render records.
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
};

// A pixel the frame comparison leaves out.
constexpr std::array<std::uint8_t, 4> Unchecked = {1, 2, 3, 4};

std::array<std::uint8_t, 4> quantized(const Color& c) {
    return {std::uint8_t(raster_reference::quantize(c.r, 8)), std::uint8_t(raster_reference::quantize(c.g, 8)),
            std::uint8_t(raster_reference::quantize(c.b, 8)), std::uint8_t(raster_reference::quantize(c.a, 8))};
}

// The shade-only triangle's colour through the CPU combiner reference.
Color shaded(const Triangle& t, std::uint32_t omH) {
    raster_reference::Words words{ShadeOnly.ccL, ShadeOnly.ccH, t.omL, omH, 0};
    raster_reference::Inputs in;
    in.shade = t.color;
    const Color combined = raster_reference::combine(words, in);
    return raster_reference::resolve(raster_reference::blend(words, combined, in), combined.a, Background, false);
}

// The standard positions of 4 samples in a pixel, from its top-left corner.
const std::vector<Point>& fourSamplePositions() {
    static const std::vector<Point> positions = {{0.375, 0.125}, {0.875, 0.375}, {0.125, 0.625}, {0.625, 0.875}};
    return positions;
}

// The expected picture, pixel by pixel, in drawing order: each sample at the
// given positions in a pixel (one, at the centre, by default) takes the
// colour of the last draw covering it, and a pixel is the average of its
// samples.
std::vector<std::array<std::uint8_t, 4>> expectedFrame(const Scale& s, std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t drawnCalls,
                                                        const std::vector<Point>& samplePositions = {{0.5, 0.5}}) {
    const std::size_t sampleCount = samplePositions.size();
    std::vector<Color> samples(std::size_t(width) * height * sampleCount, Background);
    const float invExtension = 1.0f / Prism::aspectExtension(FixedRect(0, 0, NativeWidth * 4, NativeHeight * 4),
                                                             4.0f / 3.0f, s.aspectRatioTarget);
    const float W = float(NativeWidth) * s.scale.x;
    std::uint32_t calls = 0;

    if (calls++ < drawnCalls) {
        const rhi::RenderRect r =
            Prism::convertFixedRect(FillRect, s.scale, NativeWidth, invExtension, 1.0f, 0, 0x800, 0x800);
        const hlslpp::float4 f = Prism::ColorConverter::RGBA32::toRGBAF(FillColor);
        for (std::int32_t y = std::max(r.top, 0); y < std::min<std::int32_t>(r.bottom, height); y++) {
            for (std::int32_t x = std::max(r.left, 0); x < std::min<std::int32_t>(r.right, width); x++) {
                for (std::size_t k = 0; k < sampleCount; k++) {
                    samples[(std::size_t(y) * width + x) * sampleCount + k] = {f.x, f.y, f.z, f.w};
                }
            }
        }
    }
    // Raw triangles fill the record viewport W × height, moved by half a
    // pixel right and down.
    const auto target = [&](const Point& p) {
        return Point{p.x * W / NativeWidth + 0.5, p.y * double(height) / NativeHeight + 0.5};
    };
    // Their scissor, the whole native picture, keeps the native aspect.
    const rhi::RenderRect scissor = Prism::convertFixedRect(FixedRect(0, 0, NativeWidth * 4, NativeHeight * 4), s.scale,
                                                            NativeWidth, invExtension, 1.0f, 0, 0x800, 0x800);
    for (const Triangle* t : {&TriangleA, &TriangleB, &DecalTriangle}) {
        if (calls++ >= drawnCalls) {
            break;
        }
        // The ubershader draws decals without a depth test (the decal
        // depth mode is not a plain compare).
        const Color color = shaded(*t, 0);
        for (std::uint32_t y = 0; y < height; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                const bool inScissor = std::int32_t(x) >= scissor.left && std::int32_t(x) < scissor.right &&
                                       std::int32_t(y) >= scissor.top && std::int32_t(y) < scissor.bottom;
                if (!inScissor) {
                    continue;
                }
                for (std::size_t k = 0; k < sampleCount; k++) {
                    const Point p{x + samplePositions[k].x, y + samplePositions[k].y};
                    if (coverage_reference::covers(target(t->a), target(t->b), target(t->c), p)) {
                        samples[(std::size_t(y) * width + x) * sampleCount + k] = color;
                    }
                }
            }
        }
    }
    std::vector<std::array<std::uint8_t, 4>> out(std::size_t(width) * height);
    for (std::size_t i = 0; i < out.size(); i++) {
        Color sum;
        for (std::size_t k = 0; k < sampleCount; k++) {
            const Color& c = samples[i * sampleCount + k];
            sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a};
        }
        const double n = double(sampleCount);
        out[i] = quantized({sum.r / n, sum.g / n, sum.b / n, sum.a / n});
    }
    if (calls++ < drawnCalls) {
        const rhi::RenderViewport vp = Prism::convertViewportRect(SpriteRect, s.scale, NativeWidth, invExtension, 1.0f,
                                                                  0.0f, 0x800, 0x800);
        // The sprite's edges fall on pixel centres (the placement adds half a
        // pixel), so which row and column of ties it covers is left to float
        // rounding: those pixels are not checked here; the texels are
        // checked by spriteTexelsAt.
        for (std::uint32_t y = 0; y < height; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                if (x + 1 >= vp.x && x <= vp.x + vp.width + 1 && y + 1 >= vp.y && y <= vp.y + vp.height + 1) {
                    out[std::size_t(y) * width + x] = Unchecked;
                }
            }
        }
    }
    return out;
}

void expectFrame(const std::string& what, const std::vector<std::uint8_t>& pixels,
                 const std::vector<std::array<std::uint8_t, 4>>& expected, std::uint32_t width) {
    int mismatches = 0;
    for (std::size_t i = 0; i < expected.size() && mismatches < 10; i++) {
        if (expected[i] == Unchecked) {
            continue;
        }
        for (int c = 0; c < 4; c++) {
            if (std::abs(int(pixels[i * 4 + c]) - int(expected[i][c])) > 1) {
                ADD_FAILURE() << what << ": pixel (" << i % width << ", " << i / width << ") channel " << c << " is "
                              << int(pixels[i * 4 + c]) << ", expected " << int(expected[i][c]);
                mismatches++;
                break;
            }
        }
    }
}

// Checks the sprite's texels where the sampling is unambiguous: pixels whose
// centre lies inside the quad (which starts half a pixel right of and below
// the placed viewport) with a texel coordinate at least 0.2 texel from a
// texel boundary. The coordinates run half a texel early, as the renderer
// state leaves those of point-sampled rectangles. Returns the pixels checked.
// `texel` gives the expected colour of texel (u, v).
int expectSpriteTexels(const std::string& what, const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                       const rhi::RenderViewport& vp,
                       const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& texel) {
    int checked = 0, mismatches = 0;
    for (std::uint32_t y = std::uint32_t(vp.y) + 1; float(y) + 1.0f <= vp.y + vp.height; y++) {
        for (std::uint32_t x = std::uint32_t(vp.x) + 1; float(x) + 1.0f <= vp.x + vp.width; x++) {
            const double u = (x - vp.x) * SpriteSize / vp.width - 0.5;
            const double v = (y - vp.y) * SpriteSize / vp.height - 0.5;
            const double fu = u - std::floor(u), fv = v - std::floor(v);
            if (fu < 0.2 || fu > 0.8 || fv < 0.2 || fv > 0.8 || u < 0 || v < 0) {
                continue;
            }
            const auto t = texel(std::uint32_t(u), std::uint32_t(v));
            checked++;
            const std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
            if (std::memcmp(p, t.data(), 4) != 0 && mismatches++ < 10) {
                ADD_FAILURE() << what << ": sprite pixel (" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1])
                              << " " << int(p[2]) << ", expected texel (" << std::uint32_t(u) << ", " << std::uint32_t(v)
                              << ")";
            }
        }
    }
    return checked;
}

// The same for the sprite's own texels, blue XORed with the salt.
int expectSpriteTexels(const std::string& what, const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                       const rhi::RenderViewport& vp, std::uint8_t salt) {
    return expectSpriteTexels(what, pixels, width, vp, [salt](std::uint32_t u, std::uint32_t v) {
        auto t = spriteTexel(u, v);
        t[2] = std::uint8_t(t[2] ^ salt);
        return t;
    });
}

rhi::RenderViewport spriteViewport(const Scale& s) {
    const float invExtension = 1.0f / Prism::aspectExtension(FixedRect(0, 0, NativeWidth * 4, NativeHeight * 4),
                                                             4.0f / 3.0f, s.aspectRatioTarget);
    return Prism::convertViewportRect(SpriteRect, s.scale, NativeWidth, invExtension, 1.0f, 0.0f, 0x800, 0x800);
}

const std::vector<Scale>& scales() {
    static const std::vector<Scale> table = {
        {"scale 1", {1.0f, 1.0f}, 4.0f / 3.0f},
        {"scale 2", {2.0f, 2.0f}, 4.0f / 3.0f},
        {"scale 4", {4.0f, 4.0f}, 4.0f / 3.0f},
        {"16:9 at 720 lines", {4.0f, 3.0f}, 16.0f / 9.0f},
    };
    return table;
}

}  // namespace fbr_test
