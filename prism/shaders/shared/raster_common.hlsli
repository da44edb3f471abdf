// The raster vertex and pixel programs of every raster pipeline: the
// specialised ones (the description's five words are specialisation
// constants folded in by the respecialiser) and the ubershader's dynamic ones
// (the words come from the per-draw DynamicRenderParams). Both call RasterVS
// and RasterPS with a RenderParams, so they compute the same pixels.
//
// What the pixel program computes, per cycle and channel of the colour
// combiner: (A - B) x C + D on 0-1 values, clamped after each cycle. One-cycle
// mode evaluates the second cycle's fields, two-cycle mode feeds the first
// cycle's result to the second as "combined" (and there TEXEL0 is the second
// texture, TEXEL1 the first), copy mode outputs texel 0. Then
// the alpha compare and the blender. The blender's value is kept as a colour
// plus a weight of the framebuffer's colour, so that a blend that reads
// memory is finished by the pipeline's dual-source blend: the first output
// is the colour without memory, the second output's alpha the weight of that
// colour (memory gets one minus it). The framebuffer's alpha, which the
// shader cannot read, counts as 1 where a blender factor selects it.
//
// RenderParams is declared before this file by raster_params.hlsli, the text
// that every generated raster shader text starts with as well.
#ifndef RASTER_COMMON_HLSLI
#define RASTER_COMMON_HLSLI

#include "prism/interop.hpp"
#include "shared/native_formats.hlsli"

// The description's words. The specialised modules read the specialisation
// constants directly rather than through a RenderParams variable, so that
// the respecialiser, which folds scalar values, sees every test of them.
#if defined(RASTER_SPEC_CONSTANTS)
[[vk::constant_id(0)]] const uint rpOtherModeL = 0u;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0u;
#if !defined(RASTER_VERTEX)
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0u;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0u;
#endif
[[vk::constant_id(4)]] const uint rpFlagsValue = 0u;

// Read through functions: an expression on a specialisation constant itself
// would become a specialisation-constant operation, which the respecialiser
// does not evaluate; once inlined, these are plain uses of the constants.
uint specOtherModeL() { return rpOtherModeL; }
uint specOtherModeH() { return rpOtherModeH; }
#if !defined(RASTER_VERTEX)
uint specColorCombinerL() { return rpColorCombinerL; }
uint specColorCombinerH() { return rpColorCombinerH; }
#else
uint specColorCombinerL() { return 0u; }
uint specColorCombinerH() { return 0u; }
#endif
uint specFlags() { return rpFlagsValue; }

#define RP_CCL(rp) specColorCombinerL()
#define RP_CCH(rp) specColorCombinerH()
#define RP_OML(rp) specOtherModeL()
#define RP_OMH(rp) specOtherModeH()
#define RP_FLAGS(rp) specFlags()
#else
#define RP_CCL(rp) (rp).ccL
#define RP_CCH(rp) (rp).ccH
#define RP_OML(rp) (rp).omL
#define RP_OMH(rp) (rp).omH
#define RP_FLAGS(rp) (rp).flags
#endif

// Bits of RenderParams.flags that the raster programs read.
#define RENDER_FLAG_NO_N 1u
#define RENDER_FLAG_CULLING 2u
#define RENDER_FLAG_SMOOTH_SHADE 3u
#define RENDER_FLAG_LINEAR_FILTERING 4u
#define RENDER_FLAG_DYNAMIC_TILES 7u
#define RENDER_FLAG_TMEM_OVERFLOW 8u
#define RENDER_FLAG_CMS0 9u
#define RENDER_FLAG_CMT0 11u
#define RENDER_FLAG_CMS1 13u
#define RENDER_FLAG_CMT1 15u
#define RENDER_FLAG_USES_TEXTURE0 17u
#define RENDER_FLAG_USES_TEXTURE1 18u
#define RENDER_FLAG_NATIVE_SAMPLER0 19u
#define RENDER_FLAG_NATIVE_SAMPLER1 23u
#define RENDER_FLAG_SCALE_LOD 28u

uint bitsOf(uint word, uint first, uint count) { return (word >> first) & ((1u << count) - 1u); }

uint renderFlag(RenderFlags flags, uint first, uint count) { return bitsOf(flags, first, count); }

// Whether a blender cycle (0 or 1) reads the framebuffer: a memory colour
// with a factor that is not zero.
bool cycleReadsMemory(uint omL, uint cycle) {
    uint shift = cycle * 2u;
    return (bitsOf(omL, 30u - shift, 2u) == 1u && bitsOf(omL, 26u - shift, 2u) != 3u) ||
           (bitsOf(omL, 22u - shift, 2u) == 1u && bitsOf(omL, 18u - shift, 2u) != 3u);
}

// Whether the specialised pipeline of a description blends with the
// framebuffer (the same rule the pipeline creation follows).
bool descriptionBlends(const RenderParams rp) {
    uint cycleType = bitsOf(RP_OMH(rp), 20u, 2u);
    bool forceBlend = (RP_OML(rp) & (1u << 14)) != 0u;
    bool blends = false;
    if (cycleType == 0u) {
        blends = forceBlend ? cycleReadsMemory(RP_OML(rp), 0u) : bitsOf(RP_OML(rp), 30u, 2u) == 1u;
    } else if (cycleType == 1u) {
        blends = forceBlend ? (cycleReadsMemory(RP_OML(rp), 1u) || cycleReadsMemory(RP_OML(rp), 0u))
                            : (bitsOf(RP_OML(rp), 28u, 2u) == 1u || cycleReadsMemory(RP_OML(rp), 0u));
    }
    return blends;
}

// Set 0: the framebuffer renderer's common set.
[[vk::binding(1, 0)]] ConstantBuffer<FrameParams> FrParams;
[[vk::binding(2, 0)]] StructuredBuffer<RDPParams> instanceRDPParams;
[[vk::binding(3, 0)]] StructuredBuffer<RDPTile> RDPTiles;
[[vk::binding(4, 0)]] StructuredBuffer<GPUTile> GPUTiles;
[[vk::binding(5, 0)]] StructuredBuffer<RenderIndices> instanceRenderIndices;
[[vk::binding(7, 0)]] SamplerState gLinearWrapWrapSampler;
[[vk::binding(8, 0)]] SamplerState gLinearWrapMirrorSampler;
[[vk::binding(9, 0)]] SamplerState gLinearWrapClampSampler;
[[vk::binding(10, 0)]] SamplerState gLinearMirrorWrapSampler;
[[vk::binding(11, 0)]] SamplerState gLinearMirrorMirrorSampler;
[[vk::binding(12, 0)]] SamplerState gLinearMirrorClampSampler;
[[vk::binding(13, 0)]] SamplerState gLinearClampWrapSampler;
[[vk::binding(14, 0)]] SamplerState gLinearClampMirrorSampler;
[[vk::binding(15, 0)]] SamplerState gLinearClampClampSampler;
[[vk::binding(16, 0)]] SamplerState gNearestWrapWrapSampler;
[[vk::binding(17, 0)]] SamplerState gNearestWrapMirrorSampler;
[[vk::binding(18, 0)]] SamplerState gNearestWrapClampSampler;
[[vk::binding(19, 0)]] SamplerState gNearestMirrorWrapSampler;
[[vk::binding(20, 0)]] SamplerState gNearestMirrorMirrorSampler;
[[vk::binding(21, 0)]] SamplerState gNearestMirrorClampSampler;
[[vk::binding(22, 0)]] SamplerState gNearestClampWrapSampler;
[[vk::binding(23, 0)]] SamplerState gNearestClampMirrorSampler;
[[vk::binding(24, 0)]] SamplerState gNearestClampClampSampler;

// Set 1: the game's textures. Set 2: the texture-memory images, the raw
// 4 KiB of TMEM (one unsigned byte per texel) each texture was decoded from,
// at the same index as the texture.
[[vk::binding(0, 1)]] Texture2D<float4> gTextures[8192];
[[vk::binding(0, 2)]] Texture1D<uint> gTMEM[8192];

// Set 3: the framebuffer's parameters.
[[vk::binding(0, 3)]] ConstantBuffer<FramebufferParams> FbParams;

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;

// ---------------------------------------------------------------- vertices

// Positions arrive divided by w: screen pixels for triangles (the RSP pass's
// output and the RDP's own triangles), the unit quad for rectangles, with the
// depth in z and the clip w in w. The push constants map x and y to the
// target's clip space (the framebuffer renderer folds the pixel-to-clip step
// and Vulkan's downward y into them); multiplying back by w restores clip
// coordinates, so that clipping and perspective-correct interpolation work.
void RasterVS(const RenderParams rp, float4 iPosition, float2 iUV, float4 iColor, out float4 oPosition, out float2 oUV,
              out float4 oSmoothColor, out float4 oFlatColor) {
    const float w = iPosition.w;
    oPosition = float4((iPosition.xy * gConstants.screenScale + gConstants.screenOffset) * w, iPosition.z * w, w);
    oUV = iUV;
    oSmoothColor = iColor;
    oFlatColor = iColor;
}

// ---------------------------------------------------------------- noise

// A per-pixel value in [0, 1) from the pixel and the frame, made of integer
// operations only so that every pipeline computes the same value.
float rasterNoise(uint2 pixel, uint frame) {
    uint h = pixel.x * 0x8DA6B343u ^ pixel.y * 0xD8163841u ^ frame * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return float(h >> 8) * (1.0 / 16777216.0);
}

// ---------------------------------------------------------------- texels

// One texel of a tile at whole texel coordinates in tile space, after the
// clamp, mirror and mask of each axis (mode bit 0 mirror, bit 1 clamp).
int wrapAxis(int i, uint mode, int mask, float ul, float lr) {
    if ((mode & 2u) != 0u) {
        int extent = max(int(floor(lr * 0.25) - floor(ul * 0.25)), 0);
        i = clamp(i, 0, extent);
    }
    if (mask > 0) {
        int period = i >= 0 ? i / mask : (i + 1) / mask - 1;
        int m = i - period * mask;
        if ((mode & 1u) != 0u && (period & 1) != 0) {
            m = mask - 1 - m;
        }
        i = m;
    }
    return i;
}

// ---------------------------------------------------------------- texture memory

uint tmemByte(uint textureIndex, uint index) { return gTMEM[textureIndex].Load(int2(int(index & 0xFFFu), 0)) & 0xFFu; }

// The TMEM byte index of the texel byte at offset p of a tile: odd rows swap
// the two 32-bit words of every 64-bit TMEM word.
uint tmemIndex(RDPTile tile, uint p, uint halfBase, uint y, uint mask) {
    uint stride = uint(tile.stride);
    uint a = uint(tile.address) + p;
    if ((y & 1u) != 0u) {
        uint r = stride != 0u ? (p / stride) * stride : 0u;
        uint q = (p - r) >> 2;
        a = uint(tile.address) + r + ((q ^ 1u) << 2) + (p & 3u);
    }
    return ((a & mask) | halfBase) & 0xFFFu;
}

// The texel (x, y) of a tile read straight from texture memory, with the
// rules of the texture-memory decode pass; tlut is the palette mode (0,
// 0x8000 RGBA16 or 0xC000 IA16).
float4 tmemTexel(RDPTile tile, uint textureIndex, uint tlut, uint2 xy) {
    uint fmt = uint(tile.fmt);
    uint siz = uint(tile.siz);
    bool rgba32 = fmt == NATIVE_FMT_RGBA && siz == 3u;
    uint s = rgba32 ? 2u : siz;
    uint mask = (rgba32 || tlut != 0u) ? 0x7FFu : 0xFFFu;
    uint o = xy.y * uint(tile.stride) + ((xy.x << s) >> 1);
    uint b0 = tmemByte(textureIndex, tmemIndex(tile, o, 0u, xy.y, mask));
    uint b1 = tmemByte(textureIndex, tmemIndex(tile, o + 1u, 0u, xy.y, mask));
    uint n = (xy.x & 1u) != 0u ? (b0 & 0xFu) : (b0 >> 4);
    float4 c = float4(0.0, 0.0, 0.0, 0.0);
    if (tlut != 0u) {
        uint e = siz == 0u ? (0x800u + uint(tile.palette) * 128u + n * 8u) : (0x800u + b0 * 8u);
        c = decodePaletteEntry(tlut, (tmemByte(textureIndex, e) << 8) | tmemByte(textureIndex, e + 1u));
    } else if (siz == 3u) {
        uint b2 = tmemByte(textureIndex, tmemIndex(tile, rgba32 ? o : o + 2u, rgba32 ? 0x800u : 0u, xy.y, mask));
        uint b3 = tmemByte(textureIndex, tmemIndex(tile, rgba32 ? o + 1u : o + 3u, rgba32 ? 0x800u : 0u, xy.y, mask));
        if (fmt == NATIVE_FMT_RGBA) {
            c = bytesToUnit(uint4(b0, b1, b2, b3));
        } else if (fmt == NATIVE_FMT_CI || fmt == NATIVE_FMT_IA || fmt == NATIVE_FMT_I) {
            c = (xy.x & 1u) != 0u ? bytesToUnit(uint4(b0, b1, b0, b1)) : bytesToUnit(uint4(b2, b3, b2, b3));
        }
    } else if (siz == 2u) {
        c = decodeNativeColor(fmt, siz, (b0 << 8) | b1);
    } else if (siz == 1u) {
        c = decodeNativeColor(fmt, siz, b0);
    } else if (siz == 0u) {
        c = fmt == NATIVE_FMT_CI ? byteToUnit((uint(tile.palette) << 4) | n).xxxx : decodeNativeColor(fmt, siz, n);
    }
    return c;
}

// The palette mode of the draw: other-mode high bit 15 enables the palette,
// bit 14 selects IA16 over RGBA16.
uint drawTLUT(const RenderParams rp) { return (RP_OMH(rp) & 0x8000u) != 0u ? (RP_OMH(rp) & 0xC000u) : 0u; }

// One texel of a tile: from its decoded texture in the texture cache, or,
// when `fromTMEM`, straight from the texture memory it was decoded from.
float4 loadTexel(RDPTile tile, GPUTile gpuTile, uint cms, uint cmt, int2 st, bool fromTMEM, uint tlut) {
    int s = wrapAxis(st.x, cms, tile.masks, tile.uls, tile.lrs);
    int t = wrapAxis(st.y, cmt, tile.maskt, tile.ult, tile.lrt);
    float4 c;
    if (fromTMEM) {
        c = tmemTexel(tile, gpuTile.textureIndex, tlut, uint2(int2(s, t)));
    } else {
        int2 texel = int2(floor((float2(s, t) + 0.5) * float2(gpuTile.tcScale[0], gpuTile.tcScale[1])));
        c = gTextures[gpuTile.textureIndex].Load(int3(texel, 0));
    }
    return c;
}

float4 sampleNative(uint nativeSampler, bool useLinear, Texture2D<float4> image, float2 uv) {
    float4 c = float4(0.0, 0.0, 0.0, 0.0);
    if (useLinear) {
        switch (nativeSampler) {
        case 1u: c = image.SampleLevel(gLinearWrapWrapSampler, uv, 0.0); break;
        case 2u: c = image.SampleLevel(gLinearWrapMirrorSampler, uv, 0.0); break;
        case 3u: c = image.SampleLevel(gLinearWrapClampSampler, uv, 0.0); break;
        case 4u: c = image.SampleLevel(gLinearMirrorWrapSampler, uv, 0.0); break;
        case 5u: c = image.SampleLevel(gLinearMirrorMirrorSampler, uv, 0.0); break;
        case 6u: c = image.SampleLevel(gLinearMirrorClampSampler, uv, 0.0); break;
        case 7u: c = image.SampleLevel(gLinearClampWrapSampler, uv, 0.0); break;
        case 8u: c = image.SampleLevel(gLinearClampMirrorSampler, uv, 0.0); break;
        default: c = image.SampleLevel(gLinearClampClampSampler, uv, 0.0); break;
        }
    } else {
        switch (nativeSampler) {
        case 1u: c = image.SampleLevel(gNearestWrapWrapSampler, uv, 0.0); break;
        case 2u: c = image.SampleLevel(gNearestWrapMirrorSampler, uv, 0.0); break;
        case 3u: c = image.SampleLevel(gNearestWrapClampSampler, uv, 0.0); break;
        case 4u: c = image.SampleLevel(gNearestMirrorWrapSampler, uv, 0.0); break;
        case 5u: c = image.SampleLevel(gNearestMirrorMirrorSampler, uv, 0.0); break;
        case 6u: c = image.SampleLevel(gNearestMirrorClampSampler, uv, 0.0); break;
        case 7u: c = image.SampleLevel(gNearestClampWrapSampler, uv, 0.0); break;
        case 8u: c = image.SampleLevel(gNearestClampMirrorSampler, uv, 0.0); break;
        default: c = image.SampleLevel(gNearestClampClampSampler, uv, 0.0); break;
        }
    }
    return c;
}

// The filtered texel of the draw's tile `tileNumber` (counted from its first tile)
// as texel `index` (0 or 1, whose clamp, mirror and sampler flags apply) at a
// texture coordinate in texels: point sampling, the console's three-point
// filter or true bilinear filtering; through the hardware sampler when the
// tile fits one of the native samplers (point or bilinear only). With
// `dynamicTiles` each tile's own modes apply; with `dynamicTiles` or
// `tmemOverflow` the texels of a tile that is not a framebuffer tile copy
// come from texture memory.
float4 sampleTile(const RenderParams rp, RenderIndices indices, uint index, uint tileNumber, float2 uv) {
    uint tileIndex = indices.rdpTileIndex + min(tileNumber, max(indices.rdpTileCount, 1u) - 1u);
    RDPTile tile = RDPTiles[tileIndex];
    GPUTile gpuTile = GPUTiles[tileIndex];
    bool dynamicTiles = renderFlag(RP_FLAGS(rp), RENDER_FLAG_DYNAMIC_TILES, 1u) != 0u;
    // A framebuffer tile copy (GPU tile flag bit 2) has no texture-memory
    // image: its texels come from the copy's texture whatever the draw's flags.
    bool tileCopy = (gpuTile.flags & 4u) != 0u;
    bool fromTMEM = !tileCopy && (dynamicTiles || renderFlag(RP_FLAGS(rp), RENDER_FLAG_TMEM_OVERFLOW, 1u) != 0u);
    uint tlut = drawTLUT(rp);
    uint cms;
    uint cmt;
    uint nativeSampler;
    if (dynamicTiles) {
        cms = uint(tile.cms);
        cmt = uint(tile.cmt);
        nativeSampler = 0u;
    } else if (index == 0u) {
        cms = renderFlag(RP_FLAGS(rp), RENDER_FLAG_CMS0, 2u);
        cmt = renderFlag(RP_FLAGS(rp), RENDER_FLAG_CMT0, 2u);
        nativeSampler = renderFlag(RP_FLAGS(rp), RENDER_FLAG_NATIVE_SAMPLER0, 4u);
    } else {
        cms = renderFlag(RP_FLAGS(rp), RENDER_FLAG_CMS1, 2u);
        cmt = renderFlag(RP_FLAGS(rp), RENDER_FLAG_CMT1, 2u);
        nativeSampler = renderFlag(RP_FLAGS(rp), RENDER_FLAG_NATIVE_SAMPLER1, 4u);
    }
    float2 st = uv * float2(tile.shifts, tile.shiftt) - float2(tile.uls, tile.ult) * 0.25;
    bool filtered = ((RP_OMH(rp) >> 12) & 3u) == 2u;
    // A point sample lying exactly on a texel's edge (every pixel of a
    // rectangle drawn one texel a pixel) can be interpolated a rounding error
    // short of that edge and would show the texel before it. The RDP steps a
    // rectangle's coordinates in 1/1024 of a texel: half that step moves such
    // samples onto their own texel and no sample of the RDP's grid onto
    // another.
    if (!filtered) {
        st += 1.0 / 2048.0;
    }
    bool bilinear = renderFlag(RP_FLAGS(rp), RENDER_FLAG_LINEAR_FILTERING, 1u) != 0u;
    float4 texel;
    if (!fromTMEM && nativeSampler != 0u && (!filtered || bilinear)) {
        float2 dims = float2(gpuTile.textureDimensions[0], gpuTile.textureDimensions[1]);
        float2 scaled = st * float2(gpuTile.tcScale[0], gpuTile.tcScale[1]);
        texel = sampleNative(nativeSampler, filtered, gTextures[gpuTile.textureIndex], scaled / dims);
    } else if (!filtered) {
        texel = loadTexel(tile, gpuTile, cms, cmt, int2(floor(st)), fromTMEM, tlut);
    } else {
        float2 corner = st - 0.5;
        int2 i = int2(floor(corner));
        float2 f = corner - floor(corner);
        float4 t00 = loadTexel(tile, gpuTile, cms, cmt, i, fromTMEM, tlut);
        float4 t10 = loadTexel(tile, gpuTile, cms, cmt, i + int2(1, 0), fromTMEM, tlut);
        float4 t01 = loadTexel(tile, gpuTile, cms, cmt, i + int2(0, 1), fromTMEM, tlut);
        float4 t11 = loadTexel(tile, gpuTile, cms, cmt, i + int2(1, 1), fromTMEM, tlut);
        if (bilinear) {
            texel = lerp(lerp(t00, t10, f.x), lerp(t01, t11, f.x), f.y);
        } else if (f.x + f.y < 1.0) {
            texel = t00 + f.x * (t10 - t00) + f.y * (t01 - t00);
        } else {
            texel = t11 + (1.0 - f.x) * (t01 - t11) + (1.0 - f.y) * (t10 - t11);
        }
    }
    return texel;
}

// Texture level of detail (other-mode high bit 16, not in copy mode). The
// texel step is the largest step of the texture coordinate between
// neighbouring pixels, in texels: measured in the target's pixels, or, with
// `scaleLOD`, scaled with the resolution (the x step times the horizontal
// resolution scale, the y step times the vertical one), so that a draw at a
// higher resolution picks the level it would at the console's; at least
// the primitive colour's minimum level. With L the draw's last tile:
// - step >= 1: the level is floor(log2(step)) (at most L) and the fraction
//   step / 2^level - 1, clamped to 0-1; texel 0 reads the level's tile and
//   texel 1 the next one (the last at most);
// - step < 1 (magnified): texel 0 reads the first tile and texel 1 the
//   second; the fraction is 0, except that with sharpen (other-mode high bit
//   17) it is step - 1, a negative fraction that makes an interpolation
//   towards the coarser level extrapolate away from it, and with detail
//   (bit 18) it is step.
// With detail the first tile is the detail texture and the levels are the
// tiles after it: past magnification texel 0 reads tile level + 1 and texel
// 1 the one after (at most the last tile). Without LOD the fraction stays
// 0, texel 0 reads the first tile and texel 1 the second.
struct TextureLOD {
    uint tile0;
    uint tile1;
    float fraction;
};

#define OTHER_MODE_H_TEXTURE_LOD 16u
#define OTHER_MODE_H_SHARPEN 17u
#define OTHER_MODE_H_DETAIL 18u

TextureLOD textureLOD(const RenderParams rp, RenderIndices indices, float2 uvDx, float2 uvDy, float minLevel) {
    TextureLOD lod;
    lod.tile0 = 0u;
    lod.tile1 = 1u;
    lod.fraction = 0.0;
    bool copyMode = bitsOf(RP_OMH(rp), 20u, 2u) == 2u;
    if (!copyMode && bitsOf(RP_OMH(rp), OTHER_MODE_H_TEXTURE_LOD, 1u) != 0u) {
        if (renderFlag(RP_FLAGS(rp), RENDER_FLAG_SCALE_LOD, 1u) != 0u) {
            uvDx *= FbParams.resolutionScale.x;
            uvDy *= FbParams.resolutionScale.y;
        }
        float step = max(max(max(abs(uvDx.x), abs(uvDx.y)), max(abs(uvDy.x), abs(uvDy.y))), minLevel);
        bool sharpen = bitsOf(RP_OMH(rp), OTHER_MODE_H_SHARPEN, 1u) != 0u;
        bool detail = bitsOf(RP_OMH(rp), OTHER_MODE_H_DETAIL, 1u) != 0u;
        if (step >= 1.0) {
            uint lastLevel = max(indices.rdpTileCount, 1u) - 1u;
            uint level = min(uint(floor(log2(step))), lastLevel);
            uint first = detail ? 1u : 0u;
            lod.tile0 = first + level;
            lod.tile1 = first + min(level + 1u, lastLevel);
            lod.fraction = saturate(step / exp2(float(level)) - 1.0);
        } else if (sharpen) {
            lod.fraction = step - 1.0;
        } else if (detail) {
            lod.fraction = step;
        }
    }
    return lod;
}

// ---------------------------------------------------------------- combiner

struct CombinerInputs {
    float4 combined;
    float4 texel0;
    float4 texel1;
    float4 prim;
    float4 shade;
    float4 env;
    float3 keyCenter;
    float3 keyScale;
    float noise;
    float lodFraction;
    float primLodFraction;
    float k4;
    float k5;
};

// Inputs 0-5 of every colour field (0 for any other value).
float4 commonInput(uint v, CombinerInputs c) {
    float4 x = float4(0.0, 0.0, 0.0, 0.0);
    if (v == 0u) x = c.combined;
    else if (v == 1u) x = c.texel0;
    else if (v == 2u) x = c.texel1;
    else if (v == 3u) x = c.prim;
    else if (v == 4u) x = c.shade;
    else if (v == 5u) x = c.env;
    return x;
}

float3 colorA(uint v, CombinerInputs c) {
    float3 x = commonInput(v, c).rgb;
    if (v == 6u) x = float3(1.0, 1.0, 1.0);
    else if (v == 7u) x = float3(c.noise, c.noise, c.noise);
    return x;
}

float3 colorB(uint v, CombinerInputs c) {
    float3 x = commonInput(v, c).rgb;
    if (v == 6u) x = c.keyCenter;
    else if (v == 7u) x = float3(c.k4, c.k4, c.k4);
    return x;
}

float3 colorC(uint v, CombinerInputs c) {
    float3 x = commonInput(v, c).rgb;
    float scalar = 0.0;
    if (v == 7u) scalar = c.combined.a;
    else if (v == 8u) scalar = c.texel0.a;
    else if (v == 9u) scalar = c.texel1.a;
    else if (v == 10u) scalar = c.prim.a;
    else if (v == 11u) scalar = c.shade.a;
    else if (v == 12u) scalar = c.env.a;
    else if (v == 13u) scalar = c.lodFraction;
    else if (v == 14u) scalar = c.primLodFraction;
    else if (v == 15u) scalar = c.k5;
    if (v == 6u) x = c.keyScale;
    else if (v >= 7u) x = float3(scalar, scalar, scalar);
    return x;
}

float3 colorD(uint v, CombinerInputs c) {
    float3 x = commonInput(v, c).rgb;
    if (v == 6u) x = float3(1.0, 1.0, 1.0);
    return x;
}

// Alpha A, B and D.
float alphaABD(uint v, CombinerInputs c) {
    float x = commonInput(v, c).a;
    if (v == 6u) x = 1.0;
    return x;
}

float alphaC(uint v, CombinerInputs c) {
    float x = commonInput(v, c).a;
    if (v == 0u) x = c.lodFraction;
    else if (v == 6u) x = c.primLodFraction;
    return x;
}

// One combiner cycle from its eight fields.
float4 combineCycle(uint a, uint b, uint cc, uint d, uint aa, uint ab, uint ac, uint ad, CombinerInputs c) {
    float3 rgb = (colorA(a, c) - colorB(b, c)) * colorC(cc, c) + colorD(d, c);
    float alpha = (alphaABD(aa, c) - alphaABD(ab, c)) * alphaC(ac, c) + alphaABD(ad, c);
    return saturate(float4(rgb, alpha));
}

float4 combineFirstCycle(const RenderParams rp, CombinerInputs c) {
    return combineCycle(bitsOf(RP_CCL(rp), 20u, 4u), bitsOf(RP_CCH(rp), 28u, 4u), bitsOf(RP_CCL(rp), 15u, 5u), bitsOf(RP_CCH(rp), 15u, 3u),
                        bitsOf(RP_CCL(rp), 12u, 3u), bitsOf(RP_CCH(rp), 12u, 3u), bitsOf(RP_CCL(rp), 9u, 3u), bitsOf(RP_CCH(rp), 9u, 3u), c);
}

float4 combineSecondCycle(const RenderParams rp, CombinerInputs c) {
    return combineCycle(bitsOf(RP_CCL(rp), 5u, 4u), bitsOf(RP_CCH(rp), 24u, 4u), bitsOf(RP_CCL(rp), 0u, 5u), bitsOf(RP_CCH(rp), 6u, 3u),
                        bitsOf(RP_CCH(rp), 21u, 3u), bitsOf(RP_CCH(rp), 3u, 3u), bitsOf(RP_CCH(rp), 18u, 3u), bitsOf(RP_CCH(rp), 0u, 3u), c);
}

// ---------------------------------------------------------------- blender

// A blender value: colour + memoryWeight x the framebuffer's colour.
struct BlendValue {
    float3 color;
    float memoryWeight;
};

BlendValue blendInput(uint selector, BlendValue pixel, RDPParams rdp) {
    BlendValue v;
    v.memoryWeight = 0.0;
    if (selector == 0u) {
        v = pixel;
    } else if (selector == 1u) {
        v.color = float3(0.0, 0.0, 0.0);
        v.memoryWeight = 1.0;
    } else if (selector == 2u) {
        v.color = rdp.blendColor.rgb;
    } else {
        v.color = rdp.fogColor.rgb;
    }
    return v;
}

// (P x a + M x b) / (a + b) of one cycle (cycle 0 or 1).
BlendValue blendCycle(const RenderParams rp, uint cycle, BlendValue pixel, float combinedAlpha, float shadeAlpha, RDPParams rdp) {
    uint shift = cycle * 2u;
    uint p = bitsOf(RP_OML(rp), 30u - shift, 2u);
    uint aSelector = bitsOf(RP_OML(rp), 26u - shift, 2u);
    uint m = bitsOf(RP_OML(rp), 22u - shift, 2u);
    uint bSelector = bitsOf(RP_OML(rp), 18u - shift, 2u);
    float a = 0.0;
    if (aSelector == 0u) a = combinedAlpha;
    else if (aSelector == 1u) a = rdp.fogColor.a;
    else if (aSelector == 2u) a = shadeAlpha;
    float b = 0.0;
    if (bSelector == 0u) b = 1.0 - a;
    else if (bSelector != 3u) b = 1.0;
    BlendValue pv = blendInput(p, pixel, rdp);
    BlendValue mv = blendInput(m, pixel, rdp);
    BlendValue result;
    float sum = a + b;
    if (sum > 0.0) {
        result.color = (pv.color * a + mv.color * b) / sum;
        result.memoryWeight = (pv.memoryWeight * a + mv.memoryWeight * b) / sum;
    } else {
        result.color = float3(0.0, 0.0, 0.0);
        result.memoryWeight = 0.0;
    }
    return result;
}

// The value of P alone (a cycle the blender passes through).
BlendValue passCycle(const RenderParams rp, uint cycle, BlendValue pixel, RDPParams rdp) {
    return blendInput(bitsOf(RP_OML(rp), 30u - cycle * 2u, 2u), pixel, rdp);
}

// ---------------------------------------------------------------- pixels

// Writes the pixel's colour and, in the second output's alpha, the weight of
// that colour against the framebuffer; false drops the pixel. `dynamic` is
// set by the ubershader, whose pipelines always blend: a description that
// does not blend then gets the weight 1.
bool RasterPS(const RenderParams rp, float4 vertexPosition, float2 vertexUV, float4 vertexSmoothColor, float4 vertexFlatColor,
              bool dynamic, out float4 pixelColor, out float4 pixelAlpha) {
    RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    RDPParams rdp = instanceRDPParams[indices.instanceIndex];
    uint cycleType = bitsOf(RP_OMH(rp), 20u, 2u);
    bool copyMode = cycleType == 2u;
    float4 shade = renderFlag(RP_FLAGS(rp), RENDER_FLAG_SMOOTH_SHADE, 1u) != 0u ? vertexSmoothColor : vertexFlatColor;
    float noise = rasterNoise(uint2(vertexPosition.xy), FrParams.frameCount);

    CombinerInputs c;
    c.combined = float4(0.0, 0.0, 0.0, 0.0);
    c.texel0 = float4(0.0, 0.0, 0.0, 0.0);
    c.texel1 = float4(0.0, 0.0, 0.0, 0.0);
    TextureLOD lod = textureLOD(rp, indices, ddx(vertexUV), ddy(vertexUV), rdp.primLOD[1]);
    if (copyMode || renderFlag(RP_FLAGS(rp), RENDER_FLAG_USES_TEXTURE0, 1u) != 0u) {
        c.texel0 = sampleTile(rp, indices, 0u, lod.tile0, vertexUV);
    }
    if (!copyMode && renderFlag(RP_FLAGS(rp), RENDER_FLAG_USES_TEXTURE1, 1u) != 0u) {
        c.texel1 = sampleTile(rp, indices, 1u, lod.tile1, vertexUV);
    }
    c.prim = rdp.primColor;
    c.shade = shade;
    c.env = rdp.envColor;
    c.keyCenter = float3(rdp.keyCenter[0], rdp.keyCenter[1], rdp.keyCenter[2]);
    c.keyScale = float3(rdp.keyScale[0], rdp.keyScale[1], rdp.keyScale[2]);
    c.noise = noise;
    c.lodFraction = lod.fraction;
    c.primLodFraction = rdp.primLOD[0];
    c.k4 = float(rdp.convertK[4]) / 255.0;
    c.k5 = float(rdp.convertK[5]) / 255.0;

    float4 combined;
    if (copyMode) {
        combined = c.texel0;
    } else {
        if (cycleType == 1u) {
            c.combined = combineFirstCycle(rp, c);
            // The texture pipeline is a tile ahead in the second of two
            // cycles: there TEXEL0 reads the second texture and TEXEL1 the
            // first.
            float4 first = c.texel0;
            c.texel0 = c.texel1;
            c.texel1 = first;
        }
        combined = combineSecondCycle(rp, c);
    }

    bool keep = true;
    if ((RP_OML(rp) & 1u) != 0u) {
        float threshold = (RP_OML(rp) & 2u) != 0u ? noise : rdp.blendColor.a;
        keep = combined.a >= threshold;
    }

    BlendValue value;
    value.color = combined.rgb;
    value.memoryWeight = 0.0;
    if (!copyMode) {
        bool forceBlend = (RP_OML(rp) & (1u << 14)) != 0u;
        if (cycleType == 0u) {
            value = forceBlend ? blendCycle(rp, 0u, value, combined.a, shade.a, rdp) : passCycle(rp, 0u, value, rdp);
        } else if (cycleType == 1u) {
            value = blendCycle(rp, 0u, value, combined.a, shade.a, rdp);
            value = forceBlend ? blendCycle(rp, 1u, value, combined.a, shade.a, rdp) : passCycle(rp, 1u, value, rdp);
        }
    }

    float weight = 1.0 - value.memoryWeight;
    pixelColor = float4(weight > 0.0 ? value.color / weight : float3(0.0, 0.0, 0.0), combined.a);
    pixelAlpha = float4(0.0, 0.0, 0.0, weight);
    if (dynamic && !descriptionBlends(rp)) {
        pixelAlpha.a = 1.0;
    }
    return keep;
}

#endif
