// The live generator's frame, control flow and calls: function entry and
// return, labels, branches and switches, calls within the module, to the
// runtime and to symbols linked later, and the finished module.
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "guest/fatal.hpp"
#include "live_emitter.hpp"
#include "recompiler/live_generator.hpp"
#include "recompiler/recompilation.hpp"
#include "report.hpp"

namespace recompiler {

using namespace live;

namespace {

// A call left at its placeholder: report which one through the runtime's
// fatal path, which runs no static destructors (other host threads may still
// be running guest code).
[[noreturn]] void unresolved_call(std::uint8_t*, guest_context*, LiveCallCell* cell) {
    // Entered from generated code in place of the real target. The first two arguments are those
    // of a translated function; the third is the cell that the call site leaves in rdx.
    char line[128];
    if (cell->is_import) {
        std::snprintf(line, sizeof line, "Live-generated code called import %zu, which was never linked\n",
                      cell->index);
    } else {
        std::snprintf(line, sizeof line,
                      "Live-generated code called section %zu offset 0x%08X, which was never linked\n", cell->index,
                      cell->offset);
    }
    runtime::fatal_stdout_exit(line);
}

}  // namespace

LiveGenerator::LiveGenerator(std::size_t num_funcs, const LiveGeneratorInputs& inputs_)
    : inputs(inputs_), context(std::make_unique<LiveGeneratorContext>(errored)) {
    // All labels exist before any function is emitted, so a call may refer to a function that
    // comes later. `function_started` records which labels were really bound.
    context->function_labels.reserve(num_funcs);
    for (std::size_t i = 0; i < num_funcs; i++) context->function_labels.push_back(context->a.newLabel());
    context->function_started.assign(num_funcs, false);
}

LiveGenerator::~LiveGenerator() = default;

void LiveGenerator::emit_function_start(const std::string& function_name, std::size_t func_index) const {
    EMIT;
    auto& cx = *context;
    cx.function_name = function_name;
    cx.homes = RegisterHomes{};
    // The plan counts only for the function it was made for and is dropped either way, so it
    // cannot reach a later function with other register use.
    if (cx.planned_homes && cx.planned_homes->first == func_index) cx.homes = cx.planned_homes->second;
    cx.planned_homes.reset();
    if (func_index >= cx.function_labels.size()) {
        errored = true;
        return;
    }
    a.align(asmjit::AlignMode::kCode, 16);
    a.bind(cx.function_labels[func_index]);
    cx.function_started[func_index] = true;
    a.push(x86::rbx);
    a.push(x86::rbp);
    a.push(x86::r12);
    a.push(x86::r13);
    a.push(x86::r14);
    a.push(x86::r15);
    // The return address and six pushes take 56 bytes; these 8 make it 64, which keeps the stack
    // 16-byte aligned at calls.
    a.sub(x86::rsp, 8);
    // Writing eax zero-extends, so rax is +0x80000000. As a displacement the same bits would be
    // sign-extended and subtract instead.
    a.mov(x86::eax, asmjit::imm(0x80000000u));
    a.lea(mem_base, x86::ptr(x86::rdi, x86::rax));
    a.mov(ctx_reg, x86::rsi);
    // Runs before the homes are loaded: ctx is still current, the hook's call cannot destroy a
    // home, and changes it makes to ctx are picked up by the load.
    e.run_hook(inputs.entry_hooks, func_index);
    e.load_homes();
}

void LiveGenerator::emit_return(const Context&, std::size_t func_index) const {
    EMIT;
    // The return hook and the caller both read ctx, so the written homes go there first. Nothing
    // is reloaded, since the epilogue follows at once.
    e.write_back();
    e.run_hook(inputs.return_hooks, func_index);
    emit_epilogue(a);
}

void LiveGenerator::emit_function_end() const {
    EMIT;
    auto& cx = *context;
    // A body that runs off its end returns, as the translated C does, instead
    // of running into the next function of the buffer.
    e.write_back();
    emit_epilogue(a);
    // From here no function is open. Range checks still to be emitted keep their own copy of the
    // homes.
    cx.homes = RegisterHomes{};
    for (auto& [name, label] : cx.labels) {
        if (!label.second) {
            // A goto whose label never came; keep the assembler consistent.
            errored = true;
            a.bind(label.first);
        }
    }
    // Case labels may be placed after the switch that uses them, so names are looked up only at
    // the end of the function. Their addresses are not known before `finish`, which fills the
    // tables from these labels.
    for (auto& sw : cx.switches) {
        std::vector<asmjit::Label> resolved;
        for (const auto& name : sw.case_labels) {
            const auto it = cx.labels.find(name);
            if (it == cx.labels.end() || !it->second.second) {
                errored = true;
                break;
            }
            resolved.push_back(it->second.first);
        }
        // A switch with a missing label stopped early and has a shorter list; it is not queued,
        // and the module is already refused.
        if (resolved.size() == sw.case_labels.size()) cx.pending_tables.emplace_back(std::move(resolved), sw.table);
    }
    // Label names belong to one function; a leftover would bind the next function's gotos to this
    // one's code.
    cx.labels.clear();
    cx.switches.clear();
    // A conditional block left open still has a jump to its end label, so the label is bound to
    // keep the assembler consistent while the module is refused.
    if (cx.open_block) {
        errored = true;
        a.bind(*cx.open_block);
        cx.open_block.reset();
    }
}

void LiveGenerator::emit_label(const std::string& label_name) const {
    EMIT;
    auto& entry = context->labels[label_name];
    // Whichever comes first, the goto or the label, creates the entry, so forward and backward
    // jumps share one label.
    if (!entry.first.isValid()) entry.first = a.newLabel();
    if (entry.second) return;  // the first label of a name stays
    a.bind(entry.first);
    entry.second = true;
}

void LiveGenerator::emit_goto(const std::string& target) const {
    EMIT;
    auto& entry = context->labels[target];
    if (!entry.first.isValid()) entry.first = a.newLabel();
    a.jmp(entry.first);
}

// Emits the opposite condition as a jump over the block that follows: for Equal it is a jump when
// not equal. The block stays open until `emit_branch_close` binds its end, and only one can be
// open at a time.
void LiveGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& c) const {
    EMIT;
    auto& cx = *context;
    const O oa = op.operands.operands[0], ob = op.operands.operands[1];
    const U ta = op.operands.operand_operations[0], tb = op.operands.operand_operations[1];
    // Only whole 64-bit comparisons are handled, signed when the first operand is converted to S64
    // and unsigned otherwise. Other conversions, word views and relocated operands refuse the
    // module.
    if (cx.open_block || (ta != U::None && ta != U::ToS64) || tb != U::None || is_word_view(oa) ||
        is_word_view(ob) || c.reloc_type != 0) {
        errored = true;
        return;
    }
    const bool is_signed = ta == U::ToS64;
    x86::CondCode skip;
    switch (op.comparison) {
        case B::Equal: skip = x86::CondCode::kNE; break;
        case B::NotEqual: skip = x86::CondCode::kE; break;
        case B::Less: skip = is_signed ? x86::CondCode::kGE : x86::CondCode::kAE; break;
        case B::LessEq: skip = is_signed ? x86::CondCode::kG : x86::CondCode::kA; break;
        case B::Greater: skip = is_signed ? x86::CondCode::kLE : x86::CondCode::kBE; break;
        case B::GreaterEq: skip = is_signed ? x86::CondCode::kL : x86::CondCode::kB; break;
        default: errored = true; return;
    }
    // An operand in a register: its home, or the scratch register loaded.
    const auto operand = [&](O o, const x86::Gp& scratch) {
        if (const auto h = e.gpr_home(gpr_number(o, c))) return *h;
        e.load_int(scratch, o, c, x86::rdx);
        return scratch;
    };
    // A general register that lives in ctx is compared in place.
    const auto in_ctx = [&](O o) { return gpr_number(o, c) > 0 && !e.gpr_home(gpr_number(o, c)); };
    // Comparison with zero needs no second register. `test` sets the flags as a compare with 0
    // would, carry and overflow clear, so the signed and unsigned conditions both still hold.
    if (ob == O::Zero || gpr_number(ob, c) == 0) {
        if (in_ctx(oa)) {
            a.cmp(gpr_slot(gpr_number(oa, c)), 0);
        } else {
            const x86::Gp ra = operand(oa, x86::rax);
            a.test(ra, ra);
        }
    } else if (in_ctx(ob)) {
        // At most one side of a compare can be in memory. If both registers live in ctx, the first
        // is loaded into rax and the second is compared in place.
        a.cmp(operand(oa, x86::rax), gpr_slot(gpr_number(ob, c)));
    } else if (in_ctx(oa)) {
        // The first operand stays on the left even when it is the one in memory; swapping them
        // would reverse the ordered conditions in `skip`.
        a.cmp(gpr_slot(gpr_number(oa, c)), operand(ob, x86::rcx));
    } else {
        a.cmp(operand(oa, x86::rax), operand(ob, x86::rcx));
    }
    const asmjit::Label after = a.newLabel();
    a.j(skip, after);
    cx.open_block = after;
}

void LiveGenerator::emit_branch_close() const {
    EMIT;
    auto& cx = *context;
    if (!cx.open_block) {
        errored = true;
        return;
    }
    a.bind(*cx.open_block);
    cx.open_block.reset();
}

// Jumps through a host table that parallels the guest's: the offset of the register's address
// within the guest table selects the host pointer. With the table at 0x80100000 and the register
// at 0x80100008, the offset 8 doubles to 16, the third pointer. The host table stays empty until
// `finish` knows the label addresses.
void LiveGenerator::emit_switch(const Context& ctx, const JumpTable& jtbl, int reg) const {
    EMIT;
    auto& cx = *context;
    SwitchRecord record;
    for (std::uint32_t entry : jtbl.entries) record.case_labels.push_back(fmt::format("L_{:08X}", entry));
    // The address of this array is built into the code, so the array must not move; later only its
    // ownership passes to the output. An empty table still gets one element.
    cx.tables.push_back(std::make_unique<void*[]>(jtbl.entries.size() == 0 ? 1 : jtbl.entries.size()));
    record.table = cx.tables.back().get();
    cx.switches.push_back(std::move(record));

    // rcx = the table's guest address now.
    const bool relocatable = jtbl.section_index < ctx.sections.size() && ctx.sections[jtbl.section_index].relocatable;
    if (relocatable) {
        std::size_t s = jtbl.section_index;
        // When a mapping is given, the section's own index is translated into its index in the
        // runtime's address table; an index outside the mapping refuses the module.
        if (!inputs.section_address_indices.empty()) {
            if (s >= inputs.section_address_indices.size()) {
                errored = true;
                return;
            }
            s = inputs.section_address_indices[s];
        }
        if (inputs.local_section_addresses == nullptr) {
            errored = true;
            return;
        }
        a.mov(x86::rcx, asmjit::imm(reinterpret_cast<std::uint64_t>(inputs.local_section_addresses + s)));
        a.movsxd(x86::rcx, x86::dword_ptr(x86::rcx));
        // The table's offset within its section, added to the section address read at run time.
        const std::uint32_t delta = jtbl.vram - ctx.sections[jtbl.section_index].ram_addr;
        if (delta != 0) a.add(x86::rcx, asmjit::imm(std::int32_t(delta)));
    } else {
        a.mov(x86::rcx, asmjit::imm(std::int64_t(std::int32_t(jtbl.vram))));
    }
    e.load_gpr(x86::rax, reg);
    a.sub(x86::rax, x86::rcx);
    // Keeps a copy of the homes, because the check is emitted in `finish`, when `cx.homes` no
    // longer describes this function.
    RangeCheck check{jtbl.jr_vram, jtbl.vram, cx.function_name, a.newLabel(), cx.homes};
    a.mov(x86::rcx, asmjit::imm(std::uint64_t(jtbl.entries.size()) * 4));
    a.cmp(x86::rax, x86::rcx);
    // The compare is unsigned, so an address below the table, whose difference wraps to a huge
    // value, fails as well. With 3 entries the limit is 12 bytes.
    a.jae(check.label);
    cx.range_checks.push_back(std::move(check));
    // Guest entries are 4 bytes and host pointers 8, so the byte offset doubles.
    a.shl(x86::rax, 1);
    a.mov(x86::rcx, asmjit::imm(reinterpret_cast<std::uint64_t>(cx.switches.back().table)));
    a.jmp(x86::qword_ptr(x86::rcx, x86::rax));
}

// `emit_switch` already emits the whole dispatch and `finish` the range error, so the switch
// callbacks from here to `emit_switch_close` have nothing to add.
void LiveGenerator::emit_jtbl_addend_declaration(const JumpTable&, int) const {}
void LiveGenerator::emit_case(int, const std::string&) const {}
void LiveGenerator::emit_switch_error(std::uint32_t, std::uint32_t) const {}
void LiveGenerator::emit_switch_close() const {}
void LiveGenerator::emit_check_fr(int) const {}
void LiveGenerator::emit_check_nan(int, bool) const {}
void LiveGenerator::emit_comment(const std::string&) const {}

void LiveGenerator::emit_function_call_lookup(std::uint32_t addr) const {
    EMIT;
    e.call_looked_up([&] { a.mov(x86::edi, asmjit::imm(addr)); });
}

void LiveGenerator::emit_function_call_by_register(int reg) const {
    EMIT;
    // Read after the homes were written back but before the call, so a homed register still has
    // its value.
    e.call_looked_up([&] { e.load_gpr32(x86::rdi, reg, false); });
}

void LiveGenerator::emit_function_call(const Context&, std::size_t function_index) const {
    EMIT;
    auto& cx = *context;
    if (function_index >= cx.function_labels.size()) {
        errored = true;
        return;
    }
    e.write_back();
    e.set_call_args();
    a.call(cx.function_labels[function_index]);
    e.load_homes();
    // The target may not have been emitted yet; `finish` goes through this list and refuses the
    // module if one never was. The bounds check above keeps these indices valid there.
    cx.called_functions.push_back(function_index);
}

// Calls through a cell of its own, so linking later means storing a pointer and leaves the code
// alone. Until then the cell leads to `unresolved_call`, which reports it and ends the program.
void LiveGenerator::emit_function_call_reference_symbol(const Context&, std::uint16_t section_index,
                                                        std::size_t symbol_index,
                                                        std::uint32_t target_section_offset) const {
    EMIT;
    auto& cx = *context;
    auto cell = std::make_unique<LiveCallCell>();
    cell->target = reinterpret_cast<void*>(&unresolved_call);
    cell->is_import = section_index == SectionImport;
    // For an import the index is that of the symbol, otherwise that of the section, with the
    // offset telling the target within it.
    cell->index = cell->is_import ? symbol_index : section_index;
    cell->offset = target_section_offset;
    e.write_back();
    e.set_call_args();
    // The placeholder learns its cell through the third argument.
    a.mov(x86::rdx, asmjit::imm(reinterpret_cast<std::uint64_t>(cell.get())));
    PendingCall call{a.newLabel(), cell.get()};
    a.bind(call.site);
    // Reads the target from the start of the cell, so `target` has to remain the first member of
    // `LiveCallCell`.
    a.call(x86::qword_ptr(x86::rdx));
    e.load_homes();
    if (cell->is_import) cx.import_calls.emplace(symbol_index, call);
    else cx.reference_calls.push_back({ReferenceSymbolJumpDetails{section_index, target_section_offset}, call});
    // Only the owning pointer moves; the cell stays at the address built into the code and kept in
    // `call`.
    cx.cells.push_back(std::move(cell));
}

// Refuses the whole module: with `errored` set, `finish` returns an empty output.
void LiveGenerator::emit_named_function_call(const std::string&) const { errored = true; }

void LiveGenerator::emit_syscall(std::uint32_t instr_vram) const {
    EMIT;
    if (inputs.syscall_handler == nullptr) {
        report(inputs.diagnostics, "syscall at 0x{:08X} in {} cannot be recompiled: no system call handler is set\n",
               instr_vram, context->function_name);
        errored = true;
        return;
    }
    e.call_host(inputs.syscall_handler, [&] {
        e.set_call_args();
        a.mov(x86::edx, asmjit::imm(instr_vram));
    });
}

void LiveGenerator::emit_do_break(std::uint32_t instr_vram) const {
    EMIT;
    e.call_host(inputs.do_break, [&] { a.mov(x86::edi, asmjit::imm(instr_vram)); });
}

void LiveGenerator::emit_pause_self() const {
    EMIT;
    e.call_host(inputs.pause_self, [&] { e.set_rdram(x86::rdi); });
}

void LiveGenerator::emit_trigger_event(std::uint32_t event_index) const {
    EMIT;
    e.call_host(inputs.trigger_event, [&] {
        e.set_call_args();
        // The module's event numbers are shifted by its base while emitting: event 3 with base 10
        // passes 13.
        a.mov(x86::edx, asmjit::imm(event_index + inputs.base_event_index));
    });
}

void LiveGenerator::emit_cop0_status_write(int reg) const {
    EMIT;
    e.call_host(inputs.cop0_status_write, [&] {
        // The guest register may have its home in rsi, so its value is taken before rsi receives
        // the second argument.
        e.load_gpr(x86::rdx, reg);
        a.mov(x86::rdi, ctx_reg);
        a.mov(x86::rsi, x86::rdx);
    });
}

void LiveGenerator::emit_cop0_status_read(int reg) const {
    EMIT;
    if (reg == 0) return;
    // The result is stored after `call_host` has reloaded the homes; stored earlier, it would be
    // overwritten by the old slot value. rax survives the reload because it is not a home.
    if (e.call_host(inputs.cop0_status_read, [&] { a.mov(x86::rdi, ctx_reg); })) e.store_gpr(reg, x86::rax);
}

void LiveGenerator::emit_cop1_cs_write(int reg) const {
    EMIT;
    e.call_host(&set_cop1_cs, [&] { e.load_gpr(x86::rdi, reg); });
}

void LiveGenerator::emit_cop1_cs_read(int reg) const {
    EMIT;
    if (reg == 0) return;
    e.call_host(&get_cop1_cs, [] {});
    // The status is a 32-bit value, and a guest register holds such values sign-extended.
    a.movsxd(x86::rax, x86::eax);
    e.store_gpr(reg, x86::rax);
}

// Completes the module: emits the pending range checks, places the code, then turns labels into
// addresses for functions, call sites and switch tables. It works once; success and failure both
// drop the context, and a later call returns an empty output.
LiveGeneratorOutput LiveGenerator::finish() {
    LiveGeneratorOutput out;
    if (!context) return out;  // already finished
    auto& cx = *context;
    x86::Assembler& a = cx.a;
    const auto fail = [&] {
        context.reset();
        errored = false;
        return LiveGeneratorOutput{};
    };
    if (errored) return fail();
    // A function that was called but never started has an unbound label, so the call would have no
    // destination.
    for (std::size_t i : cx.called_functions) {
        if (!cx.function_started[i]) return fail();
    }
    if (!cx.range_checks.empty()) {
        if (inputs.switch_error == nullptr) return fail();
        // The failed range checks of all functions share one way out, which works because every
        // function has the same frame.
        const asmjit::Label exit = a.newLabel();
        for (auto& check : cx.range_checks) {
            a.bind(check.label);
            // Uses the homes of the function that holds the switch, so ctx is up to date when the
            // error is raised.
            Emit{a, inputs, errored, check.homes}.write_back();
            auto copy = std::make_unique<char[]>(check.function_name.size() + 1);
            std::memcpy(copy.get(), check.function_name.c_str(), check.function_name.size() + 1);
            // The name's address is built into the code, so the copy lives on the heap and is
            // handed to the output, which keeps it as long as the code.
            a.mov(x86::rdi, asmjit::imm(reinterpret_cast<std::uint64_t>(copy.get())));
            a.mov(x86::esi, asmjit::imm(check.jr_vram));
            a.mov(x86::edx, asmjit::imm(check.table_vram));
            a.mov(x86::rax, asmjit::imm(reinterpret_cast<std::uint64_t>(inputs.switch_error)));
            a.call(x86::rax);
            a.jmp(exit);
            out.name_copies.push_back(std::move(copy));
        }
        a.bind(exit);
        emit_epilogue(a);
    }
    // Emitting the checks may itself have failed, so the flag is tested again before the code is
    // placed.
    if (errored) return fail();
    std::size_t size = 0;
    void* fn = place_code(cx.code, size);
    if (fn == nullptr || errored) {
        release_code(fn, size);
        return fail();
    }
    const auto base = reinterpret_cast<std::uintptr_t>(fn);
    out.code = fn;
    out.code_size = size;
    out.executable_offset = 0;  // the code has one address: no separate writable view
    const auto address_of = [&](const asmjit::Label& label) {
        return reinterpret_cast<void*>(base + cx.code.labelOffsetFromBase(label));
    };
    // Functions that were never started keep a null entry, so indices still match the function
    // numbers.
    out.functions.resize(cx.function_labels.size(), nullptr);
    for (std::size_t i = 0; i < cx.function_labels.size(); i++) {
        if (cx.function_started[i]) out.functions[i] = reinterpret_cast<guest_function*>(address_of(cx.function_labels[i]));
    }
    for (auto& [details, call] : cx.reference_calls) {
        out.reference_symbol_jumps.push_back({details, RewritableCall{address_of(call.site), &call.cell->target}});
    }
    for (auto& [index, call] : cx.import_calls) {
        out.import_jumps.emplace(index, RewritableCall{address_of(call.site), &call.cell->target});
    }
    out.call_cells = std::move(cx.cells);
    for (auto& [labels, table] : cx.pending_tables) {
        // The code already refers to these arrays, so filling them completes the switches. It must
        // happen before the context, which holds the label offsets, is dropped.
        for (std::size_t i = 0; i < labels.size(); i++) table[i] = address_of(labels[i]);
    }
    out.jump_tables = std::move(cx.tables);
    context.reset();
    errored = false;
    out.good = true;
    return out;
}

void LiveGenerator::plan_register_homes(const Context& ctx, std::size_t function_index) {
    // Replaces any plan not yet used; after `finish` there is no context and the call does
    // nothing.
    if (context) context->planned_homes.emplace(function_index, live::plan_register_homes(ctx, function_index));
}

bool recompile_function_live(LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                             bool tag_reference_relocs) {
    // The plan has to be in place before the function is started, because `emit_function_start`
    // picks it up by index. Without it the function keeps its registers in ctx.
    generator.plan_register_homes(context, function_index);
    return recompile_function_custom(generator, context, function_index, output_file, static_funcs_out,
                                     tag_reference_relocs, generator.inputs.diagnostics);
}

// The decoder shows beqz, bnez, move, not and bal as the instructions they
// encode (beq, bne, or, nor, bgezal), which is what the operation tables
// know; it keeps no other process-wide setting, so there is nothing to set.
void live_recompiler_init() {}

}  // namespace recompiler
