// The start-up of the translated game, on the main thread before the runtime
// starts.
#pragma once

#include "kesvara/transform_layout.hpp"

namespace kesvara {

// Registers the translated game's code sections with the section registry and
// the runtime's overlay tables, then configures the transform runtime with the
// supported release's layout. Any exception (a bad section, a second
// registration of a section, a layout refused, a second configuration)
// propagates to the caller, which ends start-up.
void initialize_native_game();

// Where the supported PAL release keeps what the transform tracker reads.
TransformGuestLayout pal_transform_guest_layout();

}  // namespace kesvara
