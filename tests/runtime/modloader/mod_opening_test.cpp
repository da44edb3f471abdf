// The context's registries, the scan of the mods folder and the opened-mod
// records, with packages written as folders and ".kmp" archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mod_packages.hpp"
#include "recompiler/context.hpp"
#include "runtime/config_path.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/mods/mod_context.hpp"
#include "support/temp_dir.hpp"

using namespace runtime::mods;
using modloader_test::Manifest;
using modloader_test::write_folder_mod;
using modloader_test::write_kmp_mod;
namespace fs = std::filesystem;

namespace {

TEST(ModRegistries, BuiltInContentAndPackageKinds) {
    // A new context already holds two content types with ids 0 and 1, so the first type a caller
    // registers gets id 2.
    ModContext ctx;
    EXPECT_EQ(ctx.content_type_count(), 2u);
    EXPECT_EQ(ctx.content_filename(ModContentTypeId{0}), "mod_syms.bin");
    EXPECT_EQ(ctx.content_filename(ModContentTypeId{1}), "patch.bps");
    EXPECT_EQ(ctx.get_rom_patch_content_type_id(), ModContentTypeId{1});
    EXPECT_FALSE(ctx.is_content_runtime_toggleable(ModContentTypeId{0}));
    EXPECT_FALSE(ctx.is_content_runtime_toggleable(ModContentTypeId{1}));
    // Registered by the constructor already.
    EXPECT_FALSE(ctx.register_container_type("kmp", {}, false));
}

TEST(ModRegistries, ContainerTypeRules) {
    ModContext ctx;
    struct Case {
        const char* extension;
        std::vector<ModContentTypeId> supported;
        bool expected;
    };
    // Ids are checked against the types registered so far: with two built-in types, 0 and 1 are
    // accepted and 2 is refused.
    const Case cases[] = {
        {"a.b", {}, false},                   // a dot in the extension
        {"pak", {ModContentTypeId{2}}, false},  // an id equal to the number of types
        {"pak", {ModContentTypeId{1}}, true},
        {"pak", {}, false},                   // the first registration stays
        {"zip", {}, true},
    };
    // The rows share one context, so their order matters: the third takes "pak", and that alone is
    // why the fourth, valid in itself, returns false.
    for (const Case& c : cases) {
        EXPECT_EQ(ctx.register_container_type(c.extension, c.supported, true), c.expected) << c.extension;
    }
    // A new type makes id 2 valid.
    EXPECT_EQ(ctx.register_content_type({"x.bin", true, nullptr, nullptr, nullptr}), ModContentTypeId{2});
    // Content types are not matched by file name: registering the same one again gives a new id,
    // 3, rather than 2 or a refusal.
    EXPECT_EQ(ctx.register_content_type({"x.bin", true, nullptr, nullptr, nullptr}), ModContentTypeId{3});
    EXPECT_TRUE(ctx.register_container_type("pak2", {ModContentTypeId{2}}, true));
    // Type 2 was registered with true as its second field, so it reports toggleable, unlike the
    // built-in types 0 and 1.
    EXPECT_TRUE(ctx.is_content_runtime_toggleable(ModContentTypeId{2}));
}

TEST(ModRegistries, GamesKeepTheirFirstIndex) {
    ModContext ctx;
    ctx.register_game("kesvara");
    // The repeated registration uses up no index: "other" below gets 1, not 2, and the id list
    // holds "kesvara" once.
    ctx.register_game("kesvara");
    ctx.register_game("other");
    EXPECT_EQ(ctx.find_game("kesvara"), std::optional<std::uint64_t>(0));
    EXPECT_EQ(ctx.find_game("other"), std::optional<std::uint64_t>(1));
    EXPECT_EQ(ctx.find_game("none"), std::nullopt);
    EXPECT_EQ(ctx.game_ids(), (std::vector<std::string>{"kesvara", "other"}));
}

// A lookup with an id that was never opened answers with an empty value, a null pointer or
// SIZE_MAX. Callers have to test for these, since none of the calls reports an error; SIZE_MAX
// cannot be confused with 0, the position of the first mod.
TEST(ModRegistries, UnknownIdsGiveTheFallbacks) {
    ModContext ctx;
    EXPECT_TRUE(ctx.get_mod_config_schema("nope").options.empty());
    EXPECT_EQ(ctx.get_mod_config("nope"), nullptr);
    EXPECT_TRUE(ctx.get_mod_thumbnail("nope").empty());
    EXPECT_EQ(ctx.get_mod_filename("nope"), fs::path{});
    EXPECT_EQ(ctx.get_mod_id_from_filename("nope.kmp"), "");
    EXPECT_FALSE(ctx.get_details_for_mod("nope").has_value());
    EXPECT_EQ(ctx.get_mod_order_index("nope"), SIZE_MAX);
}

// Gives each test its own temporary folder and context. The member order matters: mods is built
// from dir, so dir comes first, and as members are destroyed in reverse order the context goes
// away while the folder still exists.
struct Scan : ::testing::Test {
    test_support::TempDir dir;
    fs::path mods = dir / "mods";
    ModContext ctx;
    void SetUp() override {
        // The config path has to point at the temporary folder before a scan, because the stored
        // option values are read from the mod_config folder below it.
        runtime::register_config_path(dir.path());
        fs::create_directories(mods);
        fs::create_directories(dir / "mod_config");
        // "kesvara" is the only registered game, so a package whose manifest names another one is
        // refused with DifferentGame.
        ctx.register_game("kesvara");
    }
    // Scans and returns the errors, with what the scan printed.
    std::vector<ModOpenErrorDetails> scan(std::string* printed = nullptr) {
        ::testing::internal::CaptureStdout();
        // The scan runs between starting and ending the capture. GoogleTest allows one stdout
        // capture at a time, so the text is fetched even when the caller passes no string for it.
        auto errors = ctx.scan_mod_folder(mods);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = out;
        return errors;
    }
    // Sorted, because a directory is listed in no fixed order and so the opened order can differ
    // between runs.
    std::vector<std::string> opened_ids() const {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < ctx.num_opened_mods(); ++i) ids.push_back(ctx.get_mod_id(i));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(Scan, OpensFoldersAndArchivesAndSkipsOtherFiles) {
    write_folder_mod(mods / "loose.dir", {.id = "loose"});
    write_kmp_mod(mods / "packed.kmp", {.id = "packed"}, {{"thumb.png", "PNG"}});
    // The name has two dots: the printed line drops just the last extension and shows
    // "native.offline", while the mod's id comes from the manifest and is "offline".
    write_kmp_mod(mods / "native.offline.kmp", {.id = "offline"});
    test_support::write_text(mods / "readme.txt", "x");
    test_support::write_text(mods / "noext", "x");

    std::string printed;
    EXPECT_TRUE(scan(&printed).empty());
    EXPECT_EQ(opened_ids(), (std::vector<std::string>{"loose", "offline", "packed"}));

    // The listing order is the folder's own: compare the lines as a set.
    std::vector<std::string> lines;
    // Each printed line ends in a newline: the text before it is kept, end + 1 steps over it, and
    // the loop stops once start reaches the size of the text.
    for (std::size_t start = 0; start < printed.size();) {
        const std::size_t end = printed.find('\n', start);
        lines.push_back(printed.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Opening mod loose", "Opening mod native.offline", "Opening mod packed",
                                               "Skipping non-mod noext", "Skipping non-mod readme.txt"}));

    // The lookup takes the file name with its extension, unlike the printed line, which shows
    // "packed" without it.
    EXPECT_EQ(ctx.get_mod_id_from_filename("packed.kmp"), "packed");
    EXPECT_EQ(ctx.get_mod_id_from_filename("loose.dir"), "loose");
    // A full path is not a file name.
    EXPECT_EQ(ctx.get_mod_id_from_filename((mods / "packed.kmp").string()), "");
    EXPECT_EQ(ctx.get_mod_filename("packed"), mods / "packed.kmp");
    const std::vector<char>& thumbnail = ctx.get_mod_thumbnail("packed");
    EXPECT_EQ(std::string(thumbnail.begin(), thumbnail.end()), "PNG");
    // Opened order is the load order until the mod list settings apply.
    for (std::size_t i = 0; i < ctx.num_opened_mods(); ++i) {
        EXPECT_EQ(ctx.get_mod_filename(ctx.get_mod_id(i)), ctx.get_mod_path(i));
        // Right after a scan, position i of the load order holds opened index i.
        EXPECT_EQ(ctx.get_mod_order()[i], i);
    }
}

TEST_F(Scan, DuplicatesAndForeignGamesFailWithTheirDetail) {
    write_kmp_mod(mods / "one.kmp", {.id = "same"});
    write_folder_mod(mods / "two", {.id = "same"});
    write_folder_mod(mods / "foreign", {.id = "far", .game = "elsewhere"});
    // Of three packages one opens and two fail: the second "same" as a duplicate and "foreign" for
    // its game. A failed package does not stop the scan from opening the others.
    const auto errors = scan();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(opened_ids(), (std::vector<std::string>{"same"}));
    for (const ModOpenErrorDetails& error : errors) {
        if (error.error == ModOpenError::DuplicateModFound) {
            EXPECT_EQ(error.error_param, "same");
            // Whichever of the two the directory lists first is opened and the other is refused,
            // so either path is correct here.
            EXPECT_TRUE(error.mod_path == mods / "one.kmp" || error.mod_path == mods / "two");
        } else {
            EXPECT_EQ(error.error, ModOpenError::DifferentGame);
            // The detail of this error is the game the package names, whereas for a duplicate it
            // is the mod id.
            EXPECT_EQ(error.error_param, "elsewhere");
            EXPECT_EQ(error.mod_path, mods / "foreign");
        }
    }
}

TEST_F(Scan, AForeignGameKeepsItsIdUntilTheNextClose) {
    write_folder_mod(mods / "foreign", {.id = "far", .game = "elsewhere"});
    ASSERT_EQ(scan().size(), 1u);
    // The refused mod's id stays taken: a second package of that id is a duplicate.
    std::string param;
    // Written outside the mods folder, so the second scan below does not meet it: with two
    // packages of id "far" in there, that scan would give two errors instead of one.
    write_folder_mod(dir / "again", {.id = "far"});
    // This package is for the registered game, so the id left behind by the refused one is the
    // only thing that stops it.
    EXPECT_EQ(ctx.open_mod_from_path(dir / "again", param, {}, true), ModOpenError::DuplicateModFound);
    EXPECT_EQ(param, "far");
    // A new scan closes first: the id is free again, the package still foreign.
    EXPECT_EQ(scan().size(), 1u);
}

TEST_F(Scan, EmbeddedModsOpenUnlessTheFolderHasTheirId) {
    // The embedded copy has the higher version, 9.0.0 against the folder's 1.0.0, to show that the
    // folder wins by id and not by version.
    const std::vector<std::byte> shadowed = test_support::zip_bytes(
        {{"mod.json", modloader_test::manifest_json({.id = "shared", .version = "9.0.0"})}});
    const std::vector<std::byte> own =
        test_support::zip_bytes({{"mod.json", modloader_test::manifest_json({.id = "inside"})}});
    const std::vector<std::byte> broken = test_support::zip_bytes({{"readme", "no manifest"}});
    // These bytes carry a different id than the one they are registered under, so if they replaced
    // the first ones, "other" would show up among the opened ids instead of "inside".
    const std::vector<std::byte> other_bytes =
        test_support::zip_bytes({{"mod.json", modloader_test::manifest_json({.id = "other"})}});
    ctx.register_embedded_mod("shared", shadowed);
    ctx.register_embedded_mod("inside", own);
    ctx.register_embedded_mod("inside", other_bytes);  // the first bytes stay
    ctx.register_embedded_mod("broken", broken);
    write_folder_mod(mods / "shared", {.id = "shared", .version = "1.0.0"});

    std::string printed;
    const auto errors = scan(&printed);
    // Only the folder's package prints a line; "inside" opens from memory without one.
    EXPECT_EQ(printed, "Opening mod shared\n");
    // The shadowed copy is passed over without a DuplicateModFound error, so the one error left is
    // that of "broken".
    ASSERT_EQ(errors.size(), 1u);
    // An embedded mod has no file to name, so its error carries the id it was registered under as
    // the path.
    EXPECT_EQ(errors[0].mod_path, fs::path("broken"));
    EXPECT_EQ(errors[0].error, ModOpenError::ManifestMissing);
    EXPECT_EQ(opened_ids(), (std::vector<std::string>{"inside", "shared"}));
    EXPECT_EQ(ctx.get_details_for_mod("shared")->version, (runtime::Version{1, 0, 0, ""}));
    // A mod held in memory has no package path.
    EXPECT_EQ(ctx.get_mod_filename("inside"), fs::path{});
    // The mod is still entered in the file name lookup, under the empty name that its empty path
    // gives.
    EXPECT_EQ(ctx.get_mod_id_from_filename(""), "inside");
}

TEST_F(Scan, MissingOrEmptyFolderOpensNothing) {
    std::string printed;
    EXPECT_TRUE(scan(&printed).empty());
    EXPECT_EQ(printed, "");
    // fs::remove deletes a directory only when it is empty, which holds here as the test wrote
    // nothing into it. The next scan then runs on a folder that does not exist and reports no
    // error for it.
    fs::remove(mods);
    EXPECT_TRUE(scan(&printed).empty());
    EXPECT_EQ(ctx.num_opened_mods(), 0u);
}

TEST_F(Scan, RuntimeToggleDependsOnTheContent) {
    // Written without content files, so nothing in this package can rule out toggling at run time.
    write_folder_mod(mods / "plain", {.id = "plain"});
    write_folder_mod(mods / "code", {.id = "code"}, {{"mod_syms.bin", "s"}});
    // One type that is not toggleable is enough to fix the whole mod; this package holds both
    // built-in ones.
    write_folder_mod(mods / "both", {.id = "both"}, {{"mod_syms.bin", "s"}, {"patch.bps", "p"}});
    ASSERT_TRUE(scan().empty());
    EXPECT_TRUE(ctx.get_details_for_mod("plain")->runtime_toggleable);
    EXPECT_FALSE(ctx.get_details_for_mod("code")->runtime_toggleable);
    EXPECT_FALSE(ctx.get_details_for_mod("both")->runtime_toggleable);
}

TEST_F(Scan, DetailsCopyTheManifest) {
    write_folder_mod(mods / "full", {.id = "full",
                                     .version = "2.3.4",
                                     .dependencies = {"base:1.0.0"},
                                     .optional_dependencies = {"extra"},
                                     .enabled_by_default = false,
                                     .custom_gamemode = true});
    // The package is for the registered game and has a unique id; the dependencies it names are
    // not in the folder, and opening it does not fail for that.
    ASSERT_TRUE(scan().empty());
    const auto details = ctx.get_details_for_mod("full");
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->display_name, "Name of full");
    EXPECT_EQ(details->description, "About full");
    EXPECT_EQ(details->short_description, "Short");
    EXPECT_EQ(details->version, (runtime::Version{2, 3, 4, ""}));
    EXPECT_EQ(details->authors, (std::vector<std::string>{"x", "y"}));
    // The manifest's two dependency lists become one vector, required entries first: "base" at 0
    // and "extra" at 1, told apart by the optional flag.
    ASSERT_EQ(details->dependencies.size(), 2u);
    // Of the entry "base:1.0.0" only the part before the colon is the id.
    EXPECT_EQ(details->dependencies[0].mod_id, "base");
    EXPECT_FALSE(details->dependencies[0].optional);
    EXPECT_EQ(details->dependencies[1].mod_id, "extra");
    EXPECT_TRUE(details->dependencies[1].optional);
    EXPECT_FALSE(details->enabled_by_default);
    EXPECT_TRUE(details->custom_gamemode);
    EXPECT_EQ(ctx.get_mod_display_name(0), "Name of full");
}

TEST_F(Scan, ConfigurationValuesAndSchemaComeFromThePackage) {
    // The text begins with a comma because it is spliced into the manifest's JSON as one more
    // field.
    write_folder_mod(mods / "conf", {.id = "conf", .extra = R"(, "config_schema": {"options": [
        {"id": "flag", "name": "F", "type": "Bool", "default": false}]})"});
    // The stored value is the opposite of the schema's default, so reading true below proves that
    // it came from this file, which is named after the mod id.
    test_support::write_text(dir / "mod_config" / "conf.json", R"({"mod_id": "conf", "storage": {"flag": true}})");
    ASSERT_TRUE(scan().empty());
    EXPECT_EQ(ctx.get_mod_config_schema("conf").options.size(), 1u);
    ASSERT_NE(ctx.get_mod_config("conf"), nullptr);
    EXPECT_EQ(ctx.get_mod_config_value("conf", "flag"), runtime::config::OptionValue(true));
    // The same value can be asked for by opened index; "conf" is the only opened mod, so it has
    // index 0.
    EXPECT_EQ(ctx.get_mod_config_value(0, "flag"), runtime::config::OptionValue(true));
    // An index past the opened mods gives the empty alternative of the variant, just as an unknown
    // id does on the next line.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ctx.get_mod_config_value(5, "flag")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ctx.get_mod_config_value("nope", "flag")));
}

TEST_F(Scan, CloseEmptiesOpenedModsAndSets) {
    write_folder_mod(mods / "a", {.id = "a"});
    ASSERT_TRUE(scan().empty());
    // Enabled first, so that the check after closing shows the enabled set being emptied and not
    // merely a mod that was never on.
    ctx.enable_mod("a", true, false);
    ctx.close_mods();
    EXPECT_EQ(ctx.num_opened_mods(), 0u);
    EXPECT_FALSE(ctx.is_mod_enabled("a"));
    EXPECT_TRUE(ctx.get_mod_order().empty());
    EXPECT_TRUE(ctx.insert_mod_id("a"));  // the id set was emptied
}

TEST(ModHandleNames, ExportsAndEventsKeepTheirFirstIndex) {
    ModContext ctx;
    ModManifest manifest;
    manifest.mod_id = "m";
    ctx.add_opened_mod(std::move(manifest), {}, {}, {}, {});
    // Loading fills the code model from the mod's symbol file; here by hand.
    ModManifest second;
    second.mod_id = "n";
    // This handle is built directly and not added to the context, so the test can fill its code
    // model before the names are collected.
    ModHandle handle(ctx, std::move(second), {}, {}, {}, {});
    recompiler::Context& code = *handle.recompiler_context;
    code.functions.resize(3);
    code.functions[0].name = "f0";
    code.functions[1].name = "shared";
    code.functions[2].name = "shared";
    // The list holds function indices and runs backwards on purpose, so that a position in it and
    // the function it names differ for the first and last entry.
    code.exported_funcs = {2, 1, 0};
    code.event_symbols = {{"ev_a"}, {"ev_b"}, {"ev_a"}};
    handle.populate_exports();
    handle.populate_events();
    // The count includes repeated names: three exports, though the name map has just two keys,
    // "shared" and "f0".
    EXPECT_EQ(handle.num_exports(), 3u);
    EXPECT_EQ(handle.num_events(), 3u);
    // The map stores function indices, not list positions: "shared" is met first at position 0 as
    // function 2, and function 1 at position 1 does not replace it. Likewise "f0" gives 0,
    // although it stands at position 2.
    EXPECT_EQ(handle.exports_by_name.at("shared"), 2u);
    EXPECT_EQ(handle.exports_by_name.at("f0"), 0u);
    // "ev_a" stands at indices 0 and 2, and the first one is kept.
    EXPECT_EQ(handle.events_by_name.at("ev_a"), 0u);
    EXPECT_EQ(handle.events_by_name.at("ev_b"), 1u);
    // A record without content can be toggled at run time.
    EXPECT_TRUE(handle.runtime_toggleable);
}

TEST(ModHandleNames, ImportInfoOutOfRangeIsEmpty) {
    ModContext ctx;
    ModManifest manifest;
    manifest.mod_id = "m";
    ctx.add_opened_mod(std::move(manifest), {}, {}, {}, {});
    // No symbol file read: no import 0; no mod 1.
    EXPECT_EQ(ctx.get_mod_import_info(0, 0), (std::pair<std::string, std::string>{}));
    // Only mod 0 was added, so here the mod index itself is out of range; the answer is the same
    // pair of empty strings.
    EXPECT_EQ(ctx.get_mod_import_info(1, 0), (std::pair<std::string, std::string>{}));
}

}  // namespace
