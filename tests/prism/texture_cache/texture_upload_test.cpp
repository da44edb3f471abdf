// The texture cache's upload thread on lavapipe: decoded, raw and empty
// uploads become slots in queue order with the texel reference's pixels;
// uploads queued while a batch runs are visible after the next wait; evicted
// textures live until the last lock is released; RGBA pixels are uploaded
// whole or row by row; the cache ends from any state.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/texel_reference.hpp"
#include "texture_cache_fixture.hpp"

using namespace rhi;
using test_support::Rgba8;
using texture_cache_test::randomTmem;
using texture_cache_test::TextureCacheTest;

namespace {

struct UploadCase {
    uint64_t hash;
    uint32_t width, height, tlut;
    Prism::LoadTile tile;
    bool decode;
    bool empty;
};

Prism::LoadTile tile(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette = 0) {
    Prism::LoadTile t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    t.palette = palette;
    return t;
}

const VulkanTexture &vulkanOf(const RenderTexture *texture) { return *static_cast<const VulkanTexture *>(texture); }

class TextureUploadTest : public TextureCacheTest {
protected:
    void queue(Prism::TextureCache &c, const UploadCase &u, const std::vector<uint8_t> &tmem, uint64_t frame = 1) {
        c.queueGPUUploadTMEM(u.hash, frame, u.empty ? nullptr : tmem.data(), u.empty ? 0 : int32_t(tmem.size()), int32_t(u.width),
                             int32_t(u.height), u.tlut, u.tile, u.decode);
    }

    // The decoded texture against the texel reference.
    testing::AssertionResult decodedMatches(Prism::Texture *texture, const std::vector<uint8_t> &tmemBytes, const UploadCase &u) {
        test_support::texel::Tmem tmem;
        memcpy(tmem.data(), tmemBytes.data(), tmem.size());
        test_support::texel::DecodeParams d;
        d.width = u.width;
        d.height = u.height;
        d.fmt = u.tile.fmt;
        d.siz = u.tile.siz;
        d.address = uint32_t(u.tile.tmem) * 8;
        d.stride = uint32_t(u.tile.line) * 8;
        d.tlut = u.tlut;
        d.palette = u.tile.palette;
        const std::vector<uint8_t> bytes = readTexture(texture->gpuTexture.get(), u.width, u.height, RenderFormat::R8G8B8A8_UNORM);
        for (uint32_t y = 0; y < u.height; y++) {
            for (uint32_t x = 0; x < u.width; x++) {
                const Rgba8 expected = test_support::texel::decodeTexel(tmem, d, x, y);
                const uint8_t *p = &bytes[(size_t(y) * u.width + x) * 4];
                const Rgba8 actual = {p[0], p[1], p[2], p[3]};
                if (!(actual == expected)) {
                    return testing::AssertionFailure() << "hash " << u.hash << " texel (" << x << ", " << y << ")";
                }
            }
        }
        return testing::AssertionSuccess();
    }
};

TEST_F(TextureUploadTest, DecodedRawAndEmptyUploadsBecomeSlotsInQueueOrder) {
    const std::vector<UploadCase> cases = {
        {0x100, 17, 3, 0, tile(0, 2, 5, 0x10), true, false},
        {0x200, 32, 32, 0, {}, false, false},
        {0x300, 8, 8, 0, {}, false, true},
        {0x400, 64, 32, 0x8000, tile(2, 0, 4, 0, 5), true, false},
        {0x500, 1, 1, 0, tile(3, 1, 1, 0x1FF), true, false},
        {0x600, 16, 4, 0xC000, tile(2, 1, 2, 0x80), true, false},
        {0x700, 8, 2, 0, tile(0, 3, 4, 0xF8), true, false},
    };
    std::vector<std::vector<uint8_t>> tmems;
    Prism::TextureCache &c = makeCache();
    for (size_t i = 0; i < cases.size(); i++) {
        tmems.push_back(randomTmem(uint32_t(i) + 40));
        queue(c, cases[i], tmems.back(), 7 + i);
    }
    c.waitForGPUUploads();

    for (size_t i = 0; i < cases.size(); i++) {
        const UploadCase &u = cases[i];
        SCOPED_TRACE("hash " + std::to_string(u.hash));
        uint32_t index = 99;
        ASSERT_TRUE(c.useTexture(u.hash, 20, index));
        EXPECT_EQ(index, i);
        Prism::Texture *texture = c.getTexture(index);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->creationFrame, 7 + i);
        EXPECT_EQ(texture->width, u.width);
        EXPECT_EQ(texture->height, u.height);
        EXPECT_EQ(texture->tlut, u.tlut);
        EXPECT_EQ(texture->loadTile, u.tile);
        EXPECT_EQ(texture->decodeTMEM, u.decode);
        EXPECT_EQ(texture->mipmaps, 0u);
        ASSERT_NE(texture->gpuTMEM, nullptr);
        if (u.empty) {
            EXPECT_TRUE(texture->bytesTMEM.empty());
            EXPECT_EQ(vulkanOf(texture->gpuTMEM.get()).desc.width, 1u);
            EXPECT_EQ(texture->gpuTexture, nullptr);
            EXPECT_EQ(texture->format, RenderFormat::R8_UINT);
            continue;
        }
        EXPECT_EQ(texture->bytesTMEM, tmems[i]);
        EXPECT_EQ(vulkanOf(texture->gpuTMEM.get()).desc.dimension, RenderTextureDimension::TEXTURE_1D);
        EXPECT_EQ(readTexture(texture->gpuTMEM.get(), 4096, 1, RenderFormat::R8_UINT), tmems[i]);
        if (u.decode) {
            EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
            ASSERT_NE(texture->gpuTexture, nullptr);
            EXPECT_TRUE(decodedMatches(texture, tmems[i], u));
        } else {
            EXPECT_EQ(texture->format, RenderFormat::R8_UINT);
            EXPECT_EQ(texture->gpuTexture, nullptr);
        }
    }
    uint32_t index = 99;
    EXPECT_FALSE(c.useTexture(0x999, 20, index));
    EXPECT_EQ(index, 0u);
}

// The publication of the first batch is held back by holding the texture-map
// mutex; once the thread has taken a batch (its upload buffers exist; it may
// have taken fewer than the four queued), two more uploads are queued. One
// wait makes all six visible, in queue order.
TEST_F(TextureUploadTest, UploadsQueuedDuringABatchAreVisibleAfterTheNextWait) {
    Prism::TextureCache &c = makeCache();
    const std::vector<uint8_t> tmem = randomTmem(3);
    {
        std::unique_lock<std::mutex> mapLock(c.textureMapMutex);
        for (uint64_t hash = 1; hash <= 4; hash++) {
            c.queueGPUUploadTMEM(hash, 1, tmem.data(), 4096, 8, 8, 0, tile(0, 2, 2, 0), true);
        }
        while (true) {
            std::lock_guard<std::mutex> poolLock(c.uploadPoolMutex);
            if (!c.uploadBuffers.empty()) {
                break;
            }
            std::this_thread::yield();
        }
        c.queueGPUUploadTMEM(5, 1, tmem.data(), 4096, 4, 4, 0, tile(4, 1, 1, 0), true);
        c.queueGPUUploadTMEM(6, 1, nullptr, 0, 4, 4, 0, {}, false);
        EXPECT_EQ(c.textureMap.getMaxIndex(), 0u);
    }
    c.waitForGPUUploads();
    for (uint64_t hash = 1; hash <= 6; hash++) {
        uint32_t index = 99;
        EXPECT_TRUE(c.useTexture(hash, 2, index)) << hash;
        EXPECT_EQ(index, hash - 1);
    }
    std::lock_guard<std::mutex> lock(c.uploadQueueMutex);
    EXPECT_TRUE(c.uploadQueue.empty());
}

TEST_F(TextureUploadTest, EvictedTexturesAreDestroyedByTheDecrementThatReachesZero) {
    Prism::TextureCache &c = makeCache();
    for (uint64_t hash = 1; hash <= 3; hash++) {
        c.queueGPUUploadTMEM(hash, 10, nullptr, 0, 4, 4, 0, {}, false);
    }
    c.waitForGPUUploads();
    const auto evictedCount = [&] {
        std::lock_guard<std::mutex> lock(c.textureMapMutex);
        return c.textureMap.evictedTextures.size();
    };

    // Reaching 0 with nothing evicted changes nothing.
    c.incrementLock();
    c.decrementLock();
    EXPECT_EQ(evictedCount(), 0u);
    uint32_t index = 99;
    EXPECT_TRUE(c.useTexture(1, 10, index));

    c.incrementLock();
    c.incrementLock();
    std::vector<uint64_t> hashes;
    EXPECT_FALSE(c.evict(17, hashes));
    EXPECT_TRUE(c.evict(18, hashes));
    EXPECT_EQ(hashes.size(), 3u);
    EXPECT_EQ(evictedCount(), 3u);
    c.decrementLock();
    EXPECT_EQ(evictedCount(), 3u);
    c.decrementLock();
    EXPECT_EQ(evictedCount(), 0u);
    EXPECT_FALSE(c.useTexture(1, 18, index));

    // With no holder, evicted textures wait for the next decrement to 0.
    c.queueGPUUploadTMEM(4, 20, nullptr, 0, 4, 4, 0, {}, false);
    c.waitForGPUUploads();
    EXPECT_TRUE(c.evict(28, hashes));
    EXPECT_EQ(hashes, std::vector<uint64_t>{4});
    EXPECT_EQ(evictedCount(), 1u);
    c.incrementLock();
    EXPECT_EQ(evictedCount(), 1u);
    c.decrementLock();
    EXPECT_EQ(evictedCount(), 0u);
    std::lock_guard<std::mutex> lock(c.textureMapMutex);
    EXPECT_EQ(c.lockCounter, 0);
}

// The upload thread names itself before it takes its first batch. Threads the
// driver starts from it inherit the name, so at least one carries it.
TEST_F(TextureUploadTest, UploadThreadIsNamedPrismTexture) {
    Prism::TextureCache &c = makeCache();
    c.queueGPUUploadTMEM(1, 1, nullptr, 0, 1, 1, 0, {}, false);
    c.waitForGPUUploads();
    int named = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named += name == "Prism Texture" ? 1 : 0;
    }
    EXPECT_GE(named, 1);
}

// A decoded texture of an empty side cannot be created: the render interface
// prints its one line, the upload is still retired and its hash stays out of
// the map, while the uploads around it and after it become slots as usual.
TEST_F(TextureUploadTest, FailedCreationIsRetiredAndLeftOutOfTheMap) {
    struct FailCase {
        uint32_t width, height;
    };
    const FailCase failCases[] = {{0, 8}, {8, 0}};
    for (const FailCase &f : failCases) {
        SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height));
        Prism::TextureCache &c = makeCache();
        const std::vector<UploadCase> cases = {
            {0x10, 8, 8, 0, tile(0, 2, 2, 0), true, false},
            {0x20, f.width, f.height, 0, tile(0, 2, 2, 0), true, false},
            {0x30, 4, 4, 0, tile(4, 1, 1, 0), true, false},
        };
        std::vector<std::vector<uint8_t>> tmems;
        testing::internal::CaptureStderr();
        for (size_t i = 0; i < cases.size(); i++) {
            tmems.push_back(randomTmem(uint32_t(i) + 70));
            queue(c, cases[i], tmems.back());
        }
        c.waitForGPUUploads();
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "vmaCreateImage failed with error code 0xFFFFFFFD.\n");
        {
            std::lock_guard<std::mutex> lock(c.uploadQueueMutex);
            EXPECT_TRUE(c.uploadQueue.empty());
        }
        uint32_t index = 99;
        EXPECT_FALSE(c.useTexture(0x20, 2, index));
        EXPECT_EQ(c.textureMap.getMaxIndex(), 2u);

        // A later upload still works, in the next slot.
        const UploadCase later = {0x40, 17, 3, 0, tile(0, 2, 5, 0x10), true, false};
        tmems.push_back(randomTmem(80));
        queue(c, later, tmems.back());
        c.waitForGPUUploads();

        const std::pair<size_t, uint32_t> published[] = {{0, 0}, {2, 1}, {3, 2}};
        for (const auto &[tmemIndex, slot] : published) {
            const UploadCase &u = tmemIndex < cases.size() ? cases[tmemIndex] : later;
            index = 99;
            ASSERT_TRUE(c.useTexture(u.hash, 2, index)) << u.hash;
            EXPECT_EQ(index, slot);
            Prism::Texture *texture = c.getTexture(index);
            ASSERT_NE(texture, nullptr);
            ASSERT_NE(texture->gpuTexture, nullptr);
            EXPECT_TRUE(decodedMatches(texture, tmems[tmemIndex], u));
        }
        EXPECT_FALSE(c.useTexture(0x20, 2, index));
        cache.reset();
    }
}

// An upload buffer whose creation failed is created again before its position
// is used, so the uploads that land there later still arrive intact.
TEST_F(TextureUploadTest, FailedUploadBufferIsCreatedAgain) {
    Prism::TextureCache &c = makeCache();
    testing::internal::CaptureStderr();
    {
        std::lock_guard<std::mutex> lock(c.uploadPoolMutex);
        c.uploadBuffers.push_back(device->createBuffer(RenderBufferDesc::UploadBuffer(0)));
        ASSERT_FALSE(c.uploadBuffers.back()->isValid());
    }
    const std::vector<uint8_t> tmem = randomTmem(90);
    const UploadCase u = {0x50, 8, 8, 0, tile(0, 2, 2, 0), true, false};
    queue(c, u, tmem);
    c.waitForGPUUploads();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vmaCreateBuffer failed with error code 0xFFFFFFFD.\n");
    uint32_t index = 99;
    ASSERT_TRUE(c.useTexture(u.hash, 2, index));
    Prism::Texture *texture = c.getTexture(index);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(readTexture(texture->gpuTMEM.get(), 4096, 1, RenderFormat::R8_UINT), tmem);
    EXPECT_TRUE(decodedMatches(texture, tmem, u));
}

TEST_F(TextureUploadTest, CacheEndsRightAfterConstruction) {
    for (int i = 0; i < 3; i++) {
        makeCache();
        cache.reset();
    }
}

// Destroyed with a full queue, the thread finishes at most one more batch;
// whatever it has not published goes with the queue.
TEST_F(TextureUploadTest, CacheEndsWithAFullQueue) {
    Prism::TextureCache &c = makeCache();
    const std::vector<uint8_t> tmem = randomTmem(9);
    for (uint64_t hash = 1; hash <= 200; hash++) {
        c.queueGPUUploadTMEM(hash, 1, tmem.data(), 4096, 16, 16, 0, tile(0, 2, 4, 0), hash % 2 == 0);
    }
    cache.reset();
}

// ---------------------------------------------------------------- setRGBA32

struct RgbaCase {
    uint32_t width, height;
    bool pooled;
    uint64_t expectedMemorySize;
};

class SetRgba32Test : public TextureCacheTest {};

TEST_F(SetRgba32Test, PixelsReadBackWholeOrRowByRow) {
    // Width 256 has a row pitch of 1024, copied in one piece; width 100 has a
    // pitch of 400, aligned to 512 and copied row by row.
    const RgbaCase cases[] = {{256, 3, false, 1024 * 3}, {100, 5, false, 512 * 5}, {100, 2, true, 512 * 2}};
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.bufferOnlyHint = true;
    auto pool = device->createPool(poolDesc);
    std::mutex poolMutex;
    for (const RgbaCase &k : cases) {
        SCOPED_TRACE("width " + std::to_string(k.width) + " height " + std::to_string(k.height));
        const uint32_t rowPitch = k.width * 4;
        std::vector<uint8_t> pixels = randomTmem(k.width + k.height);
        pixels.resize(size_t(rowPitch) * k.height);
        for (size_t i = 0; i < pixels.size(); i++) {
            pixels[i] = uint8_t(i * 13 + i / 7);
        }
        Prism::Texture texture;
        std::unique_ptr<RenderBuffer> staging;
        list->begin();
        ASSERT_TRUE(Prism::TextureCache::setRGBA32(&texture, device, list.get(), pixels.data(), pixels.size(), k.width, k.height, rowPitch,
                                                   staging, k.pooled ? pool.get() : nullptr, k.pooled ? &poolMutex : nullptr));
        submitAndWait();
        EXPECT_EQ(texture.width, k.width);
        EXPECT_EQ(texture.height, k.height);
        EXPECT_EQ(texture.format, RenderFormat::R8G8B8A8_UNORM);
        EXPECT_EQ(texture.mipmaps, 1u);
        EXPECT_EQ(texture.memorySize, k.expectedMemorySize);
        ASSERT_NE(staging, nullptr);
        EXPECT_EQ(readTexture(texture.gpuTexture.get(), k.width, k.height, RenderFormat::R8G8B8A8_UNORM), pixels);
    }
}

// Refused sizes leave the texture and the caller's buffer as they were and
// record nothing. A 1 x 16,777,216 image used to wrap the 32-bit upload size
// to 0 and overrun the buffer with its row copy.
TEST_F(SetRgba32Test, RefusesEmptyOversizedAndShortImages) {
    const uint32_t maxSide = device->getCapabilities().maxTextureDimension2D;
    ASSERT_GE(maxSide, 4096u);
    struct Refused {
        const char *what;
        uint32_t width, height, rowPitch;
        uint64_t byteCount;
        bool nullBytes;
    };
    const Refused cases[] = {
        {"width 0", 0, 4, 64, 1 << 20, false},
        {"height 0", 4, 0, 64, 1 << 20, false},
        {"width past the limit", maxSide + 1, 1, (maxSide + 1) * 4, uint64_t(maxSide + 1) * 4, false},
        {"height past the limit", 1, maxSide + 1, 4, uint64_t(4) * (maxSide + 1), false},
        {"one by 16,777,216", 1, 16777216, 4, uint64_t(4) * 16777216, false},
        {"pitch below a row", 16, 4, 60, 1 << 20, false},
        {"one byte short", 16, 4, 64, 64 * 4 - 1, false},
        {"no bytes", 16, 4, 64, 64 * 4, true},
    };
    std::vector<uint8_t> pixels(64 * 4, 0xAB);
    for (const Refused &k : cases) {
        SCOPED_TRACE(k.what);
        Prism::Texture texture;
        std::unique_ptr<RenderBuffer> staging;
        list->begin();
        EXPECT_FALSE(Prism::TextureCache::setRGBA32(&texture, device, list.get(), k.nullBytes ? nullptr : pixels.data(), k.byteCount,
                                                    k.width, k.height, k.rowPitch, staging));
        submitAndWait();
        EXPECT_EQ(texture.gpuTexture, nullptr);
        EXPECT_EQ(texture.width, 0u);
        EXPECT_EQ(texture.memorySize, 0u);
        EXPECT_EQ(staging, nullptr);
    }
}

// A pool whose buffers the device fails to create.
class FailingPool : public RenderPool {
public:
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &) override { return nullptr; }
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &) override { return nullptr; }
};

// Without a staging buffer the image is not decoded: the texture and the
// caller's buffer stay as they were and nothing is recorded; the program goes
// on. The buffer used to be mapped and copied into unchecked.
TEST_F(SetRgba32Test, AFailedStagingBufferLeavesTheImageUndecoded) {
    FailingPool pool;
    std::mutex poolMutex;
    for (const uint32_t width : {256u, 100u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        std::vector<uint8_t> pixels(size_t(width) * 4 * 3, 0x5A);
        Prism::Texture texture;
        std::unique_ptr<RenderBuffer> staging;
        list->begin();
        EXPECT_FALSE(Prism::TextureCache::setRGBA32(&texture, device, list.get(), pixels.data(), pixels.size(), width, 3, width * 4,
                                                    staging, &pool, &poolMutex));
        submitAndWait();
        EXPECT_EQ(texture.gpuTexture, nullptr);
        EXPECT_EQ(texture.width, 0u);
        EXPECT_EQ(texture.memorySize, 0u);
        EXPECT_EQ(staging, nullptr);
    }
}

} // namespace
