// The pack database written back into its folder: the map's JSON writer, the
// cleaning of entries without files, and the file steps of a save (".new"
// flushed, the previous database kept as ".old", "prism.json" complete at
// every moment, even when the process is killed or the disk is full).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "prism/prism_replacement_database.hpp"
#include "prism/prism_replacement_map.hpp"
#include "prism_replacement_database_json.hpp"
#include "prism_replacement_saving.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

using Prism::ReplacementDatabase;
using Prism::ReplacementMap;
using Prism::ReplacementOperation;
using Prism::ReplacementResolvedPath;
using Prism::ReplacementShift;
using Prism::ReplacementTexture;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
namespace fs = std::filesystem;

namespace {

// Checks the saving of a replacement database at two levels: a map serialising to a stream or
// dropping unused entries, and a whole save into a temporary folder. Small builders make known
// databases, and expectedText gives the exact bytes that a good save must leave on disk. The
// folder tests compare both the file contents and the sorted list of names, so a leftover
// temporary or backup file fails them too. The last two tests run saves in child processes,
// because they lower a process limit or kill the writer.
ReplacementTexture entry(const std::string& path, const std::string& prism) {
    ReplacementTexture texture;
    texture.path = path;
    texture.hashes.prism = prism;
    return texture;
}

// The text the writer must give: the JSON library's four-space dump and one
// newline.
std::string expectedText(const ReplacementDatabase& db) {
    nlohmann::json json;
    Prism::to_json(json, db);
    return json.dump(4) + "\n";
}

// Two databases whose files differ in size and in every line that matters.
ReplacementDatabase databaseA() {
    // One texture and otherwise default settings, so this text is the short one. The file-size
    // test depends on it being shorter than the text of databaseB.
    ReplacementDatabase db;
    db.textures = {entry("a/first", "00000000000000aa")};
    db.buildHashMaps();
    return db;
}
ReplacementDatabase databaseB() {
    ReplacementDatabase db;
    db.configuration.defaultOperation = ReplacementOperation::Stall;
    // Paths run from b/0 to b/199 and hashes from 1 to 200, so no hash is zero and none repeats.
    for (int i = 0; i < 200; i++) db.textures.push_back(entry("b/" + std::to_string(i), ReplacementDatabase::hashToString(std::uint64_t(i + 1))));
    db.extraFiles = {"readme.txt"};
    // The hash index is built from the textures, so this comes after the last one is added.
    db.buildHashMaps();
    return db;
}

bool save(ReplacementMap& map, const fs::path& folder) { return Prism::saveReplacementDatabaseFile(map, folder); }

// Directory iteration has no defined order, so the names are sorted before they are compared. A
// prefix sorts first: "prism.json" comes before "prism.json.new" and "prism.json.old".
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplacementMapDatabase, SaveDatabaseWritesFourSpacesAndANewline) {
    ReplacementMap map;
    map.db = databaseB();
    std::ostringstream stream;
    ASSERT_TRUE(map.saveDatabase(stream));
    EXPECT_EQ(stream.str(), expectedText(map.db));
    // The prefix is 23 characters: brace, newline, four spaces, the 15 of the quoted key, colon
    // and space. It pins the indent and the first key literally, since expectedText would follow a
    // change in to_json.
    EXPECT_EQ(stream.str().substr(0, 23), "{\n    \"configuration\": ");
}

// The byte 0xff can't occur in UTF-8, so the JSON library refuses to dump the string. The error
// must come back as false with one printed message, and the map must keep its bytes unchanged.
TEST(ReplacementMapDatabase, SaveDatabaseFailsOnTextThatIsNotUtf8) {
    ReplacementMap map;
    map.db.textures = {entry("bad\xff", "1")};
    std::ostringstream stream;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(map.saveDatabase(stream));
    const std::string printed = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can only match at the start, so this tests a prefix.
    EXPECT_EQ(printed.rfind("JSON writing error: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("invalid UTF-8"), std::string::npos) << printed;
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_EQ(map.db.textures[0].path, "bad\xff");
}

TEST(ReplacementMapDatabase, SaveDatabaseFailsOnABadStream) {
    ReplacementMap map;
    std::ostringstream stream;
    // With badbit set beforehand every write is ignored, so the failure can only be noticed
    // through the stream's state. The database is empty and converts without error.
    stream.setstate(std::ios::badbit);
    EXPECT_FALSE(map.saveDatabase(stream));
}

TEST(ReplacementMapDatabase, RemoveUnusedEntriesKeepsExplicitPathsAndResolvedAutomaticOnes) {
    ReplacementMap map;
    map.db.textures = {
        entry("explicit/missing", "0000000000000001"),  // explicit: kept without a file
        entry("", "0000000000000002"),                  // automatic, resolved
        entry("", "0000000000000003"),                  // automatic, not resolved
        entry("", "0x4"),                               // automatic, resolved under its parsed hash
        entry("", "0000000000000005"),                  // resolved with an empty path
        entry("explicit/other", "0000000000000003"),    // explicit, same hash as a dropped one
        entry("", ""),                                  // no hash at all
    };
    // Hash 3 belongs to two entries here, positions 2 and 5. Only the explicit one survives, and
    // it must then be found at its new position 3.
    map.db.buildHashMaps();
    // Two directories are set up, so that a file found only in the second can be told from one
    // found in the first.
    map.resolvedPathMaps.resize(2);
    auto resolved = [](std::uint64_t hash, const std::string& path) {
        ReplacementResolvedPath resolvedPath;
        resolvedPath.hash = hash;
        resolvedPath.relativePath = path;
        return resolvedPath;
    };
    map.resolvedPathMaps[0][2] = resolved(2, "0000000000000002.png");
    map.resolvedPathMaps[0][4] = resolved(4, "4.dds");
    // An entry in the resolved map isn't enough: with an empty relative path, hash 5 counts as
    // having no file and is dropped.
    map.resolvedPathMaps[0][5] = resolved(5, "");
    // Only the first directory counts.
    map.resolvedPathMaps[1][3] = resolved(3, "3.png");

    map.removeUnusedEntriesFromDatabase();

    const std::vector<ReplacementTexture> expected = {
        entry("explicit/missing", "0000000000000001"),
        entry("", "0000000000000002"),
        entry("", "0x4"),
        entry("explicit/other", "0000000000000003"),
    };
    EXPECT_EQ(map.db.textures, expected);
    // The index follows the moved entries.
    EXPECT_EQ(map.db.textureIndexByHash.size(), 4u);
    EXPECT_EQ(map.db.textureIndexByHash.at(1), 0u);
    EXPECT_EQ(map.db.textureIndexByHash.at(2), 1u);
    EXPECT_EQ(map.db.textureIndexByHash.at(4), 2u);
    EXPECT_EQ(map.db.textureIndexByHash.at(3), 3u);
}

// With no resolved maps at all, every automatic entry would look unused. The cleaning must then
// leave the database alone, or saving before a pack is loaded would lose entries such as hash 2
// here.
TEST(ReplacementMapDatabase, RemoveUnusedEntriesDoesNothingWithNoDirectoryLoaded) {
    ReplacementMap map;
    map.db.textures = {entry("", "0000000000000002"), entry("x", "0000000000000003")};
    map.db.buildHashMaps();
    // A full copy, so the comparison also covers anything besides the textures that the database's
    // equality looks at.
    const ReplacementDatabase before = map.db;
    map.removeUnusedEntriesFromDatabase();
    EXPECT_EQ(map.db, before);
}

// The contents go A, B, A, so after each save the current file and the backup differ and a swap of
// the two would show. The first save has nothing to back up and must leave no ".old".
TEST(ReplacementDatabaseSaving, FirstSaveLeavesTheDatabaseOnlyAndTheSecondKeepsTheFirstAsBackup) {
    TempDir folder;
    ReplacementMap map;
    map.db = databaseA();
    ASSERT_TRUE(save(map, folder.path()));
    EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"prism.json"});
    EXPECT_EQ(read_text(folder / "prism.json"), expectedText(databaseA()));

    map.db = databaseB();
    ASSERT_TRUE(save(map, folder.path()));
    EXPECT_EQ(folderNames(folder.path()), (std::vector<std::string>{"prism.json", "prism.json.old"}));
    EXPECT_EQ(read_text(folder / "prism.json"), expectedText(databaseB()));
    EXPECT_EQ(read_text(folder / "prism.json.old"), expectedText(databaseA()));

    // A third save replaces the backup with the second version.
    map.db = databaseA();
    ASSERT_TRUE(save(map, folder.path()));
    EXPECT_EQ(folderNames(folder.path()), (std::vector<std::string>{"prism.json", "prism.json.old"}));
    EXPECT_EQ(read_text(folder / "prism.json"), expectedText(databaseA()));
    EXPECT_EQ(read_text(folder / "prism.json.old"), expectedText(databaseB()));
}

TEST(ReplacementDatabaseSaving, AStaleNewFileIsOverwritten) {
    TempDir folder;
    // Far longer than the text of databaseA, so a file opened without truncation would keep a tail
    // of x characters and fail the comparison.
    write_text(folder / "prism.json.new", std::string(100000, 'x'));
    ReplacementMap map;
    map.db = databaseA();
    ASSERT_TRUE(save(map, folder.path()));
    EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"prism.json"});
    EXPECT_EQ(read_text(folder / "prism.json"), expectedText(databaseA()));
}

// Each failing step leaves "prism.json" as it was and no ".new" of ours.
TEST(ReplacementDatabaseSaving, AFailedStepReturnsFalseWithTheDatabaseIntact) {
    // One failing step per row. The names in namesAfter must be listed in sorted order, as
    // folderNames returns them, and prepare takes lambdas without captures because it is a plain
    // function pointer.
    struct Row {
        const char* name;
        void (*prepare)(const fs::path& folder);
        const char* message;  // a part of the line printed
        std::vector<std::string> namesAfter;
    };
    // A folder can't be opened as a file for writing, and a folder with something in it can't be
    // removed by a plain remove; the inner "x" provides that. In the second row the obstacle
    // stays, but no ".new" may remain.
    const Row rows[] = {
        {"new file is a folder", [](const fs::path& f) { fs::create_directories(f / "prism.json.new" / "x"); },
         "cannot open", {"prism.json", "prism.json.new"}},
        {"backup cannot be removed", [](const fs::path& f) { fs::create_directories(f / "prism.json.old" / "x"); },
         "Directory not empty", {"prism.json", "prism.json.old"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        write_text(folder / "prism.json", "previous\n");
        row.prepare(folder.path());
        ReplacementMap map;
        map.db = databaseB();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save(map, folder.path()));
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(row.message), std::string::npos) << printed;
        // Exactly one newline means the failure is reported once, on a single line.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_EQ(read_text(folder / "prism.json"), "previous\n");
        EXPECT_EQ(folderNames(folder.path()), row.namesAfter);
    }
}

TEST(ReplacementDatabaseSaving, AConversionErrorCreatesNoFile) {
    TempDir folder;
    write_text(folder / "prism.json", "previous\n");
    ReplacementMap map;
    map.db.textures = {entry("bad\xfe", "1")};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save(map, folder.path()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("JSON writing error: "), std::string::npos);
    // Neither a ".new" nor a ".old" may be left, so a text that can't be converted doesn't disturb
    // the folder.
    EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"prism.json"});
    EXPECT_EQ(read_text(folder / "prism.json"), "previous\n");
}

TEST(ReplacementDatabaseSaving, AMissingFolderFails) {
    TempDir folder;
    ReplacementMap map;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save(map, folder / "absent"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No such file or directory"), std::string::npos);
    // The save must not create the folder it was given.
    EXPECT_FALSE(fs::exists(folder / "absent"));
}

// A file-size limit makes the write of ".new" fail part-way: the save reports
// it, removes the partial file and keeps the database.
TEST(ReplacementDatabaseSaving, AFullDiskGivesFalseWithTheDatabaseIntact) {
    TempDir folder;
    ReplacementMap map;
    map.db = databaseA();
    ASSERT_TRUE(save(map, folder.path()));
    const std::string first = expectedText(databaseA());
    // The size limit set below lies just above the first text, so the second must be longer for
    // its write to fail.
    ASSERT_LT(first.size(), expectedText(databaseB()).size());

    // The limit and the ignored signal apply to a whole process, and a lowered hard limit can't be
    // raised again without privilege, so they are confined to a child. Unless SIGXFSZ is ignored,
    // it would end the child instead of letting the write return an error.
    const auto result = test_support::run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        // Sixteen bytes more than the first text: the new file can be started but not finished.
        limit.rlim_cur = limit.rlim_max = first.size() + 16;
        CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        ReplacementMap childMap;
        childMap.db = databaseB();
        CHILD_CHECK(!save(childMap, folder.path()));
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    EXPECT_NE(result.stderr_text.find("File too large"), std::string::npos) << result.stderr_text;
    EXPECT_EQ(read_text(folder / "prism.json"), first);
    // The failed save must not have turned the only good copy into a backup either.
    EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"prism.json"});
}

// A child saves A and B in turn and is killed at a random moment: whatever
// step it was in, "prism.json" reads as one of the two, never as a mixture, a
// partial file or nothing.
TEST(ReplacementDatabaseSaving, KilledAtAnyMomentLeavesAWholeDatabase) {
    TempDir folder;
    const std::string textA = expectedText(databaseA());
    const std::string textB = expectedText(databaseB());
    {
        ReplacementMap map;
        map.db = databaseA();
        ASSERT_TRUE(save(map, folder.path()));
    }
    // The fixed seed repeats the same delays on every run, from 0 to 3000 microseconds; where the
    // kill lands still varies with scheduling.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayMicroseconds(0, 3000);
    constexpr int Children = 25;
    constexpr int RoundsPerChild = 400;
    for (int child = 0; child < Children; child++) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ReplacementMap map;
            const ReplacementDatabase a = databaseA();
            const ReplacementDatabase b = databaseB();
            for (int round = 0; round < RoundsPerChild; round++) {
                // Even rounds write B, so the first child starts by changing the A already on
                // disk.
                map.db = (round % 2 == 0) ? b : a;
                // _Exit ends the child without destructors or exit handlers, and keeps it from
                // returning into the test runner. Status 3 marks a failed save.
                if (!save(map, folder.path())) std::_Exit(3);
            }
            std::_Exit(0);
        }
        ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Waiting also guarantees that the child has stopped writing before its files are read.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Killed, or finished all its rounds without a failed save.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        const std::string now = read_text(folder / "prism.json");
        EXPECT_TRUE(now == textA || now == textB) << "child " << child << ": " << now.size() << " bytes";
        // The backup is optional: a child killed before its first save has got that far leaves
        // only the A written at the start.
        if (fs::exists(folder / "prism.json.old")) {
            const std::string backup = read_text(folder / "prism.json.old");
            EXPECT_TRUE(backup == textA || backup == textB) << "child " << child;
        }
    }
    // A save after the kills still works and cleans up.
    ReplacementMap map;
    // A kill may have left a partial ".new" behind, which this save has to replace.
    map.db = databaseB();
    ASSERT_TRUE(save(map, folder.path()));
    EXPECT_EQ(read_text(folder / "prism.json"), textB);
    EXPECT_FALSE(fs::exists(folder / "prism.json.new"));
}

}  // namespace
