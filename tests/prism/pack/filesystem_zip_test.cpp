// The zip pack file system over libzip-written archives and archives built
// byte by byte: listing (base folder, backslashes, duplicates, methods,
// folders, ZIP64), extraction of every method, and the answers to forged
// sizes, ranges past the end and unreadable archives.
#include <gtest/gtest.h>

#include <cstring>

#include "pack_test_support.hpp"
#include "prism/prism_filesystem.hpp"

namespace {

using Prism::FileSystemZip;
using pack_test::loaded;
using pack_test::sample;
using pack_test::walked;
using test_support::RawZip;
using test_support::RawZipEntry;

// Builds small zip archives in a temporary folder, opens them with FileSystemZip and compares what
// can be listed, sized and loaded with what was written. Well-formed archives come from the libzip
// writer or the raw builder; damaged ones come from raw entries with altered fields or from
// patched bytes. The cases separate two stages: a broken directory or end record makes create
// return null, while a wrong size, offset or local header still lists the entry and fails at load.
// Tests therefore assert a non-null file system, and often exists, before they expect a load to
// fail.
class ZipPack : public ::testing::Test {
protected:
    // The counter gives each archive its own file name, so a test can open a second archive
    // without overwriting the file an earlier file system was made from.
    std::unique_ptr<FileSystemZip> open(const std::string& bytes, const std::string& base = "") {
        const auto path = dir / ("pack" + std::to_string(count++) + ".prz");
        test_support::write_text(path, bytes);
        return FileSystemZip::create(path, base);
    }
    std::unique_ptr<FileSystemZip> openLibzip(const std::vector<test_support::ZipEntry>& entries,
                                              const std::string& base = "") {
        const auto path = dir / ("pack" + std::to_string(count++) + ".prz");
        test_support::write_zip(path, entries);
        return FileSystemZip::create(path, base);
    }
    std::unique_ptr<FileSystemZip> openRaw(const RawZip& zip, const std::string& base = "") {
        return open(test_support::build_raw_zip(zip), base);
    }

    // The file systems are locals of the test bodies, so they are destroyed before this folder is.
    test_support::TempDir dir;
    // GoogleTest constructs a new fixture for each test, so numbering restarts at pack0.prz.
    int count = 0;
};

TEST_F(ZipPack, BaseFolderListsOnlyItsEntriesWithoutThePrefix) {
    auto fs = openLibzip({{"textures", "", false, true},
                          {"textures/a/b.dds", "B"},
                          {"texturesX/c.dds", "C"},
                          {"other/d.dds", "D"},
                          {"textures/e.png", sample(5000), true}},
                         "textures");
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(walked(*fs), (std::vector<std::string>{"a/b.dds", "e.png"}));
    EXPECT_EQ(loaded(*fs, "a/b.dds"), "B");
    EXPECT_EQ(loaded(*fs, "e.png"), sample(5000));
    // Names are kept relative to the base folder, so the full archive path no longer finds the
    // entry.
    EXPECT_FALSE(fs->exists("textures/a/b.dds"));
    EXPECT_FALSE(fs->exists("c.dds"));
    // This is what "texturesX/c.dds" would become if the base were cut off as a bare prefix; the
    // match has to end at a slash.
    EXPECT_FALSE(fs->exists("X/c.dds"));
    // Cutting the prefix from the entry of the base folder itself would leave an empty name, which
    // must not count as a file.
    EXPECT_FALSE(fs->exists(""));
}

TEST_F(ZipPack, RootListsEveryFileButNoFolder) {
    auto fs = openLibzip({{"sub", "", false, true},
                          {"sub/x.png", "X"},
                          {"prism.json", "{}", true}});
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(walked(*fs), (std::vector<std::string>{"prism.json", "sub/x.png"}));
    // The folder is asked for with and without its slash, so neither spelling can pass for a file.
    EXPECT_FALSE(fs->exists("sub/"));
    EXPECT_FALSE(fs->exists("sub"));
    EXPECT_FALSE(fs->exists("Prism.json"));  // names are case-sensitive
    EXPECT_EQ(fs->getSize("prism.json"), 2u);
    // A missing file has size 0, just like an empty one, so exists is needed to tell them apart.
    EXPECT_EQ(fs->getSize("missing.png"), 0u);
}

TEST_F(ZipPack, FolderAttributeMarksAFolderEntry) {
    RawZipEntry folder = test_support::stored_entry("dir", "");
    // 0x10 is the DOS directory attribute. The name "dir" has no trailing slash, so the attribute
    // is all that marks this entry as a folder.
    folder.externalAttributes = 0x10;
    auto fs = openRaw(test_support::raw_zip({folder, test_support::stored_entry("f", "F")}));
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(walked(*fs), (std::vector<std::string>{"f"}));
}

TEST_F(ZipPack, BackslashesBecomeSlashesAndALaterDuplicateWins) {
    // Once slashes are turned, the first two entries share the name "a/b.dds". They also differ in
    // method, so the later record has to replace the earlier one whole: its bytes read with the
    // earlier method would not give "second".
    auto fs = openRaw(test_support::raw_zip({test_support::stored_entry("a\\b.dds", "first"),
                                   test_support::deflate_entry("a/b.dds", "second"),
                                   test_support::stored_entry("tex\\c.png", "C")}),
                      "");
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(walked(*fs), (std::vector<std::string>{"a/b.dds", "tex/c.png"}));
    EXPECT_EQ(loaded(*fs, "a/b.dds"), "second");
    // Slashes are turned in the archive's names, not in the path asked for, so a lookup with a
    // backslash finds nothing.
    EXPECT_FALSE(fs->exists("a\\b.dds"));

    // The base folder is matched after the slashes are turned.
    auto based = openRaw(test_support::raw_zip({test_support::stored_entry("textures\\x.dds", "X")}), "textures");
    ASSERT_NE(based, nullptr);
    EXPECT_EQ(loaded(*based, "x.dds"), "X");
}

TEST_F(ZipPack, OnlyStoredDeflateAndZstdEntriesExist) {
    RawZipEntry lzma = test_support::stored_entry("lzma.dds", "L");
    // The data stays plain; the method number is what changes here, and that is enough to keep the
    // entry out of the listing.
    lzma.method = 14;
    RawZipEntry bzip = test_support::stored_entry("bzip.dds", "B");
    bzip.method = 12;
    // 70000 does not fit in 16 bits, so a size cut to that width would show up as 4464.
    const std::string text = sample(70000);
    auto fs = openRaw(test_support::raw_zip({lzma, bzip, test_support::stored_entry("s.dds", text),
                                   test_support::deflate_entry("d.dds", text),
                                   test_support::zstd_entry("z.dds", text)}));
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(walked(*fs), (std::vector<std::string>{"d.dds", "s.dds", "z.dds"}));
    for (const char* name : {"lzma.dds", "bzip.dds"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs->exists(name));
        EXPECT_EQ(fs->getSize(name), 0u);
        // One byte is exactly the recorded size, so the load fails because of the method and not
        // for lack of room.
        std::uint8_t byte = 0;
        EXPECT_FALSE(fs->load(name, &byte, 1));
    }
    for (const char* name : {"s.dds", "d.dds", "z.dds"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs->getSize(name), text.size());
        EXPECT_EQ(loaded(*fs, name), text);
    }
}

TEST_F(ZipPack, DestinationSizeAgainstTheUncompressedSize) {
    const std::string text = sample(1000);
    auto fs = openRaw(test_support::raw_zip({test_support::stored_entry("s", text), test_support::deflate_entry("d", text),
                                   test_support::zstd_entry("z", text)}));
    ASSERT_NE(fs, nullptr);
    for (const char* name : {"s", "d", "z"}) {
        SCOPED_TRACE(name);
        // One byte short: false and nothing written.
        std::vector<std::uint8_t> small(text.size() - 1, 0xEE);
        EXPECT_FALSE(fs->load(name, small.data(), small.size()));
        // sample yields letters from 'a' to 'i', never 0xEE, so even one written byte would lower
        // the count from 999.
        EXPECT_EQ(std::count(small.begin(), small.end(), 0xEE), static_cast<long>(small.size()));
        // Larger: exactly the entry is written, the rest untouched.
        std::vector<std::uint8_t> large(text.size() + 16, 0xEE);
        EXPECT_TRUE(fs->load(name, large.data(), large.size()));
        EXPECT_EQ(std::string(large.begin(), large.begin() + text.size()), text);
        EXPECT_EQ(std::count(large.begin() + text.size(), large.end(), 0xEE), 16);
    }
}

TEST_F(ZipPack, MakeCanonicalReturnsAnyTextUnchanged) {
    auto fs = openRaw(test_support::raw_zip({test_support::stored_entry("a.dds", "A")}));
    ASSERT_NE(fs, nullptr);
    // The paths include a missing file, "..", an empty text and an absolute path: nothing is
    // resolved, turned or looked up.
    for (const std::string path : {"a.dds", "missing/../x.png", "", "\\odd\\path", "/abs"})
        EXPECT_EQ(fs->makeCanonical(path), path);
}

// Entries whose declared sizes disagree with their data: only an entry that
// yields exactly its recorded size loads.
TEST_F(ZipPack, ForgedSizesFail) {
    const std::string text = sample(4000);
    struct Case {
        const char* what;
        RawZipEntry entry;
        bool loads;
    };
    // Takes the entry by value and changes the recorded uncompressed size alone, so the data still
    // decodes to 4000 bytes.
    auto declared = [](RawZipEntry e, std::uint64_t size) {
        e.uncompressedSize = size;
        return e;
    };
    // Lowers the recorded compressed size while the data stays as it was, so a reader that trusts
    // the field sees a stream cut off after, say, 100 bytes.
    auto compressedAs = [](RawZipEntry e, std::uint64_t size) {
        e.compressedSize = size;
        return e;
    };
    const std::vector<Case> cases = {
        {"zstd decoding to fewer bytes than recorded", declared(test_support::zstd_entry("e", text), 4001), false},
        {"zstd decoding to more bytes than recorded", declared(test_support::zstd_entry("e", text), 3999), false},
        {"deflate decoding to fewer bytes than recorded", declared(test_support::deflate_entry("e", text), 4001),
         false},
        {"deflate decoding to more bytes than recorded", declared(test_support::deflate_entry("e", text), 3999),
         false},
        {"deflate cut short", compressedAs(test_support::deflate_entry("e", text), 100), false},
        {"zstd cut short", compressedAs(test_support::zstd_entry("e", text), 100), false},
        {"stored, larger than its data", declared(test_support::stored_entry("e", text), 4001), false},
        {"stored, smaller than its data", declared(test_support::stored_entry("e", text), 3999), false},
        {"stored, data declared shorter", compressedAs(test_support::stored_entry("e", text), 3999), false},
        {"deflate, garbage data", [&] {
             RawZipEntry e = test_support::stored_entry("e", text);
             // Method 8 is deflate. A first byte of 0xFF selects the reserved block type, so
             // decoding fails at the very start.
             e.method = 8;
             e.data = std::string(100, '\xFF');
             return e;
         }(), false},
        {"zstd, garbage data", [&] {
             RawZipEntry e = test_support::stored_entry("e", text);
             // Method 93 is Zstandard, whose frames open with a fixed magic number that a run of
             // 0x42 bytes does not contain.
             e.method = 93;
             e.data = std::string(100, '\x42');
             return e;
         }(), false},
        {"honest deflate", test_support::deflate_entry("e", text), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fs = openRaw(test_support::raw_zip({c.entry}));
        ASSERT_NE(fs, nullptr);
        // Opening does not compare sizes with data, so a forged entry is still listed and the
        // mismatch surfaces at load.
        ASSERT_TRUE(fs->exists("e"));
        // The buffer has the recorded size, for example 4001 bytes, so a failure cannot come from
        // the rule against short destinations.
        std::vector<std::uint8_t> buffer(c.entry.uncompressedSize);
        EXPECT_EQ(fs->load("e", buffer.data(), buffer.size()), c.loads);
    }
}

// Sizes above 2 GiB - 1 are refused before anything is allocated.
TEST_F(ZipPack, RecordedSizesAboveTheLimitAreRefused) {
    // The first value is one above the limit, the second the largest 32-bit size below the ZIP64
    // marker 0xFFFFFFFF, the third the largest 64-bit value.
    for (const std::uint64_t size : {std::uint64_t{0x80000000u}, std::uint64_t{0xFFFFFFFEu},
                                     std::uint64_t{0xFFFFFFFFFFFFFFFFu}}) {
        SCOPED_TRACE(size);
        RawZipEntry entry = test_support::stored_entry("big.dds", "tiny");
        entry.uncompressedSize = size;
        entry.compressedSize = size;
        entry.zip64 = true;
        auto fs = openRaw(test_support::raw_zip({entry}));
        ASSERT_NE(fs, nullptr);
        // getSize reports the recorded number even when load will refuse it, so a caller must not
        // allocate by it unchecked.
        EXPECT_EQ(fs->getSize("big.dds"), size);
        std::vector<std::uint8_t> bytes{1, 2, 3};
        EXPECT_FALSE(fs->load("big.dds", bytes));
        EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    }
    // The largest accepted size still reaches the range checks (and fails
    // them here, as the data is not there).
    RawZipEntry entry = test_support::stored_entry("edge.dds", "tiny");
    entry.uncompressedSize = Prism::FileSystem::MaxFileSize;
    entry.compressedSize = Prism::FileSystem::MaxFileSize;
    auto fs = openRaw(test_support::raw_zip({entry}));
    ASSERT_NE(fs, nullptr);
    std::uint8_t byte = 0;
    // SIZE_MAX claims unlimited room although one byte exists. The destination check therefore
    // passes, and the range check has to fail before anything is written.
    EXPECT_FALSE(fs->load("edge.dds", &byte, SIZE_MAX));
}

TEST_F(ZipPack, RangesPastTheEndLoadNothing) {
    const std::string text = sample(300);
    // The undamaged archive serves as a ruler: changing an offset field does not alter the length,
    // so its size also holds for the forged archive.
    std::string plain = test_support::build_raw_zip(test_support::raw_zip({test_support::stored_entry("e", text)}));
    struct Case {
        const char* what;
        RawZipEntry entry;
    };
    // Applies one change to a fresh copy of the same stored entry, so each case differs from a
    // loadable entry just by the fields it names.
    auto with = [&](auto change) {
        RawZipEntry e = test_support::stored_entry("e", text);
        change(e);
        return e;
    };
    // A local header has 30 fixed bytes, so starting 10 bytes before the end cuts it off. Offset
    // 30 + 1 + 300 = 331 is where the central directory begins, which carries a different
    // signature.
    const std::vector<Case> cases = {
        {"local header past the end", with([](RawZipEntry& e) { e.localHeaderOffset = 1u << 30; })},
        {"local header straddling the end", with([&](RawZipEntry& e) { e.localHeaderOffset = plain.size() - 10; })},
        {"offset at the central directory", with([&](RawZipEntry& e) { e.localHeaderOffset = 30 + 1 + text.size(); })},
        {"data longer than the archive", with([](RawZipEntry& e) { e.compressedSize = 1u << 20;
             e.uncompressedSize = 1u << 20; })},
        {"name length past the end", with([](RawZipEntry& e) { e.localNameLength = 0xFFFF; })},
        {"bad local signature", with([](RawZipEntry& e) { e.localSignature = 0x04034b51; })},
        {"ZIP64 offset past the end", with([](RawZipEntry& e) {
             e.zip64 = true;
             // This is 2^64 - 16, so adding the 30 header bytes wraps to 14, which looks in range.
             // The bounds check must not rely on such a sum.
             e.localHeaderOffset = 0xFFFFFFFFFFFFFFF0u;
         })},
        {"ZIP64 size wrapping around", with([](RawZipEntry& e) {
             e.zip64 = true;
             // The data starts at 31, and 31 + 2^64 - 16 wraps to 15, so an end computed by plain
             // addition would seem to lie inside the archive.
             e.compressedSize = 0xFFFFFFFFFFFFFFF0u;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fs = openRaw(test_support::raw_zip({c.entry}));
        ASSERT_NE(fs, nullptr);
        // Opening succeeds because local headers and data ranges are checked at load, not while
        // the directory is read.
        EXPECT_TRUE(fs->exists("e"));
        // Room for the largest uncompressed size in the table, 1 MiB, so no case fails merely
        // because the destination is short.
        std::vector<std::uint8_t> buffer(text.size() + (1u << 20));
        EXPECT_FALSE(fs->load("e", buffer.data(), buffer.size()));
    }
}

TEST_F(ZipPack, EmptyEntriesLoadOnlyThroughTheBufferForm) {
    auto fs = openRaw(test_support::raw_zip({test_support::stored_entry("s", ""), test_support::deflate_entry("d", ""),
                                   test_support::zstd_entry("z", "")}));
    ASSERT_NE(fs, nullptr);
    for (const char* name : {"s", "d", "z"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs->exists(name));
        EXPECT_EQ(fs->getSize(name), 0u);
        // The 7 shows that the failing vector form leaves the caller's content alone instead of
        // clearing it.
        std::vector<std::uint8_t> bytes{7};
        EXPECT_FALSE(fs->load(name, bytes));  // empty and missing files are alike
        EXPECT_EQ(bytes, std::vector<std::uint8_t>{7});
        // With size 0 a null destination is valid, and true is the sign that the entry exists and
        // is empty.
        EXPECT_TRUE(fs->load(name, nullptr, 0));
    }
}

TEST_F(ZipPack, Zip64RecordsAndEntries) {
    const std::string text = sample(20000);
    RawZipEntry s = test_support::stored_entry("s.dds", text);
    s.zip64 = true;
    RawZipEntry z = test_support::zstd_entry("z.dds", text);
    z.zip64 = true;
    // The last argument adds the ZIP64 end record and locator for the archive, while the zip64
    // flag acts per entry. "d.dds" has no flag, so both kinds of entry must work in one directory.
    auto fs = openRaw(test_support::raw_zip({s, z, test_support::deflate_entry("d.dds", text)}, true));
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(walked(*fs), (std::vector<std::string>{"d.dds", "s.dds", "z.dds"}));
    for (const char* name : {"s.dds", "z.dds", "d.dds"}) EXPECT_EQ(loaded(*fs, name), text) << name;
}

TEST_F(ZipPack, CommentAfterTheEndRecord) {
    // The comment holds a false end signature that must not be taken.
    const std::string fake = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // The false record is 4 + 18 = 22 bytes, the full size of an end record, and it states zero
    // entries. A search backwards from the end meets it first, and accepting it would open an
    // empty archive.
    auto fs = openRaw(test_support::raw_zip({test_support::stored_entry("a", "A")}, false, "pack " + fake + " end"));
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(loaded(*fs, "a"), "A");

    // Bytes appended after the archive leave it readable.
    auto appended = open(test_support::build_raw_zip(test_support::raw_zip({test_support::stored_entry("a", "A")})) +
                         "trailing bytes");
    // The real end record declares no comment, yet 14 bytes follow it. The reader must search
    // backwards and cannot demand that the record closes the file.
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(loaded(*appended, "a"), "A");
}

TEST_F(ZipPack, UnreadableArchivesAreNotOpened) {
    std::string good = test_support::build_raw_zip(test_support::raw_zip({test_support::stored_entry("a", "A")}));
    const std::size_t directory = 30 + 1 + 1;  // the central record follows the one entry

    struct Case {
        const char* what;
        std::string bytes;
    };
    // Overwrites bytes in place without changing the length, so every other offset in the archive
    // stays valid and one field is wrong.
    auto patched = [&](std::size_t at, std::string with) {
        std::string b = good;
        b.replace(at, with.size(), with);
        return b;
    };
    std::string zip64BadLocator = test_support::build_raw_zip(
        test_support::raw_zip({test_support::stored_entry("a", "A")}, true));
    // The locator's offset of the ZIP64 end record: 20 + 22 bytes from the end, then 8.
    zip64BadLocator.replace(zip64BadLocator.size() - 22 - 20 + 8, 8, std::string("\xFF\xFF\xFF\x7F\0\0\0\0", 8));
    RawZipEntry badExtra = test_support::stored_entry("a", "A");
    badExtra.zip64 = true;
    std::string badExtraBytes = test_support::build_raw_zip(test_support::raw_zip({badExtra}));
    // Shrink the ZIP64 field of the central record so that the offset is missing.
    const std::size_t central = badExtraBytes.find(std::string("PK\x01\x02", 4));
    // Past the 46 fixed bytes, the 1-byte name and the 2-byte field id lies the low byte of the
    // field's length. 16 leaves room for two 8-byte sizes and none for the offset.
    badExtraBytes[central + 46 + 1 + 2] = 16;

    // Offsets 8, 10 and 16 in the end record are the entries on this disk, the total entries and
    // the directory offset; 28 in a central record is the name length. The numbers are
    // little-endian, so "\x09\x00" claims 9 entries where there is 1.
    const std::vector<Case> cases = {
        {"not a zip", "this is not an archive at all, just some text"},
        {"too short for an end record", "PK\x05\x06"},
        {"central directory past the end", patched(good.size() - 22 + 16, std::string("\xFF\xFF\x00\x00", 4))},
        {"more entries than the directory holds", patched(good.size() - 22 + 10, std::string("\x09\x00", 2))},
        {"entries on this disk disagree", patched(good.size() - 22 + 8, std::string("\x02\x00", 2))},
        {"bad central signature", patched(directory, "PK\x01\x03")},
        {"central name past the directory", patched(directory + 28, std::string("\xFF\x00", 2))},
        {"ZIP64 locator pointing past the end", zip64BadLocator},
        {"ZIP64 extra field too short", badExtraBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / "bad.zip";
        test_support::write_text(path, c.bytes);
        // Declared inside the loop, so a message left by the previous case cannot satisfy the
        // check.
        std::string error;
        EXPECT_EQ(FileSystemZip::create(path, "", &error), nullptr);
        EXPECT_FALSE(error.empty());
        // The constructor reports failure through isOpen. A file system that did not open can
        // still be walked, and begin then equals end.
        FileSystemZip direct(path, "");
        EXPECT_FALSE(direct.isOpen());
        EXPECT_TRUE(walked(direct).empty());
    }
    // The unpatched archive opens.
    EXPECT_NE(open(good), nullptr);
}

TEST_F(ZipPack, MissingAndEmptyFilesGiveTheMappingMessage) {
    std::string error;
    const auto missing = dir / "missing.prz";
    EXPECT_EQ(FileSystemZip::create(missing, "", &error), nullptr);
    EXPECT_EQ(error, "open for " + missing.string() + " failed with error No such file or directory.");

    const auto empty = dir / "empty.prz";
    test_support::write_text(empty, "");
    // Mapping zero bytes is an error in mmap, so an empty file fails at that step and not when it
    // is opened.
    EXPECT_EQ(FileSystemZip::create(empty, "", &error), nullptr);
    EXPECT_EQ(error, "mmap failed with error Invalid argument.");

    EXPECT_EQ(FileSystemZip::create(dir.path(), "", &error), nullptr);
}

TEST_F(ZipPack, IteratorsShareTheirPositionAndCompareByIt) {
    auto fs = openRaw(test_support::raw_zip({test_support::stored_entry("a", "A"), test_support::stored_entry("b", "B")}));
    ASSERT_NE(fs, nullptr);
    auto first = fs->begin();
    auto copy = first;
    EXPECT_TRUE(first == copy);
    EXPECT_FALSE(first == fs->end());
    // The name is copied before advancing, and the test does not assume whether "a" or "b" comes
    // first.
    const std::string name = *first;
    ++copy;  // copies share one position
    EXPECT_NE(*first, name);
    EXPECT_TRUE(first == copy);
    ++first;
    // Two steps, one through each copy, use up both entries. Code that needs an independent
    // position has to call begin again.
    EXPECT_TRUE(first == fs->end());
    EXPECT_TRUE(fs->end() == fs->end());

    auto other = openRaw(test_support::raw_zip({test_support::stored_entry("a", "A")}));
    // Ends of different file systems are unequal, so a walk must compare with the end of its own
    // file system.
    EXPECT_FALSE(other->end() == fs->end());
}

}  // namespace
