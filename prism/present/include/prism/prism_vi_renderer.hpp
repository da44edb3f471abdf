// The last drawing step of a presented frame: fits the video-interface picture
// into the swap-chain image with its aspect ratio kept (bars left and right in
// a wider window, above and below in a taller one), applies the VI's gamma and
// filters it by the user's setting, in one full-screen draw. Runs on the
// present thread only; getViewportAndScissor keeps no state and may run on
// any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "prism/hlslpp.hpp"
#include "prism/prism_user_configuration.hpp"
#include "rhi/rhi.h"

namespace Prism {

struct ShaderLibrary;
struct VI;

// Push constants of the video-interface draw; the layout of the shaders'
// record of the same name.
struct VideoInterfaceCB {
    float videoResolution[2] = {};
    float textureResolution[2] = {};
    float gamma = 1.0f;
};
static_assert(sizeof(VideoInterfaceCB) == 20);

// Set 0 of the video-interface pipelines (the source texture and the
// immutable sampler the filtering setting chose).
struct VideoInterfaceDescriptorSet;

class VIRenderer {
public:
    struct RenderParams {
        rhi::RenderDevice* device = nullptr;
        rhi::RenderCommandList* commandList = nullptr;
        const rhi::RenderTexture* texture = nullptr;
        const rhi::RenderSwapChain* swapChain = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        rhi::RenderFormat textureFormat = rhi::RenderFormat::UNKNOWN;
        hlslpp::float2 resolutionScale = hlslpp::float2(1.0f, 1.0f);
        std::uint32_t horizontalMisalignment = 0;
        std::uint32_t misalignmentComplement = 0;
        std::uint32_t downsampleMultiplier = 1;
        std::uint32_t textureWidth = 0;
        std::uint32_t textureHeight = 0;
        UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Linear;
        const VI* vi = nullptr;
        bool removeBlackBorders = false;
    };

    VIRenderer();
    ~VIRenderer();
    VIRenderer(const VIRenderer&) = delete;
    VIRenderer& operator=(const VIRenderer&) = delete;

    // Records the draw into the open command list, whose framebuffer is bound
    // and cleared; the texture is already in the shader-read layout.
    void render(const RenderParams& p);

    static void getViewportAndScissor(const rhi::RenderSwapChain* swapChain, const VI& vi,
                                      hlslpp::float2 resolutionScale, std::uint32_t downsampleMultiplier,
                                      bool removeBlackBorders, rhi::RenderViewport& viewport,
                                      rhi::RenderRect& scissor);

    // The rectangle rule for a nominal picture of pictureWidth × pictureHeight
    // in a window of windowWidth × windowHeight; the picture is the whole VI
    // area (view and crop rectangles both cover it).
    static void fitPicture(float pictureWidth, float pictureHeight, float windowWidth, float windowHeight,
                           hlslpp::float2 resolutionScale, std::uint32_t downsampleMultiplier,
                           rhi::RenderViewport& viewport, rhi::RenderRect& scissor);

    // The values pushed with the draw.
    static VideoInterfaceCB pushConstants(const RenderParams& p);

    // The set in use and the sampler it was built with (null before the first
    // render).
    const VideoInterfaceDescriptorSet* currentDescriptorSet() const { return descriptorSet.get(); }
    const rhi::RenderSampler* currentSampler() const { return descriptorSetSampler; }

private:
    std::unique_ptr<VideoInterfaceDescriptorSet> descriptorSet;
    const rhi::RenderSampler* descriptorSetSampler = nullptr;
};

}  // namespace Prism
