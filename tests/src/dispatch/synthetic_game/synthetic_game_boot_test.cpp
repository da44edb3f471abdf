// The synthetic game booted headless through the runtime's start, as the
// launcher boots the real one: its translated code registered at start-up, the
// game entry with the port's boot callbacks, the stored image read by the
// runtime. The game loads its overlays through the port's validated cartridge
// DMA, calls into them, copies part of its player table, clears memory, writes
// debug text and initialises a controller pak on the port's store. What it
// leaves in guest memory is compared with the same C compiled for the host.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "elf32.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/game_boot.hpp"
#include "kesvara/game_profile.hpp"
#include "kesvara/native_game.hpp"
#include "kesvara/pak_services.hpp"
#include "kesvara/pal_real_names.hpp"
#include "kesvara/section_registry.hpp"
#include "logic.h"
#include "oslayer/run_state.hpp"
#include "real_names_internal.hpp"
#include "runtime/config_path.hpp"
#include "runtime/file_helpers.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/start.hpp"
#include "support/fake_renderer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::uint32_t done = 0x600DF00Du;
constexpr std::uint32_t table_rom = 0x2F1290u;
constexpr std::uint32_t table_ram = 0x801BFC40u;
constexpr std::uint32_t table_copy = 0x1000u;  // what the game copies

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::uint32_t> read_symbols() {
    const auto bytes = read_file(SYNTHETIC_GAME_DIR "/game.elf");
    std::string error;
    const auto file = recompiler::elf::parse(bytes, error);
    if (!file) throw std::runtime_error(error);
    std::map<std::string, std::uint32_t> out;
    for (const auto& symbol : file->symbols) out.emplace(symbol.name, symbol.value);
    return out;
}

// The generated image with a synthetic player table: 2,332 records of 56
// bytes whose bytes count up.
std::vector<std::uint8_t> game_image() {
    std::vector<std::uint8_t> image = read_file(SYNTHETIC_GAME_DIR "/game.z64");
    for (std::uint32_t i = table_rom; i < kesvara::PalRealNames::table_end; ++i)
        image[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return image;
}

// Roster names: "P" and the record number.
std::vector<std::string> roster() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kesvara::PalRealNames::name_count; ++i) names.push_back("P" + std::to_string(i));
    return names;
}

// What the child saw when the game marked itself done.
struct Seen {
    std::array<std::int32_t, 16> results{};
    std::array<std::uint8_t, 64> scratch{};
    std::vector<std::uint8_t> table;  // the copied part of the player table
    std::array<std::uint8_t, 32> pak_block{};
};
Seen seen;
std::atomic<bool> complete{false};
std::map<std::string, std::uint32_t> symbols;
std::uint8_t* guest_rdram = nullptr;  // set before any guest thread starts

void keep_rdram(std::uint8_t* rdram) { guest_rdram = rdram; }
int configured_accessory(int port) { return static_cast<int>(kesvara::pak_accessory(port)); }
void* create_gfx_data() { return nullptr; }
SDL_Window* create_window(void*) { return nullptr; }
void show_message(const char* text) { std::fprintf(stdout, "message: %s\n", text); }

// The platform's device callback: a pad on port 0. The game's last act asks
// for port 3; on its own thread, the callback reads what the game left.
std::uint64_t pad_on_port(int channel) {
    std::uint8_t* rdram = guest_rdram;
    if (channel == 3 && !complete.load() && runtime::read_u32(rdram, symbols.at("done_mark")) == done) {
        for (std::uint32_t i = 0; i < seen.results.size(); ++i)
            seen.results[i] = static_cast<std::int32_t>(runtime::read_u32(rdram, symbols.at("results") + 4 * i));
        for (std::uint32_t i = 0; i < seen.scratch.size(); ++i)
            seen.scratch[i] = runtime::read_u8(rdram, symbols.at("scratch") + i);
        for (std::uint32_t i = 0; i < table_copy; ++i) seen.table.push_back(runtime::read_u8(rdram, table_ram + i));
        for (std::uint32_t i = 0; i < 32; ++i)
            seen.pak_block[i] = runtime::read_u8(rdram, symbols.at("pak_record") + 32 + i);
        complete.store(true);
    }
    return channel == 0 ? 1 : 0;
}

// The platform's event pump: quits once the game is done.
void update_gfx_data(void*) {
    if (complete.load()) oslayer::quit();
}

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Runs the program in the child and prints what the game left.
void boot(const std::filesystem::path& folder) {
    alarm(60);
    symbols = read_symbols();
    const std::vector<std::uint8_t> image = game_image();
    runtime::register_config_path(folder);

    // The launcher's start-up, in its order.
    const std::vector<std::string> names = roster();
    std::vector<std::string_view> views(names.begin(), names.end());
    if (!kesvara::real_names_detail::Access::configure(kesvara::pal_real_names_override(), image, views,
                                                       base::sha256_hex(image)))
        std::abort();
    kesvara::configure_paks(folder / "saves", true);
    kesvara::install_pak_service_lookup(kesvara::pak_service_lookup);
    kesvara::install_pak_accessory_lookup(configured_accessory);
    kesvara::install_platform_rdram_sink(keep_rdram);
    kesvara::initialize_native_game();

    runtime::GameEntry entry;
    entry.rom_hash = XXH3_64bits(image.data(), image.size());
    entry.internal_name = "SYNTHETIC";
    entry.display_name = "Synthetic";
    entry.game_id = "kesvara-synthetic";
    entry.mod_game_id = "kesvara";
    entry.save_type = runtime::SaveType::None;
    entry.entrypoint_address = runtime::sign_extend(0x80000400u);
    entry.entrypoint = kesvara::enter_game;
    entry.on_init_callback = kesvara::on_game_init;
    runtime::register_game(entry);
    runtime::write_file(folder / entry.stored_filename(), image);

    const char* argv[] = {"kesvara", "--game", "kesvara"};
    runtime::Configuration cfg;
    cfg.argc = 3;
    cfg.argv = argv;
    cfg.project_version = runtime::Version{1, 0, 0, ""};
    cfg.renderer_callbacks = fake_renderer::callbacks();
    cfg.gfx_callbacks.create_gfx_data = create_gfx_data;
    cfg.gfx_callbacks.create_window = create_window;
    cfg.gfx_callbacks.update_gfx_data = update_gfx_data;
    cfg.error_handling_callbacks.show_message = show_message;
    cfg.input_callbacks.device_info = pad_on_port;
    runtime::start(cfg);

    std::printf("complete=%d\n", complete.load() ? 1 : 0);
    std::printf("results");
    for (std::int32_t r : seen.results) std::printf(" %d", r);
    std::printf("\nscratch %s\n", hex(seen.scratch.data(), seen.scratch.size()).c_str());
    std::printf("table %s\n", hex(seen.table.data(), seen.table.size()).c_str());
    std::printf("pak %s\n", hex(seen.pak_block.data(), seen.pak_block.size()).c_str());
    std::fflush(stdout);
}

std::string line(const std::string& text, const std::string& prefix) {
    const auto at = text.find(prefix);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

TEST(SyntheticGameBoot, RunsThroughTheRuntimesStartAsTheHostComputes) {
    test_support::TempDir folder;
    const test_support::ChildResult r = test_support::run_in_child([&] { boot(folder.path()); });
    ASSERT_EQ(r.exit_status, 0) << r.stdout_text << r.stderr_text;
    ASSERT_EQ(line(r.stdout_text, "complete="), "complete=1") << r.stdout_text << r.stderr_text;

    // The results, as the game's C computes them on the host.
    std::string expected = "results 0 " + std::to_string(syn_mix(syn_sum_classes(-2, 14), syn_classify(-2))) + " 0 " +
                           std::to_string(syn_scramble_twice(12345) ^ syn_scramble(12345)) + " 0 " +
                           std::to_string(syn_mix(syn_sum_classes(3, 5), syn_classify(3))) + " 0 1 0";
    const std::string results = line(r.stdout_text, "results");
    EXPECT_EQ(results.substr(0, expected.size()), expected) << r.stderr_text;

    // Scratch bytes 1..64 with 40 cleared from the eighth.
    std::array<std::uint8_t, 64> scratch{};
    for (std::size_t i = 0; i < scratch.size(); ++i) scratch[i] = static_cast<std::uint8_t>(i + 1);
    std::memset(scratch.data() + 8, 0, 40);
    EXPECT_EQ(line(r.stdout_text, "scratch "), "scratch " + hex(scratch.data(), scratch.size()));

    // The copied part of the player table, with the roster's names in place.
    const std::vector<std::uint8_t> image = game_image();
    std::vector<std::uint8_t> table(image.begin() + table_rom, image.begin() + table_rom + table_copy);
    const std::vector<std::string> names = roster();
    for (std::uint32_t at = 0; at < table_copy; ++at) {
        const std::uint32_t in_record = (table_rom - kesvara::PalRealNames::table_start + at) % 56;
        const std::uint32_t record = (table_rom - kesvara::PalRealNames::table_start + at) / 56;
        if (in_record < 24 || in_record >= 32) continue;
        table[at] = kesvara::encode_pal_player_name(names[record]).value()[in_record - 24];
    }
    EXPECT_EQ(line(r.stdout_text, "table "), "table " + hex(table.data(), table.size()));

    // The pak record holds block 1 of the store's pak, whose checksum the game kept.
    const std::string pak = line(r.stdout_text, "pak ");
    ASSERT_EQ(pak.size(), 4u + 64u);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 32; ++i) sum = sum * 31 + std::stoul(pak.substr(4 + 2 * i, 2), nullptr, 16);
    EXPECT_EQ(results.substr(expected.size()), " " + std::to_string(static_cast<std::int32_t>(sum)) + " 0 0 0 0 0 0");

    // The boot lines, the bound routines at their first use, the game's text.
    const std::string& err = r.stderr_text;
    const auto tv = err.find("[Boot] IPL television identity 0 (50 VI/s)\n");
    const auto boot_dma = err.find("[DMA] ROM 00001000 -> RAM 80000400 size 00100000\n");
    const auto entry = err.find("[Boot] Executing original KESVARA entry at 80000400\n");
    ASSERT_NE(tv, std::string::npos) << err;
    EXPECT_LT(tv, boot_dma);
    EXPECT_LT(boot_dma, entry);
    for (const char* service : {"[Service] 8005E280 osCreateThread\n", "[Service] 80058860 osEPiStartDma\n",
                                "[Service] 80058900 osCartRomInit\n", "[Service] 80060DD0 osPfsInitPak\n"}) {
        const auto at = err.find(service);
        EXPECT_NE(at, std::string::npos) << service << err;
        EXPECT_EQ(err.find(service, at + 1), std::string::npos) << service;
    }
    EXPECT_NE(err.find("synthetic game: overlays called, memory cleared\n"), std::string::npos) << err;
}

}  // namespace
