// The launcher's test build of the program over the end-to-end game
// (game/): the real start-up, platform, hooks, menus and renderer, with the
// game image the game-generation step wrote beside the translated code. The
// image is accepted by its own digest; its one content check puts the
// Options screen's profile, computed over the image's bytes, in use. The
// microcode the game runs is the first-light test's, named in the renderer's
// database before any renderer is built.
//
// The test device plays the script KESVARA_TEST_SCRIPT names on a virtual
// pad; its waits are on these conditions of the program's state:
//   options         the Options screen shows, its cursor on the PC Settings row
//   menu-open       the PC Settings menu is open
//   graphics-page   it shows its Graphics page
//   draft-4:3       the Graphics page's edited aspect is 4:3
//   saved-4:3       graphics.json holds 4:3 and the renderer follows it
//   checked-1 … 4   the test has looked at the screen: the file of that name
//                   exists in the folder KESVARA_TEST_CHECKS names
#include <cstdint>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "e2e_layout.h"
#include "kesvara/game_boot.hpp"
#include "kesvara/launcher.hpp"
#include "kesvara/native_game.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "rom_image_internal.hpp"
#include "kesvara/game_settings_menu.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/graphics_settings.hpp"
#include "src/first_light/first_light_scene.hpp"
#include "support/test_controller.hpp"

// The game carries no osPfsInitPak of its own, and never asks for a pak.
extern "C" void kesvara_original_80060DD0(std::uint8_t*, guest_context*) { std::abort(); }

namespace {

std::vector<std::uint8_t> built_image() {
    std::ifstream in(E2E_GAME_IMAGE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string& image_digest() {
    static const std::string digest = base::sha256_hex(built_image());
    return digest;
}

std::vector<std::uint8_t> read_image(const std::filesystem::path& path) {
    return kesvara::rom_detail::read_rom_image(path, image_digest());
}

void store_image(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes) {
    kesvara::rom_detail::ensure_rom_storage(destination, bytes, image_digest());
}

// The digest of `length` bytes of the Options overlay at `address`, read from
// the image where the game's DMA takes them from.
kesvara::ProfileDigest overlay_digest(std::span<const std::uint8_t> image, std::uint32_t address,
                                      std::uint32_t length) {
    const std::size_t at = E2E_OPTIONS_ROM + (address - E2E_OPTIONS_RAM);
    return {true, address, length, base::sha256(image.subspan(at, length))};
}

bool options_profile(std::span<const std::uint8_t> image) {
    static kesvara::PalOptionsProfile profile{};
    constexpr std::uint32_t ranges[8][2] = {{0x8029F274u, 100}, {0x8029F2D8u, 60}, {0x8029F004u, 108},
                                            {0x8029F33Cu, 84},  {0x8029F390u, 84}, {0x802A6CC8u, 56},
                                            {0x802B08C0u, 20},  {0x802B08D4u, 60}};
    for (std::size_t i = 0; i < 8; ++i) profile.code[i] = overlay_digest(image, ranges[i][0], ranges[i][1]);
    kesvara::profile_detail::use_pal_options_profile(&profile);
    return true;
}

const kesvara::launcher::ContentCheck checks[] = {
    {options_profile, "The end-to-end game's Options screen cannot be profiled"},
};

// Message boxes go to standard error: nobody is there to close one.
void log_box(std::uint32_t kind, const char* title, const char* text) {
    std::fprintf(stderr, "[Box %u] %s: %s\n", kind, title, text);
    std::fflush(stderr);
}

std::atomic<std::uint8_t*> guest_rdram{nullptr};

void game_init(std::uint8_t* rdram, guest_context* ctx) {
    guest_rdram.store(rdram);
    kesvara::on_game_init(rdram, ctx);
    first_light::writeMicrocode(rdram);
}

bool on_options_pc_row() {
    std::uint8_t* rdram = guest_rdram.load();
    if (rdram == nullptr) return false;
    const auto entry = kesvara::pal_options_entry(std::span<const std::uint8_t>(rdram, kesvara::guest_ram_bytes));
    return entry && entry->pc_settings;
}

void add_conditions(const std::filesystem::path& data) {
    using test_support::test_controller::add_condition;
    using kesvara::SettingsPage;
    const auto menu = [] { return kesvara::game_settings_menu().snapshot(); };
    add_condition("options", on_options_pc_row);
    add_condition("menu-open", [menu] { return menu().active; });
    add_condition("graphics-page", [menu] {
        const kesvara::GameSettingsSnapshot s = menu();
        return s.active && s.page == SettingsPage::graphics;
    });
    add_condition("draft-4:3", [menu] { return menu().edited_draft.graphics.aspect_ratio == 0; });
    add_condition("saved-4:3", [data] {
        std::error_code error;
        if (!std::filesystem::exists(data / "graphics.json", error)) return false;
        try {
            return kesvara::load_graphics_settings(data).aspect_ratio == 0 &&
                   kesvara::platform::render_settings().aspect_ratio == 0;
        } catch (const std::exception&) {
            return false;  // caught between its staging and its rename
        }
    });
    const char* checks_folder = std::getenv("KESVARA_TEST_CHECKS");
    const std::filesystem::path checks = checks_folder != nullptr ? checks_folder : "";
    for (const char* name : {"checked-1", "checked-2", "checked-3", "checked-4"}) {
        add_condition(name, [checks, name] {
            std::error_code error;
            return !checks.empty() && std::filesystem::exists(checks / name, error);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path data;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--data-dir") data = argv[i + 1];
    add_conditions(data);
    if (!test_support::test_controller::load_from_environment()) return 1;
    kesvara::launcher::set_message_box(log_box);
    first_light::nameMicrocodeF3DEX2();
    kesvara::platform::set_render_context_factory(&kesvara::platform::PrismContext::create);
    static const kesvara::launcher::Game game{read_image,           store_image,           checks,
                                              kesvara::initialize_native_game, kesvara::enter_game, game_init};
    return kesvara::launcher::run(argc, argv, game);
}
