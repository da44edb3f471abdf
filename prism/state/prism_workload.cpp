/*
 * Collects the draw data of a workload in CPU arrays, tracks which part of each array is new and
 * hands those parts to an uploader for GPU buffers. `begin` empties the workload, and
 * `addFramebufferPair` opens the slots its work is grouped in. As the arrays grow,
 * `updateDrawDataRanges` extends each range to the array's end, `uploadDrawData` submits the
 * ranges, and `nextDrawDataRanges` marks them as done, in that order. The output buffers are sized
 * from the same arrays. The queue at the end moves its write and barrier cursors around a ring of
 * workloads.
 */
#include "prism/prism_workload.hpp"

#include <iterator>

#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_ring_cursors.hpp"

namespace Prism {

// A new workload goes through `reset` so that it already has its first framebuffer pair and the
// default entries at index 0.
Workload::Workload() { reset(); }

void Workload::reset() {
    id = 0;
    fbPairCount = 0;
    fbPairSubmitted = 0;
    gameCallCount = 0;
    gameRate = 0;
    workloadId = 0;
    vertexTestZIndexCount = 0;
    ditherNoiseStrength = 1.0f;
    debuggerRenderer = DebuggerRenderer();
    debuggerCameraEnabled = false;
    pausedFrameWeight = 1.0f;
    commandWarnings.clear();
    spriteCommands.clear();
    pointLights.clear();
    fbChangePool.reset();
    fbStorage.reset();
    matrixAddressMap.clear();
    transformIdMap.clear();
    transformIdList.clear();
    // Runs while `fbPairs` still has the pairs of the last use, so that the storage nested inside
    // them is measured against the budget as well.
    releaseExcessCallStorage();
    adjustVector(fbPairs, 1);
    // `fbPairCount` is 0 at this point although one pair exists. The first call of
    // `addFramebufferPair` takes over this slot.
    fbPairs[0].reset();
    resetDrawData();
    resetRSPOutputBuffers();
    // Follows `resetDrawData` so that the default entries it adds count as new data and go out
    // with the first upload.
    resetDrawDataRanges();
    resetWorldOutputBuffers();
}

void Workload::begin(std::uint64_t newId) {
    reset();
    // Set after `reset`, which clears the id to 0.
    id = newId;
}

// Limits how much memory a workload carries from one use to the next. One budget in bytes is
// passed along all the containers in the order below, so the earlier ones have first claim on it.
void Workload::releaseExcessCallStorage() {
    std::size_t budget = retainedCallBytes;
    // Keeps a map whole or releases it whole. With 1000 bytes left, a map of 600 stays and leaves
    // 400; a following map of 500 is released and takes nothing from the budget.
    const auto keepMap = [&budget](FlatMultimap<std::uint32_t, std::uint32_t>& map) {
        using Entry = FlatMultimap<std::uint32_t, std::uint32_t>::Entry;
        // Measured by capacity, since a cleared map still holds its memory.
        const std::size_t bytes = map.capacity() * sizeof(Entry);
        if (bytes <= budget) {
            budget -= bytes;
        } else {
            map.release();
        }
    };
    // The outer vector comes before the storage inside its elements, so the loop walks what it
    // holds after this step.
    keepWithinBudget(fbPairs, budget);
    for (FramebufferPair& pair : fbPairs) {
        keepWithinBudget(pair.discards, budget);
        keepWithinBudget(pair.startOperations, budget);
        keepWithinBudget(pair.endOperations, budget);
        keepWithinBudget(pair.projections, budget);
        for (Projection& projection : pair.projections) {
            keepWithinBudget(projection.gameCalls, budget);
            keepWithinBudget(projection.pointLights, budget);
            keepWithinBudget(projection.lightManager.dirLights, budget);
            keepWithinBudget(projection.lightManager.pointLights, budget);
        }
    }
    keepWithinBudget(commandWarnings, budget);
    keepWithinBudget(spriteCommands, budget);
    keepWithinBudget(pointLights, budget);
    keepWithinBudget(transformIdList, budget);
    keepMap(matrixAddressMap);
    keepMap(transformIdMap);
}

// Opens a framebuffer pair for the given targets. If the last pair is still empty it is
// overwritten and the result is false; otherwise a new one is counted and the result is true.
// Growth can move the pairs, so references to them don't outlive this call.
bool Workload::addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFmt, std::uint8_t colorSiz,
                                  std::uint16_t colorWidth, std::uint32_t depthAddress) {
    bool added = false;
    // The count is tested first, as there is no last pair to look at while it is 0.
    if (fbPairCount == 0 || !fbPairs[fbPairCount - 1].isEmpty()) {
        fbPairCount++;
        // Reserves twice the need so that a run of additions doesn't reallocate each time: a fifth
        // pair with room for four reserves ten.
        if (fbPairs.capacity() < fbPairCount) {
            fbPairs.reserve(std::size_t(fbPairCount) * 2);
        }
        // The vector can be longer than the count, as it is right after `reset`, and is then left
        // as it is.
        if (fbPairs.size() < fbPairCount) {
            fbPairs.resize(fbPairCount);
        }
        added = true;
    }
    FramebufferPair& pair = fbPairs[fbPairCount - 1];
    // Clears what an earlier use left in the slot, and has to precede the assignments below.
    pair.reset();
    pair.colorAddress = colorAddress;
    pair.colorFmt = colorFmt;
    pair.colorSiz = colorSiz;
    pair.colorWidth = colorWidth;
    pair.depthAddress = depthAddress;
    return added;
}

// Empties the draw arrays, then gives those that are looked up by index a default entry. The
// default entries must come last, because the clearing would remove them.
void Workload::resetDrawData() {
    DrawData& d = drawData;
    // Each array is emptied; its storage stays while it fits in the budget.
    std::size_t budget = retainedDrawDataBytes;
    const auto empty = [&budget](auto& array) {
        array.clear();
        keepWithinBudget(array, budget);
    };
    empty(d.positions);
    empty(d.velocities);
    empty(d.texcoords);
    empty(d.texcoordVelocities);
    empty(d.colorNormalBytes);
    empty(d.viewProjIndices);
    empty(d.worldIndices);
    empty(d.fogIndices);
    empty(d.lightIndices);
    empty(d.lightCounts);
    empty(d.lookAtIndices);
    empty(d.faceIndices);
    empty(d.modifyPositions);
    empty(d.transformedPositions);
    empty(d.screenPositions);
    empty(d.rdpParams);
    empty(d.extraParams);
    empty(d.renderParams);
    empty(d.viewTransforms);
    empty(d.projTransforms);
    empty(d.viewProjTransforms);
    empty(d.interpolatedViewTransforms);
    empty(d.interpolatedProjTransforms);
    empty(d.interpolatedViewProjTransforms);
    empty(d.savedViewTransforms);
    empty(d.savedProjTransforms);
    empty(d.savedViewProjTransforms);
    empty(d.worldTransforms);
    empty(d.interpolatedWorldTransforms);
    empty(d.invTWorldTransforms);
    empty(d.prevWorldTransforms);
    empty(d.rdpTiles);
    empty(d.interpolatedRdpTiles);
    empty(d.gpuTiles);
    empty(d.callTiles);
    empty(d.rspViewports);
    empty(d.clipRatios);
    empty(d.viewportOrigins);
    empty(d.rspFogs);
    empty(d.rspLights);
    empty(d.rspLookAts);
    empty(d.interpolatedRspLookAts);
    empty(d.loadOperations);
    empty(d.triPositions);
    empty(d.triTexcoords);
    empty(d.triColors);
    empty(d.transformGroups);
    empty(d.worldTransformGroupIndices);
    empty(d.viewProjTransformGroupIndices);
    empty(d.worldTransformSegmentedAddresses);
    empty(d.worldTransformPhysicalAddresses);
    empty(d.worldTransformVertexStarts);

    // One entry of this array takes four numbers, while the arrays below get one element each.
    d.clipRatios.insert(d.clipRatios.end(), {1, 1, -1, -1});
    d.rspViewports.push_back({{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}});
    // The identity matrices make index 0 a valid transform before any other has been added.
    d.viewTransforms.push_back(hlslpp::float4x4::identity());
    d.projTransforms.push_back(hlslpp::float4x4::identity());
    d.viewProjTransforms.push_back(hlslpp::float4x4::identity());
    d.worldTransforms.push_back(hlslpp::float4x4::identity());
    d.transformGroups.push_back(TransformGroup());
    // Refers to the transform group added just above. The world transform's group index, addresses
    // and vertex start each get one element, so these arrays start out as long as
    // `worldTransforms`.
    d.worldTransformGroupIndices.push_back(0);
    d.viewProjTransformGroupIndices.push_back(0);
    d.worldTransformSegmentedAddresses.push_back(0);
    d.worldTransformPhysicalAddresses.push_back(0);
    d.worldTransformVertexStarts.push_back(0);
    d.viewportOrigins.push_back(0);
}

void Workload::resetDrawDataRanges() { drawRanges.fill({}); }

// Counts array elements, not bytes or vertices. `colorNormalBytes` holds single bytes, so the
// packed colours of three vertices give 12. The byte size follows from the stride in the upload
// row.
std::uint64_t Workload::drawDataSize(DrawDataRange range) const {
    const DrawData& d = drawData;
    switch (range) {
    case DrawDataRange::Positions: return d.positions.size();
    case DrawDataRange::Velocities: return d.velocities.size();
    case DrawDataRange::Texcoords: return d.texcoords.size();
    case DrawDataRange::TexcoordVelocities: return d.texcoordVelocities.size();
    case DrawDataRange::ColorNormalBytes: return d.colorNormalBytes.size();
    case DrawDataRange::ViewProjIndices: return d.viewProjIndices.size();
    case DrawDataRange::WorldIndices: return d.worldIndices.size();
    case DrawDataRange::FogIndices: return d.fogIndices.size();
    case DrawDataRange::LightIndices: return d.lightIndices.size();
    case DrawDataRange::LightCounts: return d.lightCounts.size();
    case DrawDataRange::LookAtIndices: return d.lookAtIndices.size();
    case DrawDataRange::FaceIndices: return d.faceIndices.size();
    case DrawDataRange::ModifyPositions: return d.modifyPositions.size();
    case DrawDataRange::RDPParams: return d.rdpParams.size();
    case DrawDataRange::ExtraParams: return d.extraParams.size();
    case DrawDataRange::RenderParams: return d.renderParams.size();
    case DrawDataRange::ViewProjTransforms: return d.viewProjTransforms.size();
    case DrawDataRange::WorldTransforms: return d.worldTransforms.size();
    case DrawDataRange::RDPTiles: return d.rdpTiles.size();
    case DrawDataRange::GPUTiles: return d.gpuTiles.size();
    case DrawDataRange::CallTiles: return d.callTiles.size();
    case DrawDataRange::RSPViewports: return d.rspViewports.size();
    case DrawDataRange::RSPFogs: return d.rspFogs.size();
    case DrawDataRange::RSPLights: return d.rspLights.size();
    case DrawDataRange::RSPLookAts: return d.rspLookAts.size();
    case DrawDataRange::LoadOperations: return d.loadOperations.size();
    case DrawDataRange::TriPositions: return d.triPositions.size();
    case DrawDataRange::TriTexcoords: return d.triTexcoords.size();
    case DrawDataRange::TriColors: return d.triColors.size();
    // Naming Count instead of writing a default lets a compiler warn when a new range has no case
    // here.
    case DrawDataRange::Count: break;
    }
    return 0;
}

// Moves only the ends. If a range ended at 12 and its array has grown to 20, the end becomes 20
// and elements from the range's start up to 19 are pending.
void Workload::updateDrawDataRanges() {
    for (std::size_t r = 0; r < drawDataRangeCount; r++) {
        drawRanges[r].end = drawDataSize(DrawDataRange(r));
    }
}

// Makes each range empty at its current end, so the next update covers only what is added from
// then on. Calling it before the upload would skip the pending elements.
void Workload::nextDrawDataRanges() {
    for (DrawDataRangePair& range : drawRanges) {
        range.first = range.end;
    }
}

// The same step for one range, leaving the others pending.
void Workload::nextDrawDataRange(DrawDataRange range) {
    DrawDataRangePair& pair = drawRanges[std::size_t(range)];
    pair.first = pair.end;
}

namespace {

using rhi::RenderFormat;
namespace Flag = rhi::RenderBufferFlag;

// One row of the draw-data upload: the range, the element stride, the buffer
// flags (face indices add the acceleration-structure input with ray
// tracing), the formatted views and the slot.
struct DrawUploadRow {
    // Selects both the pending range in `drawRanges` and the source array in `drawDataPointer`.
    DrawDataRange range;
    // Bytes per array element, which has to agree with the element that `drawDataSize` counts: a
    // float for positions, a byte for colours and normals.
    std::uint64_t stride;
    // Fixed flags only; what depends on the device is added in `uploadDrawData`.
    std::uint32_t flags;
    // Up to two view formats; UNKNOWN ends the list.
    RenderFormat formats[2];
    DrawBufferSlot slot;
};

// Colours are read as one packed word per vertex (r in the low byte), normals
// as four signed bytes; both views are of the one byte array.
const DrawUploadRow drawUploadRows[] = {
    {DrawDataRange::Positions, 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT}, DrawBufferSlot::Positions},
    {DrawDataRange::Velocities, 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT}, DrawBufferSlot::Velocities},
    {DrawDataRange::Texcoords, 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT}, DrawBufferSlot::Texcoords},
    {DrawDataRange::TexcoordVelocities, 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT}, DrawBufferSlot::TexcoordVelocities},
    {DrawDataRange::ColorNormalBytes, 1, Flag::FORMATTED | Flag::STORAGE, {RenderFormat::R32_UINT, RenderFormat::R8G8B8A8_SINT},
     DrawBufferSlot::ColorNormalBytes},
    {DrawDataRange::ViewProjIndices, 2, Flag::FORMATTED | Flag::STORAGE, {RenderFormat::R16_UINT}, DrawBufferSlot::ViewProjIndices},
    {DrawDataRange::WorldIndices, 2, Flag::FORMATTED | Flag::STORAGE, {RenderFormat::R16_UINT}, DrawBufferSlot::WorldIndices},
    {DrawDataRange::FogIndices, 2, Flag::FORMATTED | Flag::STORAGE, {RenderFormat::R16_UINT}, DrawBufferSlot::FogIndices},
    {DrawDataRange::LightIndices, 2, Flag::FORMATTED | Flag::STORAGE, {RenderFormat::R16_UINT}, DrawBufferSlot::LightIndices},
    {DrawDataRange::LightCounts, 1, Flag::FORMATTED | Flag::STORAGE, {RenderFormat::R8_UINT}, DrawBufferSlot::LightCounts},
    {DrawDataRange::LookAtIndices, 2, Flag::FORMATTED | Flag::STORAGE, {RenderFormat::R16_UINT}, DrawBufferSlot::LookAtIndices},
    {DrawDataRange::FaceIndices, 4, Flag::INDEX | Flag::STORAGE, {}, DrawBufferSlot::FaceIndices},
    {DrawDataRange::ModifyPositions, 4, Flag::FORMATTED, {RenderFormat::R32_UINT}, DrawBufferSlot::ModifyPositions},
    {DrawDataRange::RDPParams, 128, Flag::STORAGE, {}, DrawBufferSlot::RDPParams},
    {DrawDataRange::RenderParams, 20, Flag::STORAGE, {}, DrawBufferSlot::RenderParams},
    {DrawDataRange::RDPTiles, 64, Flag::STORAGE, {}, DrawBufferSlot::RDPTiles},
    {DrawDataRange::RSPViewports, 24, Flag::STORAGE, {}, DrawBufferSlot::RSPViewports},
    {DrawDataRange::RSPFogs, 8, Flag::STORAGE, {}, DrawBufferSlot::RSPFogs},
    {DrawDataRange::RSPLights, 48, Flag::STORAGE, {}, DrawBufferSlot::RSPLights},
    {DrawDataRange::RSPLookAts, 24, Flag::STORAGE, {}, DrawBufferSlot::RSPLookAts},
    {DrawDataRange::TriPositions, 4, Flag::VERTEX, {}, DrawBufferSlot::TriPositions},
    {DrawDataRange::TriTexcoords, 4, Flag::VERTEX, {}, DrawBufferSlot::TriTexcoords},
    {DrawDataRange::TriColors, 4, Flag::VERTEX, {}, DrawBufferSlot::TriColors},
};

// Six of the ranges that `drawDataSize` knows have no row: ExtraParams, ViewProjTransforms,
// WorldTransforms, GPUTiles, CallTiles and LoadOperations. A new row needs this count raised and a
// case in `drawDataPointer`.
static_assert(std::size(drawUploadRows) == 23);

// Returns the start of the whole array, not of the pending part, since the range's start is passed
// to the uploader separately.
const void* drawDataPointer(const DrawData& d, DrawDataRange range) {
    switch (range) {
    case DrawDataRange::Positions: return d.positions.data();
    case DrawDataRange::Velocities: return d.velocities.data();
    case DrawDataRange::Texcoords: return d.texcoords.data();
    case DrawDataRange::TexcoordVelocities: return d.texcoordVelocities.data();
    case DrawDataRange::ColorNormalBytes: return d.colorNormalBytes.data();
    case DrawDataRange::ViewProjIndices: return d.viewProjIndices.data();
    case DrawDataRange::WorldIndices: return d.worldIndices.data();
    case DrawDataRange::FogIndices: return d.fogIndices.data();
    case DrawDataRange::LightIndices: return d.lightIndices.data();
    case DrawDataRange::LightCounts: return d.lightCounts.data();
    case DrawDataRange::LookAtIndices: return d.lookAtIndices.data();
    case DrawDataRange::FaceIndices: return d.faceIndices.data();
    case DrawDataRange::ModifyPositions: return d.modifyPositions.data();
    case DrawDataRange::RDPParams: return d.rdpParams.data();
    case DrawDataRange::RenderParams: return d.renderParams.data();
    case DrawDataRange::RDPTiles: return d.rdpTiles.data();
    case DrawDataRange::RSPViewports: return d.rspViewports.data();
    case DrawDataRange::RSPFogs: return d.rspFogs.data();
    case DrawDataRange::RSPLights: return d.rspLights.data();
    case DrawDataRange::RSPLookAts: return d.rspLookAts.data();
    case DrawDataRange::TriPositions: return d.triPositions.data();
    case DrawDataRange::TriTexcoords: return d.triTexcoords.data();
    case DrawDataRange::TriColors: return d.triColors.data();
    // Covers the ranges without an upload row, which `uploadDrawData` doesn't ask for.
    default: return nullptr;
    }
}

}  // namespace

// Describes each row's pending elements as an upload and submits them all in one call. It reads
// the ranges as they stand, so `updateDrawDataRanges` has to run first for newly added elements to
// be included.
void Workload::uploadDrawData(RenderWorker* worker, BufferUploader* uploader) {
    // The view formats never change, so they are filled in once on the first call. Repeating this
    // on later calls would append them again.
    if (drawUploads.empty()) {
        drawUploads.resize(std::size(drawUploadRows));
        for (std::size_t i = 0; i < std::size(drawUploadRows); i++) {
            for (RenderFormat format : drawUploadRows[i].formats) {
                if (format != RenderFormat::UNKNOWN) {
                    drawUploads[i].formats.push_back(format);
                }
            }
        }
    }

    const bool raytracing = worker->device->getCapabilities().raytracing;
    for (std::size_t i = 0; i < std::size(drawUploadRows); i++) {
        const DrawUploadRow& row = drawUploadRows[i];
        const DrawDataRangePair& range = drawRanges[std::size_t(row.range)];
        BufferUploader::Upload& upload = drawUploads[i];
        // Fetched anew on each call because an array that has grown may have moved its storage.
        // The arrays must not grow while the uploader still reads from these pointers.
        upload.data = drawDataPointer(drawData, row.range);
        upload.begin = range.first;
        upload.end = range.end;
        upload.stride = row.stride;
        // Starts again from the table's flags, so the addition below stays out of the constant
        // table.
        upload.bufferFlags = row.flags;
        if (row.range == DrawDataRange::FaceIndices && raytracing) {
            upload.bufferFlags |= Flag::ACCELERATION_STRUCTURE_INPUT;
        }
        // The uploader gets the address of the workload's own buffer slot, so the workload has to
        // stay in place while the upload is in use.
        upload.destination = &drawBuffers[row.slot];
    }

    uploader->submit(worker, drawUploads);
}

// Grows a buffer on demand and never shrinks it. One that is large enough is left alone with its
// `computedSize`; a request for 0 bytes is always met, so it creates nothing.
void updateOutputBuffer(RenderWorker* worker, ComputedBuffer& buffer, std::uint64_t bytes, std::uint32_t flags) {
    if (buffer.allocatedSize >= bytes) {
        return;
    }

    // Adds half as much again and rounds up to a multiple of 256. For 100 vertices of 16 bytes,
    // 1600 becomes 2400 and then 2560, which lasts until there are more than 160 vertices.
    buffer.allocatedSize = ((bytes * 3) / 2 + 255) & ~std::uint64_t(255);
    std::unique_ptr<rhi::RenderBuffer> created =
        worker->device->createBuffer(rhi::RenderBufferDesc::DefaultBuffer(buffer.allocatedSize, flags | Flag::STORAGE | Flag::UNORDERED_ACCESS));
    // Replaces the old buffer without copying its contents, so work that still uses the old one
    // has to be finished.
    buffer.buffer = std::move(created);
    // The new buffer holds no results yet, so nothing counts as computed.
    buffer.computedSize = 0;
}

// Makes room for the results of all vertices gathered so far, so it belongs after the draw data
// has been added and before work that writes these buffers.
void Workload::updateOutputBuffers(RenderWorker* worker) {
    // `worldIndices` has one element per vertex, which makes its length the vertex count.
    const std::uint64_t vertexCount = drawData.worldIndices.size();
    const bool raytracing = worker->device->getCapabilities().raytracing;
    // The screen-space results are also bound as vertex buffers, which the world-space ones are
    // not.
    const std::uint32_t screenFlags = Flag::VERTEX | Flag::STORAGE | Flag::UNORDERED_ACCESS;
    const std::uint32_t worldFlags = Flag::STORAGE | Flag::UNORDERED_ACCESS;
    OutputBuffers& out = outputBuffers;
    updateOutputBuffer(worker, out.screenPosBuffer, 16 * vertexCount, screenFlags);
    updateOutputBuffer(worker, out.screenTcBuffer, 8 * vertexCount, screenFlags);
    updateOutputBuffer(worker, out.screenColBuffer, 16 * vertexCount, screenFlags);
    updateOutputBuffer(worker, out.worldPosBuffer, 16 * vertexCount,
                       worldFlags | (raytracing ? std::uint32_t(Flag::ACCELERATION_STRUCTURE_INPUT) : 0u));
    updateOutputBuffer(worker, out.worldNormBuffer, 16 * vertexCount, worldFlags);
    updateOutputBuffer(worker, out.worldVelBuffer, 16 * vertexCount, worldFlags);
    // Sized by its own index count at 4 bytes each, not by the vertex count. `reset` sets that
    // count to 0, so no buffer is created until it is raised.
    updateOutputBuffer(worker, out.testZIndexBuffer, 4 * std::uint64_t(vertexTestZIndexCount),
                       Flag::INDEX | Flag::STORAGE | Flag::UNORDERED_ACCESS);
}

// Marks the screen-space results as not computed but keeps the allocations for reuse. The
// world-space results have their own method, so either group can be invalidated alone.
void Workload::resetRSPOutputBuffers() {
    outputBuffers.screenPosBuffer.computedSize = 0;
    outputBuffers.screenTcBuffer.computedSize = 0;
    outputBuffers.screenColBuffer.computedSize = 0;
}

void Workload::resetWorldOutputBuffers() {
    outputBuffers.worldPosBuffer.computedSize = 0;
    outputBuffers.worldNormBuffer.computedSize = 0;
    outputBuffers.worldVelBuffer.computedSize = 0;
}

WorkloadQueue::WorkloadQueue() {
    for (Workload& workload : workloads) {
        workload.reset();
    }
}

// The waiting threads are notified after the write cursor has moved, so a woken thread finds the
// new position when it checks the cursors.
void WorkloadQueue::advanceToNextWorkload() {
    advanceRingWriteCursor(cursorMutex, writeCursor, barrierCursor, slotCount);
    cursorCondition.notify_all();
}

// Moves only the barrier cursor, with the same mutex and slot count as the write side, so both
// cursors wrap at the same point. No notification is sent from here.
void WorkloadQueue::threadAdvanceBarrier() {
    advanceRingBarrier(cursorMutex, barrierCursor, slotCount);
}

}  // namespace Prism
