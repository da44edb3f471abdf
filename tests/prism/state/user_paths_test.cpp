/*
 * Checks how the data folder is turned into file paths and how that folder is detected: from HOME
 * first, then from the account's home directory, else as an empty path. Tests that change the
 * environment or the user do so in a child process, so later tests keep the original state. The
 * parent works out the expected path beforehand and the child compares against it.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "prism/prism_user_paths.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Prism::UserPaths;

TEST(UserPaths, SetupWithAFolderNamesItsFiles) {
    UserPaths paths;
    paths.setupPaths("/data/renderer");
    EXPECT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.dataPath, fs::path("/data/renderer"));
    EXPECT_EQ(paths.gamesPath, fs::path("/data/renderer/games"));
    EXPECT_EQ(paths.userConfigPath, fs::path("/data/renderer/prism.json"));
    EXPECT_EQ(paths.imguiPath, fs::path("/data/renderer/prism-imgui.ini"));
    EXPECT_EQ(paths.logPath, fs::path("/data/renderer/prism.log"));
    EXPECT_EQ(Prism::GamesDirectory, fs::path("games"));
    EXPECT_EQ(Prism::ConfigurationFile, fs::path("prism.json"));
    EXPECT_EQ(Prism::ImGuiFile, fs::path("prism-imgui.ini"));
    EXPECT_EQ(Prism::LogFile, fs::path("prism.log"));

    // An empty folder afterwards clears only the folder itself.
    paths.setupPaths({});
    // isEmpty() looks at the folder alone, so it can return true while the other paths still name
    // files in the previous folder.
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_EQ(paths.userConfigPath, fs::path("/data/renderer/prism.json"));
    EXPECT_EQ(paths.imguiPath, fs::path("/data/renderer/prism-imgui.ini"));
}

// Joining an empty folder with "prism.json" would give a relative path into the working directory.
// These checks demand empty paths instead.
TEST(UserPaths, SetupWithAnEmptyFolderKeepsEverythingEmpty) {
    UserPaths paths;
    paths.setupPaths({});
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_TRUE(paths.gamesPath.empty());
    EXPECT_TRUE(paths.userConfigPath.empty());
    EXPECT_TRUE(paths.imguiPath.empty());
    EXPECT_TRUE(paths.logPath.empty());
}

// HOME is changed only inside a child process.
struct HomeCase {
    const char* name;
    const char* configEntry;  // what HOME/.config is: nullptr (absent), "folder" or "file"
    const char* expected;     // relative to HOME
};

// The existence of .config decides, not its type, so a plain file counts too. The name passed in
// gets a leading dot in each case.
TEST(UserPaths, DetectUsesHomeAndItsConfigFolder) {
    const HomeCase cases[] = {
        {"with a .config folder", "folder", ".config/.prism"},
        {"with a .config file", "file", ".config/.prism"},
        {"without .config", nullptr, ".prism"},
    };
    for (const HomeCase& test : cases) {
        SCOPED_TRACE(test.name);
        test_support::TempDir home;
        if (test.configEntry != nullptr && std::string(test.configEntry) == "folder") fs::create_directory(home / ".config");
        if (test.configEntry != nullptr && std::string(test.configEntry) == "file") test_support::write_text(home / ".config", "x");
        const fs::path expected = home.path() / test.expected;
        test_support::expect_child_ok([&] {
            CHILD_CHECK(::setenv("HOME", home.path().c_str(), 1) == 0);
            CHILD_CHECK_EQ(UserPaths::detectDataPath("prism"), expected);
        });
    }
}

TEST(UserPaths, DetectWithoutHomeFallsBackToTheAccount) {
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr) << "the test user needs an account entry";
    // Copied at once, because getpwuid returns storage that a later call may overwrite.
    const fs::path accountHome = account->pw_dir;
    // Depends on the real home directory of the account, so both outcomes are allowed for.
    const fs::path expected = fs::exists(accountHome / ".config") ? accountHome / ".config" / ".kesvara-test"
                                                                  : accountHome / ".kesvara-test";
    test_support::expect_child_ok([&] {
        CHILD_CHECK(::unsetenv("HOME") == 0);
        CHILD_CHECK_EQ(UserPaths::detectDataPath("kesvara-test"), expected);
    });
}

TEST(UserPaths, DetectWithNeitherHomeNorAccountIsEmpty) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as a user without an account";
    uid_t unused = 40000;
    while (::getpwuid(unused) != nullptr) unused++;
    test_support::expect_child_ok([&] {
        CHILD_CHECK(::unsetenv("HOME") == 0);
        // The group has to change first: once setuid has given up root, the process may no longer
        // switch to an arbitrary group.
        CHILD_CHECK(::setgid(unused) == 0);
        CHILD_CHECK(::setuid(unused) == 0);
        const fs::path detected = UserPaths::detectDataPath("prism");
        CHILD_CHECK(detected.empty());
        // Feeds the failed detection into the setup, which must leave the paths empty.
        UserPaths paths;
        paths.setupPaths(detected);
        CHILD_CHECK(paths.isEmpty());
        CHILD_CHECK(paths.userConfigPath.empty());
        CHILD_CHECK(paths.imguiPath.empty());
    });
}

}  // namespace
