/* What the patch routines share: guest memory by address and calls of game
 * routines by address, which the translated patch makes through the guest
 * call dispatch. */
#ifndef KESVARA_PAL_GUEST_H
#define KESVARA_PAL_GUEST_H

#include <stdint.h>

#define BYTE(address) (*(volatile uint8_t*)(address))
#define HALF(address) (*(volatile uint16_t*)(address))
#define WORD(address) (*(volatile uint32_t*)(address))

#define GAME_CALL0(ret, address) (((ret(*)(void))(address))())
#define GAME_CALL1(ret, address, a) (((ret(*)(uint32_t))(address))(a))
#define GAME_CALL2(ret, address, a, b) (((ret(*)(uint32_t, uint32_t))(address))((a), (b)))

#endif
