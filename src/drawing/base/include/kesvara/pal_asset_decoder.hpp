// The game's asset compression: the stored image's asset table and the
// decoder of its chunked, token-coded assets.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kesvara {

// Decoded asset `number` of the 16 MiB big-endian image: at most 0x40000
// bytes; empty on any failure (a malformed table entry, chunk or token, a
// reference to bytes not yet written, an output past the limit).
std::vector<std::uint8_t> unpack_pal_asset(std::span<const std::uint8_t> image, std::uint32_t number);

}  // namespace kesvara
