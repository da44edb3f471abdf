// JSON forms of a configuration and its file, written through the backup
// protocol (".temp" then ".bak") and read back with the ".bak" fallback.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "runtime/backup_file.hpp"
#include "runtime/config/config.hpp"
#include "runtime/file_names.hpp"
#include "runtime/config_path.hpp"
#include "runtime/version.hpp"

namespace runtime::config {
namespace {

using json = nlohmann::json;

std::filesystem::path get_path_to_config(bool is_mod_config) {
    std::filesystem::path folder = runtime::get_config_path();
    if (is_mod_config) folder /= "mod_config";
    return folder;
}

// Truncates toward zero; values beyond the 32-bit range stick to its ends
// and a NaN reads as 0 (hand-edited files can hold any number).
std::int32_t to_int32_clamped(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::string dump(const json& value) {
    // Invalid UTF-8 in a value set at run time must not make the writer throw.
    return value.dump(4, ' ', false, json::error_handler_t::replace);
}

// One JSON value from the stream: leading whitespace skipped, whatever
// follows the first complete value ignored. False on a syntax error.
bool read_json(std::istream& in, json& out) {
    if (!in.good()) return false;
    try {
        in >> out;
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

}  // namespace

json Config::get_storage_json() const {
    json result;  // null until the first member is set
    for (const ConfigOption& option : schema.options) {
        const OptionValue value = get_option_value_from_storage(option.id, storage);
        // A value whose kind does not fit the option's type (it can only get
        // there through set_option_value, or through two options that share
        // an id) is left out rather than failing the whole write.
        switch (option.type) {
        case ConfigOptionType::Enum: {
            const auto& details = std::get<ConfigOptionEnum>(option.details);
            if (const auto* v = std::get_if<std::uint32_t>(&value)) {
                const auto choice = details.find_option_from_value(*v);
                if (choice != details.options.end()) result[option.id] = choice->key;
            }
            break;
        }
        case ConfigOptionType::Number: {
            const auto& details = std::get<ConfigOptionNumber>(option.details);
            if (const auto* v = std::get_if<double>(&value)) {
                if (details.precision == 0)
                    result[option.id] = to_int32_clamped(*v);
                else
                    result[option.id] = *v;
            }
            break;
        }
        case ConfigOptionType::String:
            if (const auto* v = std::get_if<std::string>(&value)) result[option.id] = *v;
            break;
        case ConfigOptionType::Bool:
            if (const auto* v = std::get_if<bool>(&value)) result[option.id] = *v;
            break;
        }
    }
    return result;
}

json Config::get_json_config() const {
    if (!is_mod_config) return get_storage_json();
    json result = json::object();
    result["mod_id"] = id;
    result["mod_version"] = mod_version;
    result["runtime_version"] = runtime::get_project_version().to_string();
    result["storage"] = get_storage_json();
    return result;
}

json* Config::get_config_storage_root(json* root) const {
    if (!is_mod_config) return root;
    if (root->is_null()) *root = json::object();
    if (!root->is_object()) return nullptr;
    return &(*root)["storage"];
}

bool Config::save_config_json(json value) const {
    // The id becomes the file name: it must stay one plain name inside the folder.
    if (!runtime::is_safe_file_name_component(id)) return false;
    const std::filesystem::path path = get_path_to_config(is_mod_config) / file_name;
    const std::string text = dump(value);

    return runtime::write_file_with_backup(path, text);
}

bool Config::save_config() {
    if (stage_edits) {
        for (const ConfigOption& option : schema.options) apply_option_value(option);
        pending_changes.clear();
    }
    return save_config_json(get_json_config());
}

bool Config::load_config(const ConfigValidator& validate) {
    const std::filesystem::path path = get_path_to_config(is_mod_config) / file_name;

    // A file is usable when it parses and its values sit in an object (or
    // nowhere at all, which means every option takes its default).
    const auto usable = [this](const json& parsed) {
        if (!is_mod_config) return parsed.is_object() || parsed.is_null();
        if (parsed.is_null()) return true;
        if (!parsed.is_object()) return false;
        const auto storage_it = parsed.find("storage");
        return storage_it == parsed.end() || storage_it->is_object() || storage_it->is_null();
    };

    json parsed;
    bool read = false;
    if (runtime::is_safe_file_name_component(id)) {
        std::ifstream in(path, std::ios_base::in | std::ios_base::binary);
        read = read_json(in, parsed) && usable(parsed);
        if (!read) {
            parsed = json();
            std::ifstream backup = runtime::open_input_backup_file(path, std::ios_base::binary);
            read = read_json(backup, parsed) && usable(parsed);
        }
    }

    if (!read) {
        if (stage_edits) revert_temp_config();
        if (!is_mod_config) save_config();
        derive_all_config_option_dependencies();
        update_reports.clear();
        return true;
    }

    if (validate && !validate(parsed)) return false;

    json* root = get_config_storage_root(&parsed);
    static const json null_value;
    for (const ConfigOption& option : schema.options) {
        const json* member = &null_value;
        if (root != nullptr && root->is_object()) {
            const auto it = root->find(option.id);
            if (it != root->end()) member = &*it;
        }
        const OptionValue value = parse_config_option_json_value(*member, option);
        storage[option.id] = value;
        if (stage_edits) temp_storage[option.id] = value;
        try_call_option_change_callback(option.id, value, value, OptionChangeContext::Load);
    }
    derive_all_config_option_dependencies();
    update_reports.clear();
    return true;
}

OptionValue Config::parse_config_option_json_value(const json& value, const ConfigOption& option) const {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto& details = std::get<ConfigOptionEnum>(option.details);
        if (value.is_string()) {
            const auto choice = details.find_option_from_string(value.get_ref<const std::string&>());
            if (choice != details.options.end()) return choice->value;
        }
        return details.default_value;
    }
    case ConfigOptionType::Number: {
        const auto& details = std::get<ConfigOptionNumber>(option.details);
        if (value.is_number()) return value.get<double>();
        return details.default_value;
    }
    case ConfigOptionType::String: {
        const auto& details = std::get<ConfigOptionString>(option.details);
        if (value.is_string()) return value.get<std::string>();
        return details.default_value;
    }
    case ConfigOptionType::Bool: {
        const auto& details = std::get<ConfigOptionBool>(option.details);
        if (value.is_boolean()) return value.get<bool>();
        return details.default_value;
    }
    }
    return {};
}

}  // namespace runtime::config
