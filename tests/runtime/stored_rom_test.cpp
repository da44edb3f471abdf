#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>

#include "runtime/cartridge.hpp"
#include "runtime/game.hpp"
#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace runtime;

namespace {

// A small synthetic big-endian image with a header name at 0x20.
std::vector<std::uint8_t> make_image(const std::string& name, std::size_t size = 0x2000) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::uint8_t start[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(start, start + 4, image.begin());
    std::copy(name.begin(), name.end(), image.begin() + 0x20);
    return image;
}

GameEntry entry_for(const std::string& id, const std::vector<std::uint8_t>& image, const std::string& name) {
    GameEntry e;
    e.rom_hash = XXH3_64bits(image.data(), image.size());
    e.internal_name = name;
    e.display_name = "Display " + id;
    e.game_id = id;
    return e;
}

TEST(StoredRom, CheckedCopyLoadsAndBootCopyPlacesBigEndianWords) {
    test_support::TempDir dir;
    register_config_path(dir.path());
    const auto image = make_image("STOREDTEST");
    register_game(entry_for("stored-good", image, "STOREDTEST"));
    ASSERT_TRUE(write_file(dir / "stored-good.z64", image));

    check_all_stored_roms();
    EXPECT_TRUE(is_rom_valid("stored-good"));
    ASSERT_TRUE(load_stored_rom("stored-good"));
    ASSERT_TRUE(is_rom_loaded());
    ASSERT_TRUE(std::equal(image.begin(), image.end(), get_rom().begin(), get_rom().end()));

    test_support::GuestMemory mem;
    do_rom_read(mem.rdram(), sign_extend(0x80000400), 0x10001000, 0x1000);
    const std::uint32_t expected = (image[0x1000] << 24) | (image[0x1001] << 16) | (image[0x1002] << 8) | image[0x1003];
    EXPECT_EQ(read_u32(mem.rdram(), 0x80000400), expected);
    do_rom_pio(mem.rdram(), sign_extend(0x80000010), 0x10000000);
    EXPECT_EQ(read_u32(mem.rdram(), 0x80000010), 0x80371240u);

    // A 3-byte copy to an odd address writes host offsets 2, 1, 0 and keeps 3.
    mem.rdram()[3] = 0xEE;
    do_rom_read(mem.rdram(), sign_extend(0x80000001), 0x10000000, 3);
    EXPECT_EQ(mem.rdram()[2], 0x80);
    EXPECT_EQ(mem.rdram()[1], 0x37);
    EXPECT_EQ(mem.rdram()[0], 0x12);
    EXPECT_EQ(mem.rdram()[3], 0xEE);
    do_rom_read(mem.rdram(), sign_extend(0x80000001), 0x10000000, 0);  // nothing
    EXPECT_EQ(mem.rdram()[3], 0xEE);
}

TEST(StoredRom, ChangedOrMissingImagesAreNotValid) {
    test_support::TempDir dir;
    register_config_path(dir.path());
    auto image = make_image("CHANGEDROM");
    register_game(entry_for("stored-changed", image, "CHANGEDROM"));
    register_game(entry_for("stored-missing", image, "CHANGEDROM"));
    image[0x1234] ^= 1;
    ASSERT_TRUE(write_file(dir / "stored-changed.z64", image));

    check_all_stored_roms();
    EXPECT_FALSE(is_rom_valid("stored-changed"));
    EXPECT_FALSE(fs::exists(dir / "stored-changed.z64"));  // deleted
    EXPECT_FALSE(is_rom_valid("stored-missing"));

    // At boot a bad file is deleted too; unknown ids fail.
    ASSERT_TRUE(write_file(dir / "stored-changed.z64", image));
    EXPECT_FALSE(load_stored_rom("stored-changed"));
    EXPECT_FALSE(fs::exists(dir / "stored-changed.z64"));
    EXPECT_FALSE(load_stored_rom("no-such-game"));
}

TEST(StoredRom, SelectRomNormalisesByteOrderAndRefusesOtherImages) {
    test_support::TempDir dir;
    register_config_path(dir.path());
    const auto image = make_image("SELECTTEST");
    register_game(entry_for("select", image, "SELECTTEST"));
    GameEntry nameless = entry_for("select-nameless", image, "");
    register_game(nameless);

    auto swapped = [&](std::size_t x) {
        auto copy = image;
        byteswap_data(copy, x);
        return copy;
    };
    auto other_name = make_image("OTHERGAME!");
    auto wrong_hash = image;
    wrong_hash[0x1800] ^= 0xFF;
    struct Case {
        const char* label;
        std::vector<std::uint8_t> file;
        const char* game;
        int expected;
    } cases[] = {
        {"z64", image, "select", 0},
        {"n64", swapped(3), "select", 0},
        {"v64", swapped(1), "select", 0},
        {"empty", {}, "select", 1},
        {"not an image", std::vector<std::uint8_t>(64, 0x11), "select", 2},
        {"another game", other_name, "select", 3},
        {"same name, wrong hash", wrong_hash, "select", 5},
        {"no name to compare", image, "select-nameless", 5},
        {"unknown game", image, "nope", 6},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "select.z64");
        test_support::write_text(dir / "input.bin", std::string(c.file.begin(), c.file.end()));
        EXPECT_EQ(select_rom(dir / "input.bin", c.game), c.expected) << c.label;
        if (c.expected == 0) EXPECT_EQ(read_file(dir / "select.z64"), image) << c.label;
    }
    // An image whose length is not a multiple of 4 is padded before hashing.
    auto odd = make_image("SELECTODD!", 0x1002);
    auto padded = odd;
    padded.resize(0x1004, 0);
    register_game(entry_for("select-odd", padded, "SELECTODD!"));
    test_support::write_text(dir / "odd.bin", std::string(odd.begin(), odd.end()));
    EXPECT_EQ(select_rom(dir / "odd.bin", "select-odd"), 0);
    EXPECT_EQ(read_file(dir / "select-odd.z64"), padded);
}

TEST(StoredRom, ByteOrderDetectionAndSaveTypeQueries) {
    EXPECT_EQ(check_rom_start(std::vector<std::uint8_t>{0x80, 0x37, 0x12}), 3);
    EXPECT_EQ(check_rom_start(std::vector<std::uint8_t>{0x80, 0x37, 0x12, 0x40}), 0);
    EXPECT_EQ(check_rom_start(std::vector<std::uint8_t>{0x40, 0x12, 0x37, 0x80}), 1);
    EXPECT_EQ(check_rom_start(std::vector<std::uint8_t>{0x37, 0x80, 0x40, 0x12}), 2);

    struct Case {
        SaveType type;
        bool sram, eeprom, flash;
    } cases[] = {
        {SaveType::None, false, false, false},   {SaveType::Eep4k, false, true, false},
        {SaveType::Eep16k, false, true, false},  {SaveType::Sram, true, false, false},
        {SaveType::Flashram, false, false, true}, {SaveType::AllowAll, true, true, true},
    };
    for (const Case& c : cases) {
        set_save_type(c.type);
        EXPECT_EQ(sram_allowed(), c.sram);
        EXPECT_EQ(eeprom_allowed(), c.eeprom);
        EXPECT_EQ(flashram_allowed(), c.flash);
    }
    set_save_type(SaveType::None);
}

TEST(StoredRom, WriteFileReportsFolderErrors) {
    test_support::TempDir dir;
    EXPECT_FALSE(write_file(dir / "missing" / "x.bin", std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(read_file(dir / "missing" / "x.bin").empty());
}

}  // namespace
