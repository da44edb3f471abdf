/*
 * Opens mod packages from a folder, an archive or a block of memory and checks the error code, the
 * text parameter that goes with it, and what reaches the context. Each test writes its package
 * into a temporary directory or a buffer, opens it, and reads the result back from a fake context
 * that also supplies the known games and content types. Saved option values lie outside the
 * package in a mod_config directory, whose root the fixture registers before anything is opened.
 * Mod ids stay taken between opens within one test, so the order of the calls decides which
 * package counts as the duplicate.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "runtime/game_registry.hpp"
#include "runtime/config_path.hpp"
#include "runtime/mods/mod_opening.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

using namespace runtime::mods;
using test_support::ZipEntry;
using runtime::config::OptionValue;
using test_support::write_text;
namespace fs = std::filesystem;
using E = ModOpenError;

namespace {

// One record per add_opened_mod call; the moved arguments are kept here so that a test can inspect
// them after the opener has returned.
struct OpenedMod {
    ModManifest manifest;
    runtime::config::Config config;
    std::vector<std::uint64_t> game_indices;
    std::vector<ModContentTypeId> content_types;
    std::vector<char> thumbnail;
};

// Stands in for the mod context: two content types and the games registered by the test.
class FakeContext final : public ModOpeningContext {
public:
    // The position in this list is the content type id: mod_syms.bin is 0 and patch.bps is 1, the
    // numbers expected in content_types.
    std::vector<std::string> content_files{"mod_syms.bin", "patch.bps"};
    std::map<std::string, std::uint64_t> games{{"kesvara", 0}, {"other", 1}};
    std::set<std::string> mod_ids;
    std::vector<OpenedMod> opened;

    std::size_t content_type_count() const override { return content_files.size(); }
    // at() throws for an id past the list, so a wrong id from the opener fails the test instead of
    // reading out of bounds.
    const std::string& content_filename(ModContentTypeId id) const override { return content_files.at(id.value); }
    std::optional<std::uint64_t> find_game(const std::string& id) const override {
        const auto it = games.find(id);
        return it == games.end() ? std::nullopt : std::optional(it->second);
    }
    std::vector<std::string> game_ids() const override {
        std::vector<std::string> ids;
        for (const auto& [id, index] : games) ids.push_back(id);
        return ids;
    }
    // insert().second is false when the id was already present. The set is separate from opened,
    // so an id can be taken without a mod being recorded.
    bool insert_mod_id(const std::string& id) override { return mod_ids.insert(id).second; }
    void add_opened_mod(ModManifest&& manifest, runtime::config::Config&& config, std::vector<std::uint64_t>&& games_,
                        std::vector<ModContentTypeId>&& types, std::vector<char>&& thumbnail) override {
        // This may reallocate the vector, so a reference to an earlier element must not be used
        // after another successful open.
        opened.push_back({std::move(manifest), std::move(config), std::move(games_), std::move(types),
                          std::move(thumbnail)});
    }
};

// The extra text is placed just before the closing brace, so it has to begin with a comma when it
// adds a field. Nothing is escaped: ids and game names must already be valid inside a JSON string.
std::string manifest_text(const std::string& id, const std::string& game = "kesvara", const std::string& extra = "") {
    return R"({"game_id": ")" + game + R"(", "id": ")" + id + R"(", "display_name": "D", "version": "1.2.0",
               "authors": ["a"], "minimum_runtime_version": "0.1.0")" +
           extra + "}";
}

std::string text_of(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

struct Opening : ::testing::Test {
    // Declared before mods because members are initialised in this order and mods is built from
    // the directory's path.
    test_support::TempDir dir;
    fs::path mods = dir / "mods";
    FakeContext context;
    // A marker, so that a parameter set to empty can be told from one that was never written.
    std::string param = "<unset>";
    void SetUp() override {
        runtime::register_config_path(dir.path());
        fs::create_directories(mods);
        fs::create_directories(dir / "mod_config");
    }
    // The list of types is normally empty, and the content types are then found from the package
    // itself. PackageWithoutManifest passes a list to narrow the result.
    E open(const fs::path& path, bool requires_manifest = true, std::vector<ModContentTypeId> types = {}) {
        return open_mod_from_path(context, path, param, types, requires_manifest);
    }
};

TEST_F(Opening, PathKinds) {
    EXPECT_EQ(open(mods / "missing.kmp"), E::ModDoesNotExist);
    // The marker is gone: an error with no detail to give still empties the parameter.
    EXPECT_EQ(param, "");

    write_text(mods / "text.kmp", "not a zip");
    EXPECT_EQ(open(mods / "text.kmp"), E::InvalidZipFile);

    fs::create_directories(mods / "empty_folder");
    EXPECT_EQ(open(mods / "empty_folder"), E::ManifestMissing);

    // A named pipe exists but is neither a regular file nor a directory, which is what this error
    // needs.
    ASSERT_EQ(::mkfifo((mods / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(open(mods / "pipe"), E::NotFileOrFolder);
    EXPECT_TRUE(context.opened.empty());
}

TEST_F(Opening, ArchiveWithEverything) {
    // The two thumbnails have different contents, so the check below can tell that the dds one is
    // preferred to the png one.
    test_support::write_zip(mods / "full.kmp",
                         {{"mod.json", manifest_text("full", "other", R"(, "config_schema": {"options": [
                              {"id": "level", "name": "L", "type": "Enum", "options": ["Low", "High"]}]})"),
                           true},
                          {"mod_syms.bin", "syms"},
                          {"thumb.png", "png"},
                          {"thumb.dds", "dds"}});
    // The saved value is "high" while the schema says "High"; the option is still expected to be
    // recognised.
    write_text(dir / "mod_config" / "full.json", R"({"mod_id": "full", "storage": {"level": "high"}})");
    ASSERT_EQ(open(mods / "full.kmp"), E::Good) << param;
    EXPECT_EQ(param, "");
    ASSERT_EQ(context.opened.size(), 1u);
    const OpenedMod& mod = context.opened[0];
    EXPECT_EQ(mod.manifest.mod_root_path, mods / "full.kmp");
    EXPECT_EQ(mod.manifest.mod_id, "full");
    // The braces make a list with the single element 1, the index of the game "other", not a
    // vector of size one.
    EXPECT_EQ(mod.game_indices, std::vector<std::uint64_t>{1});
    EXPECT_EQ(mod.content_types, std::vector<ModContentTypeId>{{0}});
    EXPECT_EQ(text_of(mod.thumbnail), "dds");
    EXPECT_EQ(mod.config.get_id(), "full");
    EXPECT_EQ(mod.config.get_mod_version(), "1.2.0");
    // An Enum value is held as its position in the options list: Low is 0 and High is 1.
    EXPECT_EQ(mod.config.get_option_value("level"), OptionValue(1u));
    // The package stays readable through the manifest's handle.
    bool exists = false;
    EXPECT_EQ(text_of(mod.manifest.file_handle->read_file("mod_syms.bin", exists)), "syms");
}

TEST_F(Opening, ForeignConfigFileIsIgnored) {
    fs::create_directories(mods / "loose");
    write_text(mods / "loose" / "mod.json", manifest_text("loose", "kesvara", R"(, "config_schema": {"options": [
                   {"id": "flag", "name": "F", "type": "Bool"}]})"));
    write_text(mods / "loose" / "thumb.png", "png");
    // An empty file is enough, since the content type is recognised by the file's presence.
    write_text(mods / "loose" / "patch.bps", "");
    // The file name matches the mod but the mod_id inside does not, so the stored true must not
    // reach the option.
    write_text(dir / "mod_config" / "loose.json", R"({"mod_id": "other", "storage": {"flag": true}})");
    ASSERT_EQ(open(mods / "loose"), E::Good) << param;
    const OpenedMod& mod = context.opened.at(0);
    EXPECT_EQ(mod.config.get_option_value("flag"), OptionValue(false));
    EXPECT_EQ(text_of(mod.thumbnail), "png");
    EXPECT_EQ(mod.content_types, std::vector<ModContentTypeId>{{1}});

    // Now the id matches but storage is an array instead of an object. The open still succeeds and
    // flag keeps its default.
    write_text(dir / "mod_config" / "loose.json", R"({"mod_id": "loose", "storage": [true]})");
    // Without this the second open of the same folder would end as DuplicateModFound.
    context.mod_ids.clear();
    ASSERT_EQ(open(mods / "loose"), E::Good);
    EXPECT_EQ(context.opened.at(1).config.get_option_value("flag"), OptionValue(false));
}

TEST_F(Opening, DuplicatesAndGames) {
    test_support::write_zip(mods / "a.kmp", {{"mod.json", manifest_text("same")}});
    test_support::write_zip(mods / "b.kmp", {{"mod.json", manifest_text("same")}});
    // The next two packages share the id "lost", but only this one names a game that the context
    // does not have.
    test_support::write_zip(mods / "c.kmp", {{"mod.json", manifest_text("lost", "elsewhere")}});
    test_support::write_zip(mods / "d.kmp", {{"mod.json", manifest_text("lost")}});
    EXPECT_EQ(open(mods / "a.kmp"), E::Good);
    EXPECT_EQ(open(mods / "b.kmp"), E::DuplicateModFound);
    EXPECT_EQ(param, "same");
    EXPECT_EQ(open(mods / "c.kmp"), E::DifferentGame);
    // For an unknown game the parameter carries the game id, whereas for a duplicate it carries
    // the mod id.
    EXPECT_EQ(param, "elsewhere");
    // The id of the refused package stays taken.
    EXPECT_EQ(open(mods / "d.kmp"), E::DuplicateModFound);
    EXPECT_EQ(param, "lost");
    EXPECT_EQ(context.opened.size(), 1u);
}

TEST_F(Opening, ManifestErrorsPassThrough) {
    test_support::write_zip(mods / "bad.kmp", {{"mod.json", R"({"game_id": "kesvara"})"}});
    EXPECT_EQ(open(mods / "bad.kmp"), E::ManifestFieldMissing);
    EXPECT_EQ(param, "id");
    // The name is matched with its exact case, so Mod.json does not count as a manifest.
    test_support::write_zip(mods / "case.kmp", {{"Mod.json", manifest_text("x")}});
    EXPECT_EQ(open(mods / "case.kmp"), E::ManifestMissing);
    // Both packages failed before an id was claimed.
    EXPECT_TRUE(context.mod_ids.empty());
}

// A manifest over the package readers' limit is refused for its size, whether
// or not the package kind needs one: it is neither missing nor made up. The
// file is sparse.
TEST_F(Opening, AManifestTooLargeToReadIsNamedWithItsSize) {
    fs::create_directories(mods / "huge");
    write_text(mods / "huge" / "mod.json", manifest_text("huge"));
    // The limit is 268435456 bytes, so this makes the file 268435457 bytes long. The limit is
    // widened before one is added, which keeps the sum from wrapping in a narrower type.
    fs::resize_file(mods / "huge" / "mod.json", std::uintmax_t{max_package_file_size} + 1);
    for (const bool requires_manifest : {true, false}) {
        // Reset each time, or the second pass could succeed on the text left by the first.
        param = "<unset>";
        EXPECT_EQ(open(mods / "huge", requires_manifest), E::FileReadError) << requires_manifest;
        EXPECT_EQ(param, "mod.json is 268435457 bytes, over the limit of 268435456 bytes");
    }
    EXPECT_TRUE(context.opened.empty());
}

TEST_F(Opening, PackageWithoutManifest) {
    test_support::write_zip(mods / "Plain Patch.v2.zip", {{"patch.bps", "BPS1"}, {"mod_syms.bin", ""}});
    // The archive also holds mod_syms.bin, type 0, which this list must keep out of the result.
    const std::vector<ModContentTypeId> only_patches{{1}};
    ASSERT_EQ(open(mods / "Plain Patch.v2.zip", false, only_patches), E::Good) << param;
    const OpenedMod& mod = context.opened.at(0);
    // Only the last extension is removed, so the ".v2" part stays in both the id and the display
    // name.
    EXPECT_EQ(mod.manifest.mod_id, "Plain Patch.v2");
    EXPECT_EQ(mod.manifest.display_name, "Plain Patch.v2");
    EXPECT_EQ(mod.manifest.authors, std::vector<std::string>{"Unknown"});
    EXPECT_EQ(mod.manifest.version, (runtime::Version{0, 0, 0, ""}));
    EXPECT_EQ(mod.manifest.minimum_runtime_version, (runtime::Version{0, 0, 0, ""}));
    EXPECT_TRUE(mod.manifest.enabled_by_default);
    EXPECT_EQ(mod.manifest.mod_root_path, mods / "Plain Patch.v2.zip");
    // With no manifest to name a game, the mod goes to both games of the context. The copy is
    // sorted because their order is not part of the check.
    auto games = mod.game_indices;
    std::sort(games.begin(), games.end());
    EXPECT_EQ(games, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(mod.content_types, only_patches);
    EXPECT_TRUE(mod.thumbnail.empty());

    test_support::write_zip(mods / "..zip", {{"patch.bps", "BPS1"}});  // its stem "." is no usable id
    EXPECT_EQ(open(mods / "..zip", false), E::ManifestSchemaInvalid);
}

TEST_F(Opening, FromMemory) {
    const auto bytes = test_support::zip_bytes({{"mod.json", manifest_text("mem")}, {"patch.bps", "x"}});
    ASSERT_EQ(open_mod_from_memory(context, bytes, param, {}, true), E::Good);
    // Opening from memory leaves the parameter alone on success, while opening from a path empties
    // it.
    EXPECT_EQ(param, "<unset>");
    const OpenedMod& mod = context.opened.at(0);
    EXPECT_TRUE(mod.manifest.mod_root_path.empty());
    EXPECT_EQ(mod.content_types, std::vector<ModContentTypeId>{{1}});

    // Sixty-four bytes of value 7 contain no zip signature, so no archive can be found in them.
    const std::vector<std::byte> junk(64, std::byte{7});
    EXPECT_EQ(open_mod_from_memory(context, junk, param, {}, true), E::InvalidZipFile);
    EXPECT_EQ(param, "<unset>");
    const auto no_manifest = test_support::zip_bytes({{"x", "y"}});
    EXPECT_EQ(open_mod_from_memory(context, no_manifest, param, {}, true), E::ManifestMissing);
}

}  // namespace
