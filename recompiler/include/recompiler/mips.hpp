// Decoder of MIPS R4300 (VR4300) instruction words: CPU, coprocessor-0 and
// floating-point instructions, their fields, branch targets and classes, the
// registers they write, and a text rendering for messages and comments.
#pragma once

#include <cstdint>
#include <string>

namespace recompiler::mips {

// Operand layout of an instruction's text.
enum class Format : std::uint8_t {
    None,
    RdRsRt,     // rd,rs,rt
    RdRtRs,     // rd,rt,rs (variable shifts)
    RdRtSa,     // rd,rt,sa
    RdRt,       // rd,rt (negu)
    ZeroRsRt,   // zero,rs,rt (divides)
    RsRt,       // rs,rt (multiplies)
    RsRtCode,   // rs,rt[,code] (traps)
    Rd,         // mfhi, mflo
    Rs,         // mthi, mtlo, jr
    Jalr,       // [rd,]rs
    Code20,     // break
    Code20Syscall,
    RtRsSimm,   // rt,rs,simm
    RtRsUimm,   // rt,rs,0ximm
    RtUimm,     // lui
    RsSimm,     // trap immediates
    RtMem,      // rt,offset(rs)
    FtMem,      // $ft,offset(rs)
    CacheMem,   // op,offset(rs)
    RsRtBranch, // rs,rt,target
    RsBranch,   // rs,target
    RsZeroBranch, // b: target only
    Branch,     // target
    Jump,       // target
    RtCop0,     // rt,$rd
    RtFs,       // rt,$fs
    RtFcr,      // rt,fcr
    FdFsFt,
    FdFs,
    FsFt,
};

#define KESVARA_MIPS_INSTRUCTIONS(X) \
    X(invalid, "invalid", None, 0) \
    X(nop, "nop", None, 0) \
    X(b, "b", RsZeroBranch, IsBranch) \
    X(negu, "negu", RdRt, WritesRd) \
    /* SPECIAL */ \
    X(sll, "sll", RdRtSa, WritesRd) X(srl, "srl", RdRtSa, WritesRd) X(sra, "sra", RdRtSa, WritesRd) \
    X(sllv, "sllv", RdRtRs, WritesRd) X(srlv, "srlv", RdRtRs, WritesRd) X(srav, "srav", RdRtRs, WritesRd) \
    X(jr, "jr", Rs, IsJump) X(jalr, "jalr", Jalr, IsJump | WritesRd) \
    X(syscall, "syscall", Code20Syscall, 0) X(break_, "break", Code20, 0) X(sync, "sync", None, 0) \
    X(mfhi, "mfhi", Rd, WritesRd) X(mthi, "mthi", Rs, 0) X(mflo, "mflo", Rd, WritesRd) X(mtlo, "mtlo", Rs, 0) \
    X(dsllv, "dsllv", RdRtRs, WritesRd) X(dsrlv, "dsrlv", RdRtRs, WritesRd) X(dsrav, "dsrav", RdRtRs, WritesRd) \
    X(mult, "mult", RsRt, 0) X(multu, "multu", RsRt, 0) X(div, "div", ZeroRsRt, 0) X(divu, "divu", ZeroRsRt, 0) \
    X(dmult, "dmult", RsRt, 0) X(dmultu, "dmultu", RsRt, 0) X(ddiv, "ddiv", ZeroRsRt, 0) \
    X(ddivu, "ddivu", ZeroRsRt, 0) \
    X(add, "add", RdRsRt, WritesRd) X(addu, "addu", RdRsRt, WritesRd) X(sub, "sub", RdRsRt, WritesRd) \
    X(subu, "subu", RdRsRt, WritesRd) X(and_, "and", RdRsRt, WritesRd) X(or_, "or", RdRsRt, WritesRd) \
    X(xor_, "xor", RdRsRt, WritesRd) X(nor, "nor", RdRsRt, WritesRd) X(slt, "slt", RdRsRt, WritesRd) \
    X(sltu, "sltu", RdRsRt, WritesRd) X(dadd, "dadd", RdRsRt, WritesRd) X(daddu, "daddu", RdRsRt, WritesRd) \
    X(dsub, "dsub", RdRsRt, WritesRd) X(dsubu, "dsubu", RdRsRt, WritesRd) \
    X(tge, "tge", RsRtCode, 0) X(tgeu, "tgeu", RsRtCode, 0) X(tlt, "tlt", RsRtCode, 0) \
    X(tltu, "tltu", RsRtCode, 0) X(teq, "teq", RsRtCode, 0) X(tne, "tne", RsRtCode, 0) \
    X(dsll, "dsll", RdRtSa, WritesRd) X(dsrl, "dsrl", RdRtSa, WritesRd) X(dsra, "dsra", RdRtSa, WritesRd) \
    X(dsll32, "dsll32", RdRtSa, WritesRd) X(dsrl32, "dsrl32", RdRtSa, WritesRd) \
    X(dsra32, "dsra32", RdRtSa, WritesRd) \
    /* REGIMM */ \
    X(bltz, "bltz", RsBranch, IsBranch) X(bgez, "bgez", RsBranch, IsBranch) \
    X(bltzl, "bltzl", RsBranch, IsBranch | IsLikely) X(bgezl, "bgezl", RsBranch, IsBranch | IsLikely) \
    X(tgei, "tgei", RsSimm, 0) X(tgeiu, "tgeiu", RsSimm, 0) X(tlti, "tlti", RsSimm, 0) \
    X(tltiu, "tltiu", RsSimm, 0) X(teqi, "teqi", RsSimm, 0) X(tnei, "tnei", RsSimm, 0) \
    X(bltzal, "bltzal", RsBranch, IsBranch) X(bgezal, "bgezal", RsBranch, IsBranch) \
    X(bltzall, "bltzall", RsBranch, IsBranch | IsLikely) X(bgezall, "bgezall", RsBranch, IsBranch | IsLikely) \
    /* Main opcodes */ \
    X(j, "j", Jump, IsJump) X(jal, "jal", Jump, IsJump) \
    X(beq, "beq", RsRtBranch, IsBranch) X(bne, "bne", RsRtBranch, IsBranch) \
    X(blez, "blez", RsBranch, IsBranch) X(bgtz, "bgtz", RsBranch, IsBranch) \
    X(addi, "addi", RtRsSimm, WritesRt) X(addiu, "addiu", RtRsSimm, WritesRt) \
    X(slti, "slti", RtRsSimm, WritesRt) X(sltiu, "sltiu", RtRsSimm, WritesRt) \
    X(andi, "andi", RtRsUimm, WritesRt) X(ori, "ori", RtRsUimm, WritesRt) X(xori, "xori", RtRsUimm, WritesRt) \
    X(lui, "lui", RtUimm, WritesRt) \
    X(beql, "beql", RsRtBranch, IsBranch | IsLikely) X(bnel, "bnel", RsRtBranch, IsBranch | IsLikely) \
    X(blezl, "blezl", RsBranch, IsBranch | IsLikely) X(bgtzl, "bgtzl", RsBranch, IsBranch | IsLikely) \
    X(daddi, "daddi", RtRsSimm, WritesRt) X(daddiu, "daddiu", RtRsSimm, WritesRt) \
    X(ldl, "ldl", RtMem, WritesRt) X(ldr, "ldr", RtMem, WritesRt) \
    X(lb, "lb", RtMem, WritesRt) X(lh, "lh", RtMem, WritesRt) X(lwl, "lwl", RtMem, WritesRt) \
    X(lw, "lw", RtMem, WritesRt) X(lbu, "lbu", RtMem, WritesRt) X(lhu, "lhu", RtMem, WritesRt) \
    X(lwr, "lwr", RtMem, WritesRt) X(lwu, "lwu", RtMem, WritesRt) \
    X(sb, "sb", RtMem, 0) X(sh, "sh", RtMem, 0) X(swl, "swl", RtMem, 0) X(sw, "sw", RtMem, 0) \
    X(sdl, "sdl", RtMem, 0) X(sdr, "sdr", RtMem, 0) X(swr, "swr", RtMem, 0) X(cache, "cache", CacheMem, 0) \
    X(ll, "ll", RtMem, WritesRt) X(lwc1, "lwc1", FtMem, 0) X(lld, "lld", RtMem, WritesRt) \
    X(ldc1, "ldc1", FtMem, 0) X(ld, "ld", RtMem, WritesRt) X(sc, "sc", RtMem, WritesRt) \
    X(swc1, "swc1", FtMem, 0) X(scd, "scd", RtMem, WritesRt) X(sdc1, "sdc1", FtMem, 0) X(sd, "sd", RtMem, 0) \
    /* Coprocessor 0 */ \
    X(mfc0, "mfc0", RtCop0, WritesRt) X(dmfc0, "dmfc0", RtCop0, WritesRt) X(mtc0, "mtc0", RtCop0, 0) \
    X(dmtc0, "dmtc0", RtCop0, 0) X(tlbr, "tlbr", None, 0) X(tlbwi, "tlbwi", None, 0) \
    X(tlbwr, "tlbwr", None, 0) X(tlbp, "tlbp", None, 0) X(eret, "eret", None, 0) \
    /* Coprocessor 1 */ \
    X(mfc1, "mfc1", RtFs, WritesRt) X(dmfc1, "dmfc1", RtFs, WritesRt) X(cfc1, "cfc1", RtFcr, WritesRt) \
    X(mtc1, "mtc1", RtFs, 0) X(dmtc1, "dmtc1", RtFs, 0) X(ctc1, "ctc1", RtFcr, 0) \
    X(bc1f, "bc1f", Branch, IsBranch) X(bc1t, "bc1t", Branch, IsBranch) \
    X(bc1fl, "bc1fl", Branch, IsBranch | IsLikely) X(bc1tl, "bc1tl", Branch, IsBranch | IsLikely) \
    KESVARA_MIPS_FPU_FMT(X, s) KESVARA_MIPS_FPU_FMT(X, d) \
    X(cvt_s_d, "cvt.s.d", FdFs, 0) X(cvt_d_s, "cvt.d.s", FdFs, 0) \
    X(cvt_s_w, "cvt.s.w", FdFs, 0) X(cvt_d_w, "cvt.d.w", FdFs, 0) \
    X(cvt_s_l, "cvt.s.l", FdFs, 0) X(cvt_d_l, "cvt.d.l", FdFs, 0)

// The arithmetic, conversion and compare forms shared by single and double.
#define KESVARA_MIPS_FPU_FMT(X, f) \
    X(add_##f, "add." #f, FdFsFt, 0) X(sub_##f, "sub." #f, FdFsFt, 0) X(mul_##f, "mul." #f, FdFsFt, 0) \
    X(div_##f, "div." #f, FdFsFt, 0) X(sqrt_##f, "sqrt." #f, FdFs, 0) X(abs_##f, "abs." #f, FdFs, 0) \
    X(mov_##f, "mov." #f, FdFs, 0) X(neg_##f, "neg." #f, FdFs, 0) \
    X(round_l_##f, "round.l." #f, FdFs, 0) X(trunc_l_##f, "trunc.l." #f, FdFs, 0) \
    X(ceil_l_##f, "ceil.l." #f, FdFs, 0) X(floor_l_##f, "floor.l." #f, FdFs, 0) \
    X(round_w_##f, "round.w." #f, FdFs, 0) X(trunc_w_##f, "trunc.w." #f, FdFs, 0) \
    X(ceil_w_##f, "ceil.w." #f, FdFs, 0) X(floor_w_##f, "floor.w." #f, FdFs, 0) \
    X(cvt_w_##f, "cvt.w." #f, FdFs, 0) X(cvt_l_##f, "cvt.l." #f, FdFs, 0) \
    X(c_f_##f, "c.f." #f, FsFt, 0) X(c_un_##f, "c.un." #f, FsFt, 0) X(c_eq_##f, "c.eq." #f, FsFt, 0) \
    X(c_ueq_##f, "c.ueq." #f, FsFt, 0) X(c_olt_##f, "c.olt." #f, FsFt, 0) X(c_ult_##f, "c.ult." #f, FsFt, 0) \
    X(c_ole_##f, "c.ole." #f, FsFt, 0) X(c_ule_##f, "c.ule." #f, FsFt, 0) X(c_sf_##f, "c.sf." #f, FsFt, 0) \
    X(c_ngle_##f, "c.ngle." #f, FsFt, 0) X(c_seq_##f, "c.seq." #f, FsFt, 0) X(c_ngl_##f, "c.ngl." #f, FsFt, 0) \
    X(c_lt_##f, "c.lt." #f, FsFt, 0) X(c_nge_##f, "c.nge." #f, FsFt, 0) X(c_le_##f, "c.le." #f, FsFt, 0) \
    X(c_ngt_##f, "c.ngt." #f, FsFt, 0)

// The identity of a decoded instruction.
enum class InstrId : std::uint16_t {
#define KESVARA_MIPS_ENUM(id, mnemonic, format, flags) id,
    KESVARA_MIPS_INSTRUCTIONS(KESVARA_MIPS_ENUM)
#undef KESVARA_MIPS_ENUM
    count
};

class Instruction {
public:
    // Decodes a word (in the guest's numeric value, not its byte order) at a
    // guest address. With `pseudos`, beq $zero,$zero decodes as b, the zero
    // word as nop and subu rd,$zero,rt as negu.
    Instruction(std::uint32_t word, std::uint32_t vram, bool pseudos = true);

    InstrId id() const { return id_; }
    std::uint32_t word() const { return word_; }
    std::uint32_t vram() const { return vram_; }

    int rs() const { return int((word_ >> 21) & 31); }
    int rt() const { return int((word_ >> 16) & 31); }
    int rd() const { return int((word_ >> 11) & 31); }
    int sa() const { return int((word_ >> 6) & 31); }
    int fs() const { return rd(); }
    int ft() const { return rt(); }
    int fd() const { return sa(); }
    // Coprocessor-0 register of mfc0/mtc0, control register of cfc1/ctc1.
    int cop0_reg() const { return rd(); }
    int fcr() const { return rd(); }
    std::uint16_t imm16() const { return std::uint16_t(word_ & 0xFFFF); }
    std::int32_t simm16() const { return std::int16_t(word_ & 0xFFFF); }

    bool valid() const { return id_ != InstrId::invalid; }
    // Conditional branches (linking and likely ones included) and b.
    bool is_branch() const;
    bool is_branch_likely() const;
    // j, jal, jr, jalr.
    bool is_jump() const;
    bool has_delay_slot() const { return is_branch() || is_jump(); }
    // Target of a branch or of j/jal; 0 for other instructions.
    std::uint32_t branch_target() const;
    bool writes_rd() const;
    bool writes_rt() const;

    const char* mnemonic() const;
    // Text such as "addiu sp,sp,-24". With `labels`, branch and j targets are
    // shown as "L_XXXXXXXX" and jal targets as "0xXXXXXXXX".
    std::string text(bool labels = false) const;

private:
    std::uint32_t word_;
    std::uint32_t vram_;
    InstrId id_;
};

const char* mnemonic(InstrId id);
const char* gpr_name(int reg);

}  // namespace recompiler::mips
