// The raster ubershader: draws any render state without a compilation at draw
// time. Its "dynamic" vertex and pixel shaders read each draw's description
// words from a per-draw buffer; its fixed-function state comes in eight
// pipelines chosen by depth test, depth write and alpha accumulation. It also
// owns the pipeline layout of every raster pipeline and three pipelines that
// add or subtract dither noise after blending.
//
// The eight pipelines are created in the background by up to eight threads:
// pipeline 0 alone first, then the other seven in parallel. The constructor
// returns before they exist; waitForPipelineCreation makes them readable.
//
// A pipeline the device could not create leaves its slot empty (the device
// printed why); the draws that need it are skipped, and the first skip of each
// slot prints one line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "prism_raster_shader.hpp"
#include "rhi/rhi.h"

namespace Prism {

struct ShaderLibrary;

class RasterShaderUber {
public:
    static constexpr uint32_t PipelineCount = 8;
    // At most this many creation threads, whatever the caller asks for.
    static constexpr uint32_t MaxThreadCount = 8;
    // Slots as reportMissingPipeline names them: 0 to 7 are the eight
    // pipelines by pipelineStateIndex, then the three dither pipelines.
    static constexpr uint32_t DitherAddSlot = PipelineCount;
    static constexpr uint32_t DitherSubSlot = PipelineCount + 1;
    static constexpr uint32_t DitherSubNegativeSlot = PipelineCount + 2;
    static constexpr uint32_t SlotCount = PipelineCount + 3;

    // Members are released in reverse declaration order: the dynamic shaders,
    // the threads, the creation lists, the layout, the condition variable,
    // the dither pipelines (sub negative, sub, add), then pipelines 7 to 0.
    std::unique_ptr<rhi::RenderPipeline> pipelines[PipelineCount];
    std::unique_ptr<rhi::RenderPipeline> postBlendDitherNoiseAddPipeline;
    std::unique_ptr<rhi::RenderPipeline> postBlendDitherNoiseSubPipeline;
    std::unique_ptr<rhi::RenderPipeline> postBlendDitherNoiseSubNegativePipeline;

private:
    std::mutex firstPipelineMutex;
    std::condition_variable firstPipelineCondition;
    // Set under firstPipelineMutex once the creation of pipeline 0 has ended,
    // whether it gave a pipeline or not.
    bool firstPipelineDone = false;
    bool pipelinesCreated = false;
    // One bit per slot whose skipped draws have been reported.
    mutable std::atomic<uint32_t> reportedSlots{0};

public:
    std::unique_ptr<rhi::RenderPipelineLayout> pipelineLayout;

private:
    std::vector<std::vector<PipelineCreation>> pipelineThreadCreations;
    std::vector<std::thread> pipelineThreads;
    std::unique_ptr<rhi::RenderShader> vertexShader;
    std::unique_ptr<rhi::RenderShader> pixelShader;

public:
    // Builds the layout, the dynamic shaders and the dither pipelines, and
    // starts min(threadCount, 8) creation threads (threadCount at least 1).
    // For a shader format other than SPIR-V nothing is created.
    RasterShaderUber(rhi::RenderDevice *device, rhi::RenderShaderFormat shaderFormat, const rhi::RenderMultisampling &multisampling,
                     const ShaderLibrary &shaderLibrary, uint32_t threadCount);
    // Waits for the creation threads if waitForPipelineCreation has not.
    ~RasterShaderUber();
    RasterShaderUber(const RasterShaderUber &) = delete;
    RasterShaderUber &operator=(const RasterShaderUber &) = delete;

    // Joins the creation threads and drops the creation lists and the dynamic
    // shaders; returns at once when that has been done before. Called by one
    // renderer thread at a time, before any getPipeline.
    void waitForPipelineCreation();

    // zCmp + 2 zUpd + 4 cvgAdd.
    uint32_t pipelineStateIndex(bool zCmp, bool zUpd, bool cvgAdd) const;

    // The pipeline for the three states, without locking; null when the
    // device could not create it. Valid after waitForPipelineCreation.
    rhi::RenderPipeline *getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const;

    // Called by a renderer that skips a draw because the slot is empty: the
    // first call for a slot prints one line on standard error, later ones
    // nothing. Any thread.
    void reportMissingPipeline(uint32_t slot) const;

private:
    void createDitherPipelines(rhi::RenderDevice *device, const rhi::RenderMultisampling &multisampling, bool usesHDR);
    void threadCreatePipelines(uint32_t threadIndex);
    void joinThreads();
};

} // namespace Prism
