// The event table and its trigger, the hook table and its runner, and the
// hook return-value readers, with callbacks of mods in a known load order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mod_hook_tables.hpp"
#include "runtime/exports.hpp"
#include "runtime/mods/mod_context.hpp"

using namespace runtime::mods;

namespace {

// What the callbacks saw, in call order: a name and the registers on entry.
struct Seen {
    std::string who;
    gpr v0;
    gpr sp;
    std::uint64_t f0;
};
// Shared by the callbacks because a guest function has no parameter for test data. SetUp empties
// it, and tests that run two hooks clear it in between.
std::vector<Seen> seen;

// Has to run before scribble in a callback, or it would record the callback's own values and not
// those it was entered with.
void note(const char* who, const guest_context* ctx) { seen.push_back({who, ctx->r2, ctx->r29, ctx->f0.u64}); }

// Each callback scribbles over registers the next one and the caller must not see.
void scribble(guest_context* ctx) {
    // None of these values occurs in sample_context. If the runner failed to restore a register,
    // the next callback would record 0xDEAD where it should see 7, or the final comparison of the
    // whole context would fail.
    ctx->r2 = 0xDEAD;
    ctx->r29 = 0xBEEF;
    ctx->f0.u64 = 0x1234;
    ctx->f31.u64 = 0x5678;
    ctx->cop0_status = 0x99;
}

// The three callbacks differ only in the letter they record, which is also the id of the mod they
// are registered for. The recorded letters therefore give the order of the mods.
void callback_a(std::uint8_t*, guest_context* ctx) {
    note("a", ctx);
    scribble(ctx);
}
void callback_b(std::uint8_t*, guest_context* ctx) {
    note("b", ctx);
    scribble(ctx);
}
void callback_c(std::uint8_t*, guest_context* ctx) {
    note("c", ctx);
    scribble(ctx);
}

guest_context sample_context() {
    guest_context ctx{};
    ctx.r2 = 7;
    // Guest registers are 64 bits wide and hold 32-bit addresses sign-extended. The casts turn
    // 0x803FFFF0 into a negative 32-bit number and widen it, giving 0xFFFFFFFF803FFFF0.
    ctx.r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(0x803FFFF0u)));
    ctx.f0.u64 = 0x3FF0000000000000ull;
    ctx.f31.u64 = 42;
    // The status bit and fr_mode are set together so that the two describe the same floating-point
    // register mode.
    ctx.cop0_status = COP0_STATUS_FR;
    ctx.fr_mode = 1;
    return ctx;
}

// Compares every byte, so a change in a register that no test names is noticed too. Padding would
// count as well, which is why the tests compare a context with one it was copied from.
bool same_context(const guest_context& a, const guest_context& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Mods a, b, c opened in that order (indices 0, 1, 2) and then ordered c, a, b.
struct HookTables : ::testing::Test {
    ModContext context;
    // These are indices in the order of opening, the form in which callbacks are registered. They
    // are not positions in the load order, where c is 0, a is 1 and b is 2.
    static constexpr std::size_t a = 0, b = 1, c = 2;

    void SetUp() override {
        seen.clear();
        context.register_game("kesvara");
        for (const char* id : {"a", "b", "c"}) {
            ModDetails details;
            details.mod_id = id;
            details.display_name = id;
            context.add_opened_mod("kesvara", details);
        }
        // Moves c to the front and leaves the others in sequence: a, b, c becomes c, a, b. Load
        // order and opening order now differ, so a sort by the wrong one shows up.
        context.set_mod_index("kesvara", "c", 0);
        // Must follow the move, because get_mod_order_index answers from this lookup.
        context.rebuild_mod_order_lookup();
        // The order expectations of the tests rest on these positions. A failed assertion in SetUp
        // keeps the test body from running on a wrong order.
        ASSERT_EQ(context.get_mod_order_index(c), 0u);
        ASSERT_EQ(context.get_mod_order_index(a), 1u);
        ASSERT_EQ(context.get_mod_order_index(b), 2u);
    }
    void TearDown() override {
        // The event and hook tables belong to the process and not to the fixture's context, so
        // destroying the context would leave callbacks behind for the next test.
        reset_events();
        reset_hooks();
    }
    std::vector<std::string> who() const {
        std::vector<std::string> names;
        for (const Seen& s : seen) names.push_back(s.who);
        return names;
    }
};

using Strings = std::vector<std::string>;

// ---- Events ----

TEST_F(HookTables, EventCallbacksRunInLoadOrderEachFromTheTriggerState) {
    setup_events(2);
    // Registered against the load order: b, a, c on event 1.
    register_event_callback(1, b, callback_b);
    register_event_callback(1, a, callback_a);
    register_event_callback(1, c, callback_c);
    // Puts the callbacks in load order, for which it needs the context: b, a, c as registered
    // becomes c, a, b.
    finish_event_setup(context);

    const guest_context before = sample_context();
    guest_context ctx = before;
    runtime_trigger_event(nullptr, &ctx, 1);
    EXPECT_EQ(who(), (Strings{"c", "a", "b"}));
    for (const Seen& s : seen) {
        // With the scribbling callbacks, the second and third entries can only match if the
        // trigger state was put back before each callback, not just once at the end.
        EXPECT_EQ(s.v0, before.r2) << s.who;
        EXPECT_EQ(s.sp, before.r29) << s.who;
        EXPECT_EQ(s.f0, before.f0.u64) << s.who;
    }
    EXPECT_TRUE(same_context(ctx, before));
}

TEST_F(HookTables, EventWithoutCallbacksLeavesTheContextAlone) {
    setup_events(3);
    // Event 2 has a callback so that the table is not empty as a whole; event 0 must still run
    // nothing.
    register_event_callback(2, a, callback_a);
    const guest_context before = sample_context();
    guest_context ctx = before;
    runtime_trigger_event(nullptr, &ctx, 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(same_context(ctx, before));
}

// Event 0 triggers event 1 from inside its callback, with registers of its own.
void outer_event_callback(std::uint8_t* rdram, guest_context* ctx) {
    note("outer", ctx);
    // Changes the register before the inner trigger, so that the state the inner trigger must
    // restore (100) differs from the outer one (7).
    ctx->r2 = 100;
    runtime_trigger_event(rdram, ctx, 1);
    note("outer-after", ctx);  // the inner trigger put back 100
    scribble(ctx);
}

TEST_F(HookTables, NestedTriggersRestoreTheirOwnContexts) {
    setup_events(2);
    register_event_callback(0, a, outer_event_callback);
    register_event_callback(0, b, callback_b);
    register_event_callback(1, c, callback_c);
    finish_event_setup(context);
    const guest_context before = sample_context();
    guest_context ctx = before;
    runtime_trigger_event(nullptr, &ctx, 0);
    // The values of v0 along this path are 7 for outer, 100 for c, 100 again after c scribbled,
    // and 7 for b. Each trigger restores the state it was itself entered with. The assertion also
    // guards the indexing below.
    ASSERT_EQ(who(), (Strings{"outer", "c", "outer-after", "b"}));
    EXPECT_EQ(seen[1].v0, 100u);
    EXPECT_EQ(seen[2].v0, 100u);
    EXPECT_EQ(seen[3].v0, before.r2);
    EXPECT_TRUE(same_context(ctx, before));
}

TEST_F(HookTables, EventTableResizes) {
    setup_events(3);
    register_event_callback(2, a, callback_a);
    EXPECT_EQ(num_event_entries(), 3u);
    // Shrinking to two entries drops entry 2 together with its callback; growing again must not
    // bring the callback back.
    setup_events(2);
    setup_events(3);  // the entry that came back is a new, empty one
    guest_context ctx = sample_context();
    runtime_trigger_event(nullptr, &ctx, 2);
    EXPECT_TRUE(seen.empty());
    reset_events();
    EXPECT_EQ(num_event_entries(), 0u);
}

// Standard output joins standard error inside the dying child, unbuffered, so
// that the printed line and the message box text are matched in order.
void stdout_to_stderr() {
    // Without buffering the printed line is written at once and comes before the text that the
    // runtime sends to standard error.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

using HookTablesDeathTest = HookTables;

TEST_F(HookTablesDeathTest, EventIndexOutOfRangeIsFatal) {
    // In this style the child starts the test binary anew and runs this test up to the death
    // statement, so the setup calls before it are repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setup_events(3);
    guest_context ctx{};
    // Index 3 is the first one outside a table of three. The pattern is matched against standard
    // error, which is why the child joins its two streams first.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            runtime_trigger_event(nullptr, &ctx, 3);
        },
        ::testing::ExitedWithCode(1),
        "Event 3 triggered, but only 3 events have been registered!\n"
        "Encountered an error with loaded mods: event index out of bounds\n"
        "Exiting with exit status '1'. Function runtime_trigger_event");
    // With an empty table even index 0 is out of range, so the check may not rely on at least one
    // event being present.
    reset_events();
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            runtime_trigger_event(nullptr, &ctx, 0);
        },
        ::testing::ExitedWithCode(1), "Event 0 triggered, but only 0 events have been registered!");
}

// ---- Hooks ----

TEST_F(HookTables, EntrySlotsRunInLoadOrderAndReturnSlotsTheOtherWay) {
    // Slot 0 keeps the default type and slot 1 is marked as a return slot. Both get the same
    // callbacks in the same sequence, so the type alone accounts for the different orders: c, a, b
    // on entry and b, a, c on return. The mod that runs first on entry thus runs last on return,
    // as nested calls would.
    setup_hooks(2);
    set_hook_type(1, true);
    for (const std::size_t slot : {0, 1}) {
        register_hook(slot, a, callback_a);
        register_hook(slot, b, callback_b);
        register_hook(slot, c, callback_c);
    }
    finish_hook_setup(context);

    const guest_context before = sample_context();
    guest_context ctx = before;
    run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(who(), (Strings{"c", "a", "b"}));
    EXPECT_TRUE(same_context(ctx, before));
    // Removes the three entries of slot 0, which would otherwise stand before those of slot 1.
    seen.clear();
    run_hook(nullptr, &ctx, 1);
    EXPECT_EQ(who(), (Strings{"b", "a", "c"}));
    for (const Seen& s : seen) {
        EXPECT_EQ(s.v0, before.r2) << s.who;
        EXPECT_EQ(s.sp, before.r29) << s.who;
    }
    EXPECT_TRUE(same_context(ctx, before));
}

TEST_F(HookTables, SlotsAreEntrySlotsUntilMarked) {
    setup_hooks(1);
    register_hook(0, b, callback_b);
    register_hook(0, a, callback_a);
    // Marking and unmarking must leave an entry slot. Load order then gives a, b; a slot still
    // treated as a return slot would give b, a, which is also the order of registration.
    set_hook_type(0, true);
    set_hook_type(0, false);
    finish_hook_setup(context);
    guest_context ctx = sample_context();
    run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(who(), (Strings{"a", "b"}));
    EXPECT_EQ(num_hook_slots(), 1u);
}

// What one reader wrote, read inside a return hook from a saved context.
struct ReaderCase {
    const char* name;
    guest_function* reader;
    // Register contents at the moment the return hook runs, that is, the hooked function's return
    // value in its raw form.
    gpr v0, v1;
    std::uint64_t f0, f1;
    gpr want_v0, want_v1;          // want_v1 only for the 64-bit readers
    std::uint64_t want_f0, want_f1;  // with the caller's context filled with 0xAA bytes
};

// The reader and its output pass through globals because call_reader must have the signature of a
// guest function. This lets the test register one callback once and change the reader between
// cases.
guest_function* reader_under_test;
guest_context reader_output;

void call_reader(std::uint8_t* rdram, guest_context*) {
    // Registers that still hold 0xAA bytes afterwards were not written. The output is a context of
    // its own, so the reader cannot simply find the values in the one it was given.
    std::memset(&reader_output, 0xAA, sizeof reader_output);
    reader_under_test(rdram, &reader_output);
}

// A whole register as the memset in call_reader leaves it.
constexpr gpr fill = 0xAAAAAAAAAAAAAAAAull;
// Gives a negative number as its sign-extended register pattern: neg(-2) is 0xFFFFFFFFFFFFFFFE.
constexpr gpr neg(std::int64_t v) { return static_cast<gpr>(v); }

TEST_F(HookTables, ReturnValueReaders) {
    // The inputs carry bits that a reader must drop or extend. For s8, 0x1FF keeps the byte 0xFF
    // and becomes -1; for u16, 0xFFFF8001 keeps 0x8001 with zeros above. The u32 reader still
    // sign-extends from bit 31, as MIPS registers hold 32-bit values. The 64-bit readers extend
    // each half in its own register. The float reader replaces the low half of f0 only, and the
    // double reader the low halves of f0 and f1.
    const ReaderCase cases[] = {
        {"s32", modhook_get_return_s32, 0x00000000FFFFFFFEull, 0, 0, 0, neg(-2), fill, fill, fill},
        {"u32 sign-extends", modhook_get_return_u32, 0x0000000080000001ull, 0, 0, 0, neg(-2147483647), fill, fill,
         fill},
        {"ptr", modhook_get_return_ptr, 0x1234567880001000ull, 0, 0, 0, 0xFFFFFFFF80001000ull, fill, fill, fill},
        {"s16", modhook_get_return_s16, 0x8001, 0, 0, 0, 0xFFFFFFFFFFFF8001ull, fill, fill, fill},
        {"u16", modhook_get_return_u16, 0xFFFF8001, 0, 0, 0, 0x8001, fill, fill, fill},
        {"s8", modhook_get_return_s8, 0x1FF, 0, 0, 0, neg(-1), fill, fill, fill},
        {"u8", modhook_get_return_u8, 0xFFFFFF80, 0, 0, 0, 0x80, fill, fill, fill},
        {"s64", modhook_get_return_s64, 0x80000000, 0x7FFFFFFF, 0, 0, 0xFFFFFFFF80000000ull, 0x7FFFFFFF, fill, fill},
        {"u64", modhook_get_return_u64, 0x1, 0xFFFFFFFF, 0, 0, 1, neg(-1), fill, fill},
        {"float", modhook_get_return_float, 0, 0, 0x11111111C0490FDBull, 0x2222222233333333ull, fill, fill,
         0xAAAAAAAAC0490FDBull, fill},
        {"double", modhook_get_return_double, 0, 0, 0x11111111C0490FDBull, 0x2222222233333333ull, fill, fill,
         0xAAAAAAAAC0490FDBull, 0xAAAAAAAA33333333ull},
    };
    setup_hooks(1);
    set_hook_type(0, true);
    register_hook(0, a, call_reader);
    finish_hook_setup(context);
    for (const ReaderCase& test : cases) {
        SCOPED_TRACE(test.name);
        reader_under_test = test.reader;
        guest_context ctx{};
        ctx.r2 = test.v0;
        ctx.r3 = test.v1;
        ctx.f0.u64 = test.f0;
        ctx.f1.u64 = test.f1;
        run_hook(nullptr, &ctx, 0);
        // Registers a reader has no business with are compared with the fill pattern, so a stray
        // write fails as surely as a wrong value.
        EXPECT_EQ(reader_output.r2, test.want_v0);
        EXPECT_EQ(reader_output.r3, test.want_v1);
        EXPECT_EQ(reader_output.f0.u64, test.want_f0);
        EXPECT_EQ(reader_output.f1.u64, test.want_f1);
    }
}

TEST_F(HookTables, ReadersOutsideAnyHookReturnZero) {
    // Every register a reader writes is zero; the 64-bit and double readers write two.
    for (guest_function* reader : {modhook_get_return_s32, modhook_get_return_u32, modhook_get_return_ptr,
                                   modhook_get_return_s16, modhook_get_return_u16, modhook_get_return_s8,
                                   modhook_get_return_u8}) {
        guest_context ctx;
        // The fill makes a zero meaningful: it can only come from the reader, not from a context
        // that was zero before.
        std::memset(&ctx, 0xAA, sizeof ctx);
        reader(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, 0u);
    }
    guest_context ctx;
    std::memset(&ctx, 0xAA, sizeof ctx);
    modhook_get_return_u64(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 0u);
    modhook_get_return_float(nullptr, &ctx);
    // Only the low half is written, so the upper half keeps its fill; comparing the whole register
    // with zero would be wrong here.
    EXPECT_EQ(ctx.f0.u64, 0xAAAAAAAA00000000ull);
    modhook_get_return_double(nullptr, &ctx);
    EXPECT_EQ(ctx.f0.u32l, 0u);
    EXPECT_EQ(ctx.f1.u32l, 0u);
}

// A return hook on an outer function whose callback calls an inner hooked
// function: slot 0 is the outer return slot, slot 1 the inner one.
std::vector<gpr> read_values;

// Ignores the context it is given and reads through modhook_get_return_s32, so it records what the
// runtime saved for the hook that is running.
void read_v0(std::uint8_t* rdram, guest_context*) {
    guest_context out{};
    modhook_get_return_s32(rdram, &out);
    read_values.push_back(out.r2);
}

void outer_return_callback(std::uint8_t* rdram, guest_context* ctx) {
    read_v0(rdram, ctx);
    // The inner function returns 2 and reaches its return hook.
    ctx->r2 = 2;
    run_hook(rdram, ctx, 1);
    // The inner run restores the context it was called with, which holds the 2 set above and not
    // the outer value.
    EXPECT_EQ(ctx->r2, 2u);
    // Reads 1 again although r2 holds 2 now: when the inner hook ends, the readers must go back to
    // the outer hook's saved value.
    read_v0(rdram, ctx);
    // Discarded by the restore after the callback, so the test finds r2 at 1 in the end.
    ctx->r2 = 77;
}

TEST_F(HookTables, NestedHooksReadTheirOwnReturnValues) {
    read_values.clear();
    setup_hooks(2);
    set_hook_type(0, true);
    set_hook_type(1, true);
    register_hook(0, a, outer_return_callback);
    register_hook(0, b, read_v0);  // b runs first: later in load order
    register_hook(1, a, read_v0);
    finish_hook_setup(context);
    guest_context ctx{};
    ctx.r2 = 1;
    run_hook(nullptr, &ctx, 0);
    // In sequence: b reads 1, a reads 1 before its inner call, the inner hook reads 2, and a reads
    // 1 after it.
    EXPECT_EQ(read_values, (std::vector<gpr>{1, 1, 2, 1}));
    EXPECT_EQ(ctx.r2, 1u);
}

TEST_F(HookTablesDeathTest, HookSlotOutOfRangeIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setup_hooks(2);
    guest_context ctx{};
    // Slots 0 and 1 exist, so 2 is the first slot out of range; the second check below repeats
    // this for an empty table.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            run_hook(nullptr, &ctx, 2);
        },
        ::testing::ExitedWithCode(1),
        "Hook slot 2 triggered, but only 2 hook slots have been registered!\n"
        "Encountered an error with loaded mods: hook slot out of bounds\n"
        "Exiting with exit status '1'. Function run_hook");
    reset_hooks();
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            run_hook(nullptr, &ctx, 0);
        },
        ::testing::ExitedWithCode(1), "Hook slot 0 triggered, but only 0 hook slots have been registered!");
}

TEST(HookExports, TheElevenReadersAreBaseExports) {
    register_hook_exports();
    const std::pair<const char*, guest_function*> exports[] = {
        {"modhook_get_return_s32", modhook_get_return_s32},   {"modhook_get_return_u32", modhook_get_return_u32},
        {"modhook_get_return_ptr", modhook_get_return_ptr},   {"modhook_get_return_s16", modhook_get_return_s16},
        {"modhook_get_return_u16", modhook_get_return_u16},   {"modhook_get_return_s8", modhook_get_return_s8},
        {"modhook_get_return_u8", modhook_get_return_u8},     {"modhook_get_return_s64", modhook_get_return_s64},
        {"modhook_get_return_u64", modhook_get_return_u64},   {"modhook_get_return_float", modhook_get_return_float},
        {"modhook_get_return_double", modhook_get_return_double},
    };
    // Looks each reader up by name and compares the function pointers, so two names swapped during
    // registration would be caught as well as a missing one.
    for (const auto& [name, function] : exports) EXPECT_EQ(runtime::overlays::get_base_export(name), function) << name;
    EXPECT_EQ(builtin_base_event_index, 0u);
}

}  // namespace
