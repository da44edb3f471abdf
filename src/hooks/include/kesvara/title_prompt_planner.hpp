// The title-prompt planner over a pair of plan and suppression functions of
// the prompts library: the plan made for a frame is held, on the guest thread
// that made it, until the same frame suppresses the model's quads, so that the
// blanking compares against exactly what was drawn over.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kesvara/prompt_text.hpp"
#include "kesvara/prompt_title_model.hpp"
#include "kesvara/title_prompt.hpp"

namespace kesvara::title_detail {

using PlanFunction = std::optional<TitlePromptPlan> (*)(std::span<const std::uint8_t> rdram, std::uint32_t start,
                                                        std::uint32_t end, std::string_view label);
using SuppressFunction = bool (*)(std::span<std::uint8_t> rdram, const TitlePromptPlan& plan);

// The last plan of this guest thread, empty once suppressed or refused.
inline thread_local std::optional<TitlePromptPlan> held_plan;

inline bool prepare_text(std::span<std::uint8_t> rdram, std::uint64_t a0, std::uint64_t a1, const std::string& label) {
    return prepare_title_prompt(rdram.data(), a0, a1, label);
}

template <PlanFunction plan>
bool plan_line(std::span<const std::uint8_t> rdram, std::uint32_t first, std::uint32_t head, const std::string& label,
               TitlePromptPlacement& placement) {
    held_plan = plan(rdram, first, head, label);
    if (!held_plan) return false;
    placement.x = held_plan->x;
    placement.y = held_plan->y;
    placement.label = held_plan->text;
    return true;
}

template <SuppressFunction suppress>
bool suppress_quads(std::span<std::uint8_t> rdram) {
    if (!held_plan) return false;
    const bool blanked = suppress(rdram, *held_plan);
    held_plan.reset();
    return blanked;
}

template <PlanFunction plan, SuppressFunction suppress>
TitlePromptPlanner planner_over() {
    return {prepare_text, plan_line<plan>, suppress_quads<suppress>};
}

}  // namespace kesvara::title_detail
