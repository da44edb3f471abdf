// Developer texture dumps: the files one texture writes, once per hash, with
// the RDRAM ranges its last loads came from and their JSON descriptions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "prism/prism_load_types_json.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_tmem_hasher.hpp"
#include "support/guest_memory.hpp"
#include "support/temp_dir.hpp"

namespace {

using Prism::LoadOperation;
using Prism::LoadTexture;
using Prism::LoadTile;
namespace fs = std::filesystem;

// The constructor fills 1 MiB from imageAddress, 0x100000 to 0x1FFFFF, so paletteAddress falls
// inside the filled range and a palette dump taken from the wrong offset shows up as different
// bytes.
constexpr std::uint32_t imageAddress = 0x100000, paletteAddress = 0x180000;

// Gives each test its own guest memory, dump folder, state and texture manager. A test records a
// load in loadOperationsTMEM, uploads a tile through the manager, then finds the written files by
// the returned hash.
class TextureDump : public ::testing::Test {
protected:
    TextureDump() : state(memory.rdram(), &mi, [] {}) {
        state.textureDumpPath = folder.path();
        // A fixed seed keeps the bytes the same on each run. The top byte of the generator is
        // stored because the low bits of such a generator repeat after short periods.
        std::uint32_t x = 0x9E3779B9u;
        for (std::uint32_t i = 0; i < 0x100000; ++i) {
            x = x * 1664525u + 1013904223u;
            memory.rdram()[imageAddress + i] = std::uint8_t(x >> 24);
        }
        for (std::size_t i = 0; i < state.rdp->TMEM.size(); ++i) state.rdp->TMEM[i] = std::uint8_t(i * 13 + 5);
    }

    // Coordinates are stored as passed. Tile and TLUT loads give them in quarter texels (4 * 4 is
    // texel 4), while block loads give whole texels, such as 0 to 255 for 256 of them.
    static LoadOperation operation(LoadOperation::Type type, std::uint32_t address, std::uint8_t siz,
                                   std::uint16_t width, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                   std::uint16_t lrt) {
        LoadOperation op;
        op.type = type;
        op.texture = {address, 0, siz, width};
        op.tile.siz = siz;
        op.tile.line = 8;
        op.tile.uls = uls;
        op.tile.ult = ult;
        op.tile.lrs = lrs;
        op.tile.lrt = lrt;
        return op;
    }

    // The name is 16 zero-padded hex digits plus ".v5", 19 characters and a terminator, so it fits
    // the 48-byte buffer.
    std::string base(std::uint64_t hash) const {
        char name[48];
        std::snprintf(name, sizeof(name), "%016" PRIx64 ".v5", hash);
        return name;
    }
    fs::path file(std::uint64_t hash, const char* suffix) const { return folder / (base(hash) + suffix); }
    // Copies without a bounds check, so start + count must stay inside the guest memory.
    std::vector<std::uint8_t> rdram(std::uint32_t start, std::uint32_t count) const {
        return {memory.rdram() + start, memory.rdram() + start + count};
    }
    static nlohmann::json json(const fs::path& path) { return nlohmann::json::parse(test_support::read_text(path)); }

    // memory and mi come before state because members are built in declaration order and the
    // state's constructor takes pointers into both.
    test_support::GuestMemory memory;
    test_support::TempDir folder;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::TextureManager manager;
};

TEST_F(TextureDump, TileLoadFilesAndJSON) {
    // Rows 2-9 of a 32-texel 16-bit image from texel 4: 64-byte rows.
    state.rdp->loadOperationsTMEM[0] = operation(LoadOperation::Type::Tile, imageAddress, 2, 32, 4 * 4, 2 * 4, 19 * 4, 9 * 4);
    LoadTile tile;
    tile.siz = 2;
    tile.line = 4;
    // The cache is null, so the dump has to work without a texture upload. Width 16, height 8 and
    // 16-bit texels need 256 bytes, yet the RDRAM file below covers the whole rows that the load
    // touched.
    const std::uint64_t hash = manager.uploadTexture(&state, tile, nullptr, 0, 16, 8, 0);

    EXPECT_EQ(test_support::read_bytes(file(hash, ".tmem")),
              std::vector<std::uint8_t>(state.rdp->TMEM.begin(), state.rdp->TMEM.end()));
    // start = address + 64 x 2 + 8; (9 - 2 + 1) rows of 64 bytes.
    EXPECT_EQ(test_support::read_bytes(file(hash, ".rice.rdram")), rdram(imageAddress + 128 + 8, 512));
    // The last upload argument, the palette mode, is 0 here, so no palette range is looked up.
    EXPECT_FALSE(fs::exists(file(hash, ".rice.palette.rdram")));

    const nlohmann::json rice = json(file(hash, ".rice.json"));
    EXPECT_EQ(rice["type"], "Tile");
    EXPECT_EQ(rice["texture"], (nlohmann::json{{"address", imageAddress}, {"fmt", 0}, {"siz", 2}, {"width", 32}}));
    // The description keeps the raw quarter-texel value: texel 4 is written as 16.
    EXPECT_EQ(rice["tile"]["uls"], 16);
    EXPECT_EQ(rice["tile"].size(), 15u);

    const std::string text = test_support::read_text(file(hash, ".tile.json"));
    const nlohmann::json tileJSON = nlohmann::json::parse(text);
    // nlohmann::json sorts object keys, so dumping the parsed value again gives the same text only
    // if the file has sorted keys, a four-space indent and one final newline.
    EXPECT_EQ(text, tileJSON.dump(4) + "\n");
    // "height" sorts before "tile", "tlut" and "width", so it comes first; the compared prefix is
    // exactly 16 characters.
    EXPECT_EQ(text.substr(0, 16), "{\n    \"height\": ");
    EXPECT_EQ(tileJSON["width"], 16);
    EXPECT_EQ(tileJSON["height"], 8);
    EXPECT_EQ(tileJSON["tlut"], "None");
    for (const char* key : {"fmt", "siz", "line", "tmem", "palette", "cms", "cmt", "masks", "maskt", "shifts", "shiftt",
                            "uls", "ult", "lrs", "lrt"}) {
        EXPECT_TRUE(tileJSON["tile"].contains(key)) << key;
    }
    EXPECT_EQ(tileJSON["tile"]["line"], 4);
}

TEST_F(TextureDump, WrittenOncePerHash) {
    state.rdp->loadOperationsTMEM[0] = operation(LoadOperation::Type::Tile, imageAddress, 2, 32, 0, 0, 31 * 4, 7 * 4);
    LoadTile tile;
    tile.siz = 2;
    tile.line = 8;
    const std::uint64_t hash = manager.uploadTexture(&state, tile, nullptr, 0, 32, 8, 0);
    ASSERT_TRUE(fs::exists(file(hash, ".tmem")));
    for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove(entry.path());
    // The files were just deleted, so the empty folder below proves that the manager remembers the
    // hash itself and does not look for existing files.
    EXPECT_EQ(manager.uploadTexture(&state, tile, nullptr, 0, 32, 8, 0), hash);
    EXPECT_TRUE(fs::is_empty(folder.path()));
    // A new run writes it again.
    Prism::TextureManager restarted;
    restarted.uploadTexture(&state, tile, nullptr, 0, 32, 8, 0);
    EXPECT_TRUE(fs::exists(file(hash, ".tmem")));
    // Palette hashes (width 0) are never dumped.
    for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove(entry.path());
    // This range hash is new to the manager, so the empty folder shows that raw ranges are
    // skipped, not that the hash was already known.
    manager.uploadTMEM(&state, tile, nullptr, 0, 2048, 512, 0, 0, 0);
    EXPECT_TRUE(fs::is_empty(folder.path()));
    // Without a folder nothing is written.
    state.textureDumpPath.clear();
    // The line value is part of the hash, so this tile is new to the restarted manager. With the
    // old value, the once-per-hash rule alone would keep the folder empty.
    tile.line = 9;
    restarted.uploadTexture(&state, tile, nullptr, 0, 32, 8, 0);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(TextureDump, BlockLoadUsesTheLongerOfLoadAndTexture) {
    // A block of 256 16-bit texels from row 1 of a 64-texel image: 512 bytes.
    state.rdp->loadOperationsTMEM[8] = operation(LoadOperation::Type::Block, imageAddress, 2, 64, 0, 1, 255, 0x100);
    LoadTile tile;
    tile.siz = 2;
    // tmem counts 8-byte words and is also the index of the load record, so this tile finds the
    // block load stored at 8.
    tile.tmem = 8;
    tile.line = 4;
    const std::uint64_t hash = manager.uploadTexture(&state, tile, nullptr, 0, 16, 16, 0);
    // The block's ult is a plain row number: row 1 of 64 two-byte texels starts 128 bytes in. The
    // image's 128-byte rows are longer than the texture's 32-byte rows, so 16 rows give 2048
    // bytes, more than the 512 loaded.
    EXPECT_EQ(test_support::read_bytes(file(hash, ".rice.rdram")), rdram(imageAddress + 128, 2048));
    EXPECT_EQ(json(file(hash, ".rice.json"))["type"], "Block");
}

TEST_F(TextureDump, TextureLastWrittenByAPaletteLoad) {
    state.rdp->loadOperationsTMEM[16] = operation(LoadOperation::Type::TLUT, paletteAddress, 2, 16, 0, 0, 15 * 4, 0);
    LoadTile tile;
    tile.siz = 1;
    tile.tmem = 16;
    // The record at word 16 is a TLUT load, but it is used as the source of the texels. Its image
    // rows are 16 x 2 = 32 bytes, longer than the 8 bytes of an 8-texel row.
    const std::uint64_t hash = manager.uploadTexture(&state, tile, nullptr, 0, 8, 4, 0);
    // texBytes = max(8 bytes, 32-byte rows) x 4 rows, from the palette load's image.
    EXPECT_EQ(test_support::read_bytes(file(hash, ".rice.rdram")), rdram(paletteAddress, 128));
    EXPECT_EQ(json(file(hash, ".rice.json"))["type"], "TLUT");
}

TEST_F(TextureDump, PaletteLookups) {
    state.rdp->loadOperationsTMEM[0] = operation(LoadOperation::Type::Block, imageAddress, 1, 8, 0, 0, 63, 0x800);
    // The 8-bit palette at 256, 4-bit palette 3 at 304.
    state.rdp->loadOperationsTMEM[256] = operation(LoadOperation::Type::TLUT, paletteAddress, 2, 256, 0, 0, 255 * 4, 0);
    // Palette entries take one word each from word 256, so 4-bit palette 3 starts at 256 + 3 x 16
    // = 304.
    state.rdp->loadOperationsTMEM[304] =
        operation(LoadOperation::Type::TLUT, paletteAddress + 0x800, 2, 16, 2 * 4, 0, 17 * 4, 0);
    LoadTile eight;
    eight.siz = 1;
    eight.fmt = 2;
    // An 8-bit texture uses the whole palette area, so this number must not move its lookup from
    // 256 to 304. The copy named four does depend on it.
    eight.palette = 3;
    const std::uint64_t h8 = manager.uploadTexture(&state, eight, nullptr, 0, 8, 8, 0x8000);
    // (255 - 0) x 8 + 8 bytes.
    EXPECT_EQ(test_support::read_bytes(file(h8, ".rice.palette.rdram")), rdram(paletteAddress, 2048));
    EXPECT_EQ(json(file(h8, ".rice.palette.json"))["texture"]["address"], paletteAddress);
    EXPECT_EQ(json(file(h8, ".tile.json"))["tlut"], "RGBA16");

    LoadTile four = eight;
    four.siz = 0;
    const std::uint64_t h4 = manager.uploadTexture(&state, four, nullptr, 0, 16, 8, 0xC000);
    // From entry 2: (17 - 2) x 8 + 8 bytes at 2 x 2 bytes in.
    EXPECT_EQ(test_support::read_bytes(file(h4, ".rice.palette.rdram")), rdram(paletteAddress + 0x800 + 4, 128));
    EXPECT_EQ(json(file(h4, ".tile.json"))["tlut"], "IA16");

    four.line = 3;
    // 0x4000 alone selects no palette format, although it is the bit that turns RGBA16 (0x8000)
    // into IA16 (0xC000).
    const std::uint64_t hNone = manager.uploadTexture(&state, four, nullptr, 0, 16, 8, 0x4000);
    EXPECT_EQ(json(file(hNone, ".tile.json"))["tlut"], "None");
}

TEST_F(TextureDump, RangesStayInsideTheRDRAMInUse) {
    // Starting 256 bytes before the end of 8 MiB: cut there.
    const std::uint32_t end = 8u << 20;
    state.rdp->loadOperationsTMEM[0] = operation(LoadOperation::Type::Tile, end - 256, 2, 64, 0, 0, 63 * 4, 7 * 4);
    LoadTile tile;
    tile.siz = 2;
    tile.line = 16;
    // The load spans 8 rows of 128 bytes, 1024 in all, of which 256 lie below the 8 MiB end.
    const std::uint64_t cut = manager.uploadTexture(&state, tile, nullptr, 0, 64, 8, 0);
    EXPECT_EQ(fs::file_size(file(cut, ".rice.rdram")), 256u);
    // Wholly outside: no file, the JSON still written.
    state.rdp->loadOperationsTMEM[0].texture.address = end + 64;
    // Each step of this test changes the line value to get a new hash; TMEM and the size stay the
    // same, so the manager would otherwise skip the dump.
    tile.line = 17;
    const std::uint64_t outside = manager.uploadTexture(&state, tile, nullptr, 0, 64, 8, 0);
    EXPECT_FALSE(fs::exists(file(outside, ".rice.rdram")));
    EXPECT_TRUE(fs::exists(file(outside, ".rice.json")));
    // With extended RDRAM the whole guest window is in use.
    state.extended.extendedRDRAM = true;
    tile.line = 18;
    const std::uint64_t extended = manager.uploadTexture(&state, tile, nullptr, 0, 64, 8, 0);
    // The address is still 64 bytes past 8 MiB, but now the full 1024 bytes are written.
    EXPECT_EQ(fs::file_size(file(extended, ".rice.rdram")), 1024u);
}

TEST_F(TextureDump, UnwritableFolderWritesNothing) {
    const fs::path notAFolder = folder / "plain-file";
    test_support::write_text(notAFolder, "x");
    // The dump path names an ordinary file, so nothing can be created below it. The upload must
    // still return normally and leave that file unchanged.
    state.textureDumpPath = notAFolder;
    state.rdp->loadOperationsTMEM[0] = operation(LoadOperation::Type::Tile, imageAddress, 2, 32, 0, 0, 31 * 4, 7 * 4);
    LoadTile tile;
    tile.siz = 2;
    manager.uploadTexture(&state, tile, nullptr, 0, 32, 8, 0x8000);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(test_support::read_text(notAFolder), "x");
}

TEST(LoadTypesJSON, RoundTripAndRefusals) {
    LoadTile tile;
    tile.fmt = 2;
    tile.siz = 1;
    // Values above 255 would be damaged if a field passed through 8 bits on the way; 4095 below is
    // the largest 12-bit coordinate.
    tile.line = 300;
    tile.tmem = 511;
    tile.palette = 9;
    tile.lrs = 1000;
    tile.lrt = 4095;
    nlohmann::json j;
    Prism::to_json(j, tile);
    LoadTile back;
    EXPECT_TRUE(Prism::from_json(j, back));
    EXPECT_EQ(back, tile);

    // The top address bit is set, so a conversion through a signed 32-bit number would show.
    LoadTexture texture{0x80123456u, 3, 2, 640};
    nlohmann::json t;
    Prism::to_json(t, texture);
    LoadTexture textureBack;
    EXPECT_TRUE(Prism::from_json(t, textureBack));
    EXPECT_EQ(textureBack, texture);

    // A missing key or a value that is not a number leaves the record alone.
    const LoadTile before = back;
    nlohmann::json missing = j;
    missing.erase("lrt");
    // fmt is changed as well as lrt removed, so a reader that stored fields before noticing the
    // missing key would leave 7 in the record.
    missing["fmt"] = 7;
    EXPECT_FALSE(Prism::from_json(missing, back));
    EXPECT_EQ(back, before);
    nlohmann::json text = j;
    text["line"] = "300";
    EXPECT_FALSE(Prism::from_json(text, back));
    EXPECT_EQ(back, before);
    EXPECT_FALSE(Prism::from_json(nlohmann::json::array({1, 2}), back));
    // The other three keys are valid numbers, so the refusal comes from the null fmt alone.
    EXPECT_FALSE(Prism::from_json(nlohmann::json{{"address", 1}, {"fmt", nullptr}, {"siz", 0}, {"width", 1}}, textureBack));
    EXPECT_EQ(textureBack, texture);

    LoadOperation op;
    op.type = LoadOperation::Type::Block;
    nlohmann::json o;
    Prism::to_json(o, op);
    EXPECT_EQ(o["type"], "Block");
    EXPECT_EQ(o.size(), 3u);
}

}  // namespace
