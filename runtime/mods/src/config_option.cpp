// Building a configuration's schema and looking its options up.

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "runtime/config/config.hpp"

namespace runtime::config {
namespace {

// Works on bytes, without a locale: 'b' (98) gives 98 - 97 + 65 = 66, 'B'. Bytes outside a to z
// pass through, so the bytes of a multi-byte UTF-8 letter are left intact.
char fold_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal ignoring the case of ASCII letters; every other byte must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The sizes have to be compared first: this form of std::equal reads as many characters of b
    // as a has, and would run past the end of a shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}

}  // namespace

// Gives the first match, or options.end() when there is none, so callers compare with end before
// dereferencing. Adding to options afterwards may invalidate the iterator.
ConfigOptionEnum::const_iterator ConfigOptionEnum::find_option_from_string(const std::string& text) const {
    return std::find_if(options.begin(), options.end(),
                        [&](const ConfigOptionEnumOption& o) { return equals_ignoring_ascii_case(o.key, text); });
}

ConfigOptionEnum::const_iterator ConfigOptionEnum::find_option_from_value(std::uint32_t value) const {
    return std::find_if(options.begin(), options.end(),
                        [&](const ConfigOptionEnumOption& o) { return o.value == value; });
}

// Keys that differ only in case count as duplicates, since a lookup by text could reach only the
// first: once "Low" is there, "LOW" is refused. The value must be new as well. This only answers
// the question; the caller does the insertion.
bool ConfigOptionEnum::can_add_option(const std::string& key, std::uint32_t value) const {
    if (options.empty()) return true;
    return find_option_from_string(key) == options.end() && find_option_from_value(value) == options.end();
}

// "True" and "ON" are true. Other text, such as "1" or " yes" with its leading space, is false and
// not reported as an error.
bool check_config_option_bool_string(const std::string& text) {
    static constexpr std::array<std::string_view, 3> true_words{"true", "on", "yes"};
    return std::any_of(true_words.begin(), true_words.end(),
                       [&](std::string_view word) { return equals_ignoring_ascii_case(text, word); });
}

Config::Config() : name("Mod Config"), is_mod_config(true) {}

// The file name is built from the member id because id_ has already been moved from. Members are
// initialised in declaration order, so id has to stay declared before file_name.
Config::Config(std::string name_, std::string id_, bool stage_edits_)
    : name(std::move(name_)), id(std::move(id_)), stage_edits(stage_edits_), file_name(id + ".json") {}

// The file name is derived from the id, so both change together: "abc" gives "abc.json".
void Config::set_id(const std::string& new_id) {
    id = new_id;
    file_name = id + ".json";
}

void Config::set_mod_version(const std::string& version) { mod_version = version; }

// Appends the option, indexes it by id, then stores its default as the current value. Adding an id
// again points the index at the newer entry and resets the stored value to the newer default.
void Config::add_option(const ConfigOption& option) {
    schema.options.push_back(option);
    const std::size_t index = schema.options.size() - 1;
    // A position is kept, not a pointer, because push_back may move the options in memory.
    schema.options_by_id[option.id] = index;

    // Looks the option up by id, so it works only after the two steps above.
    const OptionValue value = get_option_default_value(option.id);
    storage[option.id] = value;
    if (stage_edits) temp_storage[option.id] = value;
}

void Config::add_enum_option(const std::string& id_, const std::string& name_, const std::string& description,
                             const std::vector<ConfigOptionEnumOption>& options, std::uint32_t default_value,
                             bool hidden) {
    // The initialiser is positional and has to follow the member order of ConfigOption. The type
    // and the kind of details must agree, or reading the default throws.
    add_option(ConfigOption{id_, name_, description, hidden, ConfigOptionType::Enum,
                            ConfigOptionEnum{options, default_value}});
}

void Config::add_number_option(const std::string& id_, const std::string& name_, const std::string& description,
                               double min, double max, double step, std::int32_t precision, bool percent,
                               double default_value, bool hidden) {
    add_option(ConfigOption{id_, name_, description, hidden, ConfigOptionType::Number,
                            ConfigOptionNumber{min, max, step, precision, percent, default_value}});
}

void Config::add_percent_number_option(const std::string& id_, const std::string& name_,
                                       const std::string& description, double default_value, bool hidden) {
    // The scale runs from 0 to 100, not 0 to 1, so the halfway default is 50.0.
    add_number_option(id_, name_, description, 0.0, 100.0, 1.0, 0, true, default_value, hidden);
}

void Config::add_string_option(const std::string& id_, const std::string& name_, const std::string& description,
                               const std::string& default_value, bool hidden) {
    add_option(ConfigOption{id_, name_, description, hidden, ConfigOptionType::String,
                            ConfigOptionString{default_value}});
}

void Config::add_bool_option(const std::string& id_, const std::string& name_, const std::string& description,
                             bool default_value, bool hidden) {
    add_option(
        ConfigOption{id_, name_, description, hidden, ConfigOptionType::Bool, ConfigOptionBool{default_value}});
}

bool Config::has_option(const std::string& option_id) const { return schema.options_by_id.contains(option_id); }

const ConfigOption& Config::get_option(std::size_t index) const {
    if (index >= schema.options.size())
        throw std::out_of_range("Option index out of range: " + std::to_string(index));
    return schema.options[index];
}

// The reference points into schema.options and may dangle after the next add_option. Use
// find_option where an unknown id is expected, as this overload throws.
const ConfigOption& Config::get_option(const std::string& option_id) const {
    const auto it = schema.options_by_id.find(option_id);
    if (it == schema.options_by_id.end()) throw std::out_of_range("Option ID not found: " + option_id);
    return schema.options[it->second];
}

const ConfigOption* Config::find_option(const std::string& option_id) const {
    const auto it = schema.options_by_id.find(option_id);
    return it == schema.options_by_id.end() ? nullptr : &schema.options[it->second];
}

// The index stays good when add_option appends more options, unlike the pointer from find_option.
std::optional<std::size_t> Config::index_of(const std::string& option_id) const {
    const auto it = schema.options_by_id.find(option_id);
    if (it == schema.options_by_id.end()) return std::nullopt;
    return it->second;
}

// The alternative returned follows the type: a 32-bit unsigned value for Enum, double for Number,
// string for String, bool for Bool. An unknown id gives a default-constructed value. std::get
// throws std::bad_variant_access if details does not hold the kind that type announces.
OptionValue Config::get_option_default_value(const std::string& option_id) const {
    const ConfigOption* option = find_option(option_id);
    if (option == nullptr) return {};
    switch (option->type) {
    case ConfigOptionType::Enum:
        return std::get<ConfigOptionEnum>(option->details).default_value;
    case ConfigOptionType::Number:
        return std::get<ConfigOptionNumber>(option->details).default_value;
    case ConfigOptionType::String:
        return std::get<ConfigOptionString>(option->details).default_value;
    case ConfigOptionType::Bool:
        return std::get<ConfigOptionBool>(option->details).default_value;
    }
    return {};
}

}  // namespace runtime::config
