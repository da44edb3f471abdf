/* What the end-to-end game's parts share: the layout, access to guest memory
 * and calls of routines outside the program, through a register. */
#ifndef E2E_GAME_H
#define E2E_GAME_H

#include "e2e_layout.h"

#define AT(address) __attribute__((section(".text.at_" #address), noipa))

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

#define WORD(a) (*(volatile u32*)(a))
#define HALF(a) (*(volatile u16*)(a))
#define BYTE(a) (*(volatile u8*)(a))

/* The address as a value the compiler cannot see through. */
static inline __attribute__((always_inline)) u32 opaque(u32 address) {
    __asm__("" : "+r"(address));
    return address;
}

typedef u32 (*Routine0)(void);
typedef u32 (*Routine1)(u32);
typedef u32 (*Routine3)(u32, u32, u32);
typedef u32 (*Routine4)(u32, u32, u32, u32);
typedef u32 (*Routine6)(u32, u32, u32, u32, u32, u32);
#define CALL0(routine) ((Routine0)opaque(routine))()
#define CALL1(routine, a) ((Routine1)opaque(routine))(a)
#define CALL3(routine, a, b, c) ((Routine3)opaque(routine))(a, b, c)
#define CALL4(routine, a, b, c, d) ((Routine4)opaque(routine))(a, b, c, d)
#define CALL6(routine, a, b, c, d, e, f) ((Routine6)opaque(routine))(a, b, c, d, e, f)

#endif
