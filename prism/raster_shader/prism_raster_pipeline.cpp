// The fixed-function side of the raster pipelines: the vertex-input tables,
// the state a description asks for, pipeline creation and the renderer's
// sample pattern.
#include "prism_raster_shader.hpp"

#include "prism_render_formats.hpp"

namespace Prism {

const rhi::RenderInputSlot RasterInputSlots[3] = {
    {0, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
};

const rhi::RenderInputElement RasterInputElements[3] = {
    {"POSITION", 0, 0, rhi::RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, rhi::RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, rhi::RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

namespace {

constexpr uint32_t bits(uint32_t word, uint32_t first, uint32_t count) {
    return (word >> first) & ((1u << count) - 1u);
}

// Whether one blender cycle reads the framebuffer: a memory colour whose
// factor is not zero. Selector positions of cycle 0 start at bit 30 (first
// colour), 26 (first factor), 22 (second colour) and 18 (second factor);
// cycle 1 sits two bits lower.
bool cycleReadsMemory(uint32_t omL, uint32_t cycle) {
    const uint32_t shift = cycle == 0 ? 0 : 2;
    const uint32_t firstColor = bits(omL, 30 - shift, 2);
    const uint32_t firstFactor = bits(omL, 26 - shift, 2);
    const uint32_t secondColor = bits(omL, 22 - shift, 2);
    const uint32_t secondFactor = bits(omL, 18 - shift, 2);
    return (firstColor == 1 && firstFactor != 3) || (secondColor == 1 && secondFactor != 3);
}

}  // namespace

PipelineCreation RasterShader::pipelineCreationFor(const ShaderDescription& description) {
    const uint32_t omL = description.omL;
    const uint32_t cycleType = bits(description.omH, 20, 2);
    const bool forceBlend = bits(omL, 14, 1) != 0;

    PipelineCreation creation;
    if (cycleType != 2) {
        creation.culling = bits(description.flags, 2, 1) != 0;
        creation.zCmp = bits(omL, 4, 1) != 0 && bits(omL, 10, 2) != 3;
        creation.zUpd = bits(omL, 5, 1) != 0;
        switch (cycleType) {
        case 0:
            creation.alphaBlend = forceBlend ? cycleReadsMemory(omL, 0) : bits(omL, 30, 2) == 1;
            break;
        case 1:
            creation.alphaBlend = forceBlend ? (cycleReadsMemory(omL, 1) || cycleReadsMemory(omL, 0))
                                             : (bits(omL, 28, 2) == 1 || cycleReadsMemory(omL, 0));
            break;
        default:
            creation.alphaBlend = false;
            break;
        }
    }
    creation.NoN = bits(description.flags, 1, 1) != 0;
    creation.cvgAdd = bits(omL, 8, 1) != 0;
    creation.usesHDR = bits(description.flags, 29, 1) != 0;
    return creation;
}

rhi::RenderGraphicsPipelineDesc RasterShader::pipelineDescFor(const PipelineCreation& creation) {
    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = creation.pipelineLayout;
    desc.vertexShader = creation.vertexShader;
    desc.pixelShader = creation.pixelShader;
    desc.inputSlots = RasterInputSlots;
    desc.inputSlotsCount = 3;
    desc.inputElements = RasterInputElements;
    desc.inputElementsCount = 3;
    desc.specConstants = creation.specConstants.empty() ? nullptr : creation.specConstants.data();
    desc.specConstantsCount = static_cast<uint32_t>(creation.specConstants.size());
    desc.primitiveTopology = rhi::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = creation.culling ? rhi::RenderCullMode::FRONT : rhi::RenderCullMode::NONE;
    desc.depthClipEnabled = !creation.NoN;
    desc.depthEnabled = creation.zCmp || creation.zUpd;
    desc.depthWriteEnabled = creation.zUpd;
    desc.depthFunction = creation.zCmp ? rhi::RenderComparisonFunction::LESS : rhi::RenderComparisonFunction::ALWAYS;
    desc.multisampling = creation.multisampling;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = colorBufferFormat(creation.usesHDR);
    desc.depthTargetFormat = depthBufferFormat();

    rhi::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend = rhi::RenderBlendDesc{};
    if (creation.alphaBlend) {
        // Colour weighted by the alpha of the pixel shader's second output.
        blend.blendEnabled = true;
        blend.srcBlend = rhi::RenderBlend::SRC1_ALPHA;
        blend.dstBlend = rhi::RenderBlend::INV_SRC1_ALPHA;
        blend.blendOp = rhi::RenderBlendOperation::ADD;
    }
    if (creation.cvgAdd) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = rhi::RenderBlend::ONE;
    }
    return desc;
}

std::unique_ptr<rhi::RenderPipeline> RasterShader::createPipeline(const PipelineCreation& creation) {
    const rhi::RenderGraphicsPipelineDesc desc = pipelineDescFor(creation);
    std::unique_ptr<rhi::RenderPipeline> pipeline = creation.device->createGraphicsPipeline(desc);
    // The device returns its object even when it could not create the
    // pipeline (it printed why); such an object is never handed on, so no
    // draw can bind it.
    if (pipeline != nullptr && !pipeline->isValid()) {
        pipeline.reset();
    }
    return pipeline;
}

rhi::RenderMultisampling RasterShader::generateMultisamplingPattern(uint32_t sampleCount, bool sampleLocationsSupported) {
    rhi::RenderMultisampling multisampling;
    if (!sampleLocationsSupported) {
        multisampling.sampleCount = 1;
        return multisampling;
    }
    multisampling.sampleCount = sampleCount;
    if (sampleCount <= 1) {
        return multisampling;
    }
    multisampling.sampleLocationsEnabled = true;

    // The patterns in eighths of a pixel from its upper-left corner; the
    // render interface takes sixteenths around the pixel's centre, 2v - 8.
    struct Eighths {
        int x, y;
    };
    static constexpr Eighths two[] = {{2, 2}, {6, 6}};
    static constexpr Eighths four[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    static constexpr Eighths eight[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    const Eighths* pattern = nullptr;
    uint32_t count = 0;
    switch (sampleCount) {
    case 2: pattern = two; count = 2; break;
    case 4: pattern = four; count = 4; break;
    case 8: pattern = eight; count = 8; break;
    default: break;
    }
    for (uint32_t i = 0; i < count; i++) {
        multisampling.sampleLocations[i].x = static_cast<int8_t>(2 * pattern[i].x - 8);
        multisampling.sampleLocations[i].y = static_cast<int8_t>(2 * pattern[i].y - 8);
    }
    return multisampling;
}

}  // namespace Prism
