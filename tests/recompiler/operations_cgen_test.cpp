// The operation tables and the C text the C generator writes for them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "recompiler/cgenerator.hpp"
#include "recompiler/operations.hpp"

namespace {

using namespace recompiler;
using I = mips::InstrId;

// The exact counts make any added or dropped table row fail here, so a change to a table has to
// update its number too.
TEST(OperationTables, SizesAndDisjointKeys) {
    EXPECT_EQ(unary_ops.size(), 35u);
    EXPECT_EQ(binary_ops.size(), 92u);
    EXPECT_EQ(conditional_branch_ops.size(), 20u);
    EXPECT_EQ(store_ops.size(), 10u);
    // A multiset keeps repeated ids, so an instruction listed in two tables shows up with a count
    // of 2, where a plain set would merge the copies and hide the overlap.
    std::multiset<I> keys;
    for (const auto& [id, op] : unary_ops) keys.insert(id);
    for (const auto& [id, op] : binary_ops) keys.insert(id);
    for (const auto& [id, op] : conditional_branch_ops) keys.insert(id);
    for (const auto& [id, op] : store_ops) keys.insert(id);
    for (I id : keys) EXPECT_EQ(keys.count(id), 1u) << mips::mnemonic(id);
    // These instructions must have no row in any of the four tables.
    for (I id : {I::sync, I::cache, I::teq, I::tnei, I::ll, I::sc, I::dmfc0, I::eret, I::invalid}) {
        EXPECT_EQ(keys.count(id), 0u) << mips::mnemonic(id);
    }
}

TEST(OperationTables, RowsThatShapeSemantics) {
    // Signed forms translate exactly like the unsigned ones.
    for (auto [a, b] : {std::pair{I::add, I::addu}, {I::sub, I::subu}, {I::addi, I::addiu}, {I::dadd, I::daddu},
                        {I::dsub, I::dsubu}, {I::daddi, I::daddiu}}) {
        // Only the operation type and the second operand are compared, so a pair could still
        // differ in its other columns without failing here.
        EXPECT_EQ(binary_ops.at(a).type, binary_ops.at(b).type);
        EXPECT_EQ(binary_ops.at(a).operands.operands[1], binary_ops.at(b).operands.operands[1]);
    }
    // The immediate is sign-extended but the comparison is unsigned: 0xFFFF becomes -1, which C
    // converts to the largest 64-bit value when the left side is unsigned.
    const auto& sltiu = binary_ops.at(I::sltiu);
    EXPECT_EQ(sltiu.operands.operands[1], Operand::ImmS16);
    EXPECT_EQ(sltiu.operands.operand_operations[0], UnaryOpType::ToU64);
    // The variable shifts mask the register amount, to 0-31 for the 32-bit form and 0-63 for the
    // 64-bit form, because C leaves a shift by the operand's width or more undefined.
    EXPECT_EQ(binary_ops.at(I::srav).operands.operand_operations[1], UnaryOpType::Mask5);
    EXPECT_EQ(binary_ops.at(I::dsrav).operands.operand_operations[1], UnaryOpType::Mask6);
    EXPECT_EQ(binary_ops.at(I::c_un_d).type, BinaryOpType::False);
    EXPECT_EQ(binary_ops.at(I::c_ngl_s).type, BinaryOpType::EqualFloat);
    EXPECT_EQ(binary_ops.at(I::c_nge_d).type, BinaryOpType::LessDouble);
    EXPECT_TRUE(binary_ops.at(I::ldc1).check_fr);
    EXPECT_FALSE(binary_ops.at(I::lwc1).check_fr);
    EXPECT_EQ(unary_ops.at(I::mfc1).input, Operand::FsU32L);
    EXPECT_TRUE(conditional_branch_ops.at(I::bgezall).link && conditional_branch_ops.at(I::bgezall).likely);
    EXPECT_EQ(store_ops.at(I::sdc1).value_input, Operand::FtU64);
}

// The floating-point registers share arguments with the integer ones: fd takes sa, fs takes rd and
// ft takes rt. So fields(6, 0, 8, 4) gives mul_d the operands f4 = f6 * f8. Relocation members are
// left for the caller to set.
InstructionContext fields(int rd, int rs, int rt, int sa = 0, std::uint16_t imm = 0) {
    InstructionContext c;
    c.rd = rd;
    c.rs = rs;
    c.rt = rt;
    c.sa = sa;
    c.fd = sa;
    c.fs = rd;
    c.ft = rt;
    c.imm16 = imm;
    return c;
}

// Each call uses its own stream, so the result holds the text of one instruction only. An id
// without a binary row makes at() throw.
std::string binary_text(I id, const InstructionContext& c) {
    std::ostringstream out;
    CGenerator(out).process_binary_op(binary_ops.at(id), c);
    return out.str();
}

TEST(CGenerator, OperationTexts) {
    InstructionContext lui_reloc = fields(0, 0, 1);
    lui_reloc.reloc_type = 5;
    lui_reloc.reloc_section_index = 3;
    lui_reloc.reloc_target_section_offset = 0x120;
    InstructionContext addiu_ref = fields(0, 4, 4);
    addiu_ref.reloc_type = 6;
    addiu_ref.reloc_section_index = 2;
    addiu_ref.reloc_target_section_offset = 0x10;
    // The tag selects the REF_ spelling of the relocation macro. The expected text takes its
    // section and offset from the relocation members, and the zero imm16 does not appear.
    addiu_ref.reloc_tag_as_reference = true;

    struct Case {
        I id;
        InstructionContext ctx;
        const char* text;
    };
    // Immediates print as signed hex: 0xFFE8 is 65512 - 65536 = -24, hence -0X18. An odd float
    // register goes through f_odd, so f3 uses index (3 - 1) * 2 = 4, while an even one names its
    // own member. U64(0) also matters for dsllv, since a plain int 0 could not be shifted by up to
    // 63. A destination of register 0 yields no text, as the addu row shows.
    const Case cases[] = {
        {I::addiu, fields(0, 29, 29, 0, 0xFFE8), "ctx->r29 = ADD32(ctx->r29, -0X18);\n"},
        {I::sltiu, fields(0, 4, 2, 0, 5), "ctx->r2 = ctx->r4 < 0X5 ? 1 : 0;\n"},
        {I::slti, fields(0, 4, 2, 0, 5), "ctx->r2 = SIGNED(ctx->r4) < 0X5 ? 1 : 0;\n"},
        // The zero register as an unsigned 64-bit operand: 0 < 0xFFFF...FFFF holds.
        {I::sltiu, fields(0, 0, 2, 0, 0xFFFF), "ctx->r2 = U64(0) < -0X1 ? 1 : 0;\n"},
        {I::sltu, fields(2, 0, 4), "ctx->r2 = U64(0) < ctx->r4 ? 1 : 0;\n"},
        {I::dsllv, fields(2, 4, 0), "ctx->r2 = U64(0) << (ctx->r4 & 63);\n"},
        {I::nor, fields(2, 4, 5), "ctx->r2 = ~(ctx->r4 | ctx->r5);\n"},
        {I::sll, fields(2, 0, 2, 2), "ctx->r2 = S32(ctx->r2 << 2);\n"},
        {I::srl, fields(2, 0, 2, 2), "ctx->r2 = S32(U32(ctx->r2) >> 2);\n"},
        {I::dsra32, fields(2, 0, 3, 4), "ctx->r2 = SIGNED(ctx->r3) >> (4 + 32);\n"},
        {I::srav, fields(2, 5, 3), "ctx->r2 = S32(SIGNED(ctx->r3) >> (ctx->r5 & 31));\n"},
        {I::negu, fields(2, 0, 4), "ctx->r2 = SUB32(0, ctx->r4);\n"},
        {I::lwc1, fields(0, 29, 3, 0, 16), "ctx->f_odd[(3 - 1) * 2] = MEM_W(ctx->r29, 0X10);\n"},
        {I::lwc1, fields(0, 29, 4, 0, 16), "ctx->f4.u32l = MEM_W(ctx->r29, 0X10);\n"},
        {I::c_lt_s, fields(12, 0, 14), "c1cs = ctx->f12.fl < ctx->f14.fl;\n"},
        {I::c_un_s, fields(12, 0, 14), "c1cs = 0;\n"},
        {I::mul_d, fields(6, 0, 8, 4), "ctx->f4.d = MUL_D(ctx->f6.d, ctx->f8.d);\n"},
        {I::lwl, fields(0, 4, 2, 0, 3), "ctx->r2 = do_lwl(rdram, ctx->r2, ctx->r4, 0X3);\n"},
        {I::addu, fields(0, 4, 5), ""},
        {I::addiu, addiu_ref, "ctx->r4 = ADD32(ctx->r4, (int16_t)REF_RELOC_LO16(2, 0X10));\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(binary_text(c.id, c.ctx), c.text) << mips::mnemonic(c.id);

    // The calls share one stream, so their order must match the order of the lines in the expected
    // string.
    std::ostringstream out;
    const CGenerator gen(out);
    gen.process_unary_op(unary_ops.at(I::lui), lui_reloc);
    gen.process_unary_op(unary_ops.at(I::mfc1), fields(3, 0, 2));
    gen.process_unary_op(unary_ops.at(I::round_w_s), fields(2, 0, 0, 4));
    // The destination is register 0, so this call adds no line to the expected text.
    gen.process_unary_op(unary_ops.at(I::mflo), fields(0, 0, 0));
    // Argument order differs by macro: a MEM_W store puts the offset before the base, the reverse
    // of the loads above, and SD takes the value first while do_swr takes it last.
    gen.process_store_op(store_ops.at(I::sw), fields(0, 29, 31, 0, 0x14));
    gen.process_store_op(store_ops.at(I::sdc1), fields(0, 29, 20, 0, 8));
    gen.process_store_op(store_ops.at(I::swr), fields(0, 4, 5, 0, 3));
    EXPECT_EQ(out.str(),
              "ctx->r1 = S32(RELOC_HI16(3, 0X120) << 16);\n"
              "ctx->r2 = (int32_t)ctx->f_odd[(3 - 1) * 2];\n"
              "ctx->f4.u32l = S32(roundevenf(ctx->f2.fl));\n"
              "MEM_W(0X14, ctx->r29) = ctx->r31;\n"
              "SD(ctx->f20.u64, 0X8, ctx->r29);\n"
              "do_swr(rdram, 0X3, ctx->r4, ctx->r5);\n");
}

TEST(CGenerator, BranchConditionsAndOtherTexts) {
    std::ostringstream out;
    const CGenerator gen(out);
    // The condition text ends with an open brace, which the caller has to close. Register 0 prints
    // as a bare 0 here because equality does not depend on its signedness.
    gen.emit_branch_condition(conditional_branch_ops.at(I::beq), fields(0, 4, 0));
    gen.emit_branch_condition(conditional_branch_ops.at(I::bc1f), fields(0, 0, 0));
    gen.emit_branch_condition(conditional_branch_ops.at(I::bc1t), fields(0, 0, 0));
    gen.emit_branch_condition(conditional_branch_ops.at(I::bltz), fields(0, 4, 0));
    // C leaves division by zero undefined, so the text tests the divisor first and sets lo to 1 or
    // -1 by the dividend's sign, with hi as the dividend. Dividing in 64 bits keeps -2147483648 /
    // -1 from overflowing before S32 narrows it.
    gen.emit_muldiv(I::div, 4, 5);
    gen.emit_muldiv(I::divu, 4, 0);
    gen.emit_muldiv(I::dmultu, 4, 5);
    // An id that is not a multiply or divide writes nothing, and neither does the status read into
    // register 0 below.
    gen.emit_muldiv(I::sync, 4, 5);
    gen.emit_cop0_status_read(0);
    // This text ends without a newline, so the do_break call follows on the same line in the
    // expected string.
    gen.emit_cop0_status_write(8);
    // The address prints as unsigned decimal: 0x80000010 is 2147483648 + 16 = 2147483664.
    gen.emit_do_break(0x80000010u);
    gen.emit_trigger_event(3);
    EXPECT_EQ(out.str(),
              "if (ctx->r4 == 0) {\n"
              "if (!c1cs) {\n"
              "if (c1cs) {\n"
              "if (SIGNED(ctx->r4) < 0) {\n"
              "if (S32(ctx->r5) == 0) { lo = S32(ctx->r4) < 0 ? 1 : (uint64_t)-1; hi = S32(ctx->r4); } else { lo = "
              "S32(S64(S32(ctx->r4)) / S64(S32(ctx->r5))); hi = S32(S64(S32(ctx->r4)) % S64(S32(ctx->r5))); }\n"
              "if (U32(0) == 0) { lo = (uint64_t)-1; hi = S32(ctx->r4); } else { lo = S32(U32(ctx->r4) / U32(0)); "
              "hi = S32(U32(ctx->r4) % U32(0)); }\n"
              "DMULTU(U64(ctx->r4), U64(ctx->r5), &lo, &hi);\n"
              "cop0_status_write(ctx, ctx->r8);"
              "do_break(2147483664);\n"
              "runtime_trigger_event(rdram, ctx, base_event_index + 3);\n");
}

// A request the generator cannot express must throw std::runtime_error instead of writing C text
// that is wrong.
TEST(CGenerator, UnspellableRequestsThrow) {
    std::ostringstream out;
    const CGenerator gen(out);
    InstructionContext c = fields(0, 4, 2);
    c.reloc_type = 4;
    EXPECT_THROW(gen.process_binary_op(binary_ops.at(I::addiu), c), std::runtime_error);
    // Nothing is registered in this context, so neither the import section nor section index 7 can
    // be resolved to a symbol.
    Context context;
    EXPECT_THROW(gen.emit_function_call_reference_symbol(context, SectionImport, 0, 0), std::runtime_error);
    EXPECT_THROW(gen.emit_function_call_reference_symbol(context, 7, 0, 0), std::runtime_error);
}

}  // namespace
