// The RSP's vertex stage on the GPU. `process` takes the vertices a workload
// recorded since its screen output counters were last reset and writes the
// descriptor sets of two passes: RSPProcess (screen positions, texture
// coordinates and colours, blending the previous and the current game frame
// with two weights) and RSPModify (the recorded direct edits of screen
// positions). `recordCommandList` records them; a pass with nothing to do
// records nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "rhi/rhi.h"
#include "rhi/rhi_builders.h"

namespace Prism {

class RenderWorker;
struct DrawData;
struct DrawBuffers;
struct OutputBuffers;
struct ShaderLibrary;

// Set 0 of RSPProcess; the members are the flat descriptor indices.
struct RSPProcessDescriptorSet : rhi::RenderDescriptorSetBase {
    // Formatted buffers, bindings 1 to 12.
    uint32_t srcPos;
    uint32_t srcVel;
    uint32_t srcTc;
    uint32_t srcTcVel;
    uint32_t srcCol;
    uint32_t srcNorm;
    uint32_t srcViewProjIndices;
    uint32_t srcWorldIndices;
    uint32_t srcFogIndices;
    uint32_t srcLightIndices;
    uint32_t srcLightCounts;
    uint32_t srcLookAtIndices;
    // Structured buffers, bindings 13 to 18.
    uint32_t rspViewportVector;
    uint32_t rspFogVector;
    uint32_t rspLightVector;
    uint32_t rspLookAtVector;
    uint32_t viewProjTransforms;
    uint32_t worldTransforms;
    // Read-write structured buffers, bindings 19 to 21.
    uint32_t dstPos;
    uint32_t dstTc;
    uint32_t dstCol;

    explicit RSPProcessDescriptorSet(rhi::RenderDevice* device);
};

// Set 0 of RSPModify.
struct RSPModifyDescriptorSet : rhi::RenderDescriptorSetBase {
    uint32_t srcModifyPos;
    uint32_t screenPos;

    explicit RSPModifyDescriptorSet(rhi::RenderDevice* device);
};

class RSPProcessor {
public:
    struct ProcessParams {
        RenderWorker* worker = nullptr;
        const DrawData* drawData = nullptr;
        const DrawBuffers* drawBuffers = nullptr;
        // Their screen counters advance past the vertices taken.
        OutputBuffers* outputBuffers = nullptr;
        float prevFrameWeight = 0.0f;
        float curFrameWeight = 1.0f;
    };

    // The push constants of RSPProcess.
    struct RSPProcessCB {
        uint32_t vertexStart = 0;
        uint32_t vertexCount = 0;
        float prevFrameWeight = 0.0f;
        float curFrameWeight = 1.0f;
    };

    RSPProcessCB processCB;
    uint32_t modifyCount = 0;
    std::unique_ptr<RSPProcessDescriptorSet> processSet;
    std::unique_ptr<RSPModifyDescriptorSet> modifySet;

    explicit RSPProcessor(rhi::RenderDevice* device);
    ~RSPProcessor();
    RSPProcessor(const RSPProcessor&) = delete;
    RSPProcessor& operator=(const RSPProcessor&) = delete;

    void process(const ProcessParams& params);
    void recordCommandList(RenderWorker* worker, const ShaderLibrary* library, const OutputBuffers* outputBuffers);
};

}  // namespace Prism
