// Workload stamps and the pairing of menu rectangles between two game frames.
#include "kesvara/menu_sprite_match.hpp"

#include <cmath>
#include <map>
#include <unordered_map>

#include "kesvara/menu_sprite_runtime.hpp"
#include "menu_sprite_match_internal.hpp"
#include "prism/prism_workload.hpp"

namespace kesvara {
namespace {

using menu_match_detail::Stamp;

constexpr std::size_t stamp_limit = 32;

std::unordered_map<const Prism::Workload*, Stamp>& stamps() {
    static std::unordered_map<const Prism::Workload*, Stamp> map;
    return map;
}

// Each element id of a frame with its one sample; null when the id occurs
// more than once.
std::map<std::uint32_t, const MenuRectSample*> by_element(const MenuRectFrame& frame) {
    std::map<std::uint32_t, const MenuRectSample*> index;
    for (const MenuRectSample& sample : frame.samples) {
        const auto [at, inserted] = index.emplace(sample.element, &sample);
        if (!inserted) at->second = nullptr;
    }
    return index;
}

bool differ(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(a[i] == b[i])) return true;
    }
    return false;
}

std::array<float, 4> lerp(const std::array<float, 4>& previous, const std::array<float, 4>& current, float t) {
    if (t == 1.0f) return current;
    if (t == 0.0f) return previous;
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = previous[i] + (current[i] - previous[i]) * t;
    return out;
}

}  // namespace

namespace menu_match_detail {

std::mutex& stamp_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<Stamp> stamp_of(const Prism::Workload* workload) {
    const auto found = stamps().find(workload);
    if (found == stamps().end()) return std::nullopt;
    return found->second;
}

std::size_t stamp_count() { return stamps().size(); }

}  // namespace menu_match_detail

void record_menu_workload(const Prism::Workload* workload, const MenuSpriteTaskSnapshot* snapshot, bool enabled) {
    if (workload == nullptr) return;
    std::lock_guard lock(menu_match_detail::stamp_mutex());
    const std::uint64_t frame_number = snapshot != nullptr ? snapshot->frame_number : 0;
    const std::uint64_t epoch = snapshot != nullptr ? snapshot->epoch : 0;
    const bool usable = enabled && snapshot != nullptr && !snapshot->commands.empty();
    auto& map = stamps();
    if (const auto found = map.find(workload); found != map.end() && found->second.workload_id == workload->id) {
        Stamp& stamp = found->second;
        if (stamp.frame_number != frame_number || stamp.epoch != epoch || !usable) stamp.usable = false;
        return;
    }
    if (map.size() >= stamp_limit) map.clear();
    map[workload] = Stamp{workload->id, frame_number, epoch, usable};
}

std::vector<MenuRectMatch> match_menu_rectangles(const MenuRectFrame& current, const MenuRectFrame& previous,
                                                 float t) {
    std::vector<MenuRectMatch> matches;
    if (!std::isfinite(t) || t < 0.0f || t > 1.0f) return matches;
    if (current.epoch != previous.epoch || current.frame_number != previous.frame_number + 1) return matches;
    const auto older = by_element(previous);
    for (const auto& [element, sample] : by_element(current)) {
        if (element == 0 || sample == nullptr) continue;
        const auto found = older.find(element);
        if (found == older.end() || found->second == nullptr) continue;
        const MenuRectSample& before = *found->second;
        if (before.fingerprint != sample->fingerprint) continue;
        MenuRectMatch match;
        match.call_index = sample->call_index;
        match.previous_rectangle = before.rectangle;
        match.moved = differ(before.rectangle, sample->rectangle);
        match.faded = differ(before.prim_colour, sample->prim_colour) || differ(before.env_colour, sample->env_colour);
        match.prim_colour = lerp(before.prim_colour, sample->prim_colour, t);
        match.env_colour = lerp(before.env_colour, sample->env_colour, t);
        matches.push_back(match);
    }
    return matches;
}

}  // namespace kesvara
