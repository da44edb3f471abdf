// Taking the preferences from, and putting them into, the platform's live port
// state through the access the platform installs.
#include <atomic>
#include <stdexcept>

#include "input_preferences_internal.hpp"

namespace kesvara {

namespace platform {
namespace {
// Each pointer is stored and loaded on its own, and is null until the platform installs its
// access.
std::atomic<std::array<PortPreferences, 4> (*)()> installed_snapshot{nullptr};
std::atomic<void (*)(const std::array<PortPreferences, 4>&)> installed_apply{nullptr};
}  // namespace

void set_port_preference_access(const PortPreferenceAccess& access) {
    installed_snapshot.store(access.snapshot);
    installed_apply.store(access.apply);
}

std::array<PortPreferences, 4> port_preferences() {
    // One load into a local makes the tested pointer the one that is called, even if another
    // thread installs a new access in between.
    auto* snapshot = installed_snapshot.load();
    if (snapshot == nullptr) throw std::logic_error("The platform installed no port preferences");
    return snapshot();
}

void apply_port_preferences(const std::array<PortPreferences, 4>& ports) {
    auto* apply = installed_apply.load();
    if (apply == nullptr) throw std::logic_error("The platform installed no port preferences");
    apply(ports);
}
}  // namespace platform

InputPreferences capture_input_preferences() { return InputPreferences{platform::port_preferences()}; }

void apply_input_preferences(const InputPreferences& preferences) {
    // Checked before the platform is called, so refused preferences change no port; capturing does
    // no such check.
    input_detail::validate(preferences);
    platform::apply_port_preferences(preferences.ports);
}

}  // namespace kesvara
