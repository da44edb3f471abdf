// SHA-256 (FIPS 180-4) of a byte span, for proving that bytes are the ones
// expected: game images, patched code, assets.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace base {

// The digest as 64 lower-case hexadecimal characters. Uses the processor's SHA
// instructions where it has them.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The same digest through the portable code only, whatever the processor offers.
std::string sha256_hex_portable(std::span<const std::uint8_t> bytes);

// True when sha256_hex uses the processor's SHA instructions.
bool sha256_uses_cpu_extensions();

}  // namespace base
