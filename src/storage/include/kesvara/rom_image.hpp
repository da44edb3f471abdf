// Reading, checking and storing the player's game image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kesvara {

// The image file itself could not be opened or is no file to read: what() is
// the reader's message, cause() says why ("no such file", "a folder, not a
// game image", the system's own reason such as "Permission denied").
class RomInputError : public std::runtime_error {
public:
    RomInputError(const std::string& message, std::string cause)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

// Reads a raw image (.z64, .v64 or .n64 order) or a ZIP archive holding exactly
// one image member, at most 64 MiB of input. Returns the 16 MiB image in
// big-endian order once its SHA-256 matches the supported release; throws
// std::runtime_error naming the reason otherwise (RomInputError when the file
// cannot be opened, is not a regular file or is empty). A build that carries
// no digest of the supported release refuses every image and says so.
std::vector<std::uint8_t> read_rom_image(const std::filesystem::path& path);

// Makes the file at `destination` hold exactly `bytes` (which must be the
// supported image), under an exclusive import lock. A differing earlier file is
// kept as a ".invalid-backup" copy; the new file is published atomically.
void ensure_rom_storage(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes);

// Stores the supported image at a destination that must not exist yet.
void write_rom_exclusive(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes);

namespace rom_detail {

// A copy of `bytes` in big-endian order, found from the first four bytes.
std::vector<std::uint8_t> normalize_byte_order(std::span<const std::uint8_t> bytes);

// The storage protocol of ensure_rom_storage for any bytes.
void ensure_bytes_storage(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes);

// Creates `destination` holding exactly `bytes`; refuses one that exists.
void write_bytes_exclusive(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes);

}  // namespace rom_detail
}  // namespace kesvara
