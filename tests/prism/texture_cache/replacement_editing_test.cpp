// Editing a single folder's pack, its bookkeeping half: what adding a manual
// replacement, changing one entry and changing a default do to the database
// and to directory 0's resolved paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "prism/prism_replacement_database.hpp"
#include "prism/prism_replacement_map.hpp"
#include "prism_replacement_editing.hpp"

using Prism::ReplacementDatabase;
using Prism::ReplacementMap;
using Prism::ReplacementOperation;
using Prism::ReplacementResolvedPath;
using Prism::ReplacementShift;
using Prism::ReplacementTexture;

namespace {

using Op = ReplacementOperation;
using Shift = ReplacementShift;

// One folder loaded: directory 0's tables exist.
void loadOneFolder(ReplacementMap& map) {
    // Creates the one table the tests index as resolvedPathMaps[0]. Call this before anything
    // reads or writes that table, since a new map may hold none.
    map.resolvedPathMaps.resize(1);
    map.singleDirectoryLoaded = true;
}

// Builds a path from the effective values (op, shift) and the ones the entry asks for (dbOp,
// dbShift). directoryIndex keeps its default, so an expected path made here also demands that
// default index.
ReplacementResolvedPath resolved(std::uint64_t hash, const std::string& path, Op op, Op dbOp, Shift shift, Shift dbShift) {
    ReplacementResolvedPath r;
    r.hash = hash;
    r.relativePath = path;
    r.operation = op;
    r.databaseOperation = dbOp;
    r.shift = shift;
    r.databaseShift = dbShift;
    return r;
}

// Compares field by field with EXPECT, so one run reports each field that differs by its own name.
void expectResolved(const ReplacementResolvedPath& actual, const ReplacementResolvedPath& expected) {
    EXPECT_EQ(actual.directoryIndex, expected.directoryIndex);
    EXPECT_EQ(actual.hash, expected.hash);
    EXPECT_EQ(actual.relativePath, expected.relativePath);
    EXPECT_EQ(actual.operation, expected.operation);
    EXPECT_EQ(actual.databaseOperation, expected.databaseOperation);
    EXPECT_EQ(actual.shift, expected.shift);
    EXPECT_EQ(actual.databaseShift, expected.databaseShift);
}

// Only the separators change: letter case and the extension stay, and an empty path stays empty.
TEST(ReplacementEditing, PathsGetForwardSlashes) {
    EXPECT_EQ(Prism::normalizeReplacementPath("ui\\menu\\Button.PNG"), "ui/menu/Button.PNG");
    EXPECT_EQ(Prism::normalizeReplacementPath("plain.dds"), "plain.dds");
    EXPECT_EQ(Prism::normalizeReplacementPath(""), "");
}

// Adding a manual replacement: the entry stored and directory 0's resolved
// path, under the pack's defaults and filters. The filters see the entry's
// path, which has lost its image extension.
TEST(ReplacementEditing, AddManualReplacementStoresTheEntryAndTheResolvedPath) {
    // path and shift are the arguments; entryPath and prism are what the database must store,
    // prism being the hash as 16 lower-case hex digits padded with zeros (0x1F gives
    // 000000000000001f). The last two fields are the effective values after filters and defaults.
    struct Row {
        const char* name;
        std::uint64_t hash;
        std::string path;
        Shift shift;
        std::string entryPath;
        std::string prism;
        Op operation;
        Shift resolvedShift;
    };
    // Pack: default Stream and Half; "ui/*" shifts None, "*.png" stalls (never
    // matches an entry path), "big/*" preloads.
    const Row rows[] = {
        {"defaults", 0x1F, "tex/a.png", Shift::Auto, "tex/a", "000000000000001f", Op::Stream, Shift::Half},
        {"shift filter", 0xABCDEF0123456789, "ui/Button.PNG", Shift::Auto, "ui/Button", "abcdef0123456789", Op::Stream,
         Shift::None},
        {"explicit shift wins", 2, "ui/b.dds", Shift::Half, "ui/b", "0000000000000002", Op::Stream, Shift::Half},
        {"operation filter", 3, "big/c.dds", Shift::None, "big/c", "0000000000000003", Op::Preload, Shift::None},
        {"no known extension", 4, "other/d.jpg", Shift::Auto, "other/d.jpg", "0000000000000004", Op::Stream, Shift::Half},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReplacementMap map;
        loadOneFolder(map);
        // The configuration is left alone here, so the Stream and Half that the rows expect have
        // to come from a newly built database.
        map.db.shiftFilters = {{"ui/*", Shift::None}};
        // "tex/a.png" would come out as Stall if the filters saw the extension. The first row
        // expects Stream, which proves that they are matched against "tex/a".
        map.db.operationFilters = {{"*.png", Op::Stall}, {"big/*", Op::Preload}};
        const ReplacementResolvedPath result = Prism::addManualReplacement(map, row.hash, row.path, row.shift);

        ReplacementTexture expectedEntry;
        expectedEntry.path = row.entryPath;
        expectedEntry.hashes.prism = row.prism;
        expectedEntry.operation = Op::Auto;
        expectedEntry.shift = row.shift;
        // Fatal on a wrong count, because the next line indexes the first element.
        ASSERT_EQ(map.db.textures.size(), 1u);
        EXPECT_EQ(map.db.textures[0], expectedEntry);
        // buildHashMaps is not called in this test, so the index can hold the hash only if the add
        // itself put it there.
        EXPECT_EQ(map.db.textureIndexByHash.at(row.hash), 0u);

        // Unlike the entry, the resolved path keeps its extension. Its database values are Auto
        // for the operation, which the call cannot choose, and the shift exactly as passed, even
        // when that is Auto.
        const ReplacementResolvedPath expected = resolved(row.hash, row.path, row.operation, Op::Auto, row.resolvedShift, row.shift);
        expectResolved(result, expected);
        // Checked first so that a missing path ends the test with a readable failure instead of an
        // exception from at().
        ASSERT_EQ(map.resolvedPathMaps[0].count(row.hash), 1u);
        expectResolved(map.resolvedPathMaps[0].at(row.hash), expected);
    }
}

TEST(ReplacementEditing, AddManualReplacementOverwritesTheEntryAndTheResolvedPathOfItsHash) {
    ReplacementMap map;
    loadOneFolder(map);
    ReplacementTexture first;
    first.path = "first";
    first.hashes.prism = "0x7";  // the same hash, written differently
    // This second hash must be gone afterwards: the add replaces the whole entry and does not
    // merge into it.
    first.hashes.rice = "12ab#0#2";
    first.operation = Op::Stall;
    ReplacementTexture other;
    other.path = "other";
    other.hashes.prism = "0000000000000009";
    map.db.textures = {first, other};
    // The entries were assigned directly, so the index by hash has to be built after them for hash
    // 7 to be found.
    map.db.buildHashMaps();
    map.resolvedPathMaps[0][7] = resolved(7, "first.png", Op::Stall, Op::Stall, Shift::Half, Shift::Auto);

    Prism::addManualReplacement(map, 7, "second.dds", Shift::None);

    // Still two entries: "0x7" and 7 are the same number, so the entry is overwritten in its place
    // at index 0 and its hash is rewritten in the padded form.
    ASSERT_EQ(map.db.textures.size(), 2u);
    EXPECT_EQ(map.db.textures[0].path, "second");
    EXPECT_EQ(map.db.textures[0].hashes.prism, "0000000000000007");
    EXPECT_EQ(map.db.textures[0].hashes.rice, "");
    EXPECT_EQ(map.db.textures[0].operation, Op::Auto);
    EXPECT_EQ(map.db.textures[0].shift, Shift::None);
    EXPECT_EQ(map.db.textures[1], other);
    EXPECT_EQ(map.resolvedPathMaps[0].size(), 1u);
    // No filter is set here, so the old Stall gives way to the default Stream, while the explicit
    // None is taken as it is.
    expectResolved(map.resolvedPathMaps[0].at(7), resolved(7, "second.dds", Op::Stream, Op::Auto, Shift::None, Shift::None));
}

// Changing one entry: the database always; the resolved path of the hash,
// re-resolved from its own path (with its extension), only when it exists.
TEST(ReplacementEditing, StoreReplacementEntryUpdatesTheResolvedPathWhenThereIsOne) {
    struct Row {
        const char* name;
        Op operation;
        Shift shift;
        // Doubles as the expected return value of storeReplacementEntry.
        bool hasResolvedPath;
        Op resolvedOperation;
        Shift resolvedShift;
    };
    // Filters over the resolved path: "ui/*.png" stalls, "ui/*" shifts None.
    const Row rows[] = {
        {"explicit values", Op::Preload, Shift::Half, true, Op::Preload, Shift::Half},
        {"auto values through the filters", Op::Auto, Shift::Auto, true, Op::Stall, Shift::None},
        {"no resolved path", Op::Preload, Shift::None, false, Op::Preload, Shift::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReplacementMap map;
        loadOneFolder(map);
        map.db.configuration.defaultOperation = Op::Stream;
        map.db.operationFilters = {{"ui/*.png", Op::Stall}};
        map.db.shiftFilters = {{"ui/*", Shift::None}};
        ReplacementTexture entry;
        entry.path = "ui/a";
        entry.hashes.prism = "0000000000000005";
        map.db.textures = {entry};
        map.db.buildHashMaps();
        const ReplacementResolvedPath before = resolved(5, "ui/a.png", Op::Stream, Op::Auto, Shift::Half, Shift::Half);
        if (row.hasResolvedPath) map.resolvedPathMaps[0][5] = before;

        ReplacementTexture changed = entry;
        changed.operation = row.operation;
        changed.shift = row.shift;
        EXPECT_EQ(Prism::storeReplacementEntry(map, 5, changed), row.hasResolvedPath);

        ASSERT_EQ(map.db.textures.size(), 1u);
        EXPECT_EQ(map.db.textures[0], changed);
        if (row.hasResolvedPath) {
            expectResolved(map.resolvedPathMaps[0].at(5),
                           resolved(5, "ui/a.png", row.resolvedOperation, row.operation, row.resolvedShift, row.shift));
        } else {
            // Storing an entry must not create a resolved path as a side effect.
            EXPECT_TRUE(map.resolvedPathMaps[0].empty());
        }
    }
}

TEST(ReplacementEditing, FindReplacementEntryTellsAHashWithoutEntry) {
    ReplacementMap map;
    ReplacementTexture entry;
    entry.path = "a";
    entry.hashes.prism = "00000000000000aa";
    entry.operation = Op::Stall;
    map.db.textures = {entry};
    map.db.buildHashMaps();
    ReplacementTexture found;
    ASSERT_TRUE(Prism::findReplacementEntry(map, 0xAA, found));
    EXPECT_EQ(found, entry);
    // found still holds the entry of the first lookup on purpose: a miss has to clear it, so that
    // a caller cannot take the previous result for this hash's entry.
    EXPECT_FALSE(Prism::findReplacementEntry(map, 0xAB, found));
    EXPECT_TRUE(found.hashes.prism.empty());
}

// A new default re-resolves only the paths whose entries ask for Auto.
TEST(ReplacementEditing, ADefaultChangesOnlyTheAutomaticPaths) {
    ReplacementMap map;
    loadOneFolder(map);
    map.db.configuration.defaultShift = Shift::Half;
    map.db.configuration.defaultOperation = Op::Stream;
    // The database has no entries in this test, so whether a path is automatic can be read only
    // from the databaseShift and databaseOperation it carries.
    map.resolvedPathMaps[0][1] = resolved(1, "auto.png", Op::Stream, Op::Auto, Shift::Half, Shift::Auto);
    map.resolvedPathMaps[0][2] = resolved(2, "fixed.png", Op::Stall, Op::Stall, Shift::Half, Shift::Half);
    map.resolvedPathMaps[0][3] = resolved(3, "ui/filtered.png", Op::Stream, Op::Auto, Shift::Half, Shift::Auto);
    // These filters give the same values as the old defaults. Path 3 therefore asks for Auto and
    // yet must not move: a filter ranks above the default, old or new.
    map.db.shiftFilters = {{"ui/*", Shift::Half}};
    map.db.operationFilters = {{"ui/*", Op::Stream}};

    Prism::setDefaultReplacementShift(map, Shift::None);
    EXPECT_EQ(map.db.configuration.defaultShift, Shift::None);
    EXPECT_EQ(map.resolvedPathMaps[0].at(1).shift, Shift::None);
    EXPECT_EQ(map.resolvedPathMaps[0].at(2).shift, Shift::Half);
    EXPECT_EQ(map.resolvedPathMaps[0].at(3).shift, Shift::Half);

    // The two defaults are independent: path 1 now takes Preload, path 2 keeps its explicit Stall
    // and path 3 the filter's Stream.
    Prism::setDefaultReplacementOperation(map, Op::Preload);
    EXPECT_EQ(map.db.configuration.defaultOperation, Op::Preload);
    EXPECT_EQ(map.resolvedPathMaps[0].at(1).operation, Op::Preload);
    EXPECT_EQ(map.resolvedPathMaps[0].at(2).operation, Op::Stall);
    EXPECT_EQ(map.resolvedPathMaps[0].at(3).operation, Op::Stream);
    // The database's entries keep what they ask for.
    EXPECT_EQ(map.resolvedPathMaps[0].at(1).databaseShift, Shift::Auto);
    // If the effective value were written over Auto, the next change of default would no longer
    // reach this path.
    EXPECT_EQ(map.resolvedPathMaps[0].at(1).databaseOperation, Op::Auto);
}

}  // namespace
