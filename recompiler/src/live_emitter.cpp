/*
 * Emits the x86 sequences that move guest values between ctx, their host homes and the scratch
 * registers. Loads and stores look for a home first and fall back to the ctx slot, while
 * `write_back` and `load_homes` bring the two into step around code that may touch ctx. What
 * cannot be emitted sets `errored` and emission goes on, so the flag has to be checked before the
 * code is used.
 */
#include "live_emitter.hpp"

namespace recompiler::live {

// Overwrites rax, so no argument may wait there; after the call rax holds the result.
void Emit::call_abs(const void* fn) {
    a.mov(x86::rax, asmjit::imm(reinterpret_cast<std::uint64_t>(fn)));
    a.call(x86::rax);
}

// The base register is rdram + 0x80000000, and the displacement INT32_MIN takes the 0x80000000 off
// again.
void Emit::set_rdram(const x86::Gp& dst) { a.lea(dst, x86::ptr(mem_base, std::int32_t(INT32_MIN))); }
void Emit::set_call_args() {
    set_rdram(x86::rdi);
    a.mov(x86::rsi, ctx_reg);
}

void Emit::run_hook(const std::unordered_map<std::size_t, std::size_t>& hooks, std::size_t func_index) {
    const auto hook = hooks.find(func_index);
    if (hook == hooks.end()) return;
    // A hook is registered for this function but there is nothing to run it with, so the module is
    // refused instead of losing the hook.
    if (in.run_hook == nullptr) {
        errored = true;
        return;
    }
    set_call_args();
    a.mov(x86::rdx, asmjit::imm(hook->second));
    call_abs(reinterpret_cast<const void*>(in.run_hook));
}

std::optional<x86::Gp> Emit::gpr_home(int n) const {
    // Register 0 reads as zero and gets no home; the loads and stores treat it separately.
    if (n <= 0 || homes.gpr[n] < 0) return std::nullopt;
    return home_gprs[homes.gpr[n]];
}

std::optional<x86::Xmm> Emit::fpr_home(O o, const InstructionContext& c) {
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

bool Emit::narrow(int n) const { return homes.fpr_narrow >> n & 1; }
bool Emit::replaces_home(O o, const InstructionContext& c) const {
    return !is_narrow_view(o) || narrow(float_register(o, c));
}

void Emit::check_gpr_write(int n) {
    if (gpr_home(n) && !(homes.gpr_written >> n & 1)) errored = true;
}

void Emit::check_fpr_write(int n) {
    if (homes.fpr[n] >= 0 && !(homes.fpr_written >> n & 1)) errored = true;
}

// Homes that the body only reads still equal their slots and are skipped. A narrow home stores 4
// bytes, because the upper half of the slot exists only in ctx.
void Emit::write_back() {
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

// Loads the read-only homes too: a callee may have changed their slots, and most home registers
// are not preserved across a call.
void Emit::load_homes() {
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

void Emit::load_gpr(const x86::Gp& dst, int n) {
    // Clearing the 32-bit register clears all 64 bits.
    if (n == 0) a.xor_(dst.r32(), dst.r32());
    else if (const auto h = gpr_home(n)) a.mov(dst, *h);
    else a.mov(dst, gpr_slot(n));
}

void Emit::load_gpr32(const x86::Gp& dst, int n, bool sign) {
    if (n == 0) a.xor_(dst.r32(), dst.r32());
    else if (const auto h = gpr_home(n); h && sign) a.movsxd(dst, h->r32());
    else if (h) a.mov(dst.r32(), h->r32());
    else if (sign) a.movsxd(dst, x86::dword_ptr(ctx_reg, 8 * n));
    else a.mov(dst.r32(), x86::dword_ptr(ctx_reg, 8 * n));
}

void Emit::store_gpr(int n, const x86::Gp& src) {
    if (n == 0) return;
    if (const auto h = gpr_home(n)) {
        check_gpr_write(n);
        // When the value was computed directly in the home there is nothing to move.
        if (h->id() != src.id()) a.mov(*h, src);
    } else {
        a.mov(gpr_slot(n), src);
    }
}

x86::Gp Emit::gpr_value(int n, const x86::Gp& scratch) {
    if (const auto h = gpr_home(n)) return *h;
    load_gpr(scratch, n);
    return scratch;
}

void Emit::load_reloc_address(const x86::Gp& dst, const InstructionContext& c) {
    std::int32_t* table = c.reloc_tag_as_reference ? in.reference_section_addresses : in.local_section_addresses;
    if (table == nullptr) {
        errored = true;
        return;
    }
    // The address of the table entry is built into the code, but the entry is read each time the
    // code runs, so a section's current address is used. The table must stay where it is for as
    // long as the code lives.
    a.mov(dst, asmjit::imm(reinterpret_cast<std::uint64_t>(table + c.reloc_section_index)));
    a.movsxd(dst, x86::dword_ptr(dst));
    if (c.reloc_target_section_offset != 0) {
        // Adds in 32 bits and then sign-extends, as guest addresses are kept: 0x7FFFFFF0 + 0x20
        // becomes 0xFFFFFFFF80000010.
        a.add(dst.r32(), asmjit::imm(c.reloc_target_section_offset));
        a.movsxd(dst, dst.r32());
    }
}

void Emit::load_reloc_lo16(const x86::Gp& dst, const InstructionContext& c) {
    load_reloc_address(dst, c);
    a.movsx(dst, dst.r16());
}

// Takes the sign-extended low half off the address, so that adding it later restores the address.
// For 0x80128000 the low half is -0x8000, the result is 0x80130000 (sign-extended), and 0x80130000
// - 0x8000 is the address again.
void Emit::load_reloc_hi16(const x86::Gp& dst, const x86::Gp& tmp, const InstructionContext& c) {
    load_reloc_address(dst, c);
    a.movsx(tmp, dst.r16());
    a.sub(dst.r32(), tmp.r32());
    a.movsxd(dst, dst.r32());
}

x86::Mem Emit::fpr_mem(O o, const InstructionContext& c, const x86::Gp& scratch) {
    const int n = float_register(o, c);
    x86::Mem m = x86::ptr(ctx_reg, fpr_base + 8 * n);
    if (is_odd_word_view(o, c)) {
        // The base is read from ctx at run time, and the even register below gives the offset: f5
        // is at f_odd + 32.
        a.mov(scratch, x86::qword_ptr(ctx_reg, f_odd_offset));
        m = x86::ptr(scratch, 8 * (n - 1));
    }
    m.setSize(is_narrow_view(o) ? 4 : 8);
    return m;
}

asmjit::Operand Emit::xmm_source(O o, const InstructionContext& c, const x86::Gp& scratch) {
    if (const auto x = fpr_home(o, c)) return *x;
    return fpr_mem(o, c, scratch);
}

void Emit::load_xmm(const x86::Xmm& dst, O o, const InstructionContext& c, const x86::Gp& scratch) {
    if (const auto x = fpr_home(o, c)) {
        a.movaps(dst, *x);
        return;
    }
    const x86::Mem m = fpr_mem(o, c, scratch);
    if (is_narrow_view(o)) a.movss(dst, m);
    else a.movsd(dst, m);
}

void Emit::store_xmm(O o, const InstructionContext& c, const x86::Xmm& src, const x86::Gp& scratch) {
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

void Emit::load_int(const x86::Gp& dst, O o, const InstructionContext& c, const x86::Gp& scratch) {
    switch (o) {
        case O::Rd: case O::Rs: case O::Rt: load_gpr(dst, gpr_number(o, c)); return;
        case O::ImmU16: a.mov(dst.r32(), asmjit::imm(c.imm16)); return;
        // Sign-extends to 64 bits, so 0xFFFF loads as -1, while the unsigned form above loads
        // 65535.
        case O::ImmS16: a.mov(dst, asmjit::imm(std::int64_t(std::int16_t(c.imm16)))); return;
        case O::Sa: a.mov(dst.r32(), asmjit::imm(c.sa)); return;
        // The shift amounts from 32 up: an `sa` of 5 loads 37.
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

void Emit::store_int(O o, const InstructionContext& c, const x86::Gp& src, const x86::Gp& scratch) {
    switch (o) {
        case O::Rd: case O::Rs: case O::Rt: store_gpr(gpr_number(o, c), src); return;
        case O::Cop1cs: a.mov(cop1cs_reg, src); return;
        case O::Hi: a.mov(hi_reg, src); return;
        case O::Lo: a.mov(lo_reg, src); return;
        default: break;
    }
    // Immediates and the constant zero are not places to write to, so such an output refuses the
    // module.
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
            // movd straight into the home would clear its upper bytes. Going through xmm1, the
            // register form of movss replaces only the low 4 bytes; xmm1 is lost here.
            a.movd(x86::xmm1, src.r32());
            a.movss(*x, x86::xmm1);
        }
        return;
    }
    const x86::Mem m = fpr_mem(o, c, scratch);
    if (is_narrow_view(o)) a.mov(m, src.r32());
    else a.mov(m, src);
}
// The entry sequence pushes rbx, rbp, r12-r15 and reserves 8 bytes, so that
// calls from the body see a 16-byte aligned stack.
void emit_epilogue(x86::Assembler& a) {
    // Must mirror the pushes in `emit_function_start` in reverse order; a register added there has
    // to be popped here as well.
    a.add(x86::rsp, 8);
    a.pop(x86::r15);
    a.pop(x86::r14);
    a.pop(x86::r13);
    a.pop(x86::r12);
    a.pop(x86::rbp);
    a.pop(x86::rbx);
    a.ret();
}

}  // namespace recompiler::live
