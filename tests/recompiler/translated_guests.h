// The translated C functions of the guest test programs built into a test.
#pragma once

#include "guest/guest.h"

// The kernels are translated twice: linked in place, and relocatable.
#define KERNEL_FUNCTIONS(prefix)                                      \
    void prefix##divide(uint8_t* rdram, guest_context* ctx);          \
    void prefix##divide_unsigned(uint8_t* rdram, guest_context* ctx); \
    void prefix##multiply64(uint8_t* rdram, guest_context* ctx);      \
    void prefix##shift64(uint8_t* rdram, guest_context* ctx);         \
    void prefix##single_math(uint8_t* rdram, guest_context* ctx);     \
    void prefix##double_math(uint8_t* rdram, guest_context* ctx);     \
    void prefix##unaligned(uint8_t* rdram, guest_context* ctx);       \
    void prefix##load_back(uint8_t* rdram, guest_context* ctx);       \
    void prefix##interpret(uint8_t* rdram, guest_context* ctx);

extern "C" {
void basic__start(uint8_t* rdram, guest_context* ctx);
KERNEL_FUNCTIONS(kernels_)
KERNEL_FUNCTIONS(kernels_moved_)
}

// One build of the kernels, translated or recompiled live.
struct Kernels {
    guest_function *divide, *divide_unsigned, *multiply64, *shift64, *single_math, *double_math, *unaligned,
        *load_back, *interpret;
};
// The translated functions of one build.
#define KERNELS(prefix)                                                                                      \
    Kernels {                                                                                                \
        prefix##divide, prefix##divide_unsigned, prefix##multiply64, prefix##shift64, prefix##single_math, \
            prefix##double_math, prefix##unaligned, prefix##load_back, prefix##interpret                     \
    }
