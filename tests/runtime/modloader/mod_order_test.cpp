// Enabling, the load order, dependency checks, deprecations, game-mode counts
// and details, over mods added to a context from their details.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mods/mod_context.hpp"

using namespace runtime::mods;
using runtime::Version;

namespace {

// Builds the details of a mod that uses its id as display name, so a test has to spell out only
// what it is about.
ModDetails mod(const std::string& id, std::vector<Dependency> dependencies = {}, Version version = {1, 0, 0, ""}) {
    ModDetails d;
    d.mod_id = id;
    d.display_name = id;
    d.version = std::move(version);
    d.dependencies = std::move(dependencies);
    return d;
}

// The default minimum of 0.0.0 is met by the 1.0.0 that mod() gives, so a version check fails only
// where a test passes versions of its own.
Dependency required(const std::string& id, Version version = {0, 0, 0, ""}) { return {id, std::move(version), false}; }
Dependency optional(const std::string& id) { return {id, {0, 0, 0, ""}, true}; }

// The load order holds opened indices, which change meaning from test to test; turning them into
// ids makes the expected lists readable.
std::vector<std::string> order_ids(const ModContext& ctx) {
    std::vector<std::string> ids;
    for (const std::size_t index : ctx.get_mod_order()) ids.push_back(ctx.get_mod_id(index));
    return ids;
}

// Mods are added in memory, without packages or a scan. The load order lookup is not built, as
// these tests ask only about the enabled and auto-enabled states.
struct Enabling : ::testing::Test {
    ModContext ctx;
    void SetUp() override { ctx.register_game("kesvara"); }
    void add(const ModDetails& details) { ctx.add_opened_mod("kesvara", details); }
};

TEST_F(Enabling, RequiredDependenciesAreAutoEnabledTransitively) {
    // The chain is a to b to c, with d also requiring c. Here a is added before the mods it names,
    // which works because dependencies are followed when a mod is enabled, not when it is added.
    add(mod("a", {required("b"), optional("opt")}));
    add(mod("b", {required("c")}));
    add(mod("c"));
    add(mod("opt"));
    add(mod("d", {required("c")}));
    ctx.enable_mod("a", true, false);
    EXPECT_TRUE(ctx.is_mod_enabled("a"));
    EXPECT_TRUE(ctx.is_mod_auto_enabled("b"));
    EXPECT_TRUE(ctx.is_mod_auto_enabled("c"));
    EXPECT_FALSE(ctx.is_mod_auto_enabled("opt"));  // optional: never auto-enabled
    // Auto-enabled and enabled are separate states: b runs on behalf of a, but was not chosen
    // itself, so is_mod_enabled stays false.
    EXPECT_FALSE(ctx.is_mod_enabled("b"));

    // b is only auto-enabled: disabling it changes nothing.
    ctx.enable_mod("b", false, false);
    EXPECT_TRUE(ctx.is_mod_auto_enabled("b"));

    // From here c has two users, b and d. Disabling a therefore drops b, which nothing else
    // requires, but leaves c on until d goes too.
    ctx.enable_mod("d", true, false);
    ctx.enable_mod("a", false, false);
    EXPECT_FALSE(ctx.is_mod_auto_enabled("b"));
    EXPECT_TRUE(ctx.is_mod_auto_enabled("c"));  // d still requires it
    ctx.enable_mod("d", false, false);
    EXPECT_FALSE(ctx.is_mod_auto_enabled("c"));
}

TEST_F(Enabling, UnopenedIdsChangeNothing) {
    ctx.enable_mod("ghost", true, true);
    EXPECT_FALSE(ctx.is_mod_enabled("ghost"));
}

TEST_F(Enabling, DeprecatedVersionsCannotBeToggledNorAutoEnabled) {
    // The required 1.0.0 lies below the 1.2.0 registered for "old", and so falls within the
    // deprecated range.
    add(mod("a", {required("old", {1, 0, 0, ""})}));
    add(mod("old", {required("deep")}));
    add(mod("deep"));
    add(mod("bad", {}, {1, 2, 0, "-beta"}));
    ctx.register_deprecated_mod("old", DeprecationStatus::VersionCausesIssues, {1, 2, 0, ""});
    // The version -1.-1.-1 without a suffix stands for every version, so it also covers the
    // 1.2.0-beta of "bad".
    ctx.register_deprecated_mod("bad", DeprecationStatus::CausesIssues, {-1, -1, -1, ""});
    ctx.enable_mod("a", true, false);
    // The version a requires (1.0.0) is deprecated: old is not auto-enabled,
    // and the walk does not reach deep through it.
    EXPECT_FALSE(ctx.is_mod_auto_enabled("old"));
    EXPECT_FALSE(ctx.is_mod_auto_enabled("deep"));
    ctx.enable_mod("bad", true, false);
    EXPECT_FALSE(ctx.is_mod_enabled("bad"));
}

TEST(Deprecations, TableOfVersions) {
    ModContext ctx;
    // A registered version covers itself and those before it: with 1.2.0, the table expects 1.1.9
    // to be deprecated and 1.2.1 not.
    ctx.register_deprecated_mod("m", DeprecationStatus::VersionCausesIssues, {1, 2, 0, ""});
    ctx.register_deprecated_mod("all", DeprecationStatus::IntegratedIntoGame, {-1, -1, -1, ""});
    ctx.register_deprecated_mod("suffixed", DeprecationStatus::CausesIssues, {-1, -1, -1, "-x"});
    // The status decides before the version: this entry would match every version, yet
    // NotDeprecated leaves the mod usable.
    ctx.register_deprecated_mod("zero", DeprecationStatus::NotDeprecated, {-1, -1, -1, ""});
    struct Case {
        const char* id;
        Version version;
        bool deprecated;
    };
    // The row with "-rc1" shows that a suffix on 1.2.0 does not take a version out of the range.
    const Case cases[] = {
        {"m", {1, 2, 0, ""}, true},       {"m", {1, 1, 9, ""}, true},  {"m", {1, 2, 1, ""}, false},
        {"m", {1, 2, 0, "-rc1"}, true},   {"m", {2, 0, 0, ""}, false}, {"all", {99, 0, 0, ""}, true},
        {"suffixed", {0, 0, 0, ""}, false},  // -1.-1.-1 with a suffix is an ordinary (lowest) version
        {"zero", {0, 0, 0, ""}, false},   {"none", {0, 0, 0, ""}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ctx.is_mod_deprecated(c.id, c.version), c.deprecated) << c.id << " " << c.version.to_string();
    }
    EXPECT_EQ(ctx.get_mod_deprecation_status("m"), DeprecationStatus::VersionCausesIssues);
    EXPECT_EQ(ctx.get_mod_deprecation_version("m"), (Version{1, 2, 0, ""}));
    EXPECT_EQ(ctx.get_mod_deprecation_status("none"), DeprecationStatus::NotDeprecated);
    // The fallback version equals the one that stands for every version, so only the status tells
    // an unregistered id from a mod deprecated as a whole.
    EXPECT_EQ(ctx.get_mod_deprecation_version("none"), (Version{-1, -1, -1, ""}));
    // Registering an id again replaces its entry, unlike games, where the first registration
    // stays.
    ctx.register_deprecated_mod("m", DeprecationStatus::CausesIssues, {3, 0, 0, ""});
    EXPECT_EQ(ctx.get_mod_deprecation_status("m"), DeprecationStatus::CausesIssues);

    EXPECT_EQ(deprecation_status_to_message(DeprecationStatus::NotDeprecated), "Reason is unknown");
    EXPECT_EQ(deprecation_status_to_message(DeprecationStatus::IntegratedIntoGame),
              "This mod has already been integrated into the game");
    EXPECT_EQ(deprecation_status_to_message(DeprecationStatus::VersionCausesIssues),
              "This version of the mod is known to cause issues. Please update it");
    EXPECT_EQ(deprecation_status_to_message(DeprecationStatus::CausesIssues),
              "This mod is known to cause issues. Please uninstall it");
    // A value outside the four statuses gets the same text as NotDeprecated.
    EXPECT_EQ(deprecation_status_to_message(static_cast<DeprecationStatus>(7)), "Reason is unknown");
}

// Starts each test with A, B, C and D in the first game and none in the second.
struct Order : ::testing::Test {
    ModContext ctx;
    void SetUp() override {
        ctx.register_game("kesvara");
        ctx.register_game("other");
        for (const char* id : {"A", "B", "C", "D"}) ctx.add_opened_mod("kesvara", mod(id));
        // Comes after the loop, so that the lookup from id to position covers all four mods.
        ctx.rebuild_mod_order_lookup();
    }
};

TEST_F(Order, MovesWithoutAGame) {
    struct Case {
        const char* mod;
        std::size_t target;
        std::vector<std::string> expected;
    };
    // The target is the mod's position in the finished list, not a gap in the old one: A moved to
    // 2 ends up at index 2, after B and C. A target past the end, such as 9, puts the mod last.
    const Case cases[] = {
        {"A", 2, {"B", "C", "A", "D"}},
        {"D", 0, {"D", "A", "B", "C"}},
        {"B", 1, {"A", "B", "C", "D"}},
        {"A", 9, {"B", "C", "D", "A"}},
    };
    for (const Case& c : cases) {
        // A new context for each row, so that every move starts from A, B, C, D and not from the
        // result of the row before.
        ModContext fresh;
        for (const char* id : {"A", "B", "C", "D"}) fresh.add_opened_mod("", mod(id));
        fresh.rebuild_mod_order_lookup();
        // The empty game id needs no registration and counts positions over all mods.
        fresh.set_mod_index("", c.mod, c.target);
        EXPECT_EQ(order_ids(fresh), c.expected) << c.mod << " to " << c.target;
        for (std::size_t position = 0; position < c.expected.size(); ++position) {
            // The move has to update the lookup from id to position along with the order itself,
            // including the mods that were only shifted.
            EXPECT_EQ(fresh.get_mod_order_index(c.expected[position]), position);
        }
    }
}

TEST_F(Order, CountsOnlyTheGamesMods) {
    ctx.add_opened_mod("other", mod("X"));
    ctx.set_mod_index("other", "X", 0);  // X is other's only mod: position 0 is its own
    // Had position 0 been counted over all mods, X would now stand in front of A.
    EXPECT_EQ(order_ids(ctx), (std::vector<std::string>{"A", "B", "C", "D", "X"}));
    ctx.set_mod_index("kesvara", "D", 1);
    // D takes position 1 among its own game's mods, and X keeps its place at the end.
    EXPECT_EQ(order_ids(ctx), (std::vector<std::string>{"A", "D", "B", "C", "X"}));
}

// A mod moved within a game it is not for has no place among that game's mods:
// the order stays as it was, holding each mod once.
TEST(OrderOfOtherGames, MovingAModWithinAGameItIsNotForChangesNothing) {
    // The game has two mods, A and B, so the targets are its two valid positions, the position
    // just past them, and one far beyond.
    for (const std::size_t target : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{9}}) {
        ModContext ctx;
        ctx.register_game("kesvara");
        ctx.register_game("other");
        ctx.add_opened_mod("other", mod("X"));
        ctx.add_opened_mod("kesvara", mod("A"));
        ctx.add_opened_mod("kesvara", mod("B"));
        ctx.rebuild_mod_order_lookup();
        ctx.set_mod_index("kesvara", "X", target);
        EXPECT_EQ(order_ids(ctx), (std::vector<std::string>{"X", "A", "B"})) << "to " << target;
        EXPECT_EQ(ctx.get_mod_order_index("X"), 0u);
        EXPECT_EQ(ctx.get_mod_order_index("B"), 2u);
    }
}

TEST_F(Order, UnregisteredGameOrUnknownModChangesNothing) {
    // An unregistered name is not treated like the empty one: it matches no game, so nothing
    // moves.
    ctx.set_mod_index("nowhere", "A", 1);
    EXPECT_EQ(order_ids(ctx), (std::vector<std::string>{"A", "B", "C", "D"}));
    ctx.set_mod_index("kesvara", "ghost", 0);
    EXPECT_EQ(order_ids(ctx), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(Order, DetailsComeInLoadOrder) {
    ctx.set_mod_index("", "D", 0);
    std::vector<std::string> ids;
    for (const ModDetails& details : ctx.get_all_mod_details("kesvara")) ids.push_back(details.mod_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"D", "A", "B", "C"}));
    // The empty id selects the mods of all games; an unregistered game and a registered one
    // without mods both give an empty list.
    EXPECT_EQ(ctx.get_all_mod_details("").size(), 4u);
    EXPECT_TRUE(ctx.get_all_mod_details("nowhere").empty());
    EXPECT_TRUE(ctx.get_all_mod_details("other").empty());
}

TEST(Dependencies, CheckOfAModBeingLoaded) {
    ModContext ctx;
    ctx.add_opened_mod("", mod("user", {required("missing"), required("old", {1, 2, 0, ""}),
                                        required("new", {1, 9, 9, ""}), optional("absent")}));
    // The suffix is left out of the error text below, which reports 1.1.5.
    ctx.add_opened_mod("", mod("old", {}, {1, 1, 5, "+build"}));
    // The parts are compared from the major number down: 2.0.0 satisfies 1.9.9, although its minor
    // and patch numbers are lower.
    ctx.add_opened_mod("", mod("new", {}, {2, 0, 0, ""}));
    // The second argument is the opened index: "user" is 0, "old" 1 and "new" 2.
    ctx.add_loaded_mod("old", 1);
    ctx.add_loaded_mod("new", 2);

    // The record is reached as mod loading reaches it: through a fresh handle of the same manifest.
    ModManifest manifest;
    manifest.mod_id = "user";
    manifest.dependencies = {required("missing"), required("old", {1, 2, 0, ""}), required("new", {1, 9, 9, ""}),
                             optional("absent")};
    ModHandle user(ctx, std::move(manifest), {}, {}, {}, {});
    // The handle has no content and starts out toggleable, so the false further down is the work
    // of the check.
    ASSERT_TRUE(user.runtime_toggleable);
    // The vector starts with a leftover entry to show that the check clears it: two errors come
    // back, not three.
    std::vector<std::pair<ModLoadError, std::string>> errors{{ModLoadError::Good, "stale"}};
    ctx.check_dependencies(user, errors);
    // The missing optional dependency adds no error, and neither does "new", whose version is high
    // enough.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], (std::pair<ModLoadError, std::string>{ModLoadError::DependencyMissing, "missing"}));
    EXPECT_EQ(errors[1], (std::pair<ModLoadError, std::string>{ModLoadError::DependencyVersionWrong,
                                                               "requires mod \"old\" 1.2.0, got 1.1.5"}));
    // The check also takes run-time toggling away from the mod and from the loaded mods it
    // requires, even from "old", whose version is too low.
    EXPECT_FALSE(user.runtime_toggleable);
    EXPECT_FALSE(ctx.get_details_for_mod("old")->runtime_toggleable);
    EXPECT_FALSE(ctx.get_details_for_mod("new")->runtime_toggleable);
}

TEST(Dependencies, QueryOfRunningModCode) {
    ModContext ctx;
    ctx.add_opened_mod("", mod("user", {required("old", {1, 2, 0, ""}), required("ok"), optional("opt")}));
    ctx.add_opened_mod("", mod("old", {}, {1, 1, 0, ""}));
    ctx.add_opened_mod("", mod("ok"));
    ctx.add_opened_mod("", mod("stranger"));
    // Starts at 1 to leave out "user", the mod that asks. "opt" was never opened, which is why it
    // counts as not loaded below.
    for (std::size_t i = 1; i < 4; ++i) ctx.add_loaded_mod(ctx.get_mod_id(i), i);
    EXPECT_EQ(ctx.is_dependency_met(0, "ok"), DependencyCheckResult::Met);
    EXPECT_EQ(ctx.is_dependency_met(0, "old"), DependencyCheckResult::VersionTooLow);
    EXPECT_EQ(ctx.is_dependency_met(0, "opt"), DependencyCheckResult::NotLoaded);
    EXPECT_EQ(ctx.is_dependency_met(0, "stranger"), DependencyCheckResult::NotDeclared);  // loaded, not declared
}

// Records the content callbacks a context makes.
std::vector<std::string> callback_log;
// The callbacks share one log at namespace scope, so a test has to clear it before its first step.
void log_enabled(ModContext&, const ModHandle& mod) { callback_log.push_back("+" + mod.manifest.mod_id); }
void log_disabled(ModContext&, const ModHandle& mod) { callback_log.push_back("-" + mod.manifest.mod_id); }
void log_reordered(ModContext&) { callback_log.push_back("order"); }

TEST(LoadedMods, CallbacksRunOnlyWhileModsAreLoaded) {
    callback_log.clear();
    ModContext ctx;
    ctx.register_game("kesvara");
    const ModContentTypeId toggled = ctx.register_content_type({"t.bin", true, log_enabled, log_disabled, log_reordered});
    const auto add = [&](const std::string& id, std::vector<Dependency> deps, std::vector<ModContentTypeId> types) {
        ModManifest manifest;
        manifest.mod_id = id;
        manifest.dependencies = std::move(deps);
        // The {0} is the list of game indices and puts the mod in "kesvara", the first registered
        // game.
        ctx.add_opened_mod(std::move(manifest), {}, {0}, std::move(types), {});
    };
    add("a", {required("b")}, {toggled});
    add("b", {}, {toggled});
    add("code", {}, {ModContentTypeId{0}});
    ctx.rebuild_mod_order_lookup();

    ctx.enable_mod("a", true, false);
    ctx.set_mod_index("", "a", 1);
    // Without an active game, enabling "a" made no callback, yet the reorder callback ran.
    EXPECT_EQ(callback_log, (std::vector<std::string>{"order"}));
    ctx.enable_mod("a", false, false);
    EXPECT_EQ(callback_log, (std::vector<std::string>{"order"}));

    callback_log.clear();
    // From this call on, toggling a mod of game 0 reaches the content callbacks.
    ctx.set_active_game(0);
    ctx.enable_mod("a", true, false);
    // The mod itself comes first and its auto-enabled dependency after it; disabling below keeps
    // that same order.
    EXPECT_EQ(callback_log, (std::vector<std::string>{"+a", "+b"}));
    ctx.enable_mod("a", false, false);
    EXPECT_EQ(callback_log, (std::vector<std::string>{"+a", "+b", "-a", "-b"}));
    // Code cannot be toggled while loaded.
    ctx.enable_mod("code", true, false);
    EXPECT_FALSE(ctx.is_mod_enabled("code"));
    // Nor can a mod of another game.
    ctx.set_active_game(1);
    ctx.enable_mod("b", true, false);
    EXPECT_FALSE(ctx.is_mod_enabled("b"));
}

TEST(LoadedMods, CodeModsAreCollectedInLoadOrder) {
    ModContext ctx;
    ModManifest first;
    first.mod_id = "first";
    ctx.add_opened_mod(std::move(first), {}, {}, {ModContentTypeId{0}}, {});
    ModManifest second;
    second.mod_id = "second";
    ctx.add_opened_mod(std::move(second), {}, {}, {ModContentTypeId{0}}, {});
    ModManifest stranger;
    stranger.mod_id = "stranger";
    ModHandle unloaded(ctx, std::move(stranger), {}, {}, {}, {});
    // Loaded in the reverse of the opened order, so the expected {1, 0} cannot come from the
    // opened indices by chance.
    ctx.add_loaded_mod("second", 1);
    ctx.add_loaded_mod("first", 0);
    ModManifest probe_second;
    probe_second.mod_id = "second";
    // A separate handle with the same id is enough: the callback finds the loaded mod by id and
    // records its opened index, 1.
    ModHandle second_handle(ctx, std::move(probe_second), {}, {}, {}, {});
    ModManifest probe_first;
    probe_first.mod_id = "first";
    ModHandle first_handle(ctx, std::move(probe_first), {}, {}, {}, {});
    ModContext::on_code_mod_enabled(ctx, second_handle);
    // "stranger" was never loaded, so this call adds nothing.
    ModContext::on_code_mod_enabled(ctx, unloaded);
    ModContext::on_code_mod_enabled(ctx, first_handle);
    EXPECT_EQ(ctx.get_loaded_code_mods(), (std::vector<std::size_t>{1, 0}));
}

TEST(GameModes, CountsCustomModesOfTheGame) {
    ModContext ctx;
    ctx.register_game("kesvara");
    ctx.register_game("other");
    ModDetails on = mod("on");
    on.custom_gamemode = true;
    ModDetails off = mod("off");
    off.custom_gamemode = true;
    ModDetails auto_on = mod("auto_on");
    auto_on.custom_gamemode = true;
    ModDetails far = mod("far");
    far.custom_gamemode = true;
    // "plain" has no game mode of its own and is there to auto-enable "auto_on".
    ctx.add_opened_mod("kesvara", mod("plain", {required("auto_on")}));
    ctx.add_opened_mod("kesvara", on);
    ctx.add_opened_mod("kesvara", off);
    ctx.add_opened_mod("kesvara", auto_on);
    ctx.add_opened_mod("other", far);
    ctx.enable_mod("on", true, false);
    ctx.enable_mod("plain", true, false);
    // With false, only enabled and auto-enabled mods count, which leaves out "off".
    EXPECT_EQ(ctx.game_mode_count("kesvara", false), 2u);  // on, auto_on
    // With true, the state is ignored and "off" counts as well; the empty game id below adds "far"
    // from the other game, giving 4.
    EXPECT_EQ(ctx.game_mode_count("kesvara", true), 3u);
    EXPECT_EQ(ctx.game_mode_count("", true), 4u);
    EXPECT_EQ(ctx.game_mode_count("nowhere", true), 0u);
}

}  // namespace
