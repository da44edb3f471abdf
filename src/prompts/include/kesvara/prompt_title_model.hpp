// The start prompt the title screen draws as part of its 3D title model:
// proves the screen is the supported release's, finds the twenty display-list
// calls that draw the prompt's glyph quads and plans a text line to draw with
// the game's font instead; then turns those calls into no-ops.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesvara {

struct TitlePromptPlan {
    std::int16_t x = 0;  // left edge, the line centred for 6-pixel characters
    std::int16_t y = 0;
    std::string text;    // "PRESS " and the mapped label
    std::uint8_t size = 12;
    std::uint8_t style = 0;
    std::string label;   // as passed in, for planning again
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t list_base = 0;
    std::uint32_t model = 0;
    std::array<std::uint32_t, 20> quads{};  // guest addresses of the calls, in list order
};

namespace prompt_detail {

// The title screen's state word, 1 or 2 there: read first, in the caller, as
// every frame of every other screen stops here.
inline bool title_state_word(std::span<const std::uint8_t> memory) {
    if (memory.size() != 0x800000u) return false;
    std::uint32_t state;
    std::memcpy(&state, memory.data() + 0xBE944u, 4);  // a guest word, in host order
    return state == 1 || state == 2;
}

std::optional<TitlePromptPlan> plan_compiled_title_prompt(std::span<const std::uint8_t> memory, std::uint32_t start,
                                                          std::uint32_t end, std::string_view label);

}  // namespace prompt_detail

// The plan for the display list [start, end) and the label; empty unless every
// proof holds. Never writes guest memory (a span of the 8 MiB RAM).
inline std::optional<TitlePromptPlan> plan_pal_title_prompt(std::span<const std::uint8_t> memory, std::uint32_t start,
                                                            std::uint32_t end, std::string_view label) {
    if (!prompt_detail::title_state_word(memory)) return std::nullopt;
    return prompt_detail::plan_compiled_title_prompt(memory, start, end, label);
}

// Plans again and, when nothing changed, clears the twenty calls; true when it did.
bool suppress_pal_title_prompt(std::span<std::uint8_t> memory, const TitlePromptPlan& plan);

}  // namespace kesvara
