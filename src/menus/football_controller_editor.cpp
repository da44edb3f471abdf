/*
 * Holds one editing session over the four controller ports, in which a port's scheme can be cycled
 * and, under the free scheme, its bindings changed one action at a time. begin opens the session,
 * and select_port and cycle_scheme work until open_free enters free mode. From then on input
 * drives the edit until finish or cancel leaves that mode. The methods share one mutex, so a
 * snapshot shows one consistent state.
 */
#include "kesvara/football_controller_editor.hpp"

#include <bit>

namespace kesvara {

FootballControllerEditor& football_controller_editor() {
    static FootballControllerEditor editor;
    return editor;
}

bool FootballControllerEditor::begin(const std::array<FootballPortConfig, 4>& configs, unsigned port) {
    std::lock_guard lock(mutex_);
    if (active_ || port > 3) return false;
    // Checks the whole set before storing any of it, so a refused call changes nothing.
    for (const FootballPortConfig& config : configs) {
        if (static_cast<unsigned>(config.scheme) > 5 || !valid_football_bindings(config.free_bindings)) return false;
    }
    ports_ = configs;
    saved_ports_ = configs;
    active_ = true;
    free_mode_ = false;
    armed_ = false;
    port_ = port;
    action_ = 0;
    status_ = 0;
    return true;
}

bool FootballControllerEditor::end() {
    std::lock_guard lock(mutex_);
    // Edits that were not read out before this call are lost.
    ports_ = saved_ports_;
    active_ = free_mode_ = armed_ = false;
    port_ = action_ = status_ = 0;
    return true;
}

bool FootballControllerEditor::select_port(unsigned port) {
    std::lock_guard lock(mutex_);
    if (!active_ || free_mode_ || port > 3) return false;
    port_ = port;
    status_ = 0;
    return true;
}

bool FootballControllerEditor::cycle_scheme(int direction) {
    std::lock_guard lock(mutex_);
    if (!active_ || free_mode_ || (direction != 1 && direction != -1)) return false;
    ControllerScheme& scheme = ports_[port_].scheme;
    // Adding 6 keeps the dividend from going negative: from scheme 0 back, (0 - 1 + 6) % 6 = 5.
    scheme = static_cast<ControllerScheme>((static_cast<int>(scheme) + direction + 6) % 6);
    status_ = 0;
    return true;
}

bool FootballControllerEditor::open_free() {
    std::lock_guard lock(mutex_);
    if (!active_ || free_mode_ || ports_[port_].scheme != ControllerScheme::free) return false;
    saved_free_ = ports_[port_].free_bindings;
    action_ = 0;
    status_ = 1;
    free_mode_ = true;
    armed_ = false;
    return true;
}

bool FootballControllerEditor::input(const FootballEditorInput& in) {
    std::lock_guard lock(mutex_);
    if (!active_ || !free_mode_) return false;
    if (in.pressed >= 256) {
        status_ = 2;
        return false;
    }
    const bool flags = in.finish || in.cancel || in.previous || in.next;
    // Input must first be seen fully released, or the button that ended the last step would also
    // be bound to the next action.
    if (!armed_) {
        if (in.pressed != 0 || flags) return false;
        armed_ = true;
        status_ = 0;
        return true;
    }
    if (in.cancel) {
        ports_[port_].free_bindings = saved_free_;
        free_mode_ = armed_ = false;
        status_ = 0;
        return true;
    }
    if (in.finish) {
        free_mode_ = armed_ = false;
        status_ = 0;
        return true;
    }
    if (in.previous) {
        if (in.next) {
            status_ = 2;
            return false;
        }
        // Adding 7 is one step back modulo 8, so action 0 goes to 7.
        action_ = (action_ + 7) % 8;
        armed_ = false;
        status_ = 1;
        return true;
    }
    if (in.next) {
        action_ = (action_ + 1) % 8;
        armed_ = false;
        status_ = 1;
        return true;
    }
    if (in.pressed == 0) return true;
    if (std::popcount(in.pressed) > 1) {
        armed_ = false;
        status_ = 2;
        return false;
    }
    // Works on a copy, so a refused assignment leaves the bindings, and the armed state, as they
    // were.
    FootballBindings copy = ports_[port_].free_bindings;
    const auto control = static_cast<PhysicalControl>(std::countr_zero(in.pressed));
    if (!assign_free(copy, static_cast<FootballAction>(action_), control)) return false;
    ports_[port_].free_bindings = copy;
    armed_ = false;
    status_ = 1;
    return true;
}

FootballEditorSnapshot FootballControllerEditor::snapshot() const {
    std::lock_guard lock(mutex_);
    return {active_, free_mode_, port_, action_, ports_, status_};
}

}  // namespace kesvara
