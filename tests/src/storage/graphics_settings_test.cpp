/*
 * Pins down the JSON text, the derived heights and labels, and the on-disk handling of graphics
 * settings. Text tests pass strings through parse and serialize, and every refusal is matched by
 * its message, so the order of the checks is part of what is tested. File tests hand load and save
 * a folder, inside which they use graphics.json, and then look at what is left there. Each file
 * test owns its folder; the working directory and the temporary-name counter are shared by the
 * whole process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "graphics_settings_internal.hpp"
#include "kesvara/graphics_settings.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace storage_test;
using kesvara::GraphicsSettings;

// The exact bytes for default settings: sorted keys, two-space indent and a final newline. The
// fullscreen and filter2D keys are absent because both hold their defaults; changing either one
// adds its key.
const std::string default_text =
    "{\n  \"aspectRatio\": \"16:9\",\n  \"refreshRate\": \"60\",\n  \"resolution\": \"720\",\n  \"schemaVersion\": 1\n}\n";

// Pastes raw JSON before the closing brace, so a non-empty argument must bring its own leading
// comma. The keys stand in another order than in default_text, which also shows that parsing does
// not depend on order.
std::string with_members(const std::string& extra) {
    return "{\"schemaVersion\": 1, \"aspectRatio\": \"16:9\", \"resolution\": \"720\", \"refreshRate\": \"60\"" + extra +
           "}";
}

TEST(GraphicsSettingsText, DefaultsPrintByteForByte) {
    EXPECT_EQ(kesvara::serialize_graphics_settings(GraphicsSettings{}), default_text);
    EXPECT_EQ(default_text.size(), 96u);

    // The fields are aspect, resolution, rate, fullscreen and filter, so 0, 0, 2, true, 1 must
    // print as 4:3, Original, 120, true and Bilinear. Non-default optional keys take their sorted
    // places.
    GraphicsSettings all{0, 0, 2, true, 1};
    EXPECT_EQ(kesvara::serialize_graphics_settings(all),
              "{\n  \"aspectRatio\": \"4:3\",\n  \"filter2D\": \"Bilinear\",\n  \"fullscreen\": true,\n"
              "  \"refreshRate\": \"120\",\n  \"resolution\": \"Original\",\n  \"schemaVersion\": 1\n}\n");
}

TEST(GraphicsSettingsText, EveryValidCombinationRoundTrips) {
    // Covers 2 * 7 * 3 * 2 * 2 = 168 combinations. The loop limits are the first refused values,
    // so a new option in a table needs its limit raised here as well as in the tests for invalid
    // values.
    for (std::uint32_t aspect = 0; aspect < 2; ++aspect)
        for (std::uint32_t resolution = 0; resolution < 7; ++resolution)
            for (std::uint32_t rate = 0; rate < 3; ++rate)
                for (const bool fullscreen : {false, true})
                    for (std::uint32_t filter = 0; filter < 2; ++filter) {
                        const GraphicsSettings settings{aspect, resolution, rate, fullscreen, filter};
                        ASSERT_EQ(kesvara::parse_graphics_settings(kesvara::serialize_graphics_settings(settings)),
                                  settings);
                    }
}

TEST(GraphicsSettingsText, AcceptedTexts) {
    EXPECT_EQ(kesvara::parse_graphics_settings(with_members("")), GraphicsSettings{});
    // Optional members that spell out their defaults are accepted and give the same settings as
    // leaving them out, although serialize never prints them that way.
    EXPECT_EQ(kesvara::parse_graphics_settings(with_members(", \"fullscreen\": false, \"filter2D\": \"Original\"")),
              GraphicsSettings{});
    const GraphicsSettings parsed = kesvara::parse_graphics_settings(
        R"({"schemaVersion": 1, "aspectRatio": "4:3", "resolution": "2160", "refreshRate": "Original",
            "fullscreen": true, "filter2D": "Bilinear"})");
    // Names map to table positions: "2160" is the last of seven resolutions, index 6, and
    // "Original" is index 0 for the refresh rate.
    EXPECT_EQ(parsed, (GraphicsSettings{0, 6, 0, true, 1}));
}

TEST(GraphicsSettingsText, RefusedTextsAndTheirMessages) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Several rows break two rules at once to fix which message wins. Duplicate keys come before
    // missing or unknown ones, and an unknown key comes before a wrong version: version 2 with
    // "zoom" reports the option. Key names are compared across the whole document, so "a" inside
    // both "x" and "y" counts as a duplicate. Option strings must match exactly, hence "0720" and
    // "720p" fail, and 1.0 is no integer version.
    const Case cases[] = {
        {with_members(", \"extra\": {\"a\": 1, \"a\": 2}"), "Duplicate graphics settings key"},
        {with_members(", \"x\": {\"a\": 1}, \"y\": {\"a\": 2}"), "Duplicate graphics settings key"},
        {R"({"schemaVersion": 1, "schemaVersion": 1, "aspectRatio": "16:9"})", "Duplicate graphics settings key"},
        {"[]", "Invalid graphics settings schema"},
        {R"({"schemaVersion": 1, "aspectRatio": "16:9", "resolution": "720"})", "Invalid graphics settings schema"},
        {with_members(", \"vsync\": true"), "Unknown graphics settings option"},
        {R"({"schemaVersion": 2, "aspectRatio": "16:9", "resolution": "720", "refreshRate": "60", "zoom": 1})",
         "Unknown graphics settings option"},
        {R"({"schemaVersion": 1.0, "aspectRatio": "16:9", "resolution": "720", "refreshRate": "60"})",
         "Unsupported graphics settings schema version"},
        {R"({"schemaVersion": "1", "aspectRatio": "16:9", "resolution": "720", "refreshRate": "60"})",
         "Unsupported graphics settings schema version"},
        {R"({"schemaVersion": 2, "aspectRatio": "16:9", "resolution": "720", "refreshRate": "60"})",
         "Unsupported graphics settings schema version"},
        {R"({"schemaVersion": 1, "aspectRatio": "16:9", "resolution": "720", "refreshRate": 60})",
         "Graphics settings options must be strings"},
        {with_members(", \"filter2D\": 1"), "2D filter must be a string"},
        {with_members(", \"filter2D\": \"bilinear\""), "Unsupported 2D filter"},
        {with_members(", \"fullscreen\": 1"), "Fullscreen must be a boolean"},
        {R"({"schemaVersion": 1, "aspectRatio": "16:10", "resolution": "720", "refreshRate": "60"})",
         "Unsupported aspect ratio"},
        {R"({"schemaVersion": 1, "aspectRatio": "16:9", "resolution": "0720", "refreshRate": "60"})",
         "Unsupported resolution"},
        {R"({"schemaVersion": 1, "aspectRatio": "16:9", "resolution": "720p", "refreshRate": "60"})",
         "Unsupported resolution"},
        {R"({"schemaVersion": 1, "aspectRatio": "16:9", "resolution": "720", "refreshRate": "144"})",
         "Unsupported refresh rate"},
        // Malformed JSON ends in a runtime error, never in a library exception.
        {"", "Invalid graphics settings schema"},
        {with_members("") + " {}", "Invalid graphics settings schema"},
        {"// note\n" + with_members(""), "Invalid graphics settings schema"},
        {"{\"schemaVersion\": 1,", "Invalid graphics settings schema"},
        {"\"\xff\"", "Invalid graphics settings schema"},
    };
    for (const Case& c : cases) {
        // Adds the input text to a failure report, since all rows share the same assertion below.
        SCOPED_TRACE(c.text);
        expect_failure([&] { kesvara::parse_graphics_settings(c.text); }, c.message);
    }
}

TEST(GraphicsSettingsText, SizeLimit) {
    std::string text = with_members("");
    // Trailing spaces are valid JSON, so only the length changes: 65536 bytes still parse, and one
    // more byte is refused.
    text.append(65536 - text.size(), ' ');
    EXPECT_EQ(kesvara::parse_graphics_settings(text), GraphicsSettings{});
    text.push_back(' ');
    expect_failure([&] { kesvara::parse_graphics_settings(text); }, "Graphics settings exceed size limit");
}

TEST(GraphicsSettingsText, InvalidValuesAreNotPrinted) {
    struct Case {
        GraphicsSettings settings;
        const char* message;
    };
    // Each row repairs the field named by the row before and leaves the later ones invalid. This
    // fixes the order of the checks: aspect ratio, resolution, refresh rate, then filter.
    const Case cases[] = {
        {{2, 7, 3, false, 2}, "Invalid aspect ratio"},
        {{1, 7, 3, false, 2}, "Invalid resolution"},
        {{1, 6, 3, false, 2}, "Invalid refresh rate"},
        {{1, 6, 2, false, 2}, "Invalid 2D filter"},
    };
    for (const Case& c : cases) {
        expect_failure([&] { kesvara::serialize_graphics_settings(c.settings); }, c.message);
    }
}

TEST(GraphicsSettingsScale, HeightsMultipliersAndLabels) {
    // Indexed by resolution. Index 0 has no size in its label, so it reads the same for both
    // aspect ratios; the others change only in width, such as 1280 against 960 at 720 lines.
    const char* labels_16_9[] = {"Original",           "720p (1280 x 720)",   "900p (1600 x 900)",  "1080p (1920 x 1080)",
                                 "1440p (2560 x 1440)", "1800p (3200 x 1800)", "2160p (3840 x 2160)"};
    const char* labels_4_3[] = {"Original",           "720p (960 x 720)",    "900p (1200 x 900)",  "1080p (1440 x 1080)",
                                "1440p (1920 x 1440)", "1800p (2400 x 1800)", "2160p (2880 x 2160)"};
    // The target height divided by 240: 900 / 240 = 3.75 and 2160 / 240 = 9. Index 0 has height 0
    // but scale 1, not 0. All these values are exact in binary, so plain equality works.
    const double scales[] = {1, 3, 3.75, 4.5, 6, 7.5, 9};
    const std::uint32_t heights[] = {0, 720, 900, 1080, 1440, 1800, 2160};
    for (std::uint32_t r = 0; r < 7; ++r) {
        GraphicsSettings s{1, r, 1, false, 0};
        EXPECT_EQ(kesvara::target_height(s), heights[r]);
        EXPECT_EQ(kesvara::resolution_multiplier(s), scales[r]);
        // A base height of 0 means the same as no base height, which the full_hd checks below show
        // to be 240.
        EXPECT_EQ(kesvara::resolution_multiplier(s, 0), scales[r]);
        EXPECT_EQ(kesvara::resolution_label(s), labels_16_9[r]);
        s.aspect_ratio = 0;
        EXPECT_EQ(kesvara::resolution_label(s), labels_4_3[r]);
    }
    const GraphicsSettings full_hd{1, 3, 1, false, 0};
    EXPECT_EQ(kesvara::resolution_multiplier(full_hd, 240), 4.5);
    // The base height is the divisor: 1080 / 480 = 2.25. The original resolution stays at 1 even
    // with a base of 480.
    EXPECT_EQ(kesvara::resolution_multiplier(full_hd, 480), 2.25);
    EXPECT_EQ(kesvara::resolution_multiplier(GraphicsSettings{1, 0, 1, false, 0}, 480), 1.0);

    // 7 is the first index past the resolution tables, and each function that reads them must
    // refuse it.
    const GraphicsSettings bad_resolution{1, 7, 1, false, 0};
    expect_failure([&] { kesvara::target_height(bad_resolution); }, "Invalid resolution");
    expect_failure([&] { kesvara::resolution_multiplier(bad_resolution); }, "Invalid resolution");
    expect_failure([&] { kesvara::resolution_multiplier(bad_resolution, 480); }, "Invalid resolution");
    expect_failure([&] { kesvara::resolution_label(bad_resolution); }, "Invalid resolution");
    // The label for resolution 0 does not depend on the aspect ratio, yet an invalid aspect ratio
    // is still refused.
    expect_failure([&] { kesvara::resolution_label(GraphicsSettings{2, 0, 1, false, 0}); }, "Invalid aspect ratio");
}

// GoogleTest builds a new fixture object for each test, so no test sees files written by another.
class GraphicsSettingsFile : public ::testing::Test {
protected:
    fs::path target() const { return folder_ / "graphics.json"; }
    TempFolder folder_;
};

TEST_F(GraphicsSettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(kesvara::load_graphics_settings(folder_.path()), GraphicsSettings{});
    // Loading defaults must not write them to disk.
    EXPECT_TRUE(fs::is_empty(folder_.path()));
    // Only the file may be missing. A missing folder, or a plain file in its place, is an error
    // for load instead of a reason to fall back to defaults.
    const fs::path missing = folder_ / "no-such-folder";
    expect_failure([&] { kesvara::load_graphics_settings(missing); }, "Graphics data folder must exist");
    expect_failure([&] { kesvara::save_graphics_settings(missing, {}); }, "Graphics data folder must exist");
    write_file(folder_ / "plain", std::string("x"));
    expect_failure([&] { kesvara::load_graphics_settings(folder_ / "plain"); }, "Graphics data folder must exist");
}

TEST_F(GraphicsSettingsFile, SaveAndLoadRoundTrip) {
    const GraphicsSettings settings{0, 4, 2, true, 1};
    // Saves twice so that the second save has to replace an existing file.
    kesvara::save_graphics_settings(folder_.path(), GraphicsSettings{});
    EXPECT_EQ(read_text(target()), default_text);
    kesvara::save_graphics_settings(folder_.path(), settings);
    EXPECT_EQ(kesvara::load_graphics_settings(folder_.path()), settings);
    // A single entry shows that the temporary file of either save is gone.
    EXPECT_EQ(entries(folder_.path()), std::set<std::string>{"graphics.json"});
    // The mask 0077 picks the group and other permission bits; none may be set.
    EXPECT_EQ(permissions(target()) & 0077, 0u);
    // A relative folder with dot components works from the current folder.
    const fs::path here = fs::current_path();
    // No "sub" exists in the folder, so the system could not resolve "./sub/.." itself; it works
    // only if the dots are removed from the path text first. The working directory belongs to the
    // whole process and is put back afterwards.
    fs::current_path(folder_.path());
    EXPECT_EQ(kesvara::load_graphics_settings("./sub/.."), settings);
    fs::current_path(here);
}

TEST_F(GraphicsSettingsFile, LinksAndOtherEntriesAreRefused) {
    const std::string not_regular = "Graphics settings must be a regular file, not a symlink or directory";
    write_file(folder_ / "good.json", kesvara::serialize_graphics_settings({}));
    // The link points to valid settings, so the refusal can only come from the link itself.
    // Removing target() later deletes the link, not good.json.
    fs::create_symlink(folder_ / "good.json", target());
    expect_failure([&] { kesvara::load_graphics_settings(folder_.path()); }, not_regular);
    expect_failure([&] { kesvara::save_graphics_settings(folder_.path(), {}); }, not_regular);
    fs::remove(target());
    fs::create_directory(target());
    expect_failure([&] { kesvara::load_graphics_settings(folder_.path()); }, not_regular);
    fs::remove(target());

}

// The data folder may be reached through links (a home folder often is one):
// the folder that is a link, and a folder below one, both load and save; the
// rule against links holds for what lies inside the folder.
TEST_F(GraphicsSettingsFile, ADataFolderReachedThroughALinkIsUsed) {
    fs::create_directories(folder_ / "real" / "inner");
    fs::create_directory_symlink(folder_ / "real", folder_ / "link");
    GraphicsSettings settings;
    settings.fullscreen = true;
    // The first path ends in the link and the second passes through it. Saving to the first does
    // not affect the second, whose "inner" folder has no file yet, so both start from defaults.
    for (const fs::path& data : {folder_ / "link", folder_ / "link" / "inner"}) {
        SCOPED_TRACE(data.string());
        EXPECT_EQ(kesvara::load_graphics_settings(data), GraphicsSettings{});
        kesvara::save_graphics_settings(data, settings);
        EXPECT_EQ(kesvara::load_graphics_settings(data), settings);
    }
    EXPECT_TRUE(fs::is_regular_file(folder_ / "real" / "graphics.json"));
    EXPECT_TRUE(fs::is_regular_file(folder_ / "real" / "inner" / "graphics.json"));
}

TEST_F(GraphicsSettingsFile, OversizedAndDamagedFiles) {
    // One byte over the limit. Blank text would not parse either, so this message shows that size
    // is checked before content.
    write_file(target(), std::string(65537, ' '));
    expect_failure([&] { kesvara::load_graphics_settings(folder_.path()); }, "Graphics settings exceed size limit");
    write_file(target(), std::string("{\"schemaVersion\": 1"));
    expect_failure([&] { kesvara::load_graphics_settings(folder_.path()); }, "Invalid graphics settings schema");
}

TEST_F(GraphicsSettingsFile, InvalidSettingsAndExhaustedTemporaryNames) {
    write_file(target(), default_text);
    expect_failure([&] { kesvara::save_graphics_settings(folder_.path(), GraphicsSettings{2, 1, 1, false, 0}); },
                   "Invalid aspect ratio");
    // The refused save has left no temporary file beside the old one.
    EXPECT_EQ(entries(folder_.path()), std::set<std::string>{"graphics.json"});

    // Temporary names hold the process id and a running counter. Taking the 128 names from the
    // current counter value onwards uses up all the attempts of one save. The counter must be read
    // after the save above, or the blocked range might not start at the next name.
    const std::uint64_t next = kesvara::graphics_detail::next_temporary_counter();
    for (std::uint64_t n = next; n < next + 128; ++n) {
        write_file(folder_ / (".graphics.json.tmp." + std::to_string(::getpid()) + "." + std::to_string(n)),
                   std::string());
    }
    expect_failure([&] { kesvara::save_graphics_settings(folder_.path(), GraphicsSettings{0, 2, 2, true, 1}); },
                   "No free graphics settings temporary filename");
    EXPECT_EQ(read_text(target()), default_text);
    // 128 blocking files plus graphics.json: the failed save neither deleted a file it did not
    // create nor added one. It did move the counter on, which is why the save below succeeds.
    EXPECT_EQ(entries(folder_.path()).size(), 129u);
    // The next name is free again.
    kesvara::save_graphics_settings(folder_.path(), GraphicsSettings{0, 2, 2, true, 1});
    EXPECT_EQ(kesvara::load_graphics_settings(folder_.path()), (GraphicsSettings{0, 2, 2, true, 1}));
}

}  // namespace
