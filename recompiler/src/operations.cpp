/*
 * Translates MIPS instruction identities into declarative records, so that code elsewhere can look
 * up what an instruction computes. Four constant maps split the work by shape: one input, two
 * inputs, conditional branch and store; an identity sits in at most one of them. Small constexpr
 * helpers assemble the rows, and a template turns each row list into a map during static
 * initialization, so an initializer in another translation unit must not rely on the maps being
 * filled yet. Floating-point compares and their branches are linked only through the Cop1cs
 * operand, which the former write and the latter read.
 */
#include "recompiler/operations.hpp"

#include <utility>

namespace recompiler {

namespace {

using I = mips::InstrId;
using O = Operand;
using U = UnaryOpType;
using B = BinaryOpType;

// Callers have to spell out Record, because it cannot be deduced from nested braces. A repeated
// identity is dropped without any error, so change an existing row in place: appending a second
// one further down has no effect.
template <typename Record>
std::unordered_map<I, Record> build(std::initializer_list<std::pair<I, Record>> rows) {
    std::unordered_map<I, Record> map;
    for (const auto& [id, record] : rows) map.emplace(id, record);  // the first record of an identity wins
    return map;
}

// The parameters put the operands first so that the per-operand conversions can be left out, while
// the aggregate stores the conversions first. Position ties them together: ops(Rt, Rs, None,
// Mask5) becomes {{None, Mask5}, {Rt, Rs}}, so the mask applies to Rs. Swapping a and b without
// swapping ta and tb moves a conversion to the wrong input.
constexpr BinaryOperands ops(O a, O b, U ta = U::None, U tb = U::None) { return {{ta, tb}, {a, b}}; }

// Destination comes before source, as in assembly syntax. Both flags default to false, which lets
// integer rows omit them; being positional, nan can be given only after an explicit fr, and in
// these tables nan is never set without fr.
constexpr UnaryOp un(U op, O out, O in, bool fr = false, bool nan = false) { return {op, out, in, fr, nan}; }
constexpr BinaryOp bin(B type, O out, BinaryOperands operands, bool fr = false, bool nan = false) {
    return {type, out, operands, fr, nan};
}

}  // namespace

// The operand picks the view of a register, so the same FPU register appears as Fs, FsDouble,
// FsU32L or FsU64 depending on the format the instruction reads. A conversion therefore needs
// matching choices in three places: cvt_d_w reads FsU32L, applies ConvertDFromW and writes
// FdDouble. mfc1 carries ToInt32 because MIPS sign-extends the word: 0x80000000 arrives in Rt as
// 0xFFFFFFFF80000000. The nan flag stays false for plain moves, conversions from integers and
// conversions to a 32-bit word, but is set for cvt_l_s and cvt_l_d.
const std::unordered_map<I, UnaryOp> unary_ops = build<UnaryOp>({
    {I::lui, un(U::Lui, O::Rt, O::ImmU16)},
    {I::mthi, un(U::None, O::Hi, O::Rs)},
    {I::mtlo, un(U::None, O::Lo, O::Rs)},
    {I::mfhi, un(U::None, O::Rd, O::Hi)},
    {I::mflo, un(U::None, O::Rd, O::Lo)},
    {I::mtc1, un(U::None, O::FsU32L, O::Rt)},
    {I::mfc1, un(U::ToInt32, O::Rt, O::FsU32L)},
    {I::dmtc1, un(U::None, O::FsU64, O::Rt)},
    {I::dmfc1, un(U::None, O::Rt, O::FsU64)},
    {I::mov_s, un(U::None, O::Fd, O::Fs, true)},
    {I::mov_d, un(U::None, O::FdDouble, O::FsDouble, true)},
    {I::neg_s, un(U::NegateFloat, O::Fd, O::Fs, true, true)},
    {I::neg_d, un(U::NegateDouble, O::FdDouble, O::FsDouble, true, true)},
    {I::abs_s, un(U::AbsFloat, O::Fd, O::Fs, true, true)},
    {I::abs_d, un(U::AbsDouble, O::FdDouble, O::FsDouble, true, true)},
    {I::sqrt_s, un(U::SqrtFloat, O::Fd, O::Fs, true, true)},
    {I::sqrt_d, un(U::SqrtDouble, O::FdDouble, O::FsDouble, true, true)},
    {I::cvt_s_w, un(U::ConvertSFromW, O::Fd, O::FsU32L, true)},
    {I::cvt_w_s, un(U::ConvertWFromS, O::FdU32L, O::Fs, true)},
    {I::cvt_d_w, un(U::ConvertDFromW, O::FdDouble, O::FsU32L, true)},
    {I::cvt_w_d, un(U::ConvertWFromD, O::FdU32L, O::FsDouble, true)},
    {I::cvt_d_s, un(U::ConvertDFromS, O::FdDouble, O::Fs, true, true)},
    {I::cvt_s_d, un(U::ConvertSFromD, O::Fd, O::FsDouble, true, true)},
    {I::cvt_d_l, un(U::ConvertDFromL, O::FdDouble, O::FsU64, true)},
    {I::cvt_l_d, un(U::ConvertLFromD, O::FdU64, O::FsDouble, true, true)},
    {I::cvt_s_l, un(U::ConvertSFromL, O::Fd, O::FsU64, true)},
    {I::cvt_l_s, un(U::ConvertLFromS, O::FdU64, O::Fs, true, true)},
    {I::trunc_w_s, un(U::TruncateWFromS, O::FdU32L, O::Fs, true)},
    {I::trunc_w_d, un(U::TruncateWFromD, O::FdU32L, O::FsDouble, true)},
    {I::round_w_s, un(U::RoundWFromS, O::FdU32L, O::Fs, true)},
    {I::round_w_d, un(U::RoundWFromD, O::FdU32L, O::FsDouble, true)},
    {I::ceil_w_s, un(U::CeilWFromS, O::FdU32L, O::Fs, true)},
    {I::ceil_w_d, un(U::CeilWFromD, O::FdU32L, O::FsDouble, true)},
    {I::floor_w_s, un(U::FloorWFromS, O::FdU32L, O::Fs, true)},
    {I::floor_w_d, un(U::FloorWFromD, O::FdU32L, O::FsDouble, true)},
});

// The sixteen compare conditions of one format collapse to four results.
#define KESVARA_COMPARES(f, FS, FT, EQ, LT, LE)                                      \
    {I::c_f_##f, bin(B::False, O::Cop1cs, ops(FS, FT), true)},                        \
    {I::c_un_##f, bin(B::False, O::Cop1cs, ops(FS, FT), true)},                       \
    {I::c_sf_##f, bin(B::False, O::Cop1cs, ops(FS, FT), true)},                       \
    {I::c_ngle_##f, bin(B::False, O::Cop1cs, ops(FS, FT), true)},                     \
    {I::c_eq_##f, bin(EQ, O::Cop1cs, ops(FS, FT), true)},                             \
    {I::c_ueq_##f, bin(EQ, O::Cop1cs, ops(FS, FT), true)},                            \
    {I::c_seq_##f, bin(EQ, O::Cop1cs, ops(FS, FT), true)},                            \
    {I::c_ngl_##f, bin(EQ, O::Cop1cs, ops(FS, FT), true)},                            \
    {I::c_olt_##f, bin(LT, O::Cop1cs, ops(FS, FT), true)},                            \
    {I::c_ult_##f, bin(LT, O::Cop1cs, ops(FS, FT), true)},                            \
    {I::c_lt_##f, bin(LT, O::Cop1cs, ops(FS, FT), true)},                             \
    {I::c_nge_##f, bin(LT, O::Cop1cs, ops(FS, FT), true)},                            \
    {I::c_ole_##f, bin(LE, O::Cop1cs, ops(FS, FT), true)},                            \
    {I::c_ule_##f, bin(LE, O::Cop1cs, ops(FS, FT), true)},                            \
    {I::c_le_##f, bin(LE, O::Cop1cs, ops(FS, FT), true)},                             \
    {I::c_ngt_##f, bin(LE, O::Cop1cs, ops(FS, FT), true)}

// Operand order matters: the first is the left-hand side, so shifts list Rt, the value, before the
// amount. Variable shifts mask the amount as MIPS does, making 33 act as 1 under Mask5; the dsll32
// group uses Sa32 since its encoded amount of 4 means 36. Arithmetic immediates are signed and
// logical ones unsigned: 0xFFFF is -1 for addiu but 65535 for ori. negu is a subtraction whose Rs
// is the zero register. Loads pass base and offset as their two operands, and lwc1 and ldc1 reuse
// LW and LD with an FPU destination.
const std::unordered_map<I, BinaryOp> binary_ops = build<BinaryOp>({
    {I::addu, bin(B::Add32, O::Rd, ops(O::Rs, O::Rt))},
    {I::add, bin(B::Add32, O::Rd, ops(O::Rs, O::Rt))},
    {I::negu, bin(B::Sub32, O::Rd, ops(O::Rs, O::Rt))},
    {I::subu, bin(B::Sub32, O::Rd, ops(O::Rs, O::Rt))},
    {I::sub, bin(B::Sub32, O::Rd, ops(O::Rs, O::Rt))},
    {I::daddu, bin(B::Add64, O::Rd, ops(O::Rs, O::Rt))},
    {I::dadd, bin(B::Add64, O::Rd, ops(O::Rs, O::Rt))},
    {I::dsubu, bin(B::Sub64, O::Rd, ops(O::Rs, O::Rt))},
    {I::dsub, bin(B::Sub64, O::Rd, ops(O::Rs, O::Rt))},
    {I::addi, bin(B::Add32, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::addiu, bin(B::Add32, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::daddi, bin(B::Add64, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::daddiu, bin(B::Add64, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::and_, bin(B::And64, O::Rd, ops(O::Rs, O::Rt))},
    {I::or_, bin(B::Or64, O::Rd, ops(O::Rs, O::Rt))},
    {I::nor, bin(B::Nor64, O::Rd, ops(O::Rs, O::Rt))},
    {I::xor_, bin(B::Xor64, O::Rd, ops(O::Rs, O::Rt))},
    {I::andi, bin(B::And64, O::Rt, ops(O::Rs, O::ImmU16))},
    {I::ori, bin(B::Or64, O::Rt, ops(O::Rs, O::ImmU16))},
    {I::xori, bin(B::Xor64, O::Rt, ops(O::Rs, O::ImmU16))},
    {I::sllv, bin(B::Sll32, O::Rd, ops(O::Rt, O::Rs, U::None, U::Mask5))},
    {I::dsllv, bin(B::Sll64, O::Rd, ops(O::Rt, O::Rs, U::None, U::Mask6))},
    {I::srlv, bin(B::Srl32, O::Rd, ops(O::Rt, O::Rs, U::ToU32, U::Mask5))},
    {I::dsrlv, bin(B::Srl64, O::Rd, ops(O::Rt, O::Rs, U::ToU64, U::Mask6))},
    {I::srav, bin(B::Sra32, O::Rd, ops(O::Rt, O::Rs, U::ToS64, U::Mask5))},
    {I::dsrav, bin(B::Sra64, O::Rd, ops(O::Rt, O::Rs, U::ToS64, U::Mask6))},
    {I::sll, bin(B::Sll32, O::Rd, ops(O::Rt, O::Sa))},
    {I::dsll, bin(B::Sll64, O::Rd, ops(O::Rt, O::Sa))},
    {I::dsll32, bin(B::Sll64, O::Rd, ops(O::Rt, O::Sa32))},
    {I::srl, bin(B::Srl32, O::Rd, ops(O::Rt, O::Sa, U::ToU32))},
    {I::dsrl, bin(B::Srl64, O::Rd, ops(O::Rt, O::Sa, U::ToU64))},
    {I::dsrl32, bin(B::Srl64, O::Rd, ops(O::Rt, O::Sa32, U::ToU64))},
    {I::sra, bin(B::Sra32, O::Rd, ops(O::Rt, O::Sa, U::ToS64))},
    {I::dsra, bin(B::Sra64, O::Rd, ops(O::Rt, O::Sa, U::ToS64))},
    {I::dsra32, bin(B::Sra64, O::Rd, ops(O::Rt, O::Sa32, U::ToS64))},
    {I::slt, bin(B::Less, O::Rd, ops(O::Rs, O::Rt, U::ToS64, U::ToS64))},
    {I::sltu, bin(B::Less, O::Rd, ops(O::Rs, O::Rt, U::ToU64, U::ToU64))},
    {I::slti, bin(B::Less, O::Rt, ops(O::Rs, O::ImmS16, U::ToS64))},
    {I::sltiu, bin(B::Less, O::Rt, ops(O::Rs, O::ImmS16, U::ToU64))},
    {I::add_s, bin(B::AddFloat, O::Fd, ops(O::Fs, O::Ft), true, true)},
    {I::sub_s, bin(B::SubFloat, O::Fd, ops(O::Fs, O::Ft), true, true)},
    {I::mul_s, bin(B::MulFloat, O::Fd, ops(O::Fs, O::Ft), true, true)},
    {I::div_s, bin(B::DivFloat, O::Fd, ops(O::Fs, O::Ft), true, true)},
    {I::add_d, bin(B::AddDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), true, true)},
    {I::sub_d, bin(B::SubDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), true, true)},
    {I::mul_d, bin(B::MulDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), true, true)},
    {I::div_d, bin(B::DivDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), true, true)},
    KESVARA_COMPARES(s, O::Fs, O::Ft, B::EqualFloat, B::LessFloat, B::LessEqFloat),
    KESVARA_COMPARES(d, O::FsDouble, O::FtDouble, B::EqualDouble, B::LessDouble, B::LessEqDouble),
    {I::ld, bin(B::LD, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::lw, bin(B::LW, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::lwu, bin(B::LWU, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::lh, bin(B::LH, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::lhu, bin(B::LHU, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::lb, bin(B::LB, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::lbu, bin(B::LBU, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::ldl, bin(B::LDL, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::ldr, bin(B::LDR, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::lwl, bin(B::LWL, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::lwr, bin(B::LWR, O::Rt, ops(O::Rs, O::ImmS16))},
    {I::lwc1, bin(B::LW, O::FtU32L, ops(O::Rs, O::ImmS16))},
    {I::ldc1, bin(B::LD, O::FtU64, ops(O::Rs, O::ImmS16), true)},
});
#undef KESVARA_COMPARES

// After the comparison and its operands, the first flag marks the linking forms and the second the
// likely forms, whose delay slot runs only when the branch is taken. Ordering tests against zero
// need ToS64: a register of all ones must count as -1 for bltz to be taken, whereas equality gives
// the same answer for either signedness. bc1t branches when Cop1cs is nonzero and bc1f when it is
// zero.
const std::unordered_map<I, ConditionalBranchOp> conditional_branch_ops = build<ConditionalBranchOp>({
    {I::beq, {B::Equal, ops(O::Rs, O::Rt), false, false}},
    {I::beql, {B::Equal, ops(O::Rs, O::Rt), false, true}},
    {I::bne, {B::NotEqual, ops(O::Rs, O::Rt), false, false}},
    {I::bnel, {B::NotEqual, ops(O::Rs, O::Rt), false, true}},
    {I::bgez, {B::GreaterEq, ops(O::Rs, O::Zero, U::ToS64), false, false}},
    {I::bgezl, {B::GreaterEq, ops(O::Rs, O::Zero, U::ToS64), false, true}},
    {I::bgtz, {B::Greater, ops(O::Rs, O::Zero, U::ToS64), false, false}},
    {I::bgtzl, {B::Greater, ops(O::Rs, O::Zero, U::ToS64), false, true}},
    {I::blez, {B::LessEq, ops(O::Rs, O::Zero, U::ToS64), false, false}},
    {I::blezl, {B::LessEq, ops(O::Rs, O::Zero, U::ToS64), false, true}},
    {I::bltz, {B::Less, ops(O::Rs, O::Zero, U::ToS64), false, false}},
    {I::bltzl, {B::Less, ops(O::Rs, O::Zero, U::ToS64), false, true}},
    {I::bgezal, {B::GreaterEq, ops(O::Rs, O::Zero, U::ToS64), true, false}},
    {I::bgezall, {B::GreaterEq, ops(O::Rs, O::Zero, U::ToS64), true, true}},
    {I::bltzal, {B::Less, ops(O::Rs, O::Zero, U::ToS64), true, false}},
    {I::bltzall, {B::Less, ops(O::Rs, O::Zero, U::ToS64), true, true}},
    {I::bc1f, {B::Equal, ops(O::Cop1cs, O::Zero), false, false}},
    {I::bc1fl, {B::Equal, ops(O::Cop1cs, O::Zero), false, true}},
    {I::bc1t, {B::NotEqual, ops(O::Cop1cs, O::Zero), false, false}},
    {I::bc1tl, {B::NotEqual, ops(O::Cop1cs, O::Zero), false, true}},
});

// A record names just the store type and the register view supplying the value. Unlike the load
// rows, it holds no base or offset, so the consumer has to take the address from the instruction
// itself. The FPU stores have their own types here instead of sharing SD and SW, and their views
// match the loads: FtU64 for sdc1, FtU32L for swc1.
const std::unordered_map<I, StoreOp> store_ops = build<StoreOp>({
    {I::sd, {StoreOpType::SD, O::Rt}},
    {I::sdl, {StoreOpType::SDL, O::Rt}},
    {I::sdr, {StoreOpType::SDR, O::Rt}},
    {I::sw, {StoreOpType::SW, O::Rt}},
    {I::swl, {StoreOpType::SWL, O::Rt}},
    {I::swr, {StoreOpType::SWR, O::Rt}},
    {I::sh, {StoreOpType::SH, O::Rt}},
    {I::sb, {StoreOpType::SB, O::Rt}},
    {I::sdc1, {StoreOpType::SDC1, O::FtU64}},
    {I::swc1, {StoreOpType::SWC1, O::FtU32L}},
});

}  // namespace recompiler
