// What running mod code and code carrying hooks call in the mod loader: the
// event trigger, the hook runner and the hook return-value readers, with the
// two records that name a mod function and a hooked place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "guest/guest.h"

namespace runtime::mods {

// A mod function as code handles hand it out and as the event table, the
// hook table and function patching keep it.
using ModFunction = std::variant<guest_function*>;

// One hooked place: a function of a code section, at its entry or at its return.
struct HookDefinition {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;

    bool operator==(const HookDefinition&) const = default;
};

struct HookDefinitionHash {
    std::size_t operator()(const HookDefinition& def) const noexcept {
        return static_cast<std::size_t>((std::uint64_t{def.section_rom} << 32) | def.function_vram |
                                        (def.at_return ? 1u : 0u));
    }
};

// Runs the callbacks of a hook slot. Each callback starts from the register
// state at the hook point, and that state is put back after each one. A slot
// that was never set up ends the program.
void run_hook(std::uint8_t* rdram, guest_context* ctx, std::size_t hook_slot);

}  // namespace runtime::mods

extern "C" {
// Global index of the first base-game event (the base game's events come first).
extern std::uint32_t builtin_base_event_index;

// Runs the callbacks of a global event, each from the register state of the
// trigger, which is restored after each one. An event index that was never set
// up ends the program.
void runtime_trigger_event(std::uint8_t* rdram, guest_context* ctx, std::uint32_t event_index);

// Return-value readers for return hooks: each reads the register state saved by
// the innermost hook running on the calling thread and returns the hooked
// function's result the way a translated function returns its value. Outside
// any hook they return zero.
void modhook_get_return_s32(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_u32(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_ptr(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_s16(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_u16(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_s8(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_u8(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_s64(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_u64(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_float(std::uint8_t* rdram, guest_context* ctx);
void modhook_get_return_double(std::uint8_t* rdram, guest_context* ctx);
}
