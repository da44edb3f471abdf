// Who gets the controllers in each turn of the event pump: the exit prompt on
// the game's main menu, the PC menus drawn through the game, or the game.
// The routing reaches the menus through the record installed here: the
// program installs the PC menus' record; with an empty one no menu is ever open.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>

#include "kesvara/game_settings_menu.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/input_preferences.hpp"
#include "kesvara/port_preferences.hpp"

namespace kesvara {

// The exit prompt of the game's main menu. The drawing of the main menu sets
// `available`; the routing does the rest. Take `mutex` for every field.
struct MainExitMenu {
    std::mutex mutex;
    bool available = false;  // the game's main menu shows
    bool asking = false;     // the prompt is open
    std::uint8_t selection = 0;  // 1 quits
    bool armed = false;      // every input was let go since the last action or owner change
    bool holding = false;    // the prompt just closed; the game waits for all input to be let go
    std::uint64_t owner = 0;  // pad instance id * 256 + 2 * port, + 1 for the keyboard
    std::uint8_t previous = 0;  // the owner's prompt mask last turn
};
MainExitMenu& main_exit_menu();

// The callbacks the routing hands the menus; each returns true, exceptions
// pass through to the menu.
using SettingsSave = std::function<bool(const GameSettingsDraft& draft)>;
using RemapSave = std::function<bool(std::uint32_t port, const platform::PortPreferences& preferences)>;
using RemapOpener = std::function<bool(std::uint32_t port)>;

namespace platform {

// The menus as the routing reaches them. A missing query answers false or 0;
// a missing command does nothing.
struct ControlsMenus {
    bool (*remap_active)() = nullptr;
    std::uint32_t (*remap_port)() = nullptr;
    bool (*remap_capturing)() = nullptr;
    bool (*remap_open)(std::uint32_t port, const PortPreferences& preferences) = nullptr;
    void (*remap_update)(std::uint32_t command, std::uint32_t buttons, std::uint32_t family,
                         const RemapSave& save) = nullptr;
    bool (*settings_active)() = nullptr;
    std::uint32_t (*settings_port)() = nullptr;
    bool (*can_apply_shortcut)() = nullptr;
    void (*settings_command)(std::uint32_t command, const SettingsSave& save, const RemapOpener& opener) = nullptr;
    void (*sync_fullscreen)(bool fullscreen) = nullptr;
    // The settings menu takes the family a remap save stored for a port.
    void (*sync_family)(std::uint32_t port, Family family) = nullptr;
    bool (*free_binding_editing)() = nullptr;  // the football controller editor edits a free binding
    // Writes graphics.json and input-preferences.json of the folder together.
    void (*save_game_preferences)(const std::filesystem::path& folder, const GraphicsSettings& graphics,
                                  const InputPreferences& input) = nullptr;
};

// Installs the menus (an empty record: no menu is open) and puts the routing
// into the event pump and the input reads.
void install_menu_routing(const ControlsMenus& menus = {});

// The record of the process's PC menus: the Remap Gamepad and PC Settings
// menus, the football controller editor and the settings save.
ControlsMenus pc_menus();

// The callbacks as the routing hands them to the menus.
bool save_settings(const GameSettingsDraft& draft);
bool save_remap(std::uint32_t port, const PortPreferences& preferences);
bool open_remap(std::uint32_t port);

}  // namespace platform
}  // namespace kesvara
