// The pending draw call the command decoders fill, what changed since the
// last draw, and the stored form of a closed call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "prism/hlslpp.hpp"
#include "prism/interop.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_load_types.hpp"
#include "prism_shader_common.hpp"

namespace Prism {

// A piece of RSP or RDP state; its value is a bit number of `DrawStatus`.
enum class DrawAttribute : std::uint32_t {
    Zero = 0,
    UID = 1,
    Tris = 2,
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Lights = 18,
    FramebufferPair = 21,
    PrimDepth = 22,
    Convert = 23,
    Key = 24,
    ObjRenderMode = 25,
    Extended = 26,
    RDPExtended = 27,
};

// Which attributes changed since the pending call last loaded them.
struct DrawStatus {
    std::uint32_t changes = 0;

    DrawStatus() = default;
    explicit DrawStatus(std::uint32_t changes) : changes(changes) {}

    void reset() { changes = 0; }
    void clearChanges() { changes = 0; }
    void setChanged(DrawAttribute a) { changes |= bit(a); }
    void clearChange(DrawAttribute a) { changes &= ~bit(a); }
    bool isChanged(DrawAttribute a) const { return (changes & bit(a)) != 0; }
    bool isChanged() const { return changes != 0; }

private:
    static std::uint32_t bit(DrawAttribute a) { return std::uint32_t(1) << (std::uint32_t(a) & 31); }
};

// The pending draw call.
struct DrawCall {
    std::uint32_t callIndex = 0;
    std::uint16_t minTransformIndex = 0xFFFF;
    std::uint16_t maxTransformIndex = 0;
    std::uint32_t triangleCount = 0;
    FixedRect rect;
    std::int16_t rectDsdx = 0;
    std::int16_t rectDtdy = 0;
    std::uint16_t rectLeftOrigin = 0x800;
    std::uint16_t rectRightOrigin = 0x800;
    FixedRect scissorRect;
    std::uint16_t scissorLeftOrigin = 0x800;
    std::uint16_t scissorRightOrigin = 0x800;
    struct {
        std::uint32_t L = 0;
        std::uint32_t H = 0;
    } combine;
    struct {
        std::uint32_t L = 0;
        std::uint32_t H = 0;
    } otherMode;
    hlslpp::float4 primColor{};
    hlslpp::float2 primLOD{};
    hlslpp::float2 primDepth{};
    hlslpp::float4 envColor{};
    hlslpp::float4 fogColor{};
    hlslpp::float4 blendColor{};
    hlslpp::float3 keyCenter{};
    hlslpp::float3 keyScale{};
    std::int32_t convertK[6] = {0, 0, 0, 0, 0, 0};
    std::uint32_t fillColor = 0;
    std::uint32_t tileIndex = 0;
    std::uint32_t tileCount = 0;
    std::uint32_t loadOperationStart = 0;
    std::uint32_t loadOperationCount = 0;
    std::uint8_t rectAspect = 0;
    std::uint8_t scissorMode = 0;
    std::uint8_t textureOn = 0;
    std::uint8_t textureTile = 0;
    std::uint8_t textureLevels = 0;
    std::uint8_t NoN = 0;
    std::uint32_t geometryMode = 0;
    std::uint32_t objRenderMode = 0;
    std::uint32_t cullBothMask = 0;
    std::uint32_t shadingSmoothMask = 0;
    std::uint8_t vertexTestZ = 0;
    std::uint32_t vertexTestZIndex = 0;
    std::uint32_t rdpExtendedFlags = 0;
    interop::ExtraParams extraParams{};
    std::uint32_t status = 0;
    // The port's menu element the call's first rectangle draws; 0 for none.
    // Closing the call keeps it.
    std::uint32_t menuElementId = 0;

    // Both texture steps are one texel per pixel, in either direction.
    bool identityRectScale() const;
    // The display name; "Unknown" for values without one.
    static const char* attributeName(DrawAttribute attribute);
};

// What the shaders need of a call (its combiner and other-mode words and the
// flags the full synchronisation derives) is the raster shader key, 20 bytes,
// also the ubershader's `RenderParams`.
static_assert(sizeof(ShaderDescription) == sizeof(interop::RenderParams));

// A closed call: the draw-call record, then what the full synchronisation
// fills in.
struct GameCall {
    DrawCall callDesc;
    ShaderDescription shaderDesc;
    std::uint32_t rdpVertexStart = 0;
    std::uint32_t faceIndicesStart = 0;
    // Written by the developer frame while the render thread records the
    // same workload: access it only through the two functions below.
    std::uint32_t highlightColor = 0;
    std::uint8_t interpolationEnabled = 0;
};

inline std::uint32_t loadHighlightColor(const GameCall& call) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(call.highlightColor))
        .load(std::memory_order_relaxed);
}

inline void storeHighlightColor(GameCall& call, std::uint32_t color) {
    std::atomic_ref<std::uint32_t>(call.highlightColor).store(color, std::memory_order_relaxed);
}

// One texture tile of a call as the CPU side keeps it.
struct DrawCallTile {
    LoadTile loadTile;
    // The texture hash, or the tile copy's id when `tileCopyUsed`.
    std::uint64_t tmemHashOrID = 0;
    std::uint16_t sampleWidth = 0;
    std::uint16_t sampleHeight = 0;
    // The TMEM line in texels.
    std::uint16_t lineWidth = 0;
    // Other-mode high word AND 0xC000.
    std::uint32_t tlut = 0;
    FixedRect texcoordBounds;
    bool syncRequired = false;
    bool tileCopyUsed = false;
    std::uint16_t tileCopyWidth = 0;
    std::uint16_t tileCopyHeight = 0;
    std::uint8_t reinterpretTile = 0;
    std::uint8_t reinterpretSiz = 0;
    std::uint8_t reinterpretFmt = 0;
    bool tmemOverflow = false;
    bool valid = false;
};

}  // namespace Prism

namespace Prism {

// A tile's texture shift (4 bits) as a coordinate factor: shifts 0-10 divide
// by 2^shift, shifts 11-15 multiply by 32, 16, 8, 4 and 2.
struct ShiftScaleMap {
    static float factor(std::uint8_t shift) {
        static constexpr float factors[16] = {1.0f,          0.5f,          0.25f,         0.125f,
                                              0.0625f,       0.03125f,      0.015625f,     0.0078125f,
                                              0.00390625f,   0.001953125f,  0.0009765625f, 32.0f,
                                              16.0f,         8.0f,          4.0f,          2.0f};
        return factors[shift & 0xF];
    }
};

}  // namespace Prism
