// kesvara_profile as the build runs it: over the synthetic image the build
// made (its header compiled in here), in each byte order, and its stops.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/pal_profile_values.hpp"
#include "support/pal_artwork_image.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "synthetic_profile_values.hpp"

namespace {

namespace fs = std::filesystem;

// Holds what the tests read: synthetic.z64, its digest in synthetic.sha256, radar_fixture.bin,
// synthetic_digests.txt, and the generated header in the folder synthetic.
const fs::path synthetic_dir = SYNTHETIC_DIR;

// Returns only what the command writes to standard output. The exit status is dropped and standard
// error is not caught, so a caller that needs them must put them into the output itself, as
// run_tool does. A pipe that cannot be opened gives an empty string.
std::string shell(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

// sha256sum of a range cut out with dd.
std::string range_digest(const fs::path& image, std::uint32_t offset, std::uint32_t length) {
    // With bs=1, dd counts skip and count in bytes, so the range needs no alignment. The expected
    // digest thus comes from system tools and not from the project's own hashing.
    const std::string text = shell("dd if='" + image.string() + "' bs=1 skip=" + std::to_string(offset) +
                                   " count=" + std::to_string(length) + " status=none | sha256sum");
    // sha256sum prints the 64 hexadecimal characters first and then a name, which is cut off here.
    return text.substr(0, 64);
}

// Lower-case with leading zeros, the form sha256sum prints, so the two strings can be compared
// directly.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
    std::string out;
    char text[3];
    for (std::uint8_t byte : digest) {
        std::snprintf(text, sizeof text, "%02x", byte);
        out += text;
    }
    return out;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so tests check
// the size or emptiness before relying on the content.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the tool is started on it.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The errors field holds everything the tool printed, standard output included.
struct ToolRun {
    int status;
    std::string errors;
};
// Runs the tool through the shell and gets its exit status from a last line, as in "status 1",
// that echo adds after the tool's merged output. Searching from the end keeps an earlier "status "
// in the tool's own messages from being taken for it. Arguments are put in single quotes, so
// spaces pass but a single quote inside one would break the command.
ToolRun run_tool(const std::vector<std::string>& arguments) {
    std::string command = "'" PROFILE_TOOL "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    const std::string text = shell(command + " 2>&1; echo \"status $?\"");
    const std::size_t at = text.rfind("status ");
    return {std::stoi(text.substr(at + 7)), text.substr(0, at)};
}

std::string synthetic_sha256() { return read_file(synthetic_dir / "synthetic.sha256").substr(0, 64); }

// Compares the header compiled into this test with digests worked out independently. Image ranges
// are written as section offset plus offset in the section, so 0x515890 + 8 is the place of an
// entry 8 bytes into its overlay.
TEST(ProfileTool, SyntheticDigestsEqualSha256sumOfTheRanges) {
    const fs::path image = synthetic_dir / "synthetic.z64";
    ASSERT_TRUE(synthetic_profile::pal_high_sprite_edges_code.present);
    EXPECT_EQ(hex(synthetic_profile::pal_high_sprite_edges_code.sha256), range_digest(image, 0x515890 + 8, 692));
    ASSERT_TRUE(synthetic_profile::pal_intro_canvas_code.present);
    EXPECT_EQ(hex(synthetic_profile::pal_intro_canvas_code.sha256), range_digest(image, 0x2C99E0 + 0x524, 816));
    ASSERT_TRUE(synthetic_profile::pal_radar_piece_table.present);
    // A supplied entry is not read from the image: its digest must be that of the whole fixture
    // file.
    EXPECT_EQ(hex(synthetic_profile::pal_radar_piece_table.sha256),
              shell("sha256sum '" + (synthetic_dir / "radar_fixture.bin").string() + "'").substr(0, 64));
    // Code of the resident section, and decoded assets.
    ASSERT_TRUE(synthetic_profile::pal_sound_routine_code.present);
    EXPECT_EQ(hex(synthetic_profile::pal_sound_routine_code.sha256), range_digest(image, 0x1000 + 0x4C19C, 36));
    ASSERT_TRUE(synthetic_profile::pal_menu_asset_21.present);
    // An asset's digest covers the decoded bytes, not the compressed ones stored in the image, so
    // the expected value is taken from the asset before encoding.
    EXPECT_EQ(synthetic_profile::pal_menu_asset_21.sha256, base::sha256(test_support::synthetic_font_asset()));
    ASSERT_TRUE(synthetic_profile::pal_menu_asset_66.present);
    EXPECT_EQ(synthetic_profile::pal_menu_asset_66.sha256, base::sha256(test_support::synthetic_words_asset()));
    EXPECT_FALSE(synthetic_profile::pal_font_sheet.present);
    // A digest matches itself and nothing else.
    auto other = synthetic_profile::pal_intro_canvas_code.sha256;
    EXPECT_TRUE(synthetic_profile::pal_intro_canvas_code.matches(other));
    // One flipped bit in the last byte shows that the comparison reaches the end of the digest.
    other[31] ^= 1;
    EXPECT_FALSE(synthetic_profile::pal_intro_canvas_code.matches(other));
}

TEST(ProfileTool, EveryByteOrderGivesTheSameHeader) {
    test_support::TempDir temp;
    const std::string z64 = read_file(synthetic_dir / "synthetic.z64");
    // Shows that the file was read, and that its size is a multiple of four, which the loop below
    // needs as it touches i + 3.
    ASSERT_EQ(z64.size(), 0x1000000u);
    const std::string& z = z64;
    std::string v64 = z64, n64 = z64;
    for (std::size_t i = 0; i < z64.size(); i += 4) {
        // v64 swaps the bytes of each pair and n64 reverses each group of four: 80 37 12 40
        // becomes 37 80 40 12 and 40 12 37 80.
        v64[i] = z64[i + 1], v64[i + 1] = z64[i], v64[i + 2] = z64[i + 3], v64[i + 3] = z64[i + 2];
        n64[i] = z64[i + 3], n64[i + 1] = z64[i + 2], n64[i + 2] = z64[i + 1], n64[i + 3] = z64[i];
    }
    const std::string expected = read_file(synthetic_dir / "synthetic" / "synthetic_profile_values.hpp");
    ASSERT_FALSE(expected.empty());
    const std::pair<const char*, const std::string*> orders[] = {{"image.z64", &z}, {"image.v64", &v64},
                                                                 {"image.n64", &n64}};
    for (const auto& [name, bytes] : orders) {
        write_file(temp.path() / name, *bytes);
        const fs::path output = temp.path() / (std::string(name) + ".hpp");
        // The same digest, that of the big-endian image, is passed for all three files, so the
        // tool must restore the byte order before it checks. The namespace has to be the one in
        // the build's header, as the outputs are compared byte for byte.
        const ToolRun run = run_tool({"--entries", PROFILE_ENTRIES, "--image", (temp.path() / name).string(), "--sha256",
                                  synthetic_sha256(), "--digests", (synthetic_dir / "synthetic_digests.txt").string(),
                                  "--namespace", "synthetic_profile", "--output", output.string()});
        EXPECT_EQ(run.status, 0) << name << ": " << run.errors;
        EXPECT_EQ(read_file(output), expected) << name;
    }
}

TEST(ProfileTool, StopsNamingTheCause) {
    test_support::TempDir temp;
    const std::string image = (synthetic_dir / "synthetic.z64").string();
    const std::string digests = (synthetic_dir / "synthetic_digests.txt").string();
    // Starts inside the 16 MiB image but ends at 0xFFF000 + 0x2000 = 0x1001000, which is 0x1000
    // bytes past it.
    write_file(temp.path() / "past.txt", "edge 0x80000000 0x2000 digest overlay_fff000_80000000\n");
    write_file(temp.path() / "bad.txt", "pal_radar_piece_table 1234\n");
    write_file(temp.path() / "asset.txt", "short_asset 0x80000000 100 digest asset_21\n");
    write_file(temp.path() / "asset_words.txt", "asset_words 0x80000000 100 words asset_21\n");
    // The digest is well formed, so the unknown name is the only thing to refuse.
    write_file(temp.path() / "unknown.txt", "pal_radar_pieces " + std::string(64, '0') + "\n");
    const std::string first_line = read_file(digests).substr(0, read_file(digests).find('\n') + 1);
    write_file(temp.path() / "duplicate.txt", first_line + first_line);
    const std::string output = (temp.path() / "out.hpp").string();
    std::string wrong = synthetic_sha256();
    // Changes one character and keeps the digest well formed, so the run fails on the comparison
    // and not on the argument's form.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string cause;
    };
    // Causes are matched as parts of the message. Those about table and digest files leave out the
    // temporary folder, whose path is not fixed. Cases without an image must stop while the text
    // files are read.
    const Case cases[] = {
        {"wrong image", {"--entries", PROFILE_ENTRIES, "--image", image, "--sha256", wrong},
         image + ": Unsupported or corrupted KESVARA ROM: SHA-256 does not match"},
        {"range past the image",
         {"--entries", (temp.path() / "past.txt").string(), "--image", image, "--sha256", synthetic_sha256()},
         image + ": range of edge (image offset 0xfff000, 8192 bytes) lies past the image"},
        {"asset of another size",
         {"--entries", (temp.path() / "asset.txt").string(), "--image", image, "--sha256", synthetic_sha256()},
         image + ": asset 21 of short_asset does not decode to 100 bytes"},
        {"asset as words", {"--entries", (temp.path() / "asset_words.txt").string()},
         "asset_words.txt: line 1: asset entry asset_words must be a digest"},
        {"bad line", {"--entries", PROFILE_ENTRIES, "--digests", (temp.path() / "bad.txt").string()},
         "bad.txt: line 1: bad digest of pal_radar_piece_table"},
        {"unknown line", {"--entries", PROFILE_ENTRIES, "--digests", (temp.path() / "unknown.txt").string()},
         "unknown.txt: line 1: unknown entry \"pal_radar_pieces\""},
        {"duplicate line", {"--entries", PROFILE_ENTRIES, "--digests", (temp.path() / "duplicate.txt").string()},
         "duplicate.txt: line 2: duplicate entry pal_radar_piece_table"},
        {"image without digest", {"--entries", PROFILE_ENTRIES, "--image", image},
         "--image needs the supported image's --sha256"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--output", output});
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, 1) << c.what;
        // A search for the prefix at position 0 only: the message must begin with the tool's name.
        EXPECT_EQ(run.errors.rfind("kesvara_profile: ", 0), 0u) << c.what << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.cause), std::string::npos) << c.what << ": " << run.errors;
        // A stop must leave no header behind, or a later build step could take it for a good one.
        // The cases share this path, so a file left by one also fails those after it.
        EXPECT_FALSE(fs::exists(output)) << c.what;
    }
}

TEST(ProfileTool, WithoutAnImageEveryEntryIsAbsent) {
    test_support::TempDir temp;
    const fs::path output = temp.path() / "empty.hpp";
    // The digests are supplied but no image is, and the run must still succeed with no entry
    // present.
    const ToolRun run = run_tool({"--entries", PROFILE_ENTRIES, "--digests",
                              (synthetic_dir / "synthetic_digests.txt").string(), "--output", output.string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string header = read_file(output);
    EXPECT_EQ(header.find("{true,"), std::string::npos) << header;
    EXPECT_NE(header.find("pal_radar_piece_table{false, 0x80261B44u, 168u"), std::string::npos) << header;
}

TEST(ProfileTool, TheProgramsEmptyProfileMatchesNothing) {
    // The expectations below hold only for a header made without an image, so other builds skip
    // them.
    if (KESVARA_BUILT_WITH_IMAGE) GTEST_SKIP() << "this build names the supported image";
    const kesvara::ProfileDigest* entries[] = {&kesvara::pal_profile::pal_high_sprite_edges_code,
                                               &kesvara::pal_profile::pal_intro_canvas_code,
                                               &kesvara::pal_profile::pal_radar_piece_table};
    for (const kesvara::ProfileDigest* entry : entries) {
        EXPECT_FALSE(entry->present);
        // Not even the digest it holds (all zero) matches.
        EXPECT_FALSE(entry->matches(entry->sha256));
    }
}

}  // namespace
