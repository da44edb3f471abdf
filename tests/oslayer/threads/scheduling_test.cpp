/*
 * Checks which guest thread gets the processor, and when, as threads are created, started,
 * stopped, destroyed and given new priorities. Most tests boot a first guest thread through
 * GuestWorld; its body creates and starts the others, and the bodies record their steps with
 * note(). The host side blocks in wait_done() until a body calls done(), and only then compares
 * the notes and the captured locals. The priorities therefore decide both the expected order and
 * which body must be the one to call done().
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <string>
#include <thread>
#include <vector>

#include "support/guest_thread_fixture.hpp"
#include "oslayer/callbacks.hpp"
#include "guest_threads.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "support/guest_memory.hpp"

namespace {

using harness::GuestWorld;
using Notes = std::vector<std::int32_t>;

// The guest addresses of the run queue, head first.
std::vector<std::int32_t> run_queue(std::uint8_t* rdram) {
    std::vector<std::int32_t> order;
    // The first word of a thread record links to the next one and 0 ends the list. The cap of 64
    // keeps a list that loops back on itself from hanging the test.
    for (std::int32_t t = oslayer::thread_queue_peek(rdram, oslayer::running_queue); t != 0 && order.size() < 64;
         t = static_cast<std::int32_t>(runtime::read_u32(rdram, static_cast<std::uint32_t>(t)))) {
        order.push_back(t);
    }
    return order;
}

TEST(Scheduling, StartedThreadsQueueByPriorityAndRunInThatOrder) {
    GuestWorld w;
    std::vector<std::int32_t> queued;
    std::int32_t a = 0, b = 0, c = 0;
    w.boot(30, [&](std::uint8_t* r, guest_context*) {
        // The boot thread at 30 outranks all three, so starting them only queues them. This one
        // runs last, so it makes the done() call; by then the other notes are in.
        a = w.create(1, 10, [&](std::uint8_t*, guest_context*) { w.note(1); w.done(); });
        b = w.create(2, 10, [&](std::uint8_t*, guest_context*) { w.note(2); });
        c = w.create(3, 20, [&](std::uint8_t*, guest_context*) { w.note(3); });
        w.start(a);
        w.start(b);
        w.start(c);
        queued = run_queue(r);
        w.note(30);  // the caller kept running
    });
    w.wait_done();
    // Only a minimum, since other threads may be queued behind these three.
    ASSERT_GE(queued.size(), 3u);
    EXPECT_EQ(queued[0], c);
    EXPECT_EQ(queued[1], b);  // equal priorities leave in reverse order of arrival
    EXPECT_EQ(queued[2], a);
    EXPECT_EQ(w.notes(), (Notes{30, 3, 2, 1}));
    EXPECT_EQ(runtime::read_u16(w.rdram(), static_cast<std::uint32_t>(a) + 0x10), 1);
}

TEST(Scheduling, StartSwitchesOnlyToAStrictlyHigherPriority) {
    GuestWorld w;
    w.boot(10, [&](std::uint8_t*, guest_context*) {
        // Equal priority does not preempt, so 11 stays queued until the boot thread ends. Thread
        // 12, one level higher, runs inside its start() call and lands between notes 1 and 2.
        w.start(w.create(11, 10, [&](std::uint8_t*, guest_context*) { w.note(11); w.done(); }));
        w.note(1);
        w.start(w.create(12, 11, [&](std::uint8_t*, guest_context*) { w.note(12); }));
        w.note(2);
    });
    w.wait_done();
    EXPECT_EQ(w.notes(), (Notes{1, 12, 2, 11}));
    EXPECT_FALSE(harness::overlap_seen());
}

TEST(Scheduling, SetThreadPriHandsOverOnlyWhenTheRunQueueHeadIsHigher) {
    GuestWorld w;
    std::int32_t own_pri = 0, own_id = 0;
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        w.start(w.create(5, 5, [&](std::uint8_t*, guest_context*) { w.note(5); }));
        w.set_pri(0, 10);  // unchanged: nothing happens
        w.note(1);
        w.set_pri(0, 6);  // still above the queued thread
        w.note(2);
        // A thread argument of 0 means the calling thread, here and in set_pri().
        own_pri = osGetThreadPri(r, 0);
        own_id = osGetThreadId(r, 0);
        w.set_pri(0, 4);  // below it: hands over at once
        // Reached only after thread 5 has ended, because at priority 4 this thread waits behind
        // it.
        w.note(3);
        w.done();
    });
    w.wait_done();
    EXPECT_EQ(w.notes(), (Notes{1, 2, 5, 3}));
    EXPECT_EQ(own_pri, 6);
    EXPECT_EQ(own_id, 1);
}

TEST(Scheduling, RaisingAQueuedThreadMovesItAndKeepsTheListSimple) {
    GuestWorld w;
    std::vector<std::int32_t> before, after;
    std::int32_t x = 0, y = 0, z = 0;
    w.boot(50, [&](std::uint8_t* r, guest_context*) {
        x = w.create(1, 30, [&](std::uint8_t*, guest_context*) { w.note(1); });
        y = w.create(2, 20, [&](std::uint8_t*, guest_context*) { w.note(2); });
        // Lowest of the three even after y is raised, so it runs last and signals the end.
        z = w.create(3, 10, [&](std::uint8_t*, guest_context*) { w.note(3); w.done(); });
        w.start(x);
        w.start(y);
        w.start(z);
        w.start(y);  // already queued: ignored
        before = run_queue(r);
        // 40 lifts y from second place to the head, ahead of x at 30, yet stays below the caller's
        // 50. The caller keeps running and can read the queue again.
        w.set_pri(y, 40);
        after = run_queue(r);
    });
    w.wait_done();
    ASSERT_GE(before.size(), 3u);
    EXPECT_EQ((std::vector<std::int32_t>(before.begin(), before.begin() + 3)), (std::vector<std::int32_t>{x, y, z}));
    ASSERT_EQ(after.size(), before.size());  // no duplicate, no cycle
    EXPECT_EQ((std::vector<std::int32_t>(after.begin(), after.begin() + 3)), (std::vector<std::int32_t>{y, x, z}));
    EXPECT_EQ(w.notes(), (Notes{2, 1, 3}));
}

TEST(Scheduling, DestroyedWaiterLeavesTheQueueAndNeverWakes) {
    GuestWorld w;
    // Both start at -1, which neither check accepts, so a body that never got this far cannot
    // pass.
    std::int32_t receivers_after_destroy = -1;
    std::int32_t count_after_send = -1;
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        const std::int32_t q = w.queue(2);
        const std::int32_t t = w.create(20, 20, [&, q](std::uint8_t*, guest_context*) {
            std::uint32_t msg = 0;
            w.recv(q, &msg, 1);
            w.note(static_cast<std::int32_t>(msg));  // must never run
        });
        w.start(t);  // runs at once and blocks on the queue
        osStopThread(r, t);  // only a thread itself can stop: no effect
        w.destroy(t);
        // A thread destroyed before it ever ran ends too (the harness joins it).
        w.destroy(w.create(21, 21, [&](std::uint8_t*, guest_context*) { w.note(-1); }));
        // The queue's first word heads its list of blocked receivers; 0 means the destroyed thread
        // was unlinked.
        receivers_after_destroy = static_cast<std::int32_t>(runtime::read_u32(r, static_cast<std::uint32_t>(q)));
        // With no receiver left, the message stays in the queue and the count at offset 8 becomes
        // 1. The last argument of 0 asks not to block.
        w.send(q, 77, 0);
        count_after_send = static_cast<std::int32_t>(runtime::read_u32(r, static_cast<std::uint32_t>(q) + 8));
        EXPECT_EQ(oslayer::internal::thread_context(r, t), nullptr);
        w.done();
    });
    w.wait_done();
    EXPECT_EQ(receivers_after_destroy, 0);
    EXPECT_EQ(count_after_send, 1);
    EXPECT_TRUE(w.notes().empty());
}

TEST(Scheduling, DestroyingItselfRunsTheNextThreadAndFreesTheRecordForReuse) {
    GuestWorld w;
    std::int32_t record = 0;
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        // At 20 it preempts the boot thread on start, notes 1 and destroys itself; the boot thread
        // then resumes and notes 2.
        record = w.create(7, 20, [&](std::uint8_t*, guest_context*) {
            w.note(1);
            w.destroy(0);
            w.note(99);  // never reached
        });
        w.start(record);
        w.note(2);
        EXPECT_EQ(oslayer::internal::thread_context(r, record), nullptr);
        w.start(record);    // ended: nothing to start
        w.destroy(record);  // ended: nothing to destroy
        // Builds a new thread with id 8 at the address of the ended one. Noting its own id shows
        // that the new thread ran, not a remnant of thread 7.
        w.create_at(record, 8, 20, [&](std::uint8_t* r2, guest_context*) { w.note(osGetThreadId(r2, 0)); });
        w.start(record);
        w.done();
    });
    w.wait_done();
    EXPECT_EQ(w.notes(), (Notes{1, 2, 8}));
}

TEST(Scheduling, StoppedThreadResumesAfterALaterStart) {
    GuestWorld w;
    w.boot(10, [&](std::uint8_t*, guest_context*) {
        const std::int32_t t = w.create(3, 20, [&](std::uint8_t*, guest_context*) {
            w.note(1);
            // Gives the processor back to the boot thread. The second start() continues after this
            // call instead of at the entry, which gives 1, 2, 3, 4.
            w.stop_self();
            w.note(3);
        });
        w.start(t);
        w.note(2);
        w.start(t);
        w.note(4);
        w.done();
    });
    w.wait_done();
    EXPECT_EQ(w.notes(), (Notes{1, 2, 3, 4}));
}

TEST(Scheduling, EntryArgumentAndStackReachTheThread) {
    GuestWorld w;
    std::uint64_t arg = 0, sp = 0;
    std::uint32_t record_sp = 0, record = 0;
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        const std::int32_t t = w.create(
            4, 20,
            [&](std::uint8_t*, guest_context* ctx) {
                arg = ctx->r4;
                sp = ctx->r29;
            },
            0x80123456u);
        record = static_cast<std::uint32_t>(t);
        // Read before the start, so this is the stack pointer that creation stored in the record.
        record_sp = runtime::read_u32(r, record + 0x28);
        w.start(t);
        // The new thread at 20 ran to its end inside start(), so arg and sp are already filled in.
        w.done();
    });
    w.wait_done();
    EXPECT_EQ(arg, 0xFFFFFFFF80123456ull);  // registers hold sign-extended words
    EXPECT_EQ(sp, runtime::sign_extend(record_sp));
    // The harness places a 0x1000-byte stack right after the 0x1B0-byte record.
    EXPECT_EQ(record_sp, record + 0x1B0u + 0x1000u - 16u);
}

TEST(Scheduling, ThreadsWithoutAGuestRecordAreRefusedOrUnwound) {
    test_support::GuestMemory memory;
    std::uint8_t* r = memory.rdram();
    bool plain_returned = false, entry_unwound = false;
    // Each case gets its own host thread, joined at once, so the flags can be read afterwards
    // without a race.
    std::thread([&] {
        osDestroyThread(r, 0);
        osStopThread(r, 0);
        osSetThreadPri(r, 0, 5);
        // The priority still reads 0 although 5 was just requested, so the set had no effect.
        // Reaching this line also shows that the destroy and stop calls returned.
        plain_returned = osGetThreadPri(r, 0) == 0 && osGetThreadId(r, 0) == 0;
    }).join();
    std::thread([&] {
        oslayer::set_entrypoint_thread();
        try {
            osDestroyThread(r, 0);  // ends the game's entry function
        } catch (const oslayer::thread_terminated&) {
            entry_unwound = true;
        }
    }).join();
    EXPECT_TRUE(plain_returned);
    EXPECT_TRUE(entry_unwound);
}

std::string own_name() {
    // Linux thread names take at most 16 bytes with the terminator, so the buffer always holds a
    // terminated string.
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

std::string named_by_callback(const OSThread_t* t) { return "guest#" + std::to_string(t->id); }

TEST(Scheduling, HostThreadsAreNamedAfterTheGuestThread) {
    std::vector<std::string> names;
    {
        // The names vector is declared outside this block and outlives the world whose threads
        // append to it. It needs no lock, as guest threads run one at a time.
        GuestWorld w;
        w.boot(10, [&](std::uint8_t*, guest_context*) {
            w.start(w.create(7, 20, [&](std::uint8_t*, guest_context*) { names.push_back(own_name()); }));
            w.start(w.create(-1, 20, [&](std::uint8_t*, guest_context*) { names.push_back(own_name()); }));
            oslayer::threads::set_callbacks({named_by_callback});
            w.start(w.create(123456, 20, [&](std::uint8_t*, guest_context*) { names.push_back(own_name()); }));
            // Thread 123456 has already run, as it outranks the boot thread, so the callback can
            // go. Clearing it keeps it from naming threads in later tests.
            oslayer::threads::set_callbacks({});
            w.done();
        });
        w.wait_done();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Game Thread 7", "Game Thread -1", "guest#123456"}));
}

// Many threads pass tokens around through queues, jams and host-posted
// messages while priorities change; guest code must never overlap.
TEST(Scheduling, StressNeverRunsTwoGuestThreadsAtOnce) {
    constexpr int threads = 12;
    constexpr int hops = 6000;
    GuestWorld w;
    std::atomic<int> remaining{hops};
    std::vector<std::int32_t> queues;
    std::vector<std::int32_t> records;
    // Eight tokens circulate in total, and each hop takes one and passes one on. A queue of 16
    // therefore never fills and no sender blocks for space.
    for (int i = 0; i < threads; ++i) queues.push_back(w.queue(16));
    w.boot(60, [&](std::uint8_t*, guest_context*) {
        for (int i = 0; i < threads; ++i) {
            // Priorities run from 1 (i = 0) to 50 (i = 7), all below the boot thread's 60. All
            // workers are thus created and started before the first one runs.
            records.push_back(w.create(100 + i, 1 + (i * 7) % 50, [&, i](std::uint8_t* rr, guest_context*) {
                // A fixed seed per worker gives each its own repeatable sequence of targets and
                // priority changes.
                std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(i + 1);
                for (;;) {
                    std::uint32_t token = 0;
                    w.recv(queues[i], &token, 1);
                    // Some work on guest memory while holding the processor.
                    for (int k = 0; k < 50; ++k) runtime::write_u32(rr, 0x80080000u + 4u * (k % 16), token + k);
                    // fetch_sub returns the old value, so exactly one worker sees 1, at hop 6000.
                    // Later hops take the counter below zero and do not signal again.
                    if (remaining.fetch_sub(1) == 1) w.done();
                    seed = seed * 1664525u + 1013904223u;
                    const int to = static_cast<int>((seed >> 8) % threads);
                    // The new priority stays within 1 to 50, still under the boot thread.
                    if ((seed >> 20) % 7 == 0) w.set_pri(0, 1 + static_cast<std::int32_t>((seed >> 12) % 50));
                    if ((seed >> 24) % 5 == 0) {
                        w.jam(queues[to], token, 1);
                    } else {
                        w.send(queues[to], token, 1);
                    }
                }
            }));
        }
        for (std::int32_t t : records) w.start(t);
        for (int i = 0; i < 4; ++i) w.send(queues[i], i, 1);
    });
    // Tokens from a host thread join in through the external queue.
    for (int i = 0; i < 4; ++i) {
        // Values 100 to 103 go to queues 4 to 7, while the boot thread seeds queues 0 to 3. The
        // queues vector was filled before boot, so reading it here does not race.
        oslayer::enqueue_external_message_src(queues[i + 4], 100 + i, false,
                                              oslayer::EventMessageSource::Sp);
    }
    w.wait_done();
    // The worker loops have no exit of their own, so the world is shut down before the final
    // checks.
    w.shutdown();
    EXPECT_FALSE(harness::overlap_seen());
    EXPECT_TRUE(oslayer::thread_queue_empty(w.rdram(), oslayer::running_queue));
}

}  // namespace
