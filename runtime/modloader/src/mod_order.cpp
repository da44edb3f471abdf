// Enabling and disabling mods, the load order, dependency checks,
// deprecations, game-mode counts and mod details.
#include <algorithm>
#include <string>
#include <tuple>

#include "runtime/mods/mod_context.hpp"

namespace runtime::mods {
namespace {

// Versions compare by major, minor and patch; suffixes play no part.
bool version_lower(const Version& a, const Version& b) {
    // Compared left to right, the first differing number deciding: 1.9.9 is lower than 2.0.0
    // though its later numbers are larger.
    return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
}

// Leaves the suffix out, so a message shows just the numbers that version_lower compared.
std::string version_numbers(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

bool lists_game(const ModHandle& mod, std::size_t game_index) {
    return std::find(mod.game_indices.begin(), mod.game_indices.end(), game_index) != mod.game_indices.end();
}

}  // namespace

// The default branch also takes NotDeprecated, so callers should check the status before showing
// the text.
std::string deprecation_status_to_message(DeprecationStatus status) {
    switch (status) {
        case DeprecationStatus::IntegratedIntoGame:
            return "This mod has already been integrated into the game";
        case DeprecationStatus::VersionCausesIssues:
            return "This version of the mod is known to cause issues. Please update it";
        case DeprecationStatus::CausesIssues:
            return "This mod is known to cause issues. Please uninstall it";
        default:
            return "Reason is unknown";
    }
}

// Runs the callbacks in the order the mod lists its content types; types without one are skipped.
// The id is used directly as an index into content_types, so it has to be that of a registered
// type.
void ModContext::call_on_enabled(const ModHandle& mod) {
    for (const ModContentTypeId id : mod.content_types) {
        if (content_types[id.value].on_enabled != nullptr) content_types[id.value].on_enabled(*this, mod);
    }
}

void ModContext::call_on_disabled(const ModHandle& mod) {
    for (const ModContentTypeId id : mod.content_types) {
        if (content_types[id.value].on_disabled != nullptr) content_types[id.value].on_disabled(*this, mod);
    }
}

// Collects what start needs, directly or through other mods, using a stack instead of recursion.
// The start id itself is not added unless a dependency leads back to it. With callbacks set and
// mods loaded, each newly added mod is also told at once that it is enabled.
void ModContext::add_required_dependencies(const std::string& start, std::unordered_set<std::string>& into,
                                           bool callbacks) {
    std::vector<std::string> stack{start};
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        const auto found = opened_mods_by_id.find(id);
        // An id with no opened mod ends its branch here, but it stays in the set, so the set can
        // name mods that are not installed.
        if (found == opened_mods_by_id.end()) continue;
        // Copied: the callbacks may not change the list, but the stack outlives nothing here.
        const std::vector<Dependency> dependencies = opened_mods[found->second].manifest.dependencies;
        for (const Dependency& dependency : dependencies) {
            // Ids already in the set are not followed again, which is what ends a cycle: from A
            // needing B and B needing A, B is added, then A, and then B is found present and the
            // stack runs empty.
            if (dependency.optional || into.contains(dependency.mod_id) ||
                is_mod_deprecated(dependency.mod_id, dependency.version))
                continue;
            into.insert(dependency.mod_id);
            stack.push_back(dependency.mod_id);
            if (callbacks && mods_loaded()) {
                const auto dependency_mod = opened_mods_by_id.find(dependency.mod_id);
                if (dependency_mod != opened_mods_by_id.end()) call_on_enabled(opened_mods[dependency_mod->second]);
            }
        }
    }
}

// Changes the user's own choice and brings the automatically enabled set in line with it. The
// callbacks run while mod_ops_mutex is held. An unknown or deprecated mod changes nothing and
// saves nothing.
void ModContext::enable_mod(const std::string& mod_id, bool enabled, bool trigger_save) {
    std::lock_guard lock(mod_ops_mutex);
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) return;
    const ModHandle& mod = opened_mods[found->second];
    // During a game only mods of that game that can be toggled at run time may change.
    // check_dependencies clears that flag for mods tied to others by dependencies.
    if (mods_loaded() && (!mod.runtime_toggleable || !lists_game(mod, active_game))) return;
    if (is_mod_deprecated(mod_id, mod.manifest.version)) return;

    if (enabled) {
        // The insert reports false for a mod already enabled, so its callbacks do not run a second
        // time.
        if (enabled_mods.insert(mod_id).second) {
            if (mods_loaded()) call_on_enabled(mod);
            add_required_dependencies(mod_id, auto_enabled_mods, true);
        }
    } else if (enabled_mods.erase(mod_id) != 0) {
        if (mods_loaded()) call_on_disabled(mod);
        // Rebuilt from the mods still enabled, because a dependency may be shared. If A and B both
        // need C, disabling A keeps C through B; disabling B as well drops it. Callbacks are off
        // here since these mods were already enabled.
        std::unordered_set<std::string> new_auto_enabled;
        for (const std::string& id : enabled_mods) add_required_dependencies(id, new_auto_enabled, false);
        if (mods_loaded()) {
            for (const std::string& id : auto_enabled_mods) {
                // Only mods absent from the new set are told they are disabled. The old set has to
                // stay intact until this comparison is done, so it is replaced afterwards.
                if (new_auto_enabled.contains(id)) continue;
                const auto dropped = opened_mods_by_id.find(id);
                if (dropped != opened_mods_by_id.end()) call_on_disabled(opened_mods[dropped->second]);
            }
        }
        auto_enabled_mods = std::move(new_auto_enabled);
    }

    // Also reached when the mod was already in the requested state.
    if (trigger_save) post_config_message(ModConfigQueueSave{});
}

// True only for the user's own choice; a mod pulled in as a dependency is in the other set.
bool ModContext::is_mod_enabled(const std::string& mod_id) const { return enabled_mods.contains(mod_id); }

bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const { return auto_enabled_mods.contains(mod_id); }

// Moves a mod to position index among the mods of one game, or among all mods when mod_game_id is
// empty. The order, its reverse lookup, the content types' callbacks and the save follow in that
// sequence, so callbacks already see the new positions.
void ModContext::set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index) {
    std::lock_guard lock(mod_ops_mutex);
    std::size_t game_index = SIZE_MAX;
    if (!mod_game_id.empty()) {
        const auto game = mod_game_ids.find(mod_game_id);
        // No mod of an unregistered game counts, so there is no place to move
        // the mod to: nothing changes and nothing is saved.
        if (game == mod_game_ids.end()) return;
        game_index = game->second;
    }
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) return;
    const std::size_t moved = found->second;
    // Positions count only the game's mods: a mod of other games has none among
    // them, and the walk would insert it a second time without removing it.
    // Such a move changes nothing and saves nothing.
    if (!mod_game_id.empty() && !lists_game(opened_mods[moved], game_index)) return;

    bool inserted = false;
    bool removed = false;
    std::size_t counter = 0;
    // Inserts and removes in a single walk, whichever comes first. With all mods in one game,
    // moving A to 2 in A B C D erases A, then inserts it before D: B C A D. Moving D to 1 inserts
    // it before B and later erases the old entry: A D B C.
    for (std::size_t i = 0; i < opened_mods_order.size() && !(inserted && removed);) {
        if (!mod_game_id.empty() && !lists_game(opened_mods[opened_mods_order[i]], game_index)) {
            ++i;
            continue;
        }
        // Tested before the removal: when the mod already stands at index, a copy goes in ahead of
        // it and the next step erases the old entry, leaving the order as it was.
        if (counter == index) {
            opened_mods_order.insert(opened_mods_order.begin() + static_cast<std::ptrdiff_t>(i), moved);
            inserted = true;
        } else if (opened_mods_order[i] == moved) {
            opened_mods_order.erase(opened_mods_order.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
        ++counter;
        ++i;
    }
    // An index at or past the end never matches the counter, so the mod goes last; its old entry
    // has been erased by then.
    if (!inserted) opened_mods_order.push_back(moved);
    rebuild_mod_order_lookup();

    for (const ModContentTypeId id : opened_mods[moved].content_types) {
        if (content_types[id.value].on_reordered != nullptr) content_types[id.value].on_reordered(*this);
    }
    post_config_message(ModConfigQueueSave{});
}

// The lookup is the inverse of opened_mods_order and has to be rebuilt after each change to it.
// For the order 2, 0, 1 it holds 1, 2, 0. Mods missing from the order keep SIZE_MAX.
void ModContext::rebuild_mod_order_lookup() {
    mod_order_lookup.assign(opened_mods.size(), SIZE_MAX);
    for (std::size_t position = 0; position < opened_mods_order.size(); ++position) {
        mod_order_lookup[opened_mods_order[position]] = position;
    }
}

std::size_t ModContext::get_mod_order_index(const std::string& mod_id) const {
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) return SIZE_MAX;
    return get_mod_order_index(found->second);
}

// SIZE_MAX means no position, either because the index is beyond the lookup or because the mod is
// not in the order.
std::size_t ModContext::get_mod_order_index(std::size_t mod_index) const {
    return mod_index < mod_order_lookup.size() ? mod_order_lookup[mod_index] : SIZE_MAX;
}

std::vector<std::size_t> ModContext::get_mod_order() const { return opened_mods_order; }

// Compares one mod's dependencies with loaded_mods_by_id, so all selected mods must be entered
// there first. Besides filling errors, it fixes mods in place for the session by clearing
// runtime_toggleable on both sides of a dependency.
void ModContext::check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadError, std::string>>& errors) {
    errors.clear();
    // Even a mod whose dependencies are all optional loses run-time toggling.
    if (!mod.manifest.dependencies.empty()) mod.runtime_toggleable = false;
    for (const Dependency& dependency : mod.manifest.dependencies) {
        if (dependency.optional) continue;
        const auto loaded = loaded_mods_by_id.find(dependency.mod_id);
        if (loaded == loaded_mods_by_id.end()) {
            errors.emplace_back(ModLoadError::DependencyMissing, dependency.mod_id);
            continue;
        }
        // The version is a minimum: with 1.2.0 required, 1.2.0 and 1.3.0 pass, while 1.1.9 is
        // reported.
        ModHandle& dependency_mod = opened_mods[loaded->second];
        const Version& got = dependency_mod.manifest.version;
        if (version_lower(got, dependency.version)) {
            errors.emplace_back(ModLoadError::DependencyVersionWrong,
                                "requires mod \"" + dependency.mod_id + "\" " + version_numbers(dependency.version) +
                                    ", got " + version_numbers(got));
        }
        dependency_mod.runtime_toggleable = false;
    }
}

// The answers are tested in a fixed order: not declared, not loaded, too old, met. An index out of
// range counts as not declared. Optional dependencies are answered like required ones, so a mod
// can ask whether an optional one is present.
DependencyCheckResult ModContext::is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const {
    if (mod_index >= opened_mods.size()) return DependencyCheckResult::NotDeclared;
    const ModManifest& manifest = opened_mods[mod_index].manifest;
    const auto declared = manifest.dependencies_by_id.find(dependency_id);
    if (declared == manifest.dependencies_by_id.end()) return DependencyCheckResult::NotDeclared;
    const auto loaded = loaded_mods_by_id.find(dependency_id);
    if (loaded == loaded_mods_by_id.end()) return DependencyCheckResult::NotLoaded;
    const Dependency& dependency = manifest.dependencies[declared->second];
    if (version_lower(opened_mods[loaded->second].manifest.version, dependency.version))
        return DependencyCheckResult::VersionTooLow;
    return DependencyCheckResult::Met;
}

// An existing entry for the id is overwritten, unlike in load_mods, where emplace keeps the first.
void ModContext::add_loaded_mod(const std::string& mod_id, std::size_t mod_index) {
    loaded_mods_by_id.insert_or_assign(mod_id, mod_index);
}

// Clears only the records of what is loaded. It restores no patched function and empties no event
// or hook table; unload_mods does that.
void ModContext::clear_loaded_mods() {
    loaded_mods_by_id.clear();
    loaded_code_mods.clear();
    active_game = SIZE_MAX;
}

// Has the form of an on_enabled callback. It queues the mod's index for the code phases of
// load_mods, in the order the mods are enabled, and ignores a mod not recorded as loaded.
void ModContext::on_code_mod_enabled(ModContext& context, const ModHandle& mod) {
    const auto loaded = context.loaded_mods_by_id.find(mod.manifest.mod_id);
    if (loaded != context.loaded_mods_by_id.end()) context.loaded_code_mods.push_back(loaded->second);
}

// A later registration for the same id replaces the earlier one.
void ModContext::register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version) {
    mod_deprecations.insert_or_assign(mod_id, DeprecatedMod{status, version});
}

bool ModContext::is_mod_deprecated(const std::string& mod_id, const Version& version) const {
    const auto found = mod_deprecations.find(mod_id);
    if (found == mod_deprecations.end() || found->second.status == DeprecationStatus::NotDeprecated) return false;
    const Version& newest = found->second.version;
    // Version -1.-1.-1 without a suffix marks every version of the mod as deprecated.
    if (newest.major == -1 && newest.minor == -1 && newest.patch == -1 && newest.suffix.empty()) return true;
    // Otherwise the recorded version is the last deprecated one: with 1.2.0 recorded, 1.1.9 and
    // 1.2.0 are deprecated and 1.2.1 is not.
    return !version_lower(newest, version);
}

DeprecationStatus ModContext::get_mod_deprecation_status(const std::string& mod_id) const {
    const auto found = mod_deprecations.find(mod_id);
    return found == mod_deprecations.end() ? DeprecationStatus::NotDeprecated : found->second.status;
}

// An unregistered mod gives -1.-1.-1, the same value that marks all versions deprecated, so the
// status is needed to tell the two apart.
Version ModContext::get_mod_deprecation_version(const std::string& mod_id) const {
    const auto found = mod_deprecations.find(mod_id);
    return found == mod_deprecations.end() ? Version{-1, -1, -1, {}} : found->second.version;
}

// An empty game id counts across all games, while an unregistered one gives 0. Without count_all,
// a mode counts if the user enabled it or a dependency did.
std::size_t ModContext::game_mode_count(const std::string& mod_game_id, bool count_all) const {
    std::size_t game_index = SIZE_MAX;
    if (!mod_game_id.empty()) {
        const auto game = mod_game_ids.find(mod_game_id);
        if (game == mod_game_ids.end()) return 0;
        game_index = game->second;
    }
    std::size_t count = 0;
    for (const ModHandle& mod : opened_mods) {
        if (!mod_game_id.empty() && !lists_game(mod, game_index)) continue;
        if (!mod.manifest.custom_gamemode) continue;
        if (count_all || enabled_mods.contains(mod.manifest.mod_id) || auto_enabled_mods.contains(mod.manifest.mod_id))
            ++count;
    }
    return count;
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string& mod_id) const {
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) return std::nullopt;
    return opened_mods[found->second].get_details();
}

// The list follows the load order, not the order of opening. An unregistered game id gives an
// empty list and an empty one gives all mods.
std::vector<ModDetails> ModContext::get_all_mod_details(const std::string& mod_game_id) const {
    std::vector<ModDetails> result;
    std::size_t game_index = SIZE_MAX;
    if (!mod_game_id.empty()) {
        const auto game = mod_game_ids.find(mod_game_id);
        if (game == mod_game_ids.end()) return result;
        game_index = game->second;
    }
    for (const std::size_t index : opened_mods_order) {
        const ModHandle& mod = opened_mods[index];
        if (mod_game_id.empty() || lists_game(mod, game_index)) result.push_back(mod.get_details());
    }
    return result;
}

}  // namespace runtime::mods
