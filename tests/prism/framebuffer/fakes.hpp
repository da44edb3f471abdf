// Stand-ins for the GPU side of framebuffer tracking, and guest-memory helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_framebuffer.hpp"

namespace fb_test {

// Tests should go through this pair of helpers when they mean a guest address. Indexing the vector
// directly gives the host byte, which sits elsewhere in the same word.
inline std::uint8_t guestByte(const std::vector<std::uint8_t>& rdram, std::uint32_t address) {
    return runtime::read_u8(rdram.data(), runtime::guest_base + address);
}

inline void setGuestByte(std::vector<std::uint8_t>& rdram, std::uint32_t address, std::uint8_t value) {
    runtime::write_u8(rdram.data(), runtime::guest_base + address, value);
}

// Remembers the size each change was created with.
class FakeChangeImages : public Prism::FramebufferChangeImages {
public:
    // The counter belongs to the factory, so the factory must outlive its images. The tests
    // declare it before the pool, which is therefore destroyed first.
    FakeChangeImages(std::uint32_t width, std::uint32_t height, int* alive) : width(width), height(height), alive(alive) {
        ++*alive;
    }
    ~FakeChangeImages() override { --*alive; }
    std::uint32_t width;
    std::uint32_t height;
    int* alive;
};

class FakeChangeFactory : public Prism::FramebufferChangeFactory {
public:
    std::unique_ptr<Prism::FramebufferChangeImages> create(Prism::FramebufferChange::Type, std::uint32_t width,
                                                           std::uint32_t height, bool) override {
        ++created;
        return std::make_unique<FakeChangeImages>(width, height, &alive);
    }
    int created = 0;
    // Goes up and down with the images' lifetimes, while created only rises.
    int alive = 0;
};

// Native target that reports a chosen changed-pixel count for uploads, keeps
// the last bytes it was handed, and writes `native` bytes on read-back.
class FakeNativeTarget : public Prism::NativeTargetAccess {
public:
    std::uint32_t copyFromRAM(Prism::FramebufferChange*, std::uint32_t width, std::uint32_t rowCount, std::uint32_t,
                              std::uint8_t siz, std::uint8_t, const std::uint8_t* swappedRAM, bool full) override {
        // Bytes per row are (width << siz) >> 1: width 4 with siz 2 gives 8, and siz 0 packs two
        // pixels into a byte. The width is widened first so that the shift cannot overflow 32
        // bits.
        const std::size_t bytes = std::size_t((std::uint64_t(width) << siz) >> 1) * rowCount;
        // Copied, so a test can inspect the bytes after the caller's buffer is gone.
        uploaded.assign(swappedRAM, swappedRAM + bytes);
        lastFull = full;
        ++uploads;
        // A full upload counts each pixel as changed, whatever changedPixels says.
        return full ? width * rowCount : changedPixels;
    }
    void copyToRAM(std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t, std::uint8_t, std::uint8_t* dst,
                   std::size_t bytes) override {
        copiedRows = {rowStart, rowEnd};
        copiedBytes = bytes;
        // There is no bounds check: native must hold at least the requested number of bytes before
        // a read-back. The copy starts at native[0] for any rowStart.
        std::memcpy(dst, native.data(), bytes);
    }
    std::uint32_t changedPixels = 0;
    std::vector<std::uint8_t> uploaded;
    std::vector<std::uint8_t> native;
    std::size_t copiedBytes = 0;
    std::pair<std::uint32_t, std::uint32_t> copiedRows = {0, 0};
    bool lastFull = false;
    int uploads = 0;
};

} // namespace fb_test
