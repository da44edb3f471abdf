// The replacement database file: reading with the defaults of each member,
// the errors of members of the wrong type, and the text the writer gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "prism/prism_replacement_database.hpp"
#include "prism_replacement_database_json.hpp"

using Prism::ReplacementAutoPath;
using Prism::ReplacementDatabase;
using Prism::ReplacementOperation;
using Prism::ReplacementShift;
using Prism::ReplacementTexture;
using json = nlohmann::json;

namespace {

// Parses into a fresh database, so nothing from an earlier read can leak into the result. Broken
// JSON throws from json::parse before from_json runs, and the errors of from_json also pass
// straight through to the caller.
ReplacementDatabase read(const std::string& text) {
    ReplacementDatabase db;
    Prism::from_json(json::parse(text), db);
    return db;
}

// The file as the pack saver writes it: four spaces per level, one newline.
std::string written(const ReplacementDatabase& db) {
    // The library's json keeps the members of an object in a sorted map, so the text comes out in
    // name order whatever order to_json sets them in.
    json j;
    Prism::to_json(j, db);
    return j.dump(4) + "\n";
}

// The text of the exception a read throws, or empty when it does not throw.
std::string readError(const std::string& text) {
    // json::exception is the common base of the library's parse and type errors. An exception of
    // another kind is not caught here and fails the calling test.
    try {
        read(text);
    } catch (const json::exception& e) {
        return e.what();
    }
    // An empty result finds no expected message in the tests below, so an input that should fail
    // but reads without error is reported as a failure.
    return {};
}

// The expected values are spelled out as literals, so a change to one of the constants shows up
// here. The magic is compared with an explicit length of 4, which needs no terminating zero after
// it.
TEST(ReplacementDatabaseFile, ConstantsOfAPack) {
    EXPECT_EQ(Prism::ReplacementDatabaseFilename, "prism.json");
    EXPECT_EQ(Prism::ReplacementLowMipCacheFilename, "prism-low-mip-cache.bin");
    EXPECT_EQ(Prism::ReplacementPackExtension, ".prz");
    ASSERT_EQ(Prism::ReplacementKnownExtensions.size(), 2u);
    EXPECT_EQ(Prism::ReplacementKnownExtensions[0], ".dds");
    EXPECT_EQ(Prism::ReplacementKnownExtensions[1], ".png");
    EXPECT_EQ(std::string(Prism::ReplacementMipmapCacheHeaderMagic.data(), 4), "LOMC");
    EXPECT_EQ(Prism::ReplacementMipmapCacheHeaderVersion, 3u);
}

// A root without "configuration" takes the current defaults, with shift Half and hash version 5.
// This differs from a "configuration" that is present but empty, which reads as an older file with
// shift None and hash version 1, as the next test shows.
TEST(ReplacementDatabaseFile, EmptyRootReadsAsTheDefaultConfiguration) {
    // Start from a database with something in every list: a missing member
    // replaces the list with an empty one.
    ReplacementDatabase db;
    db.textures.resize(2);
    db.operationFilters.resize(1);
    db.shiftFilters.resize(1);
    db.extraFiles = {"x"};
    // A stale index entry: if the read left it in place, hash 7 would still point at position 1 of
    // a texture list that is now empty.
    db.textureIndexByHash[7] = 1;
    db.configuration.hashVersion = 2;
    Prism::from_json(json::object(), db);

    EXPECT_EQ(db.configuration.autoPath, ReplacementAutoPath::Prism);
    EXPECT_EQ(db.configuration.defaultOperation, ReplacementOperation::Stream);
    EXPECT_EQ(db.configuration.defaultShift, ReplacementShift::Half);
    EXPECT_EQ(db.configuration.configurationVersion, 3u);
    EXPECT_EQ(db.configuration.hashVersion, 5u);
    EXPECT_TRUE(db.textures.empty());
    EXPECT_TRUE(db.operationFilters.empty());
    EXPECT_TRUE(db.shiftFilters.empty());
    EXPECT_TRUE(db.extraFiles.empty());
    EXPECT_TRUE(db.textureIndexByHash.empty());
    EXPECT_EQ(db, ReplacementDatabase());
}

// The default shift depends on the version read from the file: 3 or higher gives Half, while a
// lower or missing version gives None. A missing hash version reads as 1 in either case. Version 7
// is accepted like 3 and is not refused as too new.
TEST(ReplacementDatabaseFile, ConfigurationMembersMissingTakeTheOldFileDefaults) {
    struct Row {
        const char* configuration;
        ReplacementAutoPath autoPath;
        ReplacementOperation defaultOperation;
        ReplacementShift defaultShift;
        std::uint32_t hashVersion;
    };
    // 4294967298 is 2^32 + 2, so its low 32 bits are 2 and the shift is None; compared at full
    // width it would count as 3 or higher and give Half. Truncation comes before the comparison
    // too: 2.999 becomes 2 and gives None, while 3.9 becomes 3 and gives Half. For the hash
    // version, -0.9 becomes 0 and 4294967295.5 becomes 0xFFFFFFFF, so both still fit.
    const Row rows[] = {
        {R"({})", ReplacementAutoPath::Prism, ReplacementOperation::Stream, ReplacementShift::None, 1},
        {R"({"configurationVersion": 3})", ReplacementAutoPath::Prism, ReplacementOperation::Stream,
         ReplacementShift::Half, 1},
        {R"({"configurationVersion": 2})", ReplacementAutoPath::Prism, ReplacementOperation::Stream,
         ReplacementShift::None, 1},
        {R"({"configurationVersion": 7, "hashVersion": 4})", ReplacementAutoPath::Prism,
         ReplacementOperation::Stream, ReplacementShift::Half, 4},
        // Numbers: booleans read as 0 or 1, floating values truncate toward
        // zero, integers keep their low 32 bits.
        {R"({"configurationVersion": true})", ReplacementAutoPath::Prism, ReplacementOperation::Stream,
         ReplacementShift::None, 1},
        {R"({"configurationVersion": 3.9, "hashVersion": 5.99})", ReplacementAutoPath::Prism,
         ReplacementOperation::Stream, ReplacementShift::Half, 5},
        {R"({"configurationVersion": 2.999})", ReplacementAutoPath::Prism, ReplacementOperation::Stream,
         ReplacementShift::None, 1},
        {R"({"configurationVersion": 4294967298, "hashVersion": -1})", ReplacementAutoPath::Prism,
         ReplacementOperation::Stream, ReplacementShift::None, 0xFFFFFFFFu},
        {R"({"hashVersion": -0.9})", ReplacementAutoPath::Prism, ReplacementOperation::Stream,
         ReplacementShift::None, 0},
        {R"({"hashVersion": 4294967295.5})", ReplacementAutoPath::Prism, ReplacementOperation::Stream,
         ReplacementShift::None, 0xFFFFFFFFu},
        {R"({"hashVersion": false})", ReplacementAutoPath::Prism, ReplacementOperation::Stream,
         ReplacementShift::None, 0},
        {R"({"autoPath": "rice", "defaultOperation": "stall", "defaultShift": "auto"})", ReplacementAutoPath::Rice,
         ReplacementOperation::Stall, ReplacementShift::Auto, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.configuration);
        // Each row is only the value of "configuration"; the text around it makes a root object
        // with no other member.
        const ReplacementDatabase db = read(std::string(R"({"configuration": )") + row.configuration + "}");
        EXPECT_EQ(db.configuration.autoPath, row.autoPath);
        EXPECT_EQ(db.configuration.defaultOperation, row.defaultOperation);
        EXPECT_EQ(db.configuration.defaultShift, row.defaultShift);
        EXPECT_EQ(db.configuration.configurationVersion, 3u);  // a loaded file counts as current
        EXPECT_EQ(db.configuration.hashVersion, row.hashVersion);
    }
}

// The writer puts down version 3, and under version 3 a missing shift means Half. The None that an
// older file got by default must therefore be written as "none", or the next read would turn it
// into Half. The hash version 1 is written out as well.
TEST(ReplacementDatabaseFile, AnOlderConfigurationIsWrittenWithItsShiftSpelledOut) {
    const ReplacementDatabase db = read(R"({"configuration": {}})");
    const json back = json::parse(written(db));
    EXPECT_EQ(back["configuration"]["configurationVersion"], 3);
    EXPECT_EQ(back["configuration"]["defaultShift"], "none");
    EXPECT_EQ(back["configuration"]["hashVersion"], 1);
    EXPECT_EQ(read(written(db)), db);
}

// A read stores 3 whatever the file says, so the test sets 1 by hand to show that the writer does
// not simply pass the field through.
TEST(ReplacementDatabaseFile, ConfigurationVersionIsWrittenAsThreeWhateverItHolds) {
    ReplacementDatabase db;
    db.configuration.configurationVersion = 1;
    EXPECT_EQ(json::parse(written(db))["configuration"]["configurationVersion"], 3);
}

TEST(ReplacementDatabaseFile, HashesReadTheOlderNameAndWriteTheCurrentOne) {
    struct Row {
        const char* hashes;
        const char* prism;
        const char* rice;
    };
    // "prism" wins over "prismv1" when both are present. The order in the text cannot matter,
    // because parsing sorts the members, so the second and third rows reach from_json as equal
    // objects.
    const Row rows[] = {
        {R"({"prismv1": "00000000DEADBEEF"})", "00000000DEADBEEF", ""},
        {R"({"prismv1": "1", "prism": "2"})", "2", ""},
        {R"({"prism": "2", "prismv1": "1"})", "2", ""},
        {R"({"rice": "12ab#0#2"})", "", "12ab#0#2"},
        {R"({})", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hashes);
        const ReplacementDatabase db =
            read(std::string(R"({"textures": [{"path": "a", "hashes": )") + row.hashes + "}]}");
        ASSERT_EQ(db.textures.size(), 1u);
        EXPECT_EQ(db.textures[0].hashes.prism, row.prism);
        EXPECT_EQ(db.textures[0].hashes.rice, row.rice);
        const json back = json::parse(written(db));
        const json& hashes = back["textures"][0]["hashes"];
        // Both names are written even when their text is empty, so the row with no hashes comes
        // back with two empty strings and not with an empty object.
        EXPECT_EQ(hashes.size(), 2u);
        EXPECT_EQ(hashes["prism"], row.prism);
        EXPECT_EQ(hashes["rice"], row.rice);
        EXPECT_FALSE(hashes.contains("prismv1"));
    }
    // Indexed by the text taken from "prismv1".
    const ReplacementDatabase db = read(R"({"textures": [{"hashes": {"prismv1": "00000000DEADBEEF"}}]})");
    // The text is read as a hexadecimal number, so the leading zeros do not affect the key. The
    // count is asserted first because at() throws on a missing key.
    ASSERT_EQ(db.textureIndexByHash.count(0xDEADBEEF), 1u);
    EXPECT_EQ(db.textureIndexByHash.at(0xDEADBEEF), 0u);
}

// A value that matches no name in the table gives the first entry of that table: Preload, None or
// Prism. This is not the same as a missing member, which reads as Auto for a texture. Names are
// case sensitive, so "Stream" gives Preload, and numbers are not taken as enumerator values.
TEST(ReplacementDatabaseFile, EnumerationsReadThroughTheirTablesAndNeverFail) {
    struct Row {
        const char* operation;  // JSON text of the member
        ReplacementOperation expected;
    };
    const Row operations[] = {
        {R"("preload")", ReplacementOperation::Preload}, {R"("stream")", ReplacementOperation::Stream},
        {R"("stall")", ReplacementOperation::Stall},     {R"("auto")", ReplacementOperation::Auto},
        {R"("Stream")", ReplacementOperation::Preload},  {R"("STALL")", ReplacementOperation::Preload},
        {R"(1)", ReplacementOperation::Preload},         {R"(null)", ReplacementOperation::Preload},
        {R"(["stall"])", ReplacementOperation::Preload}, {R"({"a": 1})", ReplacementOperation::Preload},
        {R"("")", ReplacementOperation::Preload},
    };
    for (const Row& row : operations) {
        SCOPED_TRACE(row.operation);
        const ReplacementDatabase db =
            read(std::string(R"({"textures": [{"operation": )") + row.operation + "}]}");
        // at() throws when the list is empty, so a lost texture fails the test instead of reading
        // past the end.
        EXPECT_EQ(db.textures.at(0).operation, row.expected);
    }
    struct ShiftRow {
        const char* shift;
        ReplacementShift expected;
    };
    const ShiftRow shifts[] = {
        {R"("none")", ReplacementShift::None}, {R"("half")", ReplacementShift::Half},
        {R"("auto")", ReplacementShift::Auto}, {R"(1)", ReplacementShift::None},
        {R"("Half")", ReplacementShift::None}, {R"(true)", ReplacementShift::None},
    };
    for (const ShiftRow& row : shifts) {
        SCOPED_TRACE(row.shift);
        const ReplacementDatabase db = read(std::string(R"({"textures": [{"shift": )") + row.shift + "}]}");
        EXPECT_EQ(db.textures.at(0).shift, row.expected);
    }
    // Prism is both the first table entry and the default for a missing member, so these two
    // checks cannot tell which rule applied. They show that a wrong name or type does not throw
    // and does not select Rice.
    EXPECT_EQ(read(R"({"configuration": {"autoPath": "Rice"}})").configuration.autoPath,
              ReplacementAutoPath::Prism);
    EXPECT_EQ(read(R"({"configuration": {"autoPath": 1}})").configuration.autoPath, ReplacementAutoPath::Prism);
}

// The writer falls back in the same way as the reader and does not throw. Such a value does not
// survive a rewrite: the operation 9 is written as "preload" and would be read back as Preload.
TEST(ReplacementDatabaseFile, EnumerationValuesOutsideTheTableWriteTheFirstName) {
    ReplacementDatabase db;
    db.configuration.defaultOperation = static_cast<ReplacementOperation>(9);
    db.configuration.defaultShift = static_cast<ReplacementShift>(3);
    db.configuration.autoPath = static_cast<ReplacementAutoPath>(2);
    const json back = json::parse(written(db));
    EXPECT_EQ(back["configuration"]["defaultOperation"], "preload");
    EXPECT_EQ(back["configuration"]["defaultShift"], "none");
    EXPECT_EQ(back["configuration"]["autoPath"], "prism");
}

// For a texture, a missing member reads as Auto and Auto is written as a missing member, so
// leaving it out loses nothing. The shift None is a real choice, different from Auto, and has to
// be written.
TEST(ReplacementDatabaseFile, TextureOperationAndShiftAreWrittenOnlyWhenNotAuto) {
    const ReplacementDatabase db = read(R"({"textures": [
        {"path": "a", "hashes": {"prism": "1"}},
        {"path": "b", "hashes": {"prism": "2"}, "operation": "stall"},
        {"path": "c", "hashes": {"prism": "3"}, "shift": "none"}
    ]})");
    ASSERT_EQ(db.textures.size(), 3u);
    EXPECT_EQ(db.textures[0].operation, ReplacementOperation::Auto);
    EXPECT_EQ(db.textures[0].shift, ReplacementShift::Auto);
    EXPECT_EQ(db.textures[1].operation, ReplacementOperation::Stall);
    EXPECT_EQ(db.textures[2].shift, ReplacementShift::None);

    const json back = json::parse(written(db));
    EXPECT_FALSE(back["textures"][0].contains("operation"));
    EXPECT_FALSE(back["textures"][0].contains("shift"));
    EXPECT_EQ(back["textures"][1]["operation"], "stall");
    EXPECT_FALSE(back["textures"][1].contains("shift"));
    EXPECT_EQ(back["textures"][2]["shift"], "none");
    EXPECT_FALSE(back["textures"][2].contains("operation"));
    EXPECT_EQ(read(written(db)), db);
}

// The raw strings hold JSON escapes, so "ui\\*.png" is the text ui\*.png once parsed, and its
// single backslash becomes a slash. Missing members of a filter read as Half and Stream, not as
// Auto like those of a texture. An empty object still makes a filter, with an empty wildcard.
TEST(ReplacementDatabaseFile, FiltersTakeForwardSlashesAndTheirDefaults) {
    const ReplacementDatabase db = read(R"({
        "shiftFilters": [{"wildcard": "ui\\*.png", "shift": "none"}, {"wildcard": "a"}, {}],
        "operationFilters": [{"wildcard": "x\\y\\*"}, {"operation": "preload"}]
    })");
    ASSERT_EQ(db.shiftFilters.size(), 3u);
    EXPECT_EQ(db.shiftFilters[0].wildcard, "ui/*.png");
    EXPECT_EQ(db.shiftFilters[0].shift, ReplacementShift::None);
    EXPECT_EQ(db.shiftFilters[1].shift, ReplacementShift::Half);
    EXPECT_EQ(db.shiftFilters[2].wildcard, "");
    EXPECT_EQ(db.shiftFilters[2].shift, ReplacementShift::Half);
    ASSERT_EQ(db.operationFilters.size(), 2u);
    EXPECT_EQ(db.operationFilters[0].wildcard, "x/y/*");
    EXPECT_EQ(db.operationFilters[0].operation, ReplacementOperation::Stream);
    EXPECT_EQ(db.operationFilters[1].wildcard, "");
    EXPECT_EQ(db.operationFilters[1].operation, ReplacementOperation::Preload);

    const json back = json::parse(written(db));
    // Comparing whole objects also shows that nothing else is written. The slashes are changed on
    // reading, so a rewritten file holds the forward form.
    EXPECT_EQ(back["shiftFilters"][0], json::parse(R"({"wildcard": "ui/*.png", "shift": "none"})"));
    // The operation came from the default for a missing member, yet it is written: filters spell
    // out their value, unlike textures with Auto.
    EXPECT_EQ(back["operationFilters"][0], json::parse(R"({"wildcard": "x/y/*", "operation": "stream"})"));
    EXPECT_EQ(read(written(db)), db);
}

// Members are looked up by name, so unknown ones may hold a value of any type without failing the
// read. The database has no place for them, which is why a hand-written "comment" is gone after
// the first rewrite.
TEST(ReplacementDatabaseFile, UnknownMembersAreIgnoredAndDroppedOnRewrite) {
    const ReplacementDatabase db = read(R"({
        "comment": "made by hand",
        "configuration": {"configurationVersion": 3, "extra": [1, 2]},
        "textures": [{"path": "a", "hashes": {"prism": "1", "md5": "x"}, "size": 12}],
        "extraFiles": ["notes.txt"]
    })");
    const json back = json::parse(written(db));
    EXPECT_FALSE(back.contains("comment"));
    EXPECT_FALSE(back["configuration"].contains("extra"));
    EXPECT_FALSE(back["textures"][0].contains("size"));
    EXPECT_FALSE(back["textures"][0]["hashes"].contains("md5"));
    EXPECT_EQ(back["extraFiles"], json::parse(R"(["notes.txt"])"));
}

TEST(ReplacementDatabaseFile, ReadingBuildsTheHashIndex) {
    const ReplacementDatabase db = read(R"({"textures": [
        {"hashes": {"prism": "00000000000000AA"}},
        {"hashes": {"prism": ""}},
        {"hashes": {"prism": "0xaa"}},
        {"hashes": {"prism": "bb"}}
    ]})");
    // Four textures give two keys. The empty hash is not indexed, and "00000000000000AA" and
    // "0xaa" are the same number, since the prefix, the leading zeros and the letter case do not
    // count. Position 2 therefore replaces position 0 under 0xAA.
    ASSERT_EQ(db.textureIndexByHash.size(), 2u);
    EXPECT_EQ(db.textureIndexByHash.at(0xAA), 2u);  // the later of two equal hashes
    EXPECT_EQ(db.textureIndexByHash.at(0xBB), 3u);
}

// A member of the wrong type fails the read with the JSON library's error.
TEST(ReplacementDatabaseFile, WrongTypesFailWithTheLibraryErrors) {
    struct Row {
        const char* text;
        const char* error;
    };
    // Error 306 comes from looking up a member in something that is not an object, and error 302
    // from a member that is present but does not convert. A null counts as present, so it fails
    // where leaving the member out would give the default.
    const Row rows[] = {
        {R"([])", "[json.exception.type_error.306] cannot use value() with array"},
        {R"("x")", "[json.exception.type_error.306] cannot use value() with string"},
        {R"(null)", "[json.exception.type_error.306] cannot use value() with null"},
        {R"({"configuration": 3})", "[json.exception.type_error.306] cannot use value() with number"},
        {R"({"configuration": []})", "[json.exception.type_error.306] cannot use value() with array"},
        {R"({"textures": [{"hashes": null}]})", "[json.exception.type_error.306] cannot use value() with null"},
        {R"({"textures": [{"hashes": "ab"}]})", "[json.exception.type_error.306] cannot use value() with string"},
        {R"({"textures": [true]})", "[json.exception.type_error.306] cannot use value() with boolean"},
        {R"({"operationFilters": ["*"]})", "[json.exception.type_error.306] cannot use value() with string"},
        {R"({"shiftFilters": [[]]})", "[json.exception.type_error.306] cannot use value() with array"},
        {R"({"textures": [{"path": 1}]})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"textures": [{"path": null}]})", "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"textures": [{"hashes": {"prismv1": true}}]})",
         "[json.exception.type_error.302] type must be string, but is boolean"},
        {R"({"textures": [{"hashes": {"prism": 12}}]})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"textures": [{"hashes": {"rice": {}}}]})",
         "[json.exception.type_error.302] type must be string, but is object"},
        {R"({"shiftFilters": [{"wildcard": []}]})",
         "[json.exception.type_error.302] type must be string, but is array"},
        {R"({"operationFilters": [{"wildcard": 0}]})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"extraFiles": ["a", 2]})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"configuration": {"configurationVersion": "3"}})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"configuration": {"hashVersion": null}})",
         "[json.exception.type_error.302] type must be number, but is null"},
        {R"({"configuration": {"hashVersion": [5]}})",
         "[json.exception.type_error.302] type must be number, but is array"},
        {R"({"textures": {}})", "[json.exception.type_error.302] type must be array, but is object"},
        {R"({"textures": "a"})", "[json.exception.type_error.302] type must be array, but is string"},
        {R"({"operationFilters": 1})", "[json.exception.type_error.302] type must be array, but is number"},
        {R"({"shiftFilters": null})", "[json.exception.type_error.302] type must be array, but is null"},
        {R"({"extraFiles": {}})", "[json.exception.type_error.302] type must be array, but is object"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Searching for the message, and not comparing the whole text, lets the library add
        // details around it. The second call to readError only supplies the text printed on
        // failure.
        EXPECT_NE(readError(row.text).find(row.error), std::string::npos) << readError(row.text);
    }
}

// A floating value whose truncation does not fit 32 bits cannot be converted:
// it is a number of the wrong kind, not a value to cast.
TEST(ReplacementDatabaseFile, FloatingNumbersOutside32BitsAreAWrongType) {
    // 4294967296.0 is 2^32, one more than 32 bits can hold. -1.0 stays -1 after truncation and is
    // refused, although the integer -1 is accepted and keeps its low bits, and -0.9 becomes 0.
    // -2147483649.5 becomes -2147483649, below even the signed range. In C++, casting a floating
    // value that does not fit the integer type is undefined, so the range has to be checked before
    // the cast.
    const char* const members[] = {
        R"("hashVersion": 4294967296.0)",
        R"("hashVersion": 1e300)",
        R"("hashVersion": -1.0)",
        R"("hashVersion": -1e300)",
        R"("configurationVersion": 5e9)",
        R"("configurationVersion": -2147483649.5)",
    };
    for (const char* member : members) {
        SCOPED_TRACE(member);
        const std::string error = readError(std::string(R"({"configuration": {)") + member + "}}");
        // The expected text stops before the name of the type found, so that part is left open.
        EXPECT_NE(error.find("[json.exception.type_error.302] type must be a number that fits 32 bits, but is "),
                  std::string::npos)
            << error;
    }
}

// from_json fills the database in place and does not roll back when it throws. The configuration
// and the textures are read before the operation filters, so both are already replaced when the
// number 5 fails. A caller that must keep its old contents on failure has to read into a separate
// database first.
TEST(ReplacementDatabaseFile, AFailedReadKeepsWhatWasReadBeforeIt) {
    ReplacementDatabase db;
    EXPECT_THROW(Prism::from_json(json::parse(R"({
        "configuration": {"autoPath": "rice", "hashVersion": 2},
        "textures": [{"path": "a"}],
        "operationFilters": 5
    })"),
                                  db),
                 json::type_error);
    EXPECT_EQ(db.configuration.autoPath, ReplacementAutoPath::Rice);
    EXPECT_EQ(db.configuration.hashVersion, 2u);
    ASSERT_EQ(db.textures.size(), 1u);
    EXPECT_EQ(db.textures[0].path, "a");
}

// The whole text of a written file: four spaces per level, members in
// ascending byte order of their names at every level ("prism" before "rice"),
// empty lists as empty arrays, UTF-8 as is, one newline at the end.
TEST(ReplacementDatabaseFile, WrittenTextByteForByte) {
    ReplacementDatabase db;
    db.configuration.autoPath = ReplacementAutoPath::Rice;
    db.configuration.defaultOperation = ReplacementOperation::Preload;
    db.configuration.defaultShift = ReplacementShift::None;
    db.configuration.hashVersion = 4;
    // Operation and shift are left untouched in this entry, and the expected text has neither
    // member for it.
    ReplacementTexture explicitEntry;
    explicitEntry.path = "tex/a";
    explicitEntry.hashes.prism = "0123456789abcdef";
    ReplacementTexture automaticEntry;
    automaticEntry.hashes.rice = "12ab#0#2";
    // Stream and Half match the defaults of a new configuration but are still written for this
    // texture, because only Auto is left out.
    automaticEntry.operation = ReplacementOperation::Stream;
    automaticEntry.shift = ReplacementShift::Half;
    db.textures = {explicitEntry, automaticEntry};
    db.operationFilters = {{"ui/*", ReplacementOperation::Stall}};
    db.extraFiles = {"lis\xc3\xa4\xc3\xa4.txt"};

    // The raw string is broken off around the UTF-8 bytes because a raw string would keep \xc3 as
    // four plain characters. The compiler joins the adjacent pieces into one text.
    const std::string expected = R"({
    "configuration": {
        "autoPath": "rice",
        "configurationVersion": 3,
        "defaultOperation": "preload",
        "defaultShift": "none",
        "hashVersion": 4
    },
    "extraFiles": [
        "lis)" "\xc3\xa4\xc3\xa4" R"(.txt"
    ],
    "operationFilters": [
        {
            "operation": "stall",
            "wildcard": "ui/*"
        }
    ],
    "shiftFilters": [],
    "textures": [
        {
            "hashes": {
                "prism": "0123456789abcdef",
                "rice": ""
            },
            "path": "tex/a"
        },
        {
            "hashes": {
                "prism": "",
                "rice": "12ab#0#2"
            },
            "operation": "stream",
            "path": "",
            "shift": "half"
        }
    ]
}
)";
    // The comparison is on the text and not on parsed JSON, so a change in indentation, member
    // order or the final newline fails here.
    EXPECT_EQ(written(db), expected);
}

// The configuration is written in full even when it holds only defaults, and each empty list stays
// on one line as []. A reader of this file does not depend on the rules for missing members.
TEST(ReplacementDatabaseFile, AnEmptyDatabaseIsWrittenWithEmptyArrays) {
    EXPECT_EQ(written(ReplacementDatabase()), R"({
    "configuration": {
        "autoPath": "prism",
        "configurationVersion": 3,
        "defaultOperation": "stream",
        "defaultShift": "half",
        "hashVersion": 5
    },
    "extraFiles": [],
    "operationFilters": [],
    "shiftFilters": [],
    "textures": []
}
)");
}

// The input mixes forms that the first read normalizes, such as "prismv1" and a backslash, with
// cases that must survive unchanged: a texture without hashes, an "auto" in each kind of filter
// and a repeated name in "extraFiles".
TEST(ReplacementDatabaseFile, AWrittenFileReadsBackEqual) {
    const ReplacementDatabase db = read(R"({
        "configuration": {"configurationVersion": 3, "autoPath": "rice", "defaultOperation": "stall",
                          "defaultShift": "none", "hashVersion": 5},
        "textures": [
            {"path": "ui/Button", "hashes": {"prismv1": "00000000000000FF", "rice": "ab#1"}, "operation": "preload"},
            {"path": "", "hashes": {"prism": "0x10"}, "shift": "half"},
            {"path": "x", "hashes": {}}
        ],
        "operationFilters": [{"wildcard": "a\\*", "operation": "auto"}],
        "shiftFilters": [{"wildcard": "?", "shift": "auto"}],
        "extraFiles": ["a", "b", "a"]
    })");
    const ReplacementDatabase back = read(written(db));
    EXPECT_EQ(back, db);
    // The hash moves to the current name with its text unchanged, leading zeros included; only the
    // index treats it as a number.
    EXPECT_EQ(back.textures[0].hashes.prism, "00000000000000FF");
    EXPECT_EQ(back.operationFilters[0].wildcard, "a/*");
    // After the first write the text is stable: reading and writing it again changes nothing.
    EXPECT_EQ(written(back), written(db));
}

}  // namespace
