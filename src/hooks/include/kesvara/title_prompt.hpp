// The title screen's start prompt shows the control player 1 has bound to
// Start: the game's start text is rewritten before the game's routine sets
// it up, and the title model's glyph quads are replaced each frame by the
// label in the game's own font.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "guest/guest.h"
#include "kesvara/game_profile_rows.hpp"

namespace kesvara {

// The guest hook for 0x80003EB4: rewrites the start text for the label, then
// runs the game's routine.
void register_physical_title(std::uint8_t* rdram, guest_context* ctx);

// Once a frame after the game's per-frame routine: the label in place of the
// model's prompt, when the title's prompt is planned and the label drawn.
void adapt_physical_title_model(std::uint8_t* rdram, guest_context* ctx);

// The title-prompt planner the two steps call: it recognises the start text
// and rewrites it, plans the replacement of the model's quads (where the
// label goes and what it reads) and, after the label is drawn, plans again
// and blanks the planned quads when the plan is unchanged. A missing function
// answers no: nothing is rewritten and the model keeps its own prompt.
struct TitlePromptPlacement {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::string label;
};
struct TitlePromptPlanner {
    bool (*prepare)(std::span<std::uint8_t> rdram, std::uint64_t a0, std::uint64_t a1,
                    const std::string& label) = nullptr;
    bool (*plan)(std::span<const std::uint8_t> rdram, std::uint32_t first, std::uint32_t head,
                 const std::string& label, TitlePromptPlacement& placement) = nullptr;
    bool (*suppress)(std::span<std::uint8_t> rdram) = nullptr;
};
void install_title_prompt_planner(const TitlePromptPlanner& planner);

// The planner the port runs with (installed by the hooks' start-up): the title
// text guard, and the title model's plan proven against the game profile.
TitlePromptPlanner pal_title_prompt_planner();

// The handler of the title prompt's hook row.
std::span<const HookHandler> title_hook_handlers();

}  // namespace kesvara
