// The framebuffer renderer on lavapipe with validation: the hand-built
// workload recorded at several scales and read back; covered pixels against
// the test's rasterisation by the top-left rule, colours against the CPU
// combiner reference; descriptor refresh and the texture set's bound; draws
// whose ubershader pipeline the device failed to create.
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "prism_raster_shader_cache.hpp"
#include "prism_raster_shader_uber.hpp"
#include "prism_shader_blobs.h"
#include "renderer_fixture.hpp"
#include "support/texel_reference.hpp"

using namespace fbr_test;

namespace {

TEST_F(FramebufferRendererGpuTest, HandBuiltPairMatchesTheReferenceAtEveryScale) {
    cacheSpriteTexture(SpriteHash, 0);
    Prism::Workload w;
    buildWorkload(w);
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    for (const Scale& s : scales()) {
        const Frame frame = render(renderer, w, s, true);
        expectFrame(s.name, frame.pixels, expectedFrame(s, frame.width, frame.height, 5), frame.width);
        EXPECT_GT(expectSpriteTexels(s.name, frame.pixels, frame.width, spriteViewport(s), 0), 0) << s.name;
    }
    EXPECT_TRUE(renderer.warning.empty()) << renderer.warning;
}

}  // namespace

namespace {

TEST_F(FramebufferRendererGpuTest, MaxCallCountTruncatesThePair) {
    cacheSpriteTexture(SpriteHash, 0);
    Prism::Workload w;
    buildWorkload(w);
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    for (std::uint32_t calls : {0u, 1u, 2u, 4u}) {
        const Frame frame = render(renderer, w, scales()[1], true, calls);
        expectFrame("first " + std::to_string(calls) + " calls", frame.pixels,
                    expectedFrame(scales()[1], frame.width, frame.height, calls), frame.width);
        EXPECT_EQ(renderer.renderIndices.size(), calls);
    }
}

}  // namespace

namespace {

TEST_F(FramebufferRendererGpuTest, SpecialisedPipelinesDrawWhatTheUbershaderDraws) {
    cacheSpriteTexture(SpriteHash, 0);
    Prism::Workload w;
    buildWorkload(w);
    std::vector<std::array<std::uint32_t, 5>> descriptions;
    for (const Prism::Projection& projection : w.fbPairs[0].projections) {
        for (std::uint32_t c = 0; c < projection.gameCallCount; c++) {
            const Prism::ShaderDescription& d = projection.gameCalls[c].shaderDesc;
            if ((d.omH & FillMode) != FillMode) {
                descriptions.push_back({d.ccL, d.ccH, d.omL, d.omH, d.flags});
            }
        }
    }
    environment->compile(descriptions);
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    for (const Scale& s : {scales()[0], scales()[3]}) {
        const Frame uber = render(renderer, w, s, true);
        const Frame specialised = render(renderer, w, s, false);
        ASSERT_EQ(uber.pixels.size(), specialised.pixels.size());
        int mismatches = 0;
        for (std::size_t i = 0; i < uber.pixels.size() && mismatches < 10; i++) {
            if (std::abs(int(uber.pixels[i]) - int(specialised.pixels[i])) > 1) {
                ADD_FAILURE() << s.name << ": pixel (" << (i / 4) % uber.width << ", " << (i / 4) / uber.width
                              << ") channel " << i % 4 << ": ubershader " << int(uber.pixels[i]) << ", specialised "
                              << int(specialised.pixels[i]);
                mismatches++;
            }
        }
    }
}

// The port's previous-frame rectangle of the sprite, for the hook.
FixedRect previousSpriteRect;
float previousSpriteWeight = 1.0f;
bool previousSpriteRectOf(const Prism::Workload*, std::uint32_t callIndex, Prism::MenuRectPrevious& previous) {
    if (callIndex != 4) {
        return false;
    }
    previous.rect = previousSpriteRect;
    previous.weight = previousSpriteWeight;
    return true;
}

TEST_F(FramebufferRendererGpuTest, APreviousRectangleMovesTheSpriteByTheFrameWeight) {
    cacheSpriteTexture(SpriteHash, 0);
    Prism::Workload w;
    buildWorkload(w);
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    // Forty native pixels left of and twenty below the current place.
    previousSpriteRect = FixedRect(SpriteRect.ulx - 160, SpriteRect.uly + 80, SpriteRect.lrx - 160, SpriteRect.lry + 80);
    Prism::portHooks().menuRectPrevious = previousSpriteRectOf;
    const Scale& s = scales()[1];
    const rhi::RenderViewport current = spriteViewport(s);
    const rhi::RenderViewport previous =
        Prism::convertViewportRect(previousSpriteRect, s.scale, NativeWidth, 1.0f, 1.0f, 0.0f, 0x800, 0x800);
    const struct {
        float weight;
        rhi::RenderViewport place;
    } cases[] = {
        {0.0f, previous},
        {0.5f, {(current.x + previous.x) * 0.5f, (current.y + previous.y) * 0.5f, current.width, current.height, 0, 1}},
        {1.0f, current},
    };
    for (const auto& c : cases) {
        previousSpriteWeight = c.weight;
        const Frame frame = render(renderer, w, s, true);
        const std::string name = "weight " + std::to_string(c.weight);
        EXPECT_GT(expectSpriteTexels(name, frame.pixels, frame.width, c.place, 0), 0) << name;
        // Nothing of it where the other weights put it.
        for (const auto& other : cases) {
            if (other.weight == c.weight) {
                continue;
            }
            const std::uint32_t x = std::uint32_t(other.place.x + other.place.width * 0.5f);
            const std::uint32_t y = std::uint32_t(other.place.y + other.place.height * 0.5f);
            const bool overlaps = std::fabs(other.place.x - c.place.x) < c.place.width &&
                                  std::fabs(other.place.y - c.place.y) < c.place.height;
            if (!overlaps) {
                EXPECT_EQ(frame.pixels[(std::size_t(y) * frame.width + x) * 4 + 3], 0) << name;
            }
        }
    }
}

}  // namespace

namespace {

TEST_F(FramebufferRendererGpuTest, TextureDescriptorsFollowSlotVersionsAndTemporaryIndices) {
    cacheSpriteTexture(SpriteHash, 0);
    Prism::Workload w;
    buildWorkload(w);
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    const Scale& s = scales()[0];
    const rhi::RenderViewport vp = spriteViewport(s);
    Frame frame = render(renderer, w, s, true);
    EXPECT_GT(expectSpriteTexels("first texture", frame.pixels, frame.width, vp, 0), 0);

    // A new texture in the sprite's slot, with the slot's version raised.
    cacheSpriteTexture(0xA11, 0xFF);
    {
        std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
        Prism::TextureMap& map = textureCache->textureMap;
        std::swap(map.slotTextures[0], map.slotTextures[1]);
        map.slotVersions[0]++;
        map.mapVersion++;
    }
    frame = render(renderer, w, s, true);
    EXPECT_GT(expectSpriteTexels("new version", frame.pixels, frame.width, vp, 0xFF), 0);

    // A frame that hands the slot's index out for a render target (as one
    // the map lists free): the sprite samples the target.
    rhi::RenderMultisampling multisampling;
    Prism::RenderTarget sampled(0x300000, Prism::Framebuffer::Type::Color, multisampling, false);
    Prism::RenderFramebufferStorage storage;
    {
        Prism::RenderWorkerExecution execution(worker.get());
        sampled.setupColor(worker.get(), 64, 64);
        storage.setup(device, {}, &sampled, nullptr);
        const rhi::RenderTextureBarrier toWrite = {sampled.texture.get(), rhi::RenderTextureLayout::COLOR_WRITE};
        worker->commandList->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        worker->commandList->setFramebuffer(storage.framebuffer.get());
        worker->commandList->clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f});
        worker->commandList->setFramebuffer(nullptr);
        const rhi::RenderTextureBarrier toRead = {sampled.texture.get(), rhi::RenderTextureLayout::SHADER_READ};
        worker->commandList->barriers(rhi::RenderBarrierStage::ALL, nullptr, 0, &toRead, 1);
    }
    frame = render(renderer, w, s, true, 0xFFFFFFFFu, [&] {
        renderer.freeSlots.push_back(0);
        EXPECT_EQ(renderer.getTextureIndex(&sampled), 0u);
    });
    const std::size_t centre = (std::size_t(vp.y + vp.height * 0.5f) * frame.width + std::size_t(vp.x + vp.width * 0.5f)) * 4;
    EXPECT_EQ(frame.pixels[centre], 255);
    EXPECT_EQ(frame.pixels[centre + 1], 0);

    // The next frame: the map changed elsewhere, the sprite's slot did not,
    // and its descriptor is written again all the same.
    {
        std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
        textureCache->textureMap.mapVersion++;
    }
    frame = render(renderer, w, s, true);
    EXPECT_GT(expectSpriteTexels("after the temporary index", frame.pixels, frame.width, vp, 0xFF), 0);
}

}  // namespace

namespace {

// The texture set holds at most 8192 descriptors: past that many slots, its
// capacity stays at the bound, no index at or past the bound is written or
// handed out, and a tile of such a slot samples the colour dummy (or, in a
// draw that reads texture memory, the texture-memory dummy), with one
// warning.
TEST_F(FramebufferRendererGpuTest, SlotsPastTheTextureSetBoundSampleTheDummy) {
    constexpr std::uint32_t slotCount = 8200;
    {
        std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
        for (std::uint32_t i = 0; i < slotCount; i++) {
            auto texture = std::make_unique<Prism::Texture>();
            texture->width = 4;
            texture->height = 4;
            textureCache->textureMap.add(0x1000 + i, 0, texture.release());
        }
    }
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    {
        Prism::RenderWorkerExecution execution(worker.get());
        renderer.updateTextureCache(textureCache.get());
        renderer.resetFramebuffers(worker.get(), false, 1.0f, rhi::RenderMultisampling());
        std::vector<Prism::DrawCallTile> tiles(3);
        tiles[0].tmemHashOrID = 0x1000 + 5;
        tiles[1].tmemHashOrID = 0x1000 + 8191;
        tiles[2].tmemHashOrID = 0x1000 + 8199;
        for (Prism::DrawCallTile& tile : tiles) {
            tile.valid = true;
        }
        std::vector<interop::GPUTile> gpuTiles(3);
        renderer.createGPUTiles(tiles.data(), 3, gpuTiles.data(), nullptr, textureCache.get(), 1);
        EXPECT_EQ(gpuTiles[0].textureIndex, 5u);
        EXPECT_EQ(gpuTiles[1].textureIndex, Prism::FramebufferRenderer::DummyTextureIndex);
        EXPECT_EQ(gpuTiles[2].textureIndex, Prism::FramebufferRenderer::DummyTextureIndex);
        EXPECT_EQ(renderer.slotsPastBound, 2u);
        EXPECT_NE(renderer.warning.find("8191"), std::string::npos) << renderer.warning;
        const std::string first = renderer.warning;

        // No free slot and no room left: the dummy's index again.
        EXPECT_EQ(renderer.getDestinationIndex(), Prism::FramebufferRenderer::DummyTextureIndex);
        EXPECT_EQ(renderer.warning, first);

        renderer.updateShaderDescriptorSet(worker.get(), nullptr, nullptr, false);
        ASSERT_NE(renderer.textureSet, nullptr);
        EXPECT_EQ(renderer.textureSet->capacity, Prism::FramebufferRendererDescriptorTextureSet::Bound);
        renderer.recordSetup(worker.get(), {}, nullptr, nullptr, nullptr, false);
    }

    // A draw that reads such a slot's texture memory reads the dummy's
    // texture-memory image: the frame is drawn as ever around the sprite.
    Prism::Workload w;
    buildWorkload(w);
    w.drawData.callTiles.back().tmemHashOrID = 0x1000 + 8199;
    Prism::FramebufferPair& pair = w.currentFramebufferPair();
    pair.projections[pair.projectionCount - 1].gameCalls[0].shaderDesc.flags |= 1u << 8;
    w.drawData.renderParams.back().flags |= 1u << 8;
    const Scale& s = scales()[0];
    const Frame frame = render(renderer, w, s, true);
    expectFrame(s.name, frame.pixels, expectedFrame(s, frame.width, frame.height, 5), frame.width);
    const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
    EXPECT_TRUE(messages.empty()) << messages;
}

TEST_F(FramebufferRendererGpuTest, AnEmptyTextureMapMakesASetOfOne) {
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    renderer.updateTextureCache(textureCache.get());
    renderer.updateShaderDescriptorSet(worker.get(), nullptr, nullptr, false);
    ASSERT_NE(renderer.textureSet, nullptr);
    EXPECT_EQ(renderer.textureSet->capacity, 1u);
    EXPECT_TRUE(renderer.warning.empty());
}

}  // namespace

namespace {

// A tile that uses a framebuffer tile copy samples the texture the copy's
// images expose, through a descriptor written for the frame: the sprite shows
// the copy's texels, not the cached texture under the same id nor the dummy,
// also in draws that read other tiles from texture memory.
// A copy without a texture samples the dummy through a descriptor that exists.
TEST_F(FramebufferRendererGpuTest, TileCopyTilesSampleTheCopysTexture) {
    cacheSpriteTexture(SpriteHash, 0);
    struct Images : Prism::TileCopyImages {
        std::unique_ptr<rhi::RenderTexture> gpu;
        rhi::RenderTexture* sampledTexture() const override { return gpu.get(); }
    };
    constexpr std::uint32_t salt = 0x5A;
    Prism::FramebufferManager manager;
    Prism::FramebufferManager::TileCopy& copy = manager.tileCopies[SpriteHash];
    copy.id = SpriteHash;
    copy.width = copy.height = SpriteSize;
    copy.textureWidth = copy.textureHeight = 32;
    copy.texelMask[0] = copy.texelMask[1] = 0xFFFFFFFFu;
    copy.hasTexture = true;
    auto images = std::make_unique<Images>();
    images->gpu = spriteTexture(32, salt);
    copy.images = std::move(images);
    tileCopyManager = &manager;

    Prism::Workload w;
    buildWorkload(w);
    w.drawData.callTiles[0].tileCopyUsed = true;
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    for (const Scale& s : {scales()[0], scales()[1]}) {
        const Frame frame = render(renderer, w, s, true);
        EXPECT_GT(expectSpriteTexels(s.name, frame.pixels, frame.width, spriteViewport(s), salt), 0) << s.name;
        ASSERT_EQ(w.drawData.gpuTiles.size(), 1u);
        EXPECT_NE(w.drawData.gpuTiles[0].textureIndex, Prism::FramebufferRenderer::DummyTextureIndex);
        EXPECT_EQ(w.drawData.gpuTiles[0].textureDimensions.x, 32.0f);
    }

    // A copy has no texture-memory image: a draw whose tiles overflow texture
    // memory, or are dynamic tiles, still samples the copy's texture.
    for (const std::uint32_t flags : {1u << 8, 1u << 7}) {
        Prism::Workload readsMemory;
        buildWorkload(readsMemory);
        readsMemory.drawData.callTiles[0].tileCopyUsed = true;
        Prism::FramebufferPair& pair = readsMemory.currentFramebufferPair();
        pair.projections[pair.projectionCount - 1].gameCalls[0].shaderDesc.flags |= flags;
        readsMemory.drawData.renderParams.back().flags |= flags;
        const Frame frame = render(renderer, readsMemory, scales()[0], true);
        EXPECT_GT(expectSpriteTexels("flags " + std::to_string(flags), frame.pixels, frame.width,
                                     spriteViewport(scales()[0]), salt),
                  0);
    }

    // A copy without a texture samples the colour dummy through an index the
    // set holds (the dummy's fixed index is past a set this small).
    manager.tileCopies[SpriteHash].images.reset();
    render(renderer, w, scales()[0], true);
    ASSERT_NE(renderer.textureSet, nullptr);
    EXPECT_LT(w.drawData.gpuTiles[0].textureIndex, renderer.textureSet->capacity);
    EXPECT_TRUE(renderer.warning.empty()) << renderer.warning;
}

}  // namespace

namespace {

// Textures the texture cache's upload thread made from texture-memory bytes,
// decoded or kept raw, drawn by the sprite through the framebuffer renderer's
// own descriptor sets: a decoded texture through its decoded image, and a
// draw that reads texture memory (the call's tiles overflow it, or they are
// dynamic tiles of different formats) through the texture's raw bytes, which
// is the only image a texture kept raw has. Every draw shows the texels the
// bytes decode to as 16 × 16 RGBA16 texels.
TEST_F(FramebufferRendererGpuTest, DrawsThatReadTextureMemoryReadTheTexturesRawBytes) {
    constexpr std::uint32_t tmemOverflow = 1u << 8, dynamicTiles = 1u << 7;
    test_support::texel::Tmem tmem;
    std::uint32_t state = 0x9E3779B9u;
    for (std::uint8_t& b : tmem) {
        state = state * 1664525u + 1013904223u;
        b = std::uint8_t(state >> 24);
    }
    // 16 × 16 RGBA16 texels from TMEM address 0, 32 bytes a row.
    Prism::LoadTile loadTile;
    loadTile.fmt = 0;
    loadTile.siz = 2;
    loadTile.line = 4;
    loadTile.lrs = loadTile.lrt = (SpriteSize - 1) * 4;
    test_support::texel::DecodeParams decode;
    decode.width = decode.height = SpriteSize;
    decode.siz = 2;
    decode.stride = 32;
    constexpr std::uint64_t decodedHash = 0x7E3A0001, rawHash = 0x7E3A0002;
    textureCache->queueGPUUploadTMEM(decodedHash, 1, tmem.data(), 4096, SpriteSize, SpriteSize, 0, loadTile, true);
    textureCache->queueGPUUploadTMEM(rawHash, 1, tmem.data(), 4096, SpriteSize, SpriteSize, 0, loadTile, false);
    textureCache->waitForGPUUploads();
    const auto texel = [&](std::uint32_t u, std::uint32_t v) {
        const test_support::Rgba8 c = test_support::texel::decodeTexel(tmem, decode, u, v);
        return std::array<std::uint8_t, 4>{c.r, c.g, c.b, c.a};
    };

    struct Case {
        const char* name;
        std::uint64_t hash;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"decoded", decodedHash, 0},
        {"decoded, overflowing texture memory", decodedHash, tmemOverflow},
        {"decoded, dynamic tiles", decodedHash, dynamicTiles},
        {"raw, overflowing texture memory", rawHash, tmemOverflow},
        {"raw, dynamic tiles", rawHash, dynamicTiles},
    };
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    const Scale& s = scales()[0];
    for (const Case& c : cases) {
        Prism::Workload w;
        buildWorkload(w);
        // The sprite's tile reads the texture's bytes as it was loaded.
        interop::RDPTile& tile = w.drawData.rdpTiles.back();
        tile.fmt = 0;
        tile.siz = 2;
        tile.stride = 32;
        tile.address = 0;
        w.drawData.callTiles.back().tmemHashOrID = c.hash;
        Prism::FramebufferPair& pair = w.currentFramebufferPair();
        Prism::GameCall& sprite = pair.projections[pair.projectionCount - 1].gameCalls[0];
        sprite.shaderDesc.flags |= c.flags;
        w.drawData.renderParams.back().flags |= c.flags;
        const Frame frame = render(renderer, w, s, true);
        EXPECT_GT(expectSpriteTexels(c.name, frame.pixels, frame.width, spriteViewport(s), texel), 100) << c.name;
    }
    const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
    EXPECT_TRUE(messages.empty()) << messages;
}

}  // namespace

namespace {

// With 4 samples a pixel the pair is recorded into multisampled targets with
// the renderer's sample pattern and resolved: each sample at its standard
// position takes the colour of the last draw covering it, so an edge pixel
// holds k/4 of a triangle's colour.
TEST_F(FramebufferRendererGpuTest, FourSamplesResolveToTheCoveredShareOfEachPixel) {
    // The texture cache holds the shader library it was made with.
    textureCache.reset();
    environment = fbr_test::sharedRasterEnvironment(rhi_test::testDevice().renderInterface.get(), device, 4);
    ASSERT_EQ(environment->multisampling().sampleCount, 4u);
    textureCache = std::make_unique<Prism::TextureCache>(worker.get(), copyWorker.get(), 1, environment->library());
    cacheSpriteTexture(SpriteHash, 0);
    Prism::Workload w;
    buildWorkload(w);
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    for (const Scale& s : {scales()[0], scales()[1]}) {
        const Frame frame = render(renderer, w, s, true);
        const auto expected = expectedFrame(s, frame.width, frame.height, 5, fourSamplePositions());
        expectFrame(s.name, frame.pixels, expected, frame.width);
        // The edges are where the samples differ from the pixel centres.
        const auto centres = expectedFrame(s, frame.width, frame.height, 5);
        int partial = 0;
        for (std::size_t i = 0; i < expected.size(); i++) partial += expected[i] != centres[i] ? 1 : 0;
        EXPECT_GT(partial, 100) << s.name;
        EXPECT_GT(expectSpriteTexels(s.name, frame.pixels, frame.width, spriteViewport(s), 0), 0) << s.name;
    }
    EXPECT_TRUE(renderer.warning.empty()) << renderer.warning;
}

}  // namespace

namespace {

// The test device as the raster shader cache sees it, except that the
// graphics pipelines the predicate picks fail as the device fails them: the
// object comes back, its Vulkan pipeline is null. The predicate sees the
// module of the pipeline's pixel program (the code its shader was made from)
// and the description.
class FailingPipelineDevice : public rhi::RenderDevice {
public:
    using Predicate = std::function<bool(const void* pixelModule, const rhi::RenderGraphicsPipelineDesc& desc)>;

    FailingPipelineDevice(rhi::RenderDevice* real, Predicate fails) : real(real), fails(std::move(fails)) {}

    std::unique_ptr<rhi::RenderShader> createShader(const void* data, std::uint64_t size, const char* entry,
                                                    rhi::RenderShaderFormat format) override {
        std::unique_ptr<rhi::RenderShader> shader = real->createShader(data, size, entry, format);
        std::lock_guard<std::mutex> lock(mutex);
        modules[shader.get()] = data;
        return shader;
    }
    std::unique_ptr<rhi::RenderPipeline> createGraphicsPipeline(const rhi::RenderGraphicsPipelineDesc& desc) override {
        std::unique_ptr<rhi::RenderPipeline> pipeline = real->createGraphicsPipeline(desc);
        std::lock_guard<std::mutex> lock(mutex);
        const auto module = modules.find(desc.pixelShader);
        if (fails(module != modules.end() ? module->second : nullptr, desc)) {
            auto* vulkan = static_cast<rhi::VulkanGraphicsPipeline*>(pipeline.get());
            vkDestroyPipeline(vulkan->device->vk, vulkan->vk, nullptr);
            vulkan->vk = VK_NULL_HANDLE;
            failures++;
        }
        return pipeline;
    }
    int failureCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return failures;
    }

    std::unique_ptr<rhi::RenderDescriptorSet> createDescriptorSet(const rhi::RenderDescriptorSetDesc& desc) override {
        return real->createDescriptorSet(desc);
    }
    std::unique_ptr<rhi::RenderSampler> createSampler(const rhi::RenderSamplerDesc& desc) override {
        return real->createSampler(desc);
    }
    std::unique_ptr<rhi::RenderPipeline> createComputePipeline(const rhi::RenderComputePipelineDesc& desc) override {
        return real->createComputePipeline(desc);
    }
    std::unique_ptr<rhi::RenderPipeline> createRaytracingPipeline(const rhi::RenderRaytracingPipelineDesc& desc,
                                                                  const rhi::RenderPipeline* previous) override {
        return real->createRaytracingPipeline(desc, previous);
    }
    std::unique_ptr<rhi::RenderCommandQueue> createCommandQueue(rhi::RenderCommandListType type) override {
        return real->createCommandQueue(type);
    }
    std::unique_ptr<rhi::RenderBuffer> createBuffer(const rhi::RenderBufferDesc& desc) override {
        return real->createBuffer(desc);
    }
    std::unique_ptr<rhi::RenderTexture> createTexture(const rhi::RenderTextureDesc& desc) override {
        return real->createTexture(desc);
    }
    std::unique_ptr<rhi::RenderAccelerationStructure> createAccelerationStructure(
        const rhi::RenderAccelerationStructureDesc& desc) override {
        return real->createAccelerationStructure(desc);
    }
    std::unique_ptr<rhi::RenderPool> createPool(const rhi::RenderPoolDesc& desc) override {
        return real->createPool(desc);
    }
    std::unique_ptr<rhi::RenderPipelineLayout> createPipelineLayout(const rhi::RenderPipelineLayoutDesc& desc) override {
        return real->createPipelineLayout(desc);
    }
    std::unique_ptr<rhi::RenderCommandFence> createCommandFence() override { return real->createCommandFence(); }
    std::unique_ptr<rhi::RenderCommandSemaphore> createCommandSemaphore() override {
        return real->createCommandSemaphore();
    }
    std::unique_ptr<rhi::RenderFramebuffer> createFramebuffer(const rhi::RenderFramebufferDesc& desc) override {
        return real->createFramebuffer(desc);
    }
    std::unique_ptr<rhi::RenderQueryPool> createQueryPool(std::uint32_t queryCount) override {
        return real->createQueryPool(queryCount);
    }
    void setBottomLevelASBuildInfo(rhi::RenderBottomLevelASBuildInfo& info, const rhi::RenderBottomLevelASMesh* meshes,
                                   std::uint32_t meshCount, bool fastBuild, bool fastTrace) override {
        real->setBottomLevelASBuildInfo(info, meshes, meshCount, fastBuild, fastTrace);
    }
    void setTopLevelASBuildInfo(rhi::RenderTopLevelASBuildInfo& info, const rhi::RenderTopLevelASInstance* instances,
                                std::uint32_t instanceCount, bool fastBuild, bool fastTrace) override {
        real->setTopLevelASBuildInfo(info, instances, instanceCount, fastBuild, fastTrace);
    }
    void setShaderBindingTableInfo(rhi::RenderShaderBindingTableInfo& info, const rhi::RenderShaderBindingGroups& groups,
                                   const rhi::RenderPipeline* pipeline, rhi::RenderDescriptorSet** sets,
                                   std::uint32_t setCount) override {
        real->setShaderBindingTableInfo(info, groups, pipeline, sets, setCount);
    }
    const rhi::RenderDeviceCapabilities& getCapabilities() const override { return real->getCapabilities(); }
    const rhi::RenderDeviceDescription& getDescription() const override { return real->getDescription(); }
    std::uint32_t getSampleCountsSupported(rhi::RenderFormat format) const override {
        return real->getSampleCountsSupported(format);
    }
    bool beginCapture() override { return real->beginCapture(); }
    bool endCapture() override { return real->endCapture(); }

private:
    rhi::RenderDevice* real;
    Predicate fails;
    std::mutex mutex;
    std::map<const rhi::RenderShader*, const void*> modules;
    int failures = 0;
};

class FailedPipelineTest : public FramebufferRendererGpuTest {
protected:
    // Outlives the environment built on it (the base tears that down).
    std::unique_ptr<FailingPipelineDevice> failingDevice;
};

// The lines of captured standard error that contain `text`.
int linesContaining(const std::string& captured, const std::string& text) {
    int count = 0;
    std::istringstream lines(captured);
    for (std::string line; std::getline(lines, line);) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

int differingPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int count = 0;
    for (std::size_t i = 0; i + 4 <= std::min(a.size(), b.size()); i += 4) {
        count += std::memcmp(&a[i], &b[i], 4) != 0 ? 1 : 0;
    }
    return count;
}

// The device fails the ubershader's pipeline 3 (depth test and write) and
// its dither-noise add and subtract-negative pipelines: the ubershader keeps
// none of them. The triangles that need pipeline 3 are not drawn; a sprite
// asking for noise is drawn without its noise pass (the subtract pipeline,
// which exists, is not drawn alone), exactly as with noise off; nothing empty
// is bound, so the validation layer stays quiet; and each missing pipeline is
// reported by one line, however many frames skip it. With every pipeline
// there, the triangles and the noise show.
TEST_F(FailedPipelineTest, DrawsNeedingAFailedPipelineAreSkippedWithOneLine) {
    cacheSpriteTexture(SpriteHash, 0);
    Prism::Workload w;
    buildWorkload(w);
    // The sprite (the last call) dithers with noise and neither reads nor
    // writes depth: it takes the noise pass.
    constexpr std::uint32_t NoiseDither = 2u << 6;
    Prism::GameCall& sprite = w.fbPairs[0].projections[2].gameCalls[0];
    sprite.shaderDesc.omH |= NoiseDither;
    sprite.callDesc.otherMode.H |= NoiseDither;
    w.drawData.renderParams.back().omH |= NoiseDither;
    // A pixel of triangle B alone, in native pixels.
    const double bx = (TriangleB.a.x + TriangleB.b.x + TriangleB.c.x) / 3.0;
    const double by = (TriangleB.a.y + TriangleB.b.y + TriangleB.c.y) / 3.0;
    // Whether that pixel of the frame holds the colour, each channel within 1
    // step as the frame comparisons allow.
    const auto pixelOfBIs = [&](const Frame& frame, const Scale& s, const Color& color) {
        const std::size_t x = std::size_t(bx * s.scale.x), y = std::size_t(by * s.scale.y);
        const std::uint8_t* p = &frame.pixels[(y * frame.width + x) * 4];
        const std::array<std::uint8_t, 4> expected = quantized(color);
        for (int c = 0; c < 4; c++) {
            if (std::abs(int(p[c]) - int(expected[c])) > 1) {
                return false;
            }
        }
        return true;
    };

    {
        // Every pipeline there: triangle B is drawn, the negative noise
        // darkens the sprite.
        Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                            environment->library());
        const Frame plain = render(renderer, w, scales()[0], true);
        EXPECT_TRUE(pixelOfBIs(plain, scales()[0], shaded(TriangleB, 0)));
        postBlendNoise = postBlendNoiseNegative = true;
        testing::internal::CaptureStderr();
        const Frame noisy = render(renderer, w, scales()[0], true);
        const std::string captured = testing::internal::GetCapturedStderr();
        EXPECT_GT(differingPixels(plain.pixels, noisy.pixels), 20);
        EXPECT_EQ(linesContaining(captured, "raster ubershader"), 0) << captured;
        postBlendNoise = postBlendNoiseNegative = false;
    }

    textureCache.reset();
    failingDevice = std::make_unique<FailingPipelineDevice>(
        device, [](const void* module, const rhi::RenderGraphicsPipelineDesc& desc) {
            if (module == PostBlendDitherNoiseAddPSBlobSPIRV || module == PostBlendDitherNoiseSubNegativePSBlobSPIRV) {
                return true;
            }
            // Pipeline 3: depth compared (less) and written, coverage not added.
            return module == RasterPSDynamicBlobSPIRV && desc.depthEnabled &&
                   desc.depthFunction == rhi::RenderComparisonFunction::LESS && desc.depthWriteEnabled &&
                   desc.renderTargetBlend[0].dstBlendAlpha != rhi::RenderBlend::ONE;
        });
    // Built for this test alone: its ubershader lacks pipelines.
    environment = fbr_test::SharedRasterEnvironment(new fbr_test::RasterEnvironment(
        rhi_test::testDevice().renderInterface.get(), device, 1, failingDevice.get()));
    EXPECT_EQ(failingDevice->failureCount(), 3);
    textureCache = std::make_unique<Prism::TextureCache>(worker.get(), copyWorker.get(), 1, environment->library());
    cacheSpriteTexture(SpriteHash, 0);
    const Prism::RasterShaderUber* uber = environment->cache()->getGPUShaderUber();
    ASSERT_NE(uber, nullptr);
    EXPECT_EQ(uber->getPipeline(true, true, false), nullptr);
    EXPECT_EQ(uber->postBlendDitherNoiseAddPipeline, nullptr);
    EXPECT_EQ(uber->postBlendDitherNoiseSubNegativePipeline, nullptr);
    ASSERT_NE(uber->postBlendDitherNoiseSubPipeline, nullptr);
    EXPECT_TRUE(uber->postBlendDitherNoiseSubPipeline->isValid());

    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    std::string captured;
    for (const Scale& s : {scales()[0], scales()[1]}) {
        SCOPED_TRACE(s.name);
        postBlendNoise = postBlendNoiseNegative = false;
        testing::internal::CaptureStderr();
        const Frame plain = render(renderer, w, s, true);
        EXPECT_TRUE(pixelOfBIs(plain, s, Background));
        postBlendNoise = true;
        for (const bool negative : {true, false, true, false}) {
            postBlendNoiseNegative = negative;
            const Frame frame = render(renderer, w, s, true);
            EXPECT_EQ(differingPixels(plain.pixels, frame.pixels), 0) << (negative ? "negative noise" : "noise");
        }
        captured += testing::internal::GetCapturedStderr();
    }
    const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
    EXPECT_TRUE(messages.empty()) << messages;
    EXPECT_EQ(linesContaining(captured, "no pipeline 3 (depth test 1, depth write 1, coverage add 0)"), 1) << captured;
    EXPECT_EQ(linesContaining(captured, "dither-noise add pipeline"), 1) << captured;
    EXPECT_EQ(linesContaining(captured, "dither-noise subtract-negative pipeline"), 1) << captured;
    EXPECT_EQ(linesContaining(captured, "raster ubershader"), 3) << captured;
}

}  // namespace
