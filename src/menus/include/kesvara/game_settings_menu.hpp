// The PC Settings menu: graphics settings and each port's controller type and
// vibration, edited inside the game's Options screen. A pure state machine over
// one command per turn; it changes no setting itself but hands the edited
// values to a save callback, called with the menu's mutex released.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesvara/engine_text_line.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/pal_menu_sound.hpp"
#include "kesvara/pal_options_skin.hpp"
#include "kesvara/port_preferences.hpp"

namespace kesvara {

// What the platform sends to the PC menus, one per turn.
enum class ControlsMenuCommand : std::uint32_t {
    none = 0, up = 1, down = 2, left = 3, right = 4, select = 5, back = 6, reset = 7, apply = 8
};

// The values the PC Settings menu edits. Valid when every numbered choice is in
// range; fullscreen and vibration may hold anything.
struct GameSettingsDraft {
    GraphicsSettings graphics;
    std::array<bool, 4> vibration{true, true, true, true};
    std::array<platform::Family, 4> family{};

    friend bool operator==(const GameSettingsDraft&, const GameSettingsDraft&) = default;
};
bool valid_settings_draft(const GameSettingsDraft& draft);

struct SettingsSoundEvent {
    std::uint64_t sequence = 0;  // strictly increasing; the process's first event is 1
    PalMenuSound sound = PalMenuSound::move;

    friend bool operator==(const SettingsSoundEvent&, const SettingsSoundEvent&) = default;
};

enum class SettingsPage : std::uint32_t { main = 0, graphics = 1, controls = 2, player = 3 };
enum class SettingsStatus : std::uint32_t { none = 0, failed = 1, saving = 2, saved = 3 };

// A copy of the menu's state, taken under its mutex.
struct GameSettingsSnapshot {
    GameSettingsDraft saved_draft;
    GameSettingsDraft edited_draft;
    SettingsPage page = SettingsPage::main;
    SettingsStatus status = SettingsStatus::none;
    std::uint32_t port = 0;
    std::uint32_t player = 0;
    std::uint32_t row = 0;
    bool active = false;
    bool busy = false;

    friend bool operator==(const GameSettingsSnapshot&, const GameSettingsSnapshot&) = default;
};

class GameSettingsMenu {
public:
    using Save = std::function<bool(const GameSettingsDraft&)>;
    using OpenRemap = std::function<bool(std::uint32_t)>;

    static constexpr std::size_t sound_capacity = 32;

    // False, changing nothing, while open or saving, for a port above 3 or an
    // invalid draft.
    bool open(std::uint32_t port, const GameSettingsDraft& draft);
    // One command. On a controller page (Player), `reset` opens the Remap
    // Gamepad menu for that page's port through `open_remap`.
    void command(ControlsMenuCommand command, const Save& save, const OpenRemap& open_remap);

    bool active() const;
    std::uint32_t port() const;
    bool can_apply_shortcut() const;  // open on the Graphics page
    void sync_fullscreen(bool fullscreen);
    // A port's controller family as another menu (Remap Gamepad) stored it:
    // both drafts take it, so that the page shows it and a later save keeps
    // it. A port above 3 changes nothing.
    void sync_family(std::uint32_t port, platform::Family family);

    std::optional<SettingsSoundEvent> pending_sound() const;
    void acknowledge_sound(std::uint64_t sequence);

    // The screen of the current state; empty while closed or when a label is
    // not drawable.
    std::vector<EngineTextLine> lines(std::string_view select_label, std::string_view back_label) const;
    PalOptionsSkinView view(std::string_view select_label, std::string_view back_label) const;

    GameSettingsSnapshot snapshot() const;

private:
    void queue(PalMenuSound sound);
    void move(ControlsMenuCommand command, std::uint32_t rows);
    void step(int delta);
    void cancel();
    void save_draft(const Save& save, bool close, std::unique_lock<std::mutex>& lock);
    void remap(const OpenRemap& open_remap, std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    GameSettingsDraft saved_draft_;
    GameSettingsDraft edited_draft_;
    SettingsPage page_ = SettingsPage::main;
    SettingsStatus status_ = SettingsStatus::none;
    std::uint32_t port_ = 0;
    std::uint32_t player_ = 0;
    std::uint32_t row_ = 0;
    bool active_ = false;
    bool busy_ = false;
    std::array<SettingsSoundEvent, sound_capacity> sounds_{};  // a ring: oldest at sound_head_
    std::size_t sound_head_ = 0;
    std::size_t sound_count_ = 0;
    std::uint64_t sound_sequence_ = 0;
};

// The process-wide PC Settings menu.
GameSettingsMenu& game_settings_menu();

// A button label made drawable with the game's font: "+" reads "Plus", a lone
// "-" "Minus", other hyphens a blank; nothing for any other character outside
// blank, '.', digits and letters, or for a result that is blank or longer than
// 32 characters.
std::optional<std::string> label(std::string_view text);

}  // namespace kesvara
