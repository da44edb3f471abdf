// Texture-memory loads against the State's real framebuffer manager: which
// TMEM words came from which framebuffer, the framebuffer tile a load reads
// and the tile-copy id equal tiles share within one cycle, the tracking-only
// replays, and the two checks of background loads (tile copy, replacement
// hash).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "prism/prism_emulator_configuration.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_texture_cache_interface.hpp"
#include "prism/prism_workload.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/guest_memory.hpp"

namespace {

using Prism::FramebufferManager;
using Prism::FramebufferOperation;
using Prism::FramebufferTile;

// A 320 × 240 16-bit colour framebuffer (640 bytes per row).
constexpr std::uint32_t fbAddress = 0x100000;
constexpr std::uint32_t fbWidth = 320, fbHeight = 240, fbRow = 640;
constexpr std::uint32_t otherImage = 0x300000;

class TextureCacheRecorder : public Prism::TextureCacheInterface {
public:
    void queueGPUUploadTMEM(std::uint64_t, std::uint64_t, const std::uint8_t*, int, int, int, std::uint32_t,
                            const Prism::LoadTile&, bool) override {}
    bool hasReplacement(std::uint64_t hash) const override {
        asked.push_back(hash);
        return hash == replaced;
    }
    std::uint64_t replaced = 0;
    mutable std::vector<std::uint64_t> asked;
};

class TMEMTracking : public ::testing::Test {
protected:
    TMEMTracking() : state(memory.rdram(), &mi, [] {}), rdp(*state.rdp), manager(state.framebufferManager) {
        state.ext.workloadQueue = &queue;
        state.ext.emulatorConfig = &emulator;
        manager.get(fbAddress, 2, fbWidth, fbHeight);
        for (std::uint32_t i = 0; i < 0x1000; ++i) memory.rdram()[otherImage + i] = std::uint8_t(i * 7 + 1);
    }
    ~TMEMTracking() override {
        state.ext.workloadQueue = nullptr;
        state.ext.emulatorConfig = nullptr;
    }

    // A 16-bit RGBA descriptor at `tmem` with a line of `line` words.
    void describe(std::uint8_t tile, std::uint16_t tmem, std::uint16_t line, std::uint8_t siz = 2,
                  std::uint8_t fmt = 0) {
        rdp.setTile(tile, fmt, siz, line, tmem, 0, 0, 0, 0, 0, 0, 0);
    }
    // A tile load of the texels (s0, t0)-(s1, t1), inclusive, in whole texels.
    void loadTexels(std::uint8_t tile, std::uint32_t s0, std::uint32_t t0, std::uint32_t s1, std::uint32_t t1) {
        rdp.loadTile(tile, std::uint16_t(s0 * 4), std::uint16_t(t0 * 4), std::uint16_t(s1 * 4), std::uint16_t(t1 * 4));
    }
    std::vector<FramebufferManager::RegionTMEM> regions() const {
        return {manager.regionsTMEM.begin(), manager.regionsTMEM.end()};
    }
    std::vector<FramebufferOperation>& operations() { return state.framebufferOperations; }

    static FramebufferTile tileOf(std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom,
                                  std::uint32_t lineWidth) {
        FramebufferTile t;
        t.address = fbAddress;
        t.siz = 2;
        t.left = left;
        t.top = top;
        t.right = right;
        t.bottom = bottom;
        t.lineWidth = lineWidth;
        return t;
    }

    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::EmulatorConfiguration emulator;
    Prism::State state;
    Prism::RDP& rdp;
    FramebufferManager& manager;
};

bool sameTile(const FramebufferTile& a, const FramebufferTile& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST_F(TMEMTracking, ATileLoadFromAFramebufferRecordsItsRegionTileAndCopy) {
    rdp.setTextureImage(0, 2, fbWidth, fbAddress);
    describe(0, 0, 8);  // 32 texels of 2 bytes per TMEM row
    loadTexels(0, 16, 8, 47, 23);

    // 16 rows of 64 bytes: 128 words; the tile is the 32 × 16 pixels read.
    const FramebufferTile expected = tileOf(16, 8, 48, 24, 32);
    const auto r = regions();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tmemStart, 0u);
    EXPECT_EQ(r[0].tmemEnd, 128u);
    EXPECT_TRUE(sameTile(r[0].tile, expected));
    EXPECT_NE(r[0].tileCopyId, 0u);
    EXPECT_TRUE(r[0].unsynced);
    ASSERT_EQ(operations().size(), 1u);
    EXPECT_EQ(operations()[0].type, FramebufferOperation::Type::CopyTile);
    EXPECT_EQ(operations()[0].tileCopyId, r[0].tileCopyId);
    EXPECT_TRUE(sameTile(operations()[0].tile, expected));
    // The load is recorded as well.
    EXPECT_EQ(queue.writeSlot().drawData.loadOperations.size(), 1u);
}

TEST_F(TMEMTracking, EqualTilesShareOneCopyWithinACycle) {
    rdp.setTextureImage(0, 2, fbWidth, fbAddress);
    describe(0, 0, 8);
    describe(1, 256, 8);
    loadTexels(0, 16, 8, 47, 23);
    loadTexels(1, 16, 8, 47, 23);  // the same rectangle into other TMEM words
    auto r = regions();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tileCopyId, r[1].tileCopyId);
    EXPECT_EQ(operations().size(), 1u);

    // Another rectangle of the same size needs a copy of its own.
    loadTexels(0, 64, 8, 95, 23);
    r = regions();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r[0].tileCopyId, r[1].tileCopyId);
    ASSERT_EQ(operations().size(), 2u);
    EXPECT_TRUE(sameTile(operations()[1].tile, tileOf(64, 8, 96, 24, 32)));

    // A new cycle: the first rectangle is copied again, into one of the
    // copies of its size made before.
    manager.clearUsedTileCopies();
    loadTexels(1, 16, 8, 47, 23);
    ASSERT_EQ(operations().size(), 3u);
    EXPECT_TRUE(operations()[2].tileCopyId == operations()[0].tileCopyId ||
                operations()[2].tileCopyId == operations()[1].tileCopyId);
    EXPECT_EQ(manager.tileCopies.size(), 2u);

    // A write to the framebuffer forgets the shared copies too.
    manager.find(fbAddress)->lastWriteTimestamp = manager.nextWriteTimestamp();
    loadTexels(1, 16, 8, 47, 23);
    EXPECT_EQ(operations().size(), 4u);
}

TEST_F(TMEMTracking, WithoutGPUCopiesNoRegionIsRecorded) {
    emulator.framebufferCopyWithGPU = false;
    rdp.setTextureImage(0, 2, fbWidth, fbAddress);
    describe(0, 0, 8);
    loadTexels(0, 16, 8, 47, 23);
    EXPECT_TRUE(regions().empty());
    EXPECT_TRUE(operations().empty());
    EXPECT_EQ(queue.writeSlot().drawData.loadOperations.size(), 1u);
}

TEST_F(TMEMTracking, ALoadFromElsewhereDiscardsTheWordsItOverwrites) {
    rdp.setTextureImage(0, 2, fbWidth, fbAddress);
    describe(0, 0, 8);
    loadTexels(0, 16, 8, 47, 23);
    ASSERT_EQ(regions().size(), 1u);

    // 4 rows of 64 bytes from an image no framebuffer covers: words 0-31 are
    // cut out of the region, the rest keeps its origin.
    rdp.setTextureImage(0, 2, 32, otherImage);
    loadTexels(0, 0, 0, 31, 3);
    const auto r = regions();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tmemStart, 32u);
    EXPECT_EQ(r[0].tmemEnd, 128u);
}

TEST_F(TMEMTracking, TLUTLoadsRecordRegionsWithoutATile) {
    rdp.setTextureImage(0, 2, fbWidth, fbAddress);
    describe(7, 256, 0, 0);
    rdp.loadTLUT(7, 0, 0, 255 * 4, 0);
    const auto r = regions();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tmemStart, 256u);
    EXPECT_EQ(r[0].tmemEnd, 256u + 64u);  // 256 entries of 2 bytes
    EXPECT_EQ(r[0].tileCopyId, 0u);
    EXPECT_EQ(r[0].tile.address, fbAddress);
    EXPECT_EQ(r[0].tile.right, 0u);
    EXPECT_TRUE(operations().empty());
}

TEST_F(TMEMTracking, RGBA32LoadsTrackBothHalves) {
    manager.get(0x200000, 3, 64, 64);
    rdp.setTextureImage(0, 3, 64, 0x200000);
    describe(0, 0, 4, 3, 0);  // 16 texels per row: 32 bytes in each half
    loadTexels(0, 0, 0, 15, 3);
    // Four rows: (3 × 32 + 4 × 8) / 8 = 16 words in each half.
    const auto r = regions();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tmemStart, 256u);
    EXPECT_EQ(r[0].tmemEnd, 272u);
    EXPECT_EQ(r[1].tmemStart, 0u);
    EXPECT_EQ(r[1].tmemEnd, 16u);
    EXPECT_EQ(r[0].tileCopyId, r[1].tileCopyId);
    ASSERT_EQ(operations().size(), 1u);
    EXPECT_EQ(operations()[0].tile.right - operations()[0].tile.left, 16u);
    EXPECT_EQ(operations()[0].tile.lineWidth, 16u);
}

TEST_F(TMEMTracking, TrackingOnlyReplaysLeaveTMEMAlone) {
    const auto before = rdp.TMEM;
    Prism::LoadTile d;
    d.siz = 2;
    d.line = 8;
    d.uls = 16 * 4;
    d.ult = 8 * 4;
    d.lrs = 47 * 4;
    d.lrt = 23 * 4;
    Prism::LoadTexture t;
    t.address = fbAddress;
    t.siz = 2;
    t.width = fbWidth;
    rdp.loadTileOperation(d, t, true);
    EXPECT_EQ(rdp.TMEM, before);
    ASSERT_EQ(regions().size(), 1u);
    EXPECT_EQ(regions()[0].tmemEnd, 128u);
    EXPECT_EQ(operations().size(), 1u);
    EXPECT_TRUE(queue.writeSlot().drawData.loadOperations.empty());

    manager.regionsTMEM.clear();
    d.lrt = 0;  // a block of 128 words
    d.lrs = 511;
    d.uls = 0;
    d.ult = 0;
    rdp.loadBlockOperation(d, t, true);
    ASSERT_EQ(regions().size(), 1u);
    EXPECT_EQ(regions()[0].tmemEnd, 128u);
    EXPECT_EQ(rdp.TMEM, before);
}

TEST_F(TMEMTracking, TileCopyCheckAsksWithoutRecording) {
    rdp.setTextureImage(0, 2, fbWidth, fbAddress);
    describe(7, 0, 8);
    EXPECT_TRUE(rdp.loadTileCopyCheck(7, 16 * 4, 8 * 4, 47 * 4, 23 * 4));
    EXPECT_FALSE(rdp.loadTileCopyCheck(7, 47 * 4, 8 * 4, 16 * 4, 23 * 4));  // lrs < uls
    EXPECT_TRUE(regions().empty());
    EXPECT_TRUE(operations().empty());
    EXPECT_TRUE(queue.writeSlot().drawData.loadOperations.empty());
    // The descriptor's own size is not used, nor changed.
    EXPECT_EQ(rdp.tiles[7].lrs, 0u);

    emulator.framebufferCopyWithGPU = false;
    EXPECT_FALSE(rdp.loadTileCopyCheck(7, 16 * 4, 8 * 4, 47 * 4, 23 * 4));
    emulator.framebufferCopyWithGPU = true;
    rdp.setTextureImage(0, 2, 32, otherImage);
    EXPECT_FALSE(rdp.loadTileCopyCheck(7, 0, 0, 31 * 4, 3 * 4));
}

TEST_F(TMEMTracking, ReplacementCheckHashesTheLoadedBytesAndTheImageFields) {
    TextureCacheRecorder cache;
    rdp.textureCache = &cache;
    rdp.setTextureImage(0, 2, 32, otherImage);
    describe(7, 0, 8);
    // Rows 1-2, texels 4-35 of a 32-texel-wide image: from byte 64 + 8 to
    // 64 + 64 + 8 + 64 × 1 = one row and 32 texels.
    const std::uint32_t start = otherImage + 64 + 8, end = start + 64 + 64;
    XXH3_state_t x;
    XXH3_64bits_reset(&x);
    XXH3_64bits_update(&x, memory.rdram() + start, end - start);
    const std::uint8_t siz = 2, fmt = 0;
    const std::uint16_t load = 0x1234, pal = 0xABCD;
    XXH3_64bits_update(&x, &siz, 1);
    XXH3_64bits_update(&x, &fmt, 1);
    XXH3_64bits_update(&x, &load, 2);
    XXH3_64bits_update(&x, &pal, 2);
    const std::uint64_t expected = XXH3_64bits_digest(&x);

    std::uint64_t hash = 0;
    EXPECT_FALSE(rdp.loadTileReplacementCheck(7, 4 * 4, 1 * 4, 35 * 4, 2 * 4, siz, fmt, load, pal, hash));
    EXPECT_EQ(hash, expected);
    EXPECT_EQ(cache.asked, std::vector<std::uint64_t>{expected});

    cache.replaced = expected;
    EXPECT_TRUE(rdp.loadTileReplacementCheck(7, 4 * 4, 1 * 4, 35 * 4, 2 * 4, siz, fmt, load, pal, hash));

    // Another palette field is another texture.
    EXPECT_FALSE(rdp.loadTileReplacementCheck(7, 4 * 4, 1 * 4, 35 * 4, 2 * 4, siz, fmt, load, 0xABCE, hash));
    EXPECT_NE(hash, expected);

    hash = 77;
    EXPECT_FALSE(rdp.loadTileReplacementCheck(7, 35 * 4, 1 * 4, 4 * 4, 2 * 4, siz, fmt, load, pal, hash));
    EXPECT_EQ(hash, 77u);
    EXPECT_TRUE(queue.writeSlot().drawData.loadOperations.empty());
}

}  // namespace
