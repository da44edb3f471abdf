/* A hand-written offline mod library: one function, "mod_func_0" or the
 * name given, and the loader's variables with table sizes set by the build. */
#include "guest/guest.h"

#ifdef LIBRARY_API_VERSION
uint32_t runtime_api_version = LIBRARY_API_VERSION;
#endif

guest_function* imported_funcs[IMPORTS];
guest_function* reference_symbol_funcs[REFERENCE_CALLS];
uint32_t base_event_index;
int32_t* reference_section_addresses;
int32_t library_section_addresses[SECTIONS] __asm__("section_addresses");
void (*library_trigger_event)(uint8_t*, guest_context*, uint32_t) __asm__("runtime_trigger_event");
guest_function* (*library_get_function)(uint32_t) __asm__("get_function");
void (*library_status_write)(guest_context*, gpr) __asm__("cop0_status_write");
gpr (*library_status_read)(guest_context*) __asm__("cop0_status_read");
void (*library_switch_error)(const char*, uint32_t, uint32_t) __asm__("switch_error");
#ifndef LEAVE_OUT_DO_BREAK
void (*library_do_break)(uint32_t) __asm__("do_break");
#endif

/* Returns the first import's result plus 1. */
void FUNCTION_NAME(uint8_t* rdram, guest_context* ctx) {
    imported_funcs[0](rdram, ctx);
    ctx->r2 = (gpr)(int64_t)(int32_t)((uint32_t)ctx->r2 + 1u);
}
