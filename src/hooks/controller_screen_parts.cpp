/*
 * Keeps the three controller-screen callbacks in process-wide atomics, so the code that draws can
 * reach the screen without linking to it directly. Before installation all three read back as
 * null, so a caller has to test a pointer before calling it.
 */
#include <atomic>

#include "kesvara/overlay_pass.hpp"

namespace kesvara {
namespace {

std::atomic<bool (*)(std::uint8_t*, bool)> screen_showing{nullptr};
std::atomic<void (*)(std::uint8_t*, guest_context*)> screen_draw{nullptr};
std::atomic<std::string (*)(platform::Family, PhysicalControl)> screen_label{nullptr};

}  // namespace

void install_controller_screen_parts(const ControllerScreenParts& parts) {
    screen_showing.store(parts.showing, std::memory_order_release);
    screen_draw.store(parts.draw, std::memory_order_release);
    screen_label.store(parts.control_label, std::memory_order_release);
}

ControllerScreenParts controller_screen_parts() {
    return {screen_showing.load(std::memory_order_acquire), screen_draw.load(std::memory_order_acquire),
            screen_label.load(std::memory_order_acquire)};
}

}  // namespace kesvara
