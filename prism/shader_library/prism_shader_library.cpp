/*
 * Builds the samplers, pipeline layouts and pipelines of the fixed passes from embedded SPIR-V.
 * setupCommonShaders must run first, because it creates the samplers that layouts in both set-up
 * functions name; setupMultisamplingShaders then builds the passes tied to the sample count. A
 * pass usually takes one path: a SetDescription gathers its bindings, createLayout stores a layout
 * in the ShaderRecord, and a shader from the ShaderFactory is joined to that layout in a pipeline.
 * Graphics passes start from fullScreenDesc and change only the fields in which they differ.
 * Shader objects stay local and go once their pipelines exist.
 */
#include "prism_shader_library.hpp"

#include <cfloat>
#include <cstdint>
#include <initializer_list>

#include "prism_framebuffer_renderer_sets.hpp"
#include "prism_render_formats.hpp"
#include "prism_shader_blobs.h"
#include "rhi/rhi_builders.h"

namespace Prism {

namespace {

using rhi::RenderDescriptorSetBuilder;
using rhi::RenderDescriptorSetDesc;
using rhi::RenderShaderStageFlag::COMPUTE;
using rhi::RenderShaderStageFlag::PIXEL;

// Creates shaders from the embedded modules in the interface's shader format:
// only SPIR-V is embedded, so any other format gets no code.
struct ShaderFactory {
    // Borrowed, not owned: the factory lives only for the length of one set-up call and must not
    // outlast the device.
    rhi::RenderDevice *device;
    rhi::RenderShaderFormat format;

    std::unique_ptr<rhi::RenderShader> create(const uint8_t *code, size_t size, const char *entry) const {
        const bool spirv = format == rhi::RenderShaderFormat::SPIRV;
        return device->createShader(spirv ? code : nullptr, spirv ? size : 0, entry, format);
    }
    // The entry name is fixed by the stage, so a module added for one of these three helpers has
    // to export its entry point as VSMain, PSMain or CSMain.
    std::unique_ptr<rhi::RenderShader> vertex(const uint8_t *code, size_t size) const { return create(code, size, "VSMain"); }
    std::unique_ptr<rhi::RenderShader> pixel(const uint8_t *code, size_t size) const { return create(code, size, "PSMain"); }
    std::unique_ptr<rhi::RenderShader> compute(const uint8_t *code, size_t size) const { return create(code, size, "CSMain"); }
};

// Expands to two arguments, the code and its size: PRISM_BLOB(IdleCS) becomes IdleCSBlobSPIRV,
// IdleCSBlobSPIRV_size. That is why it fills two parameters of a call, and also both fields of a
// braced Module further down.
#define PRISM_BLOB(module) module##BlobSPIRV, module##BlobSPIRV_size

// A pipeline layout of at most one push-constant range (binding 0, set 0,
// offset 0) and the given sets in set order; replaces the record's layout.
void createLayout(rhi::RenderDevice *device, ShaderRecord &record, uint32_t pushConstantSize, uint32_t stages,
                  std::initializer_list<const RenderDescriptorSetDesc *> sets) {
    rhi::RenderPipelineLayoutBuilder builder;
    builder.begin(false, false);
    // A size of 0 means the pass has no push constants. The range is then left out altogether,
    // since Vulkan does not accept an empty one, and the stages argument is ignored, so such
    // callers pass 0 for it or any stage.
    if (pushConstantSize > 0) {
        rhi::RenderPushConstantRange range;
        range.binding = 0;
        range.set = 0;
        range.offset = 0;
        range.size = pushConstantSize;
        range.stageFlags = stages;
        builder.addPushConstant(range);
    }
    // The place in the list is the set number the shader sees: the first description becomes set
    // 0, the next set 1. Swapping two entries at a call site changes the interface even though the
    // bindings stay the same.
    for (const RenderDescriptorSetDesc *set : sets) {
        builder.addDescriptorSet(*set);
    }
    builder.end();
    // When a record is built again, this assignment releases its previous layout at once, before
    // the new pipeline exists. Nothing may still be using the record at that point.
    record.pipelineLayout = builder.create(device);
}

// Reads the layout out of the record, so createLayout must have run on the same record first. The
// shader is only borrowed for the call, and the caller may release it afterwards. The three sizes
// are the thread counts of one group, so 8, 8, 1 means 64 threads per group.
void createComputePipeline(rhi::RenderDevice *device, ShaderRecord &record, const rhi::RenderShader *shader, uint32_t x,
                           uint32_t y, uint32_t z) {
    rhi::RenderComputePipelineDesc desc;
    desc.pipelineLayout = record.pipelineLayout.get();
    desc.computeShader = shader;
    desc.specConstants = nullptr;
    desc.specConstantsCount = 0;
    desc.threadGroupSizeX = x;
    desc.threadGroupSizeY = y;
    desc.threadGroupSizeZ = z;
    record.pipeline = device->createComputePipeline(desc);
}

// Layout, then shader, then pipeline of a compute record; the shader is
// released when the step ends.
void buildCompute(const ShaderFactory &shaders, ShaderRecord &record, const uint8_t *code, size_t size, uint32_t pushConstantSize,
                  std::initializer_list<const RenderDescriptorSetDesc *> sets, uint32_t x, uint32_t y, uint32_t z) {
    createLayout(shaders.device, record, pushConstantSize, COMPUTE, sets);
    std::unique_ptr<rhi::RenderShader> shader = shaders.compute(code, size);
    createComputePipeline(shaders.device, record, shader.get(), x, y, z);
}

// Overwrites the target with the shader's output. Blending is off, and the factors spell out the
// same result: source times one plus destination times zero.
rhi::RenderBlendDesc copyBlend() {
    rhi::RenderBlendDesc blend;
    blend.blendEnabled = false;
    blend.srcBlend = rhi::RenderBlend::ONE;
    blend.dstBlend = rhi::RenderBlend::ZERO;
    blend.blendOp = rhi::RenderBlendOperation::ADD;
    blend.srcBlendAlpha = rhi::RenderBlend::ONE;
    blend.dstBlendAlpha = rhi::RenderBlend::ZERO;
    blend.blendOpAlpha = rhi::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = rhi::RenderColorWriteEnable::ALL;
    return blend;
}

// Draws over the target by the source alpha. With source colour 0.8, source alpha 0.25 and
// destination colour 0.4, the result is 0.8 * 0.25 + 0.4 * 0.75 = 0.5. Alpha uses ONE for the
// source so that coverage adds up instead of being multiplied by itself: over a destination alpha
// of 1 it gives 0.25 + 0.75 = 1.
rhi::RenderBlendDesc alphaBlend() {
    rhi::RenderBlendDesc blend;
    blend.blendEnabled = true;
    blend.srcBlend = rhi::RenderBlend::SRC_ALPHA;
    blend.dstBlend = rhi::RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = rhi::RenderBlendOperation::ADD;
    blend.srcBlendAlpha = rhi::RenderBlend::ONE;
    blend.dstBlendAlpha = rhi::RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = rhi::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = rhi::RenderColorWriteEnable::ALL;
    return blend;
}

// The description every graphics pass starts from: the full-screen triangle,
// one colour target, no depth, one sample.
rhi::RenderGraphicsPipelineDesc fullScreenDesc(const ShaderRecord &record, const rhi::RenderShader *vertexShader,
                                               const rhi::RenderShader *pixelShader, rhi::RenderFormat targetFormat,
                                               const rhi::RenderBlendDesc &blend) {
    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = record.pipelineLayout.get();
    desc.vertexShader = vertexShader;
    desc.geometryShader = nullptr;
    desc.pixelShader = pixelShader;
    desc.depthFunction = rhi::RenderComparisonFunction::NEVER;
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    desc.depthClipEnabled = false;
    desc.dynamicDepthBiasEnabled = false;
    desc.depthBias = 0;
    desc.depthBiasClamp = 0.0f;
    desc.slopeScaledDepthBias = 0.0f;
    desc.stencilEnabled = false;
    desc.stencilReadMask = 0xFFFFFFFFu;
    desc.stencilWriteMask = 0xFFFFFFFFu;
    desc.stencilReference = 0;
    // The stencil test is off, but both faces still get settings that would pass and change
    // nothing, so the description holds no unset stencil state.
    for (rhi::RenderStencilFace *face : {&desc.stencilFrontFace, &desc.stencilBackFace}) {
        face->passOp = rhi::RenderStencilOp::KEEP;
        face->failOp = rhi::RenderStencilOp::KEEP;
        face->depthFailOp = rhi::RenderStencilOp::KEEP;
        face->compareFunction = rhi::RenderComparisonFunction::ALWAYS;
    }
    // A pass that draws into a multisampled target must overwrite this field after the call,
    // because a pipeline's sample count has to match that of its target.
    desc.multisampling = rhi::RenderMultisampling();
    desc.alphaToCoverageEnabled = false;
    desc.primitiveTopology = rhi::RenderPrimitiveTopology::TRIANGLE_LIST;
    // Without culling, the winding of the full-screen triangle cannot make it vanish, so frontFace
    // has no effect on what is drawn.
    desc.cullMode = rhi::RenderCullMode::NONE;
    desc.frontFace = rhi::RenderFrontFace::CLOCKWISE;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = targetFormat;
    desc.renderTargetBlend[0] = blend;
    // Slot 0 holds the pass's own blend, so the loop starts at 1. The remaining slots lie beyond
    // renderTargetCount and get a disabled, neutral blend.
    for (uint32_t i = 1; i < rhi::RenderGraphicsPipelineDesc::MaxRenderTargets; i++) {
        rhi::RenderBlendDesc &off = desc.renderTargetBlend[i];
        off.blendEnabled = false;
        off.srcBlend = rhi::RenderBlend::UNKNOWN;
        off.dstBlend = rhi::RenderBlend::UNKNOWN;
        off.blendOp = rhi::RenderBlendOperation::UNKNOWN;
        off.srcBlendAlpha = rhi::RenderBlend::UNKNOWN;
        off.dstBlendAlpha = rhi::RenderBlend::UNKNOWN;
        off.blendOpAlpha = rhi::RenderBlendOperation::UNKNOWN;
        off.renderTargetWriteMask = rhi::RenderColorWriteEnable::ALL;
    }
    desc.logicOpEnabled = false;
    desc.logicOp = rhi::RenderLogicOperation::NOOP;
    // UNKNOWN stands for no depth target. enableDepthCopy replaces it for the passes that write
    // depth.
    desc.depthTargetFormat = rhi::RenderFormat::UNKNOWN;
    // With no input slots or elements the vertex shader gets no vertex buffer data, so a draw with
    // these pipelines needs no vertex buffer bound.
    desc.inputSlots = nullptr;
    desc.inputSlotsCount = 0;
    desc.inputElements = nullptr;
    desc.inputElementsCount = 0;
    desc.specConstants = nullptr;
    desc.specConstantsCount = 0;
    return desc;
}

// Writes depth through the pass: always passes, clamped (no depth clip).
void enableDepthCopy(rhi::RenderGraphicsPipelineDesc &desc) {
    // Graphics APIs write depth only while the depth test is on, so the test is enabled and made
    // to pass with ALWAYS rather than switched off. With NEVER, the value left by fullScreenDesc,
    // every fragment would be rejected. The colour target stays in the description, so the
    // pipeline has both a colour and a depth target.
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = rhi::RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = depthBufferFormat();
}

// The ten samplers of a set in the set's order, one createSampler each.
void createSamplerSet(rhi::RenderDevice *device, SamplerSet &set, rhi::RenderFilter filter, bool anisotropyEnabled) {
    using Mode = rhi::RenderTextureAddressMode;
    // Ties each member to its U and V modes, so a member and its modes are changed together in one
    // row. A mismatch here would not fail to compile; it would only show as wrong texture edges.
    const struct {
        std::unique_ptr<rhi::RenderSampler> *member;
        Mode u;
        Mode v;
    } samplers[] = {
        {&set.wrapWrap, Mode::WRAP, Mode::WRAP},         {&set.wrapMirror, Mode::WRAP, Mode::MIRROR},
        {&set.wrapClamp, Mode::WRAP, Mode::CLAMP},       {&set.mirrorWrap, Mode::MIRROR, Mode::WRAP},
        {&set.mirrorMirror, Mode::MIRROR, Mode::MIRROR}, {&set.mirrorClamp, Mode::MIRROR, Mode::CLAMP},
        {&set.clampWrap, Mode::CLAMP, Mode::WRAP},       {&set.clampMirror, Mode::CLAMP, Mode::MIRROR},
        {&set.clampClamp, Mode::CLAMP, Mode::CLAMP},     {&set.borderBorder, Mode::BORDER, Mode::BORDER},
    };
    for (const auto &sampler : samplers) {
        rhi::RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        desc.mipmapMode = rhi::RenderMipmapMode::LINEAR;
        desc.addressU = sampler.u;
        desc.addressV = sampler.v;
        desc.addressW = Mode::CLAMP;
        // The negative bias picks a slightly more detailed mip level: a computed level of 1.0 is
        // sampled at 0.75. With maxLOD at FLT_MAX the sampler sets no upper limit of its own,
        // leaving the texture's mip count as the limit.
        desc.mipLODBias = -0.25f;
        desc.maxAnisotropy = 16;
        // Decides whether maxAnisotropy counts. The caller turns it on for the linear set and off
        // for the nearest one, which should keep picking single texels.
        desc.anisotropyEnabled = anisotropyEnabled;
        desc.comparisonFunc = rhi::RenderComparisonFunction::NEVER;
        desc.comparisonEnabled = false;
        // Matters only for borderBorder, the one sampler with BORDER addressing: reads outside the
        // texture return opaque black.
        desc.borderColor = rhi::RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        desc.maxLOD = FLT_MAX;
        desc.stageHint = 1;
        *sampler.member = device->createSampler(desc);
    }
}

// One set description built with the builder from its ranges in binding order.
struct SetDescription {
    // Owns the description that layouts are built from. The constructor calls begin, the range
    // methods return the object itself so calls can be chained, and end must be called once, after
    // the last range, before the description is used.
    RenderDescriptorSetBuilder builder;

    SetDescription() { builder.begin(); }
    SetDescription &texture(uint32_t binding, uint32_t count = 1) {
        builder.addTexture(binding, count);
        return *this;
    }
    SetDescription &readWriteTexture(uint32_t binding) {
        builder.addReadWriteTexture(binding);
        return *this;
    }
    SetDescription &immutableSampler(uint32_t binding, const std::unique_ptr<rhi::RenderSampler> &sampler) {
        const rhi::RenderSampler *pointer = sampler.get();
        builder.addImmutableSampler(binding, &pointer);
        return *this;
    }
    SetDescription &formattedBuffer(uint32_t binding) {
        builder.addFormattedBuffer(binding);
        return *this;
    }
    SetDescription &readWriteFormattedBuffer(uint32_t binding) {
        builder.addReadWriteFormattedBuffer(binding);
        return *this;
    }
    SetDescription &structuredBuffer(uint32_t binding) {
        builder.addStructuredBuffer(binding);
        return *this;
    }
    SetDescription &readWriteStructuredBuffer(uint32_t binding) {
        builder.addReadWriteStructuredBuffer(binding);
        return *this;
    }
    SetDescription &byteAddressBuffer(uint32_t binding) {
        builder.addByteAddressBuffer(binding);
        return *this;
    }
    SetDescription &readWriteByteAddressBuffer(uint32_t binding) {
        builder.addReadWriteByteAddressBuffer(binding);
        return *this;
    }
    SetDescription &constantBuffer(uint32_t binding) {
        builder.addConstantBuffer(binding);
        return *this;
    }
    // The returned pointer leads into this object, so it is valid only while the SetDescription
    // lives. A temporary chained inside an argument list lasts until the whole call returns, which
    // is long enough for buildCompute or createLayout. A description shared by several layouts
    // must be a named variable instead, as a pointer kept from a temporary would dangle in the
    // next statement.
    const RenderDescriptorSetDesc *end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0) {
        builder.end(lastRangeIsBoundless, boundlessRangeSize);
        return &builder.descriptorSetDesc;
    }
};

} // namespace

// Inside the parentheses the names mean the parameters, outside them the members. usesHDR has to
// be right from the start, as both set-up functions derive pipeline colour formats from it.
ShaderLibrary::ShaderLibrary(bool usesHDR, bool usesHardwareResolve) : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}

// Members go in reverse declaration order, which is the release order.
ShaderLibrary::~ShaderLibrary() = default;

void ShaderLibrary::setupCommonShaders(rhi::RenderInterface *renderInterface, rhi::RenderDevice *device) {
    const ShaderFactory shaders{device, renderInterface->getCapabilities().shaderFormat};
    // One vertex shader serves the graphics passes below, so it is kept until the last of them has
    // its pipeline.
    std::unique_ptr<rhi::RenderShader> fullScreenVS = shaders.vertex(PRISM_BLOB(FullScreenVS));

    // The samplers come before any layout, because the layouts take them as immutable samplers by
    // raw pointer. Were a layout built first, it would be given null.
    createSamplerSet(device, samplerLibrary.nearest, rhi::RenderFilter::NEAREST, false);
    createSamplerSet(device, samplerLibrary.linear, rhi::RenderFilter::LINEAR, true);
    const rhi::RenderFormat colorFormat = colorBufferFormat(usesHDR);

    buildCompute(shaders, bicubicScaling, PRISM_BLOB(BicubicScalingCS), 16,
                 {SetDescription().texture(1).readWriteTexture(2).immutableSampler(3, samplerLibrary.nearest.clampClamp).end()},
                 8, 8, 1);
    buildCompute(shaders, boxFilter, PRISM_BLOB(BoxFilterCS), 24, {SetDescription().texture(1).readWriteTexture(2).end()}, 8, 8, 1);

    {
        // The sampler sits at binding 0 and seven textures follow at 1 to 7. The pass has no push
        // constants, hence the two zeros passed to createLayout.
        SetDescription set;
        set.immutableSampler(0, samplerLibrary.linear.clampClamp);
        for (uint32_t binding = 1; binding <= 7; binding++) {
            set.texture(binding);
        }
        createLayout(device, compose, 0, 0, {set.end()});
        std::unique_ptr<rhi::RenderShader> pixelShader = shaders.pixel(PRISM_BLOB(ComposePS));
        // The target format is fixed at 32-bit float per channel and does not follow usesHDR,
        // unlike passes that use colorFormat. The target bound for this pass must have that same
        // format.
        const rhi::RenderGraphicsPipelineDesc desc =
            fullScreenDesc(compose, fullScreenVS.get(), pixelShader.get(), rhi::RenderFormat::R32G32B32A32_FLOAT, alphaBlend());
        compose.pipeline = device->createGraphicsPipeline(desc);
    }

    // Has neither sets nor push constants, yet still gets an empty layout, because a compute
    // pipeline is created against one.
    buildCompute(shaders, idle, PRISM_BLOB(IdleCS), 0, {}, 1, 1, 1);
    buildCompute(shaders, fbChangesClear, PRISM_BLOB(FbChangesClearCS), 0, {SetDescription().readWriteStructuredBuffer(0).end()}, 1,
                 1, 1);

    {
        SetDescription inputs;
        inputs.formattedBuffer(1).formattedBuffer(2).readWriteStructuredBuffer(3).end();
        SetDescription change;
        change.readWriteTexture(0).readWriteTexture(1).readWriteTexture(2).end();
        // Both readers get the same two sets and 36 bytes of push constants, so descriptor sets
        // made for one also fit the other. A binding changed for one shader must be changed in
        // both.
        for (ShaderRecord *record : {&fbReadAnyChanges, &fbReadAnyFull}) {
            createLayout(device, *record, 36, COMPUTE, {&inputs.builder.descriptorSetDesc, &change.builder.descriptorSetDesc});
        }
        {
            std::unique_ptr<rhi::RenderShader> shader = shaders.compute(PRISM_BLOB(FbReadAnyChangesCS));
            createComputePipeline(device, fbReadAnyChanges, shader.get(), 8, 8, 1);
        }
        {
            std::unique_ptr<rhi::RenderShader> shader = shaders.compute(PRISM_BLOB(FbReadAnyFullCS));
            createComputePipeline(device, fbReadAnyFull, shader.get(), 8, 8, 1);
        }
    }

    buildCompute(shaders, fbReinterpret, PRISM_BLOB(FbReinterpretCS), 52, {SetDescription().texture(1).texture(2).readWriteTexture(3).end()},
                 8, 8, 1);

    {
        SetDescription output;
        output.readWriteFormattedBuffer(1).end();
        SetDescription input;
        input.texture(0).end();
        // Set 0 is the output buffer and set 1 the input texture for all three writers.
        // fbWriteDepthMS differs only in its module, and it can be built here because a compute
        // pipeline description carries no sample count.
        for (ShaderRecord *record : {&fbWriteColor, &fbWriteDepth, &fbWriteDepthMS}) {
            createLayout(device, *record, 36, COMPUTE, {&output.builder.descriptorSetDesc, &input.builder.descriptorSetDesc});
        }
        {
            std::unique_ptr<rhi::RenderShader> shader = shaders.compute(PRISM_BLOB(FbWriteColorCS));
            createComputePipeline(device, fbWriteColor, shader.get(), 8, 8, 1);
        }
        {
            std::unique_ptr<rhi::RenderShader> shader = shaders.compute(PRISM_BLOB(FbWriteDepthCS));
            createComputePipeline(device, fbWriteDepth, shader.get(), 8, 8, 1);
        }
        {
            std::unique_ptr<rhi::RenderShader> shader = shaders.compute(PRISM_BLOB(FbWriteDepthCSMS));
            createComputePipeline(device, fbWriteDepthMS, shader.get(), 8, 8, 1);
        }
    }

    buildCompute(shaders, gaussianFilterRGB3x3, PRISM_BLOB(GaussianFilterRGB3x3CS), 16,
                 {SetDescription().texture(1).readWriteTexture(2).immutableSampler(3, samplerLibrary.nearest.clampClamp).end()},
                 8, 8, 1);
    buildCompute(shaders, histogramAverage, PRISM_BLOB(HistogramAverageCS), 20,
                 {SetDescription().byteAddressBuffer(1).readWriteTexture(2).end()}, 8, 8, 1);
    buildCompute(shaders, histogramClear, PRISM_BLOB(HistogramClearCS), 0, {SetDescription().readWriteByteAddressBuffer(0).end()}, 8, 8,
                 1);
    buildCompute(shaders, histogramSet, PRISM_BLOB(HistogramSetCS), 4, {SetDescription().readWriteTexture(1).end()}, 1, 1, 1);
    buildCompute(shaders, luminanceHistogram, PRISM_BLOB(LuminanceHistogramCS), 16,
                 {SetDescription().texture(1).readWriteByteAddressBuffer(2).end()}, 8, 8, 1);
    buildCompute(shaders, rspModify, PRISM_BLOB(RSPModifyCS), 4, {SetDescription().formattedBuffer(1).readWriteStructuredBuffer(2).end()},
                 64, 1, 1);

    {
        // Bindings run without a gap: 1 to 12 are formatted buffers, 13 to 18 structured buffers
        // and 19 to 21 writable structured buffers, 21 in total. Moving a boundary changes the
        // descriptor type the shader finds at that binding.
        SetDescription set;
        for (uint32_t binding = 1; binding <= 12; binding++) {
            set.formattedBuffer(binding);
        }
        for (uint32_t binding = 13; binding <= 18; binding++) {
            set.structuredBuffer(binding);
        }
        for (uint32_t binding = 19; binding <= 21; binding++) {
            set.readWriteStructuredBuffer(binding);
        }
        buildCompute(shaders, rspProcess, PRISM_BLOB(RSPProcessCS), 16, {set.end()}, 64, 1, 1);
    }

    buildCompute(shaders, rspSmoothNormal, PRISM_BLOB(RSPSmoothNormalCS), 8,
                 {SetDescription().structuredBuffer(1).structuredBuffer(2).structuredBuffer(3).readWriteStructuredBuffer(4).end()}, 64,
                 1, 1);

    {
        // Has the same grouping as rspProcess with fewer buffers: four formatted, three structured
        // and three writable, ending at binding 10.
        SetDescription set;
        for (uint32_t binding = 1; binding <= 4; binding++) {
            set.formattedBuffer(binding);
        }
        for (uint32_t binding = 5; binding <= 7; binding++) {
            set.structuredBuffer(binding);
        }
        for (uint32_t binding = 8; binding <= 10; binding++) {
            set.readWriteStructuredBuffer(binding);
        }
        buildCompute(shaders, rspWorld, PRISM_BLOB(RSPWorldCS), 16, {set.end()}, 64, 1, 1);
    }

    {
        // Push constants are visible to the pixel stage only, so they must be pushed for that
        // stage. The pipeline keeps the single sample of fullScreenDesc and therefore cannot draw
        // into a multisampled target.
        createLayout(device, textureCopy, 16, PIXEL, {SetDescription().texture(1).end()});
        std::unique_ptr<rhi::RenderShader> pixelShader = shaders.pixel(PRISM_BLOB(TextureCopyPS));
        const rhi::RenderGraphicsPipelineDesc desc =
            fullScreenDesc(textureCopy, fullScreenVS.get(), pixelShader.get(), colorFormat, copyBlend());
        textureCopy.pipeline = device->createGraphicsPipeline(desc);
    }

    buildCompute(shaders, textureDecode, PRISM_BLOB(TextureDecodeCS), 32, {SetDescription().texture(1).readWriteTexture(2).end()}, 8, 8,
                 1);

    // The video-interface passes: the sampler is fixed by each layout, so the
    // presenter picks the filter by picking the record.
    std::unique_ptr<rhi::RenderShader> videoInterfaceRegularPS = shaders.pixel(PRISM_BLOB(VideoInterfacePSRegular));
    std::unique_ptr<rhi::RenderShader> videoInterfacePixelPS = shaders.pixel(PRISM_BLOB(VideoInterfacePSPixel));
    // Border addressing makes the area outside the source image black instead of repeating or
    // stretching its edge texels.
    SetDescription nearestBorderSet;
    nearestBorderSet.texture(1).immutableSampler(2, samplerLibrary.nearest.borderBorder).end();
    SetDescription linearBorderSet;
    linearBorderSet.texture(1).immutableSampler(2, samplerLibrary.linear.borderBorder).end();
    // These passes draw to the swap chain rather than to a renderer target, so they use its format
    // and not colorFormat.
    const rhi::RenderFormat swapChainFormat = rhi::RenderFormat::B8G8R8A8_UNORM;
    createLayout(device, videoInterfaceNearest, 20, PIXEL, {&nearestBorderSet.builder.descriptorSetDesc});
    videoInterfaceNearest.pipeline = device->createGraphicsPipeline(
        fullScreenDesc(videoInterfaceNearest, fullScreenVS.get(), videoInterfaceRegularPS.get(), swapChainFormat, copyBlend()));
    // videoInterfaceLinear and videoInterfacePixel share the linear sampler and differ in the
    // pixel shader, while nearest and linear share the shader and differ in the sampler.
    createLayout(device, videoInterfaceLinear, 20, PIXEL, {&linearBorderSet.builder.descriptorSetDesc});
    createLayout(device, videoInterfacePixel, 20, PIXEL, {&linearBorderSet.builder.descriptorSetDesc});
    videoInterfaceLinear.pipeline = device->createGraphicsPipeline(
        fullScreenDesc(videoInterfaceLinear, fullScreenVS.get(), videoInterfaceRegularPS.get(), swapChainFormat, copyBlend()));
    videoInterfacePixel.pipeline = device->createGraphicsPipeline(
        fullScreenDesc(videoInterfacePixel, fullScreenVS.get(), videoInterfacePixelPS.get(), swapChainFormat, copyBlend()));

    // The last pipelines that use these shaders exist by now, and a finished pipeline does not
    // need its shader objects.
    fullScreenVS.reset();
    videoInterfaceRegularPS.reset();
    videoInterfacePixelPS.reset();
}

// Can run repeatedly: assigning to a record releases what it held before. It reads samplers
// created by setupCommonShaders, so that function must have run on this library.
void ShaderLibrary::setupMultisamplingShaders(rhi::RenderInterface *renderInterface, rhi::RenderDevice *device,
                                              const rhi::RenderMultisampling &multisampling) {
    const ShaderFactory shaders{device, renderInterface->getCapabilities().shaderFormat};
    // Decides whether binding 26 is part of set 0 in the debug layout. A descriptor set bound to
    // that pass must be described with the same choice.
    const bool rayTracing = device->getCapabilities().raytracing;
    std::unique_ptr<rhi::RenderShader> fullScreenVS = shaders.vertex(PRISM_BLOB(FullScreenVS));

    // The multisampled modules exist, in SPIR-V, for 2, 4 and 8 samples only.
    struct Module {
        const uint8_t *code = nullptr;
        size_t size = 0;
    };
    Module depthToColorMS;
    Module colorToDepthMS;
    Module resolve;
    // Any format but SPIR-V is turned into 0 and falls to the default case, where the three
    // modules stay null. A count of 4 picks the three 4X modules; a count of 1 picks none.
    switch (shaders.format == rhi::RenderShaderFormat::SPIRV ? multisampling.sampleCount : 0) {
    case 2:
        depthToColorMS = {PRISM_BLOB(RtCopyDepthToColor2XPS)};
        colorToDepthMS = {PRISM_BLOB(RtCopyColorToDepth2XPS)};
        resolve = {PRISM_BLOB(TextureResolveSamples2XPS)};
        break;
    case 4:
        depthToColorMS = {PRISM_BLOB(RtCopyDepthToColor4XPS)};
        colorToDepthMS = {PRISM_BLOB(RtCopyColorToDepth4XPS)};
        resolve = {PRISM_BLOB(TextureResolveSamples4XPS)};
        break;
    case 8:
        depthToColorMS = {PRISM_BLOB(RtCopyDepthToColor8XPS)};
        colorToDepthMS = {PRISM_BLOB(RtCopyColorToDepth8XPS)};
        resolve = {PRISM_BLOB(TextureResolveSamples8XPS)};
        break;
    default:
        break;
    }
    // The switch sets the three modules together or not at all, so testing one of them answers for
    // all three. A new case has to keep that rule.
    const bool multisampledModules = resolve.code != nullptr;
    const rhi::RenderFormat colorFormat = colorBufferFormat(usesHDR);

    // 1. Drawing framebuffer changes into targets of the current sample count.
    {
        SetDescription set;
        set.texture(1).texture(2).texture(3).end();
        createLayout(device, fbChangesDrawColor, 8, PIXEL, {&set.builder.descriptorSetDesc});
        createLayout(device, fbChangesDrawDepth, 8, PIXEL, {&set.builder.descriptorSetDesc});
        std::unique_ptr<rhi::RenderShader> colorShader = shaders.pixel(PRISM_BLOB(FbChangesDrawColorPS));
        rhi::RenderGraphicsPipelineDesc colorDesc =
            fullScreenDesc(fbChangesDrawColor, fullScreenVS.get(), colorShader.get(), colorFormat, copyBlend());
        colorDesc.multisampling = multisampling;
        fbChangesDrawColor.pipeline = device->createGraphicsPipeline(colorDesc);
        std::unique_ptr<rhi::RenderShader> depthShader = shaders.pixel(PRISM_BLOB(FbChangesDrawDepthPS));
        // The depth pass also names the colour format, as its pipeline keeps a colour target
        // beside the depth target that enableDepthCopy adds.
        rhi::RenderGraphicsPipelineDesc depthDesc =
            fullScreenDesc(fbChangesDrawDepth, fullScreenVS.get(), depthShader.get(), colorFormat, copyBlend());
        enableDepthCopy(depthDesc);
        depthDesc.multisampling = multisampling;
        fbChangesDrawDepth.pipeline = device->createGraphicsPipeline(depthDesc);
    }

    // 2. Copies between colour and depth targets.
    {
        SetDescription set;
        set.texture(1).end();
        // The four layouts are created whatever the sample count, while the two MS pipelines
        // depend on multisampledModules.
        for (ShaderRecord *record : {&rtCopyDepthToColor, &rtCopyDepthToColorMS, &rtCopyColorToDepth, &rtCopyColorToDepthMS}) {
            createLayout(device, *record, 4, PIXEL, {&set.builder.descriptorSetDesc});
        }
        std::unique_ptr<rhi::RenderShader> depthToColorShader = shaders.pixel(PRISM_BLOB(RtCopyDepthToColorPS));
        rtCopyDepthToColor.pipeline = device->createGraphicsPipeline(
            fullScreenDesc(rtCopyDepthToColor, fullScreenVS.get(), depthToColorShader.get(), colorFormat, copyBlend()));
        std::unique_ptr<rhi::RenderShader> depthToColorMSShader;
        // Only counts of 2, 4 and 8 assign this pipeline, so it must not be relied on at other
        // counts. The module has to match the count, since each one is made for a single number of
        // samples.
        if (multisampledModules) {
            depthToColorMSShader = shaders.pixel(depthToColorMS.code, depthToColorMS.size);
            rhi::RenderGraphicsPipelineDesc desc =
                fullScreenDesc(rtCopyDepthToColorMS, fullScreenVS.get(), depthToColorMSShader.get(), colorFormat, copyBlend());
            desc.multisampling = multisampling;
            rtCopyDepthToColorMS.pipeline = device->createGraphicsPipeline(desc);
        }
        std::unique_ptr<rhi::RenderShader> colorToDepthShader = shaders.pixel(PRISM_BLOB(RtCopyColorToDepthPS));
        {
            rhi::RenderGraphicsPipelineDesc desc =
                fullScreenDesc(rtCopyColorToDepth, fullScreenVS.get(), colorToDepthShader.get(), colorFormat, copyBlend());
            enableDepthCopy(desc);
            rtCopyColorToDepth.pipeline = device->createGraphicsPipeline(desc);
        }
        std::unique_ptr<rhi::RenderShader> colorToDepthMSShader;
        if (multisampledModules) {
            colorToDepthMSShader = shaders.pixel(colorToDepthMS.code, colorToDepthMS.size);
            rhi::RenderGraphicsPipelineDesc desc =
                fullScreenDesc(rtCopyColorToDepthMS, fullScreenVS.get(), colorToDepthMSShader.get(), colorFormat, copyBlend());
            enableDepthCopy(desc);
            desc.multisampling = multisampling;
            rtCopyColorToDepthMS.pipeline = device->createGraphicsPipeline(desc);
        }
    }

    // 3. Post-process of the ray-traced shading path.
    {
        createLayout(device, postProcess, 0, 0,
                     {SetDescription().constantBuffer(0).texture(1).texture(2).texture(3).immutableSampler(4, samplerLibrary.linear.clampClamp).end()});
        std::unique_ptr<rhi::RenderShader> pixelShader = shaders.pixel(PRISM_BLOB(PostProcessPS));
        rhi::RenderGraphicsPipelineDesc desc = fullScreenDesc(postProcess, fullScreenVS.get(), pixelShader.get(), colorFormat, alphaBlend());
        desc.multisampling = multisampling;
        postProcess.pipeline = device->createGraphicsPipeline(desc);
    }

    // 4. Debug views: the raster shaders' four-set shape.
    {
        // The null device yields the description without creating a set. Using the renderer's own
        // type keeps set 0 of this layout in step with the renderer's. The object must stay alive
        // until createLayout has read it.
        const FramebufferRendererDescriptorCommonSet commonSet(samplerLibrary, rayTracing, nullptr);
        SetDescription textures;
        // Binding 0 is an array of 8192 textures marked as the boundless last range, so nothing
        // may be added after it. The one description is passed twice below and becomes both set 1
        // and set 2.
        textures.texture(0, 8192).end(true, 0);
        SetDescription framebuffer;
        framebuffer.constantBuffer(0).texture(1).texture(2).end();
        createLayout(device, debug, 0, 0,
                     {&commonSet.descriptorSetDesc, &textures.builder.descriptorSetDesc, &textures.builder.descriptorSetDesc,
                      &framebuffer.builder.descriptorSetDesc});
        std::unique_ptr<rhi::RenderShader> pixelShader = shaders.pixel(PRISM_BLOB(DebugPS));
        rhi::RenderGraphicsPipelineDesc desc = fullScreenDesc(debug, fullScreenVS.get(), pixelShader.get(), colorFormat, alphaBlend());
        desc.multisampling = multisampling;
        debug.pipeline = device->createGraphicsPipeline(desc);
    }

    // 5. The vertex depth tests against the background depth.
    {
        SetDescription indices;
        indices.structuredBuffer(1).structuredBuffer(2).readWriteStructuredBuffer(3).end();
        SetDescription framebuffer;
        framebuffer.constantBuffer(0).texture(1).texture(2).end();
        // The two tests share sets and push constants; only the module differs, so the caller
        // chooses the record by whether the depth texture is multisampled.
        for (ShaderRecord *record : {&rspVertexTestZ, &rspVertexTestZMS}) {
            createLayout(device, *record, 24, COMPUTE, {&indices.builder.descriptorSetDesc, &framebuffer.builder.descriptorSetDesc});
        }
        std::unique_ptr<rhi::RenderShader> shader = shaders.compute(PRISM_BLOB(RSPVertexTestZCS));
        createComputePipeline(device, rspVertexTestZ, shader.get(), 1, 1, 1);
        std::unique_ptr<rhi::RenderShader> shaderMS = shaders.compute(PRISM_BLOB(RSPVertexTestZCSMS));
        createComputePipeline(device, rspVertexTestZMS, shaderMS.get(), 1, 1, 1);
    }

    // 6. Resolve by drawing, for the sample counts that have a module.
    if (multisampledModules) {
        // The module reads a multisampled texture, but the pipeline itself keeps one sample,
        // because its target is the resolved image. Setting desc.multisampling here, as the other
        // passes do, would make it unfit for that target.
        createLayout(device, textureResolve, 16, PIXEL, {SetDescription().texture(1).end()});
        std::unique_ptr<rhi::RenderShader> pixelShader = shaders.pixel(resolve.code, resolve.size);
        textureResolve.pipeline = device->createGraphicsPipeline(
            fullScreenDesc(textureResolve, fullScreenVS.get(), pixelShader.get(), colorFormat, copyBlend()));
    }

    fullScreenVS.reset();
}

} // namespace Prism
