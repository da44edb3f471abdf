// Native x86-64 code for a module of guest functions, emitted with asmjit.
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
#include "recompiler/live_generator.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include <asmjit/x86.h>
#include <fmt/format.h>

#include "recompiler/operations.hpp"
#include "recompiler/recompilation.hpp"

namespace recompiler {

namespace {

namespace x86 = asmjit::x86;
using O = Operand;
using U = UnaryOpType;
using B = BinaryOpType;

constexpr int fpr_base = 256;
constexpr int f_odd_offset = 528;

const x86::Gp mem_base = x86::rbx;
const x86::Gp ctx_reg = x86::r12;
const x86::Gp cop1cs_reg = x86::r13;
const x86::Gp hi_reg = x86::r14;
const x86::Gp lo_reg = x86::r15;

// Host registers that can be the home of a guest register.
const x86::Gp home_gprs[] = {x86::rbp, x86::rsi, x86::r8, x86::r9, x86::r10, x86::r11};
constexpr int home_gpr_count = 6;
constexpr int first_home_xmm = 2;
constexpr int home_xmm_count = 14;

const asmjit::Environment& host_environment() {
    static const asmjit::Environment environment = asmjit::Environment::host();
    return environment;
}

std::size_t mapping_size(std::size_t code_size) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (code_size + page - 1) / page * page;
}

// Places finished code in a mapping of its own: written while it is only
// readable and writable, then made readable and executable, never both
// writable and executable. Null when it cannot be placed.
void* place_code(asmjit::CodeHolder& code, std::size_t& size_out) {
    if (code.flatten() != asmjit::kErrorOk || code.resolveUnresolvedLinks() != asmjit::kErrorOk) return nullptr;
    const std::size_t size = code.codeSize();
    if (size == 0) return nullptr;
    const std::size_t length = mapping_size(size);
    void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    if (code.relocateToBase(reinterpret_cast<std::uint64_t>(memory)) != asmjit::kErrorOk ||
        code.copyFlattenedData(memory, length, asmjit::CopySectionFlags::kPadTargetBuffer) != asmjit::kErrorOk ||
        mprotect(memory, length, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, length);
        return nullptr;
    }
    size_out = size;
    return memory;
}

void release_code(void* code, std::size_t size) {
    if (code != nullptr) munmap(code, mapping_size(size));
}

// A call left at its placeholder: report which one and end the program.
[[noreturn]] void unresolved_call(std::uint8_t*, guest_context*, LiveCallCell* cell) {
    if (cell->is_import) {
        std::fprintf(stderr, "Live-generated code called import %zu, which was never linked\n", cell->index);
    } else {
        std::fprintf(stderr, "Live-generated code called section %zu offset 0x%08X, which was never linked\n",
                     cell->index, cell->offset);
    }
    std::fflush(stderr);
    std::exit(1);
}

class ErrorCatcher : public asmjit::ErrorHandler {
public:
    explicit ErrorCatcher(bool& errored) : errored_(errored) {}
    void handleError(asmjit::Error, const char*, asmjit::BaseEmitter*) override { errored_ = true; }

private:
    bool& errored_;
};

bool is_word_view(O o) { return o == O::FdU32L || o == O::FsU32L || o == O::FtU32L; }
bool is_single_view(O o) { return o == O::Fd || o == O::Fs || o == O::Ft; }
bool is_double_view(O o) { return o == O::FdDouble || o == O::FsDouble || o == O::FtDouble; }
// Word and single views use the low 4 bytes of the slot, the others all 8.
bool is_narrow_view(O o) { return is_word_view(o) || is_single_view(o); }
bool is_immediate(O o) { return o == O::ImmU16 || o == O::ImmS16; }

int gpr_number(O o, const InstructionContext& c) {
    switch (o) {
        case O::Rd: return c.rd;
        case O::Rs: return c.rs;
        case O::Rt: return c.rt;
        default: return -1;
    }
}

// An odd word view reaches its 4 bytes through f_odd, which may point into
// the slot of another register.
bool is_odd_word_view(O o, const InstructionContext& c) { return is_word_view(o) && (float_register(o, c) & 1); }

x86::Mem gpr_slot(int n) { return x86::qword_ptr(ctx_reg, 8 * n); }
x86::Mem fpr_slot(int n) { return x86::qword_ptr(ctx_reg, fpr_base + 8 * n); }

// The register homes of one function (see the top of the file).
struct RegisterHomes {
    RegisterHomes() {
        gpr.fill(-1);
        fpr.fill(-1);
    }
    std::array<std::int8_t, 32> gpr;  // index into home_gprs, or -1
    std::array<std::int8_t, 32> fpr;  // xmm register number, or -1
    // The homed registers the body may write: these are stored back to ctx.
    std::uint32_t gpr_written = 0;
    std::uint32_t fpr_written = 0;
    // The floating homes that hold only the low 4 bytes of their slot.
    std::uint32_t fpr_narrow = 0;
    bool any_fpr = false;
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

}  // namespace

struct LiveGeneratorContext {
    explicit LiveGeneratorContext(bool& errored) : catcher(errored) {
        code.init(host_environment());
        code.setErrorHandler(&catcher);
        code.attach(&a);
    }

    ErrorCatcher catcher;
    asmjit::CodeHolder code;
    x86::Assembler a;

    std::string function_name;
    // Labels of the current function by name, and whether each is placed yet.
    std::unordered_map<std::string, std::pair<asmjit::Label, bool>> labels;
    std::vector<asmjit::Label> function_labels;
    std::vector<bool> function_started;
    std::vector<std::size_t> called_functions;
    std::vector<SwitchRecord> switches;
    std::vector<std::pair<std::vector<asmjit::Label>, void**>> pending_tables;
    std::vector<std::unique_ptr<void*[]>> tables;
    std::vector<std::pair<ReferenceSymbolJumpDetails, PendingCall>> reference_calls;
    std::multimap<std::size_t, PendingCall> import_calls;
    std::vector<std::unique_ptr<LiveCallCell>> cells;
    std::vector<RangeCheck> range_checks;
    std::optional<asmjit::Label> open_block;
    // The homes planned for the next function started, by function index,
    // and those of the function being emitted.
    std::optional<std::pair<std::size_t, RegisterHomes>> planned_homes;
    RegisterHomes homes;
};

LiveGenerator::LiveGenerator(std::size_t num_funcs, const LiveGeneratorInputs& inputs_)
    : inputs(inputs_), context(std::make_unique<LiveGeneratorContext>(errored)) {
    context->function_labels.reserve(num_funcs);
    for (std::size_t i = 0; i < num_funcs; i++) context->function_labels.push_back(context->a.newLabel());
    context->function_started.assign(num_funcs, false);
}

LiveGenerator::~LiveGenerator() = default;

namespace {

// Emission helpers over one generator's assembler.
struct Emit {
    x86::Assembler& a;
    const LiveGeneratorInputs& in;
    bool& errored;
    const RegisterHomes& homes;

    void call_abs(const void* fn) {
        a.mov(x86::rax, asmjit::imm(reinterpret_cast<std::uint64_t>(fn)));
        a.call(x86::rax);
    }
    void set_rdram(const x86::Gp& dst) { a.lea(dst, x86::ptr(mem_base, std::int32_t(INT32_MIN))); }
    void set_call_args() {
        set_rdram(x86::rdi);
        a.mov(x86::rsi, ctx_reg);
    }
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
    void run_hook(const std::unordered_map<std::size_t, std::size_t>& hooks, std::size_t func_index) {
        const auto hook = hooks.find(func_index);
        if (hook == hooks.end()) return;
        if (in.run_hook == nullptr) {
            errored = true;
            return;
        }
        set_call_args();
        a.mov(x86::rdx, asmjit::imm(hook->second));
        call_abs(reinterpret_cast<const void*>(in.run_hook));
    }

    // ---- Register homes ----

    std::optional<x86::Gp> gpr_home(int n) const {
        if (n <= 0 || homes.gpr[n] < 0) return std::nullopt;
        return home_gprs[homes.gpr[n]];
    }
    std::optional<x86::Xmm> fpr_home(O o, const InstructionContext& c) {
        if (!homes.any_fpr || !is_float_operand(o)) return std::nullopt;
        // Odd word views go through f_odd, which may point into a homed
        // slot; the plan gives no floating register a home next to them.
        if (is_odd_word_view(o, c)) {
            errored = true;
            return std::nullopt;
        }
        const int n = float_register(o, c);
        if (homes.fpr[n] < 0) return std::nullopt;
        // The plan makes a home narrow only when every use is narrow.
        if (!is_narrow_view(o) && narrow(n)) errored = true;
        return x86::xmm(std::uint32_t(homes.fpr[n]));
    }
    bool narrow(int n) const { return homes.fpr_narrow >> n & 1; }
    // Whether a write of view `o` into its home replaces the home whole.
    bool replaces_home(O o, const InstructionContext& c) const {
        return !is_narrow_view(o) || narrow(float_register(o, c));
    }
    // A write into a home that the plan did not expect would never reach
    // ctx: refuse the module rather than emit it.
    void check_gpr_write(int n) {
        if (gpr_home(n) && !(homes.gpr_written >> n & 1)) errored = true;
    }
    void check_fpr_write(int n) {
        if (homes.fpr[n] >= 0 && !(homes.fpr_written >> n & 1)) errored = true;
    }

    // ctx up to date: the written homes stored into their slots.
    void write_back() {
        for (int n = 1; n < 32; n++) {
            if (homes.gpr[n] >= 0 && (homes.gpr_written >> n & 1)) a.mov(gpr_slot(n), home_gprs[homes.gpr[n]]);
        }
        for (int n = 0; n < 32; n++) {
            if (homes.fpr[n] < 0 || !(homes.fpr_written >> n & 1)) continue;
            const x86::Xmm x = x86::xmm(std::uint32_t(homes.fpr[n]));
            if (narrow(n)) a.movss(x86::dword_ptr(ctx_reg, fpr_base + 8 * n), x);
            else a.movsd(fpr_slot(n), x);
        }
    }
    // Every home loaded from its slot.
    void load_homes() {
        for (int n = 1; n < 32; n++) {
            if (homes.gpr[n] >= 0) a.mov(home_gprs[homes.gpr[n]], gpr_slot(n));
        }
        for (int n = 0; n < 32; n++) {
            if (homes.fpr[n] < 0) continue;
            const x86::Xmm x = x86::xmm(std::uint32_t(homes.fpr[n]));
            if (narrow(n)) a.movss(x, x86::dword_ptr(ctx_reg, fpr_base + 8 * n));
            else a.movsd(x, fpr_slot(n));
        }
    }

    // ---- General registers ----

    void load_gpr(const x86::Gp& dst, int n) {
        if (n == 0) a.xor_(dst.r32(), dst.r32());
        else if (const auto h = gpr_home(n)) a.mov(dst, *h);
        else a.mov(dst, gpr_slot(n));
    }
    // The low 32 bits of general register n, sign- or zero-extended into `dst`.
    void load_gpr32(const x86::Gp& dst, int n, bool sign) {
        if (n == 0) a.xor_(dst.r32(), dst.r32());
        else if (const auto h = gpr_home(n); h && sign) a.movsxd(dst, h->r32());
        else if (h) a.mov(dst.r32(), h->r32());
        else if (sign) a.movsxd(dst, x86::dword_ptr(ctx_reg, 8 * n));
        else a.mov(dst.r32(), x86::dword_ptr(ctx_reg, 8 * n));
    }
    void store_gpr(int n, const x86::Gp& src) {
        if (n == 0) return;
        if (const auto h = gpr_home(n)) {
            check_gpr_write(n);
            if (h->id() != src.id()) a.mov(*h, src);
        } else {
            a.mov(gpr_slot(n), src);
        }
    }
    // A register holding general register n for reading only: its home, or
    // `scratch` loaded.
    x86::Gp gpr_value(int n, const x86::Gp& scratch) {
        if (const auto h = gpr_home(n)) return *h;
        load_gpr(scratch, n);
        return scratch;
    }

    // The 64-bit value of A (section address + offset) in `dst`.
    void load_reloc_address(const x86::Gp& dst, const InstructionContext& c) {
        std::int32_t* table = c.reloc_tag_as_reference ? in.reference_section_addresses : in.local_section_addresses;
        if (table == nullptr) {
            errored = true;
            return;
        }
        a.mov(dst, asmjit::imm(reinterpret_cast<std::uint64_t>(table + c.reloc_section_index)));
        a.movsxd(dst, x86::dword_ptr(dst));
        if (c.reloc_target_section_offset != 0) {
            a.add(dst.r32(), asmjit::imm(c.reloc_target_section_offset));
            a.movsxd(dst, dst.r32());
        }
    }
    void load_reloc_lo16(const x86::Gp& dst, const InstructionContext& c) {
        load_reloc_address(dst, c);
        a.movsx(dst, dst.r16());
    }
    void load_reloc_hi16(const x86::Gp& dst, const x86::Gp& tmp, const InstructionContext& c) {
        load_reloc_address(dst, c);
        a.movsx(tmp, dst.r16());
        a.sub(dst.r32(), tmp.r32());
        a.movsxd(dst, dst.r32());
    }

    // ---- Floating registers ----

    // The ctx slot of a floating operand; odd word views go through f_odd,
    // loaded into `scratch`.
    x86::Mem fpr_mem(O o, const InstructionContext& c, const x86::Gp& scratch) {
        const int n = float_register(o, c);
        x86::Mem m = x86::ptr(ctx_reg, fpr_base + 8 * n);
        if (is_odd_word_view(o, c)) {
            a.mov(scratch, x86::qword_ptr(ctx_reg, f_odd_offset));
            m = x86::ptr(scratch, 8 * (n - 1));
        }
        m.setSize(is_narrow_view(o) ? 4 : 8);
        return m;
    }
    // A floating operand as a source of an SSE instruction: its home or its slot.
    asmjit::Operand xmm_source(O o, const InstructionContext& c, const x86::Gp& scratch) {
        if (const auto x = fpr_home(o, c)) return *x;
        return fpr_mem(o, c, scratch);
    }

    void load_xmm(const x86::Xmm& dst, O o, const InstructionContext& c, const x86::Gp& scratch) {
        if (const auto x = fpr_home(o, c)) {
            a.movaps(dst, *x);
            return;
        }
        const x86::Mem m = fpr_mem(o, c, scratch);
        if (is_narrow_view(o)) a.movss(dst, m);
        else a.movsd(dst, m);
    }
    void store_xmm(O o, const InstructionContext& c, const x86::Xmm& src, const x86::Gp& scratch) {
        if (const auto x = fpr_home(o, c)) {
            check_fpr_write(float_register(o, c));
            // A narrow view into a wide home keeps the upper half of the slot.
            if (replaces_home(o, c)) a.movaps(*x, src);
            else a.movss(*x, src);
            return;
        }
        const x86::Mem m = fpr_mem(o, c, scratch);
        if (is_narrow_view(o)) a.movss(m, src);
        else a.movsd(m, src);
    }

    // ---- Any operand ----

    // Loads an integer-valued operand as a 64-bit value. Word and single
    // views load their 32 bits zero-extended.
    void load_int(const x86::Gp& dst, O o, const InstructionContext& c, const x86::Gp& scratch) {
        switch (o) {
            case O::Rd: case O::Rs: case O::Rt: load_gpr(dst, gpr_number(o, c)); return;
            case O::ImmU16: a.mov(dst.r32(), asmjit::imm(c.imm16)); return;
            case O::ImmS16: a.mov(dst, asmjit::imm(std::int64_t(std::int16_t(c.imm16)))); return;
            case O::Sa: a.mov(dst.r32(), asmjit::imm(c.sa)); return;
            case O::Sa32: a.mov(dst.r32(), asmjit::imm(c.sa + 32)); return;
            case O::Cop1cs: a.mov(dst, cop1cs_reg); return;
            case O::Hi: a.mov(dst, hi_reg); return;
            case O::Lo: a.mov(dst, lo_reg); return;
            case O::Zero: a.xor_(dst.r32(), dst.r32()); return;
            default: break;
        }
        if (const auto x = fpr_home(o, c)) {
            if (is_narrow_view(o)) a.movd(dst.r32(), *x);
            else a.movq(dst, *x);
            return;
        }
        const x86::Mem m = fpr_mem(o, c, scratch);
        if (is_narrow_view(o)) a.mov(dst.r32(), m);
        else a.mov(dst, m);
    }

    // Stores a 64-bit value into an output operand (32 bits for word and single views).
    void store_int(O o, const InstructionContext& c, const x86::Gp& src, const x86::Gp& scratch) {
        switch (o) {
            case O::Rd: case O::Rs: case O::Rt: store_gpr(gpr_number(o, c), src); return;
            case O::Cop1cs: a.mov(cop1cs_reg, src); return;
            case O::Hi: a.mov(hi_reg, src); return;
            case O::Lo: a.mov(lo_reg, src); return;
            default: break;
        }
        if (!is_float_operand(o)) {
            errored = true;
            return;
        }
        if (const auto x = fpr_home(o, c)) {
            check_fpr_write(float_register(o, c));
            if (!is_narrow_view(o)) {
                a.movq(*x, src);
            } else if (replaces_home(o, c)) {
                a.movd(*x, src.r32());
            } else {
                a.movd(x86::xmm1, src.r32());
                a.movss(*x, x86::xmm1);
            }
            return;
        }
        const x86::Mem m = fpr_mem(o, c, scratch);
        if (is_narrow_view(o)) a.mov(m, src.r32());
        else a.mov(m, src);
    }
};

}  // namespace

#define EMIT Emit e{context->a, inputs, errored, context->homes}; x86::Assembler& a = context->a; (void)a; (void)e

void LiveGenerator::process_binary_op(const BinaryOp& op, const InstructionContext& c) const {
    EMIT;
    const int out_gpr = gpr_number(op.output, c);
    if (out_gpr == 0) return;
    const O oa = op.operands.operands[0], ob = op.operands.operands[1];
    const U ta = op.operands.operand_operations[0], tb = op.operands.operand_operations[1];
    if (is_word_view(oa) || is_word_view(ob) || (is_word_view(op.output) && op.type != B::LW)) {
        errored = true;
        return;
    }
    bool reloc_lo16 = false;
    if (c.reloc_type == 6) {
        switch (op.type) {
            case B::Add32: case B::Add64: case B::LD: case B::LW: case B::LWU: case B::LH: case B::LHU:
            case B::LB: case B::LBU: case B::LDL: case B::LDR: case B::LWL: case B::LWR: break;
            default: errored = true; return;
        }
        if (!is_immediate(ob)) {
            errored = true;
            return;
        }
        reloc_lo16 = true;
    } else if (c.reloc_type != 0) {
        errored = true;
        return;
    }
    if (!(ta == U::None || ta == U::ToU32 || ta == U::ToS64 || ta == U::ToU64) ||
        !(tb == U::None || tb == U::ToS64 || tb == U::ToU64 || tb == U::Mask5 || tb == U::Mask6)) {
        errored = true;
        return;
    }
    const bool is_signed = ta == U::ToS64;
    const x86::Gp rax = x86::rax, rcx = x86::rcx, rdx = x86::rdx, rdi = x86::rdi;

    // Floating-point operations. The operation works on the output's home
    // itself when the output is also the first operand.
    const auto float_op = [&](bool dbl, asmjit::InstId id) {
        const auto out_home = e.fpr_home(op.output, c);
        const bool in_place = out_home && float_register(oa, c) == float_register(op.output, c) &&
                              is_double_view(oa) == dbl && is_double_view(op.output) == dbl;
        if (in_place) {
            e.check_fpr_write(float_register(op.output, c));
            a.emit(id, *out_home, e.xmm_source(ob, c, rdx));
            return;
        }
        e.load_xmm(x86::xmm0, oa, c, rdx);
        a.emit(id, x86::xmm0, e.xmm_source(ob, c, rdx));
        e.store_xmm(op.output, c, x86::xmm0, rdi);
    };
    const auto float_compare = [&](bool dbl, int kind) {
        const asmjit::InstId ucomi = dbl ? x86::Inst::kIdUcomisd : x86::Inst::kIdUcomiss;
        const auto in_register = [&](O o, const x86::Xmm& scratch) {
            if (const auto x = e.fpr_home(o, c)) return *x;
            e.load_xmm(scratch, o, c, rdx);
            return scratch;
        };
        // Unordered operands compare false.
        if (kind == 0) {
            a.emit(ucomi, in_register(oa, x86::xmm0), e.xmm_source(ob, c, rdx));
            a.sete(x86::al);
            a.setnp(x86::cl);
            a.and_(x86::al, x86::cl);
        } else {
            a.emit(ucomi, in_register(ob, x86::xmm1), e.xmm_source(oa, c, rdx));
            if (kind == 1) a.seta(x86::al); else a.setae(x86::al);
        }
        a.movzx(rax.r32(), x86::al);
        e.store_int(op.output, c, rax, rdi);
    };
    switch (op.type) {
        case B::AddFloat: float_op(false, x86::Inst::kIdAddss); return;
        case B::SubFloat: float_op(false, x86::Inst::kIdSubss); return;
        case B::MulFloat: float_op(false, x86::Inst::kIdMulss); return;
        case B::DivFloat: float_op(false, x86::Inst::kIdDivss); return;
        case B::AddDouble: float_op(true, x86::Inst::kIdAddsd); return;
        case B::SubDouble: float_op(true, x86::Inst::kIdSubsd); return;
        case B::MulDouble: float_op(true, x86::Inst::kIdMulsd); return;
        case B::DivDouble: float_op(true, x86::Inst::kIdDivsd); return;
        case B::EqualFloat: float_compare(false, 0); return;
        case B::LessFloat: float_compare(false, 1); return;
        case B::LessEqFloat: float_compare(false, 2); return;
        case B::EqualDouble: float_compare(true, 0); return;
        case B::LessDouble: float_compare(true, 1); return;
        case B::LessEqDouble: float_compare(true, 2); return;
        case B::True: errored = true; return;
        case B::False:
            a.xor_(x86::eax, x86::eax);
            e.store_int(op.output, c, rax, rdi);
            return;
        default: break;
    }

    // A constant second operand (r0 among them) is folded into the instructions.
    const int a_gpr = gpr_number(oa, c), b_gpr = gpr_number(ob, c);
    const bool imm_b = !reloc_lo16 && (ob == O::ImmS16 || ob == O::ImmU16 || ob == O::Sa || ob == O::Sa32 ||
                                       ob == O::Zero || b_gpr == 0);
    std::int64_t bv = 0;
    switch (ob) {
        case O::ImmS16: bv = std::int16_t(c.imm16); break;
        case O::ImmU16: bv = c.imm16; break;
        case O::Sa: bv = c.sa; break;
        case O::Sa32: bv = c.sa + 32; break;
        default: break;
    }
    const bool is_shift = op.type == B::Sll32 || op.type == B::Srl32 || op.type == B::Sra32 || op.type == B::Sll64 ||
                          op.type == B::Srl64 || op.type == B::Sra64;
    // b in a register when it is not a constant: its home, or rcx. A shift
    // count is always in rcx.
    x86::Gp b_reg = rcx;
    if (reloc_lo16) {
        e.load_reloc_lo16(rcx, c);
    } else if (!imm_b) {
        if (const auto h = e.gpr_home(b_gpr); h && !is_shift) b_reg = *h;
        else e.load_int(rcx, ob, c, rdx);
    }
    const asmjit::Operand b64 = imm_b ? asmjit::Operand(asmjit::imm(bv)) : asmjit::Operand(b_reg);
    const asmjit::Operand b32 = imm_b ? asmjit::Operand(asmjit::imm(bv)) : asmjit::Operand(b_reg.r32());
    const auto count = [&](int mask) {
        return imm_b ? asmjit::Operand(asmjit::imm(bv & mask)) : asmjit::Operand(x86::cl);
    };
    // a for reading only: its home, or rax loaded.
    const auto a_value = [&]() -> x86::Gp {
        if (const auto h = e.gpr_home(a_gpr)) return *h;
        e.load_int(rax, oa, c, rdx);
        return rax;
    };
    // The guest address a + b in rax.
    const auto address_in_rax = [&] {
        if (imm_b) {
            if (const auto h = e.gpr_home(a_gpr)) {
                a.lea(rax, x86::ptr(*h, std::int32_t(bv)));
                return;
            }
            e.load_int(rax, oa, c, rdx);
            if (bv != 0) a.add(rax, asmjit::imm(bv));
            return;
        }
        e.load_int(rax, oa, c, rdx);
        a.add(rax, b_reg);
    };
    // The guest address a + b, as a memory operand of the given size.
    const auto at = [&](std::uint32_t size) {
        if (imm_b) return x86::Mem(mem_base, a_value(), 0, std::int32_t(bv), size);
        address_in_rax();
        return x86::Mem(mem_base, rax, 0, 0, size);
    };
    // Where a general-register result is built: the output's home, or rax
    // (stored by `put`).
    const auto out_home = e.gpr_home(out_gpr);
    if (out_home) e.check_gpr_write(out_gpr);
    const x86::Gp dst = out_home ? *out_home : rax;
    const auto put = [&](const x86::Gp& result) {
        if (result.id() == rax.id()) e.store_int(op.output, c, rax, rdi);
    };
    // rax sign-extended from 32 bits into the result.
    const auto put32 = [&] {
        a.movsxd(dst, x86::eax);
        put(dst);
    };

    const auto merge = [&] {
        // rax = value already shifted into place, rdx = mask M; merge into out.
        a.and_(rax, rdx);
        a.not_(rdx);
        e.load_int(rcx, op.output, c, rdi);
        a.and_(rcx, rdx);
        a.or_(rax, rcx);
    };
    const auto setcc = [&](x86::CondCode cc) {
        a.emit(x86::Inst::kIdCmp, a_value(), b64);
        a.set(cc, x86::al);
        a.movzx(dst.r32(), x86::al);
        put(dst);
    };

    // Additions, ORs and XORs of zero are moves; of r0 and a constant, constants.
    const bool adds = op.type == B::Add64 || op.type == B::Or64 || op.type == B::Xor64;
    if (imm_b && bv == 0 && (adds || op.type == B::Sub64)) {
        e.store_int(op.output, c, a_value(), rdi);
        return;
    }
    if (imm_b && a_gpr == 0 && (adds || op.type == B::Add32)) {
        a.mov(dst, asmjit::imm(op.type == B::Add32 ? std::int64_t(std::int32_t(bv)) : bv));
        put(dst);
        return;
    }

    switch (op.type) {
        case B::Add32:
            if (const auto h = e.gpr_home(a_gpr); h && imm_b) {
                a.lea(x86::eax, x86::ptr(*h, std::int32_t(bv)));
            } else if (h) {
                a.lea(x86::eax, x86::ptr(*h, b_reg));
            } else {
                e.load_int(rax, oa, c, rdx);
                a.emit(x86::Inst::kIdAdd, x86::eax, b32);
            }
            put32();
            return;
        case B::Sub32: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdSub, x86::eax, b32); put32(); return;
        case B::Sll32: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdShl, x86::eax, count(31)); put32(); return;
        case B::Srl32: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdShr, x86::eax, count(31)); put32(); return;
        case B::Sra32:
            e.load_int(rax, oa, c, rdx);
            if (!imm_b) a.and_(x86::ecx, 31);
            a.emit(x86::Inst::kIdSar, rax, count(31));
            put32();
            return;
        case B::Equal: setcc(x86::CondCode::kE); return;
        case B::NotEqual: setcc(x86::CondCode::kNE); return;
        case B::Less: setcc(is_signed ? x86::CondCode::kL : x86::CondCode::kB); return;
        case B::LessEq: setcc(is_signed ? x86::CondCode::kLE : x86::CondCode::kBE); return;
        case B::Greater: setcc(is_signed ? x86::CondCode::kG : x86::CondCode::kA); return;
        case B::GreaterEq: setcc(is_signed ? x86::CondCode::kGE : x86::CondCode::kAE); return;
        case B::LD: a.mov(dst, at(8)); a.rol(dst, 32); put(dst); return;
        case B::LW:
            if (const auto x = e.fpr_home(op.output, c)) {
                // lwc1 into a home: only the low 4 bytes of the slot change.
                e.check_fpr_write(float_register(op.output, c));
                if (e.replaces_home(op.output, c)) {
                    a.movss(*x, at(4));
                } else {
                    a.movss(x86::xmm1, at(4));
                    a.movss(*x, x86::xmm1);
                }
                return;
            }
            a.movsxd(dst, at(4));
            put(dst);
            return;
        case B::LWU: a.mov(dst.r32(), at(4)); put(dst); return;
        case B::LH: address_in_rax(); a.xor_(rax, 2); a.movsx(dst, x86::word_ptr(mem_base, rax)); put(dst); return;
        case B::LHU:
            address_in_rax();
            a.xor_(rax, 2);
            a.movzx(dst.r32(), x86::word_ptr(mem_base, rax));
            put(dst);
            return;
        case B::LB: address_in_rax(); a.xor_(rax, 3); a.movsx(dst, x86::byte_ptr(mem_base, rax)); put(dst); return;
        case B::LBU:
            address_in_rax();
            a.xor_(rax, 3);
            a.movzx(dst.r32(), x86::byte_ptr(mem_base, rax));
            put(dst);
            return;
        default: break;
    }

    // A 64-bit operation into a home works in the home: on a itself when a
    // is the output, else on a copy of a, or, when b is the output and the
    // operation commutes, on b.
    if (out_home) {
        asmjit::InstId id = x86::Inst::kIdNone;
        bool commutes = true;
        switch (op.type) {
            case B::Add64: id = x86::Inst::kIdAdd; break;
            case B::Sub64: id = x86::Inst::kIdSub; commutes = false; break;
            case B::And64: id = x86::Inst::kIdAnd; break;
            case B::Or64: case B::Nor64: id = x86::Inst::kIdOr; break;
            case B::Xor64: id = x86::Inst::kIdXor; break;
            case B::Sll64: id = x86::Inst::kIdShl; commutes = false; break;
            case B::Srl64: id = x86::Inst::kIdShr; commutes = false; break;
            case B::Sra64: id = x86::Inst::kIdSar; commutes = false; break;
            default: break;
        }
        const asmjit::Operand rhs = is_shift ? count(63) : b64;
        const bool b_in_out = !imm_b && b_reg.id() == out_home->id();
        const auto a_home = e.gpr_home(a_gpr);
        if (id != x86::Inst::kIdNone && (!b_in_out || commutes)) {
            if (b_in_out) {
                a.emit(id, *out_home, a_value());
            } else {
                if (!a_home || a_home->id() != out_home->id()) e.load_int(*out_home, oa, c, rdx);
                a.emit(id, *out_home, rhs);
            }
            if (op.type == B::Nor64) a.not_(*out_home);
            return;
        }
    }

    // The rest build their 64-bit result in rax.
    switch (op.type) {
        case B::Add64: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdAdd, rax, b64); break;
        case B::Sub64: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdSub, rax, b64); break;
        case B::And64: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdAnd, rax, b64); break;
        case B::Or64: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdOr, rax, b64); break;
        case B::Xor64: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdXor, rax, b64); break;
        case B::Nor64: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdOr, rax, b64); a.not_(rax); break;
        case B::Sll64: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdShl, rax, count(63)); break;
        case B::Srl64: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdShr, rax, count(63)); break;
        case B::Sra64: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdSar, rax, count(63)); break;
        case B::LWL:
        case B::LWR:
        case B::LDL:
        case B::LDR: {
            address_in_rax();
            a.mov(rdx, rax);
            const bool dword = op.type == B::LDL || op.type == B::LDR;
            const bool left = op.type == B::LWL || op.type == B::LDL;
            const int align = dword ? 7 : 3;
            a.mov(x86::ecx, x86::edx);
            a.and_(x86::ecx, align);
            if (!left) a.xor_(x86::ecx, align);
            a.shl(x86::ecx, 3);
            a.and_(rdx, ~std::int64_t(align));
            if (dword) {
                a.mov(rax, x86::qword_ptr(mem_base, rdx));
                a.rol(rax, 32);
                a.mov(rdx, -1);
                if (left) {
                    a.shl(rax, x86::cl);
                    a.shl(rdx, x86::cl);
                } else {
                    a.shr(rax, x86::cl);
                    a.shr(rdx, x86::cl);
                }
            } else if (left) {
                a.mov(x86::eax, x86::dword_ptr(mem_base, rdx));
                a.shl(x86::eax, x86::cl);
                a.movsxd(rax, x86::eax);
                a.mov(x86::edx, -1);
                a.shl(x86::edx, x86::cl);
                a.movsxd(rdx, x86::edx);
            } else {
                a.movsxd(rax, x86::dword_ptr(mem_base, rdx));
                a.shr(rax, x86::cl);
                a.mov(x86::edx, -1);
                a.shr(x86::edx, x86::cl);
                a.movsxd(rdx, x86::edx);
            }
            merge();
            break;
        }
        default: break;
    }
    e.store_int(op.output, c, rax, rdi);
}

namespace {

const void* conversion_helper(U op) {
    switch (op) {
        case U::ConvertWFromS: return reinterpret_cast<const void*>(&do_cvt_w_s);
        case U::ConvertWFromD: return reinterpret_cast<const void*>(&do_cvt_w_d);
        case U::ConvertLFromS: return reinterpret_cast<const void*>(&do_cvt_l_s);
        case U::ConvertLFromD: return reinterpret_cast<const void*>(&do_cvt_l_d);
        case U::RoundWFromS: return reinterpret_cast<const void*>(&do_round_w_s);
        case U::RoundWFromD: return reinterpret_cast<const void*>(&do_round_w_d);
        case U::RoundLFromS: return reinterpret_cast<const void*>(&do_round_l_s);
        case U::RoundLFromD: return reinterpret_cast<const void*>(&do_round_l_d);
        case U::CeilWFromS: return reinterpret_cast<const void*>(&do_ceil_w_s);
        case U::CeilWFromD: return reinterpret_cast<const void*>(&do_ceil_w_d);
        case U::CeilLFromS: return reinterpret_cast<const void*>(&do_ceil_l_s);
        case U::CeilLFromD: return reinterpret_cast<const void*>(&do_ceil_l_d);
        case U::FloorWFromS: return reinterpret_cast<const void*>(&do_floor_w_s);
        case U::FloorWFromD: return reinterpret_cast<const void*>(&do_floor_w_d);
        case U::FloorLFromS: return reinterpret_cast<const void*>(&do_floor_l_s);
        case U::FloorLFromD: return reinterpret_cast<const void*>(&do_floor_l_d);
        default: return nullptr;
    }
}

bool converts_to_long(U op) {
    switch (op) {
        case U::ConvertLFromS: case U::ConvertLFromD: case U::RoundLFromS: case U::RoundLFromD:
        case U::CeilLFromS: case U::CeilLFromD: case U::FloorLFromS: case U::FloorLFromD:
        case U::TruncateLFromS: case U::TruncateLFromD: return true;
        default: return false;
    }
}

}  // namespace


void LiveGenerator::process_unary_op(const UnaryOp& op, const InstructionContext& c) const {
    EMIT;
    if (gpr_number(op.output, c) == 0) return;
    if (is_word_view(op.output) && is_word_view(op.input)) {
        errored = true;
        return;
    }
    const x86::Gp rax = x86::rax, rcx = x86::rcx, rdx = x86::rdx, rdi = x86::rdi;
    if (c.reloc_type == 5 && op.operation == U::Lui && op.input == O::ImmU16) {
        e.load_reloc_hi16(rax, rcx, c);
        e.store_int(op.output, c, rax, rdi);
        return;
    }
    if (c.reloc_type != 0) {
        errored = true;
        return;
    }
    const O in = op.input, out = op.output;
    const int in_gpr = gpr_number(in, c), out_gpr = gpr_number(out, c);
    switch (op.operation) {
        case U::None:
            if (const auto h = e.gpr_home(out_gpr)) {
                e.check_gpr_write(out_gpr);
                e.load_int(*h, in, c, rdx);
            } else if (in_gpr >= 0 && out_gpr >= 0) {
                e.store_gpr(out_gpr, e.gpr_value(in_gpr, rax));
            } else if (is_float_operand(in) && is_float_operand(out) && is_narrow_view(in) == is_narrow_view(out)) {
                e.load_xmm(x86::xmm0, in, c, rdx);
                e.store_xmm(out, c, x86::xmm0, rdi);
            } else {
                e.load_int(rax, in, c, rdx);
                e.store_int(out, c, rax, rdi);
            }
            return;
        case U::ToS32:
        case U::ToInt32:
            if (in_gpr >= 0 && out_gpr >= 0 && e.gpr_home(out_gpr)) {
                e.check_gpr_write(out_gpr);
                a.movsxd(*e.gpr_home(out_gpr), e.gpr_value(in_gpr, rax).r32());
                return;
            }
            e.load_int(rax, in, c, rdx);
            a.movsxd(rax, x86::eax);
            e.store_int(out, c, rax, rdi);
            return;
        case U::Lui:
            if (!is_immediate(in)) {
                errored = true;
                return;
            }
            if (const auto h = e.gpr_home(out_gpr)) {
                e.check_gpr_write(out_gpr);
                a.mov(*h, asmjit::imm(std::int64_t(std::int32_t(std::uint32_t(c.imm16) << 16))));
                return;
            }
            a.mov(rax, asmjit::imm(std::int64_t(std::int32_t(std::uint32_t(c.imm16) << 16))));
            e.store_int(out, c, rax, rdi);
            return;
        case U::NegateFloat:
        case U::AbsFloat:
            e.load_int(rax, in, c, rdx);
            if (op.operation == U::NegateFloat) a.xor_(x86::eax, asmjit::imm(0x80000000u));
            else a.and_(x86::eax, asmjit::imm(0x7FFFFFFF));
            e.store_int(out, c, rax, rdi);
            return;
        case U::NegateDouble:
        case U::AbsDouble:
            e.load_int(rax, in, c, rdx);
            if (op.operation == U::NegateDouble) a.btc(rax, 63);
            else a.btr(rax, 63);
            e.store_int(out, c, rax, rdi);
            return;
        case U::SqrtFloat:
            e.load_xmm(x86::xmm0, in, c, rdx);
            a.sqrtss(x86::xmm0, x86::xmm0);
            e.store_xmm(out, c, x86::xmm0, rdi);
            return;
        case U::SqrtDouble:
            e.load_xmm(x86::xmm0, in, c, rdx);
            a.sqrtsd(x86::xmm0, x86::xmm0);
            e.store_xmm(out, c, x86::xmm0, rdi);
            return;
        case U::ConvertSFromW:
        case U::ConvertDFromW:
        case U::ConvertSFromL:
        case U::ConvertDFromL: {
            e.load_int(rax, in, c, rdx);
            const bool wide = op.operation == U::ConvertSFromL || op.operation == U::ConvertDFromL;
            const bool to_double = op.operation == U::ConvertDFromW || op.operation == U::ConvertDFromL;
            a.xorps(x86::xmm0, x86::xmm0);
            if (to_double) a.cvtsi2sd(x86::xmm0, wide ? rax : x86::Gp(x86::eax));
            else a.cvtsi2ss(x86::xmm0, wide ? rax : x86::Gp(x86::eax));
            e.store_xmm(out, c, x86::xmm0, rdi);
            return;
        }
        case U::ConvertDFromS:
            e.load_xmm(x86::xmm0, in, c, rdx);
            a.cvtss2sd(x86::xmm0, x86::xmm0);
            e.store_xmm(out, c, x86::xmm0, rdi);
            return;
        case U::ConvertSFromD:
            e.load_xmm(x86::xmm0, in, c, rdx);
            a.cvtsd2ss(x86::xmm0, x86::xmm0);
            e.store_xmm(out, c, x86::xmm0, rdi);
            return;
        case U::TruncateWFromS:
        case U::TruncateWFromD:
        case U::TruncateLFromS:
        case U::TruncateLFromD: {
            e.load_xmm(x86::xmm0, in, c, rdx);
            const bool from_double = op.operation == U::TruncateWFromD || op.operation == U::TruncateLFromD;
            const x86::Gp dst = converts_to_long(op.operation) ? rax : x86::Gp(x86::eax);
            if (from_double) a.cvttsd2si(dst, x86::xmm0);
            else a.cvttss2si(dst, x86::xmm0);
            if (!converts_to_long(op.operation)) a.movsxd(rax, x86::eax);
            e.store_int(out, c, rax, rdi);
            return;
        }
        default: break;
    }
    if (const void* helper = conversion_helper(op.operation)) {
        e.load_xmm(x86::xmm0, in, c, rdx);
        e.call_host(helper, [] {});
        if (!converts_to_long(op.operation)) a.movsxd(rax, x86::eax);
        e.store_int(out, c, rax, rdi);
        return;
    }
    errored = true;  // ToU32, ToS64, ToU64, Mask5, Mask6 are operand transforms only
}

void LiveGenerator::process_store_op(const StoreOp& op, const InstructionContext& c) const {
    EMIT;
    const x86::Gp rax = x86::rax, rcx = x86::rcx, rdx = x86::rdx, rdi = x86::rdi;
    if (c.reloc_type != 0 && c.reloc_type != 6) {
        errored = true;
        return;
    }
    const std::int32_t offset = std::int16_t(c.imm16);
    // The address A in rax.
    const auto address_in_rax = [&] {
        if (c.reloc_type == 6) {
            e.load_reloc_lo16(rax, c);
            a.add(rax, e.gpr_value(c.rs, rcx));
        } else if (const auto h = e.gpr_home(c.rs)) {
            a.lea(rax, x86::ptr(*h, offset));
        } else {
            e.load_gpr(rax, c.rs);
            a.add(rax, asmjit::imm(offset));
        }
    };
    // A as a memory operand of the given size.
    const auto at = [&](std::uint32_t size) {
        if (c.reloc_type == 0) return x86::Mem(mem_base, e.gpr_value(c.rs, rax), 0, offset, size);
        address_in_rax();
        return x86::Mem(mem_base, rax, 0, 0, size);
    };
    // The value for reading only: its home, or rdi loaded.
    const auto value = [&]() -> x86::Gp {
        if (const auto h = e.gpr_home(gpr_number(op.value_input, c))) return *h;
        e.load_int(rdi, op.value_input, c, rdx);
        return rdi;
    };
    switch (op.type) {
        case StoreOpType::SD:
        case StoreOpType::SDC1: {
            e.load_int(rdi, op.value_input, c, rdx);
            a.rol(rdi, 32);
            a.mov(at(8), rdi);
            return;
        }
        case StoreOpType::SW:
        case StoreOpType::SWC1:
            if (const auto x = e.fpr_home(op.value_input, c)) {
                a.movss(at(4), *x);
            } else {
                const x86::Gp v = value();
                a.mov(at(4), v.r32());
            }
            return;
        case StoreOpType::SH: {
            const x86::Gp v = value();
            address_in_rax();
            a.xor_(rax, 2);
            a.mov(x86::word_ptr(mem_base, rax), v.r16());
            return;
        }
        case StoreOpType::SB: {
            const x86::Gp v = value();
            address_in_rax();
            a.xor_(rax, 3);
            a.mov(x86::byte_ptr(mem_base, rax), v.r8());
            return;
        }
        case StoreOpType::SWL:
        case StoreOpType::SWR:
        case StoreOpType::SDL:
        case StoreOpType::SDR: {
            const bool dword = op.type == StoreOpType::SDL || op.type == StoreOpType::SDR;
            const bool left = op.type == StoreOpType::SWL || op.type == StoreOpType::SDL;
            const int align = dword ? 7 : 3;
            e.load_int(rdi, op.value_input, c, rdx);
            address_in_rax();
            a.mov(x86::ecx, x86::eax);
            a.and_(x86::ecx, align);
            if (!left) a.xor_(x86::ecx, align);
            a.shl(x86::ecx, 3);
            a.and_(rax, ~std::int64_t(align));
            // rdx = mask M, rdi = the value shifted into place and masked;
            // the old contents outside M stay in memory.
            if (dword) {
                a.mov(rdx, -1);
                if (left) {
                    a.shr(rdx, x86::cl);
                    a.shr(rdi, x86::cl);
                } else {
                    a.shl(rdx, x86::cl);
                    a.shl(rdi, x86::cl);
                }
                a.and_(rdi, rdx);
                a.not_(rdx);
                // Memory holds the doubleword with its halves exchanged.
                a.rol(rdx, 32);
                a.rol(rdi, 32);
                a.and_(x86::qword_ptr(mem_base, rax), rdx);
                a.or_(x86::qword_ptr(mem_base, rax), rdi);
            } else {
                a.mov(x86::edx, -1);
                if (left) {
                    a.shr(x86::edx, x86::cl);
                    a.shr(x86::edi, x86::cl);
                } else {
                    a.shl(x86::edx, x86::cl);
                    a.shl(x86::edi, x86::cl);
                }
                a.and_(x86::edi, x86::edx);
                a.not_(x86::edx);
                a.and_(x86::dword_ptr(mem_base, rax), x86::edx);
                a.or_(x86::dword_ptr(mem_base, rax), x86::edi);
            }
            return;
        }
    }
}

void LiveGenerator::emit_muldiv(mips::InstrId id, int reg1, int reg2) const {
    EMIT;
    using I = mips::InstrId;
    const x86::Gp rax = x86::rax, rcx = x86::rcx, rdx = x86::rdx;
    switch (id) {
        case I::mult:
        case I::multu:
            e.load_gpr32(rax, reg1, id == I::mult);
            e.load_gpr32(rcx, reg2, id == I::mult);
            a.imul(rax, rcx);
            a.movsxd(lo_reg, x86::eax);
            a.sar(rax, 32);
            a.mov(hi_reg, rax);
            return;
        case I::dmult:
        case I::dmultu:
            e.load_gpr(rax, reg1);
            e.load_gpr(rcx, reg2);
            if (id == I::dmult) a.imul(rcx);
            else a.mul(rcx);
            a.mov(lo_reg, rax);
            a.mov(hi_reg, rdx);
            return;
        case I::div:
        case I::divu:
        case I::ddiv:
        case I::ddivu: {
            const bool wide = id == I::ddiv || id == I::ddivu;
            const bool sign = id == I::div || id == I::ddiv;
            if (wide) {
                e.load_gpr(rax, reg1);
                e.load_gpr(rcx, reg2);
            } else {
                e.load_gpr32(rax, reg1, sign);
                e.load_gpr32(rcx, reg2, sign);
            }
            const asmjit::Label by_zero = a.newLabel(), done = a.newLabel();
            a.test(rcx, rcx);
            a.jz(by_zero);
            if (id == I::ddiv) {
                // The one quotient that does not fit: divide by 1 instead of -1.
                const asmjit::Label fine = a.newLabel();
                a.cmp(rcx, -1);
                a.jne(fine);
                a.mov(rdx, asmjit::imm(INT64_MIN));
                a.cmp(rax, rdx);
                a.jne(fine);
                a.mov(rcx, 1);
                a.bind(fine);
            }
            if (sign) {
                a.cqo();
                a.idiv(rcx);
            } else {
                a.xor_(x86::edx, x86::edx);
                a.div(rcx);
            }
            if (wide) {
                a.mov(lo_reg, rax);
                a.mov(hi_reg, rdx);
            } else {
                a.movsxd(lo_reg, x86::eax);
                a.movsxd(hi_reg, x86::edx);
            }
            a.jmp(done);
            a.bind(by_zero);
            if (wide) a.mov(hi_reg, rax);
            else a.movsxd(hi_reg, x86::eax);
            a.mov(lo_reg, -1);
            if (sign) {
                // LO = -1 for a non-negative dividend, +1 for a negative one.
                a.mov(rcx, 1);
                a.test(rax, rax);
                a.cmovs(lo_reg, rcx);
            }
            a.bind(done);
            return;
        }
        default: return;
    }
}

namespace {
// The entry sequence pushes rbx, rbp, r12-r15 and reserves 8 bytes, so that
// calls from the body see a 16-byte aligned stack.
void emit_epilogue(x86::Assembler& a) {
    a.add(x86::rsp, 8);
    a.pop(x86::r15);
    a.pop(x86::r14);
    a.pop(x86::r13);
    a.pop(x86::r12);
    a.pop(x86::rbp);
    a.pop(x86::rbx);
    a.ret();
}
}  // namespace

void LiveGenerator::emit_function_start(const std::string& function_name, std::size_t func_index) const {
    EMIT;
    auto& cx = *context;
    cx.function_name = function_name;
    cx.homes = RegisterHomes{};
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
    a.sub(x86::rsp, 8);
    a.mov(x86::eax, asmjit::imm(0x80000000u));
    a.lea(mem_base, x86::ptr(x86::rdi, x86::rax));
    a.mov(ctx_reg, x86::rsi);
    e.run_hook(inputs.entry_hooks, func_index);
    e.load_homes();
}

void LiveGenerator::emit_return(const Context&, std::size_t func_index) const {
    EMIT;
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
    cx.homes = RegisterHomes{};
    for (auto& [name, label] : cx.labels) {
        if (!label.second) {
            // A goto whose label never came; keep the assembler consistent.
            errored = true;
            a.bind(label.first);
        }
    }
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
        if (resolved.size() == sw.case_labels.size()) cx.pending_tables.emplace_back(std::move(resolved), sw.table);
    }
    cx.labels.clear();
    cx.switches.clear();
    if (cx.open_block) {
        errored = true;
        a.bind(*cx.open_block);
        cx.open_block.reset();
    }
}

void LiveGenerator::emit_label(const std::string& label_name) const {
    EMIT;
    auto& entry = context->labels[label_name];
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

void LiveGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& c) const {
    EMIT;
    auto& cx = *context;
    const O oa = op.operands.operands[0], ob = op.operands.operands[1];
    const U ta = op.operands.operand_operations[0], tb = op.operands.operand_operations[1];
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
    if (ob == O::Zero || gpr_number(ob, c) == 0) {
        if (in_ctx(oa)) {
            a.cmp(gpr_slot(gpr_number(oa, c)), 0);
        } else {
            const x86::Gp ra = operand(oa, x86::rax);
            a.test(ra, ra);
        }
    } else if (in_ctx(ob)) {
        a.cmp(operand(oa, x86::rax), gpr_slot(gpr_number(ob, c)));
    } else if (in_ctx(oa)) {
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

void LiveGenerator::emit_switch(const Context& ctx, const JumpTable& jtbl, int reg) const {
    EMIT;
    auto& cx = *context;
    SwitchRecord record;
    for (std::uint32_t entry : jtbl.entries) record.case_labels.push_back(fmt::format("L_{:08X}", entry));
    cx.tables.push_back(std::make_unique<void*[]>(jtbl.entries.size() == 0 ? 1 : jtbl.entries.size()));
    record.table = cx.tables.back().get();
    cx.switches.push_back(std::move(record));

    // rcx = the table's guest address now.
    const bool relocatable = jtbl.section_index < ctx.sections.size() && ctx.sections[jtbl.section_index].relocatable;
    if (relocatable) {
        std::size_t s = jtbl.section_index;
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
        const std::uint32_t delta = jtbl.vram - ctx.sections[jtbl.section_index].ram_addr;
        if (delta != 0) a.add(x86::rcx, asmjit::imm(std::int32_t(delta)));
    } else {
        a.mov(x86::rcx, asmjit::imm(std::int64_t(std::int32_t(jtbl.vram))));
    }
    e.load_gpr(x86::rax, reg);
    a.sub(x86::rax, x86::rcx);
    RangeCheck check{jtbl.jr_vram, jtbl.vram, cx.function_name, a.newLabel(), cx.homes};
    a.mov(x86::rcx, asmjit::imm(std::uint64_t(jtbl.entries.size()) * 4));
    a.cmp(x86::rax, x86::rcx);
    a.jae(check.label);
    cx.range_checks.push_back(std::move(check));
    a.shl(x86::rax, 1);
    a.mov(x86::rcx, asmjit::imm(reinterpret_cast<std::uint64_t>(cx.switches.back().table)));
    a.jmp(x86::qword_ptr(x86::rcx, x86::rax));
}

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
    cx.called_functions.push_back(function_index);
}

void LiveGenerator::emit_function_call_reference_symbol(const Context&, std::uint16_t section_index,
                                                        std::size_t symbol_index,
                                                        std::uint32_t target_section_offset) const {
    EMIT;
    auto& cx = *context;
    auto cell = std::make_unique<LiveCallCell>();
    cell->target = reinterpret_cast<void*>(&unresolved_call);
    cell->is_import = section_index == SectionImport;
    cell->index = cell->is_import ? symbol_index : section_index;
    cell->offset = target_section_offset;
    e.write_back();
    e.set_call_args();
    // The placeholder learns its cell through the third argument.
    a.mov(x86::rdx, asmjit::imm(reinterpret_cast<std::uint64_t>(cell.get())));
    PendingCall call{a.newLabel(), cell.get()};
    a.bind(call.site);
    a.call(x86::qword_ptr(x86::rdx));
    e.load_homes();
    if (cell->is_import) cx.import_calls.emplace(symbol_index, call);
    else cx.reference_calls.push_back({ReferenceSymbolJumpDetails{section_index, target_section_offset}, call});
    cx.cells.push_back(std::move(cell));
}

void LiveGenerator::emit_named_function_call(const std::string&) const { errored = true; }

void LiveGenerator::emit_syscall(std::uint32_t instr_vram) const {
    EMIT;
    if (inputs.syscall_handler == nullptr) {
        std::cerr << fmt::format("syscall at 0x{:08X} in {} cannot be recompiled: no system call handler is set\n",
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
        a.mov(x86::edx, asmjit::imm(event_index + inputs.base_event_index));
    });
}

void LiveGenerator::emit_cop0_status_write(int reg) const {
    EMIT;
    e.call_host(inputs.cop0_status_write, [&] {
        e.load_gpr(x86::rdx, reg);
        a.mov(x86::rdi, ctx_reg);
        a.mov(x86::rsi, x86::rdx);
    });
}

void LiveGenerator::emit_cop0_status_read(int reg) const {
    EMIT;
    if (reg == 0) return;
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
    a.movsxd(x86::rax, x86::eax);
    e.store_gpr(reg, x86::rax);
}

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
    for (std::size_t i : cx.called_functions) {
        if (!cx.function_started[i]) return fail();
    }
    if (!cx.range_checks.empty()) {
        if (inputs.switch_error == nullptr) return fail();
        const asmjit::Label exit = a.newLabel();
        for (auto& check : cx.range_checks) {
            a.bind(check.label);
            Emit{a, inputs, errored, check.homes}.write_back();
            auto copy = std::make_unique<char[]>(check.function_name.size() + 1);
            std::memcpy(copy.get(), check.function_name.c_str(), check.function_name.size() + 1);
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
        for (std::size_t i = 0; i < labels.size(); i++) table[i] = address_of(labels[i]);
    }
    out.jump_tables = std::move(cx.tables);
    context.reset();
    errored = false;
    out.good = true;
    return out;
}

#undef EMIT

LiveGeneratorOutput::LiveGeneratorOutput(LiveGeneratorOutput&& other) noexcept { *this = std::move(other); }

LiveGeneratorOutput& LiveGeneratorOutput::operator=(LiveGeneratorOutput&& other) noexcept {
    if (this != &other) {
        release_code(code, code_size);
        good = other.good;
        name_copies = std::move(other.name_copies);
        jump_tables = std::move(other.jump_tables);
        code = std::exchange(other.code, nullptr);
        code_size = std::exchange(other.code_size, 0);
        functions = std::move(other.functions);
        reference_symbol_jumps = std::move(other.reference_symbol_jumps);
        import_jumps = std::move(other.import_jumps);
        executable_offset = other.executable_offset;
        call_cells = std::move(other.call_cells);
        other.good = false;
    }
    return *this;
}

LiveGeneratorOutput::~LiveGeneratorOutput() { release_code(code, code_size); }

void LiveGeneratorOutput::set_reference_symbol_jump(std::size_t i, guest_function* target) {
    *reference_symbol_jumps.at(i).second.cell = reinterpret_cast<void*>(target);
}

void LiveGeneratorOutput::populate_import_symbol_jumps(std::size_t import_index, guest_function* target) {
    const auto [first, last] = import_jumps.equal_range(import_index);
    for (auto it = first; it != last; ++it) *it->second.cell = reinterpret_cast<void*>(target);
}

namespace {

// The homes of one function. Each register is weighed by its uses, a use
// inside a loop counting eight times more per loop around it. Every call
// costs each home a store and a load, so a register gets a home only when
// it weighs at least that much; the heaviest registers take the pools.
// Floating registers get no home in a function with odd word views, and a
// narrow one when the function never uses more than their low 4 bytes.
RegisterHomes plan_homes(const Context& context, std::size_t function_index) {
    using I = mips::InstrId;
    RegisterHomes homes;
    if (function_index >= context.functions.size()) return homes;
    const Function& func = context.functions[function_index];
    const std::size_t count = func.words.size();
    std::vector<mips::Instruction> instructions;
    instructions.reserve(count);
    for (std::size_t i = 0; i < count; i++) {
        instructions.emplace_back(__builtin_bswap32(func.words[i]), func.vram + 4 * std::uint32_t(i));
    }
    const auto inside = [&](std::uint32_t target) { return target >= func.vram && (target - func.vram) / 4 < count; };
    // A backward branch makes a loop from its target to its delay slot.
    std::vector<int> depth_change(count + 1, 0);
    for (std::size_t i = 0; i < count; i++) {
        const mips::Instruction& instr = instructions[i];
        if (!instr.is_branch() && instr.id() != I::j) continue;
        const std::uint32_t target = instr.branch_target();
        if (!inside(target) || target > instr.vram()) continue;
        depth_change[(target - func.vram) / 4]++;
        depth_change[std::min(i + 2, count)]--;
    }

    std::array<std::uint64_t, 32> gpr_use{}, fpr_use{};
    std::uint32_t fpr_wide = 0;  // registers used through a double or U64 view
    std::uint64_t call_weight = 0;
    bool odd_word_views = false;
    int depth = 0;
    for (std::size_t i = 0; i < count; i++) {
        const mips::Instruction& instr = instructions[i];
        depth += depth_change[i];
        const std::uint64_t weight = std::uint64_t(1) << (3 * std::min(depth, 4));
        const InstructionContext c = instruction_fields(instr);
        const auto gpr = [&](int n, bool write) {
            if (n <= 0) return;
            gpr_use[n] += weight;
            if (write) homes.gpr_written |= 1u << n;
        };
        const auto operand = [&](O o, bool write) {
            if (const int n = gpr_number(o, c); n >= 0) {
                gpr(n, write);
            } else if (is_odd_word_view(o, c)) {
                odd_word_views = true;
            } else if (is_float_operand(o)) {
                const int n = float_register(o, c);
                fpr_use[n] += weight;
                if (write) homes.fpr_written |= 1u << n;
                if (!is_narrow_view(o)) fpr_wide |= 1u << n;
            }
        };
        const I id = instr.id();
        switch (id) {
            case I::j:
            case I::b:
                if (instr.branch_target() == instr.vram() || !inside(instr.branch_target())) call_weight += weight;
                continue;
            case I::jal: call_weight += weight; continue;
            case I::jr: gpr(c.rs, false); continue;
            case I::jalr:
                call_weight += weight;
                gpr(c.rs, false);
                continue;
            case I::mult: case I::multu: case I::div: case I::divu:
            case I::dmult: case I::dmultu: case I::ddiv: case I::ddivu:
                gpr(c.rs, false);
                gpr(c.rt, false);
                continue;
            case I::syscall: case I::break_: call_weight += weight; continue;
            case I::mfc0: case I::cfc1:
                call_weight += weight;
                gpr(c.rt, true);
                continue;
            case I::mtc0: case I::ctc1:
                call_weight += weight;
                gpr(c.rt, false);
                continue;
            default: break;
        }
        if (const auto b = binary_ops.find(id); b != binary_ops.end()) {
            operand(b->second.output, true);
            operand(b->second.operands.operands[0], false);
            operand(b->second.operands.operands[1], false);
        } else if (const auto u = unary_ops.find(id); u != unary_ops.end()) {
            operand(u->second.output, true);
            operand(u->second.input, false);
            if (conversion_helper(u->second.operation) != nullptr) call_weight += weight;
        } else if (const auto br = conditional_branch_ops.find(id); br != conditional_branch_ops.end()) {
            operand(br->second.operands.operands[0], false);
            operand(br->second.operands.operands[1], false);
            if (br->second.link || !inside(instr.branch_target())) call_weight += weight;
        } else if (const auto s = store_ops.find(id); s != store_ops.end()) {
            operand(s->second.value_input, false);
            gpr(c.rs, false);
        }
    }

    const std::uint64_t call_cost = 2 * call_weight;
    // The heaviest registers worth a home, up to `limit`, heaviest first.
    const auto heaviest = [&](std::array<std::uint64_t, 32> use, int limit, auto&& assign) {
        for (int k = 0; k < limit; k++) {
            const auto it = std::max_element(use.begin(), use.end());
            if (*it == 0 || *it < call_cost) break;
            assign(int(it - use.begin()), k);
            *it = 0;
        }
    };
    heaviest(gpr_use, home_gpr_count, [&](int n, int k) { homes.gpr[std::size_t(n)] = std::int8_t(k); });
    if (!odd_word_views) {
        heaviest(fpr_use, home_xmm_count, [&](int n, int k) {
            homes.fpr[std::size_t(n)] = std::int8_t(first_home_xmm + k);
            if (!(fpr_wide >> n & 1)) homes.fpr_narrow |= 1u << n;
            homes.any_fpr = true;
        });
    }
    return homes;
}

}  // namespace

void LiveGenerator::plan_register_homes(const Context& ctx, std::size_t function_index) {
    if (context) context->planned_homes.emplace(function_index, plan_homes(ctx, function_index));
}

bool recompile_function_live(LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                             bool tag_reference_relocs) {
    generator.plan_register_homes(context, function_index);
    return recompile_function_custom(generator, context, function_index, output_file, static_funcs_out,
                                     tag_reference_relocs);
}

ShimFunction::ShimFunction(Target func, std::uintptr_t arg) {
    asmjit::CodeHolder holder;
    holder.init(host_environment());
    x86::Assembler a(&holder);
    const asmjit::Label start = a.newLabel();
    a.bind(start);
    a.mov(x86::rdx, asmjit::imm(std::uint64_t(arg)));
    a.mov(x86::rax, asmjit::imm(reinterpret_cast<std::uint64_t>(func)));
    a.jmp(x86::rax);
    void* fn = place_code(holder, code_size_);
    if (fn == nullptr) return;
    code = fn;
    entry = reinterpret_cast<guest_function*>(reinterpret_cast<std::uintptr_t>(fn) + holder.labelOffsetFromBase(start));
}

ShimFunction::~ShimFunction() { release_code(code, code_size_); }

// The decoder shows beqz, bnez, move, not and bal as the instructions they
// encode (beq, bne, or, nor, bgezal), which is what the operation tables
// know; it keeps no other process-wide setting, so there is nothing to set.
void live_recompiler_init() {}

}  // namespace recompiler
