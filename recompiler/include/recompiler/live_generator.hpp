// The code generator that emits native x86-64 functions at run time, for mod
// code and for base-image functions that carry hooks. One generator builds one
// module into a single executable buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "recompiler/diagnostics.hpp"
#include "recompiler/generator.hpp"
#include "guest/guest.h"

namespace recompiler {

struct LiveGeneratorInputs {
    std::uint32_t base_event_index = 0;
    void (*cop0_status_write)(guest_context* ctx, std::uint32_t value) = nullptr;
    std::uint64_t (*cop0_status_read)(guest_context* ctx) = nullptr;
    void (*switch_error)(const char* func, std::uint32_t vram, std::uint32_t jtbl) = nullptr;
    void (*do_break)(std::uint32_t vram) = nullptr;
    guest_function* (*get_function)(std::uint32_t vram) = nullptr;
    void (*syscall_handler)(std::uint8_t* rdram, guest_context* ctx, std::uint32_t vram) = nullptr;
    void (*pause_self)(std::uint8_t* rdram) = nullptr;
    void (*trigger_event)(std::uint8_t* rdram, guest_context* ctx, std::uint32_t event_index) = nullptr;
    std::int32_t* reference_section_addresses = nullptr;
    std::int32_t* local_section_addresses = nullptr;
    void (*run_hook)(std::uint8_t* rdram, guest_context* ctx, std::size_t hook_slot) = nullptr;
    std::unordered_map<std::size_t, std::size_t> entry_hooks;
    std::unordered_map<std::size_t, std::size_t> return_hooks;
    std::vector<std::size_t> section_address_indices;
    // Why a function cannot be recompiled, from the generator and from the
    // translation driver that `recompile_function_live` runs.
    Diagnostics diagnostics;
};

struct ReferenceSymbolJumpDetails {
    std::uint16_t section_index = 0;
    std::uint32_t section_offset = 0;
};

// A call whose target is set after generation. The emitted code calls through
// `cell`, which lives outside the executable buffer, so the code itself is
// never made writable again; until retargeted the cell holds a stub that
// reports the unresolved call and ends the program.
struct RewritableCall {
    void* call_address = nullptr;
    void** cell = nullptr;
};

// The cell a rewritable call reads its target from, and what it stands for
// (reported when a call is made that was never retargeted).
struct LiveCallCell {
    void* target = nullptr;  // first member: the code calls through it
    bool is_import = false;
    std::size_t index = 0;  // the import index, or the section index
    std::uint32_t offset = 0;
};

struct LiveGeneratorOutput {
    LiveGeneratorOutput() = default;
    LiveGeneratorOutput(LiveGeneratorOutput&&) noexcept;
    LiveGeneratorOutput& operator=(LiveGeneratorOutput&&) noexcept;
    LiveGeneratorOutput(const LiveGeneratorOutput&) = delete;
    LiveGeneratorOutput& operator=(const LiveGeneratorOutput&) = delete;
    ~LiveGeneratorOutput();

    std::size_t num_reference_symbol_jumps() const { return reference_symbol_jumps.size(); }
    ReferenceSymbolJumpDetails get_reference_symbol_jump_details(std::size_t i) const {
        return reference_symbol_jumps[i].first;
    }
    void set_reference_symbol_jump(std::size_t i, guest_function* target);
    void populate_import_symbol_jumps(std::size_t import_index, guest_function* target);

    bool good = false;
    std::vector<std::unique_ptr<char[]>> name_copies;
    std::vector<std::unique_ptr<void*[]>> jump_tables;
    void* code = nullptr;
    std::size_t code_size = 0;
    std::vector<guest_function*> functions;
    std::vector<std::pair<ReferenceSymbolJumpDetails, RewritableCall>> reference_symbol_jumps;
    std::multimap<std::size_t, RewritableCall> import_jumps;
    std::ptrdiff_t executable_offset = 0;
    // Storage of the call cells and what each one stands for.
    std::vector<std::unique_ptr<LiveCallCell>> call_cells;
};

struct LiveGeneratorContext;

class LiveGenerator final : public Generator {
public:
    LiveGenerator(std::size_t num_funcs, const LiveGeneratorInputs& inputs);
    ~LiveGenerator();
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;

    LiveGeneratorOutput finish();

    void process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const override;
    void process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const override;
    void process_store_op(const StoreOp& op, const InstructionContext& ctx) const override;
    void emit_function_start(const std::string& function_name, std::size_t func_index) const override;
    void emit_function_end() const override;
    void emit_function_call_lookup(std::uint32_t addr) const override;
    void emit_function_call_by_register(int reg) const override;
    void emit_function_call_reference_symbol(const Context& context, std::uint16_t section_index,
                                             std::size_t symbol_index,
                                             std::uint32_t target_section_offset) const override;
    void emit_function_call(const Context& context, std::size_t function_index) const override;
    void emit_named_function_call(const std::string& function_name) const override;
    void emit_goto(const std::string& target) const override;
    void emit_label(const std::string& label_name) const override;
    void emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const override;
    void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const override;
    void emit_branch_close() const override;
    void emit_switch(const Context& context, const JumpTable& jtbl, int reg) const override;
    void emit_case(int case_index, const std::string& target_label) const override;
    void emit_switch_error(std::uint32_t instr_vram, std::uint32_t jtbl_vram) const override;
    void emit_switch_close() const override;
    void emit_return(const Context& context, std::size_t func_index) const override;
    void emit_check_fr(int fpr) const override;
    void emit_check_nan(int fpr, bool is_double) const override;
    void emit_cop0_status_read(int reg) const override;
    void emit_cop0_status_write(int reg) const override;
    void emit_cop1_cs_read(int reg) const override;
    void emit_cop1_cs_write(int reg) const override;
    void emit_muldiv(mips::InstrId instr_id, int reg1, int reg2) const override;
    void emit_syscall(std::uint32_t instr_vram) const override;
    void emit_do_break(std::uint32_t instr_vram) const override;
    void emit_pause_self() const override;
    void emit_trigger_event(std::uint32_t event_index) const override;
    void emit_comment(const std::string& comment) const override;
    bool wants_comments() const override { return false; }

    // True once an operation could not be expressed; `finish` then fails.
    bool has_errored() const { return errored; }

private:
    friend bool recompile_function_live(LiveGenerator& generator, const Context& context,
                                        std::size_t function_index, std::ostream& output_file,
                                        std::span<std::vector<std::uint32_t>> static_funcs_out,
                                        bool tag_reference_relocs);
    // Chooses, from the function's instructions, which guest registers the
    // next emission of function `function_index` keeps in host registers.
    // Without it a function keeps every guest register in ctx.
    void plan_register_homes(const Context& context, std::size_t function_index);

    LiveGeneratorInputs inputs;
    std::unique_ptr<LiveGeneratorContext> context;
    mutable bool errored = false;
};

// Translates function `function_index` of `context` into `generator`; the
// driver's messages go to the generator's `diagnostics`.
bool recompile_function_live(LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                             bool tag_reference_relocs);

// A native adapter with the translated-function signature that calls
// `func(rdram, ctx, arg)`.
class ShimFunction {
public:
    using Target = void (*)(std::uint8_t* rdram, guest_context* ctx, std::uintptr_t arg);
    ShimFunction(Target func, std::uintptr_t arg);
    ~ShimFunction();
    ShimFunction(const ShimFunction&) = delete;
    ShimFunction& operator=(const ShimFunction&) = delete;

    void* code = nullptr;
    guest_function* entry = nullptr;

private:
    std::size_t code_size_ = 0;
};

// One-time set-up before any live recompilation.
void live_recompiler_init();

// Host helpers that generated code calls for floating-point conversions.
std::int32_t do_round_w_s(float value);
std::int32_t do_round_w_d(double value);
std::int64_t do_round_l_s(float value);
std::int64_t do_round_l_d(double value);
std::int32_t do_ceil_w_s(float value);
std::int32_t do_ceil_w_d(double value);
std::int64_t do_ceil_l_s(float value);
std::int64_t do_ceil_l_d(double value);
std::int32_t do_floor_w_s(float value);
std::int32_t do_floor_w_d(double value);
std::int64_t do_floor_l_s(float value);
std::int64_t do_floor_l_d(double value);
std::int32_t do_cvt_w_s(float value);
std::int32_t do_cvt_w_d(double value);
std::int64_t do_cvt_l_s(float value);
std::int64_t do_cvt_l_d(double value);

}  // namespace recompiler

// The floating-point control/status word as far as the guest sees it: the
// rounding mode of the calling host thread.
extern "C" {
std::uint32_t get_cop1_cs(void);
void set_cop1_cs(std::uint32_t value);
}
