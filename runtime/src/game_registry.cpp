#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "oslayer/error_handling.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/game.hpp"
#include "oslayer/run_state.hpp"

namespace runtime {
namespace {
std::mutex game_roms_mutex;
std::map<std::string, GameEntry> game_roms;

std::set<std::string> valid_game_roms;
std::filesystem::path config_path;
SaveType save_type = SaveType::None;

std::mutex observer_mutex;
GameObserver observer;
}  // namespace

void register_game(const GameEntry& entry) {
    if (entry.display_name.empty()) {
        oslayer::error_handling::message_box("Game display name was not set.");
        oslayer::error_handling::quick_exit(__FILE__, __LINE__, "register_game", 1);
    }
    bool added = false;
    {
        std::lock_guard lock(game_roms_mutex);
        added = game_roms.emplace(entry.game_id, entry).second;
    }
    std::lock_guard lock(observer_mutex);
    if (added && observer.registered != nullptr) observer.registered(entry);
}

void set_game_observer(const GameObserver& new_observer) {
    std::lock_guard lock(observer_mutex);
    observer = new_observer;
    if (observer.registered == nullptr) return;
    for (const auto& [id, entry] : game_roms) observer.registered(entry);
}

const GameEntry* find_game(const std::string& game_id) {
    // Registration is finished before any reader runs, so lookups take no lock.
    auto it = game_roms.find(game_id);
    return it == game_roms.end() ? nullptr : &it->second;
}

std::vector<const GameEntry*> registered_games() {
    // Registration is finished before any reader runs.
    std::vector<const GameEntry*> entries;
    entries.reserve(game_roms.size());
    for (const auto& [id, entry] : game_roms) entries.push_back(&entry);
    return entries;
}

std::string current_game_id() { return oslayer::started_game_id().value(); }

const GameEntry* current_game() {
    const std::optional<std::string> id = oslayer::started_game_id();
    return id ? find_game(*id) : nullptr;
}

void register_config_path(std::filesystem::path path) { config_path = std::move(path); }

std::filesystem::path get_config_path() { return config_path; }

namespace {

std::filesystem::path stored_rom_path(const GameEntry& entry) { return config_path / entry.stored_filename(); }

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
    for (const auto& [id, entry] : game_roms) {
        if (check_stored_rom(entry)) valid_game_roms.insert(id);
    }
}

bool is_rom_valid(const std::string& game_id) { return valid_game_roms.contains(game_id); }

bool load_stored_rom(const std::string& game_id) {
    const GameEntry* entry = find_game(game_id);
    if (entry == nullptr) return false;
    const std::filesystem::path path = stored_rom_path(*entry);
    std::vector<std::uint8_t> bytes = read_file(path);
    if (!check_hash(bytes, entry->rom_hash)) {
        delete_stored_rom(path);
        return false;
    }
    set_rom_contents(std::move(bytes));
    return true;
}

SaveType get_save_type() { return save_type; }
void set_save_type(SaveType type) { save_type = type; }
bool sram_allowed() { return save_type == SaveType::Sram || save_type == SaveType::AllowAll; }
bool eeprom_allowed() {
    return save_type == SaveType::Eep4k || save_type == SaveType::Eep16k || save_type == SaveType::AllowAll;
}
bool flashram_allowed() { return save_type == SaveType::Flashram || save_type == SaveType::AllowAll; }

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!in) return {};
    return bytes;
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // A short write (a full disk) is a failure too.
    return !out.fail();
}

int check_rom_start(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return 3;
    const std::uint8_t* b = bytes.data();
    auto is = [b](std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3) {
        return b[0] == a0 && b[1] == a1 && b[2] == a2 && b[3] == a3;
    };
    if (is(0x80, 0x37, 0x12, 0x40)) return 0;
    if (is(0x40, 0x12, 0x37, 0x80)) return 1;
    if (is(0x37, 0x80, 0x40, 0x12)) return 2;
    return 3;
}

void byteswap_data(std::vector<std::uint8_t>& bytes, std::size_t index_xor) {
    for (std::size_t group = 0; group + 4 <= bytes.size(); group += 4) {
        std::uint8_t word[4];
        for (std::size_t k = 0; k < 4; ++k) word[k ^ index_xor] = bytes[group + k];
        std::memcpy(&bytes[group], word, 4);
    }
}

bool check_hash(std::span<const std::uint8_t> bytes, std::uint64_t expected) {
    return XXH3_64bits(bytes.data(), bytes.size()) == expected;
}

int select_rom(const std::filesystem::path& path, const std::string& game_id) {
    const GameEntry* entry = find_game(game_id);
    if (entry == nullptr) return 6;
    std::vector<std::uint8_t> bytes = read_file(path);
    if (bytes.empty()) return 1;
    bytes.resize((bytes.size() + 3) & ~std::size_t{3}, 0);
    switch (check_rom_start(bytes)) {
        case 0: break;
        case 1: byteswap_data(bytes, 3); break;
        case 2: byteswap_data(bytes, 1); break;
        default: return 2;
    }
    const std::string& name = entry->internal_name;
    if (name.empty()) return 5;
    if (bytes.size() < 0x20 + name.size() || std::memcmp(bytes.data() + 0x20, name.data(), name.size()) != 0) return 3;
    if (!check_hash(bytes, entry->rom_hash)) return 5;
    // 4: the stored image could not be written.
    return write_file(stored_rom_path(*entry), bytes) ? 0 : 4;
}

void start_game(const std::string& game_id, const std::string& game_mode_id) {
    oslayer::start_game(game_id, game_mode_id);
    std::lock_guard lock(observer_mutex);
    if (observer.started != nullptr) observer.started(game_id, game_mode_id);
}

}  // namespace runtime
