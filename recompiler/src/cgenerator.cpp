/*
 * Turns operations on instructions into C source text and writes it straight to output_file, piece
 * by piece. The process methods build one statement from an operation description: operand_text
 * names an operand, wrap adds its conversion and binary_expr_string joins two sides. The emit
 * methods write control flow, calls and instructions that have no such description. Nothing here
 * checks the order of the pieces, so the caller must keep it: function start first, a branch
 * condition before its close, an addend declaration before its switch. Emitted statements rely on
 * the parameters rdram and ctx and on the locals that the function start declares.
 */
#include "recompiler/cgenerator.hpp"

#include <array>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/compile.h>

#include "recompiler/recompilation.hpp"

namespace recompiler {

namespace {

// Formats with a format string parsed at compile time into a buffer on the
// stack and writes it to the stream at once.
template <typename S, typename... T>
void put(std::ostream& out, const S& format, const T&... args) {
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), format, args...);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

using O = Operand;
using U = UnaryOpType;
using B = BinaryOpType;

// The pair of strings selects the shape of the expression: both give func(a infix b), func alone
// gives func(a, b) and infix alone gives a infix b. Nor64 thus becomes ~(a | b) and Sll32 becomes
// S32(a << b).
struct BinaryOpFields {
    std::string func_string;
    std::string infix_string;
};

// Indexed by the numeric value of BinaryOpType. A type added to the enum without a set call here
// keeps two empty strings, and binary_expr_string then returns an empty expression.
const std::array<BinaryOpFields, std::size_t(B::COUNT)> c_op_fields = [] {
    std::array<BinaryOpFields, std::size_t(B::COUNT)> f{};
    auto set = [&f](B type, const char* func, const char* infix) { f[std::size_t(type)] = {func, infix}; };
    set(B::Add32, "ADD32", "");
    set(B::Sub32, "SUB32", "");
    set(B::Add64, "", "+");
    set(B::Sub64, "", "-");
    set(B::AddFloat, "", "+");
    set(B::AddDouble, "", "+");
    set(B::SubFloat, "", "-");
    set(B::SubDouble, "", "-");
    set(B::MulFloat, "MUL_S", "");
    set(B::MulDouble, "MUL_D", "");
    set(B::DivFloat, "DIV_S", "");
    set(B::DivDouble, "DIV_D", "");
    set(B::And64, "", "&");
    set(B::Or64, "", "|");
    set(B::Nor64, "~", "|");
    set(B::Xor64, "", "^");
    set(B::Sll32, "S32", "<<");
    set(B::Sll64, "", "<<");
    set(B::Srl32, "S32", ">>");
    set(B::Sra32, "S32", ">>");
    set(B::Srl64, "", ">>");
    set(B::Sra64, "", ">>");
    set(B::Equal, "", "==");
    set(B::NotEqual, "", "!=");
    set(B::Less, "", "<");
    set(B::LessEq, "", "<=");
    set(B::Greater, "", ">");
    set(B::GreaterEq, "", ">=");
    set(B::EqualFloat, "", "==");
    set(B::LessFloat, "", "<");
    set(B::LessEqFloat, "", "<=");
    set(B::EqualDouble, "", "==");
    set(B::LessDouble, "", "<");
    set(B::LessEqDouble, "", "<=");
    set(B::LD, "LD", "");
    set(B::LW, "MEM_W", "");
    set(B::LWU, "MEM_WU", "");
    set(B::LH, "MEM_H", "");
    set(B::LHU, "MEM_HU", "");
    set(B::LB, "MEM_B", "");
    set(B::LBU, "MEM_BU", "");
    set(B::LDL, "do_ldl", "");
    set(B::LDR, "do_ldr", "");
    set(B::LWL, "do_lwl", "");
    set(B::LWR, "do_lwr", "");
    set(B::True, "", "");
    set(B::False, "", "");
    return f;
}();

// Register 0 has no storage to read; it is written as the literal 0. That text can't be assigned
// to, so code that writes a register must filter out register 0 first.
std::string gpr_to_string(int reg) { return reg == 0 ? "0" : fmt::format(FMT_COMPILE("ctx->r{}"), reg); }

// Names the raw 32 bits of a float register. An odd register is reached through f_odd, with the
// index left for the C compiler to compute: register 5 becomes ctx->f_odd[(5 - 1) * 2], element 8.
std::string fpr_u32l_to_string(int reg) {
    return reg & 1 ? fmt::format(FMT_COMPILE("ctx->f_odd[({} - 1) * 2]"), reg) : fmt::format(FMT_COMPILE("ctx->f{}.u32l"), reg);
}

// Emits a macro instead of a number, so the address is worked out from the section's current place
// when the translated code runs. The high half is rounded up to make up for the signed low half:
// for 0x80018000 the halves are 0x8002 and 0x8000, and 0x80020000 - 0x8000 gives the address back.
// Any type but these two throws.
std::string unsigned_reloc(const InstructionContext& ctx) {
    const char* prefix = ctx.reloc_tag_as_reference ? "REF_" : "";
    switch (ctx.reloc_type) {
        case 5:
            return fmt::format(FMT_COMPILE("{}RELOC_HI16({}, {:#X})"), prefix, ctx.reloc_section_index,
                               ctx.reloc_target_section_offset);
        case 6:
            return fmt::format(FMT_COMPILE("{}RELOC_LO16({}, {:#X})"), prefix, ctx.reloc_section_index,
                               ctx.reloc_target_section_offset);
        default: throw std::runtime_error(fmt::format(FMT_COMPILE("Unexpected reloc type {}\n"), ctx.reloc_type));
    }
}

// Gives the bare C text of an operand without a conversion. The same float register has three
// spellings, as a float, as a double or as raw bits, and the Operand value decides which one is
// used.
std::string operand_text(Operand operand, const InstructionContext& ctx) {
    switch (operand) {
        case O::Rd: return gpr_to_string(ctx.rd);
        case O::Rs: return gpr_to_string(ctx.rs);
        case O::Rt: return gpr_to_string(ctx.rt);
        case O::Fd: return fmt::format(FMT_COMPILE("ctx->f{}.fl"), ctx.fd);
        case O::Fs: return fmt::format(FMT_COMPILE("ctx->f{}.fl"), ctx.fs);
        case O::Ft: return fmt::format(FMT_COMPILE("ctx->f{}.fl"), ctx.ft);
        case O::FdDouble: return fmt::format(FMT_COMPILE("ctx->f{}.d"), ctx.fd);
        case O::FsDouble: return fmt::format(FMT_COMPILE("ctx->f{}.d"), ctx.fs);
        case O::FtDouble: return fmt::format(FMT_COMPILE("ctx->f{}.d"), ctx.ft);
        case O::FdU32L: return fpr_u32l_to_string(ctx.fd);
        case O::FsU32L: return fpr_u32l_to_string(ctx.fs);
        case O::FtU32L: return fpr_u32l_to_string(ctx.ft);
        case O::FdU64: return fmt::format(FMT_COMPILE("ctx->f{}.u64"), ctx.fd);
        case O::FsU64: return fmt::format(FMT_COMPILE("ctx->f{}.u64"), ctx.fs);
        case O::FtU64: return fmt::format(FMT_COMPILE("ctx->f{}.u64"), ctx.ft);
        case O::ImmU16:
            // A relocated immediate ignores imm16 altogether; the macro supplies the value.
            return ctx.reloc_type != 0 ? unsigned_reloc(ctx) : fmt::format(FMT_COMPILE("{:#X}"), ctx.imm16);
        case O::ImmS16:
            // The macro yields 0 to 0xFFFF, so the cast is needed to make it signed. A plain
            // immediate is signed before it is printed: 0xFFF0 comes out as -0X10.
            return ctx.reloc_type != 0 ? "(int16_t)" + unsigned_reloc(ctx)
                                       : fmt::format(FMT_COMPILE("{:#X}"), std::int16_t(ctx.imm16));
        case O::Sa: return fmt::format(FMT_COMPILE("{}"), ctx.sa);
        case O::Sa32: return fmt::format(FMT_COMPILE("({} + 32)"), ctx.sa);
        case O::Cop1cs: return "c1cs";
        case O::Hi: return "hi";
        case O::Lo: return "lo";
        case O::Zero: return "0";
    }
    return "";
}

// Wraps operand text in the C for a conversion. Several cases prefix a cast or a minus without
// adding parentheses, so x must be a single operand, not an infix expression.
std::string wrap(UnaryOpType op, const std::string& x) {
    switch (op) {
        // Registers are unsigned 64-bit values already, so ToU64 needs no text. The literal 0 is
        // the exception, and binary_operand_string handles it.
        case U::None:
        case U::ToU64: return x;
        case U::ToS32: return "S32(" + x + ")";
        case U::ToU32: return "U32(" + x + ")";
        case U::ToS64: return "SIGNED(" + x + ")";
        case U::Lui: return "S32(" + x + " << 16)";
        // A shift by a register uses just its low bits, while C leaves a shift past the width
        // undefined. The mask turns an amount of 33 into 1 for a 32-bit shift.
        case U::Mask5: return "(" + x + " & 31)";
        case U::Mask6: return "(" + x + " & 63)";
        case U::ToInt32: return "(int32_t)" + x;
        case U::NegateFloat:
        case U::NegateDouble: return "-" + x;
        case U::AbsFloat: return "fabsf(" + x + ")";
        case U::AbsDouble: return "fabs(" + x + ")";
        case U::SqrtFloat: return "sqrtf(" + x + ")";
        case U::SqrtDouble: return "sqrt(" + x + ")";
        case U::ConvertSFromW: return "CVT_S_W(" + x + ")";
        case U::ConvertWFromS: return "CVT_W_S(" + x + ")";
        case U::ConvertDFromW: return "CVT_D_W(" + x + ")";
        case U::ConvertWFromD: return "CVT_W_D(" + x + ")";
        case U::ConvertDFromS: return "CVT_D_S(" + x + ")";
        case U::ConvertSFromD: return "CVT_S_D(" + x + ")";
        case U::ConvertDFromL: return "CVT_D_L(" + x + ")";
        case U::ConvertLFromD: return "CVT_L_D(" + x + ")";
        case U::ConvertSFromL: return "CVT_S_L(" + x + ")";
        case U::ConvertLFromS: return "CVT_L_S(" + x + ")";
        case U::TruncateWFromS: return "TRUNC_W_S(" + x + ")";
        case U::TruncateWFromD: return "TRUNC_W_D(" + x + ")";
        case U::TruncateLFromS: return "TRUNC_L_S(" + x + ")";
        case U::TruncateLFromD: return "TRUNC_L_D(" + x + ")";
        // The processor rounds halfway cases to even.
        case U::RoundWFromS: return "S32(roundevenf(" + x + "))";
        // roundeven does not depend on the current rounding mode: 2.5 becomes 2 and 3.5 becomes 4.
        // The cast then only changes the type of a whole number.
        case U::RoundWFromD: return "S32(roundeven(" + x + "))";
        case U::RoundLFromS: return "S64(roundevenf(" + x + "))";
        case U::RoundLFromD: return "S64(roundeven(" + x + "))";
        case U::CeilWFromS: return "S32(ceilf(" + x + "))";
        case U::CeilWFromD: return "S32(ceil(" + x + "))";
        case U::CeilLFromS: return "S64(ceilf(" + x + "))";
        case U::CeilLFromD: return "S64(ceil(" + x + "))";
        case U::FloorWFromS: return "S32(floorf(" + x + "))";
        case U::FloorWFromD: return "S32(floor(" + x + "))";
        case U::FloorLFromS: return "S64(floorf(" + x + "))";
        case U::FloorLFromD: return "S64(floor(" + x + "))";
    }
    return x;
}

std::string operand_string(Operand operand, UnaryOpType op, const InstructionContext& ctx) {
    return wrap(op, operand_text(operand, ctx));
}

// Tests the register number behind the operand, so it holds for Rd, Rs and Rt alike. O::Zero is a
// different operand and gives false.
bool is_gpr_zero(Operand operand, const InstructionContext& ctx) {
    return (operand == O::Rd && ctx.rd == 0) || (operand == O::Rs && ctx.rs == 0) || (operand == O::Rt && ctx.rt == 0);
}

// The zero register is written as the literal 0, an int. Where the operation
// needs a 64-bit unsigned operand (an unsigned comparison, a 64-bit shift) the
// literal must be one too, or C compares signed ints or shifts an int past its width.
std::string binary_operand_string(BinaryOpType type, const BinaryOperands& operands, int index,
                                  const InstructionContext& ctx) {
    const Operand operand = operands.operands[index];
    const UnaryOpType op = operands.operand_operations[index];
    const bool wide = op == U::ToU64 || type == B::Sll64 || type == B::Srl64 || type == B::Sra64;
    if (wide && is_gpr_zero(operand, ctx)) return wrap(op, "U64(0)");
    return operand_string(operand, op, ctx);
}

// Builds the right-hand side of an assignment or the condition of an if. The result has no outer
// parentheses, so it can't be embedded in a larger expression as it is. The output text is used
// just by the partial loads; other types ignore it.
std::string binary_expr_string(BinaryOpType type, const BinaryOperands& operands, const InstructionContext& ctx,
                               const std::string& output) {
    const std::string a = binary_operand_string(type, operands, 0, ctx);
    const std::string b = binary_operand_string(type, operands, 1, ctx);
    const auto& fields = c_op_fields[std::size_t(type)];
    // True for the literal Zero operand without a conversion, not for a register operand that
    // happens to be register 0.
    const bool second_is_zero = operands.operands[1] == O::Zero && operands.operand_operations[1] == U::None;
    const bool first_is_float = operands.operands[0] == O::Fs || operands.operands[0] == O::FsDouble;
    // Comparing two integer registers spells out the 1 or 0 that is stored in the destination.
    // Against Zero the plain comparison further down is enough.
    if (type == B::Less && !second_is_zero && !first_is_float) {
        return fmt::format(FMT_COMPILE("{} {} {} ? 1 : 0"), a, fields.infix_string, b);
    }
    // The negation binds to the whole of a, because a is a single operand or a call-like wrap.
    if (type == B::Equal && second_is_zero) return "!" + a;
    // Gives the operand itself, so a register holding 8 yields 8 and not 1. That suits a
    // condition, where any nonzero value is true.
    if (type == B::NotEqual && second_is_zero) return a;
    // A partial load replaces some bytes of the destination and keeps the rest, so the old
    // register value is passed in as well. For LWL at an address with low bits 1, do_lwl shifts by
    // 8 and keeps the lowest byte.
    if (type == B::LDL || type == B::LDR || type == B::LWL || type == B::LWR) {
        return fmt::format(FMT_COMPILE("{}(rdram, {}, {}, {})"), fields.func_string, output, a, b);
    }
    const bool has_func = !fields.func_string.empty();
    const bool has_infix = !fields.infix_string.empty();
    if (has_func && has_infix) return fmt::format(FMT_COMPILE("{}({} {} {})"), fields.func_string, a, fields.infix_string, b);
    if (has_func) return fmt::format(FMT_COMPILE("{}({}, {})"), fields.func_string, a, b);
    if (has_infix) return fmt::format(FMT_COMPILE("{} {} {}"), a, fields.infix_string, b);
    if (type == B::True) return "1";
    if (type == B::False) return "0";
    return "";
}

}  // namespace

// Emits one assignment. Both operands are read before the destination is written, so the
// destination may also be a source. An operation whose output is register 0 emits nothing, since
// that register can't change.
void CGenerator::process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const {
    if (is_gpr_zero(op.output, ctx)) return;
    const std::string output = operand_text(op.output, ctx);
    put(output_file, FMT_COMPILE("{} = {};\n"), output, binary_expr_string(op.type, op.operands, ctx, output));
}

// Follows the same rule for register 0 as process_binary_op, with a single converted operand on
// the right.
void CGenerator::process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const {
    if (is_gpr_zero(op.output, ctx)) return;
    put(output_file, FMT_COMPILE("{} = {};\n"), operand_text(op.output, ctx), operand_string(op.input, op.operation, ctx));
}

// Each store addresses Rs plus the signed immediate. The memory macros and helpers add the two, so
// their order in the argument list doesn't matter. The value gets no conversion and is narrowed by
// the store itself. A float register must therefore be given as its raw bits: its fl or d member
// would be converted to an integer by value.
void CGenerator::process_store_op(const StoreOp& op, const InstructionContext& ctx) const {
    const std::string base = operand_text(O::Rs, ctx);
    const std::string offset = operand_text(O::ImmS16, ctx);
    const std::string value = operand_text(op.value_input, ctx);
    switch (op.type) {
        case StoreOpType::SD:
        case StoreOpType::SDC1: put(output_file, FMT_COMPILE("SD({}, {}, {});\n"), value, offset, base); break;
        case StoreOpType::SW:
        case StoreOpType::SWC1: put(output_file, FMT_COMPILE("MEM_W({}, {}) = {};\n"), offset, base, value); break;
        case StoreOpType::SH: put(output_file, FMT_COMPILE("MEM_H({}, {}) = {};\n"), offset, base, value); break;
        case StoreOpType::SB: put(output_file, FMT_COMPILE("MEM_B({}, {}) = {};\n"), offset, base, value); break;
        case StoreOpType::SDL: put(output_file, FMT_COMPILE("do_sdl(rdram, {}, {}, {});\n"), offset, base, value); break;
        case StoreOpType::SDR: put(output_file, FMT_COMPILE("do_sdr(rdram, {}, {}, {});\n"), offset, base, value); break;
        case StoreOpType::SWL: put(output_file, FMT_COMPILE("do_swl(rdram, {}, {}, {});\n"), offset, base, value); break;
        case StoreOpType::SWR: put(output_file, FMT_COMPILE("do_swr(rdram, {}, {}, {});\n"), offset, base, value); break;
        default: throw std::runtime_error("Unhandled store op");
    }
}

// Declares the locals that later statements name: operand_text refers to hi, lo and c1cs, and
// emit_muldiv also uses result. Renaming one here means renaming it there too. They start at zero
// in each call and don't carry over into a called function; registers do, through ctx.
void CGenerator::emit_function_start(const std::string& function_name, std::size_t) const {
    put(output_file, FMT_COMPILE("GUEST_FUNC void {}(uint8_t* rdram, guest_context* ctx) {{\n"
        "    uint64_t hi = 0, lo = 0, result = 0;\n"
        "    int c1cs = 0;\n"),
        function_name);
}

// The lone semicolon is an empty statement. A label may be the last thing emitted, and C before
// C23 requires a statement after a label.
void CGenerator::emit_function_end() const { output_file << ";}\n"; }

void CGenerator::emit_function_call_lookup(std::uint32_t addr) const {
    put(output_file, FMT_COMPILE("LOOKUP_FUNC(0x{:08X})(rdram, ctx);\n"), addr);
}

// LOOKUP_FUNC narrows the register to 32 bits, so a sign-extended 0xFFFFFFFF80001000 is looked up
// as 0x80001000.
void CGenerator::emit_function_call_by_register(int reg) const {
    put(output_file, FMT_COMPILE("LOOKUP_FUNC({})(rdram, ctx);\n"), gpr_to_string(reg));
}

// The section index selects the list that symbol_index counts in: imports, events or, for any
// other section, the reference symbols.
void CGenerator::emit_function_call_reference_symbol(const Context& context, std::uint16_t section_index,
                                                     std::size_t symbol_index, std::uint32_t) const {
    const std::string* name = nullptr;
    if (section_index == SectionImport) {
        if (symbol_index < context.import_symbols.size()) name = &context.import_symbols[symbol_index].name;
    } else if (section_index == SectionEvent) {
        if (symbol_index < context.event_symbols.size()) name = &context.event_symbols[symbol_index].name;
    } else if (symbol_index < context.reference_symbols.size()) {
        name = &context.reference_symbols[symbol_index].name;
    }
    // Without this check an empty name would emit (rdram, ctx); which C accepts as a comma
    // expression, and the call would silently vanish.
    if (name == nullptr || name->empty()) {
        throw std::runtime_error(
            fmt::format(FMT_COMPILE("Reference symbol {} of section {} has no name to call\n"), symbol_index, section_index));
    }
    put(output_file, FMT_COMPILE("{}(rdram, ctx);\n"), *name);
}

void CGenerator::emit_function_call(const Context& context, std::size_t function_index) const {
    put(output_file, FMT_COMPILE("{}(rdram, ctx);\n"), function_name(context, function_index));
}

void CGenerator::emit_named_function_call(const std::string& function_name) const {
    put(output_file, FMT_COMPILE("{}(rdram, ctx);\n"), function_name);
}

void CGenerator::emit_goto(const std::string& target) const { put(output_file, FMT_COMPILE("    goto {};\n"), target); }

void CGenerator::emit_label(const std::string& label_name) const { put(output_file, FMT_COMPILE("{}:\n"), label_name); }

// Saves the index register in a variable of its own, because the register may be overwritten
// before the jr, often by the very lw that reads the table. The jr address in the name keeps
// several tables in one function apart, and emit_switch builds the same name.
void CGenerator::emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const {
    put(output_file, FMT_COMPILE("gpr jr_addend_{:08X} = {};\n"), jtbl.jr_vram, gpr_to_string(reg));
}

// Opens a block that emit_branch_close must end; what is emitted in between runs only when the
// branch is taken. No output text is passed, so the comparison can't be a partial load.
void CGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const {
    put(output_file, FMT_COMPILE("if ({}) {{\n"), binary_expr_string(op.comparison, op.operands, ctx, ""));
}

void CGenerator::emit_branch_close() const { output_file << "}\n"; }

// The saved addend is a byte offset into a table of 4-byte entries, so shifting by 2 gives the
// entry number: an addend of 12 selects case 3.
void CGenerator::emit_switch(const Context&, const JumpTable& jtbl, int) const {
    put(output_file, FMT_COMPILE("switch (jr_addend_{:08X} >> 2) {{\n"), jtbl.jr_vram);
}

void CGenerator::emit_case(int case_index, const std::string& target_label) const {
    put(output_file, FMT_COMPILE("case {}: goto {}; break;\n"), case_index, target_label);
}

// Catches an addend that matches no emitted case. It has no break and so belongs after the cases,
// directly before emit_switch_close.
void CGenerator::emit_switch_error(std::uint32_t instr_vram, std::uint32_t jtbl_vram) const {
    put(output_file, FMT_COMPILE("default: switch_error(__func__, 0x{:08X}, 0x{:08X});\n"), instr_vram, jtbl_vram);
}

void CGenerator::emit_switch_close() const { output_file << "}\n"; }

void CGenerator::emit_return(const Context& context, std::size_t) const {
    // TRACE_RETURN() expands to a statement with its own semicolon, so none is written here.
    if (context.trace_mode) output_file << "TRACE_RETURN()\n    ";
    output_file << "return;\n";
}

// Whether the check matters is decided at run time: CHECK_FR calls translated_fr_error just for an
// odd register while fr_mode is off.
void CGenerator::emit_check_fr(int fpr) const { put(output_file, FMT_COMPILE("CHECK_FR(ctx, {});\n    "), fpr); }

void CGenerator::emit_check_nan(int fpr, bool is_double) const {
    put(output_file, FMT_COMPILE("NAN_CHECK(ctx->f{}.{}); "), fpr, is_double ? "d" : "fl");
}

void CGenerator::emit_cop0_status_read(int reg) const {
    // A read into register 0 has no effect, and its text would make the invalid assignment 0 = ...
    // A write from register 0 is different: it is emitted and stores zero.
    if (reg == 0) return;
    put(output_file, FMT_COMPILE("{} = cop0_status_read(ctx);\n"), gpr_to_string(reg));
}

void CGenerator::emit_cop0_status_write(int reg) const {
    put(output_file, FMT_COMPILE("cop0_status_write(ctx, {});"), gpr_to_string(reg));
}

void CGenerator::emit_cop1_cs_read(int reg) const {
    if (reg == 0) return;
    put(output_file, FMT_COMPILE("{} = get_cop1_cs();\n"), gpr_to_string(reg));
}

void CGenerator::emit_cop1_cs_write(int reg) const {
    put(output_file, FMT_COMPILE("set_cop1_cs({});\n"), gpr_to_string(reg));
}

// Emits the statements that set lo and hi. The 32-bit forms use the low halves of the registers
// and sign-extend both results, even for the unsigned instructions; the 64-bit forms go through
// helper functions. Other instruction ids emit nothing.
void CGenerator::emit_muldiv(mips::InstrId instr_id, int reg1, int reg2) const {
    const std::string a = gpr_to_string(reg1);
    const std::string b = gpr_to_string(reg2);
    using I = mips::InstrId;
    switch (instr_id) {
        case I::mult:
            // Widening before the multiplication keeps the full product. For 0x10000 times 0x10000
            // it is 2^32, so lo is 0 and hi is 1.
            put(output_file, FMT_COMPILE("result = S64(S32({})) * S64(S32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n"), a, b);
            break;
        case I::multu:
            put(output_file, FMT_COMPILE("result = U64(U32({})) * U64(U32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n"), a, b);
            break;
        // Division by zero gives the processor's results instead of a host fault;
        // -2^31 / -1 is computed in 64 bits and cannot fault.
        case I::div:
            // -7 / 2 gives lo -3 and hi -1, as C truncates toward zero; -5 / 0 gives lo 1 and hi
            // -5. The quotient 2^31 of the overflowing case is cut back to -2^31 by S32, with hi
            // 0.
            put(output_file, FMT_COMPILE("if (S32({1}) == 0) {{ lo = S32({0}) < 0 ? 1 : (uint64_t)-1; hi = S32({0}); }} "
                "else {{ lo = S32(S64(S32({0})) / S64(S32({1}))); hi = S32(S64(S32({0})) % S64(S32({1}))); }}\n"),
                a, b);
            break;
        case I::divu:
            // The operands are compared and divided as unsigned, but the results are still
            // sign-extended: 0xFFFFFFFF / 1 sets lo to all ones in 64 bits.
            put(output_file, FMT_COMPILE("if (U32({1}) == 0) {{ lo = (uint64_t)-1; hi = S32({0}); }} "
                "else {{ lo = S32(U32({0}) / U32({1})); hi = S32(U32({0}) % U32({1})); }}\n"),
                a, b);
            break;
        case I::dmult: put(output_file, FMT_COMPILE("DMULT(S64({}), S64({}), &lo, &hi);\n"), a, b); break;
        case I::dmultu: put(output_file, FMT_COMPILE("DMULTU(U64({}), U64({}), &lo, &hi);\n"), a, b); break;
        case I::ddiv: put(output_file, FMT_COMPILE("DDIV(S64({}), S64({}), &lo, &hi);\n"), a, b); break;
        case I::ddivu: put(output_file, FMT_COMPILE("DDIVU(U64({}), U64({}), &lo, &hi);\n"), a, b); break;
        default: break;
    }
}

void CGenerator::emit_syscall(std::uint32_t instr_vram) const {
    put(output_file, FMT_COMPILE("runtime_syscall_handler(rdram, ctx, 0x{:08X});\n"), instr_vram);
}

void CGenerator::emit_do_break(std::uint32_t instr_vram) const {
    put(output_file, FMT_COMPILE("do_break({});\n"), instr_vram);
}

void CGenerator::emit_pause_self() const { output_file << "pause_self(rdram);\n"; }

// The sum stays in the emitted code because base_event_index is a variable there; event_index
// alone counts from that base.
void CGenerator::emit_trigger_event(std::uint32_t event_index) const {
    put(output_file, FMT_COMPILE("runtime_trigger_event(rdram, ctx, base_event_index + {});\n"), event_index);
}

// The text must fit on one line. After a line break the rest would be compiled as code.
void CGenerator::emit_comment(const std::string& comment) const { put(output_file, FMT_COMPILE("// {}\n"), comment); }

}  // namespace recompiler
