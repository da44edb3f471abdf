// The translated C functions of the guest test programs built into a test.
#pragma once

#include "runtime/guest.h"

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
