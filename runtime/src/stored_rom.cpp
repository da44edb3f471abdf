/*
 * Imports a user's ROM image into the config folder and later loads it from there, accepting it
 * only when its XXH3 hash equals the registered one. select_rom normalises an image to big-endian
 * order before hashing and storing it, so the later checks hash the stored bytes as they are. A
 * stored file that fails its hash is deleted, both in the check over all registered games and at
 * load time.
 */
#include "runtime/stored_rom.hpp"

#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "base/byte_order.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/config_path.hpp"
#include "runtime/file_helpers.hpp"
#include "runtime/game_registry.hpp"

namespace runtime {
namespace {

// Written once by the start-up check, read afterwards.
std::set<std::string> valid_game_roms;

std::filesystem::path stored_rom_path(const GameEntry& entry) { return get_config_path() / entry.stored_filename(); }

// Deletes a stored image that failed its check; a missing file is no error.
void delete_stored_rom(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) std::fprintf(stderr, "[WARN] Could not delete the invalid stored ROM %s: %s\n", path.c_str(), ec.message().c_str());
}

bool check_stored_rom(const GameEntry& entry) {
    const std::filesystem::path path = stored_rom_path(entry);
    if (check_hash(read_file(path), entry.rom_hash)) return true;
    delete_stored_rom(path);
    return false;
}

}  // namespace

void check_all_stored_roms() {
    for (const GameEntry* entry : registered_games()) {
        if (check_stored_rom(*entry)) valid_game_roms.insert(entry->game_id);
    }
}

// Answers from the set that check_all_stored_roms filled, without reading the disk again.
bool is_rom_valid(const std::string& game_id) { return valid_game_roms.contains(game_id); }

bool load_stored_rom(const std::string& game_id) {
    const GameEntry* entry = find_game(game_id);
    if (entry == nullptr) return false;
    const std::filesystem::path path = stored_rom_path(*entry);
    std::vector<std::uint8_t> bytes = read_file(path);
    // Hashed afresh rather than looked up in valid_game_roms, so the bytes handed over are the
    // very bytes checked.
    if (!check_hash(bytes, entry->rom_hash)) {
        delete_stored_rom(path);
        return false;
    }
    set_rom_contents(std::move(bytes));
    return true;
}

bool check_hash(std::span<const std::uint8_t> bytes, std::uint64_t expected) {
    return XXH3_64bits(bytes.data(), bytes.size()) == expected;
}

RomByteOrder check_rom_start(std::span<const std::uint8_t> bytes) {
    switch (base::image_byte_order(bytes)) {
        case base::ImageByteOrder::big_endian: return RomByteOrder::BigEndian;
        case base::ImageByteOrder::little_endian_words: return RomByteOrder::LittleEndianWords;
        case base::ImageByteOrder::swapped_halfwords: return RomByteOrder::SwappedHalfwords;
        case base::ImageByteOrder::unknown: break;
    }
    return RomByteOrder::NotAnImage;
}

SelectRomResult select_rom(const std::filesystem::path& path, const std::string& game_id) {
    const GameEntry* entry = find_game(game_id);
    if (entry == nullptr) return SelectRomResult::UnknownGame;
    std::vector<std::uint8_t> bytes = read_file(path);
    if (bytes.empty()) return SelectRomResult::EmptyOrUnreadable;
    // Pads with zeros to whole 32-bit words, so 5 bytes become 8; the padding is hashed and stored
    // too.
    bytes.resize((bytes.size() + 3) & ~std::size_t{3}, 0);
    const base::ImageByteOrder order = base::image_byte_order(bytes);
    if (order == base::ImageByteOrder::unknown) return SelectRomResult::UnknownByteOrder;
    base::to_big_endian(bytes, order);
    const std::string& name = entry->internal_name;
    // A zero-length comparison would match any image long enough, so an empty name is refused
    // first.
    if (name.empty()) return SelectRomResult::WrongImage;
    // The length test runs first and keeps memcmp inside the buffer: a 20-byte name needs at least
    // 52 bytes.
    if (bytes.size() < 0x20 + name.size() || std::memcmp(bytes.data() + 0x20, name.data(), name.size()) != 0) {
        return SelectRomResult::OtherGame;
    }
    if (!check_hash(bytes, entry->rom_hash)) return SelectRomResult::WrongImage;
    return write_file(stored_rom_path(*entry), bytes) ? SelectRomResult::Stored : SelectRomResult::WriteFailed;
}

}  // namespace runtime
