/*
 * Puts the platform's own label for the start action on the title screen in place of the prompt
 * the game draws there. The work is done by an installed set of planner steps, which both hooks
 * copy under one mutex. The registration hook lets the set prepare guest memory before the
 * original routine runs. The model hook asks it for a placement, draws the label with the guest's
 * text routine, and then has the original prompt suppressed.
 */
#include "kesvara/title_prompt.hpp"

#include <array>
#include <cstdlib>
#include <mutex>

#include "kesvara/game_boot.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/title_prompt_planner.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t start_prompt_routine = 0x80003EB4u;
constexpr std::uint32_t text_routine = 0x80048660u;

std::mutex planner_mutex;
TitlePromptPlanner installed;

// Returns a copy, so the lock is not held while the steps run and one hook call keeps to one set
// even if another is installed meanwhile.
TitlePromptPlanner planner() {
    const std::lock_guard lock(planner_mutex);
    return installed;
}

std::string start_label() { return platform::prompt(0, platform::Action::start).label; }

constexpr std::array<HookHandler, 1> handlers{{{start_prompt_routine, register_physical_title}}};

}  // namespace

void install_title_prompt_planner(const TitlePromptPlanner& planner) {
    const std::lock_guard lock(planner_mutex);
    installed = planner;
}

TitlePromptPlanner pal_title_prompt_planner() {
    return title_detail::planner_over<plan_pal_title_prompt, suppress_pal_title_prompt>();
}

std::span<const HookHandler> title_hook_handlers() { return handlers; }

void register_physical_title(std::uint8_t* rdram, guest_context* ctx) {
    const TitlePromptPlanner steps = planner();
    // The step may be absent and its result is ignored: the original routine runs in every case.
    if (steps.prepare != nullptr)
        (void)steps.prepare({rdram, guest_ram_bytes}, ctx->r4, ctx->r5, start_label());
    run_original_guest(start_prompt_routine, rdram, ctx);
}

void adapt_physical_title_model(std::uint8_t* rdram, guest_context* ctx) {
    const std::span<std::uint8_t> ram(rdram, guest_ram_bytes);
    const PalGfxBounds bounds = pal_gfx_bounds(ram);
    if (bounds.start == 0) return;
    const SectionRegistry<guest_function>& registry = section_registry();
    guest_function* routine = registry.find(text_routine);
    // The address must hold the function registered for the resident section. If nothing or
    // something else is found there, nothing is drawn and the original prompt stays.
    if (routine == nullptr || routine != registry.registered_function("resident", text_routine)) return;
    const TitlePromptPlanner steps = planner();
    // Both steps are needed: a label drawn with no way to suppress the original would leave two
    // prompts.
    if (steps.plan == nullptr || steps.suppress == nullptr) return;
    TitlePromptPlacement placement;
    if (!steps.plan(ram, bounds.start, bounds.head, start_label(), placement)) return;
    const EngineTextLine line{placement.x, placement.y, placement.label, 12, 0};
    if (!draw_pal_engine_text(ram, *ctx, {&line, 1}, routine)) return;
    // Suppression comes after the draw, so a failed draw leaves the original prompt in place. A
    // failure here comes too late to take the label back, so the process ends at once, without
    // running destructors or exit handlers.
    if (!steps.suppress(ram)) {
        runtime_message("The original title control prompt changed during its native font draw.");
        std::_Exit(1);
    }
}

}  // namespace kesvara
