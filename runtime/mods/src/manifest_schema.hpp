// The JSON side of a mod's "config_schema": options, their dependencies and
// the rule that decides whether a stored configuration file is the mod's own.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/config/config.hpp"
#include "runtime/mods/mod_errors.hpp"

namespace runtime::mods {

// Whether a JSON value holds the kind of member read into a T.
template <typename T>
bool json_holds(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value.is_boolean();
    } else if constexpr (std::is_same_v<T, double>) {
        return value.is_number();
    } else {
        static_assert(std::is_same_v<T, std::string>);
        return value.is_string();
    }
}

// The "config_schema" member of a manifest's top-level object, when present.
ModOpenError parse_manifest_config_schema(const nlohmann::json& manifest, config::Config* config,
                                          std::string& error_param);

// One element of "options"; added to the configuration when one is given.
ModOpenError parse_manifest_config_schema_option(const nlohmann::json& option_json, config::Config* config,
                                                 std::string& error_param);

// "disabled_from" then "hidden_from" of one element of "options".
ModOpenError parse_config_option_dependencies(const nlohmann::json& option_json, config::Config& config);

// The values of a source option listed under "matches".
std::vector<config::OptionValue> parse_config_option_dependency_matches(const nlohmann::json& matches_json,
                                                                        const config::ConfigOption& source_option);

// Accepts a stored configuration file only when it belongs to this mod.
bool is_mod_config_file_for(const nlohmann::json& document, const std::string& mod_id);

}  // namespace runtime::mods
