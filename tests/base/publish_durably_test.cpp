// The port's durable publish of a file: a new name that is never replaced,
// also where the file system has no hard links or no non-replacing rename;
// files that are links, temporaries left by a crash, permission bits, and a
// folder that cannot be flushed after the file landed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/durable_file.hpp"
#include "support/temp_dir.hpp"
#include "support/without_hard_links.hpp"

namespace publish_durably_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

constexpr base::PublishMessages messages{"create", "synchronize", "publish", "open folder", "synchronize folder"};

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// The three ways a file system can give a new name: the system's calls
// (hard link), no hard link but a rename that does not replace (the kernel's
// FAT and exFAT), and neither (FAT and exFAT through FUSE).
enum class Names { system, no_link, neither };
constexpr Names all_names[] = {Names::system, Names::no_link, Names::neither};
const char* label(Names n) {
    return n == Names::system ? "system" : n == Names::no_link ? "no hard links" : "no hard links, no noreplace";
}
void model(std::optional<test_support::WithoutHardLinks>& calls, Names n) {
    if (n != Names::system) calls.emplace(true, nullptr, n == Names::no_link);
}

TEST(PublishDurably, ANewNameIsGivenOnceAndNeverReplaced) {
    for (const Names n : all_names) {
        SCOPED_TRACE(label(n));
        test_support::TempDir folder;
        std::optional<test_support::WithoutHardLinks> calls;
        model(calls, n);
        base::publish_durably(folder / "image.mpk", "first", false, messages);
        EXPECT_EQ(read_text(folder / "image.mpk"), "first");
        EXPECT_EQ(error_of([&] { base::publish_durably(folder / "image.mpk", "second", false, messages); }), "publish");
        EXPECT_EQ(read_text(folder / "image.mpk"), "first");
        EXPECT_EQ(names(folder.path()), std::vector<std::string>{"image.mpk"}) << "no temporary file, no mark";
    }
}

// A crash while the target is written under its own name leaves its mark;
// the next start moves such a file aside and drops marks of files that were
// never created. Other files and marks of other names stay.
TEST(PublishDurably, AHalfWrittenFileIsSetAsideByItsMark) {
    test_support::TempDir folder;
    write_text(folder / "pak-1.mpk", "half");
    write_text(folder / "pak-1.mpk.writing", "");
    write_text(folder / "pak-1.mpk.unfinished-0", "older");
    write_text(folder / "pak-2.mpk.writing", "");  // crashed before the file was created
    write_text(folder / "pak-3.mpk", "whole");
    write_text(folder / "other.json.writing", "");
    const std::vector<fs::path> moved = base::set_aside_unfinished(folder.path(), "pak-");
    EXPECT_EQ(moved, std::vector<fs::path>{folder / "pak-1.mpk.unfinished-1"});
    EXPECT_EQ(read_text(folder / "pak-1.mpk.unfinished-1"), "half");
    EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"other.json.writing", "pak-1.mpk.unfinished-0",
                                                              "pak-1.mpk.unfinished-1", "pak-3.mpk"}));
}

// A writer killed at any moment, on a file system with neither hard links
// nor a non-replacing rename: after the next start's set-aside, every file
// under a published name is whole.
void kill_new_name_writers(const fs::path& folder) {
    const std::string bytes(32768, 'p');
    int whole = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            test_support::WithoutHardLinks model(true, nullptr, false);
            for (unsigned n = 0;; ++n) {
                try {
                    base::publish_durably(folder / ("pak-" + std::to_string(round) + "-" + std::to_string(n)), bytes,
                                          false, messages);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "%s (%s)\n", error.what(), std::strerror(errno));
                    ::_exit(3);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 613 * (round % 16)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        base::set_aside_unfinished(folder, "pak-");
        const std::string written = "pak-" + std::to_string(round) + "-";
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(written)) continue;  // an earlier round's, checked then
            EXPECT_FALSE(name.ends_with(".writing")) << name;
            // Only the published names, not temporaries or files set aside.
            if (name.find_first_not_of("0123456789", written.size()) != std::string::npos) continue;
            EXPECT_EQ(read_text(entry.path()), bytes) << name;
            ++whole;
        }
    }
    EXPECT_GT(whole, 0);
}

TEST(PublishDurably, AKilledWriterLeavesOnlyWholeFilesUnderTheirNames) {
    test_support::TempDir folder;
    kill_new_name_writers(folder.path());
}

// A file that is a symbolic link is written where the link leads (through a
// chain of two links, one of them relative); the links stay links.
TEST(PublishDurably, ALinkedFileIsWrittenThrough) {
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replacing" : "new file");
        test_support::TempDir folder;
        fs::create_directories(folder / "elsewhere");
        if (replace) write_text(folder / "elsewhere" / "game.bin", "old");
        fs::create_symlink("elsewhere/game.bin", folder / "middle.bin");
        fs::create_symlink(folder / "middle.bin", folder / "game.bin");
        base::publish_durably(folder / "game.bin", "new", replace, messages, base::FileMode::keep_previous);
        EXPECT_TRUE(fs::is_symlink(folder / "game.bin"));
        EXPECT_TRUE(fs::is_symlink(folder / "middle.bin"));
        EXPECT_EQ(read_text(folder / "elsewhere" / "game.bin"), "new");
        EXPECT_EQ(names(folder / "elsewhere"), std::vector<std::string>{"game.bin"});
    }
}

// Writers killed mid-write leave temporary files; the next write of the same
// file removes them, but not another file's, nor one a live writer holds.
TEST(PublishDurably, TemporariesOfAKilledWriterGoWithTheNextWrite) {
    test_support::TempDir folder;
    const fs::path target = folder / "game.bin";
    const std::string bytes(64 * 1024, 's');
    write_text(target, "first");
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                try {
                    base::publish_durably(target, bytes, true, messages, base::FileMode::keep_previous);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        // Varied moments over a few writes, each with its flushes.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + 997 * (round % 16)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        // Each writer removed what the one before it left: at most its own.
        EXPECT_LE(names(folder.path()).size(), 2u) << "round " << round;
    }
    write_text(folder / "other.bin.tmp-1-2", "another file's");
    const fs::path held = folder / "game.bin.tmp-3-4";
    write_text(held, "a live writer's");
    const int live = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    base::publish_durably(target, "last", true, messages, base::FileMode::keep_previous);
    EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"game.bin", "game.bin.tmp-3-4", "other.bin.tmp-1-2"}));
    ::close(live);
    base::publish_durably(target, "after", true, messages, base::FileMode::keep_previous);
    EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"game.bin", "other.bin.tmp-1-2"}));
    EXPECT_EQ(read_text(target), "after");
}

TEST(PublishDurably, PermissionBits) {
    struct Row {
        const char* name;
        base::FileMode mode;
        int previous;  // -1: no previous file
        unsigned expected;
    };
    // Under a file-creation mask of 027.
    const Row rows[] = {
        {"new, owner only", base::FileMode::owner_only, -1, 0600},
        {"replacing, owner only", base::FileMode::owner_only, 0644, 0600},
        {"new, keeping the previous bits", base::FileMode::keep_previous, -1, 0640},
        {"replacing, keeping the previous bits", base::FileMode::keep_previous, 0604, 0604},
        {"replacing a private file", base::FileMode::keep_previous, 0600, 0600},
    };
    const mode_t mask = ::umask(027);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::TempDir folder;
        const fs::path target = folder / "save.bin";
        if (row.previous >= 0) {
            write_text(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(row.previous)), 0);
        }
        base::publish_durably(target, "new", true, messages, row.mode);
        struct stat status;
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, row.expected);
    }
    ::umask(mask);
}

// The folder vanishes after the file took its name, so it cannot be opened
// to be flushed: the failure says the file landed.
TEST(PublishDurably, AFolderThatCannotBeFlushedAfterTheRenameIsToldApart) {
    test_support::TempDir top;
    fs::create_directory(top / "data");
    bool landed = false;
    {
        test_support::FolderLostAfterRename lost(top / "data", top / "moved");
        try {
            base::publish_durably(top / "data" / "save.bin", "new", true, messages);
        } catch (const base::FolderSyncError& error) {
            landed = std::string(error.what()) == "open folder";
        } catch (const std::exception& error) {
            ADD_FAILURE() << "a failure that does not tell that the file landed: " << error.what();
        }
    }
    EXPECT_TRUE(landed);
    EXPECT_EQ(read_text(top / "moved" / "save.bin"), "new");
}

}  // namespace
}  // namespace publish_durably_test
