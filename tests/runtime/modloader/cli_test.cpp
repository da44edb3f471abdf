/*
 * Feeds a table of argument vectors to the command-line parser and checks the exact text printed
 * on standard error and which game and mode were started. Each row runs in a child process,
 * because games, mods and the running state live in process-wide state that the next row would
 * otherwise inherit. Inside the child, the games, the stored image and the mods are set up before
 * the arguments are parsed. The child then writes the started ids to standard output, and the
 * parent compares both streams with the row.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/cli.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/stored_rom.hpp"
#include "runtime/config_path.hpp"
#include "runtime/file_helpers.hpp"
#include "runtime/mods/mod_context.hpp"
#include "oslayer/run_state.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

struct CliCase {
    const char* name;
    std::vector<const char*> argv;  // argv[0] included
    bool with_broken_game;
    bool with_mods;
    std::string expected_stderr;
    std::string expected_start;  // "<game id>|<mode id>" or "none"
};

const std::string kesvara_line = "\"kesvara\" (Kesvara)\n";
// Stands before kesvara_line in the expected lists although this game is registered second, so the
// options do not follow the order of registration.
const std::string broken_line = "\"broken\" (Broken Game) (No ROM)\n";
// Of the four mods run_case opens, two are listed: "plain" is no game mode, and "elsewhere"
// belongs to another game.
const std::string mode_list = "\"mode-on\" (Mode On)\n\"mode-off\" (Mode Off) (Disabled)\n";

runtime::mods::ModDetails mod(const char* id, const char* name, bool gamemode) {
    runtime::mods::ModDetails d;
    d.mod_id = id;
    d.display_name = name;
    d.custom_gamemode = gamemode;
    return d;
}

// Registers the games (the kesvara image is stored and valid, the broken one
// has no stored image), opens the mods and parses the command line. Prints
// what was started on standard output.
void run_case(const CliCase& c, const std::filesystem::path& config) {
    // The default action of SIGALRM ends the child after 20 seconds, so a hang shows up as a
    // failed check instead of blocking the run.
    alarm(20);
    std::vector<std::uint8_t> image(0x2000, 0);
    // The four bytes are set before the hash is taken, because the hash covers the whole image of
    // 0x2000 bytes.
    image[0] = 0x80;
    image[1] = 0x37;
    image[2] = 0x12;
    image[3] = 0x40;
    runtime::register_config_path(config);
    runtime::GameEntry kesvara;
    kesvara.rom_hash = XXH3_64bits(image.data(), image.size());
    kesvara.game_id = "kesvara-pal-en-de";
    // Differs from game_id so that the table can tell the two apart: --game accepts this one,
    // while the printed start shows game_id.
    kesvara.mod_game_id = "kesvara";
    kesvara.display_name = "Kesvara";
    runtime::register_game(kesvara);
    runtime::write_file(config / kesvara.stored_filename(), image);
    if (c.with_broken_game) {
        runtime::GameEntry broken = kesvara;
        // Flipping the lowest bit gives a hash that the image written above does not have.
        broken.rom_hash ^= 1;
        broken.game_id = "broken-game";
        broken.mod_game_id = "broken";
        broken.display_name = "Broken Game";
        runtime::register_game(broken);
    }
    // Must follow both the registration and the writing of the image: --game refuses a game that
    // has no valid image.
    runtime::check_all_stored_roms();
    if (c.with_mods) {
        // The lock is held for the set-up of the mods and released at the end of this block,
        // before the arguments are parsed.
        std::lock_guard lock(runtime::mods::mod_context_mutex);
        auto& ctx = *runtime::mods::mod_context;
        ctx.register_game("kesvara");
        ctx.register_game("other");
        ctx.add_opened_mod("kesvara", mod("mode-on", "Mode On", true));
        ctx.add_opened_mod("kesvara", mod("plain", "Plain", false));
        ctx.add_opened_mod("kesvara", mod("mode-off", "Mode Off", true));
        ctx.add_opened_mod("other", mod("elsewhere", "Elsewhere", true));
        // mode-off stays disabled. The other two mods are enabled as well, so their refusal in the
        // table cannot come from being disabled.
        ctx.enable_mod("mode-on", true, false);
        ctx.enable_mod("plain", true, false);
        ctx.enable_mod("elsewhere", true, false);
    }
    // Unlike the argv of main, the vector has no null pointer after its last entry, so the count
    // is the parser's bound.
    runtime::parse_cli(static_cast<int>(c.argv.size()), c.argv.data());
    if (oslayer::game_status() == oslayer::GameStatus::Running) {
        // With no mode chosen the second id is empty, which prints "kesvara-pal-en-de|".
        std::printf("%s|%s", runtime::current_game_id().c_str(), oslayer::current_game_mode_id().c_str());
    } else {
        std::printf("none");
    }
}

const std::string not_available(const std::string& game) {
    return "Game \"" + game + "\" is not available. Possible options are:\n";
}

std::vector<CliCase> cases() {
    const std::string started = "kesvara-pal-en-de|";
    // An option takes the next argument as its value even if that looks like an option: in
    // "--game-mode --game kesvara" the mode is "--game", no game is named and nothing starts. A
    // --game without a value prints the list but keeps a valid game given earlier, whereas a bare
    // --game-mode after a game prints its list and prevents the start.
    return {
        {"NoArguments", {"kesvara"}, false, false, "", "none"},
        {"OnlyUnrecognised", {"kesvara", "--fullscreen", "x"}, false, false, "", "none"},
        {"ArgumentZeroIsNeverRead", {"--game-mode"}, false, false, "", "none"},
        {"LauncherLine", {"kesvara", "--game", "kesvara"}, false, false, "", started},
        {"GameIdInsteadOfModGameId", {"kesvara", "--game", "kesvara-pal-en-de"}, false, false,
         not_available("kesvara-pal-en-de") + kesvara_line, "none"},
        {"GameWithoutValue", {"kesvara", "--game"}, false, false,
         "No argument was specified for the game. Possible options are:\n" + kesvara_line, "none"},
        {"GameWithoutValueAfterAGame", {"kesvara", "--game", "kesvara", "--game"}, false, false,
         "No argument was specified for the game. Possible options are:\n" + kesvara_line, started},
        {"LaterGameOverrides", {"kesvara", "--game", "nope", "--game", "kesvara"}, false, false, "", started},
        {"ModeListWithoutModes", {"kesvara", "--game", "kesvara", "--game-mode"}, false, false,
         "No argument was specified for the game mode. Possible options are:\n", "none"},
        {"ModeList", {"kesvara", "--game", "kesvara", "--game-mode"}, false, true,
         "No argument was specified for the game mode. Possible options are:\n" + mode_list, "none"},
        {"GameModeFirst", {"kesvara", "--game-mode", "mode-on", "--game", "kesvara"}, false, true, "",
         started + "mode-on"},
        {"GameModeSecond", {"kesvara", "--game", "kesvara", "--game-mode", "mode-on"}, false, true, "",
         started + "mode-on"},
        {"GameModeAloneMustFollowAGame", {"kesvara", "--game-mode"}, false, true,
         "No argument was specified for the game mode. The game must be specified first to show the options.\n",
         "none"},
        {"GameModeSwallowsGameOption", {"kesvara", "--game-mode", "--game", "kesvara"}, false, true, "", "none"},
        {"DisabledGameMode", {"kesvara", "--game", "kesvara", "--game-mode", "mode-off"}, false, true,
         "Game mode \"mode-off\" is disabled. Please enable it on the mods menu first.\n"
         "Game mode \"mode-off\" is not available. Possible options are:\n" +
             mode_list,
         "none"},
        {"ModWithoutGameMode", {"kesvara", "--game", "kesvara", "--game-mode", "plain"}, false, true,
         "Game mode \"plain\" is not available. Possible options are:\n" + mode_list, "none"},
        {"GameModeOfAnotherGame", {"kesvara", "--game", "kesvara", "--game-mode", "elsewhere"}, false, true,
         "Game mode \"elsewhere\" is not available. Possible options are:\n" + mode_list, "none"},
        {"GameModeArgumentWinsOverModeList", {"kesvara", "--game", "kesvara", "--game-mode", "x", "--game-mode"},
         false, true, "Game mode \"x\" is not available. Possible options are:\n" + mode_list, "none"},
        {"GameWithoutValidImage", {"kesvara", "--game", "broken"}, true, false,
         "Game \"broken\" does not have a valid ROM. Please select a ROM on the launcher first.\n" +
             not_available("broken") + broken_line + kesvara_line,
         "none"},
        {"UnknownGameListsEveryGame", {"kesvara", "--game", "zzz"}, true, false,
         not_available("zzz") + broken_line + kesvara_line, "none"},
    };
}

class ParseCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(ParseCli, PrintsAndStarts) {
    const CliCase& c = GetParam();
    test_support::TempDir config;
    auto result = test_support::run_in_child([&] { run_case(c, config.path()); });
    // Refused arguments do not make the process fail, so rows that expect an error message also
    // end with status 0.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stderr_text, c.expected_stderr);
    EXPECT_EQ(result.stdout_text, c.expected_start);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Table, ParseCli, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

TEST(CliGameModeOptions, AutoEnabledOrEnabledModesCarryNoMark) {
    auto result = test_support::run_in_child([] {
        alarm(20);
        {
            // Only an opened mod can be enabled.
            std::lock_guard lock(runtime::mods::mod_context_mutex);
            runtime::mods::mod_context->add_opened_mod("kesvara", mod("a", "A", true));
        }
        runtime::mods::enable_mod("a", true);
        // These details are built anew and carry no enabled state, so the missing mark on "a" must
        // come from what is kept under its id. "b" is dropped because it is no game mode, and "c"
        // was never enabled.
        runtime::print_cli_game_mode_options({mod("a", "A", true), mod("b", "B", false), mod("c", "C", true)});
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stderr_text, "\"a\" (A)\n\"c\" (C) (Disabled)\n");
}

}  // namespace
