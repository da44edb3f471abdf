/*
 * Drives the gamepad remap menu turn by turn and checks its snapshot, text lines and view. open
 * takes a port and its preferences; update then takes a command, a mask of held buttons, the
 * family of the device behind the turn and a save callback. Of the eighteen cells, 0 to 13 hold
 * bindings, 14 the family, 15 Restore defaults, 16 Save and 17 Cancel. Changes gather in the
 * edited preferences and go out through the callback on Save, while a capture started by select
 * takes over the turns until a button binds or back ends it.
 */
#include <gtest/gtest.h>

#include "kesvara/game_controls_menu.hpp"
#include "kesvara/input_preferences.hpp"

namespace {

using kesvara::ControlsMenuCommand;
using kesvara::GameControlsMenu;
using kesvara::platform::Family;
using kesvara::platform::PortPreferences;
using C = ControlsMenuCommand;

// An empty callback for turns that should not save. A save attempted with it would leave the menu
// open and marked as failed.
const GameControlsMenu::Save no_port_save;

PortPreferences defaults() { return kesvara::builtin_port_preferences(); }

TEST(RemapMenuDefaults, EqualThePlatformsDefaultPreferences) {
    EXPECT_EQ(defaults(), kesvara::default_input_preferences().ports[0]);
    GameControlsMenu menu;
    const auto s = menu.snapshot();
    EXPECT_EQ(s.edited, defaults());
    EXPECT_EQ(s.saved, defaults());
    EXPECT_EQ(s.pad_family, Family::xbox);
    EXPECT_FALSE(menu.active());
    EXPECT_TRUE(menu.lines(Family::xbox).empty());
}

TEST(RemapMenuOpen, Refusals) {
    GameControlsMenu menu;
    PortPreferences bad_family = defaults();
    // 4 stands for the keyboard when it drives a turn or needs a name, but it cannot be stored as
    // the family of a pad.
    bad_family.manual_family = static_cast<Family>(4);
    PortPreferences low = defaults();
    // Bindings run from -1, which is unbound, to 20, so -2 and 21 lie just outside the range and
    // the 20 further down lies just inside.
    low.buttons[3] = -2;
    PortPreferences high = defaults();
    high.buttons[13] = 21;
    EXPECT_FALSE(menu.open(4, defaults()));
    EXPECT_FALSE(menu.open(0, bad_family));
    EXPECT_FALSE(menu.open(0, low));
    EXPECT_FALSE(menu.open(0, high));
    EXPECT_FALSE(menu.active());
    PortPreferences edge = defaults();
    edge.buttons[3] = 20;
    ASSERT_TRUE(menu.open(2, edge));
    EXPECT_TRUE(menu.active());
    EXPECT_EQ(menu.port(), 2u);
    EXPECT_FALSE(menu.open(1, defaults())) << "already open";
    EXPECT_EQ(menu.snapshot().edited, edge);
}

TEST(RemapMenuNavigation, CellsWrapAcrossColumns) {
    struct Case {
        std::uint32_t from;
        C command;
        std::uint32_t to;
    };
    // The cells form three columns of six: up and down step by 1, left and right by 6, both modulo
    // 18. Left from 2 gives 2 - 6 + 18 = 14, and right from 16 gives 22 - 18 = 4.
    for (const Case& c : {Case{0, C::up, 17}, Case{17, C::down, 0}, Case{2, C::left, 14}, Case{16, C::right, 4},
                          Case{5, C::down, 6}, Case{8, C::right, 14}, Case{3, C::apply, 3}, Case{3, C::none, 3}}) {
        GameControlsMenu menu;
        ASSERT_TRUE(menu.open(0, defaults()));
        for (std::uint32_t i = 0; i < c.from; ++i) menu.update(C::down, 0, Family::xbox, no_port_save);
        menu.update(c.command, 0, Family::xbox, no_port_save);
        EXPECT_EQ(menu.snapshot().cell, c.to) << c.from << " " << static_cast<int>(c.command);
    }
}

// One turn of a capture: command and held buttons, then the binding of the
// captured action and whether the capture goes on.
struct Turn {
    C command;
    std::uint32_t buttons;
    std::int32_t binding;
    bool capturing;
};

TEST(RemapMenuCapture, TurnSequences) {
    struct Sequence {
        const char* name;
        std::vector<Turn> turns;
    };
    // Capture waits for a turn without buttons, then takes a turn with exactly one. In the first
    // row button 0 is still down from the select and binds nothing; after the empty turn 1 << 7
    // binds 7. In the second, two bits together undo the release, so 1 << 3 alone is ignored until
    // another empty turn, and 1 << 20 then binds 20. In the third, select during capture does not
    // start over, so button 15 binds. In the fourth, back beats the press in its own turn.
    const Sequence sequences[] = {
        {"held at the start binds nothing until released",
         {{C::select, 1u << 0, 0, true}, {C::none, 1u << 0, 0, true}, {C::none, 0, 0, true},
          {C::none, 1u << 7, 7, false}}},
        {"two at once need a full release again",
         {{C::select, 0, 0, true}, {C::none, 0, 0, true}, {C::none, (1u << 2) | (1u << 3), 0, true},
          {C::none, 1u << 3, 0, true}, {C::none, 0, 0, true}, {C::none, 1u << 20, 20, false}}},
        {"release then one press",
         {{C::select, 0, 0, true}, {C::none, 0, 0, true}, {C::select, 1u << 15, 15, false}}},
        {"back keeps the old binding", {{C::select, 0, 0, true}, {C::none, 0, 0, true}, {C::back, 1u << 4, 0, false}}},
        {"buttons above 20 do not bind",
         {{C::select, 0, 0, true}, {C::none, 0, 0, true}, {C::none, 1u << 21, 0, true}, {C::none, 0, 0, true},
          {C::none, 1u << 1, 1, false}}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        GameControlsMenu menu;
        ASSERT_TRUE(menu.open(0, defaults()));
        for (std::size_t i = 0; i < s.turns.size(); ++i) {
            const Turn& t = s.turns[i];
            menu.update(t.command, t.buttons, Family::xbox, no_port_save);
            const auto snap = menu.snapshot();
            EXPECT_EQ(snap.edited.buttons[0], t.binding) << "turn " << i;
            EXPECT_EQ(menu.capturing(), t.capturing) << "turn " << i;
            // Back during a capture ends the capture alone; it takes a back outside one to close
            // the menu.
            EXPECT_TRUE(snap.open) << "turn " << i;
        }
    }
}

TEST(RemapMenuSave, DuplicatesAreRefusedAndUnboundNeverCounts) {
    GameControlsMenu menu;
    PortPreferences twice = defaults();
    twice.buttons[1] = 0;  // B on A's button
    // open accepts duplicates, so preferences with a clash can still be repaired here; the check
    // comes at Save, sixteen steps down from cell 0.
    ASSERT_TRUE(menu.open(1, twice));
    for (int i = 0; i < 16; ++i) menu.update(C::down, 0, Family::xbox, no_port_save);
    int calls = 0;
    // The comma expression counts the call and reports success, so a call made by mistake would
    // also close the menu and fail the active check.
    const GameControlsMenu::Save count = [&](std::uint32_t, const PortPreferences&) { return ++calls, true; };
    menu.update(C::select, 0, Family::xbox, count);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(menu.active());
    EXPECT_EQ(menu.lines(Family::xbox)[8].text, "Resolve duplicate bindings");
    // Restore defaults (several -1) then save: one call with the port.
    menu.update(C::up, 0, Family::xbox, no_port_save);
    menu.update(C::select, 0, Family::xbox, no_port_save);
    // The flag follows the edited bindings, and the repeated -1 values do not raise it, because
    // unbound actions do not clash with each other.
    EXPECT_FALSE(menu.snapshot().duplicate);
    menu.update(C::down, 0, Family::xbox, no_port_save);
    // No port can be 9, so the check below also proves that the callback ran.
    std::uint32_t port = 9;
    PortPreferences saved;
    menu.update(C::select, 0, Family::xbox, [&](std::uint32_t p, const PortPreferences& prefs) {
        port = p;
        saved = prefs;
        return true;
    });
    EXPECT_EQ(port, 1u);
    EXPECT_EQ(saved.buttons, defaults().buttons);
    EXPECT_FALSE(menu.active());
}

TEST(RemapMenuSave, FailedSavesKeepTheMenuOpen) {
    // False, a thrown int and an empty function must end the same way. The int is not a
    // std::exception, so catching that type alone would let it through.
    const GameControlsMenu::Save outcomes[] = {
        [](std::uint32_t, const PortPreferences&) { return false; },
        [](std::uint32_t, const PortPreferences&) -> bool { throw 7; },
        GameControlsMenu::Save{},
    };
    for (const auto& save : outcomes) {
        GameControlsMenu menu;
        ASSERT_TRUE(menu.open(0, defaults()));
        // Up from cell 0 wraps to 17, Cancel, and the second up gives 16.
        menu.update(C::up, 0, Family::xbox, no_port_save);
        menu.update(C::up, 0, Family::xbox, no_port_save);  // Save
        menu.update(C::select, 0, Family::xbox, save);
        EXPECT_TRUE(menu.active());
        EXPECT_TRUE(menu.snapshot().failed);
        EXPECT_EQ(menu.lines(Family::xbox)[8].text, "Save failed. Try again");
        menu.update(C::reset, 0, Family::xbox, no_port_save);
        EXPECT_FALSE(menu.snapshot().failed) << "reset clears it";
    }
}

TEST(RemapMenuEdits, FamilyRestoreResetCancel) {
    GameControlsMenu menu;
    PortPreferences start = defaults();
    start.vibration = false;
    start.buttons[2] = 4;
    start.football_scheme = kesvara::ControllerScheme::free;
    ASSERT_TRUE(menu.open(0, start));
    // Reset on an action cell restores that binding only.
    menu.update(C::down, 0, Family::xbox, no_port_save);
    menu.update(C::down, 0, Family::xbox, no_port_save);
    menu.update(C::reset, 0, Family::xbox, no_port_save);
    // Action 2 was opened with 4 and goes back to its default of 6, the Menu button on an Xbox
    // pad.
    EXPECT_EQ(menu.snapshot().edited.buttons[2], 6);
    // Change family cycles the edited family, whatever the turn's family says.
    for (int i = 0; i < 12; ++i) menu.update(C::down, 0, Family::playstation, no_port_save);
    EXPECT_EQ(menu.snapshot().cell, 14u);
    const Family cycle[] = {Family::xbox, Family::playstation, Family::nintendo_switch, Family::automatic};
    for (const Family expected : cycle) {
        menu.update(C::select, 0, Family::nintendo_switch, no_port_save);
        EXPECT_EQ(menu.snapshot().edited.manual_family, expected);
    }
    // Restore defaults keeps vibration.
    menu.update(C::select, 0, Family::xbox, no_port_save);  // Xbox
    // The family is Xbox at this point, so Restore defaults has a changed family to put back as
    // well.
    menu.update(C::down, 0, Family::xbox, no_port_save);
    menu.update(C::select, 0, Family::xbox, no_port_save);
    // Vibration has no cell in this menu and keeps the false it was opened with; bindings, family
    // and football scheme take their defaults.
    PortPreferences expected = defaults();
    expected.vibration = false;
    EXPECT_EQ(menu.snapshot().edited, expected);
    // Cancel closes and drops the edits; the next open starts afresh.
    menu.update(C::down, 0, Family::xbox, no_port_save);
    menu.update(C::down, 0, Family::xbox, no_port_save);
    menu.update(C::select, 0, Family::xbox, no_port_save);
    EXPECT_FALSE(menu.active());
    menu.update(C::up, 0, Family::xbox, no_port_save);
    EXPECT_EQ(menu.snapshot().cell, 17u) << "a closed menu ignores turns";
    ASSERT_TRUE(menu.open(0, start));
    EXPECT_EQ(menu.snapshot().edited, start);
    menu.update(C::back, 0, Family::xbox, no_port_save);
    EXPECT_FALSE(menu.active());
}

TEST(RemapMenuNames, FamilyNames) {
    EXPECT_EQ(kesvara::family_name(Family::automatic), "Auto");
    EXPECT_EQ(kesvara::family_name(Family::xbox), "Xbox");
    EXPECT_EQ(kesvara::family_name(Family::playstation), "PlayStation");
    EXPECT_EQ(kesvara::family_name(Family::nintendo_switch), "Nintendo");
    EXPECT_EQ(kesvara::family_name(static_cast<Family>(4)), "Keyboard");
    EXPECT_EQ(kesvara::family_name(static_cast<Family>(9)), "Xbox");
}

TEST(RemapMenuNames, BindingNamesByFamily) {
    struct Case {
        std::int32_t button;
        std::uint32_t family;
        const char* name;
    };
    // Names follow the button's number, so button 0 reads A, Cross and B on families 1, 2 and 3.
    // Family 0 uses the Xbox words for buttons 0 and 15 but not for the paddles: button 17 is
    // Paddle 3 on Xbox and Paddle 2 on the other families, and button 18 is the reverse.
    const Case cases[] = {
        {0, 1, "A"},          {0, 2, "Cross"},        {0, 3, "B"},          {0, 0, "A"},
        {1, 2, "Circle"},     {1, 3, "A"},            {2, 1, "X"},          {2, 2, "Square"},
        {2, 3, "Y"},          {3, 1, "Y"},            {3, 2, "Triangle"},   {3, 3, "X"},
        {4, 1, "View"},       {4, 2, "Share"},        {4, 3, "Minus"},      {5, 1, "Xbox"},
        {5, 2, "PS"},         {5, 3, "Home"},         {6, 1, "Menu"},       {6, 2, "Options"},
        {6, 3, "Plus"},       {7, 1, "LS"},           {7, 2, "L3"},         {7, 3, "Left stick"},
        {8, 1, "RS"},         {8, 2, "R3"},           {8, 3, "Right stick"}, {9, 1, "LB"},
        {9, 2, "L1"},         {9, 3, "L"},            {10, 1, "RB"},        {10, 2, "R1"},
        {10, 3, "R"},         {11, 4, "D pad up"},    {14, 2, "D pad right"}, {15, 1, "Share"},
        {15, 2, "Microphone"}, {15, 3, "Capture"},    {15, 0, "Share"},     {16, 3, "Paddle 1"},
        {17, 1, "Paddle 3"},  {17, 2, "Paddle 2"},    {17, 3, "Paddle 2"},  {17, 0, "Paddle 2"},
        {17, 4, "Paddle 2"},  {18, 1, "Paddle 2"},    {18, 2, "Paddle 3"},  {18, 0, "Paddle 3"},
        {18, 4, "Paddle 3"},  {19, 2, "Paddle 4"},    {20, 3, "Touchpad"},  {-1, 1, "Unbound"},
    };
    for (const Case& c : cases) {
        PortPreferences p = defaults();
        p.buttons[0] = c.button;  // Action A: no rule of its own
        EXPECT_EQ(kesvara::binding_name(p, 0, static_cast<Family>(c.family)), c.name)
            << c.button << " family " << c.family;
    }
}

TEST(RemapMenuNames, WhatThePlatformReadsForUnboundControls) {
    struct Case {
        std::uint32_t action;
        std::int32_t button;
        const char* name;
    };
    // Some unbound actions still read an analogue control: action 3 shows the left trigger and
    // actions 6 to 9 the right stick. Two pairs name the stick beside a button, action 6 with
    // button 3 and action 7 with button 2; exchange them, as in 6 with 2, and the button stands
    // alone. Action 4 has no such source and reads Unbound, and binding button 5 to action 3 hides
    // the trigger.
    const Case cases[] = {
        {3, -1, "Left trigger"},  {6, -1, "Right stick"}, {7, -1, "Right stick"}, {8, -1, "Right stick"},
        {9, -1, "Right stick"},   {6, 3, "Y or stick"},   {7, 2, "X or stick"},   {6, 2, "X"},
        {7, 3, "Y"},              {8, 3, "Y"},            {4, -1, "Unbound"},     {3, 5, "Xbox"},
    };
    for (const Case& c : cases) {
        PortPreferences p = defaults();
        p.buttons[c.action] = c.button;
        EXPECT_EQ(kesvara::binding_name(p, c.action, Family::xbox), c.name) << c.action << " " << c.button;
    }
    // Actions end at 13, so 14 has to be caught before it is used as an index into the bindings.
    EXPECT_EQ(kesvara::binding_name(defaults(), 14, Family::xbox), "Unbound") << "no such action";
}

struct RemapLine {
    int y;
    std::string text;
    bool operator==(const RemapLine&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints readable lines
// instead of raw bytes.
void PrintTo(const RemapLine& l, std::ostream* os) { *os << l.y << " '" << l.text << "'"; }
std::vector<RemapLine> plain_remap(const std::vector<kesvara::EngineTextLine>& lines) {
    std::vector<RemapLine> out;
    for (const auto& l : lines) out.push_back({l.y, l.text});
    return out;
}

TEST(RemapMenuLines, TheTenLines) {
    GameControlsMenu menu;
    ASSERT_TRUE(menu.open(1, defaults()));
    // Port 1 shows as P2. The six rows of the current page start at y 58 and lie 18 apart, and
    // seven blanks stand in for SELECT and its space on the rows that are not selected. Z is
    // unbound by default, hence the trigger name.
    EXPECT_EQ(plain_remap(menu.lines(Family::xbox)),
              (std::vector<RemapLine>{{20, "Remap Gamepad P2"},
                                      {36, "Family Auto Xbox"},
                                      {58, "SELECT N64 A   A"},
                                      {76, "       N64 B   B"},
                                      {94, "       Start   Menu"},
                                      {112, "       Z   Left trigger"},
                                      {130, "       L   LB"},
                                      {148, "       R   RB"},
                                      {178, "A edit. B cancel"},
                                      {196, "Page 1 of 3"}}));
    for (int i = 0; i < 16; ++i) menu.update(C::down, 0, Family::playstation, no_port_save);
    // Cell 16 is on page 16 / 6 + 1 = 3, which starts at cell 12, so Save is its fifth row at 58 +
    // 4 * 18 = 130.
    EXPECT_EQ(plain_remap(menu.lines(Family::playstation)),
              (std::vector<RemapLine>{{20, "Remap Gamepad P2"},
                                      {36, "Family Auto PlayStation"},
                                      {58, "       D left   D pad left"},
                                      {76, "       D right   D pad right"},
                                      {94, "       Change family"},
                                      {112, "       Restore defaults"},
                                      {130, "SELECT Save"},
                                      {148, "       Cancel"},
                                      {178, "Cross edit. Circle cancel"},
                                      {196, "Page 3 of 3"}}));
}

TEST(RemapMenuLines, HintPrecedenceAndDisplayFamily) {
    GameControlsMenu menu;
    PortPreferences prefs = defaults();
    prefs.manual_family = Family::playstation;
    ASSERT_TRUE(menu.open(0, prefs));
    // A manual family names the buttons whatever the pad; no second word.
    auto lines = plain_remap(menu.lines(Family::xbox));
    EXPECT_EQ(lines[1].text, "Family PlayStation");
    EXPECT_EQ(lines[2].text, "SELECT N64 A   Cross");
    EXPECT_EQ(lines[8].text, "Cross edit. Circle cancel");
    // The keyboard drove the last turn.
    menu.update(C::none, 0, static_cast<Family>(4), no_port_save);
    // The device behind the last turn picks the keys in this hint, even over a manual family, and
    // the family passed to lines does not change that.
    EXPECT_EQ(plain_remap(menu.lines(Family::xbox))[8].text, "Z edit. X cancel");
    EXPECT_EQ(plain_remap(menu.lines(static_cast<Family>(4)))[8].text, "Z edit. X cancel");
    // Capturing wins over everything; the bottom line changes too.
    menu.update(C::select, 1, Family::xbox, no_port_save);
    lines = plain_remap(menu.lines(Family::xbox));
    // Button 0 was held when select started the capture, so the hint asks for a release first; the
    // empty turn below changes it to the press hint.
    EXPECT_EQ(lines[8].text, "Release all buttons");
    EXPECT_EQ(lines[9].text, "Escape cancels capture");
    menu.update(C::none, 0, Family::xbox, no_port_save);
    EXPECT_EQ(plain_remap(menu.lines(Family::xbox))[8].text, "Press one physical button");
    // Auto with a keyboard turn: the last pad family names the buttons.
    GameControlsMenu auto_menu;
    ASSERT_TRUE(auto_menu.open(0, defaults()));
    auto_menu.update(C::none, 0, Family::nintendo_switch, no_port_save);
    auto_menu.update(C::none, 0, static_cast<Family>(4), no_port_save);
    lines = plain_remap(auto_menu.lines(static_cast<Family>(4)));
    // A keyboard turn does not replace the remembered pad family, so Nintendo from the turn before
    // still names the buttons: button 0 reads B and button 6 reads Plus.
    EXPECT_EQ(lines[1].text, "Family Auto Nintendo");
    EXPECT_EQ(lines[2].text, "SELECT N64 A   B");
    EXPECT_EQ(lines[4].text, "       Start   Plus");
}

TEST(RemapMenuView, ButtonMappingView) {
    GameControlsMenu menu;
    ASSERT_TRUE(menu.open(0, defaults()));
    // Cell 14 lies on the third page, which starts at 12, so the selected row below is 14 - 12 =
    // 2.
    for (int i = 0; i < 14; ++i) menu.update(C::down, 0, Family::xbox, no_port_save);
    const kesvara::PalOptionsSkinView view = menu.view(Family::xbox);
    EXPECT_EQ(view.title, "Button mapping");
    ASSERT_EQ(view.rows.size(), 6u);
    EXPECT_EQ(view.rows[0], (kesvara::PalOptionsSkinRow{"D left", "D pad left"}));
    // The view splits a row into name and value, and it names this cell differently from the text
    // lines, which say Change family.
    EXPECT_EQ(view.rows[2], (kesvara::PalOptionsSkinRow{"Controller type", "Auto Xbox"}));
    EXPECT_EQ(view.rows[3], (kesvara::PalOptionsSkinRow{"Restore defaults", ""}));
    EXPECT_EQ(view.selected, 2u);
    EXPECT_EQ(view.hints, (std::vector<std::string>{"Family Auto Xbox", "A edit. B cancel", "Page 3 of 3"}));
}

}  // namespace
