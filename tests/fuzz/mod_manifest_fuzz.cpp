// Feeds arbitrary bytes to the "mod.json" parser, with and without a
// configuration to fill. A manifest that parses must agree in both runs, and
// the configuration it builds must survive its JSON form and a change of
// every option's value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/mods/mod_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);

    runtime::mods::ModManifest checked;
    std::string checked_param;
    const auto checked_error = runtime::mods::parse_manifest(checked, bytes, checked_param, nullptr);

    runtime::mods::ModManifest manifest;
    runtime::config::Config config;
    std::string param;
    const auto error = runtime::mods::parse_manifest(manifest, bytes, param, &config);
    // Dependencies between options are only examined with a configuration.
    if (checked_error != error && error != runtime::mods::ModOpenError::DisableDependencyInvalid &&
        error != runtime::mods::ModOpenError::HiddenDependencyInvalid)
        std::abort();
    if (error != runtime::mods::ModOpenError::Good) return 0;
    if (!runtime::mods::is_safe_file_name_component(manifest.mod_id)) std::abort();

    config.set_id(manifest.mod_id);
    const auto& options = config.get_config_schema().options;
    for (const auto& option : options) {
        const auto value = config.get_option_value(option.id);
        config.set_option_value(option.id, value);
        // Reading the stored JSON back and storing it again changes nothing
        // (options that share an id share one stored value, of either type).
        const auto same_id = std::count_if(options.begin(), options.end(),
                                           [&](const auto& other) { return other.id == option.id; });
        const nlohmann::json stored = config.get_storage_json()[option.id];
        const auto parsed = config.parse_config_option_json_value(stored, option);
        if (same_id != 1) continue;
        config.set_option_value(option.id, parsed);
        if (config.get_storage_json()[option.id] != stored) std::abort();
    }
    (void)config.get_json_config().dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
