// Placement of native screen rectangles in a render target.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "prism/prism_color_converter.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_framebuffer_renderer.hpp"

namespace Prism {

namespace {

bool anchored(std::uint16_t origin) { return origin < ORIGIN_NONE; }

// The native pixel an anchored origin stands for: origin × width ÷ 1024.
int originBase(std::uint16_t origin, int fbWidth) { return (int(origin) * fbWidth) / 1024; }

// Float to int without the undefined behaviour of an out-of-range cast.
int saturate(float value) {
    // NaN is the one value unequal to itself; it becomes 0.
    if (!(value == value)) {
        return 0;
    }
    // This is the largest float below 2^31. The next one up no longer fits an int, so the cast
    // must not be reached from there.
    if (value >= 2147483520.0f) {
        return INT_MAX;
    }
    if (value <= -2147483648.0f) {
        return INT_MIN;
    }
    return int(value);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundToInt(float value) { return saturate(std::round(value)); }

// Unsnapped sprite placement between two float anchors.
rhi::RenderViewport unsnapped(const FixedRect& rect, hlslpp::float2 scale, float aspect, float anchorLeft,
                              float anchorRight) {
    // The aspect scales the distance from the anchor, so a point on the anchor keeps its place.
    // With anchor 160, aspect 0.75 and scale 4, a left edge at 0 lands at (-160 × 0.75 + 160) × 4
    // = 160.
    const float x0 = ((float(rect.left(true)) - anchorLeft) * aspect + anchorLeft) * scale.x;
    const float x1 = ((float(rect.right(true)) - anchorRight) * aspect + anchorRight) * scale.x;
    const float y0 = float(rect.top(true)) * scale.y;
    const float y1 = float(rect.bottom(true)) * scale.y;
    return {x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
}

// The float anchor of a viewport edge.
float viewportAnchor(std::uint16_t origin, int fbWidth, float p) {
    if (anchored(origin)) {
        // The percentage slides the anchor between the screen centre (0) and the full origin (1).
        // Origin 0x400 at width 320 stands for pixel 320, so a percentage of 0.5 gives 320 × 0.5 +
        // 160 × 0.5 = 240.
        return float(originBase(origin, fbWidth)) * p + float(fbWidth / 2) * (1.0f - p);
    }
    return float(fbWidth) * 0.5f;
}

}  // namespace

rhi::RenderRect convertFixedRect(FixedRect rect, hlslpp::float2 scale, int fbWidth, float aspect,
                                 float extendedAspectPercentage, int misalignment, std::uint16_t leftOrigin,
                                 std::uint16_t rightOrigin) {
    if (rect.isNull()) {
        return {0, 0, 0, 0};
    }
    const float p = extendedAspectPercentage;
    const int half = fbWidth / 2;
    // Same blend as viewportAnchor, but rounded to a whole native pixel, with the unanchored
    // centre in whole pixels too.
    const auto anchor = [&](std::uint16_t origin) {
        if (anchored(origin)) {
            return roundToInt(float(originBase(origin, fbWidth)) * p + (1.0f - p) * float(half));
        }
        return half;
    };
    const int anchorLeft = anchor(leftOrigin);
    const int anchorRight = anchor(rightOrigin);
    rhi::RenderRect out;
    // The left edge rounds down and the right edge up, so a fractional edge widens the scissor
    // instead of cutting off a column. The vertical edges round to the nearest pixel.
    out.left = saturate(std::floor((float(rect.left(true) - anchorLeft) * aspect + float(anchorLeft)) * scale.x));
    out.right = saturate(std::ceil((float(rect.right(true) - anchorRight) * aspect + float(anchorRight)) * scale.x));
    out.top = roundToInt(float(rect.top(true)) * scale.y);
    out.bottom = roundToInt(float(rect.bottom(true)) * scale.y);

    // Anchored edges sit on the native pixel grid. Below a vertical scale of
    // 0.5 the grid step would round to 0: one target pixel is the finest step.
    const int step = std::max(1, roundToInt(scale.y));
    if (anchored(leftOrigin)) {
        // With a step of 3 and a misalignment of 2, an edge at 100 first drops to 99, then moves
        // to 97. The shift comes after the snap, or the snap would undo part of it.
        out.left = out.left - (out.left % step) - misalignment;
    }
    if (anchored(rightOrigin)) {
        out.right = out.right - (out.right % step) - misalignment;
    }
    return out;
}

rhi::RenderViewport convertViewportRect(FixedRect rect, hlslpp::float2 scale, int fbWidth, float aspect,
                                        float extendedAspectPercentage, float misalignment,
                                        std::uint16_t leftOrigin, std::uint16_t rightOrigin) {
    const float p = extendedAspectPercentage;
    const float anchorLeft = viewportAnchor(leftOrigin, fbWidth, p);
    const float anchorRight = viewportAnchor(rightOrigin, fbWidth, p);
    // Edges are rounded before the width is taken from them, so two rectangles that share an edge
    // and its anchor meet without a gap.
    float x0 = std::round(((float(rect.left(true)) - anchorLeft) * aspect + anchorLeft) * scale.x);
    float x1 = std::round(((float(rect.right(true)) - anchorRight) * aspect + anchorRight) * scale.x);
    const float y0 = std::round(float(rect.top(true)) * scale.y);
    const float y1 = std::round(float(rect.bottom(true)) * scale.y);
    if (anchored(leftOrigin)) {
        // The grid step here is the unrounded vertical scale: at 2.5, an edge at 101 has remainder
        // 1 and drops to 100. The scale must not be 0, as the remainder would be NaN.
        x0 = x0 - std::fmod(x0, scale.y) - misalignment;
    }
    if (anchored(rightOrigin)) {
        x1 = x1 - std::fmod(x1, scale.y) - misalignment;
    }
    return {x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
}

rhi::RenderViewport kesvara_sprite_viewport_rect(FixedRect rect, hlslpp::float2 scale, int fbWidth, float aspect,
                                                 float extendedAspectPercentage, float misalignment,
                                                 std::uint16_t leftOrigin, std::uint16_t rightOrigin,
                                                 bool centredPixelSprite, bool edgeBar) {
    // Edge bars are tested first and keep their own anchors, which differ between the two sides.
    // Snapping would move the anchored outer edge.
    if (edgeBar) {
        return unsnapped(rect, scale, aspect, viewportAnchor(leftOrigin, fbWidth, extendedAspectPercentage),
                         viewportAnchor(rightOrigin, fbWidth, extendedAspectPercentage));
    }
    // One anchored edge is enough to send the sprite to the snapped path below.
    if (centredPixelSprite && !anchored(leftOrigin) && !anchored(rightOrigin)) {
        const float centre = float(fbWidth) * 0.5f;
        return unsnapped(rect, scale, aspect, centre, centre);
    }
    return convertViewportRect(rect, scale, fbWidth, aspect, extendedAspectPercentage, misalignment, leftOrigin,
                               rightOrigin);
}

hlslpp::float4 viewPositionFrom(const hlslpp::float4x4& m) { return m[3]; }

hlslpp::float4 viewDirectionFrom(const hlslpp::float4x4& m) {
    // The length covers x, y and z alone, and they must not all be 0, since the row is divided by
    // it.
    const hlslpp::float4 row = m[2];
    const float len = std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z);
    return row / len;
}

rhi::RenderColor toRenderColor(const hlslpp::float4& color) { return {color.x, color.y, color.z, color.w}; }

RasterScene::RasterScene() = default;

float aspectExtension(const FixedRect& pairRect, float aspectRatioSource, float aspectRatioTarget) {
    const float ratio = float(pairRect.width(false, true)) / float(pairRect.height(false, true));
    // The test is relative: for a 4:3 source, 320 × 240 passes, while 320 × 216 is 11 % wider and
    // fails. A zero height gives infinity or NaN, which also fails the comparison and yields 1.0.
    if (std::fabs(ratio / aspectRatioSource - 1.0f) < 0.1f) {
        return aspectRatioTarget / aspectRatioSource;
    }
    return 1.0f;
}

bool isFillCall(std::uint32_t otherModeH) { return ((otherModeH >> 20) & 3u) == 3u; }

hlslpp::float4 fillClearColor(std::uint32_t highlightColor, std::uint32_t fillColor, bool hasColorTarget,
                              std::uint8_t colorPixelSize) {
    if (highlightColor != 0) {
        return ColorConverter::RGBA32::toRGBAF(highlightColor);
    }
    if (!hasColorTarget) {
        // The depth is repeated in all four components, so it can be read from whichever one the
        // clear uses. Only the low 16 bits of the fill colour count.
        const float depth = ColorConverter::D16::toF(std::uint16_t(fillColor & 0xFFFFu));
        return {depth, depth, depth, depth};
    }
    if (colorPixelSize == 3) {
        return ColorConverter::RGBA32::toRGBAF(fillColor);
    }
    return ColorConverter::RGBA16::toRGBAF(std::uint16_t(fillColor & 0xFFFFu));
}

UberPipelineChoice uberPipelineChoice(std::uint32_t omL, std::uint32_t omH) {
    UberPipelineChoice choice;
    // A value of 2 in this field leaves both depth choices false, whatever the low word asks for.
    // Bit 8 is still read below.
    const bool copyCycle = ((omH >> 20) & 3u) == 2u;
    if (!copyCycle) {
        // The test needs bit 4 set and the field at bits 10 and 11 below 3: 0x0010 tests, 0x0C10
        // does not. Depth writing depends on bit 5 alone.
        choice.depthTest = ((omL >> 4) & 1u) != 0 && ((omL >> 10) & 3u) != 3u;
        choice.depthWrite = ((omL >> 5) & 1u) != 0;
    }
    choice.bit8 = ((omL >> 8) & 1u) != 0;
    return choice;
}

FixedRect viewportFixedRect(const hlslpp::float3& scale, const hlslpp::float3& translate, const std::int16_t clip[4]) {
    // Multiplying by 4 turns pixels into 10.2 fixed point. With scale 160, translation 160 and
    // horizontal bounds 1 and -1, the sides come out at 0 and 1280, that is 0 to 320 pixels.
    const auto fixed = [](float v) { return saturate(float(std::lround(v * 4.0f))); };
    const int l = fixed(translate.x - float(clip[0]) * scale.x);
    const int t = fixed(translate.y - float(clip[1]) * scale.y);
    const int r = fixed(translate.x - float(clip[2]) * scale.x);
    const int b = fixed(translate.y - float(clip[3]) * scale.y);
    // The sign of a scale or the order of the bounds can swap opposite sides, so they are sorted
    // here.
    return FixedRect(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
}

ProjectionPlacement placeProjection(const FixedRect& clipped, const FixedRect& pairRect, std::uint16_t origin,
                                    hlslpp::float2 scale, float invExtension, float extendedAspectPercentage,
                                    float margin, float halfW, float pixelOffsetX) {
    ProjectionPlacement placement;
    placement.screenOffsetX = pixelOffsetX;
    // Only the horizontal extent is compared; a viewport of less than full height still counts as
    // full width.
    const bool fullWidth = !clipped.isEmpty() && clipped.ulx <= pairRect.ulx && clipped.lrx >= pairRect.lrx;
    if (fullWidth && !anchored(origin)) {
        placement.usedOrigin = ORIGIN_NONE;
        // A square viewport is not landscape and takes the native-aspect branch.
        if (clipped.width(true, true) > clipped.height(true, true)) {
            placement.screenScaleX = 1.0f;
            placement.aspect = 1.0f;
        } else {
            placement.screenScaleX = scale.y / scale.x;
            placement.aspect = invExtension;
        }
        return placement;
    }
    // The ratio cancels the extra horizontal scale of a wide target: 4 vertically over 5
    // horizontally shrinks x to 0.8.
    placement.screenScaleX = scale.y / scale.x;
    placement.aspect = invExtension;
    placement.usedOrigin = origin;
    if (anchored(origin)) {
        const float p = extendedAspectPercentage;
        // At full percentage, origin 0 gives -margin, 0x200 gives 0 and 0x400 gives +margin.
        // Dividing by half the viewport width turns this into clip units: a margin of 160 over 640
        // moves the picture by 0.25. At percentage 0 only the pixel offset remains.
        placement.screenOffsetX =
            ((float(origin) * margin * (1.0f / 512.0f)) * p + (1.0f - p) * margin - margin) / halfW + pixelOffsetX;
    }
    return placement;
}

bool spritePixelExact(const DrawCall& call, int fbWidth) {
    if (call.identityRectScale()) {
        return true;
    }
    const FixedRect& r = call.rect;
    const int dsdx = call.rectDsdx;
    const int dtdy = call.rectDtdy;
    // The low two bits hold quarter pixels; joining the four edges with OR finds a fraction in one
    // of them with a single test.
    const bool aligned = ((r.ulx | r.uly | r.lrx | r.lry) & 3) == 0;
    // Widened to 64 bits so that far-apart edges cannot overflow the subtraction.
    const std::int64_t width = std::int64_t(r.lrx) - r.ulx;
    const std::int64_t height = std::int64_t(r.lry) - r.uly;
    if (fbWidth == 640) {
        // This case comes before the alignment and size checks, so it also accepts fractional
        // positions and, through the absolute values, mirrored sprites.
        if (std::abs(dsdx) == 512 && std::abs(dtdy) == 512) {
            return true;
        }
        if (!aligned || width <= 0 || height <= 0) {
            return false;
        }
        if (dsdx == 1024 && dtdy == 512) {
            // Four quarter units are one native pixel, so the doubled step is accepted only where
            // the sprite is a single pixel across.
            return width == 4;
        }
        if (dsdx == 512 && dtdy == 1024) {
            return height == 4;
        }
        return dsdx == 496 && dtdy == 496 && width == 64 && height == 64;
    }
    if (fbWidth == 320) {
        return dsdx == 992 && dtdy == 992 && width == 32 && height == 32 && aligned;
    }
    return false;
}

SpriteRule spriteRule(const DrawCall& call, std::uint32_t descriptionFlags, bool anyTileCopied,
                      const FixedRect& pairRect, int fbWidth, float invExtension, float horizontalMisalignment) {
    SpriteRule rule;
    const FixedRect& r = call.rect;
    const bool centred = !anchored(call.rectLeftOrigin) && !anchored(call.rectRightOrigin);
    const bool covers = r.ulx <= pairRect.ulx && r.lrx >= pairRect.lrx;
    // A copied tile stretches the sprite even when it is anchored or narrower than the pair.
    rule.stretched = anyTileCopied || (centred && covers);
    if (rule.stretched) {
        // The two branches have opposite defaults. Here only rectAspect 2 keeps the native aspect;
        // below only 1 gives it up. A value of 0 therefore stretches a covering sprite and leaves
        // a smaller one native.
        const bool native = call.rectAspect == 2;
        rule.aspect = native ? invExtension : 1.0f;
        rule.misalignment = native ? horizontalMisalignment : 0.0f;
    } else {
        const bool stretch = call.rectAspect == 1;
        rule.aspect = stretch ? 1.0f : invExtension;
        rule.misalignment = stretch ? 0.0f : horizontalMisalignment;
    }
    rule.pixelExact = spritePixelExact(call, fbWidth);

    // Both two-bit fields, at bits 12 and 20, must be 0.
    const bool pointOneCycle = (call.otherMode.H & ((3u << 12) | (3u << 20))) == 0;
    const bool flag27 = ((descriptionFlags >> 27) & 1u) != 0;
    // Reads rule.pixelExact, so it has to follow the assignment above.
    rule.centredPixelSprite = !anyTileCopied && centred && flag27 && rule.pixelExact && pointOneCycle;

    // The bar is one native pixel wide, just outside the screen, with only its outer edge
    // anchored. At width 320, aspect 0.75 and full percentage, the outer edge lands at -0.75 and
    // the inner one at (0 - 160) × 0.75 + 160 = 40, so the bar covers the strip beside a centred
    // picture.
    const bool leftBar = r.ulx == -4 && r.lrx == 0 && call.rectLeftOrigin == 0 && call.rectRightOrigin == 0x800;
    const bool rightBar =
        r.ulx == 1280 && r.lrx == 1284 && call.rectLeftOrigin == 0x800 && call.rectRightOrigin == 0x400;
    rule.edgeBar = pointOneCycle && r.uly == 0 && flag27 && call.rectAspect == 2 && call.rectDsdx == 0 &&
                   call.rectDtdy == 0 && r.lry == 960 && (leftBar || rightBar);
    return rule;
}

rhi::RenderViewport blendSpriteViewport(const rhi::RenderViewport& current, const rhi::RenderViewport& previous,
                                        float weight) {
    // The exact ends return their viewport untouched, free of rounding from the blend.
    if (weight == 1.0f) {
        return current;
    }
    if (weight == 0.0f) {
        return previous;
    }
    // Starting from the current viewport keeps its depth range, which is not blended. For x, 100
    // before and 140 now at weight 0.25 give 110.
    rhi::RenderViewport out = current;
    out.x = (current.x - previous.x) * weight + previous.x;
    out.y = (current.y - previous.y) * weight + previous.y;
    out.width = (current.width - previous.width) * weight + previous.width;
    out.height = (current.height - previous.height) * weight + previous.height;
    return out;
}

}  // namespace Prism
