// How the guest-thread fixture's native bodies get guest addresses: the
// fixture fills numbered slots, each reached through its own native function
// at function_base + 4 × slot; the program's guest-address lookup, defined
// by one of the two lookup units, answers them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "guest/guest.h"

namespace harness {

inline constexpr std::size_t function_slots = 256;

// Defined by the lookup unit linked into the program.
extern const std::uint32_t function_base;
// Called by every GuestWorld before it hands out addresses.
void prepare_function_lookup();

// The native function of a slot, filled or not (null past the last slot).
guest_function* slot_function(std::size_t slot);
// The native function at a filled slot's address; ends the process with a
// message for any other address.
guest_function* body_function(std::uint32_t vram);

}  // namespace harness
