// The render targets of guest framebuffers, one per {address, width, pixel
// size, colour or depth}, created empty on first request, with per-frame
// substitutions; and the GPU framebuffers over pairs of them.
//
// Entries are found by the 64-bit hash of their key alone. Neither manager
// locks: each is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "prism/prism_render_target.hpp"

namespace Prism {

struct RenderTargetKey {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    Framebuffer::Type type = Framebuffer::Type::None;
    // The type is held in 32 bits: the rest of its word is always zero, so
    // that the hash covers the key's 16 bytes only.
    uint8_t typePadding[3] = {0, 0, 0};

    RenderTargetKey() = default;
    RenderTargetKey(uint32_t address, uint32_t width, uint32_t siz, Framebuffer::Type type);

    // XXH3-64 (seed 0) of the 16 bytes.
    uint64_t hash() const;
    bool isEmpty() const { return width == 0 || type == Framebuffer::Type::None; }
};
static_assert(sizeof(RenderTargetKey) == 16);

class RenderTargetManager {
public:
    std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
    std::unordered_map<uint64_t, RenderTarget*> overrides;
    rhi::RenderMultisampling multisampling;
    bool usesHDR = false;

    // The override of the key unless `ignoreOverrides`, else the owned target,
    // created empty on first request. Never null.
    RenderTarget* get(const RenderTargetKey& key, bool ignoreOverrides = false);
    void setOverride(const RenderTargetKey& key, RenderTarget* target);
    void removeOverride(const RenderTargetKey& key);
    void setMultisampling(const rhi::RenderMultisampling& multisampling);
    void setUsesHDR(bool usesHDR);
    // Destroys every owned target; overrides stay.
    void destroyAll();
};

struct RenderFramebufferKey {
    RenderTargetKey colorTargetKey;
    RenderTargetKey depthTargetKey;
    // 1-based index of the render thread's interpolation target the colour
    // target is, else 0.
    uint32_t interpolationIndex = 0;

    // XXH3-64 (seed 0) of the 36 bytes.
    uint64_t hash() const;
};
static_assert(sizeof(RenderFramebufferKey) == 36);

struct RenderFramebufferStorage {
    RenderFramebufferKey key;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    // The attachments of the non-empty targets given: null when neither has
    // a texture (a target the device could not create stays empty).
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    // The same with the depth attachment read-only; only with a depth target.
    std::unique_ptr<rhi::RenderFramebuffer> readOnlyDepthFramebuffer;

    void setup(rhi::RenderDevice* device, const RenderFramebufferKey& key, RenderTarget* colorTarget,
               RenderTarget* depthTarget);
};

class RenderFramebufferManager {
public:
    rhi::RenderDevice* device = nullptr;
    std::unordered_map<uint64_t, RenderFramebufferStorage> storages;

    explicit RenderFramebufferManager(rhi::RenderDevice* device) : device(device) {}

    // The storage of the key, built on first request; an existing storage is
    // returned unchanged whatever targets are given.
    RenderFramebufferStorage* get(const RenderFramebufferKey& key, RenderTarget* colorTarget, RenderTarget* depthTarget);
    void destroyAll();
    // Drops every storage that names `target`: called whenever the target's
    // textures are recreated.
    void destroyAllWithRenderTarget(const RenderTarget* target);
};

} // namespace Prism
