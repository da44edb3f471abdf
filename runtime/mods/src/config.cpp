// Option values, staged edits, change callbacks, update reports and the
// hidden and disabled states that follow option dependencies.

#include <algorithm>
#include <iterator>
#include <utility>

#include "runtime/config/config.hpp"

namespace runtime::config {
namespace {

// Puts the index into the set or takes it out; true when that changed the set.
bool set_member(std::unordered_set<std::size_t>& set, std::size_t index, bool member) {
    // Both branches yield false when the index is already in the wanted state, which keeps callers
    // from reporting an update that changed nothing.
    return member ? set.insert(index).second : set.erase(index) != 0;
}

}  // namespace

// Dependencies.

void ConfigOptionDependency::add_option_dependency(std::size_t dependent, std::size_t source,
                                                   const std::vector<OptionValue>& values) {
    dependents_by_source[source].insert(dependent);
    // Value lists are keyed by the dependent alone, so a repeated call for the same dependent
    // replaces its earlier list.
    values_by_dependent[dependent] = values;
}

// Maps each dependent of the source to whether the value is in its list. With dependent 3
// registered on source 0 for the values {1, 2}, value 2 gives {3: true} and value 5 gives {3:
// false}. A source without dependents gives an empty map. The kind of value must match too: an
// integer 1 does not equal a double 1.0.
std::unordered_map<std::size_t, bool> ConfigOptionDependency::check_option_dependencies(std::size_t source,
                                                                                        OptionValue value) const {
    std::unordered_map<std::size_t, bool> result;
    const auto it = dependents_by_source.find(source);
    if (it == dependents_by_source.end()) return result;
    for (std::size_t dependent : it->second) {
        bool matched = false;
        if (const auto values = values_by_dependent.find(dependent); values != values_by_dependent.end())
            matched = std::find(values->second.begin(), values->second.end(), value) != values->second.end();
        result.emplace(dependent, matched);
    }
    return result;
}

// Ids become schema indices here, so both options must already be in the schema; otherwise the
// call does nothing. The dependent's state is not touched until the source's dependencies are next
// derived.
void Config::add_option_disable_dependency(const std::string& dependent_id, const std::string& source_id,
                                           const std::vector<OptionValue>& values) {
    const auto dependent = index_of(dependent_id);
    const auto source = index_of(source_id);
    if (dependent && source) schema.disable_dependencies.add_option_dependency(*dependent, *source, values);
}

void Config::add_option_hidden_dependency(const std::string& dependent_id, const std::string& source_id,
                                          const std::vector<OptionValue>& values) {
    const auto dependent = index_of(dependent_id);
    const auto source = index_of(source_id);
    if (dependent && source) schema.hidden_dependencies.add_option_dependency(*dependent, *source, values);
}

// Brings the direct dependents of one option in line with its value. While edits are staged the
// temporary value counts, so dependents follow an edit before it is applied.
void Config::derive_option_dependencies(std::size_t index) {
    if (index >= schema.options.size()) return;
    const std::string& option_id = schema.options[index].id;
    const OptionValue value = get_option_value_from_storage(option_id, stage_edits ? temp_storage : storage);
    // A non-match is passed on as well, which enables the dependent again. A state set by hand on
    // a dependent therefore lasts only until its source is next derived.
    for (const auto& [dependent, matched] : schema.disable_dependencies.check_option_dependencies(index, value))
        update_option_disabled(dependent, matched);
    for (const auto& [dependent, matched] : schema.hidden_dependencies.check_option_dependencies(index, value))
        update_option_hidden(dependent, matched);
}

// Needed after values were written straight into storage, as loading and reverting do, because
// only set_option_value derives the dependents of the option it changes.
void Config::derive_all_config_option_dependencies() {
    for (std::size_t i = 0; i < schema.options.size(); ++i) derive_option_dependencies(i);
}

void Config::update_option_disabled(std::size_t index, bool disabled) {
    if (set_member(disabled_options, index, disabled))
        report_config_option_update(index, ConfigOptionUpdateType::Disabled);
}

void Config::update_option_disabled(const std::string& option_id, bool disabled) {
    if (const auto index = index_of(option_id)) update_option_disabled(*index, disabled);
}

void Config::update_option_hidden(std::size_t index, bool hidden) {
    // An option hidden by the schema stays hidden whatever its dependencies say, so no run-time
    // state is recorded or reported for it.
    if (index >= schema.options.size() || schema.options[index].hidden) return;
    if (set_member(hidden_options, index, hidden)) report_config_option_update(index, ConfigOptionUpdateType::Hidden);
}

void Config::update_option_hidden(const std::string& option_id, bool hidden) {
    if (const auto index = index_of(option_id)) update_option_hidden(*index, hidden);
}

// Unlike the option-wide states, this reports an update even when the choice was already in the
// requested state.
void Config::update_enum_option_disabled(const std::string& option_id, std::uint32_t choice, bool disabled) {
    const auto index = index_of(option_id);
    if (!index) return;
    auto& choices = disabled_enum_options[*index];
    if (disabled)
        choices.insert(choice);
    else
        choices.erase(choice);
    report_config_option_update(*index, ConfigOptionUpdateType::EnumDisabled);
}

bool Config::is_config_option_hidden(std::size_t index) const {
    // The schema's own flag and the run-time set are independent sources; either one hides the
    // option.
    return (index < schema.options.size() && schema.options[index].hidden) || hidden_options.contains(index);
}

bool Config::get_enum_option_disabled(std::size_t index, std::uint32_t choice) const {
    const auto it = disabled_enum_options.find(index);
    return it != disabled_enum_options.end() && it->second.contains(choice);
}

// Values.

OptionValue Config::get_option_value(const std::string& option_id) const {
    // Reads the applied value, so a staged edit does not show here until it is applied.
    return get_option_value_from_storage(option_id, storage);
}

OptionValue Config::get_temp_option_value(const std::string& option_id) const {
    return get_option_value_from_storage(option_id, temp_storage);
}

// An id absent from the given storage yields the option's default, so readers need not know
// whether a value was ever stored.
OptionValue Config::get_option_value_from_storage(const std::string& option_id, const ConfigStorage& from) const {
    const auto it = from.find(option_id);
    if (it != from.end()) return it->second;
    return get_option_default_value(option_id);
}

std::string Config::get_enum_option_details(std::size_t index) const {
    const auto it = enum_option_details.find(index);
    return it == enum_option_details.end() ? std::string{} : it->second;
}

void Config::set_option_value(const std::string& option_id, const OptionValue& value) {
    ConfigStorage& target = stage_edits ? temp_storage : storage;
    const auto it = target.find(option_id);
    // Only entries that already exist are changed. Loading or reverting creates them; an id
    // without one is ignored, with no callback.
    if (it == target.end()) return;

    // The new value is in place before the callback runs, so a callback that reads the option back
    // sees it. The old value is kept for the comparison and the callback.
    const OptionValue old_value = std::exchange(it->second, value);
    if (stage_edits) {
        determine_changed_option(option_id);
        try_call_option_change_callback(option_id, value, old_value, OptionChangeContext::Temporary);
    } else {
        try_call_option_change_callback(option_id, value, old_value, OptionChangeContext::Permanent);
    }
    // Derived last, from the value now in storage, which can differ from the argument if the
    // callback set the option again.
    if (const auto index = index_of(option_id)) derive_option_dependencies(*index);
}

// Adds the Value report that set_option_value leaves out. It is queued even if the new value
// equals the old one.
void Config::update_option_value(const std::string& option_id, const OptionValue& value) {
    const auto index = index_of(option_id);
    if (!index) return;
    set_option_value(option_id, value);
    report_config_option_update(*index, ConfigOptionUpdateType::Value);
}

void Config::apply_option_value(const ConfigOption& option) {
    // The temporary value replaces the stored one in either mode. In direct mode
    // no temporary value is ever kept, so the option's default takes its place.
    const OptionValue old_value = get_option_value_from_storage(option.id, storage);
    const OptionValue new_value = get_option_value_from_storage(option.id, temp_storage);
    storage[option.id] = new_value;
    // With 3 stored and 5 staged, storage now holds 5 and the callback gets 5, 3 and Permanent.
    // Equal values cause no call, so saving can run this over every option.
    try_call_option_change_callback(option.id, new_value, old_value, OptionChangeContext::Permanent);
}

void Config::apply_option_value(const std::string& option_id) {
    const auto index = index_of(option_id);
    if (!index) return;
    apply_option_value(schema.options[*index]);
    // The overload above leaves the pending set alone, so it is cleared here for one option;
    // save_config clears it once for all.
    pending_changes.erase(*index);
}

void Config::revert_temp_config() {
    if (!stage_edits) return;
    pending_changes.clear();
    for (const ConfigOption& option : schema.options) {
        const OptionValue old_value = get_option_value_from_storage(option.id, temp_storage);
        const OptionValue stored = get_option_value_from_storage(option.id, storage);
        // Also creates missing temporary entries. After a load that found no usable file, this is
        // what lets set_option_value find the options while edits are staged.
        temp_storage[option.id] = stored;
        try_call_option_change_callback(option.id, stored, old_value, OptionChangeContext::Temporary);
    }
    // Reports and dependencies wait until every option is restored, so the derived states rest on
    // a complete set of values.
    for (std::size_t i = 0; i < schema.options.size(); ++i) report_config_option_update(i, ConfigOptionUpdateType::Value);
    derive_all_config_option_dependencies();
}

void Config::determine_changed_option(const std::string& option_id) {
    const auto index = index_of(option_id);
    if (!index) return;
    // Compares the values instead of marking every edit: with 3 stored, staging 5 marks the option
    // as pending, and staging 3 again unmarks it.
    if (get_option_value_from_storage(option_id, temp_storage) != get_option_value_from_storage(option_id, storage))
        pending_changes.insert(*index);
    else
        pending_changes.erase(*index);
}

void Config::add_option_change_callback(const std::string& option_id, OptionChangeCallback callback) {
    // Each option holds one callback; adding another replaces it, and an unknown id is ignored.
    if (const auto index = index_of(option_id)) change_callbacks[*index] = std::move(callback);
}

void Config::try_call_option_change_callback(const std::string& option_id, const OptionValue& new_value,
                                             const OptionValue& old_value, OptionChangeContext context) {
    const auto index = index_of(option_id);
    if (!index) return;
    const auto it = change_callbacks.find(*index);
    if (it == change_callbacks.end() || !it->second) return;
    // Loading passes the same value as new and old, so it is exempt from the equality check;
    // otherwise callbacks would never learn the loaded values.
    if (new_value == old_value && context != OptionChangeContext::Load) return;
    it->second(new_value, old_value, context);
}

void Config::update_option_description(const std::string& option_id, const std::string& description) {
    const auto index = index_of(option_id);
    if (!index) return;
    // Changes the description in the schema itself, whereas enum details are kept in a separate
    // map by option index.
    schema.options[*index].description = description;
    report_config_option_update(*index, ConfigOptionUpdateType::Description);
}

void Config::update_option_enum_details(const std::string& option_id, const std::string& details) {
    const auto index = index_of(option_id);
    if (!index) return;
    enum_option_details[*index] = details;
    report_config_option_update(*index, ConfigOptionUpdateType::EnumDetails);
}

// Keeps one record per option, in order of first update, and appends each type without removing
// repeats. A Value and then a Description update of option 2 give one record for index 2 with both
// types.
void Config::report_config_option_update(std::size_t index, ConfigOptionUpdateType type) {
    auto it = std::find_if(update_reports.begin(), update_reports.end(),
                           [&](const ConfigOptionUpdateContext& r) { return r.option_index == index; });
    if (it == update_reports.end()) {
        update_reports.push_back(ConfigOptionUpdateContext{index, {}});
        // The push may reallocate the vector and invalidate the iterator, so it is taken anew from
        // the end.
        it = std::prev(update_reports.end());
    }
    it->updates.push_back(type);
}

}  // namespace runtime::config
