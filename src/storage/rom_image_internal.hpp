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

// SHA-256 through the portable code only, whatever the processor offers.
std::string sha256_hex_portable(std::span<const std::uint8_t> bytes);
// True when sha256_hex uses the processor's SHA instructions.
bool sha256_uses_cpu_extensions();

}  // namespace kesvara::rom_detail
