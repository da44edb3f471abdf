/*
 * Checks how a flat list of positioned text lines is turned into a structured view with a title,
 * rows of label and value, a selected index and hints. A line's height decides its role, a
 * seven-character prefix marks a row as selected or not, and the rest of the text is split into
 * label and value. The boolean argument switches to the button mapping rules, which replace the
 * title and rename some rows. A malformed row empties the entire view instead of being skipped.
 */
#include <gtest/gtest.h>

#include "kesvara/pal_options_skin.hpp"

namespace {

using kesvara::EngineTextLine;
using kesvara::PalOptionsSkinRow;
using kesvara::PalOptionsSkinView;

EngineTextLine line(int y, std::string text) { return {24, static_cast<std::int16_t>(y), std::move(text), 12, 0}; }

// The heights sit on the edges of each band: 58 and 150 are still rows while 57 and 151 are
// dropped, and 165 is dropped while 166 is already a hint.
TEST(MenuView, LinesAreClassifiedByTheirHeight) {
    const std::vector<EngineTextLine> lines = {
        line(20, "Title"),        line(57, "ignored above"), line(58, "       First"), line(150, "SELECT Last"),
        line(151, "ignored"),     line(165, "ignored too"),  line(166, "hint one"),    line(230, "hint two"),
    };
    const PalOptionsSkinView view = kesvara::pal_menu_view(lines, false);
    EXPECT_EQ(view.title, "Title");
    EXPECT_EQ(view.rows, (std::vector<PalOptionsSkinRow>{{"First", ""}, {"Last", ""}}));
    EXPECT_EQ(view.selected, 1u);
    EXPECT_EQ(view.hints, (std::vector<std::string>{"hint one", "hint two"}));
    EXPECT_TRUE(view.shortcuts.empty());
}

TEST(MenuView, SettingsRowsSplitAtTheirPrefixes) {
    struct Case {
        std::string text;
        PalOptionsSkinRow row;
        bool selected;
    };
    // The split follows known labels, not the first space: "Framerate limit 60" breaks before 60,
    // and "Filtering 2D Bilinear" keeps a two-word value. Text without a known label, such as
    // "Controller type Xbox", stays whole with an empty value.
    const Case cases[] = {
        {"SELECT Aspect 16 by 9", {"Aspect", "16 by 9"}, true},
        {"       Graphics", {"Graphics", ""}, false},
        {"       Screen", {"Screen", ""}, false},
        {"       Screen Windowed", {"Screen", "Windowed"}, false},
        {"       Resolution 1080p", {"Resolution", "1080p"}, false},
        {"       Framerate limit 60", {"Framerate limit", "60"}, false},
        {"       Player 4", {"Player", "4"}, false},
        {"       Vibration On", {"Vibration", "On"}, false},
        {"       Filtering 2D Bilinear", {"Filtering", "2D Bilinear"}, false},
        {"       Controller type Xbox", {"Controller type Xbox", ""}, false},
        {"       N64 A   A", {"N64 A   A", ""}, false},
    };
    for (const Case& c : cases) {
        // An unselected row comes first, so the tested row has index 1. A selected index of 1 can
        // then come only from its own prefix, since 0 is also the answer when nothing is selected.
        const std::vector<EngineTextLine> lines = {line(20, "T"), line(60, "       Other"), line(80, c.text)};
        const PalOptionsSkinView view = kesvara::pal_menu_view(lines, false);
        ASSERT_EQ(view.rows.size(), 2u) << c.text;
        EXPECT_EQ(view.rows[1], c.row) << c.text;
        EXPECT_EQ(view.selected, c.selected ? 1u : 0u) << c.text;
    }
}

TEST(MenuView, ButtonMappingRows) {
    struct Case {
        std::string text;
        PalOptionsSkinRow row;
    };
    // Three spaces separate label from value here, so "A  B" with two stays whole. "Change family"
    // carries no value of its own: it becomes "Controller type" and takes "Auto PlayStation" from
    // the family line at height 36.
    const Case cases[] = {
        {"SELECT N64 A   Cross", {"Button A", "Cross"}},
        {"       N64 B   Circle", {"Button B", "Circle"}},
        {"       Z", {"Z", ""}},
        {"       C up   Y or stick", {"C up", "Y or stick"}},
        {"       Change family", {"Controller type", "Auto PlayStation"}},
        {"       Save", {"Save", ""}},
        {"       A  B", {"A  B", ""}},
    };
    for (const Case& c : cases) {
        const std::vector<EngineTextLine> lines = {line(20, "Remap Gamepad P1"), line(36, "Family Auto PlayStation"),
                                                   line(58, c.text), line(178, "hint")};
        const PalOptionsSkinView view = kesvara::pal_menu_view(lines, true);
        EXPECT_EQ(view.title, "Button mapping");
        ASSERT_EQ(view.rows.size(), 1u) << c.text;
        EXPECT_EQ(view.rows[0], c.row) << c.text;
        // The family line is kept as the first hint as well as feeding the controller type row,
        // and it comes before the hint from the bottom of the screen.
        EXPECT_EQ(view.hints, (std::vector<std::string>{"Family Auto PlayStation", "hint"}));
    }
}

TEST(MenuView, MalformedRowsEmptyTheWholeView) {
    // Each text breaks the seven-character prefix: "SELECT" lacks its trailing space, the blank
    // ones are too short, "select" has the wrong case, and "      X Graphics" has six spaces where
    // seven are needed.
    for (const std::string bad : {"SELECT", "      ", "select Graphics", "      X Graphics", "  "}) {
        const std::vector<EngineTextLine> lines = {line(20, "T"), line(60, "SELECT Fine"), line(80, bad),
                                                   line(190, "hint")};
        // The title, the well-formed row at 60 and the hint are all lost too, so the result equals
        // a default view.
        EXPECT_EQ(kesvara::pal_menu_view(lines, false), PalOptionsSkinView{}) << "'" << bad << "'";
        EXPECT_EQ(kesvara::pal_menu_view(lines, true), PalOptionsSkinView{}) << "'" << bad << "'";
    }
    EXPECT_EQ(kesvara::pal_menu_view({}, false), PalOptionsSkinView{});
    EXPECT_EQ(kesvara::pal_menu_view({}, true), PalOptionsSkinView{});
}

TEST(MenuView, TheLastSelectedRowWinsAndNoneSelectsTheFirst) {
    // A and B are both marked, and the result is index 1, the later of the two.
    const std::vector<EngineTextLine> several = {line(20, "T"), line(60, "SELECT A"), line(80, "SELECT B"),
                                                 line(100, "       C")};
    EXPECT_EQ(kesvara::pal_menu_view(several, false).selected, 1u);
    const std::vector<EngineTextLine> none = {line(20, "T"), line(60, "       A"), line(80, "       B")};
    EXPECT_EQ(kesvara::pal_menu_view(none, false).selected, 0u);
}

}  // namespace
