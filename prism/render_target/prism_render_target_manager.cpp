/*
 * Keeps render targets and the framebuffer objects built on them in maps indexed by the hash of a
 * key, creating each entry the first time it is asked for. A framebuffer entry holds raw pointers
 * to its targets, which the target manager owns unless they come from an override. Before a target
 * goes away, the entries using it must therefore be dropped through destroyAllWithRenderTarget or
 * destroyAll.
 */
#include "prism/prism_render_target_manager.hpp"

#include <xxhash.h>

namespace Prism {

RenderTargetKey::RenderTargetKey(uint32_t address, uint32_t width, uint32_t siz, Framebuffer::Type type)
    : address(address), width(width), siz(siz), type(type) {}

// Hashes the raw bytes of the object, so a field added to the key becomes part of its identity
// without a change here.
uint64_t RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverrides) {
    const uint64_t h = key.hash();
    if (!ignoreOverrides) {
        auto it = overrides.find(h);
        if (it != overrides.end()) {
            return it->second;
        }
    }
    std::unique_ptr<RenderTarget>& slot = targets[h];
    // Width and siz only select the slot; the target is built from address and type, with the
    // multisampling and HDR settings in force at that moment. Later setting changes leave existing
    // targets as they are.
    if (slot == nullptr) {
        slot = std::make_unique<RenderTarget>(key.address, key.type, multisampling, usesHDR);
    }
    return slot.get();
}

// Stores the bare pointer without taking ownership, replacing an earlier override for the same
// key.
void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target) {
    overrides[key.hash()] = target;
}

void RenderTargetManager::removeOverride(const RenderTargetKey& key) { overrides.erase(key.hash()); }

void RenderTargetManager::setMultisampling(const rhi::RenderMultisampling& newMultisampling) {
    multisampling = newMultisampling;
}

void RenderTargetManager::setUsesHDR(bool newUsesHDR) { usesHDR = newUsesHDR; }

// Invalidates pointers get returned for owned targets; overrides stay registered.
void RenderTargetManager::destroyAll() { targets.clear(); }

uint64_t RenderFramebufferKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

void RenderFramebufferStorage::setup(rhi::RenderDevice* device, const RenderFramebufferKey& newKey,
                                     RenderTarget* newColorTarget, RenderTarget* newDepthTarget) {
    key = newKey;
    colorTarget = newColorTarget;
    depthTarget = newDepthTarget;
    readOnlyDepthFramebuffer.reset();
    framebuffer.reset();

    const rhi::RenderTexture* colors[] = {colorTarget != nullptr ? colorTarget->texture.get() : nullptr};
    const rhi::RenderTexture* depth = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
    rhi::RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = colors[0] != nullptr ? 1 : 0;
    desc.depthAttachment = depth;
    if (desc.colorAttachmentsCount == 0 && depth == nullptr) {
        return;
    }
    framebuffer = device->createFramebuffer(desc);
    if (depth != nullptr) {
        // The descriptor is reused, so both framebuffers share attachments and differ only in
        // depth access.
        desc.depthAttachmentReadOnly = true;
        readOnlyDepthFramebuffer = device->createFramebuffer(desc);
    }
}

RenderFramebufferStorage* RenderFramebufferManager::get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                                        RenderTarget* depthTarget) {
    RenderFramebufferStorage& storage = storages[key.hash()];
    // Two null targets mark an entry not yet set up; afterwards the targets passed in are ignored.
    if (storage.colorTarget == nullptr && storage.depthTarget == nullptr) {
        storage.setup(device, key, colorTarget, depthTarget);
    }
    return &storage;
}

void RenderFramebufferManager::destroyAll() { storages.clear(); }

void RenderFramebufferManager::destroyAllWithRenderTarget(const RenderTarget* target) {
    for (auto it = storages.begin(); it != storages.end();) {
        if (it->second.colorTarget == target || it->second.depthTarget == target) {
            it->second.readOnlyDepthFramebuffer.reset();
            it->second.framebuffer.reset();
            // erase returns the next entry, so the iterator is advanced only in the other branch.
            it = storages.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Prism
