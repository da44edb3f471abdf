/*
 * Checks how image bytes get to disk: published under the final name, with a differing earlier
 * file kept as a numbered backup, and with importers in several processes taking turns on a lock
 * file. The ensure functions may move an old file aside, while the exclusive ones refuse to touch
 * it. The bytes forms take content of any size and so serve for small test data, and the rom forms
 * check the image first. Many tests end by listing the data folder, since a forgotten temporary
 * file would show up there. Lock waits and the file-size limit are tried in child processes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/durable_file.hpp"
#include "base/sha256.hpp"
#include "kesvara/pal_revision.hpp"
#include "kesvara/rom_image.hpp"
#include "rom_image_internal.hpp"
#include "storage_test_support.hpp"
#include "support/process.hpp"
#include "support/without_hard_links.hpp"

namespace {

using namespace storage_test;
namespace detail = kesvara::rom_detail;

const std::string stored_name = "kesvara-pal-en-de.z64";
const std::string symlink_message = "ROM output paths must not contain symlinks";

class RomStorage : public ::testing::Test {
protected:
    // Not created by the fixture: some tests check that an import makes the folder, others that a
    // refused one does not.
    fs::path data() const { return folder_ / "data"; }
    fs::path target() const { return data() / stored_name; }
    // Appends to the full file name and does not replace the extension: ".import-lock" gives
    // kesvara-pal-en-de.z64.import-lock.
    fs::path with_suffix(const std::string& suffix) const { return fs::path(target().string() + suffix); }

    TempFolder folder_;
    const Bytes first_ = {1, 2, 3, 4, 5};
    const Bytes second_ = {9, 8, 7};
};

TEST_F(RomStorage, FirstImportCreatesFolderLockAndFileOnly) {
    detail::ensure_bytes_storage(target(), first_);
    EXPECT_EQ(read_file(target()), first_);
    // The empty lock file stays behind after an import; it is part of the expected result and not
    // a leftover.
    EXPECT_EQ(entries(data()), (std::set<std::string>{stored_name, stored_name + ".import-lock"}));
    // The mask 0077 covers the permissions of group and others, so the stored image belongs to its
    // owner alone.
    EXPECT_EQ(permissions(target()) & 0077, 0u);
    EXPECT_EQ(fs::file_size(with_suffix(".import-lock")), 0u);
}

TEST_F(RomStorage, SameBytesCreateNothing) {
    fs::create_directories(data());
    // Written directly and not through an import, so there is no lock file yet, and one found
    // afterwards would have been made by the call under test.
    write_file(target(), first_);
    struct stat before {};
    ::stat(target().c_str(), &before);
    detail::ensure_bytes_storage(target(), first_);
    struct stat after {};
    ::stat(target().c_str(), &after);
    EXPECT_EQ(entries(data()), std::set<std::string>{stored_name});  // not even the lock file
    // The same inode number means the file was left in place. A new file renamed over it would
    // normally have another one, even with equal bytes.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(RomStorage, DifferingFilesAreKeptAsNumberedBackups) {
    const Bytes third = {42};
    const Bytes fourth = {43, 44};
    detail::ensure_bytes_storage(target(), first_);
    detail::ensure_bytes_storage(target(), second_);
    detail::ensure_bytes_storage(target(), third);
    detail::ensure_bytes_storage(target(), fourth);
    EXPECT_EQ(read_file(target()), fourth);
    EXPECT_EQ(read_file(with_suffix(".invalid-backup")), first_);
    EXPECT_EQ(read_file(with_suffix(".1.invalid-backup")), second_);
    EXPECT_EQ(read_file(with_suffix(".2.invalid-backup")), third);
    // The first backup has no number and later ones count from 1. Four imports therefore leave
    // three backups, the current image and the lock file.
    EXPECT_EQ(entries(data()).size(), 5u);  // no temporary file left
}

// The data folder may be reached through links (a home folder often is one):
// a folder that is a link, and a folder below one, both store the image.
TEST_F(RomStorage, ADataFolderReachedThroughALinkIsUsed) {
    fs::create_directories(folder_ / "real" / "inner");
    fs::create_directory_symlink(folder_ / "real", folder_ / "link");
    // A link is accepted on the way to the file, but not as the file itself; PathRefusals covers
    // that case.
    detail::ensure_bytes_storage(folder_ / "link" / stored_name, first_);
    detail::ensure_bytes_storage(folder_ / "link" / "inner" / stored_name, first_);
    detail::write_bytes_exclusive(folder_ / "link" / "new.z64", first_);
    EXPECT_EQ(read_file(folder_ / "real" / stored_name), first_);
    EXPECT_EQ(read_file(folder_ / "real" / "inner" / stored_name), first_);
    EXPECT_EQ(read_file(folder_ / "real" / "new.z64"), first_);
    EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
}

// Where the file system has no hard links (FAT, exFAT), and where it has no
// rename that refuses to replace either (FUSE mounts), the import still
// publishes without overwriting and keeps differing files as backups.
TEST_F(RomStorage, ImportsWithoutHardLinks) {
    for (const bool rename_noreplace : {true, false}) {
        SCOPED_TRACE(rename_noreplace ? "no hard links" : "no hard links, no non-replacing rename");
        fs::remove_all(data());
        // Lives for one pass of the loop, so the restrictions of the first pass are gone before
        // the second sets its own.
        test_support::WithoutHardLinks model(true, nullptr, rename_noreplace);
        detail::ensure_bytes_storage(target(), first_);
        detail::ensure_bytes_storage(target(), second_);
        // Brings back the first bytes as a third import. The older backup with the same content is
        // neither reused nor replaced: second_ goes to number 1, and with the image and the lock
        // file that makes four entries.
        detail::ensure_bytes_storage(target(), first_);
        EXPECT_EQ(read_file(target()), first_);
        EXPECT_EQ(read_file(with_suffix(".invalid-backup")), first_);
        EXPECT_EQ(read_file(with_suffix(".1.invalid-backup")), second_);
        EXPECT_EQ(entries(data()).size(), 4u) << "no temporary file, no mark";
        expect_failure([&] { detail::write_bytes_exclusive(target(), second_); },
                       "ROM destination already exists; refusing to overwrite it");
        EXPECT_EQ(read_file(target()), first_);
    }
}

// A stored file that a crash left half-written under its own name (where it
// is written so, without hard links) is moved aside by the next import.
TEST_F(RomStorage, AHalfWrittenStoredFileIsSetAsideByTheNextImport) {
    fs::create_directories(data());
    write_file(target(), Bytes{1, 2});
    // This mark beside the image says that writing it was not finished. Without it the two bytes
    // would be an ordinary differing file and go to .invalid-backup; with it they go to
    // .unfinished-0, and the mark is removed.
    write_file(with_suffix(".writing"), Bytes{});
    detail::ensure_bytes_storage(target(), first_);
    EXPECT_EQ(read_file(target()), first_);
    EXPECT_EQ(read_file(with_suffix(".unfinished-0")), (Bytes{1, 2}));
    EXPECT_EQ(entries(data()), (std::set<std::string>{stored_name, stored_name + ".import-lock",
                                                      stored_name + ".unfinished-0"}));
}

TEST_F(RomStorage, PathRefusals) {
    fs::create_directories(data());
    fs::create_directory(target());
    expect_failure([&] { detail::ensure_bytes_storage(target(), first_); }, "ROM storage must be a regular file");
    fs::remove(target());

    // The link points to nothing, so the check has to look at the link itself; following it would
    // find no file and take the name for free.
    fs::create_symlink(folder_ / "elsewhere.z64", target());
    expect_failure([&] { detail::ensure_bytes_storage(target(), first_); }, symlink_message);
    fs::remove(target());

    // An empty path and a path ending in a slash both have no file name part.
    for (const fs::path& destination : {fs::path(), data() / ""}) {
        expect_failure([&] { detail::ensure_bytes_storage(destination, first_); }, "ROM destination must name a file");
        expect_failure([&] { detail::write_bytes_exclusive(destination, first_); },
                       "ROM destination must name a file");
    }
}

TEST_F(RomStorage, LockNameThatIsALinkIsRefused) {
    fs::create_directories(data());
    fs::create_symlink(folder_ / "lock-target", with_suffix(".import-lock"));
    const std::string text = failure_text([&] { detail::ensure_bytes_storage(target(), first_); });
    // Compares the beginning alone, because the reason from the system follows it.
    EXPECT_EQ(text.rfind("Cannot lock ROM storage: ", 0), 0u) << text;
    EXPECT_FALSE(fs::exists(target()));
    // Opening the lock through the link would have created this file, so its absence shows that
    // the link was not followed.
    EXPECT_FALSE(fs::exists(folder_ / "lock-target"));
}

TEST_F(RomStorage, ExclusiveWriteNeverOverwrites) {
    fs::create_directories(data());
    write_file(target(), first_);
    expect_failure([&] { detail::write_bytes_exclusive(target(), second_); },
                   "ROM destination already exists; refusing to overwrite it");
    EXPECT_EQ(read_file(target()), first_);
    // The refused write leaves no temporary file and, unlike an import, no lock file.
    EXPECT_EQ(entries(data()), std::set<std::string>{stored_name});

    const fs::path fresh = folder_ / "new" / "deeper" / "game.z64";
    // Neither of the two parent folders exists yet; the write has to create both.
    detail::write_bytes_exclusive(fresh, second_);
    EXPECT_EQ(read_file(fresh), second_);
    EXPECT_EQ(entries(fresh.parent_path()), std::set<std::string>{"game.z64"});
}

TEST_F(RomStorage, ImageCheckComesBeforeTheDisk) {
    const Bytes image = synthetic_image(3);
    const std::string digest = base::sha256_hex(image);
    expect_failure([&] { kesvara::ensure_rom_storage(target(), first_); },
                   "Unsupported ROM size: expected exactly 16 MiB");
    expect_failure([&] { kesvara::write_rom_exclusive(target(), first_); },
                   "Unsupported ROM size: expected exactly 16 MiB");
    // The build's own digest (or, in a build without one, the lack of it)
    // refuses a synthetic image.
    expect_failure([&] { kesvara::ensure_rom_storage(target(), image); },
                   kesvara::pal_revision.sha256.empty()
                       ? "This build carries no digest of the supported game image.\n"
                         "See \"Building with a game profile\" in the README."
                       : "Unsupported or corrupted KESVARA ROM: SHA-256 does not match Europe revision 0 "
                         "(English/German); English release");
    // Three refusals have passed by now and the data folder still does not exist, so the image is
    // checked before any folder or lock file is made.
    EXPECT_FALSE(fs::exists(data()));

    // The internal form takes the digest as an argument, which lets a synthetic image through the
    // same check.
    detail::ensure_rom_storage(target(), image, digest);
    EXPECT_TRUE(read_file(target()) == image);
    // Equal bytes are no excuse here: an import would quietly do nothing, but the exclusive write
    // refuses any existing file.
    expect_failure([&] { detail::write_rom_exclusive(target(), image, digest); },
                   "ROM destination already exists; refusing to overwrite it");
    detail::write_rom_exclusive(data() / "copy.z64", image, digest);
    EXPECT_TRUE(read_file(data() / "copy.z64") == image);
}

TEST_F(RomStorage, FullDiskAfterTheBackupLeavesTheOldBytesAside) {
    fs::create_directories(data());
    write_file(with_suffix(".invalid-backup"), Bytes{0});  // the next backup gets the number 1
    write_file(target(), first_);
    const Bytes large(64 * 1024, 0x5A);
    // Done in a child because the size limit holds for the whole process, and an ordinary process
    // cannot raise the hard limit again once it is lowered.
    const auto child = test_support::run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 4096 bytes fails with an error and does not kill the
        // process. The new image has 64 KiB and must hit the limit.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child cannot hand its exception to the parent, so it prints the message, and the
        // parent compares the text.
        std::fputs(failure_text([&] { detail::ensure_bytes_storage(target(), large); }).c_str(), stdout);
    });
    ASSERT_EQ(child.exit_status, 0);
    const fs::path backup = with_suffix(".1.invalid-backup");
    EXPECT_EQ(child.stdout_text.rfind("Previous ROM preserved in " + backup.string() +
                                          "; replacement failed: Cannot write ROM file: ",
                                      0),
              0u)
        << child.stdout_text;
    // The old file was moved away before the new one was written, so after the failure the name is
    // free. The old bytes survive in the backup that the message names.
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(read_file(backup), first_);
    EXPECT_EQ(entries(data()), (std::set<std::string>{stored_name + ".invalid-backup", stored_name + ".1.invalid-backup",
                                                      stored_name + ".import-lock"}));
    // The next start imports again into the empty name.
    detail::ensure_bytes_storage(target(), large);
    EXPECT_EQ(read_file(target()), large);
}

// Records each piece the image code writes, then writes it for real.
struct Piece {
    // Pieces are compared by address and not by content, so a match proves that the bytes were
    // written straight from the caller's memory without a copy.
    const std::uint8_t* data;
    std::size_t size;
    bool operator==(const Piece&) const = default;
};
// Global because record_piece is a plain function with no object to keep its results in.
std::vector<Piece> recorded_pieces;
bool record_piece(int fd, const void* data, std::size_t size) {
    recorded_pieces.push_back({static_cast<const std::uint8_t*>(data), size});
    // Passes on the result of the real write, so the stored file is complete and a write error
    // still reaches the caller.
    return base::write_all(fd, data, size);
}

// Empties the list and installs record_piece for as long as the object lives, then puts the
// previous writer back, also when a test leaves early. Copying is ruled out because each copy
// would restore the writer again.
class PieceRecorder {
public:
    PieceRecorder() {
        recorded_pieces.clear();
        previous_ = detail::replace_piece_writer(&record_piece);
    }
    PieceRecorder(const PieceRecorder&) = delete;
    PieceRecorder& operator=(const PieceRecorder&) = delete;
    ~PieceRecorder() { detail::replace_piece_writer(previous_); }

private:
    detail::PieceWriter previous_;
};

TEST_F(RomStorage, StoredBytesGoOutInPiecesOfAtMostOneMebibyte) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    struct Case {
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // The last size, 2.5 MiB and 3 bytes, splits into two full pieces and one of 524288 + 3 =
    // 524291 bytes. For size 0 there is no write at all, yet the empty file must still appear.
    const Case cases[] = {
        {0, {}},
        {5, {5}},
        {mebibyte, {mebibyte}},
        {mebibyte + 1, {mebibyte, 1}},
        {2 * mebibyte + mebibyte / 2 + 3, {mebibyte, mebibyte, mebibyte / 2 + 3}},
    };
    for (const Case& c : cases) {
        // Starts each size with no folder, so every pass is a first import and no backup is made.
        fs::remove_all(data());
        const Bytes bytes = synthetic_image(static_cast<std::uint32_t>(c.size), c.size);
        std::vector<Piece> expected;
        std::size_t offset = 0;
        for (const std::size_t size : c.pieces) {
            expected.push_back({bytes.data() + offset, size});  // straight from the caller's bytes, in order
            offset += size;
        }
        PieceRecorder recorder;
        detail::ensure_bytes_storage(target(), bytes);
        EXPECT_EQ(recorded_pieces, expected) << "size " << c.size;
        EXPECT_TRUE(read_file(target()) == bytes) << "size " << c.size;
    }

    // The production path writes the 16 MiB image as sixteen such pieces.
    const Bytes image = synthetic_image(11);
    PieceRecorder recorder;
    detail::write_rom_exclusive(data() / "copy.z64", image, base::sha256_hex(image));
    // Stops the test on a wrong count, since the loop below indexes up to piece 15.
    ASSERT_EQ(recorded_pieces.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(recorded_pieces[i], (Piece{image.data() + i * mebibyte, mebibyte}));
    EXPECT_TRUE(read_file(data() / "copy.z64") == image);
}

// Forks a child that stores `bytes`; returns its pid. The child exits 0 on success.
pid_t store_in_child(const fs::path& target, const Bytes& bytes) {
    // The child must not return into the test body, where it would carry on as a second test run
    // over the same folder. It therefore leaves through _exit, which also skips the exit handlers
    // copied from the parent, and an exception becomes exit status 1.
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            detail::ensure_bytes_storage(target, bytes);
            ::_exit(0);
        } catch (...) {
            ::_exit(1);
        }
    }
    return pid;
}

// True while the process waits for a file lock, as /proc/locks lists it:
// "<n>: -> FLOCK  ADVISORY  WRITE <pid> ...".
bool waits_for_lock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, owner;
        fields >> number >> arrow >> kind >> mode >> access >> owner;
        // A lock that is held has no arrow in its line, so its fields shift by one and the second
        // is the lock kind. Checking for the arrow thus leaves just the waiting processes.
        if (arrow == "->" && owner == std::to_string(pid)) return true;
    }
    return false;
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, so a crash cannot pass for status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RomStorage, ImportersInTwoProcessesTakeTurns) {
    for (const bool same : {true, false}) {
        fs::remove_all(data());
        fs::create_directories(data());
        const int lock = ::open(with_suffix(".import-lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(lock, 0);
        // Must happen before the fork, so that the child finds the lock taken. The child's import
        // opens the lock file anew, and flock treats that as a separate holder which has to wait.
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // this process plays the first importer
        const pid_t child = store_in_child(target(), same ? first_ : second_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls until the child is seen waiting, for at most ten seconds, so a child that never
        // takes the lock fails the test and does not hang it.
        while (!waits_for_lock(child) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(waits_for_lock(child));
        // With WNOHANG, 0 means the child is still running; it is not reaped, so wait_for can
        // collect it later.
        EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the second importer must wait for the lock";
        // The image appears while the child is already waiting. The child must therefore look at
        // the target again once it has the lock: equal bytes then leave nothing to do, and
        // differing ones are backed up before its own are stored.
        write_file(target(), first_);
        ::flock(lock, LOCK_UN);  // the child shares this descriptor, so closing alone would not release it
        ::close(lock);
        ASSERT_EQ(wait_for(child), 0);
        if (same) {
            EXPECT_EQ(entries(data()), (std::set<std::string>{stored_name, stored_name + ".import-lock"}));
            EXPECT_EQ(read_file(target()), first_);
        } else {
            EXPECT_EQ(read_file(target()), second_);
            EXPECT_EQ(read_file(with_suffix(".invalid-backup")), first_);
            EXPECT_EQ(entries(data()).size(), 3u);
        }
    }
}

TEST_F(RomStorage, ConcurrentImportsOfTheSameBytesWriteOnce) {
    const Bytes bytes(256 * 1024, 0x33);
    std::vector<pid_t> children;
    // The data folder does not exist yet, so the four children also compete to create it and the
    // lock file.
    for (int i = 0; i < 4; ++i) children.push_back(store_in_child(target(), bytes));
    for (const pid_t child : children) EXPECT_EQ(wait_for(child), 0);
    EXPECT_EQ(read_file(target()), bytes);
    // An importer that decided before it held the lock could move its neighbour's file aside, and
    // a backup would be listed here.
    EXPECT_EQ(entries(data()), (std::set<std::string>{stored_name, stored_name + ".import-lock"}));
}

}  // namespace
