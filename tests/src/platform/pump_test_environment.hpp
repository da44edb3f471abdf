// What every test program that turns the event pump sets up first: the shared
// virtual display, SDL's dummy audio driver, and joysticks read without HIDAPI
// so the virtual pads are seen.
#pragma once

#include <SDL.h>

#include <cstdlib>

#include "support/virtual_display.hpp"

namespace pump_test {

inline void prepare_environment() {
    test_support::VirtualDisplay::shared();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
}

}  // namespace pump_test
