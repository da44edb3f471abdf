/*
 * Connects the controller screen to the football editor and the stored input preferences. Opening
 * a pass copies each port's scheme and free binding from the platform into the editor; saving
 * takes a snapshot of the editor and carries one port's values back through the file to the
 * platform. The failure flag is shared by both paths and is a plain bool, so they belong on one
 * thread, while the port source is atomic.
 */
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>

#include "kesvara/controller_screen_editor.hpp"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/input_preferences.hpp"
#include "kesvara/port_preferences.hpp"
#include "runtime/config_path.hpp"

namespace kesvara {

bool controller_save_failed = false;

namespace {

std::atomic<ActivePortSource> active_port_source{nullptr};

// Loads the pointer once, so the null test and the call use the same value even if the source is
// replaced in between.
std::uint32_t active_port() {
    const ActivePortSource source = active_port_source.load();
    return source != nullptr ? source() : 0;
}

void report_save_failure(const char* reason) {
    // A process without a console can have a null stderr; the flag is set even then.
    if (std::FILE* err = stderr) {
        std::fprintf(err, "[Controls] Save failed: %s\n", reason);
        std::fflush(err);
    }
    controller_save_failed = true;
}

}  // namespace

void set_controller_screen_active_port(ActivePortSource source) { active_port_source.store(source); }

void ensure_controller_editor() {
    FootballControllerEditor& editor = football_controller_editor();
    // Only the game's thread opens a pass, so one found closed here is still
    // closed when begin runs.
    if (editor.snapshot().active) return;
    const std::array<platform::PortPreferences, 4> ports = platform::port_preferences();
    std::array<FootballPortConfig, 4> configs{};
    for (std::size_t p = 0; p < ports.size(); ++p) {
        configs[p].scheme = ports[p].football_scheme;
        configs[p].free_bindings = ports[p].free_football_bindings;
    }
    (void)editor.begin(configs, active_port());
    controller_save_failed = false;
}

bool save_original_controller_port(unsigned port) {
    const FootballEditorSnapshot edited = football_controller_editor().snapshot();
    if (!edited.active || edited.free_mode || port > 3) return false;
    try {
        // Starts from the platform's present settings and replaces two fields of one port, so
        // unsaved edits of the other ports stay out of the file.
        InputPreferences preferences = capture_input_preferences();
        preferences.ports[port].football_scheme = edited.ports[port].scheme;
        preferences.ports[port].free_football_bindings = edited.ports[port].free_bindings;
        save_input_preferences(runtime::get_config_path(), preferences);
        apply_input_preferences(preferences);
    } catch (const std::exception& error) {
        report_save_failure(error.what());
        return false;
    } catch (...) {
        report_save_failure("unknown error");
        return false;
    }
    controller_save_failed = false;
    return true;
}

}  // namespace kesvara
