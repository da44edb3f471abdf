// Counting the heap allocations of a test program: a program that links the
// test_support_allocation_counter objects replaces the global operator new and
// delete, and every operator new made while `counting` is set adds one to
// `allocations`. Programs measuring steady state run as binaries of their own,
// so that nothing else they hold allocates behind the count.
#pragma once

#include <atomic>
#include <cstdint>

namespace test_support::allocation_counter {

extern std::atomic<bool> counting;
extern std::atomic<std::uint64_t> allocations;
// While set, allocations made on behalf of the Vulkan loader, driver or
// validation layer are left out (the layer allocates for its bookkeeping on
// descriptor updates, recording and submission, at times through the string
// code of the test program itself). Costs a stack walk per counted allocation.
extern std::atomic<bool> leave_out_vulkan;

}  // namespace test_support::allocation_counter
