/*
 * Tests the store that keeps four Controller Pak images as files in one locked folder. Opening a
 * store creates the images that are absent and takes numbered snapshots of existing ones that
 * changed; block reads are then served from memory, and writes go to disk either at once or
 * together when a transaction ends. Before replacing an image the store compares the file with
 * what it last knew, so edits from outside are refused, and the previous image goes to a .bak
 * file. The tests look at the folder's files directly as well as at the store's answers, and some
 * simulate file systems without hard links, a lost folder or a killed process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kesvara/controller_pak.hpp"
#include "storage_test_support.hpp"
#include "support/process.hpp"
#include "support/without_hard_links.hpp"

namespace {

using namespace storage_test;
using kesvara::ControllerPakBlock;
using kesvara::ControllerPakImage;
using kesvara::ControllerPakStore;
using kesvara::PakAccessory;
namespace code = kesvara::pak_code;

// Ports count from 0 but file names from 1: port 0 is controller-pak-1.mpk.
fs::path image_file(const fs::path& folder, unsigned port) {
    return folder / ("controller-pak-" + std::to_string(port + 1) + ".mpk");
}

// A wrong size is recorded as a failure but doesn't stop the test; the copy is then cut to the
// shorter length, and the remainder of the image stays zero.
ControllerPakImage read_image(const fs::path& path) {
    const Bytes bytes = read_file(path);
    ControllerPakImage image{};
    EXPECT_EQ(bytes.size(), image.size()) << path;
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
    return image;
}

ControllerPakBlock filled_block(std::uint8_t value) {
    ControllerPakBlock block;
    block.fill(value);
    return block;
}

TEST(ControllerPakFormat, ZeroIdentity) {
    const ControllerPakImage image = kesvara::formatted_controller_pak({});
    const Bytes id_tail(image.begin() + 0x38, image.begin() + 0x40);
    // With a zero identity only the words 0x0001 and 0x0100 count, so the checksum is 0x0101. The
    // inverted words add up to 14 * 0xFFFF - 0x0101, whose low 16 bits are 0xFEF1.
    EXPECT_EQ(id_tail, (Bytes{0x00, 0x01, 0x01, 0x00, 0x01, 0x01, 0xFE, 0xF1}));
    for (const std::size_t copy : {0x60u, 0x80u, 0xC0u}) {
        EXPECT_TRUE(std::equal(image.begin() + 0x20, image.begin() + 0x40, image.begin() + copy)) << copy;
    }
    // Two equal tables of 128 two-byte entries. Entries 5 to 127 hold 3, and the second byte of
    // entry 0 is the low byte of their sum: 123 * 3 = 369 = 0x171, which leaves 0x71.
    for (const std::size_t page : {0x100u, 0x200u}) {
        EXPECT_EQ(image[page], 0x00);
        EXPECT_EQ(image[page + 1], 0x71);
        for (std::size_t entry = 1; entry < 5; ++entry) EXPECT_EQ(image[page + 2 * entry + 1], 0x00);
        for (std::size_t entry = 5; entry < 128; ++entry) EXPECT_EQ(image[page + 2 * entry + 1], 0x03);
    }
    // Everything else is zero.
    std::size_t nonzero = 0;
    for (const std::uint8_t byte : image) nonzero += byte != 0;
    // Six nonzero bytes in each of the four identity blocks, and in each table 123 entries and the
    // checksum: 24 + 248 = 272.
    EXPECT_EQ(nonzero, 4u * 6 + 2 * 124u);
}

TEST(ControllerPakFormat, ChecksumsCoverTheIdentity) {
    kesvara::ControllerPakIdentity identity{};
    for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint8_t>(0xF0 + i);
    const ControllerPakImage image = kesvara::formatted_controller_pak(identity);
    // The sums cover the 14 big-endian words from 0x20 to 0x3B and stop before the two checksums.
    // They are kept in 32 bits and cut to 16 only when compared, since high bytes like these
    // overflow 16 bits.
    std::uint32_t sum = 0, inverse = 0;
    for (std::size_t i = 0; i < 14; ++i) {
        const std::uint16_t word = static_cast<std::uint16_t>((image[0x20 + 2 * i] << 8) | image[0x21 + 2 * i]);
        sum += word;
        inverse += static_cast<std::uint16_t>(~word);
    }
    EXPECT_EQ((image[0x3C] << 8) | image[0x3D], static_cast<int>(sum & 0xFFFF));
    EXPECT_EQ((image[0x3E] << 8) | image[0x3F], static_cast<int>(inverse & 0xFFFF));
    EXPECT_TRUE(std::equal(identity.begin(), identity.end(), image.begin() + 0x20));
}

class ControllerPak : public ::testing::Test {
protected:
    // The folder doesn't exist when a test begins. The store creates it, and tests that place
    // files there before the first start have to create it themselves.
    fs::path folder() const { return folder_ / "saves" / "kesvara-pal-en-de-rev0"; }
    fs::path image(unsigned port) const { return image_file(folder(), port); }
    TempFolder folder_;
};

TEST_F(ControllerPak, StartsCreateImagesThenSnapshotsOnlyOfChangedImages) {
    {
        ControllerPakStore store(folder());
        EXPECT_EQ(entries(folder()), (std::set<std::string>{"controller-pak.lock", "controller-pak-1.mpk",
                                                            "controller-pak-2.mpk", "controller-pak-3.mpk",
                                                            "controller-pak-4.mpk"}));
        EXPECT_NE(read_image(image(0)), read_image(image(1)));  // each pak has its own identity
        // No permission bits for group or others.
        EXPECT_EQ(permissions(image(0)) & 0077, 0u);
    }
    const ControllerPakImage first = read_image(image(2));
    {
        ControllerPakStore store(folder());
        store.set_accessory(2, PakAccessory::controller);
        ASSERT_EQ(store.write_block(2, 10, filled_block(7), false), code::success);
    }
    // The snapshot was taken when the second store opened, before its write, so it holds the image
    // as it was then and not block 10 filled with 7.
    EXPECT_EQ(read_image(fs::path(image(2).string() + ".preserved-0")), first);
    // The five are the lock file and the four images.
    EXPECT_EQ(entries(folder()).size(), 5u + 4 + 1);  // four snapshots and one .bak
    {
        ControllerPakStore store(folder());  // only port 3 changed since its newest snapshot
    }
    EXPECT_EQ(read_image(fs::path(image(2).string() + ".preserved-1")), read_image(image(2)));
    EXPECT_FALSE(fs::exists(fs::path(image(0).string() + ".preserved-1")));
    {
        ControllerPakStore store(folder());
    }
    // Nothing was written since the last start, so this one adds no snapshot.
    EXPECT_EQ(entries(folder()).size(), 5u + 5 + 1);
}

// Where the file system has no hard links (FAT, exFAT), and where it has no
// rename that refuses to replace either (FUSE mounts), the store still creates
// its images and snapshots without overwriting any file, and saves.
TEST_F(ControllerPak, StartsAndSavesWithoutHardLinks) {
    for (const bool rename_noreplace : {true, false}) {
        SCOPED_TRACE(rename_noreplace ? "no hard links" : "no hard links, no non-replacing rename");
        // Each round needs a first start in an empty place, because creating the images is one of
        // the steps under test.
        fs::remove_all(folder_ / "saves");
        // Stays in force until the end of the round, so both starts and the save run under the
        // same limits.
        test_support::WithoutHardLinks model(true, nullptr, rename_noreplace);
        {
            ControllerPakStore store(folder());
            store.set_accessory(0, PakAccessory::controller);
            ASSERT_EQ(store.write_block(0, 10, filled_block(7), false), code::success) << store.last_error();
        }
        const ControllerPakImage saved = read_image(image(0));
        // Blocks have 32 bytes, so block 10 begins at byte 320.
        EXPECT_EQ(saved[10 * 32], 7);
        { ControllerPakStore store(folder()); }
        // The first start only created images. The snapshots come from the second one and
        // therefore already contain the saved block.
        EXPECT_EQ(read_image(fs::path(image(0).string() + ".preserved-0")), saved);
        EXPECT_EQ(entries(folder()).size(), 5u + 4 + 1) << "four snapshots, one .bak, no temporary file or mark";
    }
}

// Without hard links a new image is written under its own name; one that a
// crash left half-written there is moved aside at the next start, and the port
// gets a whole image again. A snapshot left so is moved aside too.
TEST_F(ControllerPak, AHalfWrittenImageIsSetAsideAtTheNextStart) {
    fs::create_directories(folder());
    // The .writing mark beside the file makes the difference: an image of the wrong size without a
    // mark stops the start, as WrongSizedImagesStopTheStart shows.
    write_file(image(1), Bytes(100, 0xAB));
    write_file(fs::path(image(1).string() + ".writing"), Bytes{});
    write_file(fs::path(image(2).string() + ".preserved-0"), Bytes(7, 1));
    write_file(fs::path(image(2).string() + ".preserved-0.writing"), Bytes{});
    {
        ControllerPakStore store(folder());
        store.set_accessory(1, PakAccessory::controller);
        ControllerPakBlock id{};
        // Block 1 begins at 0x20, where the identity is, so this read shows that the port is
        // usable in the same start that moved the broken file.
        ASSERT_EQ(store.read_block(1, 1, id), code::success);
        EXPECT_EQ(read_image(image(1))[0x38 + 1], 0x01) << "a formatted image: device id 0x0001";
    }
    EXPECT_EQ(read_file(fs::path(image(1).string() + ".unfinished-0")), Bytes(100, 0xAB));
    EXPECT_EQ(read_file(fs::path(image(2).string() + ".preserved-0.unfinished-0")), Bytes(7, 1));
    // The complete listing also proves that both marks are gone and that the images just created
    // got no snapshot.
    EXPECT_EQ(entries(folder()), (std::set<std::string>{"controller-pak.lock", "controller-pak-1.mpk",
                                                        "controller-pak-2.mpk", "controller-pak-3.mpk",
                                                        "controller-pak-4.mpk", "controller-pak-2.mpk.unfinished-0",
                                                        "controller-pak-3.mpk.preserved-0.unfinished-0"}));
}

TEST_F(ControllerPak, StartComparesWithTheHighestNumberedSnapshot) {
    kesvara::ControllerPakIdentity identity{};
    const ControllerPakImage a = kesvara::formatted_controller_pak(identity);
    identity[0] = 1;
    const ControllerPakImage b = kesvara::formatted_controller_pak(identity);
    struct Case {
        std::vector<std::pair<std::string, ControllerPakImage>> snapshots;  // suffix after ".preserved-"
        ControllerPakImage image;
        std::string added;  // suffix of the snapshot the start adds; empty: none
    };
    // Only the highest number counts. In the second case snapshot 0 equals the image, but 2
    // differs, so 3 is added. Gaps are not filled: a lone 3 is followed by 4.
    const std::vector<Case> cases = {
        {{{"0", a}, {"2", b}}, b, ""},
        {{{"0", b}, {"2", a}}, b, "3"},
        {{{"1", b}}, b, ""},
        {{{"3", a}}, b, "4"},
        {{{"0", a}, {"1", b}}, b, ""},
        {{{"0", a}, {"1", b}}, a, "2"},
        {{}, a, "0"},
        // Names that carry no snapshot number are not snapshots.
        {{{"0", a}, {"07", b}, {"9x", b}, {"", b}}, b, "1"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        fs::remove_all(folder());
        fs::create_directories(folder());
        write_file(image(0), cases[i].image.data(), cases[i].image.size());
        std::set<std::string> expected;
        for (const auto& [suffix, content] : cases[i].snapshots) {
            const std::string name = "controller-pak-1.mpk.preserved-" + suffix;
            write_file(folder() / name, content.data(), content.size());
            expected.insert(name);
        }
        // The snapshots that were there before must remain, so the expected set is the old names
        // with at most one new name.
        if (!cases[i].added.empty()) expected.insert("controller-pak-1.mpk.preserved-" + cases[i].added);
        { ControllerPakStore store(folder()); }
        std::set<std::string> snapshots;
        for (const std::string& name : entries(folder())) {
            // The start also creates files for the other ports, so only names with the prefix of
            // the first image are compared.
            if (name.rfind("controller-pak-1.mpk.preserved-", 0) == 0) snapshots.insert(name);
        }
        EXPECT_EQ(snapshots, expected);
        if (!cases[i].added.empty()) {
            EXPECT_EQ(read_image(fs::path(image(0).string() + ".preserved-" + cases[i].added)), cases[i].image);
        }
        EXPECT_EQ(read_image(image(0)), cases[i].image);
    }
}

TEST_F(ControllerPak, WrongSizedImagesStopTheStart) {
    fs::create_directories(folder());
    // One byte too few and one too many. The file must stay as it is, since it may hold saves that
    // the store can't interpret.
    for (const std::size_t size : {32767u, 32769u}) {
        write_file(image(1), Bytes(size, 0xAB));
        expect_failure([&] { ControllerPakStore store(folder()); },
                       "Controller Pak image must be exactly 32768 bytes; original preserved: " + image(1).string());
        EXPECT_EQ(read_file(image(1)), Bytes(size, 0xAB));
    }
    fs::remove(image(1));
    // A directory under the image's name must be refused by its type, before its size matters.
    fs::create_directory(image(1));
    expect_failure([&] { ControllerPakStore store(folder()); }, "Controller Pak storage target is not a regular file");
    fs::remove(image(1));
    ControllerPakStore store(folder());  // the failed starts left nothing locked
}

TEST_F(ControllerPak, OneStorePerFolder) {
    ControllerPakStore store(folder());
    const std::string message = "Controller Pak storage is locked by another process";
    // The lock also holds within one process: a second store on the same folder is refused here
    // before the child process tries it.
    expect_failure([&] { ControllerPakStore second(folder()); }, message);
    const auto child = test_support::run_in_child([&] {
        // The child prints the message because a failed expectation inside it would not reach the
        // parent's test results.
        std::fputs(failure_text([&] { ControllerPakStore other(folder()); }).c_str(), stdout);
    });
    EXPECT_EQ(child.stdout_text, message);
}

TEST_F(ControllerPak, AccessoriesAndStatus) {
    ControllerPakStore store(folder());
    ControllerPakBlock block{};
    // No port has an accessory at first. A port number out of range gives an error code here,
    // while set_accessory, accessory and image_path throw.
    EXPECT_EQ(store.status(0), code::no_pak);
    EXPECT_EQ(store.status(4), code::invalid_argument);
    EXPECT_EQ(store.read_block(0, 0, block), code::no_pak);
    store.set_accessory(0, PakAccessory::controller);
    store.set_accessory(3, PakAccessory::rumble);
    // One bit for each port: ports 0 and 3 give 1 + 8 = 9. A rumble accessory counts as plugged,
    // although reads and writes on it answer wrong_device.
    EXPECT_EQ(store.plugged_mask(), 0b1001u);
    EXPECT_EQ(store.status(0), code::success);
    EXPECT_EQ(store.status(3), code::success);
    EXPECT_EQ(store.read_block(3, 0, block), code::wrong_device);
    EXPECT_EQ(store.write_block(3, 0, block, false), code::wrong_device);
    EXPECT_EQ(store.begin_file_write(3), code::wrong_device);

    // Taking the pak out and putting it back is what raises new_pak; the first insertion above
    // gave plain success.
    store.set_accessory(0, PakAccessory::rumble);
    store.set_accessory(0, PakAccessory::controller);
    EXPECT_EQ(store.status(0), code::new_pak);  // reported exactly once
    EXPECT_EQ(store.status(0), code::success);
    EXPECT_EQ(store.accessory(0), PakAccessory::controller);
    EXPECT_THROW(store.set_accessory(4, PakAccessory::none), std::out_of_range);
    EXPECT_THROW(store.accessory(4), std::out_of_range);
    EXPECT_THROW(store.image_path(4), std::out_of_range);
    EXPECT_EQ(store.image_path(3), image(3));
}

TEST_F(ControllerPak, BlockWrites) {
    ControllerPakStore store(folder());
    store.set_accessory(1, PakAccessory::controller);
    const ControllerPakImage formatted = read_image(image(1));
    const fs::path backup(image(1).string() + ".bak");

    struct Case {
        std::uint16_t block;
        std::uint8_t fill;
        bool force;
        int expected;
        bool changes;
    };
    // The rows share one store, and expected grows with each change, so their order matters. The
    // unforced write to block 3 has to come first, while no .bak exists, to show that its success
    // wrote nothing.
    const Case cases[] = {
        {3, 0x11, false, code::success, false},          // id area needs force
        {1024, 0x00, false, code::success, false},       // bank 0 selected
        {1024, 0x01, false, code::wrong_device, false},  // other banks do not exist
        {1025, 0x11, false, code::invalid_argument, false},
        {0, 0x00, false, code::success, false},  // same bytes: nothing written
        {3, 0x22, true, code::success, true},
        {1023, 0x33, false, code::success, true},
    };
    ControllerPakImage expected = formatted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(store.write_block(1, c.block, filled_block(c.fill), c.force), c.expected);
        if (c.changes) {
            const ControllerPakImage before = expected;
            // The last row covers the end of the image: 1023 * 32 + 32 = 32768.
            std::fill_n(expected.begin() + c.block * 32, 32, c.fill);
            // The backup is always one write behind: after the last row it holds the forced write
            // to block 3 but not the one to block 1023.
            EXPECT_EQ(read_image(backup), before);
        } else if (c.block == 3) {
            EXPECT_FALSE(fs::exists(backup));
        }
        EXPECT_EQ(read_image(image(1)), expected);
        ControllerPakBlock out{};
        if (c.block < 1024) {
            ASSERT_EQ(store.read_block(1, c.block, out), code::success);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin() + c.block * 32));
        }
    }
    // A refused read must leave the caller's buffer alone, hence a fill that the image never
    // contains.
    ControllerPakBlock untouched = filled_block(0x5A);
    EXPECT_EQ(store.read_block(1, 1024, untouched), code::invalid_argument);
    EXPECT_EQ(untouched, filled_block(0x5A));
}

TEST_F(ControllerPak, ExternalEditsAreNeverOverwritten) {
    ControllerPakStore store(folder());
    store.set_accessory(0, PakAccessory::controller);
    const Bytes edited(32768, 0xEE);
    write_file(image(0), edited);
    // The check comes before the write, so the edited file keeps its bytes. Opening a transaction
    // is refused in the same way, with a message of its own.
    EXPECT_EQ(store.write_block(0, 50, filled_block(1), false), code::failure);
    EXPECT_EQ(store.last_error(), "Controller Pak image changed outside the locked process; write refused");
    EXPECT_EQ(store.begin_file_write(0), code::failure);
    EXPECT_EQ(store.last_error(), "Save image changed outside the locked process; write refused");
    EXPECT_EQ(read_file(image(0)), edited);
    ControllerPakBlock out{};
    ASSERT_EQ(store.read_block(0, 50, out), code::success);
    EXPECT_EQ(out, filled_block(0));  // memory still holds the loaded image
}

TEST_F(ControllerPak, TransactionsCommitAndRollBack) {
    ControllerPakStore store(folder());
    store.set_accessory(2, PakAccessory::controller);
    const ControllerPakImage before = read_image(image(2));
    const fs::path backup(image(2).string() + ".bak");

    ASSERT_EQ(store.begin_file_write(2), code::success);
    // A second begin fails without ending the first transaction, as the write that follows shows.
    EXPECT_EQ(store.begin_file_write(2), code::failure);
    ASSERT_EQ(store.write_block(2, 100, filled_block(9), false), code::success);
    ControllerPakBlock out{};
    ASSERT_EQ(store.read_block(2, 100, out), code::success);
    EXPECT_EQ(out, filled_block(9));                  // the owner sees its own writes
    EXPECT_EQ(read_image(image(2)), before);          // nothing on disk yet
    // Discarding is a success too. It restores the image in memory, and as the disk was never
    // touched there is no .bak.
    EXPECT_EQ(store.finish_file_write(2, false), code::success);
    ASSERT_EQ(store.read_block(2, 100, out), code::success);
    EXPECT_EQ(out, filled_block(0));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(store.finish_file_write(2, true), code::invalid_argument);  // none open

    ASSERT_EQ(store.begin_file_write(2), code::success);
    // Sixty blocks in one transaction make one replacement of the file, so the backup is the image
    // from before all of them and not from before the last block.
    for (std::uint16_t block = 200; block < 260; ++block) {
        ASSERT_EQ(store.write_block(2, block, filled_block(static_cast<std::uint8_t>(block)), false), code::success);
    }
    EXPECT_EQ(store.finish_file_write(2, true), code::success);
    EXPECT_EQ(read_image(backup), before);
    const ControllerPakImage after = read_image(image(2));
    // 259 doesn't fit in a byte, so the block was filled with 259 - 256 = 3.
    EXPECT_EQ(after[259 * 32], static_cast<std::uint8_t>(259));
    EXPECT_EQ(store.last_error(), "");

    // A commit over an image edited meanwhile is refused and rolled back.
    ASSERT_EQ(store.begin_file_write(2), code::success);
    ASSERT_EQ(store.write_block(2, 300, filled_block(3), false), code::success);
    // The edit comes after begin has accepted the file, so only the check at commit can notice it.
    write_file(image(2), Bytes(32768, 0x44));
    EXPECT_EQ(store.finish_file_write(2, true), code::failure);
    EXPECT_EQ(store.last_error(), "Save image changed outside the locked process; commit refused");
    ASSERT_EQ(store.read_block(2, 300, out), code::success);
    // After the refusal memory shows the block as it was before the transaction, not the 3 written
    // inside it.
    EXPECT_EQ(out, filled_block(0));
}

TEST_F(ControllerPak, OtherThreadsWaitOutATransaction) {
    ControllerPakStore store(folder());
    store.set_accessory(0, PakAccessory::controller);
    store.set_accessory(1, PakAccessory::controller);
    ASSERT_EQ(store.begin_file_write(0), code::success);
    // A transaction belongs to the thread that began it and covers one port. Calls from another
    // thread on port 0 return a failure and don't block: the owner joins this thread before it
    // finishes, so waiting for the end would hang the test. Port 1 stays usable.
    std::thread other([&] {
        ControllerPakBlock out{};
        EXPECT_EQ(store.read_block(0, 0, out), code::failure);
        EXPECT_EQ(store.write_block(0, 40, filled_block(1), false), code::failure);
        EXPECT_EQ(store.finish_file_write(0, true), code::failure);
        EXPECT_EQ(store.read_block(1, 0, out), code::success);
        EXPECT_EQ(store.write_block(1, 40, filled_block(1), false), code::success);
    });
    other.join();
    EXPECT_EQ(store.finish_file_write(0, true), code::success);  // still open for its owner
}

// An image that took its name although the folder could not be flushed
// after it: the write reports the failure, but the store keeps the image on
// disk as its own, so the write repeated is not refused as an outside change.
TEST_F(ControllerPak, AnImageThatLandedStaysTheStoresWhenTheFolderCannotBeFlushed) {
    ControllerPakStore store(folder());
    store.set_accessory(0, PakAccessory::controller);
    {
        test_support::FolderLostAfterRename lost(folder(), folder_ / "moved", "controller-pak-1.mpk");
        EXPECT_EQ(store.write_block(0, 10, filled_block(7), false), code::failure);
    }
    // The folder has to be back under its own name before the image can be read or written again.
    fs::rename(folder_ / "moved", folder());
    EXPECT_EQ(store.last_error(), "Cannot open Controller Pak directory for synchronization");
    // Although the write reported failure, the new bytes are in the file, and the read below finds
    // the same bytes in memory.
    EXPECT_EQ(read_image(image(0))[10 * 32], 7);
    ControllerPakBlock out{};
    ASSERT_EQ(store.read_block(0, 10, out), code::success);
    EXPECT_EQ(out, filled_block(7));
    EXPECT_EQ(store.write_block(0, 10, filled_block(7), false), code::success) << store.last_error();
    // This block really changes, so the write has to pass the comparison with the file on disk.
    EXPECT_EQ(store.write_block(0, 11, filled_block(8), false), code::success) << store.last_error();
    EXPECT_EQ(read_image(image(0))[11 * 32], 8);
}

TEST_F(ControllerPak, KilledWritersNeverLeaveTornImages) {
    { ControllerPakStore store(folder()); }
    const ControllerPakImage formatted = read_image(image(0));
    // Each transaction fills all 1024 blocks with one value, so a whole image is either the
    // formatted one or a single repeated byte. A mix of values would mean that a write was cut in
    // the middle.
    const auto whole = [&](const ControllerPakImage& image) {
        return image == formatted || std::all_of(image.begin(), image.end(), [&](std::uint8_t b) { return b == image[0]; });
    };
    for (int round = 0; round < 8; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The child can take the lock because the parent's store was closed before the fork.
            ControllerPakStore store(folder());
            store.set_accessory(0, PakAccessory::controller);
            for (std::uint8_t value = 1;; ++value) {
                // The child leaves with _exit so that it doesn't run the parent's test cleanup;
                // the codes 2 and 3 tell which call failed.
                if (store.begin_file_write(0) != code::success) ::_exit(2);
                // Force is needed because the fill also covers the id area, which is otherwise
                // left unchanged and would make the image look mixed.
                for (std::uint16_t block = 0; block < 1024; ++block) store.write_block(0, block, filled_block(value), true);
                if (store.finish_file_write(0, true) != code::success) ::_exit(3);
            }
        }
        // The delay grows from 20 to 69 ms over the eight rounds, so the kill falls at different
        // points of the writer's work.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A writer that ended by itself would leave a whole image without having been interrupted,
        // and the round would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
        EXPECT_TRUE(whole(read_image(image(0)))) << "round " << round;
        const fs::path backup(image(0).string() + ".bak");
        // A writer killed before its first commit may leave no backup, so its absence is no
        // failure.
        if (fs::exists(backup)) {
            EXPECT_TRUE(whole(read_image(backup))) << "round " << round;
        }
    }
}

}  // namespace
