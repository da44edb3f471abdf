/*
 * Prepares and records two compute passes that fill the screen-space vertex buffers. `process`
 * works out the vertex range, advances the counters in `OutputBuffers` and points the descriptor
 * sets at the buffers; `recordCommandList` then turns that stored state into barriers and
 * dispatches. The state holds one range only, so each `process` needs its recording before the
 * next `process`, or the earlier vertices are counted as done without being dispatched.
 */
#include "prism/prism_rsp_processor.hpp"

#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload.hpp"
#include "prism_descriptor_bindings.hpp"
#include "prism_shader_library.hpp"

namespace Prism {

// The calls between `begin` and `end` describe the layout, and each returns the index that
// `process` later writes through. The binding numbers have to agree with those in the shader.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(rhi::RenderDevice* device) {
    begin();
    srcPos = addFormattedBuffer(1);
    srcVel = addFormattedBuffer(2);
    srcTc = addFormattedBuffer(3);
    srcTcVel = addFormattedBuffer(4);
    srcCol = addFormattedBuffer(5);
    srcNorm = addFormattedBuffer(6);
    srcViewProjIndices = addFormattedBuffer(7);
    srcWorldIndices = addFormattedBuffer(8);
    srcFogIndices = addFormattedBuffer(9);
    srcLightIndices = addFormattedBuffer(10);
    srcLightCounts = addFormattedBuffer(11);
    srcLookAtIndices = addFormattedBuffer(12);
    rspViewportVector = addStructuredBuffer(13);
    rspFogVector = addStructuredBuffer(14);
    rspLightVector = addStructuredBuffer(15);
    rspLookAtVector = addStructuredBuffer(16);
    viewProjTransforms = addStructuredBuffer(17);
    worldTransforms = addStructuredBuffer(18);
    dstPos = addReadWriteStructuredBuffer(19);
    dstTc = addReadWriteStructuredBuffer(20);
    dstCol = addReadWriteStructuredBuffer(21);
    end();
    create(device);
}

// Binding 2 is the position buffer that RSPProcess writes as its binding 19, so the edits land on
// that pass's results.
RSPModifyDescriptorSet::RSPModifyDescriptorSet(rhi::RenderDevice* device) {
    begin();
    srcModifyPos = addFormattedBuffer(1);
    screenPos = addReadWriteStructuredBuffer(2);
    end();
    create(device);
}

// Both sets are created once here, and each `process` call rewrites their bindings.
RSPProcessor::RSPProcessor(rhi::RenderDevice* device)
    : processSet(std::make_unique<RSPProcessDescriptorSet>(device)), modifySet(std::make_unique<RSPModifyDescriptorSet>(device)) {}

RSPProcessor::~RSPProcessor() {
    modifySet.reset();
    processSet.reset();
}

// Touches no command list: it only updates the counters, the push constants and the descriptors.
void RSPProcessor::process(const ProcessParams& params) {
    const DrawData& drawData = *params.drawData;
    const DrawBuffers& drawBuffers = *params.drawBuffers;
    OutputBuffers& out = *params.outputBuffers;

    // Only the vertices recorded since the counters were last reset.
    processCB.vertexStart = uint32_t(out.screenPosBuffer.computedSize / 16);
    // `worldIndices` has one entry per vertex. With 1600 bytes already computed the start is 100,
    // and 250 entries leave a count of 150. The list must not be shorter than the start, or the
    // unsigned subtraction wraps.
    processCB.vertexCount = uint32_t(drawData.worldIndices.size()) - processCB.vertexStart;
    processCB.prevFrameWeight = params.prevFrameWeight;
    processCB.curFrameWeight = params.curFrameWeight;
    // The counters move on now, before any GPU work is recorded. Only the position counter decides
    // the next start, so the three must be reset together to stay in step. Here the position
    // counter goes from 1600 to 4000.
    out.screenPosBuffer.computedSize += 16 * uint64_t(processCB.vertexCount);
    out.screenTcBuffer.computedSize += 8 * uint64_t(processCB.vertexCount);
    out.screenColBuffer.computedSize += 16 * uint64_t(processCB.vertexCount);

    // Whole buffers are bound from their beginning; the range to work on reaches the shader only
    // through `processCB`.
    rhi::RenderDescriptorSet* set = processSet->descriptorSet.get();
    const RSPProcessDescriptorSet& p = *processSet;
    setFormatted(set, p.srcPos, drawBuffers[DrawBufferSlot::Positions], 0);
    setFormatted(set, p.srcVel, drawBuffers[DrawBufferSlot::Velocities], 0);
    setFormatted(set, p.srcTc, drawBuffers[DrawBufferSlot::Texcoords], 0);
    setFormatted(set, p.srcTcVel, drawBuffers[DrawBufferSlot::TexcoordVelocities], 0);
    setFormatted(set, p.srcCol, drawBuffers[DrawBufferSlot::ColorNormalBytes], 0);
    // Colours and normals share one buffer, read through two views: view 0 for colours, view 1 for
    // normals.
    setFormatted(set, p.srcNorm, drawBuffers[DrawBufferSlot::ColorNormalBytes], 1);
    setFormatted(set, p.srcViewProjIndices, drawBuffers[DrawBufferSlot::ViewProjIndices], 0);
    setFormatted(set, p.srcWorldIndices, drawBuffers[DrawBufferSlot::WorldIndices], 0);
    setFormatted(set, p.srcFogIndices, drawBuffers[DrawBufferSlot::FogIndices], 0);
    setFormatted(set, p.srcLightIndices, drawBuffers[DrawBufferSlot::LightIndices], 0);
    setFormatted(set, p.srcLightCounts, drawBuffers[DrawBufferSlot::LightCounts], 0);
    setFormatted(set, p.srcLookAtIndices, drawBuffers[DrawBufferSlot::LookAtIndices], 0);
    // The last argument is the element size in bytes, which has to match the structure the shader
    // declares for that binding.
    setStructured(set, p.rspViewportVector, drawBuffers[DrawBufferSlot::RSPViewports].buffer.get(), 24);
    setStructured(set, p.rspFogVector, drawBuffers[DrawBufferSlot::RSPFogs].buffer.get(), 8);
    setStructured(set, p.rspLightVector, drawBuffers[DrawBufferSlot::RSPLights].buffer.get(), 48);
    setStructured(set, p.rspLookAtVector, drawBuffers[DrawBufferSlot::RSPLookAts].buffer.get(), 24);
    setStructured(set, p.viewProjTransforms, drawBuffers[DrawBufferSlot::ViewProjTransforms].buffer.get(), 64);
    setStructured(set, p.worldTransforms, drawBuffers[DrawBufferSlot::WorldTransforms].buffer.get(), 64);
    setStructured(set, p.dstPos, out.screenPosBuffer.buffer.get(), 16);
    setStructured(set, p.dstTc, out.screenTcBuffer.buffer.get(), 8);
    setStructured(set, p.dstCol, out.screenColBuffer.buffer.get(), 16);

    // Each modify record is two words.
    modifyCount = uint32_t(drawData.modifyPositions.size() / 2);
    // Unlike the vertex range, the modify count covers the whole list on each call, not just the
    // records added since the last one.
    rhi::RenderDescriptorSet* modify = modifySet->descriptorSet.get();
    setFormatted(modify, modifySet->srcModifyPos, drawBuffers[DrawBufferSlot::ModifyPositions], 0);
    setStructured(modify, modifySet->screenPos, out.screenPosBuffer.buffer.get(), 16);
}

// Reads what the last `process` call stored, so it has to follow that call and be given the same
// output buffers.
void RSPProcessor::recordCommandList(RenderWorker* worker, const ShaderLibrary* library, const OutputBuffers* outputBuffers) {
    rhi::RenderCommandList* list = worker->commandList.get();
    rhi::RenderBuffer* screenPos = outputBuffers->screenPosBuffer.buffer.get();
    rhi::RenderBuffer* screenTc = outputBuffers->screenTcBuffer.buffer.get();
    rhi::RenderBuffer* screenCol = outputBuffers->screenColBuffer.buffer.get();

    if (processCB.vertexCount != 0) {
        const rhi::RenderBufferBarrier writes[] = {{screenPos, rhi::RenderBufferAccess::WRITE},
                                                   {screenTc, rhi::RenderBufferAccess::WRITE},
                                                   {screenCol, rhi::RenderBufferAccess::WRITE}};
        list->barriers(rhi::RenderBarrierStage::COMPUTE, writes, 3, nullptr, 0);
        list->setPipeline(library->rspProcess.pipeline.get());
        list->setComputePipelineLayout(library->rspProcess.pipelineLayout.get());
        // The structure is pushed as raw bytes, so its field order is part of the shader's
        // interface.
        list->setComputePushConstants(0, &processCB);
        list->setComputeDescriptorSet(processSet->descriptorSet.get(), 0);
        // Rounds up to groups of 64: 150 vertices need 213 / 64 = 3 groups. These span 192 places,
        // so the pushed count is what marks the real end.
        list->dispatch((processCB.vertexCount + 63) / 64, 1, 1);
        const rhi::RenderBufferBarrier reads[] = {{screenPos, rhi::RenderBufferAccess::READ},
                                                  {screenTc, rhi::RenderBufferAccess::READ},
                                                  {screenCol, rhi::RenderBufferAccess::READ}};
        // Hands the three outputs to the graphics stage for reading.
        list->barriers(rhi::RenderBarrierStage::GRAPHICS, reads, 3, nullptr, 0);
    }

    // Recorded second because it edits positions that RSPProcess would otherwise overwrite. It is
    // tested separately, so edits still run when there are no new vertices.
    if (modifyCount != 0) {
        const rhi::RenderBufferBarrier write = {screenPos, rhi::RenderBufferAccess::WRITE};
        // Takes the positions back from reading to writing, which also makes this dispatch wait
        // for the first one's output. Texture coordinates and colours are not touched and stay
        // readable.
        list->barriers(rhi::RenderBarrierStage::COMPUTE, &write, 1, nullptr, 0);
        list->setPipeline(library->rspModify.pipeline.get());
        list->setComputePipelineLayout(library->rspModify.pipelineLayout.get());
        // The count alone is this pass's push constant.
        list->setComputePushConstants(0, &modifyCount);
        list->setComputeDescriptorSet(modifySet->descriptorSet.get(), 0);
        list->dispatch((modifyCount + 63) / 64, 1, 1);
        const rhi::RenderBufferBarrier read = {screenPos, rhi::RenderBufferAccess::READ};
        list->barriers(rhi::RenderBarrierStage::GRAPHICS, &read, 1, nullptr, 0);
    }
}

}  // namespace Prism
