/*
 * Exercises guest message queues from guest threads and from plain host threads, checking return
 * codes, words of the queue record in guest memory and the order in which threads run. Guest
 * bodies run on threads started through the world; they leave results in captured locals or in the
 * world's notes, which the test reads once the wait has returned. Host threads are joined before
 * the test goes on, so their post is already pending when the next guest call drains it. Settings
 * changed for one test are process-wide and are put back at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

#include "support/guest_thread_fixture.hpp"
#include "guest_threads.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"

namespace {

using harness::GuestWorld;
using Notes = std::vector<std::int32_t>;

// Guest addresses are held as signed words, so the queue address goes to unsigned before the
// offset is added. The offsets used below are 0 for the first waiting receiver, 8 for the message
// count and 0xC for the index of the oldest message.
std::int32_t field(std::uint8_t* rdram, std::int32_t mq, std::uint32_t offset) {
    return static_cast<std::int32_t>(runtime::read_u32(rdram, static_cast<std::uint32_t>(mq) + offset));
}

// Runs a body on a guest thread and waits for it to finish.
template <typename Body>
void on_guest_thread(GuestWorld& w, Body body) {
    // The body is a callable of its own so that a failed ASSERT inside it returns only from the
    // body: done() still runs and the wait below ends. Capturing by reference works because this
    // frame stays until that wait returns.
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        body(r);
        w.done();
    });
    w.wait_done();
}

TEST(MessageQueues, JamSendAndReceiveFollowTheRing) {
    GuestWorld w;
    on_guest_thread(w, [&](std::uint8_t* r) {
        const std::int32_t q = w.queue(3);
        EXPECT_EQ(w.send(q, 'A', 0), 0);
        EXPECT_EQ(w.send(q, 'B', 0), 0);
        // Jam puts its message before the oldest one, so the order becomes C, A, B and the queue
        // is full.
        EXPECT_EQ(w.jam(q, 'C', 0), 0);
        EXPECT_EQ(w.send(q, 'D', 0), -1);  // full, not blocking
        EXPECT_EQ(w.send(q, 'D', 2), -1);  // any flag but 1 does not block
        EXPECT_EQ(field(r, q, 8), 3);
        std::uint32_t m = 0;
        EXPECT_EQ(w.recv(q, &m, 0), 0);
        EXPECT_EQ(m, std::uint32_t{'C'});
        EXPECT_EQ(w.recv(q, nullptr, 0), 0);  // discards A
        EXPECT_EQ(w.recv(q, &m, 0), 0);
        EXPECT_EQ(m, std::uint32_t{'B'});
        EXPECT_EQ(w.recv(q, &m, 2), -1);  // empty
    });
}

// A long mixed sequence against a model: every wrap of the ring, at both ends.
TEST(MessageQueues, RingMatchesAModelThroughManyWraps) {
    GuestWorld w;
    on_guest_thread(w, [&](std::uint8_t* r) {
        // With capacity 1 both ends share one slot; 2, 3 and 5 make the index wrap at different
        // steps.
        for (std::int32_t capacity : {1, 2, 3, 5}) {
            const std::int32_t q = w.queue(capacity);
            std::deque<std::uint32_t> model;
            // A fixed seed per capacity repeats the same sequence on each run, so a failing step
            // can be reproduced.
            std::uint32_t seed = 12345u + static_cast<std::uint32_t>(capacity);
            for (std::uint32_t step = 0; step < 400; ++step) {
                seed = seed * 1103515245u + 12345u;
                // The choice comes from the upper half because the low bits of a generator modulo
                // a power of two repeat after short periods.
                const std::uint32_t op = (seed >> 16) % 3;
                // Taken before the call: the model changes only when the queue had room, and the
                // expected result depends on the state the call met.
                const bool full = model.size() >= static_cast<std::size_t>(capacity);
                if (op == 0) {
                    // The step number is the message, so values do not repeat within one capacity
                    // and a misplaced message shows up.
                    ASSERT_EQ(w.send(q, step, 0), full ? -1 : 0);
                    if (!full) model.push_back(step);
                } else if (op == 1) {
                    ASSERT_EQ(w.jam(q, step, 0), full ? -1 : 0);
                    if (!full) model.push_front(step);
                } else {
                    std::uint32_t m = 0xFFFFFFFFu;
                    ASSERT_EQ(w.recv(q, &m, 0), model.empty() ? -1 : 0);
                    if (!model.empty()) {
                        ASSERT_EQ(m, model.front()) << "capacity " << capacity << " step " << step;
                        model.pop_front();
                    }
                }
                // Checked after refused calls too, which must leave the count as it was.
                ASSERT_EQ(field(r, q, 8), static_cast<std::int32_t>(model.size()));
                const std::int32_t first = field(r, q, 0xC);
                ASSERT_TRUE(first >= 0 && first < capacity);
            }
        }
    });
}

TEST(MessageQueues, DamagedRecordsStayInsideTheirSlots) {
    GuestWorld w;
    on_guest_thread(w, [&](std::uint8_t* r) {
        const std::int32_t none = w.queue(0);
        EXPECT_EQ(w.send(none, 1, 0), -1);  // no slots: always full
        EXPECT_EQ(w.recv(none, nullptr, 0), -1);
        const std::int32_t q = w.queue(2);
        // The guard only works if it directly follows the slots, so the next line asserts that:
        // two slots of 4 bytes put it at the slot address plus 8.
        const std::uint32_t guard = w.alloc(4);  // the word right after the two slots
        ASSERT_EQ(guard, runtime::read_u32(r, static_cast<std::uint32_t>(q) + 0x14) + 8u);
        runtime::write_u32(r, static_cast<std::uint32_t>(q) + 0xC, 0x7FFFFFFFu);  // first far out of range
        // Both calls must bring the index back into range before they address a slot, and still
        // keep the order: 6 jammed before 5.
        EXPECT_EQ(w.send(q, 5, 0), 0);
        EXPECT_EQ(w.jam(q, 6, 0), 0);
        std::uint32_t m = 0;
        EXPECT_EQ(w.recv(q, &m, 0), 0);
        EXPECT_EQ(m, 6u);
        EXPECT_EQ(w.recv(q, &m, 0), 0);
        EXPECT_EQ(m, 5u);
        EXPECT_EQ(runtime::read_u32(r, guard), 0u);  // the word past the slots is untouched
    });
}

TEST(MessageQueues, OneSendWakesOnlyTheHighestPriorityReceiver) {
    GuestWorld w;
    std::int32_t waiting_after_first = 0, low = 0;
    w.boot(3, [&](std::uint8_t* r, guest_context*) {
        const std::int32_t q = w.queue(4);
        // The queue address and tag are copied into the thread's function, because the call that
        // makes it returns before the thread runs.
        auto receiver = [&, q](std::int32_t tag) {
            return [&, q, tag](std::uint8_t*, guest_context*) {
                std::uint32_t m = 0;
                w.recv(q, &m, 1);
                w.note(tag * 100 + static_cast<std::int32_t>(m));
            };
        };
        // Both receivers outrank the booting thread's priority 3, so each runs at its start and
        // blocks on the empty queue before the first send.
        low = w.create(5, 5, receiver(5));
        w.start(low);
        w.start(w.create(7, 7, receiver(7)));
        w.send(q, 1, 0);
        // Read between the sends: the receiver with priority 7 has taken message 1 and noted 701,
        // so the head of the waiting list must be the one with priority 5.
        waiting_after_first = field(r, q, 0);
        w.send(q, 2, 0);
        w.done();
    });
    w.wait_done();
    EXPECT_EQ(w.notes(), (Notes{701, 502}));
    EXPECT_EQ(waiting_after_first, low);
}

TEST(MessageQueues, BlockedSenderRunsAtOnceWhenAReceiveFreesASlot) {
    GuestWorld w;
    w.boot(4, [&](std::uint8_t*, guest_context*) {
        const std::int32_t q = w.queue(1);
        w.send(q, 1, 0);
        // Priority 9 beats 4, so the new thread notes 1 and blocks on the full queue before this
        // call returns.
        w.start(w.create(9, 9, [&, q](std::uint8_t*, guest_context*) {
            w.note(1);
            w.send(q, 2, 1);  // full: waits
            w.note(3);
        }));
        std::uint32_t m = 0;
        // Taking message 1 frees the only slot. The sender resumes inside this call and notes 3
        // before the 10 below is noted.
        w.recv(q, &m, 1);
        w.note(static_cast<std::int32_t>(m) * 10);
        w.recv(q, &m, 1);
        w.note(static_cast<std::int32_t>(m) * 10);
        w.done();
    });
    w.wait_done();
    EXPECT_EQ(w.notes(), (Notes{1, 3, 10, 20}));
}

TEST(MessageQueues, FullQueueDropsExternalMessagesUnlessTheSourceRequeues) {
    GuestWorld w;
    // Timer, SP, SI and DP messages are kept when the target is full. VI has no switch here, so
    // its message is dropped.
    oslayer::set_message_queue_control({.requeue_timer = true, .requeue_sp = true, .requeue_si = true, .requeue_dp = true});
    std::vector<std::uint32_t> received;
    on_guest_thread(w, [&](std::uint8_t* r) {
        const std::int32_t q = w.queue(2);
        const std::int32_t other = w.queue(1);
        w.send(q, 'X', 0);
        w.send(q, 'Y', 0);
        std::thread([q] {
            oslayer::enqueue_external_message_src(q, 'S', false, oslayer::EventMessageSource::Sp);
            oslayer::enqueue_external_message_src(q, 'V', false, oslayer::EventMessageSource::Vi);
        }).join();
        w.send(other, 0, 0);  // drains: S waits for room, V is lost
        // Posted after the drain above, T is still pending when the receive loop starts, and it
        // gets in once X or Y has left.
        std::thread([q] {
            oslayer::enqueue_external_message_src(q, 'T', false, oslayer::EventMessageSource::Timer);
        }).join();
        std::uint32_t m = 0;
        while (w.recv(q, &m, 0) == 0) received.push_back(m);
        EXPECT_EQ(field(r, q, 8), 0);
    });
    // The control outlives the world, so the defaults are restored for later tests.
    oslayer::set_message_queue_control({});
    // S waited for room; no order holds between messages of different posting threads.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ((std::vector<std::uint32_t>(received.begin(), received.begin() + 2)), (std::vector<std::uint32_t>{'X', 'Y'}));
    std::sort(received.begin() + 2, received.end());
    EXPECT_EQ((std::vector<std::uint32_t>(received.begin() + 2, received.end())), (std::vector<std::uint32_t>{'S', 'T'}));
}

TEST(MessageQueues, JammedExternalMessageBecomesTheOldest) {
    GuestWorld w;
    std::vector<std::uint32_t> received;
    on_guest_thread(w, [&](std::uint8_t*) {
        const std::int32_t q = w.queue(3);
        w.send(q, 1, 0);
        // The third argument asks for a jam. The message waits outside the ring until the first
        // receive drains it, ahead of the 1 already queued.
        std::thread([q] { oslayer::enqueue_external_message(q, 2, true, false); }).join();
        std::uint32_t m = 0;
        while (w.recv(q, &m, 0) == 0) received.push_back(m);
    });
    EXPECT_EQ(received, (std::vector<std::uint32_t>{2, 1}));
}

TEST(MessageQueues, HostMessageWakesAWaiterThroughTheIdleLoop) {
    GuestWorld w;
    const std::int32_t q = w.queue(1);
    w.boot(5, [&](std::uint8_t*, guest_context*) {
        std::uint32_t m = 0;
        w.recv(q, &m, 1);  // every guest thread now waits
        w.note(static_cast<std::int32_t>(m));
        w.done();
    });
    // The post may come before or after the guest thread blocks; the receive must return 42 in
    // both cases.
    std::thread([q] { oslayer::enqueue_external_message_src(q, 42, false, oslayer::EventMessageSource::Vi); }).join();
    w.wait_done();
    EXPECT_EQ(w.notes(), (Notes{42}));
}

TEST(MessageQueues, SendFromOtherHostThreadsGoesThroughTheExternalQueue) {
    GuestWorld w;
    on_guest_thread(w, [&](std::uint8_t* r) {
        const std::int32_t q = w.queue(2);
        // Preset to the failure value, so a 0 afterwards must come from the calls.
        std::int32_t plain = -1, entry = -1;
        // A host thread gets 0 as soon as its message is accepted for later delivery, even with
        // the blocking flag.
        std::thread([&] { plain = osSendMesg(r, q, 7, 1); }).join();
        EXPECT_EQ(plain, 0);
        EXPECT_EQ(field(r, q, 8), 0);  // not yet delivered
        std::thread([&] {
            oslayer::set_entrypoint_thread();
            // The entrypoint thread takes the direct path: it drains 7, then jams 8.
            entry = osJamMesg(r, q, 8, 0);
        }).join();
        EXPECT_EQ(entry, 0);
        EXPECT_EQ(field(r, q, 8), 2);
        // Preset to success, so the -1 must come from the refused receive; the count of 2 shows
        // that nothing was taken.
        std::int32_t refused = 0;
        std::thread([&] { refused = osRecvMesg(r, q, 0, 0); }).join();  // only game threads receive
        EXPECT_EQ(refused, -1);
        EXPECT_EQ(field(r, q, 8), 2);
        std::uint32_t m = 0;
        ASSERT_EQ(w.recv(q, &m, 0), 0);
        EXPECT_EQ(m, 8u);
        ASSERT_EQ(w.recv(q, &m, 0), 0);
        EXPECT_EQ(m, 7u);
    });
}

}  // namespace
