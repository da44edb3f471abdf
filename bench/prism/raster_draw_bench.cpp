// A 1280x720 textured modulate with alpha blend (a 64x64 texture times the
// shade colour, blended over the target, eight full-screen quads), drawn with
// the description's specialised pipeline and with the ubershader's pipeline
// for it, timed on the GPU with timestamps in one command list (goal: the
// specialised pipeline at least 2 times faster). Reports both times in
// nanoseconds per run and their ratio (ubershader / specialised).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "prism/interop.hpp"
#include "prism_framebuffer_renderer_sets.hpp"
#include "prism_raster_shader.hpp"
#include "prism_raster_shader_uber.hpp"
#include "prism_shader_library.hpp"
#include "rhi/rhi_builders.h"

using namespace rhi;

namespace {

// Prepares a Vulkan device, both pipelines and all draw inputs once, then records the two draws in
// one command list per iteration and compares their timestamps. Gpu owns all the objects, and
// gpu() builds the shared instance on first use, leaving its device null if setup fails. Both
// draws go through drawWith with the same layout, descriptor sets and vertices, so the pipeline is
// the only thing that differs. Each submission is waited for before the results are read and the
// list is recorded again.
constexpr uint32_t Width = 1280;
constexpr uint32_t Height = 720;
// The quads cover the same area, so one run shades 1280 x 720 x 8 = 7,372,800 pixels, each quad
// blending over the one before.
constexpr uint32_t Quads = 8;

// One cycle, (texel 0 - 0) x shade + 0 in colour and alpha; force blend
// with pixel x combined alpha + memory x (1 - alpha).
Prism::ShaderDescription texturedModulate() {
    // This description is used twice, to build the specialised pipeline and as the content of the
    // DynamicRenderParams buffer. Both uses must come from here, or the two draws would no longer
    // do the same work.
    Prism::ShaderDescription d;
    d.ccL = (1u << 5) | 4u;
    d.ccH = (15u << 24) | (7u << 6) | (1u << 21) | (7u << 3) | (4u << 18) | (7u << 0);
    d.omL = (1u << 22) | (1u << 14);
    d.omH = 2u << 12;  // bilinear texture filter
    d.flags = (1u << 3) | (1u << 17);
    return d;
}

// The interface and device are declared first because members are destroyed in reverse order,
// which releases the objects made from the device before the device itself.
struct Gpu {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderQueryPool> queries;
    std::unique_ptr<Prism::ShaderLibrary> library;
    std::unique_ptr<Prism::RasterShaderUber> uber;
    Prism::OptimizerCacheSPIRV optimizerCache;
    std::unique_ptr<Prism::RasterShader> specialised;
    std::unique_ptr<Prism::FramebufferRendererDescriptorCommonSet> commonSet;
    std::unique_ptr<RenderDescriptorSetBase> textureSet, tmemSet, framebufferSet;
    std::unique_ptr<RenderTexture> texture, tmem, target, depth;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    // Keeps each uploaded buffer alive, since the descriptor sets and vertex views refer to them
    // without owning them.
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    RenderVertexBufferView views[3];

    // Copies the data into a new upload buffer and returns a pointer that Gpu still owns. The
    // pointer stays valid when the vector grows, because only the unique_ptrs move. The flags must
    // name the buffer's later use, such as VERTEX or STORAGE; the texel copy source passes 0.
    RenderBuffer *upload(const void *data, size_t size, uint32_t flags) {
        buffers.push_back(device->createBuffer(RenderBufferDesc::UploadBuffer(size, flags)));
        std::memcpy(buffers.back()->map(), data, size);
        buffers.back()->unmap();
        return buffers.back().get();
    }

    // Returns false when there is no interface or device, when the optimizer cache does not start,
    // or when either pipeline is null at the end. The order matters: the ubershader comes before
    // the specialised shader, which borrows its layout, and the texture upload finishes before the
    // descriptors are written.
    bool setUp() {
        renderInterface = CreateVulkanInterface(nullptr);
        device = renderInterface ? renderInterface->createDevice("") : nullptr;
        if (device == nullptr || !optimizerCache.initialize()) {
            return false;
        }
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        // Two timestamps for each pipeline, one before and one after its draws.
        queries = device->createQueryPool(4);
        library = std::make_unique<Prism::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        const RenderMultisampling one;
        uber = std::make_unique<Prism::RasterShaderUber>(device.get(), RenderShaderFormat::SPIRV, one, *library, 8);
        // Waits here so that the pipeline check at the end of setUp sees finished pipelines and no
        // creation work overlaps the timed draws.
        uber->waitForPipelineCreation();
        // Taking the ubershader's layout lets one group of descriptor sets and push constants
        // serve both pipelines. The ubershader must therefore live as long as this shader is used.
        specialised = std::make_unique<Prism::RasterShader>(device.get(), texturedModulate(), uber->pipelineLayout.get(),
                                                            RenderShaderFormat::SPIRV, one, &optimizerCache);

        commonSet = std::make_unique<Prism::FramebufferRendererDescriptorCommonSet>(
            library->samplerLibrary, device->getCapabilities().raytracing, device.get());
        textureSet = std::make_unique<RenderDescriptorSetBase>();
        textureSet->begin();
        textureSet->addTexture(0, 8192);
        textureSet->end(true, 1);
        textureSet->create(device.get());
        // The texture-memory images the ubershader can read: one, unused by
        // the benchmark's description.
        tmemSet = std::make_unique<RenderDescriptorSetBase>();
        tmemSet->begin();
        tmemSet->addTexture(0, 8192);
        tmemSet->end(true, 1);
        tmemSet->create(device.get());
        // The framebuffer parameters the ubershader reads for texture LOD.
        framebufferSet = std::make_unique<RenderDescriptorSetBase>();
        framebufferSet->begin();
        framebufferSet->addConstantBuffer(0);
        framebufferSet->addTexture(1);
        framebufferSet->addTexture(2);
        framebufferSet->end();
        framebufferSet->create(device.get());
        // No texels are uploaded to this image. It only needs to exist and be in the layout its
        // descriptor states.
        RenderTextureDesc tmemDesc;
        tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
        tmemDesc.width = 4096;
        tmemDesc.height = 1;
        tmemDesc.depth = 1;
        tmemDesc.mipLevels = 1;
        tmemDesc.arraySize = 1;
        tmemDesc.format = RenderFormat::R8_UINT;
        tmem = device->createTexture(tmemDesc);

        // A 64x64 texture of a checker pattern with varying alpha.
        std::vector<uint8_t> texels(64 * 64 * 4);
        for (uint32_t i = 0; i < 64 * 64; i++) {
            // The column is i % 64 and the row i / 64, which gives squares of 8 x 8 texels: i = 0
            // gives 40, i = 8 gives 230, and i = 520 (column 8, row 8) gives 40 again.
            const uint8_t v = ((i % 64) / 8 + (i / 64) / 8) % 2 ? 230 : 40;
            texels[i * 4 + 0] = v;
            texels[i * 4 + 1] = uint8_t(255 - v);
            texels[i * 4 + 2] = uint8_t(i % 256);
            // Alpha rises with the row from 64 to 190, so it fits a byte and no texel is fully
            // clear or opaque.
            texels[i * 4 + 3] = uint8_t(64 + (i / 64) * 2);
        }
        texture = device->createTexture(RenderTextureDesc::Texture2D(64, 64, 1, RenderFormat::R8G8B8A8_UNORM));
        RenderBuffer *texelUpload = upload(texels.data(), texels.size(), 0);
        target = device->createTexture(RenderTextureDesc::Texture2D(Width, Height, 1, RenderFormat::R8G8B8A8_UNORM,
                                                                    RenderTextureFlag::RENDER_TARGET));
        depth = device->createTexture(RenderTextureDesc::Texture2D(Width, Height, 1, RenderFormat::D32_FLOAT,
                                                                   RenderTextureFlag::DEPTH_TARGET));
        const RenderTexture *colors[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colors;
        framebufferDesc.colorAttachmentsCount = 1;
        framebufferDesc.depthAttachment = depth.get();
        framebuffer = device->createFramebuffer(framebufferDesc);
        list->begin();
        // The image must be in the copy layout before the copy is recorded, and it leaves that
        // layout in the barriers that follow.
        RenderTextureBarrier toDest = {texture.get(), RenderTextureLayout::COPY_DEST};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        // Rows are packed without padding: 64 texels of 4 bytes make 256 bytes a row and 16,384
        // bytes in all, the size of the upload.
        list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                                RenderTextureCopyLocation::PlacedFootprint(texelUpload, RenderFormat::R8G8B8A8_UNORM, 64, 64, 1, 64));
        // Moves all four images to the layouts the draws use. drawWith records no barriers, so the
        // images have to stay in these layouts for the whole benchmark.
        RenderTextureBarrier barriers[4] = {{texture.get(), RenderTextureLayout::SHADER_READ},
                                            {tmem.get(), RenderTextureLayout::SHADER_READ},
                                            {target.get(), RenderTextureLayout::COLOR_WRITE},
                                            {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        list->barriers(RenderBarrierStage::ALL, nullptr, 0, barriers, 4);
        list->end();
        const RenderCommandList *lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // The same list is recorded again by the benchmark, which is allowed only once the GPU has
        // finished with it.
        queue->waitForCommandFence(fence.get());
        textureSet->descriptorSet->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ);
        tmemSet->descriptorSet->setTexture(0, tmem.get(), RenderTextureLayout::SHADER_READ);

        // The draw's records: one call, one tile of the 64x64 texture.
        const Prism::ShaderDescription d = texturedModulate();
        interop::RDPParams rdp = {};
        interop::RDPTile tile = {};
        tile.siz = 2;
        tile.shifts = tile.shiftt = 1.0f;
        // The 64 here and in textureDimensions below is the size of the texture created above;
        // change them together.
        tile.masks = tile.maskt = 64;
        tile.lrs = tile.lrt = 252.0f;
        interop::GPUTile gpuTile = {};
        gpuTile.tcScale = gpuTile.ulScale = {1.0f, 1.0f};
        gpuTile.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
        gpuTile.textureDimensions = {64.0f, 64.0f, 1.0f};
        const interop::RenderIndices indices = {0, 0, 0, 1, 0};
        const interop::FrameParams frame = {0, 0, 1.0f};
        // Each structured view uses the size of its record as the stride, and each buffer holds
        // exactly one record.
        const RenderBufferStructuredView rdpView = {sizeof(rdp), 0}, tileView = {sizeof(tile), 0},
                                         gpuTileView = {sizeof(gpuTile), 0}, indexView = {sizeof(indices), 0},
                                         paramsView = {sizeof(d), 0};
        RenderDescriptorSet *set = commonSet->descriptorSet.get();
        set->setBuffer(commonSet->frParams, upload(&frame, sizeof(frame), RenderBufferFlag::CONSTANT), sizeof(frame));
        set->setBuffer(commonSet->instanceRDPParams, upload(&rdp, sizeof(rdp), RenderBufferFlag::STORAGE), sizeof(rdp), &rdpView);
        set->setBuffer(commonSet->RDPTiles, upload(&tile, sizeof(tile), RenderBufferFlag::STORAGE), sizeof(tile), &tileView);
        set->setBuffer(commonSet->GPUTiles, upload(&gpuTile, sizeof(gpuTile), RenderBufferFlag::STORAGE), sizeof(gpuTile),
                       &gpuTileView);
        set->setBuffer(commonSet->instanceRenderIndices, upload(&indices, sizeof(indices), RenderBufferFlag::STORAGE),
                       sizeof(indices), &indexView);
        set->setBuffer(commonSet->DynamicRenderParams, upload(&d, sizeof(d), RenderBufferFlag::STORAGE), sizeof(d), &paramsView);
        interop::FramebufferParams framebufferParams = {};
        framebufferParams.resolution = {float(Width), float(Height)};
        framebufferParams.resolutionScale = {1.0f, 1.0f};
        framebufferSet->descriptorSet->setBuffer(
            0, upload(&framebufferParams, sizeof(framebufferParams), RenderBufferFlag::CONSTANT), sizeof(framebufferParams));

        // A full-screen quad: texture coordinates 0 to 320 texels across.
        const float positions[6][4] = {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {1, 1, 0.5f, 1},
                                       {-1, -1, 0.5f, 1}, {1, 1, 0.5f, 1},  {-1, 1, 0.5f, 1}};
        // The coordinates span 320 texels over 1280 pixels and 240 over 720, so a texel covers 4 x
        // 3 pixels. The 64-texel pattern spans the width five times and the height 3.75 times.
        const float uvs[6][2] = {{0, 0}, {320, 0}, {320, 240}, {0, 0}, {320, 240}, {0, 240}};
        // The two corners shared by the triangles repeat their colours, so the shade has no step
        // along the diagonal. Shade alpha lies between 0.5 and 0.9, which with the texel alpha
        // gives a combined alpha of about 0.13 to 0.67, so each pixel really blends with the
        // target.
        const float colorsPerVertex[6][4] = {{1, 0.8f, 0.6f, 0.7f}, {0.6f, 1, 0.8f, 0.5f}, {0.8f, 0.6f, 1, 0.9f},
                                             {1, 0.8f, 0.6f, 0.7f}, {0.8f, 0.6f, 1, 0.9f},  {0.7f, 0.7f, 0.7f, 0.6f}};
        // The order of positions, texture coordinates and colours has to match
        // Prism::RasterInputSlots, which is passed with these views.
        views[0] = {upload(positions, sizeof(positions), RenderBufferFlag::VERTEX), sizeof(positions)};
        views[1] = {upload(uvs, sizeof(uvs), RenderBufferFlag::VERTEX), sizeof(uvs)};
        views[2] = {upload(colorsPerVertex, sizeof(colorsPerVertex), RenderBufferFlag::VERTEX), sizeof(colorsPerVertex)};
        // Asks for the same ubershader variant as the timed draw, so a missing pipeline is
        // reported here rather than bound later.
        return specialised->pipeline != nullptr && uber->getPipeline(false, false, false) != nullptr;
    }

    // Expects a list that has begun. It sets all the state it needs itself, so the second draw
    // does not depend on what the first one left bound.
    void drawWith(const RenderPipeline *pipeline) {
        list->setFramebuffer(framebuffer.get());
        const RenderViewport viewport = {0, 0, float(Width), float(Height), 0, 1};
        const RenderRect scissor = {0, 0, int32_t(Width), int32_t(Height)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        // The ubershader's layout is right for either pipeline, as the specialised one was created
        // with it.
        list->setGraphicsPipelineLayout(uber->pipelineLayout.get());
        list->setGraphicsDescriptorSet(commonSet->descriptorSet.get(), 0);
        list->setGraphicsDescriptorSet(textureSet->descriptorSet.get(), 1);
        list->setGraphicsDescriptorSet(tmemSet->descriptorSet.get(), 2);
        list->setGraphicsDescriptorSet(framebufferSet->descriptorSet.get(), 3);
        list->setVertexBuffers(0, views, 3, Prism::RasterInputSlots);
        list->setPipeline(pipeline);
        interop::RasterParams push = {};
        push.screenScale = {1.0f, 1.0f};
        list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
        for (uint32_t i = 0; i < Quads; i++) {
            list->drawInstanced(6, 1, 0, 0);
        }
        // Unbinds the framebuffer so that the closing timestamp is written outside it.
        list->setFramebuffer(nullptr);
    }
};

// The instance is held by a plain pointer and never destroyed, so no GPU objects are torn down at
// program exit.
Gpu &gpu() {
    static Gpu *shared = [] {
        auto *created = new Gpu();
        if (!created->setUp()) {
            // A null device is the sign of failure. The caller must test it before touching any
            // other member, since setUp may have stopped halfway.
            created->device.reset();
        }
        return created;
    }();
    return *shared;
}

// The time the benchmark library prints covers recording, submission and waiting for both draws
// together. The comparison is in the counters, which come from the GPU timestamps alone.
void BM_TexturedModulateSpecialisedVsUbershader(benchmark::State &state) {
    Gpu &g = gpu();
    if (g.device == nullptr) {
        state.SkipWithError("no Vulkan device or pipeline");
        return;
    }
    double specialisedTime = 0.0;
    double uberTime = 0.0;
    for (auto _ : state) {
        g.list->begin();
        // Vulkan requires queries to be reset before they are written again, so this is done in
        // each iteration's list, ahead of the first timestamp.
        g.list->resetQueryPool(g.queries.get(), 0, 4);
        g.list->writeTimestamp(g.queries.get(), 0);
        g.drawWith(g.specialised->pipeline.get());
        g.list->writeTimestamp(g.queries.get(), 1);
        // A second timestamp between the draws keeps the gap out of both times. With results 100,
        // 600, 620 and 2120 the specialised draw took 500, the ubershader 1500, and the ratio is
        // 3.
        g.list->writeTimestamp(g.queries.get(), 2);
        g.drawWith(g.uber->getPipeline(false, false, false));
        g.list->writeTimestamp(g.queries.get(), 3);
        g.list->end();
        const RenderCommandList *lists[] = {g.list.get()};
        g.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, g.fence.get());
        // The results may be fetched only after the fence, when all four timestamps have been
        // written.
        g.queue->waitForCommandFence(g.fence.get());
        g.queries->queryResults();
        const uint64_t *t = g.queries->getResults();
        // The values are added up as nanoseconds without conversion. The subtraction is unsigned,
        // so each end must not come before its start.
        specialisedTime += double(t[1] - t[0]);
        uberTime += double(t[3] - t[2]);
    }
    // kAvgIterations divides the sum by the number of iterations when the report is made, so the
    // sum is passed undivided.
    state.counters["specialised_ns"] = benchmark::Counter(specialisedTime, benchmark::Counter::kAvgIterations);
    state.counters["ubershader_ns"] = benchmark::Counter(uberTime, benchmark::Counter::kAvgIterations);
    // A ratio of the two sums, so longer iterations weigh more than in a mean of separate ratios.
    // It is 0 when no specialised time was measured, which avoids a division by zero.
    state.counters["ratio"] = specialisedTime > 0.0 ? uberTime / specialisedTime : 0.0;
}
// The millisecond unit applies to the library's own time column; the two time counters stay in
// nanoseconds.
BENCHMARK(BM_TexturedModulateSpecialisedVsUbershader)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
