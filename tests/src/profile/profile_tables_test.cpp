/*
 * Checks the table side of the profile tool in memory: entry text is parsed into entries, entries
 * are mapped to image ranges, supplied values are read against them, and the results are built
 * into a profile and printed as a C++ header. Most tests share one four-entry table and address
 * its entries by position, because supplied values and built values come back in lists parallel to
 * the entries. Refusals are checked through their error texts, which carry the line number or the
 * entry's name and so are part of the contract.
 */
#include "kesvara/profile_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kesvara::profile;

// Positions matter here: code_a is 0, words_b 1, data_c 2 and list_d 3, and the tests index by
// them. LENGTH counts bytes for both kinds, so 8 gives words_b two words and 12 gives list_d
// three. It may be decimal or hexadecimal: 0xA8 is 168. The comment and the blank line are there
// to shift the line numbers.
const char* const table_text =
    "# comment\n"
    "code_a  0x807AA008  692  digest  overlay_515890_807aa000\n"
    "\n"
    "words_b 0x80000410 8 words resident   # two words\n"
    "data_c  0x80261B44  0xA8  digest  supplied\n"
    "list_d  0x80200000  12  words  supplied\n";

// A fatal gtest assertion cannot be used in a function that returns a value, so a failed parse is
// recorded here and the caller goes on with an empty list.
std::vector<Entry> table() {
    TableRead read = parse_entry_table(table_text);
    EXPECT_TRUE(read.entries) << read.error;
    return read.entries.value_or(std::vector<Entry>{});
}

TEST(ProfileTable, ReadsEntries) {
    const std::vector<Entry> entries = table();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "code_a");
    EXPECT_EQ(entries[0].address, 0x807AA008u);
    EXPECT_EQ(entries[0].length, 692u);
    EXPECT_EQ(entries[0].kind, Kind::digest);
    EXPECT_EQ(entries[0].source, "overlay_515890_807aa000");
    EXPECT_EQ(entries[1].kind, Kind::words);
    EXPECT_EQ(entries[1].line, 4u);
    EXPECT_EQ(entries[2].length, 168u);
    // Image entries lie at the section's image offset plus the address's offset in it.
    EXPECT_EQ(image_range(entries[0], 0x1000000).offset, 0x515898u);
    // The resident section puts image offset 0x1000 at 0x80000400, so 0x80000410 lies 0x10
    // further, at 0x1010. For code_a above it is 0x515890 + (0x807AA008 - 0x807AA000) = 0x515898.
    EXPECT_EQ(image_range(entries[1], 0x1000000).offset, 0x1010u);
    EXPECT_FALSE(image_range(entries[2], 0x1000000).offset);
}

TEST(ProfileTable, RefusesBadLinesNamingThem) {
    struct Case {
        const char* line;
        const char* cause;
    };
    // Nearly every line departs from a valid one in one field. 0x80000002 is not word-aligned;
    // 0x807FFFFC plus 8 ends at 0x80800004, past 8 MiB of RAM; 4294967296 is 2^32 and would become
    // 0 in 32 bits. Six bytes are no whole number of words, which is reported as a bad kind. In
    // the sections, 0x1000000 is already the end of a 16 MiB image, and 80000400 begins after the
    // entry's own address.
    const Case cases[] = {
        {"a 0x80000000 4 digest", "expected NAME ADDRESS LENGTH KIND SOURCE"},
        {"a 0x80000000 4 digest supplied extra", "expected NAME ADDRESS LENGTH KIND SOURCE"},
        {"9a 0x80000000 4 digest supplied", "not an entry name"},
        {"a-b 0x80000000 4 digest supplied", "not an entry name"},
        {"a 0x80000002 4 digest supplied", "outside guest RAM"},
        {"a 0x7FFFFFFC 4 digest supplied", "outside guest RAM"},
        {"a 0x807FFFFC 8 digest supplied", "outside guest RAM"},
        {"a 0x80000000 0 digest supplied", "outside guest RAM"},
        {"a 0x80000000 4x digest supplied", "outside guest RAM"},
        {"a 0x80000000 4294967296 digest supplied", "outside guest RAM"},
        {"a 0x80000000 4 hash supplied", "bad kind"},
        {"a 0x80000000 6 words supplied", "bad kind"},
        {"a 0x80000000 4 digest overlay_ABC_80000000", "bad source section"},
        {"a 0x80000000 4 digest overlay_0abc_80000000", "bad source section"},
        {"a 0x80000000 4 digest overlay_abc", "bad source section"},
        {"a 0x80000000 4 digest overlay_1000000_80000000", "bad source section"},
        {"a 0x80000000 4 digest overlay_abc_80000400", "bad source section"},
        {"a 0x80000000 4 digest residents", "bad source section"},
    };
    for (const Case& c : cases) {
        const TableRead read = parse_entry_table(std::string("# first\n") + c.line + "\n");
        EXPECT_FALSE(read.entries) << c.line;
        EXPECT_NE(read.error.find("line 2: "), std::string::npos) << read.error;
        EXPECT_NE(read.error.find(c.cause), std::string::npos) << c.line << ": " << read.error;
    }
    // The address differs and only the name repeats: names alone must be unique, and the later
    // line is the one blamed.
    const TableRead twice = parse_entry_table("a 0x80000000 4 digest supplied\na 0x80000010 4 digest supplied\n");
    EXPECT_EQ(twice.error, "line 2: duplicate entry a");
}

TEST(ProfileDigestFile, ReadsSuppliedValues) {
    const std::vector<Entry> entries = table();
    const std::string digest(64, 'a');
    const SuppliedRead read = parse_digest_file(
        "data_c " + digest + "  # the radar\n\nlist_d 00000001 FFFFFFFF 80261b44\n", entries);
    ASSERT_TRUE(read.values) << read.error;
    // The list has one slot for each table entry, not for each line read: two lines give four
    // slots, and those of entries not named stay empty.
    ASSERT_EQ(read.values->size(), 4u);
    EXPECT_FALSE((*read.values)[0]);
    ASSERT_TRUE((*read.values)[2]);
    EXPECT_EQ((*read.values)[2]->digest[0], 0xAA);
    ASSERT_TRUE((*read.values)[3]);
    // Words may be written in either case, unlike digests, which must be lower-case.
    EXPECT_EQ((*read.values)[3]->words, (std::vector<std::uint32_t>{1u, 0xFFFFFFFFu, 0x80261B44u}));
}

TEST(ProfileDigestFile, RefusesBadUnknownAndDuplicateLines) {
    const std::vector<Entry> entries = table();
    const std::string digest(64, '0');
    struct Case {
        std::string text;
        std::string error;
    };
    // The texts are compared whole. The first bad list_d has two words where 12 bytes need three,
    // so the count is reported; the other two have the right count but a word of seven characters
    // or one with a g, so the form is reported.
    const Case cases[] = {
        {"nothing " + digest, "line 1: unknown entry \"nothing\""},
        {"data_c " + digest + "\ndata_c " + digest, "line 2: duplicate entry data_c"},
        {"code_a " + digest, "line 1: entry code_a is read from the image, not supplied"},
        {"data_c " + digest.substr(1), "line 1: bad digest of data_c (64 lower-case hexadecimal characters)"},
        {"data_c " + std::string(64, 'A'), "line 1: bad digest of data_c (64 lower-case hexadecimal characters)"},
        {"data_c " + digest + " " + digest, "line 1: bad digest of data_c (64 lower-case hexadecimal characters)"},
        {"data_c", "line 1: bad digest of data_c (64 lower-case hexadecimal characters)"},
        {"list_d 00000001 00000002", "line 1: bad words of list_d (3 words)"},
        {"list_d 00000001 00000002 0000003", "line 1: bad words of list_d (eight hexadecimal characters each)"},
        {"list_d 00000001 00000002 0000000g", "line 1: bad words of list_d (eight hexadecimal characters each)"},
    };
    for (const Case& c : cases) {
        const SuppliedRead read = parse_digest_file(c.text, entries);
        EXPECT_FALSE(read.values) << c.text;
        EXPECT_EQ(read.error, c.error) << c.text;
    }
}

TEST(ProfileBuild, WithoutAnImageEveryEntryIsAbsent) {
    const std::vector<Entry> entries = table();
    std::vector<std::optional<Value>> supplied(entries.size());
    // A value is supplied for data_c on purpose: without an image even a supplied entry must come
    // out absent.
    supplied[2] = Value{};
    const Profile profile = build_profile(entries, &supplied, {});
    ASSERT_TRUE(profile.values);
    for (const auto& value : *profile.values) EXPECT_FALSE(value);
    const std::string header = profile_header(entries, *profile.values, "empty_profile");
    // Absent entries are still declared, with their address, length and zeros, so code that names
    // them compiles with or without an image.
    EXPECT_NE(header.find("inline constexpr ProfileDigest code_a{false, 0x807AA008u, 692u, {0x00"), std::string::npos)
        << header;
    EXPECT_NE(header.find("inline constexpr ProfileWords<2> words_b{false, 0x80000410u, {0x00000000u, 0x00000000u}};"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find("namespace empty_profile {"), std::string::npos);
}

TEST(ProfileBuild, ReadsImageWordsBigEndianAndRefusesARangePastTheImage) {
    const std::vector<Entry> entries = table();
    std::vector<std::uint8_t> image(0x600000);
    // Fills the range of words_b with 0x11, 0x22 up to 0x88, so any other byte order would give
    // different words.
    for (std::size_t i = 0; i < 8; ++i) image[0x1010 + i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    const Profile profile = build_profile(entries, nullptr, image);
    ASSERT_TRUE(profile.values) << profile.error;
    ASSERT_TRUE((*profile.values)[1]);
    EXPECT_EQ((*profile.values)[1]->words, (std::vector<std::uint32_t>{0x11223344u, 0x55667788u}));
    EXPECT_FALSE((*profile.values)[2]);  // supplied, and nothing supplied it

    // One byte less than code_a needs: its range ends at 0x515898 + 692. This catches an end check
    // that is off by one.
    const std::vector<std::uint8_t> short_image(0x515898 + 691);
    const Profile past = build_profile(entries, nullptr, short_image);
    EXPECT_FALSE(past.values);
    EXPECT_EQ(past.error, "range of code_a (image offset 0x515898, 692 bytes) lies past the image");
}

}  // namespace
