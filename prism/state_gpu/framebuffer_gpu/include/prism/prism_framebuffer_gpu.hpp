// The GPU side of one framebuffer manager on one render worker: the native
// targets that move framebuffer rows between guest memory and the GPU, the
// render targets and tile-copy textures that operation setup sizes, and the
// recording of what `FramebufferManager::recordOperations` decided (change
// draws, tile-copy discards, copies and reinterpretations) into the worker's
// command list.
//
// Everything records into the worker's command list; the owner executes it.
// Uploads of guest rows that arrive while the owner has no list open run in
// an execution of their own. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prism/prism_framebuffer.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_native_target.hpp"
#include "prism/prism_render_target.hpp"
#include "rhi/rhi.h"
#include "rhi/rhi_builders.h"

namespace Prism {

class RenderTargetManager;
class RenderWorker;
class TextureCache;
struct ShaderLibrary;

// A tile copy's texture and, for copies, the framebuffer drawing into it.
class TileCopyTextures : public TileCopyImages {
public:
    std::unique_ptr<rhi::RenderTexture> texture;
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    // Which pass wrote the texture last is tracked by the layout the
    // recordings leave it in; a new texture has none.
    ~TileCopyTextures() override;
    rhi::RenderTexture* sampledTexture() const override { return texture.get(); }

    static TileCopyTextures* of(const FramebufferManager::TileCopy& tileCopy);
};

class FramebufferGPU : public TileCopyTargets {
public:
    RenderWorker* worker = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    RenderTargetManager* renderTargets = nullptr;
    // May be null: palettes are then never found.
    TextureCache* textureCache = nullptr;
    FramebufferChangeTextureFactory changeFactory;
    // Set by the owner while the worker's command list is open.
    bool recording = false;
    // Targets the operation setups grew since the owner last emptied the
    // list; GPU framebuffers over them must be rebuilt.
    std::vector<RenderTarget*> resizedTargets;

    FramebufferGPU(RenderWorker* worker, const ShaderLibrary* shaderLibrary, RenderTargetManager* renderTargets,
                   TextureCache* textureCache);
    ~FramebufferGPU() override;
    FramebufferGPU(const FramebufferGPU&) = delete;
    FramebufferGPU& operator=(const FramebufferGPU&) = delete;

    // Gives every tracked framebuffer without one a native target on this
    // worker. The targets are taken back when this side is destroyed.
    void attachNativeTargets(FramebufferManager& manager);
    // Gives one framebuffer that no manager tracks a native target on this
    // worker, when it has none; its owner keeps it.
    void attachNativeTarget(Framebuffer& framebuffer);
    // The native target this side gave the framebuffer, or null.
    NativeTarget* nativeTarget(const Framebuffer& framebuffer) const;
    // The render target of a framebuffer as the tracking keys it.
    RenderTarget* target(const Framebuffer& framebuffer, Framebuffer::Type type);

    // Records the conversion of rows [0, rowEnd) of `width` pixels of the
    // target into the framebuffer's native pixels and their read-back, for
    // `Framebuffer::copyNativeToRAM` (at the same width) once the worker has
    // run.
    void copyRenderTargetToNative(Framebuffer& framebuffer, RenderTarget* target, std::uint32_t width,
                                  std::uint32_t rowEnd, std::uint8_t fmt, std::uint32_t copyCounter);

    // Records a recording of `manager`'s operations; `frame` is the one the
    // recording asked the texture cache for palettes with.
    void record(FramebufferManager& manager, const FramebufferManager::Recording& recording, std::uint64_t frame);

    // TileCopyTargets.
    bool resizeTarget(const Framebuffer& framebuffer, Framebuffer::Type type, float scaleX, float scaleY) override;
    void targetSize(const Framebuffer& framebuffer, Framebuffer::Type type, std::uint32_t& width,
                    std::uint32_t& height) override;
    std::unique_ptr<TileCopyImages> createTileCopy(std::uint32_t width, std::uint32_t height, bool usesHDR,
                                                   bool copy) override;
    bool useTexture(std::uint64_t hash, std::uint64_t frame) override;

private:
    struct CopyDraw {
        TileCopyTextures* destination = nullptr;
        rhi::RenderDescriptorSet* set = nullptr;
        float rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    };

    rhi::RenderDescriptorSet* reinterpretSet(std::uint32_t index);
    const rhi::RenderTexture* dummyPalette();
    void recordCopyPreparation(const FramebufferManager::Recording::Copy& copy);

    FramebufferManager* attachedManager = nullptr;
    std::vector<std::unique_ptr<rhi::RenderDescriptorSetBase>> reinterpretSets;
    std::unique_ptr<rhi::RenderTexture> dummyPaletteTexture;
    std::vector<rhi::RenderTextureBarrier> barriers;
    std::vector<CopyDraw> copyDraws;
    std::vector<RenderTarget*> copySources;
};

}  // namespace Prism
