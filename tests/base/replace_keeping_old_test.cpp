// The renderer's ".new"/".old" replacement of a file: what each outcome leaves
// in the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/durable_file.hpp"
#include "support/temp_dir.hpp"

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

}  // namespace
