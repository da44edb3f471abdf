// One RDP frame of captured work: framebuffer pairs with their projections
// and calls, the per-vertex, per-call, per-projection and per-tile arrays, and
// a few per-frame values, the GPU buffers the arrays are uploaded into and the
// compute output buffers. Four of them form the workload ring; the State fills
// the slot at the write cursor in place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/interop.hpp"
#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_command_warning.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_flat_multimap.hpp"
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

// The GPU buffer slots of `DrawBuffers`. Slots 14 and 15 are left to the
// render thread's passes; 23 to 26 are filled by the second upload batch of
// the full synchronisation and rewritten with interpolated matrices.
enum class DrawBufferSlot : std::uint32_t {
    Positions = 0,
    Velocities = 1,
    Texcoords = 2,
    TexcoordVelocities = 3,
    // Colours through the first formatted view, normals through the second.
    ColorNormalBytes = 4,
    ViewProjIndices = 5,
    WorldIndices = 6,
    FogIndices = 7,
    LightIndices = 8,
    LightCounts = 9,
    LookAtIndices = 10,
    FaceIndices = 11,
    ModifyPositions = 12,
    RDPParams = 13,
    RenderParams = 16,
    RDPTiles = 17,
    GPUTiles = 18,
    RSPViewports = 19,
    RSPFogs = 20,
    RSPLights = 21,
    RSPLookAts = 22,
    WorldTransforms = 23,
    ViewProjTransforms = 24,
    PrevWorldTransforms = 25,
    InvTWorldTransforms = 26,
    TriPositions = 27,
    TriTexcoords = 28,
    TriColors = 29,
};

inline constexpr std::size_t drawBufferSlotCount = 30;

struct DrawBuffers {
    std::array<BufferPair, drawBufferSlotCount> slots;

    BufferPair& operator[](DrawBufferSlot slot) { return slots[std::size_t(slot)]; }
    const BufferPair& operator[](DrawBufferSlot slot) const { return slots[std::size_t(slot)]; }
};

// A compute pass's output: the buffer, its size, and how many of its bytes
// the passes have computed this frame (0 whenever the buffer is recreated).
struct ComputedBuffer {
    std::unique_ptr<rhi::RenderBuffer> buffer;
    std::uint64_t allocatedSize = 0;
    std::uint64_t computedSize = 0;
};

// The seven output buffers, in their order.
struct OutputBuffers {
    // 4 floats per vertex: screen x, y, depth and clip w.
    ComputedBuffer screenPosBuffer;
    // 2 floats per vertex.
    ComputedBuffer screenTcBuffer;
    // 4 floats per vertex.
    ComputedBuffer screenColBuffer;
    // 4 floats per vertex each.
    ComputedBuffer worldPosBuffer;
    ComputedBuffer worldNormBuffer;
    ComputedBuffer worldVelBuffer;
    // The face indices of the vertex-Z tests (u32).
    ComputedBuffer testZIndexBuffer;
};

// Recreates an output buffer smaller than `bytes`: half again the request,
// in multiples of 256, with `flags` plus storage and unordered access, in
// device memory. Its computed size is then 0.
void updateOutputBuffer(RenderWorker* worker, ComputedBuffer& buffer, std::uint64_t bytes, std::uint32_t flags);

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
    DrawBuffers drawBuffers;
    OutputBuffers outputBuffers;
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
    // The debugger's selection, whether its free camera is on, and the
    // weight between the previous and the current game frame that a
    // workload repeated while paused is rendered at.
    DebuggerRenderer debuggerRenderer;
    bool debuggerCameraEnabled = false;
    float pausedFrameWeight = 1.0f;
    FlatMultimap<std::uint32_t, std::uint32_t> transformIdMap;
    FlatMultimap<std::uint32_t, std::uint32_t> matrixAddressMap;
    std::vector<std::uint32_t> transformIdList;
    std::uint64_t workloadId = 0;
    std::uint64_t presentId = 0;
    std::uint8_t paused = 0;
    std::uint32_t vertexTestZIndexCount = 0;
    float ditherNoiseStrength = 1.0f;
    hlslpp::float2 texcoordWrapPoint{8092.0f, 8092.0f};

    // List storage a slot keeps from one frame to the next: the draw data's
    // arrays, and the pairs with their projections, calls and the other
    // per-frame lists. Far above what a game frame uses; a frame that needed
    // more gives the excess back when its slot is reset.
    static constexpr std::size_t retainedDrawDataBytes = std::size_t{64} << 20;
    static constexpr std::size_t retainedCallBytes = std::size_t{32} << 20;

    Workload();

    // Empties the slot for the next frame (see the retained budgets above).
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
    // Hands the 23 uploads of the draw data's pending ranges to the uploader
    // in one batch.
    void uploadDrawData(RenderWorker* worker, BufferUploader* uploader);
    // Grows the seven output buffers to the current vertex count.
    void updateOutputBuffers(RenderWorker* worker);
    // Zero the computed sizes of the screen / the world output buffers.
    void resetRSPOutputBuffers();
    void resetWorldOutputBuffers();

private:
    // Gives back the storage of the pairs and per-frame lists beyond
    // `retainedCallBytes`; every count is already reset.
    void releaseExcessCallStorage();

    // The upload batch, built once and refilled by each upload.
    std::vector<BufferUploader::Upload> drawUploads;
};

}  // namespace Prism
