/*
 * Attaches a virtual joystick to SDL and writes button and axis values into it. The constructor
 * attaches by device index, opens the device and keeps its instance id; the setters then work
 * through the open handle. The destructor closes that handle and detaches the device.
 */
#include "support/virtual_pad.hpp"

#include <SDL.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/controller_script.hpp"

namespace test_support {
namespace {

SDL_Joystick* handle(void* joystick) { return static_cast<SDL_Joystick*>(joystick); }

bool trigger(int axis) { return axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT; }

// A trigger's game-controller value spans the joystick axis's whole range:
// -32768 reads as 0 (released), 32767 as 32767.
Sint16 raw_axis(int axis, int value) {
    if (!trigger(axis)) return static_cast<Sint16>(std::clamp(value, -32768, 32767));
    // Stretches 0 to 32767 over the raw range: 0 gives -32767, 16384 gives 1 and 32767 stays
    // 32767.
    return static_cast<Sint16>(std::clamp(2 * value - 32767, -32768, 32767));
}

}  // namespace

VirtualPad::VirtualPad() {
    static_assert(script_button_count <= SDL_CONTROLLER_BUTTON_MAX && script_axis_count == SDL_CONTROLLER_AXIS_MAX);
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // One bit per axis: six axes give 0x3F.
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.name = "Kesvara test pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) throw std::runtime_error(std::string("Attach the test pad: ") + SDL_GetError());
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (joystick == nullptr) {
        // Copied first, since the detach call may replace SDL's error text.
        const std::string error = SDL_GetError();
        SDL_JoystickDetachVirtual(index);
        throw std::runtime_error("Open the test pad: " + error);
    }
    joystick_ = joystick;
    instance_ = SDL_JoystickInstanceID(joystick);
    // Needs joystick_ set. A raw 0 would leave a trigger half pressed; set_axis turns its 0 into
    // -32767.
    for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis) set_axis(axis, 0);
}

VirtualPad::~VirtualPad() {
    SDL_JoystickClose(handle(joystick_));
    // Device indexes shift as joysticks come and go, so the current one is found by instance id.
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == instance_) {
            SDL_JoystickDetachVirtual(index);
            break;
        }
    }
}

void VirtualPad::set_button(int button, bool down) {
    SDL_JoystickSetVirtualButton(handle(joystick_), button, down ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualPad::set_axis(int axis, int value) {
    SDL_JoystickSetVirtualAxis(handle(joystick_), axis, raw_axis(axis, value));
}

}  // namespace test_support
