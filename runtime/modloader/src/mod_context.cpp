#include "runtime/mods/mod_context.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/config_path.hpp"

#include <cstdio>
#include <system_error>

namespace runtime::mods {

std::mutex mod_context_mutex;
std::unique_ptr<ModContext> mod_context = std::make_unique<ModContext>();

void ModContext::register_game(const std::string& mod_game_id) {
    mod_game_ids.emplace(mod_game_id, mod_game_ids.size());
}

bool ModContext::is_game_registered(const std::string& mod_game_id) const { return mod_game_ids.contains(mod_game_id); }

void ModContext::set_mods_config_path(const std::filesystem::path& path) { mods_config_path = path; }

void ModContext::set_mod_config_directory(const std::filesystem::path& path) { mod_config_directory = path; }

void ModContext::scan_mods(const std::filesystem::path& /*mods_directory*/) {
    // Opening packages is not wired yet: a scan starts from no opened mods.
    std::lock_guard lock(mod_ops_mutex);
    opened_mods.clear();
    opened_mods_by_id.clear();
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string& mod_id) const {
    std::lock_guard lock(mod_ops_mutex);
    auto it = opened_mods_by_id.find(mod_id);
    if (it == opened_mods_by_id.end()) return std::nullopt;
    return opened_mods[it->second].details;
}

std::vector<ModDetails> ModContext::get_all_mod_details(const std::string& mod_game_id) const {
    std::lock_guard lock(mod_ops_mutex);
    std::vector<ModDetails> result;
    for (const OpenedMod& mod : opened_mods) {
        if (mod.mod_game_id == mod_game_id) result.push_back(mod.details);
    }
    return result;
}

bool ModContext::is_mod_enabled(const std::string& mod_id) const {
    std::lock_guard lock(mod_ops_mutex);
    return enabled_mods.contains(mod_id);
}

bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const {
    std::lock_guard lock(mod_ops_mutex);
    return auto_enabled_mods.contains(mod_id);
}

void ModContext::enable_mod(const std::string& mod_id, bool enabled) {
    std::lock_guard lock(mod_ops_mutex);
    if (enabled) {
        enabled_mods.insert(mod_id);
    } else {
        enabled_mods.erase(mod_id);
    }
}

void ModContext::set_latest_game_mode_id(const std::string& mode_id) { latest_game_mode_id = mode_id; }

std::string ModContext::get_latest_game_mode_id() const { return latest_game_mode_id; }

std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry& /*entry*/, const std::string& /*game_mode_id*/,
                                                       std::uint8_t* /*rdram*/, std::int32_t /*load_address*/,
                                                       std::uint32_t& ram_used) {
    // No package carries code into the game yet, so nothing takes guest RAM.
    ram_used = 0;
    return {};
}

void ModContext::add_opened_mod(const std::string& mod_game_id, ModDetails details, std::filesystem::path path) {
    std::lock_guard lock(mod_ops_mutex);
    auto [it, inserted] = opened_mods_by_id.emplace(details.mod_id, opened_mods.size());
    if (!inserted) return;  // one mod per id
    opened_mods.push_back(OpenedMod{mod_game_id, std::move(details), std::move(path)});
}

std::size_t ModContext::num_opened_mods() const {
    std::lock_guard lock(mod_ops_mutex);
    return opened_mods.size();
}

const ModContext::OpenedMod* ModContext::opened_mod(std::size_t mod_index) const {
    return mod_index < opened_mods.size() ? &opened_mods[mod_index] : nullptr;
}

std::filesystem::path ModContext::get_mod_path(std::size_t mod_index) const {
    std::lock_guard lock(mod_ops_mutex);
    const OpenedMod* mod = opened_mod(mod_index);
    return mod != nullptr ? mod->path : std::filesystem::path{};
}

std::string ModContext::get_mod_id(std::size_t mod_index) const {
    std::lock_guard lock(mod_ops_mutex);
    const OpenedMod* mod = opened_mod(mod_index);
    return mod != nullptr ? mod->details.mod_id : std::string{};
}

Version ModContext::get_mod_version(std::size_t mod_index) const {
    std::lock_guard lock(mod_ops_mutex);
    const OpenedMod* mod = opened_mod(mod_index);
    return mod != nullptr ? mod->details.version : Version{};
}

config::OptionValue ModContext::get_mod_config_value(std::size_t /*mod_index*/, const std::string& /*option_id*/) const {
    // Mod configuration is read when packages are opened; no mod holds a value yet.
    return {};
}

DependencyCheckResult ModContext::is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const {
    std::lock_guard lock(mod_ops_mutex);
    const OpenedMod* mod = opened_mod(mod_index);
    if (mod == nullptr) return DependencyCheckResult::NotDeclared;
    for (const Dependency& dependency : mod->details.dependencies) {
        // No mod is loaded into the game yet, so a declared dependency is never met.
        if (dependency.mod_id == dependency_id) return DependencyCheckResult::NotLoaded;
    }
    return DependencyCheckResult::NotDeclared;
}

void initialize_mods() {
    const std::filesystem::path config = runtime::get_config_path();
    std::filesystem::create_directories(config / "mods");
    std::filesystem::create_directories(config / "mod_config");
    std::lock_guard lock(mod_context_mutex);
    mod_context->set_mods_config_path(config / "mods.json");
    mod_context->set_mod_config_directory(config / "mod_config");
}

void scan_mods() {
    {
        std::lock_guard lock(mod_context_mutex);
        mod_context->scan_mods(runtime::get_config_path() / "mods");
    }
    // Packages that failed to open would be listed here, after the lock is released.
}

void register_hook_exports() {
    // The hook return-value readers belong to the hook runtime, which is not
    // built yet; no hook exists whose return value could be read.
}

std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_details_for_mod(mod_id);
}

std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_all_mod_details(mod_game_id);
}

bool is_mod_enabled(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->is_mod_enabled(mod_id);
}

bool is_mod_auto_enabled(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->is_mod_auto_enabled(mod_id);
}

void enable_mod(const std::string& mod_id, bool enabled) {
    std::lock_guard lock(mod_context_mutex);
    mod_context->enable_mod(mod_id, enabled);
}

}  // namespace runtime::mods
