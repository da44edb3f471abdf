// Function analysis and the translation driver over hand-assembled functions,
// checked through the C generator's text.
#include <gtest/gtest.h>

#include <sstream>

#include "recompiler/analysis.hpp"
#include "recompiler/generator.hpp"
#include "recompiler/recompilation.hpp"

namespace {

using namespace recompiler;

// Encoders of the few instructions these fixtures use.
constexpr std::uint32_t r_type(int rs, int rt, int rd, int sa, int funct) {
    // No operand is masked, so registers and the shift amount must lie in 0 to 31 and the function
    // code in 0 to 63; a larger value would spill into the neighbouring field. The opcode bits
    // stay 0. For example, addu t0,t0,t1 has rs 8, rt 9, rd 8 and function 0x21, which gives
    // 0x01094021.
    return std::uint32_t(rs) << 21 | std::uint32_t(rt) << 16 | std::uint32_t(rd) << 11 | std::uint32_t(sa) << 6 |
           std::uint32_t(funct);
}
constexpr std::uint32_t i_type(int op, int rs, int rt, std::int32_t imm) {
    // The mask keeps a negative immediate from spreading its sign bits over the register and
    // opcode fields. With it, sw t0,-8(sp) carries 0xFFF8 in its low half and encodes as
    // 0xAFA8FFF8.
    return std::uint32_t(op) << 26 | std::uint32_t(rs) << 21 | std::uint32_t(rt) << 16 | (std::uint32_t(imm) & 0xFFFF);
}
// The wrappers from here on take their operands in assembler order, so destination and source swap
// places on the way into i_type and r_type.
constexpr std::uint32_t addiu(int rt, int rs, std::int32_t imm) { return i_type(9, rs, rt, imm); }
constexpr std::uint32_t lui(int rt, std::uint32_t imm) { return i_type(15, 0, rt, std::int32_t(imm)); }
constexpr std::uint32_t addu(int rd, int rs, int rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr std::uint32_t lw(int rt, std::int32_t off, int rs) { return i_type(35, rs, rt, off); }
constexpr std::uint32_t sw(int rt, std::int32_t off, int rs) { return i_type(43, rs, rt, off); }
constexpr std::uint32_t jr(int rs) { return r_type(rs, 0, 0, 0, 8); }
// The field holds a word index without the top four address bits, which the processor takes from
// the address of the delay slot. A target of 0x80000010 becomes 0x0C000004. Targets must be
// multiples of four, since the low two bits are shifted out.
constexpr std::uint32_t jal(std::uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); }
constexpr std::uint32_t j(std::uint32_t target) { return 0x08000000u | ((target >> 2) & 0x03FFFFFFu); }
// Branch offsets are counted in instructions from the delay slot.
constexpr std::uint32_t beq(int rs, int rt, std::int32_t off) { return i_type(4, rs, rt, off); }
// The likely form runs its delay slot only when the branch is taken, which is why the driver has
// to lay out its slot differently from that of a plain beq.
constexpr std::uint32_t beql(int rs, int rt, std::int32_t off) { return i_type(20, rs, rt, off); }
constexpr std::uint32_t bne(int rs, int rt, std::int32_t off) { return i_type(5, rs, rt, off); }
constexpr std::uint32_t nop = 0;
constexpr std::uint32_t sync = 0xF;
constexpr int t0 = 8, t1 = 9, a0 = 4, v0 = 2, sp = 29, ra = 31;
// The modules built here load at this address and their image starts at offset 0, so an address
// minus base is also the offset into the image.
constexpr std::uint32_t base = 0x80000000u;

// A module of one section holding the given functions back to back, then `data`.
Context module(const std::vector<std::vector<std::uint32_t>>& functions, const std::vector<std::uint32_t>& data = {}) {
    Context c;
    // This reference stays valid only because no other section is added before the function
    // returns.
    Section& section = c.sections.emplace_back();
    section.ram_addr = base;
    std::uint32_t vram = base;
    // Appends one word to the image with its most significant byte first, the byte order of the
    // guest. The jump table data goes through here too, so the analysis reads table entries in the
    // same order as code.
    auto put = [&c](std::uint32_t w) {
        for (int i = 3; i >= 0; i--) c.rom.push_back(std::uint8_t(w >> (8 * i)));
    };
    for (const auto& words : functions) {
        Function f;
        f.vram = vram;
        f.rom = vram - base;
        for (std::uint32_t w : words) {
            // Function words are kept byte-swapped, which on a little-endian host gives them the
            // same bytes in memory as the image has. decode swaps them back before it builds
            // instructions.
            f.words.push_back(__builtin_bswap32(w));
            put(w);
        }
        // The index is taken before the push_back below, so it is the one the new function is
        // about to get. The name on the next line relies on the same order: the first function is
        // index 0 and func_0.
        c.functions_by_vram[vram].push_back(c.functions.size());
        f.name = "func_" + std::to_string(c.functions.size());
        c.functions.push_back(std::move(f));
        vram += 4 * std::uint32_t(words.size());
    }
    // The data follows the last function directly, so its address depends on the code length: ten
    // instructions put it at base + 0x28. A fixture that changes its instruction count must move
    // its table offset too.
    for (std::uint32_t w : data) put(w);
    // The size covers the data as well as the code, so a table placed after the functions still
    // belongs to the section.
    section.size = std::uint32_t(c.rom.size());
    return c;
}

// What one run of the driver left behind. The text is kept on failure too, but the failure cases
// look only at the messages.
struct Translation {
    bool ok;
    std::string text;
    std::string messages;  // what the diagnostics sink received
};

// The driver reports through the sink only: nothing is printed.
Translation translate(const Context& c, std::size_t index = 0) {
    std::ostringstream text;
    // The driver records static call targets per section, so it needs one list for each section of
    // the context.
    std::vector<std::vector<std::uint32_t>> statics(c.sections.size());
    DiagnosticsCollector messages;
    // Both captures must start before the driver runs and be collected after it, because the two
    // expectations below turn any direct printing into a test failure, even when the translation
    // itself succeeds.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = recompile_function(c, index, text, statics, false, messages.sink());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return {ok, text.str(), messages.text()};
}

std::vector<mips::Instruction> decode(const Function& f) {
    std::vector<mips::Instruction> v;
    // Each instruction also gets its own address, four bytes after the one before, because branch
    // targets and the addresses in diagnostics are worked out from it.
    for (std::size_t i = 0; i < f.words.size(); i++) v.emplace_back(__builtin_bswap32(f.words[i]), f.vram + 4 * i);
    return v;
}

// lui t0,0x8000; addu t0,t0,t1; lw t0,0x20(t0); jr t0; nop; then the cases at 0x14, 0x18, 0x1C.
std::vector<std::uint32_t> switch_function(std::uint32_t table_offset) {
    // The lui loads 0x80000000, which equals base, so the load offset alone selects the table:
    // 0x28 reads from base + 0x28 plus t1. t1 is already a byte offset, four per case. The word at
    // 0x1C is both a case entry and the delay slot of the jr ra at 0x18. The function is ten
    // words, 0x28 bytes, long.
    return {lui(t0, 0x8000), addu(t0, t0, t1), lw(t0, std::int32_t(table_offset), t0), jr(t0), nop,
            addiu(v0, 0, 1), jr(ra), addiu(v0, 0, 2), jr(ra), nop};
}

TEST(Analysis, FindsJumpTablesInTheirVariants) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        std::size_t tables;
    };
    // The tables of these variants are found at this offset only while each variant keeps ten
    // words, which is why the edits below trim what they insert.
    const std::uint32_t table = 0x28;  // right after the ten instructions
    std::vector<std::uint32_t> with_addiu = switch_function(0);
    // The table's low half moves from the load into an addiu, so the load offset is 0. The
    // insertion shifts the jr t0 from 0x0C to 0x10, and dropping the last nop brings the length
    // back to ten words.
    with_addiu.insert(with_addiu.begin() + 1, addiu(t0, t0, table));  // lui, addiu, addu, lw 0(t0)
    with_addiu.pop_back();                                           // keep ten words
    std::vector<std::uint32_t> both = with_addiu;
    // Index 3 is the table load here, since the inserted addiu pushed it back by one.
    both[3] = lw(t0, 4, t0);  // an addiu and a load offset: not a table
    std::vector<std::uint32_t> swapped = switch_function(table);
    swapped[1] = addu(t0, t1, t0);
    std::vector<std::uint32_t> spilled = switch_function(table);
    // The address half is stored at 16(sp) and loaded back before the addu, so the analysis has to
    // follow a value through a stack slot to find the table. After the two insertions there are
    // twelve words, and the resize cuts the last two.
    spilled[1] = sw(t0, 16, sp);  // the lui result goes through the stack
    spilled.insert(spilled.begin() + 2, lw(t0, 16, sp));
    spilled.insert(spilled.begin() + 3, addu(t0, t0, t1));
    spilled.resize(10);
    std::vector<std::uint32_t> through_ra = switch_function(table);
    // The table load is still there, but the jump goes through ra and so counts as a return.
    // Analysis must succeed and report no table.
    through_ra[3] = jr(ra);
    // The last column is the expected number of tables. A count of 0 still requires
    // analyze_function to succeed: the pattern is passed over, not refused.
    const Case cases[] = {{"lui+addu+lw", switch_function(table), 1}, {"addiu then lw 0", with_addiu, 1},
                          {"addiu and offset", both, 0},          {"operands swapped", swapped, 1},
                          {"spilled to the stack", spilled, 1},   {"jr ra", through_ra, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first and third entries are equal on purpose: entries are positions in the table, so
        // a repeated target must be kept and not merged. The image ends after the third word,
        // which bounds the table at three entries.
        const Context ctx = module({c.code}, {base + 0x14, base + 0x1C, base + 0x14});
        FunctionStats stats;
        ASSERT_TRUE(analyze_function(ctx, ctx.functions[0], decode(ctx.functions[0]), stats));
        // This has to be a fatal assertion, because the code below takes element 0 and would read
        // out of range if no table had been found.
        ASSERT_EQ(stats.jump_tables.size(), c.tables);
        if (c.tables == 0) continue;
        const JumpTable& t = stats.jump_tables[0];
        EXPECT_EQ(t.vram, base + table);
        // The index register must come out as t1 in each variant, including the one where the addu
        // names it first.
        EXPECT_EQ(t.addend_reg, std::uint32_t(t1));
        EXPECT_EQ(t.rom, table);
        EXPECT_EQ(t.entries, (std::vector<std::uint32_t>{base + 0x14, base + 0x1C, base + 0x14}));
    }
}

TEST(Analysis, RefusesWhatItCannotModel) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        std::vector<std::uint32_t> data;
        std::string message;
    };
    // Each message is compared whole, so nothing else may be reported. The stack cases break one
    // rule each: -8 lies below sp, and 6 is not a multiple of four. In the case with its first
    // entry outside, 0x12345678 is not an address in the function, so the table has no usable
    // entry and its size cannot be determined.
    const Case cases[] = {
        {"negative stack store", {sw(t0, -8, sp), jr(ra), nop}, {}, "Negative offset for sw to stack: -8\n"},
        {"misaligned stack load", {lw(t0, 6, sp), jr(ra), nop}, {},
         "Invalid alignment on offset for lw from stack: 6\n"},
        {"first entry outside", switch_function(0x28), {0x12345678},
         "Failed to determine size of jump table at 0x80000028 for instruction at 0x8000000C\n"},
        // The table lies beyond the module image: the walk stops at the image's end.
        {"table beyond the image", switch_function(0x1000), {},
         "Failed to determine size of jump table at 0x80001000 for instruction at 0x8000000C\n"},
        // Two jumps through one table: the first of the two is bounded by the second.
        {"two jumps through one table",
         [] {
             // The four instructions added below make the function fourteen words long, so its
             // table starts at 0x38 and not at 0x28.
             auto code = switch_function(0x38);
             // Inserted after the first jump's delay slot, the second sequence has its jr at 0x20
             // and shifts the first case to 0x24. Both jumps load from 0x80000038, so the second
             // table's start leaves the first with no entries, and the error names the first jump,
             // at 0x8000000C.
             code.insert(code.begin() + 5, {lui(t0, 0x8000), addu(t0, t0, t1), lw(t0, 0x38, t0), jr(t0)});
             return code;
         }(),
         {base + 0x24, base + 0x24},
         "Failed to determine size of jump table at 0x80000038 for instruction at 0x8000000C\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Context ctx = module({c.code}, c.data);
        FunctionStats stats;
        DiagnosticsCollector messages;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A refusal must reach the caller as a false result and the sink as text; the captures
        // around the call check that it is not printed as well.
        EXPECT_FALSE(analyze_function(ctx, ctx.functions[0], decode(ctx.functions[0]), stats, messages.sink()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(messages.text(), c.message);
    }
}

TEST(Driver, CallWithDelaySlotAndReturnPoint) {
    // The first function has four words, so func_1 starts at base + 0x10, the target of the jal.
    const Context c = module({{jal(base + 0x10), addiu(a0, 0, 7), jr(ra), nop}, {jr(ra), nop}});
    const auto t = translate(c);
    ASSERT_TRUE(t.ok) << t.messages;
    // The delay slot is written twice: before the call, where it takes effect, and again at its
    // own address. The goto to after_0 jumps over that second copy, without which a0 would be set
    // again after func_1 returns. For jr ra the slot's copy comes after the return, so it needs no
    // goto.
    EXPECT_EQ(t.text,
              "GUEST_FUNC void func_0(uint8_t* rdram, guest_context* ctx) {\n"
              "    uint64_t hi = 0, lo = 0, result = 0;\n"
              "    int c1cs = 0;\n"
              "    // 0x80000000: jal 0x80000010\n"
              "    // 0x80000004: addiu a0,zero,7\n"
              "    ctx->r4 = ADD32(0, 0X7);\n"
              "    func_1(rdram, ctx);\n"
              "        goto after_0;\n"
              "    // 0x80000004: addiu a0,zero,7\n"
              "    ctx->r4 = ADD32(0, 0X7);\n"
              "    after_0:\n"
              "    // 0x80000008: jr ra\n"
              "    // 0x8000000C: nop\n"
              "\n"
              "    return;\n"
              "    // 0x8000000C: nop\n"
              "\n"
              ";}\n");
}

TEST(Driver, BranchLikelyAndLabels) {
    // 0: beql a0,zero,L_C; 4: addiu v0,v0,1; 8: addiu v0,v0,2; C: jr ra; 10: nop
    const Context c = module({{beql(a0, 0, 2), addiu(v0, v0, 1), addiu(v0, v0, 2), jr(ra), nop}});
    const auto t = translate(c);
    ASSERT_TRUE(t.ok) << t.messages;
    // The slot's effect belongs to the taken path alone, so it sits inside the if, and the other
    // path jumps to skip_0 over the slot's own copy. With a0 equal to 0, v0 grows by 1 and control
    // goes to L_8000000C; otherwise only the addiu at 0x8 runs and v0 grows by 2.
    EXPECT_EQ(t.text,
              "GUEST_FUNC void func_0(uint8_t* rdram, guest_context* ctx) {\n"
              "    uint64_t hi = 0, lo = 0, result = 0;\n"
              "    int c1cs = 0;\n"
              "    // 0x80000000: beql a0,zero,L_8000000C\n"
              "    if (ctx->r4 == 0) {\n"
              "        // 0x80000004: addiu v0,v0,1\n"
              "        ctx->r2 = ADD32(ctx->r2, 0X1);\n"
              "            goto L_8000000C;\n"
              "    }\n"
              "    goto skip_0;\n"
              "    // 0x80000004: addiu v0,v0,1\n"
              "    ctx->r2 = ADD32(ctx->r2, 0X1);\n"
              "    skip_0:\n"
              "    // 0x80000008: addiu v0,v0,2\n"
              "    ctx->r2 = ADD32(ctx->r2, 0X2);\n"
              "L_8000000C:\n"
              "    // 0x8000000C: jr ra\n"
              "    // 0x80000010: nop\n"
              "\n"
              "    return;\n"
              "    // 0x80000010: nop\n"
              "\n"
              ";}\n");
}

TEST(Driver, JumpTableBecomesASwitch) {
    // Two entries end the image: case 0 goes to 0x14 and case 1 to 0x1C.
    const Context c = module({switch_function(0x28)}, {base + 0x14, base + 0x1C});
    const auto t = translate(c);
    ASSERT_TRUE(t.ok) << t.messages;
    // The switch runs on a saved copy of t1, shifted right by two because t1 counts bytes: a value
    // of 4 selects case 1. The lines are searched for one by one, so this checks that they are
    // present but not their order.
    for (const char* line : {"    gpr jr_addend_8000000C = ctx->r9;\n",
                             "    ctx->r8 = ADD32(ctx->r8, 0X28);\n",  // the table load becomes an address
                             "    switch (jr_addend_8000000C >> 2) {\n", "        case 0: goto L_80000014; break;\n",
                             "        case 1: goto L_8000001C; break;\n",
                             "        default: switch_error(__func__, 0x8000000C, 0x80000028);\n", "L_80000014:\n",
                             "L_8000001C:\n"}) {
        EXPECT_NE(t.text.find(line), std::string::npos) << line << "\n" << t.text;
    }
}

TEST(Driver, SpecialCasesAndFailures) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint32_t>> functions;
        bool ok;
        std::string needle;  // expected in the text (ok) or on standard error (failure)
    };
    // Branch offsets count from the slot at 0x4. An offset of -1 lands on the branch itself, 3
    // reaches 0x10, where func_1 starts, and 0x40 gives 0x104, outside the function. The jal to
    // base + 0x8 hits the middle of func_0, inside the section but not at a function start, so it
    // calls a static named after section 0 and that address.
    const Case cases[] = {
        {"branch to itself pauses", {{i_type(4, 0, 0, -1), nop, jr(ra), nop}}, true, "    pause_self(rdram);\n"},
        {"tail call through j", {{j(base + 0x10), nop, jr(ra), nop}, {jr(ra), nop}}, true,
         "    func_1(rdram, ctx);\n    return;\n"},
        {"conditional tail call", {{bne(a0, 0, 3), nop, jr(ra), nop}, {jr(ra), nop}}, true,
         "    func_1(rdram, ctx);\n    return;\n    }\n"},
        {"call into the section where no function starts", {{jal(base + 0x8), nop, jr(ra), nop}}, true,
         "static_0_80000008(rdram, ctx);\n"},
        {"indirect tail call", {{jr(t0), nop}}, true, "LOOKUP_FUNC(ctx->r8)(rdram, ctx);\n    return;\n"},
        {"function ending in a branch", {{jr(ra)}}, true, "    return;\n;}\n"},
        {"j out of the function", {{j(base + 0x100), nop}}, false,
         "Unhandled branch in func_0 at 0x80000000 to 0x80000100\n"},
        {"conditional branch out of the function", {{bne(a0, 0, 0x40), nop, jr(ra), nop}}, false,
         "Unhandled branch in func_0 at 0x80000000 to 0x80000104\n"},
        {"unhandled instruction", {{sync, jr(ra), nop}}, false,
         "Unhandled instruction: sync\nError in recompiling func_0, clearing output file\n"},
        {"jal to nothing", {{jal(0x80400000u), nop, jr(ra), nop}}, false,
         "No function found for jal target: 0x80400000\n"},
        {"jalr with another link register", {{r_type(t0, 0, 3, 0, 9), nop, jr(ra), nop}}, false,
         "Invalid return address reg for jalr: f3\n"},
        {"mfc0 of another register", {{0x40024800u, jr(ra), nop}}, false, "Unhandled cop0 register in mfc0: 9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No data is added, so the section ends with the last function and targets such as base +
        // 0x100 lie outside it.
        const Context ctx = module(c.functions);
        const auto t = translate(ctx);
        EXPECT_EQ(t.ok, c.ok) << t.messages;
        // A failing case is judged by its diagnostics, a succeeding one by the generated text;
        // printing the same string on a mismatch shows what was really produced.
        const std::string& haystack = c.ok ? t.text : t.messages;
        EXPECT_NE(haystack.find(c.needle), std::string::npos) << haystack;
    }
}

TEST(Driver, StaticCallWithoutAListFailsInsteadOfWritingOutOfRange) {
    // The target lies inside section 0 with no function starting there, so the driver has to
    // record a static in that section's list.
    const Context c = module({{jal(base + 0x8), nop, jr(ra), nop}});
    std::ostringstream text;
    // Left empty on purpose: there is no list 0 to append to, so the driver must check the index
    // and report the problem.
    std::vector<std::vector<std::uint32_t>> no_lists;
    DiagnosticsCollector messages;
    EXPECT_FALSE(recompile_function(c, 0, text, no_lists, false, messages.sink()));
    EXPECT_NE(messages.text().find("No static function list for section 0 to record jal target 0x80000008 in func_0\n"),
              std::string::npos);
}

// Relocations on the instructions of one function, as the driver reads them.
TEST(Driver, RelocationsAndCallKinds) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        std::vector<Reloc> relocs;
        // Changes the context after the module is built and its relocations are set. A plain
        // function pointer is enough because the lambdas capture nothing.
        void (*adjust)(Context&);
        // Passed on as the driver's flag for tagging reference relocations. With it set, the
        // relocatable reference case expects REF_RELOC_HI16 in the text.
        bool tag;
        bool ok;
        std::string needle;  // in the text, or on standard error for failures
    };
    // Used where the context from module already fits. Its sections are then left as built, which
    // makes the second case keep its immediate 0x8000 and emit no relocation macro.
    auto none = [](Context&) {};
    const Case cases[] = {
        {"local HI16/LO16 pair",
         {lui(a0, 0), addiu(a0, a0, 0), jr(ra), nop},
         {{.address = base, .target_section_offset = 0x120, .target_section = 0, .type = 5},
          {.address = base + 4, .target_section_offset = 0x124, .target_section = 0, .type = 6}},
         [](Context& c) { c.sections[0].relocatable = true; }, false, true,
         "ctx->r4 = S32(RELOC_HI16(0, 0X120) << 16);\n    // 0x80000004: addiu a0,a0,0\n"
         "    ctx->r4 = ADD32(ctx->r4, (int16_t)RELOC_LO16(0, 0X124));\n"},
        {"relocation into a fixed section is already applied",
         {lui(a0, 0x8000), jr(ra), nop},
         {{.address = base, .target_section_offset = 0x120, .target_section = 0, .type = 5}}, none, false, true,
         "ctx->r4 = S32(0X8000 << 16);\n"},
        {"remapped section",
         {lui(a0, 0), jr(ra), nop},
         {{.address = base, .target_section_offset = 0x8, .target_section = 0, .type = 5}},
         [](Context& c) {
             // The remap shows up only if the relocation is emitted at all, so the section must be
             // relocatable first. The macro then names section 7 in place of 0.
             c.sections[0].relocatable = true;
             c.section_remap[0] = 7;
         },
         false, true, "RELOC_HI16(7, 0X8)"},
        {"tagged reference relocation",
         {lui(a0, 0), jr(ra), nop},
         {{.address = base, .target_section_offset = 0x40, .symbol_index = 0, .target_section = 1, .type = 5,
           .reference_symbol = true}},
         [](Context& c) {
             // The relocation names section 1, so the list needs two entries. The next case
             // resizes it in the same way but leaves section 1 fixed, and there the immediate
             // 0x8010 stays as encoded.
             c.reference_sections.resize(2);
             c.reference_sections[1].relocatable = true;
         },
         true, true, "ctx->r4 = S32(REF_RELOC_HI16(1, 0X40) << 16);\n"},
        {"reference into a fixed base section is dropped",
         {lui(a0, 0x8010), jr(ra), nop},
         {{.address = base, .target_section_offset = 0x40, .target_section = 1, .type = 5, .reference_symbol = true}},
         [](Context& c) { c.reference_sections.resize(2); }, true, true, "ctx->r4 = S32(0X8010 << 16);\n"},
        {"jal to an event",
         {jal(0), addiu(a0, 0, 1), jr(ra), nop},
         {{.address = base, .symbol_index = 2, .target_section = SectionEvent, .type = 4, .reference_symbol = true}},
         none, false, true,
         "    ctx->r4 = ADD32(0, 0X1);\n    runtime_trigger_event(rdram, ctx, base_event_index + 2);\n"
         "        goto after_0;\n"},
        {"jal to an import",
         {jal(0), nop, jr(ra), nop},
         {{.address = base, .symbol_index = 1, .target_section = SectionImport, .type = 4, .reference_symbol = true}},
         [](Context& c) { c.import_symbols = {{.name = "first"}, {.name = "second"}}; }, false, true,
         "    second(rdram, ctx);\n        goto after_0;\n"},
        {"jal with a HI16 reference",
         {jal(0), nop, jr(ra), nop},
         {{.address = base, .symbol_index = 0, .target_section = SectionImport, .type = 5, .reference_symbol = true}},
         [](Context& c) { c.import_symbols = {{.name = "first"}}; }, false, false,
         "Unsupported reloc type 5 on jal instruction in func_0\n"},
        // An import or an event has no section address: its halves would be read
        // from far past the end of the address table.
        {"HI16 against an import",
         {lui(a0, 0), jr(ra), nop},
         {{.address = base, .symbol_index = 0, .target_section = SectionImport, .type = 5, .reference_symbol = true}},
         [](Context& c) { c.import_symbols = {{.name = "first"}}; }, true, false,
         "Reloc type 5 at 0x80000000 in func_0 targets an import or event, which has no address\n"},
        {"LO16 against an event",
         {jr(ra), addiu(a0, a0, 0)},
         {{.address = base + 4, .symbol_index = 0, .target_section = SectionEvent, .type = 6,
           .reference_symbol = true}},
         none, false, false,
         "Reloc type 6 at 0x80000004 in func_0 targets an import or event, which has no address\n"},
        {"jal addend checked",
         {jal(0), nop, jr(ra), nop},
         {{.address = base, .target_section_offset = 8, .symbol_index = 0, .target_section = 1, .type = 4,
           .reference_symbol = true}},
         [](Context& c) {
             // The symbol starts at offset 4 while the relocation points at offset 8, so the call
             // carries an addend of 4. With the check enabled this is refused; the next case has
             // the same mismatch, leaves the setting alone and gets a plain call to base_fn.
             c.reference_symbols = {{.name = "base_fn", .section_index = 1, .section_offset = 4}};
             c.skip_jal_addend_check = false;
         },
         false, false, "Function func_0 uses a MIPS_R_26 addend, which is not supported yet\n"},
        {"jal addend skipped",
         {jal(0), nop, jr(ra), nop},
         {{.address = base, .target_section_offset = 8, .symbol_index = 0, .target_section = 1, .type = 4,
           .reference_symbol = true}},
         [](Context& c) { c.reference_symbols = {{.name = "base_fn", .section_index = 1, .section_offset = 4}}; },
         false, true, "    base_fn(rdram, ctx);\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx = module({c.code});
        ctx.sections[0].relocs = c.relocs;
        // Must come after module has created section 0, since several adjustments write to it, and
        // before the driver reads the context.
        c.adjust(ctx);
        std::ostringstream text;
        std::vector<std::vector<std::uint32_t>> statics(1);
        DiagnosticsCollector messages;
        const bool ok = recompile_function(ctx, 0, text, statics, c.tag, messages.sink());
        const std::string err = messages.text();
        EXPECT_EQ(ok, c.ok) << err;
        const std::string haystack = c.ok ? text.str() : err;
        // Several needles span more than one line, so they also check that the delay slot, the
        // call and the goto follow each other directly.
        EXPECT_NE(haystack.find(c.needle), std::string::npos) << haystack;
    }
}

TEST(Driver, ResolveJal) {
    // Two functions of two words each: index 0 at base and index 1 at base + 8.
    Context c = module({{jr(ra), nop}, {jr(ra), nop}});
    Section& other = c.sections.emplace_back();
    other.ram_addr = 0x80100000u;
    other.size = 0x100;
    other.relocatable = false;
    // A second declaration of function 1's address in the other section.
    Function dup;
    dup.vram = base + 8;
    dup.words = {0};
    dup.section_index = 1;
    // The address now maps to indices 1 and 2. As in module, the index is recorded before the
    // function is appended.
    c.functions_by_vram[base + 8].push_back(c.functions.size());
    c.functions.push_back(dup);
    // A value that no function here has, so the next check shows that resolve_jal really wrote the
    // result.
    std::size_t index = 99;
    EXPECT_EQ(resolve_jal(c, 0, base + 8, index), JalResolutionResult::Match);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(resolve_jal(c, 1, base + 8, index), JalResolutionResult::Match);
    EXPECT_EQ(index, 2u);  // same section first
    // base + 4 lies inside section 0, but the caller is in section 1 and no function starts there.
    // The next target also starts no function, yet falls in the caller's own section, so a static
    // can be created for it.
    EXPECT_EQ(resolve_jal(c, 1, base + 4, index), JalResolutionResult::NoMatch);
    EXPECT_EQ(resolve_jal(c, 1, 0x80100010u, index), JalResolutionResult::CreateStatic);
    c.sections[0].relocatable = true;
    c.sections[1].size = 0;
    c.functions[2].section_index = 0;  // now two declarations in a relocatable section, seen from section 1
    EXPECT_EQ(resolve_jal(c, 1, base + 8, index), JalResolutionResult::NoMatch);
    // Once section 0 is fixed, its functions count as candidates for a caller in another section.
    // There are two at this address and none in section 1, so no single one can be chosen.
    c.sections[0].relocatable = false;
    EXPECT_EQ(resolve_jal(c, 1, base + 8, index), JalResolutionResult::Ambiguous);
    // With this flag set, even a caller in section 0 gets Ambiguous, although the same call gave a
    // match at the start of the test.
    c.use_lookup_for_all_function_calls = true;
    EXPECT_EQ(resolve_jal(c, 0, base + 8, index), JalResolutionResult::Ambiguous);
}

// A generator that only records which operations the driver calls.
class RecordingGenerator final : public Generator {
public:
    // Mutable because the overrides are const, as the interface demands. Most entries drop their
    // arguments; only names, labels, goto targets and the index of a called function are kept.
    mutable std::vector<std::string> calls;
    void process_binary_op(const BinaryOp&, const InstructionContext&) const override { calls.push_back("binary"); }
    void process_unary_op(const UnaryOp&, const InstructionContext&) const override { calls.push_back("unary"); }
    void process_store_op(const StoreOp&, const InstructionContext&) const override { calls.push_back("store"); }
    void emit_function_start(const std::string& name, std::size_t) const override { calls.push_back("start " + name); }
    void emit_function_end() const override { calls.push_back("end"); }
    void emit_function_call_lookup(std::uint32_t) const override { calls.push_back("lookup"); }
    void emit_function_call_by_register(int) const override { calls.push_back("by_register"); }
    void emit_function_call_reference_symbol(const Context&, std::uint16_t, std::size_t, std::uint32_t) const override {
        calls.push_back("reference");
    }
    void emit_function_call(const Context&, std::size_t index) const override {
        calls.push_back("call " + std::to_string(index));
    }
    void emit_named_function_call(const std::string& name) const override { calls.push_back("named " + name); }
    void emit_goto(const std::string& target) const override { calls.push_back("goto " + target); }
    void emit_label(const std::string& label) const override { calls.push_back("label " + label); }
    void emit_jtbl_addend_declaration(const JumpTable&, int) const override { calls.push_back("addend"); }
    void emit_branch_condition(const ConditionalBranchOp&, const InstructionContext&) const override {
        calls.push_back("if");
    }
    void emit_branch_close() const override { calls.push_back("endif"); }
    void emit_switch(const Context&, const JumpTable&, int) const override { calls.push_back("switch"); }
    void emit_case(int, const std::string&) const override { calls.push_back("case"); }
    void emit_switch_error(std::uint32_t, std::uint32_t) const override { calls.push_back("switch_error"); }
    void emit_switch_close() const override { calls.push_back("endswitch"); }
    void emit_return(const Context&, std::size_t) const override { calls.push_back("return"); }
    void emit_check_fr(int) const override { calls.push_back("check_fr"); }
    void emit_check_nan(int, bool) const override { calls.push_back("check_nan"); }
    void emit_cop0_status_read(int) const override { calls.push_back("cop0_read"); }
    void emit_cop0_status_write(int) const override { calls.push_back("cop0_write"); }
    void emit_cop1_cs_read(int) const override { calls.push_back("cop1_read"); }
    void emit_cop1_cs_write(int) const override { calls.push_back("cop1_write"); }
    void emit_muldiv(mips::InstrId, int, int) const override { calls.push_back("muldiv"); }
    void emit_syscall(std::uint32_t) const override { calls.push_back("syscall"); }
    void emit_do_break(std::uint32_t) const override { calls.push_back("break"); }
    void emit_pause_self() const override { calls.push_back("pause"); }
    void emit_trigger_event(std::uint32_t) const override { calls.push_back("event"); }
    // The text of a comment is dropped, so a test on this list sees where comments are emitted but
    // not what they say.
    void emit_comment(const std::string&) const override { calls.push_back("comment"); }
};

TEST(Driver, CustomGeneratorSeesTheCallsInOrder) {
    // jal func_1 with a delay slot, then a likely branch and a return.
    const Context c = module({{jal(base + 0x18), addiu(a0, 0, 7), beql(a0, 0, 1), sw(a0, 0, sp), jr(ra), nop},
                              {jr(ra), nop}});
    const RecordingGenerator gen;
    std::ostringstream text;
    std::vector<std::vector<std::uint32_t>> statics(1);
    ASSERT_TRUE(recompile_function_custom(gen, c, 0, text, statics, true));
    // This is the same layout as in the text tests, seen as calls. The sequence has to match
    // exactly, so a change in the order or number of calls the driver makes shows up here. Both
    // after_0 and skip_0 have number 0, so the two kinds of label are numbered separately.
    const std::vector<std::string> expected = {
        "start func_0",
        "comment", "comment", "binary", "call 1", "goto after_0",             // jal: slot, call, return point
        "comment", "binary", "label after_0",                                 // the slot at its own place
        "comment", "if", "comment", "store", "goto L_80000010", "endif",      // beql and its slot
        "goto skip_0", "comment", "store", "skip_0",                          // the slot's own copy is skipped
        "label L_80000010", "comment", "comment", "return", "comment",        // jr ra, nop
        "end"};
    // The skip label is a label call.
    std::vector<std::string> calls = gen.calls;
    // The recorder stores this label as "label skip_0", while the expected list writes it as
    // "skip_0"; the loop brings the copy into the shorter form before the comparison.
    for (auto& call : calls) {
        if (call == "label skip_0") call = "skip_0";
    }
    EXPECT_EQ(calls, expected);
}

}  // namespace
