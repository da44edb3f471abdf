// The program's start-up: its options, and the program run as a child
// process over a synthetic game (validation without a display, the data
// folder, the stored image and settings, failures and their boxes).
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha256.hpp"
#include "launcher_test_files.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/launcher.hpp"
#include "kesvara/pal_real_names.hpp"
#include "support/fat_mount.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "support/zip_writer.hpp"

namespace kesvara::launcher {
namespace {

namespace fs = std::filesystem;
using launcher_test::Bytes;

// ---------------------------------------------------------------- content checks

// The supported release proves the port's data in this order, each check
// with its own message; none of them accepts an image that is not the
// supported release's.
TEST(LauncherContentChecks, TheSupportedReleaseRunsItsChecksInOrder) {
    const std::vector<std::string> expected = {
        "Historical player names do not match the supported PAL release",
        "Original menu artwork does not match the supported PAL release",
        "Original menu sprite profile does not match the supported PAL release",
        "Original Controller artwork does not match the supported PAL release",
    };
    const std::span<const ContentCheck> checks = supported_game().checks;
    ASSERT_EQ(checks.size(), expected.size());
    Bytes other(16u * 1024 * 1024);
    for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].message, expected[i]) << "check " << i;
        ASSERT_NE(checks[i].check, nullptr) << "check " << i;
        if (i == 0 && pal_default_real_names().empty()) continue;  // the next test's case
        EXPECT_FALSE(checks[i].check(other)) << expected[i];
        EXPECT_FALSE(checks[i].check(Bytes(100))) << expected[i];
    }
}

// A build configured without the roster file says that it has none, instead
// of telling the player that the image does not match.
TEST(LauncherContentChecks, ABuildWithoutTheRosterSaysSo) {
    if (!pal_default_real_names().empty()) GTEST_SKIP() << "this build carries a roster";
    const ContentCheck& roster = supported_game().checks[0];
    for (const Bytes& image : {Bytes(16u * 1024 * 1024), Bytes(100)}) {
        try {
            (void)roster.check(image);
            ADD_FAILURE() << "the roster check passed or failed without saying why";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "This build carries no roster of the historical player names.");
        }
    }
}

// ---------------------------------------------------------------- options

TEST(LauncherOptions, PairsInAnyOrderTheLastImageOptionDecides) {
    struct Case {
        std::vector<const char*> args;
        Options expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--rom", "a.z64"}, {"a.z64", "", false}},
        {{"--validate-rom", "a.z64"}, {"a.z64", "", true}},
        {{"--validate-rom", "a", "--rom", "b"}, {"b", "", false}},
        {{"--rom", "b", "--validate-rom", "a"}, {"a", "", true}},
        {{"--data-dir", "d", "--data-dir", "e"}, {"", "e", false}},
        {{"--data-dir", ""}, {"", "", false}},
        {{"--rom", "--data-dir"}, {"--data-dir", "", false}},  // a value is whatever follows
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"kesvara"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Options options = parse_options(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(options.image, c.expected.image);
        EXPECT_EQ(options.data_dir, c.expected.data_dir);
        EXPECT_EQ(options.validate, c.expected.validate);
    }
}

TEST(LauncherOptions, UnknownOptionsAndOddCountsNameTheArgument) {
    struct Case {
        std::vector<const char*> args;
        const char* named;
    };
    const Case cases[] = {
        {{"--rom"}, "--rom"},
        {{"--data-dir", "d", "--rom"}, "--rom"},
        {{"--ROM", "a"}, "--ROM"},
        {{"--rom=a"}, "--rom=a"},
        {{"-h", "x"}, "-h"},
        {{"--rom", "a", "extra"}, "extra"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"kesvara"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        try {
            parse_options(static_cast<int>(argv.size()), argv.data());
            ADD_FAILURE() << "accepted " << c.named;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Unknown option or missing argument: ") + c.named);
        }
    }
}

// ---------------------------------------------------------------- the program

const Bytes& image() {
    static const Bytes bytes = launcher_test::synthetic_image(0x2545F491u);
    return bytes;
}

Bytes swapped16(const Bytes& z64) {
    Bytes out = z64;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    return out;
}
Bytes swapped32(const Bytes& z64) {
    Bytes out = z64;
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
    }
    return out;
}

using launcher_test::read_bytes;
using launcher_test::read_text;
using launcher_test::write_bytes;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the test program with the arguments in `cwd`; every variable of
// `environment` is set (or removed when it has no value). `while_running`,
// when given, is called once the program has started, with the path of its
// standard error. Killed after a minute.
Outcome run_program(const std::vector<std::string>& args, const fs::path& cwd,
                    const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
                    const std::function<void(const fs::path& err)>& while_running = {}) {
    test_support::TempDir capture;
    const fs::path out_path = capture.path() / "out";
    const fs::path err_path = capture.path() / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        for (const auto& [name, value] : environment) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        std::string program = KESVARA_TEST_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(121);
    }
    if (while_running) while_running(err_path);
    Outcome outcome;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end within a minute";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.out = read_text(out_path);
    outcome.err = read_text(err_path);
    return outcome;
}

const std::string error_prefix = "KESVARA ROM/runtime error: ";

class LauncherProgram : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::make_unique<test_support::TempDir>();
        write_bytes(path("game.z64"), image());
    }
    fs::path path(const std::string& name) const { return folder->path() / name; }
    // The common environment: the synthetic digest, boxes written out, no
    // session bus, and a display only when asked for.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment(bool display, bool quit = true) const {
        std::vector<std::pair<std::string, std::optional<std::string>>> env = {
            {"KESVARA_TEST_SHA256", base::sha256_hex(image())},
            {"KESVARA_TEST_BOXES", "1"},
            {"KESVARA_TEST_FAILING_CHECK", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"SDL_AUDIODRIVER", "dummy"},
        };
        if (display) {
            env.emplace_back("DISPLAY", test_support::VirtualDisplay::shared().name());
        } else {
            env.emplace_back("DISPLAY", std::nullopt);
        }
        env.emplace_back("KESVARA_TEST_QUIT", quit ? std::optional<std::string>("1") : std::nullopt);
        return env;
    }
    std::unique_ptr<test_support::TempDir> folder;
};

TEST_F(LauncherProgram, ValidationOfEachByteOrderAndAZipNeedsNoDisplay) {
    write_bytes(path("game.v64"), swapped16(image()));
    write_bytes(path("game.n64"), swapped32(image()));
    const Bytes n64 = swapped32(image());
    test_support::ZipEntry member;
    member.name = "inner/game.n64";
    member.data.assign(n64.begin(), n64.end());
    member.deflate = true;
    test_support::write_zip(path("game.zip"), {member});
    for (const char* name : {"game.z64", "game.v64", "game.n64", "game.zip"}) {
        const Outcome o = run_program({"--validate-rom", path(name).string()}, folder->path(), environment(false));
        EXPECT_EQ(o.status, 0) << name << "\n" << o.err;
        EXPECT_EQ(o.out, "{\"rom_valid\":true,\"bytes\":16777216}\n") << name;
        EXPECT_EQ(o.err, "") << name;
    }
}

TEST_F(LauncherProgram, CommandLineFailuresPrintOneLineWithoutABox) {
    Outcome o = run_program({"--rom"}, folder->path(), environment(false));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, error_prefix + "Unknown option or missing argument: --rom\n");
    EXPECT_EQ(o.out, "");

    o = run_program({"--rom", "a", "--data-dir"}, folder->path(), environment(false));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, error_prefix + "Unknown option or missing argument: --data-dir\n");

    // The later --validate-rom decides: the first image is never read.
    o = run_program({"--rom", path("missing.z64").string(), "--validate-rom", path("game.z64").string()},
                    folder->path(), environment(false));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "{\"rom_valid\":true,\"bytes\":16777216}\n");

    // A damaged image fails validation through the same handler.
    Bytes damaged = image();
    damaged[0x1000] ^= 1;
    write_bytes(path("damaged.z64"), damaged);
    o = run_program({"--validate-rom", path("damaged.z64").string()}, folder->path(), environment(false));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind(error_prefix, 0), 0u) << o.err;
    EXPECT_EQ(o.err.find("[Box"), std::string::npos);
}

TEST_F(LauncherProgram, RelativeDataFolderStoresTheImageAndRunsTheGame) {
    write_bytes(path("game.v64"), swapped16(image()));
    // --validate-rom first, --rom last: a normal start with the later image.
    const Outcome o = run_program({"--validate-rom", path("missing.z64").string(), "--rom", path("game.v64").string(),
                                   "--data-dir", "portable/data"},
                                  folder->path(), environment(true));
    EXPECT_EQ(o.status, 0) << o.err;
    const fs::path data = folder->path() / "portable/data";
    EXPECT_NE(o.err.find("[Launch] KESVARA 0.7.1 | brevanko. Portable data: " + data.string() + "\n"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("[Game] running\n"), std::string::npos) << o.err;
    EXPECT_LT(o.err.find("[Launch]"), o.err.find("[Game] running"));
    EXPECT_EQ(o.err.find(error_prefix), std::string::npos);
    EXPECT_EQ(o.err.find("[Box"), std::string::npos);
    EXPECT_TRUE(read_bytes(data / "kesvara-pal-en-de.z64") == image()) << "stored big-endian, byte for byte";
    EXPECT_TRUE(fs::exists(data / "graphics.json"));
    EXPECT_TRUE(fs::is_directory(data / "saves" / "kesvara-pal-en-de-rev0"));
}

// What a start leaves in a data folder: the stored image, the settings and
// the four pak images, and after a later start their snapshots too; nothing
// half-done (a temporary file or a mark of a file being written).
void expect_started_in(const fs::path& data, bool later_start) {
    EXPECT_TRUE(read_bytes(data / "kesvara-pal-en-de.z64") == image());
    EXPECT_TRUE(fs::is_regular_file(data / "graphics.json"));
    const fs::path paks = data / "saves" / "kesvara-pal-en-de-rev0";
    for (int port = 1; port <= 4; ++port) {
        const std::string name = "controller-pak-" + std::to_string(port) + ".mpk";
        EXPECT_EQ(fs::file_size(paks / name), 32768u) << name;
        EXPECT_EQ(fs::exists(paks / (name + ".preserved-0")), later_start) << name;
    }
    for (const fs::path& folder : {data, paks}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
            EXPECT_EQ(name.find(".writing"), std::string::npos) << name;
            EXPECT_EQ(name.find(".kesvara-import-"), std::string::npos) << name;
        }
    }
}

// A data folder below a symbolic link (a home folder often is one): the
// program starts and every store works in the folder the link leads to.
TEST_F(LauncherProgram, ADataFolderReachedThroughALinkStarts) {
    fs::create_directories(path("real"));
    fs::create_directory_symlink(path("real"), path("link"));
    const fs::path used = fs::canonical(path("real")) / "data";
    const Outcome o = run_program({"--rom", path("game.z64").string(), "--data-dir", (path("link") / "data").string()},
                                  folder->path(), environment(true));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("[Game] running\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Portable data: " + used.string() + "\n"), std::string::npos) << o.err;
    expect_started_in(used, false);
    EXPECT_TRUE(fs::is_symlink(path("link")));
}

// A data folder on FAT (a program kept on a USB stick), which has no hard
// links, no name exchange and, through FUSE, no rename that refuses to
// replace: the program stores the image, writes its settings and pak images,
// and starts again from them.
TEST_F(LauncherProgram, ADataFolderOnFatStartsAndStartsAgain) {
    test_support::FatMount fat;
    if (!fat.unavailable().empty()) GTEST_SKIP() << fat.unavailable();
    const fs::path data = fat.mount_point() / "data";
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "second start" : "first start");
        std::vector<std::string> args = {"--data-dir", data.string()};
        if (!later) args.insert(args.end(), {"--rom", path("game.z64").string()});
        const Outcome o = run_program(args, folder->path(), environment(true));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.err.find("[Game] running\n"), std::string::npos) << o.err;
        expect_started_in(data, later);
    }
}

TEST_F(LauncherProgram, StoredImageIsUsedAndPresentSettingsAreNotRewritten) {
    const fs::path data = path("data");
    fs::create_directories(data);
    write_bytes(data / "kesvara-pal-en-de.z64", image());
    // Valid settings in a layout of their own: a rewrite would change the bytes.
    GraphicsSettings chosen;
    chosen.aspect_ratio = 0;
    chosen.filter_2d = 1;
    const std::string settings = "\n  " + serialize_graphics_settings(chosen) + "\n\n";
    std::ofstream(data / "graphics.json") << settings;
    const Outcome o = run_program({"--data-dir", data.string()}, folder->path(), environment(true));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("[Game] running"), std::string::npos) << o.err;
    EXPECT_EQ(read_text(data / "graphics.json"), settings);
}

TEST_F(LauncherProgram, FailingContentCheckEndsWithTheLineAndTheBox) {
    auto env = environment(true);
    env.emplace_back("KESVARA_TEST_FAILING_CHECK", "1");
    const Outcome o = run_program({"--rom", path("game.z64").string(), "--data-dir", path("data").string()},
                                  folder->path(), env);
    EXPECT_EQ(o.status, 1);
    const std::string message = "Historical player names do not match the supported PAL release";
    EXPECT_NE(o.err.find(error_prefix + message + "\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("[Box 16] KESVARA: " + message + "\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("[Launch]"), std::string::npos);
    EXPECT_TRUE(read_bytes(path("data") / "kesvara-pal-en-de.z64") == image()) << "the import comes before the checks";
}

TEST_F(LauncherProgram, DamagedStoredImageIsReportedThenTheChooserIsAsked) {
    const fs::path data = path("data");
    fs::create_directories(data);
    Bytes damaged = image();
    damaged[0x2000] ^= 0x80;
    write_bytes(data / "kesvara-pal-en-de.z64", damaged);
    // No session bus here: the chooser cannot open.
    const Outcome o = run_program({"--data-dir", data.string()}, folder->path(), environment(true));
    EXPECT_EQ(o.status, 1);
    const std::size_t refused = o.err.find("[Box 16] KESVARA: ROM not supported: ");
    // One sentence a line, so that SDL's unwrapped box fits the screen.
    const std::size_t asked = o.err.find(
        "[Box 64] KESVARA: select your ROM: Select your own Kesvara Europe revision 0 (English/German); English "
        "release ROM.\nZIP, Z64, N64 and V64 are supported.\nIt will be imported into this portable folder.\n");
    // The message, then why the selector cannot open.
    const std::string cause = "Cannot open ROM file selector\nThe file selector needs the desktop portal on the "
                              "session bus, which cannot be reached: ";
    const std::size_t failed = o.err.find(error_prefix + cause);
    ASSERT_NE(refused, std::string::npos) << o.err;
    ASSERT_NE(asked, std::string::npos) << o.err;
    ASSERT_NE(failed, std::string::npos) << o.err;
    EXPECT_LT(refused, asked);
    EXPECT_LT(asked, failed);
    EXPECT_NE(o.err.find("/nonexistent/bus", failed), std::string::npos) << "the bus's own error: " << o.err;
    // SDL's box does not wrap: the program breaks every line of a box's text
    // so that no line passes 80 characters, which SDL's box font draws well
    // inside a 1280-pixel screen. The line on standard error is not broken.
    const std::string box_prefix = "[Box 16] KESVARA: ";
    const std::size_t box = o.err.find(box_prefix + "Cannot open ROM file selector\n");
    ASSERT_NE(box, std::string::npos) << o.err;
    const std::size_t box_end = o.err.find("\n[", box);
    const std::string box_text = o.err.substr(box + box_prefix.size(), box_end - box - box_prefix.size());
    std::size_t longest = 0;
    for (std::size_t at = 0; at <= box_text.size();) {
        const std::size_t end = std::min(box_text.find('\n', at), box_text.size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    EXPECT_LE(longest, 80u) << box_text;
    // The line on standard error keeps the cause whole.
    const std::size_t cause_start = o.err.find('\n', failed) + 1;
    EXPECT_GT(o.err.find('\n', cause_start) - cause_start, 80u) << o.err;
    std::string joined = box_text;
    for (char& ch : joined) {
        if (ch == '\n') ch = ' ';
    }
    EXPECT_NE(joined.find("the desktop portal on the session bus, which cannot be reached:"), std::string::npos)
        << box_text;
}

// An image that cannot be read is reported with the reader's message, the
// path, and why no image file is there: in the validation's line, and at a
// normal start in the box and on standard error. A named pipe is refused, not
// opened for a read that would wait for ever.
TEST_F(LauncherProgram, ImageErrorsNameThePathAndTheCause) {
    fs::create_directories(path("folder.z64"));
    ASSERT_EQ(::mkfifo(path("pipe.z64").c_str(), 0600), 0);
    write_bytes(path("empty.z64"), Bytes{});
    fs::create_symlink("loop-b", path("loop-a"));
    fs::create_symlink("loop-a", path("loop-b"));
    struct Case {
        std::string name, message, cause;
    };
    const Case cases[] = {
        {"missing.z64", "Cannot open ROM input", ": no such file"},
        {"folder.z64", "Cannot open ROM input", ": a folder, not a game image"},
        {"pipe.z64", "Cannot open ROM input", ": a named pipe (FIFO), not a game image"},
        {"empty.z64", "Cannot read input: unrecognized ROM or invalid ZIP archive", ": an empty file"},
        {"loop-a", "Cannot open ROM input", std::string(": ") + std::strerror(ELOOP)},
    };
    for (const Case& c : cases) {
        const std::string text = c.message + "\n" + path(c.name).string() + c.cause + "\n";
        Outcome o = run_program({"--validate-rom", path(c.name).string()}, folder->path(), environment(false));
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_EQ(o.err, error_prefix + text) << c.name;

        o = run_program({"--rom", path(c.name).string(), "--data-dir", path("data").string()}, folder->path(),
                        environment(true));
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_NE(o.err.find("[Box 16] KESVARA: ROM not supported: " + text), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("[Launch] ROM not supported: " + text), std::string::npos) << o.err;
    }
}

// A build without the digest of the supported image refuses every image by
// saying so, not by blaming the player's file.
TEST_F(LauncherProgram, ABuildWithoutTheImageDigestSaysSo) {
    auto env = environment(true);
    for (auto& [name, value] : env) {
        if (name == "KESVARA_TEST_SHA256") value.reset();
    }
    const Outcome o = run_program({"--rom", path("game.z64").string(), "--data-dir", path("data").string()},
                                  folder->path(), env);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("[Box 16] KESVARA: ROM not supported: This build carries no digest of the supported game "
                         "image.\nSee \"Building with a game profile\" in the README.\n" +
                         path("game.z64").string() + "\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("SHA-256 does not match"), std::string::npos) << o.err;
}

// Failures of the data folder and its files keep their message and name the
// file or folder they concern, with the system's reason, in the line and the
// box.
TEST_F(LauncherProgram, DataFolderFailuresNameTheirPath) {
    write_bytes(path("plain-file"), Bytes{1});
    const fs::path damaged = path("damaged");
    fs::create_directories(damaged);
    write_bytes(damaged / "graphics.json", Bytes{'{', '}'});
    const fs::path damaged_input = path("damaged-input");
    fs::create_directories(damaged_input);
    const std::string duplicate = "{\"schemaVersion\":1,\"schemaVersion\":1}";
    write_bytes(damaged_input / "input-preferences.json", Bytes(duplicate.begin(), duplicate.end()));
    struct Case {
        fs::path data;
        std::string message;
    };
    const Case cases[] = {
        {path("plain-file") / "data",
         "Cannot create the data folder: " + std::string(std::strerror(ENOTDIR)) + "\n" +
             (path("plain-file") / "data").string()},
        {damaged, "Invalid graphics settings schema\n" + (damaged / "graphics.json").string()},
        {damaged_input, "Duplicate input preferences key\n" + (damaged_input / "input-preferences.json").string()},
    };
    for (const Case& c : cases) {
        const Outcome o = run_program({"--rom", path("game.z64").string(), "--data-dir", c.data.string()},
                                      folder->path(), environment(true));
        EXPECT_EQ(o.status, 1) << c.data;
        EXPECT_NE(o.err.find(error_prefix + c.message + "\n"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("[Box 16] KESVARA: " + c.message + "\n"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("filesystem error"), std::string::npos) << o.err;
    }
}

// The program's own configuration feeds the port's VI framebuffer registry:
// after the game swapped to a framebuffer, the registry answers its start for
// the origin the VI showed it from (one line in).
TEST_F(LauncherProgram, TheViFramebufferRegistryKnowsTheFramebufferTheGameShows) {
    auto env = environment(true);
    env.emplace_back("KESVARA_TEST_VI", "1");
    const Outcome o = run_program({"--rom", path("game.z64").string(), "--data-dir", path("data").string()},
                                  folder->path(), env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("[Game] framebuffer of origin 0x380280: " + std::to_string(0x380000) + "\n"),
              std::string::npos)
        << o.err;
}

// A failure inside the runtime's start (here guest memory that cannot be
// reserved) shows its message and ends the program with status 1.
TEST_F(LauncherProgram, ARuntimeStartUpFailureEndsWithStatusOne) {
    auto env = environment(true);
    env.emplace_back("KESVARA_TEST_NO_GUEST_MEMORY", "1");
    const Outcome o = run_program({"--rom", path("game.z64").string(), "--data-dir", path("data").string()},
                                  folder->path(), env);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("[Runtime] Failed to allocate memory!\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("[Box 16] KESVARA: execution stopped: Failed to allocate memory!\n"), std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("[Game] running"), std::string::npos) << o.err;
}

// Losing the display while the game runs ends the program with a message and
// status 1, after what a quit saves, instead of an abort.
TEST_F(LauncherProgram, LosingTheDisplayEndsWithAMessageAndStatusOne) {
    const auto display = test_support::VirtualDisplay::start_private();
    auto env = environment(false, false);
    env.emplace_back("DISPLAY", display->name());
    const Outcome o = run_program({"--rom", path("game.z64").string(), "--data-dir", path("data").string()},
                                  folder->path(), env, [&](const fs::path& err) {
                                      // The game runs (its window is open), then the server goes.
                                      for (int i = 0; i < 10000; ++i) {
                                          if (read_text(err).find("[Game] running") != std::string::npos) break;
                                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                      }
                                      display->kill();
                                  });
    EXPECT_NE(o.err.find("[Game] running"), std::string::npos) << o.err;
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(error_prefix + "The connection to the display was lost.\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("terminate called"), std::string::npos) << o.err;
}

TEST_F(LauncherProgram, EmptyDataFolderOptionMeansTheProgramsFolder) {
    const fs::path data = fs::path(KESVARA_TEST_PROGRAM).parent_path() / "data";
    fs::remove_all(data);
    const Outcome o = run_program({"--data-dir", "", "--rom", path("game.z64").string()}, folder->path(),
                                  environment(true));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("Portable data: " + data.string() + "\n"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::exists(data / "kesvara-pal-en-de.z64"));
    fs::remove_all(data);
}

}  // namespace
}  // namespace kesvara::launcher
