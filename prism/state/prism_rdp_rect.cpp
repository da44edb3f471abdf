// The RDP's own draws: screen-aligned rectangles (fill and texture
// rectangles) and triangles given as edge coefficients. Rectangles keep their
// exact 10.2 screen rectangle in the draw call and add a unit quad; triangles
// add their vertices unchanged.
#include "prism/prism_rdp.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "prism/prism_draw_call.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_framebuffer_pair.hpp"
#include "prism/prism_projection.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload.hpp"

namespace Prism {

namespace {

// This bit is set in cycle types 2 (copy) and 3 (fill), so one test covers both.
constexpr std::uint32_t copyOrFillBit = 1u << 21;
constexpr std::uint32_t cycleTypeMask = 0x300000u;
constexpr std::uint32_t copyCycle = 0x200000u;
constexpr std::uint32_t depthUpdateBit = 0x20u;

// Top-left, top-right, bottom-left, then bottom-right, top-right, bottom-left.
constexpr float unitQuad[24] = {-1, 1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};
// Six vertices of four channels each.
constexpr float zeros[24] = {};

// 32-bit arithmetic that wraps like the console's registers.
std::int32_t wrapped(std::int64_t v) { return std::int32_t(std::uint32_t(std::uint64_t(v))); }

// A texture coordinate in s10.5 units after `span` quarter pixels at `step`
// (s5.10) from `base`.
std::int32_t stepped(std::int32_t span, std::int16_t step, std::int16_t base) {
    // Quarter pixels (2 fraction bits) times s5.10 give 12 fraction bits, so the base with its 5
    // is raised by 7 to match, and the shift brings the sum back to 5. One pixel (span 4) at step
    // 0x400 from 0 gives 4096 >> 7 = 32, which is one texel.
    return wrapped(std::int64_t(span) * step + std::int64_t(base) * 128) >> 7;
}

// A 10.2 coordinate saturated to the 32-bit range.
std::int32_t saturated(double v) {
    // The limits are tested before the cast, which would be undefined outside the range. NaN must
    // be kept out by the caller, as drawTris does with isfinite.
    if (v <= double(INT_MIN)) return INT_MIN;
    if (v >= double(INT_MAX)) return INT_MAX;
    return std::int32_t(v);
}

}  // namespace

void RDP::drawRect(int ulx, int uly, int lrx, int lry, short uls, short ult, short dsdx, short dtdy, bool flip) {
    drawRect(ulx, uly, lrx, lry, uls, ult, dsdx, dtdy, flip, rectAlign);
}

void RDP::drawRect(int ulx, int uly, int lrx, int lry, short uls, short ult, short dsdx, short dtdy, bool flip,
                   const ExtendedAlignment& align) {
    // In copy and fill modes the upper left corner drops to a whole pixel: 13 becomes 12. fillRect
    // and drawTexRect have already raised the lower right corner to match.
    if ((otherMode.H & copyOrFillBit) != 0) {
        ulx &= ~3;
        uly &= ~3;
    }
    std::int32_t left = wrapped(std::int64_t(ulx) + align.leftOffset);
    const std::int32_t top = wrapped(std::int64_t(uly) + align.topOffset);
    std::int32_t right = wrapped(std::int64_t(lrx) + align.rightOffset);
    std::int32_t bottom = wrapped(std::int64_t(lry) + align.bottomOffset);

    const FixedRect& scissor = scissorRect();
    const bool scissorOn = !scissor.isNull();
    const EnhancementConfiguration* enhancement = state->ext.enhancementConfig;
    if (scissorOn && enhancement != nullptr && enhancement->rectFixLRWithScissor) {
        // Snaps the edge to a scissor edge at most 4 units, one pixel, away on either side. With
        // right = 1276, a scissor edge of 1280 gives 4 + 4 = 8 and snaps, while 1281 gives 9 and
        // does not. Unsigned arithmetic turns differences below -4 into huge numbers, so one
        // comparison covers both sides. The second test keeps the rectangle from collapsing.
        if (std::uint32_t(scissor.lrx) - std::uint32_t(right) + 4u <= 8u && scissor.lrx > left) right = scissor.lrx;
        if (std::uint32_t(scissor.lry) - std::uint32_t(bottom) + 4u <= 8u && scissor.lry > top) bottom = scissor.lry;
    }
    if (align.rightOrigin < 0x800) right = movedFromOrigin(right, align.rightOrigin);
    if (align.leftOrigin < 0x800) left = movedFromOrigin(left, align.leftOrigin);

    const FixedRect rect(left, top, right, bottom);
    // Leaves before any flush or pair change, so an empty rectangle has no effect on the workload.
    if (rect.isEmpty()) return;

    // Has to come before the current pair is fetched, or the rectangle would be recorded against
    // the previous images.
    if (colorImage.changed || depthImage.changed) checkFramebufferPair();
    // The draw call has room for one rectangle with its steps and origins, so pending triangles
    // are sent off before those fields are overwritten.
    state->flush();

    Workload& workload = state->currentWorkload();
    FramebufferPair& pair = workload.currentFramebufferPair();
    if (!pair.inProjection(0, Projection::Type::Rectangle)) pair.changeProjection(0, Projection::Type::Rectangle);

    if (scissorOn) {
        pair.scissorRect.merge(scissor);
        // Only the part inside the scissor counts as drawn, and the depth area grows only if the
        // call updates depth.
        const FixedRect drawn = scissor.intersection(rect);
        if (!drawn.isNull()) {
            pair.drawColorRect.merge(drawn);
            if ((otherMode.L & depthUpdateBit) != 0) pair.drawDepthRect.merge(drawn);
        }
    }

    // The answer is kept until the rectangle's fields are in place; loadDrawState then runs only
    // if something changed.
    const bool changed = state->checkDrawState();
    DrawCall& call = state->drawCall;
    call.rectDsdx = dsdx;
    call.rectDtdy = dtdy;
    call.minTransformIndex = 0;
    call.maxTransformIndex = 0;
    call.rect = rect;
    call.rectLeftOrigin = align.leftOrigin;
    call.rectRightOrigin = align.rightOrigin;
    call.rectAspect = rectAspect;
    if (changed) state->loadDrawState();

    DrawData& data = workload.drawData;
    data.triPositions.insert(data.triPositions.end(), std::begin(unitQuad), std::end(unitQuad));
    data.triColors.insert(data.triColors.end(), std::begin(zeros), std::end(zeros));

    const std::int32_t w = rect.width(true, true), h = rect.height(true, true);
    // The spans go back to quarter pixels, as stepped expects. With flip, s advances down the
    // rectangle and t across it, so height and width trade places.
    const std::int32_t sSpan = wrapped(4 * std::int64_t(flip ? h : w)), tSpan = wrapped(4 * std::int64_t(flip ? w : h));
    const std::int32_t sEnd = stepped(sSpan, dsdx, uls), tEnd = stepped(tSpan, dtdy, ult);
    // If the top edge is not on a whole pixel, t is shifted by one full row step: dtdy = 0x400
    // gives 32 / 32 = 1 texel.
    const float tOff = (top & 3) != 0 ? float(dtdy >> 5) / 32.0f : 0.0f;
    const float s0 = float(uls) / 32.0f, t0 = float(ult) / 32.0f + tOff;
    // For a width of 16 pixels, dsdx = 0x400 and uls = 0, the span is 64, sEnd is 512 and s1 is 16
    // texels.
    const float s1 = float(sEnd) / 32.0f, t1 = float(tEnd) / 32.0f + tOff;
    if (flip) {
        // Pairs follow the vertex order of unitQuad. With flip, the top-right corner takes t1 and
        // the bottom-left takes s1.
        const float texcoords[12] = {s0, t0, s0, t1, s1, t0, s1, t1, s0, t1, s1, t0};
        data.triTexcoords.insert(data.triTexcoords.end(), std::begin(texcoords), std::end(texcoords));
    } else {
        const float texcoords[12] = {s0, t0, s1, t0, s0, t1, s1, t1, s1, t0, s0, t1};
        data.triTexcoords.insert(data.triTexcoords.end(), std::begin(texcoords), std::end(texcoords));
    }
    call.triangleCount += 2;

    // Nothing is cut off here, and since s and t change evenly, two opposite corners bound every
    // coordinate in use.
    if (!scissorOn || scissor.fullyInside(rect)) {
        updateCallTexcoords(s0, t0);
        updateCallTexcoords(s1, t1);
        return;
    }
    const FixedRect inside = scissor.intersection(rect);
    // The quad stays in the draw data, but with no visible part it must not widen the tiles'
    // texture bounds.
    if (inside.isNull()) return;
    // Distances from the rectangle's own corner to the visible part, so that only texels that can
    // be seen are counted. A cut of 4 pixels at step 0x400 starts 4 texels in: 16 * 1024 >> 7 =
    // 128, and 128 / 32 = 4.
    const std::int32_t dl = inside.left(true) - rect.left(true), dr = inside.right(true) - rect.left(true);
    const std::int32_t dt = inside.top(true) - rect.top(true), db = inside.bottom(true) - rect.top(true);
    const auto at = [](std::int32_t d, std::int16_t step, std::int16_t base) {
        return float(stepped(wrapped(std::int64_t(d) * 4), step, base)) / 32.0f;
    };
    if (flip) {
        // With flip, s follows the vertical distance and t the horizontal one.
        updateCallTexcoords(at(dt, dsdx, uls), at(dl, dtdy, ult) + tOff);
        updateCallTexcoords(at(db, dsdx, uls), at(dr, dtdy, ult) + tOff);
    } else {
        updateCallTexcoords(at(dl, dsdx, uls), at(dt, dtdy, ult) + tOff);
        updateCallTexcoords(at(dr, dsdx, uls), at(db, dtdy, ult) + tOff);
    }
}

void RDP::fillRect(int ulx, int uly, int lrx, int lry) { fillRect(ulx, uly, lrx, lry, rectAlign); }

void RDP::fillRect(int ulx, int uly, int lrx, int lry, const ExtendedAlignment& align) {
    // Must come before the rounding, which could make an inverted rectangle drawable: ulx 2 and
    // lrx 1 would become 0 and 3.
    if (ulx > lrx || uly > lry) return;
    if ((otherMode.H & copyOrFillBit) != 0) {
        // Extends the edge to the last quarter of its pixel: 10 becomes 11.
        lrx |= 3;
        lry |= 3;
    }
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, align);
}

void RDP::drawTexRect(int ulx, int uly, int lrx, int lry, std::uint8_t tile, short uls, short ult, short dsdx,
                      short dtdy, bool flip) {
    drawTexRect(ulx, uly, lrx, lry, tile, uls, ult, dsdx, dtdy, flip, rectAlign);
}

void RDP::drawTexRect(int ulx, int uly, int lrx, int lry, std::uint8_t tile, short uls, short ult, short dsdx,
                      short dtdy, bool flip, const ExtendedAlignment& align) {
    DrawCall& call = state->drawCall;
    // The attribute is marked only on a real difference, so a run of rectangles from one tile does
    // not keep reporting a texture change.
    if (call.textureOn == 0 || call.textureTile != tile || call.textureLevels != 1) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = 1;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }
    if ((otherMode.H & cycleTypeMask) == copyCycle) {
        lrx |= 3;
        lry |= 3;
        // In copy mode the given step spans four pixels, so it is cut to the step for one: 0x1000
        // becomes 0x400.
        dsdx = short(dsdx >> 2);
    }
    drawRect(ulx, uly, lrx, lry, uls, ult, dsdx, dtdy, flip, align);
}

void RDP::drawTris(std::uint32_t triangleCount, const float* positions, const float* texcoords, const float* colours,
                   std::uint8_t tile, std::uint8_t levels) {
    DrawCall& call = state->drawCall;
    // `levels` is one less than the number stored in the call, so 0 means a single level.
    if (call.textureOn == 0 || call.textureTile != tile || call.textureLevels != levels + 1) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = std::uint8_t(levels + 1);
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }
    if (colorImage.changed || depthImage.changed) checkFramebufferPair();

    Workload& workload = state->currentWorkload();
    if (!workload.currentFramebufferPair().inProjection(0, Projection::Type::Triangle)) {
        // Pending triangles belong to the old projection and must be flushed before it changes.
        // While the projection stays the same there is no flush here, so successive batches can
        // add to one call.
        state->flush();
        workload.currentFramebufferPair().changeProjection(0, Projection::Type::Triangle);
    }
    const bool changed = state->checkDrawState();
    call.minTransformIndex = 0;
    call.maxTransformIndex = 0;
    if (changed) state->loadDrawState();

    const std::size_t vertices = std::size_t(triangleCount) * 3;
    DrawData& data = workload.drawData;
    // The caller's arrays must hold three vertices per triangle, with 4 floats for a position, 2
    // for a texture coordinate and 4 for a color.
    data.triPositions.insert(data.triPositions.end(), positions, positions + vertices * 4);
    data.triTexcoords.insert(data.triTexcoords.end(), texcoords, texcoords + vertices * 2);
    data.triColors.insert(data.triColors.end(), colours, colours + vertices * 4);
    call.triangleCount += triangleCount;

    const FixedRect& scissor = scissorRect();
    // Without a scissor the triangles are still stored, but no areas are recorded for the pair.
    if (scissor.isNull()) return;
    FramebufferPair& pair = workload.currentFramebufferPair();
    pair.scissorRect.merge(scissor);

    FixedRect bounds;
    for (std::size_t v = 0; v < vertices; ++v) {
        const double x = positions[4 * v], y = positions[4 * v + 1];
        // Infinite or NaN coordinates are left out of the bounds, axis by axis, though the vertex
        // itself was stored unchanged.
        if (std::isfinite(x)) {
            // The low edge goes to a quarter pixel and the high edge up to a whole pixel: x = 10.3
            // gives 41 and 44.
            bounds.ulx = std::min(bounds.ulx, saturated(std::trunc(4.0 * x)));
            bounds.lrx = std::max(bounds.lrx, saturated(4.0 * std::ceil(x)));
        }
        if (std::isfinite(y)) {
            bounds.uly = std::min(bounds.uly, saturated(std::trunc(4.0 * y)));
            bounds.lry = std::max(bounds.lry, saturated(4.0 * std::ceil(y)));
        }
    }
    const FixedRect drawn = scissor.intersection(bounds);
    if (!drawn.isNull()) {
        pair.drawColorRect.merge(drawn);
        if ((otherMode.L & depthUpdateBit) != 0) pair.drawDepthRect.merge(drawn);
    }
}

}  // namespace Prism
