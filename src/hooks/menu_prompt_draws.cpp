#include "kesvara/menu_prompt_draws.hpp"

#include "kesvara/game_controls_menu.hpp"
#include "kesvara/game_settings_menu.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/options_overlay.hpp"
#include "kesvara/overlay_pass.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_main_select.hpp"
#include "kesvara/pal_options_skin_draw.hpp"
#include "kesvara/pal_team_saved_data.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/prompt_encoded.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/storage_screens.hpp"
#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_hud.hpp"
#include "menu_prompt_internal.hpp"

namespace kesvara {
namespace {

using menu_prompt::options_entry_routine;
using menu_prompt::sprite_routine;
using menu_prompt::text_routine;

// The function the registration gives an address in its section: it changes
// only when a section is added, so each thread keeps the answers of the
// registry's current generation.
guest_function* registered(const SectionRegistry<guest_function>& registry, std::uint32_t address) {
    struct Known {
        std::uint32_t address = 0;
        std::size_t generation = 0;
        guest_function* function = nullptr;
        bool valid = false;
    };
    thread_local std::array<Known, 5> known{};
    const std::size_t generation = registry.generation();
    for (const Known& k : known)
        if (k.valid && k.address == address && k.generation == generation) return k.function;
    const char* section = address == options_entry_routine ? "overlay_3b47e0_8029eea0" : "resident";
    guest_function* function = registry.registered_function(section, address);
    // Slots fill in order, so an address's older answer comes before any free slot.
    for (Known& k : known)
        if (!k.valid || k.address == address) {
            k = {address, generation, function, true};
            break;
        }
    return function;
}

// What the registry runs at an address, and whether it is the game's own
// there. Each thread keeps its answers for the registry's update count they
// were found at: no lookup answers differently until the count changes.
struct Answer {
    std::uint32_t address = 0;
    std::uint64_t updates = ~std::uint64_t{0};  // odd: no answer
    guest_function* found = nullptr;             // the registry's function at the address now
    guest_function* own = nullptr;               // found when it is the game's own, else null
};
thread_local std::array<Answer, 5> answers{};

[[gnu::noinline]] Answer look_up(const SectionRegistry<guest_function>& registry, std::uint32_t address,
                                 std::uint64_t updates) {
    guest_function* found = registry.find(address);
    const Answer answer{address, updates, found,
                        found != nullptr && found == registered(registry, address) ? found : nullptr};
    if (updates % 2 == 0) {
        // The address's own slot, else the first that holds no current answer.
        Answer* slot = nullptr;
        for (Answer& a : answers)
            if (a.address == address) slot = &a;
        if (slot == nullptr)
            for (Answer& a : answers)
                if (slot == nullptr && a.updates != updates) slot = &a;
        if (slot != nullptr) *slot = answer;
    }
    return answer;
}

Answer answer(std::uint32_t address) {
    const SectionRegistry<guest_function>& registry = section_registry();
    const std::uint64_t updates = registry.update_count();
    for (const Answer& a : answers)
        if (a.address == address && a.updates == updates) return a;
    return look_up(registry, address, updates);
}

guest_function* game_function(std::uint32_t address) { return answer(address).own; }

bool menus_open() { return game_settings_menu().active() || game_controls_menu().active(); }

bool wide() { return platform::render_aspect_ratio() == 1; }

std::optional<std::string> control_label(platform::Family family, PhysicalControl control) {
    std::string (*label)(platform::Family, PhysicalControl) = controller_screen_parts().control_label;
    if (label == nullptr) return std::nullopt;
    return label(family, control);
}

void run_plain(std::uint8_t* rdram, guest_context* ctx, bool wide) {
    const std::span<std::uint8_t> ram(rdram, guest_ram_bytes);
    const auto sprite = static_cast<std::uint64_t>(ctx->r4);
    const PalHudScope hud(ram, wide, PalHudDraw::sprite, sprite);
    const PalBackgroundScope background(ram, wide, sprite);
    // The registry's routine as the wrapper already found it; without one,
    // run_original_guest ends the program.
    if (guest_function* routine = answer(sprite_routine).found)
        routine(rdram, ctx);
    else
        run_original_guest(sprite_routine, rdram, ctx);
}

std::array<platform::PortPreferences, 4> preferences() { return platform::port_preferences(); }

constexpr menu_prompt::SpriteSteps steps{
    game_function,
    draw_pal_team_saved_data,
    menus_open,
    pal_options_pc_label,
    draw_pal_options_skin_label,
    native_options_skin_functions,
    may_be_physical_prompt_sprite,
    physical_prompt_sprite_port,
    platform::active_input_port,
    platform::prompts,
    prepare_physical_prompt_sprite,
    preferences,
    control_label,
    draw_pal_engine_text,
    draw_pal_prompt_sprite,
    draw_pal_main_ball,
    wide,
    run_plain,
};

}  // namespace

void draw_physical_prompt(std::uint8_t* rdram, guest_context* ctx) { menu_prompt::draw_sprite(steps, rdram, ctx); }

void draw_encoded_physical_prompt(std::uint8_t* rdram, guest_context* ctx) {
    const std::span<std::uint8_t> ram(rdram, guest_ram_bytes);
    const auto text = static_cast<std::uint64_t>(ctx->r4);
    (void)kesvara_pal_storage_text(rdram, text);
    const platform::ControlsHelp help = platform::controls_help(0);
    (void)prepare_encoded_menu_prompt(ram, text, {help.a.label, help.b.label, help.start.label});
    const PalHudScope hud(ram, wide(), PalHudDraw::text, text);
    run_original_guest(text_routine, rdram, ctx);
}

}  // namespace kesvara
