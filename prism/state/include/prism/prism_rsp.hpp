// The emulated RSP: segment table, matrix stacks, vertex buffer, lights,
// viewport, geometry and other modes, texture scale and the renderer's
// extended matrix state.
//
// The State owns the RSP and the draw-call building reads it, so the record
// lives with the State; the command decoders above call its operations.
#pragma once

#include <array>
#include <cstdint>

#include "prism/hlslpp.hpp"
#include "prism/interop.hpp"

namespace Prism {

class State;

// The interpolation identity of a matrix.
struct TransformGroup {
    std::uint32_t groupId = 0xFFFFFFFF;
    std::uint8_t decompose = 1;
    std::uint8_t positionInterpolation = 2;
    std::uint8_t rotationInterpolation = 2;
    std::uint8_t scaleInterpolation = 2;
    std::uint8_t skewInterpolation = 2;
    std::uint8_t perspectiveInterpolation = 2;
    std::uint8_t vertexInterpolation = 0;
    std::uint8_t texcoordInterpolation = 0;
    std::uint8_t tileInterpolation = 2;
    std::uint8_t lookAtInterpolation = 2;
    std::uint8_t ordering = 1;
    std::uint8_t aspectRatio = 0;
    std::uint8_t editable = 0;

    friend bool operator==(const TransformGroup&, const TransformGroup&) = default;
};

static_assert(sizeof(TransformGroup) == 20);

class RSP {
public:
    // Sixteen bytes exactly as copied from guest memory: each 32-bit word in
    // host order, so the guest's byte k lies at index k ^ 3.
    using RawRecord = std::array<std::uint8_t, 16>;

    struct OtherMode {
        std::uint32_t L = 0;
        std::uint32_t H = 0;
    };

    struct Texture {
        std::uint8_t tile = 0;
        std::uint8_t levels = 0;
        std::uint8_t on = 0;
        std::uint16_t sc = 0;
        std::uint16_t tc = 0;
    };

    struct ViewportAlign {
        std::uint16_t origin = 0x800;
        std::int16_t offsetX = 0;
        std::int16_t offsetY = 0;
    };

    struct Extended {
        hlslpp::float4x4 viewMatrix;
        hlslpp::float4x4 projMatrix;
        hlslpp::float4x4 viewProjMatrix;
        hlslpp::float3x3 viewProjMatrix3x3;
        hlslpp::float4x4 invViewMatrix;
        hlslpp::float4x4 invProjMatrix;
        hlslpp::float4x4 invViewProjMatrix;
        std::array<std::uint32_t, 2> vertexSegmentAddresses{};
        std::array<std::uint32_t, 2> vertexSegmentBaseAddresses{};
        std::array<bool, 2> vertexSegmentEnabled{};
        bool forceBranch = false;
    };

    State* state = nullptr;
    std::array<hlslpp::float4x4, 32> modelViewStack{};
    std::array<std::uint32_t, 32> modelViewSegmentedAddresses{};
    std::array<std::uint32_t, 32> modelViewPhysicalAddresses{};
    std::int32_t modelViewStackSize = 1;
    std::array<hlslpp::float4x4, 16> viewMatrixStack{};
    std::array<hlslpp::float4x4, 16> projMatrixStack{};
    std::array<hlslpp::float4x4, 16> viewProjMatrixStack{};
    std::array<hlslpp::float4x4, 16> invViewProjMatrixStack{};
    std::array<std::uint32_t, 16> projectionSegmentedAddresses{};
    std::array<std::uint32_t, 16> projectionPhysicalAddresses{};
    std::int32_t projectionStackSize = 1;
    std::uint16_t curProjectionIndex = 0;
    std::uint16_t curTransformIndex = 0;
    std::uint16_t curFogIndex = 0;
    std::uint16_t curLightIndex = 0;
    std::uint16_t curLookAtValue = 0;
    std::uint8_t curLightCount = 0;
    bool projectionChanged = false;
    bool invProjectionValid = false;
    bool viewportChanged = false;
    hlslpp::float4x4 modelViewProjMatrix{};
    bool modelViewProjChanged = false;
    bool modelViewProjInserted = false;
    std::int32_t curFramebufferProjection = -1;
    std::array<interop::RSPViewport, 16> viewportStack{};
    std::int32_t viewportStackSize = 1;
    std::array<std::int16_t, 4> clipRatios{};
    std::array<RawRecord, 256> vertices{};
    std::array<std::uint32_t, 256> vertexIndices{};
    std::array<std::uint64_t, 4> usedVertices{};
    std::array<RawRecord, 8> lights{};
    std::uint32_t lightCount = 0;
    std::uint32_t fogIndex = 0;
    std::uint32_t lightsIndex = 0;
    std::uint32_t lightsCount = 0;
    std::uint32_t lookAtIndex = 0;
    std::uint32_t vertexColorPDAddress = 0;
    bool fogChanged = false;
    bool lightsChanged = false;
    bool lookAtChanged = false;
    interop::RSPLookAt lookAt{};
    std::array<OtherMode, 16> otherModeStack{};
    std::int32_t otherModeStackSize = 1;
    std::array<std::uint32_t, 16> geometryModeStack{};
    std::int32_t geometryModeStackSize = 1;
    Texture texture;
    std::uint32_t objRenderMode = 0;
    // S2DEX object state: the record the last object load copied (host-order
    // words, as in RDRAM) and the four texture-load status words.
    std::array<std::uint8_t, 256> objRecord{};
    std::array<std::uint32_t, 4> objTextureStatus{};
    interop::RSPFog fog{};
    bool noN = false;
    std::uint32_t cullBothMask = 0;
    std::uint32_t cullFrontMask = 0;
    std::uint32_t projectionMatrixFlag = 0;
    std::uint32_t loadMatrixFlag = 0;
    std::uint32_t pushMatrixFlag = 0;
    std::uint32_t smoothShadingFlag = 0;
    // Whether the current microcode lights positionally (the microcode's own
    // flag, kept here when the microcode is selected).
    bool pointLighting = false;
    std::array<std::uint32_t, 16> segments{};
    ViewportAlign viewportAlign;
    std::array<std::uint16_t, 16> viewportOrigins{};
    std::uint8_t vertexTestZMode = 0;
    std::uint32_t vertexTestZIndex = 0;
    std::array<TransformGroup, 256> modelViewIdStack{};
    std::int32_t modelViewIdStackSize = 1;
    bool modelViewIdChanged = false;
    std::uint32_t curModelViewGroupIndex = 0;
    std::array<TransformGroup, 256> projectionIdStack{};
    std::int32_t projectionIdStackSize = 1;
    bool projectionIdChanged = false;
    std::uint32_t curProjectionGroupIndex = 0;
    Extended extended;

    // Everything zero, the groups at their defaults, then `reset`.
    explicit RSP(State* state);

    void reset();
    // The renderer's extended state back to its defaults.
    void clearExtended();

    std::uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
    const OtherMode& currentOtherMode() const { return otherModeStack[otherModeStackSize - 1]; }

    // A byte of a raw record in the guest's order.
    static std::uint8_t guestByte(const RawRecord& record, int k) { return record[std::size_t(k ^ 3)]; }
};

}  // namespace Prism
