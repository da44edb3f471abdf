// The renderer host without a GPU: the thread counts and the replacement
// budget it derives, the VI registers it reads, the developer notice, and the
// user configuration file in a temporary folder (read, validated, written
// with the ".new" and ".old" steps, whole even when a write fails).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prism/prism_application.hpp"
#include "prism/prism_user_configuration.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Prism::Application;
using Prism::ApplicationConfiguration;
using Prism::UserConfiguration;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

namespace {

// The 64-bit type carries through the products below: 12 * 1024 * MiB is 12 GiB, which would not
// fit in 32 bits.
constexpr std::uint64_t MiB = 1024ull * 1024ull;

TEST(ApplicationHelpers, ThreadCountsFollowTheHardwareThreadCount) {
    struct Case {
        std::uint32_t hardware;
        std::uint32_t compilation, ubershader, streaming;
    };
    // The rows fix three formulas, each with a floor of one: half the hardware threads, the
    // threads less two, and a quarter of them. For 8 that gives 4, 6 and 2; for 3 it gives 1, 1
    // and a quarter rounded to 0 and raised to 1. The rows 0 and 1 catch an unsigned subtraction
    // of two that wraps round, and the last row catches arithmetic that overflows near the top of
    // the range.
    const Case cases[] = {
        {0, 1, 1, 1},  {1, 1, 1, 1},  {2, 1, 1, 1},   {3, 1, 1, 1},
        {4, 2, 2, 1},  {8, 4, 6, 2},  {16, 8, 14, 4}, {0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFDu, 0x3FFFFFFFu},
    };
    for (const Case& c : cases) {
        const Prism::ApplicationThreadCounts counts = Prism::applicationThreadCounts(c.hardware);
        EXPECT_EQ(counts.shaderCompilation, c.compilation) << c.hardware;
        EXPECT_EQ(counts.ubershader, c.ubershader) << c.hardware;
        EXPECT_EQ(counts.textureStreaming, c.streaming) << c.hardware;
    }
}

TEST(ApplicationHelpers, ReplacementBudgetIsHalfAGibibyteThenTwoThirdsOfTheMemory) {
    struct Case {
        std::uint64_t memory;
        std::uint64_t budget;
    };
    // The two rules meet at 768 MiB, where two thirds is exactly 512 MiB, so the rows sit just
    // below, on and just above that point. In the last row, doubling first in 64 bits would wrap
    // to 0xFFFFFFFFFFFFFFFE and a third of that would be 0x5555555555555554, so the budget has to
    // be worked out another way.
    const Case cases[] = {
        {0, 512 * MiB},
        {256 * MiB, 512 * MiB},
        {767 * MiB, 512 * MiB},
        // Twice the memory is 0x5FFFFFFE, still at most 0x5FFFFFFF.
        {0x2FFFFFFF, 512 * MiB},
        {768 * MiB, 512 * MiB},
        {769 * MiB, (2 * 769 * MiB) / 3},
        {12 * 1024 * MiB, 8 * 1024 * MiB},
        // No overflow of twice the memory.
        {0xFFFFFFFFFFFFFFFFull, 0xAAAAAAAAAAAAAAAAull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Prism::replacementPoolBudget(c.memory), c.budget) << c.memory;
    }
}

TEST(ApplicationHelpers, DecodeVIMasksOnlyTheRegistersWithNarrowerFields) {
    std::uint32_t registers[14];
    for (std::uint32_t i = 0; i < 14; i++) {
        // Each value is different, so two swapped registers show up, and the high bits are all
        // set, so a missing mask shows up too. The differences stay in the low four bits, which
        // survive even the ten-bit mask: register 4 is 0xFFFFFFFB and decodes to 0x3FB.
        registers[i] = 0xFFFFFFFFu - i;
    }
    Application::Core core;
    // The core holds pointers to registers, and this table holds the addresses of those pointers
    // so that the loop can aim each one at its own value. The position in the table is the index
    // used in the checks below, so the two orders must change together.
    std::uint32_t** slots[14] = {&core.VI_STATUS_REG,  &core.VI_ORIGIN_REG,  &core.VI_WIDTH_REG,
                                 &core.VI_INTR_REG,    &core.VI_V_CURRENT_LINE_REG, &core.VI_TIMING_REG,
                                 &core.VI_V_SYNC_REG,  &core.VI_H_SYNC_REG,  &core.VI_LEAP_REG,
                                 &core.VI_H_START_REG, &core.VI_V_START_REG, &core.VI_V_BURST_REG,
                                 &core.VI_X_SCALE_REG, &core.VI_Y_SCALE_REG};
    for (int i = 0; i < 14; i++) {
        *slots[i] = &registers[i];
    }
    const Prism::VI vi = core.decodeVI();
    EXPECT_EQ(vi.status, registers[0]);
    EXPECT_EQ(vi.origin, registers[1] & 0xFFFFFFu);
    EXPECT_EQ(vi.width, registers[2] & 0xFFFu);
    EXPECT_EQ(vi.intr, registers[3] & 0x3FFu);
    EXPECT_EQ(vi.current, registers[4] & 0x3FFu);
    // Slot 5 is VI_TIMING_REG, which decodes into the field burst; VI_V_BURST_REG is slot 11 and
    // decodes into vBurst.
    EXPECT_EQ(vi.burst, registers[5]);
    EXPECT_EQ(vi.vSync, registers[6] & 0x3FFu);
    EXPECT_EQ(vi.hSync, registers[7]);
    EXPECT_EQ(vi.leap, registers[8]);
    EXPECT_EQ(vi.hStart, registers[9]);
    EXPECT_EQ(vi.vStart, registers[10]);
    EXPECT_EQ(vi.vBurst, registers[11]);
    EXPECT_EQ(vi.xScale, registers[12]);
    EXPECT_EQ(vi.yScale, registers[13]);
}

// Detection of the data path is off, so the tests stay inside the folder they pass. An empty
// folder then leaves the application without user paths, which several tests rely on.
ApplicationConfiguration folderConfiguration(const fs::path& folder, bool useFile = true) {
    ApplicationConfiguration configuration;
    configuration.appDataPath = folder;
    configuration.detectDataPath = false;
    configuration.useConfigurationFile = useFile;
    return configuration;
}

// The expected text comes from the same writer the application's files are compared with, so these
// comparisons prove that the file is complete, not that the format is right.
std::string writtenText(const UserConfiguration& config) {
    std::ostringstream text;
    Prism::ConfigurationJSON::write(config, text);
    return text.str();
}

// Directory iteration has no fixed order, hence the sort. Because every entry is returned,
// comparing with a single name also proves that no ".new" or ".old" file is left.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ApplicationConfigurationFile, TheConstructorCreatesTheDataFolderAndSetsThePaths) {
    TempDir temp;
    const fs::path folder = temp.path() / "a" / "b";
    Application app(Application::Core{}, folderConfiguration(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(app.userPaths.userConfigPath, folder / "prism.json");
    EXPECT_EQ(app.userPaths.imguiPath, folder / "prism-imgui.ini");
    // Construction makes the folders, here two missing levels, but no configuration file; that
    // waits for a save.
    EXPECT_TRUE(folderNames(folder).empty());
}

TEST(ApplicationConfigurationFile, AMissingFileIsNotReadAndTheDefaultsAreWritten) {
    TempDir temp;
    Application app(Application::Core{}, folderConfiguration(temp.path()));
    // The load has to come before the save, which creates the very file whose absence is tested
    // here.
    EXPECT_FALSE(app.loadConfiguration());
    EXPECT_EQ(app.userConfig, UserConfiguration());
    ASSERT_TRUE(app.saveConfiguration());
    EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"prism.json"});
    EXPECT_EQ(read_text(temp.path() / "prism.json"), writtenText(UserConfiguration()));
}

TEST(ApplicationConfigurationFile, AnEditedFileIsReadAndValidated) {
    TempDir temp;
    write_text(temp.path() / "prism.json",
               R"({"configuration": {"graphicsAPI": "Metal", "antialiasing": "MSAA4X", "refreshRateTarget": 5000,
                   "downsampleMultiplier": 0, "resolution": "Manual", "developerMode": true}})");
    Application app(Application::Core{}, folderConfiguration(temp.path()));
    ASSERT_TRUE(app.loadConfiguration());
    // Starting from the defaults also checks that keys absent from the file keep their default
    // values. Out-of-range numbers are pulled to the nearest limit, 5000 to 1000 and 0 to 1, and
    // the load still succeeds.
    UserConfiguration expected;
    expected.graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    expected.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    expected.refreshRateTarget = 1000;
    expected.downsampleMultiplier = 1;
    expected.resolution = UserConfiguration::Resolution::Manual;
    expected.developerMode = true;
    EXPECT_EQ(app.userConfig, expected);
}

TEST(ApplicationConfigurationFile, ABrokenFileGivesTheDefaultsAndItsMessage) {
    TempDir temp;
    // This is well-formed JSON, so the failure comes from the value given to the key and not from
    // the syntax.
    write_text(temp.path() / "prism.json", R"({"configuration": {"threePointFiltering": 1}})");
    const test_support::ChildResult result = test_support::run_in_child([&] {
        Application app(Application::Core{}, folderConfiguration(temp.path()));
        // A setting changed beforehand tells a reset to the defaults apart from a load that leaves
        // the configuration alone.
        app.userConfig.developerMode = true;
        CHILD_CHECK(!app.loadConfiguration());
        CHILD_CHECK(app.userConfig == UserConfiguration());
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text;
    EXPECT_EQ(result.stderr_text.rfind("JSON parsing error: ", 0), 0u) << result.stderr_text;
    EXPECT_EQ(result.stderr_text.back(), '\n');
}

TEST(ApplicationConfigurationFile, WithoutTheFileOrWithoutPathsNothingIsTouched) {
    TempDir temp;
    write_text(temp.path() / "prism.json", "not json at all");
    {
        Application app(Application::Core{}, folderConfiguration(temp.path(), false));
        app.userConfig.developerMode = true;
        EXPECT_FALSE(app.loadConfiguration());
        EXPECT_FALSE(app.saveConfiguration());
        // Unlike a broken file, a disabled one must not reset the settings: had the invalid text
        // been read, this flag would have gone back to its default.
        EXPECT_TRUE(app.userConfig.developerMode);
    }
    {
        Application app(Application::Core{}, folderConfiguration(fs::path()));
        EXPECT_TRUE(app.userPaths.isEmpty());
        EXPECT_FALSE(app.loadConfiguration());
        EXPECT_FALSE(app.saveConfiguration());
    }
    // Both applications have been destroyed by now, so this covers their destructors as well as
    // the calls above.
    EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"prism.json"});
    EXPECT_EQ(read_text(temp.path() / "prism.json"), "not json at all");
}

TEST(ApplicationConfigurationFile, AFolderThatCannotBeCreatedAnswersFalse) {
    TempDir temp;
    write_text(temp.path() / "file", "x");
    // A folder below a plain file: every file-system call fails with
    // "not a directory", which must come back as false, not as an exception.
    const fs::path below = temp.path() / "file" / "data";
    EXPECT_FALSE(Application::checkDirectoryCreated(below));
    // A path that exists but is a plain file does not count as a created directory, while an
    // existing directory does.
    EXPECT_FALSE(Application::checkDirectoryCreated(temp.path() / "file"));
    EXPECT_TRUE(Application::checkDirectoryCreated(temp.path()));

    // The constructor meets the same unusable folder and must not throw; the failure appears only
    // in the results of the save and the load.
    Application app(Application::Core{}, folderConfiguration(below));
    EXPECT_FALSE(app.saveConfiguration());
    EXPECT_FALSE(app.loadConfiguration());
    EXPECT_EQ(read_text(temp.path() / "file"), "x");
}

TEST(ApplicationConfigurationFile, ASaveReplacesTheFileAndLeavesNoStepBehind) {
    TempDir temp;
    // What an interrupted earlier save may have left.
    write_text(temp.path() / "prism.json", writtenText(UserConfiguration()));
    write_text(temp.path() / "prism.json.new", "half");
    write_text(temp.path() / "prism.json.old", "older");
    Application app(Application::Core{}, folderConfiguration(temp.path()));
    app.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA8X;
    app.userConfig.developerMode = true;
    ASSERT_TRUE(app.saveConfiguration());
    EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"prism.json"});
    EXPECT_EQ(read_text(temp.path() / "prism.json"), writtenText(app.userConfig));

    // A second application starts from the defaults, so equality here can only come from what the
    // first one wrote to disk.
    Application reader(Application::Core{}, folderConfiguration(temp.path()));
    ASSERT_TRUE(reader.loadConfiguration());
    EXPECT_EQ(reader.userConfig, app.userConfig);
}

TEST(ApplicationConfigurationFile, AFailedWriteKeepsThePreviousFileWhole) {
    TempDir temp;
    UserConfiguration previous;
    previous.refreshRateTarget = 144;
    write_text(temp.path() / "prism.json", writtenText(previous));
    // The disk fills up after 64 bytes of any file: the new text cannot be
    // written, and the file already there must not be cut to those bytes.
    const test_support::ChildResult result = test_support::run_in_child([&] {
        // By default this signal ends the process when a write passes the size limit. Ignored, it
        // lets the write fail with an error that the save can report.
        signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are set, and an ordinary process cannot raise a hard
        // limit again, so this has to happen in the child or later tests would inherit it.
        rlimit limit{64, 64};
        CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
        Application app(Application::Core{}, folderConfiguration(temp.path()));
        app.userConfig.developerMode = true;
        CHILD_CHECK(!app.saveConfiguration());
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text;
    EXPECT_EQ(read_text(temp.path() / "prism.json"), writtenText(previous));
    // The partly written new file must be gone as well, not just kept apart from the old one.
    EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"prism.json"});
}

TEST(ApplicationDeveloperInput, WithoutDeveloperModeNoFilterIsWantedAndF1OnlyPrintsTheNotice) {
    const test_support::ChildResult result = test_support::run_in_child([] {
        Application app(Application::Core{}, folderConfiguration(fs::path()));
        CHILD_CHECK(!app.usesWindowMessageFilter());
        app.processDeveloperShortcut(Application::DeveloperShortcut::ToggleInspector);
        CHILD_CHECK(app.openInspector() == nullptr);
        app.userConfig.developerMode = true;
        // The answer follows the current setting, not the one present at construction.
        CHILD_CHECK(app.usesWindowMessageFilter());
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text;
    // The comparison is exact, so the shortcut and the refused openInspector call together may
    // print this notice only once.
    EXPECT_EQ(result.stdout_text, "Inspector is not available: developer mode is not enabled in the configuration.\n");
}

}  // namespace
