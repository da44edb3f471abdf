// A PC menu page in structured form, as the Options-screen skin draws it, and
// the view model that builds it from a menu's text lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kesvara/engine_text_line.hpp"

namespace kesvara {

struct PalOptionsShortcut {
    std::uint8_t family = 0;  // 1 Xbox, 2 PlayStation, 3 Nintendo, 4 keyboard
    std::string button;       // "A", "Cross", or a key's name
    std::string action;       // "Change", "Select", ...

    friend bool operator==(const PalOptionsShortcut&, const PalOptionsShortcut&) = default;
};

struct PalOptionsSkinRow {
    std::string label;
    std::string value;

    friend bool operator==(const PalOptionsSkinRow&, const PalOptionsSkinRow&) = default;
};

struct PalOptionsSkinView {
    std::string title;
    std::vector<PalOptionsSkinRow> rows;
    std::uint32_t selected = 0;
    std::vector<std::string> hints;
    std::vector<PalOptionsShortcut> shortcuts;  // left empty here; the overlay pass adds them

    friend bool operator==(const PalOptionsSkinView&, const PalOptionsSkinView&) = default;
};

// Rows are the lines at y 58 to 150, hints those below 165. A row line starts
// with "SELECT " (selected) or seven blanks; any other row line makes the
// whole view empty. `button_mapping` is set for the Remap Gamepad menu.
PalOptionsSkinView pal_menu_view(std::span<const EngineTextLine> lines, bool button_mapping);

}  // namespace kesvara
