// BPS ROM patcher: applies a mod's "patch.bps" to the stored game image.
//
// A BPS patch is "BPS1", three variable-length numbers (source size, target
// size, metadata size), the metadata, a run of actions and a 12-byte footer
// holding the CRC-32 of the source, of the target and of the patch without its
// last 4 bytes. Every number that comes from the patch is treated as hostile:
// all bounds are checked without wrap-around, the output never grows past the
// declared target size, and the declared target size is capped at the guest
// window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace runtime::patcher {

// Results of patch_rom.
inline constexpr int patch_ok = 0;
inline constexpr int patch_invalid = 1;       // not a valid BPS patch, or damaged
inline constexpr int patch_wrong_source = 2;  // the patch was made for another image

// Largest target image a patch may declare (the guest window).
inline constexpr std::uint64_t max_target_size = 512ull * 1024 * 1024;

// Applies a BPS patch to a source image. On patch_ok the output's previous
// contents are released and replaced by the patched image; on any other
// result the output is left untouched.
int patch_rom(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
              std::vector<std::uint8_t>& output);

// As above, and sets error to an English sentence saying why the patch was
// refused (cleared on success).
int patch_rom(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
              std::vector<std::uint8_t>& output, std::string& error);

// Steps of the applier. Each returns false on failure and then leaves its
// position, offset and output unchanged; on success they advance them.

// A BPS variable-length number; over-long numbers wrap in 64 bits. Fails when
// the data ends before the byte with bit 7 set.
bool read_number(std::span<const std::uint8_t> data, std::size_t& position, std::uint64_t& value);
// A number n read as n >> 1, negated when n & 1.
bool read_signed_number(std::span<const std::uint8_t> data, std::size_t& position, std::int64_t& value);
// A little-endian 32-bit value.
bool read_u32(std::span<const std::uint8_t> data, std::size_t& position, std::uint32_t& value);

// The actions. None lets the output grow past output_limit bytes.
// SourceRead: appends source bytes [output size, output size + length).
bool do_source_read(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                    std::vector<std::uint8_t>& output, std::size_t& position, std::uint64_t length,
                    std::uint64_t output_limit = max_target_size);
// TargetRead: appends the next length bytes of the patch.
bool do_target_read(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                    std::vector<std::uint8_t>& output, std::size_t& position, std::uint64_t length,
                    std::uint64_t output_limit = max_target_size);
// SourceCopy: reads a signed delta for the source offset, then appends source
// bytes [offset, offset + length); the offset ends past them.
bool do_source_copy(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                    std::vector<std::uint8_t>& output, std::size_t& position, std::uint64_t& source_offset,
                    std::uint64_t length, std::uint64_t output_limit = max_target_size);
// TargetCopy: reads a signed delta for the target offset, which must then lie
// inside the output, and appends length bytes copied forward from it (a copy
// that overlaps its own output repeats a pattern).
bool do_target_copy(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                    std::vector<std::uint8_t>& output, std::size_t& position, std::uint64_t& target_offset,
                    std::uint64_t length, std::uint64_t output_limit = max_target_size);

// Standard CRC-32 (reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF,
// final inversion). The empty span gives 0.
std::uint32_t calculate_crc32(std::span<const std::uint8_t> data);

}  // namespace runtime::patcher
