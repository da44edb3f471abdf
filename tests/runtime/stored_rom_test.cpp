/*
 * Checks the path of a game image from a chosen input file to guest memory. select_rom brings the
 * input into big-endian order, pads it, compares it with the registered entry and stores it under
 * the config path. check_all_stored_roms and load_stored_rom verify that copy, and do_rom_read and
 * do_rom_pio then serve the loaded bytes to the guest. The config path, registry and save type are
 * shared by the process, so the image cases first set the path to a temporary folder and use game
 * ids of their own.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>

#include "base/byte_order.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/stored_rom.hpp"
#include "runtime/config_path.hpp"
#include "runtime/file_helpers.hpp"
#include "runtime/save_type.hpp"
#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace runtime;

namespace {

// A small synthetic big-endian image with a header name at 0x20.
std::vector<std::uint8_t> make_image(const std::string& name, std::size_t size = 0x2000) {
    std::vector<std::uint8_t> image(size);
    // 31 is odd, so 256 neighbouring bytes all differ and a swapped or shifted byte shows up in a
    // comparison. The pattern starts 0x07, 0x26, 0x45, 0x64 and repeats after 256 bytes.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::uint8_t start[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(start, start + 4, image.begin());
    std::copy(name.begin(), name.end(), image.begin() + 0x20);
    return image;
}

GameEntry entry_for(const std::string& id, const std::vector<std::uint8_t>& image, const std::string& name) {
    GameEntry e;
    // The hash covers the whole image, so pass the bytes as they will be stored: big-endian and
    // already padded to a multiple of 4.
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
    // Cartridge address 0x10000000 is the image's first byte, so 0x10001000 is offset 0x1000, and
    // 0x1000 bytes from there end exactly at the end of the 0x2000-byte image.
    do_rom_read(mem.rdram(), sign_extend(0x80000400), 0x10001000, 0x1000);
    // Offset 0x1000 is a multiple of 256, so the pattern starts afresh there and the expected word
    // is 0x07264564.
    const std::uint32_t expected = (image[0x1000] << 24) | (image[0x1001] << 16) | (image[0x1002] << 8) | image[0x1003];
    EXPECT_EQ(read_u32(mem.rdram(), 0x80000400), expected);
    do_rom_pio(mem.rdram(), sign_extend(0x80000010), 0x10000000);
    EXPECT_EQ(read_u32(mem.rdram(), 0x80000010), 0x80371240u);

    // A 3-byte copy to an odd address writes host offsets 2, 1, 0 and keeps 3.
    mem.rdram()[3] = 0xEE;
    // Guest byte n of a word lies at host offset n ^ 3, so guest bytes 1, 2 and 3 go to 2, 1 and
    // 0. Guest byte 0 is host offset 3, outside the copy, so its 0xEE must survive.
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
    // Flipped after both entries were made, so their hashes describe the unchanged image and this
    // one bit is enough to refuse the file.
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
        // The byte index is XORed with x: 3 reverses a word and 1 swaps neighbours. The start 80
        // 37 12 40 becomes 40 12 37 80 or 37 80 40 12.
        base::permute_word_bytes(copy, x);
        return copy;
    };
    auto other_name = make_image("OTHERGAME!");
    auto wrong_hash = image;
    // Changes a byte far from the name, so the name still matches and only the hash can refuse the
    // image; other_name must already fail on its name.
    wrong_hash[0x1800] ^= 0xFF;
    struct Case {
        const char* label;
        std::vector<std::uint8_t> file;
        const char* game;
        SelectRomResult expected;
    } cases[] = {
        {"z64", image, "select", SelectRomResult::Stored},
        {"n64", swapped(3), "select", SelectRomResult::Stored},
        {"v64", swapped(1), "select", SelectRomResult::Stored},
        {"empty", {}, "select", SelectRomResult::EmptyOrUnreadable},
        {"not an image", std::vector<std::uint8_t>(64, 0x11), "select", SelectRomResult::UnknownByteOrder},
        {"another game", other_name, "select", SelectRomResult::OtherGame},
        {"same name, wrong hash", wrong_hash, "select", SelectRomResult::WrongImage},
        {"no name to compare", image, "select-nameless", SelectRomResult::WrongImage},
        {"unknown game", image, "nope", SelectRomResult::UnknownGame},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "select.z64");
        test_support::write_text(dir / "input.bin", std::string(c.file.begin(), c.file.end()));
        EXPECT_EQ(select_rom(dir / "input.bin", c.game), c.expected) << c.label;
        if (c.expected == SelectRomResult::Stored) {
            EXPECT_EQ(read_file(dir / "select.z64"), image) << c.label;
        }
    }
    // An image whose length is not a multiple of 4 is padded before hashing.
    auto odd = make_image("SELECTODD!", 0x1002);
    auto padded = odd;
    // 0x1002 is 4098, two over a multiple of 4, so two zero bytes bring it to 0x1004. The entry's
    // hash is taken from these padded bytes.
    padded.resize(0x1004, 0);
    register_game(entry_for("select-odd", padded, "SELECTODD!"));
    test_support::write_text(dir / "odd.bin", std::string(odd.begin(), odd.end()));
    EXPECT_EQ(select_rom(dir / "odd.bin", "select-odd"), SelectRomResult::Stored);
    EXPECT_EQ(read_file(dir / "select-odd.z64"), padded);
}

TEST(StoredRom, ByteOrderDetectionAndSaveTypeQueries) {
    // The numbers are the byte orders' own codes.
    struct Start {
        std::vector<std::uint8_t> bytes;
        RomByteOrder order;
        int code;
    } starts[] = {
        {{0x80, 0x37, 0x12}, RomByteOrder::NotAnImage, 3},
        {{0x80, 0x37, 0x12, 0x40}, RomByteOrder::BigEndian, 0},
        {{0x40, 0x12, 0x37, 0x80}, RomByteOrder::LittleEndianWords, 1},
        {{0x37, 0x80, 0x40, 0x12}, RomByteOrder::SwappedHalfwords, 2},
        {{0x12, 0x40, 0x80, 0x37}, RomByteOrder::NotAnImage, 3},
    };
    // Three right bytes are too few to decide. The last row exchanges the two halves of the word,
    // an order that is not recognised although it holds the same four bytes.
    for (const Start& c : starts) {
        EXPECT_EQ(check_rom_start(c.bytes), c.order) << c.code;
        EXPECT_EQ(static_cast<int>(check_rom_start(c.bytes)), c.code);
    }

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
    // The save type is process-wide and would otherwise stay at AllowAll for tests that run later.
    set_save_type(SaveType::None);
}

// The stored image is replaced by a new file put in place, never rewritten in
// place: a second name for the old file keeps the old bytes, and no temporary
// file stays behind.
TEST(StoredRom, WriteFileReplacesTheFileWhole) {
    test_support::TempDir dir;
    const fs::path target = dir / "game.z64";
    ASSERT_TRUE(write_file(target, std::vector<std::uint8_t>{1, 2, 3}));
    fs::create_hard_link(target, dir / "old-link");
    ASSERT_TRUE(write_file(target, std::vector<std::uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(read_file(target), (std::vector<std::uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(read_file(dir / "old-link"), (std::vector<std::uint8_t>{1, 2, 3}));
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"game.z64", "old-link"}));
}

// write_file does not create a missing parent folder but returns false. read_file gives an empty
// result for a file it cannot open, so a caller cannot tell that apart from an empty file.
TEST(StoredRom, WriteFileReportsFolderErrors) {
    test_support::TempDir dir;
    EXPECT_FALSE(write_file(dir / "missing" / "x.bin", std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(read_file(dir / "missing" / "x.bin").empty());
}

}  // namespace
