// A steady frame of the interpreter scene allocates nothing: the scene runs
// 100 frames with the workload reset between, and no operator new of this
// binary is counted after the second. Every allocation of the binary is seen
// while counting is on, so it runs as a binary of its own.
#include <gtest/gtest.h>

#include <atomic>

#include "scene_rig.hpp"
#include "support/allocation_counter.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace {

using namespace scene_rig;

TEST(InterpreterSceneAllocations, SteadyFramesAllocateNothing) {
    Rig rig;
    rig.identify();
    ASSERT_NE(rig.interpreter.currentGBI, nullptr);
    std::uint64_t afterSecond = 0;
    for (int frame = 0; frame < 100; ++frame) {
        rig.nextFrame();
        rig.walk(firstList);
        rig.walk(secondList);
        if (frame == 1) {
            allocations = 0;
            counting = true;
        }
    }
    counting = false;
    afterSecond = allocations.load();
    EXPECT_EQ(afterSecond, 0u);
    // The frames did run: the last one holds the whole scene.
    EXPECT_EQ(rig.data().screenPositions.size(), 7u);
    EXPECT_EQ(rig.data().faceIndices.size(), 9u);
}

TEST(InterpreterSceneAllocations, TheCounterSeesAllocations) {
    allocations = 0;
    counting = true;
    auto* v = new std::vector<int>(4);
    counting = false;
    EXPECT_GE(allocations.load(), 2u);
    delete v;
}

}  // namespace
