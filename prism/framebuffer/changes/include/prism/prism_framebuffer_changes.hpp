// Change images: RAM contents decoded into pixel values plus a mask of the
// changed pixels, which render targets draw from. Pooled and reused by type
// and 32-aligned size.
//
// The GPU objects behind a change (its two textures and two descriptor sets)
// are made by the frame's GPU side through a `FramebufferChangeFactory`; this
// library keeps only the bookkeeping and never touches the GPU itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace Prism {

// The GPU images and descriptor sets of one change. The implementation owns
// them and releases them in its destructor.
class FramebufferChangeImages {
public:
    virtual ~FramebufferChangeImages() = default;
};

struct FramebufferChange {
    enum class Type : std::uint8_t { Color = 0, Depth = 1 };

    std::uint64_t id = 0;
    Type type = Type::Color;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::unique_ptr<FramebufferChangeImages> images;
    bool used = false;
};

// Creates the GPU images of a new change of the given type and rounded size;
// may return null when the device fails (the change is then kept without
// images).
class FramebufferChangeFactory {
public:
    virtual ~FramebufferChangeFactory() = default;
    virtual std::unique_ptr<FramebufferChangeImages> create(FramebufferChange::Type type, std::uint32_t width,
                                                            std::uint32_t height, bool usesHDR) = 0;
};

class FramebufferChangePool {
public:
    // A free change of that type and size rounded up to multiples of 32, or a
    // new one made through `factory`. Never null.
    FramebufferChange* use(FramebufferChangeFactory& factory, FramebufferChange::Type type, std::uint32_t width,
                           std::uint32_t height, bool usesHDR);
    FramebufferChange* get(std::uint64_t id);
    void release(std::uint64_t id);
    void reset();

    std::uint64_t nextId = 1;
    std::map<std::uint64_t, FramebufferChange> changes;
};

} // namespace Prism
