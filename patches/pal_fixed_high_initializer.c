/* The game's initialiser of its high-resolution bytes (0x80008C30), with the
 * mode byte +0x13 of the state record set to the memory byte +0x11 instead
 * of cleared. */
#include <stdint.h>

#ifndef PAL_GET_MEM_SIZE
#define PAL_GET_MEM_SIZE 0x80062270u /* osGetMemSize */
#endif

#define STATE_RECORD (*(volatile uint32_t*)0x8009E02C)
#define INIT_BYTE (*(volatile uint8_t*)0x8009DE50)

typedef uint32_t (*MemSize)(void);
typedef void (*Routine)(void);

void kesvara_pal_fixed_high_initializer(void) {
    INIT_BYTE = 0;
    const uint32_t size = ((MemSize)PAL_GET_MEM_SIZE)();
    volatile uint8_t* state = (volatile uint8_t*)STATE_RECORD;
    state[0x11] = size >= 0x800000u ? 1 : 0;
    state[0x12] = 0;
    state[0x13] = state[0x11];
    ((Routine)0x80008CBCu)();
    volatile uint32_t* flags = (volatile uint32_t*)(STATE_RECORD + 0x10);
    *flags &= ~0x20000000u;
}
