/*
 * Checks that saving graphics and input settings replaces two live files through a staging folder
 * without losing either, whether a step fails, the process is killed, or names cannot be
 * exchanged. The usual path saves set a into a temporary folder, saves set b through a step
 * object, then compares the loaded values and a listing of the folder with what was there before.
 * The step objects derive from FileSteps: they record calls, make a chosen call fail, watch the
 * live files or fix the staging names, and pass the rest on to the real steps. Their settings must
 * be in place before the save starts. The kill tests use real processes instead, forking a child
 * that saves until SIGKILL ends it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <thread>

#include "kesvara/settings_persistence.hpp"
#include "settings_persistence_internal.hpp"
#include "support/fat_mount.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/without_hard_links.hpp"

namespace {

namespace fs = std::filesystem;
using kesvara::GraphicsSettings;
using kesvara::InputPreferences;
using kesvara::persistence_detail::FileSteps;
using test_support::TempDir;

// Every entry of a folder tree: relative name → contents ("<dir>" for folders).
using Listing = std::map<std::string, std::string>;
// Walks subfolders too and stores file contents, so two equal listings mean the same names with
// the same bytes. A staging folder left behind shows up as an extra "<dir>" entry and breaks the
// equality.
Listing list(const fs::path& folder) {
    Listing out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        out[name] = entry.is_directory() ? "<dir>" : test_support::read_text(entry.path());
    }
    return out;
}

// Matches by name prefix among the direct entries only, whatever their type. The save's own
// staging folder and any that a test created beforehand are both counted.
std::vector<fs::path> staging_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".pc-settings.transaction.")) out.push_back(entry.path());
    }
    return out;
}

// Set a consists of the default values, so loading it cannot by itself tell a saved file from a
// fallback to the defaults. Tests that care also check that the file exists or compare its bytes.
GraphicsSettings graphics_a() { return {}; }
GraphicsSettings graphics_b() { return {0, 6, 2, true, 1}; }
InputPreferences input_a() { return kesvara::default_input_preferences(); }
// Starts from the defaults and changes one value in each of three ports, so a file holding set b
// cannot be taken for one holding set a.
InputPreferences input_b() {
    InputPreferences p = kesvara::default_input_preferences();
    p.ports[1].vibration = false;
    p.ports[2].manual_family = kesvara::platform::Family::playstation;
    p.ports[3].buttons[0] = 20;
    return p;
}

// The real steps, with the n-th call of one kind of step made to fail.
enum class Step { create, write_graphics, write_input, exchange, rename, copy, remove, sync, remove_all };
// Each override asks failing() first and reaches the real step only when that call is not the
// chosen one. An injected failure therefore leaves the disk untouched by that step.
struct FailingSteps : FileSteps {
    // While this is empty it equals no step, so nothing fails and the object only records what the
    // save does.
    std::optional<Step> fail;
    int at = 0;  // 0-based call of that kind
    // Reading a kind that was never called inserts a zero, so tests can expect calls[kind] to be 0
    // without a lookup first.
    std::map<Step, int> calls;
    // Holds failed calls as well as successful ones, in the order the save made them.
    std::vector<Step> order;

    // The old count is the index of this call. With fail = rename and at = 1, the first rename has
    // n = 0 and passes, the second has n = 1 and fails, and the third has n = 2 and passes again.
    // Just one call fails, so the rollback that follows can use the same kind of step.
    bool failing(Step step) {
        order.push_back(step);
        const int n = calls[step]++;
        return fail == step && n == at;
    }
    std::error_code create_directory(const fs::path& path) override {
        // This step reports through its return value rather than by throwing, so the save itself
        // has to turn the code into an exception.
        if (failing(Step::create)) return std::make_error_code(std::errc::permission_denied);
        return FileSteps::create_directory(path);
    }
    void write_graphics(const fs::path& folder, const GraphicsSettings& settings) override {
        if (failing(Step::write_graphics)) throw std::runtime_error("graphics writer failed");
        FileSteps::write_graphics(folder, settings);
    }
    void write_input(const fs::path& folder, const InputPreferences& preferences) override {
        if (failing(Step::write_input)) throw std::runtime_error("input writer failed");
        FileSteps::write_input(folder, preferences);
    }
    // False also comes from the real step where names cannot be exchanged. The save then takes its
    // copy-and-rename path, so a false here does not end the save the way a failed rename does.
    bool exchange(const fs::path& first, const fs::path& second) override {
        return !failing(Step::exchange) && FileSteps::exchange(first, second);
    }
    bool rename(const fs::path& from, const fs::path& to) override {
        return !failing(Step::rename) && FileSteps::rename(from, to);
    }
    bool copy(const fs::path& from, const fs::path& to) override {
        return !failing(Step::copy) && FileSteps::copy(from, to);
    }
    bool remove(const fs::path& path) override { return !failing(Step::remove) && FileSteps::remove(path); }
    void sync_folder(const fs::path& folder) override {
        // The injection tables expect this same text, which shows that the save passes on the
        // exception of the step unchanged, even after a rollback.
        if (failing(Step::sync)) throw std::runtime_error("Cannot synchronize PC Settings directory");
        FileSteps::sync_folder(folder);
    }
    // Being noexcept, this step has no way to report a failure. The injected one is simply a
    // folder that stays on disk.
    void remove_all(const fs::path& path) noexcept override {
        if (failing(Step::remove_all)) return;
        FileSteps::remove_all(path);
    }
};

// Turns the outcome of a save into a string that can be compared: the text of the exception, or an
// empty string when the action returned normally. Anything not derived from std::exception passes
// through.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(SettingsSave, FirstSaveIntoAnEmptyFolderPublishesBoth) {
    TempDir folder;
    FailingSteps steps;
    kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(), steps);
    EXPECT_EQ(kesvara::load_graphics_settings(folder.path()), graphics_b());
    EXPECT_EQ(kesvara::load_input_preferences(folder.path()), input_b());
    // With no live file to preserve, each new file can be renamed straight into place, so the
    // exchange step is not needed.
    EXPECT_EQ(steps.calls[Step::exchange], 0) << "nothing to keep";
    EXPECT_TRUE(staging_folders(folder.path()).empty());
    // The listing is recursive, so a count of two leaves room for the two live files and nothing
    // else.
    EXPECT_EQ(list(folder.path()).size(), 2u);
}

TEST(SettingsSave, KeepsEachPreviousFileBeforeReplacingIt) {
    TempDir folder;
    // Uses the overload without a step object, so these calls do not appear in the order checked
    // below.
    kesvara::save_game_preferences(folder.path(), graphics_a(), input_a());
    FailingSteps steps;
    kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(), steps);
    // Each new file takes the live name by exchange; the previous one then
    // takes its "previous-" name in the staging folder.
    const std::vector<Step> expected = {Step::create,   Step::write_graphics, Step::write_input,
                                        Step::exchange, Step::rename,         Step::exchange,
                                        Step::rename,   Step::sync,           Step::remove_all};
    // The whole sequence is compared, so an added, missing or swapped step fails the test. The
    // sync has to come after both files are in place and before the staging folder with the
    // previous files is removed.
    EXPECT_EQ(steps.order, expected);
    EXPECT_EQ(kesvara::load_graphics_settings(folder.path()), graphics_b());
    EXPECT_EQ(kesvara::load_input_preferences(folder.path()), input_b());
    EXPECT_TRUE(staging_folders(folder.path()).empty());
}

// A crash may come between any two steps: at each of them both live files
// exist and load, so the next start never falls back to the defaults; also
// where names cannot be exchanged, and the live file is never renamed away.
TEST(SettingsSave, BetweenAnyTwoStepsBothLiveFilesAreWhole) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "with name exchange" : "without name exchange");
        TempDir folder;
        kesvara::save_game_preferences(folder.path(), graphics_a(), input_a());
        // Created only after the first save and destroyed at the end of the round, so the limited
        // file system applies just to the save under test and its checks. The argument false means
        // that names cannot be exchanged.
        std::optional<test_support::WithoutHardLinks> model;
        if (!exchange) model.emplace(false);
        // Wraps the steps that touch live names and looks at the folder around them, standing in
        // for a crash at that moment. The overrides call FailingSteps by qualified name, since a
        // plain virtual call would come back here.
        struct Watching : FailingSteps {
            fs::path folder;
            // With exchange, each file takes one exchange and one rename, with two checks each: 2
            // x 4 = 8, plus one before the sync, gives 9. Without it, each file takes a refused
            // exchange, a copy and a rename: 2 x 6 = 12, plus one, gives 13. The exact total
            // guards against a save that bypasses the watched steps.
            int checks = 0;
            void check() {
                ++checks;
                EXPECT_TRUE(fs::is_regular_file(folder / "graphics.json")) << "step " << order.size();
                EXPECT_TRUE(fs::is_regular_file(folder / "input-preferences.json")) << "step " << order.size();
                // Existing is not enough: a half-written file would make the loader throw. Either
                // set is accepted here, because the save may have replaced one file and not yet
                // the other.
                EXPECT_NO_THROW((void)kesvara::load_graphics_settings(folder));
                EXPECT_NO_THROW((void)kesvara::load_input_preferences(folder));
            }
            bool exchange(const fs::path& first, const fs::path& second) override {
                check();
                const bool done = FailingSteps::exchange(first, second);
                check();
                return done;
            }
            bool rename(const fs::path& from, const fs::path& to) override {
                check();
                const bool done = FailingSteps::rename(from, to);
                check();
                return done;
            }
            bool copy(const fs::path& from, const fs::path& to) override {
                check();
                const bool done = FailingSteps::copy(from, to);
                check();
                return done;
            }
            void sync_folder(const fs::path& path) override {
                check();
                FailingSteps::sync_folder(path);
            }
        } steps;
        // Must be set before the save, as check() builds the live paths from it.
        steps.folder = folder.path();
        kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(), steps);
        // Two steps around each file's move into place and the folder sync;
        // the refused exchanges of the fallback add two checks each.
        EXPECT_EQ(steps.checks, exchange ? 9 : 13);
        EXPECT_EQ(kesvara::load_graphics_settings(folder.path()), graphics_b());
        EXPECT_EQ(kesvara::load_input_preferences(folder.path()), input_b());
    }
}

struct Injection {
    const char* name;
    Step step;
    // Counts from 0 per kind of step, like FailingSteps::at, into which it is copied.
    int at;
    const char* message;
};

// A failure at each step, with both files present before, where names can be
// exchanged and where they cannot (each previous file is then copied aside
// and the new one renamed over it): the caller gets the step's message and
// both previous files are back, byte for byte.
TEST(SettingsSave, AFailureAtEachStepRestoresBothPreviousFiles) {
    // Here a rename moves the previous file aside, after the exchange has already put the new one
    // under the live name. Failing rename 1 therefore means that graphics is fully published and
    // input half way, and both have to be undone.
    const Injection with_exchange[] = {
        {"graphics writer", Step::write_graphics, 0, "graphics writer failed"},
        {"input writer", Step::write_input, 0, "input writer failed"},
        {"moving graphics aside", Step::rename, 0, "Cannot publish PC Settings file"},
        {"moving input aside", Step::rename, 1, "Cannot publish PC Settings file"},
        {"data folder sync", Step::sync, 0, "Cannot synchronize PC Settings directory"},
    };
    // The same rename indexes mean something else here: the previous file has been copied aside,
    // and the rename is what publishes the new one over it.
    const Injection without_exchange[] = {
        {"copying graphics aside", Step::copy, 0, "Cannot publish PC Settings file"},
        {"publishing graphics", Step::rename, 0, "Cannot publish PC Settings file"},
        {"copying input aside", Step::copy, 1, "Cannot publish PC Settings file"},
        {"publishing input", Step::rename, 1, "Cannot publish PC Settings file"},
        {"data folder sync", Step::sync, 0, "Cannot synchronize PC Settings directory"},
    };
    for (const bool exchange : {true, false}) {
        // Both arms of the conditional need one type. Naming the dynamic-extent span in the first
        // lets the second, whose length is part of its type, convert to it.
        for (const Injection& c : exchange ? std::span<const Injection>(with_exchange) : std::span(without_exchange)) {
            SCOPED_TRACE(std::string(c.name) + (exchange ? "" : ", without name exchange"));
            TempDir folder;
            kesvara::save_game_preferences(folder.path(), graphics_a(), input_a());
            // Taken after set a is saved and before anything can fail. Comparing against it later
            // also proves that no staging folder is left once the rollback succeeds.
            const Listing before = list(folder.path());
            std::optional<test_support::WithoutHardLinks> model;
            if (!exchange) model.emplace(false);
            FailingSteps steps;
            steps.fail = c.step;
            steps.at = c.at;
            EXPECT_EQ(message_of([&] {
                          kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(),
                                                                             steps);
                      }),
                      c.message);
            EXPECT_EQ(list(folder.path()), before);
        }
    }
}

// The same with no files before: whatever was published is removed again.
TEST(SettingsSave, AFailureInAnEmptyFolderLeavesItEmpty) {
    // With no previous files, the renames are the two publishing moves: 0 for graphics and 1 for
    // input. When rename 1 fails, the graphics file is already live and has to be removed again.
    const Injection cases[] = {
        {"create", Step::create, 0, ""},
        {"graphics writer", Step::write_graphics, 0, "graphics writer failed"},
        {"publishing graphics", Step::rename, 0, "Cannot publish PC Settings file"},
        {"publishing input", Step::rename, 1, "Cannot publish PC Settings file"},
        {"data folder sync", Step::sync, 0, "Cannot synchronize PC Settings directory"},
    };
    for (const Injection& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        FailingSteps steps;
        steps.fail = c.step;
        steps.at = c.at;
        const std::string message = message_of([&] {
            kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(), steps);
        });
        // The create step fails with an error code, whose text comes from the system and may be
        // wrapped in more words. Only the part that names the cause is looked for, and the empty
        // message in the table is not used.
        if (c.step == Step::create) {
            EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_TRUE(list(folder.path()).empty());
    }
}

// Mixes the two situations: graphics has a previous file and input has none. Graphics takes
// exchange 0 and rename 0, then input goes straight to rename 1, which fails. The rollback must
// restore the one and leave no trace of the other.
TEST(SettingsSave, OnlyTheFileThatExistedIsKeptAndBroughtBack) {
    TempDir folder;
    kesvara::save_graphics_settings(folder.path(), graphics_a());
    const Listing before = list(folder.path());
    FailingSteps steps;
    steps.fail = Step::rename;
    steps.at = 1;  // publishing the input file
    EXPECT_EQ(message_of([&] {
                  kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(), steps);
              }),
              "Cannot publish PC Settings file");
    // The single exchange is the one that published graphics, so the rollback brings the old file
    // back without another exchange.
    EXPECT_EQ(steps.calls[Step::exchange], 1);
    // The input file never reached its live name and the previous graphics file is renamed over
    // the new one, so there is nothing to remove.
    EXPECT_EQ(steps.calls[Step::remove], 0) << "nothing is deleted";
    EXPECT_EQ(list(folder.path()), before);
}

// When the rollback itself fails, the staging folder may hold the last copy of the previous files.
// It has to survive, and the message must tell the user where it is.
TEST(SettingsSave, AFailedRollbackNamesTheFolderThatKeepsThePreviousFiles) {
    struct Case {
        const char* name;
        Step first_step;  // the failure that starts the rollback
        int first_at;
        Step rollback_step;
        int rollback_at;
        bool files_before;
    };
    // The indexes count over the save and its rollback together. Renames 0 and 1 move the previous
    // files aside, so rename 2 is the first one of the rollback; sync 0 belongs to the save and
    // sync 1 to the rollback. In the last case nothing existed before, so remove 0 takes back the
    // graphics file published before rename 1 failed.
    for (const Case& c : {Case{"rename back", Step::sync, 0, Step::rename, 2, true},
                          Case{"rollback sync", Step::sync, 0, Step::sync, 1, true},
                          Case{"removing a published file", Step::rename, 1, Step::remove, 0, false}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        if (c.files_before) kesvara::save_game_preferences(folder.path(), graphics_a(), input_a());
        const Listing before = list(folder.path());
        // FailingSteps can fail one call only, so this adds a second failure point. Calls that are
        // not the second failure go on to the base class, where the first one is decided.
        struct TwoFailures : FailingSteps {
            Step second;
            int second_at = 0;
            bool rename(const fs::path& from, const fs::path& to) override {
                // Read before the base class counts this call, so n is the same 0-based index that
                // failing() would use.
                const int n = calls[Step::rename];
                if (second == Step::rename && n == second_at) {
                    // The base class is skipped on this path, so the call is counted here.
                    // Otherwise later calls would see the same index and fail as well. The call is
                    // not added to the recorded order.
                    ++calls[Step::rename];
                    return false;
                }
                return FailingSteps::rename(from, to);
            }
            void sync_folder(const fs::path& folder) override {
                const int n = calls[Step::sync];
                if (second == Step::sync && n == second_at) {
                    ++calls[Step::sync];
                    throw std::runtime_error("sync");
                }
                FailingSteps::sync_folder(folder);
            }
            bool remove(const fs::path& path) override {
                const int n = calls[Step::remove];
                if (second == Step::remove && n == second_at) {
                    ++calls[Step::remove];
                    return false;
                }
                return FailingSteps::remove(path);
            }
        } steps;
        // A step of the save fails, then the rollback's own step.
        steps.fail = c.first_step;
        steps.at = c.first_at;
        // The member has no default, so it must be assigned before the save makes its first
        // rename, sync or remove.
        steps.second = c.rollback_step;
        steps.second_at = c.rollback_at;
        const std::string message = message_of([&] {
            kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(), steps);
        });
        const std::vector<fs::path> staging = staging_folders(folder.path());
        // An assertion that ends the test, because staging[0] is read from here on.
        ASSERT_EQ(staging.size(), 1u);
        EXPECT_EQ(message, "PC Settings rollback failed; previous files preserved in " + staging[0].string());
        // Each previous file is either back under its live name or kept in
        // the staging folder.
        for (const std::string name : {"graphics.json", "input-preferences.json"}) {
            // With no files before there is nothing to compare, and before.at() would throw for a
            // missing name.
            if (!c.files_before) continue;
            const fs::path kept = staging[0] / ("previous-" + name);
            // The kept copy is looked at first: while it exists, the live name may still hold the
            // new contents. Only when it is gone must the live file be the previous one.
            const std::string where = fs::exists(kept) ? test_support::read_text(kept)
                                                       : test_support::read_text(folder / name);
            EXPECT_EQ(where, before.at(name)) << name;
        }
        // The first rename back is the one that fails, so the previous input file must still be
        // waiting in the staging folder.
        if (c.rollback_step == Step::rename) {
            EXPECT_TRUE(fs::exists(staging[0] / "previous-input-preferences.json"));
        }
    }
}

// By the time the staging folder is removed, both new files are live and synced. A failure there
// must not be reported as a failed save, so the only effect is the leftover folder.
TEST(SettingsSave, AFailedRemovalOfTheStagingFolderIsIgnored) {
    TempDir folder;
    FailingSteps steps;
    steps.fail = Step::remove_all;
    kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(), steps);
    EXPECT_EQ(kesvara::load_graphics_settings(folder.path()), graphics_b());
    EXPECT_EQ(kesvara::load_input_preferences(folder.path()), input_b());
    EXPECT_EQ(staging_folders(folder.path()).size(), 1u);
}

// Names from a fixed random number and a counter the test controls.
struct CountedNames : FileSteps {
    std::uint64_t next = 1000;
    std::uint32_t random_number() override { return 7; }
    std::uint64_t next_sequence() override { return next++; }
};

// With 127 names taken, 1000 to 1126, the 128th attempt finds 1127 free and the save succeeds.
// With 128 taken, every attempt meets an existing folder and the save gives up before touching
// anything.
TEST(SettingsSave, TakenStagingNamesAreSkippedUpTo128) {
    for (const int taken : {1, 127, 128}) {
        SCOPED_TRACE(taken);
        TempDir folder;
        for (int i = 0; i < taken; ++i) {
            // The name must match what CountedNames makes the save try, or the folder would not be
            // in its way.
            fs::create_directory(folder / (".pc-settings.transaction.7." + std::to_string(1000 + i)));
        }
        const Listing before = list(folder.path());
        CountedNames steps;
        const std::string message = message_of([&] {
            kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(), steps);
        });
        if (taken == 128) {
            EXPECT_EQ(message, "Cannot create PC Settings staging directory");
            EXPECT_EQ(list(folder.path()), before);
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(kesvara::load_input_preferences(folder.path()), input_b());
            // The save removed its own staging folder and left alone those it did not create, so
            // the count is the same as before.
            EXPECT_EQ(staging_folders(folder.path()).size(), static_cast<std::size_t>(taken));
        }
    }
}

// Only an existing folder counts as a taken name to skip. A regular file on the first name is an
// error, although 1001 would be free. The text is not pinned down, just that there is one and that
// the file stays.
TEST(SettingsSave, ATakenNameThatIsNotAFolderEndsTheSave) {
    TempDir folder;
    test_support::write_text(folder / ".pc-settings.transaction.7.1000", "x");
    const Listing before = list(folder.path());
    CountedNames steps;
    EXPECT_NE(message_of([&] {
                  kesvara::persistence_detail::save_game_preferences(folder.path(), graphics_b(), input_b(), steps);
              }),
              "");
    EXPECT_EQ(list(folder.path()), before);
}

TEST(SettingsSave, BadLiveFilesGiveTheLoadersMessageAndChangeNothing) {
    struct Case {
        const char* name;
        // Puts one bad live file into an otherwise empty folder.
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"graphics not JSON", [](const fs::path& f) { test_support::write_text(f / "graphics.json", "{"); }},
        {"graphics a folder", [](const fs::path& f) { fs::create_directory(f / "graphics.json"); }},
        {"input not JSON", [](const fs::path& f) { test_support::write_text(f / "input-preferences.json", "[]"); }},
        {"input too large",
         [](const fs::path& f) { test_support::write_text(f / "input-preferences.json", std::string(16385, ' ')); }},
        {"input a folder", [](const fs::path& f) { fs::create_directory(f / "input-preferences.json"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        c.make(folder.path());
        const Listing before = list(folder.path());
        // Filled by the real loaders, graphics before input, so the save is compared with whatever
        // they report rather than with a copy of the text.
        std::string loader;
        try {
            (void)kesvara::load_graphics_settings(folder.path());
            (void)kesvara::load_input_preferences(folder.path());
        } catch (const std::exception& e) {
            loader = e.what();
        }
        // An empty text would equal the result of a save that succeeded, so the comparison below
        // would prove nothing.
        ASSERT_FALSE(loader.empty());
        EXPECT_EQ(message_of([&] { kesvara::save_game_preferences(folder.path(), graphics_b(), input_b()); }), loader);
        EXPECT_EQ(list(folder.path()), before);
    }
}

// A child saves two value sets in turn into `folder` until it is killed;
// after every kill both live files are whole and each holds one of the
// values it could hold. With `exchange_refused` the child's file system
// cannot exchange names (the fallback of FAT and exFAT). With
// `refusals_allowed` a save the file system refuses is not the end of the
// child: it saves again (a refused save leaves both files whole, which is
// what is checked).
void kill_saves_repeatedly(const fs::path& folder, bool exchange_refused, int rounds, bool refusals_allowed = false) {
    // Both files must exist before the first child starts, since it may be killed before it has
    // published anything.
    kesvara::save_game_preferences(folder, graphics_a(), input_a());
    // The delay before the kill is 300 microseconds in round 0, grows by 977 per round to 22771 in
    // round 23, and starts again at 300 in round 24. The kills thus fall at different points of a
    // save.
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never returns into the test: it loops until killed or leaves through _exit.
        // That call skips destructors and exit handlers, so the copied temporary folder object
        // does not delete the folder the parent still uses.
        if (child == 0) {
            // Set up after the fork, so the parent's own saves and loads run without the model.
            std::optional<test_support::WithoutHardLinks> model;
            if (exchange_refused) model.emplace(false);
            // Begins with set b because the folder starts out with set a, so the first save
            // already changes both files. Only the parity of n matters.
            for (unsigned n = 0;; ++n) {
                try {
                    if (n % 2 == 0) {
                        kesvara::save_game_preferences(folder, graphics_b(), input_b());
                    } else {
                        kesvara::save_game_preferences(folder, graphics_a(), input_a());
                    }
                } catch (const std::exception& error) {
                    // Still runs ++n, so the next attempt saves the other set.
                    if (refusals_allowed) continue;
                    std::fprintf(stderr, "save %u failed: %s\n", n, error.what());
                    ::_exit(3);
                }
            }
        }
        // Varied moments of the kill; the assertions below do not depend on them.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 977 * (round % 24)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Waits until the child is really gone, so nothing writes to the folder during the checks
        // below and no zombie is left.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that ended by itself had a save refused, and the files would then say nothing
        // about being killed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        ASSERT_TRUE(fs::is_regular_file(folder / "graphics.json"));
        ASSERT_TRUE(fs::is_regular_file(folder / "input-preferences.json"));
        const GraphicsSettings g = kesvara::load_graphics_settings(folder);
        const InputPreferences i = kesvara::load_input_preferences(folder);
        // The files are judged separately, because a kill between the two moves may leave graphics
        // from one set and input from the other.
        EXPECT_TRUE(g == graphics_a() || g == graphics_b());
        EXPECT_TRUE(i == input_a() || i == input_b());
    }
    // A pair that no child saves in one call, to show that saving still works after the kills and
    // whatever they left in the folder.
    if (refusals_allowed) {
        try {
            kesvara::save_game_preferences(folder, graphics_b(), input_a());
        } catch (const std::exception& error) {
            // Every kill above was checked; only the last save is left out.
            GTEST_SKIP() << "the file system refused the last save: " << error.what();
        }
    } else {
        kesvara::save_game_preferences(folder, graphics_b(), input_a());
    }
    EXPECT_EQ(kesvara::load_graphics_settings(folder), graphics_b());
    EXPECT_EQ(kesvara::load_input_preferences(folder), input_a());
}

TEST(SettingsSave, AKilledSaveLeavesBothFilesWhole) {
    for (const bool exchange_refused : {false, true}) {
        SCOPED_TRACE(exchange_refused ? "without name exchange" : "with name exchange");
        TempDir folder;
        // The 48 rounds go through the 24 delays twice for each mode.
        kill_saves_repeatedly(folder.path(), exchange_refused, 48);
    }
}

// The same on a real FAT file system, which has neither hard links nor name
// exchange. The FUSE driver now and then refuses a create right after its
// client was killed ("Operation not permitted"); the child then saves again.
TEST(SettingsSave, AKilledSaveOnFatLeavesBothFilesWhole) {
    test_support::FatMount fat;
    // A non-empty text is the reason why no FAT mount could be made, and the test is then skipped
    // rather than failed.
    if (!fat.unavailable().empty()) GTEST_SKIP() << fat.unavailable();
    fs::create_directory(fat.mount_point() / "data");  // FAT's root folder holds few names
    // The model stays off because the mounted file system itself refuses the exchange. With 120
    // rounds each delay is used five times.
    kill_saves_repeatedly(fat.mount_point() / "data", false, 120, true);
}

TEST(SettingsSave, NeedsNoHardLinks) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "with name exchange" : "without name exchange");
        TempDir folder;
        kesvara::save_game_preferences(folder.path(), graphics_a(), input_a());
        // Lives until the end of the round and takes away hard links in both modes; the argument
        // decides whether names can still be exchanged.
        test_support::WithoutHardLinks model(exchange);
        EXPECT_EQ(message_of([&] { kesvara::save_game_preferences(folder.path(), graphics_b(), input_b()); }), "");
        EXPECT_EQ(kesvara::load_graphics_settings(folder.path()), graphics_b());
        EXPECT_EQ(kesvara::load_input_preferences(folder.path()), input_b());
        EXPECT_EQ(list(folder.path()).size(), 2u);
    }
}

// Live files left by another user (a run as root) in the user's own data
// folder: the kernel refuses hard links to them, while renames work.
TEST(SettingsSave, ReplacesLiveFilesOfAnotherUser) {
    if (!test_support::protected_hardlinks_as_root()) GTEST_SKIP() << "needs root and protected hard links";
    TempDir top;
    // Lets the unprivileged user pass through the outer folder to reach "data".
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const fs::path folder = top / "data";
    fs::create_directory(folder);
    kesvara::save_game_preferences(folder, graphics_a(), input_a());
    for (const char* name : {"graphics.json", "input-preferences.json"}) {
        ASSERT_EQ(::chmod((folder / name).c_str(), 0644), 0);  // root's, readable by all
    }
    // Only the folder changes owner, and the two files stay root's. Renaming needs write
    // permission on the folder, not on the file, so the save can still replace them.
    ASSERT_EQ(::chown(folder.c_str(), test_support::unprivileged_id, test_support::unprivileged_id), 0);
    const test_support::ChildResult result = test_support::run_unprivileged([&] {
        const std::string message =
            message_of([&] { kesvara::save_game_preferences(folder, graphics_b(), input_b()); });
        std::printf("%s", message.c_str());
        // Needed because _Exit does not flush stdio, and the message would be missing from the
        // output that the parent shows on failure.
        std::fflush(stdout);
        if (!message.empty()) std::_Exit(3);
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    EXPECT_EQ(kesvara::load_graphics_settings(folder), graphics_b());
    EXPECT_EQ(kesvara::load_input_preferences(folder), input_b());
}

}  // namespace
