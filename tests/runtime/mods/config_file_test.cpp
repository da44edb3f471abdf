/*
 * Exercises how a Config is saved to and loaded from JSON files in a temporary folder. Two layouts
 * are covered: a mod configuration, built with the default constructor and set_id, lives in
 * "mod_config" and wraps its values in a "storage" member, while one built from a name and an id
 * lives in the root and holds its values directly. The fixture points the runtime at a fresh
 * folder and fixes the project version before each test. Most tests then plant a file or set
 * values, call save_config or load_config, and check the return value, the values in memory and
 * the files on disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "runtime/config/config.hpp"
#include "runtime/config_path.hpp"
#include "runtime/version.hpp"
#include "support/temp_dir.hpp"

using namespace runtime::config;
namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_text;
using test_support::write_text;

namespace {

// A configuration root with its "mod_config" folder, and a known project version.
struct ConfigFiles : ::testing::Test {
    test_support::TempDir dir;
    fs::path mod_dir;
    void SetUp() override {
        // The configuration path and project version are process-wide, so they are set again for
        // each test; otherwise a test would use the folder of an earlier fixture.
        runtime::register_config_path(dir.path());
        mod_dir = dir / "mod_config";
        fs::create_directories(mod_dir);
        // The golden file expects this version as "1.4.0-dev" in its "runtime_version" member.
        runtime::detail::set_project_version({1, 4, 0, "-dev"});
    }

    // The mod configuration of the examples: mode (Off/On), speed, fast.
    static Config tweaks(std::int32_t precision = 0) {
        // Only the precision of "speed" varies between tests. The defaults are mode 0 (Off), speed
        // 1.0 and fast false, and tests rely on them to tell a loaded value from a fallback.
        Config config;
        config.set_id("tweaks");
        config.set_mod_version("1.2.0");
        config.add_enum_option("mode", "Mode", "", {{0, "Off", "Off"}, {1, "On", "On"}}, 0);
        config.add_number_option("speed", "Speed", "", 0, 5, 1, precision, false, 1.0);
        config.add_bool_option("fast", "Fast", "", false);
        return config;
    }
};

// Pins the exact bytes of a mod file: four-space indent, no final newline, and keys in
// alphabetical order rather than the order in which the options were added.
TEST_F(ConfigFiles, GoldenModFileAndRoundTrip) {
    Config config = tweaks();
    config.set_option_value("mode", 1u);
    config.set_option_value("speed", 2.9);
    config.set_option_value("fast", true);
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(read_text(mod_dir / "tweaks.json"),
              "{\n"
              "    \"mod_id\": \"tweaks\",\n"
              "    \"mod_version\": \"1.2.0\",\n"
              "    \"runtime_version\": \"1.4.0-dev\",\n"
              "    \"storage\": {\n"
              "        \"fast\": true,\n"
              "        \"mode\": \"On\",\n"
              "        \"speed\": 2\n"
              "    }\n"
              "}");
    // A successful save leaves no temporary file behind.
    EXPECT_FALSE(fs::exists(mod_dir / "tweaks.json.temp"));

    Config again = tweaks();
    ASSERT_TRUE(again.load_config());
    EXPECT_EQ(again.get_option_value("mode"), OptionValue(1u));
    // The fraction is lost in the file, not in the load: with precision 0, 2.9 is written as 2 and
    // so comes back as 2.0.
    EXPECT_EQ(again.get_option_value("speed"), OptionValue(2.0));
    EXPECT_EQ(again.get_option_value("fast"), OptionValue(true));
}

// With precision 0 a number is written as an integer, cut toward zero and held to the 32-bit
// signed range, so -2.9 gives -2, 1e12 gives 2147483647 and NaN gives 0. With any other precision
// here the double is written as it is, without rounding to that many digits.
TEST_F(ConfigFiles, NumberForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::int32_t precision;
        double value;
        std::string written;
    } cases[] = {
        {2, 2.9, "2.9"},   {0, -2.9, "-2"},          {2, 2.0, "2.0"},          {0, 1e12, "2147483647"},
        {0, -1e12, "-2147483648"}, {0, nan, "0"}, {0, inf, "2147483647"}, {1, 0.1, "0.1"},
    };
    for (const Case& c : cases) {
        Config config = tweaks(c.precision);
        config.set_option_value("speed", c.value);
        EXPECT_EQ(config.get_storage_json()["speed"].dump(), c.written) << c.value;
    }
}

TEST_F(ConfigFiles, UnknownEnumValueIsLeftOut) {
    Config config = tweaks();
    // The option only knows 0 and 1, so 7 has no name to write and the key is dropped.
    config.set_option_value("mode", 7u);
    EXPECT_FALSE(config.get_storage_json().contains("mode"));
    ASSERT_TRUE(config.save_config());
    Config again = tweaks();
    // Set to a value other than the default first, so that the final 0 shows the load resetting an
    // option whose key is missing instead of leaving it alone.
    again.set_option_value("mode", 1u);
    ASSERT_TRUE(again.load_config());
    EXPECT_EQ(again.get_option_value("mode"), OptionValue(0u));
}

TEST_F(ConfigFiles, ValuesOfTheWrongKindAreLeftOut) {
    Config config = tweaks();
    config.set_option_value("mode", std::string("On"));
    config.set_option_value("fast", 1.0);
    // Two options sharing an id with different types.
    config.add_string_option("mode", "Mode again", "", "text");
    // The enum named "mode" has no text form for a string value and is skipped, while the string
    // option with the same id writes "text". The double in "fast" is dropped, and speed 1.0
    // becomes the integer 1.
    const json storage = config.get_storage_json();
    EXPECT_EQ(storage, json::parse(R"({"mode": "text", "speed": 1})"));
    // Bytes that are not UTF-8 do not stop the writer.
    config.set_option_value("mode", std::string("\xff\xfe"));
    // The JSON library's dump throws on invalid UTF-8 by default, so the save has to deal with
    // such bytes itself to return true.
    EXPECT_TRUE(config.save_config());
}

// With no options nothing is ever added to the storage value, so it stays null instead of becoming
// an empty object. For a plain configuration that value is the whole file.
TEST_F(ConfigFiles, EmptyStorageIsNull) {
    Config mod;
    mod.set_id("bare");
    ASSERT_TRUE(mod.save_config());
    EXPECT_TRUE(json::parse(read_text(mod_dir / "bare.json"))["storage"].is_null());

    Config plain("Plain", "plain");
    ASSERT_TRUE(plain.save_config());
    EXPECT_EQ(read_text(dir / "plain.json"), "null");
}

// Enum names match without regard to case, so "on" gives 1, but the bare number 1 is not accepted
// and gives the default 0. A value of the wrong JSON type falls back to the default, as "7" does
// for speed. Numbers are not clamped to the option's range of 0 to 5: 7 and -3.5 pass through.
TEST_F(ConfigFiles, ParsingStoredValues) {
    const Config config = tweaks();
    struct Case {
        const char* id;
        json stored;
        OptionValue expected;
    } cases[] = {
        {"mode", "on", 1u},         {"mode", 1, 0u},          {"mode", "Maybe", 0u},
        {"fast", "true", false},    {"fast", true, true},     {"speed", true, 1.0},
        {"speed", 7, 7.0},          {"speed", -3.5, -3.5},    {"speed", 18446744073709551615ull, 18446744073709551615.0},
        {"speed", nullptr, 1.0},    {"speed", "7", 1.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config.parse_config_option_json_value(c.stored, config.get_option(std::string(c.id))), c.expected)
            << c.id << " = " << c.stored.dump();
}

TEST_F(ConfigFiles, DamagedFileFallsBackToBackup) {
    // The text breaks off in the middle of "true". Since the default of "fast" is false, the
    // values checked below can only come from the backup.
    write_text(mod_dir / "tweaks.json", "{\"mod_id\": \"tweaks\", \"storage\": {\"fast\": tr");
    write_text(mod_dir / "tweaks.json.bak", R"({"mod_id": "tweaks", "storage": {"fast": true, "mode": "On"}})");
    Config config = tweaks();
    ASSERT_TRUE(config.load_config());
    EXPECT_EQ(config.get_option_value("fast"), OptionValue(true));
    EXPECT_EQ(config.get_option_value("mode"), OptionValue(1u));

    // So does a file whose values do not sit in an object.
    write_text(mod_dir / "tweaks.json", R"({"mod_id": "tweaks", "storage": 5})");
    Config numbered = tweaks();
    ASSERT_TRUE(numbered.load_config());
    EXPECT_EQ(numbered.get_option_value("fast"), OptionValue(true));

    // A plain file whose root is not an object counts as unreadable too.
    write_text(dir / "p.json", "[1, 2]");
    write_text(dir / "p.json.bak", R"({"flag": true})");
    Config plain("P", "p");
    plain.add_bool_option("flag", "F", "", false);
    ASSERT_TRUE(plain.load_config());
    EXPECT_EQ(plain.get_option_value("flag"), OptionValue(true));
}

// The two layouts differ when no file exists. A mod configuration keeps its current values and
// writes nothing, while a plain one goes back to its defaults and creates the file. Both loads
// return true.
TEST_F(ConfigFiles, MissingFiles) {
    Config mod = tweaks();
    mod.set_option_value("fast", true);
    EXPECT_TRUE(mod.load_config());
    EXPECT_EQ(mod.get_option_value("fast"), OptionValue(true));  // kept as it was
    EXPECT_TRUE(fs::is_empty(mod_dir));

    // The third argument turns on staging: set_option_value then changes a temporary value, and
    // the live one only follows when the edits are applied.
    Config plain("P", "p", true);
    plain.add_bool_option("flag", "F", "", true);
    plain.set_option_value("flag", false);  // a staged edit that the load throws away
    EXPECT_TRUE(plain.load_config());
    EXPECT_FALSE(plain.is_dirty());
    EXPECT_EQ(plain.get_temp_option_value("flag"), OptionValue(true));
    EXPECT_TRUE(plain.get_update_reports().empty());
    EXPECT_EQ(read_text(dir / "p.json"), "{\n    \"flag\": true\n}");
}

TEST_F(ConfigFiles, ValidatorRejectsForeignFile) {
    write_text(mod_dir / "tweaks.json", R"({"mod_id": "other", "storage": {"fast": true}})");
    Config config = tweaks();
    // Shows that the load failed because the validator returned false, not because the file could
    // not be read.
    bool called = false;
    EXPECT_FALSE(config.load_config([&](json& doc) {
        called = true;
        return doc["mod_id"] == "tweaks";
    }));
    EXPECT_TRUE(called);
    EXPECT_EQ(config.get_option_value("fast"), OptionValue(false));
}

TEST_F(ConfigFiles, TextAfterFirstValueIsIgnored) {
    // Only the leading {} counts. Since it has no "flag", the option falls back to false; reading
    // the later object, or keeping the value set below, would give true.
    write_text(dir / "p.json", "  {} trailing {\"flag\": true}");
    Config plain("P", "p");
    plain.add_bool_option("flag", "F", "", false);
    plain.set_option_value("flag", true);
    ASSERT_TRUE(plain.load_config());
    EXPECT_EQ(plain.get_option_value("flag"), OptionValue(false));
}

// The backup holds the content from just before the latest save, so it must equal the first file
// byte for byte.
TEST_F(ConfigFiles, SecondWriteKeepsBackup) {
    Config config = tweaks();
    ASSERT_TRUE(config.save_config());
    const std::string first = read_text(mod_dir / "tweaks.json");
    config.set_option_value("fast", true);
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(read_text(mod_dir / "tweaks.json.bak"), first);
    EXPECT_NE(read_text(mod_dir / "tweaks.json"), first);
    EXPECT_FALSE(fs::exists(mod_dir / "tweaks.json.temp"));
}

TEST_F(ConfigFiles, FailedWritesKeepTheOldFile) {
    Config config = tweaks();
    ASSERT_TRUE(config.save_config());
    const std::string good = read_text(mod_dir / "tweaks.json");
    config.set_option_value("fast", true);

    // Every write to the temporary file fails with "no space left".
    fs::create_symlink("/dev/full", mod_dir / "tweaks.json.temp");
    // Opening the link succeeds and only the writing fails, so the save must check the stream
    // after its data is flushed, before it touches the real file.
    EXPECT_FALSE(config.save_config());
    EXPECT_EQ(read_text(mod_dir / "tweaks.json"), good);
    // The first save had nothing to back up, so a backup here would mean the old file was moved or
    // copied before the new text was known to be complete.
    EXPECT_FALSE(fs::exists(mod_dir / "tweaks.json.bak"));

    // The folder is gone: the temporary file cannot be created.
    fs::remove_all(mod_dir);
    // Saving does not create the missing folder again.
    EXPECT_FALSE(config.save_config());
    EXPECT_FALSE(fs::exists(mod_dir));
}

TEST_F(ConfigFiles, IdsThatAreNoFileNameTouchNothing) {
    // Both planted files sit where a careless join would lead: "../escape" from the mod folder
    // reaches this one, and an empty id gives ".json". Each holds true, so reading either would
    // change the option from its default.
    write_text(dir / "escape.json", R"({"flag": true})");
    write_text(mod_dir / ".json", R"({"mod_id": "", "storage": {"flag": true}})");
    for (const char* id : {"", "../escape", "..", "a/b"}) {
        Config config;
        config.set_id(id);
        config.add_bool_option("flag", "F", "", false);
        EXPECT_FALSE(config.save_config()) << id;
        // For an unusable id, loading acts as if there were no file and returns true, while saving
        // returns false.
        EXPECT_TRUE(config.load_config()) << id;
        EXPECT_EQ(config.get_option_value("flag"), OptionValue(false)) << id;
    }
    Config plain("P", "../escape");
    plain.add_bool_option("flag", "F", "", false);
    // A plain load normally creates a missing file, but here it must not, as the path would lie
    // outside the root.
    EXPECT_TRUE(plain.load_config());
    EXPECT_EQ(plain.get_option_value("flag"), OptionValue(false));
    EXPECT_EQ(read_text(dir / "escape.json"), R"({"flag": true})");
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.json"));
    EXPECT_FALSE(fs::exists(mod_dir / ".temp"));
}

TEST_F(ConfigFiles, LoadCallsEveryCallbackOnce) {
    write_text(mod_dir / "tweaks.json", R"({"mod_id": "tweaks", "storage": {"speed": 3}})");
    Config config = tweaks();
    std::vector<std::tuple<OptionValue, OptionValue, OptionChangeContext>> calls;
    for (const char* id : {"mode", "speed"})
        config.add_option_change_callback(
            id, [&](OptionValue n, OptionValue o, OptionChangeContext c) { calls.emplace_back(n, o, c); });
    // Queues a report so that the empty list at the end shows that the load clears it.
    config.report_config_option_update(0, ConfigOptionUpdateType::Value);
    ASSERT_TRUE(config.load_config());
    ASSERT_EQ(calls.size(), 2u);
    // The callback for "mode" runs although the file has no such key and the value did not change.
    // During a load both arguments carry the new value, so speed reports 3.0 twice and not the
    // earlier 1.0.
    EXPECT_EQ(calls[0], std::make_tuple(OptionValue(0u), OptionValue(0u), OptionChangeContext::Load));
    EXPECT_EQ(calls[1], std::make_tuple(OptionValue(3.0), OptionValue(3.0), OptionChangeContext::Load));
    EXPECT_TRUE(config.get_update_reports().empty());
}

// Saving moves staged values into the live ones before writing, so the file, the live value and
// the dirty flag agree afterwards.
TEST_F(ConfigFiles, StagedSaveAppliesFirst) {
    Config plain("P", "p", true);
    plain.add_bool_option("flag", "F", "", false);
    plain.set_option_value("flag", true);
    ASSERT_TRUE(plain.is_dirty());
    ASSERT_TRUE(plain.save_config());
    EXPECT_FALSE(plain.is_dirty());
    EXPECT_EQ(plain.get_option_value("flag"), OptionValue(true));
    EXPECT_EQ(read_text(dir / "p.json"), "{\n    \"flag\": true\n}");
}

TEST_F(ConfigFiles, StorageRoot) {
    Config mod;
    json root;
    // A null root is turned into an object with a null "storage" member, which is what the
    // returned pointer refers to.
    json* storage = mod.get_config_storage_root(&root);
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(storage->is_null());
    EXPECT_TRUE(root.is_object() && root.contains("storage"));
    json array = json::array();
    // An array cannot hold a "storage" member, so the mod layout gives null. The plain layout
    // returns the root itself without checking its type.
    EXPECT_EQ(mod.get_config_storage_root(&array), nullptr);
    Config plain("P", "p");
    EXPECT_EQ(plain.get_config_storage_root(&array), &array);
}

}  // namespace
