// Whole-file reads and durable whole-file writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace runtime {

// The whole file; empty when it cannot be opened or read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
// Replaces the file with the bytes through the durable publish (temporary
// file, flush, rename, folder flush): a crash leaves the old or the new
// content. False when any step failed; the old content then stays.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace runtime
