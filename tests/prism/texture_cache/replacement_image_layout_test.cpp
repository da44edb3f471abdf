// The CPU front end of pack images: DDS headers, the DXGI table, the upload
// layout and its fill, PNG sizing, and the low-mip cache file's records.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "prism_dds.hpp"
#include "prism_low_mip_cache.hpp"
#include "prism_replacement_image.hpp"
#include "replacement_image_fixtures.hpp"

namespace {

using namespace replacement_fixtures;
using rhi::RenderFormat;

// Stands for the device's largest texture side in most of the calls below; the refusal cases go
// one texel past it.
constexpr uint32_t MaxSide = 16384;

// Builds a file from the header of spec and noise for its levels. The caller states the block
// shape, which is not derived from the format, so odd cases can ask for more data or none. A mip
// count of 0 still gets one level. Example: 9 x 9 BC1 with 2 levels has 3 x 3 blocks of 8 bytes,
// then one block, so 72 + 8 = 80 bytes follow the header.
std::vector<uint8_t> ddsFile(const DDSSpec &spec, uint32_t blockSide, uint32_t blockBytes, uint32_t seed = 1) {
    std::vector<uint8_t> file = ddsHeader(spec);
    size_t total = 0;
    for (size_t size : ddsLevelSizes(spec.width, spec.height, std::max(spec.mipCount, 1u), blockSide, blockBytes)) total += size;
    const std::vector<uint8_t> data = noise(total, seed);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// ---------------------------------------------------------------- DXGI table

TEST(DXGITable, MapsEachRangeOfTheTable) {
    // first and last are both included, and value v maps to firstGpu + (v - first). In {48, 52,
    // 37}, for example, DXGI 50 is GPU format 39.
    struct Range {
        uint32_t first, last, firstGpu;
    };
    // Ranges that map, first to last, onto consecutive GPU formats.
    const Range mapped[] = {{1, 18, 1},   {27, 28, 19}, {30, 32, 21}, {33, 38, 25}, {39, 40, 31}, {41, 43, 34},
                            {48, 52, 37}, {53, 59, 42}, {60, 64, 49}, {70, 84, 54}, {87, 87, 24}, {94, 99, 69}};
    // Remembers what the ranges covered, so that the second loop can demand UNKNOWN for the rest:
    // the gaps between ranges, such as 29, 85 and 86, and the values from 100 to 199.
    std::vector<bool> isMapped(200, false);
    for (const Range &r : mapped) {
        for (uint32_t v = r.first; v <= r.last; v++) {
            EXPECT_EQ(uint32_t(Prism::dds::renderFormatFromDXGI(v)), r.firstGpu + (v - r.first)) << "DXGI " << v;
            isMapped[v] = true;
        }
    }
    for (uint32_t v = 0; v < 200; v++) {
        if (!isMapped[v]) EXPECT_EQ(Prism::dds::renderFormatFromDXGI(v), RenderFormat::UNKNOWN) << "DXGI " << v;
    }
    // The largest 32-bit value must also give UNKNOWN, so a lookup has to check its bounds before
    // it indexes anything.
    EXPECT_EQ(Prism::dds::renderFormatFromDXGI(0xFFFFFFFFu), RenderFormat::UNKNOWN);
}

// ---------------------------------------------------------------- headers

TEST(DDSHeader, LegacyCodesAndMasksBecomeDXGIValues) {
    struct Case {
        const char *what;
        uint32_t pixelFlags, fourCC, bitCount, r, g, b, a;
        // 0 means that the header decodes but names no known format. That is not an error of
        // decodeHeader; planUpload is what turns such a file down.
        uint32_t dxgi;
    };
    const Case cases[] = {
        {"DXT1", 0x4, fourCC("DXT1"), 0, 0, 0, 0, 0, 71},
        {"DXT3", 0x4, fourCC("DXT3"), 0, 0, 0, 0, 0, 74},
        {"DXT5", 0x4, fourCC("DXT5"), 0, 0, 0, 0, 0, 77},
        {"ATI1", 0x4, fourCC("ATI1"), 0, 0, 0, 0, 0, 80},
        {"BC4S", 0x4, fourCC("BC4S"), 0, 0, 0, 0, 0, 81},
        {"ATI2", 0x4, fourCC("ATI2"), 0, 0, 0, 0, 0, 83},
        {"BC5S", 0x4, fourCC("BC5S"), 0, 0, 0, 0, 0, 84},
        {"A16B16G16R16F as 113", 0x4, 113, 0, 0, 0, 0, 0, 10},
        {"R32F as 114", 0x4, 114, 0, 0, 0, 0, 0, 41},
        {"unknown code", 0x4, fourCC("ABCD"), 0, 0, 0, 0, 0, 0},
        {"RGBA8", 0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
        {"BGRA8", 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87},
        {"BGRX8", 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88},
        {"B5G6R5", 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0, 85},
        {"BGR8 has none", 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0},
        {"L8", 0x20000, 0, 8, 0xFF, 0, 0, 0, 61},
        {"L16", 0x20000, 0, 16, 0xFFFF, 0, 0, 0, 56},
        {"A8L8", 0x20001, 0, 16, 0xFF, 0, 0, 0xFF00, 49},
        {"A8", 0x2, 0, 8, 0, 0, 0, 0xFF, 65},
        {"V8U8", 0x80000, 0, 16, 0xFF, 0xFF00, 0, 0, 51},
        {"no flags", 0, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DDSSpec s;
        // The sides differ so that a swap of width and height would show.
        s.width = 8;
        s.height = 4;
        // The flags choose how the rest is read. The last row has the masks of RGBA8 but no flags,
        // and must give 0 rather than 28.
        s.pixelFlags = c.pixelFlags;
        s.fourCC = c.fourCC;
        s.bitCount = c.bitCount;
        s.masks[0] = c.r;
        s.masks[1] = c.g;
        s.masks[2] = c.b;
        s.masks[3] = c.a;
        const std::vector<uint8_t> bytes = ddsHeader(s);
        const auto outcome = Prism::dds::decodeHeader(bytes.data(), bytes.size());
        ASSERT_TRUE(outcome.ok()) << outcome.error;
        EXPECT_EQ(outcome.header.dxgiFormat, c.dxgi);
        EXPECT_EQ(outcome.header.width, 8u);
        EXPECT_EQ(outcome.header.height, 4u);
        // Each case here has the basic header, so the image data starts at 128, also where the
        // code is a plain number such as 113.
        EXPECT_EQ(outcome.header.headerSize, 128u);
        EXPECT_EQ(outcome.header.type, Prism::dds::TextureType::Texture2D);
    }
}

TEST(DDSHeader, ExtendedHeaderTypesAndMipCountZero) {
    struct Case {
        const char *what;
        uint32_t resourceDimension, miscFlags, arraySize, mipCount, caps2;
        // Chooses the basic header with DXT1. ddsHeader then writes no extended part, so the first
        // three numbers of a legacy row never reach the file; its type comes from caps2.
        bool legacy;
        Prism::dds::TextureType type;
        uint32_t expectedMips, expectedArraySize;
    };
    using T = Prism::dds::TextureType;
    const Case cases[] = {
        {"2D", 3, 0, 1, 1, 0, false, T::Texture2D, 1, 1},
        {"mip count 0 reads as 1", 3, 0, 1, 0, 0, false, T::Texture2D, 1, 1},
        {"1D", 2, 0, 1, 3, 0, false, T::Texture1D, 3, 1},
        {"3D", 4, 0, 1, 1, 0, false, T::Texture3D, 1, 1},
        {"cube", 3, 0x4, 1, 1, 0, false, T::Cubemap, 1, 1},
        {"array", 3, 0, 6, 1, 0, false, T::Texture2D, 1, 6},
        {"legacy cube", 0, 0, 1, 1, 0xFE00, true, T::Cubemap, 1, 1},
        {"legacy volume", 0, 0, 1, 1, 0x200000, true, T::Texture3D, 1, 1},
        {"legacy mip count 0", 0, 0, 1, 0, 0, true, T::Texture2D, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The 1D row gets a height of 1, since a one-dimensional texture has a single row.
        DDSSpec s = c.legacy ? DDSSpec() : dx10(28, 16, c.resourceDimension == 2 ? 1 : 16, c.mipCount);
        if (c.legacy) {
            s.fourCC = fourCC("DXT1");
            s.width = 16;
            s.height = 16;
            s.mipCount = c.mipCount;
            s.caps2 = c.caps2;
            // Only the volume row gets a depth, and a depth other than 0 makes ddsHeader set the
            // depth flag too.
            s.depth = c.caps2 & 0x200000 ? 4 : 0;
        }
        s.resourceDimension = c.resourceDimension;
        s.miscFlags = c.miscFlags;
        s.arraySize = c.arraySize;
        const std::vector<uint8_t> bytes = ddsHeader(s);
        const auto outcome = Prism::dds::decodeHeader(bytes.data(), bytes.size());
        ASSERT_TRUE(outcome.ok()) << outcome.error;
        EXPECT_EQ(outcome.header.type, c.type);
        EXPECT_EQ(outcome.header.mipCount, c.expectedMips);
        EXPECT_EQ(outcome.header.arraySize, c.expectedArraySize);
        // The extended header adds five 32-bit values, 20 bytes, to the basic 128.
        EXPECT_EQ(outcome.header.headerSize, c.legacy ? 128u : 148u);
        if (!c.legacy) EXPECT_EQ(outcome.header.dxgiFormat, 28u);
    }
}

TEST(DDSHeader, BrokenHeadersDoNotDecode) {
    // A complete header of 148 bytes. Most cases below are copies of it with one thing broken, so
    // that one thing must be the cause of the refusal.
    const std::vector<uint8_t> good = ddsHeader(dx10(28, 4, 4, 1));
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // An empty vector may hand over a null pointer, so the size has to be checked before the first
    // byte is read.
    cases.push_back({"empty", {}});
    cases.push_back({"magic only", {'D', 'D', 'S', ' '}});
    cases.push_back({"wrong magic", std::vector<uint8_t>(good.begin(), good.end())});
    cases.back().bytes[3] = 'X';
    // One byte short of the basic header; the next case is one byte short of the extended one,
    // whose basic part is whole and announces it.
    cases.push_back({"basic header cut", std::vector<uint8_t>(good.begin(), good.begin() + 127)});
    cases.push_back({"extended header cut", std::vector<uint8_t>(good.begin(), good.begin() + 147)});
    cases.push_back({"header size 0", good});
    put32(cases.back().bytes, 4, 0);
    cases.push_back({"pixel format size 0", good});
    put32(cases.back().bytes, 76, 0);
    cases.push_back({"unknown dimension", good});
    // Offset 132 holds the resource dimension, where 2, 3 and 4 are the values that decode in the
    // test above.
    put32(cases.back().bytes, 132, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = Prism::dds::decodeHeader(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(outcome.ok());
        // Fatal, because the next line builds a string from the pointer and that is undefined for
        // null.
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_NE(std::string(outcome.error), "");
    }
}

// ---------------------------------------------------------------- layout

struct LevelRow {
    // The level's size on the GPU. It can exceed the file's: a 9 x 9 BC1 image is made 12 x 12, so
    // its second level is 6 x 6 and not 4 x 4.
    uint32_t width, height;
    uint64_t offset;
    // rowBytes is what a row of blocks really uses, rowPitch the distance between two rows in the
    // upload, and rowWidth that pitch in texels. For BC1, a pitch of 256 is 32 blocks of 8 bytes,
    // which makes 128 texels.
    uint32_t rowBytes, rowPitch, rows, rowWidth;
    // Counted from the start of the file, header included, hence 148 or 128 for a first level.
    uint64_t sourceOffset;
    // What the file really has for this level. Where these are smaller than rowBytes and rows, the
    // fill leaves the difference as zeros.
    uint32_t sourceRowBytes, sourceRows;
};

void expectLayout(const Prism::dds::Layout &layout, const std::vector<LevelRow> &rows) {
    // Protects the indexing below. A fatal failure here leaves only this helper; the calling test
    // goes on with its next case.
    ASSERT_EQ(layout.mipLevels, rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE("level " + std::to_string(i));
        const auto &l = layout.levels[i];
        const LevelRow &e = rows[i];
        EXPECT_EQ(l.width, e.width);
        EXPECT_EQ(l.height, e.height);
        EXPECT_EQ(l.offset, e.offset);
        EXPECT_EQ(l.rowBytes, e.rowBytes);
        EXPECT_EQ(l.rowPitch, e.rowPitch);
        EXPECT_EQ(l.rows, e.rows);
        EXPECT_EQ(l.rowWidth, e.rowWidth);
        EXPECT_EQ(l.sourceOffset, e.sourceOffset);
        EXPECT_EQ(l.sourceRowBytes, e.sourceRowBytes);
        EXPECT_EQ(l.sourceRows, e.sourceRows);
    }
}

TEST(DDSLayout, WorkedExamples) {
    struct Case {
        const char *what;
        DDSSpec spec;
        // Used only to make the file's data. The planner has to find the block shape from the
        // format by itself.
        uint32_t blockSide, blockBytes;
        RenderFormat format;
        uint32_t width, height;
        // The end of the last level, not rounded up: the RGB32 case ends at 1,536 + 264 = 1,800.
        // Its second level starts at 1,536 rather than 1,024 because an offset must be a multiple
        // of both 512 and the 12 bytes of a texel.
        uint64_t uploadSize;
        std::vector<LevelRow> levels;
    };
    const Case cases[] = {
        // 30 x 30 becomes 32 x 32: 8 blocks of 8 bytes a row, pitch 256, 8 rows.
        {"BC1 30x30", dx10(71, 30, 30, 1), 4, 8, RenderFormat::BC1_UNORM, 32, 32, 2048,
         {{32, 32, 0, 64, 256, 8, 128, 148, 64, 8}}},
        // 100 x 50 with 3 levels: 25,600 + 6,400, then 512-aligned 32,256.
        {"RGBA8 100x50 3 levels", dx10(28, 100, 50, 3), 1, 4, RenderFormat::R8G8B8A8_UNORM, 100, 50, 35328,
         {{100, 50, 0, 400, 512, 50, 128, 148, 400, 50},
          {50, 25, 25600, 200, 256, 25, 64, 148 + 20000, 200, 25},
          {25, 12, 32256, 100, 256, 12, 64, 148 + 20000 + 5000, 100, 12}}},
        // 9 x 9 becomes 12 x 12; its second level is 6 x 6 on the GPU (2 x 2
        // blocks) but 4 x 4 in the file (one block): one row of 8 bytes is
        // read and the rest is zeros.
        {"BC1 9x9 2 levels", dx10(71, 9, 9, 2), 4, 8, RenderFormat::BC1_UNORM, 12, 12, 1024 + 512,
         {{12, 12, 0, 24, 256, 3, 128, 148, 24, 3}, {6, 6, 1024, 16, 256, 2, 128, 148 + 72, 8, 1}}},
        // The legacy code of the same: a 128-byte header.
        {"DXT1 9x9 2 levels", [] {
             // dx10 always makes an extended header, so a file with the basic one is described
             // field by field.
             DDSSpec s;
             s.fourCC = fourCC("DXT1");
             s.width = 9;
             s.height = 9;
             s.mipCount = 2;
             return s;
         }(),
         4, 8, RenderFormat::BC1_UNORM, 12, 12, 1536,
         {{12, 12, 0, 24, 256, 3, 128, 128, 24, 3}, {6, 6, 1024, 16, 256, 2, 128, 128 + 72, 8, 1}}},
        // The typeless BC7 format is sized in blocks like the others.
        {"BC7 typeless 30x30", dx10(97, 30, 30, 1), 4, 16, RenderFormat::BC7_TYPELESS, 32, 32, 2048,
         {{32, 32, 0, 128, 256, 8, 64, 148, 128, 8}}},
        // 12-byte texels: pitch 264 (22 texels) and 1,536-byte levels.
        {"RGB32 float 10x2 2 levels", dx10(6, 10, 2, 2), 1, 12, RenderFormat::R32G32B32_FLOAT, 10, 2, 1536 + 264,
         {{10, 2, 0, 120, 264, 2, 22, 148, 120, 2}, {5, 1, 1536, 60, 264, 1, 22, 148 + 240, 60, 1}}},
        // One-dimensional.
        {"1D R8 300", [] {
             // The row of 300 bytes does not fit a pitch of 256, so it takes 512, which is also
             // 512 texels of one byte.
             DDSSpec s = dx10(61, 300, 1, 1);
             s.resourceDimension = 2;
             return s;
         }(),
         1, 1, RenderFormat::R8_UNORM, 300, 1, 512, {{300, 1, 0, 300, 512, 1, 512, 148, 300, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = ddsFile(c.spec, c.blockSide, c.blockBytes);
        const auto outcome = Prism::dds::planUpload(file.data(), file.size(), MaxSide);
        ASSERT_TRUE(outcome.ok()) << outcome.error;
        EXPECT_EQ(outcome.layout.format, c.format);
        EXPECT_EQ(outcome.layout.width, c.width);
        EXPECT_EQ(outcome.layout.height, c.height);
        EXPECT_EQ(outcome.layout.uploadSize, c.uploadSize);
        expectLayout(outcome.layout, c.levels);
    }
}

// The fill puts each file row at its pitch and zeros in every other byte; the
// 9 x 9 file's second level is its last 8 bytes, and nothing after them is
// read (the file ends there).
TEST(DDSLayout, FillReadsOnlyEachLevelsOwnRows) {
    struct Case {
        const char *what;
        DDSSpec spec;
        uint32_t blockSide, blockBytes;
    };
    // In the 256 x 64 case the rows of the first two levels, 512 and 256 bytes, fill their pitch
    // exactly, so there is no padding between rows. Its third level has rows of 128 bytes at a
    // pitch of 256 and needs padding again.
    const Case cases[] = {
        {"BC1 9x9 2 levels", dx10(71, 9, 9, 2), 4, 8},
        {"BC1 30x30", dx10(71, 30, 30, 1), 4, 8},
        {"BC1 256x64 3 levels (whole pitches)", dx10(71, 256, 64, 3), 4, 8},
        {"RGBA8 100x50 3 levels", dx10(28, 100, 50, 3), 1, 4},
        {"RGB32 float 10x2 2 levels", dx10(6, 10, 2, 2), 1, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = ddsFile(c.spec, c.blockSide, c.blockBytes, 5);
        const auto outcome = Prism::dds::planUpload(file.data(), file.size(), MaxSide);
        ASSERT_TRUE(outcome.ok()) << outcome.error;
        const auto &layout = outcome.layout;
        // The file exactly, in a buffer of its own size: reading past it shows
        // under the address sanitizer.
        std::vector<uint8_t> exact(file);
        // Filled with a value other than 0, so that a padding byte the fill forgets to clear
        // differs from the expected buffer.
        std::vector<uint8_t> upload(layout.uploadSize, 0xCD);
        Prism::dds::fillUpload(layout, exact.data(), upload.data());

        std::vector<uint8_t> expected(layout.uploadSize, 0);
        const auto sizes = ddsLevelSizes(c.spec.width, c.spec.height, c.spec.mipCount, c.blockSide, c.blockBytes);
        size_t source = file.size();
        // Finds where the data starts by going back from the end of the file, without the layout's
        // sourceOffset, so a wrong offset there cannot hide. For 9 x 9 this is 228 - 80 = 148.
        for (size_t s : sizes) source -= s;
        for (uint32_t i = 0; i < layout.mipLevels; i++) {
            const auto &l = layout.levels[i];
            // Computed from the file's own sides, not the GPU's. Level 1 of the 9 x 9 file is 4
            // texels wide, one block of 8 bytes, although the GPU level has two blocks a row.
            const uint32_t fileRowBytes = ((std::max(c.spec.width >> i, 1u) + c.blockSide - 1) / c.blockSide) * c.blockBytes;
            const uint32_t fileRows = (std::max(c.spec.height >> i, 1u) + c.blockSide - 1) / c.blockSide;
            for (uint32_t row = 0; row < fileRows; row++) {
                // Rows lie back to back in the file and a pitch apart in the upload. The level's
                // offset and pitch are taken from the layout here; the worked examples are what
                // check those numbers.
                std::memcpy(expected.data() + l.offset + size_t(row) * l.rowPitch, file.data() + source + size_t(row) * fileRowBytes,
                            fileRowBytes);
            }
            source += sizes[i];
        }
        // Proves that the levels add up to the whole file, so the last copy ended on its last
        // byte.
        EXPECT_EQ(source, file.size());
        EXPECT_EQ(upload, expected);
    }
}

TEST(DDSLayout, RefusesWhatCannotBeUploaded) {
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    // Adds a file with the data that the given block shape calls for. The shape is chosen per
    // case, so that most files are long enough and are not refused merely for being short.
    auto add = [&](const char *what, DDSSpec spec, uint32_t blockSide, uint32_t blockBytes) {
        cases.push_back({what, ddsFile(spec, blockSide, blockBytes)});
    };
    add("format 0", dx10(0, 4, 4, 1), 1, 4);
    add("sRGB RGBA8 has no GPU format", dx10(29, 4, 4, 1), 1, 4);
    add("legacy BGR8 has no format", [] {
        DDSSpec s;
        s.pixelFlags = 0x40;
        s.bitCount = 24;
        s.masks[0] = 0xFF0000;
        s.masks[1] = 0xFF00;
        s.masks[2] = 0xFF;
        s.width = s.height = 4;
        return s;
    }(), 1, 3);
    DDSSpec cube = dx10(28, 4, 4, 1);
    cube.miscFlags = 0x4;
    // Six faces of 4 bytes a texel, so the data of the whole cube is there and only its type can
    // be the reason for the refusal.
    add("cube map", cube, 1, 4 * 6);
    DDSSpec legacyCube;
    legacyCube.fourCC = fourCC("DXT1");
    legacyCube.width = legacyCube.height = 4;
    legacyCube.caps2 = 0xFE00;
    add("legacy cube map", legacyCube, 4, 8 * 6);
    DDSSpec volume = dx10(28, 4, 4, 1);
    volume.resourceDimension = 4;
    volume.depth = 4;
    // 16 bytes stand for the four slices of 4 bytes at each texel.
    add("volume", volume, 1, 16);
    DDSSpec array = dx10(28, 4, 4, 1);
    array.arraySize = 2;
    // Two elements of 4 bytes a texel, again complete.
    add("array", array, 1, 8);
    DDSSpec arrayZero = dx10(28, 4, 4, 1);
    arrayZero.arraySize = 0;
    add("array size 0", arrayZero, 1, 4);
    // ddsLevelSizes counts a side of 0 as 1, so this file still has image data; the 0 in the
    // header is what must be refused.
    add("width 0", dx10(28, 0, 4, 1), 1, 4);
    add("height 0", dx10(28, 4, 0, 1), 1, 4);
    add("width above the largest texture", dx10(61, MaxSide + 1, 1, 1), 1, 1);
    // 16,383 rounds up to 16,384 blocks of texels: still fits; one more
    // block does not.
    add("BC height rounding past the largest texture", dx10(71, 4, MaxSide + 1, 1), 4, 8);
    // 2^32 - 3 rounded up to whole blocks of 4 is 2^32, which wraps to 0 in 32 bits and would look
    // like an empty image. The block size of 0 keeps the test from writing data, which would be 8
    // GiB at 8 bytes a block.
    add("width near 2^32", dx10(71, 0xFFFFFFFDu, 1, 1), 4, 0);
    // A side of 4 allows three levels: 4, 2 and 1.
    add("more levels than the sides allow", dx10(28, 4, 4, 4), 1, 4);
    // The last of these levels would shift a 32-bit side by 32, which C++ leaves undefined, so the
    // count has to be checked before the sides are derived.
    add("33 levels", dx10(28, 1, 1, 33), 1, 4);
    DDSSpec tall1D = dx10(61, 4, 2, 1);
    tall1D.resourceDimension = 2;
    // One-dimensional means a height of 1. The next case has that height but is made of blocks
    // four texels high, which is refused too.
    add("1D two texels high", tall1D, 1, 1);
    DDSSpec bc1D = dx10(71, 8, 1, 1);
    bc1D.resourceDimension = 2;
    add("1D block-compressed", bc1D, 4, 8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = Prism::dds::planUpload(c.file.data(), c.file.size(), MaxSide);
        EXPECT_FALSE(outcome.ok());
    }

    // One byte short of the last level.
    std::vector<uint8_t> file = ddsFile(dx10(71, 9, 9, 2), 4, 8);
    // The whole file must pass first; only then does the refusal below prove that the one missing
    // byte matters.
    EXPECT_TRUE(Prism::dds::planUpload(file.data(), file.size(), MaxSide).ok());
    EXPECT_FALSE(Prism::dds::planUpload(file.data(), file.size() - 1, MaxSide).ok());
    // An upload above 2 GiB - 1 (a 16,384-square RGBA32 float level is 4 GiB)
    // is refused from its header, before the file's length matters.
    const std::vector<uint8_t> huge = ddsHeader(dx10(2, MaxSide, MaxSide, 1));
    // Only the 148 header bytes are passed, which is also too short for the image. The text of the
    // error is checked below to show that the size limit came first.
    const auto hugeOutcome = Prism::dds::planUpload(huge.data(), huge.size(), MaxSide);
    ASSERT_FALSE(hugeOutcome.ok());
    EXPECT_NE(std::string(hugeOutcome.error).find("2 GiB"), std::string::npos) << hugeOutcome.error;
}

// ---------------------------------------------------------------- front end

std::vector<uint8_t> pngBytes(int width, int height, int channels) {
    // A complete PNG, encoded from noise that is the same on each run.
    return pngFromPixels(noise(size_t(width) * height * channels, 3), width, height, channels);
}

// A PNG signature and header chunk only, with the given size: stb_image sizes
// it without reading further.
std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height, uint8_t colourType = 6) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG numbers are stored with the high byte first, unlike those of DDS, so the loop runs from
    // the top byte down: 300 becomes 00 00 01 2C.
    for (uint32_t v : {width, height}) {
        for (int i = 3; i >= 0; i--) out.push_back(uint8_t(v >> (8 * i)));
    }
    const uint8_t rest[] = {8, colourType, 0, 0, 0, 0, 0, 0, 0};  // 8 bits a channel, then a CRC stb_image does not check
    out.insert(out.end(), rest, rest + sizeof(rest));
    return out;
}

TEST(ReplacementImagePlan, TellsKindsAndSizesPNGsFromTheirHeader) {
    // Different sides reveal a swap, and the single channel shows that grey images are accepted.
    const std::vector<uint8_t> png = pngBytes(7, 5, 1);
    auto plan = Prism::planReplacementImage(png.data(), png.size(), MaxSide);
    ASSERT_TRUE(plan.ok()) << plan.error;
    EXPECT_EQ(plan.kind, Prism::ReplacementImageKind::PNG);
    EXPECT_EQ(plan.pngWidth, 7u);
    EXPECT_EQ(plan.pngHeight, 5u);

    // Sized from the header chunk alone: nothing is decoded.
    std::vector<uint8_t> header = pngHeaderOnly(300, 200);
    // The header chunk gives a size, yet the file is refused because its chunk list has no end.
    // The message is checked so that no other reason can pass for this one.
    plan = Prism::planReplacementImage(header.data(), header.size(), MaxSide);
    ASSERT_FALSE(plan.ok());
    EXPECT_NE(std::string(plan.error).find("chunks"), std::string::npos) << plan.error;
    // An empty end chunk: length 0, the type and its check value. With it the plan succeeds
    // although there is no pixel data at all, which proves that planning does not decode.
    const uint8_t end[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    header.insert(header.end(), end, end + sizeof(end));
    plan = Prism::planReplacementImage(header.data(), header.size(), MaxSide);
    ASSERT_TRUE(plan.ok()) << plan.error;
    EXPECT_EQ(plan.pngWidth, 300u);
    EXPECT_EQ(plan.pngHeight, 200u);
    // On a device that takes 30,000 texels a side, a 30,000-square grey image
    // (which stb_image's own limit of 1 GiB in the file's channels lets
    // through) is still refused undecoded: its RGBA pixels are above
    // 2 GiB - 1.
    std::vector<uint8_t> vast = pngHeaderOnly(30000, 30000, 0);
    // Colour type 0 has one channel, so the file's own pixels take 900,000,000 bytes, while as
    // RGBA they take 3,600,000,000. The end chunk is added so that the chunk list is not what
    // refuses the file.
    vast.insert(vast.end(), end, end + sizeof(end));
    plan = Prism::planReplacementImage(vast.data(), vast.size(), 30000);
    ASSERT_FALSE(plan.ok());
    EXPECT_NE(std::string(plan.error).find("2 GiB"), std::string::npos) << plan.error;
    // The largest square that fits: one texel more a side would need 2,147,580,964 bytes, above
    // the limit of 2,147,483,647.
    std::vector<uint8_t> justBelow = pngHeaderOnly(23170, 23170, 0);  // 2,147,395,600 bytes of RGBA
    justBelow.insert(justBelow.end(), end, end + sizeof(end));
    EXPECT_TRUE(Prism::planReplacementImage(justBelow.data(), justBelow.size(), 30000).ok());

    struct Refused {
        const char *what;
        std::vector<uint8_t> bytes;
        // The kind is reported even when the plan fails. The eight signature bytes are enough for
        // PNG, while three of them are not and give Unknown.
        Prism::ReplacementImageKind kind;
    };
    const Refused refused[] = {
        {"three bytes", {0x89, 'P', 'N'}, Prism::ReplacementImageKind::Unknown},
        {"not an image", {'G', 'I', 'F', '8', '9', 'a'}, Prism::ReplacementImageKind::Unknown},
        {"wider than the largest texture", pngHeaderOnly(MaxSide + 1, 1), Prism::ReplacementImageKind::PNG},
        {"taller than the largest texture", pngHeaderOnly(1, MaxSide + 1), Prism::ReplacementImageKind::PNG},
        {"signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, Prism::ReplacementImageKind::PNG},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        plan = Prism::planReplacementImage(r.bytes.data(), r.bytes.size(), MaxSide);
        EXPECT_FALSE(plan.ok());
        EXPECT_EQ(plan.kind, r.kind);
    }
    // A chunk whose stated length passes the end of the file is refused from
    // the chunk list (the image library would first size a buffer of that
    // length, then fail for want of data); so is a file without its end
    // chunk. An end chunk without its check value still decodes.
    std::vector<uint8_t> forged = png;
    // The length field is the four bytes before the chunk's type. The string is built from
    // iterators because the file contains zero bytes, which would end a C string early.
    const size_t idat = std::string(forged.begin(), forged.end()).find("IDAT") - 4;
    put32(forged, idat, 0x3FFFFFFF);
    std::reverse(forged.begin() + idat, forged.begin() + idat + 4);  // lengths are big-endian
    plan = Prism::planReplacementImage(forged.data(), forged.size(), MaxSide);
    EXPECT_FALSE(plan.ok());
    EXPECT_EQ(plan.kind, Prism::ReplacementImageKind::PNG);
    // The end chunk is 12 bytes: length, type and check value, 4 each. Cutting all 12 is refused;
    // cutting only the last 4 is not.
    const std::vector<uint8_t> noEnd(png.begin(), png.end() - 12);
    EXPECT_FALSE(Prism::planReplacementImage(noEnd.data(), noEnd.size(), MaxSide).ok());
    const std::vector<uint8_t> noEndCheck(png.begin(), png.end() - 4);
    EXPECT_TRUE(Prism::planReplacementImage(noEndCheck.data(), noEndCheck.size(), MaxSide).ok());
    int w = 0, h = 0, n = 0;
    // Decodes the same bytes for real, so that what the plan accepts is shown to be something the
    // image library can load.
    stbi_uc *decoded = stbi_load_from_memory(noEndCheck.data(), int(noEndCheck.size()), &w, &h, &n, 4);
    EXPECT_NE(decoded, nullptr);
    stbi_image_free(decoded);

    // A device whose textures are smaller refuses what another takes.
    plan = Prism::planReplacementImage(header.data(), header.size(), 256);
    EXPECT_FALSE(plan.ok());

    // The same entry point also handles DDS and passes the layout on: 8 rows at a pitch of 256 are
    // the 2,048 bytes expected below.
    const std::vector<uint8_t> dds = ddsFile(dx10(71, 30, 30, 1), 4, 8);
    plan = Prism::planReplacementImage(dds.data(), dds.size(), MaxSide);
    ASSERT_TRUE(plan.ok()) << plan.error;
    EXPECT_EQ(plan.kind, Prism::ReplacementImageKind::DDS);
    EXPECT_EQ(plan.dds.uploadSize, 2048u);
}

// ---------------------------------------------------------------- low-mip cache

// The worked example: 64 x 32 BC1 with 2 levels, path tex/a.dds; the record's
// header and arrays end at 44, its path at 53, its levels lie at 512 and
// 2,560, and the file is 3,584 bytes.
LowMipSpec exampleRecord(const std::string &path = "tex/a.dds", uint32_t version = 3) {
    // The first level has 16 blocks, 128 bytes, a row, stored at a pitch of 256. Its 8 rows take
    // 2,048 bytes, and the 4 rows of the second level 1,024. Tests start from this valid record
    // and change what they need.
    LowMipSpec s;
    s.version = version;
    s.width = 64;
    s.height = 32;
    s.dxgiFormat = 71;
    s.sizes = {2048, 1024};
    s.pitches = {256, 256};
    s.path = path;
    s.levels = {noise(2048, 1), noise(1024, 2)};
    return s;
}

TEST(LowMipCache, WorkedExample) {
    std::vector<uint8_t> file;
    appendLowMipRecord(file, exampleRecord());
    ASSERT_EQ(file.size(), 3584u);
    const auto parse = Prism::parseLowMipCache(file.data(), file.size(), MaxSide);
    ASSERT_TRUE(parse.ok()) << parse.error;
    ASSERT_EQ(parse.records.size(), 1u);
    const auto &r = parse.records[0];
    EXPECT_EQ(r.path, "tex/a.dds");
    EXPECT_EQ(r.format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(r.width, 64u);
    EXPECT_EQ(r.height, 32u);
    // The sum of the level sizes, 2,048 + 1,024, without the header or the gaps before the levels.
    EXPECT_EQ(r.memorySize, 3072u);
    ASSERT_EQ(r.levels.size(), 2u);
    EXPECT_EQ(r.levels[0].offset, 512u);
    EXPECT_EQ(r.levels[1].offset, 2560u);
    EXPECT_EQ(r.levels[0].width, 64u);
    EXPECT_EQ(r.levels[1].height, 16u);
    // The stored pitch in texels: 256 bytes are 32 blocks, so 128 texels. The second level has the
    // same pitch and so the same width here, though it is only 32 texels wide.
    EXPECT_EQ(r.levels[0].rowWidth, 128u);
    EXPECT_EQ(r.levels[1].rowWidth, 128u);
}

TEST(LowMipCache, PathsVersionsAndDuplicates) {
    // A backslash is read as a slash; version 1 reads like 3.
    std::vector<uint8_t> file;
    appendLowMipRecord(file, exampleRecord("tex\\a.dds", 1));
    // Version 0 has to be accepted as well.
    LowMipSpec second = exampleRecord("tex/b.dds", 0);
    second.levels = {noise(2048, 3), noise(1024, 4)};
    appendLowMipRecord(file, second);
    // The same path again later in the file: the first record wins.
    LowMipSpec again = exampleRecord("tex\\b.dds");
    // The other height tells which of the two records was kept. The record stays valid, since
    // sizes larger than its rows need are allowed; a bad one would fail the whole file.
    again.height = 16;
    appendLowMipRecord(file, again);
    const auto parse = Prism::parseLowMipCache(file.data(), file.size(), MaxSide);
    ASSERT_TRUE(parse.ok()) << parse.error;
    // Three records are written and two remain, so paths are compared after the slashes are
    // unified: "tex\b.dds" counts as "tex/b.dds".
    ASSERT_EQ(parse.records.size(), 2u);
    EXPECT_EQ(parse.records[0].path, "tex/a.dds");
    EXPECT_EQ(parse.records[1].path, "tex/b.dds");
    EXPECT_EQ(parse.records[1].height, 32u);
    // The second record starts right after the first one's last level.
    EXPECT_EQ(parse.records[1].levels[0].offset, 3584u + 512u);
}

TEST(LowMipCache, OneBadRecordFailsTheFile) {
    struct Case {
        const char *what;
        LowMipSpec bad;
    };
    std::vector<Case> cases;
    // Each case starts from the valid record and changes only what its name says, under a path of
    // its own so that it cannot be dropped as a duplicate.
    auto variant = [&](const char *what, auto change) {
        LowMipSpec s = exampleRecord("tex/bad.dds");
        change(s);
        cases.push_back({what, s});
    };
    variant("magic", [](LowMipSpec &s) { s.magic = "LOMD"; });
    variant("version 4", [](LowMipSpec &s) { s.version = 4; });
    variant("format 0", [](LowMipSpec &s) { s.dxgiFormat = 0; });
    variant("sRGB format has no GPU format", [](LowMipSpec &s) { s.dxgiFormat = 29; });
    variant("no levels", [](LowMipSpec &s) {
        // Both arrays are cleared because the level count is written from sizes; pitches left
        // behind would be read as part of the path.
        s.sizes.clear();
        s.pitches.clear();
    });
    variant("width 0", [](LowMipSpec &s) { s.width = 0; });
    variant("height above the largest texture", [](LowMipSpec &s) { s.height = MaxSide + 1; });
    // Sides of 2 x 1 allow two levels. The sizes and pitches of 8 are each one whole BC1 block, so
    // only the third level is wrong.
    variant("more levels than the sides allow", [](LowMipSpec &s) {
        s.width = 2;
        s.height = 1;
        s.sizes = {8, 8, 8};
        s.pitches = {8, 8, 8};
    });
    // 120 bytes are 15 whole blocks, but the row needs 16, which is 128.
    variant("pitch below the row bytes", [](LowMipSpec &s) { s.pitches[0] = 120; });
    // 252 is more than the 64 bytes this level's row needs, but it is 31.5 blocks of 8.
    variant("pitch not whole blocks", [](LowMipSpec &s) { s.pitches[1] = 252; });
    // One byte less than 8 rows at a pitch of 256.
    variant("size below rows at the pitch", [](LowMipSpec &s) { s.sizes[0] = 2047; });
    // The row itself is right, 4 texels of 12 bytes. The level lands at 4,096 in the file, which
    // is no multiple of 12, so it cannot start on a whole texel.
    variant("12-byte texels at a 512-byte level", [](LowMipSpec &s) {
        s.dxgiFormat = 6;
        s.width = 4;
        s.height = 1;
        s.sizes = {48};
        s.pitches = {48};
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file;
        // A good record comes first, to show that a later failure also discards what was already
        // read.
        appendLowMipRecord(file, exampleRecord());
        // The reported offset must be where the bad record begins, 3,584, and not the field or
        // level at fault inside it.
        const size_t second = file.size();
        appendLowMipRecord(file, c.bad);
        const auto parse = Prism::parseLowMipCache(file.data(), file.size(), MaxSide);
        EXPECT_FALSE(parse.ok());
        EXPECT_TRUE(parse.records.empty());
        EXPECT_EQ(parse.errorOffset, second);
    }

    // Cut short anywhere: in the header, the arrays, the path, or a level.
    std::vector<uint8_t> file;
    appendLowMipRecord(file, exampleRecord());
    // Of the 3,584 bytes, 1 and 27 end inside the 28-byte header, 40 in the arrays, 52 one byte
    // before the path is complete, 600 in the first level and 3,583 one byte before the end.
    for (size_t length : {size_t(1), size_t(27), size_t(40), size_t(52), size_t(600), size_t(3583)}) {
        SCOPED_TRACE("cut to " + std::to_string(length));
        const std::vector<uint8_t> cut(file.begin(), file.begin() + length);
        EXPECT_FALSE(Prism::parseLowMipCache(cut.data(), cut.size(), MaxSide).ok());
    }
    // A level count whose arrays would pass the end, with 32-bit sizes that
    // wrap: 0x20000000 levels of 8 bytes are 4 GiB.
    std::vector<uint8_t> wrapped;
    appendLowMipRecord(wrapped, exampleRecord());
    // Offset 20 holds the level count, and each level has 4 bytes of size and 4 of pitch. In 32
    // bits the product becomes 0, so the arrays would seem to fit; the check needs wider
    // arithmetic.
    put32(wrapped, 20, 0x20000000);
    EXPECT_FALSE(Prism::parseLowMipCache(wrapped.data(), wrapped.size(), MaxSide).ok());
    // A file above 2 GiB - 1 is refused by its length alone.
    EXPECT_FALSE(Prism::parseLowMipCache(file.data(), 0x80000000ull, MaxSide).ok());
}

} // namespace
