// The menu runtime's semantic scopes belong to the thread that opens them:
// draws of another thread, at the same time, are never named by them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "menu_sprite_runtime_internal.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "tracking_test_memory.hpp"

namespace {

using namespace test_support;
using kesvara::MenuSpriteSemanticScope;
using kesvara::menu_detail::Runtime;
using kesvara::TransformTaskFingerprint;

constexpr std::uint32_t buffer_a = 0x800D0320u;

TEST(MenuSpriteThreads, AScopeNamesOnlyItsOwnThreadsDraws) {
    SyntheticGuestRam ram;
    set_pal_screen(ram, PalScreen::low_resolution);
    set_pal_gfx(ram, 0, buffer_a);
    Runtime runtime{true, 1};
    runtime.begin_frame(ram.span());
    // Both threads draw the same look outside the sprite pools; the ram is
    // written only before the threads start.
    constexpr std::uint32_t look = 0x80200000u;

    std::promise<void> scoped;
    std::promise<void> other_done;
    std::future<void> other_finished = other_done.get_future();
    bool outside_scope_valid = true;
    bool inside_scope_valid = false;
    std::thread scoped_thread([&] {
        MenuSpriteSemanticScope scope(0x50434F4E54524F4Cull);  // "PCONTROL"
        scoped.set_value();
        other_finished.wait();
    });
    std::thread other([&] {
        scoped.get_future().wait();
        outside_scope_valid = runtime.observe_sprite_before(ram.span(), look).valid;
        {
            MenuSpriteSemanticScope scope(0x4D41494E45584954ull);  // "MAINEXIT"
            inside_scope_valid = runtime.observe_sprite_before(ram.span(), look).valid;
        }
        other_done.set_value();
    });
    other.join();
    scoped_thread.join();
    EXPECT_FALSE(outside_scope_valid);
    EXPECT_TRUE(inside_scope_valid);
    // The scope ended with its thread: this thread has none.
    EXPECT_FALSE(runtime.observe_sprite_before(ram.span(), look).valid);
}

TransformTaskFingerprint task(std::uint32_t size) { return {buffer_a + 8, 0x80069AD0u, 0x80099EF0u, size}; }

// Tasks 1 to `tasks`: `produce(i)` runs on a producer thread at most 32 tasks
// ahead of `consume(i)` on this one, which runs once task i is submitted.
template <typename Produce, typename Consume>
void hand_over(std::uint32_t tasks, Produce produce, Consume consume) {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t submitted = 0;
    std::uint32_t consumed = 0;
    std::thread producer([&] {
        for (std::uint32_t i = 1; i <= tasks; ++i) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return submitted - consumed < 32; });
            lock.unlock();
            produce(i);
            lock.lock();
            ++submitted;
            changed.notify_all();
        }
    });
    for (std::uint32_t i = 1; i <= tasks; ++i) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return submitted >= i; });
        }
        consume(i);
        std::lock_guard lock(mutex);
        ++consumed;
        changed.notify_all();
    }
    producer.join();
}

TEST(MenuSpriteThreads, TasksAreHandedToTheConsumingThreadInOrder) {
    SyntheticGuestRam ram;
    set_pal_screen(ram, PalScreen::low_resolution);
    set_pal_gfx(ram, 0, buffer_a);
    Runtime runtime{true, 1};
    constexpr std::uint32_t tasks = 200;
    std::vector<std::uint64_t> frames;
    hand_over(
        tasks,
        [&](std::uint32_t i) {
            runtime.begin_frame(ram.span());
            runtime.submit(1, task(i), ram.span());
        },
        [&](std::uint32_t i) {
            const auto snapshot = runtime.consume(task(i), ram.span());
            ASSERT_NE(snapshot, nullptr) << i;
            frames.push_back(snapshot->frame_number);
        });
    EXPECT_TRUE(runtime.accepting());
    ASSERT_EQ(frames.size(), tasks);
    for (std::uint32_t i = 1; i < tasks; ++i) EXPECT_EQ(frames[i], frames[i - 1] + 1);
}

// Frames that draw the same sprites hand snapshots that share one table to
// the consuming thread, which reads them and changes copies of its own while
// the next frames are recorded: no snapshot sees another's change.
TEST(MenuSpriteThreads, SharedTablesStayAsTheyWereHandedOver) {
    SyntheticGuestRam ram;
    set_pal_screen(ram, PalScreen::low_resolution);
    Runtime runtime{true, 1};
    constexpr std::uint32_t tasks = 200;
    constexpr std::uint32_t sprites = 4;
    // Rectangle k lies 24 * k bytes after the buffer's first command and is element k + 1.
    kesvara::MenuCommandTable::Map expected;
    for (std::uint32_t k = 0; k < sprites; ++k) expected[((buffer_a + 8) & 0x7FFFFFu) + 24 * k] = k + 1;
    std::shared_ptr<const kesvara::MenuSpriteTaskSnapshot> first;
    std::uint32_t shared = 0;
    hand_over(
        tasks,
        [&](std::uint32_t i) {
            set_pal_gfx(ram, 0, buffer_a);
            runtime.begin_frame(ram.span());
            for (std::uint32_t slot = 0; slot < sprites; ++slot)
                tracking_test::draw_rectangle_sprite(runtime, ram, 0x8013C47Cu + 60 * slot);
            runtime.submit(1, task(i), ram.span());
        },
        [&](std::uint32_t i) {
            const auto snapshot = runtime.consume(task(i), ram.span());
            ASSERT_NE(snapshot, nullptr) << i;
            EXPECT_EQ(snapshot->commands, expected) << i;
            kesvara::MenuCommandTable copy = snapshot->commands;
            copy.erase(copy.begin()->first);
            copy[0x10] = 99;
            EXPECT_EQ(snapshot->commands, expected) << i;
            if (first == nullptr) first = snapshot;
            if (snapshot->commands.shares(first->commands)) ++shared;
        });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->commands, expected);
    EXPECT_EQ(shared, tasks);
}

TEST(MenuSpriteThreads, OnlyGraphicsTasksNameTheProducer) {
    SyntheticGuestRam ram;
    Runtime runtime{true, 1};
    std::thread([&] { runtime.submit(2, task(8), ram.span()); }).join();
    EXPECT_EQ(runtime.queued(), 0u);
    runtime.submit(1, task(8), ram.span());
    EXPECT_EQ(runtime.queued(), 1u);
    std::thread([&] { runtime.submit(1, task(8), ram.span()); }).join();
    EXPECT_FALSE(runtime.accepting());
    EXPECT_EQ(runtime.queued(), 0u);
}

}  // namespace
