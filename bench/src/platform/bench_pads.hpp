// Four virtual game controllers for the platform benchmarks: one with a
// button held, one with a stick pushed, as a player's pads would be.
#pragma once

#include <SDL.h>

#include <vector>

namespace platform_bench {

class Pads {
public:
    Pads() {
        for (int i = 0; i < 4; ++i) {
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = SDL_CONTROLLER_AXIS_MAX;
            desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
            desc.vendor_id = 0x045e;
            desc.product_id = 0x028e;
            desc.name = "Virtual pad";
            desc.Rumble = [](void*, Uint16, Uint16) { return 0; };
            joysticks_.push_back(SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&desc)));
        }
        SDL_JoystickSetVirtualButton(joysticks_[1], SDL_CONTROLLER_BUTTON_A, 1);
        SDL_JoystickSetVirtualAxis(joysticks_[2], SDL_CONTROLLER_AXIS_LEFTX, 20000);
        SDL_JoystickUpdate();
    }
    ~Pads() {
        for (SDL_Joystick* joystick : joysticks_) SDL_JoystickClose(joystick);
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    }
    Pads(const Pads&) = delete;
    Pads& operator=(const Pads&) = delete;

private:
    std::vector<SDL_Joystick*> joysticks_;
};

}  // namespace platform_bench
