// The game's controller screen as the port changes it: the editing pass of
// the football controller editor that the screen keeps open while it shows,
// the saving of a confirmed port's football setting, and whether the last
// save failed. All of it runs on the game's thread.
#pragma once

#include <cstdint>

namespace kesvara {

// True after the last attempt to save a port's football setting failed; the
// controller screen's help line shows "Save failed. Try again" while it is
// set. A plain flag of the game's thread: set by a failed save, cleared by a
// good save, by ensure_controller_editor when it finds no pass open, and by
// stepping a port's scheme.
extern bool controller_save_failed;

// Where the editor's first selected port comes from: the port whose
// controller was used last. The platform sits above the menus, so the hook
// library installs its answer at start; until then (and after null) port 0.
using ActivePortSource = std::uint32_t (*)();
void set_controller_screen_active_port(ActivePortSource source);

// Opens an editing pass when none is open: each port's football scheme and
// free binding from the platform's port preferences, the selected port the
// active one; then clears controller_save_failed, also when the editor
// refused the pass. A call that finds a pass open changes nothing.
void ensure_controller_editor();

// Writes the port's edited scheme and free binding into input-preferences.json
// of the configuration root, with every other setting as the platform has it
// now, then installs them. False, without writing, while no pass is open,
// while the free-binding editor is open, or for a port above 3. Any failure
// prints "[Controls] Save failed: <reason>" on standard error, sets
// controller_save_failed and gives false; nothing is installed when the
// write failed.
bool save_original_controller_port(unsigned port);

}  // namespace kesvara
