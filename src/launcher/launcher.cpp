// The program's start-up, one step after the other on the main thread, and
// the one handler that ends it when a step fails.
#include "kesvara/launcher.hpp"

#include <SDL.h>
#include <xxhash.h>

#include <cstdio>
#include <exception>
#include <string_view>
#include <stdexcept>
#include <system_error>

#include "kesvara/game_boot.hpp"
#include "kesvara/game_profile.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/input_preferences.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/native_game.hpp"
#include "kesvara/pak_services.hpp"
#include "kesvara/pal_controller_screen.hpp"
#include "kesvara/pal_real_names.hpp"
#include "kesvara/pal_options_artwork.hpp"
#include "kesvara/pal_revision.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/platform/audio_output.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "file_dialog/file_dialog.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "kesvara/rom_image.hpp"
#include "kesvara/service_call.hpp"
#include "kesvara/vi_framebuffer_registry.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/renderer_context.hpp"
#include "runtime/config_path.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/start.hpp"
#include "display_loss.hpp"
#include "window_handle.hpp"

namespace kesvara::launcher {
namespace {

namespace fs = std::filesystem;

// A build configured without the roster file has no names to check: it says
// so rather than blame the image.
bool roster_check(std::span<const std::uint8_t> image) {
    if (pal_default_real_names().empty())
        throw std::runtime_error("This build carries no roster of the historical player names.");
    return pal_real_names_override().configure(image, pal_default_real_names());
}

// The checks of the port's own data against the image, in order.
const ContentCheck supported_checks[] = {
    {roster_check, "Historical player names do not match the supported PAL release"},
    {configure_pal_options_skin, "Original menu artwork does not match the supported PAL release"},
    {configure_menu_sprite_runtime, "Original menu sprite profile does not match the supported PAL release"},
    {configure_pal_controller_screen, "Original Controller artwork does not match the supported PAL release"},
};

MessageBoxFunction message_box = nullptr;

// SDL's message box does not wrap its text: a box is as wide as its longest
// line, and a system error with a path easily passes a 1280-pixel screen.
// Lines longer than this many characters are broken, at the last blank or
// path separator before the limit where there is one.
constexpr std::size_t box_line_limit = 80;

std::string wrapped_box_text(const std::string& text) {
    std::string out;
    std::size_t line_start = 0;
    while (line_start <= text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        std::string_view line(text.data() + line_start, line_end - line_start);
        while (line.size() > box_line_limit) {
            std::size_t cut = line.find_last_of(" /", box_line_limit);
            std::size_t next = cut;
            if (cut == std::string_view::npos || cut == 0) {
                cut = next = box_line_limit;  // one unbroken word: cut it
            } else if (line[cut] == '/') {
                next = cut = cut + 1;  // the separator stays at the end of the line
            } else {
                next = cut + 1;  // the blank is dropped
            }
            out.append(line.substr(0, cut));
            out.push_back('\n');
            line.remove_prefix(next);
        }
        out.append(line);
        if (line_end == text.size()) break;
        out.push_back('\n');
        line_start = line_end + 1;
    }
    return out;
}

void show_box(Uint32 kind, const char* title, const std::string& text) {
    const std::string shown = wrapped_box_text(text);
    if (message_box != nullptr) {
        message_box(kind, title, shown.c_str());
    } else {
        SDL_ShowSimpleMessageBox(kind, title, shown.c_str(), platform::window());
    }
}

void show_runtime_box(const char* title, const char* message) { show_box(SDL_MESSAGEBOX_ERROR, title, message); }

int pak_accessory_of(int port) { return static_cast<int>(pak_accessory(port)); }

// The port's services that the layers below reach through installed hooks.
void install_services() {
    PlatformAudio audio;
    audio.audio_length = platform::audio_length;
    audio.submit_audio = platform::submit_audio;
    install_platform_audio(audio);
    install_pak_service_lookup(pak_service_lookup);
    install_port_hooks();
    install_pak_accessory_lookup(pak_accessory_of);
    set_runtime_message_box(show_runtime_box);
    install_platform_rdram_sink(platform::set_rdram);
    platform::install_port_preference_access();
    platform::install_menu_routing(platform::pc_menus());
}

bool something_at(const fs::path& path) {
    std::error_code error;
    const fs::file_type type = fs::status(path, error).type();
    return type != fs::file_type::none && type != fs::file_type::not_found;
}

fs::path data_folder(const Options& options) {
    fs::path folder;
    if (!options.data_dir.empty()) {
        folder = options.data_dir;
    } else {
        char* base = SDL_GetBasePath();
        if (base == nullptr) throw std::runtime_error("Cannot locate portable program folder");
        folder = fs::path(base) / "data";
        SDL_free(base);
    }
    // Resolved once, here: the folder and its ancestors may be links (a home
    // folder often is one), and every store then works on the same real folder
    // and refuses links only inside it.
    // A folder that cannot be resolved is used as given: creating it then
    // tells the player why it cannot be used.
    const fs::path given = fs::absolute(folder);
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(given, error);
    return error ? given : resolved;
}

// A failed image read: the reader's message, then the path and, where the
// reader found it, why there is no image to read there.
std::string image_failure(const fs::path& path, const std::exception& error) {
    std::string text = std::string(error.what()) + "\n" + path.string();
    if (const auto* input = dynamic_cast<const RomInputError*>(&error); input != nullptr && !input->cause().empty()) {
        text += ": " + input->cause();
    }
    return text;
}

// Runs one step on a file or folder of the data folder. A failure keeps its
// message and gains the path it concerns on the line after; a file-system
// error is told as what could not be done and the system's reason.
template <class Step>
auto at_path(const fs::path& where, const char* action, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const fs::filesystem_error& error) {
        throw std::runtime_error(std::string(action) + ": " + error.code().message() + "\n" + where.string());
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) + "\n" + where.string());
    }
}

// Asks the player for an image: false when they cancel.
bool choose_image(std::string& image_path) {
    // One sentence a line: SDL's box does not wrap, and the whole text on one
    // line is wider than a 1280-pixel screen.
    const std::string text = "Select your own Kesvara " + std::string(pal_revision.description) +
                             " ROM.\nZIP, Z64, N64 and V64 are supported.\nIt will be imported into this portable "
                             "folder.";
    show_box(SDL_MESSAGEBOX_INFORMATION, "KESVARA: select your ROM", text);
    if (!file_dialog::init()) {
        throw std::runtime_error("Cannot open ROM file selector\nThe file selector needs the desktop portal on the "
                                 "session bus, which cannot be reached: " + file_dialog::error());
    }
    const file_dialog::Filter filter{"KESVARA ROM", "zip,z64,n64,v64"};
    std::string chosen;
    const file_dialog::Result result =
        file_dialog::open_file(&filter, chosen, chooser_parent(platform::window()));
    file_dialog::quit();
    switch (result) {
    case file_dialog::Result::okay:
        image_path = chosen;
        return true;
    case file_dialog::Result::cancel:
        return false;
    case file_dialog::Result::error:
        break;
    }
    throw std::runtime_error("ROM selection failed\n" + file_dialog::error());
}

int start(const Options& options, const Game& game, bool& platform_up) {
    install_services();
    platform::initialize();
    platform_up = true;
    install_display_loss_handler();

    const fs::path data = data_folder(options);
    const fs::path stored = data / pal_revision.stored_file_name;
    std::string image_path = options.image;
    if (image_path.empty() && something_at(stored)) image_path = stored.string();

    std::vector<std::uint8_t> image;
    for (;;) {
        if (image_path.empty() && !choose_image(image_path)) {
            platform::shutdown();
            return 0;
        }
        try {
            image = game.read_image(image_path);
            break;
        } catch (const std::exception& error) {
            const std::string failure = image_failure(image_path, error);
            std::fprintf(stderr, "[Launch] ROM not supported: %s\n", failure.c_str());
            std::fflush(stderr);
            show_box(SDL_MESSAGEBOX_ERROR, "KESVARA: ROM not supported", failure);
            image_path.clear();
        }
    }

    at_path(data, "Cannot create the data folder", [&] { fs::create_directories(data); });
    at_path(stored, "Cannot store the game image", [&] { game.store_image(stored, image); });

    for (const ContentCheck& check : game.checks) {
        if (!check.check(image)) throw std::runtime_error(check.message);
    }

    at_path(data / "input-preferences.json", "Cannot read the input settings",
            [&] { apply_input_preferences(load_input_preferences(data)); });

    const fs::path graphics_file = data / "graphics.json";
    const GraphicsSettings graphics =
        at_path(graphics_file, "Cannot read the graphics settings", [&] { return load_graphics_settings(data); });
    platform::set_render_settings(graphics);
    if (!something_at(graphics_file)) {
        at_path(graphics_file, "Cannot write the graphics settings", [&] { save_graphics_settings(data, graphics); });
    }

    const fs::path paks = data / "saves" / pal_revision.storage_id;
    at_path(paks, "Cannot open the Controller Pak folder", [&] { configure_paks(paks, true); });
    const oslayer::input::callbacks_t input = platform::input_callbacks();
    for (int port = 0; port < 4; ++port) {
        const std::uint64_t info = input.device_info != nullptr ? input.device_info(port) : 0;
        set_pak_port_connected(static_cast<unsigned>(port), static_cast<std::uint32_t>(info) != 0);
    }

    runtime::register_config_path(data);

    game.initialize_native_game();

    runtime::GameEntry entry;
    entry.rom_hash = XXH3_64bits(image.data(), image.size());
    entry.internal_name = "KESVARA-64";
    entry.display_name = "Kesvara";
    entry.game_id = "kesvara-pal-en-de";
    entry.mod_game_id = "kesvara";
    entry.save_type = runtime::SaveType::None;
    entry.name_check_flag = true;
    entry.entrypoint_address = 0xFFFFFFFF80000400ull;
    entry.entrypoint = game.entrypoint;
    entry.on_init_callback = game.on_init;
    runtime::register_game(entry);

    oslayer::renderer::GraphicsConfig config;
    config.developer_mode = false;
    config.setting_4 = 2;
    config.antialiasing = 0;
    config.refresh_rate_mode = 0;
    config.high_precision_framebuffer = 2;
    config.manual_refresh_rate = 60;
    config.setting_10 = 1;
    oslayer::renderer::set_graphics_config(config);

    static const char* const runtime_arguments[] = {"kesvara", "--game", "kesvara"};
    runtime::Configuration configuration;
    configuration.argc = 3;
    configuration.argv = runtime_arguments;
    configuration.project_version = runtime::Version{0, 7, 1, ""};
    configuration.window = platform::render_window();
    configuration.rsp_callbacks.microcode_for_task = platform::rsp_microcode;
    configuration.renderer_callbacks = platform::renderer_callbacks();
    configuration.audio_callbacks = platform::audio_callbacks();
    configuration.input_callbacks = input;
    configuration.gfx_callbacks = platform::gfx_callbacks();
    configuration.events_callbacks.on_vi_framebuffer = kesvara_record_vi_framebuffer;
    configuration.error_handling_callbacks.show_message = runtime_message;
    configuration.message_queue_control = {true, true, true, false, false, false, true};

    std::fprintf(stderr, "[Launch] KESVARA 0.7.1 | brevanko. Portable data: %s\n", data.c_str());
    std::fflush(stderr);
    // A start that failed has shown its message already.
    const bool ran = runtime::start(configuration);

    shutdown_paks();
    platform::shutdown();
    return ran ? 0 : 1;
}

}  // namespace

Options parse_options(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc || (option != "--rom" && option != "--data-dir" && option != "--validate-rom")) {
            throw std::runtime_error("Unknown option or missing argument: " + option);
        }
        const std::string value = argv[i + 1];
        if (option == "--data-dir") {
            options.data_dir = value;
        } else {
            options.image = value;
            options.validate = option == "--validate-rom";
        }
    }
    return options;
}

void set_message_box(MessageBoxFunction show) { message_box = show; }

const Game& supported_game() {
    static const Game game{read_rom_image, ensure_rom_storage, supported_checks, initialize_native_game, enter_game,
                           on_game_init};
    return game;
}

int run(int argc, const char* const* argv, const Game& game) {
    bool platform_up = false;
    try {
        const Options options = parse_options(argc, argv);
        if (options.validate) {
            std::vector<std::uint8_t> image;
            try {
                image = game.read_image(options.image);
            } catch (const std::exception& error) {
                throw std::runtime_error(image_failure(options.image, error));
            }
            std::printf("{\"rom_valid\":true,\"bytes\":%zu}\n", image.size());
            std::fflush(stdout);
            return 0;
        }
        return start(options, game, platform_up);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "KESVARA ROM/runtime error: %s\n", error.what());
        std::fflush(stderr);
        if (platform_up) {
            show_box(SDL_MESSAGEBOX_ERROR, "KESVARA", error.what());
            platform::shutdown();
        }
        shutdown_paks();
        return 1;
    }
}

}  // namespace kesvara::launcher
