/*
 * Checks how loads into texture memory are traced back to framebuffers. A load's address range is
 * first turned into a rectangle of a framebuffer; the range it fills in texture memory is kept as
 * a region that names a tile copy; a later lookup by range, pixel size, format and line width
 * returns that copy or id 0. Regions sit in a list with the newest at the front, and lookups walk
 * it from there, so order decides which copy wins. New loads cut or remove the regions they
 * overwrite. Positions run from 0 to 511 and wrap, and ends are exclusive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "prism/prism_framebuffer_manager.hpp"

namespace {

using Prism::Framebuffer;
using Prism::FramebufferManager;
using Prism::FramebufferTile;
using Region = Prism::FramebufferManager::RegionTMEM;

constexpr std::uint32_t kBase = 0x100000;

struct TileCase {
    const char* name;
    std::uint8_t siz;
    // Width of the framebuffer in pixels. One row of the 16-bit cases is 320 * 2 = 640 bytes, so
    // offset 1280 is the start of row 2.
    std::uint32_t width;
    // Signed, because a load may begin before the framebuffer.
    std::int64_t loadStart;  // relative to the framebuffer
    std::int64_t loadEnd;
    // 0 means not given, and the tile then runs to the end of the row: a load at offset 1282
    // starts at pixel 1 of row 2 and gets 320 - 1 = 319, even though only 300 pixels are loaded.
    std::uint32_t lineWidth;
    std::uint32_t tileHeight;
    bool ok;
    // Left out in the rejected cases, where the loop stops before reading them. The line width can
    // exceed right - left: from pixel 300 a line of 64 is cut at 320 but still reported as 64.
    std::uint32_t left, top, right, bottom, tileLineWidth;
};

TEST(FramebufferTileMapping, LoadsMapOntoRectangles) {
    const TileCase cases[] = {
        {"one row", 2, 320, 1280, 1920, 0, 0, true, 0, 2, 320, 3, 320},
        {"two rows not at a row start", 2, 320, 1282, 1282 + 1280, 0, 0, false},
        {"part of a row", 2, 320, 1282, 1282 + 600, 0, 0, true, 1, 2, 320, 3, 319},
        {"a row before the framebuffer", 2, 320, -640, 640, 0, 0, true, 0, 0, 320, 1, 320},
        {"given line width and height", 2, 320, 1280, 1280 + 6400, 64, 4, true, 0, 2, 64, 6, 64},
        {"given height cut at the load's end", 2, 320, 1280, 1920, 64, 4, true, 0, 2, 64, 3, 64},
        {"height cut at the load's end", 2, 320, 1280, 1280 + 3 * 640, 0, 300, true, 0, 2, 320, 5, 320},
        {"line width cut at the width", 2, 320, 1280 + 600, 1920 + 640, 64, 1, true, 300, 2, 320, 3, 64},
        {"three whole rows", 2, 320, 640, 640 * 4, 0, 0, true, 0, 1, 320, 4, 320},
        {"odd offset in a 16-bit image", 2, 320, 1281, 1920, 0, 0, false},
        {"past the end", 2, 320, 640 * 240, 640 * 241, 0, 0, false},
        {"32-bit", 3, 320, 1280 + 8, 1280 + 408, 0, 0, true, 2, 1, 320, 2, 318},
        {"8-bit", 1, 320, 320 * 5 + 3, 320 * 5 + 100, 0, 0, true, 3, 5, 320, 6, 317},
        {"4-bit maps to no tile", 0, 320, 0, 160, 0, 0, false},
        {"zero width maps to no tile", 2, 0, -640, 640, 0, 0, false},
    };
    for (const TileCase& c : cases) {
        // A new manager per case, since the cases put framebuffers of different pixel sizes and
        // widths at one address.
        FramebufferManager manager;
        Framebuffer* fb = manager.get(kBase, c.siz, c.width, 240);
        fb->lastWriteFmt = 3;
        // The largest count, 5, is at index 2, and the tile is expected to report that index as
        // its pattern.
        const std::uint32_t counts[4] = {0, 0, 5, 1};
        fb->addDitherPatterns(counts);
        FramebufferTile tile;
        // The sum is formed in 64 bits and then narrowed, so a start of -640 becomes the address
        // 640 bytes below kBase.
        const bool ok = manager.makeFramebufferTile(fb, std::uint32_t(kBase + c.loadStart),
                                                    std::uint32_t(kBase + c.loadEnd), c.lineWidth, c.tileHeight, tile);
        ASSERT_EQ(ok, c.ok) << c.name;
        if (!ok) continue;
        EXPECT_EQ(tile.left, c.left) << c.name;
        EXPECT_EQ(tile.top, c.top) << c.name;
        EXPECT_EQ(tile.right, c.right) << c.name;
        EXPECT_EQ(tile.bottom, c.bottom) << c.name;
        EXPECT_EQ(tile.lineWidth, c.tileLineWidth) << c.name;
        EXPECT_EQ(tile.address, kBase) << c.name;
        EXPECT_EQ(tile.siz, c.siz) << c.name;
        EXPECT_EQ(tile.fmt, 3) << c.name;
        EXPECT_EQ(tile.ditherPattern, 2u) << c.name;
        // Whole tiles are compared byte by byte further down, so stray padding bytes would make
        // equal tiles differ.
        EXPECT_EQ(tile.padding[0] | tile.padding[1], 0) << c.name;
    }
}

// Keeps the list order, newest first, so comparing the result checks the order of the regions as
// well as their bounds.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges(const FramebufferManager& manager) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const Region& region : manager.regionsTMEM) out.emplace_back(region.tmemStart, region.tmemEnd);
    return out;
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The rectangle is 32 × 4 whatever line width is passed; lookups are expected to return that
// height of 4.
FramebufferTile validTile(std::uint8_t siz, std::uint8_t fmt, std::uint32_t lineWidth) {
    FramebufferTile tile;
    tile.address = kBase;
    tile.siz = siz;
    tile.fmt = fmt;
    tile.left = 0;
    tile.right = 32;
    tile.top = 0;
    tile.bottom = 4;
    tile.lineWidth = lineWidth;
    return tile;
}

// Inserting leaves the copy id at 0 and the tile without a rectangle, so both are filled in here.
// The third argument is a length, not an end, and the pointer refers to the region in the
// manager's list.
Region* addRegion(FramebufferManager& manager, std::uint32_t start, std::uint32_t size, std::uint64_t id,
                  bool unsynced = false, bool withTile = true) {
    std::vector<Region*> added;
    // Without the mirrored half exactly one region is added, which is why taking the first element
    // is enough.
    manager.insertRegionsTMEM(kBase, start, size, 511, false, unsynced, &added);
    Region* region = added.at(0);
    region->tileCopyId = id;
    if (withTile) region->tile = validTile(2, 0, 32);
    return region;
}

TEST(RegionsTMEM, InsertPushesToTheFrontAndMirrorsIntoTheUpperHalf) {
    FramebufferManager manager;
    // Filled beforehand to show that the vector is cleared even when a size of 0 inserts nothing.
    std::vector<Region*> added = {nullptr};
    manager.insertRegionsTMEM(kBase, 10, 0, 511, true, true, &added);
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(manager.regionsTMEM.empty());

    manager.insertRegionsTMEM(kBase, 0x210, 16, 511, false, false, &added);  // masked to 16
    // The mirrored region lies 256 above the first: 40 becomes 296.
    manager.insertRegionsTMEM(0x200000, 40, 8, 255, true, true, &added);
    // The mirror is pushed last and so comes first in the list, while the vector below holds both
    // in the order they were added.
    EXPECT_EQ(ranges(manager), (Ranges{{296, 304}, {40, 48}, {16, 32}}));
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->tmemStart, 40u);
    EXPECT_EQ(added[1]->tmemStart, 296u);
    for (Region* region : added) {
        EXPECT_TRUE(region->unsynced);
        EXPECT_EQ(region->tile.address, 0x200000u);
        // Only the address is set so far, so lookups cannot match this region until its tile is
        // filled in.
        EXPECT_FALSE(region->tile.valid());
        EXPECT_EQ(region->tileCopyId, 0u);
    }
    manager.insertRegionsTMEM(kBase, 505, 16, 511, false, false, nullptr);  // not split at the end
    // Only the start is wrapped, so the end may pass 512: 505 + 16 = 521.
    EXPECT_EQ(manager.regionsTMEM.front().tmemEnd, 521u);

    manager.synchronizeRegionsTMEM();
    for (const Region& region : manager.regionsTMEM) EXPECT_FALSE(region.unsynced);
}

TEST(RegionsTMEM, DiscardWrapsAtTheEndOfTextureMemory) {
    FramebufferManager manager;
    addRegion(manager, 8, 12, 4);    // [8, 20): untouched
    addRegion(manager, 0, 16, 3);    // [0, 16): loses [0, 8)
    addRegion(manager, 505, 6, 2);   // inside: removed
    addRegion(manager, 490, 15, 1);  // [490, 505): cut back to [490, 500)
    // The load covers [500, 512) and, after wrapping, [0, 8), because 500 + 20 - 512 = 8.
    manager.discardRegionsTMEM(500, 20, 511);
    EXPECT_EQ(ranges(manager), (Ranges{{490, 500}, {8, 20}, {8, 16}}));
    const Region& cut = manager.regionsTMEM.front();
    EXPECT_FALSE(cut.tile.valid());
    // A cut region keeps its copy id but loses its tile, since the rectangle no longer describes
    // what is left.
    EXPECT_EQ(cut.tileCopyId, 1u);
    // The rest of [0, 16) went to the back, behind the untouched region, because the wrapped load
    // began exactly at its start.
    const Region& moved = manager.regionsTMEM.back();
    EXPECT_EQ(moved.tileCopyId, 3u);
    EXPECT_FALSE(moved.tile.valid());
    EXPECT_TRUE(std::next(manager.regionsTMEM.begin())->tile.valid());
}

TEST(RegionsTMEM, ALoadInsideARegionSplitsIt) {
    FramebufferManager manager;
    // Marked unsynced to show that both pieces inherit the flag.
    addRegion(manager, 0, 64, 9, true);
    manager.discardRegionsTMEM(16, 16, 511);
    EXPECT_EQ(ranges(manager), (Ranges{{0, 16}, {32, 64}}));
    for (const Region& region : manager.regionsTMEM) {
        EXPECT_FALSE(region.tile.valid());
        EXPECT_EQ(region.tileCopyId, 9u);
        EXPECT_TRUE(region.unsynced);
        const FramebufferTile zero;
        // The tile is reset completely, its address included, and not merely made invalid.
        EXPECT_EQ(std::memcmp(&region.tile, &zero, sizeof(zero)), 0);
    }
}

TEST(RegionsTMEM, DiscardCutCases) {
    struct Case {
        const char* name;
        // The region is given by its end but the load by its size: a load of 16, 16 covers [16,
        // 32) and only touches a region that starts at 32. A load of 510, 4 wraps and takes [0, 2)
        // from [0, 4).
        std::uint32_t regionStart, regionEnd, loadStart, loadSize;
        Ranges expected;
    };
    const Case cases[] = {
        {"tail cut in place", 20, 64, 16, 16, {{32, 64}}},
        {"head cut in place", 0, 24, 16, 16, {{0, 16}}},
        {"same start moves to the back", 16, 64, 16, 16, {{32, 64}}},
        {"covered", 16, 32, 8, 40, {}},
        {"just after", 32, 40, 16, 16, {{32, 40}}},
        {"just before", 8, 16, 16, 16, {{8, 16}}},
        {"wrapping load over the start", 0, 4, 510, 4, {{2, 4}}},
    };
    for (const Case& c : cases) {
        FramebufferManager manager;
        addRegion(manager, c.regionStart, c.regionEnd - c.regionStart, 1);
        manager.discardRegionsTMEM(c.loadStart, c.loadSize, 511);
        EXPECT_EQ(ranges(manager), c.expected) << c.name;
    }
}

TEST(RegionsTMEM, DiscardWithAHugeSizeEnds) {
    FramebufferManager manager;
    addRegion(manager, 100, 16, 1);
    // Start plus size does not fit in 32 bits. The call must still return, and as the size exceeds
    // all of texture memory, no region survives.
    manager.discardRegionsTMEM(0xFFFFFFFF, 0xFFFFFFFF, 511);
    EXPECT_TRUE(manager.regionsTMEM.empty());
}

// The first group describes the tile in the region, the second the lookup, and the last the
// expected result.
struct CheckCase {
    const char* name;
    std::uint8_t tileSiz, tileFmt;
    std::uint32_t tileLineWidth;
    std::uint8_t siz, fmt;
    std::uint32_t lineWidth;
    bool match;
    bool reinterpret;
    std::uint32_t width;
};

TEST(CheckRegionsTMEM, SizeFormatAndLineWidthMatrix) {
    // Line widths must describe the same number of bytes. A 16-bit line of 32 pixels is 64 bytes,
    // which fits 64 pixels of 8 bits, 128 of 4 bits or 16 of 32 bits, but not 48 of 8 bits. Format
    // 5, depth, passes as RGBA without reinterpretation, while 8-bit pixels are reinterpreted even
    // when size and format agree.
    const CheckCase cases[] = {
        {"16-bit RGBA over colour", 2, 0, 32, 2, 0, 32, true, false, 32},
        {"16-bit IA over colour", 2, 0, 32, 2, 3, 32, true, true, 32},
        {"16-bit over depth as RGBA", 2, 5, 32, 2, 0, 32, true, false, 32},
        {"16-bit over depth as IA", 2, 5, 32, 2, 3, 32, true, true, 32},
        {"16-bit IA over IA", 2, 3, 32, 2, 3, 32, true, false, 32},
        {"16-bit RGBA over IA", 2, 3, 32, 2, 0, 32, true, true, 32},
        {"16-bit with another line width", 2, 0, 32, 2, 0, 16, false, false, 0},
        {"8-bit over 16-bit, same line width", 2, 0, 32, 1, 4, 32, false, false, 0},
        {"8-bit over 16-bit, twice the line width", 2, 0, 32, 1, 4, 64, true, true, 64},
        {"4-bit over 16-bit, four times", 2, 0, 32, 0, 2, 128, true, true, 128},
        {"32-bit over 16-bit, half", 2, 0, 32, 3, 3, 16, true, true, 16},
        {"8-bit over 16-bit, wrong ratio", 2, 0, 32, 1, 4, 48, false, false, 0},
        {"32-bit over 16-bit, twice (wrong way)", 2, 0, 32, 3, 3, 64, false, false, 0},
        {"8-bit I over 8-bit I", 1, 4, 32, 1, 4, 32, true, true, 32},
        {"32-bit over 32-bit of another format", 3, 0, 32, 3, 3, 32, true, true, 32},
        {"32-bit IA-format over 32-bit of the same", 3, 3, 32, 3, 3, 32, true, false, 32},
        {"16-bit over 32-bit, same line width", 3, 3, 32, 2, 3, 32, false, false, 0},
        {"16-bit over 32-bit, twice", 3, 3, 32, 2, 3, 64, true, true, 64},
        {"32-bit over 8-bit, a quarter", 1, 4, 32, 3, 3, 8, true, true, 8},
    };
    for (const CheckCase& c : cases) {
        FramebufferManager manager;
        Region* region = addRegion(manager, 0, 64, 7);
        region->tile = validTile(c.tileSiz, c.tileFmt, c.tileLineWidth);
        const auto result = manager.checkRegionsTMEM(0, 64, c.lineWidth, c.siz, c.fmt, 0, false, 0);
        if (!c.match) {
            // Id 0 stands for no match; real copies start at 1.
            EXPECT_EQ(result.tileCopyId, 0u) << c.name;
            EXPECT_FALSE(result.reinterpret) << c.name;
            continue;
        }
        EXPECT_EQ(result.tileCopyId, 7u) << c.name;
        EXPECT_EQ(result.reinterpret, c.reinterpret) << c.name;
        EXPECT_EQ(result.width, c.width) << c.name;
        EXPECT_EQ(result.height, 4u) << c.name;
        EXPECT_EQ(result.lineWidth, c.lineWidth) << c.name;
        // Size and format are those of the stored tile, because a reinterpretation needs to know
        // what it converts from; the line width is that of the lookup.
        EXPECT_EQ(result.siz, c.tileSiz) << c.name;
        EXPECT_EQ(result.fmt, c.tileFmt) << c.name;
        EXPECT_FALSE(result.needsSync) << c.name;
    }
}

// Texels of this format are split over both halves of texture memory, so a lookup of [0, 64) also
// needs [256, 320) from the same copy.
TEST(CheckRegionsTMEM, RGBA32NeedsItsUpperHalfFromTheSameCopy) {
    struct Case {
        const char* name;
        std::uint32_t upperStart, upperEnd;
        std::uint64_t upperId;
        bool match;
    };
    const Case cases[] = {
        {"matching upper half", 256, 320, 7, true},
        {"other copy", 256, 320, 8, false},
        {"shorter upper half", 256, 300, 7, false},
    };
    for (const Case& c : cases) {
        FramebufferManager manager;
        // Added without a tile: for the upper half only its range and copy id count.
        addRegion(manager, c.upperStart, c.upperEnd - c.upperStart, c.upperId, false, false);
        Region* region = addRegion(manager, 0, 64, 7);
        region->tile = validTile(3, 0, 32);
        const auto result = manager.checkRegionsTMEM(0, 64, 32, 3, 0, 0, false, 0);
        EXPECT_EQ(result.tileCopyId, c.match ? 7u : 0u) << c.name;
    }
    // With no region at all in the upper half the lookup fails too.
    FramebufferManager alone;
    addRegion(alone, 0, 64, 7)->tile = validTile(3, 0, 32);
    EXPECT_EQ(alone.checkRegionsTMEM(0, 64, 32, 3, 0, 0, false, 0).tileCopyId, 0u);
}

TEST(CheckRegionsTMEM, TheNewestContainingRegionDecides) {
    FramebufferManager manager;
    addRegion(manager, 0, 64, 1);                               // older, would match
    // This region contains the range, so its wrong line width ends the search. Falling back to the
    // older one would return texels that have been overwritten.
    addRegion(manager, 0, 64, 2)->tile = validTile(2, 0, 16);   // newer, wrong line width
    EXPECT_EQ(manager.checkRegionsTMEM(0, 32, 32, 2, 0, 0, false, 0).tileCopyId, 0u);

    FramebufferManager skipping;
    addRegion(skipping, 0, 64, 1);
    // Covers [16, 80). It is passed over, as is the one without a tile, so the search gets to the
    // oldest region.
    addRegion(skipping, 16, 64, 2);          // does not contain [0, 32)
    addRegion(skipping, 0, 64, 3, false, false);  // no valid tile
    EXPECT_EQ(skipping.checkRegionsTMEM(0, 32, 32, 2, 0, 0, false, 0).tileCopyId, 1u);
}

TEST(CheckRegionsTMEM, UnsyncedRegionsAskForASync) {
    FramebufferManager manager;
    addRegion(manager, 0, 64, 2);
    // Covers [40, 48). The first lookup, [0, 32), does not touch it, but [36, 44) does: the older
    // copy still matches and a sync is asked for on top.
    addRegion(manager, 40, 8, 1, true, false);  // newer, no tile
    auto result = manager.checkRegionsTMEM(0, 32, 32, 2, 0, 0, false, 0);
    EXPECT_EQ(result.tileCopyId, 2u);
    EXPECT_FALSE(result.needsSync);
    result = manager.checkRegionsTMEM(36, 44, 32, 2, 0, 0, false, 0);
    EXPECT_EQ(result.tileCopyId, 2u);
    EXPECT_TRUE(result.needsSync);
    manager.synchronizeRegionsTMEM();
    EXPECT_FALSE(manager.checkRegionsTMEM(36, 44, 32, 2, 0, 0, false, 0).needsSync);

    // An unsynced region behind the match is never reached.
    FramebufferManager behind;
    addRegion(behind, 40, 8, 1, true, false);
    // Added last, so the match is found at the front and the walk ends before the unsynced region.
    addRegion(behind, 0, 64, 2);
    EXPECT_FALSE(behind.checkRegionsTMEM(36, 44, 32, 2, 0, 0, false, 0).needsSync);
}

// Palettes lie in the upper half. An 8-bit texture uses all of [256, 512), while 4-bit palette n
// has 16 positions from 256 + 16 * n: palette 3 is [304, 320), so a region ending at 304 misses
// it. For RGBA32 the upper half of the range, [256, 288), is checked instead.
TEST(CheckRegionsTMEM, PaletteAreaChecks) {
    struct Case {
        const char* name;
        std::uint32_t regionStart, regionEnd;
        std::uint8_t siz, fmt;
        std::uint32_t palette;
        bool usesTLUT;
        bool needsSync;
    };
    const Case cases[] = {
        {"8-bit palette", 300, 310, 1, 2, 0, true, true},
        {"no palette in use", 300, 310, 1, 2, 0, false, false},
        {"4-bit palette 3 misses", 300, 304, 0, 2, 3, true, false},
        {"4-bit palette 3 hits", 318, 330, 0, 2, 3, true, true},
        {"4-bit palette 15 ends at 512", 500, 512, 0, 2, 15, true, true},
        {"RGBA32 upper half of the range", 260, 270, 3, 0, 0, true, true},
        {"RGBA32 outside the range", 290, 300, 3, 0, 0, true, false},
        {"below the upper half", 200, 256, 1, 2, 0, true, false},
    };
    for (const Case& c : cases) {
        FramebufferManager manager;
        // Has no tile, so it can never match; only the sync flag can tell the cases apart.
        addRegion(manager, c.regionStart, c.regionEnd - c.regionStart, 1, true, false);
        const auto result = manager.checkRegionsTMEM(0, 32, 32, c.siz, c.fmt, 0, c.usesTLUT, c.palette);
        EXPECT_EQ(result.needsSync, c.needsSync) << c.name;
        EXPECT_EQ(result.tileCopyId, 0u) << c.name;
    }
}

} // namespace
