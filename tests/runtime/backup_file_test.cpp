#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <thread>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/backup_file.hpp"
#include "runtime/file_helpers.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/without_hard_links.hpp"

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

namespace {

bool save(const fs::path& path, const std::string& text) {
    auto out = runtime::open_output_file_with_backup(path, std::ios::binary);
    if (!out.good()) return false;
    out << text;
    out.close();
    return runtime::finalize_output_file_with_backup(path);
}

std::string read_stream(std::ifstream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

TEST(BackupFile, FirstAndSecondSave) {
    test_support::TempDir dir;
    const fs::path p = dir / "save.bin";

    ASSERT_TRUE(save(p, "one"));
    EXPECT_EQ(read_text(p), "one");
    EXPECT_FALSE(fs::exists(dir / "save.bin.bak"));  // nothing to keep yet
    EXPECT_FALSE(fs::exists(dir / "save.bin.temp"));

    ASSERT_TRUE(save(p, "two"));
    EXPECT_EQ(read_text(p), "two");
    EXPECT_EQ(read_text(dir / "save.bin.bak"), "one");
    EXPECT_FALSE(fs::exists(dir / "save.bin.temp"));
}

TEST(BackupFile, InterruptedWriteLeavesTheOldFileAndIsOverwrittenNextTime) {
    test_support::TempDir dir;
    const fs::path p = dir / "mods.json";
    ASSERT_TRUE(save(p, "good"));

    // A crash after part of the new content was written, before finalising.
    {
        auto out = runtime::open_output_file_with_backup(p);
        out << "half-writ";
    }
    EXPECT_EQ(read_text(p), "good");
    auto in = runtime::open_input_file_with_backup(p);
    EXPECT_EQ(read_stream(in), "good");

    ASSERT_TRUE(save(p, "new"));
    EXPECT_EQ(read_text(p), "new");
    EXPECT_EQ(read_text(dir / "mods.json.bak"), "good");
}

TEST(BackupFile, ReaderFallsBackToTheBackupOnlyWhenTheFileCannotBeOpened) {
    test_support::TempDir dir;
    const fs::path p = dir / "config.json";
    ASSERT_TRUE(save(p, "first"));
    ASSERT_TRUE(save(p, "second"));

    auto main = runtime::open_input_file_with_backup(p);
    EXPECT_EQ(read_stream(main), "second");
    auto backup = runtime::open_input_backup_file(p);
    EXPECT_EQ(read_stream(backup), "first");

    fs::remove(p);
    auto fallback = runtime::open_input_file_with_backup(p);
    ASSERT_TRUE(fallback.is_open());
    EXPECT_EQ(read_stream(fallback), "first");

    fs::remove(dir / "config.json.bak");
    EXPECT_FALSE(runtime::open_input_file_with_backup(p).is_open());
}

TEST(BackupFile, UnreadableMainFileOpensTheBackup) {
    test_support::TempDir dir;
    const fs::path p = dir / "config.json";
    ASSERT_TRUE(save(p, "first"));
    ASSERT_TRUE(save(p, "second"));
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(p, fs::perms::none);
    fs::permissions(dir / "config.json.bak", fs::perms::owner_read | fs::perms::others_read);
    // Permissions do not stop root: read as an unprivileged user in a child.
    auto result = test_support::run_in_child([&] {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            std::_Exit(3);
        auto in = runtime::open_input_file_with_backup(p);
        std::fputs(read_stream(in).c_str(), stdout);
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text, "first");
}

// Each copy of the protocol puts a whole new file in place: files linked to
// the previous P and ".bak" keep their bytes, and only P and its ".bak" remain.
TEST(BackupFile, EveryCopyIsPutInPlaceWhole) {
    test_support::TempDir dir;
    const fs::path p = dir / "save.bin";
    ASSERT_TRUE(runtime::write_file_with_backup(p, "one"));
    ASSERT_TRUE(runtime::write_file_with_backup(p, "two"));
    fs::create_hard_link(p, dir / "p-link");
    fs::create_hard_link(dir / "save.bin.bak", dir / "bak-link");

    ASSERT_TRUE(runtime::write_file_with_backup(p, "three"));
    EXPECT_EQ(read_text(p), "three");
    EXPECT_EQ(read_text(dir / "save.bin.bak"), "two");
    EXPECT_EQ(read_text(dir / "p-link"), "two");
    EXPECT_EQ(read_text(dir / "bak-link"), "one");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bak-link", "p-link", "save.bin", "save.bin.bak"}));
}

// A save file that is a symbolic link into another folder is written there:
// the link stays, the file it leads to gets the new bytes, and the protocol's
// ".temp" and ".bak" lie beside that file, where the reader finds them.
TEST(BackupFile, ALinkedFileIsWrittenWhereTheLinkLeads) {
    test_support::TempDir dir;
    fs::create_directory(dir / "elsewhere");
    const fs::path real = dir / "elsewhere" / "game.bin";
    write_text(real, "one");
    const fs::path p = dir / "game.bin";
    fs::create_symlink("elsewhere/game.bin", p);

    ASSERT_TRUE(save(p, "two"));
    ASSERT_TRUE(runtime::write_file_with_backup(p, "three"));
    EXPECT_TRUE(fs::is_symlink(p));
    EXPECT_EQ(read_text(real), "three");
    EXPECT_EQ(read_text(dir / "elsewhere" / "game.bin.bak"), "two");
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(dir.path())) {
        names.push_back(item.path().lexically_relative(dir.path()).string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"elsewhere", "elsewhere/game.bin", "elsewhere/game.bin.bak",
                                                "game.bin"}));
    fs::remove(real);
    auto in = runtime::open_input_file_with_backup(p);
    EXPECT_EQ(read_stream(in), "two") << "the backup beside the file the link leads to";
}

// A written file keeps the permission bits of the file it replaces; a new
// one gets 0666 less the file-creation mask (here 027).
TEST(BackupFile, AWrittenFileKeepsItsPermissions) {
    test_support::TempDir dir;
    const fs::path p = dir / "save.bin";
    const mode_t mask = ::umask(027);
    const bool first = runtime::write_file_with_backup(p, "one");
    const auto bits = [](const fs::path& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mode & 07777;
    };
    const unsigned created = bits(p);
    ::chmod(p.c_str(), 0604);
    const bool second = runtime::write_file_with_backup(p, "two");
    ::umask(mask);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(created, 0640u);
    EXPECT_EQ(bits(p), 0604u);
    EXPECT_EQ(read_text(p), "two");
}

// Writers killed mid-write leave temporary files beside the save file; each
// next write removes what the one before left, so they never pile up, and
// after a last write only the file and its backup remain.
TEST(BackupFile, KilledWritersLeaveNoTemporariesBehind) {
    test_support::TempDir dir;
    const fs::path p = dir / "save.bin";
    const std::string bytes(64 * 1024, 's');
    std::size_t most = 0;
    ASSERT_TRUE(runtime::write_file_with_backup(p, "first"));
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                if (!runtime::write_file_with_backup(p, bytes)) std::_Exit(3);
            }
        }
        // Varied moments over a few writes, each with its flushes.
        std::this_thread::sleep_for(std::chrono::microseconds(4000 + 2003 * (round % 16)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        // The backup and the file are each put in place through a temporary
        // of their own: each may have one left by the killed copy, no more.
        std::size_t of_file = 0, of_backup = 0;
        for (const auto& item : fs::directory_iterator(dir.path())) {
            const std::string name = item.path().filename().string();
            if (name.rfind("save.bin.tmp-", 0) == 0) ++of_file;
            if (name.rfind("save.bin.bak.tmp-", 0) == 0) ++of_backup;
        }
        EXPECT_LE(of_file, 1u) << "round " << round;
        EXPECT_LE(of_backup, 1u) << "round " << round;
        most = std::max<std::size_t>(most, std::distance(fs::directory_iterator(dir.path()), {}));
    }
    // The file, its ".bak" and ".temp", and at most one temporary of each of
    // the two files put in place.
    EXPECT_LE(most, 5u);
    ASSERT_TRUE(runtime::write_file_with_backup(p, "last"));
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"save.bin", "save.bin.bak"}));
}

// The folder cannot be flushed after the new file took its name (here it
// vanished): the file landed, so the write says so, with a warning.
TEST(BackupFile, AWriteThatLandedIsReportedAsLandedWhenTheFolderCannotBeFlushed) {
    test_support::TempDir dir;
    fs::create_directory(dir / "data");
    testing::internal::CaptureStderr();
    bool written = false;
    {
        test_support::FolderLostAfterRename lost(dir / "data", dir / "moved");
        const std::uint8_t bytes[] = {1, 2, 3};
        written = runtime::write_file(dir / "data" / "save.bin", bytes);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(written);
    EXPECT_EQ(fs::file_size(dir / "moved" / "save.bin"), 3u);
    EXPECT_NE(err.find("[WARN] "), std::string::npos) << err;
    EXPECT_NE(err.find("save.bin"), std::string::npos) << err;
}

TEST(BackupFile, AFailedWholeWriteKeepsTheOldFile) {
    test_support::TempDir dir;
    const fs::path p = dir / "config.json";
    ASSERT_TRUE(runtime::write_file_with_backup(p, "old"));
    fs::create_directory(dir / "config.json.bak");
    EXPECT_FALSE(runtime::write_file_with_backup(p, "new"));
    EXPECT_EQ(read_text(p), "old");
    EXPECT_FALSE(runtime::write_file_with_backup(dir / "missing" / "x.json", "new"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(BackupFile, FailedFinaliseKeepsTheOldFile) {
    test_support::TempDir dir;
    const fs::path p = dir / "save.bin";
    ASSERT_TRUE(save(p, "old"));

    // The backup cannot be written: nothing changes and the new file waits.
    fs::create_directory(dir / "save.bin.bak");
    EXPECT_FALSE(save(p, "new"));
    EXPECT_EQ(read_text(p), "old");
    EXPECT_EQ(read_text(dir / "save.bin.temp"), "new");

    // Nothing was written: finalising without a temporary file fails.
    fs::remove(dir / "save.bin.bak");
    fs::remove(dir / "save.bin.temp");
    EXPECT_FALSE(runtime::finalize_output_file_with_backup(p));
    EXPECT_EQ(read_text(p), "old");

    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(runtime::open_output_file_with_backup(dir / "missing" / "x.json").good());
}

}  // namespace
