#include <gtest/gtest.h>

#include "prism/prism_rigid_body.hpp"

namespace {

TEST(RigidBody, DefaultState) {
    const Prism::RigidBody body;
    EXPECT_TRUE(body.decompositionEnabled);
    EXPECT_FALSE(body.linearEnabled);
    EXPECT_EQ(body.decompositionIndex, 0);
    EXPECT_FALSE(body.decompositions[0].valid);
    EXPECT_FALSE(body.decompositions[1].valid);
}

}  // namespace
