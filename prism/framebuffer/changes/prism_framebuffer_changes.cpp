/*
 * Hands out change images from a map whose records are not erased here: use() takes a free match
 * or adds one, and release() and reset() only clear the used flag.
 */
#include "prism/prism_framebuffer_changes.hpp"

namespace Prism {

namespace {

std::uint32_t roundUp32(std::uint32_t value) {
    // The sum is made in 64 bits so that it cannot overflow: 33 gives 64, 32 stays 32.
    return std::uint32_t((std::uint64_t(value) + 31) & ~std::uint64_t(31));
}

} // namespace

FramebufferChange* FramebufferChangePool::use(FramebufferChangeFactory& factory, FramebufferChange::Type type,
                                              std::uint32_t width, std::uint32_t height, bool usesHDR) {
    const std::uint32_t roundedWidth = roundUp32(width);
    const std::uint32_t roundedHeight = roundUp32(height);
    for (auto& [id, change] : changes) {
        if (!change.used && change.type == type && change.width == roundedWidth && change.height == roundedHeight) {
            change.used = true;
            return &change;
        }
    }
    const std::uint64_t id = nextId++;
    // A std::map does not move its elements, so pointers returned earlier stay valid when a new
    // change is added.
    FramebufferChange& change = changes[id];
    change.id = id;
    change.type = type;
    change.width = roundedWidth;
    change.height = roundedHeight;
    change.used = true;
    change.images = factory.create(type, roundedWidth, roundedHeight, usesHDR);
    return &change;
}

FramebufferChange* FramebufferChangePool::get(std::uint64_t id) {
    auto it = changes.find(id);
    return it == changes.end() ? nullptr : &it->second;
}

void FramebufferChangePool::release(std::uint64_t id) {
    if (FramebufferChange* change = get(id)) {
        change->used = false;
    }
}

void FramebufferChangePool::reset() {
    for (auto& [id, change] : changes) {
        change.used = false;
    }
}

} // namespace Prism
