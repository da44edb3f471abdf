// The loader queries that the mod-facing functions make by opened-mod index.
// Kept apart so that code providing its own answers links without this file.
#include "runtime/mods/mod_context.hpp"
#include "runtime/config_path.hpp"

namespace runtime::mods {

std::filesystem::path get_mods_directory() { return runtime::get_config_path() / "mods"; }

std::filesystem::path get_mod_path(std::size_t mod_index) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_path(mod_index);
}

std::string get_mod_id(std::size_t mod_index) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_id(mod_index);
}

Version get_mod_version(std::size_t mod_index) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_version(mod_index);
}

config::OptionValue get_mod_config_value(std::size_t mod_index, const std::string& option_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_config_value(mod_index, option_id);
}

DependencyCheckResult is_dependency_met(std::size_t mod_index, const std::string& dependency_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->is_dependency_met(mod_index, dependency_id);
}

}  // namespace runtime::mods
