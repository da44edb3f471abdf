// A synthetic frame (2,000 flat-shaded triangles in 200 calls and 200 textured
// 16 x 16 rectangles) through the whole framebuffer-renderer path, from the
// frame's reset to the wait for the GPU, beside the same draws recorded
// directly with the render interface (one pipeline, the same sets, vertex
// buffers uploaded once, 400 draws) and waited for, at scales 1, 2 and 4 of a
// 320 x 240 picture, on the machine's Vulkan device, in one run.
//
// Both roads run in every iteration. Counters: microseconds per frame of each
// road and their ratio (goal: 1.1 or less), and the CPU recording alone of
// each (the renderer's add, end, set-up and framebuffer recording beside the
// raw list's recording; goal: 1.5 or less).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "prism/interop.hpp"
#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_framebuffer_renderer.hpp"
#include "prism/prism_render_target.hpp"
#include "prism/prism_render_target_manager.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_texture.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_workload.hpp"
#include "prism_framebuffer_renderer_sets.hpp"
#include "prism_raster_shader.hpp"
#include "prism_raster_shader_cache.hpp"
#include "prism_raster_shader_uber.hpp"
#include "prism_shader_library.hpp"
#include "raster_environment.hpp"
#include "rhi_test_device.hpp"
#include "workload_builder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The native size is counted in whole pixels. The workload's fixed-point rectangles multiply it by
// 4, and Targets multiplies it by the scale under test.
constexpr std::uint32_t NativeWidth = 320;
constexpr std::uint32_t NativeHeight = 240;
// 200 calls of 10 triangles take vertices 0 to 5,999. The 200 rectangles follow with six each,
// 6,000 to 7,199. rawFrame recomputes these offsets from the same constants, so both roads change
// together.
constexpr std::uint32_t TriangleCalls = 200;
constexpr std::uint32_t TrianglesPerCall = 10;
constexpr std::uint32_t RectangleCalls = 200;
constexpr std::uint32_t SpriteSize = 16;
// Joins the rectangles' tiles to the sprite: buildWorkload gives it to each tile, and setUp files
// the texture in the cache under it. The two uses must agree.
constexpr std::uint64_t SpriteHash = 0x5157A7E;

// (0 − 0) × 0 + d in colour and alpha, both cycles.
constexpr std::uint32_t combinerL(std::uint32_t) { return (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u; }
// Fills three-bit fields, so d must stay below 8. It lands at bits 15, 9, 6 and 0, the added term
// of both colour and alpha in both cycles; the remaining fields are fixed. Triangles pass 4 and
// textured rectangles pass 1.
constexpr std::uint32_t combinerH(std::uint32_t d) {
    return (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (d << 15) | (7u << 12) | (d << 9) | (d << 6) | (7u << 3) | d;
}
constexpr std::uint32_t FlagTexture0 = 1u << 17;

// A linear congruential step that advances the caller's seed in place and relies on unsigned wrap
// at 32 bits. The low eight bits are dropped because they repeat with short periods in such a
// generator, which leaves a value below 2^24. A fixed starting seed gives the same frame in each
// run.
std::uint32_t nextRandom(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

Prism::GameCall& addCall(Prism::Workload& w, Prism::Projection& projection) {
    return fbr_test::appendCall(w, projection, NativeWidth, NativeHeight);
}

void describe(Prism::Workload& w, Prism::GameCall& call, std::uint32_t d, std::uint32_t flags) {
    fbr_test::describeCall(w, call, combinerL(d), combinerH(d), 0, 0, flags);
}

// Adds four position floats, two texture coordinates and four colour floats. The three arrays must
// grow in step, because one vertex index addresses them all. Red rises with shade while green
// falls, so calls with different shades differ in colour.
void appendVertex(Prism::Workload& w, float x, float y, float u, float v, float shade) {
    w.drawData.triPositions.insert(w.drawData.triPositions.end(), {x, y, 0.5f, 1.0f});
    w.drawData.triTexcoords.insert(w.drawData.triTexcoords.end(), {u, v});
    w.drawData.triColors.insert(w.drawData.triColors.end(), {shade, 1.0f - shade, 0.5f, 1.0f});
}

// The frame: one pair, a projection of 200 ten-triangle calls and one of 200
// textured rectangles, each with its own tile of the cached sprite.
void buildWorkload(Prism::Workload& w) {
    w.begin(1);
    w.addFramebufferPair(0x100000, 0, 3, NativeWidth, 0x200000);
    Prism::FramebufferPair& pair = w.currentFramebufferPair();
    // Edges are in quarter pixels, hence the factor 4: 320 x 240 becomes 1280 x 960.
    const Prism::FixedRect whole(0, 0, NativeWidth * 4, NativeHeight * 4);
    pair.drawColorRect = whole;
    std::uint32_t seed = 29;
    // Index of the next call's first vertex. It runs on from the triangles into the rectangles,
    // the order in which rawFrame walks the same vertex buffers.
    std::uint32_t vertex = 0;

    // changeProjection returns the index of the projection, so the reference is taken only after
    // that call. The triangle reference is not used again once the rectangle projection is
    // requested.
    Prism::Projection& triangles = pair.projections[pair.changeProjection(0, Prism::Projection::Type::Triangle)];
    triangles.scissorRect = whole;
    for (std::uint32_t i = 0; i < TriangleCalls; i++) {
        Prism::GameCall& call = addCall(w, triangles);
        describe(w, call, 4, 0);
        call.callDesc.triangleCount = TrianglesPerCall;
        call.rdpVertexStart = vertex;
        // Game-sized triangles: each within about 16 native pixels.
        for (std::uint32_t t = 0; t < TrianglesPerCall; t++) {
            // The remainder 0 to 1800 becomes a centre between -0.9 and 0.9. Corners stray at most
            // 0.05 from it, so they stay within 0.95 and no triangle is clipped at the picture's
            // edge. The spread of 0.1 in clip space is 16 of 320 pixels across and 12 of 240 down.
            const float cx = float(nextRandom(seed) % 1801) / 1000.0f - 0.9f;
            const float cy = float(nextRandom(seed) % 1801) / 1000.0f - 0.9f;
            for (int v = 0; v < 3; v++) {
                const float x = cx + float(nextRandom(seed) % 101) / 1000.0f - 0.05f;
                const float y = cy + float(nextRandom(seed) % 101) / 1000.0f - 0.05f;
                // The shade depends on the call alone, so its 30 vertices share one colour. It
                // climbs from 0 in call 0 to 0.995 in call 199.
                appendVertex(w, x, y, 0.0f, 0.0f, float(i) / TriangleCalls);
            }
        }
        vertex += TrianglesPerCall * 3;
    }

    Prism::Projection& rectangles = pair.projections[pair.changeProjection(0, Prism::Projection::Type::Rectangle)];
    rectangles.scissorRect = whole;
    for (std::uint32_t i = 0; i < RectangleCalls; i++) {
        Prism::GameCall& call = addCall(w, rectangles);
        describe(w, call, 1, FlagTexture0);
        // A grid of 20 columns and 10 rows, with rows 24 pixels apart, covers the picture without
        // overlap. Rectangle 45 sits in column 5, row 2, so left is 80 and top is 48, and its
        // fixed-point edges are 320, 192, 384 and 256. rawFrame repeats this arithmetic for its
        // viewports.
        const std::int32_t left = std::int32_t(i % 20) * 16, top = std::int32_t(i / 20) * 24;
        const Prism::FixedRect rect(left * 4, top * 4, (left + std::int32_t(SpriteSize)) * 4,
                                    (top + std::int32_t(SpriteSize)) * 4);
        fbr_test::appendSpriteRectangle(w, call, rect, SpriteSize, i, vertex, {0.0f, 1.0f, 0.5f, 1.0f});
        vertex += 6;
        // One tile per rectangle, in call order, though all name the same sprite. The raw road's
        // records count on this order when they give rectangle i the tile i.
        fbr_test::appendSpriteTile(w, SpriteSize, SpriteHash);
    }
}

// Both durations start at zero, so the type serves as the result of one frame and as a running
// sum. The recording time lies inside the frame time and must not be added to it.
struct Timing {
    Clock::duration frame{};
    Clock::duration recording{};
};

// Holds what both roads share and keeps it alive between frames, so that device objects and the
// workload are built once, outside the timings. The device is borrowed from the test device, while
// the unique pointers own the rest. The uploader list, the tile upload and the vertex views hold
// plain pointers into other members, so those members must not be replaced or resized after setUp.
struct Rig {
    rhi::RenderDevice* device = nullptr;
    std::unique_ptr<fbr_test::RasterEnvironment> environment;
    std::unique_ptr<Prism::RenderWorker> worker;
    std::unique_ptr<Prism::RenderWorker> copyWorker;
    std::unique_ptr<Prism::TextureCache> textureCache;
    std::unique_ptr<Prism::BufferUploader> drawUploader;
    std::unique_ptr<Prism::BufferUploader> tileUploader;
    std::unique_ptr<Prism::FramebufferRenderer> renderer;
    Prism::Workload workload;
    std::vector<Prism::BufferUploader::Upload> tiles = std::vector<Prism::BufferUploader::Upload>(1);
    std::vector<Prism::BufferUploader*> uploaders;

    // The raw road's objects.
    std::unique_ptr<Prism::FramebufferRendererDescriptorCommonSet> commonSet;
    std::unique_ptr<rhi::RenderDescriptorSetBase> textureSet, tmemSet, framebufferSet;
    std::unique_ptr<rhi::RenderTexture> tmem;
    // Keeps each buffer made by upload for the rig's life, since descriptor sets and vertex views
    // refer to them without owning them.
    std::vector<std::unique_ptr<rhi::RenderBuffer>> buffers;
    rhi::RenderVertexBufferView views[3];

    // Copies the data into a new mapped upload buffer, so the source may go away after the call.
    // The returned pointer is borrowed from buffers, and it stays valid when that vector grows
    // because only the owning pointers move.
    rhi::RenderBuffer* upload(const void* data, std::size_t size, std::uint32_t flags) {
        buffers.push_back(device->createBuffer(rhi::RenderBufferDesc::UploadBuffer(size, flags)));
        std::memcpy(buffers.back()->map(), data, size);
        buffers.back()->unmap();
        return buffers.back().get();
    }

    // The order matters: the texture memory must exist before the barriers and the descriptor sets
    // use it, and the workload must be built before textureSetUp copies its records. A false
    // return means that there is no device or no ubershader pipeline.
    bool setUp() {
        rhi_test::TestDevice& test = rhi_test::testDevice();
        device = test.device.get();
        if (device == nullptr) {
            return false;
        }
        environment = std::make_unique<fbr_test::RasterEnvironment>(test.renderInterface.get(), device);
        worker = std::make_unique<Prism::RenderWorker>(device, "Bench Render", rhi::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<Prism::RenderWorker>(device, "Bench Copy", rhi::RenderCommandListType::COPY);
        textureCache = std::make_unique<Prism::TextureCache>(worker.get(), copyWorker.get(), 1, environment->library());
        drawUploader = std::make_unique<Prism::BufferUploader>(device);
        tileUploader = std::make_unique<Prism::BufferUploader>(device);
        // The same two uploaders that rendererFrame submits to. recordSetup receives this list, so
        // an uploader added to the frame belongs here too.
        uploaders = {drawUploader.get(), tileUploader.get()};
        renderer = std::make_unique<Prism::FramebufferRenderer>(worker.get(), false,
                                                                Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                                                environment->library());

        // The sprite every rectangle samples.
        std::vector<std::uint8_t> texels(SpriteSize * SpriteSize * 4);
        // A byte pattern that wraps at 256: byte 36 is 255 and byte 37 is 6.
        for (std::size_t i = 0; i < texels.size(); i++) texels[i] = std::uint8_t(i * 7 + 3);
        auto sprite = device->createTexture(
            rhi::RenderTextureDesc::Texture2D(SpriteSize, SpriteSize, 1, rhi::RenderFormat::R8G8B8A8_UNORM));
        rhi::RenderBuffer* texelUpload = upload(texels.data(), texels.size(), 0);
        createTmem();
        {
            // The block bounds the command list's life: its end executes the recorded copy and
            // waits, so the sprite is ready for what follows.
            Prism::RenderWorkerExecution execution(worker.get());
            rhi::RenderCommandList* list = worker->commandList.get();
            // The sprite must be in the copy layout before the copy and in the read layout before
            // any shader samples it, so the copy stands between two barriers.
            rhi::RenderTextureBarrier toDest = {sprite.get(), rhi::RenderTextureLayout::COPY_DEST};
            list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
            list->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(sprite.get()),
                                    rhi::RenderTextureCopyLocation::PlacedFootprint(
                                        texelUpload, rhi::RenderFormat::R8G8B8A8_UNORM, SpriteSize, SpriteSize, 1, SpriteSize));
            // The texture memory changes layout here along with the sprite, because makeTextures
            // declares both as SHADER_READ in their sets.
            rhi::RenderTextureBarrier toRead[2] = {{sprite.get(), rhi::RenderTextureLayout::SHADER_READ},
                                                   {tmem.get(), rhi::RenderTextureLayout::SHADER_READ}};
            list->barriers(rhi::RenderBarrierStage::ALL, nullptr, 0, toRead, 2);
        }
        buildWorkload(workload);
        // Must run before the sprite is moved into the cache's texture, after which sprite.get()
        // would be null. The descriptor stays good because the move passes on ownership and leaves
        // the texture object where it is.
        textureSetUp(sprite.get());
        auto texture = std::make_unique<Prism::Texture>();
        texture->width = SpriteSize;
        texture->height = SpriteSize;
        texture->format = rhi::RenderFormat::R8G8B8A8_UNORM;
        texture->gpuTexture = std::move(sprite);
        {
            // The map is changed under its own mutex. release() hands the raw pointer to the map,
            // so the local unique pointer no longer deletes the texture.
            std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
            textureCache->textureMap.add(SpriteHash, 0, texture.release());
        }

        // Done once, after the last draw data is appended, because each renderer frame uploads
        // this same workload again.
        workload.resetDrawDataRanges();
        workload.updateDrawDataRanges();
        // The upload keeps a pointer into gpuTiles and an end counted in elements, with the stride
        // in bytes. createGPUTiles rewrites the contents every frame, but the vector must keep its
        // size and storage.
        tiles[0].data = workload.drawData.gpuTiles.data();
        tiles[0].end = workload.drawData.gpuTiles.size();
        tiles[0].stride = sizeof(interop::GPUTile);
        tiles[0].bufferFlags = rhi::RenderBufferFlag::STORAGE;
        tiles[0].destination = &workload.drawBuffers[Prism::DrawBufferSlot::GPUTiles];

        const std::vector<float>& positions = workload.drawData.triPositions;
        const std::vector<float>& texcoords = workload.drawData.triTexcoords;
        const std::vector<float>& colors = workload.drawData.triColors;
        // Sizes are in bytes, four per float: 7,200 vertices of four floats make 115,200 bytes of
        // positions. The views stand in the order positions, texture coordinates, colours, which
        // must match the input slots that rawFrame binds.
        views[0] = {upload(positions.data(), positions.size() * 4, rhi::RenderBufferFlag::VERTEX),
                    std::uint32_t(positions.size() * 4)};
        views[1] = {upload(texcoords.data(), texcoords.size() * 4, rhi::RenderBufferFlag::VERTEX),
                    std::uint32_t(texcoords.size() * 4)};
        views[2] = {upload(colors.data(), colors.size() * 4, rhi::RenderBufferFlag::VERTEX),
                    std::uint32_t(colors.size() * 4)};
        // Checks the pipeline here, since rawFrame binds the same one without a test of its own.
        return environment->cache()->getGPUShaderUber()->getPipeline(false, false, false) != nullptr;
    }

    void createTmem() {
        tmem = device->createTexture(rhi::RenderTextureDesc::Texture1D(4096, rhi::RenderFormat::R8_UINT));
    }

    // The raw road's sets: the ubershader's four, with the frame's records, the
    // sprite and the texture memory.
    void textureSetUp(rhi::RenderTexture* sprite) {
        commonSet = std::make_unique<Prism::FramebufferRendererDescriptorCommonSet>(
            environment->library()->samplerLibrary, device->getCapabilities().raytracing, device);
        // Builds a set whose texture array has only element 0 written, so a record used with it
        // must select texture 0. The sprite and the texture memory each get a set of their own.
        auto makeTextures = [&](rhi::RenderTexture* texture) {
            auto set = std::make_unique<rhi::RenderDescriptorSetBase>();
            set->begin();
            set->addTexture(0, 8192);
            set->end(true, 1);
            set->create(device);
            set->descriptorSet->setTexture(0, texture, rhi::RenderTextureLayout::SHADER_READ);
            return set;
        };
        textureSet = makeTextures(sprite);
        tmemSet = makeTextures(tmem.get());
        framebufferSet = std::make_unique<rhi::RenderDescriptorSetBase>();
        framebufferSet->begin();
        framebufferSet->addConstantBuffer(0);
        framebufferSet->addTexture(1);
        framebufferSet->addTexture(2);
        framebufferSet->end();
        framebufferSet->create(device);

        // One record of each kind per call, as the renderer's frame holds
        // them: the calls' parameters and descriptions, the rectangles' tiles.
        const Prism::DrawData& data = workload.drawData;
        const std::uint32_t calls = TriangleCalls + RectangleCalls;
        std::vector<interop::RenderIndices> indices(calls);
        for (std::uint32_t i = 0; i < calls; i++) {
            const bool rectangle = i >= TriangleCalls;
            // The pushed renderIndex selects one of these records. Triangle call 7 gives {7, 0, 0,
            // 0, 0}. Call 205 is rectangle 5 and gives {205, 0, 5, 1, 0}: its first tile is 5 and
            // it has one tile.
            indices[i] = {i, 0, rectangle ? i - TriangleCalls : 0, rectangle ? 1u : 0u, 0};
        }
        interop::GPUTile gpuTile = {};
        gpuTile.tcScale = gpuTile.ulScale = {1.0f, 1.0f};
        gpuTile.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
        gpuTile.textureDimensions = {float(SpriteSize), float(SpriteSize), 1.0f};
        // 200 equal copies, so that the tile indices 0 to 199 in the records all stay in range.
        const std::vector<interop::GPUTile> gpuTiles(RectangleCalls, gpuTile);
        const interop::FrameParams frame = {0, 0, 1.0f};
        using Element = std::remove_reference_t<decltype(data.renderParams[0])>;
        const rhi::RenderBufferStructuredView rdpView = {sizeof(interop::RDPParams), 0},
                                              tileView = {sizeof(interop::RDPTile), 0},
                                              gpuTileView = {sizeof(interop::GPUTile), 0},
                                              indexView = {sizeof(interop::RenderIndices), 0},
                                              paramsView = {sizeof(Element), 0};
        // Uploads a whole vector and returns the buffer with its size in bytes, since setBuffer
        // needs both. The element size comes from the vector's own type, and the structured view
        // passed beside it must have the same stride.
        auto storage = [&](const auto& v) {
            const std::size_t bytes = v.size() * sizeof(v[0]);
            return std::pair(upload(v.data(), bytes, rhi::RenderBufferFlag::STORAGE), bytes);
        };
        rhi::RenderDescriptorSet* set = commonSet->descriptorSet.get();
        set->setBuffer(commonSet->frParams, upload(&frame, sizeof(frame), rhi::RenderBufferFlag::CONSTANT), sizeof(frame));
        auto [rdpBuffer, rdpBytes] = storage(data.rdpParams);
        set->setBuffer(commonSet->instanceRDPParams, rdpBuffer, rdpBytes, &rdpView);
        auto [tileBuffer, tileBytes] = storage(data.rdpTiles);
        set->setBuffer(commonSet->RDPTiles, tileBuffer, tileBytes, &tileView);
        auto [gpuTileBuffer, gpuTileBytes] = storage(gpuTiles);
        set->setBuffer(commonSet->GPUTiles, gpuTileBuffer, gpuTileBytes, &gpuTileView);
        auto [indexBuffer, indexBytes] = storage(indices);
        set->setBuffer(commonSet->instanceRenderIndices, indexBuffer, indexBytes, &indexView);
        auto [paramsBuffer, paramsBytes] = storage(data.renderParams);
        set->setBuffer(commonSet->DynamicRenderParams, paramsBuffer, paramsBytes, &paramsView);
        interop::FramebufferParams framebufferParams = {};
        framebufferParams.resolution = {float(NativeWidth), float(NativeHeight)};
        framebufferParams.resolutionScale = {1.0f, 1.0f};
        framebufferSet->descriptorSet->setBuffer(
            0, upload(&framebufferParams, sizeof(framebufferParams), rhi::RenderBufferFlag::CONSTANT),
            sizeof(framebufferParams));
    }
};

// Sets up on the first call and returns the same rig to every scale. After a failed set-up all
// later calls get null without another try. The rig is never destroyed, so callers may keep the
// pointer.
Rig* rig() {
    static Rig* shared = [] {
        auto* created = new Rig();
        return created->setUp() ? created : nullptr;
    }();
    return shared;
}

// The targets of one scale.
struct Targets {
    std::uint32_t width = 0, height = 0, misalignment = 0;
    hlslpp::float2 scale;
    rhi::RenderMultisampling multisampling;
    // The two addresses repeat those given to addFramebufferPair in buildWorkload.
    Prism::RenderTarget color{0x100000, Prism::Framebuffer::Type::Color, rhi::RenderMultisampling(), false};
    Prism::RenderTarget depth{0x200000, Prism::Framebuffer::Type::Depth, rhi::RenderMultisampling(), false};
    Prism::RenderFramebufferStorage storage;

    // The scaled size must be computed before the targets are set up, and both targets must have
    // their textures before the framebuffer storage joins them. At scale 2 the native size doubles
    // to 640 x 480 before any adjustment by computeScaledSize. The execution object is declared
    // before the barriers are recorded, and its destructor submits them when the constructor ends.
    Targets(Rig& r, float s) : scale(s, s) {
        Prism::RenderTarget::computeScaledSize(NativeWidth, NativeHeight, scale, width, height, misalignment);
        color.resolutionScale = scale;
        depth.resolutionScale = scale;
        Prism::RenderWorkerExecution execution(r.worker.get());
        color.setupColor(r.worker.get(), width, height);
        depth.setupDepth(r.worker.get(), width, height);
        storage.setup(r.device, {}, &color, &depth);
        // Puts both images in their attachment layouts once. rawFrame records no barrier of its
        // own and relies on this.
        const rhi::RenderTextureBarrier barriers[2] = {{color.texture.get(), rhi::RenderTextureLayout::COLOR_WRITE},
                                                       {depth.texture.get(), rhi::RenderTextureLayout::DEPTH_WRITE}};
        r.worker->commandList->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    }
};

// The renderer's road: the render thread's steps for one pair, from the reset
// to the wait.
Timing rendererFrame(Rig& r, Targets& t) {
    Prism::FramebufferRenderer& renderer = *r.renderer;
    Prism::Workload& w = r.workload;
    Timing timing;
    const auto start = Clock::now();
    {
        // The inner block ends before advanceFrame and the final clock reading, so the frame time
        // includes the submission and the wait for the GPU.
        Prism::RenderWorkerExecution execution(r.worker.get());
        renderer.updateTextureCache(r.textureCache.get());
        renderer.resetFramebuffers(r.worker.get(), false, 1.0f, t.multisampling);
        // Fills gpuTiles from the calls' tiles through the texture cache. It must come before the
        // tile uploader's submit, which reads that same array.
        renderer.createGPUTiles(w.drawData.callTiles.data(), std::uint32_t(w.drawData.callTiles.size()),
                                w.drawData.gpuTiles.data(), nullptr, r.textureCache.get(), 1);
        w.uploadDrawData(r.worker.get(), r.drawUploader.get());
        r.tileUploader->submit(r.worker.get(), r.tiles);
        Prism::FramebufferRenderer::DrawParams p;
        p.worker = r.worker.get();
        p.fbStorage = &t.storage;
        p.workload = &w;
        p.fbPairIndex = 0;
        p.fbWidth = NativeWidth;
        p.fbHeight = NativeHeight;
        p.targetWidth = t.width;
        p.targetHeight = t.height;
        p.rasterShaderCache = r.environment->cache();
        p.resolutionScale = t.scale;
        // Source and target aspect ratios are equal, so the picture is not widened and covers the
        // same area as in the raw road.
        p.aspectRatioSource = 4.0f / 3.0f;
        p.aspectRatioTarget = 4.0f / 3.0f;
        p.extendedAspectPercentage = 1.0f;
        p.horizontalMisalignment = float(t.misalignment);
        // Keeps the renderer on the ubershader, the pipeline that rawFrame binds, so the ratio
        // compares the paths and not different shaders.
        p.ubershadersOnly = true;
        // The recording clock starts after the tiles are made and the uploads submitted. Those
        // costs count in the frame time alone.
        const auto recordStart = Clock::now();
        // The four steps build on one another: the pair is added, the set of framebuffers is
        // closed, the set-up is recorded, and then framebuffer 0, the only one added, is recorded.
        renderer.addFramebuffer(p);
        renderer.endFramebuffers(r.worker.get(), &w.drawBuffers, &w.outputBuffers, false);
        renderer.recordSetup(r.worker.get(), r.uploaders, nullptr, nullptr, &w.outputBuffers, false);
        renderer.recordFramebuffer(r.worker.get(), 0);
        timing.recording = Clock::now() - recordStart;
        // Stands inside the block so that the uploaders have finished before the list that reads
        // their buffers is executed. It follows the recording time, so waiting here adds to the
        // frame time only.
        renderer.waitForUploaders();
        r.worker->commandList->setFramebuffer(nullptr);
    }
    renderer.advanceFrame(false);
    timing.frame = Clock::now() - start;
    return timing;
}

// The raw road: the same 400 draws with the ubershader's pipeline, recorded
// straight into the worker's list, executed and waited for.
Timing rawFrame(Rig& r, Targets& t) {
    Timing timing;
    const auto start = Clock::now();
    {
        Prism::RenderWorkerExecution execution(r.worker.get());
        rhi::RenderCommandList* list = r.worker->commandList.get();
        Prism::RasterShaderUber* uber = r.environment->cache()->getGPUShaderUber();
        const auto recordStart = Clock::now();
        list->setFramebuffer(t.storage.framebuffer.get());
        // The vertices are in clip space, so a larger viewport alone scales the triangles, and the
        // same buffers serve all three scales.
        const rhi::RenderViewport whole = {0, 0, float(t.width), float(t.height), 0, 1};
        const rhi::RenderRect scissor = {0, 0, std::int32_t(t.width), std::int32_t(t.height)};
        list->setViewports(&whole, 1);
        list->setScissors(&scissor, 1);
        // The layout comes first because the descriptor sets and push constants that follow are
        // bound against it.
        list->setGraphicsPipelineLayout(uber->pipelineLayout.get());
        list->setGraphicsDescriptorSet(r.commonSet->descriptorSet.get(), 0);
        list->setGraphicsDescriptorSet(r.textureSet->descriptorSet.get(), 1);
        list->setGraphicsDescriptorSet(r.tmemSet->descriptorSet.get(), 2);
        list->setGraphicsDescriptorSet(r.framebufferSet->descriptorSet.get(), 3);
        list->setVertexBuffers(0, r.views, 3, Prism::RasterInputSlots);
        list->setPipeline(uber->getPipeline(false, false, false));
        interop::RasterParams push = {};
        push.screenScale = {1.0f, 1.0f};
        std::uint32_t vertex = 0;
        for (std::uint32_t i = 0; i < TriangleCalls; i++) {
            push.renderIndex = i;
            list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
            // The first vertex advances by 30 per call, so call 3 draws vertices 90 to 119. Only
            // the push constant and this offset change between triangle draws.
            list->drawInstanced(TrianglesPerCall * 3, 1, vertex, 0);
            vertex += TrianglesPerCall * 3;
        }
        for (std::uint32_t i = 0; i < RectangleCalls; i++) {
            const float sx = float(t.scale.x), sy = float(t.scale.y);
            // i / 20 is an integer division that gives the row before the conversion to float. At
            // scale 2, rectangle 45 has left 5 x 16 x 2 = 160, top 2 x 24 x 2 = 96 and a side of
            // 32 pixels.
            const float left = float(i % 20) * 16.0f * sx, top = float(i / 20) * 24.0f * sy;
            const rhi::RenderViewport rect = {left, top, SpriteSize * sx, SpriteSize * sy, 0, 1};
            list->setViewports(&rect, 1);
            // Rectangle records follow the 200 triangle records, so rectangle 0 uses record 200.
            // The vertex offset likewise runs on from 6,000.
            push.renderIndex = TriangleCalls + i;
            list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
            list->drawInstanced(6, 1, vertex, 0);
            vertex += 6;
        }
        list->setFramebuffer(nullptr);
        timing.recording = Clock::now() - recordStart;
    }
    timing.frame = Clock::now() - start;
    return timing;
}

// Measures both roads in each iteration, so that changes in the machine's speed during the run
// touch both sums alike. Without a rig it reports an error and returns before the loop.
void BM_RendererPathBesideRawRecording(benchmark::State& st) {
    Rig* r = rig();
    if (r == nullptr) {
        st.SkipWithError("no Vulkan device or ubershader pipeline");
        return;
    }
    Targets targets(*r, float(st.range(0)));
    // Three frames of each road run before the loop and their timings are dropped, which keeps
    // first-use costs at this scale out of the sums.
    for (int i = 0; i < 3; i++) {
        rendererFrame(*r, targets);
        rawFrame(*r, targets);
    }
    Timing renderer, raw;
    bool rendererFirst = true;
    for (auto _ : st) {
        for (int road = 0; road < 2; road++) {
            // Swaps the order each iteration. While rendererFirst is true, road 0 is the renderer
            // and road 1 the raw list; when it is false, the raw list goes first. Neither road
            // always gains or suffers from following the other.
            const bool useRenderer = rendererFirst == (road == 0);
            const Timing t = useRenderer ? rendererFrame(*r, targets) : rawFrame(*r, targets);
            Timing& sum = useRenderer ? renderer : raw;
            sum.frame += t.frame;
            sum.recording += t.recording;
        }
        rendererFirst = !rendererFirst;
    }
    const double frames = double(st.iterations());
    // Each iteration runs each road once, so the iteration count is also the number of frames per
    // road. A sum of 3,000 microseconds over 100 iterations gives 30.
    auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / frames; };
    st.counters["renderer_us"] = us(renderer.frame);
    st.counters["raw_us"] = us(raw.frame);
    st.counters["ratio"] = us(renderer.frame) / us(raw.frame);
    st.counters["renderer_rec_us"] = us(renderer.recording);
    st.counters["raw_rec_us"] = us(raw.recording);
    st.counters["rec_ratio"] = us(renderer.recording) / us(raw.recording);
}
// The arguments are the scales read through st.range(0). The benchmark's own time per iteration
// covers both roads together, so the separate costs are found only in the counters.
BENCHMARK(BM_RendererPathBesideRawRecording)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
