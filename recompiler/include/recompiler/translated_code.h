/* Definitions that translated C code is written against: memory access in the
 * word-swapped guest layout, integer and floating-point helpers, relocation
 * and lookup macros and the runtime services that translated code calls.
 * Include it first in every translated source file. */
#ifndef RECOMPILER_TRANSLATED_CODE_H
#define RECOMPILER_TRANSLATED_CODE_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* roundeven */
#endif
#include <math.h>
#include <stdint.h>

#include "guest/guest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUEST_FUNC

#define S32(val) ((int32_t)(val))
#define U32(val) ((uint32_t)(val))
#define S64(val) ((int64_t)(val))
#define U64(val) ((uint64_t)(val))
#define SIGNED(val) ((int64_t)(val))

#define ADD32(a, b) ((gpr)(int32_t)((uint32_t)(a) + (uint32_t)(b)))
#define SUB32(a, b) ((gpr)(int32_t)((uint32_t)(a) - (uint32_t)(b)))

#define MUL_S(a, b) ((a) * (b))
#define MUL_D(a, b) ((a) * (b))
#define DIV_S(a, b) ((a) / (b))
#define DIV_D(a, b) ((a) / (b))

/* A sign-extended guest address A lives at rdram + A + 0x80000000 (mod 2^64).
 *
 * Every guest load and store is a member access of one union. GCC gives such
 * an access the union's alias set, so to type-based alias analysis guest
 * memory is one kind of object: accesses of different widths to one word stay
 * in order (a plain int16_t store and int32_t load of it would not), and none
 * of them can alias a guest_context field, which never lives in guest memory.
 * Guest registers can thus stay in host registers across guest stores, where a
 * byte store of a character type, or a word store of the type of a float
 * register's raw bits, would send them back to ctx and reload them. A compiler
 * without that rule treats the accesses as may-alias and stays correct.
 * Packed: a byte or halfword need not sit at a word boundary. */
typedef union __attribute__((packed)) guest_memory_cell {
    int8_t s8;
    uint8_t u8;
    int16_t s16;
    uint16_t u16;
    int32_t s32;
    uint32_t u32;
} guest_memory_cell;

#define GUEST_OFFSET(addr) ((uint64_t)(addr) - 0xFFFFFFFF80000000ULL)
#define GUEST_CELL(addr) ((guest_memory_cell*)(rdram + GUEST_OFFSET(addr)))
#define MEM_W(a, b) (GUEST_CELL((gpr)(a) + (gpr)(b))->s32)
#define MEM_WU(a, b) (GUEST_CELL((gpr)(a) + (gpr)(b))->u32)
#define MEM_H(a, b) (GUEST_CELL(((gpr)(a) + (gpr)(b)) ^ 2)->s16)
#define MEM_HU(a, b) (GUEST_CELL(((gpr)(a) + (gpr)(b)) ^ 2)->u16)
#define MEM_B(a, b) (GUEST_CELL(((gpr)(a) + (gpr)(b)) ^ 3)->s8)
#define MEM_BU(a, b) (GUEST_CELL(((gpr)(a) + (gpr)(b)) ^ 3)->u8)

/* A doubleword is two words, the high one first. */
#define LD(a, b) (((gpr)MEM_WU(a, b) << 32) | (gpr)MEM_WU((gpr)(a) + 4, b))
#define SD(val, a, b) \
    do { \
        uint64_t sd_value_ = (uint64_t)(val); \
        MEM_W(a, b) = (int32_t)(sd_value_ >> 32); \
        MEM_W((gpr)(a) + 4, b) = (int32_t)sd_value_; \
    } while (0)

static inline gpr translated_sext32(uint32_t v) { return (gpr)(int64_t)(int32_t)v; }

static inline gpr do_lwl(uint8_t* rdram, gpr out, gpr a, gpr b) {
    const gpr addr = a + b;
    const unsigned s = 8 * (unsigned)(addr & 3);
    const gpr word = translated_sext32(MEM_WU(addr & ~(gpr)3, 0));
    const gpr mask = translated_sext32(0xFFFFFFFFu << s);
    return (out & ~mask) | (translated_sext32((uint32_t)(word << s)) & mask);
}

static inline gpr do_lwr(uint8_t* rdram, gpr out, gpr a, gpr b) {
    const gpr addr = a + b;
    const unsigned s = 8 * (3 - (unsigned)(addr & 3));
    const gpr word = translated_sext32(MEM_WU(addr & ~(gpr)3, 0));
    const gpr mask = translated_sext32(0xFFFFFFFFu >> s);
    return (out & ~mask) | ((word >> s) & mask);
}

static inline gpr do_ldl(uint8_t* rdram, gpr out, gpr a, gpr b) {
    const gpr addr = a + b;
    const unsigned s = 8 * (unsigned)(addr & 7);
    const gpr word = LD(addr & ~(gpr)7, 0);
    const gpr mask = ~(gpr)0 << s;
    return (out & ~mask) | ((word << s) & mask);
}

static inline gpr do_ldr(uint8_t* rdram, gpr out, gpr a, gpr b) {
    const gpr addr = a + b;
    const unsigned s = 8 * (7 - (unsigned)(addr & 7));
    const gpr word = LD(addr & ~(gpr)7, 0);
    const gpr mask = ~(gpr)0 >> s;
    return (out & ~mask) | ((word >> s) & mask);
}

static inline void do_swl(uint8_t* rdram, gpr a, gpr b, gpr value) {
    const gpr addr = a + b;
    const unsigned s = 8 * (unsigned)(addr & 3);
    const uint32_t mask = 0xFFFFFFFFu >> s;
    const uint32_t old = MEM_WU(addr & ~(gpr)3, 0);
    MEM_WU(addr & ~(gpr)3, 0) = (((uint32_t)value >> s) & mask) | (old & ~mask);
}

static inline void do_swr(uint8_t* rdram, gpr a, gpr b, gpr value) {
    const gpr addr = a + b;
    const unsigned s = 8 * (3 - (unsigned)(addr & 3));
    const uint32_t mask = 0xFFFFFFFFu << s;
    const uint32_t old = MEM_WU(addr & ~(gpr)3, 0);
    MEM_WU(addr & ~(gpr)3, 0) = (((uint32_t)value << s) & mask) | (old & ~mask);
}

static inline void do_sdl(uint8_t* rdram, gpr a, gpr b, gpr value) {
    const gpr addr = a + b;
    const unsigned s = 8 * (unsigned)(addr & 7);
    const gpr mask = ~(gpr)0 >> s;
    const gpr old = LD(addr & ~(gpr)7, 0);
    SD(((value >> s) & mask) | (old & ~mask), addr & ~(gpr)7, 0);
}

static inline void do_sdr(uint8_t* rdram, gpr a, gpr b, gpr value) {
    const gpr addr = a + b;
    const unsigned s = 8 * (7 - (unsigned)(addr & 7));
    const gpr mask = ~(gpr)0 << s;
    const gpr old = LD(addr & ~(gpr)7, 0);
    SD(((value << s) & mask) | (old & ~mask), addr & ~(gpr)7, 0);
}

/* Conversions: cvt rounds in the current mode, trunc toward zero. */
#define CVT_S_W(x) ((float)(int32_t)(x))
#define CVT_D_W(x) ((double)(int32_t)(x))
#define CVT_S_L(x) ((float)(int64_t)(x))
#define CVT_D_L(x) ((double)(int64_t)(x))
#define CVT_D_S(x) ((double)(x))
#define CVT_S_D(x) ((float)(x))
#define CVT_W_S(x) ((int32_t)lrintf(x))
#define CVT_W_D(x) ((int32_t)lrint(x))
#define CVT_L_S(x) ((int64_t)llrintf(x))
#define CVT_L_D(x) ((int64_t)llrint(x))
#define TRUNC_W_S(x) ((int32_t)(x))
#define TRUNC_W_D(x) ((int32_t)(x))
#define TRUNC_L_S(x) ((int64_t)(x))
#define TRUNC_L_D(x) ((int64_t)(x))

static inline void DMULT(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    const __int128 product = (__int128)a * b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)((unsigned __int128)product >> 64);
}

static inline void DMULTU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    const unsigned __int128 product = (unsigned __int128)a * b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)(product >> 64);
}

/* Division by zero and the one overflowing quotient give the processor's results. */
static inline void DDIV(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *lo = a < 0 ? 1 : (uint64_t)-1;
        *hi = (uint64_t)a;
    } else if (a == INT64_MIN && b == -1) {
        *lo = (uint64_t)a;
        *hi = 0;
    } else {
        *lo = (uint64_t)(a / b);
        *hi = (uint64_t)(a % b);
    }
}

static inline void DDIVU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *lo = (uint64_t)-1;
        *hi = a;
    } else {
        *lo = a / b;
        *hi = a % b;
    }
}

#define LOOKUP_FUNC(addr) get_function((uint32_t)(addr))

/* Current guest addresses of the module's sections and of the base image's. */
extern int32_t* section_addresses;
extern int32_t* reference_section_addresses;
#define RELOC_HI16_OF(addr) ((((uint32_t)(addr) >> 16) + (((uint32_t)(addr) >> 15) & 1)) & 0xFFFF)
#define RELOC_HI16(idx, offset) RELOC_HI16_OF(section_addresses[(idx)] + (offset))
#define RELOC_LO16(idx, offset) ((uint32_t)(section_addresses[(idx)] + (offset)) & 0xFFFF)
#define REF_RELOC_HI16(idx, offset) RELOC_HI16_OF(reference_section_addresses[(idx)] + (offset))
#define REF_RELOC_LO16(idx, offset) ((uint32_t)(reference_section_addresses[(idx)] + (offset)) & 0xFFFF)

/* In the paired register mode an odd register is half of a double pair. */
void translated_fr_error(guest_context* ctx, int fpr);
#define CHECK_FR(ctx, idx) \
    do { \
        if (!(ctx)->fr_mode && ((idx) & 1)) translated_fr_error(ctx, idx); \
    } while (0)
#define NAN_CHECK(val) ((void)0)
#define TRACE_ENTRY() ((void)0);
#define TRACE_RETURN() ((void)0);

void pause_self(uint8_t* rdram);
void runtime_syscall_handler(uint8_t* rdram, guest_context* ctx, uint32_t vram);
void runtime_trigger_event(uint8_t* rdram, guest_context* ctx, uint32_t event_index);
extern uint32_t base_event_index;
uint32_t get_cop1_cs(void);
void set_cop1_cs(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
