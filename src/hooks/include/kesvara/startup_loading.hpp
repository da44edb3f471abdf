// The game's loading phases made visible: "Loading game" on the screen while
// the start-up storage check loads, and a diagnostic line around two of the
// game's routines on the way into the controller screen and training.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "guest/guest.h"

namespace kesvara {

// Once a frame: the loading line through the game's own text routine while
// the start-up storage check is loading; nothing otherwise.
void draw_startup_loading(std::uint8_t* rdram, guest_context* ctx);

struct PalLoadTracePoint {
    std::string_view name;
    std::uint32_t address;
};
inline constexpr PalLoadTracePoint pal_controller_ready{"ControllerReady", 0x802C53A4u};
inline constexpr PalLoadTracePoint pal_training_begin{"BeginTraining", 0x802BE3E4u};

// Runs routine(rdram, ctx) with a numbered line on `file` (none when null)
// when it is entered and when it returns or throws; an exception goes on
// unchanged.
void trace_pal_load_transition(const PalLoadTracePoint& point, std::uint8_t* rdram, guest_context* ctx,
                               guest_function* routine, std::FILE* file);

}  // namespace kesvara
