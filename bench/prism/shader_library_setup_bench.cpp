// Both set-up functions of the shader library (common, then 4 samples) beside
// the bare render-interface creation of the same samplers, shaders, layouts
// and pipelines from the same descriptions, in one run (goal: at most 1.05
// times). The descriptions are captured once by a device that forwards every
// call to the real one; the bare side replays them in the library's order.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "prism_shader_library.hpp"

using namespace rhi;

namespace {

// The objects of one replay, released together.
struct Replay {
    // Capture-time address to the object that this replay made in its place. The keys are compared
    // and not dereferenced, since the captured objects are gone by the time a replay runs.
    std::map<const void *, const void *> map;
    // Members are destroyed in reverse order of declaration, so pipelines go first, then layouts,
    // shaders and samplers. Keep this order, so that an object is released before the ones it was
    // built from.
    std::vector<std::unique_ptr<RenderSampler>> samplers;
    std::vector<std::unique_ptr<RenderShader>> shaders;
    std::vector<std::unique_ptr<RenderPipelineLayout>> layouts;
    std::vector<std::unique_ptr<RenderPipeline>> pipelines;

    // Translates a pointer found in a captured description. An address that no earlier step
    // recorded gives null, so the steps have to run in their recorded order, samplers before the
    // layouts that use them and layouts and shaders before their pipelines.
    template <typename T> const T *mapped(const T *captured) const {
        auto it = map.find(captured);
        // The map has lost the type, so the cast holds only if T is the type under which the step
        // stored the object.
        return it == map.end() ? nullptr : static_cast<const T *>(it->second);
    }
};

// Records samplers, shaders, pipeline layouts, compute pipelines and graphics pipelines as
// replayable steps. Other calls go straight to the inner device and leave no step, so they would
// be absent from the bare side.
class CapturingDevice : public RenderDevice {
public:
    explicit CapturingDevice(RenderDevice *inner) : inner(inner) {}
    // Borrowed, so the real device has to outlive this object.
    RenderDevice *inner;
    // One closure per recorded creation, in call order. A step changes nothing it has captured, so
    // the list can be run again and again, with a fresh Replay for each run.
    std::vector<std::function<void(RenderDevice *, Replay &)>> steps;

    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc &desc) override {
        auto sampler = inner->createSampler(desc);
        // The raw address is taken before ownership passes to the caller and serves as the key
        // later. If an address is reused for a later object, that object's step overwrites the
        // entry, and later steps find the newer one, just as during the capture.
        steps.push_back([desc, key = sampler.get()](RenderDevice *device, Replay &replay) {
            replay.samplers.push_back(device->createSampler(desc));
            replay.map[key] = replay.samplers.back().get();
        });
        return sampler;
    }

    std::unique_ptr<RenderShader> createShader(const void *data, uint64_t size, const char *entry, RenderShaderFormat format) override {
        auto shader = inner->createShader(data, size, entry, format);
        // The entry name is copied because the step outlives this call. The shader bytes are kept
        // by pointer, so they have to stay valid until the last replay.
        steps.push_back([data, size, name = std::string(entry), format, key = shader.get()](RenderDevice *device, Replay &replay) {
            replay.shaders.push_back(device->createShader(data, size, name.c_str(), format));
            replay.map[key] = replay.shaders.back().get();
        });
        return shader;
    }

    // The description is a tree of pointers into the caller's memory: sets, their ranges, and
    // arrays of immutable samplers. Each level is copied here, and the step rebuilds the tree from
    // those copies.
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc &desc) override {
        auto layout = inner->createPipelineLayout(desc);
        struct Set {
            RenderDescriptorSetDesc desc;
            std::vector<RenderDescriptorRange> ranges;
            // One inner vector per range, at the same index as in ranges, and empty for a range
            // without immutable samplers.
            std::vector<std::vector<const RenderSampler *>> samplers;
        };
        std::vector<RenderPushConstantRange> pushConstants;
        if (desc.pushConstantRangesCount != 0) {
            pushConstants.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
        }
        std::vector<Set> sets;
        for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
            const RenderDescriptorSetDesc &set = desc.descriptorSetDescs[s];
            Set copy;
            // This copy still points at the caller's ranges. The step overrides that pointer
            // before the description is used.
            copy.desc = set;
            if (set.descriptorRangesCount != 0) {
                copy.ranges.assign(set.descriptorRanges, set.descriptorRanges + set.descriptorRangesCount);
            }
            for (const RenderDescriptorRange &range : copy.ranges) {
                // Added for every range, even one without immutable samplers, so that samplers[r]
                // keeps matching ranges[r].
                copy.samplers.emplace_back();
                if (range.immutableSampler != nullptr) {
                    // The field points to an array with one sampler pointer per descriptor, so a
                    // range with a count of 2 yields two entries.
                    copy.samplers.back().assign(range.immutableSampler, range.immutableSampler + range.count);
                }
            }
            sets.push_back(std::move(copy));
        }
        steps.push_back([pushConstants, sets, localHint = desc.localHint, inputLayoutHint = desc.inputLayoutHint,
                         key = layout.get()](RenderDevice *device, Replay &replay) {
            // Works on a fresh copy because the loop below replaces sampler addresses. The
            // captured sets must keep the capture-time addresses, which are the lookup keys of the
            // next replay.
            std::vector<Set> mappedSets = sets;
            std::vector<RenderDescriptorSetDesc> setDescs;
            for (Set &set : mappedSets) {
                for (size_t r = 0; r < set.ranges.size(); r++) {
                    // Bound by reference to the pointer, so the assignment changes the array that
                    // the range is then pointed at.
                    for (const RenderSampler *&sampler : set.samplers[r]) {
                        sampler = replay.mapped(sampler);
                    }
                    set.ranges[r].immutableSampler = set.samplers[r].empty() ? nullptr : set.samplers[r].data();
                }
                // Points into mappedSets, which is not resized from here on, so the address holds
                // until the layout has been created.
                set.desc.descriptorRanges = set.ranges.data();
                setDescs.push_back(set.desc);
            }
            RenderPipelineLayoutDesc layoutDesc;
            layoutDesc.pushConstantRanges = pushConstants.empty() ? nullptr : pushConstants.data();
            layoutDesc.pushConstantRangesCount = uint32_t(pushConstants.size());
            // Taken after the loop has filled setDescs, since a push_back may move the elements.
            layoutDesc.descriptorSetDescs = setDescs.empty() ? nullptr : setDescs.data();
            layoutDesc.descriptorSetDescsCount = uint32_t(setDescs.size());
            layoutDesc.localHint = localHint;
            layoutDesc.inputLayoutHint = inputLayoutHint;
            replay.layouts.push_back(device->createPipelineLayout(layoutDesc));
            replay.map[key] = replay.layouts.back().get();
        });
        return layout;
    }

    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc &desc) override {
        auto pipeline = inner->createComputePipeline(desc);
        steps.push_back([desc, key = pipeline.get()](RenderDevice *device, Replay &replay) {
            // The layout and shader pointers in the captured description name objects of the
            // capture, so they are swapped for this replay's own before the call. The copy leaves
            // the captured description intact for the next run.
            RenderComputePipelineDesc copy = desc;
            copy.pipelineLayout = replay.mapped(desc.pipelineLayout);
            copy.computeShader = replay.mapped(desc.computeShader);
            replay.pipelines.push_back(device->createComputePipeline(copy));
            replay.map[key] = replay.pipelines.back().get();
        });
        return pipeline;
    }

    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) override {
        auto pipeline = inner->createGraphicsPipeline(desc);
        steps.push_back([desc, key = pipeline.get()](RenderDevice *device, Replay &replay) {
            RenderGraphicsPipelineDesc copy = desc;
            // Layout and shaders are looked up as in the compute case. A stage whose address has
            // no entry in the map is passed as null.
            copy.pipelineLayout = replay.mapped(desc.pipelineLayout);
            copy.vertexShader = replay.mapped(desc.vertexShader);
            copy.pixelShader = replay.mapped(desc.pixelShader);
            replay.pipelines.push_back(device->createGraphicsPipeline(copy));
            replay.map[key] = replay.pipelines.back().get();
        });
        return pipeline;
    }

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc &desc) override { return inner->createDescriptorSet(desc); }
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc, const RenderPipeline *previous) override {
        return inner->createRaytracingPipeline(desc, previous);
    }
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override { return inner->createCommandQueue(type); }
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override { return inner->createBuffer(desc); }
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override { return inner->createTexture(desc); }
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(const RenderAccelerationStructureDesc &desc) override {
        return inner->createAccelerationStructure(desc);
    }
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc &desc) override { return inner->createPool(desc); }
    std::unique_ptr<RenderCommandFence> createCommandFence() override { return inner->createCommandFence(); }
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override { return inner->createCommandSemaphore(); }
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc &desc) override { return inner->createFramebuffer(desc); }
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t count) override { return inner->createQueryPool(count); }
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &info, const RenderBottomLevelASMesh *meshes, uint32_t count, bool fastBuild,
                                   bool fastTrace) override {
        inner->setBottomLevelASBuildInfo(info, meshes, count, fastBuild, fastTrace);
    }
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &info, const RenderTopLevelASInstance *instances, uint32_t count, bool fastBuild,
                                bool fastTrace) override {
        inner->setTopLevelASBuildInfo(info, instances, count, fastBuild, fastTrace);
    }
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo &info, const RenderShaderBindingGroups &groups, const RenderPipeline *pipeline,
                                   RenderDescriptorSet **sets, uint32_t count) override {
        inner->setShaderBindingTableInfo(info, groups, pipeline, sets, count);
    }
    const RenderDeviceCapabilities &getCapabilities() const override { return inner->getCapabilities(); }
    const RenderDeviceDescription &getDescription() const override { return inner->getDescription(); }
    uint32_t getSampleCountsSupported(RenderFormat format) const override { return inner->getSampleCountsSupported(format); }
    bool beginCapture() override { return inner->beginCapture(); }
    bool endCapture() override { return inner->endCapture(); }
};

// Used for the capture and for the timed library side alike, so both go through the same sequence
// of creations.
void setUpLibrary(Prism::ShaderLibrary &library, RenderInterface *renderInterface, RenderDevice *device) {
    library.setupCommonShaders(renderInterface, device);
    RenderMultisampling four;
    four.sampleCount = 4;
    library.setupMultisamplingShaders(renderInterface, device, four);
}

void BM_SetUpBesideBareCreation(benchmark::State &state) {
    std::unique_ptr<RenderInterface> renderInterface = CreateVulkanInterface(nullptr);
    // A null interface is turned into a null device, so the one check below covers both failures.
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice("") : nullptr;
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    CapturingDevice capturing(device.get());
    {
        // The inner scope destroys this library before timing starts. The steps remain usable
        // because they hold descriptions and plain addresses, not the captured objects.
        Prism::ShaderLibrary captured(false, false);
        setUpLibrary(captured, renderInterface.get(), &capturing);
    }
    using Clock = std::chrono::steady_clock;
    double libraryTime = 0.0;
    double bareTime = 0.0;
    for (auto _ : state) {
        auto library = std::make_unique<Prism::ShaderLibrary>(false, false);
        const auto t0 = Clock::now();
        // Gets the real device, not the capturing one, so the timed side pays nothing for
        // recording and the list of steps stops growing.
        setUpLibrary(*library, renderInterface.get(), device.get());
        // Ends the library's span and starts the bare one, so allocating the Replay counts towards
        // the bare side.
        const auto t1 = Clock::now();
        auto replay = std::make_unique<Replay>();
        for (const auto &step : capturing.steps) {
            step(device.get(), *replay);
        }
        const auto t2 = Clock::now();
        libraryTime += std::chrono::duration<double, std::milli>(t1 - t0).count();
        bareTime += std::chrono::duration<double, std::milli>(t2 - t1).count();
        // Both results are alive until t2 has been read. Their destruction falls outside the two
        // spans, and the pause keeps it out of the benchmark's own time as well.
        state.PauseTiming();
        library.reset();
        replay.reset();
        state.ResumeTiming();
    }
    // The sum is divided by the iteration count on output: 30 ms over 3 iterations is reported as
    // 10.
    state.counters["library_ms"] = benchmark::Counter(libraryTime, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(bareTime, benchmark::Counter::kAvgIterations);
    // A quotient of two sums over the same iterations, so it needs no averaging. The check avoids
    // a division by zero.
    state.counters["ratio"] = bareTime > 0.0 ? libraryTime / bareTime : 0.0;
    state.counters["objects"] = double(capturing.steps.size());
}
// The time reported by the benchmark itself spans both sides together, so the comparison has to be
// read from the counters.
BENCHMARK(BM_SetUpBesideBareCreation)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
