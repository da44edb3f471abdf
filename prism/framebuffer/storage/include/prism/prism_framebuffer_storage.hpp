// Snapshots of framebuffer RAM taken while a workload is built and read back
// when it is rendered: one growing byte array, one handle per snapshot.
#pragma once

#include <cstdint>
#include <vector>

namespace Prism {

struct FramebufferStorage {
    struct Handle {
        std::uint32_t pairIndex = 0;
        std::uint32_t address = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    std::uint32_t totalBytes = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<Handle> handles;

    // Forgets every snapshot; the byte array keeps its size.
    void reset();

    // Appends `size` bytes from `src` as the snapshot of `address` for the
    // framebuffer pair `pairIndex`. `src` may be null only when `size` is 0.
    void store(std::uint32_t pairIndex, std::uint32_t address, const std::uint8_t* src, std::uint32_t size);

    // The newest snapshot of `address` taken for a pair at or before
    // `pairIndex`, or null.
    const Handle* get(std::uint32_t pairIndex, std::uint32_t address) const;

    const std::uint8_t* getRDRAM(const Handle& handle) const { return bytes.data() + handle.offset; }
};

} // namespace Prism
