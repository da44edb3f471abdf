// Texture hashing: the test assembles the byte sequence each version feeds
// and hashes it with xxHash itself; the texture manager's uploads go through
// a recording texture cache.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_texture_cache_interface.hpp"
#include "prism/prism_tmem_hasher.hpp"
#include "support/guest_memory.hpp"

namespace {

using Prism::LoadTile;
using Prism::TMEMHasher;
using Bytes = std::vector<std::uint8_t>;

// Fills the 4 KiB from a fixed seed so that each run hashes the same bytes. Bits 16 to 23 are used
// because the generator's low bits repeat quickly.
struct TMEMImage {
    std::uint8_t bytes[4096];
    TMEMImage() {
        std::uint32_t x = 0xC0FFEE;
        for (auto& b : bytes) {
            x = x * 1103515245u + 12345u;
            b = std::uint8_t(x >> 16);
        }
    }
};

// line and tmem count 8-byte words: a line of 8 means 64 bytes between rows, and tmem 240 starts
// at byte 1920.
LoadTile tileOf(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem, std::uint8_t palette = 0) {
    LoadTile t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    t.palette = palette;
    return t;
}

// Does not wrap, so from + count must stay within the 4096 bytes; a test that expects wrapping
// appends the two pieces itself.
void append(Bytes& out, const std::uint8_t* tmem, std::size_t from, std::size_t count) {
    out.insert(out.end(), tmem + from, tmem + from + count);
}

// Adds the 12 bytes that follow the texel and palette data. The order is part of the hash, with
// siz before fmt, and the values go in as they lie in memory. tmem and palette are not included;
// they affect the hash only through the bytes they select.
void appendTail(Bytes& out, std::uint16_t width, std::uint16_t height, std::uint32_t tlut, const LoadTile& t) {
    auto put = [&out](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    put(&width, 2);
    put(&height, 2);
    put(&tlut, 4);
    put(&t.line, 2);
    put(&t.siz, 1);
    put(&t.fmt, 1);
}

std::uint64_t xxh3(const Bytes& b) { return XXH3_64bits(b.data(), b.size()); }

TEST(TMEMHasher, ContiguousRowsAreOneRunInEveryVersion) {
    TMEMImage m;
    const LoadTile t = tileOf(0, 2, 8, 0);
    Bytes expected;
    // 32 two-byte texels fill the 64-byte line exactly, so 32 rows form one unbroken block of 2048
    // bytes and hashing by row or by run gives the same sequence.
    append(expected, m.bytes, 0, 2048);
    appendTail(expected, 32, 32, 0, t);
    for (std::uint32_t v = 0; v <= 5; v++) EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 32, 32, 0, v), xxh3(expected)) << v;
}

TEST(TMEMHasher, RowsShorterThanTheLineAreHashedOneByOne) {
    TMEMImage m;
    const LoadTile t = tileOf(0, 2, 16, 0);
    Bytes rows, run;
    for (std::size_t i = 0; i < 32; i++) append(rows, m.bytes, i * 128, 64);
    // Versions 0 and 1 hash from the first byte of row 0 to the last of row 31, gaps included: 31
    // x 128 + 64 = 4032 bytes.
    append(run, m.bytes, 0, 64 + 128 * 31);
    appendTail(rows, 32, 32, 0, t);
    appendTail(run, 32, 32, 0, t);
    for (std::uint32_t v = 0; v <= 1; v++) EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 32, 32, 0, v), xxh3(run)) << v;
    // 64-byte rows are whole words: odd rows are fed as they lie.
    for (std::uint32_t v = 2; v <= 5; v++) EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 32, 32, 0, v), xxh3(rows)) << v;
}

TEST(TMEMHasher, OddRowPartialWordComesFromTheExchangedHalf) {
    TMEMImage m;
    const LoadTile t = tileOf(0, 2, 2, 0);  // 12-byte rows every 16 bytes
    Bytes plain, exchanged;
    append(plain, m.bytes, 0, 12);
    append(plain, m.bytes, 16, 12);
    append(exchanged, m.bytes, 0, 12);
    // Odd rows lie in TMEM with the two 4-byte halves of each word exchanged. The first word is
    // used whole, so its order does not matter, but the 4 sampled bytes of the second word at 24
    // are in its upper half, at 28.
    append(exchanged, m.bytes, 16, 8);
    append(exchanged, m.bytes, 28, 4);
    appendTail(plain, 6, 2, 0, t);
    appendTail(exchanged, 6, 2, 0, t);
    for (std::uint32_t v = 2; v <= 3; v++) EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 6, 2, 0, v), xxh3(plain)) << v;
    for (std::uint32_t v = 4; v <= 5; v++) EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 6, 2, 0, v), xxh3(exchanged)) << v;

    // A 14-byte odd row: its last word's 6 bytes are the 2 at 24 and the 4 at 28.
    const LoadTile wide = tileOf(0, 2, 3, 0);  // 14-byte rows every 24 bytes
    Bytes partial;
    append(partial, m.bytes, 0, 14);
    append(partial, m.bytes, 24, 8);
    // Row 1 starts at byte 24, so its second word starts at 32. With the halves exchanged, its
    // first 4 texel bytes are at 36 to 39 and the next 2 at 32 and 33; they are hashed in
    // ascending address order.
    append(partial, m.bytes, 32, 2);
    append(partial, m.bytes, 36, 4);
    appendTail(partial, 7, 2, 0, wide);
    EXPECT_EQ(TMEMHasher::hash(m.bytes, wide, 7, 2, 0, 5), xxh3(partial));
}

TEST(TMEMHasher, CI8HashesOnlyTheUsedPaletteEntriesInVersion5) {
    TMEMImage m;
    // Texels 0, 3, 6 and so on use entry 200 and the others entry 3.
    for (std::size_t i = 0; i < 16; i++) m.bytes[i] = (i % 3) != 0 ? 3 : 200;
    const LoadTile t = tileOf(2, 1, 1, 0);
    Bytes v5, v4;
    append(v5, m.bytes, 0, 16);
    // Each palette entry takes 8 bytes from byte 2048 on. The used entries are fed once each in
    // ascending order, so 3 comes before 200 although the first texel uses 200.
    append(v5, m.bytes, 2048 + 3 * 8, 8);
    append(v5, m.bytes, 2048 + 200 * 8, 8);
    appendTail(v5, 8, 2, 1, t);
    append(v4, m.bytes, 0, 16);
    // Version 4 takes the full 2048-byte palette area, whatever the texels use.
    append(v4, m.bytes, 2048, 2048);
    appendTail(v4, 8, 2, 1, t);
    const std::uint64_t h5 = TMEMHasher::hash(m.bytes, t, 8, 2, 1, 5);
    const std::uint64_t h4 = TMEMHasher::hash(m.bytes, t, 8, 2, 1, 4);
    EXPECT_EQ(h5, xxh3(v5));
    EXPECT_EQ(h4, xxh3(v4));

    // An entry no texel uses changes version 4, not version 5.
    m.bytes[2048 + 4 * 8] ^= 0xFF;
    // Entry 4 is not used by a texel, so textures that differ only there share one version 5 hash.
    EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 8, 2, 1, 5), h5);
    EXPECT_NE(TMEMHasher::hash(m.bytes, t, 8, 2, 1, 4), h4);
    // A used entry changes both.
    m.bytes[2048 + 200 * 8 + 5] ^= 0x01;
    EXPECT_NE(TMEMHasher::hash(m.bytes, t, 8, 2, 1, 5), h5);
}

TEST(TMEMHasher, CI4UsingAllSixteenEntriesHashesTheWholePalette) {
    TMEMImage m;
    // The bytes run 0x01, 0x23 up to 0xEF, so each of the sixteen indices appears once.
    for (std::size_t i = 0; i < 8; i++) m.bytes[i] = std::uint8_t((2 * i) << 4 | (2 * i + 1));
    const LoadTile t = tileOf(2, 0, 1, 0, 3);
    Bytes expected;
    append(expected, m.bytes, 0, 8);
    // A 4-bit palette has 16 entries of 8 bytes, 128 in all, so palette 3 starts 384 bytes into
    // the palette area.
    append(expected, m.bytes, 2048 + 3 * 128, 128);
    appendTail(expected, 16, 1, 2, t);
    EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 16, 1, 2, 5), xxh3(expected));
    // With all entries used, the selected entries are the whole palette, so versions 4 and 5
    // agree.
    EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 16, 1, 2, 4), xxh3(expected));

    // Two indices only: version 5 feeds entries 1 and 14 of palette 3.
    for (std::size_t i = 0; i < 8; i++) m.bytes[i] = 0x1E;
    Bytes some;
    append(some, m.bytes, 0, 8);
    append(some, m.bytes, 2048 + 3 * 128 + 8, 8);
    append(some, m.bytes, 2048 + 3 * 128 + 14 * 8, 8);
    appendTail(some, 16, 1, 2, t);
    EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 16, 1, 2, 5), xxh3(some));
}

TEST(TMEMHasher, PaletteTexturesWrapAt2048FromVersion3) {
    TMEMImage m;
    const LoadTile t = tileOf(2, 1, 24, 240);  // 192-byte rows from byte 1920
    Bytes v3, v2;
    // The row runs from byte 1920 to 2112, past the 2048 bytes left for texels when a palette
    // fills the upper half. From version 3 on, the last 64 bytes come from the start of TMEM;
    // version 2 reads on into the palette.
    append(v3, m.bytes, 1920, 128);
    append(v3, m.bytes, 0, 64);
    append(v3, m.bytes, 2048, 2048);
    appendTail(v3, 192, 1, 1, t);
    append(v2, m.bytes, 1920, 192);
    append(v2, m.bytes, 2048, 2048);
    appendTail(v2, 192, 1, 1, t);
    EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 192, 1, 1, 3), xxh3(v3));
    EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 192, 1, 1, 2), xxh3(v2));
}

TEST(TMEMHasher, RGBA32HashesBothHalves) {
    TMEMImage m;
    const LoadTile t = tileOf(0, 3, 2, 4);  // 8 texels: 16 bytes per half-row
    Bytes expected;
    // 32-bit texels are split between the two halves of TMEM. tmem 4 is byte 32, and two rows of
    // 16 bytes give 32 bytes from each half, the second at the same offset plus 2048.
    append(expected, m.bytes, 32, 32);
    append(expected, m.bytes, 2048 + 32, 32);
    appendTail(expected, 8, 2, 0, t);
    EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 8, 2, 0, 5), xxh3(expected));
}

TEST(TMEMHasher, Version5SeesOnlySampledBytes) {
    TMEMImage m;
    const LoadTile t = tileOf(0, 2, 16, 0);  // 64-byte rows every 128 bytes
    const std::uint64_t h = TMEMHasher::hash(m.bytes, t, 32, 32, 0, 5);
    m.bytes[100] ^= 0x80;  // the gap after row 0
    // Byte 3064 is 120 bytes into row 23, which starts at 2944, so it lies past that row's 64
    // sampled bytes.
    m.bytes[3000 + 64] ^= 0x80;  // gap of row 23
    EXPECT_EQ(TMEMHasher::hash(m.bytes, t, 32, 32, 0, 5), h);
    m.bytes[128 * 8 + 5] ^= 0x01;  // a sampled byte of row 8
    EXPECT_NE(TMEMHasher::hash(m.bytes, t, 32, 32, 0, 5), h);

    const LoadTile small = tileOf(0, 2, 8, 0);  // 2048 bytes from 0
    const std::uint64_t hs = TMEMHasher::hash(m.bytes, small, 32, 32, 0, 5);
    m.bytes[3000] ^= 0x55;  // outside the tile
    EXPECT_EQ(TMEMHasher::hash(m.bytes, small, 32, 32, 0, 5), hs);
}

TEST(TMEMHasher, RandomDescriptorsStayInsideTMEM) {
    // Extreme sizes must wrap inside the 4 KiB (ASan watches the reads).
    TMEMImage m;
    for (std::uint16_t w : {0, 1, 4096, 65535}) {
        for (std::uint16_t h : {0, 1, 3, 65535}) {
            for (std::uint16_t line : {0, 1, 511}) {
                for (std::uint8_t siz = 0; siz < 4; siz++) {
                    // tmem 511 is the last word of TMEM, so almost any row has to wrap. Palette
                    // 0xFF is beyond the 16 palettes that fit, and the 32-bit size uses fmt 0 so
                    // that the split-half path runs as well.
                    const LoadTile t = tileOf(siz == 3 ? 0 : 2, siz, line, 511, 0xFF);
                    // The hashes are dropped because the test is about the memory reads, not the
                    // values.
                    for (std::uint32_t v = 0; v <= 5; v++) (void)TMEMHasher::hash(m.bytes, t, w, h, 1, v);
                }
            }
        }
    }
}

// The texture cache's two calls, recorded.
class RecordingCache : public Prism::TextureCacheInterface {
public:
    // queueGPUUploadTMEM fills this by position, so the fields must keep the order used there.
    struct Upload {
        std::uint64_t hash, frame;
        Bytes bytes;
        int width, height;
        std::uint32_t tlut;
        LoadTile tile;
        bool decode;
    };
    std::vector<Upload> uploads;
    // Mutable because hasReplacement is const but still has to record the query.
    mutable std::vector<std::uint64_t> replacementQueries;

    void queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t frame, const std::uint8_t* bytes, int byteCount,
                            int width, int height, std::uint32_t tlut, const LoadTile& tile, bool decode) override {
        Upload u{hash, frame, {}, width, height, tlut, tile, decode};
        // The bytes are copied so that the record does not depend on the caller's buffer later on.
        // A null pointer, as placeholders may pass, leaves the vector empty.
        if (bytes != nullptr) u.bytes.assign(bytes, bytes + byteCount);
        uploads.push_back(std::move(u));
    }
    bool hasReplacement(std::uint64_t hash) const override {
        replacementQueries.push_back(hash);
        return false;
    }
};

class TextureManagerTest : public ::testing::Test {
protected:
    TextureManagerTest() : state(memory.rdram(), &mi, [] {}) {
        TMEMImage m;
        std::memcpy(state.rdp->TMEM.data(), m.bytes, 4096);
    }

    // memory and mi must stay above state, whose constructor receives pointers to them.
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::TextureManager manager;
    RecordingCache cache;
};

TEST_F(TextureManagerTest, OneUploadPerHashAgainAfterRemoval) {
    const LoadTile t = tileOf(2, 1, 4, 0);
    const std::uint64_t h = manager.uploadTexture(&state, t, &cache, 7, 32, 16, 1);
    // The manager's key is the version 5 hash of the current TMEM.
    EXPECT_EQ(h, TMEMHasher::hash(state.rdp->TMEM.data(), t, 32, 16, 1, 5));
    // The frame differs but is not part of the key, so no second upload is queued and the recorded
    // frame stays 7.
    EXPECT_EQ(manager.uploadTexture(&state, t, &cache, 8, 32, 16, 1), h);
    ASSERT_EQ(cache.uploads.size(), 1u);
    const auto& u = cache.uploads[0];
    EXPECT_EQ(u.hash, h);
    EXPECT_EQ(u.frame, 7u);
    EXPECT_EQ(u.bytes, Bytes(state.rdp->TMEM.begin(), state.rdp->TMEM.end()));
    EXPECT_EQ(u.width, 32);
    EXPECT_EQ(u.height, 16);
    EXPECT_EQ(u.tlut, 1u);
    EXPECT_EQ(u.tile, t);
    EXPECT_TRUE(u.decode);

    // Removing an unknown hash such as 12345 along with a known one does no harm. Forgetting h
    // makes the next call upload again.
    manager.removeHashes({h, 12345});
    EXPECT_EQ(manager.uploadTexture(&state, t, &cache, 9, 32, 16, 1), h);
    ASSERT_EQ(cache.uploads.size(), 2u);
    EXPECT_EQ(cache.uploads[1].frame, 9u);
}

TEST_F(TextureManagerTest, RawRangesHashTheirBytesAndBounds) {
    const std::uint8_t* tmem = state.rdp->TMEM.data();
    // The hashed sequence is the range's own bytes, then start and count as two bytes each, so
    // equal bytes at another offset get another hash.
    Bytes expected(tmem + 2048, tmem + 2048 + 512);
    const std::uint16_t start = 2048, count = 512;
    expected.insert(expected.end(), reinterpret_cast<const std::uint8_t*>(&start),
                    reinterpret_cast<const std::uint8_t*>(&start) + 2);
    expected.insert(expected.end(), reinterpret_cast<const std::uint8_t*>(&count),
                    reinterpret_cast<const std::uint8_t*>(&count) + 2);
    // The tile and the final 1 do not reach the cache: the upload below carries a default tile and
    // tlut 0. They are not part of the hash either.
    const std::uint64_t h = manager.uploadTMEM(&state, tileOf(2, 1, 4, 0), &cache, 3, start, count, 0, 0, 1);
    EXPECT_EQ(h, xxh3(expected));
    EXPECT_EQ(manager.uploadTMEM(&state, tileOf(2, 1, 4, 0), &cache, 4, start, count, 0, 0, 1), h);
    ASSERT_EQ(cache.uploads.size(), 1u);
    const auto& u = cache.uploads[0];
    EXPECT_EQ(u.bytes.size(), 4096u);  // the whole TMEM, undecoded, no palette
    EXPECT_EQ(u.tlut, 0u);
    EXPECT_EQ(u.tile, LoadTile{});
    EXPECT_FALSE(u.decode);
    // Raw ranges never ask for a replacement texture.
    EXPECT_TRUE(cache.replacementQueries.empty());
}

TEST_F(TextureManagerTest, EmptyPlaceholdersOncePerHash) {
    // The caller supplies the hash, as there are no bytes to compute it from. The second call
    // differs only in its frame and queues nothing.
    manager.uploadEmpty(&state, &cache, 5, 64, 32, 0xABCDEF);
    manager.uploadEmpty(&state, &cache, 6, 64, 32, 0xABCDEF);
    ASSERT_EQ(cache.uploads.size(), 1u);
    EXPECT_EQ(cache.uploads[0].hash, 0xABCDEFu);
    EXPECT_TRUE(cache.uploads[0].bytes.empty());
    EXPECT_EQ(cache.uploads[0].width, 64);
    EXPECT_EQ(cache.uploads[0].height, 32);
    EXPECT_FALSE(cache.uploads[0].decode);
}

}  // namespace
