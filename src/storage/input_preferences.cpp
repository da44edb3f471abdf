/*
 * Turns the controller preferences of four ports into JSON text and back, and keeps that text as
 * input-preferences.json in a data folder. Parsing rejects oversized text, repeated keys and
 * unexpected fields, reads each port over a default one, and validates the whole at the end.
 * Saving serializes first, then loads the file already there, and only then publishes the new
 * text. Damaged text raises std::runtime_error, and values refused by validation raise
 * std::invalid_argument, which loading converts.
 */
#include "kesvara/input_preferences.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/durable_file.hpp"
#include "file_io_internal.hpp"
#include "input_preferences_internal.hpp"
#include "settings_internal.hpp"

namespace kesvara {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::PortPreferences;

constexpr std::size_t size_limit = 16384;
constexpr const char* file_name = "input-preferences.json";

// The position of a name in each table is the numeric value of its enumerator, for reading and for
// writing, so the order must follow the enums. Reordering a table would change what stored files
// mean.
constexpr std::array<const char*, 4> family_names = {"auto", "xbox", "playstation", "switch"};
constexpr std::array<const char*, 6> scheme_names = {"type1", "type2", "type3", "type4", "type5", "free"};
constexpr std::array<const char*, 8> control_names = {"south", "east", "west", "north", "l1", "r1", "l2", "r2"};

// Indexed by platform::Action, so a is button 0, start is 6 and d_right is 14; z, c_left and
// c_right begin unbound.
constexpr std::array<std::int32_t, platform::action_count> default_buttons = {0, 1, 6, -1, 9, 10, 3, 2,
                                                                             -1, -1, 11, 12, 13, 14};
constexpr std::array<PhysicalControl, 8> default_free_bindings = {
    PhysicalControl::west, PhysicalControl::north, PhysicalControl::south, PhysicalControl::east,
    PhysicalControl::r1,   PhysicalControl::l1,    PhysicalControl::l2,    PhysicalControl::r2};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }
[[noreturn]] void refuse(const char* message) { throw std::invalid_argument(message); }


template <std::size_t N>
int index_of(const std::array<const char*, N>& names, const std::string& name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) return static_cast<int>(i);
    }
    return -1;
}

// Takes the default port by value and overwrites only what the text gives. Family and buttons are
// required; vibration is optional, and the football scheme and free bindings may be left out
// together, in which case the defaults stay.
PortPreferences parse_port(const json& port, PortPreferences result) {
    if (!port.is_object()) fail("Invalid controller preferences");
    const auto family = port.find("manualFamily");
    const auto buttons = port.find("buttons");
    if (family == port.end() || !family->is_string() || buttons == port.end() || !buttons->is_array() ||
        buttons->size() != platform::action_count) {
        fail("Invalid controller preferences");
    }

    const auto scheme = port.find("footballScheme");
    const auto bindings = port.find("freeFootballBindings");
    const auto vibration = port.find("vibration");
    const bool has_scheme = scheme != port.end();
    const bool has_bindings = bindings != port.end();
    // Counts the recognized fields, so an unknown key makes the sizes differ. Family, buttons and
    // vibration expect 2 + 0 + 1 = 3 fields, a full port 2 + 2 + 1 = 5. One football field without
    // the other fails on the first test.
    const std::size_t expected = 2 + (has_scheme && has_bindings ? 2 : 0) + (vibration != port.end() ? 1 : 0);
    if (has_scheme != has_bindings || port.size() != expected) fail("Invalid controller preference fields");

    if (has_scheme) {
        if (!scheme->is_string() || !bindings->is_array() || bindings->size() != 8) {
            fail("Invalid football controller preferences");
        }
        const int scheme_index = index_of(scheme_names, scheme->get_ref<const std::string&>());
        if (scheme_index < 0) fail("Unknown football controller scheme");
        result.football_scheme = static_cast<ControllerScheme>(scheme_index);
        for (std::size_t k = 0; k < 8; ++k) {
            const json& binding = (*bindings)[k];
            if (!binding.is_string()) fail("Football physical controls must be named positions");
            const int control = index_of(control_names, binding.get_ref<const std::string&>());
            if (control < 0) fail("Unknown football physical control");
            result.free_football_bindings[k] = static_cast<PhysicalControl>(control);
        }
    }
    if (vibration != port.end()) {
        if (!vibration->is_boolean()) fail("Vibration preference must be a boolean");
        result.vibration = vibration->get<bool>();
    }
    const int family_index = index_of(family_names, family->get_ref<const std::string&>());
    if (family_index < 0) fail("Unknown manual controller family");
    result.manual_family = static_cast<platform::Family>(family_index);

    for (std::size_t k = 0; k < platform::action_count; ++k) {
        const json& button = (*buttons)[k];
        std::int64_t value = 0;
        // The unsigned case comes first because is_number_integer() is true for unsigned numbers
        // as well. A value above 20 becomes 21 before the cast, since 18446744073709551615 would
        // otherwise turn into -1 and pass as unbound. A negative number takes the second branch,
        // and 1.0 is refused as neither.
        if (button.is_number_unsigned()) {
            const auto raw = button.get<std::uint64_t>();
            value = raw > 20 ? 21 : static_cast<std::int64_t>(raw);
        } else if (button.is_number_integer()) {
            value = button.get<std::int64_t>();
        } else {
            fail("Invalid controller button mapping");
        }
        if (value < -1 || value > 20) fail("Invalid controller button mapping");
        result.buttons[k] = static_cast<std::int32_t>(value);
    }
    return result;
}

}  // namespace

// Guards the table lookups in serialize_input_preferences(), which index by these enum values. For
// parsed text it adds the check of the bindings as a whole: "south" given eight times passes
// parse_port() but is no permutation.
void input_detail::validate(const InputPreferences& preferences) {
    for (const PortPreferences& port : preferences.ports) {
        if (static_cast<std::uint32_t>(port.manual_family) > 3) refuse("Invalid manual controller family");
        if (static_cast<std::uint8_t>(port.football_scheme) > 5) refuse("Invalid football controller scheme");
        if (!valid_football_bindings(port.free_football_bindings)) {
            refuse("Free football controls must be a complete permutation");
        }
        for (const std::int32_t button : port.buttons) {
            if (button < -1 || button > 20) refuse("Invalid controller button mapping");
        }
    }
}

// A plain PortPreferences is no substitute, as it has vibration off and all buttons at 0. Parsing
// starts from these values too, so a change here also alters the meaning of files that lack
// optional fields.
InputPreferences default_input_preferences() {
    PortPreferences port;
    port.vibration = true;
    port.manual_family = platform::Family::automatic;
    port.buttons = default_buttons;
    port.football_scheme = ControllerScheme::type1;
    port.free_football_bindings = default_free_bindings;
    InputPreferences preferences;
    preferences.ports.fill(port);
    return preferences;
}

InputPreferences parse_input_preferences(std::string_view text) {
    if (text.size() > size_limit) fail("Input preferences exceed size limit");

    // One key set per open object, the innermost last. The same key may thus appear in all four
    // ports but not twice in one, and closing a port brings the root's set back to the top.
    std::vector<std::set<std::string>> open_objects;
    const json::parser_callback_t track_keys = [&open_objects](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (open_objects.empty() || !open_objects.back().insert(parsed.get<std::string>()).second) {
                    fail("Duplicate input preferences key");
                }
                break;
            default:
                break;
        }
        return true;
    };
    const json root = settings_detail::parse_strict(text, track_keys, "Invalid input preferences schema");

    // A size of two with both members required leaves no room for an unknown key.
    if (!root.is_object() || root.size() != 2 || !root.contains("schemaVersion") || !root.contains("ports") ||
        !settings_detail::is_integer_equal_to(root.at("schemaVersion"), 1) || !root.at("ports").is_array() ||
        root.at("ports").size() != 4) {
        fail("Invalid input preferences schema");
    }
    InputPreferences preferences = default_input_preferences();
    const json& ports = root.at("ports");
    for (std::size_t i = 0; i < 4; ++i) preferences.ports[i] = parse_port(ports[i], preferences.ports[i]);
    input_detail::validate(preferences);
    return preferences;
}

// Writes all five fields for each port, the free bindings even when another scheme is chosen. The
// json object sorts its keys, so the order of the assignments does not affect the text.
std::string serialize_input_preferences(const InputPreferences& preferences) {
    input_detail::validate(preferences);
    json ports = json::array();
    for (const PortPreferences& port : preferences.ports) {
        json bindings = json::array();
        for (const PhysicalControl control : port.free_football_bindings) {
            bindings.push_back(control_names[static_cast<std::size_t>(control)]);
        }
        json object = json::object();
        object["buttons"] = port.buttons;
        object["freeFootballBindings"] = std::move(bindings);
        object["manualFamily"] = family_names[static_cast<std::size_t>(port.manual_family)];
        object["vibration"] = port.vibration;
        object["footballScheme"] = scheme_names[static_cast<std::size_t>(port.football_scheme)];
        ports.push_back(std::move(object));
    }
    json root = json::object();
    root["ports"] = std::move(ports);
    root["schemaVersion"] = 1;
    return root.dump(2) + "\n";
}

InputPreferences load_input_preferences(const fs::path& data_folder) {
    const fs::path target = data_folder / file_name;
    // The status is that of the path itself, so a symbolic link is refused as not regular even
    // when it points to a good file.
    const fs::file_status status = fs::symlink_status(target);  // errors other than absence pass on
    if (status.type() == fs::file_type::not_found) return default_input_preferences();
    if (status.type() != fs::file_type::regular) fail("Input preferences must be a regular file");
    if (fs::file_size(target) > size_limit) fail("Input preferences exceed size limit");
    std::string text;
    // The cap is one byte above the limit, so a file that grew after the size check gives text the
    // parser refuses as too long, not a shortened one it might accept.
    switch (file_detail::read_limited(target, size_limit + 1, text)) {
        case file_detail::ReadResult::ok:
            break;
        case file_detail::ReadResult::cannot_open:
            fail("Cannot open input preferences");
        case file_detail::ReadResult::read_error:
            fail("Cannot read input preferences");
    }
    // Values refused by the validation came from the stored file, not from the
    // caller: they are damage in the file, reported as every other damage is.
    try {
        return parse_input_preferences(text);
    } catch (const std::invalid_argument& refused) {
        throw std::runtime_error(refused.what());
    }
}

void save_input_preferences(const fs::path& data_folder, const InputPreferences& preferences) {
    // Serializing before touching the disk lets bad preferences fail with the stored file
    // unchanged. An absent file does not block the save, since loading then returns the defaults.
    const std::string text = serialize_input_preferences(preferences);
    (void)load_input_preferences(data_folder);  // a damaged or unreadable file blocks the save
    base::publish_durably(data_folder / file_name, text, true,
                          {"Cannot create input preferences temporary file", "Cannot synchronize input preferences",
                           "Cannot publish input preferences",
                           "Cannot open input preferences directory for synchronization",
                           "Cannot synchronize input preferences directory"});
}

}  // namespace kesvara
