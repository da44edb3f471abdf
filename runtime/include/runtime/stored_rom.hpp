// The stored copy of each registered game's image in the configuration root,
// its check at start-up and its load at boot, and the import of a user's image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace runtime {

// Checks every registered game's stored image once; a copy that does not
// hash to its entry is deleted. Games that pass become valid.
void check_all_stored_roms();
bool is_rom_valid(const std::string& game_id);
// Reads, checks and hands the stored image of a game to the cartridge store.
bool load_stored_rom(const std::string& game_id);

// XXH3 64-bit hash of the bytes equals the expected value.
bool check_hash(std::span<const std::uint8_t> bytes, std::uint64_t expected);

// Byte order of an image, named by its first word.
enum class RomByteOrder : int {
    BigEndian = 0,          // .z64
    LittleEndianWords = 1,  // .n64
    SwappedHalfwords = 2,   // .v64
    NotAnImage = 3,         // anything else, or fewer than four bytes
};
RomByteOrder check_rom_start(std::span<const std::uint8_t> bytes);

enum class SelectRomResult : int {
    Stored = 0,
    EmptyOrUnreadable = 1,
    UnknownByteOrder = 2,
    OtherGame = 3,    // the header name differs from the entry's internal name
    WriteFailed = 4,  // the stored image could not be written
    WrongImage = 5,   // same name but wrong hash, or no internal name to compare
    UnknownGame = 6,
};
// Imports a user's image file for a registered game as its stored image.
SelectRomResult select_rom(const std::filesystem::path& path, const std::string& game_id);

}  // namespace runtime
