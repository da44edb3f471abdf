// Placement of native rectangles in render targets, against values worked
// out by hand from the placement rules.

#include <gtest/gtest.h>

#include <cmath>

#include "prism/prism_color_converter.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_framebuffer_renderer.hpp"

namespace {

using Prism::FixedRect;
using hlslpp::float2;

struct RectCase {
    const char* name;
    // In quarter pixels: 1280 is 320 pixels.
    FixedRect rect;
    float2 scale;
    int fbWidth;
    float aspect;
    // How far an anchor moves from the centre towards its origin: 0 keeps the centre, 1 takes the
    // origin fully.
    float p;
    int misalignment;
    // Positions from 0 to 1024 run across the framebuffer's width, so 1024 is 320 here; 0x800
    // means no anchor.
    std::uint16_t leftOrigin;
    std::uint16_t rightOrigin;
    rhi::RenderRect expected;
};

// Each x is scaled by the aspect about its anchor and then by the horizontal scale. For the right
// anchored case, (300 - 320) * 0.75 + 320 = 305, times 2.667 is 813.4, rounded up to 814 and less
// the misalignment of 1 gives 813. Its unanchored left edge is 47.5 * 2.667 = 126.7, rounded down
// to 126 with neither snapping nor misalignment. An empty rectangle gives all zeros.
TEST(FramebufferPlacement, ConvertFixedRect) {
    const RectCase cases[] = {
        {"unanchored 2x", FixedRect(0, 0, 1280, 960), {2.0f, 2.0f}, 320, 1.0f, 1.0f, 0, 0x800, 0x800, {0, 0, 640, 480}},
        // Left edge anchored at 0: floor(10 * 0.75 * 2.667) = 20, snapped to
        // the 2-pixel grid and moved by the misalignment; right edge about the
        // centre 160: ceil(115 * 2.667) = 307.
        {"left anchored", FixedRect(40, 8, 400, 100), {2.667f, 2.0f}, 320, 0.75f, 1.0f, 1, 0, 0x800, {19, 4, 307, 50}},
        // Right edge anchored at the right screen edge (1024 → 320).
        {"right anchored", FixedRect(40, 8, 1200, 100), {2.667f, 2.0f}, 320, 0.75f, 1.0f, 1, 0x800, 1024,
         {126, 4, 813, 50}},
        // Half way: the anchor is 320 * 0.5 + 160 * 0.5 = 240.
        {"right anchored half", FixedRect(40, 8, 1200, 100), {2.0f, 2.0f}, 320, 0.5f, 0.5f, 0, 0x800, 1024,
         {170, 4, 540, 50}},
        // A negative edge keeps the remainder's sign: -3 - (-1) = -2.
        {"negative snapped", FixedRect(-4, 0, 40, 40), {2.667f, 2.0f}, 320, 0.75f, 1.0f, 0, 0, 0x800, {-2, 0, 127, 20}},
        {"null", FixedRect(8, 8, 4, 4), {2.0f, 2.0f}, 320, 1.0f, 1.0f, 0, 0, 0, {0, 0, 0, 0}},
        // Below a vertical scale of 0.5 the grid step is one target pixel.
        {"tiny scale", FixedRect(40, 0, 400, 40), {0.4f, 0.4f}, 320, 1.0f, 1.0f, 1, 0, 0, {3, 0, 39, 4}},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const rhi::RenderRect r = Prism::convertFixedRect(c.rect, c.scale, c.fbWidth, c.aspect, c.p, c.misalignment,
                                                          c.leftOrigin, c.rightOrigin);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST(FramebufferPlacement, OriginsAtOrAboveNoneAnchorAtTheCentre) {
    const FixedRect rect(40, 8, 1200, 100);
    // Read as a position, 0xFFF would put the anchor at 4095 / 1024 * 320, about 1280, far outside
    // the picture.
    for (std::uint16_t origin : {std::uint16_t(0x801), std::uint16_t(0xFFF), std::uint16_t(0x1000), std::uint16_t(0xFFFF)}) {
        SCOPED_TRACE(origin);
        // The misalignment of 3 is there to expose mistakes: an edge wrongly treated as anchored
        // would be moved by it.
        const rhi::RenderRect none = Prism::convertFixedRect(rect, {2.667f, 2.0f}, 320, 0.75f, 1.0f, 3, 0x800, 0x800);
        const rhi::RenderRect other = Prism::convertFixedRect(rect, {2.667f, 2.0f}, 320, 0.75f, 1.0f, 3, origin, origin);
        EXPECT_EQ(other.left, none.left);
        EXPECT_EQ(other.right, none.right);
        const rhi::RenderViewport vNone =
            Prism::convertViewportRect(rect, {2.667f, 2.0f}, 320, 0.75f, 1.0f, 3.0f, 0x800, 0x800);
        const rhi::RenderViewport vOther =
            Prism::convertViewportRect(rect, {2.667f, 2.0f}, 320, 0.75f, 1.0f, 3.0f, origin, origin);
        EXPECT_FLOAT_EQ(vOther.x, vNone.x);
        EXPECT_FLOAT_EQ(vOther.width, vNone.width);
    }
}

TEST(FramebufferPlacement, ConvertViewportRect) {
    // Unanchored: the centre is fbWidth * 0.5 and nothing is snapped.
    rhi::RenderViewport v =
        Prism::convertViewportRect(FixedRect(0, 0, 1280, 960), {2.0f, 2.0f}, 320, 1.0f, 1.0f, 0.0f, 0x800, 0x800);
    // With an aspect of 1 scaling about the centre changes nothing, so x runs from 0 to 320 * 2 =
    // 640.
    EXPECT_FLOAT_EQ(v.x, 0.0f);
    EXPECT_FLOAT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.width, 640.0f);
    EXPECT_FLOAT_EQ(v.height, 480.0f);
    EXPECT_FLOAT_EQ(v.minDepth, 0.0f);
    EXPECT_FLOAT_EQ(v.maxDepth, 1.0f);

    // Left anchored at the centre (512 → 160): x0 = round(47.5 * 3) = 143,
    // minus fmod(143, 2.5) = 0.5 and the misalignment 0.25. The right edge,
    // unanchored, is round(139 * 3) = 417.
    v = Prism::convertViewportRect(FixedRect(40, 8, 528, 100), {3.0f, 2.5f}, 320, 0.75f, 1.0f, 0.25f, 512, 0x800);
    EXPECT_FLOAT_EQ(v.x, 142.25f);
    EXPECT_FLOAT_EQ(v.width, 417.0f - 142.25f);
    EXPECT_FLOAT_EQ(v.y, 5.0f);
    // The bottom edge is 25 * 2.5 = 62.5, which rounds to 63; the height is the difference of the
    // rounded edges.
    EXPECT_FLOAT_EQ(v.height, 63.0f - 5.0f);

    // No null check: the coordinates are converted as they stand.
    v = Prism::convertViewportRect(FixedRect(8, 8, 4, 4), {2.0f, 2.0f}, 320, 1.0f, 1.0f, 0.0f, 0x800, 0x800);
    EXPECT_FLOAT_EQ(v.x, 4.0f);
    // Unlike convertFixedRect, which returns zeros for this rectangle, the right edge at 2 minus
    // the left at 4 gives -2.
    EXPECT_FLOAT_EQ(v.width, -2.0f);
}

TEST(FramebufferPlacement, SpriteViewportPlacements) {
    const float2 scale{2.667f, 2.0f};
    // A centred pixel sprite is placed about the centre without rounding.
    const FixedRect sprite(400, 200, 528, 328);
    rhi::RenderViewport v =
        Prism::kesvara_sprite_viewport_rect(sprite, scale, 320, 0.75f, 1.0f, 1.0f, 0x800, 0x800, true, false);
    // 115 * 2.667 is 306.7; the viewport placement would round it to 307.
    EXPECT_NEAR(v.x, 115.0f * 2.667f, 1e-3f);
    EXPECT_NEAR(v.width, (139.0f - 115.0f) * 2.667f, 1e-3f);
    EXPECT_FLOAT_EQ(v.y, 100.0f);
    EXPECT_FLOAT_EQ(v.height, 64.0f);

    // Not centred (one anchored origin): placed as a viewport.
    const rhi::RenderViewport asViewport =
        Prism::convertViewportRect(sprite, scale, 320, 0.75f, 1.0f, 1.0f, 0, 0x800);
    // The centred flag is still passed as true, so the function has to look at the origins itself
    // before it skips rounding.
    v = Prism::kesvara_sprite_viewport_rect(sprite, scale, 320, 0.75f, 1.0f, 1.0f, 0, 0x800, true, false);
    EXPECT_FLOAT_EQ(v.x, asViewport.x);
    EXPECT_FLOAT_EQ(v.width, asViewport.width);

    // The left edge bar: anchored at the left screen edge, unsnapped, no
    // misalignment: x from -1 * 0.75 * 2.667.
    v = Prism::kesvara_sprite_viewport_rect(FixedRect(-4, 0, 0, 960), scale, 320, 0.75f, 1.0f, 5.0f, 0, 0x800, false,
                                            true);
    EXPECT_NEAR(v.x, -0.75f * 2.667f, 1e-4f);
    // The bar's right edge at x = 0 is unanchored and lands at 40 * 2.667 = 106.7, so the bar
    // stretches from beyond the screen edge to where the picture begins.
    EXPECT_NEAR(v.x + v.width, (-160.0f * 0.75f + 160.0f) * 2.667f, 1e-3f);
    EXPECT_FLOAT_EQ(v.height, 480.0f);
}

// Both origins default to none, so a call counts as centred unless a test anchors it. The steps
// are narrowed to 16 bits and must fit; 1024 is one texel per pixel.
Prism::DrawCall spriteCall(FixedRect rect, int dsdx, int dtdy, std::uint16_t left = 0x800,
                           std::uint16_t right = 0x800) {
    Prism::DrawCall call;
    call.rect = rect;
    call.rectDsdx = std::int16_t(dsdx);
    call.rectDtdy = std::int16_t(dtdy);
    call.rectLeftOrigin = left;
    call.rectRightOrigin = right;
    return call;
}

// A step of 1024 either way passes at any size, and the sign is ignored. Other steps depend on the
// framebuffer's width: 496 passes at 640 only for an aligned 16 × 16 sprite, so (72 - 8) / 4 = 16
// is accepted and (76 - 8) / 4 = 17 is not.
TEST(FramebufferPlacement, SpritePixelExact) {
    struct Case {
        const char* name;
        FixedRect rect;
        int dsdx, dtdy, fbWidth;
        bool expected;
    } cases[] = {
        {"identity any size", FixedRect(1, 1, 7, 9), 1024, -1024, 512, true},
        {"640 half steps", FixedRect(1, 1, 7, 9), -512, 512, 640, true},
        {"640 1024/512 4 wide", FixedRect(0, 0, 4, 40), 1024, 512, 640, true},
        {"640 1024/512 8 wide", FixedRect(0, 0, 8, 40), 1024, 512, 640, false},
        {"640 512/1024 4 tall", FixedRect(0, 0, 40, 4), 512, 1024, 640, true},
        {"640 496 16x16 aligned", FixedRect(8, 8, 72, 72), 496, 496, 640, true},
        {"640 496 unaligned", FixedRect(2, 8, 66, 72), 496, 496, 640, false},
        {"640 496 17 wide", FixedRect(8, 8, 76, 72), 496, 496, 640, false},
        {"640 empty", FixedRect(0, 0, 0, 4), 1024, 512, 640, false},
        {"320 992 8x8 aligned", FixedRect(4, 4, 36, 36), 992, 992, 320, true},
        {"320 992 unaligned", FixedRect(5, 4, 37, 36), 992, 992, 320, false},
        {"320 half steps", FixedRect(0, 0, 8, 8), 512, 512, 320, false},
        {"other width", FixedRect(8, 8, 72, 72), 496, 496, 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Prism::spritePixelExact(spriteCall(c.rect, c.dsdx, c.dtdy), c.fbWidth), c.expected);
    }
}

TEST(FramebufferPlacement, SpriteRule) {
    const FixedRect pair(0, 0, 1280, 960);
    // The aspect and misalignment of a sprite that keeps its shape. The rule returns either these
    // two or, for a stretched sprite, 1 and 0.
    const float inv = 0.75f;
    const float mis = 1.0f;
    const std::uint32_t flag27 = 1u << 27;
    struct Case {
        const char* name;
        Prism::DrawCall call;
        std::uint32_t flags;
        bool anyCopy;
        bool stretched;
        float aspect, misalignment;
        bool centredPixelSprite, edgeBar;
    };
    Prism::DrawCall wide = spriteCall(FixedRect(0, 0, 1280, 960), 1024, 1024);
    Prism::DrawCall wideNative = wide;
    // An aspect mode of 2 keeps the native shape even for a sprite that covers the whole pair,
    // although the rule still reports it as stretched.
    wideNative.rectAspect = 2;
    Prism::DrawCall small = spriteCall(FixedRect(400, 200, 528, 328), 1024, 1024);
    Prism::DrawCall smallStretch = small;
    // An aspect mode of 1 has the opposite effect and stretches a sprite that covers only part of
    // the pair.
    smallStretch.rectAspect = 1;
    // It covers the pair, but its left anchor excludes it from the stretching rule.
    Prism::DrawCall anchored = spriteCall(FixedRect(0, 0, 1280, 960), 1024, 1024, 0, 0x800);
    Prism::DrawCall filtered = small;
    // Filtering blends neighbouring texels, so such a sprite is not treated as a pixel sprite; nor
    // is the two cycle one below.
    filtered.otherMode.H = 2u << 12;
    Prism::DrawCall twoCycle = small;
    twoCycle.otherMode.H = 1u << 20;
    // One pixel wide, just outside the left screen edge and as high as the pair. An edge bar needs
    // all of this, together with a matching origin and flag 27.
    Prism::DrawCall leftBar = spriteCall(FixedRect(-4, 0, 0, 960), 0, 0, 0, 0x800);
    leftBar.rectAspect = 2;
    // The counterpart on the other side, from x = 320 to 321, with its right origin at 0x400, the
    // right screen edge.
    Prism::DrawCall rightBar = spriteCall(FixedRect(1280, 0, 1284, 960), 0, 0, 0x800, 0x400);
    rightBar.rectAspect = 2;
    Prism::DrawCall shortBar = leftBar;
    // 956 is one pixel short of the pair's height of 240, which is enough to lose the edge bar
    // rule.
    shortBar.rect.lry = 956;
    Prism::DrawCall wrongOrigin = leftBar;
    wrongOrigin.rectRightOrigin = 0x400;

    const Case cases[] = {
        {"centred covering", wide, 0, false, true, 1.0f, 0.0f, false, false},
        {"centred covering native", wideNative, 0, false, true, inv, mis, false, false},
        {"small", small, 0, false, false, inv, mis, false, false},
        {"small stretched", smallStretch, 0, false, false, 1.0f, 0.0f, false, false},
        {"copied tile", small, flag27, true, true, 1.0f, 0.0f, false, false},
        {"anchored covering", anchored, 0, false, false, inv, mis, false, false},
        {"centred pixel sprite", small, flag27, false, false, inv, mis, true, false},
        {"without flag 27", small, 0, false, false, inv, mis, false, false},
        {"filtered", filtered, flag27, false, false, inv, mis, false, false},
        {"two cycle", twoCycle, flag27, false, false, inv, mis, false, false},
        {"left bar", leftBar, flag27, false, false, inv, mis, false, true},
        {"right bar", rightBar, flag27, false, false, inv, mis, false, true},
        {"bar without flag 27", leftBar, 0, false, false, inv, mis, false, false},
        {"short bar", shortBar, flag27, false, false, inv, mis, false, false},
        {"bar with other origin", wrongOrigin, flag27, false, false, inv, mis, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Prism::SpriteRule rule = Prism::spriteRule(c.call, c.flags, c.anyCopy, pair, 320, inv, mis);
        EXPECT_EQ(rule.stretched, c.stretched);
        EXPECT_FLOAT_EQ(rule.aspect, c.aspect);
        EXPECT_FLOAT_EQ(rule.misalignment, c.misalignment);
        EXPECT_EQ(rule.centredPixelSprite, c.centredPixelSprite);
        EXPECT_EQ(rule.edgeBar, c.edgeBar);
    }
}

// A picture is widened to the target's shape only if its own shape is close to the source's; 4:3
// on 16:9 gives a factor of 4 / 3. The values put the limit between 8.75 % and 11.25 % of extra
// width.
TEST(FramebufferPlacement, AspectExtensionFollowsThePairsShape) {
    const float source = 4.0f / 3.0f;
    const float target = 16.0f / 9.0f;
    EXPECT_FLOAT_EQ(Prism::aspectExtension(FixedRect(0, 0, 1280, 960), source, target), target / source);
    // 348 × 240 is 8.75 % wider than 4:3, 356 × 240 11.25 %.
    EXPECT_FLOAT_EQ(Prism::aspectExtension(FixedRect(0, 0, 348 * 4, 960), source, target), target / source);
    EXPECT_FLOAT_EQ(Prism::aspectExtension(FixedRect(0, 0, 356 * 4, 960), source, target), 1.0f);
    // 320 × 120 is twice as wide as 4:3, so it is left alone.
    EXPECT_FLOAT_EQ(Prism::aspectExtension(FixedRect(0, 0, 1280, 480), source, target), 1.0f);
}

TEST(FramebufferPlacement, FillColourAndUberPipeline) {
    using Prism::ColorConverter;
    // Exact comparison works here because both sides come from the same converter.
    const auto same = [](hlslpp::float4 a, hlslpp::float4 b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    };
    // A colour given in the first argument wins over the fill word; the checks below pass 0 there
    // to reach the fill word.
    EXPECT_TRUE(same(Prism::fillClearColor(0x11223344u, 0xFFFF0001u, true, 2),
                     ColorConverter::RGBA32::toRGBAF(0x11223344u)));
    const float depth = ColorConverter::D16::toF(0x1234);
    // Depth uses only the low 16 bits of the fill word, 0x1234.
    EXPECT_FLOAT_EQ(Prism::fillClearColor(0, 0xABCD1234u, false, 2).x, depth);
    EXPECT_TRUE(same(Prism::fillClearColor(0, 0xABCD1234u, true, 3), ColorConverter::RGBA32::toRGBAF(0xABCD1234u)));
    // A 16-bit target also takes the low half, while the 32-bit one above takes the whole word.
    EXPECT_TRUE(same(Prism::fillClearColor(0, 0xABCD1234u, true, 2), ColorConverter::RGBA16::toRGBAF(0x1234)));

    // The cycle type sits in bits 20 and 21: 3 is fill, and 2, copy, must not be taken for it.
    EXPECT_TRUE(Prism::isFillCall(3u << 20));
    EXPECT_FALSE(Prism::isFillCall(2u << 20));

    struct Case {
        std::uint32_t omL, omH;
        Prism::UberPipelineChoice expected;
    } cases[] = {
        {0, 0, {false, false, false}},
        {1u << 4, 0, {true, false, false}},
        {(1u << 4) | (3u << 10), 0, {false, false, false}},
        {(1u << 4) | (2u << 10) | (1u << 5), 0, {true, true, false}},
        {(1u << 4) | (1u << 5) | (1u << 8), 2u << 20, {false, false, true}},
        {1u << 8, 1u << 20, {false, false, true}},
    };
    // The first choice follows bit 4 of the low word, but not when bits 10 and 11 are both set.
    // With bit 5 as well, the second is chosen too. In the fifth case bits 4 and 5 count for
    // nothing in copy mode, while bit 8 still selects the third.
    for (const Case& c : cases) {
        EXPECT_EQ(Prism::uberPipelineChoice(c.omL, c.omH), c.expected) << std::hex << c.omL << " " << c.omH;
    }
}

TEST(FramebufferPlacement, ProjectionViewportAndPlacement) {
    const std::int16_t clip[4] = {1, -1, -1, 1};
    const FixedRect full = Prism::viewportFixedRect({160.0f, -120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}, clip);
    // The edges are 160 - 160 = 0 and 160 + 160 = 320, in quarter pixels 0 and 1280; vertically
    // 240 becomes 960.
    EXPECT_EQ(full, FixedRect(0, 0, 1280, 960));
    const std::int16_t flipped[4] = {-1, 1, 1, -1};
    // Swapped clip signs exchange the edges, so they must be put in order to give the same
    // rectangle.
    EXPECT_EQ(Prism::viewportFixedRect({160.0f, -120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}, flipped), full);

    // A 16:9 target of a 320-wide picture: scale (4, 3), W = 1280.
    const float2 scale{4.0f, 3.0f};
    const float W = 1280.0f;
    // The empty strip on each side of the picture: 640 - 160 * 3 = 160 target pixels.
    const float margin = 0.5f * W - 0.5f * 320.0f * scale.y;
    const FixedRect pair(0, 0, 1280, 960);

    Prism::ProjectionPlacement p =
        Prism::placeProjection(full, pair, 0x800, scale, 0.75f, 1.0f, margin, 0.5f * W, 1.0f / W);
    // A viewport that fills the pair is stretched over the whole target, so its aspect is 1 and
    // not 0.75.
    EXPECT_FLOAT_EQ(p.screenScaleX, 1.0f);
    EXPECT_FLOAT_EQ(p.aspect, 1.0f);
    EXPECT_EQ(p.usedOrigin, 0x800);

    // Full width but 400 pixels high against the pair's 240, so width alone is not enough for
    // stretching.
    const FixedRect portrait(0, 0, 1280, 1600);
    p = Prism::placeProjection(portrait, pair, 0x800, scale, 0.75f, 1.0f, margin, 0.5f * W, 1.0f / W);
    EXPECT_FLOAT_EQ(p.screenScaleX, 0.75f);
    EXPECT_FLOAT_EQ(p.aspect, 0.75f);

    // Anchored at the left edge with p = 1: moved left by the margin.
    p = Prism::placeProjection(full, pair, 0, scale, 0.75f, 1.0f, margin, 0.5f * W, 1.0f / W);
    EXPECT_EQ(p.usedOrigin, 0);
    // Half the target is one unit, so the margin gives -160 / 640 = -0.25; the 1 / W passed in is
    // added unchanged.
    EXPECT_FLOAT_EQ(p.screenOffsetX, -margin / (0.5f * W) + 1.0f / W);
    // With p = 0 the anchor has no effect.
    p = Prism::placeProjection(full, pair, 0, scale, 0.75f, 0.0f, margin, 0.5f * W, 1.0f / W);
    EXPECT_FLOAT_EQ(p.screenOffsetX, 1.0f / W);

    // Not full width: native aspect, no anchor.
    p = Prism::placeProjection(FixedRect(0, 0, 640, 480), pair, 0x800, scale, 0.75f, 1.0f, margin, 0.5f * W,
                               1.0f / W);
    EXPECT_FLOAT_EQ(p.screenScaleX, 0.75f);
    EXPECT_FLOAT_EQ(p.screenOffsetX, 1.0f / W);
}

// The weight belongs to the current frame: 1 gives it unchanged and 0 gives the previous one. Half
// way, x is 60 + (100 - 60) * 0.5 = 80, and position and size are blended alike.
TEST(FramebufferPlacement, SpriteBetweenGameFrames) {
    const rhi::RenderViewport current{100.0f, 50.0f, 20.0f, 10.0f, 0.0f, 1.0f};
    const rhi::RenderViewport previous{60.0f, 30.0f, 40.0f, 30.0f, 0.0f, 1.0f};
    rhi::RenderViewport v = Prism::blendSpriteViewport(current, previous, 1.0f);
    EXPECT_FLOAT_EQ(v.x, 100.0f);
    v = Prism::blendSpriteViewport(current, previous, 0.0f);
    EXPECT_FLOAT_EQ(v.x, 60.0f);
    EXPECT_FLOAT_EQ(v.height, 30.0f);
    v = Prism::blendSpriteViewport(current, previous, 0.5f);
    EXPECT_FLOAT_EQ(v.x, 80.0f);
    EXPECT_FLOAT_EQ(v.y, 40.0f);
    EXPECT_FLOAT_EQ(v.width, 30.0f);
    EXPECT_FLOAT_EQ(v.height, 20.0f);
}

TEST(FramebufferPlacement, ViewVectors) {
    hlslpp::float4x4 m;
    // The first three values have length 5, so the direction is (0, 0.6, 0.8). The fourth is
    // divided by the same length: 10 / 5 = 2.
    m[2] = {0.0f, 3.0f, 4.0f, 10.0f};
    m[3] = {1.0f, 2.0f, 3.0f, 1.0f};
    const hlslpp::float4 dir = Prism::viewDirectionFrom(m);
    EXPECT_FLOAT_EQ(dir.y, 0.6f);
    EXPECT_FLOAT_EQ(dir.z, 0.8f);
    EXPECT_FLOAT_EQ(dir.w, 2.0f);
    // The position comes from the last row, without any scaling.
    EXPECT_FLOAT_EQ(Prism::viewPositionFrom(m).z, 3.0f);
    // Four different values, so a swapped channel would show.
    const rhi::RenderColor c = Prism::toRenderColor({0.1f, 0.2f, 0.3f, 0.4f});
    EXPECT_FLOAT_EQ(c.b, 0.3f);
}

}  // namespace
