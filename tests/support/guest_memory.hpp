// A real guest-memory reservation for tests, released on destruction.
#pragma once

#include <cstdint>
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

}  // namespace test_support
