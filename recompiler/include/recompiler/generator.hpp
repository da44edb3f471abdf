// The calls through which the translation driver expresses a function; a
// generator turns them into output (native code or C text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recompiler/analysis.hpp"
#include "recompiler/context.hpp"
#include "recompiler/mips.hpp"
#include "recompiler/operations.hpp"

namespace recompiler {

// Receives one guest function as a series of calls, and the implementation decides what output
// each call becomes. Table-driven instructions arrive as an operation record with the fields of
// the instruction; control flow, calls and system state have emit calls of their own. The methods
// are const and return nothing, so an implementation keeps its progress behind a pointer or in
// mutable members and records failure itself, as LiveGenerator does with `errored`. Calls come in
// brackets: function start and end enclose a body, and a branch condition or a switch is ended by
// its own close call.
class Generator {
public:
    virtual void process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const = 0;
    virtual void process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const = 0;
    virtual void process_store_op(const StoreOp& op, const InstructionContext& ctx) const = 0;
    virtual void emit_function_start(const std::string& function_name, std::size_t func_index) const = 0;
    virtual void emit_function_end() const = 0;
    virtual void emit_function_call_lookup(std::uint32_t addr) const = 0;
    // Here the target is known only at run time: `reg` is a register number, while the lookup call
    // above takes a fixed guest address.
    virtual void emit_function_call_by_register(int reg) const = 0;
    // The target is named by section and offset because its address may not be settled yet; the
    // live generator's output lists such calls so that their targets can be set after generation.
    virtual void emit_function_call_reference_symbol(const Context& context, std::uint16_t section_index,
                                                     std::size_t symbol_index,
                                                     std::uint32_t target_section_offset) const = 0;
    virtual void emit_function_call(const Context& context, std::size_t function_index) const = 0;
    virtual void emit_named_function_call(const std::string& function_name) const = 0;
    virtual void emit_goto(const std::string& target) const = 0;
    virtual void emit_label(const std::string& label_name) const = 0;
    virtual void emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const = 0;
    virtual void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const = 0;
    virtual void emit_branch_close() const = 0;
    virtual void emit_switch(const Context& context, const JumpTable& jtbl, int reg) const = 0;
    virtual void emit_case(int case_index, const std::string& target_label) const = 0;
    virtual void emit_switch_error(std::uint32_t instr_vram, std::uint32_t jtbl_vram) const = 0;
    virtual void emit_switch_close() const = 0;
    virtual void emit_return(const Context& context, std::size_t func_index) const = 0;
    virtual void emit_check_fr(int fpr) const = 0;
    virtual void emit_check_nan(int fpr, bool is_double) const = 0;
    virtual void emit_cop0_status_read(int reg) const = 0;
    virtual void emit_cop0_status_write(int reg) const = 0;
    virtual void emit_cop1_cs_read(int reg) const = 0;
    virtual void emit_cop1_cs_write(int reg) const = 0;
    // Multiplies and divides leave results in both hi and lo, which a BinaryOp with its single
    // output cannot describe, so the instruction id is passed instead.
    virtual void emit_muldiv(mips::InstrId instr_id, int reg1, int reg2) const = 0;
    virtual void emit_syscall(std::uint32_t instr_vram) const = 0;
    virtual void emit_do_break(std::uint32_t instr_vram) const = 0;
    virtual void emit_pause_self() const = 0;
    virtual void emit_trigger_event(std::uint32_t event_index) const = 0;
    virtual void emit_comment(const std::string& comment) const = 0;
    // False for a generator that drops comments, so the driver need not write
    // the disassembly of every instruction for it.
    virtual bool wants_comments() const { return true; }
};

}  // namespace recompiler
