// The game's debug text: its output routine at 0x80003B88 receives a piece of
// text as a guest address and a length; the port copies that text, unchanged,
// to standard error.
#pragma once

#include <cstdint>
#include <cstdio>

#include "guest/guest.h"

namespace kesvara {

// The hook on the game's output routine: writes the text at a1 (low 32 bits)
// of length a2 (low 32 bits) to standard error; v0 = 1 on success, 0 on
// failure. The game's routine does not run.
void debug_console_callback(std::uint8_t* rdram, guest_context* ctx);

// Writes `length` guest bytes from the KSEG address `address` to `out` in
// guest byte order, in chunks of at most 1,024 bytes, then flushes. False
// without writing when rdram or out is null, the address is not a KSEG
// address or the text would end past 0x80800000; false when a write or the
// flush fails or `out` shows an error. Whole texts never interleave.
bool debug_console_write_bytes(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t length,
                               std::FILE* out);

}  // namespace kesvara
