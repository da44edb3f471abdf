// World-space positions, normals and velocities of a workload's vertices on
// the GPU (the RSPWorld pass), for the passes that work in world space. Like
// the RSP pass it takes the vertices recorded since its counters were last
// reset and blends the previous and the current game frame.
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

// Set 0 of RSPWorld; the members are the flat descriptor indices.
struct RSPWorldDescriptorSet : rhi::RenderDescriptorSetBase {
    // Formatted buffers, bindings 1 to 4.
    uint32_t srcPos;
    uint32_t srcVel;
    uint32_t srcNorm;
    uint32_t srcIndices;
    // Structured buffers, bindings 5 to 7.
    uint32_t worldMats;
    uint32_t invTWorldMats;
    uint32_t prevWorldMats;
    // Read-write structured buffers, bindings 8 to 10.
    uint32_t dstPos;
    uint32_t dstNorm;
    uint32_t dstVel;

    explicit RSPWorldDescriptorSet(rhi::RenderDevice* device);
};

class VertexProcessor {
public:
    // The weights come current first, the other way round from the RSP
    // pass's record; `process` stores them in the program's order.
    struct ProcessParams {
        RenderWorker* worker = nullptr;
        const DrawData* drawData = nullptr;
        const DrawBuffers* drawBuffers = nullptr;
        // Their world counters advance past the vertices taken.
        OutputBuffers* outputBuffers = nullptr;
        float curFrameWeight = 1.0f;
        float prevFrameWeight = 0.0f;
    };

    // The push constants of RSPWorld.
    struct RSPWorldCB {
        uint32_t vertexStart = 0;
        uint32_t vertexCount = 0;
        float prevFrameWeight = 0.0f;
        float curFrameWeight = 1.0f;
    };

    RSPWorldCB worldCB;
    std::unique_ptr<RSPWorldDescriptorSet> worldSet;

    explicit VertexProcessor(rhi::RenderDevice* device);
    ~VertexProcessor();
    VertexProcessor(const VertexProcessor&) = delete;
    VertexProcessor& operator=(const VertexProcessor&) = delete;

    void process(const ProcessParams& params);
    void recordCommandList(RenderWorker* worker, const ShaderLibrary* library, const OutputBuffers* outputBuffers);
};

}  // namespace Prism
