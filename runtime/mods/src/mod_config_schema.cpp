// The options a mod declares in the "config_schema" of its "mod.json".

#include <cmath>
#include <limits>
#include <unordered_map>

#include "manifest_schema.hpp"
#include "runtime/mods/mod_manifest.hpp"

namespace runtime::mods {
namespace {

using json = nlohmann::json;
using config::ConfigOption;
using config::ConfigOptionType;
using config::OptionValue;

// The lookup is case-sensitive, unlike that of enum choices: "bool" is not found and is reported
// as an incorrect "type".
const std::unordered_map<std::string, ConfigOptionType> config_option_map{
    {"Enum", ConfigOptionType::Enum},
    {"Number", ConfigOptionType::Number},
    {"String", ConfigOptionType::String},
    {"Bool", ConfigOptionType::Bool},
};

// Reads a member of an option; a missing one leaves out alone and is an error
// only when required. Any JSON number is accepted for a double.
template <typename T>
ModOpenError get_member(const json& object, const char* key, bool required, T& out, std::string& error_param) {
    // Because a missing optional member leaves out untouched, whatever the caller initialised it
    // with acts as the default. A member that is present but null is not missing: it fails the
    // type check below.
    const auto it = object.find(key);
    if (it == object.end()) {
        if (!required) return ModOpenError::Good;
        error_param = key;
        return ModOpenError::ConfigSchemaFieldMissing;
    }
    // get throws on a value of the wrong kind, so testing first turns a malformed manifest into an
    // error code that names the key.
    if (!json_holds<T>(*it)) {
        error_param = key;
        return ModOpenError::ConfigSchemaFieldTypeIncorrect;
    }
    out = it->template get<T>();
    return ModOpenError::Good;
}

// Truncated toward zero and kept within 32 bits (NaN cannot come from JSON,
// but a huge number can).
std::int32_t to_precision(double value) {
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // ends here. Clamping has to come before the cast, which is undefined for values that do not
    // fit: 2.9 gives 2 and 1e300 gives 2147483647.
    if (!(value > static_cast<double>(std::numeric_limits<std::int32_t>::min())))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// Fills out from "options" and then "default". The order matters, as the default is searched for
// among the choices just read. Without "options" there are no choices, so a "default" that is
// given is then invalid. Expects out to start with no choices.
ModOpenError parse_enum(const json& option_json, config::ConfigOptionEnum& out, std::string& error_param) {
    if (const auto it = option_json.find("options"); it != option_json.end()) {
        if (!it->is_array()) {
            error_param = "options";
            return ModOpenError::ConfigSchemaFieldTypeIncorrect;
        }
        for (const json& element : *it) {
            if (!element.is_string()) {
                error_param = "options";
                return ModOpenError::ConfigSchemaFieldTypeIncorrect;
            }
            const std::string& text = element.get_ref<const std::string&>();
            // A choice's value is its position: ["Low", "High"] gives Low = 0 and High = 1.
            // Reordering the list in a manifest therefore changes what a stored number means.
            const auto value = static_cast<std::uint32_t>(out.options.size());
            // Values taken from the growing size cannot repeat here, so a refusal means the text
            // is already present, ignoring case: "On" followed by "ON" fails.
            if (!out.can_add_option(text, value)) {
                error_param = "options";
                return ModOpenError::DuplicateEnumStrings;
            }
            out.options.push_back({value, text, text});
        }
    }
    if (const auto it = option_json.find("default"); it != option_json.end()) {
        if (!it->is_string()) {
            error_param = "default";
            return ModOpenError::ConfigSchemaFieldTypeIncorrect;
        }
        // The case of the default's text is ignored too, so "low" selects "Low". What is kept is
        // the value of the choice, not its text.
        const auto choice = out.find_option_from_string(it->get_ref<const std::string&>());
        if (choice == out.options.end()) {
            error_param = "default";
            return ModOpenError::ConfigSchemaDefaultInvalid;
        }
        out.default_value = choice->value;
    }
    return ModOpenError::Good;
}

// Every member is optional, and reading stops at the first of the wrong type, leaving its key in
// error_param.
ModOpenError parse_number(const json& option_json, config::ConfigOptionNumber& out, std::string& error_param) {
    ModOpenError e;
    if ((e = get_member(option_json, "min", false, out.min, error_param)) != ModOpenError::Good) return e;
    if ((e = get_member(option_json, "max", false, out.max, error_param)) != ModOpenError::Good) return e;
    if ((e = get_member(option_json, "step", false, out.step, error_param)) != ModOpenError::Good) return e;
    // Read as a double because get_member has no integer form, then truncated. A missing
    // "precision" gives 0, whatever out held before.
    double precision = 0.0;
    if ((e = get_member(option_json, "precision", false, precision, error_param)) != ModOpenError::Good) return e;
    out.precision = to_precision(precision);
    if ((e = get_member(option_json, "percent", false, out.percent, error_param)) != ModOpenError::Good) return e;
    return get_member(option_json, "default", false, out.default_value, error_param);
}

// Reads one of "disabled_from" and "hidden_from"; false when the entry is invalid.
bool parse_dependency_entry(const json& option_json, const char* key, const std::string& dependent_id,
                            config::Config& config, bool hidden) {
    // Having no such entry is valid and adds nothing. An entry that is present has to pass every
    // check below before the configuration is touched.
    const auto it = option_json.find(key);
    if (it == option_json.end()) return true;
    if (!it->is_object()) return false;
    const auto source_id = it->find("id");
    if (source_id == it->end() || !source_id->is_string()) return false;
    const std::string& source = source_id->get_ref<const std::string&>();
    // get_option throws for an unknown id, so this test has to come before the call below. The
    // source must already be in the configuration, which is why dependencies are read after all
    // options.
    if (!config.has_option(source)) return false;
    const auto matches = it->find("matches");
    if (matches == it->end()) return false;
    const auto values = parse_config_option_dependency_matches(*matches, config.get_option(source));
    // An empty list covers several cases at once: "matches" of the wrong JSON kind, an empty
    // array, or a source option whose type cannot be matched.
    if (values.empty()) return false;
    if (hidden)
        config.add_option_hidden_dependency(dependent_id, source, values);
    else
        config.add_option_disable_dependency(dependent_id, source, values);
    return true;
}

}  // namespace

// Reads the members common to all types, then the details for the given type, and adds the option
// last, so a failure leaves the configuration as it was before this element. With a null config
// the element is only validated.
ModOpenError parse_manifest_config_schema_option(const json& option_json, config::Config* config,
                                                 std::string& error_param) {
    if (!option_json.is_object()) {
        // Not an option object: none of its keys can be found.
        error_param = "id";
        return ModOpenError::ConfigSchemaFieldMissing;
    }
    ConfigOption option;
    std::string type_name;
    ModOpenError e;
    if ((e = get_member(option_json, "id", true, option.id, error_param)) != ModOpenError::Good) return e;
    if ((e = get_member(option_json, "name", true, option.name, error_param)) != ModOpenError::Good) return e;
    if ((e = get_member(option_json, "description", false, option.description, error_param)) != ModOpenError::Good)
        return e;
    if ((e = get_member(option_json, "type", true, type_name, error_param)) != ModOpenError::Good) return e;
    const auto type = config_option_map.find(type_name);
    if (type == config_option_map.end()) {
        error_param = "type";
        return ModOpenError::ConfigSchemaFieldTypeIncorrect;
    }
    option.type = type->second;

    // Each case stores the kind of details that belongs to its type. Config reads them back with
    // std::get according to type, so a new type needs a case both here and in
    // get_option_default_value.
    switch (option.type) {
    case ConfigOptionType::Enum: {
        config::ConfigOptionEnum details;
        if ((e = parse_enum(option_json, details, error_param)) != ModOpenError::Good) return e;
        option.details = std::move(details);
        break;
    }
    case ConfigOptionType::Number: {
        config::ConfigOptionNumber details;
        if ((e = parse_number(option_json, details, error_param)) != ModOpenError::Good) return e;
        option.details = details;
        break;
    }
    case ConfigOptionType::String: {
        config::ConfigOptionString details;
        if ((e = get_member(option_json, "default", false, details.default_value, error_param)) != ModOpenError::Good)
            return e;
        option.details = std::move(details);
        break;
    }
    case ConfigOptionType::Bool: {
        config::ConfigOptionBool details;
        if ((e = get_member(option_json, "default", false, details.default_value, error_param)) != ModOpenError::Good)
            return e;
        option.details = details;
        break;
    }
    }
    // Adding the option also stores its default as the current value.
    if (config != nullptr) config->add_option(option);
    return ModOpenError::Good;
}

// The values are of the same kind that the source option stores: choice values for Enum, a bool
// for Bool. An empty result tells the caller that the dependency is invalid.
std::vector<OptionValue> parse_config_option_dependency_matches(const json& matches_json,
                                                                const ConfigOption& source_option) {
    std::vector<OptionValue> values;
    switch (source_option.type) {
    case ConfigOptionType::Enum: {
        if (!matches_json.is_array()) return values;
        // Looks at every element before converting any: a non-string anywhere gives an empty list,
        // and get_ref below can rely on having strings.
        for (const json& element : matches_json)
            if (!element.is_string()) return values;
        const auto& details = std::get<config::ConfigOptionEnum>(source_option.details);
        for (const json& element : matches_json) {
            const auto choice = details.find_option_from_string(element.get_ref<const std::string&>());
            if (choice == details.options.end()) break;
            values.emplace_back(choice->value);
        }
        break;
    }
    case ConfigOptionType::Bool:
        if (matches_json.is_boolean()) values.emplace_back(matches_json.get<bool>());
        break;
    // Number and String options give no values, so they cannot be the source of a dependency.
    default:
        break;
    }
    return values;
}

// Must run only on an element that parse_manifest_config_schema_option has accepted: at throws
// when "id" is missing, and get_ref when it is not a string. "disabled_from" is handled first, so
// its error wins when both are invalid, and a valid one stays added if "hidden_from" then fails.
ModOpenError parse_config_option_dependencies(const json& option_json, config::Config& config) {
    const std::string& dependent_id = option_json.at("id").get_ref<const std::string&>();
    if (!parse_dependency_entry(option_json, "disabled_from", dependent_id, config, false))
        return ModOpenError::DisableDependencyInvalid;
    if (!parse_dependency_entry(option_json, "hidden_from", dependent_id, config, true))
        return ModOpenError::HiddenDependencyInvalid;
    return ModOpenError::Good;
}

// Goes over the options twice: first to add them, then to link them. An option may therefore
// depend on one listed after it, which a single pass would reject as unknown. Options added before
// a failure stay in the configuration.
ModOpenError parse_manifest_config_schema(const json& manifest, config::Config* config, std::string& error_param) {
    const auto schema = manifest.find("config_schema");
    // A mod without a "config_schema" simply has no options. Once the member exists, its "options"
    // array is required, though it may be empty.
    if (schema == manifest.end()) return ModOpenError::Good;
    if (!schema->is_object()) {
        error_param = "config_schema";
        return ModOpenError::ManifestFieldTypeIncorrect;
    }
    const auto options = schema->find("options");
    if (options == schema->end()) {
        error_param = "options";
        return ModOpenError::ConfigSchemaFieldMissing;
    }
    if (!options->is_array()) {
        error_param = "options";
        return ModOpenError::ManifestFieldTypeIncorrect;
    }
    for (const json& option : *options) {
        const ModOpenError e = parse_manifest_config_schema_option(option, config, error_param);
        if (e != ModOpenError::Good) return e;
    }
    // Dependencies are checked against the options held in the configuration, so without one they
    // are not examined.
    if (config == nullptr) return ModOpenError::Good;
    for (const json& option : *options) {
        const ModOpenError e = parse_config_option_dependencies(option, *config);
        if (e != ModOpenError::Good) {
            // The dependency parser returns only a code, so the key is worked out from which of
            // its two errors came back.
            error_param = e == ModOpenError::DisableDependencyInvalid ? "disabled_from" : "hidden_from";
            return e;
        }
    }
    return ModOpenError::Good;
}

// The id must match exactly, including case. The kind of each value is tested before it is read,
// so a malformed document gives false and does not throw. An empty "storage" object is enough; its
// contents are not looked at.
bool is_mod_config_file_for(const json& document, const std::string& mod_id) {
    if (!document.is_object()) return false;
    const auto id = document.find("mod_id");
    if (id == document.end() || !id->is_string() || id->get_ref<const std::string&>() != mod_id) return false;
    const auto storage = document.find("storage");
    return storage != document.end() && storage->is_object();
}

// Passes the ownership check to load_config and returns its answer. The check holds its own copy
// of mod_id, so it does not depend on the caller's string.
bool parse_mod_config_storage(const std::string& mod_id, config::Config& config) {
    return config.load_config([mod_id](json& document) { return is_mod_config_file_for(document, mod_id); });
}

}  // namespace runtime::mods
