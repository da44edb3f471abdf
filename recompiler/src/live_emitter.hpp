// The assembler state of a live generator and the emission helpers that
// every part of it uses, over asmjit.
//
// Every emitted function has the translated-function signature (rdram, ctx)
// and keeps, for its whole body:
//   rbx = rdram + 0x80000000 (a sign-extended guest address added to it
//         addresses guest memory), r12 = ctx, r13 = the FP condition bit,
//   r14 = HI, r15 = LO.
// These five and rbp are callee-saved and pushed at entry; with eight more
// bytes of frame the stack stays 16-byte aligned for every call the body
// makes. Guest registers live in `guest_context`: r<n> at ctx + 8n, f<n> at
// ctx + 256 + 8n, f_odd at 528.
//
// Register homes: a function recompiled through `recompile_function_live`
// keeps its most used guest registers in host registers (rbp, rsi, r8-r11
// for general registers, xmm2-xmm15 for floating ones) for its whole body.
// The homes are loaded from ctx after the entry sequence, and ctx is brought
// up to date before anything that may read it and again reloaded after
// anything that may write it: the homes the body writes are stored before
// every call and every return, and all homes are loaded again after every
// call. Between those points the ctx slot of a homed register is stale.
// A floating register that the function uses only through its low 4 bytes
// (single and word views) has a narrow home, which holds just those 4 bytes:
// the upper half of its slot stays in ctx, and a write into the home
// replaces it whole instead of merging into it.
// Labels, branches and switches need nothing, since a register has the same
// home everywhere in the function. Scratch registers are rax, rcx, rdx, rdi,
// xmm0 and xmm1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asmjit/x86.h>

#include "live_code_memory.hpp"
#include "live_operands.hpp"
#include "recompiler/live_generator.hpp"
#include "register_homes.hpp"

namespace recompiler::live {

namespace x86 = asmjit::x86;

constexpr int fpr_base = 256;
constexpr int f_odd_offset = 528;

inline const x86::Gp mem_base = x86::rbx;
inline const x86::Gp ctx_reg = x86::r12;
inline const x86::Gp cop1cs_reg = x86::r13;
inline const x86::Gp hi_reg = x86::r14;
inline const x86::Gp lo_reg = x86::r15;

// Host registers that can be the home of a guest register, in the order the
// plan numbers them.
inline const x86::Gp home_gprs[home_gpr_count] = {x86::rbp, x86::rsi, x86::r8, x86::r9, x86::r10, x86::r11};

inline x86::Mem gpr_slot(int n) { return x86::qword_ptr(ctx_reg, 8 * n); }
inline x86::Mem fpr_slot(int n) { return x86::qword_ptr(ctx_reg, fpr_base + 8 * n); }

// Any assembler error refuses the module.
class ErrorCatcher : public asmjit::ErrorHandler {
public:
    explicit ErrorCatcher(bool& errored) : errored_(errored) {}
    void handleError(asmjit::Error, const char*, asmjit::BaseEmitter*) override { errored_ = true; }

private:
    bool& errored_;
};

struct SwitchRecord {
    std::vector<std::string> case_labels;
    void** table = nullptr;
};

struct RangeCheck {
    std::uint32_t jr_vram = 0;
    std::uint32_t table_vram = 0;
    std::string function_name;
    asmjit::Label label;
    RegisterHomes homes;  // of the function that holds the check
};

struct PendingCall {
    asmjit::Label site;  // bound just before the call instruction
    LiveCallCell* cell = nullptr;
};

// Emission helpers over one generator's assembler.
struct Emit {
    x86::Assembler& a;
    const LiveGeneratorInputs& in;
    bool& errored;
    const RegisterHomes& homes;

    void call_abs(const void* fn);
    void set_rdram(const x86::Gp& dst);
    void set_call_args();
    // A call of host function `fn`, which may read and write ctx: the written
    // homes are stored before it and every home is loaded again after it.
    // `set_args` puts the arguments in place. False, with the module refused,
    // when there is no function to call.
    template <typename F, typename SetArgs>
    bool call_host(F* fn, SetArgs&& set_args) {
        if (fn == nullptr) {
            errored = true;
            return false;
        }
        write_back();
        set_args();
        call_abs(reinterpret_cast<const void*>(fn));
        load_homes();
        return true;
    }
    // A call of the function that get_function finds for the guest address
    // `set_vram` puts in edi.
    template <typename SetVram>
    void call_looked_up(SetVram&& set_vram) {
        if (in.get_function == nullptr) {
            errored = true;
            return;
        }
        write_back();
        set_vram();
        call_abs(reinterpret_cast<const void*>(in.get_function));
        set_call_args();
        a.call(x86::rax);
        load_homes();
    }
    // The hook that `hooks` gives function `func_index`, if any, called with
    // its slot. ctx must be up to date.
    void run_hook(const std::unordered_map<std::size_t, std::size_t>& hooks, std::size_t func_index);

    // ---- Register homes ----

    std::optional<x86::Gp> gpr_home(int n) const;
    std::optional<x86::Xmm> fpr_home(O o, const InstructionContext& c);
    bool narrow(int n) const;
    // Whether a write of view `o` into its home replaces the home whole.
    bool replaces_home(O o, const InstructionContext& c) const;
    // A write into a home that the plan did not expect would never reach
    // ctx: refuse the module rather than emit it.
    void check_gpr_write(int n);
    void check_fpr_write(int n);

    // ctx up to date: the written homes stored into their slots.
    void write_back();
    // Every home loaded from its slot.
    void load_homes();

    // ---- General registers ----

    void load_gpr(const x86::Gp& dst, int n);
    // The low 32 bits of general register n, sign- or zero-extended into `dst`.
    void load_gpr32(const x86::Gp& dst, int n, bool sign);
    void store_gpr(int n, const x86::Gp& src);
    // A register holding general register n for reading only: its home, or
    // `scratch` loaded.
    x86::Gp gpr_value(int n, const x86::Gp& scratch);

    // The 64-bit value of A (section address + offset) in `dst`.
    void load_reloc_address(const x86::Gp& dst, const InstructionContext& c);
    void load_reloc_lo16(const x86::Gp& dst, const InstructionContext& c);
    void load_reloc_hi16(const x86::Gp& dst, const x86::Gp& tmp, const InstructionContext& c);

    // ---- Floating registers ----

    // The ctx slot of a floating operand; odd word views go through f_odd,
    // loaded into `scratch`.
    x86::Mem fpr_mem(O o, const InstructionContext& c, const x86::Gp& scratch);
    // A floating operand as a source of an SSE instruction: its home or its slot.
    asmjit::Operand xmm_source(O o, const InstructionContext& c, const x86::Gp& scratch);

    void load_xmm(const x86::Xmm& dst, O o, const InstructionContext& c, const x86::Gp& scratch);
    void store_xmm(O o, const InstructionContext& c, const x86::Xmm& src, const x86::Gp& scratch);

    // ---- Any operand ----

    // Loads an integer-valued operand as a 64-bit value. Word and single
    // views load their 32 bits zero-extended.
    void load_int(const x86::Gp& dst, O o, const InstructionContext& c, const x86::Gp& scratch);

    // Stores a 64-bit value into an output operand (32 bits for word and single views).
    void store_int(O o, const InstructionContext& c, const x86::Gp& src, const x86::Gp& scratch);
};

// The function return: the entry sequence undone.
void emit_epilogue(x86::Assembler& a);

}  // namespace recompiler::live

namespace recompiler {

struct LiveGeneratorContext {
    explicit LiveGeneratorContext(bool& errored) : catcher(errored) {
        code.init(live::host_environment());
        code.setErrorHandler(&catcher);
        code.attach(&a);
    }

    live::ErrorCatcher catcher;
    asmjit::CodeHolder code;
    live::x86::Assembler a;

    std::string function_name;
    // Labels of the current function by name, and whether each is placed yet.
    std::unordered_map<std::string, std::pair<asmjit::Label, bool>> labels;
    std::vector<asmjit::Label> function_labels;
    std::vector<bool> function_started;
    std::vector<std::size_t> called_functions;
    std::vector<live::SwitchRecord> switches;
    std::vector<std::pair<std::vector<asmjit::Label>, void**>> pending_tables;
    std::vector<std::unique_ptr<void*[]>> tables;
    std::vector<std::pair<ReferenceSymbolJumpDetails, live::PendingCall>> reference_calls;
    std::multimap<std::size_t, live::PendingCall> import_calls;
    std::vector<std::unique_ptr<LiveCallCell>> cells;
    std::vector<live::RangeCheck> range_checks;
    std::optional<asmjit::Label> open_block;
    // The homes planned for the next function started, by function index,
    // and those of the function being emitted.
    std::optional<std::pair<std::size_t, live::RegisterHomes>> planned_homes;
    live::RegisterHomes homes;
};

}  // namespace recompiler

// The emission helpers and the assembler of the generator, in a member function.
#define EMIT                                                 \
    live::Emit e{context->a, inputs, errored, context->homes}; \
    live::x86::Assembler& a = context->a;                    \
    (void)a;                                                 \
    (void)e
