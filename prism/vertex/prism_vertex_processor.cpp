/*
 * Prepares and records the compute pass that writes world-space positions, normals and velocities.
 * `process` picks the vertices not yet covered by the world counters, advances those counters and
 * binds the buffers; `recordCommandList` dispatches the stored range. As only one range is kept,
 * each `process` needs its recording before the next. The world counters are separate from the
 * screen ones, so this pass can advance on its own.
 */
#include "prism/prism_vertex_processor.hpp"

#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload.hpp"
#include "prism_descriptor_bindings.hpp"
#include "prism_shader_library.hpp"

namespace Prism {

// Each add call returns the index that `process` writes through; the binding numbers have to agree
// with the shader's.
RSPWorldDescriptorSet::RSPWorldDescriptorSet(rhi::RenderDevice* device) {
    begin();
    srcPos = addFormattedBuffer(1);
    srcVel = addFormattedBuffer(2);
    srcNorm = addFormattedBuffer(3);
    srcIndices = addFormattedBuffer(4);
    worldMats = addStructuredBuffer(5);
    invTWorldMats = addStructuredBuffer(6);
    prevWorldMats = addStructuredBuffer(7);
    dstPos = addReadWriteStructuredBuffer(8);
    dstNorm = addReadWriteStructuredBuffer(9);
    dstVel = addReadWriteStructuredBuffer(10);
    end();
    create(device);
}

VertexProcessor::VertexProcessor(rhi::RenderDevice* device) : worldSet(std::make_unique<RSPWorldDescriptorSet>(device)) {}

VertexProcessor::~VertexProcessor() { worldSet.reset(); }

void VertexProcessor::process(const ProcessParams& params) {
    const DrawData& drawData = *params.drawData;
    const DrawBuffers& drawBuffers = *params.drawBuffers;
    OutputBuffers& out = *params.outputBuffers;

    worldCB.vertexStart = uint32_t(out.worldPosBuffer.computedSize / 16);
    // One entry in `worldIndices` stands for one vertex. With 320 bytes computed the start is 20,
    // so 84 entries give a count of 64. A list shorter than the start would wrap the unsigned
    // result.
    worldCB.vertexCount = uint32_t(drawData.worldIndices.size()) - worldCB.vertexStart;
    worldCB.prevFrameWeight = params.prevFrameWeight;
    worldCB.curFrameWeight = params.curFrameWeight;
    // All three outputs take 16 bytes per vertex, but only the position counter sets the next
    // start, so they must be reset together.
    out.worldPosBuffer.computedSize += 16 * uint64_t(worldCB.vertexCount);
    out.worldNormBuffer.computedSize += 16 * uint64_t(worldCB.vertexCount);
    out.worldVelBuffer.computedSize += 16 * uint64_t(worldCB.vertexCount);

    rhi::RenderDescriptorSet* set = worldSet->descriptorSet.get();
    const RSPWorldDescriptorSet& w = *worldSet;
    setFormatted(set, w.srcPos, drawBuffers[DrawBufferSlot::Positions], 0);
    setFormatted(set, w.srcVel, drawBuffers[DrawBufferSlot::Velocities], 0);
    // View 1 of the shared colour and normal buffer is the one that reads normals.
    setFormatted(set, w.srcNorm, drawBuffers[DrawBufferSlot::ColorNormalBytes], 1);
    setFormatted(set, w.srcIndices, drawBuffers[DrawBufferSlot::WorldIndices], 0);
    // `srcIndices` picks the transform per vertex, so the three matrix buffers need matching
    // order.
    setStructured(set, w.worldMats, drawBuffers[DrawBufferSlot::WorldTransforms].buffer.get(), 64);
    setStructured(set, w.invTWorldMats, drawBuffers[DrawBufferSlot::InvTWorldTransforms].buffer.get(), 64);
    setStructured(set, w.prevWorldMats, drawBuffers[DrawBufferSlot::PrevWorldTransforms].buffer.get(), 64);
    setStructured(set, w.dstPos, out.worldPosBuffer.buffer.get(), 16);
    setStructured(set, w.dstNorm, out.worldNormBuffer.buffer.get(), 16);
    setStructured(set, w.dstVel, out.worldVelBuffer.buffer.get(), 16);
}

void VertexProcessor::recordCommandList(RenderWorker* worker, const ShaderLibrary* library, const OutputBuffers* outputBuffers) {
    // With no new vertices, even the barriers are left out.
    if (worldCB.vertexCount == 0) {
        return;
    }

    rhi::RenderCommandList* list = worker->commandList.get();
    rhi::RenderBuffer* worldPos = outputBuffers->worldPosBuffer.buffer.get();
    rhi::RenderBuffer* worldNorm = outputBuffers->worldNormBuffer.buffer.get();
    rhi::RenderBuffer* worldVel = outputBuffers->worldVelBuffer.buffer.get();
    const rhi::RenderBufferBarrier writes[] = {{worldPos, rhi::RenderBufferAccess::WRITE},
                                               {worldNorm, rhi::RenderBufferAccess::WRITE},
                                               {worldVel, rhi::RenderBufferAccess::WRITE}};
    list->barriers(rhi::RenderBarrierStage::COMPUTE, writes, 3, nullptr, 0);
    list->setPipeline(library->rspWorld.pipeline.get());
    list->setComputePipelineLayout(library->rspWorld.pipelineLayout.get());
    list->setComputePushConstants(0, &worldCB);
    list->setComputeDescriptorSet(worldSet->descriptorSet.get(), 0);
    // Rounds up to groups of 64: 64 vertices take one group, 65 take two.
    list->dispatch((worldCB.vertexCount + 63) / 64, 1, 1);
    const rhi::RenderBufferBarrier reads[] = {{worldPos, rhi::RenderBufferAccess::READ},
                                              {worldNorm, rhi::RenderBufferAccess::READ},
                                              {worldVel, rhi::RenderBufferAccess::READ}};
    // The outputs are made readable for the compute stage, not for graphics as in the RSP pass. A
    // graphics reader would need a barrier of its own.
    list->barriers(rhi::RenderBarrierStage::COMPUTE, reads, 3, nullptr, 0);
}

}  // namespace Prism
