// The transform queue between the game thread that submits and the graphics
// thread that consumes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kesvara/native_game.hpp"
#include "kesvara/transform_tracker.hpp"

namespace {

using kesvara::TransformTaskFingerprint;

// The tracker's pending limit is 64, and the fingerprints below repeat only after 512 tasks, so
// the tasks waiting at any moment all differ from one another.
TEST(TransformQueueThreads, TheGraphicsThreadTakesTasksInTheOrderTheyStarted) {
    kesvara::TransformTracker tracker(kesvara::pal_transform_guest_layout(), 64);
    constexpr std::uint32_t tasks = 2000;
    auto task = [](std::uint32_t i) {
        return TransformTaskFingerprint{0x80100000u + 8 * (i % 512), 0x69AD0u, 0x99EF0u, i % 64};
    };
    // The game side never runs more than the pending limit ahead: it waits for
    // the graphics side as the console's task queue would.
    std::mutex mutex;
    // The local mutex guards only the two counters; each thread waits on this condition until the
    // other has moved its own counter.
    std::condition_variable changed;
    std::uint32_t submitted = 0, consumed = 0;

    std::thread game([&] {
        for (std::uint32_t i = 0; i < tasks; ++i) {
            {
                std::unique_lock lock(mutex);
                // With 64 submitted and none consumed the difference is 64, so the thread sleeps
                // until one task has been taken.
                changed.wait(lock, [&] { return submitted - consumed < 64; });
            }
            std::lock_guard order(kesvara::transform_submission_mutex());
            ASSERT_TRUE(tracker.submit_task(1, task(i), std::nullopt, std::nullopt, std::nullopt));
            // The count rises after the submission, so the consumer, which waits for it, does not
            // ask for a task that is not yet queued.
            std::lock_guard lock(mutex);
            ++submitted;
            changed.notify_all();
        }
    });
    // Filled by the graphics thread and read after both joins, so it needs no lock.
    std::vector<std::uint64_t> sequences;
    std::thread graphics([&] {
        for (std::uint32_t i = 0; i < tasks; ++i) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return consumed < submitted; });
            }
            const auto snapshot = tracker.consume_submission(task(i));
            ASSERT_NE(snapshot, nullptr) << i;
            sequences.push_back(snapshot->sequence);
            std::lock_guard lock(mutex);
            ++consumed;
            changed.notify_all();
        }
    });
    game.join();
    graphics.join();
    ASSERT_EQ(sequences.size(), tasks);
    // Sequences start at 1: task 0 carries 1 and task 1999 carries 2000.
    for (std::uint32_t i = 0; i < tasks; ++i) EXPECT_EQ(sequences[i], i + 1u);
    EXPECT_TRUE(tracker.submissions_synchronized());
}

}  // namespace
