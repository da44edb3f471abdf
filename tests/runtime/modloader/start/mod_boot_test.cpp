// The synthetic game booted through the runtime's start with mods A and B,
// built from MIPS C, in the configuration folder's mods folder: the start
// opens, orders and loads them, and the game's entry then sees A's
// replacement, both mods' hooks and A's event reaching both callbacks.
// runtime::start is process-final, so the boot runs in a child.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "code/synthetic_game.hpp"
#include "oslayer/run_state.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/config_path.hpp"
#include "runtime/file_helpers.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/start.hpp"
#include "support/fake_renderer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using modloader_code::call_guest;

constexpr std::size_t image_size = 0x110000;  // header, boot segment and a little more

std::atomic<bool> entry_done{false};
std::string seen;      // written by the game thread before entry_done
std::string messages;  // the message boxes shown
const modloader_code::GameFunctions* game_functions = nullptr;

guest_function* mod_export(const std::string& mod_id, const std::string& name) {
    std::lock_guard lock(runtime::mods::mod_context_mutex);
    auto& context = *runtime::mods::mod_context;
    for (std::size_t i = 0; i < context.num_opened_mods(); ++i) {
        if (context.get_mod_id(i) != mod_id) continue;
        runtime::mods::ModFunction func{static_cast<guest_function*>(nullptr)};
        if (context.get_opened_mod(i).get_export_function(name, func)) return std::get<guest_function*>(func);
    }
    return nullptr;
}

// What mod A's log holds: each hook and callback appends its number.
std::string a_log(std::uint8_t* rdram) {
    std::string text;
    guest_function* length = mod_export("mod_a", "a_log_length");
    guest_function* at = mod_export("mod_a", "a_log_at");
    if (length == nullptr || at == nullptr) return "missing";
    const int n = call_guest(rdram, length);
    for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(call_guest(rdram, at, i));
    return text;
}

// The game's entry: calls through the function lookup, as the game's own
// calls do, then runs until the player quits.
extern "C" void mod_boot_entry(std::uint8_t* rdram, guest_context*) {
    const modloader_code::GameFunctions& game = *game_functions;
    char line[256];
    std::snprintf(line, sizeof line, "get_value=%d add_one(5)=%d", call_guest(rdram, get_function(game.get_value_vram)),
                  call_guest(rdram, get_function(game.add_one_vram), 5));
    seen += line;
    seen += " log=" + a_log(rdram);
    guest_function* last_return = mod_export("mod_a", "a_last_hook_return");
    seen += " return_hook_saw=" + std::to_string(last_return ? call_guest(rdram, last_return) : -1);
    guest_function* b_nine = mod_export("mod_b", "b_nine");
    seen += " b_nine=" + std::to_string(b_nine ? call_guest(rdram, b_nine) : -1);
    seen += " log=" + a_log(rdram);
    std::snprintf(line, sizeof line, " caller(2)=%d", call_guest(rdram, get_function(game.caller_vram), 2));
    seen += line;
    entry_done.store(true);
    while (!oslayer::exited()) ::usleep(1000);
}

void* create_gfx_data() { return &entry_done; }
SDL_Window* create_window(void*) { return nullptr; }
void update_gfx_data(void*) {
    if (entry_done.load() || !messages.empty()) oslayer::quit();
}
void show_message(const char* text) {
    messages += text;
    messages += "|";
}

void write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

void boot(const std::filesystem::path& config) {
    alarm(60);
    runtime::register_config_path(config);
    // The game's section, registered with the runtime, and its image: the
    // game's words at their ROM offsets inside a stored image.
    game_functions = &modloader_code::install_synthetic_game();
    std::vector<std::uint8_t> image(runtime::get_rom().begin(), runtime::get_rom().end());
    image.resize(image_size, 0);
    image[0] = 0x80;
    image[1] = 0x37;
    image[2] = 0x12;
    image[3] = 0x40;

    runtime::GameEntry entry;
    entry.rom_hash = XXH3_64bits(image.data(), image.size());
    entry.internal_name = "SYNTHETIC";
    entry.display_name = "Synthetic";
    entry.game_id = "kesvara-synthetic";
    entry.mod_game_id = "kesvara";
    entry.save_type = runtime::SaveType::None;
    entry.entrypoint_address = runtime::sign_extend(modloader_code::game_ram);
    entry.entrypoint = mod_boot_entry;
    runtime::register_game(entry);
    runtime::write_file(config / entry.stored_filename(), image);

    // A and B (B depends on A), in this order, with A's native library.
    const std::filesystem::path mods = config / "mods";
    std::filesystem::create_directories(mods);
    modloader_test::Manifest a{"mod_a"};
    a.extra = R"(, "native_libraries": {"extras": ["extras_add_ten"]})";
    modloader_test::Manifest b{"mod_b"};
    b.dependencies = {"mod_a:1.0.0"};
    modloader_test::write_folder_mod(mods / "mod_a", a, modloader_code::built_mod_files("mod_a"));
    modloader_test::write_folder_mod(mods / "mod_b", b, modloader_code::built_mod_files("mod_b"));
    std::filesystem::copy_file(modloader_code::library("extras.so"), mods / "extras.so");
    write_text(config / "mods.json", R"({"mod_order": ["mod_a", "mod_b"], "enabled_mods": ["mod_a", "mod_b"]})");

    std::vector<const char*> argv = {"kesvara", "--game", "kesvara"};
    runtime::Configuration cfg;
    cfg.argc = static_cast<int>(argv.size());
    cfg.argv = argv.data();
    cfg.project_version = runtime::Version{1, 0, 0, ""};
    cfg.renderer_callbacks = fake_renderer::callbacks();
    cfg.gfx_callbacks.create_gfx_data = create_gfx_data;
    cfg.gfx_callbacks.create_window = create_window;
    cfg.gfx_callbacks.update_gfx_data = update_gfx_data;
    cfg.error_handling_callbacks.show_message = show_message;
    runtime::start(cfg);
    std::printf("seen: %s\nmessages: %s\n", seen.c_str(), messages.c_str());
    std::fflush(stdout);
}

TEST(ModBoot, TheStartLoadsTheModsAndTheGameRunsTheirCode) {
    test_support::TempDir config;
    const auto r = test_support::run_in_child([&] { boot(config.path()); });
    EXPECT_EQ(r.exit_status, 0) << r.stdout_text << r.stderr_text;
    test_support::expect_no_sanitizer_report(r);

    // The mods' RAM lies below the heap, which ends with guest memory.
    const std::string heap_prefix = "Initializing runtime heap at offset 0x";
    const auto heap_at = r.stdout_text.find(heap_prefix);
    ASSERT_NE(heap_at, std::string::npos) << r.stdout_text;
    unsigned offset = 0, size = 0;
    ASSERT_EQ(std::sscanf(r.stdout_text.c_str() + heap_at, "Initializing runtime heap at offset 0x%X with size 0x%X",
                          &offset, &size),
              2);
    EXPECT_GT(offset, 0x01000000u);
    EXPECT_EQ(offset + size, 0x20000000u);
    const std::string heap_line = r.stdout_text.substr(heap_at, r.stdout_text.find('\n', heap_at) + 1 - heap_at);

    // The folder is read in the file system's order; the mods load in the
    // order they were opened.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < heap_at;) {
        const std::size_t end = r.stdout_text.find('\n', at);
        lines.push_back(r.stdout_text.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> opened, loaded, others;
    for (const std::string& line : lines) {
        if (line.rfind("Opening mod ", 0) == 0) opened.push_back(line.substr(12));
        else if (line.rfind("Loading mod ", 0) == 0) loaded.push_back(line.substr(12));
        else others.push_back(line);
    }
    EXPECT_EQ(loaded, opened);
    std::vector<std::string> sorted = opened;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"mod_a", "mod_b"}));
    EXPECT_EQ(others, (std::vector<std::string>{"Skipping non-mod extras.so"}));
    ASSERT_EQ(lines.size(), 5u) << r.stdout_text;
    EXPECT_EQ(lines[4].rfind("Loading mod ", 0), 0u) << r.stdout_text;  // loading follows the whole scan

    // A replaces get_value; add_one runs the entry hooks in load order (A 1,
    // B 2), then the return hooks in the reverse order (B 4, A 3), A's
    // reading the result 6; B's call of A's function fires A's event:
    // A's callback (9), then B's (10).
    EXPECT_EQ(r.stdout_text.substr(heap_at),
              heap_line +
                  "seen: get_value=42 add_one(5)=6 log=1,2,4,3 return_hook_saw=6 b_nine=9 log=1,2,4,3,9,10 "
                  "caller(2)=342\n"
                  "messages: \n");
}

}  // namespace
