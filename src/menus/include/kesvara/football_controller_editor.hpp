// The state behind the game's controller screen as the port uses it: each
// port's football control scheme and the free-binding editor. No drawing and
// no saving; every operation holds the editor's mutex for its whole body.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "kesvara/controller_schemes.hpp"

namespace kesvara {

// One sample of the selected port's pad while the free-binding editor is open.
struct FootballEditorInput {
    std::uint16_t pressed = 0;  // bit n for PhysicalControl n; 256 or more is invalid
    bool finish = false;        // close, keeping the edited binding
    bool cancel = false;        // close, restoring the binding as it was opened
    bool previous = false;      // the previous action
    bool next = false;          // the next action

    friend bool operator==(const FootballEditorInput&, const FootballEditorInput&) = default;
};

struct FootballEditorSnapshot {
    bool active = false;
    bool free_mode = false;
    std::uint32_t port = 0;
    std::uint32_t action = 0;
    std::array<FootballPortConfig, 4> ports{};
    std::uint32_t status = 0;  // 0 none, 1 accepted change, 2 rejected input

    friend bool operator==(const FootballEditorSnapshot&, const FootballEditorSnapshot&) = default;
};

class FootballControllerEditor {
public:
    // Opens an editing pass; false while one is open, for a port above 3, or
    // for a config with a scheme above 5 or an invalid free binding.
    bool begin(const std::array<FootballPortConfig, 4>& configs, unsigned port);
    // Closes the pass, restoring the schemes `begin` received.
    bool end();
    bool select_port(unsigned port);
    bool cycle_scheme(int direction);  // 1 or -1
    bool open_free();
    bool input(const FootballEditorInput& in);
    FootballEditorSnapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    bool active_ = false;
    bool free_mode_ = false;
    bool armed_ = false;
    std::uint32_t port_ = 0;
    std::uint32_t action_ = 0;
    std::array<FootballPortConfig, 4> ports_{};
    std::uint32_t status_ = 0;
    std::array<FootballPortConfig, 4> saved_ports_{};
    FootballBindings saved_free_{};
};

// The process-wide editor.
FootballControllerEditor& football_controller_editor();

}  // namespace kesvara
