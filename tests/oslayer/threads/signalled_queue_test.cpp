/*
 * Exercises the queue that host threads block on, and the semaphore type beside it. The tests go
 * from one thread, through producers racing consumers, to a single signal waking a blocked waiter.
 * Each ends by checking that nothing is left to take.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "signalled_queue.hpp"

namespace {

using oslayer::internal::MonotonicSemaphore;
using oslayer::internal::SignalledQueue;
using namespace std::chrono_literals;

TEST(SignalledQueue, TimedWaitGivesUpAndLaterItemsStillArrive) {
    SignalledQueue<int> q(1);
    int v = 0;
    EXPECT_FALSE(q.try_dequeue(v));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.wait_dequeue_for(v, 2ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2ms);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(q.enqueue(i));  // grows past its first capacity
    for (int i = 0; i < 5; ++i) {
        // A zero timeout is enough, because the items were all queued beforehand.
        ASSERT_TRUE(q.wait_dequeue_for(v, 0ns));
        EXPECT_EQ(v, i);
    }
    EXPECT_FALSE(q.try_dequeue(v));
}

// Producers race consumers that mix blocking, timed (often timing out) and
// polling takes: every item arrives exactly once and no wake-up is lost.
TEST(SignalledQueue, EveryItemArrivesExactlyOnceUnderContention) {
    constexpr int producers = 4, per_producer = 3000, consumers = 3;
    SignalledQueue<int> q(8);
    // One counter per value from 0 to 11999. Producer 2's item 5 is 2 * 3000 + 5 = 6005, so no two
    // producers share a value.
    std::vector<std::atomic<int>> seen(producers * per_producer);
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&, c] {
            int v = 0;
            std::uint32_t n = 0;
            while (taken.load() < producers * per_producer) {
                bool got;
                // Adding c starts each consumer on a different kind of take. None of them blocks
                // without limit, so a consumer that passed the loop check just before the last
                // item went still gets back to it and leaves.
                switch ((n++ + static_cast<std::uint32_t>(c)) % 3) {
                    case 0: got = q.wait_dequeue_for(v, 1us); break;
                    case 1: got = q.wait_dequeue_for(v, 200us); break;
                    default: got = q.try_dequeue(v); break;
                }
                if (got) {
                    seen[static_cast<std::size_t>(v)].fetch_add(1);
                    taken.fetch_add(1);
                }
            }
        });
    }
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(q.enqueue(p * per_producer + i));
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    int v;
    EXPECT_FALSE(q.try_dequeue(v));
}

TEST(MonotonicSemaphore, SignalWakesABlockedWaiter) {
    MonotonicSemaphore s(0, 0);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        s.wait();
        woke.store(true);
    });
    // The count is zero whether or not the waiter has blocked yet, so this must time out. It must
    // also leave nothing behind that would swallow the signal below.
    EXPECT_FALSE(s.wait_for(1ms));  // the waiter holds no count to take
    s.signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
    // The one signal was used up by the waiter.
    EXPECT_FALSE(s.try_wait());
}

}  // namespace
