// The register-home plan of the live generator, checked on hand-assembled
// functions without emitting any code.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recompiler/context.hpp"
#include "register_homes.hpp"

namespace {

using recompiler::live::plan_register_homes;
using recompiler::live::RegisterHomes;

constexpr std::uint32_t i_type(int op, int rs, int rt, std::int32_t imm) {
    return std::uint32_t(op) << 26 | std::uint32_t(rs) << 21 | std::uint32_t(rt) << 16 | (std::uint32_t(imm) & 0xFFFF);
}
constexpr std::uint32_t addiu(int rt, int rs, std::int32_t imm) { return i_type(9, rs, rt, imm); }
constexpr std::uint32_t sw(int rt, std::int32_t off, int rs) { return i_type(43, rs, rt, off); }
constexpr std::uint32_t bne(int rs, int rt, std::int32_t off) { return i_type(5, rs, rt, off); }
constexpr std::uint32_t jal(std::uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); }
// COP1 arithmetic: fmt 16 single, 17 double.
constexpr std::uint32_t cop1(int fmt, int ft, int fs, int fd, int funct) {
    return 0x11u << 26 | std::uint32_t(fmt) << 21 | std::uint32_t(ft) << 16 | std::uint32_t(fs) << 11 |
           std::uint32_t(fd) << 6 | std::uint32_t(funct);
}
constexpr std::uint32_t add_s(int fd, int fs, int ft) { return cop1(16, ft, fs, fd, 0); }
constexpr std::uint32_t add_d(int fd, int fs, int ft) { return cop1(17, ft, fs, fd, 0); }
constexpr std::uint32_t mtc1(int rt, int fs) {
    return 0x11u << 26 | 4u << 21 | std::uint32_t(rt) << 16 | std::uint32_t(fs) << 11;
}
constexpr std::uint32_t nop = 0;
constexpr std::uint32_t base = 0x80000400u;

// A module with one function of the given instruction words.
recompiler::Context module(const std::vector<std::uint32_t>& words) {
    recompiler::Context c;
    recompiler::Section& section = c.sections.emplace_back();
    section.ram_addr = base;
    section.size = 4 * std::uint32_t(words.size());
    recompiler::Function& f = c.functions.emplace_back();
    f.vram = base;
    for (std::uint32_t w : words) f.words.push_back(__builtin_bswap32(w));
    return c;
}

// `count` uses of general register n as both source and destination.
void use_gpr(std::vector<std::uint32_t>& words, int n, int count) {
    for (int i = 0; i < count; i++) words.push_back(addiu(n, n, 1));
}

TEST(RegisterHomePlan, HeaviestSixGeneralRegistersTakeTheHomesInOrder) {
    // Registers 2 to 9, register 2 used least and register 9 most.
    std::vector<std::uint32_t> words;
    for (int n = 2; n <= 9; n++) use_gpr(words, n, n);
    const RegisterHomes homes = plan_register_homes(module(words), 0);
    for (int n = 9, slot = 0; n >= 4; n--, slot++) EXPECT_EQ(homes.gpr[std::size_t(n)], slot) << "r" << n;
    EXPECT_EQ(homes.gpr[2], -1);
    EXPECT_EQ(homes.gpr[3], -1);
    EXPECT_EQ(homes.gpr[0], -1);
    // Every register the body writes is marked, homed or not.
    EXPECT_EQ(homes.gpr_written, 0x3FCu);
    EXPECT_FALSE(homes.any_fpr);
}

TEST(RegisterHomePlan, FourteenFloatingRegistersAtMostNarrowUnlessUsedWide) {
    // Floating registers 0 to 15, each register n used n + 1 times; register
    // 15 is also used as a double.
    std::vector<std::uint32_t> words;
    for (int n = 0; n < 16; n++) {
        for (int i = 0; i <= n; i++) words.push_back(add_s(n, n, n));
    }
    words.push_back(add_d(14, 14, 14));
    const RegisterHomes homes = plan_register_homes(module(words), 0);
    EXPECT_TRUE(homes.any_fpr);
    int homed = 0;
    for (int n = 0; n < 32; n++) homed += homes.fpr[std::size_t(n)] >= 0;
    EXPECT_EQ(homed, 14);
    EXPECT_EQ(homes.fpr[0], -1);
    EXPECT_EQ(homes.fpr[1], -1);
    // The heaviest (register 14 with its double use) takes xmm2.
    EXPECT_EQ(homes.fpr[14], 2);
    EXPECT_EQ(homes.fpr[15], 3);
    EXPECT_EQ(homes.fpr[2], 15);
    EXPECT_EQ(homes.fpr_narrow & (1u << 14), 0u);
    EXPECT_NE(homes.fpr_narrow & (1u << 15), 0u);
}

TEST(RegisterHomePlan, OddWordViewLeavesEveryFloatingRegisterInContext) {
    std::vector<std::uint32_t> words;
    for (int i = 0; i < 4; i++) words.push_back(add_s(2, 2, 2));
    words.push_back(mtc1(8, 3));
    use_gpr(words, 9, 3);
    const RegisterHomes homes = plan_register_homes(module(words), 0);
    EXPECT_FALSE(homes.any_fpr);
    for (int n = 0; n < 32; n++) EXPECT_EQ(homes.fpr[std::size_t(n)], -1) << "f" << n;
    // General registers still get theirs.
    EXPECT_EQ(homes.gpr[9], 0);
    EXPECT_EQ(homes.gpr[8], 1);
}

TEST(RegisterHomePlan, CallsExcludeRegistersTooLightToPayForThem) {
    // One call costs each home a store and a load: a register needs a weight
    // of two. r8 is used once (read by the store), r9 twice, r10 in a loop.
    const std::vector<std::uint32_t> words = {
        jal(0x80001000u), nop,       //
        sw(8, 0, 4),                 // r8 and r4 read once each
        addiu(9, 9, 1),              // r9 twice
        addiu(10, 10, 1),            // loop body: r10 twice, weighed 8 each
        bne(10, 0, -2), nop,         // r10 read once more in the loop
    };
    const RegisterHomes homes = plan_register_homes(module(words), 0);
    EXPECT_EQ(homes.gpr[10], 0);
    EXPECT_EQ(homes.gpr[9], 1);
    EXPECT_EQ(homes.gpr[8], -1);
    EXPECT_EQ(homes.gpr[4], -1);
}

TEST(RegisterHomePlan, UnknownFunctionHasNoHomes) {
    const RegisterHomes homes = plan_register_homes(module({addiu(8, 8, 1)}), 1);
    for (int n = 0; n < 32; n++) {
        EXPECT_EQ(homes.gpr[std::size_t(n)], -1);
        EXPECT_EQ(homes.fpr[std::size_t(n)], -1);
    }
    EXPECT_FALSE(homes.any_fpr);
}

}  // namespace
