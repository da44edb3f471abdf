#include "prism/prism_workload.hpp"

#include "prism/prism_workload_queue.hpp"
#include "prism_ring_cursors.hpp"

namespace Prism {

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
    commandWarnings.clear();
    spriteCommands.clear();
    pointLights.clear();
    fbChangePool.reset();
    fbStorage.reset();
    matrixAddressMap.clear();
    transformIdMap.clear();
    transformIdList.clear();
    adjustVector(fbPairs, 1);
    fbPairs[0].reset();
    resetDrawData();
    resetDrawDataRanges();
}

void Workload::begin(std::uint64_t newId) {
    reset();
    id = newId;
}

bool Workload::addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFmt, std::uint8_t colorSiz,
                                  std::uint16_t colorWidth, std::uint32_t depthAddress) {
    bool added = false;
    if (fbPairCount == 0 || !fbPairs[fbPairCount - 1].isEmpty()) {
        fbPairCount++;
        if (fbPairs.capacity() < fbPairCount) {
            fbPairs.reserve(std::size_t(fbPairCount) * 2);
        }
        if (fbPairs.size() < fbPairCount) {
            fbPairs.resize(fbPairCount);
        }
        added = true;
    }
    FramebufferPair& pair = fbPairs[fbPairCount - 1];
    pair.reset();
    pair.colorAddress = colorAddress;
    pair.colorFmt = colorFmt;
    pair.colorSiz = colorSiz;
    pair.colorWidth = colorWidth;
    pair.depthAddress = depthAddress;
    return added;
}

void Workload::resetDrawData() {
    DrawData& d = drawData;
    d.positions.clear();
    d.velocities.clear();
    d.texcoords.clear();
    d.texcoordVelocities.clear();
    d.colorNormalBytes.clear();
    d.viewProjIndices.clear();
    d.worldIndices.clear();
    d.fogIndices.clear();
    d.lightIndices.clear();
    d.lightCounts.clear();
    d.lookAtIndices.clear();
    d.faceIndices.clear();
    d.modifyPositions.clear();
    d.transformedPositions.clear();
    d.screenPositions.clear();
    d.rdpParams.clear();
    d.extraParams.clear();
    d.renderParams.clear();
    d.viewTransforms.clear();
    d.projTransforms.clear();
    d.viewProjTransforms.clear();
    d.interpolatedViewTransforms.clear();
    d.interpolatedProjTransforms.clear();
    d.interpolatedViewProjTransforms.clear();
    d.savedViewTransforms.clear();
    d.savedProjTransforms.clear();
    d.savedViewProjTransforms.clear();
    d.worldTransforms.clear();
    d.interpolatedWorldTransforms.clear();
    d.invTWorldTransforms.clear();
    d.prevWorldTransforms.clear();
    d.rdpTiles.clear();
    d.interpolatedRdpTiles.clear();
    d.gpuTiles.clear();
    d.callTiles.clear();
    d.rspViewports.clear();
    d.clipRatios.clear();
    d.viewportOrigins.clear();
    d.rspFogs.clear();
    d.rspLights.clear();
    d.rspLookAts.clear();
    d.interpolatedRspLookAts.clear();
    d.loadOperations.clear();
    d.triPositions.clear();
    d.triTexcoords.clear();
    d.triColors.clear();
    d.transformGroups.clear();
    d.worldTransformGroupIndices.clear();
    d.viewProjTransformGroupIndices.clear();
    d.worldTransformSegmentedAddresses.clear();
    d.worldTransformPhysicalAddresses.clear();
    d.worldTransformVertexStarts.clear();

    d.clipRatios.insert(d.clipRatios.end(), {1, 1, -1, -1});
    d.rspViewports.push_back({{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}});
    d.viewTransforms.push_back(hlslpp::float4x4::identity());
    d.projTransforms.push_back(hlslpp::float4x4::identity());
    d.viewProjTransforms.push_back(hlslpp::float4x4::identity());
    d.worldTransforms.push_back(hlslpp::float4x4::identity());
    d.transformGroups.push_back(TransformGroup());
    d.worldTransformGroupIndices.push_back(0);
    d.viewProjTransformGroupIndices.push_back(0);
    d.worldTransformSegmentedAddresses.push_back(0);
    d.worldTransformPhysicalAddresses.push_back(0);
    d.worldTransformVertexStarts.push_back(0);
    d.viewportOrigins.push_back(0);
}

void Workload::resetDrawDataRanges() { drawRanges.fill({}); }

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
    case DrawDataRange::Count: break;
    }
    return 0;
}

void Workload::updateDrawDataRanges() {
    for (std::size_t r = 0; r < drawDataRangeCount; r++) {
        drawRanges[r].end = drawDataSize(DrawDataRange(r));
    }
}

void Workload::nextDrawDataRanges() {
    for (DrawDataRangePair& range : drawRanges) {
        range.first = range.end;
    }
}

void Workload::nextDrawDataRange(DrawDataRange range) {
    DrawDataRangePair& pair = drawRanges[std::size_t(range)];
    pair.first = pair.end;
}

WorkloadQueue::WorkloadQueue() {
    for (Workload& workload : workloads) {
        workload.reset();
    }
}

void WorkloadQueue::advanceToNextWorkload() {
    advanceRingWriteCursor(cursorMutex, writeCursor, barrierCursor, slotCount);
}

void WorkloadQueue::threadAdvanceBarrier() {
    advanceRingBarrier(cursorMutex, barrierCursor, slotCount);
}

}  // namespace Prism
