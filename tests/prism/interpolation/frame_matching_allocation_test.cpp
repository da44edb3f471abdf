// A steady match allocates nothing: game frames go round the four ring slots
// as on the render thread, and once every slot and both game frames have been
// through a few frames, setting and matching further frames is counted. Every
// operator new of this binary is counted while counting is on, so it runs as a
// binary of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "matching_scene.hpp"
#include "support/allocation_counter.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace {

using namespace game_frame_test;

TEST(FrameMatchingAllocations, SteadyMatchesAllocateNothing) {
    auto queue = std::make_unique<Prism::WorkloadQueue>();
    Prism::GameFrame frames[2];
    const MatchingSceneSize size;
    MatchFlags flags;
    std::uint64_t counted = 0;
    for (std::uint32_t n = 0; n < 24; n++) {
        const std::uint32_t slot = n % 4;
        buildMatchingScene(*queue, slot, size, n);
        const bool count = n >= 12;
        allocations = 0;
        counting = count;
        setFrame(frames[n % 2], *queue, slot);
        flags = match(frames[n % 2], *queue, frames[(n + 1) % 2]);
        counting = false;
        if (count) {
            counted += allocations.load();
        }
    }
    EXPECT_EQ(counted, 0u);
    // The frames did match: ids, calls, tiles, look-ats and velocities.
    const auto& map = frames[1].frameMap.workloads[3];
    std::uint32_t matched = 0;
    for (const auto& e : map.transforms) {
        matched += e.matched ? 1 : 0;
    }
    EXPECT_EQ(matched, size.transforms);
    EXPECT_TRUE(flags.tilesChanged);
    EXPECT_TRUE(flags.lookAtsMatched);
    // Velocities were rewritten (their upload is counted with the processors'
    // frame, which needs a device).
    const Prism::DrawData& d = queue->workloads[3].drawData;
    EXPECT_NE(std::count_if(d.velocities.begin(), d.velocities.end(), [](float v) { return v != 0.0f; }), 0);
}

}  // namespace
