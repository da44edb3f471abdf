// SHA-256 (FIPS 180-4) of a byte span, for proving that bytes are the ones
// expected: game images, patched code, assets.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace base {

// The digest's 32 bytes, in the order the hexadecimal form writes them.
using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest as bytes, without allocating. Uses the processor's SHA
// instructions where it has them.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// The same digest over bytes given in pieces, without allocating: for bytes
// gathered from scattered places.
class Sha256 {
public:
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything given so far; the hasher starts again empty.
    Sha256Digest finish();

private:
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t length_ = 0;
};

// The digest as 64 lower-case hexadecimal characters. Uses the processor's SHA
// instructions where it has them.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The same digest through the portable code only, whatever the processor offers.
std::string sha256_hex_portable(std::span<const std::uint8_t> bytes);

// True when sha256_hex uses the processor's SHA instructions.
bool sha256_uses_cpu_extensions();

}  // namespace base
