// Records shared byte for byte by the CPU and the renderer's shaders. The
// raster records below are read by both languages: C++ includes this header
// as it is, and the raster HLSL includes it too (without __cplusplus), where
// vectors inside structured-buffer records are plain float arrays so that
// the packing is the C++ one (four-byte alignment, no padding).
//
// Matrices are the renderer's row-major float4x4, uploaded as stored; the
// shaders declare these records so that the same bytes mean the same matrix.
#ifndef PRISM_INTEROP_HPP
#define PRISM_INTEROP_HPP

#ifdef __cplusplus

#include <cstddef>
#include <cstdint>
#include <string>

namespace interop {

struct float2 { float x, y; };
struct float3 { float x, y, z; };
struct float4 { float x, y, z, w; };
struct int2 { std::int32_t x, y; };
struct uint2 { std::uint32_t x, y; };

// The shader spelling of an unsigned 32-bit word.
using uint = std::uint32_t;

// A 4×4 matrix of floats, row-major, 64 bytes.
struct float4x4 { float m[4][4]; };

#define INTEROP_FLOAT2(name) float2 name
#define INTEROP_FLOAT3(name) float3 name
#define INTEROP_UINT2(name) uint2 name

#else

#define INTEROP_FLOAT2(name) float name[2]
#define INTEROP_FLOAT3(name) float name[3]
#define INTEROP_UINT2(name) uint name[2]

#endif

// The RDP registers one call reads (128 bytes).
struct RDPParams {
    float4 primColor;
    INTEROP_FLOAT2(primLOD);
    INTEROP_FLOAT2(primDepth);
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    INTEROP_FLOAT3(keyCenter);
    INTEROP_FLOAT3(keyScale);
    int convertK[6];
};

// One texture tile as the raster shaders sample it (64 bytes).
struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

// Where a tile's texels are in the texture cache (52 bytes).
struct GPUTile {
    INTEROP_FLOAT2(ulScale);
    INTEROP_FLOAT2(tcScale);
    INTEROP_UINT2(texelShift);
    INTEROP_UINT2(texelMask);
    uint textureIndex;
    INTEROP_FLOAT3(textureDimensions);
    uint flags;
};

#ifdef __cplusplus
// A call's shader description as the ubershader reads it (20 bytes). The
// shaders declare it in the text every raster program starts with
// (Prism::RenderParamsText), whose last member is typed RenderFlags.
struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};
#endif

// Which records of a frame one raster draw reads (20 bytes): its call's RDP
// parameters and render parameters, its first tile and tile count.
struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

// Per-frame parameters of the raster shaders (12 bytes, constant buffer).
struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};

// Per-framebuffer parameters of the raster shaders (20 bytes at the start of
// a 256-byte constant buffer).
struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

// Push constants of the raster pipelines (32 bytes): the draw's index into
// the RenderIndices and where its picture is placed on the target.
struct RasterParams {
    uint renderIndex;
    uint padding0, padding1, padding2;
    float2 screenScale;
    float2 screenOffset;
};

#ifdef __cplusplus

struct RSPViewport {
    float3 scale;
    float3 translate;
};

struct RSPFog {
    float mul;
    float offset;
};

struct RSPLight {
    float3 posDir;
    float3 col;
    float3 colc;
    std::uint32_t kc;
    std::uint32_t kl;
    std::uint32_t kq;
};

struct RSPLookAt {
    float3 x;
    float3 y;
};

// A light of the enhanced renderer (80 bytes).
struct PointLight {
    float3 position;
    float3 direction;
    float3 diffuseColor;
    float attenuationRadius;
    float pointRadius;
    float spotMaxCosine;
    float spotFalloffCosine;
    float3 specularColor;
    float shadowOffset;
    float attenuationExponent;
    float flickerIntensity;
    std::uint32_t groupBits;
};

// Shading parameters of one call for the enhanced renderer (108 bytes).
struct ExtraParams {
    float rspLightDiffuseMix;
    std::uint32_t reserved0;
    float ignoreNormalFactor;
    float uvDetailScale;
    float reflectionFactor;
    float reflectionFresnelFactor;
    float roughnessFactor;
    float refractionFactor;
    float shadowCatcherFactor;
    float3 specularColor;
    float specularExponent;
    float solidAlphaMultiplier;
    float shadowAlphaMultiplier;
    float depthOrderBias;
    float depthDecalBias;
    float shadowRayBias;
    float3 selfLight;
    std::uint32_t lightGroupMaskBits;
    float4 diffuseColorMix;
    std::uint32_t reserved1;
};

static_assert(sizeof(float4x4) == 64);

static_assert(sizeof(RDPParams) == 128);
static_assert(offsetof(RDPParams, primColor) == 0);
static_assert(offsetof(RDPParams, primLOD) == 16);
static_assert(offsetof(RDPParams, primDepth) == 24);
static_assert(offsetof(RDPParams, envColor) == 32);
static_assert(offsetof(RDPParams, fogColor) == 48);
static_assert(offsetof(RDPParams, blendColor) == 64);
static_assert(offsetof(RDPParams, keyCenter) == 80);
static_assert(offsetof(RDPParams, keyScale) == 92);
static_assert(offsetof(RDPParams, convertK) == 104);

static_assert(sizeof(RDPTile) == 64);
static_assert(offsetof(RDPTile, fmt) == 0);
static_assert(offsetof(RDPTile, siz) == 4);
static_assert(offsetof(RDPTile, stride) == 8);
static_assert(offsetof(RDPTile, address) == 12);
static_assert(offsetof(RDPTile, palette) == 16);
static_assert(offsetof(RDPTile, masks) == 20);
static_assert(offsetof(RDPTile, maskt) == 24);
static_assert(offsetof(RDPTile, shifts) == 28);
static_assert(offsetof(RDPTile, shiftt) == 32);
static_assert(offsetof(RDPTile, uls) == 36);
static_assert(offsetof(RDPTile, ult) == 40);
static_assert(offsetof(RDPTile, lrs) == 44);
static_assert(offsetof(RDPTile, lrt) == 48);
static_assert(offsetof(RDPTile, cms) == 52);
static_assert(offsetof(RDPTile, cmt) == 56);
static_assert(offsetof(RDPTile, nativeSampler) == 60);

static_assert(sizeof(GPUTile) == 52);
static_assert(offsetof(GPUTile, ulScale) == 0);
static_assert(offsetof(GPUTile, tcScale) == 8);
static_assert(offsetof(GPUTile, texelShift) == 16);
static_assert(offsetof(GPUTile, texelMask) == 24);
static_assert(offsetof(GPUTile, textureIndex) == 32);
static_assert(offsetof(GPUTile, textureDimensions) == 36);
static_assert(offsetof(GPUTile, flags) == 48);

static_assert(sizeof(RenderParams) == 20);
static_assert(offsetof(RenderParams, ccL) == 0);
static_assert(offsetof(RenderParams, ccH) == 4);
static_assert(offsetof(RenderParams, omL) == 8);
static_assert(offsetof(RenderParams, omH) == 12);
static_assert(offsetof(RenderParams, flags) == 16);

static_assert(sizeof(RenderIndices) == 20);
static_assert(offsetof(RenderIndices, highlightColor) == 16);
static_assert(sizeof(FrameParams) == 12);
static_assert(offsetof(FrameParams, ditherNoiseStrength) == 8);
static_assert(sizeof(FramebufferParams) == 20);
static_assert(offsetof(FramebufferParams, resolutionScale) == 8);
static_assert(offsetof(FramebufferParams, horizontalMisalignment) == 16);
static_assert(sizeof(RasterParams) == 32);
static_assert(offsetof(RasterParams, screenScale) == 16);
static_assert(offsetof(RasterParams, screenOffset) == 24);

static_assert(sizeof(RSPViewport) == 24);
static_assert(offsetof(RSPViewport, translate) == 12);
static_assert(sizeof(RSPFog) == 8);
static_assert(offsetof(RSPFog, offset) == 4);
static_assert(sizeof(RSPLight) == 48);
static_assert(offsetof(RSPLight, col) == 12);
static_assert(offsetof(RSPLight, colc) == 24);
static_assert(offsetof(RSPLight, kc) == 36);
static_assert(offsetof(RSPLight, kl) == 40);
static_assert(offsetof(RSPLight, kq) == 44);
static_assert(sizeof(RSPLookAt) == 24);
static_assert(offsetof(RSPLookAt, y) == 12);

static_assert(sizeof(PointLight) == 80);
static_assert(offsetof(PointLight, position) == 0);
static_assert(offsetof(PointLight, direction) == 12);
static_assert(offsetof(PointLight, diffuseColor) == 24);
static_assert(offsetof(PointLight, attenuationRadius) == 36);
static_assert(offsetof(PointLight, pointRadius) == 40);
static_assert(offsetof(PointLight, spotMaxCosine) == 44);
static_assert(offsetof(PointLight, spotFalloffCosine) == 48);
static_assert(offsetof(PointLight, specularColor) == 52);
static_assert(offsetof(PointLight, shadowOffset) == 64);
static_assert(offsetof(PointLight, attenuationExponent) == 68);
static_assert(offsetof(PointLight, flickerIntensity) == 72);
static_assert(offsetof(PointLight, groupBits) == 76);

static_assert(sizeof(ExtraParams) == 108);
static_assert(offsetof(ExtraParams, ignoreNormalFactor) == 8);
static_assert(offsetof(ExtraParams, uvDetailScale) == 12);
static_assert(offsetof(ExtraParams, reflectionFactor) == 16);
static_assert(offsetof(ExtraParams, reflectionFresnelFactor) == 20);
static_assert(offsetof(ExtraParams, roughnessFactor) == 24);
static_assert(offsetof(ExtraParams, refractionFactor) == 28);
static_assert(offsetof(ExtraParams, shadowCatcherFactor) == 32);
static_assert(offsetof(ExtraParams, specularColor) == 36);
static_assert(offsetof(ExtraParams, specularExponent) == 48);
static_assert(offsetof(ExtraParams, solidAlphaMultiplier) == 52);
static_assert(offsetof(ExtraParams, shadowAlphaMultiplier) == 56);
static_assert(offsetof(ExtraParams, depthOrderBias) == 60);
static_assert(offsetof(ExtraParams, depthDecalBias) == 64);
static_assert(offsetof(ExtraParams, shadowRayBias) == 68);
static_assert(offsetof(ExtraParams, selfLight) == 72);
static_assert(offsetof(ExtraParams, lightGroupMaskBits) == 84);
static_assert(offsetof(ExtraParams, diffuseColorMix) == 88);
static_assert(offsetof(ExtraParams, reserved1) == 104);

// The colour combiner's setting as the set-combine command carries it: the
// high word (the first word without its opcode byte) and the low word. Each
// cycle computes (A − B) × C + D for colour and for alpha. C++ only: the
// texts are defined by the developer debugger's library.
struct ColorCombiner {
    std::uint32_t high = 0;
    std::uint32_t low = 0;

    // The formula of cycle 0, or of cycle 1 for any other value, as
    // "(A(a) - B(b)) * C(c) + D(d)" with each selector's name and raw value.
    std::string cycleColorText(std::uint8_t cycle) const;
    std::string cycleAlphaText(std::uint8_t cycle) const;
};

}  // namespace interop

#endif  // __cplusplus

#endif  // PRISM_INTEROP_HPP
