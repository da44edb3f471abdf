// One cache under concurrent use: three producers queue uploads, a render-like
// thread locks, looks textures up and unlocks, and a frame thread waits for
// the uploads and evicts, as the renderer's threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "texture_cache_fixture.hpp"

using texture_cache_test::randomTmem;
using texture_cache_test::TextureCacheTest;

namespace {

class TextureUploadThreadedTest : public TextureCacheTest {};

// Uploads, lookups and evictions race freely, so only the totals taken after the joins are exact;
// inside the loops a lookup may hit or miss.
TEST_F(TextureUploadThreadedTest, ProducersRenderThreadAndFrameThread) {
    Prism::TextureCache &c = makeCache();
    constexpr int Producers = 3;
    constexpr uint64_t PerProducer = 40;
    std::atomic<uint64_t> frame{1};
    std::atomic<int> producersLeft{Producers};
    std::atomic<uint64_t> evictedTotal{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < Producers; p++) {
        threads.emplace_back([&, p] {
            const std::vector<uint8_t> tmem = randomTmem(uint32_t(p));
            Prism::LoadTile tile;
            tile.siz = 2;
            tile.line = 2;
            for (uint64_t i = 0; i < PerProducer; i++) {
                // The producer number fills the upper half, so no hash is queued twice: p = 1, i =
                // 5 gives 0x200000005. The final count relies on this.
                const uint64_t hash = (uint64_t(p + 1) << 32) | i;
                const bool decode = i % 3 != 2;
                // The two cycles overlap, so empty uploads come both with decoding (i = 4) and
                // without it (i = 14).
                c.queueGPUUploadTMEM(hash, frame.load(), i % 5 == 4 ? nullptr : tmem.data(), i % 5 == 4 ? 0 : 4096, 8, 4, 0, tile, decode);
                if (i % 8 == 0) {
                    std::this_thread::yield();
                }
            }
            // Counted down only after this producer's last upload is queued; both loops below end
            // at 0, perhaps with uploads still pending.
            producersLeft--;
        });
    }
    threads.emplace_back([&] {
        while (producersLeft.load() > 0) {
            c.incrementLock();
            for (int p = 0; p < Producers; p++) {
                for (uint64_t i = 0; i < PerProducer; i += 7) {
                    uint32_t index = 0;
                    // A miss is no failure: the hash may not be uploaded yet, or may already be
                    // evicted.
                    if (c.useTexture((uint64_t(p + 1) << 32) | i, frame.load(), index)) {
                        EXPECT_NE(c.getTexture(index), nullptr);
                    }
                }
            }
            c.decrementLock();
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        std::vector<uint64_t> evicted;
        while (producersLeft.load() > 0) {
            c.waitForGPUUploads();
            c.incrementLock();
            // Only this thread advances the frame, and evict gets the new value: the first call
            // passes 2.
            if (c.evict(frame.fetch_add(1) + 1, evicted)) {
                evictedTotal += evicted.size();
            }
            // Evicted textures go at whichever decrement reaches 0, here or in the render-like
            // thread.
            c.decrementLock();
        }
    });
    for (std::thread &t : threads) {
        t.join();
    }

    // Everything queued is in the map after one more wait, or was evicted.
    c.waitForGPUUploads();
    {
        std::lock_guard<std::mutex> lock(c.uploadQueueMutex);
        EXPECT_TRUE(c.uploadQueue.empty());
    }
    std::lock_guard<std::mutex> lock(c.textureMapMutex);
    EXPECT_EQ(c.lockCounter, 0);
    // With 30 evicted, 90 of the 120 hashes must remain.
    EXPECT_EQ(c.textureMap.slotByHash.size() + evictedTotal.load(), Producers * PerProducer);
}

} // namespace
