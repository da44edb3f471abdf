/*
 * Translates one guest MIPS function at a time into source text through a generator object. The
 * translator decodes the function's words, analyses them for jump tables, gathers the addresses
 * that need labels, then walks the instructions in order and emits each one. A branch or call
 * pulls its delay slot in ahead of the transfer, and the walk later emits the same slot again at
 * its own address for paths that fall through or jump there. The labels after_N and skip_N steer
 * around that second copy. Calls bind by relocation first, otherwise by address.
 */
#include "recompiler/recompilation.hpp"

#include <algorithm>
#include <ostream>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "recompiler/analysis.hpp"
#include "recompiler/cgenerator.hpp"
#include "recompiler/generator.hpp"
#include "recompiler/operations.hpp"
#include "report.hpp"

namespace recompiler {

namespace {

using I = mips::InstrId;

// What a relocation on the current instruction means for translation.
struct RelocFacts {
    // True when a relocation record sits exactly at the instruction's address. It can be true
    // while type is 0, as for a target that is already resolved, and process_call still reads
    // section in that case.
    bool found = false;
    std::uint16_t section = 0;
    // -1 means no symbol is involved, so process_call resolves the callee from the address encoded
    // in the instruction.
    std::int64_t reference_symbol_index = -1;
    // The checks below treat 4 as a call target and 5 and 6 as the halves of an address. 0 leaves
    // the instruction's own immediate in force.
    std::uint8_t type = 0;
    std::uint32_t offset = 0;
};

// Function words are kept in the opposite byte order to the one the decoder takes, so each is
// reversed first: a stored 0x0800E003 becomes 0x03E00008, which is jr $ra.
std::uint32_t guest_word(std::uint32_t stored) { return __builtin_bswap32(stored); }

// NaN checks apply to single and double views only; the flag says which.
bool nan_checked(Operand o, bool& is_double) {
    // is_double is written only on the paths that return true, so a caller must not read it after
    // a false result.
    switch (o) {
        case Operand::Fd: case Operand::Fs: case Operand::Ft: is_double = false; return true;
        case Operand::FdDouble: case Operand::FsDouble: case Operand::FtDouble: is_double = true; return true;
        default: return false;
    }
}

// Holds the state for translating a single function. It keeps references to the generator,
// context, stream and diagnostics, so these must outlive it. run() appends to instructions and
// stats, so one object serves one call of run().
template <typename G>
class FunctionTranslator {
public:
    // function_index must already be in range, because the initializers index context.functions
    // without a check. Both public entry points test it before they build a translator.
    FunctionTranslator(const G& generator, const Context& context, std::size_t function_index, std::ostream& out,
                       std::span<std::vector<std::uint32_t>> static_funcs_out, bool tag_reference_relocs,
                       const Diagnostics& diagnostics)
        : gen(generator),
          context(context),
          function_index(function_index),
          func(context.functions[function_index]),
          name(function_name(context, function_index)),
          out(out),
          static_funcs_out(static_funcs_out),
          tag_reference_relocs(tag_reference_relocs),
          diagnostics(diagnostics) {}

    bool run();

private:
    void indent() { out << "    "; }
    // The end is exclusive: a function at 0x80001000 with 4 words ends at 0x80001010, and a branch
    // to that address counts as leaving the function.
    std::uint32_t function_end() const { return func.vram + 4 * std::uint32_t(func.words.size()); }
    bool inside(std::uint32_t target) const { return target >= func.vram && target < function_end(); }
    // Indexes the sections directly, so run() rejects an out-of-range section_index before
    // anything calls this.
    const std::vector<Reloc>& relocs() const { return context.sections[func.section_index].relocs; }

    RelocFacts reloc_facts(std::size_t reloc_index, std::uint32_t vram) const;
    bool process_instruction(std::size_t index, bool indent_slot, bool emit_link_branch, int link_index,
                             std::size_t reloc_index, bool& needs_link_branch, bool& is_branch_likely);
    bool process_delay_slot(std::size_t index, bool indent_slot, int link_index, std::size_t reloc_index);
    bool process_call(std::size_t index, std::uint32_t target, bool tail, bool indent_first, int link_index,
                      std::size_t reloc_index, const RelocFacts& facts, bool& needs_link_branch);

    const G& gen;
    const Context& context;
    std::size_t function_index;
    const Function& func;
    std::string name;
    std::ostream& out;
    // One list per section, indexed by section_index, that collects call targets for which a
    // static function has to be created.
    std::span<std::vector<std::uint32_t>> static_funcs_out;
    bool tag_reference_relocs;
    const Diagnostics& diagnostics;

    std::vector<mips::Instruction> instructions;
    FunctionStats stats;
    // Addresses of the loads that fetch a jump table entry. process_instruction translates these
    // as an addition instead of a load.
    std::unordered_set<std::uint32_t> jtbl_lw_instructions;
};

// Looks at one record, the one at reloc_index, and returns the defaults unless its address equals
// vram. The caller therefore has to move reloc_index along first.
template <typename G>
RelocFacts FunctionTranslator<G>::reloc_facts(std::size_t reloc_index, std::uint32_t vram) const {
    RelocFacts facts;
    if (reloc_index >= relocs().size() || relocs()[reloc_index].address != vram) return facts;
    const Reloc& reloc = relocs()[reloc_index];
    facts.found = true;
    facts.section = reloc.target_section;
    bool remap = true;
    if (!reloc.reference_symbol) {
        const bool absolute = reloc.target_section == SectionAbsolute;
        // A non-relocatable target section keeps its link address, so its relocations are treated
        // like absolute ones: type stays 0 and the section index is not remapped.
        const bool fixed = reloc.target_section < context.sections.size() &&
                           !context.sections[reloc.target_section].relocatable;
        if (absolute || fixed) {
            remap = false;  // already resolved: the instruction's own immediate stands
        } else {
            facts.type = reloc.type;
            facts.offset = reloc.target_section_offset;
        }
    } else {
        facts.type = reloc.type;
        facts.offset = reloc.target_section_offset;
        // Other relocation types keep a symbol index of -1, so they are never handled as a
        // reference to a symbol.
        if (reloc.type == 4 || reloc.type == 5 || reloc.type == 6) {
            facts.reference_symbol_index = reloc.symbol_index;
            const bool special = reloc.target_section == SectionEvent || reloc.target_section == SectionImport;
            const bool fixed_reference =
                reloc.target_section == SectionAbsolute ||
                (reloc.target_section < context.reference_sections.size() &&
                 !context.reference_sections[reloc.target_section].relocatable);
            // An address half that points into a fixed reference section needs no relocation, so
            // type and symbol are reset and the immediate stands. Type 4 is exempt, which keeps
            // calls bound to their symbol. The special sections are exempt as well.
            if (!special && !context.all_reference_sections_relocatable && fixed_reference && reloc.type != 4) {
                facts.type = 0;
                facts.reference_symbol_index = -1;
            }
        }
    }
    // Remapping comes last because the checks above look up sections by the index stored in the
    // record. A section without a map entry keeps its index.
    if (remap) {
        const auto it = context.section_remap.find(facts.section);
        if (it != context.section_remap.end()) facts.section = it->second;
    }
    return facts;
}

// Emits the instruction after index, ahead of the transfer that owns it. At the last instruction
// there is no slot, so it succeeds without output.
template <typename G>
bool FunctionTranslator<G>::process_delay_slot(std::size_t index, bool indent_slot, int link_index,
                                               std::size_t reloc_index) {
    if (index + 1 >= instructions.size()) return true;
    const std::uint32_t vram = instructions[index].vram();
    // One step is enough to get from a record on the branch to one on the slot, provided the
    // records are sorted by address. reloc_index is a by-value copy, so the main walk keeps its
    // own position.
    if (reloc_index + 1 < relocs().size() && relocs()[reloc_index].address < vram + 4) reloc_index++;
    // These results are dropped on purpose: the walk handles the slot again at its own address,
    // and the link and likely state must come from that visit.
    bool needs_link_branch = false, is_branch_likely = false;
    return process_instruction(index + 1, indent_slot, false, link_index, reloc_index, needs_link_branch,
                               is_branch_likely);
}

// Chooses how a direct call is expressed, in this order: event, reference symbol, then lookup by
// address. With tail set, no jump to after_N is written and the caller emits the return itself.
template <typename G>
bool FunctionTranslator<G>::process_call(std::size_t index, std::uint32_t target, bool tail, bool indent_first,
                                         int link_index, std::size_t reloc_index, const RelocFacts& facts,
                                         bool& needs_link_branch) {
    // Shared sequence for each kind of call. The delay slot goes first because the hardware runs
    // it before the callee starts, and it often sets an argument register. The goto then skips the
    // slot's second copy, which would otherwise run again after the call returns.
    auto finish_call = [&](auto&& emit) {
        needs_link_branch = !tail;
        if (indent_first) indent();
        if (!process_delay_slot(index, false, link_index, reloc_index)) return false;
        indent();
        emit();
        if (needs_link_branch) {
            indent();
            gen.emit_goto(fmt::format("after_{}", link_index));
        }
        return true;
    };

    if (facts.found && facts.section == SectionEvent) {
        return finish_call([&] { gen.emit_trigger_event(std::uint32_t(facts.reference_symbol_index)); });
    }
    if (facts.reference_symbol_index != -1) {
        // A symbol index is also set for types 5 and 6, which patch immediates and make no sense
        // on a jump.
        if (facts.type != 4) {
            report(diagnostics, "Unsupported reloc type {} on jal instruction in {}\n", facts.type, name);
            return false;
        }
        if (!context.skip_jal_addend_check) {
            const std::size_t symbol = std::size_t(facts.reference_symbol_index);
            bool known = false;
            std::uint32_t symbol_offset = 0;
            if (facts.section == SectionImport) {
                known = symbol < context.import_symbols.size();
                if (known) symbol_offset = context.import_symbols[symbol].section_offset;
            } else {
                known = symbol < context.reference_symbols.size();
                if (known) symbol_offset = context.reference_symbols[symbol].section_offset;
            }
            // The call is emitted against the symbol itself, so the relocation must point at its
            // exact start. With a symbol at 0x120 and a relocation offset of 0x128, the call would
            // enter 8 bytes into the function, and it is refused.
            if (!known || symbol_offset != facts.offset) {
                report(diagnostics, "Function {} uses a MIPS_R_26 addend, which is not supported yet\n", name);
                return false;
            }
        }
        return finish_call([&] {
            gen.emit_function_call_reference_symbol(context, facts.section, std::size_t(facts.reference_symbol_index),
                                                    facts.offset);
        });
    }

    // A relocation can name the section the callee lives in. Without one, or with a section value
    // above 65499, the callee is looked for from the caller's own section.
    const std::size_t section = facts.found && facts.section <= 65499 ? facts.section : func.section_index;
    std::size_t callee = 0;
    switch (resolve_jal(context, section, target, callee)) {
        case JalResolutionResult::Match:
            return finish_call([&] { gen.emit_function_call(context, callee); });
        case JalResolutionResult::CreateStatic: {
            // Only a caller that keeps static-function lists can take a new one.
            if (func.section_index >= static_funcs_out.size()) {
                report(diagnostics, "No static function list for section {} to record jal target 0x{:08X} in {}\n",
                       func.section_index, target, name);
                return false;
            }
            // Nothing here filters duplicates: two calls to one target append it twice. The name
            // depends only on section and address, so both calls agree on it, for example
            // static_3_80001234 for section 3.
            static_funcs_out[func.section_index].push_back(target);
            const std::string static_name = fmt::format("static_{}_{:08X}", func.section_index, target);
            return finish_call([&] { gen.emit_named_function_call(static_name); });
        }
        case JalResolutionResult::Ambiguous:
            // In lookup mode resolve_jal reports each call as ambiguous by design, so the message
            // is kept for real ambiguities.
            if (!context.use_lookup_for_all_function_calls) {
                report(diagnostics,
                       "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n",
                       target, name);
            }
            return finish_call([&] { gen.emit_function_call_lookup(target); });
        case JalResolutionResult::NoMatch:
        default:
            report(diagnostics, "No function found for jal target: 0x{:08X}\n", target);
            return false;
    }
}

// Emits one instruction: first any hook, then the cases that need control flow or special
// registers, and the rest through the operation tables. The two output flags tell the walk how to
// treat the next instruction, which is this one's delay slot. A false result abandons the whole
// function.
template <typename G>
bool FunctionTranslator<G>::process_instruction(std::size_t index, bool indent_slot, bool emit_link_branch,
                                                int link_index, std::size_t reloc_index, bool& needs_link_branch,
                                                bool& is_branch_likely) {
    needs_link_branch = false;
    is_branch_likely = false;
    const mips::Instruction& instr = instructions[index];
    const std::uint32_t vram = instr.vram();

    // Hooks are keyed by instruction index, not by address. A hook on a delay slot instruction is
    // written with both copies of that instruction.
    const auto hook = func.function_hooks.find(std::int32_t(index));
    if (hook != func.function_hooks.end()) fmt::print(out, "    {}\n", hook->second);
    indent();
    if (gen.wants_comments()) gen.emit_comment(fmt::format("0x{:08X}: {}", vram, instr.text(true)));

    const RelocFacts facts = reloc_facts(reloc_index, vram);
    if (indent_slot) indent();

    I id = instr.id();
    // As addiu, the register receives the address of the table entry and not its contents. The
    // later jr becomes a switch over the table, so the loaded target is not needed.
    if (jtbl_lw_instructions.contains(vram)) id = I::addiu;
    const int rd = instr.rd(), rs = instr.rs(), rt = instr.rt();

    auto fail_unhandled_branch = [&](std::uint32_t target) {
        report(diagnostics, "Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", name, vram, target);
        return false;
    };

    bool handled = true;
    switch (id) {
        case I::j:
        case I::b: {
            const std::uint32_t target = instr.branch_target();
            // A jump to its own address is an endless idle loop, so it becomes a pause instead of
            // a goto, and its delay slot is not emitted here.
            if (target == vram) {
                indent();
                gen.emit_pause_self();
            } else if (inside(target)) {
                if (!process_delay_slot(index, false, link_index, reloc_index)) return false;
                indent();
                // run() has placed this label, since it collects the in-range targets of branches
                // and of j before the walk begins.
                gen.emit_goto(fmt::format("L_{:08X}", target));
            } else if (context.functions_by_vram.contains(target)) {
                report(diagnostics, "[Info] Tail call in {} to 0x{:08X}\n", name, target);
                // A jump to another function leaves the guest return address untouched, so the
                // callee returns straight to our caller. A call followed by a return has the same
                // effect.
                if (!process_call(index, target, true, false, link_index, reloc_index, facts, needs_link_branch)) {
                    return false;
                }
                indent();
                gen.emit_return(context, function_index);
            } else {
                return fail_unhandled_branch(target);
            }
            break;
        }
        case I::jal:
            // A wrapper replaces the callee for the call at this index and bypasses relocation and
            // address resolution. It receives the call's own address and the encoded target.
            if (const auto wrapper = func.call_wrappers.find(std::int32_t(index)); wrapper != func.call_wrappers.end()) {
                needs_link_branch = true;
                if (!process_delay_slot(index, false, link_index, reloc_index)) return false;
                indent();
                fmt::print(out, "{}(rdram, ctx, 0x{:08X}u, 0x{:08X}u);\n", wrapper->second, vram,
                           instr.branch_target());
                indent();
                gen.emit_goto(fmt::format("after_{}", link_index));
                break;
            }
            if (!process_call(index, instr.branch_target(), false, false, link_index, reloc_index, facts,
                              needs_link_branch)) {
                return false;
            }
            break;
        case I::jr:
            // Register 31 holds the return address, so this is a plain function return. Other
            // registers mean a jump table or an indirect tail call.
            if (rs == 31) {
                if (!process_delay_slot(index, false, link_index, reloc_index)) return false;
                indent();
                gen.emit_return(context, function_index);
            } else if (const auto table = std::find_if(stats.jump_tables.begin(), stats.jump_tables.end(),
                                                       [vram](const JumpTable& t) { return t.jr_vram == vram; });
                       table != stats.jump_tables.end()) {
                if (!process_delay_slot(index, false, link_index, reloc_index)) return false;
                indent();
                gen.emit_switch(context, *table, rs);
                // The case number is the position in the table: with entries 0x80001010 and
                // 0x80001030, case 0 goes to L_80001010 and case 1 to L_80001030. A value with no
                // entry ends in the switch error.
                for (std::size_t i = 0; i < table->entries.size(); i++) {
                    indent();
                    indent();
                    gen.emit_case(int(i), fmt::format("L_{:08X}", table->entries[i]));
                }
                indent();
                indent();
                gen.emit_switch_error(vram, table->vram);
                indent();
                gen.emit_switch_close();
            } else {
                report(diagnostics, "[Info] Indirect tail call in {}\n", name);
                if (!process_delay_slot(index, false, link_index, reloc_index)) return false;
                indent();
                gen.emit_function_call_by_register(rs);
                indent();
                gen.emit_return(context, function_index);
            }
            break;
        case I::jalr:
            // The return point is expressed as a jump to after_N, not as a value in a register, so
            // a link register other than 31 is refused.
            if (rd != 31) {
                report(diagnostics, "Invalid return address reg for jalr: f{}\n", rd);
                return false;
            }
            needs_link_branch = true;
            if (!process_delay_slot(index, false, link_index, reloc_index)) return false;
            indent();
            if (const auto wrapper = func.call_wrappers.find(std::int32_t(index)); wrapper != func.call_wrappers.end()) {
                // Register 0 reads as zero on MIPS, so a literal is passed for it instead of a
                // context field.
                const std::string callee = rs == 0 ? std::string("0u") : fmt::format("(uint32_t)ctx->r{}", rs);
                fmt::print(out, "{}(rdram, ctx, 0x{:08X}u, {});\n", wrapper->second, vram, callee);
            } else {
                gen.emit_function_call_by_register(rs);
            }
            indent();
            gen.emit_goto(fmt::format("after_{}", link_index));
            break;
        case I::add:
        case I::addu:
            // If this add forms a jump table address, the table's addend register is recorded
            // before the add is emitted, since the add may overwrite it. The add itself still has
            // to be translated, hence handled is cleared.
            for (const auto& table : stats.jump_tables) {
                if (table.addu_vram == vram) {
                    indent();
                    gen.emit_jtbl_addend_declaration(table, int(table.addend_reg));
                    break;
                }
            }
            handled = false;  // translated through the tables below
            break;
        case I::mult: case I::multu: case I::div: case I::divu:
        case I::dmult: case I::dmultu: case I::ddiv: case I::ddivu:
            indent();
            gen.emit_muldiv(id, rs, rt);
            break;
        case I::syscall:
            indent();
            gen.emit_syscall(vram);
            indent();
            // The generated function ends at a syscall, so the text that follows is reached only
            // through a label.
            gen.emit_return(context, function_index);
            break;
        case I::break_:
            indent();
            gen.emit_do_break(vram);
            break;
        case I::nop:
            out << "\n";
            break;
        case I::mfc0:
        case I::mtc0:
            // Register 12 is the status register, the one coprocessor 0 register that the
            // generator calls used here cover.
            if (instr.cop0_reg() != 12) {
                if (id == I::mfc0) report(diagnostics, "Unhandled cop0 register in mfc0: {}\n", instr.cop0_reg());
                else report(diagnostics, "Unhandled cop0 register in mtc0: {}\n", instr.cop0_reg());
                return false;
            }
            indent();
            id == I::mfc0 ? gen.emit_cop0_status_read(rt) : gen.emit_cop0_status_write(rt);
            break;
        case I::cfc1:
        case I::ctc1:
            if (instr.fcr() != 31) {
                if (id == I::cfc1) report(diagnostics, "Invalid FP control register for cfc1: {}\n", instr.fcr());
                else report(diagnostics, "Invalid FP control register for ctc1: {}\n", instr.fcr());
                return false;
            }
            indent();
            id == I::cfc1 ? gen.emit_cop1_cs_read(rt) : gen.emit_cop1_cs_write(rt);
            break;
        default:
            handled = false;
            break;
    }

    if (!handled) {
        // The halves of an address come from the target section's entry in a
        // table of section addresses; an import or an event has no entry there.
        if ((facts.type == 5 || facts.type == 6) &&
            (facts.section == SectionImport || facts.section == SectionEvent)) {
            report(diagnostics, "Reloc type {} at 0x{:08X} in {} targets an import or event, which has no address\n",
                   facts.type, vram, name);
            return false;
        }
        // Relocation data travels with the operand fields, so the generator can replace an
        // immediate with a relocated address half. A type of 0 makes it use the immediate as
        // encoded.
        InstructionContext ictx = instruction_fields(instr);
        ictx.reloc_type = facts.type;
        ictx.reloc_section_index = facts.section;
        ictx.reloc_target_section_offset = facts.offset;
        // Tagging needs both a surviving reference symbol and the caller's request. A fixed
        // reference that reloc_facts reset is therefore not tagged.
        ictx.reloc_tag_as_reference = facts.reference_symbol_index != -1 && tag_reference_relocs;

        // Writes register checks ahead of an operation. The output takes part in the FR check, but
        // NaN checks cover inputs alone, because the output has no meaningful value yet. NaN
        // checks get a line of their own, so the indent is written again after them.
        auto checks = [&](bool check_fr, bool check_nan, std::initializer_list<Operand> fr_operands,
                          std::initializer_list<Operand> nan_operands) {
            indent();
            if (check_fr) {
                for (Operand o : fr_operands) {
                    if (is_float_operand(o)) gen.emit_check_fr(float_register(o, ictx));
                }
            }
            if (check_nan) {
                for (Operand o : nan_operands) {
                    bool is_double = false;
                    if (nan_checked(o, is_double)) gen.emit_check_nan(float_register(o, ictx), is_double);
                }
                out << "\n";
                indent();
            }
        };

        if (const auto b = binary_ops.find(id); b != binary_ops.end()) {
            const BinaryOp& op = b->second;
            checks(op.check_fr, op.check_nan, {op.output, op.operands.operands[0], op.operands.operands[1]},
                   {op.operands.operands[0], op.operands.operands[1]});
            gen.process_binary_op(op, ictx);
        } else if (const auto u = unary_ops.find(id); u != unary_ops.end()) {
            const UnaryOp& op = u->second;
            checks(op.check_fr, op.check_nan, {op.output, op.input}, {op.input});
            gen.process_unary_op(op, ictx);
        } else if (const auto c = conditional_branch_ops.find(id); c != conditional_branch_ops.end()) {
            const ConditionalBranchOp& op = c->second;
            const std::uint32_t target = instr.branch_target();
            indent();
            // The condition is evaluated before the delay slot, as on hardware, so a slot that
            // overwrites a compared register does not change the decision. The slot copy inside
            // this block serves the taken path, and the untaken path falls through to the one at
            // the slot's own address.
            gen.emit_branch_condition(op, ictx);
            indent();
            if (!op.link) {
                if (!inside(target)) {
                    if (!context.functions_by_vram.contains(target)) {
                        // A jump to a label that is never placed would not compile.
                        return fail_unhandled_branch(target);
                    }
                    report(diagnostics, "Tail call in {} to 0x{:08X}\n", name, target);
                    if (!process_call(index, target, true, true, link_index, reloc_index, facts,
                                      needs_link_branch)) {
                        return false;
                    }
                    indent();
                    gen.emit_return(context, function_index);
                } else {
                    if (!process_delay_slot(index, true, link_index, reloc_index)) return false;
                    indent();
                    indent();
                    gen.emit_goto(fmt::format("L_{:08X}", target));
                }
            } else if (!process_call(index, target, false, false, link_index, reloc_index, facts,
                                     needs_link_branch)) {
                return false;
            }
            indent();
            gen.emit_branch_close();
            // Set after the calls above, so the walk sees this branch's own kind. A likely branch
            // runs its slot only when taken.
            is_branch_likely = op.likely;
        } else if (const auto s = store_ops.find(id); s != store_ops.end()) {
            indent();
            // This store reads a double from a float register, so it needs the register check that
            // the other stores do without.
            if (s->second.type == StoreOpType::SDC1) gen.emit_check_fr(ictx.ft);
            gen.process_store_op(s->second, ictx);
        } else {
            report(diagnostics, "Unhandled instruction: {}\n", instr.mnemonic());
            return false;
        }
    }

    // This instruction is the delay slot of the preceding call and has already run before it.
    // Placing the label after it lets the returning call resume at the instruction that follows.
    if (emit_link_branch) {
        indent();
        gen.emit_label(fmt::format("after_{}", link_index));
    }
    return true;
}

// Runs in fixed stages: decode, analyse, collect labels, then emit. The labels must be complete
// before the walk starts, since a backward branch needs one at an address that has already been
// written by the time the branch is seen.
template <typename G>
bool FunctionTranslator<G>::run() {
    gen.emit_function_start(name, function_index);
    if (context.trace_mode) out << "    TRACE_ENTRY()\n";
    // A stub gets an empty body and leaves before the section check, so it needs neither a valid
    // section nor decodable words.
    if (func.stubbed) {
        gen.emit_function_end();
        return true;
    }
    if (func.section_index >= context.sections.size()) {
        report(diagnostics, "Failed to analyze {}\n", name);
        out.clear();
        return false;
    }
    // Key -1 is no instruction index and stands for the function entry, so this text runs once,
    // ahead of the first label.
    const auto hook = func.function_hooks.find(-1);
    if (hook != func.function_hooks.end()) fmt::print(out, "    {}\n", hook->second);

    // Labels go only where an instruction of this function starts.
    std::set<std::uint32_t> branch_labels;
    instructions.reserve(func.words.size());
    for (std::size_t i = 0; i < func.words.size(); i++) {
        instructions.emplace_back(guest_word(func.words[i]), func.vram + 4 * std::uint32_t(i));
        const auto& instr = instructions.back();
        // Targets outside the function are left out here; process_instruction turns them into tail
        // calls or errors.
        if ((instr.is_branch() || instr.id() == I::j) && inside(instr.branch_target())) {
            branch_labels.insert(instr.branch_target());
        }
    }
    if (!analyze_function(context, func, instructions, stats, diagnostics)) {
        report(diagnostics, "Failed to analyze {}\n", name);
        out.clear();
        return false;
    }
    for (const auto& table : stats.jump_tables) {
        jtbl_lw_instructions.insert(table.lw_vram);
        for (std::uint32_t entry : table.entries) {
            // Instructions start at multiples of 4, so an entry such as 0x80001002 would never
            // match an address in the walk, and the single label iterator below would stop there
            // and hold back the labels after it.
            if (entry % 4 != 0) {
                report(diagnostics, "Jump table at 0x{:08X} in {} has an entry 0x{:08X} that is not an instruction\n",
                       table.vram, name, entry);
                out.clear();
                return false;
            }
            branch_labels.insert(entry);
        }
    }

    // The set is sorted and the walk goes upward in address, so one iterator moving in step is
    // enough to find each label.
    auto label = branch_labels.begin();
    // Moves forward with the walk and stops at the last record, even once that is behind the
    // current address. reloc_facts compares addresses exactly, so a stale record is ignored.
    std::size_t reloc_index = 0;
    bool needs_link_branch = false, in_likely_delay_slot = false;
    int num_link_branches = 0, num_likely_branches = 0;
    const auto& section_relocs = relocs();
    for (std::size_t i = 0; i < instructions.size(); i++) {
        const std::uint32_t vram = instructions[i].vram();
        // Both flags describe the previous instruction. They are copied here because
        // process_instruction overwrites the originals with the state for the next one.
        const bool had_link_branch = needs_link_branch;
        const bool prev_likely = in_likely_delay_slot;
        // Reached when a likely branch was not taken, since the taken path has already left. The
        // goto stands before the slot's own label, so a jump from elsewhere to that label still
        // runs the slot.
        if (prev_likely) gen.emit_goto(fmt::format("skip_{}", num_likely_branches));
        if (label != branch_labels.end() && *label == vram) {
            gen.emit_label(fmt::format("L_{:08X}", vram));
            ++label;
        }
        while (reloc_index + 1 < section_relocs.size() && section_relocs[reloc_index].address < vram) reloc_index++;
        if (!process_instruction(i, false, had_link_branch, num_link_branches, reloc_index, needs_link_branch,
                                 in_likely_delay_slot)) {
            report(diagnostics, "Error in recompiling {}, clearing output file\n", name);
            out.clear();
            return false;
        }
        // The counter moves on after its label is written, so the goto above and this label share
        // one number.
        if (prev_likely) {
            indent();
            gen.emit_label(fmt::format("skip_{}", num_likely_branches));
            num_likely_branches++;
        }
        // A call and its slot must share one number. If a call at index 5 jumps to after_2, index
        // 6 writes that label, and the count then becomes 3.
        num_link_branches += had_link_branch ? 1 : 0;
    }
    gen.emit_function_end();
    return true;
}

}  // namespace

// An unnamed function gets a name from its index, so index 7 becomes mod_func_7 and unnamed
// functions stay distinct from each other.
std::string function_name(const Context& context, std::size_t function_index) {
    const Function& func = context.functions[function_index];
    if (!func.name.empty()) return func.name;
    return fmt::format("mod_func_{}", function_index);
}

// Finds the callee for a call target seen from one section. function_index is written only when
// the result is Match. A function in the same section wins at once, then the section's own address
// range decides, and functions elsewhere come last.
JalResolutionResult resolve_jal(const Context& context, std::size_t section_index, std::uint32_t target,
                                std::size_t& function_index) {
    if (context.use_lookup_for_all_function_calls) return JalResolutionResult::Ambiguous;
    bool in_section = false;
    if (section_index < context.sections.size()) {
        const Section& section = context.sections[section_index];
        // The end is exclusive: a section at 0x80001000 of size 0x200 does not contain 0x80001200.
        in_section = target >= section.ram_addr && target < section.ram_addr + section.size;
    }
    const auto found = context.functions_by_vram.find(target);
    std::vector<std::size_t> candidates;
    if (found != context.functions_by_vram.end()) {
        for (std::size_t index : found->second) {
            const Function& f = context.functions[index];
            // A function without words has no body to call and is passed over, unless its address
            // lies in 0x8F000000 to 0x8FFFFFFF.
            if (f.words.empty() && (f.vram < 0x8F000000u || f.vram > 0x8FFFFFFFu)) continue;
            if (f.section_index == section_index) {
                function_index = index;
                return JalResolutionResult::Match;
            }
            // A relocatable section may be loaded elsewhere, so an equal address there does not
            // show that this function is the callee.
            if (f.section_index < context.sections.size() && context.sections[f.section_index].relocatable) continue;
            candidates.push_back(index);
        }
    }
    // The target belongs to this section but no usable function starts there, so one has to be
    // created. This is tested before the candidates, so a function of another section at the same
    // address is not called by mistake.
    if (in_section) return JalResolutionResult::CreateStatic;
    if (candidates.size() == 1) {
        function_index = candidates[0];
        return JalResolutionResult::Match;
    }
    // Two or more candidates share the address, and which one is loaded is known only at run time,
    // so the caller falls back to a lookup.
    return candidates.empty() ? JalResolutionResult::NoMatch : JalResolutionResult::Ambiguous;
}

// Uses a generator supplied by the caller. The translator also writes indents, hooks and wrapper
// calls straight to output_file, so a generator that emits text must write to that same stream for
// the pieces to land in order.
bool recompile_function_custom(const Generator& generator, const Context& context, std::size_t function_index,
                               std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                               bool tag_reference_relocs, const Diagnostics& diagnostics) {
    if (function_index >= context.functions.size()) return false;
    FunctionTranslator<Generator> translator(generator, context, function_index, output_file, static_funcs_out,
                                             tag_reference_relocs, diagnostics);
    return translator.run();
}

bool recompile_function(const Context& context, std::size_t function_index, std::ostream& output_file,
                        std::vector<std::vector<std::uint32_t>>& static_funcs_out, bool tag_reference_relocs,
                        const Diagnostics& diagnostics) {
    if (function_index >= context.functions.size()) return false;
    // Built on the same stream the translator writes to, which keeps both kinds of output
    // interleaved correctly. It is declared first because the translator holds a reference to it.
    const CGenerator generator(output_file);
    FunctionTranslator<CGenerator> translator(generator, context, function_index, output_file, static_funcs_out,
                                              tag_reference_relocs, diagnostics);
    return translator.run();
}

}  // namespace recompiler
