// A render device that builds nothing on a GPU: it keeps a copy of every
// description it is given and logs each creation and release in order, so
// that tests can read what the shader library asked for and when.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhi/rhi.h"

namespace recording {

// Held through shared pointers by the device and by the objects that log their own release, so
// releases after the device's end are still recorded.
struct Log {
    std::vector<std::string> events;
    // Starts at 1, so the default id of 0 in a layout or pipeline means that no number was
    // assigned.
    uint32_t nextId = 1;
};

// The name of the embedded module whose bytes these are, "null" for none,
// "unknown" for bytes that are no embedded module.
std::string moduleName(const void *code, uint64_t size);

struct Sampler : rhi::RenderSampler {
    std::shared_ptr<Log> log;
    rhi::RenderSamplerDesc desc;
    // Also used as the text of the creation and release events, so samplers that agree in these
    // three look the same in the log.
    std::string label;  // filter, address U, address V
    ~Sampler() override;
};

struct Shader : rhi::RenderShader {
    std::shared_ptr<Log> log;
    // Not owned: the bytes belong to whoever called createShader.
    const void *code = nullptr;
    uint64_t size = 0;
    std::string entry;
    rhi::RenderShaderFormat format = rhi::RenderShaderFormat::UNKNOWN;
    // Result of moduleName for code and size, worked out once at creation.
    std::string module;
    ~Shader() override;
    void setName(const std::string &) override {}
};

// Owned copy of one descriptor range, apart from the samplers it points to.
struct Range {
    rhi::RenderDescriptorRangeType type = rhi::RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    // Empty when the range has no immutable samplers, otherwise count pointers. They are not
    // owned, so follow one only while its sampler lives; comparing addresses needs no such care.
    std::vector<const rhi::RenderSampler *> immutableSamplers;
};

// Used both for the sets inside a pipeline layout and for descriptor sets created on their own, so
// the two can be compared range by range.
struct SetDesc {
    std::vector<Range> ranges;
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

// Copies the ranges in their given order; a description with no ranges gives an empty list.
SetDesc copySet(const rhi::RenderDescriptorSetDesc &desc);

// Push constant ranges and set descriptions are copied in order, so an index here is the same
// index as in the creation request.
struct PipelineLayout : rhi::RenderPipelineLayout {
    std::shared_ptr<Log> log;
    uint32_t id = 0;
    std::vector<rhi::RenderPushConstantRange> pushConstants;
    std::vector<SetDesc> sets;
    bool localHint = false;
    bool inputLayoutHint = false;
    ~PipelineLayout() override;
};

// Serves for compute and graphics alike. The compute flag tells which description was filled in;
// the other keeps its default state.
struct Pipeline : rhi::RenderPipeline {
    std::shared_ptr<Log> log;
    uint32_t id = 0;
    bool compute = false;
    // The descriptions are copied as they are, so shader pointers in them may outlive their
    // shaders. The module names below do not have that limit.
    rhi::RenderComputePipelineDesc computeDesc;
    rhi::RenderGraphicsPipelineDesc graphicsDesc;
    // Modules of the shaders (empty for none).
    std::string computeModule;
    std::string vertexModule;
    std::string pixelModule;
    // Cleared for a creation the device failed: the object comes back all
    // the same, without a pipeline inside, as a real device's does.
    bool valid = true;
    ~Pipeline() override;
    void setName(const std::string &) const override {}
    // Every name gives 0, so the result says nothing about whether a program exists.
    rhi::RenderPipelineProgram getProgram(const std::string &) const override { return 0; }
    bool isValid() const override { return valid; }
};

// Keeps only the layout it was created with. The setters drop what they are given, so bindings
// cannot be read back, and its release is not logged.
struct DescriptorSet : rhi::RenderDescriptorSet {
    SetDesc desc;
    void setBuffer(uint32_t, const rhi::RenderBuffer *, uint64_t, const rhi::RenderBufferStructuredView *,
                   const rhi::RenderBufferFormattedView *) override {}
    void setTexture(uint32_t, const rhi::RenderTexture *, rhi::RenderTextureLayout, const rhi::RenderTextureView *) override {}
    void setSampler(uint32_t, const rhi::RenderSampler *) override {}
    void setAccelerationStructure(uint32_t, const rhi::RenderAccelerationStructure *) override {}
};

// Holds values only, so the entry remains readable after the shader is destroyed.
struct ShaderCall {
    std::string module;
    uint64_t size = 0;
    std::string entry;
    rhi::RenderShaderFormat format = rhi::RenderShaderFormat::UNKNOWN;
};

// The six creation methods that record are defined in the source file. The other creation methods
// return null, so code run on this device must not need a buffer, texture, queue or fence from it.
class Device : public rhi::RenderDevice {
public:
    std::shared_ptr<Log> log = std::make_shared<Log>();
    // One entry per createShader call in call order, repeated requests for the same module
    // included.
    std::vector<ShaderCall> shaderCalls;
    // Public so that a test can set it before handing the device over. getCapabilities returns a
    // reference to this member, so later changes show through it too.
    rhi::RenderDeviceCapabilities capabilities;
    rhi::RenderDeviceDescription description;
    // Counts creations and never goes down when a set is released.
    uint32_t descriptorSetsCreated = 0;
    // Every graphics pipeline creation fails.
    bool failGraphicsPipelines = false;

    std::unique_ptr<rhi::RenderDescriptorSet> createDescriptorSet(const rhi::RenderDescriptorSetDesc &desc) override;
    std::unique_ptr<rhi::RenderShader> createShader(const void *data, uint64_t size, const char *entryPointName,
                                                    rhi::RenderShaderFormat format) override;
    std::unique_ptr<rhi::RenderSampler> createSampler(const rhi::RenderSamplerDesc &desc) override;
    std::unique_ptr<rhi::RenderPipeline> createComputePipeline(const rhi::RenderComputePipelineDesc &desc) override;
    std::unique_ptr<rhi::RenderPipeline> createGraphicsPipeline(const rhi::RenderGraphicsPipelineDesc &desc) override;
    std::unique_ptr<rhi::RenderPipelineLayout> createPipelineLayout(const rhi::RenderPipelineLayoutDesc &desc) override;

    std::unique_ptr<rhi::RenderPipeline> createRaytracingPipeline(const rhi::RenderRaytracingPipelineDesc &, const rhi::RenderPipeline *) override {
        return nullptr;
    }
    std::unique_ptr<rhi::RenderCommandQueue> createCommandQueue(rhi::RenderCommandListType) override { return nullptr; }
    std::unique_ptr<rhi::RenderBuffer> createBuffer(const rhi::RenderBufferDesc &) override { return nullptr; }
    std::unique_ptr<rhi::RenderTexture> createTexture(const rhi::RenderTextureDesc &) override { return nullptr; }
    std::unique_ptr<rhi::RenderAccelerationStructure> createAccelerationStructure(const rhi::RenderAccelerationStructureDesc &) override {
        return nullptr;
    }
    std::unique_ptr<rhi::RenderPool> createPool(const rhi::RenderPoolDesc &) override { return nullptr; }
    std::unique_ptr<rhi::RenderCommandFence> createCommandFence() override { return nullptr; }
    std::unique_ptr<rhi::RenderCommandSemaphore> createCommandSemaphore() override { return nullptr; }
    std::unique_ptr<rhi::RenderFramebuffer> createFramebuffer(const rhi::RenderFramebufferDesc &) override { return nullptr; }
    std::unique_ptr<rhi::RenderQueryPool> createQueryPool(uint32_t) override { return nullptr; }
    void setBottomLevelASBuildInfo(rhi::RenderBottomLevelASBuildInfo &, const rhi::RenderBottomLevelASMesh *, uint32_t, bool, bool) override {}
    void setTopLevelASBuildInfo(rhi::RenderTopLevelASBuildInfo &, const rhi::RenderTopLevelASInstance *, uint32_t, bool, bool) override {}
    void setShaderBindingTableInfo(rhi::RenderShaderBindingTableInfo &, const rhi::RenderShaderBindingGroups &, const rhi::RenderPipeline *,
                                   rhi::RenderDescriptorSet **, uint32_t) override {}
    const rhi::RenderDeviceCapabilities &getCapabilities() const override { return capabilities; }
    const rhi::RenderDeviceDescription &getDescription() const override { return description; }
    // A bit mask of 1, 2, 4 and 8 samples, 0xF in all, given for every format.
    uint32_t getSampleCountsSupported(rhi::RenderFormat) const override { return 0x1 | 0x2 | 0x4 | 0x8; }
    bool beginCapture() override { return false; }
    bool endCapture() override { return false; }
};

// Gives code that starts from an interface a way to reach a recording device.
class Interface : public rhi::RenderInterface {
public:
    rhi::RenderInterfaceCapabilities capabilities;
    // Empty unless a test fills it in.
    std::vector<std::string> names;

    // The shader format is the one capability set here; the rest keep their defaults.
    explicit Interface(rhi::RenderShaderFormat format) { capabilities.shaderFormat = format; }
    // Ignores the requested name. Each call makes a new device with its own log, so events and
    // numbers from two devices do not mix.
    std::unique_ptr<rhi::RenderDevice> createDevice(const std::string &) override { return std::make_unique<Device>(); }
    const std::vector<std::string> &getDeviceNames() const override { return names; }
    const rhi::RenderInterfaceCapabilities &getCapabilities() const override { return capabilities; }
};

} // namespace recording
