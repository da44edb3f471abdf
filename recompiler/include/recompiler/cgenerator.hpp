// The code generator that writes C text in the shape of the translated game code.
#pragma once

#include <ostream>

#include "recompiler/generator.hpp"

namespace recompiler {

// Implements the `Generator` interface by writing to a text stream. The inheritance is private, so
// outside code can't pass a `CGenerator` as a `Generator`; it calls the overrides through this
// class, where they are public.
class CGenerator final : Generator {
public:
    // Keeps a reference to the stream, not a copy, so the stream must outlive the generator.
    explicit CGenerator(std::ostream& output_file) : output_file(output_file) {}

    using Generator::wants_comments;

    void process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const override;
    void process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const override;
    void process_store_op(const StoreOp& op, const InstructionContext& ctx) const override;
    void emit_function_start(const std::string& function_name, std::size_t func_index) const override;
    void emit_function_end() const override;
    // The call emitters differ in how the callee is known: by address, by register, by symbol in a
    // reference section, by index into the context's functions, or by name.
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
    // Opening and closing are separate calls, here and for functions and switches. This class adds
    // no field that tracks what is open, so the caller has to pair them and keep the order.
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

private:
    // The methods can be const and still write, because constness does not extend through a
    // reference.
    std::ostream& output_file;
};

}  // namespace recompiler
