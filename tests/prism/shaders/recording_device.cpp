/*
 * Answers each creation call with a plain object that keeps the request, and appends a line to a
 * log shared by the device and its objects. Samplers, shaders, layouts and pipelines append a
 * second line starting with "~" when destroyed, so creations and releases form one sequence.
 * Shader code is traced to a module name through the embedded module table, and pipelines copy
 * that name from their shaders. Layouts and pipelines are told apart by number instead.
 */
#include "recording_device.hpp"

#include <cstring>

#include "prism_shader_blobs.h"

namespace recording {

namespace {

const char *filterName(rhi::RenderFilter filter) {
    switch (filter) {
    case rhi::RenderFilter::NEAREST:
        return "NEAREST";
    case rhi::RenderFilter::LINEAR:
        return "LINEAR";
    default:
        return "UNKNOWN";
    }
}

const char *addressName(rhi::RenderTextureAddressMode mode) {
    switch (mode) {
    case rhi::RenderTextureAddressMode::WRAP:
        return "WRAP";
    case rhi::RenderTextureAddressMode::MIRROR:
        return "MIRROR";
    case rhi::RenderTextureAddressMode::CLAMP:
        return "CLAMP";
    case rhi::RenderTextureAddressMode::BORDER:
        return "BORDER";
    default:
        return "OTHER";
    }
}

} // namespace

// Matches by address and size, not by content: a copy of a module's bytes held elsewhere gives
// "unknown".
std::string moduleName(const void *code, uint64_t size) {
    if (code == nullptr) {
        return "null";
    }
    for (const kesvara_shaders::EmbeddedModule &module : kesvara_shaders::prism_shadersModules) {
        if (module.code == code && module.size == size) {
            return module.module;
        }
    }
    return "unknown";
}

// The description reaches its ranges through raw pointers, so they are copied into vectors that
// stay valid once the caller's arrays are gone.
SetDesc copySet(const rhi::RenderDescriptorSetDesc &desc) {
    SetDesc copy;
    copy.lastRangeIsBoundless = desc.lastRangeIsBoundless;
    copy.boundlessRangeSize = desc.boundlessRangeSize;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const rhi::RenderDescriptorRange &range = desc.descriptorRanges[i];
        Range r;
        r.type = range.type;
        r.count = range.count;
        r.binding = range.binding;
        // A non-null pointer must lead to range.count sampler pointers. Only the pointers are
        // copied, not the samplers.
        if (range.immutableSampler != nullptr) {
            r.immutableSamplers.assign(range.immutableSampler, range.immutableSampler + range.count);
        }
        copy.ranges.push_back(r);
    }
    return copy;
}

// These destructors use log unchecked, so whoever creates such an object must set it first. The
// shared pointer keeps the log alive even after the device is gone.
Sampler::~Sampler() { log->events.push_back("~sampler " + label); }
Shader::~Shader() { log->events.push_back("~shader " + module); }
PipelineLayout::~PipelineLayout() { log->events.push_back("~layout #" + std::to_string(id)); }
Pipeline::~Pipeline() { log->events.push_back("~pipeline #" + std::to_string(id)); }

std::unique_ptr<rhi::RenderDescriptorSet> Device::createDescriptorSet(const rhi::RenderDescriptorSetDesc &desc) {
    auto set = std::make_unique<DescriptorSet>();
    set->desc = copySet(desc);
    descriptorSetsCreated++;
    log->events.push_back("descriptor set");
    return set;
}

std::unique_ptr<rhi::RenderShader> Device::createShader(const void *data, uint64_t size, const char *entryPointName,
                                                        rhi::RenderShaderFormat format) {
    auto shader = std::make_unique<Shader>();
    shader->log = log;
    // Keeps the caller's pointer; the code bytes are not copied.
    shader->code = data;
    shader->size = size;
    shader->entry = entryPointName;
    shader->format = format;
    shader->module = moduleName(data, size);
    shaderCalls.push_back({shader->module, size, shader->entry, format});
    log->events.push_back("shader " + shader->module);
    return shader;
}

std::unique_ptr<rhi::RenderSampler> Device::createSampler(const rhi::RenderSamplerDesc &desc) {
    auto sampler = std::make_unique<Sampler>();
    sampler->log = log;
    sampler->desc = desc;
    // Built from the minifying filter and the U and V modes, for example "LINEAR WRAP CLAMP";
    // other settings are found only in desc.
    sampler->label = std::string(filterName(desc.minFilter)) + " " + addressName(desc.addressU) + " " + addressName(desc.addressV);
    log->events.push_back("sampler " + sampler->label);
    return sampler;
}

// The cast is unchecked, so a non-null shader must come from this kind of device.
static std::string shaderModule(const rhi::RenderShader *shader) {
    if (shader == nullptr) {
        return {};
    }
    return static_cast<const Shader *>(shader)->module;
}

std::unique_ptr<rhi::RenderPipeline> Device::createComputePipeline(const rhi::RenderComputePipelineDesc &desc) {
    auto pipeline = std::make_unique<Pipeline>();
    pipeline->log = log;
    // Pipelines and layouts share this counter: a layout created right after pipeline #1 becomes
    // #2.
    pipeline->id = log->nextId++;
    pipeline->compute = true;
    pipeline->computeDesc = desc;
    // Taken as text now, so it can still be read after the shader itself is released.
    pipeline->computeModule = shaderModule(desc.computeShader);
    log->events.push_back("pipeline #" + std::to_string(pipeline->id));
    return pipeline;
}

std::unique_ptr<rhi::RenderPipeline> Device::createGraphicsPipeline(const rhi::RenderGraphicsPipelineDesc &desc) {
    auto pipeline = std::make_unique<Pipeline>();
    pipeline->log = log;
    pipeline->id = log->nextId++;
    pipeline->graphicsDesc = desc;
    pipeline->vertexModule = shaderModule(desc.vertexShader);
    pipeline->pixelModule = shaderModule(desc.pixelShader);
    // A failed creation still takes a number and logs its event; only this flag differs.
    pipeline->valid = !failGraphicsPipelines;
    log->events.push_back("pipeline #" + std::to_string(pipeline->id));
    return pipeline;
}

std::unique_ptr<rhi::RenderPipelineLayout> Device::createPipelineLayout(const rhi::RenderPipelineLayoutDesc &desc) {
    auto layout = std::make_unique<PipelineLayout>();
    layout->log = log;
    layout->id = log->nextId++;
    layout->localHint = desc.localHint;
    layout->inputLayoutHint = desc.inputLayoutHint;
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        layout->pushConstants.push_back(desc.pushConstantRanges[i]);
    }
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        layout->sets.push_back(copySet(desc.descriptorSetDescs[i]));
    }
    log->events.push_back("layout #" + std::to_string(layout->id));
    return layout;
}

} // namespace recording
