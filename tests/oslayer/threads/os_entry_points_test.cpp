// The service entry points driven as translated code calls them: arguments in
// a0-a3 and stack words from sp + 0x10, 64-bit values in register pairs or
// stack word pairs, results in v0 (and v1) sign-extended. Each case goes
// through the real service over a real guest reservation and checks what the
// service received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "support/guest_thread_fixture.hpp"
#include "oslayer/audio.hpp"
#include "oslayer/callbacks.hpp"
#include "oslayer/controllers.hpp"
#include "oslayer/events.hpp"
#include "events_internal.hpp"
#include "guest_threads.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "oslayer/timers.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/os_entry_points.hpp"
#include "runtime/pi.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using harness::GuestWorld;
using runtime::read_u32;
using runtime::read_u8;
using runtime::sign_extend;
using runtime::write_u32;

// What a service result of -1 looks like in a 64-bit register after sign extension.
constexpr gpr all_ones = ~gpr{0};

// A register record for one call: a0-a3 and the stack words from sp + 0x10.
struct Call {
    // The first four arguments go to a0-a3. The rest start at sp + 0x10, since the calling
    // convention reserves 16 bytes below them for the register arguments. Six arguments take 0x40
    // + 24 bytes, with the fifth at sp + 0x10 and the sixth at sp + 0x14.
    Call(GuestWorld& w, std::vector<std::uint32_t> args) : world(w) {
        // Must come before the registers are filled, as it resets the whole record.
        runtime::reset_context(&ctx);
        const std::uint32_t sp = w.alloc(0x40 + 4 * static_cast<std::uint32_t>(args.size()));
        ctx.r29 = sign_extend(sp);
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i < 4) {
                // Register 4 is a0, so argument i lands in register 4 + i.
                runtime::reg(&ctx, 4 + static_cast<unsigned>(i)) = sign_extend(args[i]);
            } else {
                write_u32(w.rdram(), sp + 0x10 + 4 * static_cast<std::uint32_t>(i - 4), args[i]);
            }
        }
        ctx.r2 = 0x5A5A5A5A;  // results must overwrite it, others leave it
        ctx.r3 = 0x5A5A5A5A;
    }
    // Runs an entry point that may hand the processor to another guest thread.
    void run(guest_function* f) {
        // The body runs inside the guest as the harness sees it. That state is given up around the
        // call, because the service may switch to another guest thread, and taken back before the
        // body goes on.
        harness::leave_guest();
        f(world.rdram(), &ctx);
        harness::enter_guest();
    }
    // A call record borrows the world and must not outlive it.
    GuestWorld& world;
    guest_context ctx;
};

// Calls each entry point with v0 preset to 0x5A and checks the v0 it leaves.
void expect_v0_after_each(std::uint8_t* rdram, guest_context& ctx, std::initializer_list<guest_function*> entries,
                          gpr v0) {
    // Only v0 is preset for each entry; the argument registers keep whatever the caller left in
    // the context.
    for (guest_function* f : entries) {
        ctx.r2 = 0x5A;
        f(rdram, &ctx);
        EXPECT_EQ(ctx.r2, v0);
    }
}

TEST(OsEntryPoints, ThreadServicesUnpackRegistersAndStack) {
    GuestWorld w;
    std::uint32_t stack_top = 0;
    // The booted thread has priority 10, and the priorities 5, 3 and 20 used below are chosen
    // around it. stack_top lives outside the body because the notes are compared with it after the
    // wait.
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        const std::int32_t q = w.queue(4);
        const std::uint32_t record = w.alloc(0x1B0);
        // Stacks grow downwards, so the service is given the address just past the block.
        stack_top = w.alloc(0x2000) + 0x2000;
        // Turns the closure into a guest address that can be passed as a thread entry. It runs
        // later on the new thread, with that thread's own context in c.
        const std::uint32_t entry = w.function([&](std::uint8_t*, guest_context* c) {
            w.note(static_cast<std::int32_t>(c->r4 >> 32));  // arg sign-extended: all ones
            w.note(static_cast<std::int32_t>(c->r4));
            w.note(static_cast<std::int32_t>(c->r29));
            // Sent from the new thread, with a blocking flag that has no effect as the queue holds
            // four messages. The result, 0, becomes the fourth note.
            Call send(w, {static_cast<std::uint32_t>(q), 0x12345678, 1});
            send.run(osSendMesg_hle);
            w.note(static_cast<std::int32_t>(send.ctx.r2));
        });

        // osCreateThread(t, id, entry, arg, sp, priority): the last two on the stack.
        Call create(w, {record, 77, entry, 0xCAFEF00D, stack_top, 5});
        create.run(osCreateThread_hle);
        // A service without a result must leave the preset in v0.
        EXPECT_EQ(create.ctx.r2, 0x5A5A5A5Au);
        // The record keeps the priority at offset 4, the id at 0x14 and the saved stack pointer at
        // 0x28.
        EXPECT_EQ(read_u32(r, record + 4), 5u);
        EXPECT_EQ(read_u32(r, record + 0x14), 77u);
        // The console leaves 16 bytes of the given stack to the caller.
        EXPECT_EQ(read_u32(r, record + 0x28), stack_top - 16);

        Call pri(w, {record});
        pri.run(osGetThreadPri_hle);
        EXPECT_EQ(pri.ctx.r2, 5u);
        Call id(w, {record});
        id.run(osGetThreadId_hle);
        EXPECT_EQ(id.ctx.r2, 77u);
        // Thread address 0 stands for the caller, hence the boot priority 10.
        Call own(w, {0});
        own.run(osGetThreadPri_hle);
        EXPECT_EQ(own.ctx.r2, 10u);

        // A negative id comes back sign-extended; destroyed before it runs, it never does.
        const std::uint32_t other = w.alloc(0x1B0);
        // If this thread ever ran, -999 would appear among the notes compared at the end.
        const std::uint32_t never = w.function([&](std::uint8_t*, guest_context*) { w.note(-999); });
        // The id 0xFFFFFFFE is -2, which must come back as all ones minus one in 64 bits.
        Call create_other(w, {other, 0xFFFFFFFE, never, 0, w.alloc(0x1000) + 0x1000, 3});
        create_other.run(osCreateThread_hle);
        Call other_id(w, {other});
        other_id.run(osGetThreadId_hle);
        EXPECT_EQ(other_id.ctx.r2, all_ones - 1);
        // Priority 3 is below the caller's 10, so the start only makes the thread ready and the
        // destroy reaches it before its first instruction.
        Call start_other(w, {other});
        start_other.run(osStartThread_hle);
        Call destroy(w, {other});
        destroy.run(osDestroyThread_hle);
        Call yield(w, {});
        yield.run(osYieldThread_hle);
        EXPECT_EQ(yield.ctx.r2, 0x5A5A5A5Au);

        // Raised above the caller, the new thread runs as soon as it starts.
        Call set_pri(w, {record, 20});
        set_pri.run(osSetThreadPri_hle);
        Call pri_after(w, {record});
        pri_after.run(osGetThreadPri_hle);
        EXPECT_EQ(pri_after.ctx.r2, 20u);
        Call start(w, {record});
        start.run(osStartThread_hle);
        const std::uint32_t slot = w.alloc(4);
        // A receive that does not block is enough, since the new thread has already sent its
        // message and ended by the time the start returns.
        Call recv(w, {static_cast<std::uint32_t>(q), slot, 0});
        recv.run(osRecvMesg_hle);
        EXPECT_EQ(recv.ctx.r2, 0u);
        EXPECT_EQ(read_u32(r, slot), 0x12345678u);

        // Both threads made here have ended: join them now, so that the
        // world's own shutdown finds only its own threads.
        std::size_t cleaned = 0;
        // The time limit turns a thread that fails to end into a failed check instead of a test
        // that hangs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cleaned < 2 && std::chrono::steady_clock::now() < until) {
            // Each pass adds the number of threads joined, which may be none, one or both.
            cleaned += oslayer::internal::clean_finished_threads(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(cleaned, 2u);
        w.done();
    });
    w.wait_done();
    // The new thread saw its argument sign-extended in a0 and its stack in sp.
    EXPECT_EQ(w.notes(), (std::vector<std::int32_t>{-1, static_cast<std::int32_t>(0xCAFEF00D),
                                                    static_cast<std::int32_t>(stack_top - 16), 0}));
}

TEST(OsEntryPoints, QueueServicesUnpackAndSignExtend) {
    GuestWorld w;
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        // The queue record takes 24 bytes: the capacity is at 0x10 and the address of the slots at
        // 0x14. Creation must leave the count at 0x08 at zero.
        const std::uint32_t q = w.alloc(24);
        const std::uint32_t slots = w.alloc(8);
        Call create(w, {q, slots, 2});
        create.run(osCreateMesgQueue_hle);
        EXPECT_EQ(read_u32(r, q + 0x10), 2u);
        EXPECT_EQ(read_u32(r, q + 0x14), slots);
        EXPECT_EQ(read_u32(r, q + 0x08), 0u);

        // The message has bit 31 set, yet v0 carries only the status. The jam below then puts 7
        // ahead of it and fills both slots.
        Call send(w, {q, 0x80000001, 0});
        send.run(osSendMesg_hle);
        EXPECT_EQ(send.ctx.r2, 0u);
        Call jam(w, {q, 0x7, 0});
        jam.run(osJamMesg_hle);
        EXPECT_EQ(jam.ctx.r2, 0u);
        // Refusals come back as -1 in all 64 bits, for send and for jam alike.
        Call full(w, {q, 0x9, 0});
        full.run(osSendMesg_hle);
        EXPECT_EQ(full.ctx.r2, all_ones);
        Call full_jam(w, {q, 0x9, 0});
        full_jam.run(osJamMesg_hle);
        EXPECT_EQ(full_jam.ctx.r2, all_ones);

        // The jammed 7 comes out first, and the discarding receive then removes 0x80000001 without
        // storing it anywhere.
        const std::uint32_t out = w.alloc(4);
        Call first(w, {q, out, 0});
        first.run(osRecvMesg_hle);
        EXPECT_EQ(first.ctx.r2, 0u);
        EXPECT_EQ(read_u32(r, out), 0x7u);
        Call discard(w, {q, 0, 0});  // message address 0 discards
        discard.run(osRecvMesg_hle);
        EXPECT_EQ(discard.ctx.r2, 0u);
        // A failed receive must not write to its destination, so the word keeps the 7 from the
        // first receive.
        Call empty(w, {q, out, 0});
        empty.run(osRecvMesg_hle);
        EXPECT_EQ(empty.ctx.r2, all_ones);
        EXPECT_EQ(read_u32(r, out), 0x7u);
        w.done();
    });
    w.wait_done();
}

TEST(OsEntryPoints, TimerTakesCountdownFromA2A3AndTheRestFromTheStack) {
    GuestWorld w;
    // The timer service has to run before a timer is set; it is joined at the end of the test.
    oslayer::init_timers(w.rdram());
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        const std::int32_t q = w.queue(2);
        const std::uint32_t timer = w.alloc(0x20);
        // a1 holds garbage: the countdown's alignment skips it.
        // The deadline is the countdown after the count read while arming,
        // which lies between the two readings around the call.
        const std::uint64_t armed = oslayer::time_now();
        // A 64-bit argument starts at an even register, so a0 holds the timer, a2 and a3 the
        // countdown with the high word first. The interval follows at sp + 0x10, the queue at sp +
        // 0x18 and the message at sp + 0x1C. At 46,875,000 ticks per second, 46875 ticks are 1 ms;
        // interval 0 makes it fire once.
        Call set(w, {timer, 0xFFFFFFFF, 0, 46875, 0, 0, static_cast<std::uint32_t>(q), 0xABCD});
        set.run(osSetTimer_hle);
        const std::uint64_t returned = oslayer::time_now();
        EXPECT_EQ(set.ctx.r2, 0u);
        std::uint64_t due;
        // Copied out as one 64-bit value, not put together from two guest words.
        std::memcpy(&due, runtime::guest_pointer(r, timer + oslayer::guest_timer::deadline), 8);
        // Two readings bracket the moment of arming, so the check needs no tolerance for a slow
        // machine.
        const bool one_ms = due >= armed + 46875 && due <= returned + 46875;
        EXPECT_TRUE(one_ms) << due - armed;
        if (one_ms) {  // a wrong countdown would leave the receive waiting
            const std::uint32_t out = w.alloc(4);
            // Blocks until the timer has fired, which also shows that queue and message were taken
            // from the right stack words.
            Call recv(w, {static_cast<std::uint32_t>(q), out, 1});
            recv.run(osRecvMesg_hle);
            EXPECT_EQ(read_u32(r, out), 0xABCDu);
        }

        // High words: a countdown of 2^32 + 7 ticks, an interval of 3 * 2^32 + 5.
        const std::uint64_t before = oslayer::time_now();
        // The same record is armed again. A countdown of 2^32 + 7 ticks is about 92 seconds, so it
        // cannot fire during the test, and swapped halves would give a very different deadline.
        Call far(w, {timer, 0, 1, 7, 3, 5, static_cast<std::uint32_t>(q), 0x99});
        far.run(osSetTimer_hle);
        const std::uint64_t after = oslayer::time_now();
        std::uint64_t interval, deadline;
        std::memcpy(&interval, runtime::guest_pointer(r, timer + oslayer::guest_timer::interval), 8);
        std::memcpy(&deadline, runtime::guest_pointer(r, timer + oslayer::guest_timer::deadline), 8);
        EXPECT_EQ(interval, (std::uint64_t{3} << 32) | 5);
        EXPECT_GE(deadline, before + (std::uint64_t{1} << 32) + 7);
        EXPECT_LE(deadline, after + (std::uint64_t{1} << 32) + 7);
        EXPECT_EQ(read_u32(r, timer + oslayer::guest_timer::mq), static_cast<std::uint32_t>(q));
        EXPECT_EQ(read_u32(r, timer + oslayer::guest_timer::msg), 0x99u);
        // The timer is still far from due, so the stop finds it armed and answers 0.
        Call stop(w, {timer});
        stop.run(osStopTimer_hle);
        EXPECT_EQ(stop.ctx.r2, 0u);
        w.done();
    });
    w.wait_done();
    oslayer::join_timer_thread();
}

TEST(OsEntryPoints, TimeResultsAreSignExtendedHalves) {
    // These services need no guest thread, so bare guest memory and one context are enough.
    test_support::GuestMemory mem;
    guest_context ctx;
    runtime::reset_context(&ctx);
    // 100 s after the origin: 4,687,500,000 ticks.
    ctx.r4 = 1;
    // The value is split as 1 * 2^32 + 392,532,704, with the high word in a0 and the low word in
    // a1.
    ctx.r5 = sign_extend(392'532'704u);
    osSetTime_hle(mem.rdram(), &ctx);
    osGetTime_hle(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 1u);
    // The clock runs on between the two calls, so the low word may have grown, by less than half a
    // second of ticks.
    EXPECT_GE(ctx.r3, 392'532'704u);
    EXPECT_LT(ctx.r3, 392'532'704u + oslayer::ticks_per_second / 2);
    // A low word with bit 31 set comes back with all upper bits set.
    ctx.r4 = 2;
    // 0xF0000000 leaves 2^28 ticks, over five seconds, before the low word would carry into the 2
    // in the high word.
    ctx.r5 = sign_extend(0xF0000000u);
    osSetTime_hle(mem.rdram(), &ctx);
    osGetTime_hle(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 2u);
    EXPECT_EQ(ctx.r3 >> 32, 0xFFFFFFFFu);
    EXPECT_GE(static_cast<std::uint32_t>(ctx.r3), 0xF0000000u);
    // The time base is process-wide, so it is set back to match the running counter for later
    // tests.
    osSetTime(oslayer::time_now());

    const std::uint64_t before = oslayer::time_now();
    osGetCount_hle(mem.rdram(), &ctx);
    // Holds only if the upper half repeats bit 31, whichever value the counter has at this moment.
    EXPECT_EQ(ctx.r2, sign_extend(static_cast<std::uint32_t>(ctx.r2)));
    // The difference is taken in unsigned 32-bit arithmetic, so a counter that wraps between the
    // two readings still gives a small number.
    EXPECT_LT(static_cast<std::uint32_t>(ctx.r2) - static_cast<std::uint32_t>(before),
              static_cast<std::uint32_t>(oslayer::ticks_per_second));

    // The two directly mapped segments lose their base: 0x80000400 gives 0x400 and 0xA0001000
    // gives 0x1000. An address from 0xC0000000 up comes back unchanged, but sign-extended.
    for (auto [in, out] : std::vector<std::pair<std::uint32_t, gpr>>{{0x80000400u, 0x400u},
                                                                    {0xA0001000u, 0x1000u},
                                                                    {0xC0000000u, 0xFFFFFFFFC0000000ull}}) {
        ctx.r4 = sign_extend(in);
        osVirtualToPhysical_hle(mem.rdram(), &ctx);
        EXPECT_EQ(ctx.r2, out) << std::hex << in;
    }
    // Setting the count has no result, so v0 must keep its preset.
    ctx.r2 = 0x5A;
    ctx.r4 = 123;
    osSetCount_hle(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0x5Au);
}

// The fake platform behind the controller entry points.
int polls = 0;
// Kept at namespace scope because the callbacks that fill it have no captures.
std::vector<std::pair<int, bool>> rumbles;
// The low word is 1 for a controller, and bit 32 adds the pak. Channel 0 has both, channel 2 only
// the controller, channels 1 and 3 are empty.
std::uint64_t device_info(int channel) {
    if (channel == 0) return (std::uint64_t{1} << 32) | 1;  // controller with a rumble pak
    if (channel == 2) return 1;
    return 0;
}
// An empty channel returns false and leaves the outputs untouched, so the service must supply the
// released values itself. The buttons include the channel number, which shows a mixed-up channel.
bool read_controller(int channel, std::uint16_t* buttons, float* x, float* y) {
    if (device_info(channel) == 0) return false;
    *buttons = static_cast<std::uint16_t>(0x9000 + channel);
    *x = channel == 0 ? 1.0f : -0.5f;
    *y = channel == 0 ? 1.0f : 0.0f;
    return true;
}

TEST(OsEntryPoints, ControllerServicesUnpackAndCopyBack) {
    GuestWorld w;
    oslayer::input::set_callbacks({[] { ++polls; }, read_controller,
                                   [](int channel, bool on) { rumbles.emplace_back(channel, on); }, device_info});
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        const std::uint32_t status = w.alloc(16);
        // An odd address shows that the service stores one byte: the filler bytes on both sides
        // must survive.
        const std::uint32_t pattern = w.alloc(4) + 1;  // a byte at an odd address
        runtime::write_u32(r, pattern - 1, 0xEEEEEEEE);
        Call init(w, {0x80001000, pattern, status});
        init.run(osContInit_hle);
        EXPECT_EQ(init.ctx.r2, 0u);
        // One bit per connected channel: 0 and 2 give binary 101.
        EXPECT_EQ(read_u8(r, pattern), 0b101);
        EXPECT_EQ(read_u8(r, pattern - 1), 0xEE);
        EXPECT_EQ(read_u8(r, pattern + 1), 0xEE);
        // A status entry takes 4 bytes with the error in its last one. Channel 0 answers with 0,
        // the empty channel 1 with 8.
        EXPECT_EQ(read_u8(r, status + 3), 0);
        EXPECT_EQ(read_u8(r, status + 7), 8);

        // Read data: disconnected channels read released and centred, and
        // keep the game's errno and padding bytes.
        const std::uint32_t pads = w.alloc(24);
        // Four entries of 6 bytes: buttons in two, stick x and y, errno, padding. The filler shows
        // which of them the service writes.
        runtime::fill_guest(r, pads, 0xAB, 24);
        Call read(w, {pads});
        read.run(osContGetReadData_hle);
        EXPECT_EQ(read.ctx.r2, 0x5A5A5A5Au);
        EXPECT_EQ(runtime::read_u16(r, pads + 0), 0x9000);
        // The stick bytes are signed. Full deflection on both axes gives 69 each, and the half
        // deflection to the left on channel 2 gives -41.
        EXPECT_EQ(static_cast<std::int8_t>(read_u8(r, pads + 2)), 69);
        EXPECT_EQ(static_cast<std::int8_t>(read_u8(r, pads + 3)), 69);
        EXPECT_EQ(read_u8(r, pads + 4), 0);
        EXPECT_EQ(read_u8(r, pads + 5), 0xAB);
        // Channel 1 occupies bytes 6 to 11: buttons and stick are cleared, while errno and padding
        // keep the filler. Channel 3 at 18 to 23 is treated the same way.
        for (std::uint32_t i = 6; i < 10; ++i) EXPECT_EQ(read_u8(r, pads + i), 0) << i;
        for (std::uint32_t i = 10; i < 12; ++i) EXPECT_EQ(read_u8(r, pads + i), 0xAB) << i;
        EXPECT_EQ(runtime::read_u16(r, pads + 12), 0x9002);
        EXPECT_EQ(static_cast<std::int8_t>(read_u8(r, pads + 14)), -41);
        EXPECT_EQ(read_u8(r, pads + 15), 0);
        EXPECT_EQ(read_u8(r, pads + 16), 0);
        EXPECT_EQ(read_u8(r, pads + 17), 0xAB);
        for (std::uint32_t i = 18; i < 22; ++i) EXPECT_EQ(read_u8(r, pads + i), 0) << i;
        for (std::uint32_t i = 22; i < 24; ++i) EXPECT_EQ(read_u8(r, pads + i), 0xAB) << i;

        // The channel count is a0's low byte.
        Call set_ch(w, {0x101});
        set_ch.run(osContSetCh_hle);
        EXPECT_EQ(set_ch.ctx.r2, 0u);
        EXPECT_EQ(oslayer::controller_channel_count(), 1);
        runtime::fill_guest(r, status, 0xCC, 16);
        Call query(w, {status});
        query.run(osContGetQuery_hle);
        EXPECT_EQ(read_u8(r, status + 3), 0);
        EXPECT_EQ(read_u8(r, status + 11), 0xCC);
        // Four channels are restored before the reset, because the count stays in force for later
        // calls.
        Call set_ch4(w, {4});
        set_ch4.run(osContSetCh_hle);
        Call reset(w, {0, status});
        reset.run(osContReset_hle);
        EXPECT_EQ(reset.ctx.r2, 0u);

        // Starting a read polls the platform and answers with the SI message.
        const std::int32_t si = w.queue(2);
        Call reg(w, {5, static_cast<std::uint32_t>(si), 0x51});
        reg.run(osSetEventMesg_hle);
        Call start_read(w, {0x80001000});
        start_read.run(osContStartReadData_hle);
        EXPECT_EQ(start_read.ctx.r2, 0u);
        // One poll in total: neither the initialisation nor the earlier read of the pads has
        // polled, and the query below must not either.
        EXPECT_EQ(polls, 1);
        Call start_query(w, {0x80001000});
        start_query.run(osContStartQuery_hle);
        EXPECT_EQ(start_query.ctx.r2, 0u);
        EXPECT_EQ(polls, 1);
        std::uint32_t m = 0;
        // The read and the query each post one message, so two receives must succeed.
        EXPECT_EQ(w.recv(si, &m, 1), 0);
        EXPECT_EQ(m, 0x51u);
        EXPECT_EQ(w.recv(si, &m, 1), 0);
        EXPECT_EQ(m, 0x51u);
        // Queue 0 takes the registration back; otherwise the event would still point at a queue of
        // this world after it has ended.
        osSetEventMesg(r, 5, 0, 0);

        // Rumble: osMotorInit(queue, pfs, channel), then the pak record alone.
        const std::uint32_t pfs = w.alloc(0x68);
        Call motor_init(w, {0x80001000, pfs, 0});
        motor_init.run(osMotorInit_hle);
        EXPECT_EQ(motor_init.ctx.r2, 0u);
        // The init stores the channel at offset 8 of the pak record. The later motor calls get
        // only that record and find the channel there.
        EXPECT_EQ(read_u32(r, pfs + 8), 0u);
        Call start(w, {pfs});
        start.run(osMotorStart_hle);
        EXPECT_EQ(start.ctx.r2, 0u);
        Call stop(w, {pfs});
        stop.run(osMotorStop_hle);
        // 0x100 has a zero low byte and still counts as on, so the flag is the whole word here,
        // unlike the channel count above. It accounts for the third entry in the list.
        Call access(w, {pfs, 0x100});
        access.run(__osMotorAccess_hle);
        EXPECT_EQ(access.ctx.r2, 0u);
        EXPECT_EQ(rumbles, (std::vector<std::pair<int, bool>>{{0, true}, {0, false}, {0, true}}));
        const std::uint32_t no_pak = w.alloc(0x68);
        // Channel 2 has a controller but no pak: the init answers 1, and starting the motor
        // through that record answers 5.
        Call motor_none(w, {0x80001000, no_pak, 2});
        motor_none.run(osMotorInit_hle);
        EXPECT_EQ(motor_none.ctx.r2, 1u);
        Call start_none(w, {no_pak});
        start_none.run(osMotorStart_hle);
        EXPECT_EQ(start_none.ctx.r2, 5u);
        Call latency(w, {});
        // Neither of these two calls has a result, so one record serves both and v0 keeps its
        // preset.
        latency.run(runtime_measure_latency);
        latency.run(runtime_set_current_frame_poll_id);
        EXPECT_EQ(latency.ctx.r2, 0x5A5A5A5Au);
        w.done();
    });
    w.wait_done();
    oslayer::input::set_callbacks({});
}

TEST(OsEntryPoints, PakFileSystemReportsNoPak) {
    test_support::GuestMemory mem;
    guest_context ctx;
    runtime::reset_context(&ctx);
    expect_v0_after_each(mem.rdram(), ctx,
                         {osPfsInitPak_hle, osPfsFreeBlocks_hle, osPfsAllocateFile_hle, osPfsDeleteFile_hle,
                          osPfsFileState_hle, osPfsFindFile_hle, osPfsReadWriteFile_hle, osPfsChecker_hle,
                          osPfsRepairId_hle},
                         1);
    // Both outputs start as all ones, so the zeros below must have been stored by the call, even
    // though it reports an error in v0.
    write_u32(mem.rdram(), 0x80001000, 0xFFFFFFFF);
    write_u32(mem.rdram(), 0x80001010, 0xFFFFFFFF);
    ctx.r5 = sign_extend(0x80001000);
    ctx.r6 = sign_extend(0x80001010);
    osPfsNumFiles_hle(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 1u);
    EXPECT_EQ(read_u32(mem.rdram(), 0x80001000), 0u);
    EXPECT_EQ(read_u32(mem.rdram(), 0x80001010), 0u);
}

TEST(OsEntryPoints, DisplayProcessorStatusPairs) {
    test_support::GuestMemory mem;
    guest_context ctx;
    runtime::reset_context(&ctx);
    osDpGetStatus_hle(mem.rdram(), &ctx);
    // Bit 31 of the status word: the result is sign-extended.
    EXPECT_EQ(ctx.r2 >> 32, 0xFFFFFFFFu);
    struct Step {
        std::uint32_t request;
        std::uint32_t low_bits;
    };
    // The request holds a clear and a set bit for each of three status bits: 0x15 clears all
    // three, 0x2A sets them. The status carries over between steps, so the order matters: 0x01
    // turns 7 into 6 and 0x10 turns 6 into 2. Where both bits of a pair are given for a status bit
    // that is already set, as in 0x03, 0x3F and 0x0C, it stays set.
    for (const Step s : {Step{0x15, 0}, Step{0x2A, 7}, Step{0x03, 7}, Step{0x3F, 7}, Step{0x01, 6}, Step{0x0C, 6},
                         Step{0x10, 2}, Step{0x15, 0}}) {
        ctx.r4 = s.request;
        osDpSetStatus_hle(mem.rdram(), &ctx);
        osDpGetStatus_hle(mem.rdram(), &ctx);
        EXPECT_EQ(ctx.r2, sign_extend(0x80000000u | s.low_bits)) << std::hex << s.request;
    }
}

TEST(OsEntryPoints, ServicesWithNothingToDo) {
    test_support::GuestMemory mem;
    guest_context ctx;
    runtime::reset_context(&ctx);
    // The first group must leave v0 alone, the second must write 0. The preset 0x5A tells the two
    // apart.
    expect_v0_after_each(mem.rdram(), ctx,
                         {osInitialize_hle, __osInitialize_common_hle, osInvalDCache_hle, osInvalICache_hle,
                          osWritebackDCache_hle, osWritebackDCacheAll_hle, osSetIntMask_hle, __osDisableInt_hle,
                          __osRestoreInt_hle, osDpSetNextBuffer_hle, osSpTaskLoad_hle, osSpTaskYield_hle,
                          __osSpSetPc_hle, osCreateViManager_hle, osCreatePiManager_hle},
                         0x5A);
    expect_v0_after_each(mem.rdram(), ctx,
                         {__osSetFpcCsr_hle, osSpTaskYielded_hle, osAiGetStatus_hle, osPiGetStatus_hle}, 0);
}

// The callbacks have no captures, so what they receive is kept at namespace scope.
std::uint32_t audio_rate = 0;
std::vector<std::int16_t> audio_samples;

TEST(OsEntryPoints, AudioServicesUnpackAndSignExtend) {
    test_support::GuestMemory mem;
    oslayer::audio_callbacks_t audio;
    audio.frequency_changed = [](std::uint32_t hz) { audio_rate = hz; };
    audio.submit_samples = [](const std::int16_t* s, std::size_t n) { audio_samples.assign(s, s + n); };
    audio.frames_queued = [] { return std::uint32_t{0x20001000}; };
    oslayer::set_audio_callbacks(audio);
    guest_context ctx;
    runtime::reset_context(&ctx);
    ctx.r4 = 32000;
    osAiSetFrequency_hle(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 32000u);
    EXPECT_EQ(audio_rate, 32000u);
    // A rate with bit 31 set is no real frequency; it serves to show that the returned rate is
    // sign-extended.
    ctx.r4 = sign_extend(0x80000000u | 22050);
    osAiSetFrequency_hle(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, sign_extend(0x80000000u | 22050));

    runtime::write_u32(mem.rdram(), 0x80002000, 0x00010002);
    runtime::write_u32(mem.rdram(), 0x80002004, 0xFFFF7FFF);
    ctx.r4 = sign_extend(0x80002000);
    // The length is given in bytes, but the callback counts 16-bit samples, so 8 bytes must arrive
    // as 4.
    ctx.r5 = 8;
    ctx.r2 = 0x5A;
    osAiSetNextBuffer_hle(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    ASSERT_EQ(audio_samples.size(), 4u);

    // 0x20001000 frames of 4 bytes: the remaining count passes 2^31.
    ctx.r4 = 32000;
    // Puts an ordinary rate back in place of the one with bit 31 set before the remaining length
    // is asked for.
    osAiSetFrequency_hle(mem.rdram(), &ctx);
    osAiGetLength_hle(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, sign_extend(oslayer::get_remaining_audio_bytes()));
    EXPECT_EQ(ctx.r2 >> 32, 0xFFFFFFFFu);
    // The callbacks are process-wide, so they are cleared and the audio state is initialised again
    // for later tests.
    oslayer::set_audio_callbacks({});
    oslayer::init_audio();
}

// The video state is process-wide and keeps a pointer into guest memory:
// this runs in a child so that nothing of it outlives the test.
TEST(OsEntryPoints, VideoServicesReachTheNextState) {
    auto result = test_support::run_in_child([] {
        test_support::GuestMemory mem;
        std::uint8_t* r = mem.rdram();
        guest_context ctx;
        runtime::reset_context(&ctx);
        ctx.r4 = sign_extend(0x80200000);
        // A swap changes the next state. The current framebuffer is therefore compared with
        // whatever the current state holds, not with the new address.
        osViSwapBuffer_hle(r, &ctx);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().framebuffer, 0x80200000u);
        osViGetNextFramebuffer_hle(r, &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0xFFFFFFFF80200000ull);
        osViGetCurrentFramebuffer_hle(r, &ctx);
        CHILD_CHECK_EQ(ctx.r2, sign_extend(oslayer::internal::current_vi_state().framebuffer));

        ctx.r4 = sign_extend(0x80210000);
        ctx.r5 = 0x77;
        ctx.r6 = 2;
        // The queue, the message and the number of retraces between messages come from a0, a1 and
        // a2.
        osViSetEvent_hle(r, &ctx);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().event_queue, static_cast<std::int32_t>(0x80210000u));
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().event_message, 0x77u);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().retrace_count, 2u);

        // The flag is a0's low byte.
        ctx.r4 = 0x100;
        osViBlack_hle(r, &ctx);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().flags & 0x20u, 0u);
        ctx.r4 = 0x1;
        osViBlack_hle(r, &ctx);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().flags & 0x20u, 0x20u);
        // The same rule as above: 0x200 has a zero low byte and means off, while 0xFF means on.
        ctx.r4 = 0x200;
        osViRepeatLine_hle(r, &ctx);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().flags & 0x40u, 0u);
        ctx.r4 = 0xFF;
        osViRepeatLine_hle(r, &ctx);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().flags & 0x40u, 0x40u);

        // The mode record is read in place.
        const std::uint32_t mode = 0x80220000;
        // The control value is the second word of the mode record. 0x311E has bit 3 set, so
        // switching gamma off below is a real change.
        runtime::write_u32(r, mode + 4, 0x311E);
        ctx.r4 = sign_extend(mode);
        osViSetMode_hle(r, &ctx);
        // Equal pointers show that the record is not copied, so it has to stay in guest memory for
        // as long as the mode is in use.
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().mode,
                       reinterpret_cast<const std::uint32_t*>(runtime::guest_pointer(r, mode)));
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().control, 0x311Eu);
        ctx.r4 = 0x02;  // gamma off
        osViSetSpecialFeatures_hle(r, &ctx);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().control & 0x8u, 0u);
        ctx.r4 = 0x01;
        osViSetSpecialFeatures_hle(r, &ctx);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().control & 0x8u, 0x8u);

        // Scale factors come from f12's single-precision value.
        ctx.f12.u64 = 0;
        ctx.f12.fl = 0.5f;
        // A different value in the next argument register, so that a service reading f14 instead
        // of f12 would be noticed.
        ctx.f14.fl = 20.0f;
        osViSetXScale_hle(r, &ctx);
        CHILD_CHECK(oslayer::internal::next_vi_state().x_scale_set);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().x_scale, 0.5f);
        ctx.f12.fl = 2.0f;
        osViSetYScale_hle(r, &ctx);
        CHILD_CHECK_EQ(oslayer::internal::next_vi_state().y_scale, 2.0f);
        // 17 is beyond the accepted range, and the service's exception must pass through the entry
        // point to its caller.
        ctx.f12.fl = 17.0f;
        bool threw = false;
        try {
            osViSetYScale_hle(r, &ctx);
        } catch (const std::invalid_argument&) {
            threw = true;
        }
        CHILD_CHECK(threw);
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text;
}

TEST(OsEntryPoints, TaskStartDumpsTheRamOnceWhenAsked) {
    test_support::TempDir dir;
    auto result = test_support::run_in_child([&] {
        test_support::GuestMemory mem;
        std::uint8_t* r = mem.rdram();
        // The dump goes to the working directory, so only the child changes its own. Each failure
        // below exits with a code of its own, which tells the parent which step failed.
        if (chdir(dir.path().c_str()) != 0) std::_Exit(3);
        const std::uint32_t task = 0x80300000;
        runtime::write_u32(r, task + 0x00, 7);  // not a graphics task: queued for the SP Task Thread
        // The word at offset 0x30 of the task gives the dump file its name, in hexadecimal.
        runtime::write_u32(r, task + 0x30, 0x8012ABCD);
        // Marks the first and the last byte of the 8 MB of guest memory, so that a shifted or
        // shortened dump is detected.
        runtime::write_u8(r, 0x80000000, 0x11);
        runtime::write_u8(r, 0x807FFFFF, 0x22);
        guest_context ctx;
        runtime::reset_context(&ctx);
        ctx.r4 = sign_extend(task);
        runtime::dump_frame = true;
        osSpTaskStartGo_hle(r, &ctx);
        // The call must clear the request itself, which is what limits it to one dump.
        if (runtime::dump_frame) std::_Exit(4);
        std::ifstream in(dir.path() / "ramdump8012ABCD.bin", std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() != 0x800000) std::_Exit(5);
        if (bytes[0] != 0x11 || bytes[0x7FFFFF] != 0x22) std::_Exit(6);
        // A new name for the second start: a repeated dump would create a second file instead of
        // quietly replacing the first.
        runtime::write_u32(r, task + 0x30, 0x80000000);
        osSpTaskStartGo_hle(r, &ctx);
        if (std::filesystem::exists(dir.path() / "ramdump80000000.bin")) std::_Exit(7);
    });
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
}

}  // namespace
