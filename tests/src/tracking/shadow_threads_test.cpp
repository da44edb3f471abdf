// The shadow tracking across threads: the process-wide id counter shared by
// trackers on two threads, the queue between the game thread and the
// graphics thread, and the shadow bridges' registry used by two graphics
// threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kesvara/pal_shadow_vertices.hpp"
#include "kesvara/prism_shadow_bridge.hpp"
#include "pal_shadow_match.hpp"
#include "prism/interpreter/scene_rig.hpp"

namespace {

namespace detail = kesvara::projected_shadow_detail;
using kesvara::PalShadowVertices;

// Plays synthetic match frames through a shadow tracker and checks the result when two threads are
// at work. play_frame begins, projects, captures and submits a frame, and a later consume hands
// back its snapshot. The first test gives each thread its own tracker, so the two share just the
// id counter; the second puts one tracker between a submitting and a consuming thread; the third
// runs bridges on two separate rigs. Every frame is submitted under this one fingerprint, so only
// the order tells the snapshots apart.
constexpr kesvara::TransformTaskFingerprint task{0x80100000u, 0x80069AD0u, 0x80099EF0u, 0x40};

// A frame of the match with the player's shadow projected and captured, and
// its graphics task submitted.
void play_frame(shadow_test::Match& m, PalShadowVertices& tracker, std::uint32_t index) {
    m.set_frame_index(index);
    m.game_draws_player();
    tracker.begin_frame(m.ram.span());
    detail::project(m.ram.span(), shadow_test::player_shadow, shadow_test::prologue);
    tracker.capture(m.ram.span(), shadow_test::player_shadow);
    // The projection load alternates between two matrices 0x40 bytes apart, following the frame
    // index. It is written at the head of the task's list before submit, which is handed the same
    // RAM.
    const auto load = test_support::dl::f3dex2::matrix(index == 0 ? 0x800C1AC0u : 0x800C1B00u,
                                                       test_support::dl::f3dex2::MTX_PROJECTION |
                                                           test_support::dl::f3dex2::MTX_LOAD);
    m.ram.set_word(task.data_ptr, load.w0);
    m.ram.set_word(task.data_ptr + 4, load.w1);
    tracker.submit(m.ram.span(), 1, task);
}

TEST(ShadowThreads, TrackersOnTwoThreadsTakeDisjointIds) {
    constexpr int rounds = 40;
    auto run = [](std::vector<std::uint32_t>& ids) {
        shadow_test::Match m;
        PalShadowVertices tracker(shadow_test::prologue);
        for (int i = 0; i < rounds; ++i) {
            tracker.release(shadow_test::player_shadow);
            tracker.allocation(shadow_test::player_shadow);  // a new identity each round
            play_frame(m, tracker, static_cast<std::uint32_t>(i % 2));
            const auto snapshot = tracker.consume(task);
            // A failed ASSERT leaves this lambda only, so the thread ends early with too few ids
            // and the count below fails as well.
            ASSERT_TRUE(snapshot);
            ASSERT_EQ(snapshot->captures.size(), 1u);
            ids.push_back(snapshot->captures[0].id);
            ids.push_back(*kesvara::shadow_vertices_detail::take_shadow_ids());
        }
    };
    std::vector<std::uint32_t> first_ids, second_ids;
    std::thread first(run, std::ref(first_ids));
    std::thread second(run, std::ref(second_ids));
    first.join();
    second.join();
    std::set<std::uint32_t> all(first_ids.begin(), first_ids.end());
    all.insert(second_ids.begin(), second_ids.end());
    // The set drops duplicates: 2 threads times 40 rounds times 2 ids, one from the capture and
    // one taken directly, gives 160 only if no id came up twice.
    EXPECT_EQ(all.size(), 4u * rounds);
    for (const std::uint32_t id : all) {
        EXPECT_EQ(id % 4, 0u);
        EXPECT_GE(id, 0x60000000u);
        EXPECT_LE(id, 0x6FFFFFFCu);
    }
}

TEST(ShadowThreads, TheGraphicsThreadTakesEachTasksSnapshotInOrder) {
    constexpr int frames = 60;
    shadow_test::Match m;
    PalShadowVertices tracker(shadow_test::prologue);
    tracker.allocation(shadow_test::player_shadow);
    // Guards submitted and sequences, not the tracker, which both threads call without holding it.
    std::mutex mutex;
    std::condition_variable changed;
    int submitted = 0;
    std::vector<std::uint64_t> sequences;
    std::thread game([&] {
        for (int i = 0; i < frames; ++i) {
            std::unique_lock lock(mutex);
            // Keeps the game at most 8 frames ahead: with 8 submitted and none recorded, it waits
            // for the first consume.
            changed.wait(lock, [&] { return submitted - static_cast<int>(sequences.size()) < 8; });
            lock.unlock();
            play_frame(m, tracker, static_cast<std::uint32_t>(i % 2));
            lock.lock();
            // Raised only after play_frame has submitted, so the graphics thread does not ask for
            // a snapshot that is not queued yet.
            ++submitted;
            changed.notify_all();
        }
    });
    std::thread graphics([&] {
        for (int i = 0; i < frames; ++i) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return submitted > i; });
            }
            const auto snapshot = tracker.consume(task);
            std::lock_guard lock(mutex);
            // A null snapshot is recorded as 0, which matches no expected number since those start
            // at 1. The list still grows, so the game thread's wait can end.
            sequences.push_back(snapshot ? snapshot->sequence : 0);
            changed.notify_all();
        }
    });
    game.join();
    graphics.join();
    ASSERT_EQ(sequences.size(), static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) EXPECT_EQ(sequences[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i + 1));
}

TEST(ShadowThreads, TwoGraphicsThreadsInstallTheirOwnBridges) {
    auto draw = [](int rounds) {
        scene_rig::Rig rig;
        rig.identify();
        const auto snapshot = std::make_shared<kesvara::PalShadowTaskSnapshot>();
        snapshot->scene = 0x604;
        for (int i = 0; i < rounds; ++i) {
            rig.nextFrame();
            // Built and destroyed once per round, so its counts cover just the two lists walked
            // below.
            kesvara::PrismShadowBridge bridge(&rig.state, rig.interpreter.currentGBI, snapshot, true);
            ASSERT_TRUE(bridge.installed());
            rig.walk(scene_rig::firstList);
            rig.walk(scene_rig::secondList);
            EXPECT_EQ(bridge.stats().vertex_commands, 3u);
            EXPECT_EQ(bridge.stats().tagged_loads, 0u);
        }
    };
    std::thread first(draw, 40);
    std::thread second(draw, 40);
    first.join();
    second.join();
}

}  // namespace
