// The program as a player meets it, on a virtual X display with a window
// manager, its own session bus (dbus-run-session) and the desktop's real
// file-chooser portal: message boxes, the GTK chooser, the keyboard through
// real X events (xdotool), and the ways the program ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha256.hpp"
#include "launcher_test_files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_test::Bytes;
using namespace std::chrono_literals;

constexpr int screen_width = 1600;
constexpr int screen_height = 900;
constexpr auto patience = 60s;  // for each awaited step

const Bytes& image() {
    static const Bytes bytes = launcher_test::synthetic_image(0x9E3779B9u);
    return bytes;
}

using launcher_test::read_bytes;
using launcher_test::read_text;
using launcher_test::write_bytes;

// Runs a command and returns what it printed, or nothing when it failed.
std::optional<std::string> capture(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The X window whose whole title is `title`, or "" (xwininfo lists windows
// without a class too, as SDL's message boxes are).
std::string find_window(const std::string& title) {
    const std::string marker = " \"" + title + "\":";
    const auto tree = capture("xwininfo -root -tree 2>/dev/null");
    if (!tree) return "";
    const std::size_t at = tree->find(marker);
    if (at == std::string::npos) return "";
    const std::size_t start = tree->rfind("0x", at);
    return start == std::string::npos ? "" : tree->substr(start, at - start);
}

bool viewable(const std::string& window) {
    const auto info = capture("xwininfo -id " + window + " 2>/dev/null");
    return info && info->find("IsViewable") != std::string::npos;
}

// The window titled `title` once it is shown on the screen.
std::string await_window(const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string window = find_window(title);
        if (!window.empty() && viewable(window)) return window;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no window titled " << title;
    return "";
}

bool await_gone(const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (find_window(title).empty()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

void xdotool(const std::string& arguments) {
    EXPECT_EQ(std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
}

// Gives the window the focus, then sends it keys as a player's keyboard would.
void keys_to(const std::string& window, const std::string& arguments) {
    xdotool("windowactivate --sync " + window);
    xdotool(arguments);
}

// Types a path into the GTK chooser's location entry and opens it. A chooser
// that is shown but not yet ready for input drops keys, so the entry is
// filled again until the chooser closes.
void choose_file(const fs::path& path) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string chooser = await_window("Open File");
        if (chooser.empty()) return;
        keys_to(chooser, "key ctrl+l");
        std::this_thread::sleep_for(200ms);
        xdotool("key ctrl+a");
        xdotool("type --delay 2 " + quoted(path.string()));
        std::this_thread::sleep_for(100ms);
        xdotool("key Return");
        if (await_gone("Open File", 5000ms)) return;
    }
    ADD_FAILURE() << "the chooser never took the path";
}

// Sends keys to the window titled `title` until it closes.
void close_with_keys(const std::string& title, const std::string& arguments) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string window = await_window(title);
        if (window.empty()) return;
        keys_to(window, arguments);
        if (await_gone(title, 5000ms)) return;
    }
    ADD_FAILURE() << title << " stayed open";
}

// A key held as long as a player's press (the game samples it every turn).
void press(const std::string& window, const std::string& key) {
    xdotool("windowactivate --sync " + window);
    xdotool("keydown " + key);
    std::this_thread::sleep_for(100ms);
    xdotool("keyup " + key);
}

class WindowManager : public ::testing::Environment {
public:
    void SetUp() override {
        test_support::VirtualDisplay::shared(screen_width, screen_height);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // openbox owns the screen once the EWMH check window exists.
        for (int i = 0; i < 500 && !capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};
const auto* const window_manager = ::testing::AddGlobalTestEnvironment(new WindowManager);

// The program running in the background on its own session bus.
class Program {
public:
    // `environment`: variables set for the program alone, as name and value.
    Program(const std::vector<std::string>& args, const fs::path& folder,
            const std::vector<std::pair<std::string, std::string>>& environment = {})
        : program_(command(args), folder, variables(environment)) {}
    // The exit status, or -1 when it did not end in time.
    int wait() { return program_.wait(patience); }
    std::string err() const { return program_.err(); }
    // Waits until standard error holds the text `count` times.
    bool await_error_text(const std::string& text, int count = 1) {
        return program_.await_error_text(text, count, patience);
    }

private:
    // On a session bus of its own: the bus and the portals it starts belong
    // to the program's process group and end with it when a test gives up.
    static std::vector<std::string> command(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"dbus-run-session", "--", KESVARA_TEST_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    static std::vector<test_support::BackgroundProgram::Variable> variables(
        const std::vector<std::pair<std::string, std::string>>& environment) {
        std::vector<test_support::BackgroundProgram::Variable> all = {
            {"KESVARA_TEST_SHA256", base::sha256_hex(image())},
            {"KESVARA_TEST_BOXES", std::nullopt},
            {"KESVARA_TEST_QUIT", std::nullopt},
            {"KESVARA_TEST_FAILING_CHECK", std::nullopt},
            {"KESVARA_TEST_SCRIPT", std::nullopt}};
        for (const auto& [name, value] : environment) all.emplace_back(name, value);
        all.insert(all.end(), {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                               {"SDL_AUDIODRIVER", "dummy"},
                               {"GTK_A11Y", "none"},
                               {"NO_AT_BRIDGE", "1"}});
        return all;
    }

    test_support::BackgroundProgram program_;
};

const std::string game_title = "KESVARA | brevanko";
const std::string error_prefix = "KESVARA ROM/runtime error: ";

bool fullscreen(const std::string& window) {
    const auto state = capture("xprop -id " + window + " _NET_WM_STATE");
    return state && state->find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
}

bool await_fullscreen(const std::string& window, bool wanted) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fullscreen(window) == wanted) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class PlayerSession : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::make_unique<test_support::TempDir>();
        data = folder->path() / "data";
    }
    std::unique_ptr<test_support::TempDir> folder;
    fs::path data;
};

TEST_F(PlayerSession, NewPlayerChoosesTheImageInTheDesktopsChooser) {
    const fs::path chosen = folder->path() / "my roms" / "Kesvara.z64";
    fs::create_directories(chosen.parent_path());
    write_bytes(chosen, image());
    Program program({"--data-dir", data.string()}, folder->path());

    close_with_keys("KESVARA: select your ROM", "key Return");
    choose_file(chosen);

    ASSERT_TRUE(program.await_error_text("[Game] running")) << program.err();
    const std::string window = await_window(game_title);
    press(window, "Escape");  // nothing open: Escape quits
    EXPECT_EQ(program.wait(), 0) << program.err();
    const std::string err = program.err();
    EXPECT_NE(err.find("[Launch] KESVARA 0.7.1 | brevanko. Portable data: " + data.string() + "\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find(error_prefix), std::string::npos) << err;
    EXPECT_TRUE(read_bytes(data / "kesvara-pal-en-de.z64") == image());
    EXPECT_TRUE(fs::exists(data / "graphics.json"));
}

// The window that `window` is a dialog of (its WM_TRANSIENT_FOR) as a number;
// 0 for none.
unsigned long transient_for(const std::string& window) {
    const auto property = capture("xprop -id " + window + " WM_TRANSIENT_FOR 2>/dev/null");
    if (!property) return 0;
    const std::size_t at = property->find("# 0x");
    return at == std::string::npos ? 0 : std::stoul(property->substr(at + 2), nullptr, 16);
}

TEST_F(PlayerSession, CancellingTheChooserEndsQuietly) {
    Program program({"--data-dir", data.string()}, folder->path());
    close_with_keys("KESVARA: select your ROM", "key Return");
    // The chooser belongs to the game window, as the box before it does.
    const std::string chooser = await_window("Open File");
    const std::string game = find_window(game_title);
    ASSERT_FALSE(chooser.empty());
    ASSERT_FALSE(game.empty());
    EXPECT_EQ(transient_for(chooser), std::stoul(game, nullptr, 16));
    close_with_keys("Open File", "key alt+c");  // the chooser's Cancel button
    EXPECT_EQ(program.wait(), 0) << program.err();
    EXPECT_EQ(program.err().find(error_prefix), std::string::npos) << program.err();
    EXPECT_FALSE(fs::exists(data / "kesvara-pal-en-de.z64"));
}

// The width of a window on the screen, in pixels; 0 when unknown.
int window_width(const std::string& window) {
    const auto info = capture("xwininfo -id " + window + " 2>/dev/null");
    const std::size_t at = info ? info->find("Width: ") : std::string::npos;
    return at == std::string::npos ? 0 : std::stoi(info->substr(at + 7));
}

// SDL's message box does not wrap its text: the box asking for the image must
// fit a screen 1280 pixels wide, or its sentence is cut off there.
TEST_F(PlayerSession, TheBoxAskingForTheImageFitsAScreen1280PixelsWide) {
    Program program({"--data-dir", data.string()}, folder->path());
    const std::string box = await_window("KESVARA: select your ROM");
    ASSERT_FALSE(box.empty());
    const int width = window_width(box);
    EXPECT_GT(width, 0);
    EXPECT_LE(width, 1280);
    close_with_keys("KESVARA: select your ROM", "key Return");
    close_with_keys("Open File", "key alt+c");
    EXPECT_EQ(program.wait(), 0) << program.err();
}

TEST_F(PlayerSession, DamagedStoredImageIsRefusedThenTheChooserAsks) {
    fs::create_directories(data);
    Bytes damaged = image();
    damaged[0x4000] ^= 0x01;
    write_bytes(data / "kesvara-pal-en-de.z64", damaged);
    Program program({"--data-dir", data.string()}, folder->path());
    close_with_keys("KESVARA: ROM not supported", "key Return");
    close_with_keys("KESVARA: select your ROM", "key Return");
    close_with_keys("Open File", "key alt+c");
    EXPECT_EQ(program.wait(), 0) << program.err();
}

TEST_F(PlayerSession, KeyboardInTheRunningGame) {
    fs::create_directories(data);
    write_bytes(data / "kesvara-pal-en-de.z64", image());
    Program program({"--data-dir", data.string()}, folder->path());
    ASSERT_TRUE(program.await_error_text("[Game] running")) << program.err();
    const std::string window = await_window(game_title);
    ASSERT_FALSE(fullscreen(window));

    // Return alone is the game's Start.
    press(window, "Return");
    ASSERT_TRUE(program.await_error_text("[Game] start pressed")) << program.err();

    // Alt+Enter held long enough for the keyboard to repeat: one switch, and
    // the game never sees that Return.
    keys_to(window, "keydown alt+Return");
    std::this_thread::sleep_for(700ms);
    xdotool("keyup Return");
    xdotool("keyup alt");
    EXPECT_TRUE(await_fullscreen(window, true));
    // Enough turns for a second switch, had there been one.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fullscreen(window));
    press(window, "alt+Return");
    EXPECT_TRUE(await_fullscreen(window, false));

    press(window, "Return");
    EXPECT_TRUE(program.await_error_text("[Game] start pressed", 2));
    std::this_thread::sleep_for(100ms);
    const std::string err = program.err();
    std::size_t starts = 0;
    for (std::size_t at = err.find("[Game] start pressed"); at != std::string::npos;
         at = err.find("[Game] start pressed", at + 1)) {
        ++starts;
    }
    EXPECT_EQ(starts, 2u) << "only the two plain Returns reach the game";

    // Closing the window (the window manager's Alt+F4) quits.
    keys_to(window, "key alt+F4");
    EXPECT_EQ(program.wait(), 0) << program.err();
}

// The program's pad played by a script (the test controller), which waits on
// what the port and the game show, never on time.
class ScriptedPad : public PlayerSession {
protected:
    void SetUp() override {
        PlayerSession::SetUp();
        fs::create_directories(data);
        write_bytes(data / "kesvara-pal-en-de.z64", image());
    }
    Program run(const std::string& script) {
        const fs::path file = folder->path() / "script.txt";
        write_bytes(file, Bytes(script.begin(), script.end()));
        return Program({"--data-dir", data.string()}, folder->path(), {{"KESVARA_TEST_SCRIPT", file.string()}});
    }
};

void expect_in_order(const std::string& err, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = err.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after offset " << at << " in\n" << err;
        at = found + line.size();
    }
}

TEST_F(ScriptedPad, TapReachesTheGameAndQuitEndsTheProgram) {
    Program program = run("# the game says when Start goes down\ntap start\nwait game-start-pressed\nquit\n");
    EXPECT_EQ(program.wait(), 0) << program.err();
    const std::string err = program.err();
    ASSERT_NE(err.find("[Game] running\n"), std::string::npos) << err;
    expect_in_order(err, {"[Script] 1 tap start\n", "[Script] 2 wait game-start-pressed\n", "[Script] 3 quit\n",
                          "[Script] done\n"});
    const std::size_t said = err.find("[Game] start pressed\n");
    ASSERT_NE(said, std::string::npos) << err;
    EXPECT_LT(said, err.find("[Script] 3 quit\n")) << err;
    EXPECT_EQ(err.find("[Game] start pressed\n", said + 1), std::string::npos) << "one tap, one press: " << err;
    EXPECT_EQ(err.find(error_prefix), std::string::npos) << err;
    test_support::expect_no_sanitizer_report({0, "", err});
}

// Port 0's sample as the waits see it: a button bound to a console button
// (the D-pad's up) through the port's console word, an unbound one (Back)
// through the pad state the menus read; each wait holds until the sample
// follows the pad.
TEST_F(ScriptedPad, SeenAndReleasedFollowPortZerosSample) {
    Program program = run(
        "press back\nwait seen back\npress dpup\nwait seen dpup\nrelease back\nwait released back\n"
        "release dpup\nwait released dpup\nquit\n");
    EXPECT_EQ(program.wait(), 0) << program.err();
    const std::string err = program.err();
    expect_in_order(err, {"[Script] 1 press back\n", "[Script] 2 wait seen back\n", "[Script] 3 press dpup\n",
                          "[Script] 4 wait seen dpup\n", "[Script] 5 release back\n",
                          "[Script] 6 wait released back\n", "[Script] 7 release dpup\n",
                          "[Script] 8 wait released dpup\n", "[Script] 9 quit\n", "[Script] done\n"});
    test_support::expect_no_sanitizer_report({0, "", err});
}

TEST_F(ScriptedPad, ScriptThatCannotPlayFailsBeforeTheGame) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"tap start\nwait game-said-hello\nquit\n", "[Script] error: line 2: unknown condition \"game-said-hello\"\n"},
        {"tap start\nhold start\n", "[Script] error: line 2: unknown step \"hold\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Program program = run(c.script);
        const int status = program.wait();
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1) << "it did not end";
        const std::string err = program.err();
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_EQ(err.find("[Script] 1"), std::string::npos) << err;
        EXPECT_EQ(err.find("[Game] running"), std::string::npos) << err;
        test_support::expect_no_sanitizer_report({0, "", err});
    }
}

}  // namespace
