// A real guest-memory reservation for tests, released on destruction.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

#include "guest/guest_memory.hpp"

namespace test_support {

class GuestMemory {
public:
    GuestMemory() : rdram_(runtime::reserve_guest_memory()) {
        if (rdram_ == nullptr) throw std::runtime_error("guest memory reservation failed");
    }
    ~GuestMemory() { runtime::release_guest_memory(rdram_); }
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    std::uint8_t* rdram() const { return rdram_; }

private:
    std::uint8_t* rdram_;
};

// Writes a big-endian image (a packed guest program) into guest memory, word
// by word from `address`; a trailing partial word is left out.
inline void load_big_endian_image(std::uint8_t* rdram, std::uint32_t address, std::span<const std::uint8_t> image) {
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4) {
        const std::uint32_t word = std::uint32_t(image[i]) << 24 | std::uint32_t(image[i + 1]) << 16 |
                                   std::uint32_t(image[i + 2]) << 8 | image[i + 3];
        runtime::write_u32(rdram, address + std::uint32_t(i), word);
    }
}

// A register context for calling guest functions from a test: all zero, the
// stack at 0x80300000 and the paired floating-register mode.
inline void reset_call_context(guest_context& ctx) {
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.r29 = runtime::sign_extend(0x80300000u);
    ctx.f_odd = &ctx.f0.u32l + 1;
}

}  // namespace test_support
