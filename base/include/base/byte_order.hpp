// Byte order of cartridge images. An image is stored big-endian (.z64), as
// little-endian words (.n64) or with its halfwords' bytes swapped (.v64); its
// first word tells which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

enum class ImageByteOrder { big_endian, little_endian_words, swapped_halfwords, unknown };

// The byte order named by the first four bytes; unknown for anything else or
// fewer than four bytes.
ImageByteOrder image_byte_order(std::span<const std::uint8_t> bytes);

// Moves the byte at position k of every whole 4-byte group to position
// k XOR index_xor (3 reverses each word, 1 swaps the bytes of each halfword);
// a trailing partial group stays as it is.
void permute_word_bytes(std::span<std::uint8_t> bytes, std::size_t index_xor);

// Converts an image in the given order to big-endian in place; big-endian and
// unknown images are left as they are.
void to_big_endian(std::span<std::uint8_t> bytes, ImageByteOrder order);

}  // namespace base
