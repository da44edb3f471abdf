// A steady sampling turn and the game's reads allocate nothing. Every
// operator new of this binary is counted while counting is on, so this runs
// as a binary of its own.
#include <atomic>

#include "support/allocation_counter.hpp"
#include "virtual_pads.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace kesvara::platform {
namespace {

using testing::PortTest;
using testing::VirtualPad;

TEST_F(PortTest, SteadyTurnsAndReadsAllocateNothing) {
    std::vector<std::unique_ptr<VirtualPad>> pads;
    for (int i = 0; i < 4; ++i) pads.push_back(std::make_unique<VirtualPad>(0x054c, 0x05c4));
    input_detail::add_controllers();
    pads[1]->button(SDL_CONTROLLER_BUTTON_A, true);
    pads[2]->axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    std::uint16_t buttons = 0;
    float x = 0, y = 0;
    sample(0);
    for (int port = 0; port < 4; ++port) get_input(port, &buttons, &x, &y);  // the route lines
    rumble(3, true);
    for (auto& pad : pads) pad->rumbles.reserve(16);  // the recording is the test's, not the port's

    counting = true;
    for (std::uint64_t turn = 1; turn <= 10000; ++turn) {
        sample(turn);
        for (int port = 0; port < 4; ++port) get_input(port, &buttons, &x, &y);
        (void)device(turn % 4);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(pads[3]->rumbles.front().low, 40960);
}

}  // namespace
}  // namespace kesvara::platform
