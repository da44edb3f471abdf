// The renderer's ".new"/".old" replacement of a file: what each outcome leaves
// in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/durable_file.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/without_hard_links.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ReplaceKeepingOld, PublishesAndKeepsTheOldFileOnlyAsABackup) {
    struct Row {
        const char* name;
        bool previous;
        bool keepOld;
        std::vector<std::string> after;
    };
    const Row rows[] = {
        {"first file", false, false, {"f.json"}},
        {"replaced", true, false, {"f.json"}},
        {"replaced with a backup", true, true, {"f.json", "f.json.old"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::TempDir folder;
        if (row.previous) write_text(folder / "f.json", "previous\n");
        // A stale ".new" and ".old" from an earlier crash are overwritten.
        write_text(folder / "f.json.new", std::string(1000, 'x'));
        if (row.previous) write_text(folder / "f.json.old", "stale\n");
        base::replace_keeping_old(folder / "f.json", "new\n", row.keepOld);
        EXPECT_EQ(read_text(folder / "f.json"), "new\n");
        EXPECT_EQ(names(folder.path()), row.after);
        if (row.keepOld) EXPECT_EQ(read_text(folder / "f.json.old"), "previous\n");
    }
}

TEST(ReplaceKeepingOld, AFailedStepNamesItselfAndLeavesTheFileWhole) {
    struct Row {
        const char* name;
        const char* blocker;  // a non-empty folder standing at this name
        base::ReplaceError::Step step;
        std::vector<std::string> after;
    };
    const Row rows[] = {
        {"new file cannot be opened", "f.json.new", base::ReplaceError::Step::open_new, {"f.json", "f.json.new"}},
        {"old name is taken", "f.json.old", base::ReplaceError::Step::keep_old, {"f.json", "f.json.old"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::TempDir folder;
        write_text(folder / "f.json", "previous\n");
        fs::create_directories(folder / row.blocker / "x");
        try {
            base::replace_keeping_old(folder / "f.json", "new\n", false);
            ADD_FAILURE() << "no error";
        } catch (const base::ReplaceError& error) {
            EXPECT_EQ(error.step, row.step);
            EXPECT_EQ(error.path1(), folder / row.blocker);
        }
        EXPECT_EQ(read_text(folder / "f.json"), "previous\n");
        EXPECT_EQ(names(folder.path()), row.after);
    }
}

// Renames of a name that ends in `refused_source` fail, when it is set.
const char* refused_source = nullptr;
int rename_unless_refused(const char* from, const char* to) {
    if (refused_source != nullptr && std::string_view(from).ends_with(refused_source)) {
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}

TEST(ReplaceKeepingOld, NeedsNoHardLinks) {
    for (const bool exchange : {true, false}) {
        for (const bool keepOld : {false, true}) {
            SCOPED_TRACE(std::string(exchange ? "with" : "without") + " name exchange" + (keepOld ? ", keeping a backup" : ""));
            test_support::TempDir folder;
            write_text(folder / "f.json", "previous\n");
            write_text(folder / "f.json.old", "stale\n");
            test_support::WithoutHardLinks model(exchange);
            base::replace_keeping_old(folder / "f.json", "new\n", keepOld);
            EXPECT_EQ(read_text(folder / "f.json"), "new\n");
            if (keepOld) {
                EXPECT_EQ(read_text(folder / "f.json.old"), "previous\n");
                EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"f.json", "f.json.old"}));
            } else {
                EXPECT_EQ(names(folder.path()), std::vector<std::string>{"f.json"});
            }
        }
    }
}

// Without name exchange, when the new file cannot take the target's name, the
// target keeps its file and the backup copy goes again.
TEST(ReplaceKeepingOld, WithoutNameExchangeAFailedMoveIntoPlaceBringsTheTargetBack) {
    test_support::TempDir folder;
    write_text(folder / "f.json", "previous\n");
    test_support::WithoutHardLinks model(false, rename_unless_refused);
    refused_source = "/f.json.new";
    try {
        base::replace_keeping_old(folder / "f.json", "new\n", true);
        ADD_FAILURE() << "no error";
    } catch (const base::ReplaceError& error) {
        EXPECT_EQ(error.step, base::ReplaceError::Step::replace);
    }
    refused_source = nullptr;
    EXPECT_EQ(read_text(folder / "f.json"), "previous\n");
    EXPECT_EQ(names(folder.path()), std::vector<std::string>{"f.json"});
}

// Without name exchange the target keeps a whole file under its name at every
// step: the backup is a copy, and the new file replaces the target in one
// rename. The rename below looks at the target before and after each call.
const char* watched_target = nullptr;
int watched_renames = 0;
bool target_went_missing = false;
int rename_watching_target(const char* from, const char* to) {
    const auto present = [] { return test_support::read_text(watched_target) != ""; };
    if (!present()) target_went_missing = true;
    const int result = ::rename(from, to);
    if (!present()) target_went_missing = true;
    ++watched_renames;
    return result;
}

TEST(ReplaceKeepingOld, WithoutNameExchangeTheTargetIsNeverMissing) {
    test_support::TempDir folder;
    const std::string target = (folder / "f.json").string();
    write_text(target, "previous\n");
    watched_target = target.c_str();
    {
        test_support::WithoutHardLinks model(false, rename_watching_target);
        base::replace_keeping_old(target, "new\n", true);
    }
    EXPECT_GT(watched_renames, 0);
    EXPECT_FALSE(target_went_missing);
    EXPECT_EQ(read_text(target), "new\n");
    EXPECT_EQ(read_text(folder / "f.json.old"), "previous\n");
}

// A target left by another user (a run as root) in the user's own folder:
// the kernel refuses a hard link to it, while renames in the folder work.
TEST(ReplaceKeepingOld, ReplacesAFileOfAnotherUser) {
    if (!test_support::protected_hardlinks_as_root()) GTEST_SKIP() << "needs root and protected hard links";
    test_support::TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const fs::path folder = top / "data";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), test_support::unprivileged_id, test_support::unprivileged_id), 0);
    write_text(folder / "f.json", "previous\n");  // root's, mode 0644
    const test_support::ChildResult result = test_support::run_unprivileged([&] {
        try {
            base::replace_keeping_old(folder / "f.json", "new\n", true);
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            std::_Exit(3);
        }
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    EXPECT_EQ(read_text(folder / "f.json"), "new\n");
    EXPECT_EQ(read_text(folder / "f.json.old"), "previous\n");
}

}  // namespace
