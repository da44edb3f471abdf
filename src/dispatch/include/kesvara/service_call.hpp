// The common body in front of the game's console-library routines that the
// port answers, and the check of guest record pointers the port's services
// take from the game.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace kesvara {

// Reports the routine on standard error the first time the game uses it
// ("[Service] %08X %s"), then runs the service; the result is what the
// service leaves in v0.
void call_service(std::uint32_t address, const char* name, guest_function* service, std::uint8_t* rdram,
                  guest_context* ctx);

// Validates a pointer to a guest record of `size` bytes as a register holds
// it and returns its KSEG0 form. Throws std::invalid_argument with the reason:
// not a sign-extended 32-bit value, not word aligned, not KSEG0 or KSEG1, or
// the record would end past the console's RAM (past the page above it when
// allow_device_page is true).
std::uint32_t normalize_pi_pointer(std::uint64_t value, std::uint32_t size, bool allow_device_page);

}  // namespace kesvara
