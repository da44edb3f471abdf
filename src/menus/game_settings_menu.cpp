/*
 * Runs the PC settings menu, whose main page leads to graphics and controls, and controls to a
 * page for each player. open stores the draft twice: changes go to the edited copy, which becomes
 * the saved one only when the save callback succeeds. command acts by page and row under the
 * mutex, but releases it around the save and remap callbacks while busy_ turns further commands
 * away. Sounds wait in a ring until a reader acknowledges them, and lines and view render the
 * state.
 */
#include "kesvara/game_settings_menu.hpp"

#include <array>

namespace kesvara {
namespace {

// These counts must agree with the row numbers tested in command and the texts filled in by lines.
constexpr std::uint32_t row_count(SettingsPage page) {
    switch (page) {
    case SettingsPage::main:
        return 4;
    case SettingsPage::graphics:
        return 6;
    case SettingsPage::controls:
        return 5;
    case SettingsPage::player:
        return 3;
    }
    // Reached only for a value outside the enumeration. It must not be zero, because move divides
    // by the count.
    return 1;
}

// v + d taken in 0 .. divisor - 1.
std::uint32_t wrap(std::uint32_t value, int delta, std::uint32_t divisor) {
    // Signed arithmetic lets the sum go below zero, and the second modulo brings it back: value 0,
    // delta -1 and divisor 7 give (-1 + 7) % 7 = 6.
    const auto sum = static_cast<long long>(value) + delta;
    const auto d = static_cast<long long>(divisor);
    return static_cast<std::uint32_t>(((sum % d) + d) % d);
}

constexpr std::array<const char*, 2> aspect_texts = {"Aspect 4 by 3", "Aspect 16 by 9"};
constexpr std::array<const char*, 7> resolution_texts = {"Original", "720p",  "900p", "1080p",
                                                         "1440p",    "1800p", "2160p"};
constexpr std::array<const char*, 3> rate_texts = {"Original", "60", "120"};
constexpr std::array<const char*, 4> type_texts = {"Auto", "Xbox", "PlayStation", "Nintendo"};
// In the order of status values 1 to 3, since lines indexes this with the status minus one.
constexpr std::array<const char*, 3> status_texts = {"Save failed. Try again", "Saving", "Options saved"};

template <std::size_t N>
const char* text_of(const std::array<const char*, N>& texts, std::uint32_t value) {
    // A value past the table gives empty text instead of reading out of bounds.
    return value < N ? texts[value] : "";
}

}  // namespace

bool valid_settings_draft(const GameSettingsDraft& draft) {
    const GraphicsSettings& g = draft.graphics;
    // The limits are the last indexes of the choices that step cycles through, such as 6 for the
    // seven resolutions.
    if (g.aspect_ratio > 1 || g.resolution > 6 || g.refresh_rate > 2 || g.filter_2d > 1) return false;
    for (const platform::Family family : draft.family) {
        if (static_cast<std::uint32_t>(family) > 3) return false;
    }
    return true;
}

GameSettingsMenu& game_settings_menu() {
    static GameSettingsMenu menu;
    return menu;
}

// Needs the mutex held. A full ring drops the new sound and keeps the older ones, without using up
// a sequence number.
void GameSettingsMenu::queue(PalMenuSound sound) {
    if (sound_count_ == sound_capacity) return;
    ++sound_sequence_;
    // The free slot lies count places after the head, wrapping at the capacity.
    sounds_[(sound_head_ + sound_count_) % sound_capacity] = {sound_sequence_, sound};
    ++sound_count_;
}

bool GameSettingsMenu::open(std::uint32_t port, const GameSettingsDraft& draft) {
    std::lock_guard lock(mutex_);
    if (active_ || port > 3 || busy_ || !valid_settings_draft(draft)) return false;
    saved_draft_ = draft;
    edited_draft_ = draft;
    active_ = true;
    row_ = 0;
    page_ = SettingsPage::main;
    status_ = SettingsStatus::none;
    port_ = port;
    player_ = 0;
    // Empties the ring but leaves the sequence number running, so a late acknowledgement from an
    // earlier session cannot match a new sound.
    sound_head_ = 0;
    sound_count_ = 0;
    queue(PalMenuSound::confirm);
    return true;
}

void GameSettingsMenu::move(ControlsMenuCommand command, std::uint32_t rows) {
    queue(PalMenuSound::move);
    status_ = SettingsStatus::none;
    // Adding rows - 1 is one step up without going below zero: with four rows, row 0 goes to 3.
    row_ = command == ControlsMenuCommand::up ? (row_ + rows - 1) % rows : (row_ + 1) % rows;
}

// Changes only the edited draft, so cancel can still undo it. On a two-way setting either
// direction has the same effect.
void GameSettingsMenu::step(int delta) {
    queue(PalMenuSound::move);
    GraphicsSettings& g = edited_draft_.graphics;
    if (page_ == SettingsPage::graphics) {
        switch (row_) {
        case 0:
            g.aspect_ratio = wrap(g.aspect_ratio, delta, 2);
            break;
        case 1:
            g.resolution = wrap(g.resolution, delta, 7);
            break;
        case 2:
            g.refresh_rate = wrap(g.refresh_rate, delta, 3);
            break;
        case 3:
            g.fullscreen = !g.fullscreen;
            break;
        case 4:
            g.filter_2d = wrap(g.filter_2d, delta, 2);
            break;
        default:
            break;
        }
    } else if (page_ == SettingsPage::player) {
        if (row_ == 0) {
            auto& family = edited_draft_.family[player_];
            family = static_cast<platform::Family>(wrap(static_cast<std::uint32_t>(family), delta, 4));
        } else if (row_ == 1) {
            edited_draft_.vibration[player_] = !edited_draft_.vibration[player_];
        }
    }
    status_ = SettingsStatus::none;
}

void GameSettingsMenu::cancel() {
    // Puts the saved draft back, which drops edits made since opening or since the last successful
    // save.
    edited_draft_ = saved_draft_;
    active_ = false;
}

// Expects the caller's lock to be held and returns with it held again, though it is released while
// the callback runs. With close set, the menu closes only if the save succeeds.
void GameSettingsMenu::save_draft(const Save& save, bool close, std::unique_lock<std::mutex>& lock) {
    // Both are set before unlocking, so commands are refused and lines can show "Saving" during
    // the callback.
    busy_ = true;
    status_ = SettingsStatus::saving;
    const GameSettingsDraft copy = edited_draft_;
    lock.unlock();
    bool saved = false;
    if (save) {
        try {
            saved = save(copy);
        } catch (...) {
            // Treated as a failed save; an escaping exception would leave busy_ set and the menu
            // deaf to commands.
            saved = false;
        }
    }
    lock.lock();
    busy_ = false;
    queue(saved ? PalMenuSound::confirm : PalMenuSound::failure);
    if (saved) {
        // Takes the edited draft rather than the copy, because sync_fullscreen and sync_family can
        // still change it during the callback, even though commands cannot.
        saved_draft_ = edited_draft_;
        status_ = SettingsStatus::saved;
        if (close) active_ = false;
    } else {
        status_ = SettingsStatus::failed;
    }
}

void GameSettingsMenu::remap(const OpenRemap& open_remap, std::unique_lock<std::mutex>& lock) {
    busy_ = true;
    // The port to remap is the player whose page is shown, not the port that opened the menu.
    const std::uint32_t port = player_;
    // Released so that the callback can call this menu's locking methods without deadlock.
    lock.unlock();
    bool opened = false;
    if (open_remap) {
        try {
            opened = open_remap(port);
        } catch (...) {
            opened = false;
        }
    }
    lock.lock();
    busy_ = false;
    queue(opened ? PalMenuSound::confirm : PalMenuSound::failure);
    status_ = SettingsStatus::none;
}

void GameSettingsMenu::command(ControlsMenuCommand command, const Save& save, const OpenRemap& open_remap) {
    using C = ControlsMenuCommand;
    std::unique_lock lock(mutex_);
    if (!active_ || busy_) return;
    const std::uint32_t rows = row_count(page_);
    const bool vertical = command == C::up || command == C::down;
    switch (page_) {
    case SettingsPage::main:
        if (vertical) {
            move(command, rows);
        } else if (command == C::select && row_ == 0) {
            queue(PalMenuSound::confirm);
            // row_ is already 0 on this branch, so only the controls branch below has to reset it.
            page_ = SettingsPage::graphics;
        } else if (command == C::select && row_ == 1) {
            queue(PalMenuSound::confirm);
            page_ = SettingsPage::controls;
            row_ = 0;
        } else if (command == C::select && row_ == 2) {
            save_draft(save, true, lock);
        } else if (command == C::select && row_ == 3) {
            queue(PalMenuSound::confirm);
            status_ = SettingsStatus::none;
            // The sound queued above outlives the menu, since pending_sound does not look at
            // active_.
            cancel();
        } else if (command == C::back) {
            queue(PalMenuSound::back);
            status_ = SettingsStatus::none;
            cancel();
        }
        break;
    case SettingsPage::graphics:
        if (vertical) {
            move(command, rows);
        } else if (row_ < 5 && command == C::left) {
            step(-1);
        } else if (row_ < 5 && (command == C::right || command == C::select)) {
            step(1);
        } else if ((row_ == 5 && command == C::select) || command == C::back) {
            // Leaving the page keeps its edits in the draft; they are stored by a later save or
            // dropped by a cancel on the main page.
            queue(PalMenuSound::back);
            status_ = SettingsStatus::none;
            page_ = SettingsPage::main;
            row_ = 0;
        } else if (command == C::apply) {
            // Saves the whole draft, not just the graphics part, and leaves the page open.
            save_draft(save, false, lock);
        }
        break;
    case SettingsPage::controls:
        if (vertical) {
            move(command, rows);
        } else if (command == C::select && row_ < 4) {
            queue(PalMenuSound::confirm);
            // The row number doubles as the player index, 0 to 3; row 4 is Back.
            player_ = row_;
            page_ = SettingsPage::player;
            row_ = 0;
        } else if (command == C::select || command == C::back) {
            queue(command == C::select ? PalMenuSound::confirm : PalMenuSound::back);
            status_ = SettingsStatus::none;
            page_ = SettingsPage::main;
            // Returns to the Controls entry it came from, as the player page returns to its
            // player's row.
            row_ = 1;
        }
        break;
    case SettingsPage::player:
        if (vertical) {
            move(command, rows);
        } else if (row_ == 0 && command == C::left) {
            step(-1);
        } else if (row_ == 0 && (command == C::right || command == C::select)) {
            step(1);
        } else if (row_ == 1 && (command == C::left || command == C::right || command == C::select)) {
            // Vibration is a toggle, so left and right both pass the same step.
            step(1);
        } else if (command == C::select || command == C::back) {
            // Select on rows 0 and 1 was handled above, so here it can only mean the Back row.
            queue(command == C::select ? PalMenuSound::confirm : PalMenuSound::back);
            status_ = SettingsStatus::none;
            page_ = SettingsPage::controls;
            row_ = player_;
        } else if (command == C::reset) {
            // On this page the reset command opens the remapping screen rather than resetting
            // anything.
            remap(open_remap, lock);
        }
        break;
    }
}

bool GameSettingsMenu::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::uint32_t GameSettingsMenu::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

bool GameSettingsMenu::can_apply_shortcut() const {
    std::lock_guard lock(mutex_);
    // Limited to the graphics page because command acts on apply only there.
    return active_ && page_ == SettingsPage::graphics;
}

void GameSettingsMenu::sync_fullscreen(bool fullscreen) {
    std::lock_guard lock(mutex_);
    // Written to both drafts, so a later cancel does not bring back the old mode. sync_family does
    // the same for one port's family.
    saved_draft_.graphics.fullscreen = fullscreen;
    edited_draft_.graphics.fullscreen = fullscreen;
    status_ = SettingsStatus::none;
}

void GameSettingsMenu::sync_family(std::uint32_t port, platform::Family family) {
    std::lock_guard lock(mutex_);
    if (port > 3) return;
    saved_draft_.family[port] = family;
    edited_draft_.family[port] = family;
    status_ = SettingsStatus::none;
}

std::optional<SettingsSoundEvent> GameSettingsMenu::pending_sound() const {
    std::lock_guard lock(mutex_);
    if (sound_count_ == 0) return std::nullopt;
    // Only peeks: the same event is returned until acknowledge_sound removes it.
    return sounds_[sound_head_];
}

void GameSettingsMenu::acknowledge_sound(std::uint64_t sequence) {
    std::lock_guard lock(mutex_);
    // Only the oldest sound's own number removes it, so acknowledging twice does not drop the next
    // one.
    if (sound_count_ == 0 || sounds_[sound_head_].sequence != sequence) return;
    sound_head_ = (sound_head_ + 1) % sound_capacity;
    --sound_count_;
}

GameSettingsSnapshot GameSettingsMenu::snapshot() const {
    std::lock_guard lock(mutex_);
    return {saved_draft_, edited_draft_, page_, status_, port_, player_, row_, active_, busy_};
}

// Reduces a button label to letters, digits, spaces and full stops, or gives nothing if another
// character occurs. "+" becomes "Plus", and "-" becomes a space unless it is the whole text:
// "D-pad up" gives "D pad up", while "-" gives "Minus".
std::optional<std::string> label(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string result;
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (c == ' ' || c == '.' || (c >= '0' && c <= '9') || letter) {
            result.push_back(c);
        } else if (c == '+') {
            result += "Plus";
        } else if (c == '-') {
            result += text.size() == 1 ? "Minus" : " ";
        } else {
            return std::nullopt;
        }
    }
    // The limit of 32 applies to the expanded text, where one "+" counts as four characters.
    if (result.empty() || result.size() > 32 || result.find_first_not_of(' ') == std::string::npos) {
        return std::nullopt;
    }
    return result;
}

std::vector<EngineTextLine> GameSettingsMenu::lines(std::string_view select_label, std::string_view back_label) const {
    std::lock_guard lock(mutex_);
    std::vector<EngineTextLine> out;
    if (!active_) return out;
    const std::optional<std::string> select = label(select_label);
    const std::optional<std::string> back = label(back_label);
    // One unusable label leaves the whole screen empty, not just its own line.
    if (!select || !back) return out;
    const auto add = [&out](int y, std::string text) {
        out.push_back(EngineTextLine{24, static_cast<std::int16_t>(y), std::move(text), 12, 0});
    };

    const GameSettingsDraft& d = edited_draft_;
    std::string title;
    // Sized for the longest page, graphics; shorter pages leave the rest empty and the loop below
    // stops at their count.
    std::array<std::string, 6> rows;
    switch (page_) {
    case SettingsPage::main:
        title = "PC Settings";
        rows = {"Graphics", "Controls", "Save options", "Cancel"};
        break;
    case SettingsPage::graphics:
        title = "Graphics";
        rows = {text_of(aspect_texts, d.graphics.aspect_ratio),
                std::string("Resolution ") + text_of(resolution_texts, d.graphics.resolution),
                std::string("Framerate limit ") + text_of(rate_texts, d.graphics.refresh_rate),
                d.graphics.fullscreen ? "Screen Fullscreen" : "Screen Windowed",
                d.graphics.filter_2d == 1 ? "Filtering 2D Bilinear" : "Filtering 2D Original",
                "Back"};
        break;
    case SettingsPage::controls:
        title = "Controls";
        rows = {"Player 1", "Player 2", "Player 3", "Player 4", "Back"};
        break;
    case SettingsPage::player:
        title = "Player " + std::to_string(player_ + 1);
        rows = {std::string("Controller type ") + text_of(type_texts, static_cast<std::uint32_t>(d.family[player_])),
                d.vibration[player_] ? "Vibration On" : "Vibration Off", "Back"};
        break;
    }
    add(20, std::move(title));
    add(38, "Changes apply when saved");
    const std::uint32_t count = row_count(page_);
    // The tighter spacing puts the sixth graphics row at 60 + 5 * 18 = 150, clear of the status
    // line at 166.
    const int step = page_ == SettingsPage::graphics ? 18 : 20;
    for (std::uint32_t i = 0; i < count; ++i) {
        add(60 + static_cast<int>(i) * step, (i == row_ ? "SELECT " : "       ") + rows[i]);
    }
    const auto status = static_cast<std::uint32_t>(status_);
    if (status >= 1 && status <= 3) {
        add(166, status_texts[status - 1]);
    } else if (page_ == SettingsPage::graphics || page_ == SettingsPage::player) {
        add(166, "Left and Right change");
    }
    add(188, *select + " select");
    add(206, *back + " back");
    return out;
}

PalOptionsSkinView GameSettingsMenu::view(std::string_view select_label, std::string_view back_label) const {
    // lines takes the mutex itself, so locking here as well would deadlock.
    const std::vector<EngineTextLine> screen = lines(select_label, back_label);
    PalOptionsSkinView view = pal_menu_view(screen, false);
    static constexpr std::string_view prefix = "Controller type ";
    for (PalOptionsSkinRow& row : view.rows) {
        // The prefix has 16 characters, trailing space included. "Controller type Xbox" is split
        // into the label "Controller type" and the value "Xbox", and the value has to be taken
        // before the label is overwritten.
        if (row.label.size() > 15 && row.label.starts_with(prefix)) {
            row.value = row.label.substr(prefix.size());
            row.label = "Controller type";
        }
    }
    return view;
}

}  // namespace kesvara
