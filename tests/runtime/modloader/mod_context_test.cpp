/*
 * Tests the mod context, first as separate local objects and then through the process-wide facade.
 * The ModContext tests feed hand-made details to add_opened_mod, so no package has to be opened,
 * and read them back by game, by mod id or by index. The ModFacade tests reach the one shared
 * context through calls such as initialize_mods or connect_mod_context, and hold mod_context_mutex
 * while they touch it directly. Most of these run in a child process that prints what it observed,
 * and the parent compares the exit status and the text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "runtime/game_registry.hpp"
#include "runtime/config_path.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/start.hpp"
#include "oslayer/run_state.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using runtime::mods::ModContext;
using runtime::mods::ModDetails;

// Sets only the three fields the tests compare; the rest keep the defaults of ModDetails. The id
// is what add_opened_mod checks for duplicates, the name only tells two records with one id apart.
ModDetails details(const std::string& id, const std::string& name, bool gamemode) {
    ModDetails d;
    d.mod_id = id;
    d.display_name = name;
    d.custom_gamemode = gamemode;
    return d;
}

// Registering an id twice must leave it registered once and well: the second call may neither fail
// nor undo the first.
TEST(ModContext, RepeatedGameRegistrationIsIgnored) {
    ModContext ctx;
    EXPECT_FALSE(ctx.is_game_registered("kesvara"));
    ctx.register_game("kesvara");
    ctx.register_game("kesvara");
    EXPECT_TRUE(ctx.is_game_registered("kesvara"));
    EXPECT_FALSE(ctx.is_game_registered("other"));
}

// The mods go in as b, x, a, a, with x under another game. For "kesvara" that leaves b and then a,
// so the answer follows the order of adding and not the alphabet.
TEST(ModContext, DetailsComeInLoadOrderPerGame) {
    ModContext ctx;
    ctx.register_game("kesvara");
    ctx.register_game("other");
    ctx.add_opened_mod("kesvara", details("b", "B mod", true));
    ctx.add_opened_mod("other", details("x", "X mod", false));
    ctx.add_opened_mod("kesvara", details("a", "A mod", false));
    ctx.add_opened_mod("kesvara", details("a", "Duplicate", true));  // same id: refused
    auto all = ctx.get_all_mod_details("kesvara");
    // An assertion and not an expectation, because the lines below index the first two elements.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].mod_id, "b");
    EXPECT_TRUE(all[0].custom_gamemode);
    EXPECT_EQ(all[1].mod_id, "a");
    // The name shows which of the two records with id "a" was kept: the first, not the later one.
    EXPECT_EQ(all[1].display_name, "A mod");
    EXPECT_TRUE(ctx.get_all_mod_details("none").empty());

    // This lookup takes no game, so it must also find x, which was added under "other".
    auto one = ctx.get_details_for_mod("x");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->display_name, "X mod");
    EXPECT_FALSE(ctx.get_details_for_mod("unknown").has_value());
}

// The folder does not exist, which counts as nothing to scan and not as an error. The scan still
// drops what was opened before it, both from the list per game and from the lookup by id.
TEST(ModContext, ScanStartsFromNoOpenedMods) {
    ModContext ctx;
    ctx.add_opened_mod("kesvara", details("a", "A", false));
    EXPECT_TRUE(ctx.scan_mod_folder("/nonexistent/mods").empty());
    EXPECT_TRUE(ctx.get_all_mod_details("kesvara").empty());
    EXPECT_FALSE(ctx.get_details_for_mod("a").has_value());
}

// A mod starts disabled after it is added. Enabling it explicitly must not make it count as
// auto-enabled, and the same call with false takes it out again.
TEST(ModContext, EnabledSets) {
    ModContext ctx;
    ctx.add_opened_mod("kesvara", details("a", "A", false));
    EXPECT_FALSE(ctx.is_mod_enabled("a"));
    ctx.enable_mod("a", true, false);
    EXPECT_TRUE(ctx.is_mod_enabled("a"));
    EXPECT_FALSE(ctx.is_mod_auto_enabled("a"));
    ctx.enable_mod("a", false, false);
    EXPECT_FALSE(ctx.is_mod_enabled("a"));
}

TEST(ModContext, LatestGameMode) {
    ModContext ctx;
    // Before a mode is set the answer is an empty string, so callers need no separate "not set"
    // case.
    EXPECT_EQ(ctx.get_latest_game_mode_id(), "");
    ctx.set_latest_game_mode_id("mode1");
    EXPECT_EQ(ctx.get_latest_game_mode_id(), "mode1");
}

TEST(ModContext, LoadingAModWithoutCodeTakesNoRam) {
    ModContext ctx;
    ctx.register_game("kesvara");
    ctx.add_opened_mod("kesvara", details("a", "A", false));
    ctx.enable_mod("a", true, false);
    runtime::GameEntry entry;
    entry.mod_game_id = "kesvara";
    // Starts at a nonzero value so that the zero expected below proves that load_mods wrote it,
    // even with no code to place.
    std::uint32_t ram_used = 0xDEADBEEF;
    // The address is passed as a signed 32-bit value: 0x81000000 becomes -2130706432, the form
    // that sign-extends to a 64-bit guest address.
    auto errors = ctx.load_mods(entry, "", nullptr, static_cast<std::int32_t>(0x81000000u), ram_used);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ram_used, 0u);
    // The loaded state does not depend on RAM use: a load that took zero bytes still counts until
    // unload_mods.
    EXPECT_TRUE(ctx.mods_loaded());
    ctx.unload_mods();
    EXPECT_FALSE(ctx.mods_loaded());
}

TEST(ModFacade, InitializeCreatesFoldersAndSetsPaths) {
    test_support::TempDir dir;
    // Neither "deep" nor "config" exists yet, so initialize_mods has to create the missing parents
    // as well as the two folders.
    const std::filesystem::path config = dir.path() / "deep" / "config";
    runtime::register_config_path(config);
    runtime::mods::initialize_mods();
    EXPECT_TRUE(std::filesystem::is_directory(config / "mods"));
    EXPECT_TRUE(std::filesystem::is_directory(config / "mod_config"));
    EXPECT_EQ(runtime::mods::get_mods_directory(), config / "mods");
    {
        // The inner scope releases the lock before scan_mods, which takes it itself.
        std::lock_guard lock(runtime::mods::mod_context_mutex);
        EXPECT_EQ(runtime::mods::mod_context->get_mods_config_path(), config / "mods.json");
        EXPECT_EQ(runtime::mods::mod_context->get_mod_config_directory(), config / "mod_config");
    }
    runtime::mods::scan_mods();
    EXPECT_TRUE(runtime::mods::get_all_mod_details("kesvara").empty());
}

// The scan through the facade prints each package it opens, then the failures
// after the lock is released, then applies the mod list settings.
TEST(ModFacade, ScanPrintsOpeningAndErrorsThenAppliesTheModList) {
    test_support::TempDir dir;
    auto result = test_support::run_in_child([&] {
        // Ends the child by signal after 20 seconds, so a deadlock fails the test and does not
        // hang the run.
        alarm(20);
        runtime::register_config_path(dir.path());
        runtime::mods::initialize_mods();
        // An empty folder is enough to be taken for a mod; it fails later, when its mod.json is
        // looked for.
        std::filesystem::create_directories(dir / "mods" / "bad");
        // Written after initialize_mods, so the mode "saved" printed at the end can only have been
        // read by the scan.
        test_support::write_text(dir / "mods.json", R"({"latest_game_mode": "saved"})");
        {
            std::lock_guard lock(runtime::mods::mod_context_mutex);
            runtime::mods::mod_context->register_game("kesvara");
        }
        runtime::mods::scan_mods();
        std::printf("mode=%s\n", runtime::mods::get_latest_game_mode_id().c_str());
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text, "Opening mod bad\nError opening mod " + (dir / "mods" / "bad").string() +
                                      ": Mod is missing a mod.json ()\nmode=saved\n");
}

TEST(ModFacade, InitializeRaisesWhenAFolderCannotBeCreated) {
    test_support::TempDir dir;
    // A file where the configuration folder should be.
    const std::filesystem::path blocker = dir.path() / "file";
    { std::ofstream(blocker) << "x"; }
    runtime::register_config_path(blocker);
    // The folders would have to lie below a regular file, so their creation fails, and the
    // exception must reach the caller.
    EXPECT_THROW(runtime::mods::initialize_mods(), std::filesystem::filesystem_error);
}

// The registry and the game status are process-wide: these run in a child.
TEST(ModFacade, RegisteringAGameRegistersItsModGameId) {
    auto result = test_support::run_in_child([] {
        alarm(20);
        runtime::GameEntry entry;
        entry.game_id = "facade-test-game";
        entry.mod_game_id = "facade-test-mods";
        entry.display_name = "Facade test";
        // A copy that differs in its ids: the empty mod game id stands for a game without mods,
        // which must not register "" as a game.
        runtime::GameEntry no_mods = entry;
        no_mods.game_id = "facade-test-plain";
        no_mods.mod_game_id = "";
        // One game registered before the registry is connected (replayed), one after.
        runtime::register_game(entry);
        runtime::connect_mod_context();
        runtime::register_game(no_mods);
        std::lock_guard lock(runtime::mods::mod_context_mutex);
        // Prints one digit per question. "10" means that the id replayed on connecting is known
        // and that the empty id is not.
        std::printf("%d%d", runtime::mods::mod_context->is_game_registered("facade-test-mods") ? 1 : 0,
                    runtime::mods::mod_context->is_game_registered("") ? 1 : 0);
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text, "10");
}

// A repeated game id keeps the registry's first entry, and the repeat's mod
// game id is registered with the mods all the same: before the registry is
// connected (replayed) and after.
TEST(ModFacade, ARepeatedGameIdStillRegistersItsModGameId) {
    auto result = test_support::run_in_child([] {
        alarm(20);
        runtime::GameEntry entry;
        entry.game_id = "facade-repeat";
        entry.mod_game_id = "repeat-first";
        entry.display_name = "First";
        // All three entries share one game id and differ in mod game id and name, so the output
        // shows which entry the registry kept and which mod ids arrived.
        runtime::GameEntry before = entry;
        before.mod_game_id = "repeat-before";
        before.display_name = "Before";
        runtime::GameEntry after = entry;
        after.mod_game_id = "repeat-after";
        after.display_name = "After";
        runtime::register_game(entry);
        runtime::register_game(before);
        runtime::connect_mod_context();
        runtime::register_game(after);
        const runtime::GameEntry* kept = runtime::find_game("facade-repeat");
        std::lock_guard lock(runtime::mods::mod_context_mutex);
        const auto& mods = *runtime::mods::mod_context;
        // Expected "First repeat-first 111": the name and mod game id come from the first entry,
        // and each of the three mod game ids was registered.
        std::printf("%s %s %d%d%d", kept->display_name.c_str(), kept->mod_game_id.c_str(),
                    mods.is_game_registered("repeat-first") ? 1 : 0, mods.is_game_registered("repeat-before") ? 1 : 0,
                    mods.is_game_registered("repeat-after") ? 1 : 0);
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text, "First repeat-first 111");
}

TEST(ModFacade, StartingAGameRemembersTheGameMode) {
    auto result = test_support::run_in_child([] {
        alarm(20);
        runtime::connect_mod_context();
        // No mod is opened and no game registered here; the mode passed as the second argument is
        // recorded all the same.
        runtime::start_game("facade-test-game", "some-mode");
        std::lock_guard lock(runtime::mods::mod_context_mutex);
        std::printf("%s", runtime::mods::mod_context->get_latest_game_mode_id().c_str());
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text, "some-mode");
}

}  // namespace

namespace {

// The index is the position in the order of opening: a is 0 and b is 1.
TEST(ModContextQueries, ByOpenedModIndex) {
    ModContext ctx;
    ModDetails a = details("a", "A", false);
    a.version = runtime::Version{1, 2, 3, ""};
    // Declared by a, but no mod with this id is opened. That separates the two negative answers
    // below: "dep" gives NotLoaded, while "other", which a never names, gives NotDeclared.
    a.dependencies.push_back(runtime::mods::Dependency{"dep", runtime::Version{}, false});
    ctx.add_opened_mod("kesvara", a, "/mods/a.kmp");
    ctx.add_opened_mod("kesvara", details("b", "B", false));
    EXPECT_EQ(ctx.num_opened_mods(), 2u);
    EXPECT_EQ(ctx.get_mod_id(0), "a");
    EXPECT_EQ(ctx.get_mod_id(1), "b");
    EXPECT_EQ(ctx.get_mod_path(0), std::filesystem::path("/mods/a.kmp"));
    EXPECT_EQ(ctx.get_mod_version(0), (runtime::Version{1, 2, 3, ""}));
    EXPECT_EQ(ctx.is_dependency_met(0, "dep"), runtime::mods::DependencyCheckResult::NotLoaded);
    EXPECT_EQ(ctx.is_dependency_met(0, "other"), runtime::mods::DependencyCheckResult::NotDeclared);
    // An option without a value answers with the empty alternative of the variant, not with an
    // exception.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ctx.get_mod_config_value(0, "opt")));
    // Out of range: empty answers, no crash.
    EXPECT_EQ(ctx.get_mod_id(7), "");
    EXPECT_EQ(ctx.get_mod_path(7), std::filesystem::path{});
    // Mod 0 declares "dep", but index 7 has no mod that could declare anything, so the answer is
    // NotDeclared and not NotLoaded.
    EXPECT_EQ(ctx.is_dependency_met(7, "dep"), runtime::mods::DependencyCheckResult::NotDeclared);
}

}  // namespace
