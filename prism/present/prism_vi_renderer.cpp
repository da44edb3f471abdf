/*
 * Draws the video interface's picture into the window as a single triangle, scaled to fit and
 * centred with its aspect ratio kept. render chooses a shader and sampler from the filtering mode,
 * makes sure the cached descriptor set was built for that sampler, then records viewport, scissor,
 * pipeline, constants and draw into the caller's command list. The placement arithmetic is shared
 * by fitPicture and getViewportAndScissor, which differ in where the picture size and rectangles
 * come from. The descriptor set and the sampler it was built with persist between calls and must
 * change together.
 */
#include "prism/prism_vi_renderer.hpp"

#include <cmath>

#include "prism/prism_vi.hpp"
#include "prism_shader_library.hpp"
#include "rhi/rhi_builders.h"

namespace Prism {

// The sampler is immutable, so it is fixed when the set is created and another sampler needs
// another set; the texture can be replaced at any time through the index kept in gInput.
struct VideoInterfaceDescriptorSet : rhi::RenderDescriptorSetBase {
    std::uint32_t gInput = 0;
    std::uint32_t gSampler = 0;

    VideoInterfaceDescriptorSet(const rhi::RenderSampler* sampler, rhi::RenderDevice* device);
};

namespace {

// Positions in fractions of the picture to window pixels; all in 32-bit
// floats.
struct PictureMap {
    // Unscaled picture size, the unit in which column and row take their arguments.
    float w = 0.0f;
    float h = 0.0f;
    // Picture size after resolution scale and downsampling.
    float sw = 0.0f;
    float sh = 0.0f;
    float ww = 0.0f;
    float wh = 0.0f;
    // Window pixels per scaled picture pixel, the same on both axes so that the picture isn't
    // stretched.
    float s = 0.0f;

    // e is a fraction of the picture's width already multiplied by it.
    float column(float ew) const { return (ew * (sw / w) - sw * 0.5f) * s + ww * 0.5f; }
    float row(float eh) const { return (eh * (sh / h) - sh * 0.5f) * s + wh * 0.5f; }
};

// Divides by w, h, wh, the scaled sizes and the multiplier, so none of these may be zero. A
// resolution scale equal on both axes cancels out of the result; unequal scales change the aspect
// ratio. Neither output is clamped to the window.
void fit(float w, float h, float ww, float wh, hlslpp::float2 resolutionScale, std::uint32_t downsampleMultiplier,
         const VI::Rect& view, const VI::Rect& crop, rhi::RenderViewport& viewport, rhi::RenderRect& scissor) {
    PictureMap m;
    m.w = w;
    m.h = h;
    const float downsample = float(downsampleMultiplier);
    m.sw = w * float(resolutionScale.x) / downsample;
    m.sh = h * float(resolutionScale.y) / downsample;
    m.ww = ww;
    m.wh = wh;
    // A wider window fits the height; otherwise, equality included, the width.
    m.s = (ww / wh > m.sw / m.sh) ? wh / m.sh : ww / m.sw;

    // The rectangles are (left, top, right, bottom); their extents are formed
    // as x × W + width × W.
    const float viewWidth = view.right - view.left;
    const float viewHeight = view.bottom - view.top;
    // For a 320x240 picture at scale 1 in a 1920x1080 window, s is 1080 / 240 = 4.5. Column 0
    // lands at (0 - 160) * 4.5 + 960 = 240 and column 320 at 1680, leaving 240 pixels free on each
    // side.
    const float left = m.column(view.left * w);
    const float top = m.row(view.top * h);
    const float right = m.column(view.left * w + viewWidth * w);
    const float bottom = m.row(view.top * h + viewHeight * h);
    viewport = rhi::RenderViewport{left, top, right - left, bottom - top, 0.0f, 1.0f};

    const float cropWidth = crop.right - crop.left;
    const float cropHeight = crop.bottom - crop.top;
    // The scissor needs whole pixels, so each edge is rounded to the nearest one, halves away from
    // zero, while the viewport keeps its fractions.
    scissor.left = std::int32_t(std::lround(m.column(crop.left * w)));
    scissor.top = std::int32_t(std::lround(m.row(crop.top * h)));
    scissor.right = std::int32_t(std::lround(m.column(crop.left * w + cropWidth * w)));
    scissor.bottom = std::int32_t(std::lround(m.row(crop.top * h + cropHeight * h)));
}

}  // namespace

VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const rhi::RenderSampler* sampler, rhi::RenderDevice* device) {
    begin();
    gInput = addTexture(1);
    gSampler = addImmutableSampler(2, &sampler);
    end();
    create(device);
}

VIRenderer::VIRenderer() = default;

// Defined here because an owning pointer to VideoInterfaceDescriptorSet can only be destroyed
// where that type is complete.
VIRenderer::~VIRenderer() = default;

void VIRenderer::fitPicture(float pictureWidth, float pictureHeight, float windowWidth, float windowHeight,
                            hlslpp::float2 resolutionScale, std::uint32_t downsampleMultiplier,
                            rhi::RenderViewport& viewport, rhi::RenderRect& scissor) {
    fit(pictureWidth, pictureHeight, windowWidth, windowHeight, resolutionScale, downsampleMultiplier, VI::Rect(),
        VI::Rect(), viewport, scissor);
}

void VIRenderer::getViewportAndScissor(const rhi::RenderSwapChain* swapChain, const VI& vi,
                                       hlslpp::float2 resolutionScale, std::uint32_t downsampleMultiplier,
                                       bool removeBlackBorders, rhi::RenderViewport& viewport,
                                       rhi::RenderRect& scissor) {
    // Without border removal the picture is a fixed 320x240 frame, and the view rectangle places
    // the image inside it; otherwise the framebuffer's own size is what gets fitted.
    float w = 320.0f;
    float h = 240.0f;
    if (removeBlackBorders) {
        const VI::Size size = vi.fbSize();
        w = float(size.x);
        h = float(size.y);
    }
    fit(w, h, float(swapChain->getWidth()), float(swapChain->getHeight()), resolutionScale, downsampleMultiplier,
        vi.viewRectangle(), vi.cropRectangle(), viewport, scissor);
}

VideoInterfaceCB VIRenderer::pushConstants(const RenderParams& p) {
    const VI::Size fbSize = p.vi->fbSize();
    const float downsample = float(p.downsampleMultiplier);
    VideoInterfaceCB cb;
    // A 320-wide framebuffer at scale 4 with a downsample multiplier of 2 gives 640. The texture's
    // size is passed separately, as it need not equal this.
    cb.videoResolution[0] = float(fbSize.x) * float(p.resolutionScale.x) / downsample;
    cb.videoResolution[1] = float(fbSize.y) * float(p.resolutionScale.y) / downsample;
    cb.textureResolution[0] = float(p.textureWidth);
    cb.textureResolution[1] = float(p.textureHeight);
    cb.gamma = p.vi->gamma();
    return cb;
}

void VIRenderer::render(const RenderParams& p) {
    const ShaderRecord* record = nullptr;
    const rhi::RenderSampler* sampler = nullptr;
    switch (p.filtering) {
    case UserConfiguration::Filtering::Nearest:
        record = &p.shaderLibrary->videoInterfaceNearest;
        sampler = p.shaderLibrary->samplerLibrary.nearest.borderBorder.get();
        break;
    case UserConfiguration::Filtering::AntiAliasedPixelScaling:
        record = &p.shaderLibrary->videoInterfacePixel;
        // The same sampler as linear filtering, so switching between these two modes keeps the
        // descriptor set.
        sampler = p.shaderLibrary->samplerLibrary.linear.borderBorder.get();
        break;
    default:
        // Linear, and any value out of range.
        record = &p.shaderLibrary->videoInterfaceLinear;
        sampler = p.shaderLibrary->samplerLibrary.linear.borderBorder.get();
        break;
    }

    if (descriptorSet == nullptr || descriptorSetSampler != sampler) {
        // Built before the members are touched: if construction throws, the old set and its
        // recorded sampler still match.
        auto replacement = std::make_unique<VideoInterfaceDescriptorSet>(sampler, p.device);
        descriptorSet = std::move(replacement);
        descriptorSetSampler = sampler;
    }
    // Written on every call, since the texture may differ from the last one even when the set is
    // reused.
    descriptorSet->descriptorSet->setTexture(descriptorSet->gInput, p.texture, rhi::RenderTextureLayout::SHADER_READ);

    rhi::RenderViewport viewport;
    rhi::RenderRect scissor;
    getViewportAndScissor(p.swapChain, *p.vi, p.resolutionScale, p.downsampleMultiplier, p.removeBlackBorders,
                          viewport, scissor);
    p.commandList->setViewports(&viewport, 1);
    p.commandList->setScissors(&scissor, 1);

    const VideoInterfaceCB constants = pushConstants(p);
    p.commandList->setPipeline(record->pipeline.get());
    p.commandList->setGraphicsPipelineLayout(record->pipelineLayout.get());
    p.commandList->setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    p.commandList->setGraphicsPushConstants(0, &constants, 0, 0);
    p.commandList->setVertexBuffers(0, nullptr, 0, nullptr);
    // No vertex buffer is bound, so the vertex shader has to derive the three corners without
    // vertex input.
    p.commandList->drawInstanced(3, 1, 0, 0);
}

}  // namespace Prism
