// Stream threads under load: a pack of streamed images larger than the pool's
// budget, a producer uploading its textures, a render-like thread using them
// under a lock, a display-list-like thread asking hasReplacement, and an
// inspector-like thread loading and unloading the pack meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "replacement_pack_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "texture_cache_fixture.hpp"

namespace {

using namespace pack_fixtures;
using texture_cache_test::randomTmem;

constexpr int ImageCount = 12;
constexpr uint64_t ImageBytes = 256 * 16;  // 32 x 16 RGBA, rows padded to 256 bytes

uint64_t imageHash(int i) { return 0xABC0000000000000ull + uint64_t(i); }

class ReplacementStreamingThreadedTest : public texture_cache_test::TextureCacheTest {
protected:
    void writeStreamedPack() {
        std::map<std::string, std::vector<uint8_t>> files;
        std::vector<std::string> entries;
        for (int i = 0; i < ImageCount; i++) {
            const std::string name = "streamed/" + std::to_string(i);
            files[name + ".png"] = replacement_fixtures::pngFromPixels(replacement_fixtures::noise(32 * 16 * 4, uint32_t(i)), 32, 16, 4);
            entries.push_back(textureEntry(name, imageHash(i), i == 0 ? "preload" : "stream"));
        }
        files["prism.json"] = bytesOf(database(entries));
        writeFolder(temp / "pack", files);
    }

    void uploadAll(Prism::TextureCache &cache, uint64_t frame) {
        for (int i = 0; i < ImageCount; i++) {
            const std::vector<uint8_t> tmem = randomTmem(uint32_t(i));
            cache.queueGPUUploadTMEM(imageHash(i), frame, tmem.data(), 4096, TextureWidth, TextureHeight, 0, Prism::LoadTile{}, true);
        }
    }

    test_support::TempDir temp;
};

TEST_F(ReplacementStreamingThreadedTest, LoadingAndUnloadingWhileTexturesStreamAndDraw) {
    writeStreamedPack();
    cache = std::make_unique<Prism::TextureCache>(directWorker.get(), copyWorker.get(), 3, library.get());
    Prism::TextureCache &textureCache = *cache;
    // Room for three of the twelve streamed images.
    textureCache.setReplacementPoolMaxSize(3 * ImageBytes);
    ASSERT_TRUE(textureCache.loadReplacementDirectory({temp / "pack", ""}));

    std::atomic<bool> stop{false};
    std::thread producer([&] {
        uint64_t frame = 1;
        while (!stop) {
            uploadAll(textureCache, frame);
            textureCache.waitForGPUUploads();
            std::vector<uint64_t> evicted;
            textureCache.incrementLock();
            // Far enough ahead that every slot goes, with its replacement.
            textureCache.evict(frame + 1000, evicted);
            textureCache.decrementLock();
            frame += 1001;
        }
    });
    std::thread render([&] {
        while (!stop) {
            textureCache.incrementLock();
            for (int i = 0; i < ImageCount; i++) {
                uint32_t index = 0;
                if (textureCache.useTexture(imageHash(i), 1, index)) {
                    (void)textureCache.getTexture(index);
                }
            }
            textureCache.decrementLock();
        }
    });
    std::thread displayList([&] {
        while (!stop) {
            (void)textureCache.hasReplacement(imageHash(3));
        }
    });
    for (int round = 0; round < 9; round++) {
        if (round % 2 == 0) {
            textureCache.clearReplacementDirectories();
        } else {
            EXPECT_TRUE(textureCache.loadReplacementDirectory({temp / "pack", ""}));
        }
        uint64_t used = 0, cached = 0, budget = 0;
        textureCache.getReplacementPoolStats(used, cached, budget);
        EXPECT_LE(used, cached);
    }
    stop = true;
    producer.join();
    render.join();
    displayList.join();

    // Unloaded: nothing is counted, nothing replaces.
    textureCache.waitForGPUUploads();
    uint64_t used = 1, cached = 1, budget = 0;
    textureCache.getReplacementPoolStats(used, cached, budget);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
    EXPECT_FALSE(textureCache.hasReplacement(imageHash(3)));

    // Loaded once more, every texture ends up with its full image; once all
    // are released the pool is back within its budget beside the preload.
    ASSERT_TRUE(textureCache.loadReplacementDirectory({temp / "pack", ""}));
    const uint64_t frame = 1ull << 40;
    uploadAll(textureCache, frame);
    textureCache.waitForGPUUploads();
    textureCache.waitForAllStreamThreads(false);
    {
        // A batch that takes the stream results.
        const std::vector<uint8_t> tmem = randomTmem(78);
        textureCache.queueGPUUploadTMEM(0x78, frame, tmem.data(), 4096, TextureWidth, TextureHeight, 0, Prism::LoadTile{}, true);
        textureCache.waitForGPUUploads();
    }
    for (int i = 0; i < ImageCount; i++) {
        uint32_t index = 0;
        interop::float2 scale{};
        interop::float3 dimensions{};
        bool replaced = false, mipmaps = false, shifted = false;
        ASSERT_TRUE(textureCache.useTexture(imageHash(i), frame, index, scale, dimensions, replaced, mipmaps, shifted));
        EXPECT_TRUE(replaced) << i;
        EXPECT_FLOAT_EQ(scale.x, 2.0f) << i;
    }
    std::vector<uint64_t> evicted;
    textureCache.incrementLock();
    textureCache.evict(frame + 1000, evicted);
    textureCache.decrementLock();
    EXPECT_GE(evicted.size(), size_t(ImageCount));
    const std::vector<uint8_t> tmem = randomTmem(77);
    textureCache.queueGPUUploadTMEM(0x77, frame, tmem.data(), 4096, TextureWidth, TextureHeight, 0, Prism::LoadTile{}, true);
    textureCache.waitForGPUUploads();
    textureCache.getReplacementPoolStats(used, cached, budget);
    EXPECT_EQ(used, ImageBytes);  // the resident preload
    EXPECT_LE(cached, budget + ImageBytes);
}

}  // namespace
