// The hook table, the hook runner with its per-thread stack of saved register
// contexts, and the return-value readers that return hooks call.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "mod_hook_tables.hpp"
#include "oslayer/error_handling.hpp"
#include "runtime/exports.hpp"
#include "runtime/mods/mod_context.hpp"

namespace runtime::mods {

namespace {

// Runs the mod callbacks attached to hook slots and lets return hooks read what the hooked
// function returned. Loading sizes the table, marks the slots, adds callbacks and sorts them.
// run_hook then saves the register context on a per-thread stack, calls the slot's callbacks and
// restores the registers after each one. The modhook_get_return functions read the top of that
// stack and place the value in the live context, as their own result to the calling callback.
struct HookEntry {
    std::size_t mod_index;
    ModFunction function;
};

// The is_return flag matters to the sorting alone; run_hook treats both kinds of slot in the same
// way.
struct HookTableEntry {
    std::vector<HookEntry> callbacks;
    bool is_return = false;
};

// Indexed by the slot numbers that init_mod_code hands out through hook_slots.
std::vector<HookTableEntry> hook_table;

// The saved register contexts of the hooks running on this thread, above a
// bottom context of zeros that the readers see outside any hook. The storage
// is kept between hooks, so only a deeper nesting than before allocates.
struct HookContextStack {
    HookContextStack() {
        // Room for the bottom context and seven nested hooks before the storage has to grow.
        contexts.reserve(8);
        contexts.push_back(guest_context{});
    }
    std::vector<guest_context> contexts;
};

// The stack is built on a thread's first use and belongs to that thread, so the reference must not
// be handed to another one.
std::vector<guest_context>& hook_contexts() {
    thread_local HookContextStack stack;
    return stack.contexts;
}

// The top belongs to the innermost hook running on this thread.
const guest_context& saved_hook_context() { return hook_contexts().back(); }

}  // namespace

void setup_hooks(std::size_t num_slots) { hook_table.resize(num_slots); }

void set_hook_type(std::size_t slot, bool is_return) { hook_table[slot].is_return = is_return; }

void register_hook(std::size_t slot, std::size_t mod_index, ModFunction function) {
    hook_table[slot].callbacks.push_back(HookEntry{mod_index, function});
}

void finish_hook_setup(const ModContext& context) {
    for (HookTableEntry& entry : hook_table) {
        const auto order = [&context](const HookEntry& e) { return context.get_mod_order_index(e.mod_index); };
        // With callbacks from mods at orders 0 and 1, an entry slot runs 0 then 1 and a return
        // slot runs 1 then 0.
        if (entry.is_return) {
            std::sort(entry.callbacks.begin(), entry.callbacks.end(),
                      [&order](const HookEntry& a, const HookEntry& b) { return order(a) > order(b); });
        } else {
            std::sort(entry.callbacks.begin(), entry.callbacks.end(),
                      [&order](const HookEntry& a, const HookEntry& b) { return order(a) < order(b); });
        }
    }
}

void reset_hooks() { hook_table.clear(); }

std::size_t num_hook_slots() { return hook_table.size(); }

// Leaves the registers as it found them: what a callback writes to them is undone, so a hook acts
// through guest memory and not through register values. An unknown slot ends the program.
void run_hook(std::uint8_t* rdram, guest_context* ctx, std::size_t hook_slot) {
    if (hook_slot >= hook_table.size()) {
        std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n", hook_slot,
                    hook_table.size());
        oslayer::error_handling::message_box("Encountered an error with loaded mods: hook slot out of bounds");
        oslayer::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
    }
    std::vector<guest_context>& stack = hook_contexts();
    // The copy is read back through stack.back() and not through a kept reference, because a
    // nested hook may grow the vector and move its elements.
    stack.push_back(*ctx);
    for (const HookEntry& entry : hook_table[hook_slot].callbacks) {
        (*std::get_if<guest_function*>(&entry.function))(rdram, ctx);
        // A callback that reached another hook has popped that hook's copy
        // again; the top is this hook's copy.
        *ctx = stack.back();
    }
    // Uncovers the copy of the enclosing hook again, or the bottom context if there is none.
    stack.pop_back();
}

// Publishes the readers under the names that mods import with the dependency "*";
// resolve_code_dependencies finds them through get_base_export.
void register_hook_exports() {
    overlays::register_base_export("modhook_get_return_s32", modhook_get_return_s32);
    overlays::register_base_export("modhook_get_return_u32", modhook_get_return_u32);
    overlays::register_base_export("modhook_get_return_ptr", modhook_get_return_ptr);
    overlays::register_base_export("modhook_get_return_s16", modhook_get_return_s16);
    overlays::register_base_export("modhook_get_return_u16", modhook_get_return_u16);
    overlays::register_base_export("modhook_get_return_s8", modhook_get_return_s8);
    overlays::register_base_export("modhook_get_return_u8", modhook_get_return_u8);
    overlays::register_base_export("modhook_get_return_s64", modhook_get_return_s64);
    overlays::register_base_export("modhook_get_return_u64", modhook_get_return_u64);
    overlays::register_base_export("modhook_get_return_float", modhook_get_return_float);
    overlays::register_base_export("modhook_get_return_double", modhook_get_return_double);
}

}  // namespace runtime::mods

namespace {

using runtime::mods::saved_hook_context;

// Drops the upper bits and repeats bit 31 through them: 0x80000000 becomes 0xFFFFFFFF80000000.
gpr sign_extend_32(gpr value) { return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value))); }

}  // namespace

extern "C" {

void modhook_get_return_s32(std::uint8_t*, guest_context* ctx) { ctx->r2 = sign_extend_32(saved_hook_context().r2); }

// Sign-extended although unsigned, because MIPS keeps 32-bit values of both kinds in that form in
// its 64-bit registers.
void modhook_get_return_u32(std::uint8_t*, guest_context* ctx) { ctx->r2 = sign_extend_32(saved_hook_context().r2); }

void modhook_get_return_ptr(std::uint8_t*, guest_context* ctx) { ctx->r2 = sign_extend_32(saved_hook_context().r2); }

// Keeps the low 16 bits and extends their sign: 0x12348000 gives -32768.
void modhook_get_return_s16(std::uint8_t*, guest_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int16_t>(saved_hook_context().r2)));
}

// Keeps the low 16 bits and clears the rest: 0x1234FFFF gives 65535.
void modhook_get_return_u16(std::uint8_t*, guest_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::uint16_t>(saved_hook_context().r2));
}

void modhook_get_return_s8(std::uint8_t*, guest_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int8_t>(saved_hook_context().r2)));
}

void modhook_get_return_u8(std::uint8_t*, guest_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::uint8_t>(saved_hook_context().r2));
}

// The 32-bit MIPS calling convention returns a 64-bit integer in two registers, the high word in
// r2 and the low word in r3, so both halves are copied.
void modhook_get_return_s64(std::uint8_t*, guest_context* ctx) {
    const guest_context& saved = saved_hook_context();
    ctx->r2 = sign_extend_32(saved.r2);
    ctx->r3 = sign_extend_32(saved.r3);
}

void modhook_get_return_u64(std::uint8_t*, guest_context* ctx) {
    const guest_context& saved = saved_hook_context();
    ctx->r2 = sign_extend_32(saved.r2);
    ctx->r3 = sign_extend_32(saved.r3);
}

// Copies the raw bits without a floating-point conversion, so special values such as NaN arrive
// unchanged.
void modhook_get_return_float(std::uint8_t*, guest_context* ctx) { ctx->f0.u32l = saved_hook_context().f0.u32l; }

// A double is held as two 32-bit halves in f0 and f1; both are needed.
void modhook_get_return_double(std::uint8_t*, guest_context* ctx) {
    const guest_context& saved = saved_hook_context();
    ctx->f0.u32l = saved.f0.u32l;
    ctx->f1.u32l = saved.f1.u32l;
}

}  // extern "C"
