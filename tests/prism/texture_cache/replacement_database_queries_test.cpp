// The replacement database's queries: the hash index and its edits, the
// wildcard rules that resolve Auto operations and shifts, and the text helpers
// for hashes, extensions and letter case.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "prism/prism_replacement_database.hpp"
#include "replacement_database_fixtures.hpp"

using Prism::ReplacementDatabase;
using Prism::ReplacementOperation;
using Prism::ReplacementResolvedPath;
using Prism::ReplacementResolvedPathMap;
using Prism::ReplacementShift;
using Prism::ReplacementTexture;

namespace {

using database_fixtures::entry;

// Gives the reference result: with no end pointer, text that has no digits yields 0 and anything
// after the last hex digit is dropped. strtoull sets errno on overflow but does not clear it, so
// it is cleared first; only the returned value is compared.
std::uint64_t cStrtoull(const std::string& text) {
    errno = 0;
    return std::strtoull(text.c_str(), nullptr, 16);
}

TEST(ReplacementDatabaseQueries, StringToHashReadsAsTheCLibraryDoes) {
    // Each text sits on an edge of the base 16 grammar. "0x" and "0xg" read just the leading "0",
    // "0x0x1" stops at the second x, and "12ab#0#2" stops at the first # with 0x12AB. Length alone
    // is no overflow: the long run of zeros before "1f" still gives 0x1F. "-ffffffffffffffff" fits
    // before it is negated and so wraps to 1, while "-10000000000000000" overflows and saturates.
    const char* const texts[] = {
        "",
        "zz",
        "0",
        "1f",
        "1F",
        "0x1f",
        "0X1F",
        "0x",
        "0X",
        "0xg",
        "0x0x1",
        "x1",
        " \t\n\v\f\r1f",
        "+1f",
        "-1",
        "-0x10",
        "+-1",
        "- 1",
        "  -  ",
        "1f zz",
        "DEADbeef",
        "ffffffffffffffff",
        "fffffffffffffffff",
        "10000000000000000",
        "-10000000000000000",
        "-ffffffffffffffff",
        "000000000000000000000000001f",
        "0123456789abcdefg",
        "12ab#0#2",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReplacementDatabase::stringToHash(text), cStrtoull(text));
    }
    // Written-out values hold the results without leaning on the helper. Two routes lead to
    // UINT64_MAX here: seventeen digits saturate, and "-1" wraps when 1 is negated in unsigned
    // 64-bit arithmetic.
    EXPECT_EQ(ReplacementDatabase::stringToHash(""), 0u);
    EXPECT_EQ(ReplacementDatabase::stringToHash("zz"), 0u);
    EXPECT_EQ(ReplacementDatabase::stringToHash("10000000000000000"), UINT64_MAX);
    EXPECT_EQ(ReplacementDatabase::stringToHash("-1"), UINT64_MAX);
    EXPECT_EQ(ReplacementDatabase::stringToHash("0x1F"), 0x1Fu);
}

// Random texts over the characters that matter to the reader.
TEST(ReplacementDatabaseQueries, StringToHashAgreesWithTheCLibraryOnRandomTexts) {
    // Blanks, signs, both prefix letters, digits and hex letters of either case are mixed with g,
    // z and #, which end a number. Drawing from so small a set makes odd prefixes and sign runs
    // frequent.
    const std::string alphabet = " \t\n+-0xX19afAFgz#";
    std::mt19937 random(1234);
    // Both bounds are inclusive, so empty texts occur, as do texts with more than the sixteen
    // digits that fit in 64 bits.
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int i = 0; i < 20000; i++) {
        std::string text(length(random), ' ');
        for (char& c : text) c = alphabet[pick(random)];
        // ASSERT ends the test at the first mismatch, and the quoted text in the message keeps
        // leading and trailing blanks visible.
        ASSERT_EQ(ReplacementDatabase::stringToHash(text), cStrtoull(text)) << '"' << text << '"';
    }
}

// The width follows the argument's type: sixteen digits for 64 bits, eight for 32. That is why the
// literals carry explicit types; 0x1F as 64 bits is fourteen zeros and then "1f".
TEST(ReplacementDatabaseQueries, HashToStringPadsLowerCaseHex) {
    EXPECT_EQ(ReplacementDatabase::hashToString(std::uint64_t{0x1F}), "000000000000001f");
    EXPECT_EQ(ReplacementDatabase::hashToString(std::uint32_t{0xABC}), "00000abc");
    EXPECT_EQ(ReplacementDatabase::hashToString(std::uint64_t{0}), "0000000000000000");
    EXPECT_EQ(ReplacementDatabase::hashToString(UINT64_MAX), "ffffffffffffffff");
    EXPECT_EQ(ReplacementDatabase::hashToString(std::uint32_t{0xDEADBEEF}), "deadbeef");
    EXPECT_EQ(ReplacementDatabase::hashToString(std::uint64_t{0x0123456789ABCDEF}), "0123456789abcdef");
    // The round trip uses a value with its top bit set, so a signed or 32-bit step on either side
    // would show.
    EXPECT_EQ(ReplacementDatabase::stringToHash(ReplacementDatabase::hashToString(std::uint64_t{0xFEDCBA9876543210})),
              0xFEDCBA9876543210u);
}

TEST(ReplacementDatabaseQueries, DuplicateHashesIndexTheLaterEntry) {
    ReplacementDatabase db;
    // "00ff" and "FF" both parse to 0xFF, so positions 0 and 2 compete for one key. Building the
    // index in list order leaves position 2 there.
    db.textures = {entry("first", "00ff"), entry("other", "1"), entry("second", "FF")};
    db.buildHashMaps();
    EXPECT_EQ(db.textureIndexByHash.at(0xFF), 2u);
    EXPECT_EQ(db.getReplacement(0xFF).path, "second");

    // A third entry with that hash overwrites the indexed one only.
    const ReplacementTexture third = entry("third", "0xff");
    // The returned value is the position written. "0xff" parses to the key already held by
    // position 2, so the list keeps its three entries, and position 0, which has the same hash, is
    // not touched.
    EXPECT_EQ(db.addReplacement(third), 2u);
    ASSERT_EQ(db.textures.size(), 3u);
    EXPECT_EQ(db.textures[2], third);
    EXPECT_EQ(db.textures[0], entry("first", "00ff"));
    EXPECT_EQ(db.getReplacement(0xFF), third);
}

TEST(ReplacementDatabaseQueries, EntriesWithoutAPrismHashAreNotIndexedUntilAdded) {
    ReplacementDatabase db;
    db.textures = {entry("a", ""), entry("b", "2")};
    db.buildHashMaps();
    // An empty hash text would parse to 0. buildHashMaps passes over such an entry instead of
    // filing it under key 0, so only "b" is indexed.
    EXPECT_EQ(db.textureIndexByHash.size(), 1u);
    EXPECT_EQ(db.textureIndexByHash.count(0), 0u);

    // addReplacement does file the empty text under its parsed value, so key 0 now leads to
    // position 2.
    EXPECT_EQ(db.addReplacement(entry("c", "")), 2u);
    EXPECT_EQ(db.textureIndexByHash.at(0), 2u);
    EXPECT_EQ(db.getReplacement(0).path, "c");
    // A rebuild starts the index afresh and passes over the empty text again. Key 0 disappears
    // while the entry itself stays in the list, so the two edits are not interchangeable.
    db.buildHashMaps();
    EXPECT_EQ(db.textureIndexByHash.count(0), 0u);
    EXPECT_EQ(db.textures.size(), 3u);
}

TEST(ReplacementDatabaseQueries, HashTextsThatParseAlikeShareAnIndexEntry) {
    ReplacementDatabase db;
    // Leading zeros, a prefix and letter case vanish in parsing: the three texts are 0xABC, so one
    // key remains and it leads to the last entry.
    db.textures = {entry("a", "00AbC"), entry("b", "0xabc"), entry("c", "ABC")};
    db.buildHashMaps();
    EXPECT_EQ(db.textureIndexByHash.size(), 1u);
    // A lookup by text parses its argument in the same way, so the spelling asked for need not be
    // one that an entry uses.
    EXPECT_EQ(db.getReplacement("abc").path, "c");
    EXPECT_EQ(db.getReplacement(std::string("0x00ABC")).path, "c");
}

TEST(ReplacementDatabaseQueries, AnUnindexedHashGivesTheDefaultEntry) {
    ReplacementDatabase db;
    db.textures = {entry("a", "1")};
    // Stall marks the stored entry, so a miss that wrongly returned it would differ from the
    // default in its operation as well as its path.
    db.textures[0].operation = ReplacementOperation::Stall;
    db.buildHashMaps();
    const ReplacementTexture miss = db.getReplacement(2);
    EXPECT_EQ(miss.path, "");
    EXPECT_EQ(miss.hashes.prism, "");
    EXPECT_EQ(miss.hashes.rice, "");
    EXPECT_EQ(miss.operation, ReplacementOperation::Auto);
    EXPECT_EQ(miss.shift, ReplacementShift::Auto);
    // "not hex" parses to 0, and no entry is indexed under 0, so this is an ordinary miss and not
    // an error.
    EXPECT_EQ(db.getReplacement("not hex").hashes.prism, "");
}

TEST(ReplacementDatabaseQueries, AddReplacementAppendsANewHash) {
    ReplacementDatabase db;
    db.textures = {entry("a", "1")};
    db.buildHashMaps();
    ReplacementTexture added = entry("b", "2", "r");
    added.shift = ReplacementShift::None;
    // Hash 2 has no key yet, so the entry goes to the end and the result is the old size, 1. The
    // key for hash 1 must still lead to position 0 afterwards.
    EXPECT_EQ(db.addReplacement(added), 1u);
    ASSERT_EQ(db.textures.size(), 2u);
    EXPECT_EQ(db.textures[1], added);
    EXPECT_EQ(db.textureIndexByHash.at(2), 1u);
    EXPECT_EQ(db.textureIndexByHash.at(1), 0u);
}

TEST(ReplacementDatabaseQueries, FixReplacementMovesAnEntryToItsNewHash) {
    ReplacementDatabase db;
    db.textures = {entry("a", "1"), entry("b", "2"), entry("c", "3")};
    db.buildHashMaps();

    // An old hash that is not indexed changes nothing.
    const ReplacementDatabase before = db;
    db.fixReplacement("9", entry("z", "4"));
    EXPECT_EQ(db, before);

    // The entry is rewritten where it stands: position 0 is kept, key 1 is removed and key 4 leads
    // to 0. Positions held by other keys therefore stay valid.
    db.fixReplacement("1", entry("a2", "4"));
    EXPECT_EQ(db.textures[0], entry("a2", "4"));
    EXPECT_EQ(db.textureIndexByHash.count(1), 0u);
    EXPECT_EQ(db.textureIndexByHash.at(4), 0u);

    // Onto a hash another entry holds: that entry stays but is no longer found.
    db.fixReplacement("3", entry("c2", "2"));
    // Positions 1 and 2 now both carry the text "2". Key 2 moves from position 1 to position 2 and
    // key 3 goes away, so a lookup of 2 finds "c2".
    EXPECT_EQ(db.textures[1], entry("b", "2"));
    EXPECT_EQ(db.textures[2], entry("c2", "2"));
    EXPECT_EQ(db.textureIndexByHash.at(2), 2u);
    EXPECT_EQ(db.textureIndexByHash.count(3), 0u);
    EXPECT_EQ(db.getReplacement(2).path, "c2");
}

// A new text that parses to the old hash overwrites the entry in place and
// keeps it findable under that hash.
TEST(ReplacementDatabaseQueries, FixReplacementWithAnUnchangedHashStaysIndexed) {
    ReplacementDatabase db;
    db.textures = {entry("a", "1f"), entry("b", "2")};
    db.buildHashMaps();
    // "1f", "001f" and "0x1F" are one key, so the old and the new key coincide. Erasing the old
    // key after storing the new one would lose the entry, which the checks on key 0x1F would
    // catch.
    ReplacementTexture fixed = entry("a-fixed", "0x1F");
    fixed.operation = ReplacementOperation::Preload;
    db.fixReplacement("001f", fixed);
    ASSERT_EQ(db.textures.size(), 2u);
    EXPECT_EQ(db.textures[0], fixed);
    ASSERT_EQ(db.textureIndexByHash.count(0x1F), 1u);
    EXPECT_EQ(db.textureIndexByHash.at(0x1F), 0u);
    EXPECT_EQ(db.getReplacement(0x1F), fixed);
    EXPECT_EQ(db.textureIndexByHash.size(), 2u);
}

// Builds a database whose fallback is Stream. Tests give their filters other operations, so the
// result tells whether a filter or the default decided.
ReplacementDatabase withOperationFilters(std::vector<Prism::ReplacementOperationFilter> filters) {
    ReplacementDatabase db;
    db.configuration.defaultOperation = ReplacementOperation::Stream;
    db.operationFilters = std::move(filters);
    return db;
}

TEST(ReplacementDatabaseQueries, ResolveOperationKeepsAConcreteOperation) {
    const ReplacementDatabase db = withOperationFilters({{"*", ReplacementOperation::Preload}});
    // The "*" filter matches this path, yet Stall and Stream come back unchanged. Filters are
    // consulted for Auto alone, and the default only once no filter matches.
    EXPECT_EQ(db.resolveOperation("a.png", ReplacementOperation::Stall), ReplacementOperation::Stall);
    EXPECT_EQ(db.resolveOperation("a.png", ReplacementOperation::Stream), ReplacementOperation::Stream);
    EXPECT_EQ(db.resolveOperation("a.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
    EXPECT_EQ(withOperationFilters({}).resolveOperation("a.png", ReplacementOperation::Auto),
              ReplacementOperation::Stream);
}

TEST(ReplacementDatabaseQueries, TheLastMatchingFilterWins) {
    // "textures/a.png" matches both filters and takes Stall from the later one; "other/a.png"
    // matches just the star. With the order reversed below, the star wins for the same path, so
    // position decides and not how specific a wildcard is.
    const ReplacementDatabase starFirst = withOperationFilters(
        {{"*", ReplacementOperation::Preload}, {"textures/*.png", ReplacementOperation::Stall}});
    EXPECT_EQ(starFirst.resolveOperation("textures/a.png", ReplacementOperation::Auto), ReplacementOperation::Stall);
    EXPECT_EQ(starFirst.resolveOperation("other/a.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
    const ReplacementDatabase starLast = withOperationFilters(
        {{"textures/*.png", ReplacementOperation::Stall}, {"*", ReplacementOperation::Preload}});
    EXPECT_EQ(starLast.resolveOperation("textures/a.png", ReplacementOperation::Auto),
              ReplacementOperation::Preload);
    // A filter may name Auto itself; it is taken as it stands.
    const ReplacementDatabase autoFilter = withOperationFilters({{"a", ReplacementOperation::Auto}});
    // The Auto result is not resolved a second time; otherwise this would give the Stream default.
    EXPECT_EQ(autoFilter.resolveOperation("a", ReplacementOperation::Auto), ReplacementOperation::Auto);
}

// The whole path against the whole wildcard, seen through one Stall filter
// over a Stream default.
TEST(ReplacementDatabaseQueries, WildcardMatching) {
    struct Row {
        const char* wildcard;
        const char* path;
        bool matches;
    };
    // A question mark needs exactly one character and accepts a slash; a star may cover nothing or
    // cross folders, as "*.png" does on "dir/sub/x.png". Letter case counts and a backslash is an
    // ordinary character. "*ab" on "aabab" needs a retry: stopping at the first "ab" leaves "ab"
    // over, so the star has to grow to "aab".
    const Row rows[] = {
        {"a?c", "abc", true},
        {"a?c", "a/c", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"*.PNG", "x.png", false},
        {"*.png", "x.png", true},
        {"*.png", "dir/sub/x.png", true},
        {"*", "", true},
        {"**", "", true},
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"?", "", false},
        {"a*", "a*b", false},
        {"a*", "ab", true},
        {"a*", "a", true},
        {"a*b", "a*b", true},
        {"*b", "aaab", true},
        {"*ab", "aabab", true},
        {"*a*b", "xaybzb", true},
        {"a*b*c", "abbc", true},
        {"a*b*c", "acb", false},
        {"ui/*", "ui/", true},
        {"ui/*", "ui", false},
        {"UI/*", "ui/a", false},
        {"x?", "x", false},
        {"*?", "", false},
        {"*?", "a", true},
        {"a\\b", "a\\b", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.wildcard) + " / " + row.path);
        // A fresh database with a single filter for each row means no other rule can produce
        // Stall.
        const ReplacementDatabase db = withOperationFilters({{row.wildcard, ReplacementOperation::Stall}});
        EXPECT_EQ(db.resolveOperation(row.path, ReplacementOperation::Auto),
                  row.matches ? ReplacementOperation::Stall : ReplacementOperation::Stream);
    }
}

TEST(ReplacementDatabaseQueries, ResolveShiftUsesTheShiftRules) {
    ReplacementDatabase db;
    db.configuration.defaultShift = ReplacementShift::Half;
    EXPECT_EQ(db.resolveShift("ui/a.png", ReplacementShift::Auto), ReplacementShift::Half);
    // "ui/keep.png" matches both rules and takes Half from the later one, while "ui/a.png" matches
    // just the first and takes None. The order rule is the same as for operations.
    db.shiftFilters = {{"ui/*", ReplacementShift::None}, {"ui/keep*", ReplacementShift::Half}};
    EXPECT_EQ(db.resolveShift("ui/a.png", ReplacementShift::Auto), ReplacementShift::None);
    EXPECT_EQ(db.resolveShift("ui/keep.png", ReplacementShift::Auto), ReplacementShift::Half);
    EXPECT_EQ(db.resolveShift("ui/a.png", ReplacementShift::Half), ReplacementShift::Half);
    // Operation filters do not act on shifts.
    db.operationFilters = {{"*", ReplacementOperation::Stall}};
    EXPECT_EQ(db.resolveShift("x.png", ReplacementShift::Auto), ReplacementShift::Half);
}

TEST(ReplacementDatabaseQueries, ResolveOperationsAndShiftsRecomputeEveryPath) {
    ReplacementDatabase db;
    db.configuration.defaultOperation = ReplacementOperation::Stream;
    db.configuration.defaultShift = ReplacementShift::None;
    db.operationFilters = {{"ui/*", ReplacementOperation::Preload}};
    db.shiftFilters = {{"*.dds", ReplacementShift::Half}};

    ReplacementResolvedPathMap map;
    // Files each path under its own hash and seeds the resolved fields with concrete values. If
    // resolving started from those instead of the database fields, Stall would count as a fixed
    // choice and survive in paths 1 and 2.
    auto add = [&](std::uint64_t hash, const char* path, ReplacementOperation operation, ReplacementShift shift) {
        ReplacementResolvedPath resolved;
        resolved.hash = hash;
        resolved.relativePath = path;
        resolved.databaseOperation = operation;
        resolved.databaseShift = shift;
        resolved.operation = ReplacementOperation::Stall;  // stale
        resolved.shift = ReplacementShift::Half;           // stale
        map[hash] = resolved;
    };
    // Path 1 matches the operation rule only and path 2 the shift rule only, so each also
    // exercises one default. Paths 3 and 4 hold concrete values that neither rules nor defaults
    // may replace.
    add(1, "ui/a.png", ReplacementOperation::Auto, ReplacementShift::Auto);
    add(2, "b.dds", ReplacementOperation::Auto, ReplacementShift::Auto);
    add(3, "ui/c.png", ReplacementOperation::Stall, ReplacementShift::None);
    add(4, "d.png", ReplacementOperation::Preload, ReplacementShift::Half);

    db.resolveOperations(map);
    EXPECT_EQ(map[1].operation, ReplacementOperation::Preload);
    EXPECT_EQ(map[2].operation, ReplacementOperation::Stream);
    EXPECT_EQ(map[3].operation, ReplacementOperation::Stall);
    EXPECT_EQ(map[4].operation, ReplacementOperation::Preload);
    // Shifts are untouched until they are re-resolved.
    EXPECT_EQ(map[1].shift, ReplacementShift::Half);

    db.resolveShifts(map);
    EXPECT_EQ(map[1].shift, ReplacementShift::None);
    EXPECT_EQ(map[2].shift, ReplacementShift::Half);
    EXPECT_EQ(map[3].shift, ReplacementShift::None);
    EXPECT_EQ(map[4].shift, ReplacementShift::Half);
    // The database fields are the input and must remain Auto; a later change of rules or defaults
    // could not be resolved again if they were overwritten.
    EXPECT_EQ(map[1].databaseOperation, ReplacementOperation::Auto);
    EXPECT_EQ(map[1].databaseShift, ReplacementShift::Auto);
}

TEST(ReplacementDatabaseQueries, ExtensionsAndCase) {
    struct Row {
        const char* path;
        const char* stem;
    };
    // At most one extension is removed, so "a.png.dds" keeps ".png". Letter case is ignored here,
    // the dot is required, and an unknown extension such as ".jpg" is left in place.
    const Row rows[] = {
        {"Pack/Tex.PNG", "Pack/Tex"}, {"a.png.dds", "a.png"}, {"a.jpg", "a.jpg"}, {"a.Dds", "a"},
        {".png", ""},                 {"png", "png"},         {"", ""},           {"a.dds.", "a.dds."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(ReplacementDatabase::removeKnownExtension(row.path), row.stem);
    }

    EXPECT_EQ(ReplacementDatabase::toLower("AbC/DEF.PNG"), "abc/def.png");
    // Bytes outside ASCII pass through unchanged, which keeps UTF-8 sequences whole; only the Z
    // between them is lowered.
    EXPECT_EQ(ReplacementDatabase::toLower("\xC3\x84Z\xFF"), "\xC3\x84z\xFF");

    EXPECT_TRUE(ReplacementDatabase::endsWith("a.png", ".png"));
    EXPECT_FALSE(ReplacementDatabase::endsWith("a.PNG", ".png"));
    // A suffix longer than the text must give false, without computing a start position below
    // zero. An empty suffix matches any text, even an empty one.
    EXPECT_FALSE(ReplacementDatabase::endsWith("png", ".png"));
    EXPECT_TRUE(ReplacementDatabase::endsWith("", ""));
    EXPECT_TRUE(ReplacementDatabase::endsWith("abc", ""));

    EXPECT_TRUE(ReplacementDatabase::isExtensionKnown(".dds"));
    EXPECT_TRUE(ReplacementDatabase::isExtensionKnown(".png"));
    // Unlike removeKnownExtension, this check is exact: the text needs its dot and lower case, so
    // callers with mixed case must lower it first.
    EXPECT_FALSE(ReplacementDatabase::isExtensionKnown(".PNG"));
    EXPECT_FALSE(ReplacementDatabase::isExtensionKnown("png"));
    EXPECT_FALSE(ReplacementDatabase::isExtensionKnown(""));
}

}  // namespace
