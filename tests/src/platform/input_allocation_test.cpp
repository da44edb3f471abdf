// A steady sampling turn and the game's reads allocate nothing. Every
// operator new of this binary is counted while counting is on, so this runs
// as a binary of its own.
#include <atomic>
#include <cstdlib>
#include <new>

#include "virtual_pads.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size != 0 ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(pads[3]->rumbles.front().low, 40960);
}

}  // namespace
}  // namespace kesvara::platform
