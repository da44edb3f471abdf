// A steady frame of the cache's readers (wait for uploads, evict, lock, 1,000
// lookups, unlock) allocates nothing once the cache holds its textures.
#include <gtest/gtest.h>

#include <vector>

#include "support/allocation_counter.hpp"
#include "texture_cache_fixture.hpp"

namespace counter = test_support::allocation_counter;
using texture_cache_test::TextureCacheTest;

namespace {

// Fills a cache with 1000 small textures, warms it up with two frames, then counts heap
// allocations over ten more. One lambda runs both phases, so the measured frames repeat exactly
// what the warm-up did.
class TextureCacheAllocationTest : public TextureCacheTest {};

TEST_F(TextureCacheAllocationTest, SteadyFrameAllocatesNothing) {
    constexpr uint64_t Textures = 1000;
    Prism::TextureCache &c = makeCache();
    for (uint64_t hash = 1; hash <= Textures; hash++) {
        c.queueGPUUploadTMEM(hash, 1, nullptr, 0, 4, 4, 0, {}, false);
    }
    c.waitForGPUUploads();

    std::vector<uint64_t> evicted;
    // Reserved before counting, so the vector's own growth can't be counted.
    evicted.reserve(16);
    uint64_t found = 0;
    const auto frame = [&](uint64_t number) {
        c.waitForGPUUploads();
        c.evict(number, evicted);
        c.incrementLock();
        for (uint64_t hash = 1; hash <= Textures; hash++) {
            uint32_t index = 0;
            interop::float2 scale;
            interop::float3 dimensions;
            bool replaced = false, mipmaps = false, half = false;
            found += c.useTexture(hash, number, index, scale, dimensions, replaced, mipmaps, half) ? 1 : 0;
        }
        c.decrementLock();
    };
    // The first frames may still grow internal storage, so they run uncounted.
    frame(2);
    frame(3);

    counter::allocations = 0;
    counter::counting = true;
    for (uint64_t number = 4; number < 14; number++) {
        frame(number);
    }
    counter::counting = false;
    EXPECT_EQ(counter::allocations.load(), 0u);
    // Two warm-up frames and frames 4 to 13 make 12, so 12,000 lookups must all succeed; a missed
    // lookup could otherwise pass as allocation-free.
    EXPECT_EQ(found, Textures * 12);
    EXPECT_TRUE(evicted.empty());
}

} // namespace
