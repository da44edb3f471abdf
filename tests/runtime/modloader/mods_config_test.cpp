// The mod list settings "mods.json": its read rules, its written form, how
// it is applied to freshly opened mods, the configuration-saving thread that
// writes it (on a clock the test moves), and writes that survive SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "manual_clock.hpp"
#include "mod_packages.hpp"
#include "runtime/config_path.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/mods/mod_context.hpp"
#include "support/temp_dir.hpp"

using namespace runtime::mods;
using modloader_test::ManualClock;
using modloader_test::Manifest;
using modloader_test::write_folder_mod;
using test_support::read_text;
using test_support::write_text;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Set = std::unordered_set<std::string>;
using List = std::vector<std::string>;

namespace {

// Appends to the whole file name: "mods.json" with ".bak" gives "mods.json.bak", where
// replace_extension would give "mods.bak".
fs::path with_suffix(fs::path path, const char* suffix) {
    path += suffix;
    return path;
}

// ---- Reading ----

struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold no
    // spaces or punctuation.
    const char* name;
    const char* text;
    // The expected return value. It tells whether a file was opened and parsed, not whether its
    // members had the right types.
    bool read;
    const char* mode;  // expected game mode; the outputs start as "kept", {"old"}, {"old"}
    // The whole expected set, with "old" still in it: reading adds to what the caller's set holds
    // and does not clear it.
    Set enabled;
    List order;
};

class ReadRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRules, Table) {
    const ReadCase& c = GetParam();
    test_support::TempDir dir;
    write_text(dir / "mods.json", c.text);
    // The outputs start filled so that the table can tell an untouched value from a cleared one: a
    // missing mode leaves "kept", while a mode of the wrong type gives "".
    std::string mode = "kept";
    Set enabled{"old"};
    List order{"old"};
    EXPECT_EQ(parse_mods_config(dir / "mods.json", mode, enabled, order), c.read);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(order, c.order);
}

// The list rules differ in one point: repeated ids collapse in the enabled set but stay in the
// order, so ["b", "a", "b"] after "old" gives four entries. An enabled list holding a non-string
// adds nothing, not even the "a" before the 1, and the order list beside it is still read.
INSTANTIATE_TEST_SUITE_P(
    ModsJson, ReadRules,
    ::testing::Values(
        ReadCase{"Full", R"({"enabled_mods": ["a", "b", "a"], "latest_game_mode": "m", "mod_order": ["b", "a", "b"]})",
                 true, "m", {"old", "a", "b"}, {"old", "b", "a", "b"}},
        ReadCase{"NotAnObject", R"(["a"])", true, "kept", {"old"}, {"old"}},
        ReadCase{"NumberAmongEnabled", R"({"enabled_mods": ["a", 1], "mod_order": ["a"]})", true, "kept", {"old"},
                 {"old", "a"}},
        ReadCase{"OrderNotAnArray", R"({"enabled_mods": ["a"], "mod_order": "a"})", true, "kept", {"old", "a"},
                 {"old"}},
        ReadCase{"ModeNotAString", R"({"latest_game_mode": 3})", true, "", {"old"}, {"old"}},
        ReadCase{"ModeNull", R"({"latest_game_mode": null})", true, "", {"old"}, {"old"}},
        ReadCase{"OtherMembersAndCaseIgnored", R"({"Enabled_Mods": ["x"], "extra": {"enabled_mods": ["y"]}})", true,
                 "kept", {"old"}, {"old"}},
        ReadCase{"TextAfterTheValue", R"({"latest_game_mode": "m"} trailing {)", true, "m", {"old"}, {"old"}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ModsJsonRead, BackupIsReadOnlyWhenTheFileCannotBeOpened) {
    test_support::TempDir dir;
    const fs::path path = dir / "mods.json";
    std::string mode = "kept";
    Set enabled;
    List order;
    // With neither the file nor its backup present, the call returns false and leaves the mode as
    // it was.
    EXPECT_FALSE(parse_mods_config(path, mode, enabled, order));
    EXPECT_EQ(mode, "kept");

    write_text(with_suffix(path, ".bak"), R"({"latest_game_mode": "from-backup", "enabled_mods": ["b"]})");
    EXPECT_TRUE(parse_mods_config(path, mode, enabled, order));
    EXPECT_EQ(mode, "from-backup");
    EXPECT_EQ(enabled, Set{"b"});

    // A broken file is an error: the backup is not tried.
    for (const char* broken : {"", "{", "// comment\n{}", "{\"enabled_mods\": [}"}) {
        // The valid ".bak" from above is still on disk, so the throw shows that a file which opens
        // but does not parse is never replaced by it. An empty file counts as broken too.
        write_text(path, broken);
        EXPECT_THROW(parse_mods_config(path, mode, enabled, order), nlohmann::json::parse_error) << broken;
    }
    // A number no double holds is the reader's error too, of its own kind.
    write_text(path, R"({"enabled_mods": [], "x": 999999999E999})");
    // out_of_range is not derived from parse_error, so a caller that catches parse_error alone
    // lets this one through.
    EXPECT_THROW(parse_mods_config(path, mode, enabled, order), nlohmann::json::out_of_range);
}

// ---- Writing ----

TEST(ModsJsonWrite, TextFormAndBackupOfThePreviousFile) {
    test_support::TempDir dir;
    const fs::path path = dir / "mods.json";
    ASSERT_TRUE(save_mods_config(path, "m\xC3\xA9", {"a"}, {"a", "b"}));
    const std::string first = "{\n    \"enabled_mods\": [\n        \"a\"\n    ],\n    \"latest_game_mode\": \"m\xC3\xA9\",\n"
                              "    \"mod_order\": [\n        \"a\",\n        \"b\"\n    ]\n}";
    EXPECT_EQ(read_text(path), first);
    // The first save had no earlier file to keep, so no backup appears.
    EXPECT_FALSE(fs::exists(with_suffix(path, ".bak")));

    // The second save must leave the first text, byte for byte, in the backup. It also fixes the
    // form of empty lists, "[]" on one line.
    ASSERT_TRUE(save_mods_config(path, "", {}, {}));
    EXPECT_EQ(read_text(path), "{\n    \"enabled_mods\": [],\n    \"latest_game_mode\": \"\",\n    \"mod_order\": []\n}");
    EXPECT_EQ(read_text(with_suffix(path, ".bak")), first);
    EXPECT_FALSE(fs::exists(with_suffix(path, ".temp")));

    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(save_mods_config(dir / "missing" / "mods.json", "", {}, {}));
}

TEST(ModsJsonWrite, ReadsBackWhatWasWritten) {
    test_support::TempDir dir;
    const fs::path path = dir / "mods.json";
    const Set enabled{"x", "y", "z"};
    const List order{"z", "x", "q"};
    ASSERT_TRUE(save_mods_config(path, "mode", enabled, order));
    // The outputs start empty here because reading adds to them; leftovers would break the
    // comparison.
    std::string mode;
    Set read_enabled;
    List read_order;
    ASSERT_TRUE(parse_mods_config(path, mode, read_enabled, read_order));
    EXPECT_EQ(mode, "mode");
    EXPECT_EQ(read_enabled, enabled);
    EXPECT_EQ(read_order, order);
}

// Writes in a loop in a child that is killed at a random moment: the file
// always reads back whole, as one of the two contents written.
TEST(ModsJsonWrite, SurvivesSigkillDuringWrites) {
    test_support::TempDir dir;
    const fs::path path = dir / "mods.json";
    List long_order;
    // Some 2000 ids make the "odd" file far longer than the "even" one, so a torn write or a mix
    // of both would fail to parse or show the wrong order.
    for (int i = 0; i < 2000; ++i) long_order.push_back("mod_number_" + std::to_string(i));
    // Gives round 0 a whole file to read even if its child dies before finishing a single write.
    ASSERT_TRUE(save_mods_config(path, "start", {}, {}));
    // A fixed seed repeats the same delays in every run; where in a write the kill lands still
    // depends on the scheduler.
    std::mt19937 random(1234);
    for (int round = 0; round < 15; ++round) {
        const pid_t child = ::fork();
        // Must stand before the kill below: after a failed fork child is -1, and kill(-1, SIGKILL)
        // would signal every process the user may signal.
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop. If it did, it would run the rest of the test as a
            // second copy of the test program.
            for (unsigned i = 0;; ++i) {
                save_mods_config(path, (i & 1) ? "odd" : "even", {"a"}, (i & 1) ? long_order : List{"short"});
            }
        }
        // Between 2 ms and just under 22 ms, long enough for the child to start and varied enough
        // to hit different points of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure that it is gone before the file is read and before the
        // next round starts another writer.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string mode;
        Set enabled;
        List order;
        bool read = false;
        // The backup may answer when the file itself cannot be opened; that passes as well, since
        // the backup must also be whole.
        ASSERT_NO_THROW(read = parse_mods_config(path, mode, enabled, order)) << "round " << round;
        ASSERT_TRUE(read);
        // Mode and order are checked as a pair, because a file with the mode of one write and the
        // order of another would parse and still be wrong.
        if (mode == "odd") {
            EXPECT_EQ(order, long_order);
        } else if (mode == "even") {
            EXPECT_EQ(order, List{"short"});
        } else {
            // Possible as long as no child has finished a write.
            EXPECT_EQ(mode, "start");
        }
    }
}

// ---- Applying the file to opened mods ----

struct Apply : ::testing::Test {
    // Declared first because mods is built from it, and because members are destroyed in reverse
    // order: the context ends while dir still exists.
    test_support::TempDir dir;
    fs::path mods = dir / "mods";
    std::unique_ptr<ModContext> ctx;
    void SetUp() override {
        runtime::register_config_path(dir.path());
        fs::create_directories(mods);
        fs::create_directories(dir / "mod_config");
    }
    // Opens the mods (in this order: a package per id, opened one by one) and applies the file.
    void open(const std::vector<Manifest>& manifests, const char* file = nullptr) {
        // Without a text no "mods.json" is written, and the defaults of the manifests decide.
        if (file != nullptr) write_text(dir / "mods.json", file);
        ctx = std::make_unique<ModContext>();
        ctx->register_game("kesvara");
        ctx->set_mods_config_path(dir / "mods.json");
        // Opening the packages one at a time fixes the opened order, which decides the places of
        // mods the file does not name. A folder scan would leave that order to the scan.
        for (const Manifest& m : manifests) {
            write_folder_mod(mods / m.id, m);
            std::string param;
            ASSERT_EQ(ctx->open_mod_from_path(mods / m.id, param, {}, true), ModOpenError::Good) << param;
        }
        // Comes after the opening, since the file's order and enabled set are applied to the mods
        // that are open at this moment.
        ctx->load_mods_config();
    }
    List order() const {
        List ids;
        for (const std::size_t index : ctx->get_mod_order()) ids.push_back(ctx->get_mod_id(index));
        return ids;
    }
    // One digit per mod in load order, not in opened order, so the text has to be read beside
    // order().
    std::string enabled() const {
        std::string text;
        for (const std::string& id : order()) text += ctx->is_mod_enabled(id) ? "1" : "0";
        return text;
    }
};

TEST_F(Apply, KnownModsFollowTheFileAndOthersComeFirst) {
    open({{.id = "a"}, {.id = "b"}, {.id = "c", .enabled_by_default = false}, {.id = "d"}},
         R"({"mod_order": ["b", "a"], "enabled_mods": ["a", "c"], "latest_game_mode": "mode"})");
    // c and d are missing from "mod_order", so they come first in their opened order; b and a
    // follow as the file lists them. Being named in "enabled_mods" alone does not give c a place.
    EXPECT_EQ(order(), (List{"c", "d", "b", "a"}));
    // c: named enabled; d: unknown, on by default; b: known, not enabled; a: enabled.
    EXPECT_EQ(enabled(), "1101");
    EXPECT_EQ(ctx->get_latest_game_mode_id(), "mode");
    // The index lookup must be the exact inverse of the order list.
    for (std::size_t position = 0; position < 4; ++position) {
        EXPECT_EQ(ctx->get_mod_order_index(order()[position]), position);
    }
}

TEST_F(Apply, ARepeatedIdTakesItsLastPlace) {
    // "a" stands at places 0 and 3 and the later one wins, which leaves c, b, a. "ghost" is not
    // opened and takes no place.
    open({{.id = "a"}, {.id = "b"}, {.id = "c"}}, R"({"mod_order": ["a", "c", "b", "a", "ghost"]})");
    EXPECT_EQ(order(), (List{"c", "b", "a"}));
    // All three are on by default, but "mod_order" makes them known to the file, and the file
    // enables none of them.
    EXPECT_EQ(enabled(), "000");
}

TEST_F(Apply, ANumberInEnabledModsEnablesNothingFromTheFile) {
    open({{.id = "a"}, {.id = "b", .enabled_by_default = false}, {.id = "c"}},
         R"({"mod_order": ["a"], "enabled_mods": ["b", 7]})");
    EXPECT_EQ(order(), (List{"b", "c", "a"}));
    // b is off by default and gets nothing from the rejected list, c is unknown and keeps its
    // default of on, and a is known but not enabled: "010" in the order b, c, a.
    EXPECT_EQ(enabled(), "010");
}

TEST_F(Apply, NoFileKeepsOpenedOrderAndDefaults) {
    open({{.id = "a", .enabled_by_default = false}, {.id = "b", .dependencies = {"a"}}});
    EXPECT_EQ(order(), (List{"a", "b"}));
    EXPECT_EQ(enabled(), "01");
    // a stays off in its own right, hence the 0 above, but b needs it. The context reports that
    // state separately as auto-enabled.
    EXPECT_TRUE(ctx->is_mod_auto_enabled("a"));
    EXPECT_EQ(ctx->get_latest_game_mode_id(), "");
}

TEST_F(Apply, ABrokenFileEndsTheStart) {
    // load_mods_config lets the parser's exception through instead of falling back to the
    // defaults.
    EXPECT_THROW(open({{.id = "a"}}, "{broken"), nlohmann::json::parse_error);
}

// ---- The saving thread ----

struct Saving : ::testing::Test {
    test_support::TempDir dir;
    fs::path mods = dir / "mods";
    // Shared between the test and the context, so the saving thread sees time pass only when the
    // test advances it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<ModContext> ctx;
    fs::path list_path = dir / "mods.json";
    void SetUp() override {
        runtime::register_config_path(dir.path());
        fs::create_directories(mods);
        fs::create_directories(dir / "mod_config");
        // The "level" option gives the tests a config value to set. a is on by default and b is
        // off, so a change to either can be told from the defaults.
        write_folder_mod(mods / "a", {.id = "a", .extra = R"(, "config_schema": {"options": [
            {"id": "level", "name": "L", "type": "Number", "min": 0, "max": 10, "step": 1, "precision": 0,
             "percent": false, "default": 1}]})"});
        write_folder_mod(mods / "b", {.id = "b", .enabled_by_default = false});
        ctx = std::make_unique<ModContext>(clock);
        ctx->register_game("kesvara");
        ctx->set_mods_config_path(list_path);
        ctx->set_mod_config_directory(dir / "mod_config");
        ::testing::internal::CaptureStdout();
        // The scan returns the mods that failed to open; an empty result means both are open.
        EXPECT_TRUE(ctx->scan_mod_folder(mods).empty());
        ::testing::internal::GetCapturedStdout();
        ctx->load_mods_config();
    }
};

TEST_F(Saving, FiveChangesHalfASecondApartGiveOneWriteASecondAfterTheLast) {
    // With the start as 0, the changes fall at 0, 500, 1000, 1500 and 2000 ms. Each one moves the
    // deadline to a second after itself, so the last deadline is 3000 ms.
    const auto start = clock->now();
    for (int k = 0; k < 5; ++k) {
        ctx->enable_mod("b", k % 2 == 0, true);
        // The thread has taken the change and waits for the next one until a second after it.
        ASSERT_TRUE(clock->wait_for_deadline(start + k * 500ms + 1s)) << k;
        EXPECT_FALSE(fs::exists(list_path));
        // No step after the fifth change: the clock stays at 2000 ms.
        if (k < 4) clock->advance(500ms);
    }
    // To 2999 ms, one short of the deadline.
    clock->advance(999ms);
    EXPECT_FALSE(fs::exists(list_path));  // the thread writes only once its deadline has passed
    // Read before the clock moves: afterwards the thread might already be idle again, and the test
    // would wait for one idle wait too many.
    const std::size_t idle_before = clock->idle_wait_count();
    clock->advance(1ms);
    // The thread goes idle only after it has handled the deadline, so the file checks below do not
    // race with the write.
    ASSERT_TRUE(clock->wait_for_idle_waits(idle_before + 1));
    ASSERT_TRUE(fs::exists(list_path));
    EXPECT_FALSE(fs::exists(with_suffix(list_path, ".bak")));  // a second write would have kept the first
    std::string mode;
    Set enabled;
    List order;
    ASSERT_TRUE(parse_mods_config(list_path, mode, enabled, order));
    EXPECT_EQ(enabled, (Set{"a", "b"}));  // the fifth change enabled b
    List opened;
    for (const std::size_t index : ctx->get_mod_order()) opened.push_back(ctx->get_mod_id(index));
    EXPECT_EQ(order, opened);
}

TEST_F(Saving, EndingWithinTheQuietSecondDropsTheChange) {
    const auto start = clock->now();
    ctx->set_latest_game_mode_id("mode");
    // Makes sure the thread has taken the change and is counting down; otherwise the test could
    // end the context before the change was seen at all.
    ASSERT_TRUE(clock->wait_for_deadline(start + 1s));
    ctx.reset();  // posts the end and joins the thread
    EXPECT_FALSE(fs::exists(list_path));
}

TEST_F(Saving, GameModeAndOptionValuesAreWritten) {
    const auto start = clock->now();
    ctx->set_latest_game_mode_id("mode-x");
    // The clock stands still during these calls, so the mode and the option value share one
    // deadline and are written together.
    ctx->set_mod_config_value("a", "level", runtime::config::OptionValue(7.0));
    ctx->set_mod_config_value("ghost", "level", runtime::config::OptionValue(3.0));  // not opened: nothing
    ctx->set_mod_config_value(9, "level", runtime::config::OptionValue(3.0));        // out of range: nothing
    ASSERT_TRUE(clock->wait_for_deadline(start + 1s));
    // The new value can be read back at once, before anything reaches the disk.
    EXPECT_EQ(ctx->get_mod_config_value("a", "level"), runtime::config::OptionValue(7.0));
    const std::size_t idle_before = clock->idle_wait_count();
    clock->advance(1s);
    ASSERT_TRUE(clock->wait_for_idle_waits(idle_before + 1));

    std::string mode;
    Set enabled;
    List order;
    ASSERT_TRUE(parse_mods_config(list_path, mode, enabled, order));
    EXPECT_EQ(mode, "mode-x");
    EXPECT_EQ(enabled, Set{"a"});
    const nlohmann::json config = nlohmann::json::parse(read_text(dir / "mod_config" / "a.json"));
    EXPECT_EQ(config.at("mod_id"), "a");
    EXPECT_EQ(config.at("mod_version"), "1.0.0");
    EXPECT_EQ(config.at("storage").at("level"), 7.0);
    EXPECT_FALSE(fs::exists(dir / "mod_config" / "ghost.json"));
}

TEST_F(Saving, ASecondStartRestoresOrderEnabledSetAndGameMode) {
    const auto start = clock->now();
    // Order, enabled states and mode all end up different from what a start without a file gives,
    // so the second start can only have them from the file.
    ctx->set_mod_index("", "b", 0);
    ctx->enable_mod("a", false, true);
    ctx->enable_mod("b", true, true);
    ctx->set_latest_game_mode_id("the-mode");
    ASSERT_TRUE(clock->wait_for_deadline(start + 1s));
    const std::size_t idle_before = clock->idle_wait_count();
    clock->advance(1s);
    ASSERT_TRUE(clock->wait_for_idle_waits(idle_before + 1));
    // Ends the first context and its thread before another one reads the same file.
    ctx.reset();

    ModContext second;
    second.register_game("kesvara");
    second.set_mods_config_path(list_path);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(second.scan_mod_folder(mods).empty());
    ::testing::internal::GetCapturedStdout();
    second.load_mods_config();
    List order;
    for (const std::size_t index : second.get_mod_order()) order.push_back(second.get_mod_id(index));
    EXPECT_EQ(order, (List{"b", "a"}));
    EXPECT_FALSE(second.is_mod_enabled("a"));  // known to the file: its default does not apply
    EXPECT_TRUE(second.is_mod_enabled("b"));
    EXPECT_EQ(second.get_latest_game_mode_id(), "the-mode");
}

TEST_F(Saving, AWriteListsOnlyOpenedModsInLoadOrder) {
    write_text(list_path, R"({"mod_order": ["gone", "b", "a"], "enabled_mods": ["gone", "a"]})");
    // SetUp opened the mods and loaded without a file, so they are closed and opened again to let
    // the new file apply to fresh ones.
    ctx->close_mods();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(ctx->scan_mod_folder(mods).empty());
    ::testing::internal::GetCapturedStdout();
    ctx->load_mods_config();
    const auto start = clock->now();
    // a is already enabled by the file, yet the call still schedules a save.
    ctx->enable_mod("a", true, true);
    ASSERT_TRUE(clock->wait_for_deadline(start + 1s));
    const std::size_t idle_before = clock->idle_wait_count();
    clock->advance(1s);
    ASSERT_TRUE(clock->wait_for_idle_waits(idle_before + 1));
    std::string mode;
    Set enabled;
    List order;
    ASSERT_TRUE(parse_mods_config(list_path, mode, enabled, order));
    // "gone" was in both lists of the old file and is dropped from both, because the write is
    // built from the opened mods.
    EXPECT_EQ(order, (List{"b", "a"}));
    EXPECT_EQ(enabled, Set{"a"});
}

}  // namespace

namespace {

TEST(ModConfigStorage, WritesTheModsFileFromGivenValues) {
    test_support::TempDir dir;
    // save_mod_config_storage is given no folder; it finds "mod_config" below this registered
    // path.
    runtime::register_config_path(dir.path());
    fs::create_directories(dir / "mod_config");
    runtime::config::Config config;
    config.set_id("m");
    // The config holds an id and no options, yet "x" is written: the values are stored as given
    // and not filtered by the schema.
    ASSERT_TRUE(save_mod_config_storage("m", runtime::Version{1, 2, 3, "-x"}, config, nlohmann::json{{"x", 1}}));
    const nlohmann::json written = nlohmann::json::parse(read_text(dir / "mod_config" / "m.json"));
    EXPECT_EQ(written.at("mod_id"), "m");
    // The suffix follows the three numbers as it stands, with its own dash.
    EXPECT_EQ(written.at("mod_version"), "1.2.3-x");
    EXPECT_EQ(written.at("runtime_version"), runtime::get_project_version().to_string());
    EXPECT_EQ(written.at("storage"), (nlohmann::json{{"x", 1}}));
}

}  // namespace
