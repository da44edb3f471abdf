// One configuration: a schema of typed options, their stored values, staged
// edits with apply and revert, change callbacks, hidden and disabled states
// driven by option dependencies, update reports and the JSON file that keeps
// the values. Every mod has one; plain configurations use the same model.
//
// A configuration has no lock of its own: callers serialise access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace runtime::config {

// none, enumeration choice value, number, string, boolean.
using OptionValue = std::variant<std::monostate, std::uint32_t, double, std::string, bool>;

enum class ConfigOptionType : std::uint32_t {
    Enum = 1,
    Number = 2,
    String = 3,
    Bool = 4,
};

struct ConfigOptionEnumOption {
    std::uint32_t value = 0;
    std::string key;
    std::string name;
};

struct ConfigOptionEnum {
    std::vector<ConfigOptionEnumOption> options;
    std::uint32_t default_value = 0;

    using const_iterator = std::vector<ConfigOptionEnumOption>::const_iterator;
    // First choice whose key equals the text ignoring ASCII letter case; end() when none.
    const_iterator find_option_from_string(const std::string& text) const;
    // First choice with this value; end() when none.
    const_iterator find_option_from_value(std::uint32_t value) const;
    // Whether a choice with this key and value would be new (key ignoring case).
    bool can_add_option(const std::string& key, std::uint32_t value) const;
};

struct ConfigOptionNumber {
    double min = 0.0;
    double max = 0.0;
    double step = 0.0;
    std::int32_t precision = 0;
    bool percent = false;
    double default_value = 0.0;
};

struct ConfigOptionString {
    std::string default_value;
};

struct ConfigOptionBool {
    bool default_value = false;
};

using ConfigOptionDetails = std::variant<ConfigOptionEnum, ConfigOptionNumber, ConfigOptionString, ConfigOptionBool>;

struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    bool hidden = false;
    ConfigOptionType type = ConfigOptionType::Enum;
    ConfigOptionDetails details;
};

// Options that depend on a source option's value.
struct ConfigOptionDependency {
    std::unordered_map<std::size_t, std::unordered_set<std::size_t>> dependents_by_source;
    std::unordered_map<std::size_t, std::vector<OptionValue>> values_by_dependent;

    void add_option_dependency(std::size_t dependent, std::size_t source, const std::vector<OptionValue>& values);
    // For every dependent of the source: whether the value is one of its listed values.
    std::unordered_map<std::size_t, bool> check_option_dependencies(std::size_t source, OptionValue value) const;
};

struct ConfigSchema {
    std::vector<ConfigOption> options;
    std::unordered_map<std::string, std::size_t> options_by_id;
    ConfigOptionDependency disable_dependencies;
    ConfigOptionDependency hidden_dependencies;
};

using ConfigStorage = std::unordered_map<std::string, OptionValue>;

enum class OptionChangeContext : std::uint32_t {
    Load = 0,
    Temporary = 1,
    Permanent = 2,
};

enum class ConfigOptionUpdateType : std::uint32_t {
    Disabled = 0,
    Hidden = 1,
    EnumDetails = 2,
    EnumDisabled = 3,
    Value = 4,
    Description = 5,
};

struct ConfigOptionUpdateContext {
    std::uint64_t option_index = 0;
    std::vector<ConfigOptionUpdateType> updates;
};

using OptionChangeCallback = std::function<void(OptionValue new_value, OptionValue old_value, OptionChangeContext)>;

// Accepted by load_config: looks at the parsed file and says whether to use it.
using ConfigValidator = std::function<bool(nlohmann::json&)>;

// "true", "on", "yes" (ignoring ASCII case) are true; everything else is false.
bool check_config_option_bool_string(const std::string& text);

class Config {
public:
    // A mod's configuration: name "Mod Config", no id yet.
    Config();
    // A plain configuration stored in the configuration root as <id>.json.
    Config(std::string name, std::string id, bool stage_edits = false);

    void set_id(const std::string& id);
    void set_mod_version(const std::string& version);
    const std::string& get_name() const { return name; }
    const std::string& get_id() const { return id; }
    const std::string& get_file_name() const { return file_name; }
    const std::string& get_mod_version() const { return mod_version; }
    bool is_mod() const { return is_mod_config; }
    bool uses_staged_edits() const { return stage_edits; }

    const ConfigSchema& get_config_schema() const { return schema; }
    const ConfigStorage& get_config_storage() const { return storage; }
    const ConfigStorage& get_temp_config_storage() const { return temp_storage; }

    // Building the schema.
    void add_option(const ConfigOption& option);
    void add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                         const std::vector<ConfigOptionEnumOption>& options, std::uint32_t default_value,
                         bool hidden = false);
    void add_number_option(const std::string& id, const std::string& name, const std::string& description,
                           double min, double max, double step, std::int32_t precision, bool percent,
                           double default_value, bool hidden = false);
    void add_percent_number_option(const std::string& id, const std::string& name, const std::string& description,
                                   double default_value, bool hidden = false);
    void add_string_option(const std::string& id, const std::string& name, const std::string& description,
                           const std::string& default_value, bool hidden = false);
    void add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                         bool default_value, bool hidden = false);

    bool has_option(const std::string& id) const;
    // Throw std::out_of_range for an index or id that names no option.
    const ConfigOption& get_option(std::size_t index) const;
    const ConfigOption& get_option(const std::string& id) const;

    // Dependencies between options.
    void add_option_disable_dependency(const std::string& dependent_id, const std::string& source_id,
                                       const std::vector<OptionValue>& values);
    void add_option_hidden_dependency(const std::string& dependent_id, const std::string& source_id,
                                      const std::vector<OptionValue>& values);
    void derive_option_dependencies(std::size_t index);
    void derive_all_config_option_dependencies();
    void update_option_disabled(std::size_t index, bool disabled);
    void update_option_disabled(const std::string& id, bool disabled);
    void update_option_hidden(std::size_t index, bool hidden);
    void update_option_hidden(const std::string& id, bool hidden);
    void update_enum_option_disabled(const std::string& id, std::uint32_t choice, bool disabled);
    bool is_config_option_hidden(std::size_t index) const;
    bool get_enum_option_disabled(std::size_t index, std::uint32_t choice) const;

    // Values.
    OptionValue get_option_value(const std::string& id) const;
    OptionValue get_temp_option_value(const std::string& id) const;
    OptionValue get_option_value_from_storage(const std::string& id, const ConfigStorage& from) const;
    OptionValue get_option_default_value(const std::string& id) const;
    std::string get_enum_option_details(std::size_t index) const;
    bool is_dirty() const { return !pending_changes.empty(); }

    void set_option_value(const std::string& id, const OptionValue& value);
    void update_option_value(const std::string& id, const OptionValue& value);
    void apply_option_value(const ConfigOption& option);
    void apply_option_value(const std::string& id);
    void revert_temp_config();
    void determine_changed_option(const std::string& id);
    void add_option_change_callback(const std::string& id, OptionChangeCallback callback);
    void try_call_option_change_callback(const std::string& id, const OptionValue& new_value,
                                         const OptionValue& old_value, OptionChangeContext context);
    void update_option_description(const std::string& id, const std::string& description);
    void update_option_enum_details(const std::string& id, const std::string& details);
    void report_config_option_update(std::size_t index, ConfigOptionUpdateType type);
    const std::vector<ConfigOptionUpdateContext>& get_update_reports() const { return update_reports; }

    // JSON forms and the file.
    nlohmann::json get_storage_json() const;
    nlohmann::json get_json_config() const;
    nlohmann::json* get_config_storage_root(nlohmann::json* root) const;
    bool save_config_json(nlohmann::json json) const;
    bool save_config();
    bool load_config(const ConfigValidator& validate = {});
    OptionValue parse_config_option_json_value(const nlohmann::json& value, const ConfigOption& option) const;

private:
    const ConfigOption* find_option(const std::string& id) const;
    std::optional<std::size_t> index_of(const std::string& id) const;

    std::string name;
    std::string id;
    bool stage_edits = false;
    std::unordered_set<std::size_t> pending_changes;
    bool is_mod_config = false;
    std::string file_name;
    std::string mod_version;
    ConfigSchema schema;
    ConfigStorage storage;
    ConfigStorage temp_storage;
    std::unordered_map<std::size_t, OptionChangeCallback> change_callbacks;
    std::vector<ConfigOptionUpdateContext> update_reports;
    std::unordered_set<std::size_t> disabled_options;
    std::unordered_set<std::size_t> hidden_options;
    std::unordered_map<std::size_t, std::string> enum_option_details;
    std::unordered_map<std::size_t, std::unordered_set<std::uint32_t>> disabled_enum_options;
};

}  // namespace runtime::config
