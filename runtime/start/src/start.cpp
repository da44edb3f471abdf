#include "runtime/start.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/events.hpp"
#include "oslayer/preinit.hpp"
#include "oslayer/threads.hpp"
#include "oslayer/timers.hpp"
#include "runtime/boot.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/cli.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/stored_rom.hpp"
#include "runtime/save_type.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/heap.hpp"
#include "runtime/mods/mod_config_api.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/overlays.hpp"
#include "runtime/save.hpp"
#include "oslayer/run_state.hpp"

namespace runtime {
namespace {

constexpr std::uint32_t mods_start = 0x81000000u;

detail::GuestMemoryReserver* guest_memory_reserver = &reserve_guest_memory;

// Set when the boot could not go on: the start then reports a failure.
std::atomic<bool> boot_failed{false};

// After a failed boot nothing more can run; wait until the player quits.
void wait_for_quit() {
    while (!oslayer::exited()) oslayer::sleep_milliseconds(5);
}

// The boot. True when the Game Start Thread is done (the game ran, a quit
// came first, or the boot cannot go on); false to wait for the next start.
bool wait_for_game_started(std::uint8_t* rdram, guest_context* context) {
    oslayer::wait_game_status_change(oslayer::GameStatus::None);
    if (oslayer::game_status() != oslayer::GameStatus::Running) return true;

    std::string game_id;
    try {
        game_id = current_game_id();
    } catch (const std::bad_optional_access&) {
        // A quit forgot the game between the start and this read.
        return true;
    }
    if (!load_stored_rom(game_id)) {
        oslayer::error_handling::message_box("Error opening stored ROM! Please restart this program.");
        boot_failed = true;
        // The boot copies below need a loaded image: stop here.
        wait_for_quit();
        return true;
    }
    const GameEntry* entry = find_game(game_id);

    ::init(rdram, context, entry->entrypoint_address);

    if (entry->on_init_callback != nullptr) entry->on_init_callback(rdram, context);
    // A quit during the boot ends it quietly: the game is not started.
    if (oslayer::exited()) return true;

    std::uint32_t heap_start = mods_start;
    if (!entry->mod_game_id.empty()) {
        std::uint32_t ram_used = 0;
        std::vector<mods::ModLoadErrorDetails> errors;
        // Read before taking the mod lock: current_game_mutex comes first in the lock order.
        const std::string game_mode_id = oslayer::current_game_mode_id();
        {
            std::lock_guard lock(mods::mod_context_mutex);
            errors = mods::mod_context->load_mods(*entry, game_mode_id, rdram,
                                                  static_cast<std::int32_t>(mods_start), ram_used);
        }
        std::string message;
        if (!errors.empty()) {
            message = detail::mod_load_error_message(errors);
        } else if (const std::string fault = overlays::check_mod_range(mods_start, ram_used); !fault.empty()) {
            // The heap goes after the mods: a size that runs past guest memory
            // (or wraps around into the console's RAM) cannot be placed.
            char extent[64];
            std::snprintf(extent, sizeof extent, "(0x%X bytes from 0x%08X)", static_cast<unsigned>(ram_used),
                          static_cast<unsigned>(mods_start));
            message = "Error loading mods:\n\nThe RAM the mods use " + std::string(extent) + " " + fault + "\n";
        }
        if (!message.empty()) {
            oslayer::error_handling::message_box(message.c_str());
            oslayer::set_game_status_silently(oslayer::GameStatus::None);
            return false;
        }
        heap_start = mods_start + ram_used;
    }
    init_heap(rdram, heap_start);

    set_save_type(entry->save_type);
    oslayer::init_saving(rdram);
    // A quit that came during the set-up (it also forgets the game, so saving
    // may not have started) stops the boot before the game runs.
    if (oslayer::exited()) return true;

    try {
        entry->entrypoint(rdram, context);
    } catch (const oslayer::thread_terminated&) {
    }
    return true;
}

void game_start_thread(SDL_Window* window, std::uint8_t* rdram) {
    try {
        oslayer::set_native_thread_name("Game Start Thread");
        oslayer::preinit(rdram, window);
        guest_context context{};
        while (!wait_for_game_started(rdram, &context)) {
        }
    } catch (const std::exception& e) {
        // Nothing may leave a thread's root: report and end on the fatal path.
        oslayer::error_handling::message_box(e.what());
        oslayer::error_handling::quick_exit(__FILE__, __LINE__, "game_start_thread", 1);
    } catch (...) {
        oslayer::error_handling::message_box("Unknown error on the Game Start Thread");
        oslayer::error_handling::quick_exit(__FILE__, __LINE__, "game_start_thread", 1);
    }
}

}  // namespace

namespace detail {
std::string mod_load_error_message(const std::vector<mods::ModLoadErrorDetails>& errors) {
    std::string message = "Error loading mods:\n\n";
    for (const mods::ModLoadErrorDetails& error : errors) {
        const std::optional<mods::ModDetails> details = mods::get_details_for_mod(error.mod_id);
        message += details ? details->display_name : error.mod_id;
        message += ": ";
        message += mods::error_to_string(error.error);
        if (!error.error_param.empty()) message += " (" + error.error_param + ")";
        message += "\n";
    }
    return message;
}
}  // namespace detail

void connect_mod_context() {
    GameObserver observer;
    observer.registered = [](const GameEntry& entry) {
        if (entry.mod_game_id.empty()) return;
        std::lock_guard lock(mods::mod_context_mutex);
        mods::mod_context->register_game(entry.mod_game_id);
    };
    observer.started = [](const std::string&, const std::string& game_mode_id) {
        std::lock_guard lock(mods::mod_context_mutex);
        mods::mod_context->set_latest_game_mode_id(game_mode_id);
    };
    set_game_observer(observer);
    mods::set_mod_queries({&mods::get_mods_directory, &mods::get_mod_path, &mods::get_mod_id, &mods::get_mod_version,
                           &mods::get_mod_config_value, &mods::is_dependency_met});
}

std::string current_mod_game_id() {
    const GameEntry* entry = find_game(current_game_id());
    return entry != nullptr ? entry->mod_game_id : std::string{};
}

void detail::set_guest_memory_reserver(GuestMemoryReserver* reserve) {
    guest_memory_reserver = reserve != nullptr ? reserve : &reserve_guest_memory;
}

bool start(const Configuration& configuration) {
    detail::set_project_version(configuration.project_version);
    check_all_stored_roms();
    rsp::set_callbacks(configuration.rsp_callbacks);
    oslayer::threads::set_entry_runner(run_thread_function);
    oslayer::set_callbacks(oslayer::rsp::callbacks_t{rsp::constants_init, rsp::run_task},
                           configuration.renderer_callbacks, configuration.audio_callbacks,
                           configuration.input_callbacks, configuration.gfx_callbacks,
                           configuration.events_callbacks, configuration.error_handling_callbacks,
                           configuration.threads_callbacks);

    const oslayer::gfx_callbacks_t& gfx = configuration.gfx_callbacks;
    oslayer::gfx_callbacks_t::gfx_data_t gfx_data = gfx.create_gfx_data != nullptr ? gfx.create_gfx_data() : nullptr;
    SDL_Window* window = configuration.window;
    if (window == nullptr && gfx.create_window != nullptr) window = gfx.create_window(gfx_data);

    oslayer::set_message_queue_control(configuration.message_queue_control);

    connect_mod_context();
    mods::initialize_mods();
    mods::scan_mods();

    std::uint8_t* rdram = guest_memory_reserver();
    if (rdram == nullptr) {
        oslayer::error_handling::message_box("Failed to allocate memory!");
        return false;
    }

    register_heap_exports();
    mods::register_config_exports();
    mods::register_hook_exports();

    std::thread game_thread(game_start_thread, window, rdram);

    parse_cli(configuration.argc, configuration.argv);

    while (!oslayer::exited()) {
        oslayer::sleep_milliseconds(1);
        if (gfx.update_gfx_data != nullptr) gfx.update_gfx_data(gfx_data);
    }

    oslayer::post_graphics_shutdown_ready();

    game_thread.join();
    oslayer::join_event_threads();
    oslayer::join_thread_cleaner_thread();
    oslayer::join_saving_thread();
    // The timer thread reads guest memory; it must be gone before the release.
    oslayer::join_timer_thread();

    // Guest memory goes only once no guest thread can run translated code any
    // more; one still busy in a loop that calls no service keeps it mapped
    // until the process ends.
    if (oslayer::wait_guest_threads_stopped(std::chrono::seconds(1)) && !release_guest_memory(rdram)) {
        std::printf("Failed to free rdram\n");
    }
    return !boot_failed;
}

}  // namespace runtime
