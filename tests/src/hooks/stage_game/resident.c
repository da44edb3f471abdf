/* The stage game: the game's five nested stage setters at their addresses in
 * the resident section, each storing its stage byte, clearing the byte after
 * it and calling the next deeper setter with 0 by address; and two steppers
 * of levels 3 and 4 (level 4's calls nothing). */
#include <stdint.h>

#include "support/guest/guest_access.h"
#define STATE_RECORD (*(uint8_t* volatile*)0x8009E02Cu)

/* Each setter also records its return in a word the test reads, outside the
 * game's own steps, so the test sees which setters had returned when. */
#define RETURNS (*(volatile uint32_t*)0x80100000u)
#define RETURNED(level) (RETURNS = RETURNS * 8u + (level) + 1u)

typedef void (*setter)(int32_t);
#define CALL_SETTER(address, value) (((setter)(address))(value))

__attribute__((section(".text.start"), noreturn)) void _start(void) {
    for (;;) {
    }
}

static inline void set_stage(uint32_t offset, int32_t value) {
    uint8_t* record = STATE_RECORD;
    record[offset] = (uint8_t)value;
    record[offset + 1] = 0;
}

AT(800036AC) void set_stage_4(int32_t value) {
    set_stage(0x36, value);
    RETURNED(4);
}
AT(80003710) void set_stage_3(int32_t value) {
    set_stage(0x34, value);
    CALL_SETTER(0x800036ACu, 0);
    RETURNED(3);
}
AT(800037BC) void set_stage_2(int32_t value) {
    set_stage(0x32, value);
    CALL_SETTER(0x80003710u, 0);
    RETURNED(2);
}
AT(80003868) void set_stage_1(int32_t value) {
    set_stage(0x30, value);
    CALL_SETTER(0x800037BCu, 0);
    RETURNED(1);
}
AT(80003914) void set_stage_0(int32_t value) {
    set_stage(0x2E, value);
    CALL_SETTER(0x80003868u, 0);
    RETURNED(0);
}
AT(80003A00) void step_stage_4_up(void) { STATE_RECORD[0x36] += 1; }
AT(80003A40) void step_stage_3_up(void) {
    STATE_RECORD[0x34] += 1;
    CALL_SETTER(0x800036ACu, 0);
}
