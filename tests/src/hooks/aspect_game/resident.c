/* The resident part of the projection game: its entry and the resident
 * projection routine. */
#include "projection.h"

__attribute__((section(".text.start"), noreturn)) void _start(void) {
    for (;;) {
    }
}

AT(80044814) void project_resident(void) { PROJECTION(0); }
