/* What the guest programs of the tests share: placing a function at the
 * supported game's address of it (the program's link script puts the section
 * there), the console's word sizes, guest memory at fixed addresses, and
 * calls of routines outside the program at their addresses. */
#ifndef SUPPORT_GUEST_GUEST_ACCESS_H
#define SUPPORT_GUEST_GUEST_ACCESS_H

#define AT(address) __attribute__((section(".text.at_" #address), noipa))

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

#define WORD(a) (*(volatile u32*)(a))
#define HALF(a) (*(volatile u16*)(a))
#define BYTE(a) (*(volatile u8*)(a))

/* The address as a value the compiler cannot see through: the call is made
 * through a register, as a call of a routine outside the program must be. */
static inline __attribute__((always_inline)) u32 opaque(u32 address) {
    __asm__("" : "+r"(address));
    return address;
}

typedef u32 (*GuestRoutine0)(void);
typedef u32 (*GuestRoutine1)(u32);
typedef u32 (*GuestRoutine2)(u32, u32);
typedef u32 (*GuestRoutine3)(u32, u32, u32);
typedef u32 (*GuestRoutine4)(u32, u32, u32, u32);
typedef u32 (*GuestRoutine6)(u32, u32, u32, u32, u32, u32);
#define CALL0(routine) ((GuestRoutine0)opaque(routine))()
#define CALL1(routine, a) ((GuestRoutine1)opaque(routine))(a)
#define CALL2(routine, a, b) ((GuestRoutine2)opaque(routine))(a, b)
#define CALL3(routine, a, b, c) ((GuestRoutine3)opaque(routine))(a, b, c)
#define CALL4(routine, a, b, c, d) ((GuestRoutine4)opaque(routine))(a, b, c, d)
#define CALL6(routine, a, b, c, d, e, f) ((GuestRoutine6)opaque(routine))(a, b, c, d, e, f)

#endif
