// Internal entry points of the game-image code. The public functions check
// against the compiled-in digest of the supported release; these take the
// expected digest as an argument so that the tests can prove the checks with
// synthetic images. Nothing outside this folder and its tests includes this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesvara::rom_detail {

void verify_rom_image(std::span<const std::uint8_t> bytes, std::string_view expected_sha256);
std::vector<std::uint8_t> read_rom_image(const std::filesystem::path& path, std::string_view expected_sha256);
void ensure_rom_storage(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                        std::string_view expected_sha256);
void write_rom_exclusive(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                         std::string_view expected_sha256);

// Writes one piece of a stored image completely; false with errno set when it
// cannot. Stored images go out through base::write_all unless a test has put
// its own writer in place.
using PieceWriter = bool (*)(int fd, const void* data, std::size_t size);
// Puts `writer` in place (null: base::write_all) and returns the one it replaces.
PieceWriter replace_piece_writer(PieceWriter writer);

}  // namespace kesvara::rom_detail
