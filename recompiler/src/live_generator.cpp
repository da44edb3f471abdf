// Native x86-64 code for a module of guest functions, emitted with asmjit.
//
// Every emitted function has the translated-function signature (rdram, ctx)
// and keeps, for its whole body:
//   rbx = rdram + 0x80000000 (a sign-extended guest address added to it
//         addresses guest memory), r12 = ctx, r13 = the FP condition bit,
//   r14 = HI, r15 = LO.
// These five are callee-saved and pushed at entry, which also leaves the
// stack 16-byte aligned for every call the body makes. Guest registers live
// in `guest_context`: r<n> at ctx + 8n, f<n> at ctx + 256 + 8n, f_odd at 528.
#include "recompiler/live_generator.hpp"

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
bool is_u64_view(O o) { return o == O::FdU64 || o == O::FsU64 || o == O::FtU64; }
bool is_fpr(O o) { return is_word_view(o) || is_single_view(o) || is_double_view(o) || is_u64_view(o); }
bool is_immediate(O o) { return o == O::ImmU16 || o == O::ImmS16; }

int gpr_number(O o, const InstructionContext& c) {
    switch (o) {
        case O::Rd: return c.rd;
        case O::Rs: return c.rs;
        case O::Rt: return c.rt;
        default: return -1;
    }
}

int fpr_number(O o, const InstructionContext& c) {
    switch (o) {
        case O::Fd: case O::FdDouble: case O::FdU32L: case O::FdU64: return c.fd;
        case O::Fs: case O::FsDouble: case O::FsU32L: case O::FsU64: return c.fs;
        default: return c.ft;
    }
}

x86::Mem gpr_slot(int n) { return x86::qword_ptr(ctx_reg, 8 * n); }

struct SwitchRecord {
    std::vector<std::string> case_labels;
    void** table = nullptr;
};

struct RangeCheck {
    std::uint32_t jr_vram = 0;
    std::uint32_t table_vram = 0;
    std::string function_name;
    asmjit::Label label;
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

    void call_abs(const void* fn) {
        a.mov(x86::rax, asmjit::imm(reinterpret_cast<std::uint64_t>(fn)));
        a.call(x86::rax);
    }
    void set_rdram(const x86::Gp& dst) { a.lea(dst, x86::ptr(mem_base, std::int32_t(INT32_MIN))); }
    void set_call_args() {
        set_rdram(x86::rdi);
        a.mov(x86::rsi, ctx_reg);
    }

    void load_gpr(const x86::Gp& dst, int n) {
        if (n == 0) a.xor_(dst.r32(), dst.r32());
        else a.mov(dst, gpr_slot(n));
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

    // Address of a floating operand; odd word views go through f_odd, loaded into `scratch`.
    x86::Mem fpr_mem(O o, const InstructionContext& c, const x86::Gp& scratch) {
        const int n = fpr_number(o, c);
        if (is_word_view(o) && (n & 1)) {
            a.mov(scratch, x86::qword_ptr(ctx_reg, f_odd_offset));
            return x86::ptr(scratch, 8 * (n - 1));
        }
        return x86::ptr(ctx_reg, fpr_base + 8 * n);
    }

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
        x86::Mem m = fpr_mem(o, c, scratch);
        if (is_word_view(o) || is_single_view(o)) {
            m.setSize(4);
            a.mov(dst.r32(), m);
        } else {
            m.setSize(8);
            a.mov(dst, m);
        }
    }

    // Stores a 64-bit value into an output operand (32 bits for word and single views).
    void store_int(O o, const InstructionContext& c, const x86::Gp& src, const x86::Gp& scratch) {
        switch (o) {
            case O::Rd: case O::Rs: case O::Rt: {
                const int n = gpr_number(o, c);
                if (n != 0) a.mov(gpr_slot(n), src);
                return;
            }
            case O::Cop1cs: a.mov(cop1cs_reg, src); return;
            case O::Hi: a.mov(hi_reg, src); return;
            case O::Lo: a.mov(lo_reg, src); return;
            default: break;
        }
        if (!is_fpr(o)) {
            errored = true;
            return;
        }
        x86::Mem m = fpr_mem(o, c, scratch);
        if (is_word_view(o) || is_single_view(o)) {
            m.setSize(4);
            a.mov(m, src.r32());
        } else {
            m.setSize(8);
            a.mov(m, src);
        }
    }

    void load_xmm(const x86::Xmm& dst, O o, const InstructionContext& c, const x86::Gp& scratch) {
        x86::Mem m = fpr_mem(o, c, scratch);
        if (is_double_view(o) || is_u64_view(o)) {
            m.setSize(8);
            a.movsd(dst, m);
        } else {
            m.setSize(4);
            a.movss(dst, m);
        }
    }
    void store_xmm(O o, const InstructionContext& c, const x86::Xmm& src, const x86::Gp& scratch) {
        x86::Mem m = fpr_mem(o, c, scratch);
        if (is_double_view(o) || is_u64_view(o)) {
            m.setSize(8);
            a.movsd(m, src);
        } else {
            m.setSize(4);
            a.movss(m, src);
        }
    }
};

}  // namespace

#define EMIT Emit e{context->a, inputs, errored}; x86::Assembler& a = context->a; (void)a; (void)e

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
    const x86::Gp rax = x86::rax, rcx = x86::rcx, rdx = x86::rdx, rsi = x86::rsi, rdi = x86::rdi;

    // Floating-point operations.
    const auto float_op = [&](bool dbl, auto emit_op) {
        e.load_xmm(x86::xmm0, oa, c, x86::rdx);
        e.load_xmm(x86::xmm1, ob, c, x86::rdx);
        emit_op(dbl);
        e.store_xmm(op.output, c, x86::xmm0, x86::rsi);
    };
    const auto float_compare = [&](bool dbl, int kind) {
        e.load_xmm(x86::xmm0, oa, c, x86::rdx);
        e.load_xmm(x86::xmm1, ob, c, x86::rdx);
        // Unordered operands compare false.
        if (kind == 0) {
            if (dbl) a.ucomisd(x86::xmm0, x86::xmm1); else a.ucomiss(x86::xmm0, x86::xmm1);
            a.sete(x86::al);
            a.setnp(x86::cl);
            a.and_(x86::al, x86::cl);
        } else {
            if (dbl) a.ucomisd(x86::xmm1, x86::xmm0); else a.ucomiss(x86::xmm1, x86::xmm0);
            if (kind == 1) a.seta(x86::al); else a.setae(x86::al);
        }
        a.movzx(rax.r32(), x86::al);
        e.store_int(op.output, c, rax, rsi);
    };
    switch (op.type) {
        case B::AddFloat: float_op(false, [&](bool) { a.addss(x86::xmm0, x86::xmm1); }); return;
        case B::SubFloat: float_op(false, [&](bool) { a.subss(x86::xmm0, x86::xmm1); }); return;
        case B::MulFloat: float_op(false, [&](bool) { a.mulss(x86::xmm0, x86::xmm1); }); return;
        case B::DivFloat: float_op(false, [&](bool) { a.divss(x86::xmm0, x86::xmm1); }); return;
        case B::AddDouble: float_op(true, [&](bool) { a.addsd(x86::xmm0, x86::xmm1); }); return;
        case B::SubDouble: float_op(true, [&](bool) { a.subsd(x86::xmm0, x86::xmm1); }); return;
        case B::MulDouble: float_op(true, [&](bool) { a.mulsd(x86::xmm0, x86::xmm1); }); return;
        case B::DivDouble: float_op(true, [&](bool) { a.divsd(x86::xmm0, x86::xmm1); }); return;
        case B::EqualFloat: float_compare(false, 0); return;
        case B::LessFloat: float_compare(false, 1); return;
        case B::LessEqFloat: float_compare(false, 2); return;
        case B::EqualDouble: float_compare(true, 0); return;
        case B::LessDouble: float_compare(true, 1); return;
        case B::LessEqDouble: float_compare(true, 2); return;
        case B::True: errored = true; return;
        case B::False:
            a.xor_(x86::eax, x86::eax);
            e.store_int(op.output, c, rax, rsi);
            return;
        default: break;
    }

    // A constant second operand is folded into the instructions.
    const bool imm_b = !reloc_lo16 && (ob == O::ImmS16 || ob == O::ImmU16 || ob == O::Sa || ob == O::Sa32 || ob == O::Zero);
    std::int64_t bv = 0;
    switch (ob) {
        case O::ImmS16: bv = std::int16_t(c.imm16); break;
        case O::ImmU16: bv = c.imm16; break;
        case O::Sa: bv = c.sa; break;
        case O::Sa32: bv = c.sa + 32; break;
        default: break;
    }
    e.load_int(rax, oa, c, rdx);
    if (reloc_lo16) e.load_reloc_lo16(rcx, c);
    else if (!imm_b) e.load_int(rcx, ob, c, rdx);
    const asmjit::Operand b64 = imm_b ? asmjit::Operand(asmjit::imm(bv)) : asmjit::Operand(rcx);
    const asmjit::Operand b32 = imm_b ? asmjit::Operand(asmjit::imm(bv)) : asmjit::Operand(x86::ecx);
    const auto count = [&](int mask) {
        return imm_b ? asmjit::Operand(asmjit::imm(bv & mask)) : asmjit::Operand(x86::cl);
    };
    // The guest address a + b, as a memory operand of the given size.
    const auto at = [&](std::uint32_t size) {
        if (imm_b) return x86::Mem(mem_base, rax, 0, std::int32_t(bv), size);
        a.add(rax, rcx);
        return x86::Mem(mem_base, rax, 0, 0, size);
    };
    const auto address_in_rax = [&] { a.emit(x86::Inst::kIdAdd, rax, b64); };

    const auto merge = [&] {
        // rax = value already shifted into place, rdx = mask M; merge into out.
        a.and_(rax, rdx);
        a.not_(rdx);
        e.load_int(rsi, op.output, c, rdi);
        a.and_(rsi, rdx);
        a.or_(rax, rsi);
    };
    const auto setcc = [&](x86::CondCode cc) {
        a.emit(x86::Inst::kIdCmp, rax, b64);
        a.set(cc, x86::al);
        a.movzx(x86::eax, x86::al);
    };

    switch (op.type) {
        case B::Add32: a.emit(x86::Inst::kIdAdd, x86::eax, b32); a.movsxd(rax, x86::eax); break;
        case B::Sub32: a.emit(x86::Inst::kIdSub, x86::eax, b32); a.movsxd(rax, x86::eax); break;
        case B::Add64: a.emit(x86::Inst::kIdAdd, rax, b64); break;
        case B::Sub64: a.emit(x86::Inst::kIdSub, rax, b64); break;
        case B::And64: a.emit(x86::Inst::kIdAnd, rax, b64); break;
        case B::Or64: a.emit(x86::Inst::kIdOr, rax, b64); break;
        case B::Xor64: a.emit(x86::Inst::kIdXor, rax, b64); break;
        case B::Nor64: a.emit(x86::Inst::kIdOr, rax, b64); a.not_(rax); break;
        case B::Sll32: a.emit(x86::Inst::kIdShl, x86::eax, count(31)); a.movsxd(rax, x86::eax); break;
        case B::Srl32: a.emit(x86::Inst::kIdShr, x86::eax, count(31)); a.movsxd(rax, x86::eax); break;
        case B::Sra32:
            if (!imm_b) a.and_(x86::ecx, 31);
            a.emit(x86::Inst::kIdSar, rax, count(31));
            a.movsxd(rax, x86::eax);
            break;
        case B::Sll64: a.emit(x86::Inst::kIdShl, rax, count(63)); break;
        case B::Srl64: a.emit(x86::Inst::kIdShr, rax, count(63)); break;
        case B::Sra64: a.emit(x86::Inst::kIdSar, rax, count(63)); break;
        case B::Equal: setcc(x86::CondCode::kE); break;
        case B::NotEqual: setcc(x86::CondCode::kNE); break;
        case B::Less: setcc(is_signed ? x86::CondCode::kL : x86::CondCode::kB); break;
        case B::LessEq: setcc(is_signed ? x86::CondCode::kLE : x86::CondCode::kBE); break;
        case B::Greater: setcc(is_signed ? x86::CondCode::kG : x86::CondCode::kA); break;
        case B::GreaterEq: setcc(is_signed ? x86::CondCode::kGE : x86::CondCode::kAE); break;
        case B::LD: a.mov(rax, at(8)); a.rol(rax, 32); break;
        case B::LW: a.movsxd(rax, at(4)); break;
        case B::LWU: a.mov(x86::eax, at(4)); break;
        case B::LH: address_in_rax(); a.xor_(rax, 2); a.movsx(rax, x86::word_ptr(mem_base, rax)); break;
        case B::LHU: address_in_rax(); a.xor_(rax, 2); a.movzx(x86::eax, x86::word_ptr(mem_base, rax)); break;
        case B::LB: address_in_rax(); a.xor_(rax, 3); a.movsx(rax, x86::byte_ptr(mem_base, rax)); break;
        case B::LBU: address_in_rax(); a.xor_(rax, 3); a.movzx(x86::eax, x86::byte_ptr(mem_base, rax)); break;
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
    e.store_int(op.output, c, rax, rsi);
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
    const x86::Gp rax = x86::rax, rcx = x86::rcx, rdx = x86::rdx, rsi = x86::rsi;
    if (c.reloc_type == 5 && op.operation == U::Lui && op.input == O::ImmU16) {
        e.load_reloc_hi16(rax, rcx, c);
        e.store_int(op.output, c, rax, rsi);
        return;
    }
    if (c.reloc_type != 0) {
        errored = true;
        return;
    }
    const O in = op.input, out = op.output;
    switch (op.operation) {
        case U::None:
            e.load_int(rax, in, c, rdx);
            e.store_int(out, c, rax, rsi);
            return;
        case U::ToS32:
        case U::ToInt32:
            e.load_int(rax, in, c, rdx);
            a.movsxd(rax, x86::eax);
            e.store_int(out, c, rax, rsi);
            return;
        case U::Lui:
            if (!is_immediate(in)) {
                errored = true;
                return;
            }
            a.mov(rax, asmjit::imm(std::int64_t(std::int32_t(std::uint32_t(c.imm16) << 16))));
            e.store_int(out, c, rax, rsi);
            return;
        case U::NegateFloat:
        case U::AbsFloat:
            e.load_int(rax, in, c, rdx);
            if (op.operation == U::NegateFloat) a.xor_(x86::eax, asmjit::imm(0x80000000u));
            else a.and_(x86::eax, asmjit::imm(0x7FFFFFFF));
            e.store_int(out, c, rax, rsi);
            return;
        case U::NegateDouble:
        case U::AbsDouble:
            e.load_int(rax, in, c, rdx);
            if (op.operation == U::NegateDouble) a.btc(rax, 63);
            else a.btr(rax, 63);
            e.store_int(out, c, rax, rsi);
            return;
        case U::SqrtFloat:
            e.load_xmm(x86::xmm0, in, c, rdx);
            a.sqrtss(x86::xmm0, x86::xmm0);
            e.store_xmm(out, c, x86::xmm0, rsi);
            return;
        case U::SqrtDouble:
            e.load_xmm(x86::xmm0, in, c, rdx);
            a.sqrtsd(x86::xmm0, x86::xmm0);
            e.store_xmm(out, c, x86::xmm0, rsi);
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
            e.store_xmm(out, c, x86::xmm0, rsi);
            return;
        }
        case U::ConvertDFromS:
            e.load_xmm(x86::xmm0, in, c, rdx);
            a.cvtss2sd(x86::xmm0, x86::xmm0);
            e.store_xmm(out, c, x86::xmm0, rsi);
            return;
        case U::ConvertSFromD:
            e.load_xmm(x86::xmm0, in, c, rdx);
            a.cvtsd2ss(x86::xmm0, x86::xmm0);
            e.store_xmm(out, c, x86::xmm0, rsi);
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
            e.store_int(out, c, rax, rsi);
            return;
        }
        default: break;
    }
    if (const void* helper = conversion_helper(op.operation)) {
        e.load_xmm(x86::xmm0, in, c, rdx);
        e.call_abs(helper);
        if (!converts_to_long(op.operation)) a.movsxd(rax, x86::eax);
        e.store_int(out, c, rax, rsi);
        return;
    }
    errored = true;  // ToU32, ToS64, ToU64, Mask5, Mask6 are operand transforms only
}

void LiveGenerator::process_store_op(const StoreOp& op, const InstructionContext& c) const {
    EMIT;
    const x86::Gp rax = x86::rax, rcx = x86::rcx, rdx = x86::rdx, rsi = x86::rsi;
    if (c.reloc_type == 6) {
        e.load_reloc_lo16(rax, c);
        e.load_gpr(rcx, c.rs);
        a.add(rax, rcx);
    } else if (c.reloc_type != 0) {
        errored = true;
        return;
    } else {
        e.load_gpr(rax, c.rs);
        a.add(rax, asmjit::imm(std::int32_t(std::int16_t(c.imm16))));
    }
    // rax = A; rsi = the value.
    e.load_int(rsi, op.value_input, c, rdx);
    switch (op.type) {
        case StoreOpType::SD:
        case StoreOpType::SDC1:
            a.rol(rsi, 32);
            a.mov(x86::qword_ptr(mem_base, rax), rsi);
            return;
        case StoreOpType::SW:
        case StoreOpType::SWC1: a.mov(x86::dword_ptr(mem_base, rax), x86::esi); return;
        case StoreOpType::SH:
            a.xor_(rax, 2);
            a.mov(x86::word_ptr(mem_base, rax), x86::si);
            return;
        case StoreOpType::SB:
            a.xor_(rax, 3);
            a.mov(x86::byte_ptr(mem_base, rax), x86::sil);
            return;
        case StoreOpType::SWL:
        case StoreOpType::SWR:
        case StoreOpType::SDL:
        case StoreOpType::SDR: {
            const bool dword = op.type == StoreOpType::SDL || op.type == StoreOpType::SDR;
            const bool left = op.type == StoreOpType::SWL || op.type == StoreOpType::SDL;
            const int align = dword ? 7 : 3;
            a.mov(x86::ecx, x86::eax);
            a.and_(x86::ecx, align);
            if (!left) a.xor_(x86::ecx, align);
            a.shl(x86::ecx, 3);
            a.and_(rax, ~std::int64_t(align));
            // rdx = mask M, rsi = the shifted value, r8 = old contents.
            if (dword) {
                a.mov(rdx, -1);
                if (left) {
                    a.shr(rdx, x86::cl);
                    a.shr(rsi, x86::cl);
                } else {
                    a.shl(rdx, x86::cl);
                    a.shl(rsi, x86::cl);
                }
                a.mov(x86::r8, x86::qword_ptr(mem_base, rax));
                a.rol(x86::r8, 32);
                a.and_(rsi, rdx);
                a.not_(rdx);
                a.and_(x86::r8, rdx);
                a.or_(rsi, x86::r8);
                a.rol(rsi, 32);
                a.mov(x86::qword_ptr(mem_base, rax), rsi);
            } else {
                a.mov(x86::edx, -1);
                if (left) {
                    a.shr(x86::edx, x86::cl);
                    a.shr(x86::esi, x86::cl);
                } else {
                    a.shl(x86::edx, x86::cl);
                    a.shl(x86::esi, x86::cl);
                }
                a.mov(x86::r8d, x86::dword_ptr(mem_base, rax));
                a.and_(x86::esi, x86::edx);
                a.not_(x86::edx);
                a.and_(x86::r8d, x86::edx);
                a.or_(x86::esi, x86::r8d);
                a.mov(x86::dword_ptr(mem_base, rax), x86::esi);
            }
            return;
        }
    }
}

void LiveGenerator::emit_muldiv(mips::InstrId id, int reg1, int reg2) const {
    EMIT;
    using I = mips::InstrId;
    const x86::Gp rax = x86::rax, rcx = x86::rcx, rdx = x86::rdx;
    const auto load32 = [&](const x86::Gp& dst, int n, bool sign) {
        if (n == 0) a.xor_(dst.r32(), dst.r32());
        else if (sign) a.movsxd(dst, x86::dword_ptr(ctx_reg, 8 * n));
        else a.mov(dst.r32(), x86::dword_ptr(ctx_reg, 8 * n));
    };
    switch (id) {
        case I::mult:
        case I::multu:
            load32(rax, reg1, id == I::mult);
            load32(rcx, reg2, id == I::mult);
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
                load32(rax, reg1, sign);
                load32(rcx, reg2, sign);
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

void LiveGenerator::emit_function_start(const std::string& function_name, std::size_t func_index) const {
    EMIT;
    auto& cx = *context;
    cx.function_name = function_name;
    if (func_index >= cx.function_labels.size()) {
        errored = true;
        return;
    }
    a.align(asmjit::AlignMode::kCode, 16);
    a.bind(cx.function_labels[func_index]);
    cx.function_started[func_index] = true;
    a.push(x86::rbx);
    a.push(x86::r12);
    a.push(x86::r13);
    a.push(x86::r14);
    a.push(x86::r15);
    a.mov(x86::eax, asmjit::imm(0x80000000u));
    a.lea(mem_base, x86::ptr(x86::rdi, x86::rax));
    a.mov(ctx_reg, x86::rsi);
    const auto hook = inputs.entry_hooks.find(func_index);
    if (hook != inputs.entry_hooks.end()) {
        if (inputs.run_hook == nullptr) {
            errored = true;
            return;
        }
        e.set_call_args();
        a.mov(x86::rdx, asmjit::imm(hook->second));
        e.call_abs(reinterpret_cast<const void*>(inputs.run_hook));
    }
}

namespace {
void emit_epilogue(x86::Assembler& a) {
    a.pop(x86::r15);
    a.pop(x86::r14);
    a.pop(x86::r13);
    a.pop(x86::r12);
    a.pop(x86::rbx);
    a.ret();
}
}  // namespace

void LiveGenerator::emit_return(const Context&, std::size_t func_index) const {
    EMIT;
    const auto hook = inputs.return_hooks.find(func_index);
    if (hook != inputs.return_hooks.end()) {
        if (inputs.run_hook == nullptr) {
            errored = true;
            return;
        }
        e.set_call_args();
        a.mov(x86::rdx, asmjit::imm(hook->second));
        e.call_abs(reinterpret_cast<const void*>(inputs.run_hook));
    }
    emit_epilogue(a);
}

void LiveGenerator::emit_function_end() const {
    EMIT;
    auto& cx = *context;
    // A body that runs off its end returns, as the translated C does, instead
    // of running into the next function of the buffer.
    emit_epilogue(a);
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
    e.load_int(x86::rax, oa, c, x86::rdx);
    if (ob == O::Zero) {
        a.test(x86::rax, x86::rax);
    } else {
        e.load_int(x86::rcx, ob, c, x86::rdx);
        a.cmp(x86::rax, x86::rcx);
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
    RangeCheck check{jtbl.jr_vram, jtbl.vram, cx.function_name, a.newLabel()};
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
    if (inputs.get_function == nullptr) {
        errored = true;
        return;
    }
    a.mov(x86::edi, asmjit::imm(addr));
    e.call_abs(reinterpret_cast<const void*>(inputs.get_function));
    a.mov(x86::r11, x86::rax);
    e.set_call_args();
    a.call(x86::r11);
}

void LiveGenerator::emit_function_call_by_register(int reg) const {
    EMIT;
    if (inputs.get_function == nullptr) {
        errored = true;
        return;
    }
    if (reg == 0) a.xor_(x86::edi, x86::edi);
    else a.mov(x86::edi, x86::dword_ptr(ctx_reg, 8 * reg));
    e.call_abs(reinterpret_cast<const void*>(inputs.get_function));
    a.mov(x86::r11, x86::rax);
    e.set_call_args();
    a.call(x86::r11);
}

void LiveGenerator::emit_function_call(const Context&, std::size_t function_index) const {
    EMIT;
    auto& cx = *context;
    if (function_index >= cx.function_labels.size()) {
        errored = true;
        return;
    }
    e.set_call_args();
    a.call(cx.function_labels[function_index]);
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
    e.set_call_args();
    // The placeholder learns its cell through the third argument.
    a.mov(x86::rdx, asmjit::imm(reinterpret_cast<std::uint64_t>(cell.get())));
    PendingCall call{a.newLabel(), cell.get()};
    a.bind(call.site);
    a.call(x86::qword_ptr(x86::rdx));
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
    e.set_call_args();
    a.mov(x86::edx, asmjit::imm(instr_vram));
    e.call_abs(reinterpret_cast<const void*>(inputs.syscall_handler));
}

void LiveGenerator::emit_do_break(std::uint32_t instr_vram) const {
    EMIT;
    if (inputs.do_break == nullptr) {
        errored = true;
        return;
    }
    a.mov(x86::edi, asmjit::imm(instr_vram));
    e.call_abs(reinterpret_cast<const void*>(inputs.do_break));
}

void LiveGenerator::emit_pause_self() const {
    EMIT;
    if (inputs.pause_self == nullptr) {
        errored = true;
        return;
    }
    e.set_rdram(x86::rdi);
    e.call_abs(reinterpret_cast<const void*>(inputs.pause_self));
}

void LiveGenerator::emit_trigger_event(std::uint32_t event_index) const {
    EMIT;
    if (inputs.trigger_event == nullptr) {
        errored = true;
        return;
    }
    e.set_call_args();
    a.mov(x86::edx, asmjit::imm(event_index + inputs.base_event_index));
    e.call_abs(reinterpret_cast<const void*>(inputs.trigger_event));
}

void LiveGenerator::emit_cop0_status_write(int reg) const {
    EMIT;
    if (inputs.cop0_status_write == nullptr) {
        errored = true;
        return;
    }
    a.mov(x86::rdi, ctx_reg);
    e.load_gpr(x86::rsi, reg);
    e.call_abs(reinterpret_cast<const void*>(inputs.cop0_status_write));
}

void LiveGenerator::emit_cop0_status_read(int reg) const {
    EMIT;
    if (reg == 0) return;
    if (inputs.cop0_status_read == nullptr) {
        errored = true;
        return;
    }
    a.mov(x86::rdi, ctx_reg);
    e.call_abs(reinterpret_cast<const void*>(inputs.cop0_status_read));
    a.mov(gpr_slot(reg), x86::rax);
}

void LiveGenerator::emit_cop1_cs_write(int reg) const {
    EMIT;
    e.load_gpr(x86::rdi, reg);
    e.call_abs(reinterpret_cast<const void*>(&set_cop1_cs));
}

void LiveGenerator::emit_cop1_cs_read(int reg) const {
    EMIT;
    if (reg == 0) return;
    e.call_abs(reinterpret_cast<const void*>(&get_cop1_cs));
    a.movsxd(x86::rax, x86::eax);
    a.mov(gpr_slot(reg), x86::rax);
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

bool recompile_function_live(LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                             bool tag_reference_relocs) {
    std::vector<std::vector<std::uint32_t>> statics(static_funcs_out.begin(), static_funcs_out.end());
    const bool result =
        recompile_function_custom(generator, context, function_index, output_file, statics, tag_reference_relocs);
    for (std::size_t i = 0; i < static_funcs_out.size() && i < statics.size(); i++) {
        static_funcs_out[i] = std::move(statics[i]);
    }
    return result;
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
