// The test-device hooks in place: none unless a test program put its own.
#include <atomic>

#include "kesvara/platform/event_pump.hpp"

namespace kesvara::test_controller {
namespace {

std::atomic<const Hooks*> installed{nullptr};

const Hooks* hooks() { return installed.load(std::memory_order_acquire); }

}  // namespace

const Hooks* set_hooks(const Hooks* replacement) {
    return installed.exchange(replacement, std::memory_order_acq_rel);
}

void initialize() {
    if (const Hooks* const in_place = hooks()) in_place->initialize();
}

void pump() {
    if (const Hooks* const in_place = hooks()) in_place->pump();
}

void shutdown() {
    if (const Hooks* const in_place = hooks()) in_place->shutdown();
}

int device_instance() {
    const Hooks* const in_place = hooks();
    return in_place != nullptr ? in_place->device_instance() : -1;
}

}  // namespace kesvara::test_controller
