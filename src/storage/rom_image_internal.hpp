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

}  // namespace kesvara::rom_detail
