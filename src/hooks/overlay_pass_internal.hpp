// The overlay pass's order and choices over the pieces it calls, so that the
// hook and the tests run the same steps: the hook with the port's pieces and
// the menu-sprite semantic scope, a test with its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "guest/guest.h"
#include "kesvara/game_controls_menu.hpp"
#include "kesvara/game_settings_menu.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_menu_sound.hpp"
#include "kesvara/pal_options_skin.hpp"
#include "kesvara/pal_options_skin_draw.hpp"
#include "kesvara/pal_skin_functions.hpp"
#include "kesvara/platform/button_labels.hpp"

namespace kesvara::overlay_pass {

constexpr std::uint64_t controller_screen_id = 0x50434F4E54524F4Cull;  // "PCONTROL"
constexpr std::uint64_t controls_menu_id = 0x50434C4547414359ull;      // "PCLEGACY"
constexpr std::size_t sounds_per_frame = 4;

// The semantic id of a PC Settings page: FNV-1a of its title.
constexpr std::uint64_t page_id(std::string_view title) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : title) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

struct Steps {
    void (*begin_frame)(std::span<const std::uint8_t> rdram);
    void (*run_game)(std::uint8_t* rdram, guest_context* ctx);
    void (*title)(std::uint8_t* rdram, guest_context* ctx);
    void (*loading)(std::uint8_t* rdram, guest_context* ctx);
    void (*exit_prompt)(std::uint8_t* rdram, guest_context* ctx);
    bool (*options_showing)(std::span<const std::uint8_t> rdram);
    bool (*controller_showing)(std::uint8_t* rdram, bool include_lead_in);
    void (*draw_controller)(std::uint8_t* rdram, guest_context* ctx);
    void (*end_editor)();
    guest_function* (*sound_routine)();  // the game's own at 0x8004C59C, or null
    int (*play_sound)(std::span<std::uint8_t> rdram, const guest_context& ctx, PalMenuSound sound,
                      guest_function* routine);
    platform::ControlsHelp (*controls_help)(std::uint32_t port);
    platform::Family (*controller_family)(std::uint32_t port);
    bool (*wide)();
    bool (*draw_skin)(std::span<std::uint8_t> rdram, const guest_context& ctx, const PalOptionsSkinView& view,
                      PalOptionsSkinOwner owner, bool widescreen, const PalOptionsSkinFunctions& functions);
    PalOptionsSkinFunctions (*functions)();
};

// The shortcut bar of a PC Settings page: select, apply (Graphics page only)
// and back, in the A prompt's family.
inline void add_shortcuts(PalOptionsSkinView& view, const platform::ControlsHelp& help, bool apply) {
    const std::uint32_t family = help.a.family;
    // The choices are views until they are stored: GCC 12 reports a false
    // overlap (-Wrestrict) when a literal is assigned to a string here.
    std::string_view select = help.a.symbol, apply_button = "X", back = help.b.symbol;
    if (apply) {
        switch (family) {
            case 2: select = "Cross", apply_button = "Square", back = "Circle"; break;
            case 3: select = "B", apply_button = "Y", back = "A"; break;
            case 4: back = "Escape"; break;
            default: select = "A", apply_button = "X", back = "B"; break;
        }
    }
    const auto byte = static_cast<std::uint8_t>(family);
    view.shortcuts.push_back({byte, std::string(select), apply ? "Change" : "Select"});
    if (apply) view.shortcuts.push_back({byte, std::string(apply_button), "Apply and save"});
    view.shortcuts.push_back({byte, std::string(back), "Back"});
}

// The Player page's way into Remap Gamepad (the settings menu's `reset`): a
// pad's north face button as its glyph in the shortcut bar; for the keyboard,
// whose key artwork has no Backspace cap, the key named in the line under
// the rows while no status line takes it. A pad opens the menu only for its
// own port (`own_page`: the page's player is the menu's port), so other
// players' pages offer it nothing.
inline void add_remap_hint(PalOptionsSkinView& view, const platform::ControlsHelp& help, bool own_page) {
    const std::uint32_t family = help.a.family;
    if (family != platform::keyboard_family) {
        if (!own_page) return;
        view.shortcuts.push_back({static_cast<std::uint8_t>(family), platform::north_button_name(family),
                                  "Remap buttons"});
    } else if (view.hints.empty()) {
        view.hints.push_back("Backspace remaps buttons");
    }
}

// Only the status line stays under the rows.
inline void keep_status_hints(std::vector<std::string>& hints) {
    std::erase_if(hints, [](const std::string& hint) {
        return hint != "Save failed. Try again" && hint != "Saving" && hint != "Options saved";
    });
}

// Plays up to four queued sounds; a full game queue keeps the sound for the
// next frame, a sound that cannot be played is dropped.
inline void play_sounds(const Steps& steps, GameSettingsMenu& settings, std::span<std::uint8_t> ram,
                        const guest_context& ctx) {
    guest_function* routine = steps.sound_routine();
    if (routine == nullptr) return;
    for (std::size_t played = 0; played < sounds_per_frame; ++played) {
        const std::optional<SettingsSoundEvent> event = settings.pending_sound();
        if (!event) return;
        const int result = steps.play_sound(ram, ctx, event->sound, routine);
        if (result == 2) return;
        settings.acknowledge_sound(event->sequence);
        if (result == 3) return;
    }
}

template <class Scope>
void run(const Steps& steps, GameControlsMenu& controls, GameSettingsMenu& settings, std::uint8_t* rdram,
         guest_context* ctx) {
    const std::span<std::uint8_t> ram(rdram, guest_ram_bytes);
    steps.begin_frame(ram);
    steps.run_game(rdram, ctx);
    steps.title(rdram, ctx);
    steps.loading(rdram, ctx);
    steps.exit_prompt(rdram, ctx);
    const bool options = steps.options_showing(ram);
    const bool screen = steps.controller_showing(rdram, true);
    if (!options) {
        if (!screen) {
            steps.end_editor();
            return;
        }
    } else {
        play_sounds(steps, settings, ram, *ctx);
    }
    if (screen) {
        const Scope scope(controller_screen_id);
        steps.draw_controller(rdram, ctx);
        return;
    }
    const bool wide = steps.wide();
    if (controls.active()) {
        const PalOptionsSkinView view = controls.view(steps.controller_family(controls.port()));
        const Scope scope(controls_menu_id);
        (void)steps.draw_skin(ram, *ctx, view, PalOptionsSkinOwner::options_screen, wide, steps.functions());
        return;
    }
    if (!settings.active()) return;
    const platform::ControlsHelp help = steps.controls_help(settings.port());
    PalOptionsSkinView view = settings.view(help.a.label, help.b.label);
    const Scope scope(page_id(view.title));
    add_shortcuts(view, help, settings.can_apply_shortcut());
    keep_status_hints(view.hints);
    if (view.title.starts_with("Player ")) {
        const GameSettingsSnapshot state = settings.snapshot();
        add_remap_hint(view, help, state.player == state.port);
    }
    (void)steps.draw_skin(ram, *ctx, view, PalOptionsSkinOwner::options_screen, wide, steps.functions());
}

}  // namespace kesvara::overlay_pass
