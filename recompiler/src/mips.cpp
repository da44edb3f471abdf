/*
 * Turns 32-bit MIPS instruction words into instruction ids and renders them as assembly text.
 * decode() switches on the top six bits and passes four opcode groups on to their own decoders,
 * which look at further fields. Words that match no entry, or that fail a check on fields that
 * must be zero, become I::invalid. The Instruction constructor stores the resulting id, optionally
 * replaced by a pseudo-instruction. The flag queries, the mnemonic and the operand layout used by
 * text() are then looked up by that id in the constant infos table.
 */
#include "recompiler/mips.hpp"

#include <array>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace recompiler::mips {

namespace {

// Each value is a separate bit, so one table entry can combine several of them in its single flags
// byte.
enum Flags : std::uint8_t { IsBranch = 1, IsLikely = 2, IsJump = 4, WritesRd = 8, WritesRt = 16 };

struct Info {
    const char* mnemonic;
    Format format;
    std::uint8_t flags;
};

// The position in this table is the numeric value of the id, so the instruction list must run in
// the same order as InstrId. Too many entries would not compile, but a missing one would leave a
// zeroed entry with a null mnemonic at the end.
constexpr std::array<Info, std::size_t(InstrId::count)> infos = {{
#define KESVARA_MIPS_INFO(id, mnemonic, format, flags) {mnemonic, Format::format, std::uint8_t(flags)},
    KESVARA_MIPS_INSTRUCTIONS(KESVARA_MIPS_INFO)
#undef KESVARA_MIPS_INFO
}};

// Indexes without a bounds check, so the id must be below InstrId::count. The free function
// mnemonic() is the one that accepts ids outside the table.
const Info& info(InstrId id) { return infos[std::size_t(id)]; }

using I = InstrId;

// Opcode 0 is told apart by its low six bits. The fields an instruction does not use must be zero,
// otherwise the word is taken as invalid rather than as a sloppy encoding. For 0x03E00008 the low
// bits give 8 and the masked middle bits are zero, so it is jr, with register 31 in the rs field.
InstrId decode_special(std::uint32_t w) {
    const std::uint32_t funct = w & 63;
    const bool sa_zero = ((w >> 6) & 31) == 0;
    const bool rs_zero = ((w >> 21) & 31) == 0;
    const bool rt_zero = ((w >> 16) & 31) == 0;
    const bool rd_zero = ((w >> 11) & 31) == 0;
    switch (funct) {
        case 0: return rs_zero ? I::sll : I::invalid;
        case 2: return rs_zero ? I::srl : I::invalid;
        case 3: return rs_zero ? I::sra : I::invalid;
        case 4: return sa_zero ? I::sllv : I::invalid;
        case 6: return sa_zero ? I::srlv : I::invalid;
        case 7: return sa_zero ? I::srav : I::invalid;
        // The mask covers bits 6 to 20, which are rt, rd and sa, and leaves only rs free.
        case 8: return (w & 0x001FFFC0) == 0 ? I::jr : I::invalid;
        case 9: return (rt_zero && sa_zero) ? I::jalr : I::invalid;
        case 12: return I::syscall;
        case 13: return I::break_;
        // Bits 6 to 25 must all be zero, so a sync with a nonzero type field is rejected.
        case 15: return (w & 0x03FFFFC0) == 0 ? I::sync : I::invalid;
        // The mask covers rs, rt and sa but leaves out bits 11 to 15, because rd names the
        // destination.
        case 16: return (w & 0x03FF07C0) == 0 ? I::mfhi : I::invalid;
        case 17: return (w & 0x001FFFC0) == 0 ? I::mthi : I::invalid;
        case 18: return (w & 0x03FF07C0) == 0 ? I::mflo : I::invalid;
        case 19: return (w & 0x001FFFC0) == 0 ? I::mtlo : I::invalid;
        case 20: return sa_zero ? I::dsllv : I::invalid;
        case 22: return sa_zero ? I::dsrlv : I::invalid;
        case 23: return sa_zero ? I::dsrav : I::invalid;
        // Multiplications and divisions leave their result in HI and LO, so rd must be zero. The
        // ids follow the function codes: 26 gives ids[2], which is div.
        case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31: {
            if (!rd_zero || !sa_zero) return I::invalid;
            static constexpr InstrId ids[] = {I::mult, I::multu, I::div, I::divu,
                                              I::dmult, I::dmultu, I::ddiv, I::ddivu};
            return ids[funct - 24];
        }
        // Consecutive codes again index a list, so its order must not change: 37 gives ids[5],
        // which is or.
        case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: {
            if (!sa_zero) return I::invalid;
            static constexpr InstrId ids[] = {I::add, I::addu, I::sub, I::subu, I::and_, I::or_, I::xor_, I::nor};
            return ids[funct - 32];
        }
        case 42: return sa_zero ? I::slt : I::invalid;
        case 43: return sa_zero ? I::sltu : I::invalid;
        case 44: return sa_zero ? I::dadd : I::invalid;
        case 45: return sa_zero ? I::daddu : I::invalid;
        case 46: return sa_zero ? I::dsub : I::invalid;
        case 47: return sa_zero ? I::dsubu : I::invalid;
        // The traps have no zero check, since bits 6 to 15 may hold a code of the programmer's
        // choice.
        case 48: return I::tge;
        case 49: return I::tgeu;
        case 50: return I::tlt;
        case 51: return I::tltu;
        case 52: return I::teq;
        case 54: return I::tne;
        // In these shifts sa is the shift amount and may take any value, so only rs is checked.
        case 56: return rs_zero ? I::dsll : I::invalid;
        case 58: return rs_zero ? I::dsrl : I::invalid;
        case 59: return rs_zero ? I::dsra : I::invalid;
        case 60: return rs_zero ? I::dsll32 : I::invalid;
        case 62: return rs_zero ? I::dsrl32 : I::invalid;
        case 63: return rs_zero ? I::dsra32 : I::invalid;
        default: return I::invalid;
    }
}

// For opcode 1 the rt field is not a register but selects the instruction. In 0x04110003 it is 17,
// which gives bgezal.
InstrId decode_regimm(std::uint32_t w) {
    switch ((w >> 16) & 31) {
        case 0: return I::bltz;
        case 1: return I::bgez;
        case 2: return I::bltzl;
        case 3: return I::bgezl;
        case 8: return I::tgei;
        case 9: return I::tgeiu;
        case 10: return I::tlti;
        case 11: return I::tltiu;
        case 12: return I::teqi;
        case 14: return I::tnei;
        case 16: return I::bltzal;
        case 17: return I::bgezal;
        case 18: return I::bltzall;
        case 19: return I::bgezall;
        default: return I::invalid;
    }
}

// An rs field of 16 or more marks an operation chosen by the low six bits, while smaller values
// are register moves.
InstrId decode_cop0(std::uint32_t w) {
    const std::uint32_t rs = (w >> 21) & 31;
    if (rs >= 16) {
        // The mask reaches up to bit 24 and so includes the low four bits of rs. Of the values
        // from 16 up, only 16 itself passes: 0x42000018 is eret, but the same word with rs 17 is
        // invalid.
        if ((w & 0x01FFFFC0) != 0) return I::invalid;
        switch (w & 63) {
            case 1: return I::tlbr;
            case 2: return I::tlbwi;
            case 6: return I::tlbwr;
            case 8: return I::tlbp;
            case 24: return I::eret;
            default: return I::invalid;
        }
    }
    // The low eleven bits of a move must be zero, which also rejects a nonzero register select.
    if ((w & 0x7FF) != 0) return I::invalid;
    switch (rs) {
        case 0: return I::mfc0;
        case 1: return I::dmfc0;
        case 4: return I::mtc0;
        case 5: return I::dmtc0;
        default: return I::invalid;
    }
}

// The arithmetic and compare group of one format, in the order of the table.
InstrId fpu_arith(std::uint32_t funct, InstrId first) {
    // Gives the distance of a function code from the first id of the format, or -1 when the group
    // has no such instruction. InstrId must therefore list both formats without gaps and in this
    // order: code 36 with add_d gives add_d + 16, the cvt.w of that format. Codes 32 and 33 are -1
    // because decode_cop1() handles them before calling. The code must be below 64.
    static constexpr std::int8_t order[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  // add .. floor.w
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // cvt.w, cvt.l
        18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,  // c.cond
    };
    const int index = order[funct];
    return index < 0 ? I::invalid : InstrId(std::uint16_t(first) + index);
}

InstrId decode_cop1(std::uint32_t w) {
    const std::uint32_t fmt = (w >> 21) & 31;
    const std::uint32_t funct = w & 63;
    switch (fmt) {
        // Moves between the general and floating-point registers. Value 3 has no case label, so
        // the invalid entry in the list only keeps the later ids at their positions.
        case 0: case 1: case 2: case 4: case 5: case 6: {
            if ((w & 0x7FF) != 0) return I::invalid;
            static constexpr InstrId ids[] = {I::mfc1, I::dmfc1, I::cfc1, I::invalid, I::mtc1, I::dmtc1, I::ctc1};
            return ids[fmt];
        }
        case 8:
            // Bits 16 and 17 choose the condition and the likely form. The rest of the field must
            // be zero, so a branch on a condition code other than 0 is invalid.
            switch ((w >> 16) & 31) {
                case 0: return I::bc1f;
                case 1: return I::bc1t;
                case 2: return I::bc1fl;
                case 3: return I::bc1tl;
                default: return I::invalid;
            }
        case 16:
        case 17: {
            const bool single = fmt == 16;
            const bool ft_zero = ((w >> 16) & 31) == 0;
            // A format cannot be converted to itself, so cvt.s is accepted only from double here
            // and cvt.d only from single.
            if (funct == 32) return !single && ft_zero ? I::cvt_s_d : I::invalid;
            if (funct == 33) return single && ft_zero ? I::cvt_d_s : I::invalid;
            InstrId id = fpu_arith(funct, single ? I::add_s : I::add_d);
            if (id == I::invalid) return id;
            // Compares leave fd zero; one-operand forms leave ft zero.
            if (funct >= 48) return ((w >> 6) & 31) == 0 ? id : I::invalid;
            // Codes 0 to 3 are the two-operand add, sub, mul and div, which need ft. Compares use
            // ft too, but they have already returned above.
            if (funct >= 4 && ((w >> 16) & 31) != 0) return I::invalid;
            return id;
        }
        // The integer formats, 20 for word and 21 for long, serve only as the source of a
        // conversion to single or double.
        case 20:
        case 21:
            if (((w >> 16) & 31) != 0) return I::invalid;
            if (funct == 32) return fmt == 20 ? I::cvt_s_w : I::cvt_s_l;
            if (funct == 33) return fmt == 20 ? I::cvt_d_w : I::cvt_d_l;
            return I::invalid;
        default: return I::invalid;
    }
}

// The branches that compare one register with zero must have a zero rt field, and lui a zero rs
// field. As an example, 0x27BDFFE0 has the top bits 9 and decodes as addiu.
InstrId decode(std::uint32_t w) {
    switch (w >> 26) {
        case 0: return decode_special(w);
        case 1: return decode_regimm(w);
        case 2: return I::j;
        case 3: return I::jal;
        case 4: return I::beq;
        case 5: return I::bne;
        case 6: return ((w >> 16) & 31) == 0 ? I::blez : I::invalid;
        case 7: return ((w >> 16) & 31) == 0 ? I::bgtz : I::invalid;
        case 8: return I::addi;
        case 9: return I::addiu;
        case 10: return I::slti;
        case 11: return I::sltiu;
        case 12: return I::andi;
        case 13: return I::ori;
        case 14: return I::xori;
        case 15: return ((w >> 21) & 31) == 0 ? I::lui : I::invalid;
        case 16: return decode_cop0(w);
        case 17: return decode_cop1(w);
        case 20: return I::beql;
        case 21: return I::bnel;
        case 22: return ((w >> 16) & 31) == 0 ? I::blezl : I::invalid;
        case 23: return ((w >> 16) & 31) == 0 ? I::bgtzl : I::invalid;
        case 24: return I::daddi;
        case 25: return I::daddiu;
        case 26: return I::ldl;
        case 27: return I::ldr;
        case 32: return I::lb;
        case 33: return I::lh;
        case 34: return I::lwl;
        case 35: return I::lw;
        case 36: return I::lbu;
        case 37: return I::lhu;
        case 38: return I::lwr;
        case 39: return I::lwu;
        case 40: return I::sb;
        case 41: return I::sh;
        case 42: return I::swl;
        case 43: return I::sw;
        case 44: return I::sdl;
        case 45: return I::sdr;
        case 46: return I::swr;
        case 47: return I::cache;
        case 48: return I::ll;
        case 49: return I::lwc1;
        case 52: return I::lld;
        case 53: return I::ldc1;
        case 55: return I::ld;
        case 56: return I::sc;
        case 57: return I::swc1;
        case 60: return I::scd;
        case 61: return I::sdc1;
        case 63: return I::sd;
        default: return I::invalid;
    }
}

constexpr const char* gpr_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};

}  // namespace

// The mask keeps the index inside the table for any argument, so 33 yields the name of register 1.
const char* gpr_name(int reg) { return gpr_names[reg & 31]; }

// Ids outside the table give "invalid" instead of reading past its end.
const char* mnemonic(InstrId id) {
    return std::size_t(id) < infos.size() ? infos[std::size_t(id)].mnemonic : "invalid";
}

// The pseudo forms replace the decoded id, so with pseudos on, a caller that looks for sll, beq or
// subu will not find these words under those ids. A zero word decodes as sll first and then
// becomes nop. A beq that compares register zero with itself becomes b, and a subu from register
// zero becomes negu.
Instruction::Instruction(std::uint32_t word, std::uint32_t vram, bool pseudos)
    : word_(word), vram_(vram), id_(decode(word)) {
    if (!pseudos) return;
    if (word == 0) {
        id_ = I::nop;
    } else if (id_ == I::beq && rs() == 0 && rt() == 0) {
        id_ = I::b;
    } else if (id_ == I::subu && rs() == 0) {
        id_ = I::negu;
    }
}

bool Instruction::is_branch() const { return (info(id_).flags & IsBranch) != 0; }
// A likely branch runs its delay slot only when it is taken, so callers need to tell it from an
// ordinary branch.
bool Instruction::is_branch_likely() const { return (info(id_).flags & IsLikely) != 0; }
bool Instruction::is_jump() const { return (info(id_).flags & IsJump) != 0; }
bool Instruction::writes_rd() const { return (info(id_).flags & WritesRd) != 0; }
bool Instruction::writes_rt() const { return (info(id_).flags & WritesRt) != 0; }
const char* Instruction::mnemonic() const { return info(id_).mnemonic; }

// Jumps keep the top four bits of the delay slot's address and replace the rest: 0x0C000400 at
// 0x80000000 goes to 0x80001000. Branches count words from the delay slot, and unsigned wraparound
// handles negative offsets: -2 at 0x80001000 gives 0x80000FFC. Everything else returns 0,
// including jumps through a register.
std::uint32_t Instruction::branch_target() const {
    if (id_ == I::j || id_ == I::jal) return ((vram_ + 4) & 0xF0000000u) | ((word_ & 0x03FFFFFFu) << 2);
    if (is_branch()) return vram_ + 4 + (std::uint32_t(simm16()) << 2);
    return 0;
}

std::string Instruction::text(bool labels) const {
    const Info& in = info(id_);
    if (id_ == I::invalid) return fmt::format(FMT_COMPILE(".word 0x{:x}"), word_);
    // The target is formatted before the layout is known, and layouts without one ignore it. With
    // labels on, jal shows a plain address while the others name a label such as L_80001000.
    const std::string target = !labels                 ? fmt::format(FMT_COMPILE("0x{:x}"), branch_target())
                               : id_ == I::jal          ? fmt::format(FMT_COMPILE("0x{:08X}"), branch_target())
                                                        : fmt::format(FMT_COMPILE("L_{:08X}"), branch_target());
    const char* rs_name = gpr_name(rs());
    const char* rt_name = gpr_name(rt());
    const char* rd_name = gpr_name(rd());
    std::string ops;
    switch (in.format) {
        case Format::None: break;
        case Format::RdRsRt: ops = fmt::format(FMT_COMPILE("{},{},{}"), rd_name, rs_name, rt_name); break;
        case Format::RdRtRs: ops = fmt::format(FMT_COMPILE("{},{},{}"), rd_name, rt_name, rs_name); break;
        case Format::RdRtSa: ops = fmt::format(FMT_COMPILE("{},{},0x{:x}"), rd_name, rt_name, sa()); break;
        case Format::RdRt: ops = fmt::format(FMT_COMPILE("{},{}"), rd_name, rt_name); break;
        case Format::ZeroRsRt: ops = fmt::format(FMT_COMPILE("zero,{},{}"), rs_name, rt_name); break;
        case Format::RsRt: ops = fmt::format(FMT_COMPILE("{},{}"), rs_name, rt_name); break;
        // The code sits in bits 6 to 15 and is printed only when it is not zero.
        case Format::RsRtCode: {
            const std::uint32_t code = (word_ >> 6) & 0x3FF;
            ops = code ? fmt::format(FMT_COMPILE("{},{},0x{:x}"), rs_name, rt_name, code) : fmt::format(FMT_COMPILE("{},{}"), rs_name, rt_name);
            break;
        }
        case Format::Rd: ops = rd_name; break;
        case Format::Rs: ops = rs_name; break;
        // Register 31 is the usual link register, so it is left out and only other destinations
        // are spelled out.
        case Format::Jalr: ops = rd() == 31 ? std::string(rs_name) : fmt::format(FMT_COMPILE("{},{}"), rd_name, rs_name); break;
        // The 20-bit code is shown as two ten-bit halves. A nonzero low half forces the high half
        // to be printed even when that is zero, since a single number is read as the high half:
        // 0x0007000D prints 0x7.
        case Format::Code20: {
            const std::uint32_t high = (word_ >> 16) & 0x3FF;
            const std::uint32_t low = (word_ >> 6) & 0x3FF;
            if (low) ops = fmt::format(FMT_COMPILE("0x{:x},0x{:x}"), high, low);
            else if (high) ops = fmt::format(FMT_COMPILE("0x{:x}"), high);
            break;
        }
        // Here the same 20 bits form one number, so a field whose upper half is 7 would print as
        // 0x1c00.
        case Format::Code20Syscall: {
            const std::uint32_t code = (word_ >> 6) & 0xFFFFF;
            if (code) ops = fmt::format(FMT_COMPILE("0x{:x}"), code);
            break;
        }
        case Format::RtRsSimm: ops = fmt::format(FMT_COMPILE("{},{},{}"), rt_name, rs_name, simm16()); break;
        case Format::RtRsUimm: ops = fmt::format(FMT_COMPILE("{},{},0x{:x}"), rt_name, rs_name, imm16()); break;
        case Format::RtUimm: ops = fmt::format(FMT_COMPILE("{},0x{:x}"), rt_name, imm16()); break;
        case Format::RsSimm: ops = fmt::format(FMT_COMPILE("{},{}"), rs_name, simm16()); break;
        case Format::RtMem: ops = fmt::format(FMT_COMPILE("{},{}({})"), rt_name, simm16(), rs_name); break;
        case Format::FtMem: ops = fmt::format(FMT_COMPILE("$f{},{}({})"), ft(), simm16(), rs_name); break;
        // The rt field of a cache instruction is an operation number, so it is printed as a number
        // and not as a register name.
        case Format::CacheMem: ops = fmt::format(FMT_COMPILE("0x{:x},{}({})"), rt(), simm16(), rs_name); break;
        case Format::RsRtBranch: ops = fmt::format(FMT_COMPILE("{},{},{}"), rs_name, rt_name, target); break;
        case Format::RsBranch: ops = fmt::format(FMT_COMPILE("{},{}"), rs_name, target); break;
        case Format::RsZeroBranch:
        case Format::Branch:
        case Format::Jump: ops = target; break;
        case Format::RtCop0: ops = fmt::format(FMT_COMPILE("{},${}"), rt_name, rd()); break;
        case Format::RtFs: ops = fmt::format(FMT_COMPILE("{},$f{}"), rt_name, fs()); break;
        case Format::RtFcr:
            ops = fcr() == 0    ? fmt::format(FMT_COMPILE("{},c1_fir"), rt_name)
                  : fcr() == 31 ? fmt::format(FMT_COMPILE("{},c1_fcsr"), rt_name)
                                : fmt::format(FMT_COMPILE("{},${}"), rt_name, fcr());
            break;
        case Format::FdFsFt: ops = fmt::format(FMT_COMPILE("$f{},$f{},$f{}"), fd(), fs(), ft()); break;
        case Format::FdFs: ops = fmt::format(FMT_COMPILE("$f{},$f{}"), fd(), fs()); break;
        case Format::FsFt: ops = fmt::format(FMT_COMPILE("$f{},$f{}"), fs(), ft()); break;
    }
    // Without operands the mnemonic stands alone, with no trailing space.
    return ops.empty() ? std::string(in.mnemonic) : fmt::format(FMT_COMPILE("{} {}"), in.mnemonic, ops);
}

}  // namespace recompiler::mips
