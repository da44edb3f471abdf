/* A radar drawn the way the supported game draws it: the routine at
 * 0x802A5290 walks the 28 entity records of 312 bytes twice and the five
 * 168-byte marker records twice, and calls the marker routine the mode byte
 * selects through a pointer; every mark is a texture rectangle (0xE4, 0xE1,
 * 0xF1) appended at the radar's write position, and the list ends with 0xDF.
 * The data lies at the game's addresses, set by the test. */
#include "support/guest/guest_access.h"

#define WRITE_POSITION 0x802B4400u
#define ENTITIES 0x801313D0u
#define ENTITY(i) (ENTITIES + 312u * (i))
#define MARKERS 0x801274A0u

typedef void (*marker_routine)(u32 value, u32 object);

static inline __attribute__((always_inline)) void append(u32 w0, u32 w1) {
    volatile u32* at = (volatile u32*)WORD(WRITE_POSITION);
    at[0] = w0;
    at[1] = w1;
    WORD(WRITE_POSITION) = (u32)(at + 2);
}

/* One mark at the place `where` encodes, after a colour of its own. */
__attribute__((noipa)) void draw_mark(u32 where, u32 colour) {
    const u32 x = (where & 0xFFu) << 2;
    const u32 y = ((where >> 8) & 0xFFu) << 2;
    append(0xFA000000u, colour);
    append(0xE4000000u | (x + 32u) << 12 | (y + 32u), x << 12 | y);
    append(0xE1000000u, 0);
    append(0xF1000000u, 0x04000400u);
}

/* The training and projected markers: the same mark at two places. */
AT(802A4DC0) void marker_training(u32 value, u32 object) { draw_mark(value ^ object, 0xFF0000FFu); }
AT(802A4F78) void marker_projected(u32 value, u32 object) { draw_mark((value ^ object) + 0x1010u, 0x00FF00FFu); }

/* The second entity pass: a ring around the entities whose flag bit 1 is set. */
AT(802A5180) void entity_ring(u32 shade, u32 object, u32 record) {
    if (HALF(record + 2) & 2) draw_mark(WORD(record + 4) + 0x0404u, 0x10101000u | shade | (object & 0xF00u));
}

/* The first entity pass: a dot for the entities whose flag bit 0 is set. */
AT(802A5230) void entity_dot(u32 record) {
    if (HALF(record + 2) & 1) draw_mark(WORD(record + 4), 0xFFFFFFFFu);
}

static inline __attribute__((always_inline)) void marker_pass(marker_routine marker, u32 object, u32 salt) {
    for (u32 j = 0; j < 5; ++j) {
        const u32 record = MARKERS + 168u * j;
        if (HALF(record + 44) == 0) continue;
        const u32 value = BYTE(0x8012DE27u) == 3 ? WORD(0x802D78C4u + 4u * j) : WORD(record);
        if (value != 0) marker(value, object + salt);
    }
}

AT(802A5290) void radar(u32 object) {
    const u32 bank = 0x802B4408u + 2400u * HALF(0x8013B418u);
    WORD(WRITE_POSITION) = bank;
    WORD(object + 36) = bank;
    append(0xE7000000u, 0);
    for (u32 i = 0; i < 28; ++i) entity_dot(ENTITY(i));
    marker_routine marker = BYTE(0x8012E6A3u) == 0 ? marker_training : marker_projected;
    __asm__("" : "+r"(marker));
    marker_pass(marker, object, 0);
    if (HALF(0x8013B440u) & 8) {
        for (u32 i = 0; i < 28; ++i) entity_ring(i, object, ENTITY(i));
    } else {
        for (u32 i = 28; i-- > 0;) entity_ring(i << 4, object, ENTITY(i));
    }
    marker_pass(marker, object, 0x40);
    if (WORD(object + 148) != 0) marker(0x2020u, object);
    const u32 final_owner = WORD(0x802B57D0u);
    if (final_owner != 0) marker(final_owner, 0x3030u);
    append(0xDF000000u, 0);
}
