// What translated test programs read from their host program: the section
// addresses of their relocations (the relocatable kernels run 1 MiB above
// their link address, in C and live alike) and the register-mode check, which
// fails only for odd registers in the paired mode. Definitions: include once
// per test program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "guest/guest.h"

extern "C" {
constexpr std::uint32_t moved_load_address = 0x80100400u;
int32_t moved_section_addresses[1] = {int32_t(moved_load_address)};
int32_t* section_addresses = moved_section_addresses;
int32_t* reference_section_addresses = nullptr;

void translated_fr_error(guest_context*, int fpr) {
    std::fprintf(stderr, "odd floating register %d used in the paired register mode\n", fpr);
    std::abort();
}
}
