// Counting the heap allocations a test program makes itself, leaving out
// those made on behalf of the Vulkan loader, the driver or the validation
// layer (the layer allocates for its bookkeeping on descriptor updates and
// recording). A program that links the test_support_vulkan_allocation_counter
// objects replaces the global operator new and delete; every operator new
// made while `counting` is set, outside Vulkan, adds one to `allocations`.
// Programs measuring steady state run as binaries of their own.
#pragma once

#include <atomic>
#include <cstdint>

namespace test_support::vulkan_allocation_counter {

extern std::atomic<bool> counting;
extern std::atomic<std::uint64_t> allocations;

}  // namespace test_support::vulkan_allocation_counter
