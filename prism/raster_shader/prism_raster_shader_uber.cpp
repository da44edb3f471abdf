/*
 * Builds the ubershader's raster pipelines in the background while the constructing thread builds
 * the dither-noise ones. The constructor makes the shaders and the layout, spreads the pipeline
 * descriptions over work lists and starts one thread per list; the first pipeline is finished
 * before the others begin. The threads borrow the shaders, the layout and the lists from the
 * object, so waitForPipelineCreation joins them before it frees anything. Lookups take no lock and
 * return null for a slot that could not be filled, which reportMissingPipeline reports once per
 * slot.
 */
#include "prism_raster_shader_uber.hpp"

#include <algorithm>
#include <cstdio>

#include "prism_framebuffer_renderer_sets.hpp"
#include "prism_render_formats.hpp"
#include "prism_shader_blobs.h"
#include "prism_shader_library.hpp"
#include "rhi/rhi_builders.h"

namespace Prism {

namespace {

// Expands to two arguments, the code and its size: PRISM_BLOB(RasterVSDynamic) becomes
// RasterVSDynamicBlobSPIRV, RasterVSDynamicBlobSPIRV_size.
#define PRISM_BLOB(module) module##BlobSPIRV, module##BlobSPIRV_size

std::unique_ptr<rhi::RenderShader> createShader(rhi::RenderDevice *device, const uint8_t *code, size_t size, const char *entry) {
    return device->createShader(code, size, entry, rhi::RenderShaderFormat::SPIRV);
}

// Set 0 the framebuffer renderer's common set; sets 1 and 2 the game's
// textures and the texture-memory images; set 3 the framebuffer parameters
// and the background depth; 32 bytes of push constants for both stages.
std::unique_ptr<rhi::RenderPipelineLayout> createRasterLayout(rhi::RenderDevice *device, const ShaderLibrary &shaderLibrary) {
    const FramebufferRendererDescriptorCommonSet commonSet(shaderLibrary.samplerLibrary, device->getCapabilities().raytracing, nullptr);
    rhi::RenderDescriptorSetBuilder textures;
    textures.begin();
    textures.addTexture(0, 8192);
    textures.end(true, 0);
    rhi::RenderDescriptorSetBuilder framebuffer;
    framebuffer.begin();
    framebuffer.addConstantBuffer(0);
    framebuffer.addTexture(1);
    framebuffer.addTexture(2);
    framebuffer.end();

    rhi::RenderPipelineLayoutBuilder builder;
    builder.begin(false, false);
    rhi::RenderPushConstantRange range;
    range.binding = 0;
    range.set = 0;
    range.offset = 0;
    range.size = 32;
    range.stageFlags = rhi::RenderShaderStageFlag::VERTEX | rhi::RenderShaderStageFlag::PIXEL;
    builder.addPushConstant(range);
    // Sets are numbered by the order of these calls, so the order has to stay as the shaders
    // expect it. The one texture description is added twice, for sets 1 and 2.
    builder.addDescriptorSet(commonSet.descriptorSetDesc);
    builder.addDescriptorSet(textures.descriptorSetDesc);
    builder.addDescriptorSet(textures.descriptorSetDesc);
    builder.addDescriptorSet(framebuffer.descriptorSetDesc);
    builder.end();
    return builder.create(device);
}

// The device hands back an object even when it could not create the pipeline
// (it printed why); such an object leaves the slot empty, so no draw binds it.
std::unique_ptr<rhi::RenderPipeline> keepIfCreated(std::unique_ptr<rhi::RenderPipeline> pipeline) {
    // A null pipeline passes through unchanged; the test for null comes first because isValid is
    // called on the object.
    if (pipeline != nullptr && !pipeline->isValid()) {
        pipeline.reset();
    }
    return pipeline;
}

} // namespace

RasterShaderUber::RasterShaderUber(rhi::RenderDevice *device, rhi::RenderShaderFormat shaderFormat,
                                   const rhi::RenderMultisampling &multisampling, const ShaderLibrary &shaderLibrary,
                                   uint32_t threadCount) {
    // With any other format the object stays empty: no shaders, layout or threads, and the
    // pipeline slots remain null. Waiting and destruction still work, as there is nothing to join.
    if (shaderFormat != rhi::RenderShaderFormat::SPIRV) {
        return;
    }

    // 1. The dynamic shaders.
    vertexShader = createShader(device, PRISM_BLOB(RasterVSDynamic), "VSMain");
    if (multisampling.sampleCount >= 2) {
        pixelShader = createShader(device, PRISM_BLOB(RasterPSDynamicMS), "PSMain");
    } else {
        pixelShader = createShader(device, PRISM_BLOB(RasterPSDynamic), "PSMain");
    }

    // 2. The layout every raster pipeline uses.
    pipelineLayout = createRasterLayout(device, shaderLibrary);

    // 3. Pipeline i goes to list i mod n, so pipeline 0 heads list 0.
    const uint32_t listCount = std::clamp(threadCount, 1u, MaxThreadCount);
    // A threadCount of 0 still gives one list. The lists are complete before the first thread
    // starts and are not changed while threads run, so each thread reads its own without a lock.
    pipelineThreadCreations.resize(listCount);
    for (uint32_t i = 0; i < PipelineCount; i++) {
        PipelineCreation creation;
        creation.device = device;
        // These are borrowed pointers: the layout and both shaders must stay alive until the
        // threads have been joined.
        creation.pipelineLayout = pipelineLayout.get();
        creation.vertexShader = vertexShader.get();
        creation.pixelShader = pixelShader.get();
        creation.alphaBlend = true;
        creation.culling = false;
        creation.NoN = true;
        // The bits of i follow the weights in pipelineStateIndex, so a thread gets the slot back
        // from the flags alone. For i = 5, zCmp and cvgAdd are set, and 1 + 4 is 5 again.
        creation.zCmp = (i & 1) != 0;
        creation.zUpd = (i & 2) != 0;
        creation.cvgAdd = (i & 4) != 0;
        creation.usesHDR = shaderLibrary.usesHDR;
        creation.multisampling = multisampling;
        pipelineThreadCreations[i % listCount].push_back(creation);
    }

    // 4. One thread per list. Should a thread fail to start (or memory run
    // out below), the threads already running finish before the error leaves
    // the constructor.
    pipelineThreads.reserve(listCount);
    try {
        // Thread 0 holds pipeline 0 and starts first. If a later thread fails to start, those
        // already waiting are still released, and the join below can end.
        for (uint32_t k = 0; k < listCount; k++) {
            pipelineThreads.emplace_back(&RasterShaderUber::threadCreatePipelines, this, k);
        }
        createDitherPipelines(device, multisampling, shaderLibrary.usesHDR);
    } catch (...) {
        // The destructor does not run for a constructor that throws, and destroying a std::thread
        // that is still joinable ends the program.
        joinThreads();
        throw;
    }
}

// Makes three pipelines from one description, changing only the blend operation and the pixel
// shader between them. It reads the shared vertex shader and layout while the threads do the same,
// so it must not replace them.
void RasterShaderUber::createDitherPipelines(rhi::RenderDevice *device, const rhi::RenderMultisampling &multisampling, bool usesHDR) {
    // 5. The dither pipelines, on this thread meanwhile.
    std::unique_ptr<rhi::RenderShader> ditherAddShader = createShader(device, PRISM_BLOB(PostBlendDitherNoiseAddPS), "PSMain");
    std::unique_ptr<rhi::RenderShader> ditherSubShader = createShader(device, PRISM_BLOB(PostBlendDitherNoiseSubPS), "PSMain");
    std::unique_ptr<rhi::RenderShader> ditherSubNegativeShader =
        createShader(device, PRISM_BLOB(PostBlendDitherNoiseSubNegativePS), "PSMain");

    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = pipelineLayout.get();
    desc.vertexShader = vertexShader.get();
    desc.inputSlots = RasterInputSlots;
    desc.inputSlotsCount = 3;
    desc.inputElements = RasterInputElements;
    desc.inputElementsCount = 3;
    desc.primitiveTopology = rhi::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = rhi::RenderCullMode::NONE;
    desc.depthClipEnabled = false;
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    desc.multisampling = multisampling;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = colorBufferFormat(usesHDR);
    desc.depthTargetFormat = depthBufferFormat();
    // A reference into desc, so each later change of blendOp takes effect in the next
    // createGraphicsPipeline call.
    rhi::RenderBlendDesc &blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = rhi::RenderBlend::ONE;
    blend.dstBlend = rhi::RenderBlend::ONE;
    // Alpha becomes 0 x source + 1 x target, so the noise leaves the target's alpha as it was
    // although the write mask includes it.
    blend.srcBlendAlpha = rhi::RenderBlend::ZERO;
    blend.dstBlendAlpha = rhi::RenderBlend::ONE;
    blend.blendOpAlpha = rhi::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = rhi::RenderColorWriteEnable::ALL;

    blend.blendOp = rhi::RenderBlendOperation::ADD;
    desc.pixelShader = ditherAddShader.get();
    postBlendDitherNoiseAddPipeline = keepIfCreated(device->createGraphicsPipeline(desc));

    // Reverse subtract takes the source from the target: a target of 0.5 and noise of 0.1 give
    // 0.4.
    blend.blendOp = rhi::RenderBlendOperation::REV_SUBTRACT;
    desc.pixelShader = ditherSubShader.get();
    postBlendDitherNoiseSubPipeline = keepIfCreated(device->createGraphicsPipeline(desc));

    // The blend operation is still the reverse subtract set above; only the shader differs.
    desc.pixelShader = ditherSubNegativeShader.get();
    postBlendDitherNoiseSubNegativePipeline = keepIfCreated(device->createGraphicsPipeline(desc));
}

// The threads use this object's members, so they must have ended before those are destroyed.
RasterShaderUber::~RasterShaderUber() {
    if (!pipelinesCreated) {
        waitForPipelineCreation();
    }
}

void RasterShaderUber::joinThreads() {
    for (std::thread &thread : pipelineThreads) {
        // Skipping threads that were already joined lets this run after a partial start or a
        // second time.
        if (thread.joinable()) {
            thread.join();
        }
    }
}

// Ends the creation phase, and returns at once when called again. The join comes first because the
// creations in the lists point at the shaders freed below. The layout is kept, since the finished
// pipelines are used with it.
void RasterShaderUber::waitForPipelineCreation() {
    if (pipelinesCreated) {
        return;
    }
    joinThreads();
    pipelineThreads.clear();
    pipelineThreadCreations.clear();
    pixelShader.reset();
    vertexShader.reset();
    pipelinesCreated = true;
}

// Each flag is one bit of the slot number: zUpd and cvgAdd without zCmp give 0 + 2 + 4 = 6.
uint32_t RasterShaderUber::pipelineStateIndex(bool zCmp, bool zUpd, bool cvgAdd) const {
    return uint32_t(zCmp) + 2 * uint32_t(zUpd) + 4 * uint32_t(cvgAdd);
}

// The slot is read without a lock while the creation threads may be writing it, so the result is
// settled only after waitForPipelineCreation has returned. Null means that the pipeline could not
// be created.
rhi::RenderPipeline *RasterShaderUber::getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const {
    return pipelines[pipelineStateIndex(zCmp, zUpd, cvgAdd)].get();
}

void RasterShaderUber::reportMissingPipeline(uint32_t slot) const {
    // Keeps both the shift and the index into ditherNames in range.
    if (slot >= SlotCount) {
        return;
    }
    const uint32_t bit = 1u << slot;
    // fetch_or returns the mask from before the call, so only the first caller for a slot finds
    // its bit clear and prints. Slot 3 uses bit value 8.
    if ((reportedSlots.fetch_or(bit) & bit) != 0) {
        return;
    }
    if (slot < PipelineCount) {
        std::fprintf(stderr,
                     "The raster ubershader has no pipeline %u (depth test %u, depth write %u, coverage add %u): "
                     "draws that need it are skipped.\n",
                     slot, slot & 1u, (slot >> 1) & 1u, (slot >> 2) & 1u);
        return;
    }
    // The order must match the dither slots, counted from DitherAddSlot.
    static const char *const ditherNames[] = {"add", "subtract", "subtract-negative"};
    std::fprintf(stderr, "The raster ubershader has no dither-noise %s pipeline: draws that need it are skipped.\n",
                 ditherNames[slot - DitherAddSlot]);
}

void RasterShaderUber::threadCreatePipelines(uint32_t threadIndex) {
    // Pipeline 0 is created alone before any other. The others wait for its
    // creation to end, not for it to exist: a device that cannot create it
    // must not keep them waiting.
    if (threadIndex != 0) {
        std::unique_lock<std::mutex> lock(firstPipelineMutex);
        // The condition is tested under the mutex before sleeping, so a thread that arrives after
        // the publication does not wait, and a spurious wake-up goes back to sleep.
        firstPipelineCondition.wait(lock, [this] { return firstPipelineDone; });
    }

    for (const PipelineCreation &creation : pipelineThreadCreations[threadIndex]) {
        const uint32_t index = pipelineStateIndex(creation.zCmp, creation.zUpd, creation.cvgAdd);
        if (index == 0) {
            // Published on every way out of the block, an exception included.
            struct Publish {
                RasterShaderUber *uber;
                std::unique_lock<std::mutex> lock;
                ~Publish() {
                    // The flag changes while the mutex is held, so no waiter can miss it between
                    // its test and its sleep. Unlocking before the notification lets woken threads
                    // take the mutex at once.
                    uber->firstPipelineDone = true;
                    lock.unlock();
                    uber->firstPipelineCondition.notify_all();
                }
            } publish{this, std::unique_lock<std::mutex>(firstPipelineMutex)};
            // The slot is filled before publish goes out of scope, so the waiting threads start
            // after this creation has ended.
            pipelines[0] = RasterShader::createPipeline(creation);
        } else {
            // Every index is in exactly one list, so the threads write different slots and need no
            // lock here.
            pipelines[index] = RasterShader::createPipeline(creation);
        }
    }
}

} // namespace Prism
