// Path resolution: the files of one pack tied to texture hashes, explicit
// entries by their path and automatic entries by file name, over a small file
// system held in memory (its walk order chosen by the test) and a real folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "prism/prism_filesystem.hpp"
#include "prism/prism_replacement_database.hpp"
#include "replacement_database_fixtures.hpp"
#include "support/listed_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

using Prism::ReplacementAutoPath;
using Prism::ReplacementDatabase;
using Prism::ReplacementOperation;
using Prism::ReplacementResolvedPathMap;
using Prism::ReplacementShift;
using Prism::ReplacementTexture;

namespace {

// A pack held in memory: the walk lists `files` in order; `exists` knows the
// same names exactly; `makeCanonical` gives the path unchanged unless the
// test maps it to something else. A path in `failing` makes `exists` throw.
class MemoryFileSystem : public test_support::ListedFileSystem {
public:
    // Holds only the paths whose canonical form differs, which lets a test play a symbolic link
    // without a disk.
    std::map<std::string, std::string> canonical;
    std::unordered_set<std::string> failing;
    // Mutable because exists is const. The order of the calls shows which extension was tried
    // first.
    mutable std::vector<std::string> existsCalls;

    explicit MemoryFileSystem(std::vector<std::string> names) : ListedFileSystem(std::move(names)) {}

    // The call is recorded before the failure check, so a path that throws still appears in
    // existsCalls.
    bool exists(const std::string& path) const override {
        existsCalls.push_back(path);
        if (failing.count(path) != 0) throw std::runtime_error("unreadable: " + path);
        // The comparison is exact, so this file system is case-sensitive and folds neither slashes
        // nor "..".
        for (const std::string& file : files) {
            if (file == path) return true;
        }
        return false;
    }
    std::string makeCanonical(const std::string& path) const override {
        const auto found = canonical.find(path);
        return found != canonical.end() ? found->second : path;
    }
};

using database_fixtures::entry;

// The three outputs of one resolvePaths call: the map by hash, the hashes of explicit entries that
// found no file, and the paths to preload.
struct Resolution {
    ReplacementResolvedPathMap map;
    std::vector<std::uint64_t> unresolved;
    std::unordered_set<std::string> preload;
};

// Starts from an empty map and always passes both lists. Tests that need a filled map or null
// lists call resolvePaths directly.
Resolution resolve(const ReplacementDatabase& db, const Prism::FileSystem& fs, bool ddsOnly = false,
                   std::uint32_t directoryIndex = 0) {
    Resolution r;
    db.resolvePaths(&fs, directoryIndex, r.map, ddsOnly, &r.unresolved, &r.preload);
    return r;
}

// Uses find, so asking for an unresolved hash gives a readable "(none)" in a failure message
// instead of throwing.
std::string pathOf(const Resolution& r, std::uint64_t hash) {
    const auto found = r.map.find(hash);
    return found != r.map.end() ? found->second.relativePath : "(none)";
}

TEST(ReplacementPathResolution, ExplicitEntriesPreferTheDdsFile) {
    const MemoryFileSystem fs({"tex/a.png", "tex/a.dds", "tex/b.png"});
    ReplacementDatabase db;
    // A ".png" or ".dds" ending is dropped in any letter case, then ".dds" is tried before ".png".
    // So "tex/a.PNG" becomes "tex/a" and finds tex/a.dds, while "tex/b.dds" falls back to
    // tex/b.png.
    db.textures = {entry("tex/a.png", "a"), entry("tex/a", "aa"), entry("tex/b.dds", "b"), entry("tex/a.PNG", "ac")};
    const Resolution r = resolve(db, fs);
    EXPECT_EQ(pathOf(r, 0xA), "tex/a.dds");
    EXPECT_EQ(pathOf(r, 0xAA), "tex/a.dds");
    EXPECT_EQ(pathOf(r, 0xB), "tex/b.png");
    EXPECT_EQ(pathOf(r, 0xAC), "tex/a.dds");
    EXPECT_TRUE(r.unresolved.empty());
}

TEST(ReplacementPathResolution, DdsOnlyDropsAPngWithoutReportingIt) {
    const MemoryFileSystem fs({"tex/a.png", "tex/c.dds"});
    ReplacementDatabase db;
    // The hash strings are hexadecimal, so "a", "c" and "d" are looked up below as 0xA, 0xC and
    // 0xD.
    db.textures = {entry("tex/a.png", "a"), entry("tex/c.png", "c"), entry("tex/missing", "d")};
    const Resolution r = resolve(db, fs, true);
    EXPECT_EQ(r.map.count(0xA), 0u);
    EXPECT_EQ(pathOf(r, 0xC), "tex/c.dds");
    // 0xA is missing from the map but not reported, because its file exists and was only ruled out
    // by the DDS-only setting. 0xD has no file at all.
    EXPECT_EQ(r.unresolved, std::vector<std::uint64_t>{0xD});
}

TEST(ReplacementPathResolution, AMissingExplicitFileIsReportedOnce) {
    MemoryFileSystem fs({"x.png"});
    ReplacementDatabase db;
    db.textures = {entry("gone.png", "5")};
    const Resolution r = resolve(db, fs);
    EXPECT_TRUE(r.map.empty());
    EXPECT_EQ(r.unresolved, std::vector<std::uint64_t>{5});
    // Both extensions were tried, ".dds" first.
    EXPECT_EQ(fs.existsCalls, (std::vector<std::string>{"gone.dds", "gone.png"}));

    // Without the lists nothing is reported and nothing breaks.
    ReplacementResolvedPathMap map;
    db.resolvePaths(&fs, 0, map, false, nullptr, nullptr);
    EXPECT_TRUE(map.empty());
}

TEST(ReplacementPathResolution, AnotherExtensionIsKeptAndAnImageExtensionAppended) {
    const MemoryFileSystem fs({"tex/a.bmp.png", "tex/a.png"});
    ReplacementDatabase db;
    // ".bmp" is not an extension that gets dropped, so the candidates are "tex/a.bmp.dds" and
    // "tex/a.bmp.png". tex/a.png is present to catch code that strips any extension.
    db.textures = {entry("tex/a.bmp", "1")};
    EXPECT_EQ(pathOf(resolve(db, fs), 1), "tex/a.bmp.png");
}

TEST(ReplacementPathResolution, BackslashesInAnExplicitPathActAsSlashes) {
    const MemoryFileSystem fs({"ui/menu/a.png"});
    ReplacementDatabase db;
    // One entry has an extension and one has none, so the slashes must be converted in both cases.
    // The resolved path carries the forward slashes of the file's name.
    db.textures = {entry("ui\\menu\\a.png", "1"), entry("ui\\menu\\a", "2")};
    const Resolution r = resolve(db, fs);
    EXPECT_EQ(pathOf(r, 1), "ui/menu/a.png");
    EXPECT_EQ(pathOf(r, 2), "ui/menu/a.png");
}

TEST(ReplacementPathResolution, TheFirstEntryThatResolvesAHashWins) {
    const MemoryFileSystem fs({"0000000000000001.png", "e/one.png", "e/two.png"});
    ReplacementDatabase db;
    // An earlier entry that finds nothing does not block; the first that finds
    // a file keeps the hash, whichever kind each is.
    db.textures = {entry("e/missing", "1"), entry("", "0000000000000001"), entry("e/one", "1"),
                   entry("e/two", "2"), entry("", "2")};
    // Marks the automatic entry for hash 1, so the map shows which of the three entries with that
    // hash supplied the result.
    db.textures[1].operation = ReplacementOperation::Stall;
    const Resolution r = resolve(db, fs);
    // e/one.png exists too, but its entry comes third and finds the hash already taken.
    EXPECT_EQ(pathOf(r, 1), "0000000000000001.png");
    EXPECT_EQ(r.map.at(1).databaseOperation, ReplacementOperation::Stall);
    EXPECT_EQ(pathOf(r, 2), "e/two.png");
    // The report is per entry: "e/missing" is listed although a later entry resolves the same
    // hash.
    EXPECT_EQ(r.unresolved, std::vector<std::uint64_t>{1});
}

TEST(ReplacementPathResolution, AnAlreadyResolvedHashIsKept) {
    const MemoryFileSystem fs({"a.png"});
    ReplacementDatabase db;
    db.textures = {entry("a", "1")};
    ReplacementResolvedPathMap map;
    // The map is filled beforehand, as by an earlier call. a.png exists and would resolve hash 1,
    // so only the check for a hash already present keeps the old path.
    map[1].relativePath = "earlier.png";
    db.resolvePaths(&fs, 0, map, false, nullptr, nullptr);
    EXPECT_EQ(map.at(1).relativePath, "earlier.png");
}

// Match texts of file names in the Prism naming (the text before the first
// ".") and the Rice naming (between the first "#" and the last "_"), lowered.
TEST(ReplacementPathResolution, AutomaticEntriesMatchFileNames) {
    struct Row {
        ReplacementAutoPath mode;
        const char* file;
        const char* prism;
        const char* rice;
        bool resolves;
    };
    // File names are lowered before matching but entry texts are not, so an upper-case entry never
    // matches. In the Rice naming "ABC#12AB#0#2_all_x" gives "12ab#0#2_all", cut at the last "_".
    // A "_" that stands only before the first "#", or none at all, gives no match text, whereas
    // "#_" gives an empty one that an empty entry does match.
    const Row rows[] = {
        {ReplacementAutoPath::Prism, "0123456789ABCDEF.png", "0123456789abcdef", "", true},
        {ReplacementAutoPath::Prism, "deep/down/0123456789abcdef.x.dds", "0123456789abcdef", "", true},
        {ReplacementAutoPath::Prism, "0123456789abcdef.PNG", "0123456789abcdef", "", true},
        {ReplacementAutoPath::Prism, "0123456789abcdef.png", "0123456789ABCDEF", "", false},
        {ReplacementAutoPath::Prism, "0123456789abcdef.bmp", "0123456789abcdef", "", false},
        {ReplacementAutoPath::Prism, "0123456789abcdef", "0123456789abcdef", "", false},
        {ReplacementAutoPath::Prism, "0123456789abcdef.png", "0x0123456789abcdef", "", false},
        {ReplacementAutoPath::Prism, "abc#12AB#0#2_x.png", "abc#12ab#0#2_x", "", true},
        {ReplacementAutoPath::Rice, "abc#12AB#0#2_x.png", "5", "12ab#0#2", true},
        {ReplacementAutoPath::Rice, "dump/ABC#12AB#0#2_all_x.dds", "5", "12ab#0#2_all", true},
        {ReplacementAutoPath::Rice, "abc#12AB#0#2_x.png", "5", "12AB#0#2", false},
        {ReplacementAutoPath::Rice, "abc_12AB#1.png", "5", "", false},
        {ReplacementAutoPath::Rice, "abc_12AB#1.png", "5", "1", false},
        {ReplacementAutoPath::Rice, "abc#12AB.png", "5", "12ab", false},
        {ReplacementAutoPath::Rice, "#_.png", "5", "", true},
        {ReplacementAutoPath::Rice, "abc#12AB#0#2_x.png", "5", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // The pack holds just this one file, so a wrong match cannot be hidden by another
        // candidate.
        const MemoryFileSystem fs({row.file});
        ReplacementDatabase db;
        db.configuration.autoPath = row.mode;
        db.textures = {entry("", row.prism, row.rice)};
        const Resolution r = resolve(db, fs);
        // The key comes from the Prism text even in the Rice rows, where "5" files the result
        // under 5 whatever the Rice text was.
        const std::uint64_t hash = ReplacementDatabase::stringToHash(row.prism);
        EXPECT_EQ(pathOf(r, hash), row.resolves ? row.file : "(none)");
        EXPECT_TRUE(r.unresolved.empty());  // automatic entries are never reported
    }
}

TEST(ReplacementPathResolution, RiceMatchesAreFiledUnderThePrismHash) {
    const MemoryFileSystem fs({"a#12ab#0#2_x.png", "b#77_y.png"});
    ReplacementDatabase db;
    db.configuration.autoPath = ReplacementAutoPath::Rice;
    // The first entry has no Prism hash, so its match is filed under 0. The second matches on "77"
    // but is filed under 0xFF.
    db.textures = {entry("", "", "12ab#0#2"), entry("", "00ff", "77")};
    const Resolution r = resolve(db, fs);
    EXPECT_EQ(pathOf(r, 0), "a#12ab#0#2_x.png");
    EXPECT_EQ(pathOf(r, 0xFF), "b#77_y.png");
}

TEST(ReplacementPathResolution, AnotherAutoPathValueResolvesOnlyExplicitEntries) {
    const MemoryFileSystem fs({"0000000000000001.png", "a#2_x.png", "e.png"});
    ReplacementDatabase db;
    // The pack has a file that would match in each naming, so an unknown mode that fell back to
    // either one would add a second result to the map.
    db.configuration.autoPath = static_cast<ReplacementAutoPath>(2);
    db.textures = {entry("", "0000000000000001"), entry("", "3", "2"), entry("", ""), entry("e", "4")};
    const Resolution r = resolve(db, fs);
    ASSERT_EQ(r.map.size(), 1u);
    EXPECT_EQ(pathOf(r, 4), "e.png");
}

TEST(ReplacementPathResolution, TheFileVisitedLastWinsAMatchText) {
    // The first two names both lower to the same match text, and the walk reaches b/ after a/, so
    // the later file replaces the earlier one. The ".txt" file comes later still but is no
    // candidate.
    const MemoryFileSystem fs({"a/00000000000000aa.png", "b/00000000000000AA.dds", "c/00000000000000aa.txt"});
    ReplacementDatabase db;
    db.textures = {entry("", "00000000000000aa")};
    EXPECT_EQ(pathOf(resolve(db, fs), 0xAA), "b/00000000000000AA.dds");
}

TEST(ReplacementPathResolution, ANameWhoseOnlyDotComesFirstHasNoExtension) {
    // std::filesystem treats such names the same way: the extension of ".png" is empty and the
    // whole name is the stem.
    const MemoryFileSystem fs({".png", "dir/.dds"});
    ReplacementDatabase db;
    db.textures = {entry("", "")};  // would match the empty text before the "."
    EXPECT_TRUE(resolve(db, fs).map.empty());
}

TEST(ReplacementPathResolution, ResolvedPathsCarryTheEntryAndTheResolvedRules) {
    const MemoryFileSystem fs({"ui/0000000000000001.png", "0000000000000002.dds", "ui/b.png", "c.dds"});
    ReplacementDatabase db;
    // These defaults apply last: an entry's own value comes first, then a matching filter, then
    // the default.
    db.configuration.defaultOperation = ReplacementOperation::Stream;
    db.configuration.defaultShift = ReplacementShift::Half;
    db.operationFilters = {{"ui/*", ReplacementOperation::Preload}};
    // Filters are matched against the resolved file, not the entry's path. Hash 2 has an empty
    // path in the database and still gets None through "0000000000000002.dds".
    db.shiftFilters = {{"*.dds", ReplacementShift::None}};
    db.textures = {entry("", "0000000000000001"), entry("", "0000000000000002"), entry("ui/b", "3"),
                   entry("c", "4")};
    // Entry 4 states both values itself, so its Half shift holds although c.dds matches the
    // "*.dds" filter.
    db.textures[3].operation = ReplacementOperation::Stall;
    db.textures[3].shift = ReplacementShift::Half;
    const Resolution r = resolve(db, fs, false, 7);

    ASSERT_EQ(r.map.size(), 4u);
    // operation and shift hold the final values, while the database fields keep what the entry
    // said, with Auto where it said nothing.
    struct Expected {
        std::uint64_t hash;
        const char* path;
        ReplacementOperation operation;
        ReplacementOperation databaseOperation;
        ReplacementShift shift;
        ReplacementShift databaseShift;
    };
    const Expected expected[] = {
        {1, "ui/0000000000000001.png", ReplacementOperation::Preload, ReplacementOperation::Auto,
         ReplacementShift::Half, ReplacementShift::Auto},
        {2, "0000000000000002.dds", ReplacementOperation::Stream, ReplacementOperation::Auto, ReplacementShift::None,
         ReplacementShift::Auto},
        {3, "ui/b.png", ReplacementOperation::Preload, ReplacementOperation::Auto, ReplacementShift::Half,
         ReplacementShift::Auto},
        {4, "c.dds", ReplacementOperation::Stall, ReplacementOperation::Stall, ReplacementShift::Half,
         ReplacementShift::Half},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        const auto& resolved = r.map.at(e.hash);
        EXPECT_EQ(resolved.directoryIndex, 7u);
        EXPECT_EQ(resolved.hash, e.hash);
        EXPECT_EQ(resolved.relativePath, e.path);
        EXPECT_EQ(resolved.operation, e.operation);
        EXPECT_EQ(resolved.databaseOperation, e.databaseOperation);
        EXPECT_EQ(resolved.shift, e.shift);
        EXPECT_EQ(resolved.databaseShift, e.databaseShift);
    }
    // The preload list follows the resolved operation: both files under ui/ get Preload from the
    // filter, though their entries say Auto.
    EXPECT_EQ(r.preload, (std::unordered_set<std::string>{"ui/0000000000000001.png", "ui/b.png"}));
}

TEST(ReplacementPathResolution, APreloadedPathSharedByHashesIsListedOnce) {
    const MemoryFileSystem fs({"shared.png"});
    ReplacementDatabase db;
    db.configuration.defaultOperation = ReplacementOperation::Preload;
    db.textures = {entry("shared", "1"), entry("shared.png", "2"), entry("shared", "3")};
    // The third entry streams the same file. That must neither remove the path from the preload
    // set nor depend on what the other two hashes asked for.
    db.textures[2].operation = ReplacementOperation::Stream;
    const Resolution r = resolve(db, fs);
    EXPECT_EQ(r.map.size(), 3u);
    EXPECT_EQ(r.preload, (std::unordered_set<std::string>{"shared.png"}));
}

// No resolved path is absolute or has a parent-folder component, whatever the
// walk lists or the canonical form gives: a link leaving a folder pack, or an
// archive entry named so.
TEST(ReplacementPathResolution, NoResolvedPathLeavesThePack) {
    // Every name with a ".." component is refused, even "ok/../0000000000000005.png", which would
    // end up inside the pack. The fourth name hides its climb behind backslashes.
    MemoryFileSystem fs({"../outside/0000000000000001.png", "/abs/0000000000000002.png",
                         "a/../../0000000000000003.png", "a/..\\..\\0000000000000004.png", "..",
                         "ok/../0000000000000005.png", "fine/0000000000000006.png", "../up.png", "a/../../b.png",
                         "/abs.png", "inside.png"});
    // These paths look harmless as written and leave the pack only in canonical form, so a check
    // on the entry's text alone would let them through.
    fs.canonical["link.dds"] = "../elsewhere/link.dds";
    fs.canonical["link.png"] = "../elsewhere/link.png";
    // The link's target is listed as existing, so a lookup by canonical path would succeed and the
    // path itself has to be the reason for refusal.
    fs.files.push_back("../elsewhere/link.png");
    ReplacementDatabase db;
    db.textures = {entry("", "0000000000000001"), entry("", "0000000000000002"), entry("", "0000000000000003"),
                   entry("", "0000000000000004"), entry("", "0000000000000005"), entry("", "0000000000000006"),
                   entry("../up", "7"),           entry("a/../../b", "8"),       entry("/abs", "9"),
                   entry("link", "a"),            entry("a\\..\\..\\b", "b"),    entry("inside", "c")};
    const Resolution r = resolve(db, fs);
    EXPECT_EQ(r.map.size(), 2u);
    EXPECT_EQ(pathOf(r, 6), "fine/0000000000000006.png");
    EXPECT_EQ(pathOf(r, 0xC), "inside.png");
    // Besides the two expected paths, each result is checked for its form. front() needs a
    // non-empty path, which every resolved entry has.
    for (const auto& [hash, resolved] : r.map) {
        EXPECT_NE(resolved.relativePath.front(), '/');
        EXPECT_EQ(resolved.relativePath.find(".."), std::string::npos) << resolved.relativePath;
    }
    // Only the refused explicit entries are reported, in database order. Hashes 1 to 5 belong to
    // automatic entries, which are left out of this list.
    EXPECT_EQ(r.unresolved, (std::vector<std::uint64_t>{7, 8, 9, 0xA, 0xB}));
}

// The root test does not reject names that merely contain dots.
TEST(ReplacementPathResolution, DottedNamesInsideThePackResolve) {
    const MemoryFileSystem fs({"..a/0000000000000001.png", "a../b..png", "x/...dds"});
    ReplacementDatabase db;
    // With the extension appended, "a../b." becomes "a../b..png" and "x/.." becomes "x/...dds".
    // The ".." test therefore has to compare whole components of the final name, not search for
    // two dots.
    db.textures = {entry("", "0000000000000001"), entry("a../b.", "2"), entry("x/..", "3")};
    const Resolution r = resolve(db, fs);
    EXPECT_EQ(pathOf(r, 1), "..a/0000000000000001.png");
    EXPECT_EQ(pathOf(r, 2), "a../b..png");
    EXPECT_EQ(pathOf(r, 3), "x/...dds");
}

TEST(ReplacementPathResolution, AFileSystemErrorLeavesWhatResolvedSoFar) {
    MemoryFileSystem fs({"a.png", "c.png"});
    // Entry b fails on its first probe, since ".dds" is tried before ".png".
    fs.failing.insert("b.dds");
    ReplacementDatabase db;
    db.textures = {entry("a", "1"), entry("b", "2"), entry("c", "3")};
    ReplacementResolvedPathMap map;
    EXPECT_THROW(db.resolvePaths(&fs, 0, map, false, nullptr, nullptr), std::runtime_error);
    // The map is filled in place, so the caller keeps hash 1 when the exception passes through.
    // Hash 3 is absent although c.png exists, because the loop never reached it.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(1).relativePath, "a.png");
}

// A real folder: links to files outside the pack and paths that climb out of
// it resolve to nothing; a link to a file inside resolves to that file.
TEST(ReplacementPathResolution, AFolderPack) {
    namespace fs = std::filesystem;
    test_support::TempDir dir;
    const fs::path root = dir / "pack";
    fs::create_directories(root / "tex");
    fs::create_directories(root / "auto" / "deep");
    fs::create_directories(dir / "outside");
    test_support::write_text(root / "tex" / "a.png", "png");
    test_support::write_text(root / "tex" / "a.dds", "dds");
    // The file name has an upper-case "A1" while its entry below is lower case: automatic matching
    // lowers the name, and the result keeps the spelling on disk.
    test_support::write_text(root / "auto" / "deep" / "00000000000000A1.png", "a1");
    test_support::write_text(dir / "outside" / "00000000000000b2.png", "b2");
    test_support::write_text(dir / "outside" / "secret.png", "secret");
    // Two links lead out of the pack, this one matched by file name and the next by explicit path,
    // because the two kinds of entry find their files in different ways.
    fs::create_symlink(dir / "outside" / "00000000000000b2.png", root / "auto" / "00000000000000b2.png");
    fs::create_symlink(dir / "outside" / "secret.png", root / "tex" / "secret.png");
    fs::create_symlink(root / "tex" / "a.png", root / "auto" / "00000000000000c3.png");

    ReplacementDatabase db;
    db.textures = {entry("tex/A", "1"),     entry("tex\\a.png", "2"),   entry("../outside/secret", "3"),
                   entry("tex/secret", "4"), entry("tex/../tex/a", "5"), entry("", "00000000000000a1"),
                   entry("", "00000000000000b2"), entry("", "00000000000000c3")};
    const Prism::FileSystemDirectory folder(root);
    const Resolution r = resolve(db, folder);

    EXPECT_EQ(pathOf(r, 1), "(none)");  // names are case-sensitive on this file system
    EXPECT_EQ(pathOf(r, 2), "tex/a.dds");
    EXPECT_EQ(pathOf(r, 3), "(none)");
    EXPECT_EQ(pathOf(r, 4), "(none)");
    // The folder's canonical form folds "tex/../tex/a.dds" to "tex/a.dds", so a ".." that stays
    // inside the pack is accepted here and is gone from the stored path.
    EXPECT_EQ(pathOf(r, 5), "tex/a.dds");
    EXPECT_EQ(pathOf(r, 0xA1), "auto/deep/00000000000000A1.png");
    EXPECT_EQ(pathOf(r, 0xB2), "(none)");
    // 0xB2 is refused as well, but it comes from an automatic entry and so is not reported.
    EXPECT_EQ(r.unresolved, (std::vector<std::uint64_t>{1, 3, 4}));
    for (const auto& [hash, resolved] : r.map) {
        EXPECT_FALSE(fs::path(resolved.relativePath).is_absolute());
        // Searching for the bare text ".." is stricter than the component rule and works only
        // because no file in this pack has two dots in a row in its name.
        EXPECT_EQ(resolved.relativePath.find(".."), std::string::npos) << resolved.relativePath;
    }
}

// A zipped pack: entry names are taken as they stand, so an entry whose name
// climbs out is never resolved, and a base folder acts as the root.
TEST(ReplacementPathResolution, AZipPack) {
    test_support::TempDir dir;
    test_support::write_zip(dir / "pack.prz", {{"textures/ui/a.png", "a"},
                                               {"textures/ui/a.dds", "a", true},
                                               {"textures/0000000000000002.PNG", "b"},
                                               {"textures/x/../0000000000000003.png", "c"},
                                               {"other/0000000000000004.png", "d"}});
    // With "textures" as base folder, entry names are seen without that prefix and "other/" lies
    // outside the pack.
    const auto zip = Prism::FileSystemZip::create(dir / "pack.prz", "textures");
    // The result is dereferenced below, so the test has to end here if the archive could not be
    // opened.
    ASSERT_NE(zip, nullptr);
    ReplacementDatabase db;
    db.textures = {entry("ui/a.png", "1"), entry("", "0000000000000002"), entry("", "0000000000000003"),
                   entry("", "0000000000000004"), entry("x/../0000000000000003", "5")};
    const Resolution r = resolve(db, *zip);
    EXPECT_EQ(pathOf(r, 1), "ui/a.dds");
    // The extension matches in any letter case, and the stored path keeps ".PNG" because archive
    // names are looked up as written.
    EXPECT_EQ(pathOf(r, 2), "0000000000000002.PNG");
    // Hash 3 fails on the ".." in its entry name and hash 4 lies outside the base folder. Hash 5
    // names an existing entry exactly, but a zip does not fold "..", so it is refused where the
    // folder pack accepted "tex/../tex/a".
    EXPECT_EQ(r.map.size(), 2u);
    EXPECT_EQ(r.unresolved, std::vector<std::uint64_t>{5});
}

}  // namespace
