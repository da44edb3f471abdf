// The program's test-device hooks: no test device. They sit alone in this
// file so that a test program defining its own hooks (as objects, which the
// linker takes before any archive) never pulls this member in.
#include "kesvara/platform/event_pump.hpp"

namespace kesvara::test_controller {
void initialize() {}
void pump() {}
void shutdown() {}
int device_instance() { return -1; }
}  // namespace kesvara::test_controller
