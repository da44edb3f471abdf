// The sprite wrapper's chain over the pieces it calls, so that the hook and
// the tests run the same steps: the hook with the port's pieces, a test with
// its own.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "guest/guest.h"
#include "kesvara/controller_schemes.hpp"
#include "kesvara/engine_text_line.hpp"
#include "kesvara/game_boot.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/pal_prompt_sprite.hpp"
#include "kesvara/pal_skin_functions.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/port_preferences.hpp"
#include "kesvara/prompt_textures.hpp"

namespace kesvara::menu_prompt {

constexpr std::uint32_t initialize_sprite_routine = 0x80008A54u;
constexpr std::uint32_t image_routine = 0x80007C2Cu;
constexpr std::uint32_t sprite_routine = 0x80041B50u;
constexpr std::uint32_t text_routine = 0x80048660u;
constexpr std::uint32_t options_entry_routine = 0x8029F2D8u;  // in the Options screen's overlay
constexpr std::uint8_t prepared = 2;
constexpr std::uint8_t football_kind = 7;

constexpr const char* font_missing = "The original font is unavailable for this remapped control prompt.";
constexpr const char* text_failed = "The original game could not safely draw the remapped control prompt.";
constexpr const char* glyphs_failed = "The original game could not safely draw the physical control glyphs.";

[[noreturn]] inline void stop(const char* message) {
    runtime_message(message);
    std::_Exit(1);
}

using StartRequests = std::array<PromptGlyphRequest, 2>;
using FieldRequests = std::array<PromptGlyphRequest, 4>;
using TrioRequests = std::array<PromptGlyphRequest, 3>;

struct SpriteSteps {
    // The game's own translated function at the address now, or null.
    guest_function* (*game_function)(std::uint32_t address);
    bool (*saved_data)(std::span<std::uint8_t> rdram, const guest_context& ctx, guest_function* sprite);
    bool (*menus_open)();  // either PC menu active
    std::optional<PalOptionsPcLabel> (*pc_label)(std::span<const std::uint8_t> rdram, std::uint64_t sprite);
    bool (*draw_label)(std::span<std::uint8_t> rdram, const guest_context& ctx, std::string_view label,
                       std::int32_t x, std::int32_t y, bool selected, const PalOptionsSkinFunctions& functions);
    PalOptionsSkinFunctions (*skin_functions)();
    // False for a sprite that is no prompt whatever the requests.
    bool (*may_be_prompt)(const std::uint8_t* rdram, std::uint64_t sprite);
    std::optional<std::uint32_t> (*sprite_port)(std::uint8_t* rdram, std::uint64_t sprite,
                                                std::optional<std::uint32_t> fallback);
    std::uint32_t (*active_port)();
    // out[i] is the port's prompt for actions[i].
    void (*prompts)(std::uint32_t port, std::span<const platform::Action> actions, std::span<platform::Prompt> out);
    PromptSpriteResult (*prepare)(std::uint8_t* rdram, std::uint64_t sprite, const StartRequests& start,
                                  const FieldRequests& field, const std::optional<PromptGlyphRequest>& extra,
                                  const std::optional<TrioRequests>& trio);
    std::array<platform::PortPreferences, 4> (*preferences)();
    // The name of a physical control in a family's words; nothing while no
    // controller screen is installed.
    std::optional<std::string> (*control_label)(platform::Family family, PhysicalControl control);
    bool (*engine_text)(std::span<std::uint8_t> rdram, const guest_context& ctx, std::span<const EngineTextLine> lines,
                        guest_function* text);
    bool (*prompt_sprite)(std::span<std::uint8_t> rdram, const guest_context& ctx, const PromptSpriteResult& result,
                          const PalPromptSpriteFunctions& functions);
    bool (*main_ball)(std::span<std::uint8_t> rdram, guest_context& ctx, bool wide, guest_function* sprite);
    bool (*wide)();
    // The game's routine inside the HUD scopes for the aspect `wide` tells.
    void (*run_plain)(std::uint8_t* rdram, guest_context* ctx, bool wide);
};

inline PromptGlyphRequest request(const platform::Prompt& prompt, std::uint32_t port) {
    return {static_cast<std::uint8_t>(prompt.family), prompt.symbol, port};
}

// The bindings of the port's football scheme: its own when free.
inline std::optional<FootballBindings> football_bindings(const platform::PortPreferences& port) {
    if (port.football_scheme == ControllerScheme::free) return port.free_football_bindings;
    return scheme_bindings(port.football_scheme);
}

// A prepared prompt is drawn or the program ends.
inline void draw_prepared(const SpriteSteps& steps, std::span<std::uint8_t> ram, const guest_context& ctx,
                          const PromptSpriteResult& result) {
    if (result.icon_count == 0) {
        guest_function* text = steps.game_function(text_routine);
        if (result.text_count == 0 || result.text_count > result.texts.size() || text == nullptr) stop(font_missing);
        std::array<EngineTextLine, 8> lines;
        for (std::size_t i = 0; i < result.text_count; ++i) {
            const PromptSpriteText& t = result.texts[i];
            lines[i] = {t.x, t.y, t.text, t.size, t.style};
        }
        if (!steps.engine_text(ram, ctx, std::span(lines).first(result.text_count), text)) stop(text_failed);
        return;
    }
    const PalPromptSpriteFunctions functions{
        steps.game_function(initialize_sprite_routine), steps.game_function(image_routine),
        steps.game_function(sprite_routine), steps.game_function(text_routine)};
    if (functions.initialize_sprite == nullptr || functions.attach_texture == nullptr ||
        functions.draw_sprite == nullptr || functions.draw_text == nullptr ||
        !steps.prompt_sprite(ram, ctx, result, functions))
        stop(glyphs_failed);
}

// The sprite as the port's physical prompt: true when it was drawn so.
inline bool draw_prompt(const SpriteSteps& steps, std::uint8_t* rdram, guest_context* ctx) {
    const std::span<std::uint8_t> ram(rdram, guest_ram_bytes);
    const auto sprite = static_cast<std::uint64_t>(ctx->r4);
    const std::uint32_t port = steps.sprite_port(rdram, sprite, steps.active_port()).value_or(0);
    using platform::Action;
    // A, B and Start; the four C directions; L, Z and R.
    static constexpr std::array<Action, 10> actions{Action::a,       Action::b,    Action::start, Action::c_left,
                                                    Action::c_right, Action::c_up, Action::c_down, Action::l,
                                                    Action::z,       Action::r};
    std::array<platform::Prompt, actions.size()> prompts;
    steps.prompts(port, actions, prompts);
    const platform::Prompt& start_prompt = prompts[2];
    const StartRequests start{request(prompts[0], port), request(prompts[1], port)};
    const FieldRequests field{request(prompts[3], port), request(prompts[4], port), request(prompts[5], port),
                              request(prompts[6], port)};
    const std::optional<PromptGlyphRequest> extra = request(start_prompt, port);
    TrioRequests trio{request(prompts[7], port), request(prompts[8], port), request(prompts[9], port)};
    PromptSpriteResult result = steps.prepare(rdram, sprite, start, field, extra, trio);

    if (result.status == prepared && result.kind == football_kind && start_prompt.family != platform::keyboard_family) {
        const std::optional<FootballBindings> bindings = football_bindings(steps.preferences().at(port));
        const auto family = static_cast<platform::Family>(start_prompt.family);
        std::optional<std::string> curve, cursor;
        if (bindings) {
            curve = steps.control_label(family, (*bindings)[static_cast<std::size_t>(FootballAction::curve)]);
            cursor = steps.control_label(family, (*bindings)[static_cast<std::size_t>(FootballAction::cursor)]);
        }
        if (curve && cursor) {
            const auto byte = static_cast<std::uint8_t>(start_prompt.family);
            trio[1] = {byte, *curve, port};
            trio[2] = {byte, *cursor, port};
            result = steps.prepare(rdram, sprite, start, field, extra, trio);
        }
    }
    if (result.status != prepared) return false;
    draw_prepared(steps, ram, *ctx, result);
    return true;
}

// In place of the game's sprite routine: the first replacement that draws
// ends the call; with none, the game's routine runs.
inline void draw_sprite(const SpriteSteps& steps, std::uint8_t* rdram, guest_context* ctx) {
    const std::span<std::uint8_t> ram(rdram, guest_ram_bytes);
    const auto sprite = static_cast<std::uint64_t>(ctx->r4);
    guest_function* game_sprite = steps.game_function(sprite_routine);
    if (game_sprite != nullptr && steps.saved_data(ram, *ctx, game_sprite)) return;

    if (steps.game_function(options_entry_routine) != nullptr && !steps.menus_open()) {
        if (const std::optional<PalOptionsPcLabel> row = steps.pc_label(ram, sprite)) {
            if (steps.draw_label(ram, *ctx, "PC Settings", row->x, row->y, row->selected, steps.skin_functions()))
                return;
        }
    }

    // The prompts are read only for a sprite that may be one.
    if (steps.may_be_prompt(rdram, sprite) && draw_prompt(steps, rdram, ctx)) return;

    const bool wide = steps.wide();
    if (game_sprite != nullptr && steps.main_ball(ram, *ctx, wide, game_sprite)) return;
    steps.run_plain(rdram, ctx, wide);
}

}  // namespace kesvara::menu_prompt
