// The runtime between the game thread that observes and submits and the
// graphics thread that consumes, and the bridges' registry used by two
// graphics threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kesvara/native_game.hpp"
#include "kesvara/prism_transform_bridge.hpp"
#include "kesvara/transform_runtime.hpp"
#include "prism/interpreter/scene_rig.hpp"
#include "support/synthetic_transform_ram.hpp"

namespace {

using namespace test_support;

// Runs a transform runtime between a game thread that observes and submits and a graphics thread
// that consumes, then installs bridges from two threads at once. In the first test each frame's
// matrix is built between a before and an after call and the task is submitted; the atomic count
// then tells the consumer that a snapshot is ready. Only the game thread touches the guest RAM
// while both run. The avatar callback given to the runtime always answers that there is none.
std::optional<kesvara::PalMenuAvatarProof> no_avatar(std::span<const std::uint8_t>) { return std::nullopt; }

TEST(TrackingThreads, GameFramesAndTasksAgainstTheGraphicsThread) {
    SyntheticGuestRam ram;
    set_pal_scene(ram, 6, 4);
    const std::uint32_t record = pal_pool1_record(0);
    set_pal_record_drawn(ram, record);
    kesvara::TransformRuntime runtime(kesvara::pal_transform_guest_layout(), &no_avatar);
    runtime.observe_allocation(record);
    constexpr int frames = 300;
    const kesvara::TransformTaskFingerprint task{0x80100000u, 0x80069AD0u, 0x80099EF0u, 0x100};
    std::atomic<int> queued{0};

    std::thread game([&] {
        for (int f = 0; f < frames; ++f) {
            start_pal_frame(ram, static_cast<std::uint32_t>(f % 2));
            runtime.observe_frame(ram.span());
            const auto observation =
                runtime.observe_matrix_before(ram.span(), record, kesvara::TransformMatrixBuilder::model);
            build_pal_matrix(ram, record);
            runtime.observe_matrix_after(ram.span(), observation);
            // Falls on frames 49, 99 and so on up to 299, before that frame's submit, so the final
            // check also shows that a scene cut neither drops a task nor restarts the sequence.
            if (f % 50 == 49) runtime.invalidate_scene();
            {
                std::lock_guard order(kesvara::transform_submission_mutex());
                runtime.submit_metadata(ram.span(), 1, task);
            }
            // Counted after the submit, so a nonzero count means a snapshot is waiting. The loop
            // below holds the game until 60 or fewer are queued, which caps the count at 61.
            queued.fetch_add(1);
            while (queued.load() > 60) std::this_thread::yield();
        }
    });
    std::vector<std::uint64_t> sequences;
    std::thread graphics([&] {
        while (static_cast<int>(sequences.size()) < frames) {
            if (queued.load() == 0) {
                std::this_thread::yield();
                continue;
            }
            const auto snapshot = runtime.consume_metadata(task);
            ASSERT_NE(snapshot, nullptr);
            // Only this thread uses the list while it runs; the main thread reads it after both
            // joins.
            sequences.push_back(snapshot->sequence);
            queued.fetch_sub(1);
        }
    });
    game.join();
    graphics.join();
    for (int i = 0; i < frames; ++i) EXPECT_EQ(sequences[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i + 1));
}

TEST(TrackingThreads, TwoGraphicsThreadsInstallTheirOwnBridges) {
    auto draw = [](int rounds) {
        scene_rig::Rig rig;
        rig.identify();
        for (int i = 0; i < rounds; ++i) {
            rig.nextFrame();
            // No snapshot is given, yet the bridge must install and count the matrix commands of
            // both lists. A new one each round starts its count afresh.
            kesvara::PrismTransformBridge bridge(&rig.state, rig.interpreter.currentGBI, nullptr, true);
            ASSERT_TRUE(bridge.installed());
            rig.walk(scene_rig::firstList);
            rig.walk(scene_rig::secondList);
            EXPECT_EQ(bridge.stats().matrix_calls, 3u);
        }
    };
    std::thread first(draw, 50);
    std::thread second(draw, 50);
    first.join();
    second.join();
}

}  // namespace
