// The decisive raster test on lavapipe with validation: a table of
// descriptions drawn with their specialised pipelines, each pixel against
// the CPU reference within one step of the target; the same at 4× with the
// multisampled modules; and the generated shader text, compiled here by
// glslangValidator together with the raster source, drawing the same pixels.
//
// The ubershader draws the same table with its getPipeline choice of each
// description: the two agree within one step and both match the reference;
// noise descriptions compare the two only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "prism_shader_blobs.h"
#include "prism_raster_shader_uber.hpp"
#include "raster_gpu_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/texel_reference.hpp"

namespace raster_test {
namespace {

using Prism::RasterShader;
using Prism::ShaderDescription;

// Combiner cycles used below (one-cycle mode reads the second).
constexpr Cycle ShadeOnly = {15, 15, 31, 4, 7, 7, 7, 4};
constexpr Cycle PrimOnly = {15, 15, 31, 3, 7, 7, 7, 3};
constexpr Cycle EnvTimesShade = {5, 15, 4, 7, 5, 7, 4, 7};
constexpr Cycle TextureTimesShade = {1, 15, 4, 7, 1, 7, 4, 7};
constexpr Cycle PrimEnvByPrimLod = {3, 5, 14, 5, 3, 5, 6, 5};
constexpr Cycle CombinedEnvByPrimAlpha = {0, 5, 10, 5, 7, 7, 7, 0};
constexpr Cycle TexelCopy = {15, 15, 31, 1, 7, 7, 7, 1};
// (texel 1 - texel 0) x LOD fraction + texel 0, colour and alpha.
constexpr Cycle TexelsByLodFraction = {2, 1, 13, 1, 2, 1, 0, 1};
constexpr Cycle PassCombined = {15, 15, 31, 0, 7, 7, 7, 0};
// Primitive x LOD fraction, colour and alpha.
constexpr Cycle PrimByLodFraction = {3, 15, 13, 7, 3, 7, 0, 7};

constexpr uint32_t TextureLOD = 1u << 16;
constexpr uint32_t Sharpen = 1u << 17;
constexpr uint32_t Detail = 1u << 18;
constexpr uint32_t FlagScaleLOD = 1u << 28;
constexpr uint32_t TlutRGBA16 = 0x8000u;
constexpr uint32_t FlagTexture1 = 1u << 18;
constexpr uint32_t FlagDynamicTiles = 1u << 7;
constexpr uint32_t FlagTmemOverflow = 1u << 8;
constexpr uint32_t flagCms0(uint32_t mode) { return mode << 9; }
constexpr uint32_t flagCmt0(uint32_t mode) { return mode << 11; }
constexpr uint32_t flagNativeSampler0(uint32_t sampler) { return sampler << 19; }

ShaderDescription describe(const Cycle& first, const Cycle& second, uint32_t omL, uint32_t omH, uint32_t flags) {
    ShaderDescription d;
    combinerWords(first, second, d.ccL, d.ccH);
    d.omL = omL;
    d.omH = omH;
    d.flags = flags;
    return d;
}

PixelCase makeCase(std::string name, const ShaderDescription& d) {
    PixelCase c;
    c.name = std::move(name);
    c.description = d;
    c.prim = {0.8, 0.3, 0.1, 0.25};
    c.env = {0.1, 0.5, 0.9, 0.75};
    c.blendColor = {0.9, 0.9, 0.2, 0.5};
    c.fogColor = {0.3, 0.1, 0.7, 0.4};
    c.shadeFirst = {0.6, 0.2, 0.4, 0.8};
    c.shadeOthers = c.shadeFirst;
    c.primLodFraction = 0.375;
    // Per-draw values that differ from one another and from zero, so that a
    // selector of them never reads like a zero selector.
    c.keyCenter[0] = 0.3;
    c.keyCenter[1] = 0.6;
    c.keyCenter[2] = 0.1;
    c.keyScale[0] = 0.5;
    c.keyScale[1] = 0.25;
    c.keyScale[2] = 0.75;
    c.k4 = 100;
    c.k5 = 200;
    return c;
}

// A tile read from texture memory (image slot 0): texel format and size,
// TMEM byte address and row stride, palette, mask period (0 for none), clamp
// and mirror modes and shift factor; its lower-right corner at 8 texels.
std::pair<interop::RDPTile, interop::GPUTile> tmemTile(int fmt, int siz, int address, int stride, int palette, int period,
                                                       int cms, int cmt, float shift) {
    interop::RDPTile tile = {};
    tile.fmt = fmt;
    tile.siz = siz;
    tile.address = address;
    tile.stride = stride;
    tile.palette = palette;
    tile.masks = period;
    tile.maskt = period;
    tile.shifts = shift;
    tile.shiftt = shift;
    tile.lrs = 28.0f;
    tile.lrt = 28.0f;
    tile.cms = cms;
    tile.cmt = cmt;
    interop::GPUTile gpuTile = {};
    gpuTile.tcScale = {1.0f, 1.0f};
    gpuTile.ulScale = {1.0f, 1.0f};
    gpuTile.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
    gpuTile.textureDimensions = {8.0f, 8.0f, 1.0f};
    gpuTile.textureIndex = 0;
    return {tile, gpuTile};
}

Color colorOf(const test_support::Rgba8& c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// The texel coordinate of pixel (x, y) of a cell, at its centre.
double cellUV(uint32_t p, double uvScale) { return (p + 0.5) * 2.0 * uvScale / CellSize; }

// The level of detail of a case's quad: its texel step (the same on both
// axes), scaled with the target's resolution for scaleLOD, in the detail
// mode of the description, at least the case's minimum level.
raster_reference::Lod caseLod(const ShaderDescription& d, double uvScale, uint32_t tileCount, double minLevel) {
    double step = 2.0 * uvScale / CellSize;
    if ((d.flags & FlagScaleLOD) != 0) {
        step *= std::max(ResolutionScale[0], ResolutionScale[1]);
    }
    using raster_reference::LodMode;
    const LodMode mode = (d.omH & Sharpen) != 0 ? LodMode::Sharpen : (d.omH & Detail) != 0 ? LodMode::Detail : LodMode::Clamp;
    return raster_reference::textureLod(step, tileCount, mode, minLevel);
}

// What the reference samples for a case whose tiles are read from texture
// memory, point sampled: the LOD level and fraction when the description
// has texture LOD, each texel's tile addressed with the tile's own modes
// (dynamic tiles) or the modes of the flags, decoded from the TMEM image.
void useTmemTexels(PixelCase& c) {
    const ShaderDescription d = c.description;
    const std::vector<interop::RDPTile> tiles = c.tiles;
    const double uvScale = c.uvScale;
    const double minLevel = c.minLevel;
    c.texels = [d, tiles, uvScale, minLevel](uint32_t x, uint32_t y, raster_reference::Inputs& in) {
        static const std::array<uint8_t, 4096> tmem = tmemBytes();
        const uint32_t count = uint32_t(tiles.size());
        raster_reference::Lod lod;
        lod.level1 = std::min(1u, count - 1);
        if ((d.omH & TextureLOD) != 0) {
            lod = caseLod(d, uvScale, count, minLevel);
        }
        const uint32_t tlut = (d.omH & 0x8000u) != 0 ? (d.omH & 0xC000u) : 0u;
        auto texel = [&](uint32_t index, uint32_t level) {
            const interop::RDPTile& t = tiles[level];
            const bool dynamic = (d.flags & FlagDynamicTiles) != 0;
            const uint32_t cms = dynamic ? uint32_t(t.cms) : raster_reference::field(d.flags, 9 + 4 * index, 2);
            const uint32_t cmt = dynamic ? uint32_t(t.cmt) : raster_reference::field(d.flags, 11 + 4 * index, 2);
            const int32_t s = int32_t(std::floor(cellUV(x, uvScale) * t.shifts - t.uls / 4.0));
            const int32_t u = int32_t(std::floor(cellUV(y, uvScale) * t.shiftt - t.ult / 4.0));
            test_support::texel::DecodeParams params;
            params.fmt = uint32_t(t.fmt);
            params.siz = uint32_t(t.siz);
            params.address = uint32_t(t.address);
            params.stride = uint32_t(t.stride);
            params.tlut = tlut;
            params.palette = uint32_t(t.palette);
            const int32_t ws = raster_reference::tileAxis(s, cms, t.masks, t.uls, t.lrs);
            const int32_t wt = raster_reference::tileAxis(u, cmt, t.maskt, t.ult, t.lrt);
            return colorOf(test_support::texel::decodeTexel(tmem, params, uint32_t(ws), uint32_t(wt)));
        };
        in.texel0 = texel(0, lod.level0);
        in.texel1 = texel(1, lod.level1);
        in.lodFraction = lod.fraction;
    };
}

PixelCase tmemCase(std::string name, const ShaderDescription& d, double uvScale,
                   const std::vector<std::pair<interop::RDPTile, interop::GPUTile>>& tiles) {
    PixelCase c = makeCase(std::move(name), d);
    c.uvScale = uvScale;
    for (const auto& [tile, gpuTile] : tiles) {
        c.tiles.push_back(tile);
        c.gpuTiles.push_back(gpuTile);
    }
    useTmemTexels(c);
    return c;
}

// Three mipmapped levels in texture memory: 16 × 16, 8 × 8 and 4 × 4 texels
// of RGBA16, wrapped, at shifts 1, 1/2 and 1/4.
std::vector<std::pair<interop::RDPTile, interop::GPUTile>> threeLevels() {
    return {tmemTile(0, 2, 0, 16, 0, 8, 0, 0, 1.0f), tmemTile(0, 2, 1024, 16, 0, 4, 0, 0, 0.5f),
            tmemTile(0, 2, 2048, 16, 0, 2, 0, 0, 0.25f)};
}

// The LOD that the resolution and the detail modes change, each row read
// through (texel 1 - texel 0) x LOD fraction + texel 0 so that both the
// tiles and the fraction show: scaleLOD picks the level of the console's
// pixels (the target's vertical scale of 2 doubles the step); sharpen
// extrapolates a magnified texture away from the next level, from the
// minimum level rather than the step; detail blends the detail tile into a
// magnified texture and starts the levels at the second tile.
void addLodModeCases(std::vector<PixelCase>& cases, uint32_t smooth) {
    const uint32_t flags = smooth | FlagTexture0 | FlagTexture1 | FlagTmemOverflow;
    // 1.25 texels a target pixel, 2.5 a console pixel: level 1, fraction 0.25.
    cases.push_back(tmemCase("scaleLOD",
                             describe(TexelsByLodFraction, PassCombined, 0, TwoCycle | TextureLOD, flags | FlagScaleLOD), 2.5,
                             threeLevels()));
    // Half a texel a pixel, minimum level 20/32: fraction 0.625 - 1.
    PixelCase sharpen = tmemCase("sharpen, magnified below the minimum level",
                                 describe(TexelsByLodFraction, PassCombined, 0, TwoCycle | TextureLOD | Sharpen, flags), 1.0,
                                 threeLevels());
    sharpen.minLevel = 20.0 / 32.0;
    useTmemTexels(sharpen);
    cases.push_back(sharpen);
    // Half a texel a pixel: the detail tile and level 0, fraction 0.5.
    cases.push_back(tmemCase("detail, magnified",
                             describe(TexelsByLodFraction, PassCombined, 0, TwoCycle | TextureLOD | Detail, flags), 1.0,
                             threeLevels()));
    // 1.5 texels a pixel: levels 0 and 1 are the second and third tiles.
    cases.push_back(tmemCase("detail, level 0",
                             describe(TexelsByLodFraction, PassCombined, 0, TwoCycle | TextureLOD | Detail, flags), 3.0,
                             threeLevels()));
}

// Draws sampled from texture memory, with texture LOD, and through the
// native sampler. Each reads what only its feature gives: TMEM bytes that
// are not the decoded 2 × 2 texture, a fraction and level that are not 0,
// and a texture at twice the tile's resolution whose texels the shader's
// own point sampling would pick differently.
void addTextureCases(std::vector<PixelCase>& cases, uint32_t smooth) {
    const uint32_t both = FlagTexture0 | FlagTexture1;
    cases.push_back(tmemCase("texture memory, RGBA16, wrapped",
                             describe(TexelCopy, TexelCopy, 0, OneCycle, smooth | FlagTexture0 | FlagTmemOverflow), 2.0,
                             {tmemTile(0, 2, 256, 16, 0, 2, 0, 0, 1.0f)}));
    PixelCase palette = tmemCase(
        "texture memory, CI4 through an RGBA16 palette, mirrored",
        describe(TexelCopy, TexelCopy, 0, OneCycle | TlutRGBA16,
                 smooth | FlagTexture0 | FlagTmemOverflow | flagCms0(1) | flagCmt0(1)),
        2.0, {tmemTile(2, 0, 64, 8, 3, 4, 1, 1, 1.0f)});
    palette.tiles[0].uls = 4.0f;  // one texel left: the first column reads s = -1
    useTmemTexels(palette);
    cases.push_back(palette);
    // Texture LOD with tiles of different formats and modes: level 0 an
    // RGBA32 tile that clamps at its second texel, level 1 an IA8 tile
    // wrapped at 4 texels; 1.5 texels a pixel.
    PixelCase dynamic = tmemCase("dynamic tiles with LOD",
                                 describe(TexelsByLodFraction, PassCombined, 0, TwoCycle | TextureLOD,
                                          smooth | both | FlagDynamicTiles),
                                 3.0, {tmemTile(0, 3, 0, 16, 0, 0, 2, 2, 1.0f), tmemTile(3, 1, 1024, 8, 0, 4, 0, 0, 1.0f)});
    dynamic.tiles[0].lrs = dynamic.tiles[0].lrt = 8.0f;
    useTmemTexels(dynamic);
    cases.push_back(dynamic);
    // Three mipmapped levels, 3 texels a pixel: level 1 and 2, fraction 0.5.
    cases.push_back(tmemCase("LOD level 1 of 3",
                             describe(TexelsByLodFraction, PassCombined, 0, TwoCycle | TextureLOD, smooth | both | FlagTmemOverflow),
                             6.0,
                             {tmemTile(0, 2, 0, 16, 0, 8, 0, 0, 1.0f), tmemTile(0, 2, 1024, 16, 0, 4, 0, 0, 0.5f),
                              tmemTile(0, 2, 2048, 16, 0, 2, 0, 0, 0.25f)}));
    // 5 texels a pixel over two levels: the last level, fraction 1.
    cases.push_back(tmemCase("LOD past the last level",
                             describe(TexelsByLodFraction, PassCombined, 0, TwoCycle | TextureLOD, smooth | both | FlagTmemOverflow),
                             10.0, {tmemTile(0, 2, 512, 16, 0, 8, 0, 0, 1.0f), tmemTile(0, 2, 1536, 16, 0, 4, 0, 0, 0.5f)}));
    // The fraction alone, from the default two tiles at 1.5 texels a pixel.
    addLodModeCases(cases, smooth);
    PixelCase fraction = makeCase("LOD fraction in the combiner",
                                  describe(PrimByLodFraction, PrimByLodFraction, 0, OneCycle | TextureLOD, smooth));
    fraction.uvScale = 3.0;
    fraction.texels = [](uint32_t, uint32_t, raster_reference::Inputs& in) {
        in.lodFraction = raster_reference::textureLod(1.5, 2).fraction;
    };
    cases.push_back(fraction);

    // The native wrap-wrap sampler over a 4 × 4 texture that stands for a
    // 2 × 2 tile (texture slot 1), a quarter texel from the tile's corner.
    PixelCase native = makeCase("native sampler", describe(TexelCopy, TexelCopy, 0, OneCycle, smooth | FlagTexture0 | flagNativeSampler0(1)));
    native.uvScale = 2.0;
    interop::RDPTile tile = {};
    tile.siz = 2;
    tile.shifts = tile.shiftt = 1.0f;
    tile.uls = tile.ult = 1.0f;
    tile.lrs = tile.lrt = 5.0f;
    tile.masks = tile.maskt = 2;
    interop::GPUTile gpuTile = {};
    gpuTile.tcScale = {2.0f, 2.0f};
    gpuTile.ulScale = {1.0f, 1.0f};
    gpuTile.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
    gpuTile.textureDimensions = {4.0f, 4.0f, 1.0f};
    gpuTile.textureIndex = 1;
    native.tiles = {tile};
    native.gpuTiles = {gpuTile};
    native.texels = [](uint32_t x, uint32_t y, raster_reference::Inputs& in) {
        auto texel = [](uint32_t p) { return int(std::floor((cellUV(p, 2.0) - 0.25) * 2.0)) & 3; };
        const uint8_t* t = HiResTexels[texel(y) * 4 + texel(x)];
        in.texel0 = {t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, t[3] / 255.0};
    };
    cases.push_back(native);
}

std::vector<PixelCase> decisiveCases(uint32_t extraFlags) {
    const uint32_t smooth = FlagSmooth | extraFlags;
    std::vector<PixelCase> cases;
    cases.push_back(makeCase("shade", describe(ShadeOnly, ShadeOnly, 0, OneCycle, smooth)));
    cases.push_back(makeCase("primitive", describe(PrimOnly, PrimOnly, 0, OneCycle, smooth)));
    cases.push_back(makeCase("environment times shade", describe(EnvTimesShade, EnvTimesShade, 0, OneCycle, smooth)));
    cases.push_back(makeCase("texture times shade", describe(TextureTimesShade, TextureTimesShade, 0, OneCycle, smooth | FlagTexture0)));
    cases.push_back(makeCase("primitive LOD fraction", describe(PrimEnvByPrimLod, PrimEnvByPrimLod, 0, OneCycle, smooth)));
    cases.push_back(makeCase("two cycles", describe(TextureTimesShade, CombinedEnvByPrimAlpha, 0, TwoCycle, smooth | FlagTexture0)));
    cases.push_back(makeCase("copy mode", describe(TexelCopy, TexelCopy, 0, CopyMode, smooth | FlagTexture0)));
    // Copy mode never culls: a front face carrying the cull flag is drawn.
    PixelCase copyCulled = makeCase("copy mode, front face with the cull flag",
                                    describe(TexelCopy, TexelCopy, 0, CopyMode, smooth | FlagTexture0 | FlagCull));
    copyCulled.clockwise = true;
    cases.push_back(copyCulled);
    // (1 - key centre) x key scale and (1 - K4) x K5.
    constexpr Cycle KeyCentreByScale = {6, 6, 6, 7, 7, 7, 7, 3};
    constexpr Cycle K4ByK5 = {6, 7, 15, 7, 7, 7, 7, 3};
    cases.push_back(makeCase("key centre and scale", describe(KeyCentreByScale, KeyCentreByScale, 0, OneCycle, smooth)));
    cases.push_back(makeCase("convert K4 and K5", describe(K4ByK5, K4ByK5, 0, OneCycle, smooth)));

    PixelCase dropped = makeCase("alpha compare drops", describe(PrimOnly, PrimOnly, AlphaCompare, OneCycle, smooth));
    cases.push_back(dropped);
    PixelCase kept = makeCase("alpha compare keeps", describe(PrimOnly, PrimOnly, AlphaCompare, OneCycle, smooth));
    kept.prim.a = 0.75;
    cases.push_back(kept);

    cases.push_back(makeCase("alpha blender",
                             describe(PrimOnly, PrimOnly, blender(0, 0, 0, 1, 0) | ForceBlend, OneCycle, smooth)));
    cases.push_back(makeCase("fog blender", describe(ShadeOnly, ShadeOnly, blender(0, 3, 2, 0, 0) | ForceBlend, OneCycle, smooth)));
    cases.push_back(makeCase("blend colour over memory",
                             describe(PrimOnly, PrimOnly, blender(0, 2, 1, 1, 0) | ForceBlend, OneCycle, smooth)));
    cases.push_back(makeCase("memory without force blend", describe(PrimOnly, PrimOnly, blender(0, 1, 0, 0, 0), OneCycle, smooth)));
    cases.push_back(makeCase("two-cycle alpha blend twice",
                             describe(PrimOnly, CombinedEnvByPrimAlpha,
                                      blender(0, 0, 0, 1, 0) | blender(1, 0, 0, 1, 0) | ForceBlend, TwoCycle, smooth)));

    PixelCase frontCulled = makeCase("front face culled", describe(ShadeOnly, ShadeOnly, 0, OneCycle, smooth | FlagCull));
    frontCulled.clockwise = true;
    cases.push_back(frontCulled);
    cases.push_back(makeCase("back face kept", describe(ShadeOnly, ShadeOnly, 0, OneCycle, smooth | FlagCull)));
    PixelCase frontKept = makeCase("front face without culling", describe(ShadeOnly, ShadeOnly, 0, OneCycle, smooth));
    frontKept.clockwise = true;
    cases.push_back(frontKept);

    PixelCase clipped = makeCase("through the near plane", describe(ShadeOnly, ShadeOnly, 0, OneCycle, smooth));
    clipped.zLeft = -0.5;
    clipped.zRight = 0.5;
    cases.push_back(clipped);
    PixelCase unclipped = makeCase("through the near plane, NoN", describe(ShadeOnly, ShadeOnly, 0, OneCycle, smooth | FlagNoN));
    unclipped.zLeft = -0.5;
    unclipped.zRight = 0.5;
    cases.push_back(unclipped);

    PixelCase flat = makeCase("flat shade", describe(ShadeOnly, ShadeOnly, 0, OneCycle, extraFlags));
    flat.shadeOthers = {0.1, 0.9, 0.3, 0.2};
    cases.push_back(flat);

    PixelCase nearer = makeCase("depth compare passes", describe(ShadeOnly, ShadeOnly, ZCmp, OneCycle, smooth));
    nearer.zLeft = nearer.zRight = 0.25;
    cases.push_back(nearer);
    PixelCase farther = makeCase("depth compare fails", describe(ShadeOnly, ShadeOnly, ZCmp | ZUpd, OneCycle, smooth));
    farther.zLeft = farther.zRight = 0.75;
    cases.push_back(farther);
    PixelCase update = makeCase("depth update alone", describe(ShadeOnly, ShadeOnly, ZUpd, OneCycle, smooth));
    update.zLeft = update.zRight = 0.75;
    cases.push_back(update);
    PixelCase decal = makeCase("decal", describe(ShadeOnly, ShadeOnly, ZCmp | Decal, OneCycle, smooth));
    decal.zLeft = decal.zRight = 0.75;
    cases.push_back(decal);

    cases.push_back(makeCase("cvgAdd", describe(PrimOnly, PrimOnly, CvgAdd, OneCycle, smooth)));
    addTextureCases(cases, smooth);
    return cases;
}

class RasterPixelsTest : public RasterGpuTest {
protected:
    // Specialised shaders of the cases, kept alive until the end of the test.
    std::vector<std::unique_ptr<RasterShader>> shaders;

    PipelineFor specialised(uint32_t sampleCount) {
        return [this, sampleCount](size_t, const PixelCase& c) -> const rhi::RenderPipeline* {
            for (const std::unique_ptr<RasterShader>& shader : shaders) {
                if (shader->shaderDescription == c.description) return shader->pipeline.get();
            }
            rhi::RenderMultisampling multisampling;
            multisampling.sampleCount = sampleCount;
            shaders.push_back(std::make_unique<RasterShader>(device, c.description, layout.get(), rhi::RenderShaderFormat::SPIRV,
                                                             multisampling, optimizerCache.get()));
            return shaders.back()->pipeline.get();
        };
    }

    // The ubershader's pipeline for a description, chosen as the framebuffer
    // renderer does: depth test and write unless in copy mode (no test in
    // decal mode), alpha accumulation from other-mode bit 8.
    PipelineFor ubershader(uint32_t sampleCount) {
        rhi::RenderMultisampling multisampling;
        multisampling.sampleCount = sampleCount;
        uber = std::make_unique<Prism::RasterShaderUber>(device, rhi::RenderShaderFormat::SPIRV, multisampling, *library, 2);
        uber->waitForPipelineCreation();
        return [this](size_t, const PixelCase& c) -> const rhi::RenderPipeline* {
            const uint32_t omL = c.description.omL;
            const bool copy = ((c.description.omH >> 20) & 3u) == 2u;
            const bool zCmp = !copy && (omL & ZCmp) != 0 && ((omL >> 10) & 3u) != 3u;
            const bool zUpd = !copy && (omL & ZUpd) != 0;
            return uber->getPipeline(zCmp, zUpd, (omL & CvgAdd) != 0);
        };
    }

    void TearDown() override {
        shaders.clear();
        uber.reset();
        RasterGpuTest::TearDown();
    }

    std::unique_ptr<Prism::RasterShaderUber> uber;
};

// Each test draws the table once with the specialised pipelines and once
// with the ubershader's.
TEST_F(RasterPixelsTest, SpecialisedAndUbershaderMatchTheReference) {
    const std::vector<PixelCase> cases = decisiveCases(0);
    const std::vector<Color> specialisedPixels = draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 1, specialised(1));
    expectReference(cases, specialisedPixels, 8, 1.0);
    const std::vector<Color> uberPixels = draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 1, ubershader(1));
    expectSame(cases, uberPixels, specialisedPixels, 8, 1.0);
    expectReference(cases, uberPixels, 8, 1.0);
}

// Every texel input of both cycles, each read from two different textures:
// the first tile the 2 × 2 texture, the second the 4 × 4 one (slot 1, at
// twice the tile's resolution). One-cycle mode and the first of two cycles
// read TEXEL0 from the first texture and TEXEL1 from the second; the second
// of two cycles reads TEXEL0 from the second texture and TEXEL1 from the
// first. Each case puts one texel into one colour field and one alpha
// field; the draw's texture flags follow the combiner: a texture is flagged
// when an input reads it.
TEST_F(RasterPixelsTest, EveryTexelInputOfBothCyclesReadsItsTexture) {
    // A cycle with the texel in colour field `field` and the same alpha
    // field: (texel - 0) x primitive, (one - texel) x primitive, (one - 0) x
    // texel, or 0 + texel.
    auto cycleWith = [](char field, uint32_t colorTexel, uint32_t alphaTexel) -> Cycle {
        switch (field) {
        case 'a': return {colorTexel, 15, 3, 7, alphaTexel, 7, 3, 7};
        case 'b': return {6, colorTexel, 3, 7, 6, alphaTexel, 3, 7};
        case 'c': return {6, 15, colorTexel, 7, 6, 7, alphaTexel, 7};
        default: return {15, 15, 31, colorTexel, 7, 7, 7, alphaTexel};
        }
    };
    // Which texels a cycle reads: bit 0 texel 0, bit 1 texel 1.
    auto reads = [](const Cycle& c) {
        uint32_t r = 0;
        for (uint32_t v : {c.a, c.b, c.d, c.aa, c.ab, c.ac, c.ad}) r |= v == 1 ? 1u : v == 2 ? 2u : 0u;
        r |= (c.c == 1 || c.c == 8) ? 1u : (c.c == 2 || c.c == 9) ? 2u : 0u;
        return r;
    };
    std::vector<PixelCase> cases;
    for (const char* mode : {"one cycle", "first of two cycles", "second of two cycles"}) {
        const std::string m = mode;
        for (const char field : {'a', 'b', 'c', 'd'}) {
            // Texel 0 and texel 1; colour c also their alphas.
            std::vector<std::pair<uint32_t, uint32_t>> values = {{1, 1}, {2, 2}};
            if (field == 'c') values.insert(values.end(), {{8, 1}, {9, 2}});
            for (const auto& [colorTexel, alphaTexel] : values) {
                const Cycle tested = cycleWith(field, colorTexel, alphaTexel);
                Cycle first = PrimOnly, second = tested;
                uint32_t omH = OneCycle;
                if (m == "first of two cycles") {
                    first = tested;
                    second = PassCombined;
                    omH = TwoCycle;
                } else if (m == "second of two cycles") {
                    omH = TwoCycle;
                }
                // The textures the combiner reads: one-cycle mode reads the
                // second cycle's fields as the first texture's; in two
                // cycles the second cycle's texel 0 is the second texture.
                uint32_t textures = 0;
                if (omH == OneCycle) {
                    textures = reads(second);
                } else {
                    const uint32_t r2 = reads(second);
                    textures = reads(first) | ((r2 & 1u) << 1) | ((r2 & 2u) >> 1);
                }
                const uint32_t flags = FlagSmooth | ((textures & 1u) != 0 ? FlagTexture0 : 0u) |
                                       ((textures & 2u) != 0 ? FlagTexture1 : 0u);
                PixelCase c = makeCase(m + ", field " + std::string(1, field) + " = " + std::to_string(colorTexel),
                                       describe(first, second, 0, omH, flags));
                // Two tiles, point sampled, 2 × 2 texels over the quad; the
                // second reads slot 1 at twice its resolution.
                for (uint32_t t = 0; t < 2; t++) {
                    interop::RDPTile tile = {};
                    tile.siz = 2;
                    tile.shifts = tile.shiftt = 1.0f;
                    tile.lrs = tile.lrt = 4.0f;
                    interop::GPUTile gpuTile = {};
                    gpuTile.tcScale = {float(t + 1), float(t + 1)};
                    gpuTile.ulScale = {1.0f, 1.0f};
                    gpuTile.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
                    gpuTile.textureDimensions = {2.0f * (t + 1), 2.0f * (t + 1), 1.0f};
                    gpuTile.textureIndex = t;
                    c.tiles.push_back(tile);
                    c.gpuTiles.push_back(gpuTile);
                }
                c.texels = [](uint32_t x, uint32_t y, raster_reference::Inputs& in) {
                    const uint32_t s = x * 2 / CellSize, t = y * 2 / CellSize;
                    const uint8_t* first = Texels[t * 2 + s];
                    const uint8_t* second = HiResTexels[(2 * t + 1) * 4 + 2 * s + 1];
                    in.texel0 = {first[0] / 255.0, first[1] / 255.0, first[2] / 255.0, first[3] / 255.0};
                    in.texel1 = {second[0] / 255.0, second[1] / 255.0, second[2] / 255.0, second[3] / 255.0};
                };
                cases.push_back(c);
            }
        }
    }
    ASSERT_EQ(cases.size(), 30u);
    const std::vector<Color> specialisedPixels = draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 1, specialised(1));
    expectReference(cases, specialisedPixels, 8, 1.0);
    const std::vector<Color> uberPixels = draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 1, ubershader(1));
    expectReference(cases, uberPixels, 8, 1.0);
}

// At 4× with the multisampled modules (sample locations off).
TEST_F(RasterPixelsTest, SpecialisedAndUbershaderMatchTheReferenceAtFourSamples) {
    const std::vector<PixelCase> cases = decisiveCases(0);
    const std::vector<Color> specialisedPixels = draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 4, specialised(4));
    expectReference(cases, specialisedPixels, 8, 1.0);
    const std::vector<Color> uberPixels = draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 4, ubershader(4));
    expectSame(cases, uberPixels, specialisedPixels, 8, 1.0);
    expectReference(cases, uberPixels, 8, 1.0);
}

// Noise in the combiner and as the alpha-compare threshold: the specialised
// pipeline and the ubershader compute the same noise.
TEST_F(RasterPixelsTest, NoiseDescriptionsAgreeBetweenSpecialisedAndUbershader) {
    constexpr Cycle NoiseByPrimAlpha = {7, 15, 10, 4, 7, 7, 7, 4};
    constexpr Cycle NoiseAlpha = {7, 15, 6, 15, 7, 7, 7, 3};
    std::vector<PixelCase> cases;
    cases.push_back(makeCase("noise colour", describe(NoiseByPrimAlpha, NoiseByPrimAlpha, 0, OneCycle, FlagSmooth)));
    cases.push_back(makeCase("noise threshold",
                             describe(NoiseAlpha, NoiseAlpha, AlphaCompare | (1u << 1), OneCycle, FlagSmooth)));
    PixelCase halfAlpha = cases.back();
    halfAlpha.name = "noise threshold, half alpha";
    halfAlpha.prim.a = 0.5;
    cases.push_back(halfAlpha);
    const std::vector<Color> specialisedPixels = draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 1, specialised(1));
    const std::vector<Color> uberPixels = draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 1, ubershader(1));
    expectSame(cases, uberPixels, specialisedPixels, 8, 1.0);
}

TEST_F(RasterPixelsTest, SpecialisedPipelinesMatchTheReferenceInHDR) {
    const std::vector<PixelCase> cases = decisiveCases(FlagHDR);
    const std::vector<Color> pixels = draw(cases, rhi::RenderFormat::R16G16B16A16_UNORM, 1, specialised(1));
    expectReference(cases, pixels, 16, 1.0);
}

// The SPIR-V of one HLSL text compiled by glslangValidator with the raster
// source folder on the include path, with the second output moved to
// location 0, index 1 as the shader build does.
std::vector<uint32_t> compileText(const std::string& text, const char* stage, const char* entry) {
    test_support::TempDir dir;
    const std::string source = (dir / "shader.hlsl").string();
    const std::string output = (dir / "shader.spv").string();
    std::ofstream(source) << text << "\n#include \"shared/raster_common.hlsli\"\n";
    // Without optimisation every declared input stays in the interface, as in
    // the built modules.
    const std::string command = std::string(GLSLANG_PATH) + " -D -V -Od --target-env vulkan1.0 -S " + stage + " -e " + entry +
                                " -I" + RASTER_SOURCE_DIR + " -I" + INTEROP_INCLUDE_DIR + " -o " + output + " " + source +
                                " > " + (dir / "log.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << test_support::read_text(dir / "log.txt") << "\n" << text;
    std::ifstream in(output, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    if (std::string(stage) != "frag" || words.size() < 5) {
        return words;
    }
    std::vector<uint32_t> outputs;
    for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
        if ((words[i] & 0xFFFF) == 59 && words[i + 3] == 3) outputs.push_back(words[i + 2]);
    }
    std::vector<uint32_t> patched(words.begin(), words.begin() + 5);
    for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
        const uint32_t count = words[i] >> 16;
        const bool location1 = (words[i] & 0xFFFF) == 71 && words[i + 2] == 30 && words[i + 3] == 1 &&
                               std::find(outputs.begin(), outputs.end(), words[i + 1]) != outputs.end();
        if (location1) {
            patched.insert(patched.end(), {words[i], words[i + 1], 30, 0, words[i], words[i + 1], 32, 1});
        } else {
            patched.insert(patched.end(), words.begin() + i, words.begin() + i + count);
        }
    }
    return patched;
}

TEST_F(RasterPixelsTest, GeneratedShaderTextDrawsTheSamePixels) {
    // A few cases of the table (each text takes glslang about a second):
    // smooth and flat shade, a texture in two cycles, a blender.
    std::vector<PixelCase> cases;
    for (const PixelCase& c : decisiveCases(0)) {
        for (const char* name : {"two cycles", "alpha blender", "flat shade"}) {
            if (c.name == name) cases.push_back(c);
        }
    }
    ASSERT_EQ(cases.size(), 3u);
    const std::vector<Color> specialisedPixels = draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 1, specialised(1));

    std::vector<std::unique_ptr<rhi::RenderPipeline>> pipelines;
    std::map<uint64_t, const rhi::RenderPipeline*> byDescription;
    const std::vector<Color> textPixels =
        draw(cases, rhi::RenderFormat::R8G8B8A8_UNORM, 1, [&](size_t, const PixelCase& c) -> const rhi::RenderPipeline* {
            const uint64_t hash = c.description.hash();
            if (byDescription.count(hash) != 0) {
                return byDescription[hash];
            }
            const Prism::RasterShaderText text = RasterShader::generateShaderText(c.description, true);
            const std::vector<uint32_t> vertexWords = compileText(text.vertexShader, "vert", "VSMain");
            const std::vector<uint32_t> pixelWords = compileText(text.pixelShader, "frag", "PSMain");
            auto vertexShader = device->createShader(vertexWords.data(), vertexWords.size() * 4, "VSMain", rhi::RenderShaderFormat::SPIRV);
            auto pixelShader = device->createShader(pixelWords.data(), pixelWords.size() * 4, "PSMain", rhi::RenderShaderFormat::SPIRV);
            Prism::PipelineCreation creation = RasterShader::pipelineCreationFor(c.description);
            creation.device = device;
            creation.pipelineLayout = layout.get();
            creation.vertexShader = vertexShader.get();
            creation.pixelShader = pixelShader.get();
            pipelines.push_back(RasterShader::createPipeline(creation));
            byDescription[hash] = pipelines.back().get();
            return pipelines.back().get();
        });
    expectSame(cases, textPixels, specialisedPixels, 8, 1.0);
    expectReference(cases, textPixels, 8, 1.0);
}

}  // namespace
}  // namespace raster_test

namespace raster_test {
namespace {

// The post-blend dither pipelines as the ubershader builds them: the dynamic
// vertex program and a dither pixel program, no culling or depth, one colour
// target blended with ONE, ONE and the given operation, alpha unchanged.
class DitherNoiseTest : public RasterGpuTest {
protected:
    std::unique_ptr<rhi::RenderPipeline> ditherPipeline(const uint8_t* code, size_t size, rhi::RenderBlendOperation op) {
        vertexShader = device->createShader(RasterVSDynamicBlobSPIRV, RasterVSDynamicBlobSPIRV_size, "VSMain",
                                            rhi::RenderShaderFormat::SPIRV);
        auto pixelShader = device->createShader(code, size, "PSMain", rhi::RenderShaderFormat::SPIRV);
        rhi::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        desc.inputSlots = Prism::RasterInputSlots;
        desc.inputSlotsCount = 3;
        desc.inputElements = Prism::RasterInputElements;
        desc.inputElementsCount = 3;
        desc.primitiveTopology = rhi::RenderPrimitiveTopology::TRIANGLE_LIST;
        desc.cullMode = rhi::RenderCullMode::NONE;
        desc.depthClipEnabled = false;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = rhi::RenderFormat::R8G8B8A8_UNORM;
        desc.depthTargetFormat = rhi::RenderFormat::D32_FLOAT;
        rhi::RenderBlendDesc& blend = desc.renderTargetBlend[0];
        blend.blendEnabled = true;
        blend.srcBlend = rhi::RenderBlend::ONE;
        blend.dstBlend = rhi::RenderBlend::ONE;
        blend.blendOp = op;
        blend.srcBlendAlpha = rhi::RenderBlend::ZERO;
        blend.dstBlendAlpha = rhi::RenderBlend::ONE;
        blend.blendOpAlpha = rhi::RenderBlendOperation::ADD;
        return device->createGraphicsPipeline(desc);
    }

    std::unique_ptr<rhi::RenderShader> vertexShader;
};

// Memory is (0.2, 0.4, 0.6, 0.5): adding at most 3 steps never saturates.
TEST_F(DitherNoiseTest, AddThenSubtractRestoresTheTargetAndTheNoiseIsBounded) {
    auto add = ditherPipeline(PostBlendDitherNoiseAddPSBlobSPIRV, PostBlendDitherNoiseAddPSBlobSPIRV_size, rhi::RenderBlendOperation::ADD);
    auto sub = ditherPipeline(PostBlendDitherNoiseSubPSBlobSPIRV, PostBlendDitherNoiseSubPSBlobSPIRV_size,
                              rhi::RenderBlendOperation::REV_SUBTRACT);
    auto subNegative = ditherPipeline(PostBlendDitherNoiseSubNegativePSBlobSPIRV, PostBlendDitherNoiseSubNegativePSBlobSPIRV_size,
                                      rhi::RenderBlendOperation::REV_SUBTRACT);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(subNegative, nullptr);
    // Sixteen cells of 4 × 4 pixels: 256 pixels of noise.
    std::vector<PixelCase> cells(16, makeCase("dither", describe(ShadeOnly, ShadeOnly, 0, OneCycle, FlagSmooth)));
    const std::vector<Color> added = draw(cells, rhi::RenderFormat::R8G8B8A8_UNORM, 1, [&](size_t, const PixelCase&) { return add.get(); });
    const std::vector<Color> subtracted =
        draw(cells, rhi::RenderFormat::R8G8B8A8_UNORM, 1, [&](size_t, const PixelCase&) { return subNegative.get(); });

    int nonZero = 0;
    for (size_t p = 0; p < added.size(); p++) {
        const long steps = std::lround((added[p].r - Memory.r) * 255.0);
        EXPECT_GE(steps, 0);
        EXPECT_LE(steps, 3);  // floor(noise x 4 x strength 1)
        EXPECT_NEAR((added[p].g - Memory.g) * 255.0, double(steps), 0.01);
        EXPECT_NEAR(added[p].a, Memory.a, 0.5 / 255.0);
        nonZero += steps != 0;
        const long down = std::lround((Memory.r - subtracted[p].r) * 255.0);
        EXPECT_GE(down, 0);
        EXPECT_LE(down, 3);
    }
    EXPECT_GT(nonZero, 0);

    // Both passes over the same pixels: add, then subtract the same noise.
    const std::vector<Color> restored =
        draw(cells, rhi::RenderFormat::R8G8B8A8_UNORM, 1,
             std::vector<PipelineFor>{[&](size_t, const PixelCase&) { return add.get(); },
                                      [&](size_t, const PixelCase&) { return sub.get(); }});
    for (const Color& pixel : restored) {
        EXPECT_NEAR(pixel.r, Memory.r, 0.5 / 255.0 + 0.002);
        EXPECT_NEAR(pixel.g, Memory.g, 0.5 / 255.0 + 0.002);
        EXPECT_NEAR(pixel.b, Memory.b, 0.5 / 255.0 + 0.002);
        EXPECT_NEAR(pixel.a, Memory.a, 0.5 / 255.0 + 0.002);
    }
}

}  // namespace
}  // namespace raster_test
