// The controller preferences of the four ports and their file
// input-preferences.json.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "kesvara/port_preferences.hpp"

namespace kesvara {

struct InputPreferences {
    std::array<platform::PortPreferences, 4> ports{};

    friend bool operator==(const InputPreferences&, const InputPreferences&) = default;
};

InputPreferences default_input_preferences();

InputPreferences parse_input_preferences(std::string_view text);
std::string serialize_input_preferences(const InputPreferences& preferences);

// The preferences in `data_folder`/input-preferences.json, or the defaults
// when it is absent.
InputPreferences load_input_preferences(const std::filesystem::path& data_folder);
// Replaces `data_folder`/input-preferences.json atomically and durably.
void save_input_preferences(const std::filesystem::path& data_folder, const InputPreferences& preferences);

// The platform's current preferences, and their installation after checking.
InputPreferences capture_input_preferences();
void apply_input_preferences(const InputPreferences& preferences);

}  // namespace kesvara
