/*
 * Draws a table of quad cases on a GPU device and checks the resulting pixels against a CPU
 * calculation or against a second drawing. SetUp creates the descriptor sets, pipeline layout and
 * source textures, and draw depends on all of them. draw turns the cases into per-case records and
 * vertices, records one command list, waits for it and reads the target back as normalised
 * colours. referenceCell works out the same cell from the same PixelCase, and both checks compare
 * pixel by pixel through expectClose. Case i owns the target columns from i * CellSize to i *
 * CellSize + 3, a convention that draw and both checks must keep in step.
 */
#include "raster_gpu_fixture.hpp"

#include <cmath>
#include <cstring>

namespace raster_test {

using namespace rhi;

// Static, so it outlives the single test: SetUp fills it when it is still empty and TearDown
// leaves it in place for the next test.
std::unique_ptr<Prism::OptimizerCacheSPIRV> RasterGpuTest::optimizerCache;

namespace {

void createSamplers(RenderDevice* device, Prism::SamplerSet& set, RenderFilter filter) {
    const RenderTextureAddressMode modes[3] = {RenderTextureAddressMode::WRAP, RenderTextureAddressMode::MIRROR,
                                               RenderTextureAddressMode::CLAMP};
    // The order of this table is tied to the index arithmetic below: the U mode changes after
    // three entries, the V mode with each entry. Entry 5 has 5 / 3 = 1 (MIRROR) for U and 5 % 3 =
    // 2 (CLAMP) for V, which is mirrorClamp. Reordering either array alone would put samplers in
    // the wrong members.
    std::unique_ptr<RenderSampler>* members[9] = {&set.wrapWrap,  &set.wrapMirror,  &set.wrapClamp,
                                                  &set.mirrorWrap, &set.mirrorMirror, &set.mirrorClamp,
                                                  &set.clampWrap,  &set.clampMirror,  &set.clampClamp};
    for (int i = 0; i < 9; i++) {
        RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        desc.mipmapMode = RenderMipmapMode::NEAREST;
        desc.addressU = modes[i / 3];
        desc.addressV = modes[i % 3];
        *members[i] = device->createSampler(desc);
    }
    // The border sampler keeps the descriptor's default filters, so it does not depend on the
    // filter argument.
    RenderSamplerDesc border;
    border.addressU = border.addressV = border.addressW = RenderTextureAddressMode::BORDER;
    set.borderBorder = device->createSampler(border);
}

// Reads four consecutive bytes as RGBA and maps 0 to 255 onto 0 to 1, so a byte of 128 becomes
// about 0.502.
Color colorOf(const uint8_t* t) { return {t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, t[3] / 255.0}; }

}  // namespace

void RasterGpuTest::SetUp() {
    GpuTest::SetUp();
    // Without a device the members stay empty. TearDown still works then, because resetting an
    // empty unique_ptr does nothing.
    if (device == nullptr) {
        return;
    }
    if (!optimizerCache) {
        optimizerCache = std::make_unique<Prism::OptimizerCacheSPIRV>();
        ASSERT_TRUE(optimizerCache->initialize());
    }
    // The common set is constructed from this sampler library, so both filter sets are filled
    // before it.
    library = std::make_unique<Prism::ShaderLibrary>(false, false);
    createSamplers(device, library->samplerLibrary.linear, RenderFilter::LINEAR);
    createSamplers(device, library->samplerLibrary.nearest, RenderFilter::NEAREST);
    commonSet = std::make_unique<Prism::FramebufferRendererDescriptorCommonSet>(library->samplerLibrary,
                                                                                device->getCapabilities().raytracing, device);

    // The raster pipeline layout: the common set, the game's textures, the
    // texture-memory images, the framebuffer set; 32 bytes of push constants.
    RenderDescriptorSetBuilder textures;
    textures.begin();
    textures.addTexture(0, 8192);
    textures.end(true, 0);
    RenderDescriptorSetBuilder framebuffer;
    framebuffer.begin();
    framebuffer.addConstantBuffer(0);
    framebuffer.addTexture(1);
    framebuffer.addTexture(2);
    framebuffer.end();
    RenderPipelineLayoutBuilder builder;
    builder.begin(false, false);
    RenderPushConstantRange range;
    // draw pushes a whole interop::RasterParams from offset 0, so that struct has to fit in this
    // range.
    range.size = 32;
    range.stageFlags = RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL;
    builder.addPushConstant(range);
    // The order of these calls gives the set numbers that draw binds: 0 common, 1 game textures, 2
    // texture memory, 3 framebuffer. The textures description is added twice because sets 1 and 2
    // have the same shape.
    builder.addDescriptorSet(commonSet->descriptorSetDesc);
    builder.addDescriptorSet(textures.descriptorSetDesc);
    builder.addDescriptorSet(textures.descriptorSetDesc);
    builder.addDescriptorSet(framebuffer.descriptorSetDesc);
    builder.end();
    layout = builder.create(device);

    textureSet = std::make_unique<RenderDescriptorSetBase>();
    textureSet->begin();
    textureSet->addTexture(0, 8192);
    // The 2 matches the two textures written to slots 0 and 1 at the end of SetUp; the
    // texture-memory set below passes 1 for its single image.
    textureSet->end(true, 2);
    textureSet->create(device);
    tmemSet = std::make_unique<RenderDescriptorSetBase>();
    tmemSet->begin();
    tmemSet->addTexture(0, 8192);
    tmemSet->end(true, 1);
    tmemSet->create(device);
    // The bindings repeat those of the framebuffer builder above, since a set has to match the
    // layout it is bound with. The constant buffer in binding 0 is written by draw, because the
    // resolution depends on the number of cases.
    framebufferSet = std::make_unique<RenderDescriptorSetBase>();
    framebufferSet->begin();
    framebufferSet->addConstantBuffer(0);
    framebufferSet->addTexture(1);
    framebufferSet->addTexture(2);
    framebufferSet->end();
    framebufferSet->create(device);

    texture = device->createTexture(RenderTextureDesc::Texture2D(2, 2, 1, RenderFormat::R8G8B8A8_UNORM));
    hiResTexture = device->createTexture(RenderTextureDesc::Texture2D(4, 4, 1, RenderFormat::R8G8B8A8_UNORM));
    RenderTextureDesc tmemDesc;
    tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
    tmemDesc.width = 4096;
    tmemDesc.height = 1;
    tmemDesc.depth = 1;
    tmemDesc.mipLevels = 1;
    tmemDesc.arraySize = 1;
    // An unsigned integer format hands the shader raw byte values rather than normalised ones,
    // with one texel for each byte of texture memory.
    tmemDesc.format = RenderFormat::R8_UINT;
    tmemTexture = device->createTexture(tmemDesc);
    const std::array<uint8_t, 4096> tmem = tmemBytes();
    // The three upload buffers must stay alive until submitAndWait returns, because the copies
    // read them when the list executes, not when it is recorded.
    auto upload = uploadBuffer(Texels, sizeof(Texels));
    auto hiResUpload = uploadBuffer(HiResTexels, sizeof(HiResTexels));
    auto tmemUpload = uploadBuffer(tmem.data(), tmem.size());
    list->begin();
    RenderTextureBarrier toDest[3] = {{texture.get(), RenderTextureLayout::COPY_DEST},
                                      {hiResTexture.get(), RenderTextureLayout::COPY_DEST},
                                      {tmemTexture.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toDest, 3);
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, 2, 2, 1, 2));
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(hiResTexture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(hiResUpload.get(), RenderFormat::R8G8B8A8_UNORM, 4, 4, 1, 4));
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(tmemTexture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(tmemUpload.get(), RenderFormat::R8_UINT, 4096, 1, 1, 4096));
    // The descriptors written below name the SHADER_READ layout, so the textures have to be in it
    // before a draw samples them.
    RenderTextureBarrier toRead[3] = {{texture.get(), RenderTextureLayout::SHADER_READ},
                                      {hiResTexture.get(), RenderTextureLayout::SHADER_READ},
                                      {tmemTexture.get(), RenderTextureLayout::SHADER_READ}};
    list->barriers(RenderBarrierStage::ALL, nullptr, 0, toRead, 3);
    submitAndWait();
    // A case picks between these slots with GPUTile::textureIndex: 0 is the 2 × 2 texture, 1 the 4
    // × 4 one.
    textureSet->descriptorSet->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ);
    textureSet->descriptorSet->setTexture(1, hiResTexture.get(), RenderTextureLayout::SHADER_READ);
    tmemSet->descriptorSet->setTexture(0, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
}

// A linear congruential generator with a fixed seed, so each call returns the same bytes and a
// reference that decodes them sees what SetUp uploaded. The unsigned arithmetic wraps modulo 2^32
// as the generator needs. The top byte is taken because the low bits of such a generator repeat
// after short periods.
std::array<uint8_t, 4096> tmemBytes() {
    std::array<uint8_t, 4096> bytes;
    uint32_t state = 0x2545F491u;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    return bytes;
}

// Releases the descriptor sets before the textures they refer to, and the common set before the
// library it was built from. The base class comes last, so these objects are gone before it tears
// down its own state.
void RasterGpuTest::TearDown() {
    buffers.clear();
    textureSet.reset();
    tmemSet.reset();
    framebufferSet.reset();
    texture.reset();
    hiResTexture.reset();
    tmemTexture.reset();
    layout.reset();
    commonSet.reset();
    library.reset();
    GpuTest::TearDown();
}

// Builds one target of CellSize × cases.size() by CellSize pixels, so three cases give 12 × 4.
// cases must not be empty, or the target would have no width. The buffers and targets are locals
// that the GPU reads, which is why the function waits for the list before it returns.
std::vector<Color> RasterGpuTest::draw(const std::vector<PixelCase>& cases, RenderFormat format, uint32_t sampleCount,
                                       const std::vector<PipelineFor>& passes) {
    const uint32_t width = CellSize * uint32_t(cases.size());
    const uint32_t height = CellSize;

    // Per-draw records: one RDP parameter set, render parameters and render
    // indices per case; two tiles (the 2 × 2 texture, point sampled).
    std::vector<interop::RDPParams> rdp(cases.size());
    std::vector<Prism::ShaderDescription> params(cases.size());
    std::vector<interop::RenderIndices> indices(cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const PixelCase& c = cases[i];
        interop::RDPParams& r = rdp[i];
        // Clears the whole record, so fields that are not assigned below, such as the first four
        // conversion factors, reach the shader as zero.
        std::memset(&r, 0, sizeof(r));
        r.primColor = {float(c.prim.r), float(c.prim.g), float(c.prim.b), float(c.prim.a)};
        r.envColor = {float(c.env.r), float(c.env.g), float(c.env.b), float(c.env.a)};
        r.blendColor = {float(c.blendColor.r), float(c.blendColor.g), float(c.blendColor.b), float(c.blendColor.a)};
        r.fogColor = {float(c.fogColor.r), float(c.fogColor.g), float(c.fogColor.b), float(c.fogColor.a)};
        r.primLOD = {float(c.primLodFraction), float(c.minLevel)};  // as the RDP stores them: fraction, minimum
        r.keyCenter = {float(c.keyCenter[0]), float(c.keyCenter[1]), float(c.keyCenter[2])};
        r.keyScale = {float(c.keyScale[0]), float(c.keyScale[1]), float(c.keyScale[2])};
        r.convertK[4] = c.k4;
        r.convertK[5] = c.k5;
        params[i] = c.description;
    }
    // The default tiles first, then each case's own.
    std::vector<interop::RDPTile> tiles(2);
    std::vector<interop::GPUTile> gpuTiles(2);
    for (int t = 0; t < 2; t++) {
        tiles[t].siz = 2;
        tiles[t].shifts = 1.0f;
        tiles[t].shiftt = 1.0f;
        // Tile corners are in quarter texels, the unit the texture-memory reference divides by 4:
        // 4.0 is texel 1, the last one along a side of the 2 × 2 texture.
        tiles[t].lrs = 4.0f;
        tiles[t].lrt = 4.0f;
        gpuTiles[t].tcScale = {1.0f, 1.0f};
        gpuTiles[t].ulScale = {1.0f, 1.0f};
        gpuTiles[t].texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
        gpuTiles[t].textureDimensions = {2.0f, 2.0f, 1.0f};
    }
    for (size_t i = 0; i < cases.size(); i++) {
        const PixelCase& c = cases[i];
        // Both tile arrays are indexed with the same start and count, so they must grow together.
        // A case with unequal lists is reported and falls back to the default tiles, which keeps
        // the later cases aligned.
        EXPECT_EQ(c.tiles.size(), c.gpuTiles.size()) << c.name;
        if (c.tiles.empty() || c.tiles.size() != c.gpuTiles.size()) {
            indices[i] = {uint32_t(i), 0, 0, 2, 0};
            continue;
        }
        // The start is taken before the case's tiles are appended. With the two default tiles in
        // front, a first case with three tiles gets start 2 and count 3, and the next case with
        // tiles of its own starts at 5.
        indices[i] = {uint32_t(i), 0, uint32_t(tiles.size()), uint32_t(c.tiles.size()), 0};
        tiles.insert(tiles.end(), c.tiles.begin(), c.tiles.end());
        gpuTiles.insert(gpuTiles.end(), c.gpuTiles.begin(), c.gpuTiles.end());
    }
    const interop::FrameParams frame = {0, 0, 1.0f};

    interop::FramebufferParams framebufferParams = {};
    // Resolution times scale gives back the target size: for three cases, 12 × 2 at scale 1 × 2 is
    // the 12 × 4 target.
    framebufferParams.resolution = {float(width / ResolutionScale[0]), float(height / ResolutionScale[1])};
    framebufferParams.resolutionScale = {float(ResolutionScale[0]), float(ResolutionScale[1])};

    auto frameBuffer = uploadBuffer(&frame, sizeof(frame), RenderBufferFlag::CONSTANT);
    auto framebufferParamsBuffer = uploadBuffer(&framebufferParams, sizeof(framebufferParams), RenderBufferFlag::CONSTANT);
    // The descriptor sets are shared by successive draws, so each call points them at its own
    // buffers. Rewriting them is possible because the previous call waited for its list to finish.
    framebufferSet->descriptorSet->setBuffer(0, framebufferParamsBuffer.get(), sizeof(framebufferParams));
    auto rdpBuffer = uploadBuffer(rdp.data(), rdp.size() * sizeof(rdp[0]), RenderBufferFlag::STORAGE);
    const size_t tileBytes = tiles.size() * sizeof(tiles[0]);
    const size_t gpuTileBytes = gpuTiles.size() * sizeof(gpuTiles[0]);
    auto tileBuffer = uploadBuffer(tiles.data(), tileBytes, RenderBufferFlag::STORAGE);
    auto gpuTileBuffer = uploadBuffer(gpuTiles.data(), gpuTileBytes, RenderBufferFlag::STORAGE);
    auto indexBuffer = uploadBuffer(indices.data(), indices.size() * sizeof(indices[0]), RenderBufferFlag::STORAGE);
    auto paramsBuffer = uploadBuffer(params.data(), params.size() * sizeof(params[0]), RenderBufferFlag::STORAGE);
    const RenderBufferStructuredView rdpView = {sizeof(interop::RDPParams), 0};
    const RenderBufferStructuredView tileView = {sizeof(interop::RDPTile), 0};
    const RenderBufferStructuredView gpuTileView = {sizeof(interop::GPUTile), 0};
    const RenderBufferStructuredView indexView = {sizeof(interop::RenderIndices), 0};
    const RenderBufferStructuredView paramsView = {sizeof(Prism::ShaderDescription), 0};
    RenderDescriptorSet* set0 = commonSet->descriptorSet.get();
    set0->setBuffer(commonSet->frParams, frameBuffer.get(), sizeof(frame));
    set0->setBuffer(commonSet->instanceRDPParams, rdpBuffer.get(), rdp.size() * sizeof(rdp[0]), &rdpView);
    set0->setBuffer(commonSet->RDPTiles, tileBuffer.get(), tileBytes, &tileView);
    set0->setBuffer(commonSet->GPUTiles, gpuTileBuffer.get(), gpuTileBytes, &gpuTileView);
    set0->setBuffer(commonSet->instanceRenderIndices, indexBuffer.get(), indices.size() * sizeof(indices[0]), &indexView);
    set0->setBuffer(commonSet->DynamicRenderParams, paramsBuffer.get(), params.size() * sizeof(params[0]), &paramsView);

    // Six vertices per case: the quad (-1,-1) (1,-1) (1,1) (-1,1) in clip
    // space, texture coordinates 0 to 2 × uvScale texels across it; both triangles
    // start at the first corner.
    std::vector<float> positions, uvs, colors;
    for (const PixelCase& c : cases) {
        // With y pointing down, the first row of indices goes round the quad clockwise and the
        // second goes the other way. Both triangles must keep corner 0 first in either row, or
        // flat shading would take its colour from another vertex.
        const int corners[2][6] = {{0, 1, 2, 0, 2, 3}, {0, 2, 1, 0, 3, 2}};
        const float x[4] = {-1, 1, 1, -1}, y[4] = {-1, -1, 1, 1};
        for (int v : corners[c.clockwise ? 0 : 1]) {
            // Depth differs only between the left and right edges, and w is 1, so it varies
            // linearly across the cell. referenceCell relies on that when it interpolates z at
            // pixel centres.
            const double z = x[v] < 0 ? c.zLeft : c.zRight;
            positions.insert(positions.end(), {x[v], y[v], float(z), 1.0f});
            uvs.insert(uvs.end(), {float((x[v] + 1.0) * c.uvScale), float((y[v] + 1.0) * c.uvScale)});
            const Color& s = v == 0 ? c.shadeFirst : c.shadeOthers;
            colors.insert(colors.end(), {float(s.r), float(s.g), float(s.b), float(s.a)});
        }
    }
    auto positionBuffer = uploadBuffer(positions.data(), positions.size() * 4, RenderBufferFlag::VERTEX);
    auto uvBuffer = uploadBuffer(uvs.data(), uvs.size() * 4, RenderBufferFlag::VERTEX);
    auto colorBuffer = uploadBuffer(colors.data(), colors.size() * 4, RenderBufferFlag::VERTEX);
    const RenderVertexBufferView views[3] = {{positionBuffer.get(), uint32_t(positions.size() * 4)},
                                             {uvBuffer.get(), uint32_t(uvs.size() * 4)},
                                             {colorBuffer.get(), uint32_t(colors.size() * 4)}};

    // Colour and depth targets share this sample count, and the pipelines that the passes return
    // must have been created for it too.
    RenderMultisampling multisampling;
    multisampling.sampleCount = sampleCount;
    RenderTextureDesc colorDesc = RenderTextureDesc::Texture2D(width, height, 1, format, RenderTextureFlag::RENDER_TARGET);
    colorDesc.multisampling = multisampling;
    auto colorTarget = device->createTexture(colorDesc);
    RenderTextureDesc depthDesc = RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    depthDesc.multisampling = multisampling;
    auto depthTarget = device->createTexture(depthDesc);
    std::unique_ptr<RenderTexture> resolved;
    if (sampleCount > 1) {
        resolved = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, format));
    }
    const RenderTexture* colorTargets[] = {colorTarget.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colorTargets;
    framebufferDesc.colorAttachmentsCount = 1;
    framebufferDesc.depthAttachment = depthTarget.get();
    auto framebuffer = device->createFramebuffer(framebufferDesc);

    list->begin();
    RenderTextureBarrier targets[2] = {{colorTarget.get(), RenderTextureLayout::COLOR_WRITE},
                                       {depthTarget.get(), RenderTextureLayout::DEPTH_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, targets, 2);
    list->setFramebuffer(framebuffer.get());
    // Clears the whole target to the values referenceCell starts from, so a cell whose quad is
    // culled, clipped or rejected still compares equal.
    list->clearColor(0, {float(Memory.r), float(Memory.g), float(Memory.b), float(Memory.a)});
    list->clearDepthStencil(true, false, float(MemoryDepth));
    list->setGraphicsPipelineLayout(layout.get());
    list->setGraphicsDescriptorSet(set0, 0);
    list->setGraphicsDescriptorSet(textureSet->descriptorSet.get(), 1);
    list->setGraphicsDescriptorSet(tmemSet->descriptorSet.get(), 2);
    list->setGraphicsDescriptorSet(framebufferSet->descriptorSet.get(), 3);
    list->setVertexBuffers(0, views, 3, Prism::RasterInputSlots);
    // Walks through all cases of one pass before the next pass begins. With three cases and two
    // passes, n = 4 is case 1 of pass 1, which blends over what pass 0 left in that cell.
    for (size_t n = 0; n < cases.size() * passes.size(); n++) {
        const size_t i = n % cases.size();
        // The callback runs while the list is being recorded and may create the pipeline on the
        // spot. The pipeline it returns has to stay alive until submitAndWait below returns.
        const rhi::RenderPipeline* pipeline = passes[n / cases.size()](i, cases[i]);
        EXPECT_NE(pipeline, nullptr) << cases[i].name;
        // A missing pipeline fails the test but skips just this draw, so the remaining cells are
        // still drawn and checked.
        if (pipeline == nullptr) {
            continue;
        }
        // The viewport maps the full clip-space quad onto one cell, and the scissor keeps its
        // pixels out of the neighbours. Case 2 covers columns 8 to 11, with 12 as the exclusive
        // right edge.
        const RenderViewport viewport = {float(i * CellSize), 0, float(CellSize), float(CellSize), 0, 1};
        const RenderRect scissor = {int32_t(i * CellSize), 0, int32_t((i + 1) * CellSize), int32_t(CellSize)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        list->setPipeline(pipeline);
        interop::RasterParams push = {};
        // Selects this case's RenderIndices entry, which in turn leads to its parameters and
        // tiles. The vertices are selected separately by the first-vertex argument of the draw:
        // case 2 starts at vertex 12.
        push.renderIndex = uint32_t(i);
        push.screenScale = {1.0f, 1.0f};
        list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
        list->drawInstanced(6, 1, uint32_t(i * 6), 0);
    }
    // The framebuffer is unbound first because a resolve has to be recorded outside rendering.
    list->setFramebuffer(nullptr);
    if (resolved) {
        RenderTextureBarrier resolveBarriers[2] = {{colorTarget.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                   {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, resolveBarriers, 2);
        list->resolveTexture(resolved.get(), colorTarget.get());
    }
    submitAndWait();

    const std::vector<uint8_t> bytes = readTexture(resolved ? resolved.get() : colorTarget.get(), width, height, format);
    // The indexing below treats the bytes as tightly packed rows, 8 bytes a pixel for the 16-bit
    // format and 4 otherwise. A format that is not RGBA8 or 16-bit RGBA needs a branch of its own.
    std::vector<Color> pixels(size_t(width) * height);
    for (size_t p = 0; p < pixels.size(); p++) {
        if (format == RenderFormat::R16G16B16A16_UNORM) {
            uint16_t v[4];
            std::memcpy(v, bytes.data() + p * 8, 8);
            pixels[p] = {v[0] / 65535.0, v[1] / 65535.0, v[2] / 65535.0, v[3] / 65535.0};
        } else {
            pixels[p] = colorOf(bytes.data() + p * 4);
        }
    }
    return pixels;
}

// Takes each pixel through culling, depth clipping, depth test, combiner, alpha compare and
// blender in that order; a pixel rejected on the way keeps Memory. Fixed-function state comes from
// pipelineCreationFor, the combiner and blender settings from the description's words. It models a
// single draw over the cleared target, so it does not describe the result of several passes.
std::vector<Color> referenceCell(const PixelCase& c) {
    using namespace raster_reference;
    const Prism::ShaderDescription& d = c.description;
    const Words w{d.ccL, d.ccH, d.omL, d.omH, d.flags};
    const Prism::PipelineCreation state = Prism::RasterShader::pipelineCreationFor(d);
    std::vector<Color> cell(CellSize * CellSize, Memory);
    for (uint32_t y = 0; y < CellSize; y++) {
        for (uint32_t x = 0; x < CellSize; x++) {
            // Depth at the pixel centre. From -0.5 to 0.5 the four columns get -0.375, -0.125,
            // 0.125 and 0.375, so the first two are clipped unless NoN is set.
            const double z = c.zLeft + (c.zRight - c.zLeft) * (x + 0.5) / CellSize;
            if (state.culling && c.clockwise) continue;                    // front faces culled
            if (!state.NoN && (z < 0.0 || z > 1.0)) continue;             // clipped at the near or far plane
            // Without clipping, z can lie outside 0 to 1 and is clamped before the test, so -0.375
            // compares as 0 and passes. The comparison is strict: a depth equal to MemoryDepth
            // fails.
            if (state.zCmp && !(std::min(1.0, std::max(0.0, z)) < MemoryDepth)) continue;
            Inputs in;
            in.prim = c.prim;
            in.env = c.env;
            in.blendColor = c.blendColor;
            in.fogColor = c.fogColor;
            // Smooth shading is not interpolated here: the one colour shadeOthers stands for the
            // whole quad. A smooth case therefore needs shadeFirst equal to shadeOthers, and just
            // flat cases may set them apart.
            in.shade = (d.flags & FlagSmooth) != 0 ? c.shadeOthers : c.shadeFirst;
            in.primLodFraction = c.primLodFraction;
            for (int k = 0; k < 3; k++) {
                in.keyCenter[k] = c.keyCenter[k];
                in.keyScale[k] = c.keyScale[k];
            }
            in.k4 = c.k4;
            in.k5 = c.k5;
            if (c.texels) {
                c.texels(x, y, in);
            } else {
                // Two pixels share a texel on each axis, so pixel (3, 1) reads column 1 of row 0,
                // which is Texels[1]. This holds for a uvScale of 1; a case that samples at
                // another scale has to supply its own texels function.
                in.texel0 = colorOf(Texels[(y * 2 / CellSize) * 2 + x * 2 / CellSize]);
            }
            const Color combined = combine(w, in);
            if (!alphaCompare(w, combined.a, in)) continue;
            cell[y * CellSize + x] = resolve(blend(w, combined, in), combined.a, Memory, state.cvgAdd);
        }
    }
    return cell;
}

namespace {

// Allows lsb steps of a channel with the given number of bits, plus a hundredth of a step for
// floating-point rounding. For 8 bits and lsb 1 the tolerance is 1.01 / 255, which accepts a
// neighbouring stored value and rejects one two steps away. bits must stay below 32 for the shift
// to be defined.
void expectClose(const std::string& what, const Color& actual, const Color& expected, int bits, double lsb) {
    const double step = 1.0 / double((1u << bits) - 1u);
    const double tolerance = lsb * step + step * 0.01;
    EXPECT_NEAR(actual.r, expected.r, tolerance) << what << " red";
    EXPECT_NEAR(actual.g, expected.g, tolerance) << what << " green";
    EXPECT_NEAR(actual.b, expected.b, tolerance) << what << " blue";
    EXPECT_NEAR(actual.a, expected.a, tolerance) << what << " alpha";
}

}  // namespace

// Recomputes each case's cell and compares it with that case's columns of the target. The pixels
// must come from a draw of the same cases in the same order, as the row width is derived from
// cases.size().
void RasterGpuTest::expectReference(const std::vector<PixelCase>& cases, const std::vector<Color>& pixels, int bits, double lsb) {
    const uint32_t width = CellSize * uint32_t(cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const std::vector<Color> cell = referenceCell(cases[i]);
        for (uint32_t y = 0; y < CellSize; y++) {
            for (uint32_t x = 0; x < CellSize; x++) {
                // Expected values quantised to the target as the GPU stores them.
                Color e = cell[y * CellSize + x];
                // Rounds to a stored integer and scales back, so that differences come out in
                // whole steps: 0.2 at 8 bits is 51, and 51 / 255 is 0.2 again.
                auto q = [bits](double v) { return raster_reference::quantize(v, bits) / double((1u << bits) - 1u); };
                e = {q(e.r), q(e.g), q(e.b), q(e.a)};
                expectClose(cases[i].name + " pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")",
                            pixels[y * width + i * CellSize + x], e, bits, lsb);
            }
        }
    }
}

// Both inputs are values read back from a target, so neither is quantised again. They must be
// drawings of this same case list; b takes the role of the expected value in failure messages.
void RasterGpuTest::expectSame(const std::vector<PixelCase>& cases, const std::vector<Color>& a, const std::vector<Color>& b,
                               int bits, double lsb) {
    const uint32_t width = CellSize * uint32_t(cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        for (uint32_t y = 0; y < CellSize; y++) {
            for (uint32_t x = 0; x < CellSize; x++) {
                // Position in the full target, row by row. With three cases the rows are 12 pixels
                // wide, so pixel (2, 3) of case 1 is 3 * 12 + 4 + 2 = 42.
                const size_t p = y * width + i * CellSize + x;
                expectClose(cases[i].name + " pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")", a[p], b[p], bits, lsb);
            }
        }
    }
}

}  // namespace raster_test
