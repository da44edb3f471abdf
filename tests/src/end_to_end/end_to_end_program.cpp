// The launcher's test build of the program over the end-to-end game
// (game/): the real start-up, platform, hooks, menus and renderer, with the
// game image the game-generation step wrote beside the translated code. The
// image is accepted by its own digest; its first content check puts the
// profiles of the Options and main-select screens, of the game's drawing
// routines and of the Options screen's background, computed over the image's
// bytes, in use, and its second configures the Options-screen skin from the
// image's artwork, as the program's own does. The
// microcode the game runs is the first-light test's, named in the renderer's
// database before any renderer is built.
//
// The test device plays the script KESVARA_TEST_SCRIPT names on a virtual
// pad; its waits are on these conditions of the program's state:
//   options         the Options screen shows, its cursor on the PC Settings row
//   menu-open       the PC Settings menu is open
//   graphics-page   it shows its Graphics page
//   draft-4:3       the Graphics page's edited aspect is 4:3
//   second-row      the menu's cursor is on its page's second row
//   player-page     it shows a Player page
//   remap-open      the Remap Gamepad menu is open
//   saved-4:3       graphics.json holds 4:3 and the renderer follows it
//   menu-closed     the PC Settings menu is closed
//   controller      the game shows its controller screen
//   saved-type2     input-preferences.json gives port 1 the second scheme
//   main-select     the main-select screen shows its exit row
//   exit-asking     the exit dialog is open
//   exit-yes        its selection is Yes
//   checked-1 … 4   the test has looked at the screen: the file of that name
//                   exists in the folder KESVARA_TEST_CHECKS names
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "e2e_artwork.hpp"
#include "e2e_layout.h"
#include "kesvara/game_boot.hpp"
#include "kesvara/game_controls_menu.hpp"
#include "kesvara/game_settings_menu.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/input_preferences.hpp"
#include "kesvara/launcher.hpp"
#include "kesvara/native_game.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_main_select.hpp"
#include "kesvara/pal_options_artwork.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "rom_image_internal.hpp"
#include "src/first_light/first_light_scene.hpp"
#include "support/synthetic_main_select.hpp"
#include "support/synthetic_options_screen.hpp"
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

// Where the game's DMA copies image bytes to: the boot's first MiB and the
// three overlays.
struct Copy {
    std::uint32_t ram, rom, size;
};
constexpr Copy copies[] = {{0x80000400u, 0x1000u, 0x100000u},
                           {E2E_OPTIONS_RAM, E2E_OPTIONS_ROM, E2E_OPTIONS_END - E2E_OPTIONS_RAM},
                           {E2E_CONTROLLER_RAM, E2E_CONTROLLER_ROM, 0x2000u},
                           {E2E_MAIN_SELECT_RAM, E2E_MAIN_SELECT_ROM, 0x803D9D00u - E2E_MAIN_SELECT_RAM}};

// The digest of the `length` bytes the game has at `address` once it shows
// the screen that reads them: image bytes where a copy puts them, zeros
// (untouched memory) elsewhere.
kesvara::ProfileDigest ram_digest(std::span<const std::uint8_t> image, std::uint32_t address, std::uint32_t length) {
    for (const Copy& copy : copies) {
        if (address >= copy.ram && address + length <= copy.ram + copy.size)
            return {true, address, length, base::sha256(image.subspan(copy.rom + (address - copy.ram), length))};
    }
    const std::vector<std::uint8_t> zeros(length, 0);
    return {true, address, length, base::sha256(zeros)};
}

// The Options screen's, the main-select screen's and the drawing routines'
// profiles over the image, put in use.
bool game_profiles(std::span<const std::uint8_t> image) {
    static kesvara::PalOptionsProfile options{};
    for (std::size_t i = 0; i < 8; ++i) {
        const auto& range = test_support::options_code_ranges[i];
        options.code[i] = ram_digest(image, range[0], range[1]);
    }
    kesvara::profile_detail::use_pal_options_profile(&options);

    static kesvara::PalMainSelectProfile main_select{};
    kesvara::ProfileDigest* const entries[5] = {&main_select.screen_a, &main_select.screen_b, &main_select.screen_c,
                                                &main_select.images, &main_select.ball};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& range = test_support::main_select_ranges[i];
        *entries[i] = ram_digest(image, range[0], range[1]);
    }
    kesvara::profile_detail::use_pal_main_select_profile(&main_select);

    static kesvara::PalDrawingProfile drawing{};
    drawing.sprite_initializer = ram_digest(image, 0x80008A54u, 96);
    drawing.image_routine = ram_digest(image, 0x80007C2Cu, 100);
    drawing.sprite_routine = ram_digest(image, 0x80041B50u, 2220);
    drawing.text_routine = ram_digest(image, 0x80048660u, 764);
    drawing.font_sheet = ram_digest(image, 0x80352800u, 12288);
    drawing.image_sha256 = image_digest();
    drawing.menu_asset_21 = {true, 0x80000000u, 0x26F40, base::sha256(e2e_artwork::font_asset())};
    drawing.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(e2e_artwork::words_asset())};
    kesvara::profile_detail::use_pal_drawing_profile(&drawing);

    // The Options screen's background record names two tables the game
    // leaves empty while the screen shows.
    static kesvara::PalWidescreenProfile widescreen{};
    const std::vector<std::uint8_t> empty(480, 0);
    widescreen.background_w[0] = {true, E2E_BACKGROUND_TILES, 480, base::sha256(empty)};
    widescreen.background_v[0] = {true, E2E_BACKGROUND_PLACES, 480, base::sha256(empty)};
    kesvara::profile_detail::use_pal_widescreen_profile(&widescreen);
    return true;
}

const kesvara::launcher::ContentCheck checks[] = {
    {game_profiles, "The end-to-end game cannot be profiled"},
    {kesvara::configure_pal_options_skin, "The end-to-end game's menu artwork does not match"},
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
    add_condition("player-page", [menu] {
        const kesvara::GameSettingsSnapshot s = menu();
        return s.active && s.page == SettingsPage::player;
    });
    add_condition("remap-open", [] { return kesvara::game_controls_menu().active(); });
    add_condition("second-row", [menu] {
        const kesvara::GameSettingsSnapshot s = menu();
        return s.active && s.row == 1;
    });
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
    add_condition("menu-closed", [menu] { return !menu().active; });
    add_condition("controller", [] {
        std::uint8_t* rdram = guest_rdram.load();
        return rdram != nullptr && kesvara::span_word(std::span<const std::uint8_t>(rdram, kesvara::guest_ram_bytes),
                                                      E2E_SCREEN_STATE) == E2E_STATE_CONTROLLER;
    });
    add_condition("saved-type2", [data] {
        try {
            return kesvara::load_input_preferences(data).ports[0].football_scheme == kesvara::ControllerScheme::type2;
        } catch (const std::exception&) {
            return false;
        }
    });
    const auto exit_menu = [](auto&& holds) {
        return [holds] {
            kesvara::MainExitMenu& menu = kesvara::main_exit_menu();
            const std::lock_guard lock(menu.mutex);
            return holds(menu);
        };
    };
    add_condition("main-select", exit_menu([](const kesvara::MainExitMenu& m) { return m.available; }));
    add_condition("exit-asking", exit_menu([](const kesvara::MainExitMenu& m) { return m.asking; }));
    add_condition("exit-yes", exit_menu([](const kesvara::MainExitMenu& m) { return m.asking && m.selection == 1; }));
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
