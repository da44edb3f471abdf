/*
 * Checks how a pool hands out framebuffer changes and when it builds new images for them. A
 * request takes a free change whose type and rounded size match, or else has the factory create
 * one under the next id. A change stays in use until its id is released or the whole pool is
 * reset. The fake factory's created and alive counters tell reuse from creation and show when
 * images are destroyed.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "prism/prism_framebuffer_changes.hpp"

namespace {

using Prism::FramebufferChange;
using Prism::FramebufferChangePool;
using Type = Prism::FramebufferChange::Type;

TEST(FramebufferChangePool, ReusesAFreeChangeOfTheSameTypeAndRoundedSize) {
    fb_test::FakeChangeFactory factory;
    FramebufferChangePool pool;
    FramebufferChange* first = pool.use(factory, Type::Color, 100, 100, false);
    FramebufferChange* second = pool.use(factory, Type::Color, 100, 100, false);
    // The first change is still in use, so an identical request must get another one.
    ASSERT_NE(first, second);
    EXPECT_NE(first->id, second->id);
    for (FramebufferChange* change : {first, second}) {
        EXPECT_EQ(change->width, 128u);
        EXPECT_EQ(change->height, 128u);
        auto* images = dynamic_cast<fb_test::FakeChangeImages*>(change->images.get());
        ASSERT_NE(images, nullptr);
        EXPECT_EQ(images->width, 128u);
        EXPECT_EQ(images->height, 128u);
    }
    const std::uint64_t firstId = first->id;
    pool.reset();
    // 120x97 rounds up to 128x128 just as 100x100 did, so no third set of images is created.
    FramebufferChange* again = pool.use(factory, Type::Color, 120, 97, false);
    EXPECT_EQ(again->id, firstId);
    EXPECT_EQ(factory.created, 2);
}

TEST(FramebufferChangePool, TypeSizeAndUseDecideReuse) {
    struct Case {
        Type type;
        std::uint32_t width;
        std::uint32_t height;
        bool reused;
    };
    const Case cases[] = {
        {Type::Color, 64, 64, true},  {Type::Color, 65, 64, false}, {Type::Depth, 64, 64, false},
        {Type::Color, 64, 65, false}, {Type::Color, 40, 50, true},
    };
    for (const Case& c : cases) {
        fb_test::FakeChangeFactory factory;
        FramebufferChangePool pool;
        const std::uint64_t id = pool.use(factory, Type::Color, 64, 64, false)->id;
        pool.release(id);
        FramebufferChange* next = pool.use(factory, c.type, c.width, c.height, false);
        EXPECT_EQ(next->id == id, c.reused) << c.width << "x" << c.height;
        EXPECT_EQ(factory.created, c.reused ? 1 : 2);
    }
}

TEST(FramebufferChangePool, ZeroSizeStaysZeroAndIdsAscend) {
    fb_test::FakeChangeFactory factory;
    FramebufferChangePool pool;
    FramebufferChange* empty = pool.use(factory, Type::Depth, 0, 0, false);
    EXPECT_EQ(empty->width, 0u);
    EXPECT_EQ(empty->height, 0u);
    EXPECT_EQ(empty->id, 1u);
    // The first empty change was not released, so the same request gets a new id.
    EXPECT_EQ(pool.use(factory, Type::Depth, 0, 0, false)->id, 2u);
    EXPECT_EQ(pool.nextId, 3u);
}

TEST(FramebufferChangePool, FirstFreeInIdOrderWins) {
    fb_test::FakeChangeFactory factory;
    FramebufferChangePool pool;
    for (int i = 0; i < 3; i++) pool.use(factory, Type::Color, 32, 32, false);
    // Releasing 3 before 2 separates id order from release order: 2 must still come back first.
    pool.release(3);
    pool.release(2);
    EXPECT_EQ(pool.use(factory, Type::Color, 32, 32, false)->id, 2u);
    EXPECT_EQ(pool.use(factory, Type::Color, 32, 32, false)->id, 3u);
}

TEST(FramebufferChangePool, UnknownIdsAreIgnoredAndTheImagesDieWithThePool) {
    // Declared outside the pool's scope so that its alive count can be read after the pool is
    // destroyed.
    fb_test::FakeChangeFactory factory;
    {
        FramebufferChangePool pool;
        pool.use(factory, Type::Color, 32, 32, false);
        EXPECT_EQ(pool.get(7), nullptr);
        pool.release(7);
        ASSERT_NE(pool.get(1), nullptr);
        EXPECT_TRUE(pool.get(1)->used);
        EXPECT_EQ(factory.alive, 1);
    }
    EXPECT_EQ(factory.alive, 0);
}

} // namespace
