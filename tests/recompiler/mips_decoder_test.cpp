// The MIPS decoder against binutils: every word in the listing, made at build
// time from words of every instruction identity, must render as the
// disassembler renders it. Pseudo forms, classes and targets are checked on
// words assembled from known source lines.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "recompiler/mips.hpp"

namespace {

using recompiler::mips::InstrId;
using recompiler::mips::Instruction;

// Compares what the decoder says about instruction words with known answers. The first test reads
// a listing line by line, builds an Instruction from each matching line's address and word, brings
// the listing's text into the decoder's spelling and compares the two, then requires that the
// words covered the real instruction identities. The other two tests run tables of chosen words,
// each with its expected identity, text, fields, class or branch target. The tests share no state;
// only the first needs a file from outside.
TEST(MipsDecoder, MatchesTheDisassemblerOnEveryInstructionClass) {
    std::ifstream listing(MIPS_WORDS_LISTING);
    ASSERT_TRUE(listing) << MIPS_WORDS_LISTING;
    const std::regex line_re(R"(^\s*([0-9a-f]+):\t([0-9a-f]{8}) \t([^\t]+)(?:\t(.*))?$)");
    const std::regex not_r4300(R"(^(jalx|c[0-3] |[a-z]+c2 |bc2))");
    const std::regex neg(R"(^(d?negu?) ([a-z0-9]+),([a-z0-9]+)$)");
    const std::regex dli(R"(^dli ([a-z0-9]+),(0x[0-9a-f]+)$)");
    std::string line;
    int compared = 0, mismatches = 0;
    bool ids[int(InstrId::count)] = {};
    while (std::getline(listing, line)) {
        std::smatch m;
        // Headings, blank lines and other lines without an address, eight hex digits and a
        // mnemonic are passed over silently, so a listing in another layout would compare nothing.
        // The count check after the loop catches that.
        if (!std::regex_match(line, m, line_re)) continue;
        const auto vram = std::uint32_t(std::stoul(m[1], nullptr, 16));
        const auto word = std::uint32_t(std::stoul(m[2], nullptr, 16));
        std::string expected = m[3].str();
        // The operands sit in an optional group. They are joined with one space, the form text()
        // gives, and an instruction without operands gets no trailing space.
        if (m[4].matched && !m[4].str().empty()) expected += " " + m[4].str();
        const Instruction instr(word, vram, false);
        // Marked before the skip below, so a word left out of the comparison still counts for its
        // identity.
        ids[int(instr.id())] = true;
        // binutils also knows coprocessor-2, generic coprocessor and MIPS16 jump
        // encodings that the VR4300 does not have.
        if (!instr.valid() && std::regex_search(expected, not_r4300)) continue;
        // A few aliases survive -M no-aliases: ori and the subtractions from zero.
        if (std::regex_match(expected, m, dli)) expected = "ori " + m[1].str() + ",zero," + m[2].str();
        // The match results are reused here, so address and word must already have been read from
        // them. Their groups point into expected itself; the right-hand side is built in full
        // before the assignment changes it. "neg v0,a0" becomes "sub v0,zero,a0".
        if (std::regex_match(expected, m, neg)) {
            expected = (m[1] == "neg" ? "sub" : m[1] == "negu" ? "subu" : m[1] == "dneg" ? "dsub" : "dsubu") +
                       std::string(" ") + m[2].str() + ",zero," + m[3].str();
        }
        compared++;
        // The increment runs only for a differing text, so the count covers all mismatches while
        // only the first 40 are printed.
        if (instr.text() != expected && mismatches++ < 40) {
            ADD_FAILURE() << std::hex << "0x" << word << ": decoder '" << instr.text() << "', binutils '" << expected
                          << "'";
        }
    }
    EXPECT_EQ(mismatches, 0);
    // With an empty or unreadable listing there would be no mismatches either; this floor keeps
    // such a run from passing.
    EXPECT_GT(compared, 1000);
    for (int id = 0; id < int(InstrId::count); id++) {
        const auto iid = InstrId(id);
        // The listing is decoded with false as the constructor's third argument. The next test
        // leaves that argument out and gets these three identities.
        if (iid == InstrId::nop || iid == InstrId::b || iid == InstrId::negu) continue;  // pseudo forms
        EXPECT_TRUE(ids[id]) << "no word of " << recompiler::mips::mnemonic(iid);
    }
}

TEST(MipsDecoder, PseudoFormsAndFields) {
    struct Case {
        std::uint32_t word;
        InstrId id;
        const char* text;
    };
    // The branch words hold an offset of 3, counted in words from the delay slot: 0x80000000 + 4 +
    // 3 * 4 = 0x80000010.
    const Case cases[] = {
        {0x00000000, InstrId::nop, "nop"},
        {0x10000003, InstrId::b, "b 0x80000010"},
        {0x10800003, InstrId::beq, "beq a0,zero,0x80000010"},  // beqz stays beq
        {0x00041023, InstrId::negu, "negu v0,a0"},
        {0x00a01021, InstrId::addu, "addu v0,a1,zero"},       // move stays addu
        {0x00a01027, InstrId::nor, "nor v0,a1,zero"},         // not stays nor
        {0x04110003, InstrId::bgezal, "bgezal zero,0x80000010"},  // bal stays bgezal
    };
    for (const auto& c : cases) {
        const Instruction instr(c.word, 0x80000000u);
        EXPECT_EQ(instr.id(), c.id) << c.text;
        EXPECT_EQ(instr.text(), c.text);
    }
    const Instruction addiu(0x27bdffe8, 0x80000000u);  // addiu sp,sp,-24
    EXPECT_EQ(addiu.rs(), 29);
    EXPECT_EQ(addiu.rt(), 29);
    // One halfword read two ways: 0xFFE8 is 65512 unsigned, and 65512 - 65536 = -24 when
    // sign-extended.
    EXPECT_EQ(addiu.imm16(), 0xFFE8);
    EXPECT_EQ(addiu.simm16(), -24);
    EXPECT_TRUE(addiu.writes_rt());
    EXPECT_FALSE(addiu.writes_rd());
    const Instruction add_s(0x46062100, 0);  // add.s $f4,$f4,$f6
    EXPECT_EQ(add_s.fd(), 4);
    EXPECT_EQ(add_s.fs(), 4);
    EXPECT_EQ(add_s.ft(), 6);
}

TEST(MipsDecoder, ClassesAndTargets) {
    struct Case {
        std::uint32_t word;
        std::uint32_t vram;
        bool branch, likely, jump, writes_rd, writes_rt;
        std::uint32_t target;
        const char* labelled;
    };
    // Targets start from the delay slot: offset -1 at 0x80000010 branches to itself. A jump takes
    // its top four bits from the delay slot's address too, so the j at 0x8FFFFFFC, with 0x101 * 4
    // = 0x404, lands at 0x90000404 and not at 0x80000404.
    const Case cases[] = {
        {0x1000ffff, 0x80000010u, true, false, false, false, false, 0x80000010u, "b L_80000010"},
        {0x5485fffe, 0x80000010u, true, true, false, false, false, 0x8000000Cu, "bnel a0,a1,L_8000000C"},
        {0x04130002, 0x80000000u, true, true, false, false, false, 0x8000000Cu, "bgezall zero,L_8000000C"},
        {0x45030001, 0x80000000u, true, true, false, false, false, 0x80000008u, "bc1tl L_80000008"},
        {0x0c000100, 0x80000400u, false, false, true, false, false, 0x80000400u, "jal 0x80000400"},
        {0x08000101, 0x8FFFFFFCu, false, false, true, false, false, 0x90000404u, "j L_90000404"},
        {0x03e00008, 0x80000000u, false, false, true, false, false, 0, "jr ra"},
        {0x0040f809, 0x80000000u, false, false, true, true, false, 0, "jalr v0"},
        {0x8fa40010, 0x80000000u, false, false, false, false, true, 0, "lw a0,16(sp)"},
        {0xafa40010, 0x80000000u, false, false, false, false, false, 0, "sw a0,16(sp)"},
        {0xc7a00010, 0x80000000u, false, false, false, false, false, 0, "lwc1 $f0,16(sp)"},
        {0x44021000, 0x80000000u, false, false, false, false, true, 0, "mfc1 v0,$f2"},
        {0x0085001a, 0x80000000u, false, false, false, false, false, 0, "div zero,a0,a1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.labelled);
        const Instruction instr(c.word, c.vram);
        EXPECT_EQ(instr.is_branch(), c.branch);
        EXPECT_EQ(instr.is_branch_likely(), c.likely);
        EXPECT_EQ(instr.is_jump(), c.jump);
        EXPECT_EQ(instr.has_delay_slot(), c.branch || c.jump);
        EXPECT_EQ(instr.writes_rd(), c.writes_rd);
        EXPECT_EQ(instr.writes_rt(), c.writes_rt);
        // Zero stands for no target in the word, which includes jr and jalr, whose destination is
        // in a register.
        EXPECT_EQ(instr.branch_target(), c.target);
        // With true, branches and j name their target as a label, but jal keeps the plain address.
        EXPECT_EQ(instr.text(true), c.labelled);
    }
    EXPECT_EQ(Instruction(0x7c000000, 0).id(), InstrId::invalid);
    EXPECT_STREQ(Instruction(0x7c000000, 0).mnemonic(), "invalid");
}

}  // namespace
