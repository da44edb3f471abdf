// The live generator driven directly: frames, labels, branch blocks,
// switches and their range check, every call kind, retargeting, shims,
// failures that make `finish` refuse the module, and the host support
// functions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfenv>

#include "live/live_support.hpp"
#include "recompiler/operations.hpp"

namespace {

using recompiler::BinaryOp;
using recompiler::BinaryOpType;
using recompiler::ConditionalBranchOp;
using recompiler::Context;
using recompiler::InstructionContext;
using recompiler::LiveGenerator;
using recompiler::LiveGeneratorInputs;
using recompiler::Operand;
using recompiler::UnaryOpType;

// Shared by the emit calls that take a Context. These tests describe their functions, tables and
// symbols through the other arguments, so a default-built one is enough.
const Context empty_context;

// r<rt> = r<rs> + imm
void add_imm(const LiveGenerator& g, int rt, int rs, std::int16_t imm) {
    // Passing 0 as rs makes this a load of a constant, since guest register 0 reads as zero; the
    // branch and switch tests use that to mark the path taken.
    InstructionContext c;
    c.rt = rt;
    c.rs = rs;
    // The field is unsigned, but the ImmS16 operand extends its sign again: -100 is stored as
    // 0xFF9C and still subtracts 100.
    c.imm16 = std::uint16_t(imm);
    g.process_binary_op(BinaryOp{BinaryOpType::Add32, Operand::Rt,
                                 {{UnaryOpType::None, UnaryOpType::None}, {Operand::Rs, Operand::ImmS16}}, false,
                                 false},
                        c);
}

// Describes a comparison of Rs with b; the register numbers come from the InstructionContext
// passed beside it. ta converts the first operand before the comparison, which matters for
// ordering but not for a test of equality.
ConditionalBranchOp branch(BinaryOpType comparison, Operand b, UnaryOpType ta = UnaryOpType::None) {
    return ConditionalBranchOp{comparison, {{ta, UnaryOpType::None}, {Operand::Rs, b}}, false, false};
}

// Memory and a zeroed register context for running generated code. The context is kept between
// calls, so a second run starts from the registers the first one left; tests that need fresh
// registers build a new GuestRun.
struct GuestRun {
    test_support::GuestMemory memory;
    guest_context ctx{};
    void operator()(guest_function* f) { f(memory.rdram(), &ctx); }
};

// f0 calls f1 before f1 has been emitted, and f1 calls back to code that already exists, so both
// directions of binding are covered. f1 adds 100 and takes it off again, leaving r2 as it was.
// Hence r2 grows by one per entry to f0, and the tenth entry finds 10 < 10 false, sets r3 to 0 and
// lets the whole chain return.
TEST(LiveGenerator, FunctionsCallEachOtherDirectlyInBothDirections) {
    LiveGenerator g(2, live_test::default_inputs());
    // f0: r2 += 1; if r2 < 10 call f1. f1: r2 += 100; call f0.
    g.emit_function_start("f0", 0);
    add_imm(g, 2, 2, 1);
    g.emit_label("loop");
    {
        InstructionContext k;
        k.rt = 3;
        k.rs = 2;
        k.imm16 = 10;
        g.process_binary_op(BinaryOp{BinaryOpType::Less, Operand::Rt,
                                     {{UnaryOpType::ToS64, UnaryOpType::None}, {Operand::Rs, Operand::ImmS16}},
                                     false, false},
                            k);
        InstructionContext b;
        b.rs = 3;
        // What is emitted between the condition and emit_branch_close runs when the comparison
        // holds, here when r3 is not zero.
        g.emit_branch_condition(branch(BinaryOpType::NotEqual, Operand::Zero), b);
        g.emit_function_call(empty_context, 1);
        g.emit_branch_close();
    }
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    g.emit_function_start("f1", 1);
    add_imm(g, 2, 2, 100);
    add_imm(g, 2, 2, -100);
    g.emit_function_call(empty_context, 0);
    g.emit_return(empty_context, 1);
    g.emit_function_end();
    auto out = g.finish();
    ASSERT_TRUE(out.good);
    ASSERT_EQ(out.functions.size(), 2u);
    GuestRun run;
    run(out.functions[0]);
    EXPECT_EQ(run.ctx.r2, 10u);
    EXPECT_EQ(run.ctx.r3, 0u);
    EXPECT_GT(out.code_size, 0u);
}

// f0 has no emit_return, so emit_function_end has to supply the way out. If execution ran on into
// f1, r2 would be 1003 instead of 3.
TEST(LiveGenerator, ABodyThatRunsOffItsEndReturns) {
    LiveGenerator g(2, live_test::default_inputs());
    g.emit_function_start("f0", 0);
    add_imm(g, 2, 2, 3);
    g.emit_function_end();
    g.emit_function_start("f1", 1);
    add_imm(g, 2, 2, 1000);
    g.emit_return(empty_context, 1);
    g.emit_function_end();
    auto out = g.finish();
    ASSERT_TRUE(out.good);
    GuestRun run;
    run(out.functions[0]);
    EXPECT_EQ(run.ctx.r2, 3u);
}

// Index 1 is within the two functions the generator was built for, but no emit_function_start
// gives it a body. The call has nothing to bind to, and the refused module carries neither code
// nor function pointers.
TEST(LiveGenerator, ACallToAFunctionNeverStartedFailsTheModule) {
    LiveGenerator g(2, live_test::default_inputs());
    g.emit_function_start("f0", 0);
    g.emit_function_call(empty_context, 1);
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    const auto out = g.finish();
    EXPECT_FALSE(out.good);
    EXPECT_EQ(out.code, nullptr);
    EXPECT_TRUE(out.functions.empty());
}

// Every wrong jump leaves its own trace in r2: 1000 if the forward goto falls through, 50 if the
// second "forward" label wins or the goto to "end" fails, 10000 if "loop" binds to its later
// label. The right path adds 1 once, and r3 runs 3, 2, 1, 0 before the return inside the branch
// block.
TEST(LiveGenerator, GotosBindToTheFirstLabelOfTheirName) {
    LiveGenerator g(1, live_test::default_inputs());
    g.emit_function_start("f", 0);
    g.emit_goto("forward");  // bound when the label comes
    add_imm(g, 2, 2, 1000);
    g.emit_label("forward");
    add_imm(g, 2, 2, 1);
    g.emit_goto("end");
    g.emit_label("forward");  // a second label of the name: ignored
    add_imm(g, 2, 2, 50);
    g.emit_label("end");
    // r3 counts down from 3 through a backward goto to the first "loop".
    g.emit_label("loop");
    add_imm(g, 3, 3, -1);
    InstructionContext b;
    b.rs = 3;
    g.emit_branch_condition(branch(BinaryOpType::Equal, Operand::Zero), b);
    g.emit_return(empty_context, 0);
    g.emit_branch_close();
    g.emit_goto("loop");
    g.emit_label("loop");
    add_imm(g, 2, 2, 10000);
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    auto out = g.finish();
    ASSERT_TRUE(out.good);
    GuestRun run;
    run.ctx.r3 = 3;
    run(out.functions[0]);
    EXPECT_EQ(run.ctx.r2, 1u);
    EXPECT_EQ(run.ctx.r3, 0u);
}

// A goto may precede its label, so the missing one cannot be reported at the goto itself. The
// error is expected once the function has ended, before finish is called.
TEST(LiveGenerator, AGotoWithoutItsLabelFailsTheModule) {
    LiveGenerator g(1, live_test::default_inputs());
    g.emit_function_start("f", 0);
    g.emit_goto("nowhere");
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    EXPECT_TRUE(g.has_errored());
    EXPECT_FALSE(g.finish().good);
}

// Branch blocks may not be nested or closed without being opened. Both mistakes set the error flag
// at once, yet the generator must still accept the remaining emit calls, and finish then refuses
// the module.
TEST(LiveGenerator, BranchBlocksMustNestCorrectly) {
    {
        LiveGenerator g(1, live_test::default_inputs());
        g.emit_function_start("f", 0);
        InstructionContext b;
        b.rs = 1;
        g.emit_branch_condition(branch(BinaryOpType::Equal, Operand::Zero), b);
        g.emit_branch_condition(branch(BinaryOpType::Equal, Operand::Zero), b);
        EXPECT_TRUE(g.has_errored());
        g.emit_branch_close();
        g.emit_return(empty_context, 0);
        g.emit_function_end();
        EXPECT_FALSE(g.finish().good);
    }
    {
        LiveGenerator g(1, live_test::default_inputs());
        g.emit_function_start("f", 0);
        g.emit_branch_close();
        EXPECT_TRUE(g.has_errored());
        g.emit_return(empty_context, 0);
        g.emit_function_end();
        EXPECT_FALSE(g.finish().good);
    }
    {
        LiveGenerator g(1, live_test::default_inputs());
        g.emit_function_start("f", 0);
        InstructionContext b;
        b.rs = 1;
        // A floating word view cannot be compared; nor a relocated instruction.
        g.emit_branch_condition(
            ConditionalBranchOp{BinaryOpType::Equal, {{UnaryOpType::None, UnaryOpType::None}, {Operand::FsU32L, Operand::Zero}}, false, false},
            b);
        EXPECT_TRUE(g.has_errored());
    }
}

// The same bits are compared with and without ToS64: ~0 is -1 as a signed value and so less than
// 1, but the largest value when unsigned. The equal pairs check the boundary, where GreaterEq
// holds and Greater does not.
TEST(LiveGenerator, BranchComparisonsFollowTheirSignedness) {
    struct Case {
        BinaryOpType op;
        UnaryOpType ta;
        std::uint64_t a, b;
        bool taken;
    };
    const Case cases[] = {
        {BinaryOpType::Less, UnaryOpType::ToS64, ~0ull, 1, true},
        {BinaryOpType::Less, UnaryOpType::None, ~0ull, 1, false},
        {BinaryOpType::GreaterEq, UnaryOpType::ToS64, 0, 0, true},
        {BinaryOpType::Greater, UnaryOpType::ToS64, 0, 0, false},
        {BinaryOpType::LessEq, UnaryOpType::ToS64, 0x8000000000000000ull, 0, true},
        {BinaryOpType::Equal, UnaryOpType::None, 5, 5, true},
        {BinaryOpType::NotEqual, UnaryOpType::None, 5, 5, false},
    };
    for (const auto& k : cases) {
        LiveGenerator g(1, live_test::default_inputs());
        g.emit_function_start("f", 0);
        InstructionContext b;
        b.rs = 4;
        b.rt = 5;
        g.emit_branch_condition(
            ConditionalBranchOp{k.op, {{k.ta, UnaryOpType::None}, {Operand::Rs, Operand::Rt}}, false, false}, b);
        // Inside the block, so r2 becomes 1 if the branch is taken and otherwise keeps the zero of
        // a new context.
        add_imm(g, 2, 0, 1);
        g.emit_branch_close();
        g.emit_return(empty_context, 0);
        g.emit_function_end();
        auto out = g.finish();
        ASSERT_TRUE(out.good);
        GuestRun run;
        run.ctx.r4 = k.a;
        run.ctx.r5 = k.b;
        run(out.functions[0]);
        EXPECT_EQ(run.ctx.r2, k.taken ? 1u : 0u) << int(k.op) << " " << k.a << " " << k.b;
    }
}

// A bare name carries no function index, section or address for the generator to bind the call to,
// so the module is refused.
TEST(LiveGenerator, NamedCallsCannotBeExpressed) {
    LiveGenerator g(1, live_test::default_inputs());
    g.emit_function_start("f", 0);
    g.emit_named_function_call("anything");
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    EXPECT_FALSE(g.finish().good);
}

// Guest register 0 stays zero, so a result meant for it must be dropped. The test builds the same
// function with and without such operations and compares code sizes, which would differ if even
// one instruction were emitted for them.
TEST(LiveGenerator, ReadsIntoRegisterZeroEmitNothing) {
    const auto size_with = [](bool reads) {
        LiveGenerator g(1, live_test::default_inputs());
        g.emit_function_start("f", 0);
        if (reads) {
            g.emit_cop0_status_read(0);
            g.emit_cop1_cs_read(0);
            InstructionContext c;
            c.rd = 0;
            g.process_binary_op(BinaryOp{BinaryOpType::Or64, Operand::Rd,
                                         {{UnaryOpType::None, UnaryOpType::None}, {Operand::Rs, Operand::Rt}}, false,
                                         false},
                                c);
        }
        g.emit_return(empty_context, 0);
        g.emit_function_end();
        auto out = g.finish();
        EXPECT_TRUE(out.good);
        return out.code_size;
    };
    EXPECT_EQ(size_with(true), size_with(false));
}

// Global because a guest function is a plain pointer and cannot carry state of its own. Tests that
// count calls set it to zero before running.
int import_calls = 0;
void counting_import(std::uint8_t*, guest_context* ctx) {
    import_calls++;
    ctx->r2 += 7;
}
void other_import(std::uint8_t*, guest_context* ctx) { ctx->r3 += 1; }

// Three calls share import 4, while the fourth goes to section 2 at offset 0x120 and is recorded
// as a reference jump. The targets are unknown during generation, so the output keeps the place of
// each call for patching once the code is finished.
TEST(LiveGenerator, ImportsAndReferenceCallsAreRetargetedAfterFinish) {
    LiveGenerator g(1, live_test::default_inputs());
    g.emit_function_start("f", 0);
    for (int i = 0; i < 3; i++) g.emit_function_call_reference_symbol(empty_context, recompiler::SectionImport, 4, 0);
    g.emit_function_call_reference_symbol(empty_context, 2, 9, 0x120);
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    auto out = g.finish();
    ASSERT_TRUE(out.good);
    EXPECT_EQ(out.import_jumps.count(4), 3u);
    ASSERT_EQ(out.num_reference_symbol_jumps(), 1u);
    EXPECT_EQ(out.get_reference_symbol_jump_details(0).section_index, 2u);
    EXPECT_EQ(out.get_reference_symbol_jump_details(0).section_offset, 0x120u);
    // A recorded call address is a place to be patched, so it has to lie inside this module's
    // code; the end address is exclusive.
    for (const auto& [index, call] : out.import_jumps) {
        EXPECT_GE(reinterpret_cast<std::uintptr_t>(call.call_address), reinterpret_cast<std::uintptr_t>(out.code));
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(call.call_address),
                  reinterpret_cast<std::uintptr_t>(out.code) + out.code_size);
    }
    // One request redirects all three call sites of import 4, which is why r2 ends at 3 * 7 = 21.
    // The reference jump is set separately by its position in the recorded list.
    out.populate_import_symbol_jumps(4, counting_import);
    out.populate_import_symbol_jumps(5, other_import);  // no call sites: nothing changes
    out.set_reference_symbol_jump(0, other_import);
    import_calls = 0;
    GuestRun run;
    run(out.functions[0]);
    EXPECT_EQ(import_calls, 3);
    EXPECT_EQ(run.ctx.r2, 21u);
    EXPECT_EQ(run.ctx.r3, 1u);
    // Retargeting again takes effect for the next run.
    out.populate_import_symbol_jumps(4, other_import);
    // The context is carried over, so r3 goes from 1 to 5: three calls through import 4 and one
    // through the reference jump add 1 each. An unchanged import_calls shows that the old target
    // is no longer reached.
    run(out.functions[0]);
    EXPECT_EQ(import_calls, 3);
    EXPECT_EQ(run.ctx.r3, 5u);
}

// A call never retargeted ends the program through the runtime's fatal path:
// the message on standard output, status 1 and no exit handlers or static
// destructors, since other threads may still be running guest code.
TEST(LiveGeneratorDeath, ACallNeverRetargetedReportsInsteadOfJumpingAnywhere) {
    struct Case {
        std::uint16_t section;
        std::size_t symbol;
        std::uint32_t offset;
        const char* message;
    };
    // An import is reported by its symbol index, any other reference by its section and offset, so
    // each message identifies the link that was left out.
    const Case cases[] = {
        {recompiler::SectionImport, 6, 0, "Live-generated code called import 6, which was never linked\n"},
        {3, 0, 0x40, "Live-generated code called section 3 offset 0x00000040, which was never linked\n"},
    };
    for (const Case& c : cases) {
        LiveGenerator g(1, live_test::default_inputs());
        g.emit_function_start("f", 0);
        g.emit_function_call_reference_symbol(empty_context, c.section, c.symbol, c.offset);
        g.emit_return(empty_context, 0);
        g.emit_function_end();
        auto out = g.finish();
        ASSERT_TRUE(out.good);
        GuestRun run;
        // The death test reads standard error: standard output goes there and
        // standard error itself is dropped. An exit handler would change the status.
        const auto run_reporting = [&] {
            // Must come before the freopen: standard output has to take over the stream the death
            // test captures while standard error still refers to it. The other way round, the
            // message would end up in /dev/null.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::freopen("/dev/null", "w", stderr);
            std::atexit([] { std::_Exit(3); });
            run(out.functions[0]);
        };
        // The statement runs in a child process, so the redirected streams and the registered exit
        // handler do not affect the test process or the next case. Status 1 rather than 3 shows
        // that the handler was skipped.
        EXPECT_EXIT(run_reporting(), ::testing::ExitedWithCode(1), c.message) << c.message;
    }
}

// Answers one address with the counting function and any other with other_import, so the two
// counters tell which addresses were looked up.
guest_function* lookup_target(std::uint32_t vram) {
    return vram == 0x80001234u ? counting_import : other_import;
}

// The constant address and the one in r9 both resolve to counting_import, giving two counted
// calls. Register 0 holds address 0, which resolves to other_import and adds 1 to r3.
TEST(LiveGenerator, LookupCallsGoThroughGetFunction) {
    auto inputs = live_test::default_inputs();
    inputs.get_function = lookup_target;
    LiveGenerator g(1, inputs);
    g.emit_function_start("f", 0);
    g.emit_function_call_lookup(0x80001234u);
    g.emit_function_call_by_register(9);
    g.emit_function_call_by_register(0);
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    auto out = g.finish();
    ASSERT_TRUE(out.good);
    import_calls = 0;
    GuestRun run;
    // Guest registers hold 32-bit addresses sign-extended to 64 bits, while get_function takes 32
    // bits; the match in lookup_target depends on the upper half being dropped.
    run.ctx.r9 = runtime::sign_extend(0x80001234u);
    run(out.functions[0]);
    EXPECT_EQ(import_calls, 2);
    EXPECT_EQ(run.ctx.r3, 1u);
}

// Runtime functions with recorded arguments.
struct Recorded {
    std::vector<std::string> calls;
} recorded;
// Uses r2 as a clock: the test sets it to 1 just before the return, so an entry hook must see zero
// and a return hook a nonzero value. A null memory pointer adds text that makes the comparison
// with the expected list fail.
void rec_hook(std::uint8_t* rdram, guest_context* ctx, std::size_t slot) {
    recorded.calls.push_back("hook " + std::to_string(slot) + (ctx->r2 ? " after" : " before") +
                             (rdram ? "" : " no rdram"));
}
void rec_event(std::uint8_t*, guest_context*, std::uint32_t index) {
    recorded.calls.push_back("event " + std::to_string(index));
}
void rec_syscall(std::uint8_t*, guest_context*, std::uint32_t vram) {
    recorded.calls.push_back("syscall " + std::to_string(vram));
}
void rec_pause(std::uint8_t*) { recorded.calls.push_back("pause"); }
// Stands in for the status register, so a write by generated code can be seen by a later read. The
// value is kept in 32 bits and sign-extended on reading, as a guest register expects.
std::uint32_t status = 0x34000000;
void rec_status_write(guest_context*, std::uint32_t value) { status = value; }
std::uint64_t rec_status_read(guest_context*) { return runtime::sign_extend(status); }

TEST(LiveGenerator, HooksEventsSyscallsAndStatusReachTheRuntime) {
    auto inputs = live_test::default_inputs();
    inputs.run_hook = rec_hook;
    // Each pair is a function index and the slot number handed to run_hook, so function 0 reports
    // slot 3 on entry and slot 4 on return.
    inputs.entry_hooks = {{0, 3}};
    inputs.return_hooks = {{0, 4}};
    inputs.trigger_event = rec_event;
    // Added to the index given to emit_trigger_event: 100 + 5 reaches the handler as event 105.
    inputs.base_event_index = 100;
    inputs.syscall_handler = rec_syscall;
    inputs.pause_self = rec_pause;
    inputs.cop0_status_write = rec_status_write;
    inputs.cop0_status_read = rec_status_read;
    LiveGenerator g(1, inputs);
    g.emit_function_start("f", 0);
    g.emit_trigger_event(5);
    g.emit_syscall(0x80000440u);
    g.emit_pause_self();
    g.emit_cop0_status_write(6);
    g.emit_cop0_status_read(7);
    // Has to stay directly before the return, since rec_hook tells "before" from "after" by r2.
    add_imm(g, 2, 0, 1);
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    auto out = g.finish();
    ASSERT_TRUE(out.good);
    recorded.calls.clear();
    GuestRun run;
    // The top bit is set on purpose: r7 must come back with its upper half filled with ones, which
    // a zero-extended read would not give.
    run.ctx.r6 = runtime::sign_extend(0xA4000000u);
    run(out.functions[0]);
    const std::vector<std::string> expected = {"hook 3 before", "event 105", "syscall " + std::to_string(0x80000440u),
                                               "pause", "hook 4 after"};
    EXPECT_EQ(recorded.calls, expected);
    EXPECT_EQ(status, 0xA4000000u);
    EXPECT_EQ(run.ctx.r7, runtime::sign_extend(0xA4000000u));
}

// The default inputs set no syscall_handler, so the error arises while the call is being emitted
// rather than when the code runs. The message takes the function name from emit_function_start and
// the address from emit_syscall.
TEST(LiveGenerator, ASyscallWithoutAHandlerFailsAtRecompilation) {
    recompiler::DiagnosticsCollector messages;
    auto inputs = live_test::default_inputs();
    inputs.diagnostics = messages.sink();
    LiveGenerator g(1, inputs);
    g.emit_function_start("uses_syscall", 0);
    // The message goes to the caller's sink; nothing is printed.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    g.emit_syscall(0x80000500u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(messages.text(),
              "syscall at 0x80000500 in uses_syscall cannot be recompiled: no system call handler is set\n");
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    EXPECT_FALSE(g.finish().good);
}

// A switch over a three-entry table at a fixed address; r4 holds the entry's guest address.
recompiler::LiveGeneratorOutput switch_module() {
    LiveGenerator g(1, live_test::default_inputs());
    recompiler::JumpTable table;
    table.vram = 0x80002000u;
    table.jr_vram = 0x80000480u;
    table.entries = {0x80000410u, 0x80000420u, 0x80000410u};
    g.emit_function_start("dispatch", 0);
    // r4 holds the address of a table entry, not an index: 0x80002004 is 4 bytes into the table,
    // so it selects entry 1 and the label L_80000420. The labels come later and are found by name,
    // "L_" followed by the entry's address in hexadecimal. Entries 0 and 2 share one label.
    g.emit_switch(empty_context, table, 4);
    g.emit_label("L_80000410");
    add_imm(g, 2, 0, 11);
    g.emit_return(empty_context, 0);
    g.emit_label("L_80000420");
    add_imm(g, 2, 0, 22);
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    return g.finish();
}

TEST(LiveGenerator, SwitchesJumpThroughNativeTables) {
    auto out = switch_module();
    ASSERT_TRUE(out.good);
    // The output keeps the native jump table and a copy of the function's name, because both are
    // needed when the code runs: the table for the jump, the name for the out-of-bounds message.
    ASSERT_EQ(out.jump_tables.size(), 1u);
    ASSERT_EQ(out.name_copies.size(), 1u);
    EXPECT_STREQ(out.name_copies[0].get(), "dispatch");
    const std::int32_t results[] = {11, 22, 11};
    for (int i = 0; i < 3; i++) {
        GuestRun run;
        run.ctx.r4 = runtime::sign_extend(0x80002000u + 4 * i);
        run(out.functions[0]);
        EXPECT_EQ(run.ctx.r2, std::uint64_t(results[i])) << i;
    }
}

TEST(LiveGeneratorDeath, ASwitchIndexOnePastTheEndReachesSwitchError) {
    auto out = switch_module();
    ASSERT_TRUE(out.good);
    GuestRun run;
    // Three entries of 4 bytes end at offset 12, so this is the first address past the table and
    // tests the exact limit of the range check.
    run.ctx.r4 = runtime::sign_extend(0x80002000u + 12);
    // switch_error reports on standard output; the death test reads standard error.
    const auto run_reporting = [&] {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        run(out.functions[0]);
    };
    EXPECT_EXIT(run_reporting(), ::testing::ExitedWithCode(1),
                "Switch-case out of bounds in dispatch at 0x80000480 for jump table at 0x80002000");
    // Below the table is out of range too (the check is unsigned).
    run.ctx.r4 = runtime::sign_extend(0x80002000u - 4);
    // The offset is now -4, which a signed comparison with the table size would let through; taken
    // as unsigned it is far above 12 and is caught by the same check.
    EXPECT_EXIT(run_reporting(), ::testing::ExitedWithCode(1), "Switch-case out of bounds");
}

// The table names 0x80000430, but no label L_80000430 is emitted. One unresolved entry is enough
// to refuse the module, even though the other entry has its label.
TEST(LiveGenerator, ASwitchCaseWithoutItsLabelFailsTheModule) {
    LiveGenerator g(1, live_test::default_inputs());
    recompiler::JumpTable table;
    table.vram = 0x80002000u;
    table.entries = {0x80000410u, 0x80000430u};
    g.emit_function_start("f", 0);
    g.emit_switch(empty_context, table, 4);
    g.emit_label("L_80000410");
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    EXPECT_FALSE(g.finish().good);
}

TEST(LiveGenerator, RelocatedImmediatesReadTheSectionAddressWhenTheCodeRuns) {
    // The generated code reads this array each time it runs, so the array must outlive the runs
    // and not just the generation.
    std::int32_t sections[2] = {0, std::int32_t(0x80128000u)};
    auto inputs = live_test::default_inputs();
    inputs.local_section_addresses = sections;
    LiveGenerator g(1, inputs);
    g.emit_function_start("f", 0);
    InstructionContext hi;
    hi.rt = 2;
    hi.reloc_type = 5;
    hi.reloc_section_index = 1;
    hi.reloc_target_section_offset = 0x10;
    g.process_unary_op(recompiler::UnaryOp{UnaryOpType::Lui, Operand::Rt, Operand::ImmU16, false, false}, hi);
    // The pair shares section and offset, so both halves are computed from the same address. The
    // low half is added as a signed number: for 0x80128010 it is 0x8010, which counts as -0x7FF0,
    // so the upper half has to be 0x8013 rather than 0x8012 for the sum to come out right.
    InstructionContext lo = hi;
    lo.rs = 2;
    lo.reloc_type = 6;
    g.process_binary_op(BinaryOp{BinaryOpType::Add32, Operand::Rt,
                                 {{UnaryOpType::None, UnaryOpType::None}, {Operand::Rs, Operand::ImmS16}}, false,
                                 false},
                        lo);
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    auto out = g.finish();
    ASSERT_TRUE(out.good);
    GuestRun run;
    run(out.functions[0]);
    EXPECT_EQ(run.ctx.r2, runtime::sign_extend(0x80128010u));
    sections[1] = std::int32_t(0x8034F000u);  // bit 15 of the low half set
    // No new module is generated: the same code must pick up the changed array entry, which it
    // could not do if the address had been fixed in its instructions.
    run(out.functions[0]);
    EXPECT_EQ(run.ctx.r2, runtime::sign_extend(0x8034F010u));
}

TEST(LiveGenerator, UnsupportedRelocationsAndOperandsFail) {
    // Looks at the error flag straight after the one operation, without ending the function or
    // calling finish, so a failure can come from nothing else.
    const auto fails = [](auto emit) {
        LiveGenerator g(1, live_test::default_inputs());
        g.emit_function_start("f", 0);
        emit(g);
        return g.has_errored();
    };
    EXPECT_TRUE(fails([](LiveGenerator& g) {
        InstructionContext c;
        c.rt = 1;
        c.reloc_type = 6;  // LO16 on an and
        g.process_binary_op(BinaryOp{BinaryOpType::And64, Operand::Rt,
                                     {{UnaryOpType::None, UnaryOpType::None}, {Operand::Rs, Operand::ImmU16}}, false,
                                     false},
                            c);
    }));
    // True yields no value that could be stored in a register, so it is refused as a binary
    // operation.
    EXPECT_TRUE(fails([](LiveGenerator& g) {
        InstructionContext c;
        c.rt = 1;
        g.process_binary_op(BinaryOp{BinaryOpType::True, Operand::Rt,
                                     {{UnaryOpType::None, UnaryOpType::None}, {Operand::Rs, Operand::Rt}}, false,
                                     false},
                            c);
    }));
    // Mask5 is refused as an operation of its own with a register destination.
    EXPECT_TRUE(fails([](LiveGenerator& g) {
        InstructionContext c;
        c.rt = 1;
        g.process_unary_op(recompiler::UnaryOp{UnaryOpType::Mask5, Operand::Rt, Operand::Rs, false, false}, c);
    }));
    // A plain move between floating word views is refused as well, although both operands are set.
    EXPECT_TRUE(fails([](LiveGenerator& g) {
        InstructionContext c;
        c.fd = 1;
        c.fs = 2;
        g.process_unary_op(recompiler::UnaryOp{UnaryOpType::None, Operand::FdU32L, Operand::FsU32L, false, false}, c);
    }));
    // The counterpart to the failures above: an operation whose result is dropped because it goes
    // to register 0 is valid and must not set the error flag.
    EXPECT_FALSE(fails([](LiveGenerator& g) {
        InstructionContext c;  // or into r0
        g.process_binary_op(BinaryOp{BinaryOpType::Or64, Operand::Rd,
                                     {{UnaryOpType::None, UnaryOpType::None}, {Operand::Rs, Operand::Rt}}, false,
                                     false},
                            c);
    }));
}

// Finds the mapping that contains the generated code in the process's own memory map and expects
// it to be readable and executable but not writable. The end of a mapping is exclusive, and perms
// has room for the four flags and the terminator.
TEST(LiveGenerator, CodeIsNeverWritableAndExecutableAtOnce) {
    auto out = switch_module();
    ASSERT_TRUE(out.good);
    const auto code = reinterpret_cast<std::uintptr_t>(out.code);
    std::ifstream maps("/proc/self/maps");
    bool found = false;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
        if (code >= start && code < end) {
            found = true;
            EXPECT_STREQ(perms, "r-xp") << line;
        }
    }
    // Without this the test would pass if no line of the map matched, because the permission check
    // would never have run.
    EXPECT_TRUE(found);
}

// The address given to emit_do_break is the one reported. The process ends with status 1 inside
// the break, so the return emitted after it is not reached.
TEST(LiveGeneratorDeath, BreakReachesDoBreak) {
    LiveGenerator g(1, live_test::default_inputs());
    g.emit_function_start("f", 0);
    g.emit_do_break(0x80000404u);
    g.emit_return(empty_context, 0);
    g.emit_function_end();
    auto out = g.finish();
    ASSERT_TRUE(out.good);
    GuestRun run;
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            run(out.functions[0]);
        },
        ::testing::ExitedWithCode(1), "Encountered break at original vram 0x80000404");
}

// Copies what it receives into registers, so the test can see through the context that both the
// argument and a non-null memory pointer arrived.
void shim_target(std::uint8_t* rdram, guest_context* ctx, std::uintptr_t arg) {
    ctx->r2 = arg;
    ctx->r3 = rdram != nullptr;
}

TEST(LiveGenerator, ShimsPassTheirArgument) {
    // The entry is called like any guest function, with memory and context, and the shim adds the
    // third argument. The value needs more than 32 bits, so a shortened argument would show in r2.
    recompiler::ShimFunction shim(shim_target, 0xABCDEF12345ull);
    ASSERT_NE(shim.entry, nullptr);
    GuestRun run;
    run(shim.entry);
    EXPECT_EQ(run.ctx.r2, 0xABCDEF12345ull);
    EXPECT_EQ(run.ctx.r3, 1u);
}

TEST(LiveSupport, ControlWordSelectsTheHostRoundingMode) {
    recompiler::live_recompiler_init();
    // The rounding mode belongs to the thread and not to this test; it is restored at the end so
    // that later tests do not inherit it.
    const int saved = std::fegetround();
    set_cop1_cs(3);
    EXPECT_EQ(get_cop1_cs(), 3u);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    EXPECT_EQ(recompiler::do_cvt_w_s(2.5f), 2);
    // The conversion follows the mode just set: rounding down takes -2.5 to -3, where rounding to
    // nearest would give -2. The next modes are checked the same way, up taking 2.25 to 3 and
    // toward zero taking -2.75 to -2.
    EXPECT_EQ(recompiler::do_cvt_w_d(-2.5), -3);
    set_cop1_cs(2);
    EXPECT_EQ(get_cop1_cs(), 2u);
    EXPECT_EQ(recompiler::do_cvt_l_d(2.25), 3);
    set_cop1_cs(1);
    EXPECT_EQ(get_cop1_cs(), 1u);
    EXPECT_EQ(recompiler::do_cvt_l_s(-2.75f), -2);
    // Has its two lowest bits clear and the rest set, so reading back 0 shows that the other bits
    // are not kept.
    set_cop1_cs(0xFFFFFFFCu);
    EXPECT_EQ(get_cop1_cs(), 0u);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    // Ties go to the even neighbour: 2.5 becomes 2, -3.5 becomes -4 and 0.5 becomes 0.
    EXPECT_EQ(recompiler::do_round_w_s(2.5f), 2);
    EXPECT_EQ(recompiler::do_round_w_d(-3.5), -4);
    EXPECT_EQ(recompiler::do_round_l_d(0.5), 0);
    // The ceil and floor results must not depend on the current mode. Each value is chosen so that
    // rounding to nearest, which is active here, would give a different answer: 1.25 would become
    // 1 and 1.75 would become 2.
    EXPECT_EQ(recompiler::do_ceil_w_s(1.25f), 2);
    EXPECT_EQ(recompiler::do_ceil_l_d(-1.5), -1);
    EXPECT_EQ(recompiler::do_floor_w_d(-1.25), -2);
    EXPECT_EQ(recompiler::do_floor_l_s(1.75f), 1);
    std::fesetround(saved);
}

}  // namespace
