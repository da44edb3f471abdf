/* The contract between translated guest code and the runtime: the guest
 * register record, the translated-function type and the services that
 * translated code calls directly. Usable from C and C++; translated code,
 * code generated at run time and native mod libraries all depend on this
 * exact layout. */
#ifndef GUEST_GUEST_H
#define GUEST_GUEST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One general register: a 32-bit value kept sign-extended to 64 bits. */
typedef uint64_t gpr;

/* One floating-point register slot. */
typedef union float_reg {
    float fl;
    double d;
    uint32_t u32l;
    uint64_t u64;
} float_reg;

typedef struct guest_context {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20,
        r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
    float_reg f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
        f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
    uint64_t reserved0;
    uint64_t reserved1;
    /* Base for odd single-precision registers: odd register n is f_odd[(n - 1) * 2]. */
    uint32_t* f_odd;
    uint32_t cop0_status;
    uint8_t fr_mode;
    uint8_t padding[3];
} guest_context;

#define GUEST_CONTEXT_CHECK(field, offset) \
    _Static_assert(offsetof(guest_context, field) == (offset), "guest_context." #field " moved")
#ifdef __cplusplus
#undef GUEST_CONTEXT_CHECK
#define GUEST_CONTEXT_CHECK(field, offset) \
    static_assert(offsetof(guest_context, field) == (offset), "guest_context." #field " moved")
#endif
GUEST_CONTEXT_CHECK(r0, 0x000);
GUEST_CONTEXT_CHECK(r2, 0x010);
GUEST_CONTEXT_CHECK(r4, 0x020);
GUEST_CONTEXT_CHECK(r29, 0x0E8);
GUEST_CONTEXT_CHECK(r31, 0x0F8);
GUEST_CONTEXT_CHECK(f0, 0x100);
GUEST_CONTEXT_CHECK(f1, 0x108);
GUEST_CONTEXT_CHECK(f12, 0x160);
GUEST_CONTEXT_CHECK(f31, 0x1F8);
GUEST_CONTEXT_CHECK(reserved0, 0x200);
GUEST_CONTEXT_CHECK(reserved1, 0x208);
GUEST_CONTEXT_CHECK(f_odd, 0x210);
GUEST_CONTEXT_CHECK(cop0_status, 0x218);
GUEST_CONTEXT_CHECK(fr_mode, 0x21C);
GUEST_CONTEXT_CHECK(padding, 0x21D);
#undef GUEST_CONTEXT_CHECK
#ifdef __cplusplus
static_assert(sizeof(guest_context) == 544, "guest_context must stay 544 bytes");
static_assert(sizeof(float_reg) == 8, "float_reg is one 8-byte slot");
#else
_Static_assert(sizeof(guest_context) == 544, "guest_context must stay 544 bytes");
#endif

/* A translated guest function; also the type of every hook, patch, export and thread entry. */
typedef void guest_function(uint8_t* rdram, guest_context* ctx);

/* Coprocessor-0 Status bit that selects 32 independent floating registers. */
#define COP0_STATUS_FR 0x04000000u

/* The one lookup from a guest address to native code; never returns null. */
guest_function* get_function(uint32_t vram);

/* Fatal faults of translated code: one line on standard output, exit status 1. */
#if defined(__cplusplus)
[[noreturn]]
#else
_Noreturn
#endif
void switch_error(const char* func, uint32_t vram, uint32_t jtbl);

#if defined(__cplusplus)
[[noreturn]]
#else
_Noreturn
#endif
void do_break(uint32_t vram);

gpr cop0_status_read(guest_context* ctx);
void cop0_status_write(guest_context* ctx, gpr value);

/* Memory-size service: the guest always sees 8 MiB of RAM. */
void osGetMemSize_hle(uint8_t* rdram, guest_context* ctx);

/* Runs the entry function of a freshly started guest thread on the calling host thread. */
void run_thread_function(uint8_t* rdram, uint64_t addr, uint64_t sp, uint64_t arg);

#ifdef __cplusplus
}
#endif

#endif
