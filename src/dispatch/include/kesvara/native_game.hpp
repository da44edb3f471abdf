// The start-up of the translated game, on the main thread before the runtime
// starts.
#pragma once

namespace kesvara {

// Registers the translated game's code sections with the section registry and
// the runtime's overlay tables. Any exception (a bad section, a second
// registration of a section) propagates to the caller, which ends start-up.
void initialize_native_game();

}  // namespace kesvara
