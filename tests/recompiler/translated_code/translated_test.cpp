// Guest programs translated to C at build time, run in a guest-memory
// reservation and compared with the same C sources compiled for the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "guest_program.hpp"

// The oracle: the guest sources compiled for the host.
namespace host_basic {
#include "guest/basic.c"
}
namespace host_kernels {
#include "guest/kernels.c"
}
#include "guest/kernel_cases.h"
#include "translated_guests.h"
#include "translated_host_globals.hpp"

extern "C" {
// The three widths in each name are those of the first store, the second store and the load that
// follows. These functions are declared by hand because translated_guests.h covers the basic and
// kernels programs alone.
void memory_order_word_half_word(uint8_t* rdram, guest_context* ctx);
void memory_order_word_byte_word(uint8_t* rdram, guest_context* ctx);
void memory_order_half_word_half(uint8_t* rdram, guest_context* ctx);
void memory_order_half_byte_half(uint8_t* rdram, guest_context* ctx);
void memory_order_byte_word_byte(uint8_t* rdram, guest_context* ctx);
void memory_order_byte_half_byte(uint8_t* rdram, guest_context* ctx);

}

namespace {

using recompiler_test::GuestProgram;

// Both sides run the entry point twice, so the comparison also covers what a second run makes of
// the globals the first one left behind.
TEST(TranslatedCode, RecursionSwitchAndGlobals) {
    GuestProgram program("basic");
    program.call(basic__start, {});
    program.call(basic__start, {});
    host_basic::_start();
    host_basic::_start();
    // A symbol is a guest address and the ints of the array lie 4 bytes apart, so element 3 is
    // read at scratch + 12.
    const std::uint32_t scratch = program.symbol("scratch");
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(std::int32_t(runtime::read_u32(program.rdram(), scratch + 4 * i)), host_basic::scratch[i]) << i;
    }
    EXPECT_EQ(std::int32_t(runtime::read_u32(program.rdram(), program.symbol("counter"))), host_basic::counter);
}

// Inside one translated function a store of one width, a store of another
// width over part of it and a load of the first place: the load sees the
// second store, whatever the two widths.
TEST(TranslatedCode, AStoreOfAnotherWidthIsSeenByTheNextLoad) {
    struct Case {
        const char* name;
        guest_function* function;
        std::int32_t (*expected)(std::uint32_t a, std::uint32_t b);  // big-endian guest layout
    };
    // The lambdas work out the result for big-endian bytes, where byte 0 is the most significant.
    // With the a and b used below, the rows give 0x1122AABB, 0x1122BB44, 0xFFFF8899, 0x33BB, 0xBB
    // and 0xBB. Halfword loads extend the sign, byte loads do not.
    const Case cases[] = {
        {"word, low halfword, word", memory_order_word_half_word,
         [](std::uint32_t a, std::uint32_t b) { return std::int32_t((a & 0xFFFF0000u) | (b & 0xFFFFu)); }},
        {"word, byte 2, word", memory_order_word_byte_word,
         [](std::uint32_t a, std::uint32_t b) { return std::int32_t((a & 0xFFFF00FFu) | (b & 0xFFu) << 8); }},
        {"high halfword, word, high halfword", memory_order_half_word_half,
         [](std::uint32_t, std::uint32_t b) { return std::int32_t(std::int16_t(b >> 16)); }},
        {"high halfword, byte 1, high halfword", memory_order_half_byte_half,
         [](std::uint32_t a, std::uint32_t b) { return std::int32_t(std::int16_t((a & 0xFF00u) | (b & 0xFFu))); }},
        {"byte 3, word, byte 3", memory_order_byte_word_byte,
         [](std::uint32_t, std::uint32_t b) { return std::int32_t(b & 0xFFu); }},
        {"byte 3, low halfword, byte 3", memory_order_byte_half_byte,
         [](std::uint32_t, std::uint32_t b) { return std::int32_t(b & 0xFFu); }},
    };
    GuestProgram program("memory_order");
    // All eight bytes differ, so a stale or misplaced byte shows in the result, and the top bit of
    // 0x8899 makes a lost sign extension visible.
    const std::uint32_t a = 0x11223344u, b = 0x8899AABBu;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(program.call(c.function, {a, b}), c.expected(a, b));
    }
}

// Every kernel result is compared with the host build of the same source and
// with the guest object code run under qemu-mips, in the oracle's order.
void run_kernels(GuestProgram& p, const Kernels& k) {
    std::ifstream oracle_file(GUEST_DIR "/kernels_oracle.txt");
    // Leaves this function at once when the file cannot be opened, since every later check needs a
    // value from it.
    ASSERT_TRUE(oracle_file);
    std::vector<std::uint64_t> oracle;
    // One hexadecimal number per line, in the order of the checks below; a line that does not
    // start with a number makes stoull throw.
    for (std::string line; std::getline(oracle_file, line);) oracle.push_back(std::stoull(line, nullptr, 16));
    std::size_t next = 0;
    // Takes the next oracle value by position alone, so adding, dropping or reordering a call
    // below shifts every comparison after it. When the oracle runs out, the ASSERT leaves just
    // this lambda and the remaining kernels still run against the host.
    auto check = [&](std::uint64_t translated, std::uint64_t host, const std::string& what) {
        EXPECT_EQ(translated, host) << what;
        ASSERT_LT(next, oracle.size());
        EXPECT_EQ(translated, oracle[next++]) << what << " (qemu-mips)";
    };
    // Cuts to 32 bits before widening, so a result of -1 is 0xFFFFFFFF on both sides whatever the
    // signedness of its type.
    auto u32 = [](auto v) { return std::uint64_t(std::uint32_t(v)); };

    for (const auto& c : division_cases) {
        const std::string what = std::to_string(c[0]) + " / " + std::to_string(c[1]);
        check(u32(p.call(k.divide, {std::uint32_t(c[0]), std::uint32_t(c[1])})),
              u32(host_kernels::divide(c[0], c[1])), "divide " + what);
        check(u32(p.call(k.divide_unsigned, {std::uint32_t(c[0]), std::uint32_t(c[1])})),
              u32(host_kernels::divide_unsigned(std::uint32_t(c[0]), std::uint32_t(c[1]))), "divide_unsigned " + what);
    }
    for (std::uint64_t a : wide_cases) {
        for (std::uint64_t b : wide_cases) {
            // A 64-bit argument takes two argument words, the high one first: 0x0000000100000002
            // is passed as 1, 2.
            check(p.call64(k.multiply64,
                           {std::uint32_t(a >> 32), std::uint32_t(a), std::uint32_t(b >> 32), std::uint32_t(b)}),
                  host_kernels::multiply64(a, b), "multiply64");
        }
        for (int s : shift_cases) {
            check(p.call64(k.shift64, {std::uint32_t(a >> 32), std::uint32_t(a), std::uint32_t(s)}),
                  std::uint64_t(host_kernels::shift64(std::int64_t(a), s)), "shift64 by " + std::to_string(s));
        }
    }
    for (int n : math_cases) {
        check(u32(p.call(k.single_math, {std::uint32_t(n)})), u32(host_kernels::single_math(n)),
              "single_math " + std::to_string(n));
        check(u32(p.call(k.double_math, {std::uint32_t(n)})), u32(host_kernels::double_math(n)),
              "double_math " + std::to_string(n));
    }
    const std::uint32_t buffer = p.symbol("buffer");
    for (int offset = 0; offset < 8; offset++) {
        // Stores of earlier calls would overlap in an order-dependent way.
        std::memset(host_kernels::buffer, 0, sizeof(host_kernels::buffer));
        for (std::uint32_t i = 0; i < 32; i += 4) runtime::write_u32(p.rdram(), buffer + i, 0);
        // A different value for each offset, from 0x89ABCDEF up to 0x89ABCDF6, so a result left
        // from the previous round does not match.
        const std::int32_t value = std::int32_t(0x89ABCDEFu) + offset;
        check(u32(p.call(k.unaligned, {std::uint32_t(offset), std::uint32_t(value)})),
              u32(host_kernels::unaligned(offset, value)), "unaligned at " + std::to_string(offset));
        // Takes no value of its own, so it has to follow the store at the same offset, before the
        // next round clears the buffers.
        check(u32(p.call(k.load_back, {std::uint32_t(offset)})), u32(host_kernels::load_back(offset)),
              "load_back at " + std::to_string(offset));
    }
    for (int seed : seed_cases) {
        check(u32(p.call(k.interpret, {std::uint32_t(seed), 200})), u32(host_kernels::interpret(seed, 200)),
              "interpret " + std::to_string(seed));
    }
    // Catches oracle lines that no check consumed, as when a case is removed from the tables but
    // not from the file.
    EXPECT_EQ(next, oracle.size());
}

TEST(TranslatedCode, KernelsMatchTheHostAndTheProcessor) {
    GuestProgram program("kernels");
    run_kernels(program, KERNELS(kernels_));
}

// The load address given here has to equal the entry in moved_section_addresses, from which the
// translated code takes its section address.
TEST(TranslatedCode, RelocatedKernelsRunAwayFromTheirLinkAddress) {
    GuestProgram program("kernels_moved", moved_load_address);
    run_kernels(program, KERNELS(kernels_moved_));
}

}  // namespace
