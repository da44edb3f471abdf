// Virtual SDL game controllers for the input port tests: attach pads with a
// vendor and product id, set their buttons and axes, record rumble requests.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input_ports_internal.hpp"

namespace kesvara::platform::testing {

// Comparable, so that a test can check the recorded requests against expected ones.
struct RumbleRecord {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    friend bool operator==(const RumbleRecord&, const RumbleRecord&) = default;
};

// Owns one attached virtual joystick and an open handle to it. SDL keeps a pointer to this object
// for the rumble callback, so it can be neither copied nor moved. The joystick subsystem must be
// running before a pad is made.
class VirtualPad {
public:
    VirtualPad(std::uint16_t vendor, std::uint16_t product, const char* name = "Virtual pad") {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        desc.userdata = this;
        // SDL takes a plain C function pointer, so the lambda captures nothing and finds its pad
        // through userdata.
        desc.Rumble = [](void* self, Uint16 low, Uint16 high) -> int {
            static_cast<VirtualPad*>(self)->rumbles.push_back({low, high});
            return 0;
        };
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        // The handle is what the setters below need. The instance id is kept because it stays the
        // same while device indices shift.
        joystick_ = SDL_JoystickOpen(index);
        EXPECT_NE(joystick_, nullptr) << SDL_GetError();
        instance_ = SDL_JoystickInstanceID(joystick_);
    }
    ~VirtualPad() { detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // May be called early to unplug the pad in the middle of a test; the destructor's second call
    // then finds no handle and does nothing.
    void detach() {
        if (joystick_ == nullptr) return;
        const int count = SDL_NumJoysticks();
        for (int index = 0; index < count; ++index) {
            // Other pads may have come or gone since the attach, so the current index is looked up
            // by instance id.
            if (SDL_JoystickGetDeviceInstanceID(index) == instance_) {
                SDL_JoystickDetachVirtual(index);
                break;
            }
        }
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        SDL_JoystickUpdate();
    }

    void button(SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
        // A virtual joystick's new values only take effect at an update.
        SDL_JoystickUpdate();
    }
    void axis(SDL_GameControllerAxis axis, std::int16_t value) {
        SDL_JoystickSetVirtualAxis(joystick_, axis, value);
        SDL_JoystickUpdate();
    }
    // A trigger reads 0 to 32767 through the controller mapping, which spreads
    // the joystick axis' whole range over it.
    void trigger(SDL_GameControllerAxis axis, std::int16_t value) {
        // 0 becomes -32768, 16384 becomes 0 and 32767 becomes 32766. A negative value would fall
        // outside the 16-bit range.
        this->axis(axis, static_cast<std::int16_t>(2 * static_cast<int>(value) - 32768));
    }
    SDL_JoystickID instance() const { return instance_; }

    std::vector<RumbleRecord> rumbles;

private:
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID instance_ = -1;
};

// SDL's joystick and controller subsystems for the whole test program, and
// fresh ports for every test.
class PortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to come before the subsystem starts, since SDL reads it while setting up its
        // joystick drivers.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void SetUp() override {
        input_detail::reset_ports();
        input_detail::set_input_gates({});
    }
    void TearDown() override {
        // Runs after the test body, when pads local to it have already been detached.
        input_detail::close_controllers();
        input_detail::set_input_gates({});
    }

    // One event-pump sampling step with the window focused.
    void sample(std::uint64_t now_ms = 0) {
        input_detail::SampleTurn turn;
        turn.now_ms = now_ms;
        turn.keyboard = keyboard.data();
        turn.keyboard_size = static_cast<int>(keyboard.size());
        input_detail::sample_ports(turn);
    }

    // One byte per key, indexed by scancode, nonzero while held. Tests write to it before calling
    // sample.
    std::vector<std::uint8_t> keyboard = std::vector<std::uint8_t>(SDL_NUM_SCANCODES, 0);
};

}  // namespace kesvara::platform::testing
