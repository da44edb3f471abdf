// Lifetime guards of the render targets shared by the present and render
// threads. Presenting a frame holds the shared side of a reader-writer lock
// kept per owner (the owner is the object that holds the targets); a
// configuration change that may destroy targets holds the exclusive side.
// Several presentations may hold the lock together; a cleanup waits until
// none does, and a presentation waits while a cleanup runs.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace kesvara {

// One reader-writer lock per owner; created unlocked.
struct RenderTargetLifetimeState {
    std::shared_mutex lock;
};

// Shared hold on the owner's lifetime lock for the whole of one presentation.
class RenderTargetPresentationScope {
public:
    // Blocks while a cleanup scope of the same owner is alive. A null owner
    // throws std::invalid_argument.
    explicit RenderTargetPresentationScope(void const* owner);
    ~RenderTargetPresentationScope();
    RenderTargetPresentationScope(const RenderTargetPresentationScope&) = delete;
    RenderTargetPresentationScope& operator=(const RenderTargetPresentationScope&) = delete;

private:
    std::shared_ptr<RenderTargetLifetimeState> state_;
    std::shared_lock<std::shared_mutex> lock_;
};

// Exclusive hold on the owner's lifetime lock while render targets may be
// destroyed.
class RenderTargetCleanupScope {
public:
    // Blocks while any presentation scope or another cleanup scope of the
    // same owner is alive. A null owner throws std::invalid_argument.
    explicit RenderTargetCleanupScope(void const* owner);
    ~RenderTargetCleanupScope();
    RenderTargetCleanupScope(const RenderTargetCleanupScope&) = delete;
    RenderTargetCleanupScope& operator=(const RenderTargetCleanupScope&) = delete;

private:
    std::shared_ptr<RenderTargetLifetimeState> state_;
    std::unique_lock<std::shared_mutex> lock_;
};

}  // namespace kesvara
