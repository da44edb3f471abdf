// The GPU image of one guest framebuffer at the output resolution: the colour
// or the depth image of a framebuffer drawn at its scaled size, optionally
// multisampled, with the views, framebuffers and small descriptor sets that
// its copy, resolve, downsample and native-write passes use.
//
// Every operation only records into the command list of the worker it is
// given; the caller executes it. A target belongs to one thread at a time.
//
// A texture the device cannot create leaves the target empty: every later
// operation records nothing until a resize succeeds, and `lastError` says what
// failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "prism/hlslpp.hpp"
#include "prism/prism_framebuffer.hpp"
#include "prism/prism_framebuffer_changes.hpp"
#include "rhi/rhi.h"
#include "rhi/rhi_builders.h"

namespace Prism {

class RenderWorker;
struct ShaderLibrary;

// One sampled texture at binding 1: the source of a resolve or a texture copy.
struct TextureCopyDescriptorSet : rhi::RenderDescriptorSetBase {
    uint32_t gTexture = 0;

    explicit TextureCopyDescriptorSet(rhi::RenderDevice* device);
};

// The GPU side of a framebuffer change: the decoded pixels (colour format for
// a colour change, 32-bit float depth for a depth change), one changed flag per
// pixel, the set the change draws sample them through (colour 1, depth 2,
// mask 3) and the set the decode passes write them through as storage images
// (colour 0, depth 1, mask 2). The binding of the other kind holds a 1 x 1
// placeholder so that both sets stay complete.
class FramebufferChangeTextures : public FramebufferChangeImages {
public:
    std::unique_ptr<rhi::RenderTexture> pixelTexture;
    std::unique_ptr<rhi::RenderTexture> maskTexture;
    std::unique_ptr<rhi::RenderTexture> placeholderTexture;
    rhi::RenderDescriptorSetBase drawSet;
    rhi::RenderDescriptorSetBase writeSet;

    FramebufferChangeTextures(rhi::RenderDevice* device, FramebufferChange::Type type, uint32_t width, uint32_t height,
                              bool usesHDR);
    ~FramebufferChangeTextures() override;

    // The GPU side of `change`, or null when it has none (or another kind).
    static FramebufferChangeTextures* of(const FramebufferChange& change);
};

// Makes the GPU side of new changes on one device.
class FramebufferChangeTextureFactory : public FramebufferChangeFactory {
public:
    explicit FramebufferChangeTextureFactory(rhi::RenderDevice* device) : device(device) {}
    std::unique_ptr<FramebufferChangeImages> create(FramebufferChange::Type type, uint32_t width, uint32_t height,
                                                    bool usesHDR) override;

private:
    rhi::RenderDevice* device;
};

struct RenderTarget {
    static constexpr uint32_t MaxDimension = 16384;

    std::unique_ptr<rhi::RenderTexture> texture;
    std::unique_ptr<rhi::RenderTexture> resolvedTexture;
    std::unique_ptr<rhi::RenderTextureView> textureView;
    std::unique_ptr<rhi::RenderTextureView> resolvedTextureView;
    std::unique_ptr<rhi::RenderTexture> downsampledTexture;
    uint32_t downsampledTextureMultiplier = 0;
    std::unique_ptr<rhi::RenderTexture> dummyTexture;
    std::unique_ptr<rhi::RenderFramebuffer> targetFramebuffer;
    std::unique_ptr<rhi::RenderFramebuffer> resolveFramebuffer;
    rhi::RenderMultisampling multisampling;
    rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
    std::unique_ptr<rhi::RenderDescriptorSetBase> copySourceSet;
    std::unique_ptr<rhi::RenderDescriptorSetBase> tileCopySet;
    std::unique_ptr<TextureCopyDescriptorSet> resolveSourceSet;
    std::unique_ptr<rhi::RenderDescriptorSetBase> downsampleSet;
    std::unique_ptr<rhi::RenderDescriptorSetBase> nativeWriteSet;
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    Framebuffer::Type type = Framebuffer::Type::None;
    hlslpp::float2 resolutionScale = {1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    uint32_t horizontalMisalignment = 0;
    uint32_t misalignmentComplement = 0;
    bool resolvePending = false;
    bool usesHDR = false;
    // Why the last setup left the target empty; cleared by a successful one.
    std::string lastError;

    RenderTarget(uint32_t address, Framebuffer::Type type, const rhi::RenderMultisampling& multisampling, bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    void releaseTextures();
    void setupColor(RenderWorker* worker, uint32_t width, uint32_t height);
    void setupDepth(RenderWorker* worker, uint32_t width, uint32_t height);
    void setupDummy(RenderWorker* worker);
    void setupColorFramebuffer(RenderWorker* worker);
    void setupDepthFramebuffer(RenderWorker* worker);
    void setupResolveFramebuffer(RenderWorker* worker);
    // Grows the target to at least width x height; true when the textures
    // were recreated (their contents are then undefined).
    bool resize(RenderWorker* worker, uint32_t width, uint32_t height);
    void copyFromTarget(RenderWorker* worker, RenderTarget* src, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                        const ShaderLibrary* shaderLibrary);
    void copyFromChanges(RenderWorker* worker, const FramebufferChange& change, uint32_t width, uint32_t rowCount,
                         uint32_t rowStart, const ShaderLibrary* shaderLibrary);
    void clearColorTarget(RenderWorker* worker);
    void clearDepthTarget(RenderWorker* worker);
    void recordRasterResolve(RenderWorker* worker, const TextureCopyDescriptorSet* set, uint32_t x, uint32_t y,
                             uint32_t width, uint32_t height, const ShaderLibrary* shaderLibrary);
    void resolveTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
    void resolveFromTarget(RenderWorker* worker, RenderTarget* src, const ShaderLibrary* shaderLibrary);
    void downsampleTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
    void markForResolve() { resolvePending = true; }
    bool usesResolve() const { return resolvedTexture != nullptr; }
    rhi::RenderTexture* getResolvedTexture() const;
    rhi::RenderTextureView* getResolvedTextureView() const;
    bool isEmpty() const { return texture == nullptr; }

    static void computeScaledSize(uint32_t width, uint32_t height, hlslpp::float2 scale, uint32_t& scaledWidth,
                                  uint32_t& scaledHeight, uint32_t& misalignment);
    static hlslpp::float2 computeFixedResolutionScale(uint32_t width, hlslpp::float2 scale);
    static rhi::RenderFormat colorBufferFormat(bool usesHDR);
    static rhi::RenderFormat depthBufferFormat();

private:
    void createTexture(RenderWorker* worker, bool depth);
};

} // namespace Prism
