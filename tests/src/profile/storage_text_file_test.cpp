// The storage-text file of the game profile: the game's own texts only, its
// parser's refusals, each naming the line and the cause (the port's own forms
// among them), and the profile tool's step that writes the texts' header and
// refuses a file whose lengths differ from the table.
#include "kesvara/storage_text_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using kesvara::StorageTextForms;

// Builds storage-text files out of counted filler bytes, parses them directly and through the
// profile tool, and checks what is accepted or refused. complete_lines() gives a line for each
// table area with a game text of its own, plus the selection line, and join() turns such lines
// into one file. The parser and header tests work on that string, while the tool test writes it to
// disk and runs the tool on it. A refusal case starts from the complete lines and changes one of
// them, so the cause named must come from that change.
std::string hex_bytes(std::size_t area, int form, std::size_t length) {
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < length; ++i) {
        // The remainder keeps the byte between 0x20 and 0x79, so it prints as two digits and fits
        // digits with its terminator. Area 0, form 0 counts 20, 21, 22 and on, which the header
        // test looks for; area 1 starts at 27.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(0x20 + (area * 7 + form * 31 + i) % 90));
        out += digits;
    }
    return out;
}

// The index is not checked, so it must be below the table's size. The address comes out as 0x and
// eight upper-case digits, such as 0x801EEF18 for area 0, the spelling the refusals are compared
// with.
std::string start_of(std::size_t area) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(kesvara::pal_storage_text_areas[area].start));
    return text;
}

// One line a game text, the selection last: all the file holds.
std::vector<std::string> complete_lines() {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kesvara::pal_storage_text_areas.size(); ++i) {
        const auto& area = kesvara::pal_storage_text_areas[i];
        // An area whose form is a selection gets no line here, because the parser refuses a plain
        // game form for it.
        if (area.forms != StorageTextForms::selected)
            lines.push_back(start_of(i) + " game " + hex_bytes(i, 0, area.length));
    }
    // Two dots stand for one byte that is not compared. The line spells 20 bytes: 41, two skipped,
    // 42 at index 3, fifteen skipped and 43 at index 19, the places the parse test looks at.
    lines.push_back("0x801F235C game-selected 41....42" + std::string(30, '.') + "43");
    return lines;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out = "# storage texts\n";
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The game's texts alone make a complete file: the replacements and start-up
// wordings are the port's and come with the program.
TEST(StorageTextFile, TheGamesTextsAloneAreACompleteFile) {
    const auto read = kesvara::profile::parse_storage_texts(join(complete_lines()));
    ASSERT_TRUE(read.texts.has_value()) << read.error;
    EXPECT_EQ(read.texts->areas[0].game.size(), 114u);
    EXPECT_EQ(read.texts->areas[0].game[0], 0x20);
    EXPECT_EQ(read.texts->areas[12].game.size(), 45u);
    EXPECT_TRUE(read.texts->areas[5].game.empty());
    EXPECT_EQ(read.texts->game_selected.values[3], 0x42);
    EXPECT_TRUE(read.texts->game_selected.compared[19]);
    EXPECT_FALSE(read.texts->game_selected.compared[1]);
    const std::string header = kesvara::profile::storage_texts_header(&*read.texts, "forms");
    EXPECT_NE(header.find("inline constexpr bool present = true;"), std::string::npos);
    EXPECT_NE(header.find("area_0_game[114] = {0x20,0x21,"), std::string::npos);
    EXPECT_EQ(header.find("replacement"), std::string::npos);
    // A null pointer asks for the header without texts, which still defines present, as false.
    const std::string absent = kesvara::profile::storage_texts_header(nullptr, "forms");
    EXPECT_NE(absent.find("inline constexpr bool present = false;"), std::string::npos);
    EXPECT_EQ(absent.find("area_0_game"), std::string::npos);
}

TEST(StorageTextFile, RefusalsNameTheLineAndTheCause) {
    struct Case {
        const char* what;
        std::size_t line;  // line of complete_lines() replaced (+2 in the file), or past the end: appended
        std::string text;  // empty: the line removed
        std::string error;
    };
    const std::vector<std::string> lines = complete_lines();
    // Several cases keep everything but one thing right. The text with dots has 1 + 113 = 114
    // bytes, so its length fits and the dots are what is refused. The selection at the wrong
    // address has 2 + 38 characters, a full 20 bytes, while the short one has 2 + 36, or 19.
    const Case cases[] = {
        {"short", 0, "0x801EEF18 game " + hex_bytes(0, 0, 113),
         "line 2: the game form of the area at 0x801EEF18 has 113 bytes, not 114"},
        {"long", 0, "0x801EEF18 game " + hex_bytes(0, 0, 115),
         "line 2: the game form of the area at 0x801EEF18 has 115 bytes, not 114"},
        {"no area", 0, "0x801EEF19 game 00", "line 2: no text area starts at 0x801EEF19"},
        {"a start-up wording", lines.size(), "0x802DD606 startup " + hex_bytes(10, 1, 94),
         "the startup form is the port's own text, not the game profile's"},
        {"a replacement", lines.size(), "0x801EEF18 replacement " + hex_bytes(0, 2, 114),
         "the replacement form is the port's own text, not the game profile's"},
        {"a replacement selection", lines.size(), "0x801F235C replacement-selected ....4a..4b" + std::string(30, '.'),
         "the replacement-selected form is the port's own text, not the game profile's"},
        {"game of the selected area", lines.size(), "0x801F235E game 00", "the area at 0x801F235E has no game form"},
        {"twice", lines.size(), lines[0], "a second game form of the area at 0x801EEF18"},
        {"odd digits", 0, "0x801EEF18 game 123", "line 2: not hexadecimal bytes"},
        {"not hexadecimal", 0, "0x801EEF18 game zz", "line 2: not hexadecimal bytes"},
        {"blank in a text", 0, "0x801EEF18 game .." + hex_bytes(0, 0, 113), "line 2: not hexadecimal bytes"},
        {"words", 0, "0x801EEF18 game", "line 2: expected AREA FORM BYTES"},
        {"address", 0, "801EEF18 game 00", "line 2: not an address: 801EEF18"},
        {"short selection", lines.size() - 1, "0x801F235C game-selected 41" + std::string(36, '.'),
         "the selection at 0x801F235C has 19 bytes, not 20"},
        {"selection elsewhere", lines.size() - 1, "0x801F235E game-selected 41" + std::string(38, '.'),
         "no selection starts at 0x801F235E"},
        {"missing game text", 0, "", "the area at 0x801EEF18 lacks its game form"},
        {"missing selection", lines.size() - 1, "", "the selection at 0x801F235C lacks its game-selected form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> changed = lines;
        // Appending is tested first, since an index past the end must not reach the erase or the
        // assignment.
        if (c.line >= changed.size()) changed.push_back(c.text);
        else if (c.text.empty()) changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(c.line));
        else changed[c.line] = c.text;
        const auto read = kesvara::profile::parse_storage_texts(join(changed));
        EXPECT_FALSE(read.texts.has_value());
        // A part of the message is enough: the appended cases leave out the line number, which
        // depends on how many areas the table has.
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
}

// The arguments reach the shell as they stand, so callers quote their own paths. Output receives
// stdout and stderr together; the result is the exit status, or -1 when the tool did not exit
// normally.
int run_tool(const std::string& arguments, std::string& output) {
    test_support::TempDir temp;
    const std::string command = "'" PROFILE_TOOL "' " + arguments + " > '" + (temp / "out").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    output = test_support::read_text(temp / "out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StorageTextFile, TheToolWritesTheHeaderAndRefusesALengthThatDiffers) {
    test_support::TempDir temp;
    const auto header = temp / "forms.hpp";
    std::string output;
    // Without a file every form is absent.
    ASSERT_EQ(run_tool("--storage-output '" + header.string() + "'", output), 0) << output;
    EXPECT_NE(test_support::read_text(header).find("present = false"), std::string::npos);

    std::vector<std::string> lines = complete_lines();
    // The unnamed stream closes at the end of this statement, so the whole file is on disk before
    // the tool reads it.
    std::ofstream(temp / "texts.txt", std::ios::binary) << join(lines);
    ASSERT_EQ(run_tool("--storage-texts '" + (temp / "texts.txt").string() + "' --storage-output '" +
                           header.string() + "'",
                       output),
              0)
        << output;
    EXPECT_NE(test_support::read_text(header).find("present = true"), std::string::npos);

    lines[1] = start_of(1) + " game " + hex_bytes(1, 0, 117);
    std::ofstream(temp / "texts.txt", std::ios::binary | std::ios::trunc) << join(lines);
    // The header of the successful run is kept to show that a refused file leaves the earlier
    // output untouched.
    const std::string before = test_support::read_text(header);
    EXPECT_EQ(run_tool("--storage-texts '" + (temp / "texts.txt").string() + "' --storage-output '" +
                           header.string() + "'",
                       output),
              1);
    EXPECT_NE(output.find("line 3: the game form of the area at 0x801EEF8C has 117 bytes, not 116"),
              std::string::npos)
        << output;
    EXPECT_EQ(test_support::read_text(header), before);
}

}  // namespace
