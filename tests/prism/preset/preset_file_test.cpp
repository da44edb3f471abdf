// Library files on disk: round trips of every kind, the failure lines of
// loading and saving, and saving that never leaves a broken file behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_preset_light.hpp"
#include "prism/prism_preset_material.hpp"
#include "prism/prism_preset_scene.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace Prism;
namespace fs = std::filesystem;

// Saves and loads libraries through real files, in a temporary folder that the test makes for
// itself. Two libraries count as equal when writePresetLibraryText gives the same text for both,
// so textOf serves as the comparison and also as the expected content of a saved file.
// materialLibrary builds the usual input: its scale tells one library from another and its count
// sets the size. The tests of failing saves first save a good library, then make the next save
// fail and compare the old bytes and the names in the folder. The last test kills a child process
// in the middle of saving instead.
template <typename T>
std::string textOf(const PresetLibrary<T>& library) {
    std::string text;
    // ASSERT_TRUE would not compile here, because it returns without a value. A failed write is
    // recorded as a test failure and the text written so far is still returned.
    EXPECT_TRUE(writePresetLibraryText(library, text));
    return text;
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement and can
// be loaded right after the call. Binary mode keeps the bytes as given.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every file of the folder, by name.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order; sorting lets the callers compare with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// Presets are named "material 0", "material 1" and so on. Their uvDetailScale grows by 0.1, so
// presets of one library differ too: with a count of 3 the last one has about 0.2.
PresetMaterialLibrary materialLibrary(float scale, std::size_t count = 1) {
    PresetMaterialLibrary library;
    for (std::size_t i = 0; i < count; i++) {
        PresetMaterial& material = library.presetMap["material " + std::to_string(i)];
        material.lightScale = scale;
        material.description.uvDetailScale = 0.1f * float(i);
    }
    return library;
}

// A failing ASSERT leaves only this helper, so the calling test goes on with its next library.
template <typename T>
void expectRoundTrip(const PresetLibrary<T>& library, const fs::path& path) {
    const PresetFileResult saved = savePresetLibraryFile(library, path);
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_EQ(test_support::read_text(path), textOf(library));
    PresetLibrary<T> loaded;
    // A successful load has to replace what the library held. If this preset survived, the texts
    // compared at the end would differ.
    loaded.presetMap["stale"];
    const PresetFileResult result = loadPresetLibraryFile(loaded, path);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(textOf(loaded), textOf(library));
}

TEST(PresetFiles, EveryKindRoundTrips) {
    test_support::TempDir dir;
    PresetDrawCallLibrary drawCalls;
    // The top bit of this hash is set, so it would not survive being read as a signed number or
    // passed through a double.
    drawCalls.presetMap["p"].key.tmemHashes[3] = 0xFEDCBA9876543210ull;
    drawCalls.presetMap["p"].mask = DrawCallMask::defaultAll();
    drawCalls.presetMap["q"].materialPresetName = "m";
    expectRoundTrip<PresetDrawCall>(drawCalls, dir / "draw_calls.json");

    expectRoundTrip(materialLibrary(0.3f, 3), dir / "materials.json");

    PresetLightsLibrary lights;
    // A preset with no lights in it has to come back as well, not vanish because its list is
    // empty.
    lights.presetMap["no lights"];
    interop::PointLight light{};
    light.position = {1.0f, 2.0f, 3.0f};
    light.diffuseColor = {0.1f, 0.2f, 0.3f};
    light.attenuationRadius = 7.0f;
    // The highest and the lowest bit are both set, so losing either end of the word shows up in
    // the text.
    light.groupBits = 0x80000001u;
    lights.presetMap["one"].lights["l"] = {light, true};
    expectRoundTrip(lights, dir / "lights.json");

    PresetSceneLibrary scenes;
    scenes.presetMap["night"].tonemapExposure = 0.7f;
    scenes.presetMap["day"];
    expectRoundTrip(scenes, dir / "scenes.json");

    // With no presets the writer leaves the JSON root as null, and loading null has to empty the
    // library, "stale" included.
    expectRoundTrip(PresetSceneLibrary(), dir / "empty.json");
    EXPECT_EQ(test_support::read_text(dir / "empty.json"), "null\n");
    // Only the saved files are left.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"draw_calls.json", "empty.json", "lights.json",
                                                             "materials.json", "scenes.json"}));
}

TEST(PresetFiles, TrailingTextIsIgnored) {
    test_support::TempDir dir;
    // The file holds one complete JSON value followed by text that is not JSON; reading stops at
    // the end of the value and does not ask for the end of the file.
    writeFile(dir / "lib.json", textOf(materialLibrary(2.0f)) + "]]] not json");
    PresetMaterialLibrary library;
    ASSERT_TRUE(loadPresetLibraryFile(library, dir / "lib.json").ok);
    EXPECT_EQ(library.presetMap.at("material 0").lightScale, 2.0f);
}

TEST(PresetFiles, LoadFailuresKeepTheLibraryAndGiveOneLine) {
    test_support::TempDir dir;
    writeFile(dir / "not json.json", "{\"presets\": [");
    // The first preset is good and the bad component sits in the second, so a load that filled the
    // caller's library while reading would leave "a" in it.
    writeFile(dir / "deep error.json",
              R"({"presets": [{"name": "a", "description": {}}, {"name": "b", "description": {"selfLight": [1, "x"]}}]})");
    // On Linux a folder can be opened for reading and only the read fails, yet it has to give the
    // same line as a missing file.
    fs::create_directory(dir / "folder.json");
    struct Case {
        fs::path path;
        std::string start;
    };
    // Each case gives only the start of the message, so the parse error can leave out the parser's
    // own account of the position.
    const Case cases[] = {
        {dir / "missing.json", "Unable to open file at " + (dir / "missing.json").string() + ".\n"},
        {dir / "folder.json", "Unable to open file at " + (dir / "folder.json").string() + ".\n"},
        {dir / "not json.json", "Unable to load file at " + (dir / "not json.json").string() + ": [json.exception.parse_error"},
        {dir / "deep error.json",
         "Unable to load file at " + (dir / "deep error.json").string() +
             ": [json.exception.type_error.302] type must be number, but is string\n"},
    };
    for (const Case& c : cases) {
        PresetMaterialLibrary library = materialLibrary(5.0f);
        const PresetFileResult result = loadPresetLibraryFile(library, c.path);
        EXPECT_FALSE(result.ok);
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(result.message.rfind(c.start, 0), 0u) << result.message;
        EXPECT_EQ(std::count(result.message.begin(), result.message.end(), '\n'), 1) << result.message;
        EXPECT_EQ(result.message.back(), '\n');
        // The library is the one before, not emptied and not half read.
        ASSERT_EQ(library.presetMap.size(), 1u) << c.path;
        EXPECT_EQ(library.presetMap.at("material 0").lightScale, 5.0f);
    }
}

// A number no float holds would load as infinity and leave a library that can
// never be saved: the load refuses it and names its key; the largest float
// itself loads, and what loaded saves again.
TEST(PresetFiles, NumbersBeyondTheFloatRangeAreRefusedWithTheirKey) {
    test_support::TempDir dir;
    struct Case {
        const char* file;
        std::string text;
        const char* refused;
    };
    // The largest float is about 3.4028e38, so 1e39 and -3.5e38 are ordinary doubles just outside
    // the range. For a vector the message names the key of the whole array, not the component.
    const Case cases[] = {
        {"scale.json", R"({"presets": [{"name": "m", "description": {}, "lightScale": 1e39}]})", R"(number 1e+39 does not fit "lightScale")"},
        {"vector.json", R"({"presets": [{"name": "m", "description": {"selfLight": [0, -3.5e38, 0]}}]})",
         R"(number -3.5e+38 does not fit "selfLight")"},
        {"lights.json",
         R"({"presets": [{"name": "p", "lights": {"x": {"name": "l", "description": {"attenuationRadius": 1e300}}}}]})",
         R"(number 1e+300 does not fit "attenuationRadius")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = dir / c.file;
        writeFile(path, c.text);
        const std::string expected =
            "Unable to load file at " + path.string() + ": [json.exception.out_of_range.406] " + c.refused + "\n";
        // Both libraries exist in each case although one is loaded, so the two checks at the end
        // hold whichever was chosen: the materials keep their 5 and the lights stay empty.
        PresetMaterialLibrary materials = materialLibrary(5.0f);
        PresetLightsLibrary lights;
        const PresetFileResult result = std::string(c.file) == "lights.json" ? loadPresetLibraryFile(lights, path)
                                                                             : loadPresetLibraryFile(materials, path);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, expected);
        EXPECT_EQ(materials.presetMap.at("material 0").lightScale, 5.0f);
        EXPECT_TRUE(lights.presetMap.empty());
    }

    const fs::path largest = dir / "largest.json";
    // This is the largest float written out as a double, so the conversion loses nothing and can
    // be compared exactly.
    writeFile(largest, R"({"presets": [{"name": "m", "description": {}, "lightScale": 3.4028234663852886e38}]})");
    PresetMaterialLibrary library;
    ASSERT_TRUE(loadPresetLibraryFile(library, largest).ok);
    EXPECT_EQ(library.presetMap.at("m").lightScale, std::numeric_limits<float>::max());
    const PresetFileResult saved = savePresetLibraryFile(library, dir / "saved.json");
    EXPECT_TRUE(saved.ok) << saved.message;
}

TEST(PresetFiles, SaveRefusesValuesAFileCannotCarry) {
    test_support::TempDir dir;
    const fs::path path = dir / "lib.json";
    ASSERT_TRUE(savePresetLibraryFile(materialLibrary(1.0f), path).ok);
    const std::string before = test_support::read_text(path);
    // JSON has no number for NaN, so the save has to fail before the existing file is replaced.
    const PresetFileResult result = savePresetLibraryFile(materialLibrary(std::nanf("")), path);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Error when saving file to " + path.string() + ".\n");
    EXPECT_EQ(test_support::read_text(path), before);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"lib.json"});
}

TEST(PresetFiles, AFolderAtTheNewNameFailsToSave) {
    test_support::TempDir dir;
    const fs::path path = dir / "lib.json";
    ASSERT_TRUE(savePresetLibraryFile(materialLibrary(1.0f), path).ok);
    const std::string before = test_support::read_text(path);
    // A save writes to the name with ".new" added first. A folder there keeps that file from being
    // opened, which gives "Unable to save", not the "Error when saving" of a failure further on.
    fs::create_directory(dir / "lib.json.new");
    const PresetFileResult result = savePresetLibraryFile(materialLibrary(2.0f), path);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Unable to save file to " + path.string() + ".\n");
    EXPECT_EQ(test_support::read_text(path), before);
    // Removing a path also works on an empty folder, so this checks that the failed save did not
    // clear away something it had not created.
    EXPECT_TRUE(fs::is_directory(dir / "lib.json.new"));
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"lib.json", "lib.json.new"}));
}

TEST(PresetFiles, AFileSizeLimitFailsToSaveAndKeepsTheOldFile) {
    test_support::TempDir dir;
    const fs::path path = dir / "lib.json";
    ASSERT_TRUE(savePresetLibraryFile(materialLibrary(1.0f), path).ok);
    const std::string before = test_support::read_text(path);
    // The old library fits under the limit set below, so it is the size of the new one, with 50
    // presets, that makes the save fail.
    ASSERT_LT(before.size(), 4096u);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    // Crossing the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write returns an error instead, and the save can report it.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const PresetFileResult result = savePresetLibraryFile(materialLibrary(2.0f, 50), path);
    // Limit and signal handler belong to the whole process, so both are put back before any check
    // can write output or another test can run.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Error when saving file to " + path.string() + ".\n");
    EXPECT_EQ(test_support::read_text(path), before);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"lib.json"});
}

TEST(PresetFiles, AKilledSaveLeavesTheOldOrTheNewLibrary) {
    test_support::TempDir dir;
    const fs::path path = dir / "lib.json";
    // Scale and count both differ, so a file mixing the two libraries matches neither text.
    const PresetMaterialLibrary a = materialLibrary(1.0f, 40);
    const PresetMaterialLibrary b = materialLibrary(3.0f, 60);
    ASSERT_TRUE(savePresetLibraryFile(a, path).ok);
    const std::string textA = textOf(a);
    const std::string textB = textOf(b);

    // A fixed seed gives the same sequence of delays in every run.
    std::mt19937 random(1234);
    for (int round = 0; round < 12; round++) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must not return into the test framework, so it loops until it is killed.
            // Alternating the libraries means that each save changes the file.
            for (;;) {
                savePresetLibraryFile(b, path);
                savePresetLibraryFile(a, path);
            }
        }
        // Only chooses where the save is when it is killed.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 5000));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        // Once the child is reaped no write of its own can follow, so the file read below no
        // longer changes.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        PresetMaterialLibrary loaded;
        // A kill may leave an unfinished ".new" file behind. The folder is therefore not listed
        // here, and the next round's saves have to cope with the leftover.
        const PresetFileResult result = loadPresetLibraryFile(loaded, path);
        ASSERT_TRUE(result.ok) << result.message;
        const std::string text = textOf(loaded);
        EXPECT_TRUE(text == textA || text == textB) << "round " << round;
    }
}

}  // namespace
