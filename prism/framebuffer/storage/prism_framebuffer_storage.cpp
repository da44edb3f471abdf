/*
 * Appends snapshots back to back in one byte array and finds them by offset, so a handle's range
 * still holds after the array moves. The pointer returned by get points into the handle list, so
 * the next store can invalidate it.
 */
#include "prism/prism_framebuffer_storage.hpp"

#include <cstring>

namespace Prism {

void FramebufferStorage::reset() {
    totalBytes = 0;
    handles.clear();
}

void FramebufferStorage::store(std::uint32_t pairIndex, std::uint32_t address, const std::uint8_t* src, std::uint32_t size) {
    const std::uint64_t oldTotal = totalBytes;
    const std::uint64_t newTotal = oldTotal + size;
    if (bytes.size() < newTotal) {
        // Grows to one and a half times the new total: 100 bytes held plus 60 gives 240.
        bytes.resize(std::size_t((3 * oldTotal + 3 * std::uint64_t(size)) >> 1), 0);
    }
    if (size > 0) {
        std::memcpy(bytes.data() + oldTotal, src, size);
    }
    totalBytes = std::uint32_t(newTotal);
    handles.push_back(Handle{pairIndex, address, std::uint32_t(oldTotal), size});
}

const FramebufferStorage::Handle* FramebufferStorage::get(std::uint32_t pairIndex, std::uint32_t address) const {
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        if (it->address == address && it->pairIndex <= pairIndex) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace Prism
