// Instruction selection of the live generator: the operations of the
// operation tables (arithmetic, loads, stores, conversions, multiplication
// and division) as x86-64 instructions.
#include <cstdint>

#include "live_emitter.hpp"
#include "live_operands.hpp"
#include "recompiler/live_generator.hpp"
#include "recompiler/operations.hpp"

namespace recompiler {

using namespace live;

// Refusals come first, then floating-point operations, which return on their own. For integers the
// second operand becomes an immediate or a register, and the result is built in the output's home
// or in rax. In the scratch registers, rax carries a or the address, rcx carries b, and rdx and
// rdi are lent to the loading and storing helpers. A combination it can't encode sets errored and
// returns.
void LiveGenerator::process_binary_op(const BinaryOp& op, const InstructionContext& c) const {
    EMIT;
    const int out_gpr = gpr_number(op.output, c);
    // A result for r0 is dropped before anything is emitted, so a load into r0 makes no memory
    // access either.
    if (out_gpr == 0) return;
    const O oa = op.operands.operands[0], ob = op.operands.operands[1];
    const U ta = op.operands.operand_operations[0], tb = op.operands.operand_operations[1];
    if (is_word_view(oa) || is_word_view(ob) || (is_word_view(op.output) && op.type != B::LW)) {
        errored = true;
        return;
    }
    bool reloc_lo16 = false;
    // With relocation type 6 the low half comes from load_reloc_lo16 instead of the instruction's
    // own immediate. That only fits operations whose second operand is an immediate to be added,
    // hence the list of additions and loads.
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
    // Of the accepted transforms only ToS64 on the first operand is remembered, to select signed
    // conditions. The others need no separate step: 32-bit operations use the low half of the
    // register, and the shift count masks are applied by count or by the processor.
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
        // Working in place needs the same register and both views of the operation's width. In all
        // other cases the result is built in xmm0 and stored, so the output's old value stays
        // intact until then.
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
        // The first operand of ucomiss and ucomisd must be a register, while the second may also
        // be in memory. Only the first is therefore forced into a register, its home where it has
        // one.
        const auto in_register = [&](O o, const x86::Xmm& scratch) {
            if (const auto x = e.fpr_home(o, c)) return *x;
            e.load_xmm(scratch, o, c, rdx);
            return scratch;
        };
        // Unordered operands compare false.
        if (kind == 0) {
            // Unordered operands set ZF, PF and CF together, so sete alone would report a NaN as
            // equal. The result is kept only where PF is clear.
            a.emit(ucomi, in_register(oa, x86::xmm0), e.xmm_source(ob, c, rdx));
            a.sete(x86::al);
            a.setnp(x86::cl);
            a.and_(x86::al, x86::cl);
        } else {
            // The operands are swapped so that a < b is tested as b > a. Unordered sets CF, and
            // both seta and setae need CF clear, so a NaN gives 0. For a = 1 and b = 2, comparing
            // 2 with 1 clears CF and ZF and seta gives 1.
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
    // A relocated low half is excluded because c.imm16 is not its final value; it is loaded into
    // rcx instead. For r0 and Zero the constant bv stays 0.
    const bool imm_b = !reloc_lo16 && (ob == O::ImmS16 || ob == O::ImmU16 || ob == O::Sa || ob == O::Sa32 ||
                                       ob == O::Zero || b_gpr == 0);
    std::int64_t bv = 0;
    switch (ob) {
        // Signedness matters here: 0xFFFF becomes -1 as ImmS16 but 65535 as ImmU16. Either way the
        // value fits the sign-extended 32-bit immediates and displacements of x86-64.
        case O::ImmS16: bv = std::int16_t(c.imm16); break;
        case O::ImmU16: bv = c.imm16; break;
        case O::Sa: bv = c.sa; break;
        // A shift amount of 5 means 37 here, which only makes sense with the 64-bit shifts and
        // their mask of 63.
        case O::Sa32: bv = c.sa + 32; break;
        default: break;
    }
    // Shifts are singled out because the x86 instructions used here take a variable count only in
    // cl, so the home of b can't serve as their operand.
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
    // An immediate count is masked here. For a count in cl the processor masks by operand size, 31
    // for 32-bit and 63 for 64-bit shifts, so a 32-bit shift done in a 64-bit register needs its
    // own masking.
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
    // The write check comes before the first instruction that can change the home, and covers all
    // the paths below that build the result in dst or out_home.
    if (out_home) e.check_gpr_write(out_gpr);
    const x86::Gp dst = out_home ? *out_home : rax;
    // A result in a home is already where it belongs, so only one built in rax is stored.
    const auto put = [&](const x86::Gp& result) {
        if (result.id() == rax.id()) e.store_int(op.output, c, rax, rdi);
    };
    // rax sign-extended from 32 bits into the result.
    const auto put32 = [&] {
        a.movsxd(dst, x86::eax);
        put(dst);
    };

    // The result is (value & M) | (output & ~M). It overwrites rcx, which holds the shift count
    // until then, so it must come after all the shifts by cl.
    const auto merge = [&] {
        // rax = value already shifted into place, rdx = mask M; merge into out.
        a.and_(rax, rdx);
        a.not_(rdx);
        e.load_int(rcx, op.output, c, rdi);
        a.and_(rcx, rdx);
        a.or_(rax, rcx);
    };
    // The comparison is finished before al or dst is written, so dst may be the home of a or b.
    // The 32-bit movzx also clears the upper half, leaving exactly 0 or 1.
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
        // An Add32 of r0 and 0xFFFF as ImmS16 loads -1, while an Or64 of r0 and 0xFFFF as ImmU16
        // loads 65535.
        a.mov(dst, asmjit::imm(op.type == B::Add32 ? std::int64_t(std::int32_t(bv)) : bv));
        put(dst);
        return;
    }

    // The cases here write dst and return. Operations that fall through to default are the 64-bit
    // ones and the unaligned loads, handled further down.
    switch (op.type) {
        case B::Add32:
            // The lea adds without touching the home of a. Only the low 32 bits of the sum land in
            // eax, which is all that put32 needs.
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
        // Shifting eax rather than rax keeps the upper half of a out of the result. The sign
        // extension afterwards matters for a count of 0, when bit 31 can still be set.
        case B::Srl32: e.load_int(rax, oa, c, rdx); a.emit(x86::Inst::kIdShr, x86::eax, count(31)); put32(); return;
        case B::Sra32:
            e.load_int(rax, oa, c, rdx);
            // The shift works on all 64 bits, so bits from the upper half of a move into the low
            // word: 0x100000000 shifted by 4 gives 0x10000000. A 64-bit shift masks cl with 63
            // only, so a count of 33 has to be cut to 1 here.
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
        // Guest memory is kept as 32-bit words in host byte order, so a doubleword is read with
        // its halves exchanged. The value 0x1122334455667788 arrives as 0x5566778811223344 and the
        // rotation by 32 restores it.
        case B::LD: a.mov(dst, at(8)); a.rol(dst, 32); put(dst); return;
        case B::LW:
            if (const auto x = e.fpr_home(op.output, c)) {
                // lwc1 into a home: only the low 4 bytes of the slot change.
                e.check_fpr_write(float_register(op.output, c));
                // A movss from memory clears the rest of the xmm register, while a movss between
                // registers changes only the low 4 bytes. Unless the whole home may be replaced,
                // the value therefore goes through xmm1 to keep the upper bytes.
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
        // Writing a 32-bit register clears the upper half, which is the zero extension the
        // operation needs; LW above uses movsxd for the sign.
        case B::LWU: a.mov(dst.r32(), at(4)); put(dst); return;
        // Within each host-order word the halfwords are in reverse order, so address 0x1000 is
        // read at 0x1002. The flip must be applied to the full sum, since the offset can change
        // the same bit.
        case B::LH: address_in_rax(); a.xor_(rax, 2); a.movsx(dst, x86::word_ptr(mem_base, rax)); put(dst); return;
        case B::LHU:
            address_in_rax();
            a.xor_(rax, 2);
            a.movzx(dst.r32(), x86::word_ptr(mem_base, rax));
            put(dst);
            return;
        // Bytes are reversed within the word in the same way: offsets 0, 1, 2, 3 are read at 3, 2,
        // 1, 0.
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
        // The unaligned loads leave id at kIdNone and so pass on to the rax code below.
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
        // When b lives in the output's home, copying a there first would destroy it: d = a - d
        // would turn into a - a. Commuting operations apply a to b instead, and Sub64 goes on to
        // the rax version.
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
        // These cases only compute rax; the store at the end is shared. They serve outputs without
        // a home and a subtraction whose second operand is the output.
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
            // The aligned word or doubleword around the address is read and shifted so that its
            // wanted bytes line up with the output. The shift is 8 times the low address bits for
            // the left forms, and 8 times their complement for the right forms.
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
                    // The mask takes the same shift as the data, so its set bits mark exactly the
                    // output bytes that came from memory.
                    a.shl(rax, x86::cl);
                    a.shl(rdx, x86::cl);
                } else {
                    a.shr(rax, x86::cl);
                    a.shr(rdx, x86::cl);
                }
            } else if (left) {
                // For LWL at 0x1001 the shift is 8: memory word 0x11223344 becomes 0x22334400 with
                // mask 0xFFFFFF00, and an output of 0xAABBCCDD turns into 0x223344DD. Bit 31 of
                // the mask stays set, so its sign extension also replaces the upper half with the
                // sign.
                a.mov(x86::eax, x86::dword_ptr(mem_base, rdx));
                a.shl(x86::eax, x86::cl);
                a.movsxd(rax, x86::eax);
                a.mov(x86::edx, -1);
                a.shl(x86::edx, x86::cl);
                a.movsxd(rdx, x86::edx);
            } else {
                // For LWR at 0x1001 the shift is 16: 0x11223344 gives 0x1122 and 0xAABBCCDD turns
                // into 0xAABB1122. With any shift the extended mask leaves the output's upper half
                // alone; with shift 0 it is all ones, and the sign-extended word replaces the
                // whole register.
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

// Inputs are brought into rax or xmm0, converted there and stored, with shortcuts when the output
// has a home. Relocation type 5 is accepted only on a Lui of the immediate; other relocated forms
// set errored.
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
                // With both registers outside homes or only the input in one, gpr_value supplies
                // the home or loads rax, which saves a copy when a home exists.
                e.store_gpr(out_gpr, e.gpr_value(in_gpr, rax));
            } else if (is_float_operand(in) && is_float_operand(out) && is_narrow_view(in) == is_narrow_view(out)) {
                // Moves between float operands of the same width stay in xmm0. Mixed moves, such
                // as between general and float registers, pass through rax as plain bits.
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
                // Only the low 32 bits of the input are read, so whatever its upper half holds is
                // replaced by copies of bit 31.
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
                // The shift is done unsigned and the result is then sign-extended: 0x8000 gives
                // 0x80000000 and finally 0xFFFFFFFF80000000.
                a.mov(*h, asmjit::imm(std::int64_t(std::int32_t(std::uint32_t(c.imm16) << 16))));
                return;
            }
            a.mov(rax, asmjit::imm(std::int64_t(std::int32_t(std::uint32_t(c.imm16) << 16))));
            e.store_int(out, c, rax, rdi);
            return;
        case U::NegateFloat:
        case U::AbsFloat:
            // Sign changes are made on the bits in an integer register, so zeros and NaNs need no
            // special case: +0 becomes -0, which subtracting from zero would not give.
            e.load_int(rax, in, c, rdx);
            if (op.operation == U::NegateFloat) a.xor_(x86::eax, asmjit::imm(0x80000000u));
            else a.and_(x86::eax, asmjit::imm(0x7FFFFFFF));
            e.store_int(out, c, rax, rdi);
            return;
        case U::NegateDouble:
        case U::AbsDouble:
            e.load_int(rax, in, c, rdx);
            // An x86 xor or and can't take a full 64-bit immediate, so btc flips and btr clears
            // bit 63 directly.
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
            // The cvtsi2sd and cvtsi2ss instructions leave the upper part of xmm0 as it was.
            // Clearing it first removes the dependency on its old contents.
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
            // These instructions cut toward zero whatever the current rounding mode: -2.7 gives
            // -2. The width of dst selects a 32-bit or 64-bit result, and a 32-bit one is
            // sign-extended before the store.
            const x86::Gp dst = converts_to_long(op.operation) ? rax : x86::Gp(x86::eax);
            if (from_double) a.cvttsd2si(dst, x86::xmm0);
            else a.cvttss2si(dst, x86::xmm0);
            if (!converts_to_long(op.operation)) a.movsxd(rax, x86::eax);
            e.store_int(out, c, rax, rdi);
            return;
        }
        default: break;
    }
    // Conversions with a host helper pass the input in xmm0 and take the result from eax or rax. A
    // null helper means the operation has no code here and ends in the error below.
    if (const void* helper = conversion_helper(op.operation)) {
        e.load_xmm(x86::xmm0, in, c, rdx);
        e.call_host(helper, [] {});
        if (!converts_to_long(op.operation)) a.movsxd(rax, x86::eax);
        e.store_int(out, c, rax, rdi);
        return;
    }
    errored = true;  // ToU32, ToS64, ToU64, Mask5, Mask6 are operand transforms only
}

// The address is the base register plus the signed immediate or the relocated low half. It is
// built in rax while the value waits in its home or rdi, so forming one does not overwrite the
// other.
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
            // The relocated half is put in rax first, which is why the base register gets rcx as
            // its scratch.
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
            // This undoes the rotation of LD: the halves are exchanged to match the word order of
            // guest memory.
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
            // The same flips as in the loads apply to the finished address: a halfword at 0x1002
            // goes to 0x1000, and below a byte at 0x1003 goes to 0x1000.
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
            // The shift amounts match the unaligned loads, but the directions are reversed because
            // bytes now travel from register to memory. For SWL at 0x1001 the shift is 8: value
            // 0xAABBCCDD becomes 0x00AABBCC with mask 0x00FFFFFF, and memory word 0x11223344 turns
            // into 0x11AABBCC.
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
                // Memory is updated in two steps: the bytes to be written are cleared with the
                // inverted mask, then filled from rdi. The value was masked beforehand so that the
                // or can't disturb other bytes.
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

// The first register is the multiplicand or dividend, the second the multiplier or divisor.
// Results go to lo_reg and hi_reg, with rax, rcx and rdx as scratch; other instruction ids emit
// nothing.
void LiveGenerator::emit_muldiv(mips::InstrId id, int reg1, int reg2) const {
    EMIT;
    using I = mips::InstrId;
    const x86::Gp rax = x86::rax, rcx = x86::rcx, rdx = x86::rdx;
    switch (id) {
        case I::mult:
        case I::multu:
            // Extending both operands to 64 bits, by sign or by zero, lets one imul serve both
            // forms, as the low 64 bits hold the full product. For 0xFFFFFFFF times 2, multu gives
            // HI 1 and mult gives HI -1, both with LO -2.
            e.load_gpr32(rax, reg1, id == I::mult);
            e.load_gpr32(rcx, reg2, id == I::mult);
            a.imul(rax, rcx);
            // LO has to be taken before the shift discards the low half of the product.
            a.movsxd(lo_reg, x86::eax);
            a.sar(rax, 32);
            a.mov(hi_reg, rax);
            return;
        case I::dmult:
        case I::dmultu:
            // The one-operand forms leave the 128-bit product in rdx:rax, so the signed and
            // unsigned versions need different instructions here.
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
                // The 32-bit divisions run on extended 64-bit operands. That makes -2147483648 /
                // -1 fit, with LO taken from the low 32 bits, so only ddiv needs the overflow
                // check below.
                e.load_gpr32(rax, reg1, sign);
                e.load_gpr32(rcx, reg2, sign);
            }
            const asmjit::Label by_zero = a.newLabel(), done = a.newLabel();
            // An x86 division by zero raises an exception, so this case must branch away before
            // the divide and set its results by hand.
            a.test(rcx, rcx);
            a.jz(by_zero);
            if (id == I::ddiv) {
                // The one quotient that does not fit: divide by 1 instead of -1.
                const asmjit::Label fine = a.newLabel();
                a.cmp(rcx, -1);
                a.jne(fine);
                // A cmp can't hold this 64-bit constant as an immediate. Using rdx is fine because
                // it is set up for the division only afterwards. Dividing by 1 then yields
                // INT64_MIN with remainder 0, the wrapped result.
                a.mov(rdx, asmjit::imm(INT64_MIN));
                a.cmp(rax, rdx);
                a.jne(fine);
                a.mov(rcx, 1);
                a.bind(fine);
            }
            if (sign) {
                // The dividend is rdx:rax, so rdx must hold the sign of rax for idiv and zero for
                // div.
                a.cqo();
                a.idiv(rcx);
            } else {
                a.xor_(x86::edx, x86::edx);
                a.div(rcx);
            }
            if (wide) {
                // The quotient goes to LO and the remainder to HI. The 32-bit forms sign-extend
                // both, even for divu.
                a.mov(lo_reg, rax);
                a.mov(hi_reg, rdx);
            } else {
                a.movsxd(lo_reg, x86::eax);
                a.movsxd(hi_reg, x86::edx);
            }
            a.jmp(done);
            a.bind(by_zero);
            // The branch was taken before any division, so rax still holds the dividend, which
            // becomes HI.
            if (wide) a.mov(hi_reg, rax);
            else a.movsxd(hi_reg, x86::eax);
            a.mov(lo_reg, -1);
            if (sign) {
                // LO = -1 for a non-negative dividend, +1 for a negative one.
                a.mov(rcx, 1);
                // For div the dividend was sign-extended on loading, so this 64-bit test sees the
                // sign of the 32-bit value too. The 1 sits in rcx because cmov has no immediate
                // form.
                a.test(rax, rax);
                a.cmovs(lo_reg, rcx);
            }
            a.bind(done);
            return;
        }
        default: return;
    }
}

}  // namespace recompiler
