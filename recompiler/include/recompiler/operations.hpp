// The data-driven part of translation: per-instruction operation records
// that the driver hands to a code generator.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "recompiler/mips.hpp"

namespace recompiler {

// Describes instructions as data, so that a generator implements a few kinds of operation instead
// of every instruction. Four tables map an instruction id to a record that names an operation and
// its operands. An Operand names a field or a special register, not a register number; the number
// comes from the InstructionContext that instruction_fields fills for each instruction. Several
// operands can share one field: Fd, FdDouble, FdU32L and FdU64 all resolve to `fd` and differ only
// in how the register is viewed.
enum class Operand {
    Rd, Rs, Rt,
    Fd, Fs, Ft,
    FdDouble, FsDouble, FtDouble,
    FdU32L, FsU32L, FtU32L,
    FdU64, FsU64, FtU64,
    ImmU16, ImmS16,
    Sa, Sa32,
    Cop1cs,
    Hi, Lo,
    Zero,
};

// Used in two ways: as the whole operation of a UnaryOp, and as the preparation of each input in
// BinaryOperands.
enum class UnaryOpType {
    None, ToS32, ToU32, ToS64, ToU64, Lui, Mask5, Mask6, ToInt32,
    NegateFloat, NegateDouble, AbsFloat, AbsDouble, SqrtFloat, SqrtDouble,
    ConvertSFromW, ConvertWFromS, ConvertDFromW, ConvertWFromD, ConvertDFromS, ConvertSFromD,
    ConvertDFromL, ConvertLFromD, ConvertSFromL, ConvertLFromS,
    TruncateWFromS, TruncateWFromD, TruncateLFromS, TruncateLFromD,
    RoundWFromS, RoundWFromD, RoundLFromS, RoundLFromD,
    CeilWFromS, CeilWFromD, CeilLFromS, CeilLFromD,
    FloorWFromS, FloorWFromD, FloorLFromS, FloorLFromD,
};

// Comparisons are listed here because ConditionalBranchOp uses this type for its condition too.
// COUNT must stay last to equal the number of operations before it.
enum class BinaryOpType {
    Add32, Sub32, Add64, Sub64,
    AddFloat, AddDouble, SubFloat, SubDouble, MulFloat, MulDouble, DivFloat, DivDouble,
    And64, Or64, Nor64, Xor64,
    Sll32, Srl32, Sra32, Sll64, Srl64, Sra64,
    Equal, NotEqual, Less, LessEq, Greater, GreaterEq,
    EqualFloat, LessFloat, LessEqFloat, EqualDouble, LessDouble, LessEqDouble,
    LD, LW, LWU, LH, LHU, LB, LBU,
    LDL, LDR, LWL, LWR,
    True, False,
    COUNT,
};

enum class StoreOpType { SD, SDL, SDR, SW, SWL, SWR, SH, SB, SDC1, SWC1 };

struct UnaryOp {
    UnaryOpType operation;
    Operand output;
    Operand input;
    bool check_fr;
    bool check_nan;
};

// The arrays are paired by index: operand_operations[0] applies to operands[0], and likewise for
// 1.
struct BinaryOperands {
    UnaryOpType operand_operations[2];
    Operand operands[2];
};

struct BinaryOp {
    BinaryOpType type;
    Operand output;
    BinaryOperands operands;
    bool check_fr;
    bool check_nan;
};

struct ConditionalBranchOp {
    BinaryOpType comparison;
    BinaryOperands operands;
    bool link;
    // A likely branch runs its delay slot only when taken, so the slot cannot be translated ahead
    // of the condition.
    bool likely;
};

struct StoreOp {
    StoreOpType type;
    // Only the stored value is named, since MIPS stores all form their address from rs plus the
    // signed immediate.
    Operand value_input;
};

// The decoded facts of one instruction, handed to every table operation.
struct InstructionContext {
    int rd = 0, rs = 0, rt = 0;
    int sa = 0;
    // These share instruction bits with sa, rd and rt, so only the instruction tells which set is
    // meaningful.
    int fd = 0, fs = 0, ft = 0;
    int cop1_cs = 0;
    // Kept as raw bits; the operand chooses the reading. 0xFFE8 is 65512 as ImmU16 and -24 as
    // ImmS16.
    std::uint16_t imm16 = 0;
    bool reloc_tag_as_reference = false;
    std::uint8_t reloc_type = 0;
    std::uint32_t reloc_section_index = 0;
    std::uint32_t reloc_target_section_offset = 0;
};

// The register, shift, control-register and immediate fields of an
// instruction; the relocation facts are the caller's to fill in.
inline InstructionContext instruction_fields(const mips::Instruction& instr) {
    InstructionContext c;
    c.rd = instr.rd();
    c.rs = instr.rs();
    c.rt = instr.rt();
    c.sa = instr.sa();
    c.fd = instr.fd();
    c.fs = instr.fs();
    c.ft = instr.ft();
    c.cop1_cs = instr.fcr();
    c.imm16 = instr.imm16();
    return c;
}

// Whether an operand is a floating register, in any of its views.
inline bool is_float_operand(Operand o) {
    switch (o) {
        case Operand::Fd: case Operand::Fs: case Operand::Ft:
        case Operand::FdDouble: case Operand::FsDouble: case Operand::FtDouble:
        case Operand::FdU32L: case Operand::FsU32L: case Operand::FtU32L:
        case Operand::FdU64: case Operand::FsU64: case Operand::FtU64: return true;
        default: return false;
    }
}

// The number of the floating register a floating operand names.
inline int float_register(Operand o, const InstructionContext& c) {
    switch (o) {
        case Operand::Fd: case Operand::FdDouble: case Operand::FdU32L: case Operand::FdU64: return c.fd;
        case Operand::Fs: case Operand::FsDouble: case Operand::FsU32L: case Operand::FsU64: return c.fs;
        // Any operand that is not floating also lands here and yields ft, so check with
        // is_float_operand first.
        default: return c.ft;
    }
}

// The tables are const, so look an id up with find; operator[] would not compile.
extern const std::unordered_map<mips::InstrId, UnaryOp> unary_ops;
extern const std::unordered_map<mips::InstrId, BinaryOp> binary_ops;
extern const std::unordered_map<mips::InstrId, ConditionalBranchOp> conditional_branch_ops;
extern const std::unordered_map<mips::InstrId, StoreOp> store_ops;

}  // namespace recompiler
