#include "prism/prism_render_target_lifetime.hpp"

#include <stdexcept>
#include <unordered_map>

namespace kesvara {

namespace {

std::mutex registry_mutex;
// Entries are never erased; an expired one is refilled the next time its
// owner is named.
std::unordered_map<void const*, std::weak_ptr<RenderTargetLifetimeState>> owners;

std::shared_ptr<RenderTargetLifetimeState> lifetime(void const* owner) {
    if (owner == nullptr) {
        throw std::invalid_argument("Missing Prism render-target lifetime owner");
    }
    std::lock_guard<std::mutex> guard(registry_mutex);
    std::weak_ptr<RenderTargetLifetimeState>& entry = owners[owner];
    if (std::shared_ptr<RenderTargetLifetimeState> state = entry.lock()) {
        return state;
    }
    auto state = std::make_shared<RenderTargetLifetimeState>();
    entry = state;
    return state;
}

}  // namespace

// The registry mutex is released before the lock is waited for.
RenderTargetPresentationScope::RenderTargetPresentationScope(void const* owner)
    : state_(lifetime(owner)), lock_(state_->lock) {}

RenderTargetPresentationScope::~RenderTargetPresentationScope() = default;

RenderTargetCleanupScope::RenderTargetCleanupScope(void const* owner)
    : state_(lifetime(owner)), lock_(state_->lock) {}

RenderTargetCleanupScope::~RenderTargetCleanupScope() = default;

}  // namespace kesvara
