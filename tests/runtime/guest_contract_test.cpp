/*
 * Pins down what translated guest code relies on: byte order in guest memory, argument and result
 * registers, odd floating-point registers, status bits, fault messages and thread entry. Memory
 * tests write with one access size and read with another, which exposes a wrong address rule that
 * a matching pair would hide. Register tests call reset_context before using a record. The thread
 * test depends on the get_function defined here, and its guest functions report back through
 * globals.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "oslayer/run_state.hpp"
#include "runtime/game_registry.hpp"
#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"

using namespace runtime;

namespace {

TEST(GuestMemory, ByteHalfwordAndWordFollowTheAddressRule) {
    test_support::GuestMemory mem;
    std::uint8_t* rdram = mem.rdram();

    // Words are stored in host order, so a guest byte address is flipped with 3 to find its host
    // byte: offset 0 becomes 3, the top byte of a little-endian host word.
    write_u8(rdram, 0x80000000, 0xAB);
    EXPECT_EQ(rdram[3], 0xAB);
    EXPECT_EQ(read_u32(rdram, 0x80000000) >> 24, 0xABu);

    // The halfword at guest offset 2 is the low half of the word and lands in host bytes 0 and 1,
    // low byte first.
    write_u16(rdram, 0x80000002, 0x1234);
    EXPECT_EQ(read_u32(rdram, 0x80000000) & 0xFFFF, 0x1234u);
    EXPECT_EQ(rdram[0], 0x34);
    EXPECT_EQ(rdram[1], 0x12);

    write_u32(rdram, 0x80000010, 0x80000000u);
    EXPECT_EQ(sign_extend(read_u32(rdram, 0x80000010)), 0xFFFFFFFF80000000ull);
    write_u64(rdram, 0x80000020, 0x0102030405060708ull);
    // The high word comes first in guest order, although each word is stored in host order.
    EXPECT_EQ(read_u32(rdram, 0x80000020), 0x01020304u);
    EXPECT_EQ(read_u64(rdram, 0x80000020), 0x0102030405060708ull);
}

TEST(GuestMemory, ByteStreamsAreSwizzledAtEveryAlignment) {
    test_support::GuestMemory mem;
    std::uint8_t* rdram = mem.rdram();
    // 37 is not a multiple of 4, so the copies end in a partial word as well as starting at all
    // four alignments.
    std::vector<std::uint8_t> bytes(37);
    // The largest value is 36 * 7 + 1 = 253, so no byte wraps and all are different; a misplaced
    // byte cannot go unnoticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::uint32_t start = 0x80001000; start < 0x80001004; ++start) {
        copy_to_guest(rdram, start, bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(read_u8(rdram, start + static_cast<std::uint32_t>(i)), bytes[i]) << std::hex << start << " " << i;
        std::vector<std::uint8_t> back(bytes.size());
        copy_from_guest(rdram, start, back);
        EXPECT_EQ(back, bytes);
    }
    // The first word in big-endian order reads as one host word.
    copy_to_guest(rdram, 0x80002000, std::vector<std::uint8_t>{0x80, 0x37, 0x12, 0x40});
    EXPECT_EQ(read_u32(rdram, 0x80002000), 0x80371240u);

    write_guest_string(rdram, 0x80003001, "hello");
    EXPECT_EQ(read_guest_string(rdram, 0x80003001), "hello");
    // The third argument caps the length, cutting the string before its terminator.
    EXPECT_EQ(read_guest_string(rdram, 0x80003001, 3), "hel");
}

TEST(GuestMemory, ReservationServesOnlyTheWindow) {
    test_support::GuestMemory mem;
    // The last byte of the 512 MiB window is writable; the next is reserved.
    write_u8(mem.rdram(), 0x9FFFFFFF, 1);
    EXPECT_EQ(read_u8(mem.rdram(), 0x9FFFFFFF), 1);
    // Flipped with 3, this address becomes host offset 0x20000000, the first byte past the window.
    // EXPECT_DEATH runs the write in a child process, so the fault does not end the test program.
    EXPECT_DEATH(write_u8(mem.rdram(), 0xA0000003, 1), "");
}

TEST(GuestContract, ArgumentsComeFromRegistersThenTheStack) {
    test_support::GuestMemory mem;
    guest_context ctx;
    reset_context(&ctx);
    ctx.r4 = sign_extend(0x80100000);
    ctx.r7 = 7;
    ctx.r29 = sign_extend(0x80200000);
    // Arguments 0 to 3 come from r4 to r7. Later ones are on the stack from sp + 0x10 in steps of
    // four, so argument 4 is here and argument 5 at 0x80200014.
    write_u32(mem.rdram(), 0x80200010, 0xFFFFFFFE);
    write_u32(mem.rdram(), 0x80200014, 42);
    EXPECT_EQ(arg_u32(mem.rdram(), &ctx, 0), 0x80100000u);
    EXPECT_EQ(arg_u32(mem.rdram(), &ctx, 3), 7u);
    EXPECT_EQ(arg_s32(mem.rdram(), &ctx, 4), -2);
    EXPECT_EQ(arg_u32(mem.rdram(), &ctx, 5), 42u);
    set_result(&ctx, 0x80000000u);
    // Results go to r2 sign-extended from 32 bits, as a guest 32-bit load would leave them.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000000ull);
}

TEST(GuestContract, OddSingleRegistersFollowTheFrMode) {
    guest_context ctx;
    reset_context(&ctx);
    fpr_word(&ctx, 1) = 0x3F800000u;
    EXPECT_EQ(ctx.f0.u64 >> 32, 0x3F800000u);  // FR = 0: high word of f0's slot
    EXPECT_EQ(ctx.f1.u64, 0u);

    cop0_status_write(&ctx, COP0_STATUS_FR);
    EXPECT_EQ(ctx.fr_mode, 1);
    EXPECT_EQ(ctx.cop0_status, COP0_STATUS_FR);
    fpr_word(&ctx, 1) = 0x40000000u;
    EXPECT_EQ(ctx.f1.u32l, 0x40000000u);  // FR = 1: low word of f1's own slot
    EXPECT_EQ(ctx.f0.u64 >> 32, 0x3F800000u);  // switching moved nothing

    cop0_status_write(&ctx, COP0_STATUS_FR);  // same value again: no change, no error
    // f_odd is where odd single registers are found: the low word of f1 when FR is 1, the high
    // word of f0 when it is 0. It has to change together with fr_mode.
    EXPECT_EQ(ctx.f_odd, &ctx.f1.u32l);
    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.fr_mode, 0);
    EXPECT_EQ(ctx.f_odd, &ctx.f0.u32l + 1);
    EXPECT_EQ(cop0_status_read(&ctx), 0u);
}

TEST(GuestContract, StatusReadSignExtends) {
    guest_context ctx;
    reset_context(&ctx);
    // Set directly in the field so that the read is tested without going through
    // cop0_status_write.
    ctx.cop0_status = 0x80000000u;
    EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000000ull);
}

TEST(GuestContractDeath, FaultsPrintOneLineAndExitWithStatusOne) {
    // EXPECT_EXIT compares its pattern with standard error, so these checks establish the exit
    // status and leave the printed text to the next test.
    EXPECT_EXIT(switch_error("func_80001234_resident", 0x80001240, 0x80100000), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(do_break(0x80001234), testing::ExitedWithCode(1), "");
    guest_context ctx;
    reset_context(&ctx);
    // FR toggles too, but only the other bits are reported.
    EXPECT_EXIT(cop0_status_write(&ctx, COP0_STATUS_FR | 0x1), testing::ExitedWithCode(1), "");
}

// The fault lines go to standard output; check their exact text in a child.
TEST(GuestContractDeath, FaultTextsOnStandardOutput) {
    struct Case {
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*fault)();
        const char* expected;
    } cases[] = {
        {[] { switch_error("func_80001234_resident", 0x80001240, 0x80100000); },
         "Switch-case out of bounds in func_80001234_resident at 0x80001240 for jump table at 0x80100000\n"},
        {[] { do_break(0x8000ABCD); }, "Encountered break at original vram 0x8000ABCD\n"},
        {[] {
             guest_context ctx;
             reset_context(&ctx);
             // FR changes as well, but the expected text lists 0x00010001 without it.
             cop0_status_write(&ctx, COP0_STATUS_FR | 0x10001);
         },
         "Unhandled status register bits changed: 0x00010001\n"},
    };
    for (const Case& c : cases) {
        test_support::ChildResult r = test_support::run_in_child(c.fault);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.stdout_text, c.expected);
    }
}

TEST(GuestContract, MemSizeIsAlwaysEightMegabytes) {
    guest_context ctx;
    reset_context(&ctx);
    // Guest memory is passed as null because the answer is expected in r2 alone.
    osGetMemSize_hle(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0x800000u);
}

// Thread entry: the registered game's thread-create callback sees sp and a0.
gpr seen_sp, seen_a0, seen_in_entry_a0;
bool callback_ran;
void thread_entry(std::uint8_t*, guest_context* ctx) { seen_in_entry_a0 = ctx->r4; }
// Copies the registers into globals, since the context belongs to the thread run and the test
// cannot look at it afterwards.
void thread_create(std::uint8_t*, guest_context* ctx) {
    callback_ran = true;
    seen_sp = ctx->r29;
    seen_a0 = ctx->r4;
}

}  // namespace

// Needs external linkage, so it sits outside the unnamed namespace. It knows just the one entry
// address used by the thread test and aborts on others, which makes a wrong lookup impossible to
// miss.
extern "C" guest_function* get_function(uint32_t vram) {
    if (vram == 0x80001000u) return thread_entry;
    std::fprintf(stderr, "test get_function: unknown 0x%08X\n", vram);
    std::abort();
}

namespace {

TEST(GuestContract, RunThreadFunctionPreparesAFreshRecord) {
    test_support::GuestMemory mem;
    callback_ran = false;
    // With no started game there is no callback to run, but the entry function must still receive
    // its argument.
    oslayer::detail::set_started_game(std::nullopt);
    run_thread_function(mem.rdram(), sign_extend(0x80001000), sign_extend(0x80400000), 0x55);
    EXPECT_FALSE(callback_ran);
    EXPECT_EQ(seen_in_entry_a0, 0x55u);

    GameEntry entry;
    entry.display_name = "Test game";
    entry.game_id = "thread-test";
    entry.thread_create_callback = thread_create;
    register_game(entry);
    oslayer::detail::set_started_game("thread-test");
    run_thread_function(mem.rdram(), sign_extend(0x80001000), sign_extend(0x80400000), 0x66);
    EXPECT_TRUE(callback_ran);
    // The stack pointer must arrive sign-extended, like any 32-bit address in a guest register.
    EXPECT_EQ(seen_sp, 0xFFFFFFFF80400000ull);
    EXPECT_EQ(seen_a0, 0x66u);
    EXPECT_EQ(seen_in_entry_a0, 0x66u);
    // The started game is process-wide state, so it is cleared again for later tests.
    oslayer::detail::set_started_game(std::nullopt);
}

TEST(GameRegistryDeath, EmptyDisplayNameEndsTheProgram) {
    // display_name stays unset. Unlike the guest faults above, this message is matched on standard
    // error.
    GameEntry entry;
    entry.game_id = "nameless";
    EXPECT_EXIT(register_game(entry), testing::ExitedWithCode(1), "Game display name was not set.");
}

}  // namespace
