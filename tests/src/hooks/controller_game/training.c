/* The training overlay's start of training. */
#include "guest_log.h"

AT(802BE3E4) u32 training_begin(u32 argument) {
    log_call(0xE3E4u);
    return argument + 1u;
}
