// The order in which the ports take pads: joystick index order, except that
// the test device the test-device hook names comes first. This program puts
// its own hooks in place, as a test program with a test device does.
#include <SDL.h>
#include <gtest/gtest.h>

#include "input_ports_internal.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "support/virtual_pad.hpp"

namespace {
int named_device = -1;

void no_step() {}
int named_instance() { return named_device; }

const kesvara::test_controller::Hooks hooks{no_step, no_step, no_step, named_instance};
[[maybe_unused]] const kesvara::test_controller::Hooks* const replaced = kesvara::test_controller::set_hooks(&hooks);
}  // namespace

namespace {

namespace platform = kesvara::platform;

int port_instance(std::size_t port) {
    SDL_GameController* pad = platform::input_detail::ports()[port].controller;
    return pad == nullptr ? -1 : SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
}

TEST(TestDeviceOrder, TheNamedTestDeviceTakesPortZeroOtherwiseIndexOrder) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    {
        test_support::VirtualPad first, second;
        for (const int named : {-1, second.instance()}) {
            SCOPED_TRACE(named);
            named_device = named;
            platform::input_detail::add_controllers();
            const int expected_zero = named < 0 ? first.instance() : second.instance();
            const int expected_one = named < 0 ? second.instance() : first.instance();
            EXPECT_EQ(port_instance(0), expected_zero);
            EXPECT_EQ(port_instance(1), expected_one);
            platform::input_detail::remove_controller(first.instance());
            platform::input_detail::remove_controller(second.instance());
            EXPECT_EQ(port_instance(0), -1);
        }
    }
    named_device = -1;
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace
