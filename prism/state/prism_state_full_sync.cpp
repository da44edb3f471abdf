// The end of one RDP frame: the last pair is closed, every call is finalised
// for the GPU, the tiles of every pair are resolved into textures or
// framebuffer tile copies, the frame is optionally rendered at once and
// written back into guest memory, and the workload is handed on.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <xxhash.h>

#include "prism/prism_port_hooks.hpp"
#include "prism/prism_state.hpp"

namespace Prism {

namespace {

// Closes a frame in fixed stages driven by fullSync: tile extents first, then shader flags and
// parameters for the calls, then tile resolution, then lights and materials. The order matters
// because the flags read tileCopyUsed and tmemOverflow as the extent stage leaves them. Tile
// resolution replays the recorded TMEM loads call by call through two running indices, so a tile
// is decoded against the TMEM its call saw. When rendering into guest memory, pairs gather into
// batches tracked by renderedPairs; a pair that needs synchronised memory forces the earlier ones
// to be drawn and written back before its own loads run.
std::uint32_t bits(std::uint32_t word, int low, int count) { return (word >> low) & ((1u << count) - 1); }

// An edge of a rectangle in whole pixels taken upwards, never below 0.
std::uint32_t pixelsUp(std::int32_t edge) {
    // Edges are in quarter pixels, so adding 3 before the shift rounds up: 4 gives 1 and 5 gives
    // 2. The sum is made in 64 bits so that an edge near the 32-bit maximum cannot overflow.
    const std::int64_t pixels = (std::int64_t(edge) + 3) >> 2;
    return std::uint32_t(std::clamp<std::int64_t>(pixels, 0, UINT32_MAX));
}

// The extent of a tile's samples along one axis, in texels (step A).
std::int64_t sampledExtent(float minimum, float maximum, bool empty, std::uint8_t shift, std::uint16_t ul,
                           std::uint16_t lr, std::uint8_t mask, std::uint8_t mode) {
    std::int64_t cMin;
    std::int64_t cMax;
    // A tile without noted coordinates is treated as sampled everywhere. The huge maximum leaves
    // the tile edges or the mask to decide the size, and the negative minimum selects the full
    // mask period when the tile wraps.
    if (empty) {
        cMin = INT_MIN;
        cMax = INT_MAX;
    } else {
        const double factor = ShiftScaleMap::factor(shift);
        const std::int64_t u = ul >> 2;
        // The scaled coordinates are made relative to the tile's upper left texel. The maximum
        // rounds up, so a partly touched texel counts.
        cMin = std::int64_t(std::trunc(double(minimum) * factor)) - u;
        cMax = std::int64_t(std::ceil(double(maximum) * factor)) - u;
    }
    const bool clamps = (mode & 2) != 0;
    std::int64_t size = cMax;
    // A mask of 0 means no wrapping, so it is bounded by the tile's own edges just as clamping is.
    if (clamps || mask == 0) {
        size = std::min<std::int64_t>(cMax, (std::int64_t(lr) - std::int64_t(ul) + 3) >> 2);
    }
    if (mask != 0) {
        const std::int64_t maskSize = std::int64_t(1) << mask;
        if (clamps) {
            size = std::min(size, maskSize);
        } else {
            // A wrapping tile repeats after 1 << mask texels. With mask 5 and a range of 0 to 20
            // the size is 20, but a range of -1 to 20 wraps round to the far end and needs all 32.
            size = cMin < 0 ? maskSize : std::min(maskSize, cMax);
        }
    }
    return size;
}

// How a pair brings the target it draws a framebuffer into as `type` up to
// date: cleared when the framebuffer changed (its rows then load again), or
// given the other type's target when that wrote it last, or cleared when
// nothing of it is loaded yet.
PairRender::Load targetLoad(Framebuffer& framebuffer, bool changed, Framebuffer::Type type) {
    // Tested first, because after a change neither target holds usable contents, whichever was
    // written last. Setting loadedHeight to 0 makes loadRowsFromRAM, which decidePairLoads calls
    // next, start again at row 0.
    if (changed) {
        framebuffer.discardLastWrite();
        framebuffer.loadedHeight = 0;
        return PairRender::Load::Clear;
    }
    // loadedHeight is left alone here: the rows already loaded arrive with the copy, and just the
    // rows beyond them still come from guest memory.
    if (framebuffer.isLastWriteDifferent(type)) {
        framebuffer.discardLastWrite();
        return PairRender::Load::CopyFromOtherTarget;
    }
    return framebuffer.loadedHeight == 0 ? PairRender::Load::Clear : PairRender::Load::Keep;
}

// Saturates instead of wrapping: a negative extent becomes 0, and 65536 becomes 65535 rather than
// 0.
std::uint16_t toU16(std::int64_t value) { return std::uint16_t(std::clamp<std::int64_t>(value, 0, 0xFFFF)); }

// The blender approximation of a call's other modes (0, 1 or 2) and whether
// its blender does something no fast path covers.
std::uint32_t blenderApproximation(std::uint32_t L, std::uint32_t H, bool& nonStandard) {
    nonStandard = false;
    const std::uint32_t cycleType = bits(H, 20, 2);
    const bool forceBlend = (L & (1u << 14)) != 0;
    int passes = 0;
    // Counts the blender passes to be judged. Two-cycle mode without force blend still counts its
    // first pass, while one-cycle mode without it, copy mode and fill mode count none and return 0
    // below.
    if (cycleType == 1 && forceBlend) {
        passes = 2;
    } else if ((cycleType == 1 && !forceBlend) || (cycleType == 0 && forceBlend)) {
        passes = 1;
    }
    if (passes == 0) {
        return 0;
    }
    // The selectors are two bits wide and alternate between the passes, first pass in the higher
    // bits. An upper half of 0x0C08, for example, gives a1 = 3 and b1 = 2 with the rest 0, which
    // makes the first pass a pass-through.
    const std::uint32_t p1 = bits(L, 30, 2), a1 = bits(L, 26, 2), m1 = bits(L, 22, 2), b1 = bits(L, 18, 2);
    const std::uint32_t p2 = bits(L, 28, 2), a2 = bits(L, 24, 2), m2 = bits(L, 20, 2), b2 = bits(L, 16, 2);
    // A pass also leaves its input as it is when both colours are the same and the second weight
    // is one minus the first, which is what b1 == 0 selects.
    const bool passThrough1 = a1 == 3 || b1 == 3 || (p1 == m1 && b1 == 0);
    const bool blends1 = !passThrough1 && b1 != 0;
    const bool readsMemory1 = p1 == 1 || m1 == 1;
    const bool blends2 = a2 != 3 && b2 != 3 && b2 != 0;
    const bool readsMemory2 = p2 == 1 || m2 == 1;
    // A single pass has no approximation value of its own, so the result is 0 either way and just
    // the warning flag differs.
    if (passes == 1) {
        nonStandard = blends1 && readsMemory1;
        return 0;
    }
    // Reading memory in the first pass counts unless that pass is a pass-through. If neither pass
    // brings memory into the result, no approximation is needed.
    const bool first = blends1 ? readsMemory1 : (readsMemory1 && !passThrough1);
    if (!first && !(blends2 && readsMemory2)) {
        return 0;
    }
    // With the other selectors 0, m1 = 1 and m2 = 1 make the upper half of the word 0x0050, and
    // the result is 1. These modes would also meet the looser test that follows, so this one has
    // to come first.
    if (p1 == 0 && m1 == 1 && a1 == 0 && b1 == 0 && p2 == 0 && a2 == 0 && b2 == 0 && m2 == 1) {
        return 1;
    }
    // Here the first colour may be another input than the pixel, and a1 and a2 are not tested: an
    // upper half of 0xC050 has p1 = 3 and gives 2.
    if (m1 == 1 && p1 != 1 && b1 == 0 && p2 == 0 && m2 == 1 && b2 == 0) {
        return 2;
    }
    nonStandard = true;
    return 0;
}

// Flag bits of a shader description.
namespace Flag {
constexpr std::uint32_t rect = 1u << 0;
constexpr std::uint32_t NoN = 1u << 1;
constexpr std::uint32_t culling = 1u << 2;
constexpr std::uint32_t smoothShade = 1u << 3;
constexpr std::uint32_t linearFiltering = 1u << 4;
// Two bits wide: the approximation 0 to 2 lands in bits 5 and 6, directly below dynamicTiles.
constexpr int blenderShift = 5;
constexpr std::uint32_t dynamicTiles = 1u << 7;
constexpr std::uint32_t tmemOverflow = 1u << 8;
constexpr int cms0Shift = 9;
constexpr int cmt0Shift = 11;
constexpr int cms1Shift = 13;
constexpr int cmt1Shift = 15;
constexpr std::uint32_t usesTexture0 = 1u << 17;
constexpr std::uint32_t usesTexture1 = 1u << 18;
constexpr int nativeSampler0Shift = 19;
constexpr int nativeSampler1Shift = 23;
constexpr std::uint32_t upscale2D = 1u << 27;
constexpr std::uint32_t scaleLOD = 1u << 28;
constexpr std::uint32_t usesHDR = 1u << 29;
constexpr int sampleCountShift = 30;
// Modes and native samplers of both tiles.
constexpr std::uint32_t tileBits = (0xFFu << cms0Shift) | (0xFFu << nativeSampler0Shift);
}  // namespace Flag

std::uint32_t tileModeBits(const interop::RDPTile& first, const interop::RDPTile& second) {
    // Masking keeps a value from spilling into its neighbour's field. A first tile with cms 2
    // contributes 2 << 9, or 0x400. Callers with one tile pass it twice, so both halves agree.
    return (std::uint32_t(first.cms & 3) << Flag::cms0Shift) | (std::uint32_t(first.cmt & 3) << Flag::cmt0Shift) |
           (std::uint32_t(second.cms & 3) << Flag::cms1Shift) | (std::uint32_t(second.cmt & 3) << Flag::cmt1Shift) |
           (std::uint32_t(first.nativeSampler & 0xF) << Flag::nativeSampler0Shift) |
           (std::uint32_t(second.nativeSampler & 0xF) << Flag::nativeSampler1Shift);
}

// A developer-mode warning about one texture tile of the workload.
void warnTextureTile(Workload& workload, std::uint32_t tile, const char* text) {
    CommandWarning warning = CommandWarning::format(text, tile);
    // The scope tells what the indices count: one tile index here, while a draw-call warning fills
    // in pair, projection and call.
    warning.scope = CommandWarning::Scope::TextureTile;
    warning.indices[0] = tile;
    workload.commandWarnings.push_back(std::move(warning));
}

}  // namespace

const UserConfiguration& State::userConfiguration() const {
    // A static object, so the returned reference stays valid when no configuration is attached.
    static const UserConfiguration defaults;
    return ext.userConfig != nullptr ? *ext.userConfig : defaults;
}

// Step A: how many texels each tile that uses a tile copy or overflows TMEM
// really samples.
void State::fullSyncTileExtents(Workload& workload) {
    const bool developer = developerMode();
    std::vector<DrawCallTile>& tiles = workload.drawData.callTiles;
    for (std::size_t i = 0; i < tiles.size(); i++) {
        DrawCallTile& tile = tiles[i];
        if (!tile.valid) {
            continue;
        }
        const LoadTile& t = tile.loadTile;
        if (developer) {
            // The same condition under which sampledExtent bounds the size by the tile's edges: a
            // clamp bit, or no mask at all.
            if (((t.cms & 2) != 0 || t.masks == 0) && t.lrs < t.uls) {
                warnTextureTile(workload, std::uint32_t(i),
                    "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher value "
                    "than the right coordinate. Only one column of pixels can be used.");
            }
            if (((t.cmt & 2) != 0 || t.maskt == 0) && t.lrt < t.ult) {
                warnTextureTile(workload, std::uint32_t(i),
                    "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value than "
                    "the bottom coordinate. Only one row of pixels can be used.");
            }
        }
        // A tile that neither uses a copy nor may overflow keeps the sample size it was recorded
        // with.
        if (!tile.tileCopyUsed && !tile.tmemOverflow) {
            continue;
        }
        const FixedRect& bounds = tile.texcoordBounds;
        // A right edge left of the left edge marks bounds that hold no coordinates, which
        // sampledExtent then treats as unlimited.
        const std::int64_t sizeS = sampledExtent(float(bounds.ulx), float(bounds.lrx), bounds.lrx < bounds.ulx,
                                                 t.shifts, t.uls, t.lrs, t.masks, t.cms);
        const std::int64_t sizeT = sampledExtent(float(bounds.uly), float(bounds.lry), bounds.lry < bounds.uly,
                                                 t.shiftt, t.ult, t.lrt, t.maskt, t.cmt);
        if (tile.tileCopyUsed) {
            // The copy covers everything sampled, so TMEM is not read for this tile and its size
            // no longer matters. The overflow mark is dropped to keep it out of the shader flags.
            if (sizeT <= tile.tileCopyHeight && sizeS <= tile.tileCopyWidth) {
                tile.tmemOverflow = false;
                continue;
            }
            // The copy is too small for what is sampled, so the tile falls back to TMEM and the
            // overflow test below applies to it.
            tile.tileCopyUsed = false;
        }
        // The recorded sample size can be far larger than what is drawn, for instance through a
        // big mask. Beyond 4096 it is replaced by the real extent, and the overflow mark is then
        // judged again from that.
        if (tile.tmemOverflow && (tile.sampleWidth > 4096 || tile.sampleHeight > 4096)) {
            tile.sampleWidth = toU16(sizeS);
            tile.sampleHeight = toU16(sizeT);
            const bool rgba32 = t.siz == 3 && t.fmt == 0;
            // Half of TMEM is available when the upper half holds a palette, or when 32-bit texels
            // are split over both halves.
            const std::int64_t limit = (rgba32 || tile.tlut != 0) ? 2048 : 4096;
            // Full strides for the rows before the last, plus just the texels sampled in the last
            // one. For 32 by 32 texels of 16 bits with a line of 8 words this is 31 * 64 + 64 =
            // 2048 bytes. The size is capped at 2 because a 32-bit texel takes two bytes in each
            // half.
            const std::int64_t bytes = (sizeT - 1) * std::int64_t(t.line) * 8 +
                                       ((sizeS << std::min<std::uint32_t>(t.siz, 2)) >> 1);
            tile.tmemOverflow = limit < bytes;
        }
        if (developer && tile.tmemOverflow) {
            warnTextureTile(workload, std::uint32_t(i),
                "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big mask "
                "or big clamp coordinates. Unable to provide a fast path for texture sampling.");
        }
    }
}

// Step B for one call.
void State::fullSyncFinaliseCall(Workload& workload, FramebufferPair& pair, const Projection& projection,
                                 GameCall& gameCall, std::uint32_t pairIndex, std::uint32_t projectionIndex,
                                 std::uint32_t callIndex, std::uint64_t& faceCounter, std::uint64_t& vertexCounter,
                                 bool filter2D) {
    DrawCall& call = gameCall.callDesc;
    DrawData& data = workload.drawData;
    gameCall.interpolationEnabled = 1;
    gameCall.highlightColor = 0;
    if (projection.usesViewport()) {
        // The counters run on over the calls in pair, projection and call order, which has to
        // match the order the geometry was appended in. From 0, calls of 2 and 4 triangles start
        // at 0 and 6, and the next one at 18.
        gameCall.faceIndicesStart = std::uint32_t(faceCounter);
        faceCounter += 3 * std::uint64_t(call.triangleCount);
    } else {
        gameCall.rdpVertexStart = std::uint32_t(vertexCounter);
        vertexCounter += 3 * std::uint64_t(call.triangleCount);
    }
    ShaderDescription& desc = gameCall.shaderDesc;
    // The flags stay 0 until the end of the derivation; they are gathered in a local and stored
    // once, since later steps clear and replace some of them.
    desc = {call.combine.L, call.combine.H, call.otherMode.L, call.otherMode.H, 0};
    const std::uint32_t L = desc.omL;
    const std::uint32_t H = desc.omH;
    const std::uint32_t cycleType = bits(H, 20, 2);
    const bool textureLOD = (H & (1u << 16)) != 0;
    std::uint32_t flags = 0;

    bool nonStandard = false;
    flags |= blenderApproximation(L, H, nonStandard) << Flag::blenderShift;
    if (nonStandard && developerMode()) {
        CommandWarning warning = CommandWarning::format(
            "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might "
            "not be intentional.");
        warning.scope = CommandWarning::Scope::DrawCall;
        warning.indices[0] = pairIndex;
        warning.indices[1] = projectionIndex;
        warning.indices[2] = callIndex;
        workload.commandWarnings.push_back(std::move(warning));
    }

    const bool rect = projection.type == Projection::Type::Rectangle;
    if (rect) {
        flags |= Flag::rect;
    }
    const UserConfiguration& user = userConfiguration();
    // The call's extended flags can override the user's filter choice: mode 2 forces linear
    // filtering, while mode 1 asks for it where the game itself selected bilinear filtering (value
    // 2 in bits 12 and 13).
    const std::uint32_t bilerpMode = (call.rdpExtendedFlags & RDP::trueBilerpMask) >> RDP::trueBilerpShift;
    bool linear;
    if (bilerpMode == 2) {
        linear = true;
    } else {
        linear = !user.threePointFiltering || (bilerpMode == 1 && bits(H, 12, 2) == 2);
    }
    if (linear) {
        flags |= Flag::linearFiltering;
    }

    const CombinerTexels texels = combinerTexels(call.combine.L, call.combine.H);
    bool texture0 = false;
    bool texture1 = false;
    switch (cycleType) {
    case 0:
        // One-cycle mode runs the combiner with the second cycle's settings, so the first cycle's
        // inputs are ignored.
        texture0 = texels.cycle2Texel0;
        texture1 = texels.cycle2Texel1;
        break;
    case 1:
        // In the second cycle the hardware swaps the two texels: its texel 1 is texture 0 and its
        // texel 0 is texture 1.
        texture0 = texels.cycle1Texel0 || texels.cycle2Texel1;
        texture1 = texels.cycle1Texel1 || texels.cycle2Texel0;
        break;
    case 2:
        // Copy mode bypasses the combiner, so texture 0 is used whatever the combiner settings
        // say.
        texture0 = true;
        break;
    default:
        break;
    }
    if (texture0) {
        flags |= Flag::usesTexture0;
    }
    if (texture1) {
        flags |= Flag::usesTexture1;
    }
    if (framebufferUsesHDR) {
        flags |= Flag::usesHDR;
    }
    flags |= (renderFlagSampleCount & 3) << Flag::sampleCountShift;
    if (textureLOD && (enhancementConfiguration().textureScaleLOD || (call.rdpExtendedFlags & RDP::scaleLODBit) != 0)) {
        flags |= Flag::scaleLOD;
    }
    // Triangles count as upscaled in any case. A rectangle needs the user's setting for all of
    // them, its own request, or, under ScaledOnly, a scale other than one texel per pixel.
    bool upscale = !rect || user.upscale2D == UserConfiguration::Upscale2D::All;
    if (!upscale) {
        upscale = (call.rdpExtendedFlags & RDP::upscale2DBit) != 0 ||
                  (user.upscale2D == UserConfiguration::Upscale2D::ScaledOnly && !call.identityRectScale());
    }
    if (upscale) {
        flags |= Flag::upscale2D;
    }
    if (projection.usesViewport()) {
        if ((call.NoN & 1) != 0) {
            flags |= Flag::NoN;
        }
        if ((call.geometryMode & call.cullBothMask) != 0) {
            flags |= Flag::culling;
        }
        if ((call.geometryMode & call.shadingSmoothMask) != 0) {
            flags |= Flag::smoothShade;
        }
    } else {
        // Calls without a viewport do not consult the geometry mode. Fixed values keep leftover
        // geometry state from splitting equal calls into different shaders.
        flags |= Flag::NoN | Flag::smoothShade;
    }

    bool dynamicTiles = false;
    bool anyTileCopy = false;
    // The sum is made in size_t and cut to the shorter of the two arrays, so a range that begins
    // past the end counts as having no tiles.
    const std::size_t tileEnd = std::min<std::size_t>(std::size_t(call.tileIndex) + call.tileCount,
                                                      std::min(data.callTiles.size(), data.rdpTiles.size()));
    const bool hasTiles = call.tileCount > 0 && call.tileIndex < tileEnd;
    if (hasTiles) {
        for (std::size_t t = call.tileIndex; t < tileEnd; t++) {
            const DrawCallTile& tile = data.callTiles[t];
            if (tile.tmemOverflow) {
                flags |= Flag::tmemOverflow;
            }
            // The pair reads memory that earlier pairs may still have to write back. fullSync
            // tests this mark before resolving the pair's tiles and renders the pairs before it
            // first. A tile served by a copy does not need that.
            if (tile.syncRequired && !tile.tileCopyUsed) {
                pair.syncRequired = true;
            }
            anyTileCopy = anyTileCopy || tile.tileCopyUsed;
        }
        const interop::RDPTile& t0 = data.rdpTiles[call.tileIndex];
        const bool two = tileEnd - call.tileIndex >= 2;
        // At most the first two tiles matter without LOD, so their modes can be fixed in the
        // shader. A lone tile fills both places.
        if (!textureLOD || !two) {
            flags |= tileModeBits(t0, two ? data.rdpTiles[call.tileIndex + 1] : t0);
        } else {
            for (std::size_t t = call.tileIndex + 1; t < tileEnd; t++) {
                const interop::RDPTile& other = data.rdpTiles[t];
                // With LOD a pixel may choose among the call's tiles, so fixed modes hold just if
                // they agree in wrap modes, format and size. One tile that differs makes the
                // shader read the modes at run time, and the tile fields stay 0.
                if (other.cms != t0.cms || other.cmt != t0.cmt || other.fmt != t0.fmt || other.siz != t0.siz) {
                    dynamicTiles = true;
                }
            }
            if (dynamicTiles) {
                flags |= Flag::dynamicTiles;
            } else {
                flags |= tileModeBits(t0, t0);
            }
        }
    }

    // Smoothing of rectangles is limited to one- and two-cycle calls that sample no framebuffer
    // copy.
    if (rect && filter2D && (cycleType == 0 || cycleType == 1) && !anyTileCopy) {
        flags |= Flag::linearFiltering;
        if (!dynamicTiles && hasTiles && call.tileCount < 3) {
            for (std::uint32_t which = 0; which < 2; which++) {
                // A call with one tile runs both rounds on it, so both mode fields get the same
                // result.
                const std::uint32_t t = call.tileIndex + ((which == 1 && call.tileCount == 2) ? 1 : 0);
                const interop::RDPTile& rdpTile = data.rdpTiles[t];
                const FixedRect& bounds = data.callTiles[t].texcoordBounds;
                auto axisMode = [&](float ul, float lr, float shift, std::int32_t lo, std::int32_t hi,
                                    std::int32_t mode) {
                    // Adds the clamp bit when the sampled range stays within the tile, so linear
                    // filtering at an edge does not blend in texels from the opposite side. With
                    // edges 0 and 124, scale 1 and a range of 0 to 32, the test is 32 <= 31 + 1,
                    // and mode 0 becomes 2.
                    const bool inside = ul * 0.25f <= float(lo) * shift && float(hi) * shift <= lr * 0.25f + 1.0f;
                    return std::uint32_t((mode | (inside ? 2 : 0)) & 3);
                };
                const std::uint32_t s =
                    axisMode(rdpTile.uls, rdpTile.lrs, rdpTile.shifts, bounds.ulx, bounds.lrx, rdpTile.cms);
                const std::uint32_t tt =
                    axisMode(rdpTile.ult, rdpTile.lrt, rdpTile.shiftt, bounds.uly, bounds.lry, rdpTile.cmt);
                const int sShift = which == 0 ? Flag::cms0Shift : Flag::cms1Shift;
                const int tShift = which == 0 ? Flag::cmt0Shift : Flag::cmt1Shift;
                // The fields already hold the modes put there by tileModeBits, so they are cleared
                // before the new ones go in.
                flags = (flags & ~(3u << sShift) & ~(3u << tShift)) | (s << sShift) | (tt << tShift);
            }
        }
        if (bits(H, 12, 2) == 0) {
            // Point sampling: move every texture coordinate of the call's
            // vertices half a texel.
            const std::size_t first = 2 * std::size_t(gameCall.rdpVertexStart);
            // Two floats for each vertex and six for each triangle: a call starting at vertex 6
            // with 2 triangles covers entries 12 to 23. The edit is made in place, so it must
            // happen once and before uploadDrawData.
            const std::size_t end =
                std::min(data.triTexcoords.size(), first + 6 * std::size_t(call.triangleCount));
            for (std::size_t i = first; i < end; i++) {
                data.triTexcoords[i] -= 0.5f;
            }
        }
    }
    if (!hasTiles) {
        flags &= ~(Flag::dynamicTiles | Flag::tileBits);
    }
    desc.flags = flags;

    // Fill mode uses neither textures nor combiner, so no shader is requested for it. Its
    // parameters are still pushed below, which keeps one entry per call in the parameter arrays.
    if (cycleType != 3) {
        gpu->submitShader(desc);
    }
    interop::RDPParams params{};
    params.primColor = {call.primColor.x, call.primColor.y, call.primColor.z, call.primColor.w};
    params.primLOD = {call.primLOD.x, call.primLOD.y};
    params.primDepth = {call.primDepth.x, call.primDepth.y};
    params.envColor = {call.envColor.x, call.envColor.y, call.envColor.z, call.envColor.w};
    params.fogColor = {call.fogColor.x, call.fogColor.y, call.fogColor.z, call.fogColor.w};
    params.blendColor = {call.blendColor.x, call.blendColor.y, call.blendColor.z, call.blendColor.w};
    params.keyCenter = {call.keyCenter.x, call.keyCenter.y, call.keyCenter.z};
    params.keyScale = {call.keyScale.x, call.keyScale.y, call.keyScale.z};
    std::copy(std::begin(call.convertK), std::end(call.convertK), std::begin(params.convertK));
    data.rdpParams.push_back(params);
    interop::RenderParams render{};
    // The description is copied into the GPU structure as raw bytes. The check stops the build if
    // one of the two changes size without the other.
    static_assert(sizeof(render) == sizeof(desc));
    std::memcpy(&render, &desc, sizeof(render));
    data.renderParams.push_back(render);
}

// Step C for one call.
void State::fullSyncMaterials(Workload& workload, GameCall& gameCall) {
    DrawCall& call = gameCall.callDesc;
    // Saved because the whole structure is reset next; this field carries a value set before the
    // frame's end.
    const std::uint32_t reserved = call.extraParams.reserved1;
    interop::ExtraParams& params = call.extraParams;
    params = interop::ExtraParams{};
    params.reserved1 = reserved;
    params.rspLightDiffuseMix = shadingOverride.enabled ? shadingOverride.value : 0.0f;
    params.uvDetailScale = 1.0f;
    params.reflectionFresnelFactor = 1.0f;
    params.specularColor = {0.5f, 0.5f, 0.5f};
    params.specularExponent = 5.0f;
    params.solidAlphaMultiplier = 1.0f;
    params.shadowAlphaMultiplier = 1.0f;
    params.shadowRayBias = 1.0f;
    params.lightGroupMaskBits = 0xFFFFFFFF;
    const std::uint32_t L = call.otherMode.L;
    // Value 3 in bits 10 and 11 is the decal depth mode, as in 0xC00. Such surfaces lie on top of
    // others at nearly equal depth, hence the small biases.
    if (bits(L, 10, 2) == 3) {
        params.depthOrderBias = 0.02f;
        params.depthDecalBias = 0.02f;
    }
    // Neither depth compare (0x10) nor depth update (0x20) is on, as is common for backgrounds and
    // overlays. Such a call is fully self-lit and belongs to no light group.
    if ((L & 0x30) == 0) {
        params.selfLight = {1.0f, 1.0f, 1.0f};
        params.lightGroupMaskBits = 0;
    }
    const DrawCallKey key = DrawCallKey::fromDrawCall(call, workload.drawData);
    // The materials of the matching draw-call presets, each over the result
    // of those before it.
    const auto [first, last] = presetDrawCalls.findMaterialsInCache(key, presetMaterials);
    for (auto entry = first; entry != last; ++entry) {
        applyPresetMaterial(presetDrawCalls.cachedMaterials[entry->second], presetLights, workload.drawData, gameCall,
                            workload.pointLights);
    }
    // params refers into the call itself, so pushing after the loop takes along what the presets
    // changed there. With no matching preset the defaults above go out.
    workload.drawData.extraParams.push_back(params);
}

void State::fullSyncFramebufferPairTiles(Workload& workload, FramebufferPair& pair, std::uint32_t& loadIndex,
                                         std::uint32_t& tileIndex) {
    DrawData& data = workload.drawData;
    TextureCacheInterface* cache = gpu->textureCache();
    // The list is valid just while TMEM stays the same, so it starts empty for the pair.
    resolvedTextures.clear();
    for (std::uint32_t p = 0; p < pair.projectionCount; p++) {
        Projection& projection = pair.projections[p];
        for (std::uint32_t c = 0; c < projection.gameCallCount; c++) {
            const DrawCall& call = projection.gameCalls[c].callDesc;
            const std::uint64_t loadEnd = std::min<std::uint64_t>(
                std::uint64_t(call.loadOperationStart) + call.loadOperationCount, data.loadOperations.size());
            // New loads change TMEM, and an equal tile description may then decode to other
            // texels. A call whose loads were already replayed keeps the list.
            if (loadIndex < loadEnd) {
                resolvedTextures.clear();
            }
            // The index is shared by the calls and pairs of the frame, so a load runs once, in
            // recorded order, even when several calls name the same range.
            while (loadIndex < loadEnd) {
                const LoadOperation& op = data.loadOperations[loadIndex];
                // TMEM has 512 words of 8 bytes, so the mask keeps the word address within the
                // table.
                rdp->loadOperationsTMEM[op.tile.tmem & 511] = op;
                switch (op.type) {
                case LoadOperation::Type::Tile: rdp->loadTileOperation(op.tile, op.texture, false); break;
                case LoadOperation::Type::Block: rdp->loadBlockOperation(op.tile, op.texture, false); break;
                case LoadOperation::Type::TLUT: rdp->loadTLUTOperation(op.tile, op.texture, false); break;
                }
                loadIndex++;
            }
            const std::uint64_t tileEnd =
                std::min<std::uint64_t>(std::uint64_t(call.tileIndex) + call.tileCount, data.callTiles.size());
            // Runs after the call's loads and before those of the next call, the one moment when
            // TMEM holds what these tiles were drawn with.
            while (tileIndex < tileEnd) {
                DrawCallTile& t = data.callTiles[tileIndex];
                if (t.valid) {
                    resolveTile(workload, pair, call, t, cache);
                }
                tileIndex++;
            }
        }
    }
}

void State::resolveTile(Workload& workload, FramebufferPair& pair, const DrawCall& call, DrawCallTile& t,
                        TextureCacheInterface* cache) {
    if (!t.tileCopyUsed) {
        // The tile already carries an id, so nothing is decoded from TMEM; the id and the size are
        // passed on.
        if (t.tmemHashOrID != 0) {
            textureManager.uploadEmpty(this, cache, workload.id, t.sampleWidth, t.sampleHeight, t.tmemHashOrID);
        } else if (t.tmemOverflow) {
            // No single decoded texture can stand for this tile, so the whole 4096 bytes of TMEM
            // are uploaded instead.
            t.tmemHashOrID = textureManager.uploadTMEM(this, t.loadTile, cache, workload.id, 0, 4096, t.sampleWidth,
                                                       t.sampleHeight, t.tlut);
        } else {
            // A hash found here was uploaded (and dumped) when it was first
            // resolved; nothing forgets hashes before the frame's eviction.
            for (const ResolvedTexture& r : resolvedTextures) {
                // Description, size and palette mode are what decoding depends on besides TMEM
                // itself, and TMEM has not changed since the list was last cleared. Equality
                // therefore means the same texture.
                if (r.width == t.sampleWidth && r.height == t.sampleHeight && r.tlut == t.tlut && r.tile == t.loadTile) {
                    t.tmemHashOrID = r.hash;
                    return;
                }
            }
            t.tmemHashOrID =
                textureManager.uploadTexture(this, t.loadTile, cache, workload.id, t.sampleWidth, t.sampleHeight, t.tlut);
            // A full list is simply emptied. This costs at most a repeated lookup or upload, as
            // the hashes themselves stay known elsewhere.
            if (resolvedTextures.size() == resolvedTextureLimit) {
                resolvedTextures.clear();
            }
            resolvedTextures.push_back({t.loadTile, t.sampleWidth, t.sampleHeight, t.tlut, t.tmemHashOrID});
        }
        return;
    }
    // The copy already has the format the tile reads, so its id stands as it is.
    if (t.reinterpretTile == 0) {
        return;
    }
    const LoadTile& tile = t.loadTile;
    std::uint32_t scaleX = 1;
    std::uint32_t shift = 0;
    std::uint32_t mask = 0xFFFFFFFF;
    // The horizontal step has 10 fraction bits, so 0x1000 is 4 texels per pixel.
    const std::int32_t steps = call.rectDsdx >> 10;
    // Recognises a rectangle that picks one narrow texel out of each wider one. The step must be a
    // whole power of two, since just then is its negative a bit mask, and the tile must start on a
    // whole texel.
    if (tile.siz < t.reinterpretSiz && (call.rectDsdx & 0x3FF) == 0 && steps >= 2 && (steps & (steps - 1)) == 0 &&
        (tile.uls & 3) == 0) {
        // For 4 steps the mask is 0xFFFFFFFC, which rounds a texel position down to a multiple of
        // 4. A uls of 20 is texel 5, so the shift is 5 % 4 = 1 and the second texel of the group
        // is read.
        mask = std::uint32_t(-steps);
        shift = std::uint32_t(tile.uls / 4) % std::uint32_t(steps);
        // Horizontal scaling is turned off when the start lies within about one wide texel. For an
        // 8-bit tile over a 16-bit copy the limit is 1 << 1, so starts up to texel 2 qualify.
        if (enhancementConfiguration().framebufferReinterpretationFixULS &&
            (1u << (t.reinterpretSiz - tile.siz)) >= std::uint32_t(tile.uls / 4)) {
            scaleX = 0;
        }
    }
    std::uint64_t tlutHash = 0;
    // The palette mode bits (0x8000, 0xC000) leave the low bits free: a 4-bit
    // tile's palette number rides there to the pass.
    std::uint32_t paletteMode = t.tlut;
    if (t.tlut != 0) {
        // By default the whole upper half of TMEM, enough for 256 entries of 8 bytes.
        std::uint16_t start = 2048;
        std::uint16_t count = 2048;
        if (tile.siz == 0) {
            // A 4-bit palette of 16 entries (8 bytes each in the upper half);
            // the last palettes end at TMEM's end.
            start = std::uint16_t(2048 + 128 * (tile.palette & 0xF));
            // Palette 3 starts at 2048 + 384 = 2432 and takes 256 bytes. Palette 15 starts at
            // 3968, where just 128 bytes remain.
            count = std::uint16_t(std::min(256, 4096 - int(start)));
            paletteMode |= tile.palette & 0xFu;
        }
        // An empty tile and a size of 0 by 0 upload the bytes raw. The hash follows the palette's
        // contents at this moment, so the call's palette load must have been replayed already.
        tlutHash = textureManager.uploadTMEM(this, LoadTile{}, cache, workload.id, start, count, 0, 0, 0);
    }
    // Everything the conversion depends on: the source copy and how it is
    // read (the tile's size, format and palette mode), the texel stepping and
    // the palette's contents.
    std::uint8_t keyBytes[8 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4 + 8] = {};
    std::uint8_t* k = keyBytes;
    auto put = [&k](const void* value, std::size_t size) {
        std::memcpy(k, value, size);
        k += size;
    };
    put(&t.tmemHashOrID, 8);
    put(&t.reinterpretSiz, 1);
    put(&t.reinterpretFmt, 1);
    put(&tile.siz, 1);
    put(&tile.fmt, 1);
    put(&paletteMode, 4);
    put(&scaleX, 4);
    put(&shift, 4);
    put(&mask, 4);
    put(&tlutHash, 8);
    const std::uint64_t key = XXH3_64bits(keyBytes, sizeof(keyBytes));
    const auto found = framebufferManager.reinterpretedTileCopies.find(key);
    // The same conversion was requested before, so its result is shared and no second operation is
    // recorded.
    if (found != framebufferManager.reinterpretedTileCopies.end()) {
        t.tmemHashOrID = found->second;
        return;
    }
    const std::uint64_t dst = framebufferManager.findTileCopyId(t.tileCopyWidth, t.tileCopyHeight);
    const std::uint32_t texelShift[2] = {shift, 0};
    const std::uint32_t texelMask[2] = {mask, 0xFFFFFFFF};
    // Recorded as a start operation of the pair, so the conversion is done before the pair's draws
    // sample it. The tile then points at the converted copy, and later tiles with the same key
    // find it in the map.
    pair.startOperations.push_back(FramebufferManager::makeTileReintepretation(
        t.tmemHashOrID, t.reinterpretSiz, t.reinterpretFmt, dst, tile.siz, tile.fmt, scaleX != 0, true, texelShift,
        texelMask, tlutHash, paletteMode));
    framebufferManager.reinterpretedTileCopies.emplace(key, dst);
    t.tmemHashOrID = dst;
}

// The colour and depth framebuffers a pair with a drawn area renders into.
// A pair drawn in one row writes back only up to the right edge of what it
// drew, but its framebuffer records and targets keep the image's width, the
// width closing the pair looked its records up with: another pair of the same
// batch then shares its target and the rows loaded into it, instead of
// changing the record's width and reloading it from guest memory that pair
// has not written back yet.
State::PairTargets State::pairTargets(FramebufferPair& pair) {
    PairTargets targets;
    // Rows are counted from the top of the image, not from the top of the drawn area: a lower edge
    // of 4 quarter pixels is one row.
    targets.height = pixelsUp(pair.drawColorRect.lry);
    targets.width = pair.colorWidth;
    const bool oneRow = targets.height < 2;
    // In a 320 pixel wide image, one row drawn up to lrx = 200 writes back 50 pixels and leaves
    // the memory to the right alone.
    targets.writeWidth =
        oneRow ? std::min<std::uint32_t>(pair.colorWidth, pixelsUp(pair.drawColorRect.lrx)) : pair.colorWidth;
    targets.color = framebufferManager.get(pair.colorAddress, pair.colorSiz, targets.width, targets.height);
    if (pair.depthRead || pair.depthWrite) {
        // Depth may be tested without an area drawn into it. depthWidth then keeps its initial
        // value, and later steps take 0 to mean that no depth is written back.
        if (!pair.drawDepthRect.isEmpty()) {
            targets.depthWidth =
                oneRow ? std::min<std::uint32_t>(pair.colorWidth, pixelsUp(pair.drawDepthRect.lrx)) : pair.colorWidth;
        }
        // Depth shares the colour image's width and height, since both are drawn with the same
        // coordinates; size 2 is 16 bits per pixel.
        targets.depth = framebufferManager.get(pair.depthAddress, 2, targets.width, targets.height);
        targets.depth->usedAsDepth = true;
    }
    return targets;
}

PairRender State::pairRender(FramebufferPair& pair, std::uint32_t pairIndex) {
    const PairTargets targets = pairTargets(pair);
    PairRender render;
    render.pairIndex = pairIndex;
    render.color = targets.color;
    render.depth = targets.depth;
    render.width = targets.width;
    render.height = targets.height;
    render.writeWidth = targets.writeWidth;
    render.depthWidth = targets.depthWidth;
    render.colorSiz = pair.colorSiz;
    // A first value: decidePairLoads sets both heights again when the pair is recorded.
    render.colorHeight = targets.color->height;
    render.depthHeight = targets.depth != nullptr ? targets.depth->height : 0;
    return render;
}

// Guest memory rows [loadedHeight, height) of a framebuffer, stored for the
// pair and read as a change image; null when there are none.
FramebufferChange* State::loadRowsFromRAM(Workload& workload, Framebuffer& framebuffer, std::uint32_t pairIndex,
                                          FramebufferChange::Type type, std::uint8_t fmt, std::uint32_t& rowStart) {
    // Set before the early return, so the caller gets a defined row even when nothing is loaded.
    rowStart = framebuffer.loadedHeight;
    if (framebuffer.loadedHeight >= framebuffer.height) {
        return nullptr;
    }
    const std::uint32_t rowBytes = framebuffer.imageRowBytes(framebuffer.width);
    const std::uint32_t rowCount = framebuffer.height - rowStart;
    // For a 320 pixel wide 16-bit image with 100 of 240 rows loaded, a row is 640 bytes: the load
    // starts 64000 bytes in and takes 140 rows, or 89600 bytes.
    const std::uint64_t address = std::uint64_t(framebuffer.addressStart) + std::uint64_t(rowStart) * rowBytes;
    const std::uint64_t wanted = std::uint64_t(rowCount) * rowBytes;
    // The range is cut at the end of guest memory, and a start beyond it leaves 0 bytes with a
    // null source.
    const std::uint64_t available = address < rdramSize ? std::min<std::uint64_t>(wanted, rdramSize - address) : 0;
    if (address <= UINT32_MAX) {
        workload.fbStorage.store(pairIndex, std::uint32_t(address), available > 0 ? rdram + address : nullptr,
                                 std::uint32_t(available));
    }
    FramebufferChange* change =
        framebuffer.readChangeFromStorage(*framebufferChangeFactory, workload.fbStorage, framebufferChangePool, type,
                                          fmt, pairIndex, rowStart, rowCount, framebufferUsesHDR);
    // Marks the rows as present, so the next pair on this framebuffer loads just what a greater
    // height adds.
    framebuffer.loadedHeight = framebuffer.height;
    return change;
}

// Each pair's loads are decided while the batch is recorded, after its start
// operations: a tile copy of an earlier pair reads a framebuffer as the
// pairs before it left it, not as a later pair of the batch will.
void State::decidePairLoads(Workload& workload, PairRender& render) {
    FramebufferPair& pair = workload.fbPairs[render.pairIndex];
    Framebuffer& color = *render.color;
    render.colorHeight = color.height;
    // Comes before loadRowsFromRAM, because it may set loadedHeight back to 0 and so widen the
    // rows to load.
    render.colorLoad = targetLoad(color, pair.colorChanged, Framebuffer::Type::Color);
    render.colorRows = loadRowsFromRAM(workload, color, render.pairIndex, FramebufferChange::Type::Color,
                                       pair.colorFmt, render.colorRowStart);
    bool depthNoted = false;
    if (render.depth != nullptr) {
        Framebuffer& depth = *render.depth;
        render.depthHeight = depth.height;
        render.depthLoad = targetLoad(depth, pair.depthChanged, Framebuffer::Type::Depth);
        // Read before the load, which raises loadedHeight to the full height and would hide that
        // rows were fetched.
        const bool reload = depth.loadedHeight < depth.height;
        render.depthRows = loadRowsFromRAM(workload, depth, render.pairIndex, FramebufferChange::Type::Depth, 5,
                                           render.depthRowStart);
        // Last written as colour, or just reloaded from guest memory.
        depthNoted = render.depthLoad == PairRender::Load::CopyFromOtherTarget || reload;
    }
    framebufferManager.nextWriteTimestamp();
    // Merged after targetLoad, which may have discarded the record of earlier writes. The next
    // pair's targetLoad compares against the type set here.
    color.lastWriteRect.merge(pair.drawColorRect);
    color.lastWriteType = Framebuffer::Type::Color;
    // Depth counts as written when the pair draws into it or its contents have just been brought
    // in. A pair that merely tests against unchanged depth leaves the record alone.
    if (render.depth != nullptr && (depthNoted || pair.depthWrite) && render.depthWidth != 0) {
        render.depth->lastWriteRect.merge(pair.drawDepthRect);
        render.depth->lastWriteType = Framebuffer::Type::Depth;
    }
    render.colorCopy = nativeCopyCounter++;
    if (render.depthWidth != 0) {
        render.depthCopy = nativeCopyCounter++;
    }
}

void State::renderPairsUpTo(Workload& workload, std::uint32_t end) {
    if (end <= renderedPairs) {
        return;
    }
    pairRenders.clear();
    for (std::uint32_t i = renderedPairs; i < end; i++) {
        FramebufferPair& pair = workload.fbPairs[i];
        // An empty pair can still carry start operations such as tile conversions, so it goes to
        // the renderer with null targets; the write-back loop below skips it.
        if (pair.drawColorRect.isEmpty()) {
            // Only its operations are recorded.
            PairRender render;
            render.pairIndex = i;
            pairRenders.push_back(render);
            continue;
        }
        // The framebuffers of the whole batch are looked up before rendering starts. What gets
        // loaded into them is decided later, through the callback below.
        pairRenders.push_back(pairRender(pair, i));
    }
    // Lets the renderer call decidePairLoads at the right point of recording. It holds references
    // to locals and is valid for the duration of renderPairs.
    struct Loads final : PairLoads {
        State& state;
        Workload& workload;
        Loads(State& state, Workload& workload) : state(state), workload(workload) {}
        void decide(PairRender& render) override { state.decidePairLoads(workload, render); }
    } loads(*this, workload);
    gpu->renderPairs(workload, framebufferManager, pairRenders, loads);
    for (const PairRender& render : pairRenders) {
        if (render.color == nullptr) {
            continue;
        }
        // Over the pixels the pair writes back and the rows it had: a later
        // pair of the batch may have given the address's record another size.
        auto writeBack = [this, &render](Framebuffer& framebuffer, std::uint32_t rowWidth,
                                         std::uint32_t framebufferHeight) {
            if (framebuffer.addressStart >= rdramSize) {
                return;
            }
            // Limited to the end of guest memory and to the rows the pair drew: a framebuffer 240
            // rows high with 60 drawn writes back 60.
            framebuffer.copyNativeToRAM(rdram + framebuffer.addressStart, rdramSize - framebuffer.addressStart,
                                        rowWidth, 0, std::min(framebufferHeight, render.height));
        };
        writeBack(*render.color, render.writeWidth, render.colorHeight);
        if (render.depth != nullptr && render.depthWidth != 0) {
            writeBack(*render.depth, render.depthWidth, render.depthHeight);
        }
    }
    renderedPairs = end;
}

void State::fullSync() {
    // Triangles still gathered for the current call must become part of the last pair before that
    // pair is closed.
    if (drawCall.triangleCount != 0) {
        flush();
    }
    submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    Workload& workload = currentWorkload();
    if (!framebufferOperations.empty() || !framebufferDiscards.empty()) {
        // Operations issued in a frame that drew nothing still need a pair to hang on, so one is
        // made from the current colour and depth images.
        if (workload.fbPairCount == 0) {
            const RDP::ColorImage& image = rdp->colorImage;
            workload.addFramebufferPair(image.address, image.fmt, image.siz, image.width, rdp->depthImage.address);
        }
        flushFramebufferOperations(workload.fbPairs[workload.fbPairCount - 1]);
    }
    workload.ditherNoiseStrength = extended.ditherNoiseStrength;
    workload.texcoordWrapPoint = extended.texcoordWrapPoint;
    // 0xFF means the game made no request and the configuration decides; other values override it,
    // with 0 switching it off.
    const bool renderToRAM =
        extended.renderToRAM != 0xFF ? extended.renderToRAM != 0 : emulatorConfiguration().framebufferRenderToRAM;

    fullSyncTileExtents(workload);
    const bool filter2D = portHooks().filter2D();
    // The counters begin at the workload's current range rather than at 0. Positions have four
    // floats per vertex, hence the division.
    std::uint64_t faceCounter = workload.drawRange(DrawDataRange::FaceIndices).first;
    std::uint64_t vertexCounter = workload.drawRange(DrawDataRange::TriPositions).first / 4;
    for (std::uint32_t p = 0; p < workload.fbPairCount; p++) {
        FramebufferPair& pair = workload.fbPairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (std::uint32_t k = 0; k < projection.gameCallCount; k++) {
                fullSyncFinaliseCall(workload, pair, projection, projection.gameCalls[k], p, j, k, faceCounter,
                                     vertexCounter, filter2D);
            }
        }
    }
    workload.drawData.gpuTiles.resize(workload.drawData.callTiles.size());
    // The ranges are brought up to the final array sizes before the upload, which follows the
    // point sampling shift of the texture coordinates.
    workload.updateDrawDataRanges();
    gpu->uploadDrawData(workload);
    // Both start indices are taken before nextDrawDataRanges moves the ranges past this frame's
    // data.
    std::uint32_t loadIndex = std::uint32_t(workload.drawRange(DrawDataRange::LoadOperations).first);
    std::uint32_t tileIndex = std::uint32_t(workload.drawRange(DrawDataRange::RDPTiles).first);

    if (!renderToRAM) {
        // Nothing is drawn in this branch: the tiles are resolved, and rendering is left to
        // whoever takes the workload from the queue.
        workload.nextDrawDataRanges();
        gpu->waitForUbershaders();
        for (std::uint32_t p = 0; p < workload.fbPairCount; p++) {
            fullSyncFramebufferPairTiles(workload, workload.fbPairs[p], loadIndex, tileIndex);
        }
        gpu->finishUploads(workload);
        evictTextures();
    } else {
        // A first list of the drawn pairs tells the GPU side which targets to prepare.
        // renderPairsUpTo later clears it and rebuilds it batch by batch.
        pairRenders.clear();
        for (std::uint32_t p = 0; p < workload.fbPairCount; p++) {
            FramebufferPair& pair = workload.fbPairs[p];
            if (!pair.drawColorRect.isEmpty()) {
                pairRenders.push_back(pairRender(pair, p));
            }
        }
        gpu->beginImmediate(workload, pairRenders);
        workload.nextDrawDataRanges();
        gpu->waitForUbershaders();
        framebufferChangePool.reset();
        framebufferManager.resetOperations();
        renderedPairs = 0;
        const bool copyWithGPU = emulatorConfiguration().framebufferCopyWithGPU;
        for (std::uint32_t p = 0; p < workload.fbPairCount; p++) {
            FramebufferPair& pair = workload.fbPairs[p];
            if (!copyWithGPU) {
                // Without GPU copies a pair can see earlier results just through guest memory, so
                // each pair after the first waits for those before it.
                pair.syncRequired = p != 0;
            }
            // With five pairs and the mark on pair 3 alone, pairs 0 to 2 are rendered here and 3
            // and 4 by the final call. It must happen before the pair's tiles are resolved,
            // because its loads read guest memory.
            if (pair.syncRequired && p > renderedPairs) {
                renderPairsUpTo(workload, p);
                // The changes and operations of the finished batch are no longer needed, so their
                // storage serves the next one.
                framebufferChangePool.reset();
                framebufferManager.resetOperations();
            }
            fullSyncFramebufferPairTiles(workload, pair, loadIndex, tileIndex);
        }
        renderPairsUpTo(workload, workload.fbPairCount);
        evictTextures();
        gpu->endImmediate(workload);
        // Comes after the last write-back, so the tracking sees guest memory with this frame's own
        // output in it.
        framebufferManager.hashTracking(rdram, rdramSize);
        rdramCheckPending = true;
    }

    // 0xFFFF means no rate was requested, and the rate is then derived from the history of screen
    // updates.
    workload.gameRate = extended.refreshRate != 0xFFFF ? extended.refreshRate : viHistory.logicalRateFromFactors();
    const VI& vi = viHistory.top().vi;
    if (vi.visible()) {
        const VI::Size size = vi.fbSize();
        workload.viFbSize.x = size.x;
        workload.viFbSize.y = size.y;
    }
    displayListTimer.end();
    displayListTimer.log();
    screenUpdateTimer.log();
    screenUpdateTimer.reset();
    // Remembered before the queue advances, while the cursor still points at this workload.
    lastWorkloadCursor = ext.workloadQueue->writeCursor;

    // The enabled lights of every enabled light preset, in name order.
    for (const auto& [presetName, preset] : presetLights.presetMap) {
        if (!preset.enabled) {
            continue;
        }
        for (const auto& [lightName, light] : preset.lights) {
            if (light.enabled) {
                workload.pointLights.push_back(light.description);
            }
        }
    }
    for (std::uint32_t p = 0; p < workload.fbPairCount; p++) {
        FramebufferPair& pair = workload.fbPairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (std::uint32_t k = 0; k < projection.gameCallCount; k++) {
                fullSyncMaterials(workload, projection.gameCalls[k]);
            }
            // Added once per perspective projection, after its calls, from the lights that
            // projection gathered.
            if (projection.type == Projection::Type::Perspective && sunEstimation.enabled) {
                projection.addPointLight(
                    projection.lightManager.estimatedSunLight(sunEstimation.intensity, sunEstimation.distance));
            }
        }
    }

    advanceWorkload(workload, false);
    ext.workloadQueue->advanceToNextWorkload();
    displayListTimer.reset();
    displayListTimer.start();

    if (enhancementConfiguration().presentationMode == EnhancementConfiguration::PresentationMode::PresentEarly &&
        workload.fbPairCount > 0) {
        // The reference still means the finished workload, although the queue has already moved
        // on.
        presentEarly(workload);
    }

    const std::uint64_t frame = frameCounter++;
    // currentWorkload now returns the next entry of the queue, which is prepared under the new
    // frame number.
    currentWorkload().begin(frame);
    // The pending call's tiles and loads belonged to the workload just handed
    // over: the next draw derives them again in the new one.
    updateDrawStatusAttribute(DrawAttribute::Texture);
    // The frame's tiles are resolved by now, so its copies can be given out again to the next
    // frame.
    framebufferManager.clearUsedTileCopies();
    framebufferManager.resetTracking();
    disableExtendedGBI();
    clearExtended();
}

void State::evictTextures() {
    evictedTextureHashes.clear();
    // Fills the list with the hashes the GPU cache dropped for age. They must leave the texture
    // manager too, or a later tile with the same contents would be taken as uploaded when its
    // texture is gone.
    gpu->evictTextures(frameCounter, evictedTextureHashes);
    if (!evictedTextureHashes.empty()) {
        textureManager.removeHashes(evictedTextureHashes);
    }
}

}  // namespace Prism
