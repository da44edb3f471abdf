// Steady frames of the texture map allocate nothing: every draw's `use`
// moves a slot within the access list, and eviction that frees nothing or
// frees slots whose free-list room is kept touches no heap. Every operator
// new of this binary is counted while counting is on, so it runs as a binary
// of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "prism/prism_texture_map.hpp"
#include "support/allocation_counter.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace {

struct Draws {
    std::uint32_t index = 0;
    interop::float2 scale{};
    interop::float3 dimensions{};
    bool replaced = false, mipmaps = false, shifted = false;
    std::uint64_t found = 0;

    void use(Prism::TextureMap& map, std::uint64_t hash, std::uint64_t frame) {
        found += map.use(hash, frame, index, scale, dimensions, replaced, mipmaps, shifted) ? 1 : 0;
    }
};

Prism::Texture* texture() {
    auto* t = new Prism::Texture();
    t->width = 16;
    t->height = 16;
    return t;
}

TEST(TextureMapAllocations, SteadyUseAndEvictionAllocateNothing) {
    constexpr std::uint64_t textures = 1000;
    Prism::TextureMap map;
    for (std::uint64_t h = 1; h <= textures; h++) map.add(h, 0, texture());
    std::vector<std::uint64_t> evicted;
    evicted.reserve(16);
    Draws draws;

    allocations = 0;
    counting = true;
    for (std::uint64_t frame = 1; frame <= 100; frame++) {
        // The frame draws every texture, in an order that changes each frame,
        // and asks for one hash that is not cached.
        for (std::uint64_t i = 0; i < textures; i++) draws.use(map, 1 + (i * 7 + frame) % textures, frame);
        draws.use(map, textures + 1, frame);
        map.evict(frame, evicted);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(draws.found, 100 * textures);
    EXPECT_TRUE(evicted.empty());
    EXPECT_EQ(map.accessList.size(), textures);
}

TEST(TextureMapAllocations, EvictingSlotsAllocatesNothing) {
    Prism::TextureMap map;
    for (std::uint64_t h = 1; h <= 64; h++) map.add(h, 0, texture());
    std::vector<std::uint64_t> evicted;
    evicted.reserve(64);
    map.evictedTextures.reserve(64);

    allocations = 0;
    counting = true;
    const bool any = map.evict(8, evicted);
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_TRUE(any);
    EXPECT_EQ(evicted.size(), 64u);
    EXPECT_EQ(map.freeSlots.size(), 64u);
}

TEST(TextureMapAllocations, TheCounterSeesAllocations) {
    Prism::TextureMap map;
    counting = true;
    allocations = 0;
    map.add(1, 0, texture());
    counting = false;
    EXPECT_GE(allocations.load(), 3u);
}

}  // namespace
