// No guest code runs in the event-thread tests; guest calls resolve to nothing.
#include "guest/guest.h"

extern "C" guest_function* get_function(uint32_t) { return nullptr; }
