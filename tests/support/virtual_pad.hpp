// A game controller that exists only in SDL: a virtual joystick of the
// game-controller type with every button and axis the script names, which
// SDL's game-controller layer maps button for button and axis for axis.
// Needs SDL's joystick subsystem started; lives on the thread that pumps
// SDL's events.
#pragma once

namespace test_support {

class VirtualPad {
public:
    // Attaches the pad, every button up, sticks centred and triggers
    // released. Throws std::runtime_error with SDL's error text on failure.
    VirtualPad();
    // Detaches it.
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // The joystick instance id SDL gave it.
    int instance() const { return instance_; }
    // Game-controller button 0 to 19. Seen after SDL next updates its pads.
    void set_button(int button, bool down);
    // Game-controller axis 0 to 5 in the game controller's own scale: sticks
    // -32768 to 32767, triggers 0 (released) to 32767.
    void set_axis(int axis, int value);

private:
    void* joystick_ = nullptr;  // SDL_Joystick
    int instance_ = -1;
};

}  // namespace test_support
