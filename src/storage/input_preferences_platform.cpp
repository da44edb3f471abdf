// Taking the preferences from, and putting them into, the platform's live port
// state. Kept apart so that programs without the platform can use the file
// functions.
#include "input_preferences_internal.hpp"

namespace kesvara {

InputPreferences capture_input_preferences() { return InputPreferences{platform::port_preferences()}; }

void apply_input_preferences(const InputPreferences& preferences) {
    input_detail::validate(preferences);
    platform::apply_port_preferences(preferences.ports);
}

}  // namespace kesvara
