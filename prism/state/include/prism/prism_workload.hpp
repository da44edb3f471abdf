// One RDP frame of captured work: framebuffer pairs with their projections
// and calls, the per-vertex, per-call, per-projection and per-tile arrays, and
// a few per-frame values. Four of them form the workload ring; the State
// fills the slot at the write cursor in place.
//
// The GPU buffers the arrays are uploaded into and the compute output buffers
// belong to the GPU libraries that extend the workload; this record holds the
// CPU side, with the framebuffer RAM snapshots and the change images taken
// while it is built.
#pragma once

#include <array>
#include <cstdint>
#include "prism/prism_flat_multimap.hpp"
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/interop.hpp"
#include "prism/prism_command_warning.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_framebuffer_changes.hpp"
#include "prism/prism_framebuffer_pair.hpp"
#include "prism/prism_framebuffer_storage.hpp"
#include "prism/prism_load_types.hpp"
#include "prism/prism_rsp.hpp"

namespace Prism {

// The uploadable draw-data arrays, as indices into `Workload::drawRanges`.
enum class DrawDataRange : std::uint32_t {
    Positions = 0,
    Velocities,
    Texcoords,
    TexcoordVelocities,
    ColorNormalBytes,
    ViewProjIndices,
    WorldIndices,
    FogIndices,
    LightIndices,
    LightCounts,
    LookAtIndices,
    FaceIndices,
    ModifyPositions,
    RDPParams,
    ExtraParams,
    RenderParams,
    ViewProjTransforms,
    WorldTransforms,
    RDPTiles,
    GPUTiles,
    CallTiles,
    RSPViewports,
    RSPFogs,
    RSPLights,
    RSPLookAts,
    LoadOperations,
    TriPositions,
    TriTexcoords,
    TriColors,
    Count
};

inline constexpr std::size_t drawDataRangeCount = std::size_t(DrawDataRange::Count);
static_assert(drawDataRangeCount == 29);

// The 52 arrays. Arrays with several values per vertex hold (and their
// ranges count) single values.
struct DrawData {
    std::vector<float> positions;
    std::vector<float> velocities;
    std::vector<float> texcoords;
    std::vector<float> texcoordVelocities;
    std::vector<std::uint8_t> colorNormalBytes;
    std::vector<std::uint16_t> viewProjIndices;
    std::vector<std::uint16_t> worldIndices;
    std::vector<std::uint16_t> fogIndices;
    std::vector<std::uint16_t> lightIndices;
    std::vector<std::uint8_t> lightCounts;
    std::vector<std::uint16_t> lookAtIndices;
    std::vector<std::uint32_t> faceIndices;
    std::vector<std::uint32_t> modifyPositions;
    std::vector<hlslpp::float4> transformedPositions;
    std::vector<hlslpp::float4> screenPositions;
    std::vector<interop::RDPParams> rdpParams;
    std::vector<interop::ExtraParams> extraParams;
    std::vector<interop::RenderParams> renderParams;
    std::vector<hlslpp::float4x4> viewTransforms;
    std::vector<hlslpp::float4x4> projTransforms;
    std::vector<hlslpp::float4x4> viewProjTransforms;
    std::vector<hlslpp::float4x4> interpolatedViewTransforms;
    std::vector<hlslpp::float4x4> interpolatedProjTransforms;
    std::vector<hlslpp::float4x4> interpolatedViewProjTransforms;
    std::vector<hlslpp::float4x4> savedViewTransforms;
    std::vector<hlslpp::float4x4> savedProjTransforms;
    std::vector<hlslpp::float4x4> savedViewProjTransforms;
    std::vector<hlslpp::float4x4> worldTransforms;
    std::vector<hlslpp::float4x4> interpolatedWorldTransforms;
    std::vector<hlslpp::float4x4> invTWorldTransforms;
    std::vector<hlslpp::float4x4> prevWorldTransforms;
    std::vector<interop::RDPTile> rdpTiles;
    std::vector<interop::RDPTile> interpolatedRdpTiles;
    std::vector<interop::GPUTile> gpuTiles;
    std::vector<DrawCallTile> callTiles;
    std::vector<interop::RSPViewport> rspViewports;
    std::vector<std::int16_t> clipRatios;
    std::vector<std::uint16_t> viewportOrigins;
    std::vector<interop::RSPFog> rspFogs;
    std::vector<interop::RSPLight> rspLights;
    std::vector<interop::RSPLookAt> rspLookAts;
    std::vector<interop::RSPLookAt> interpolatedRspLookAts;
    std::vector<LoadOperation> loadOperations;
    std::vector<float> triPositions;
    std::vector<float> triTexcoords;
    std::vector<float> triColors;
    std::vector<TransformGroup> transformGroups;
    std::vector<std::uint32_t> worldTransformGroupIndices;
    std::vector<std::uint32_t> viewProjTransformGroupIndices;
    std::vector<std::uint32_t> worldTransformSegmentedAddresses;
    std::vector<std::uint32_t> worldTransformPhysicalAddresses;
    std::vector<std::uint32_t> worldTransformVertexStarts;
};

// Elements of an array not uploaded yet: [first, end).
struct DrawDataRangePair {
    std::uint64_t first = 0;
    std::uint64_t end = 0;

    friend bool operator==(const DrawDataRangePair&, const DrawDataRangePair&) = default;
};

// One closed sprite command group: where its first call lies, how many calls
// it holds, and its id.
struct SpriteCommand {
    std::uint32_t fbPairIndex = 0;
    std::uint32_t projectionIndex = 0;
    std::uint32_t callIndex = 0;
    std::uint32_t callCount = 0;
    std::uint64_t id = 0;
};

struct Workload {
    std::uint64_t id = 0;
    DrawData drawData;
    std::array<DrawDataRangePair, drawDataRangeCount> drawRanges{};
    std::vector<FramebufferPair> fbPairs;
    std::vector<CommandWarning> commandWarnings;
    std::vector<SpriteCommand> spriteCommands;
    std::vector<interop::PointLight> pointLights;
    std::uint32_t fbPairCount = 0;
    std::uint32_t fbPairSubmitted = 0;
    std::uint32_t gameCallCount = 0;
    FramebufferChangePool fbChangePool;
    FramebufferStorage fbStorage;
    std::uint32_t gameRate = 0;
    struct {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
    } viFbSize;
    std::int32_t debuggerHighlight[4] = {0, -1, 0, -1};
    float debuggerScale = 1.0f;
    DebuggerCamera debuggerCamera;
    FlatMultimap<std::uint32_t, std::uint32_t> transformIdMap;
    FlatMultimap<std::uint32_t, std::uint32_t> matrixAddressMap;
    std::vector<std::uint32_t> transformIdList;
    std::uint64_t workloadId = 0;
    std::uint64_t presentId = 0;
    std::uint8_t paused = 0;
    std::uint32_t vertexTestZIndexCount = 0;
    float ditherNoiseStrength = 1.0f;
    hlslpp::float2 texcoordWrapPoint{8092.0f, 8092.0f};

    Workload();

    void reset();
    void begin(std::uint64_t id);
    // Opens the pair following calls go into; false when the last pair was
    // empty and is reused.
    bool addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFmt, std::uint8_t colorSiz,
                            std::uint16_t colorWidth, std::uint32_t depthAddress);
    std::uint32_t currentFramebufferPairIndex() const { return fbPairCount > 0 ? fbPairCount - 1 : 0; }
    FramebufferPair& currentFramebufferPair() { return fbPairs[currentFramebufferPairIndex()]; }
    void resetDrawData();
    void resetDrawDataRanges();
    void updateDrawDataRanges();
    void nextDrawDataRanges();
    void nextDrawDataRange(DrawDataRange range);
    DrawDataRangePair& drawRange(DrawDataRange range) { return drawRanges[std::size_t(range)]; }
    // The element count of an array with a range.
    std::uint64_t drawDataSize(DrawDataRange range) const;
};

}  // namespace Prism
