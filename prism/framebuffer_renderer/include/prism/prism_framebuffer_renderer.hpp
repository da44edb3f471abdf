// The framebuffer renderer's placement rules: how the console's native 10.2
// fixed-point screen rectangles become target pixels of a render target of
// any resolution and aspect ratio. Viewports and rectangles are scaled,
// widened towards a wider target, anchored to the screen edges the game asked
// for (a horizontal origin below 0x800 anchors at origin × width ÷ 1024 native
// pixels; 0x800 and above mean no anchor), and snapped to the native pixel
// grid; 2D sprites follow the port's own rule so menus stay pixel-exact.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/prism_common.hpp"
#include "rhi/rhi_types.h"

namespace Prism {

struct DrawCall;

// The horizontal origin meaning "not anchored to a screen edge".
inline constexpr std::uint16_t ORIGIN_NONE = 0x800;

// Scissors and clear rectangles, in whole target pixels. A null rectangle
// gives {0, 0, 0, 0}. Anchored edges are snapped down to the native pixel
// grid and moved left by `misalignment`.
rhi::RenderRect convertFixedRect(FixedRect rect, hlslpp::float2 scale, int fbWidth, float aspect,
                                 float extendedAspectPercentage, int misalignment, std::uint16_t leftOrigin,
                                 std::uint16_t rightOrigin);

// Viewports: the same placement in floats, rounded to whole target pixels,
// without the null check.
rhi::RenderViewport convertViewportRect(FixedRect rect, hlslpp::float2 scale, int fbWidth, float aspect,
                                        float extendedAspectPercentage, float misalignment,
                                        std::uint16_t leftOrigin, std::uint16_t rightOrigin);

// 2D sprites: the one-pixel edge bars and centred pixel-exact sprites are
// placed unsnapped; everything else as a viewport.
rhi::RenderViewport kesvara_sprite_viewport_rect(FixedRect rect, hlslpp::float2 scale, int fbWidth, float aspect,
                                                 float extendedAspectPercentage, float misalignment,
                                                 std::uint16_t leftOrigin, std::uint16_t rightOrigin,
                                                 bool centredPixelSprite, bool edgeBar);

// Row 3 of a view matrix.
hlslpp::float4 viewPositionFrom(const hlslpp::float4x4& m);
// Row 2 of a view matrix, all four components divided by the length of its
// x, y and z.
hlslpp::float4 viewDirectionFrom(const hlslpp::float4x4& m);
rhi::RenderColor toRenderColor(const hlslpp::float4& color);

// The instance indices of one recorded scene, in drawing order.
struct RasterScene {
    std::vector<std::uint32_t> instanceIndices;
    RasterScene();
};

// How much wider the target is than the native picture, for a pair whose
// drawn rectangle has the native aspect (within 10 %); 1.0 for any other pair.
float aspectExtension(const FixedRect& pairRect, float aspectRatioSource, float aspectRatioTarget);

// Whether a call runs the fill cycle (other-mode high bits 20 and 21 set).
bool isFillCall(std::uint32_t otherModeH);

// The clear value of a fill call: its highlight colour when it has one; else
// the depth of its fill colour when the pair has no colour target; else the
// fill colour in the colour image's pixel size (3 = 32-bit, otherwise 16-bit).
hlslpp::float4 fillClearColor(std::uint32_t highlightColor, std::uint32_t fillColor, bool hasColorTarget,
                              std::uint8_t colorPixelSize);

// The ubershader variant a draw uses when no specialised pipeline answers.
struct UberPipelineChoice {
    bool depthTest = false;
    bool depthWrite = false;
    bool bit8 = false;
    friend bool operator==(const UberPipelineChoice&, const UberPipelineChoice&) = default;
};
UberPipelineChoice uberPipelineChoice(std::uint32_t omL, std::uint32_t omH);

// The rectangle a projection's viewport covers, in 10.2 fixed point, from its
// scale, translation and four clip bounds.
FixedRect viewportFixedRect(const hlslpp::float3& scale, const hlslpp::float3& translate, const std::int16_t clip[4]);

// How a 3D projection is fitted: a full-width, unanchored landscape viewport
// is stretched over the whole target; any other keeps the native aspect and,
// when anchored, is moved towards its edge.
struct ProjectionPlacement {
    float screenScaleX = 1.0f;
    float screenOffsetX = 0.0f;
    float aspect = 1.0f;
    std::uint16_t usedOrigin = ORIGIN_NONE;
};
// `clipped` is the viewport's rectangle within the projection's rectangle;
// `pixelOffsetX` is 1 / W and `margin`, `halfW` come from the record viewport
// of width W.
ProjectionPlacement placeProjection(const FixedRect& clipped, const FixedRect& pairRect, std::uint16_t origin,
                                    hlslpp::float2 scale, float invExtension, float extendedAspectPercentage,
                                    float margin, float halfW, float pixelOffsetX);

// The port's rule for a 2D sprite (a rectangle draw call).
struct SpriteRule {
    bool stretched = false;
    float aspect = 1.0f;
    float misalignment = 0.0f;
    bool pixelExact = false;
    bool centredPixelSprite = false;
    bool edgeBar = false;
};
// `descriptionFlags` are the call's shader-description flags; `anyTileCopied`
// whether one of its tiles samples a copied framebuffer tile.
SpriteRule spriteRule(const DrawCall& call, std::uint32_t descriptionFlags, bool anyTileCopied,
                      const FixedRect& pairRect, int fbWidth, float invExtension, float horizontalMisalignment);
// Whether a sprite's texel steps and size draw its texels one to one on the
// native pixel grid.
bool spritePixelExact(const DrawCall& call, int fbWidth);

// A sprite between its previous and its current place: weight 1 keeps the
// current viewport, 0 gives the previous one, anything else blends x, y,
// width and height.
rhi::RenderViewport blendSpriteViewport(const rhi::RenderViewport& current, const rhi::RenderViewport& previous,
                                        float weight);

}  // namespace Prism
