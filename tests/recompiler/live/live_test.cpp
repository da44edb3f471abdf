// Guest programs recompiled at run time by the live generator, compared with
// their translated C (built into this test), the host build of the same
// sources and the guest object code run under qemu-mips.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <random>

#include "live/live_support.hpp"
#include "recompiler/analysis.hpp"
#include "recompiler/mips.hpp"

namespace host_basic {
#include "guest/basic.c"
}
namespace host_kernels {
#include "guest/kernels.c"
}
#include "guest/kernel_cases.h"
#include "translated_guests.h"
#include "translated_host_globals.hpp"

namespace {

using live_test::GuestProgram;
using live_test::LiveModule;

// The aggregate is filled by position, so this order has to follow the member order of Kernels.
// Each entry is a function pointer, so two swapped entries would still compile and call the wrong
// kernel. A name the module lacks makes function() throw.
Kernels live_kernels(const LiveModule& m) {
    return Kernels{m.function("divide"),    m.function("divide_unsigned"), m.function("multiply64"),
                   m.function("shift64"),   m.function("single_math"),     m.function("double_math"),
                   m.function("unaligned"), m.function("load_back"),       m.function("interpret")};
}

// Runs every kernel case live and through the translated C on two separate
// programs; each result must equal the C output, the host build and qemu-mips.
void run_kernels(GuestProgram& live, const Kernels& l, GuestProgram& translated, const Kernels& t) {
    // The oracle holds one hexadecimal value per line and carries no labels. Values are matched to
    // calls purely by position, so the loops below and their nesting define the file's order; a
    // case added, dropped or moved here shifts each later comparison.
    std::ifstream oracle_file(GUEST_DIR "/kernels_oracle.txt");
    ASSERT_TRUE(oracle_file);
    std::vector<std::uint64_t> oracle;
    for (std::string line; std::getline(oracle_file, line);) oracle.push_back(std::stoull(line, nullptr, 16));
    std::size_t next = 0;
    // ASSERT_LT returns from this lambda and not from run_kernels. With an oracle that is too
    // short the remaining cases still run and are still compared with the C output and the host,
    // and the index is not moved past the end.
    auto check = [&](std::uint64_t got, std::uint64_t c_output, std::uint64_t host, const std::string& what) {
        EXPECT_EQ(got, c_output) << what << " (translated C)";
        EXPECT_EQ(got, host) << what << " (host)";
        ASSERT_LT(next, oracle.size());
        EXPECT_EQ(got, oracle[next++]) << what << " (qemu-mips)";
    };
    // Narrowing to 32 bits and widening with zeros gives guest and host results one form: -1
    // becomes 0x00000000FFFFFFFF whether it came from a signed or an unsigned 32-bit value. The
    // oracle entries for these kernels have to use the same form.
    auto u32 = [](auto v) { return std::uint64_t(std::uint32_t(v)); };

    for (const auto& c : division_cases) {
        const std::string what = std::to_string(c[0]) + " / " + std::to_string(c[1]);
        const std::initializer_list<std::uint32_t> args = {std::uint32_t(c[0]), std::uint32_t(c[1])};
        check(u32(live.call(l.divide, args)), u32(translated.call(t.divide, args)), u32(host_kernels::divide(c[0], c[1])),
              "divide " + what);
        check(u32(live.call(l.divide_unsigned, args)), u32(translated.call(t.divide_unsigned, args)),
              u32(host_kernels::divide_unsigned(std::uint32_t(c[0]), std::uint32_t(c[1]))), "divide_unsigned " + what);
    }
    for (std::uint64_t a : wide_cases) {
        for (std::uint64_t b : wide_cases) {
            // A 64-bit argument takes two 32-bit argument words, high word first:
            // 0x0000000100000002 is passed as 1, 2. The pair order matters, as swapped halves
            // would still be a valid call with another value.
            const std::initializer_list<std::uint32_t> args = {std::uint32_t(a >> 32), std::uint32_t(a),
                                                               std::uint32_t(b >> 32), std::uint32_t(b)};
            check(live.call64(l.multiply64, args), translated.call64(t.multiply64, args), host_kernels::multiply64(a, b),
                  "multiply64");
        }
        // This loop sits beside the loop over b, not inside it, so for each a the oracle lists the
        // products with every b first and then the shifts.
        for (int s : shift_cases) {
            const std::initializer_list<std::uint32_t> args = {std::uint32_t(a >> 32), std::uint32_t(a),
                                                               std::uint32_t(s)};
            check(live.call64(l.shift64, args), translated.call64(t.shift64, args),
                  std::uint64_t(host_kernels::shift64(std::int64_t(a), s)), "shift64 by " + std::to_string(s));
        }
    }
    for (int n : math_cases) {
        check(u32(live.call(l.single_math, {std::uint32_t(n)})), u32(translated.call(t.single_math, {std::uint32_t(n)})),
              u32(host_kernels::single_math(n)), "single_math " + std::to_string(n));
        check(u32(live.call(l.double_math, {std::uint32_t(n)})), u32(translated.call(t.double_math, {std::uint32_t(n)})),
              u32(host_kernels::double_math(n)), "double_math " + std::to_string(n));
    }
    const std::uint32_t buffer = live.symbol("buffer");
    // One address serves both programs in the clearing loop below, so the run stops here if the
    // two images place the buffer differently.
    ASSERT_EQ(buffer, translated.symbol("buffer"));
    for (int offset = 0; offset < 8; offset++) {
        // All three copies of the buffer start each offset at zero. Otherwise bytes stored at the
        // previous offset would remain, and a store that missed its place could go unnoticed.
        std::memset(host_kernels::buffer, 0, sizeof(host_kernels::buffer));
        for (std::uint32_t i = 0; i < 32; i += 4) {
            runtime::write_u32(live.rdram(), buffer + i, 0);
            runtime::write_u32(translated.rdram(), buffer + i, 0);
        }
        // The value changes with the offset, for example 0x89ABCDEF at 0 and 0x89ABCDF0 at 1, so a
        // result left from an earlier round differs from the expected one. Its top bit is set,
        // which makes it negative as an int32.
        const std::int32_t value = std::int32_t(0x89ABCDEFu) + offset;
        const std::initializer_list<std::uint32_t> args = {std::uint32_t(offset), std::uint32_t(value)};
        check(u32(live.call(l.unaligned, args)), u32(translated.call(t.unaligned, args)),
              u32(host_kernels::unaligned(offset, value)), "unaligned at " + std::to_string(offset));
        // No clearing happens between the two calls: load_back works on the buffer as unaligned
        // left it, so this order has to stay.
        check(u32(live.call(l.load_back, {std::uint32_t(offset)})),
              u32(translated.call(t.load_back, {std::uint32_t(offset)})), u32(host_kernels::load_back(offset)),
              "load_back at " + std::to_string(offset));
    }
    for (int seed : seed_cases) {
        const std::initializer_list<std::uint32_t> args = {std::uint32_t(seed), 200};
        check(u32(live.call(l.interpret, args)), u32(translated.call(t.interpret, args)),
              u32(host_kernels::interpret(seed, 200)), "interpret " + std::to_string(seed));
    }
    // The check inside the lambda catches an oracle that is too short; this one catches leftover
    // lines, which mean that the case lists and the file no longer agree.
    EXPECT_EQ(next, oracle.size());
    // After the same calls both programs must hold the same stack pointer, so a frame released
    // wrongly in one of them shows up even when the results agree.
    EXPECT_EQ(live.ctx().r29, translated.ctx().r29);
}

TEST(LiveGuestPrograms, KernelsMatchTheCOutputTheHostAndTheProcessor) {
    LiveModule module("kernels", live_test::default_inputs());
    GuestProgram live("kernels"), translated("kernels");
    run_kernels(live, live_kernels(module), translated, KERNELS(kernels_));
}

TEST(LiveGuestPrograms, RelocatableKernelsReadTheirSectionAddressAtRunTime) {
    // The array has one entry, for section index 0, and is declared before the module so that it
    // outlives it. Because the pointer is set, the LiveModule constructor does not replace it with
    // the linked addresses.
    std::int32_t local_addresses[1] = {std::int32_t(moved_load_address)};
    auto inputs = live_test::default_inputs();
    inputs.local_section_addresses = local_addresses;
    LiveModule module("kernels_moved", inputs);
    // The load address given to both programs must equal the one in local_addresses; otherwise the
    // live code would form addresses for a place where the image is not loaded.
    GuestProgram live("kernels_moved", moved_load_address), translated("kernels_moved", moved_load_address);
    run_kernels(live, live_kernels(module), translated, KERNELS(kernels_moved_));
}

TEST(LiveGuestPrograms, RecursionSwitchAndGlobalsMatchTheCOutput) {
    LiveModule module("basic", live_test::default_inputs());
    GuestProgram live("basic"), translated("basic");
    // The host build's globals belong to the test process and keep whatever earlier calls left in
    // them, whereas the two guest programs are constructed anew. Setting them here makes the
    // result independent of the order in which tests run.
    host_basic::counter = 5;
    std::memset(host_basic::scratch, 0, sizeof(host_basic::scratch));
    // The second round starts from the memory the first one left, so state carried over in the
    // globals is compared as well as a single run.
    for (int round = 0; round < 2; round++) {
        live.call(module.function("_start"), {});
        translated.call(basic__start, {});
        host_basic::_start();
    }
    const std::uint32_t scratch = live.symbol("scratch");
    for (int i = 0; i < 16; i++) {
        const auto got = std::int32_t(runtime::read_u32(live.rdram(), scratch + 4 * i));
        EXPECT_EQ(got, std::int32_t(runtime::read_u32(translated.rdram(), scratch + 4 * i))) << i;
        EXPECT_EQ(got, host_basic::scratch[i]) << i;
    }
    EXPECT_EQ(std::int32_t(runtime::read_u32(live.rdram(), live.symbol("counter"))), host_basic::counter);
    // The stack pointer must be back at its starting value after the calls. Guest addresses are
    // kept sign-extended in 64-bit registers, so the expected value is 0xFFFFFFFF80300000.
    EXPECT_EQ(live.ctx().r29, runtime::sign_extend(0x80300000u));
}

// A module read from its symbol file carries its image: the jump tables of
// its switches are found and sized from it, in a fixed section and in a
// relocatable one, and the switches recompile and run.
TEST(LiveGuestPrograms, SwitchesOfAModuleReadFromItsSymbolFileAnalyseAndRun) {
    struct Case {
        const char* program;
        const char* function;
    };
    const Case cases[] = {{"basic", "classify"}, {"kernels_moved", "interpret"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string base = std::string(GUEST_DIR "/") + c.program;
        recompiler::Context context;
        recompiler::DiagnosticsCollector messages;
        ASSERT_EQ(recompiler::parse_mod_symbols(live_test::read_bytes(base + "_syms.bin"),
                                                live_test::read_bytes(base + "_binary.bin"), {}, context,
                                                messages.sink()),
                  recompiler::SymbolFileStatus::Good);
        const auto func = std::find_if(context.functions.begin(), context.functions.end(),
                                       [&](const recompiler::Function& f) { return f.name == c.function; });
        ASSERT_NE(func, context.functions.end());
        std::vector<recompiler::mips::Instruction> instructions;
        for (std::size_t i = 0; i < func->words.size(); i++) {
            // The words are held in the guest's big-endian byte order and are swapped into host
            // values before decoding. Instructions are 4 bytes long, so index 3 gets the address
            // vram + 12.
            instructions.emplace_back(__builtin_bswap32(func->words[i]), func->vram + 4 * std::uint32_t(i));
        }
        recompiler::FunctionStats stats;
        ASSERT_TRUE(recompiler::analyze_function(context, *func, instructions, stats, messages.sink()))
            << messages.text();
        // This has to be an ASSERT, since the next statement indexes the first table.
        ASSERT_EQ(stats.jump_tables.size(), 1u);
        // Eight cases, each a code address of the function.
        const auto& entries = stats.jump_tables[0].entries;
        EXPECT_EQ(entries.size(), 8u);
        for (std::uint32_t entry : entries) {
            EXPECT_GE(entry, func->vram);
            // The upper bound is exclusive: words.size() counts 4-byte instructions, so the last
            // valid target is vram + 4 * (size - 1).
            EXPECT_LT(entry, func->vram + 4 * func->words.size());
        }
        std::ostringstream text;
        std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
        // recompile_function takes an index into context.functions, which is recovered here from
        // the iterator. That works as long as the vector is not resized after the search.
        EXPECT_TRUE(recompiler::recompile_function(context, std::size_t(func - context.functions.begin()), text,
                                                   statics, false, messages.sink()))
            << messages.text();
        EXPECT_NE(text.str().find("switch"), std::string::npos);
    }
    // Live, every case and the default against the host build.
    LiveModule module("basic", live_test::default_inputs());
    GuestProgram live("basic");
    // Values 0 to 7 match the eight table entries, while -1 and 8 lie just outside on either side
    // and must reach the default. As an argument -1 becomes 0xFFFFFFFF, so a bounds check done
    // unsigned rejects it too.
    for (int op = -1; op <= 8; op++) {
        EXPECT_EQ(live.call(module.function("classify"), {std::uint32_t(op), 12, 5}), host_basic::classify(op, 12, 5))
            << op;
    }
}

// ---- One snippet per operation-table row, live against the C generator ----

constexpr std::uint32_t snippet_buffer = 0x80200000u;

// What a snippet left behind: its registers and the 64 bytes of the buffer. ctx.f_odd points into
// a guest_context, and copying a SnippetRun copies the pointer unchanged, so read the register
// slots directly and do not go through f_odd.
struct SnippetRun {
    guest_context ctx;
    std::uint8_t memory[64];
};

// The two modules and the program are built once and shared by all tests of the suite. The tests
// therefore share guest memory as well: run() rewrites the 64-byte buffer before each call, but
// other memory, such as the stack area, keeps what earlier snippets wrote.
class Snippets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module_ = new LiveModule("live_snippets", live_test::default_inputs());
        bare_module_ = new LiveModule("live_snippets", live_test::default_inputs(), live_test::Driver::Bare);
        program_ = new GuestProgram("live_snippets");
    }
    static void TearDownTestSuite() {
        delete program_;
        delete bare_module_;
        delete module_;
    }

    // Finds the translated C version of a snippet by name at run time, so op_div is looked up as
    // live_snippets_op_div. dlsym sees dynamic symbols only, so these functions need unmangled
    // names and must be exported if they are linked into the executable. A missing one throws
    // instead of yielding a null pointer to call.
    static guest_function* c_function(const std::string& name) {
        auto* f = reinterpret_cast<guest_function*>(dlsym(RTLD_DEFAULT, ("live_snippets_" + name).c_str()));
        if (f == nullptr) throw std::runtime_error("translated snippet missing: " + name);
        return f;
    }

    // Runs `f` on a copy of `start` with the buffer set to `memory`.
    static SnippetRun run(guest_function* f, const guest_context& start, const std::uint8_t (&memory)[64],
                          bool fr_mode) {
        SnippetRun r;
        r.ctx = start;
        // f_odd is the base through which odd float registers are reached. In split mode it is
        // f1's own low word; in paired mode it is the word after f0's low word, the upper half of
        // f0. It must be set after the copy from start, because it has to point into this ctx and
        // not the source's.
        r.ctx.f_odd = fr_mode ? &r.ctx.f1.u32l : &r.ctx.f0.u32l + 1;
        r.ctx.fr_mode = fr_mode;
        std::uint8_t* rdram = program_->rdram();
        std::memcpy(runtime::guest_pointer(rdram, snippet_buffer), memory, 64);
        // A snippet may change the host's rounding mode through the control word. Saving and
        // restoring it around the call keeps that from affecting the next snippet and the test's
        // own arithmetic.
        const int mode = std::fegetround();
        f(rdram, &r.ctx);
        std::fesetround(mode);
        std::memcpy(r.memory, runtime::guest_pointer(rdram, snippet_buffer), 64);
        return r;
    }

    static LiveModule* module_;
    static LiveModule* bare_module_;  // every guest register in ctx throughout
    static GuestProgram* program_;
};
LiveModule* Snippets::module_ = nullptr;
LiveModule* Snippets::bare_module_ = nullptr;
GuestProgram* Snippets::program_ = nullptr;

// Slots 0 to 31 are the general registers and 32 to 63 the float registers, so slot 35 is f3.
std::string register_name(std::size_t slot) {
    return slot < 32 ? "r" + std::to_string(slot) : "f" + std::to_string(slot - 32);
}

// About a third of the values come from the table, whose halves and signed zeros exercise rounding
// and sign handling. The rest are k / d with k from -1000000 to 1000000 and d from 1 to 64. The
// result is finite and fits a 32-bit integer, so conversions to a word stay defined.
float random_float(std::mt19937_64& rng) {
    static const float specials[] = {0.0f, -0.0f, 0.5f, 1.5f, 2.5f, -2.5f, 3.5f, -0.5f, 1e6f, -7.25f, 1e-3f};
    if (rng() % 3 == 0) return specials[rng() % std::size(specials)];
    return float(std::int64_t(rng() % 2000001) - 1000000) / float(1 + rng() % 64);
}
// Same scheme as random_float with a wider range. The magnitude stops at 1e9, below 2^31 =
// 2147483648, so conversion to a 32-bit integer cannot overflow; keep that bound when adding
// special values.
double random_double(std::mt19937_64& rng) {
    static const double specials[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 3.5, -0.5, 1e9, -7.25, 1e-3};
    if (rng() % 3 == 0) return specials[rng() % std::size(specials)];
    return double(std::int64_t(rng() % 2000000001) - 1000000000) / double(1 + rng() % 1024);
}
// A quarter of the values are boundary cases, a quarter are arbitrary 64-bit patterns and half,
// through the default branch, are sign-extended words such as 0xFFFFFFFF80000001, the form in
// which MIPS keeps 32-bit values in 64-bit registers.
gpr random_gpr(std::mt19937_64& rng) {
    static const std::uint64_t specials[] = {0,
                                             1,
                                             ~0ull,
                                             0xFFFFFFFF80000000ull,
                                             0x7FFFFFFF,
                                             0x8000000000000000ull,
                                             0x7FFFFFFFFFFFFFFFull,
                                             0xFFFF,
                                             0xFFFFFFFFFFFF8000ull};
    switch (rng() % 4) {
        case 0: return specials[rng() % std::size(specials)];
        case 1: return rng();
        default: return runtime::sign_extend(std::uint32_t(rng()));
    }
}

// Every snippet, 48 random register files each, in both register modes: all
// registers, the buffer and (through cfc1) the control word must match. The
// snippets run as recompiled with guest registers kept in host registers and
// as recompiled with every register in ctx.
TEST_F(Snippets, EveryTableRowMatchesTheCGenerator) {
    // The snippets are discovered from the guest ELF's symbols, so a new function with the op_
    // prefix is tested without being listed here, provided its translated C version is linked in.
    std::vector<std::string> names;
    for (const auto& s : program_->elf().symbols) {
        if (s.name.rfind("op_", 0) == 0) names.push_back(s.name);
    }
    // Without this bound an empty or stripped symbol table would let the test pass having compared
    // nothing.
    ASSERT_GT(names.size(), 100u);
    // The fixed seed makes a failure repeatable. One generator feeds both passes in sequence, so
    // the bare module gets other inputs than the live one, and adding a snippet changes the values
    // drawn for those after it.
    std::mt19937_64 rng(20261216);
    for (const auto& [module, driver] : {std::pair{module_, "live"}, std::pair{bare_module_, "bare"}}) {
        SCOPED_TRACE(driver);
        for (const auto& name : names) {
            guest_function* live = module->function(name);
            guest_function* translated = c_function(name);
            ASSERT_NE(live, nullptr) << name;
            for (int trial = 0; trial < 48; trial++) {
                guest_context start{};
                // Register 0 is skipped and stays zero, as it is hardwired on MIPS. The indexing
                // relies on r0 to r31 lying next to each other in guest_context, as the float loop
                // does for f0 to f31.
                for (int r = 1; r < 32; r++) (&start.r0)[r] = random_gpr(rng);
                // Snippets that use the stack need a real guest address here; a random value would
                // send their stores outside the reservation.
                start.r29 = runtime::sign_extend(0x80300000u);
                // Aligned rows get aligned addresses, as the processor demands.
                const bool partial = name.find("partial") != std::string::npos;
                // Partial loads and stores accept any address, so they start at offset 0 to 15.
                // The others get offset 0 or 8, which suits even doubleword accesses.
                start.r4 =
                    runtime::sign_extend(snippet_buffer + std::uint32_t(partial ? rng() % 16 : 8 * (rng() % 2)));
                for (int f = 0; f < 32; f++) {
                    float_reg& slot = (&start.f0)[f];
                    if (rng() % 2) slot.d = random_double(rng);
                    else {
                        // The order matters: the random 64 bits go in first and the float then
                        // replaces the low word. The upper half keeps random bits, which in paired
                        // mode are the contents of the odd register.
                        slot.u64 = rng();
                        slot.fl = random_float(rng);
                    }
                }
                // The low two bits select the rounding mode. Half of the trials also set bits 2 to
                // 31, so a generator that used more than those two bits would be found out.
                if (name == "op_rounding_modes") start.r5 = rng() % 2 ? rng() % 4 : 0xFFFFFFFCu | (rng() % 4);
                // Integer conversions of single and double values stay in range.
                if (name.find("cvt_s_w") != std::string::npos || name.find("cvt_d_w") != std::string::npos) {
                    // The source of these conversions is an integer word, for which any bit
                    // pattern is valid. Raw bits in the low words of f0 to f7 cover the whole
                    // int32 range, which the float patterns written above would not.
                    for (int f = 0; f < 8; f++) (&start.f0)[f].u32l = std::uint32_t(rng());
                }
                std::uint8_t memory[64];
                for (auto& b : memory) b = std::uint8_t(rng());
                // Odd trials use the split register mode and even ones the paired mode, 24 of
                // each.
                const bool fr_mode = trial % 2;
                const SnippetRun a = run(live, start, memory, fr_mode);
                const SnippetRun b = run(translated, start, memory, fr_mode);
                for (std::size_t slot = 0; slot < 64; slot++) {
                    // Float registers are compared as raw 64-bit patterns, so 0.0 against -0.0 or
                    // two different NaN encodings count as a mismatch, and so does a stray write
                    // to an upper half.
                    const std::uint64_t x = slot < 32 ? (&a.ctx.r0)[slot] : (&a.ctx.f0)[slot - 32].u64;
                    const std::uint64_t y = slot < 32 ? (&b.ctx.r0)[slot] : (&b.ctx.f0)[slot - 32].u64;
                    ASSERT_EQ(x, y) << name << " trial " << trial << " " << register_name(slot) << " fr=" << fr_mode;
                }
                ASSERT_EQ(0, std::memcmp(a.memory, b.memory, 64)) << name << " trial " << trial << " memory";
            }
        }
    }
}

// ---- Rows whose results are written out ----

TEST_F(Snippets, DivisionByZeroAndOverflow) {
    guest_context c{};
    c.r29 = runtime::sign_extend(0x80300000u);
    std::uint8_t memory[64]{};
    const auto div = module_->function("op_div");
    // div a1 / a2 then a3 / 0: HI in v0/t4, LO in v1/t5.
    c.r5 = runtime::sign_extend(0x80000000u);
    // All ones is -1, so the quotient of -2^31 / -1 is 2^31, which does not fit 32 bits. LO keeps
    // the low word 0x80000000, sign-extended. The same division in host int arithmetic would be
    // undefined and can trap.
    c.r6 = ~0ull;
    c.r7 = 1234;
    auto r = run(div, c, memory, false);
    EXPECT_EQ(r.ctx.r2, 0u);                                       // HI of -2^31 / -1
    EXPECT_EQ(r.ctx.r3, runtime::sign_extend(0x80000000u));        // LO of -2^31 / -1
    EXPECT_EQ(r.ctx.r12, 1234u);                                   // HI = dividend
    EXPECT_EQ(r.ctx.r13, ~0ull);                                   // LO = -1 for a non-negative dividend
    c.r7 = runtime::sign_extend(std::uint32_t(-5));
    r = run(div, c, memory, false);
    EXPECT_EQ(r.ctx.r12, runtime::sign_extend(std::uint32_t(-5)));
    EXPECT_EQ(r.ctx.r13, 1u);  // LO = +1 for a negative dividend

    const auto ddiv = module_->function("op_ddiv");
    // The 64-bit counterpart: -2^63 / -1 wraps back to -2^63 with remainder 0. The second division
    // has the negative dividend -2^63 over zero, hence LO = 1 and HI = the dividend.
    c.r5 = 0x8000000000000000ull;
    c.r6 = ~0ull;
    c.r7 = 0x8000000000000000ull;
    r = run(ddiv, c, memory, false);
    EXPECT_EQ(r.ctx.r2, 0u);
    EXPECT_EQ(r.ctx.r3, 0x8000000000000000ull);
    EXPECT_EQ(r.ctx.r12, 0x8000000000000000ull);
    EXPECT_EQ(r.ctx.r13, 1u);

    const auto divu = module_->function("op_divu");
    // The unsigned division by zero gives all ones in LO even though the dividend's top bit is
    // set, unlike the signed case. HI still receives the dividend as a sign-extended word. r5 and
    // r6 are left from the previous case, and their results are not checked.
    c.r7 = runtime::sign_extend(0x90000000u);
    r = run(divu, c, memory, false);
    EXPECT_EQ(r.ctx.r12, runtime::sign_extend(0x90000000u));
    EXPECT_EQ(r.ctx.r13, ~0ull);
}

TEST_F(Snippets, SltiuComparesWithTheSignExtendedImmediate) {
    guest_context c{};
    std::uint8_t memory[64]{};
    // This value tells the two readings of the immediate apart: sign-extended, 0xFFFF is 2^64 - 1
    // and the comparison holds; zero-extended, it would be 65535 and the comparison would fail.
    c.r5 = 0xFFFFFFFFFFFFFFFEull;  // below 0xFFFF...FFFF
    c.r7 = 5;
    const auto r = run(module_->function("op_sltiu"), c, memory, false);
    EXPECT_EQ(r.ctx.r2, 1u);   // sltiu v0, a1, 0xFFFF: a1 < 2^64 - 1
    EXPECT_EQ(r.ctx.r12, 1u);  // 0 < 2^64 - 1
    EXPECT_EQ(r.ctx.r13, 0u);  // 5 < 0 is false
}

TEST_F(Snippets, PartialLoadsAtEveryAlignment) {
    const std::uint32_t words[2] = {0x11223344u, 0x55667788u};
    for (std::uint32_t m = 0; m < 4; m++) {
        guest_context c{};
        c.r4 = runtime::sign_extend(snippet_buffer + m);
        // The repeated fill bytes make it visible which parts of the destination a partial load
        // kept: AA marks the lwl register and BB the lwr register.
        c.r5 = 0xAAAAAAAAAAAAAAAAull;
        c.r6 = 0xBBBBBBBBBBBBBBBBull;
        std::uint8_t memory[64]{};
        std::memcpy(memory, words, 8);  // host-order words: the guest's word layout
        const auto r = run(module_->function("op_partial_loads"), c, memory, false);
        // lwl a1,0(a0): the word's bytes from m on, in the high end.
        const std::uint32_t lwl = std::uint32_t((0x11223344ull << (8 * m)) | (0xAAAAAAAAu & ((1u << (8 * m)) - 1)));
        // At m = 1 the shift drops byte 11 and the lowest register byte survives, giving
        // 0x223344AA; at m = 3 it is 0x44AAAAAA. The merged word is sign-extended at each
        // alignment.
        EXPECT_EQ(r.ctx.r2, runtime::sign_extend(lwl)) << m;
        // lwr a2,0(a0): bytes 0..m in the low end.
        const std::uint32_t shift = 8 * (3 - m);
        // Mask of the low-word bytes that lwr leaves alone. At m = 1 it is 0xFFFF0000, so lwr_low
        // is 0x1122 | 0xBBBB0000 = 0xBBBB1122.
        const std::uint64_t keep = m == 3 ? 0 : (0xFFFFFFFFull << (8 * (m + 1))) & 0xFFFFFFFFull;
        const std::uint64_t lwr_low = (0x11223344ull >> shift) | (0xBBBBBBBBull & keep);
        // With m = 3 the whole word is loaded and sign-extended, which clears the upper half here.
        // For smaller m the register's upper 32 bits are expected to survive, as in
        // 0xBBBBBBBBBBBB1122 at m = 1.
        const std::uint64_t expected_lwr =
            m == 3 ? runtime::sign_extend(0x11223344u) : (0xBBBBBBBB00000000ull | lwr_low);
        EXPECT_EQ(r.ctx.r3, expected_lwr) << m;
    }
}

TEST_F(Snippets, RoundingModesReachConversionsAndTheControlWord) {
    struct Case {
        std::uint32_t fcsr;
        std::int32_t from_2_5, from_minus_2_5;
    };
    // Modes 0 to 3 are nearest-even, toward zero, up and down, and the inputs 2.5 and -2.5
    // together separate them: up gives 3 and -2, down gives 2 and -3. Modes 0 and 1 agree on these
    // inputs. The last row has its low two bits clear and must behave as mode 0.
    const Case cases[] = {{0, 2, -2}, {1, 2, -2}, {2, 3, -2}, {3, 2, -3}, {0xFFFFFFFCu, 2, -2}};
    for (const auto& k : cases) {
        guest_context c{};
        c.r5 = k.fcsr;
        c.f0.fl = 2.5f;
        c.f2.d = -2.5;
        c.f1.fl = 1.0f;
        std::uint8_t memory[64]{};
        const auto r = run(module_->function("op_rounding_modes"), c, memory, false);
        EXPECT_EQ(r.ctx.r2, std::uint64_t(k.fcsr & 3)) << k.fcsr;
        EXPECT_EQ(std::int32_t(r.ctx.f8.u32l), k.from_2_5) << k.fcsr;
        EXPECT_EQ(std::int32_t(r.ctx.f12.u32l), k.from_minus_2_5) << k.fcsr;
        EXPECT_EQ(r.ctx.r3, 0u) << "the mode is restored";
    }
    // run() restores the host's mode itself, so this confirms that the harness leaves the process
    // in the default mode; the snippet's own restoring is checked through r3 above.
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(Snippets, RoundWordRoundsHalfwayCasesToEven) {
    const std::pair<float, std::int32_t> cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-2.5f, -2}, {3.5f, 4}, {2.4f, 2}};
    for (const auto& [in, out] : cases) {
        guest_context c{};
        c.f0.fl = in;
        c.f2.fl = in;
        c.f4.fl = in;
        std::uint8_t memory[64]{};
        const auto r = run(module_->function("op_round_w_s"), c, memory, false);
        EXPECT_EQ(std::int32_t(r.ctx.f8.u32l), out) << in;
        guest_context d{};
        // Widening a float to double is exact, so the halfway inputs are still exactly halfway and
        // the same expected integers apply.
        d.f0.d = in;
        const auto rd = run(module_->function("op_round_w_d"), d, memory, false);
        EXPECT_EQ(std::int32_t(rd.ctx.f8.u32l), out) << in;
    }
}

TEST_F(Snippets, LinkingBranchesCallAndReturn) {
    guest_context c{};
    c.r29 = runtime::sign_extend(0x80300000u);
    c.r5 = 5;
    // The sign of r6 decides the branches: with 1 the two greater-or-equal forms link and call,
    // with -1 below just bltzal does, so the count in r12 drops from 2 to 1.
    c.r6 = 1;
    // A marker for the likely branch's delay slot: if the slot is skipped, 99 is still there at
    // the end.
    c.r14 = 99;
    std::uint8_t memory[64]{};
    auto r = run(module_->function("op_link_branches"), c, memory, false);
    EXPECT_EQ(r.ctx.r12, 2u);  // bgezal and bgezall taken, bltzal not
    EXPECT_EQ(r.ctx.r13, 8u);  // a normal branch's delay slot runs either way
    EXPECT_EQ(r.ctx.r14, 6u);  // the likely branch's slot ran before its call
    EXPECT_EQ(r.ctx.r29, c.r29);
    c.r6 = runtime::sign_extend(0xFFFFFFFFu);
    r = run(module_->function("op_link_branches"), c, memory, false);
    EXPECT_EQ(r.ctx.r12, 1u);
    EXPECT_EQ(r.ctx.r14, 99u) << "a likely branch not taken skips its slot";
}

// What the hooks of a function see and leave in ctx, for a function whose
// registers are all used often enough to stay in host registers: the entry
// hook's writes reach the body, the body's results reach the return hook and
// the return hook's writes are what the caller gets.
std::vector<std::uint64_t> hook_seen;
// One hook function serves both points and tells them apart by slot: 1 at entry, anything else at
// return. The return part records r3 before overwriting it, so hook_seen holds what the body
// computed and not the 7.
void register_hook(std::uint8_t*, guest_context* ctx, std::size_t slot) {
    if (slot == 1) {
        ctx->r5 = 40;
        ctx->r6 = 2;
    } else {
        hook_seen = {ctx->r2, ctx->r3, ctx->r12};
        ctx->r3 = 7;
    }
}

TEST_F(Snippets, HooksSeeRegistersKeptInHostRegisters) {
    auto inputs = live_test::default_inputs();
    inputs.run_hook = register_hook;
    const auto& functions = module_->context.functions;
    const auto addu =
        std::find_if(functions.begin(), functions.end(), [](const auto& f) { return f.name == "op_addu"; });
    ASSERT_NE(addu, functions.end());
    // Hooks are keyed by function index. The index found in module_ is valid for the module built
    // below because both parse the same symbol file.
    const std::size_t index = std::size_t(addu - functions.begin());
    inputs.entry_hooks = {{index, 1}};
    inputs.return_hooks = {{index, 2}};
    LiveModule hooked("live_snippets", inputs);
    guest_context c{};
    // These inputs differ from what the entry hook writes: if the body missed the hook's 40 and 2,
    // v0 would be 3000 instead of 42.
    c.r5 = 1000;
    c.r6 = 2000;
    c.r7 = 5;
    std::uint8_t memory[64]{};
    // hook_seen is global, so it is emptied first; a return hook that did not run then leaves it
    // empty and the comparison fails.
    hook_seen.clear();
    // addu v0,a1,a2; addu v1,a2,a1; addu t4,a1,a1; addu t5,zero,a3
    const auto r = run(hooked.function("op_addu"), c, memory, false);
    // With a1 = 40 and a2 = 2 the three sums are 40 + 2, 2 + 40 and 40 + 40.
    EXPECT_EQ(hook_seen, (std::vector<std::uint64_t>{42, 42, 80}));
    EXPECT_EQ(r.ctx.r2, 42u);
    EXPECT_EQ(r.ctx.r3, 7u) << "the return hook's write stands";
    EXPECT_EQ(r.ctx.r5, 40u);
    EXPECT_EQ(r.ctx.r13, 5u);
}

TEST_F(Snippets, OddRegistersFollowTheRegisterMode) {
    guest_context c{};
    c.r4 = runtime::sign_extend(snippet_buffer);
    c.r5 = 0x12345678;
    c.f1.u32l = 0xAAAA0001;
    c.f2.u64 = 0x00000002BBBBBBBBull;  // high half: f3 in the paired mode
    // f3's own slot holds another value than f2's upper half, so the number read through $f3 shows
    // which storage was used: 2 in paired mode, 0xCCCC0003 in split mode.
    c.f3.u32l = 0xCCCC0003;
    std::uint8_t memory[64]{};
    // mtc1 a1,$f9 then mfc1 v0,$f9; mfc1 v1,$f3.
    auto paired = run(module_->function("op_odd_registers"), c, memory, false);
    EXPECT_EQ(paired.ctx.r2, 0x12345678u);
    EXPECT_EQ(paired.ctx.r3, 2u);
    EXPECT_EQ(std::uint32_t(paired.ctx.f8.u64 >> 32), 0x12345678u) << "paired: f9 is the high half of f8";
    // The same starting context runs again with just the mode changed. mfc1 sign-extends the word
    // it moves, so 0xCCCC0003 arrives as 0xFFFFFFFFCCCC0003.
    auto split = run(module_->function("op_odd_registers"), c, memory, true);
    EXPECT_EQ(split.ctx.r2, 0x12345678u);
    EXPECT_EQ(split.ctx.r3, runtime::sign_extend(0xCCCC0003u));
    EXPECT_EQ(split.ctx.f9.u32l, 0x12345678u) << "FR=1: f9 is its own slot";
}

}  // namespace
