/*
 * Drives the PC Settings menu through its pages and checks its state, sounds, callbacks and drawn
 * text. open puts one draft into both a saved and an edited version; command then moves, edits or
 * changes page, with a save and a remap callback supplied on each call. Edits stay in the edited
 * draft until a save succeeds, and closing throws the rest away. Sounds wait in a queue under
 * sequence numbers until the caller acknowledges them. The tables for the pages go through run,
 * which compares snapshots taken before and after a single command.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "kesvara/game_settings_menu.hpp"

namespace {

using kesvara::ControlsMenuCommand;
using kesvara::GameSettingsDraft;
using kesvara::GameSettingsMenu;
using kesvara::PalMenuSound;
using kesvara::SettingsPage;
using kesvara::SettingsStatus;
using C = ControlsMenuCommand;
using S = PalMenuSound;
using Family = kesvara::platform::Family;

// Empty callbacks for commands that should reach neither. A save or remap attempt with one of
// these queues the failure sound, which the sound comparisons would reveal.
const GameSettingsMenu::Save no_save;
const GameSettingsMenu::OpenRemap no_remap;

// Empties the queue from the oldest sound on. Acknowledging with the event's own sequence is what
// removes it; with another number the same event would stay pending and the loop would not end.
std::vector<S> drain(GameSettingsMenu& menu) {
    std::vector<S> out;
    while (const auto event = menu.pending_sound()) {
        out.push_back(event->sound);
        menu.acknowledge_sound(event->sequence);
    }
    return out;
}

// A menu opened on port 1, driven through `setup`, with its sounds drained.
struct Opened {
    GameSettingsMenu menu;
    // Opening on port 1 keeps the port of the menu apart from player 0, the first row of Controls.
    // Edits made in setup stay unsaved, and draining drops the confirm sound of open along with
    // the sounds of setup, so later checks start from an empty queue.
    explicit Opened(const std::vector<C>& setup = {}, const GameSettingsDraft& draft = {}) {
        EXPECT_TRUE(menu.open(1, draft));
        for (const C c : setup) menu.command(c, no_save, no_remap);
        drain(menu);
    }
};

// One command given after setup, with the place, sounds and draft change that must follow. Rows
// fill the fields by position, and the last three have defaults: still open, no edit, player 0.
struct Case {
    const char* name;
    std::vector<C> setup;
    C command;
    SettingsPage page;
    std::uint32_t row;
    std::vector<S> sounds;
    bool active = true;
    std::function<void(GameSettingsDraft&)> edit = {};  // the change to the edited draft
    // Zero-based, and kept after leaving a player page, so rows that end on Controls still expect
    // the player they came from.
    std::uint32_t player = 0;
};

void run(const Case& c) {
    SCOPED_TRACE(c.name);
    Opened o(c.setup);
    // Taken after setup, so edit describes the change made by this one command. An empty edit
    // means that the draft must stay the same.
    const auto before = o.menu.snapshot();
    o.menu.command(c.command, no_save, no_remap);
    const auto after = o.menu.snapshot();
    EXPECT_EQ(after.page, c.page);
    EXPECT_EQ(after.row, c.row);
    EXPECT_EQ(after.active, c.active);
    EXPECT_EQ(after.player, c.player);
    EXPECT_EQ(drain(o.menu), c.sounds);
    GameSettingsDraft expected = before.edited_draft;
    if (c.edit) c.edit(expected);
    if (c.active) {
        EXPECT_EQ(after.edited_draft, expected);
    } else {
        EXPECT_EQ(after.edited_draft, after.saved_draft) << "closing discards the edits";
    }
    EXPECT_EQ(after.saved_draft, before.saved_draft);
}

const std::vector<C> graphics = {C::select};
const std::vector<C> controls = {C::down, C::select};
// Counts down from the first row: 0 aspect, 1 resolution, 2 frame rate, 3 screen mode, 4 2D
// filtering, 5 Back.
std::vector<C> graphics_row(int row) {
    std::vector<C> out = graphics;
    for (int i = 0; i < row; ++i) out.push_back(C::down);
    return out;
}
// player_page(2, 1) gives down and select to enter Controls, two downs and select for Player 3,
// then one down to the vibration row.
std::vector<C> player_page(int player, int row = 0) {
    std::vector<C> out = controls;
    for (int i = 0; i < player; ++i) out.push_back(C::down);
    out.push_back(C::select);
    for (int i = 0; i < row; ++i) out.push_back(C::down);
    return out;
}

TEST(SettingsMenuMainPage, Commands) {
    const auto none = [](GameSettingsDraft&) {};
    // The main page has four rows: Graphics, Controls, Save options and Cancel, so up from 0 gives
    // 3. Cancel and back both close the menu, but Cancel queues confirm and back queues its own
    // sound. Commands that do nothing must also stay silent.
    const Case cases[] = {
        {"up from the first row selects Cancel", {}, C::up, SettingsPage::main, 3, {S::move}},
        {"down from Cancel wraps", {C::up}, C::down, SettingsPage::main, 0, {S::move}},
        {"Graphics", {}, C::select, SettingsPage::graphics, 0, {S::confirm}},
        {"Controls", {C::down}, C::select, SettingsPage::controls, 0, {S::confirm}},
        {"Cancel closes", {C::up}, C::select, SettingsPage::main, 3, {S::confirm}, false},
        {"back closes", {}, C::back, SettingsPage::main, 0, {S::back}, false},
        {"left does nothing", {}, C::left, SettingsPage::main, 0, {}, true, none},
        {"right does nothing", {}, C::right, SettingsPage::main, 0, {}, true, none},
        {"apply does nothing here", {}, C::apply, SettingsPage::main, 0, {}, true, none},
        {"reset does nothing", {}, C::reset, SettingsPage::main, 0, {}, true, none},
        {"none does nothing", {}, C::none, SettingsPage::main, 0, {}, true, none},
        {"unknown values do nothing", {}, static_cast<C>(99), SettingsPage::main, 0, {}, true, none},
    };
    for (const Case& c : cases) run(c);
}

TEST(SettingsMenuGraphicsPage, Commands) {
    using D = GameSettingsDraft;
    // Values wrap in both directions. Resolution runs from 0 to 6 and starts at 1, so one left
    // gives 0, Original, and the next gives 6, while select takes it from 1 to 2. Frame rate runs
    // from 0 to 2 and also starts at 1. The Back row has nothing to step, so left and right are
    // silent there, while select returns to the main page with the back sound.
    const Case cases[] = {
        {"down from Back wraps", graphics_row(5), C::down, SettingsPage::graphics, 0, {S::move}},
        {"up from the first row selects Back", graphics, C::up, SettingsPage::graphics, 5, {S::move}},
        {"left on 16:9 gives 4:3", graphics, C::left, SettingsPage::graphics, 0, {S::move}, true,
         [](D& d) { d.graphics.aspect_ratio = 0; }},
        {"right on 4:3 gives 16:9 again", {C::select, C::right}, C::right, SettingsPage::graphics, 0, {S::move}, true,
         [](D& d) { d.graphics.aspect_ratio = 0; d.graphics.aspect_ratio = 1; }},
        {"left on Original resolution gives 2160p", {C::select, C::down, C::left}, C::left, SettingsPage::graphics,
         1, {S::move}, true, [](D& d) { d.graphics.resolution = 6; }},
        {"right on 2160p gives Original", {C::select, C::down, C::left, C::left}, C::right,
         SettingsPage::graphics, 1, {S::move}, true, [](D& d) { d.graphics.resolution = 0; }},
        {"select steps forward", graphics_row(1), C::select, SettingsPage::graphics, 1, {S::move}, true,
         [](D& d) { d.graphics.resolution = 2; }},
        {"left on frame-rate Original gives 120", {C::select, C::down, C::down, C::left}, C::left,
         SettingsPage::graphics, 2, {S::move}, true, [](D& d) { d.graphics.refresh_rate = 2; }},
        {"left toggles the screen mode", graphics_row(3), C::left, SettingsPage::graphics, 3, {S::move}, true,
         [](D& d) { d.graphics.fullscreen = true; }},
        {"right toggles 2D filtering", graphics_row(4), C::right, SettingsPage::graphics, 4, {S::move}, true,
         [](D& d) { d.graphics.filter_2d = 1; }},
        {"Back row goes to the main page with back", graphics_row(5), C::select, SettingsPage::main, 0, {S::back}},
        {"left on Back does nothing", graphics_row(5), C::left, SettingsPage::graphics, 5, {}},
        {"right on Back does nothing", graphics_row(5), C::right, SettingsPage::graphics, 5, {}},
        {"back keeps the edits", {C::select, C::right}, C::back, SettingsPage::main, 0, {S::back}, true,
         [](D& d) { d.graphics.aspect_ratio = 0; }},
        {"reset does nothing", graphics, C::reset, SettingsPage::graphics, 0, {}},
    };
    for (const Case& c : cases) run(c);
}

TEST(SettingsMenuControlsAndPlayerPages, Commands) {
    using D = GameSettingsDraft;
    // Leaving a page lands on the row that led to it: Controls returns to main row 1, and Player 3
    // returns to Controls row 2. The Back rows here queue confirm, unlike the one on Graphics,
    // while the back command queues the back sound. Controller type runs through automatic, Xbox,
    // PlayStation and Nintendo, so left from automatic wraps to Nintendo.
    const Case cases[] = {
        {"Player 3", {C::down, C::select, C::down, C::down}, C::select, SettingsPage::player, 0, {S::confirm}, true,
         {}, 2},
        {"Back row returns to Controls with confirm", {C::down, C::select, C::up}, C::select, SettingsPage::main, 1,
         {S::confirm}},
        {"back returns to Controls", controls, C::back, SettingsPage::main, 1, {S::back}},
        {"up from Player 1 selects Back", controls, C::up, SettingsPage::controls, 4, {S::move}},
        {"left on Auto gives Nintendo", player_page(2), C::left, SettingsPage::player, 0, {S::move}, true,
         [](D& d) { d.family[2] = Family::nintendo_switch; }, 2},
        {"select steps the type forward", player_page(1), C::select, SettingsPage::player, 0, {S::move}, true,
         [](D& d) { d.family[1] = Family::xbox; }, 1},
        {"left toggles vibration", player_page(3, 1), C::left, SettingsPage::player, 1, {S::move}, true,
         [](D& d) { d.vibration[3] = false; }, 3},
        {"select toggles vibration", player_page(0, 1), C::select, SettingsPage::player, 1, {S::move}, true,
         [](D& d) { d.vibration[0] = false; }, 0},
        {"Back row returns to the player's row with confirm", player_page(2, 2), C::select, SettingsPage::controls,
         2, {S::confirm}, true, {}, 2},
        {"back returns to the player's row", player_page(3), C::back, SettingsPage::controls, 3, {S::back}, true, {},
         3},
        {"left on Back does nothing", player_page(1, 2), C::left, SettingsPage::player, 2, {}, true, {}, 1},
        {"down from Back wraps", player_page(1, 2), C::down, SettingsPage::player, 0, {S::move}, true, {}, 1},
    };
    for (const Case& c : cases) run(c);
}

TEST(SettingsMenuOpen, RefusesEachInvalidFieldAndOpensOnTheMainPage) {
    using D = GameSettingsDraft;
    // Each value is one past the highest of its field: two aspect ratios, seven resolutions, three
    // frame rates, two filters and four families. The bad family sits on port 3, so the check has
    // to reach the last port.
    const std::function<void(D&)> invalid[] = {
        [](D& d) { d.graphics.aspect_ratio = 2; }, [](D& d) { d.graphics.resolution = 7; },
        [](D& d) { d.graphics.refresh_rate = 3; }, [](D& d) { d.graphics.filter_2d = 2; },
        [](D& d) { d.family[3] = static_cast<Family>(4); },
    };
    for (const auto& make : invalid) {
        GameSettingsMenu menu;
        D draft;
        make(draft);
        EXPECT_FALSE(menu.open(0, draft));
        EXPECT_FALSE(menu.active());
        EXPECT_FALSE(menu.pending_sound().has_value());
    }
    GameSettingsMenu menu;
    EXPECT_FALSE(menu.open(4, {}));
    D draft;
    draft.graphics.fullscreen = true;
    draft.vibration = {false, true, false, true};
    draft.family = {Family::playstation, Family::automatic, Family::xbox, Family::nintendo_switch};
    ASSERT_TRUE(menu.open(3, draft));
    // The draft and port of the refused call must not replace those of the open menu, which the
    // checks below still expect.
    EXPECT_FALSE(menu.open(2, {})) << "already open";
    const auto s = menu.snapshot();
    EXPECT_EQ(s.saved_draft, draft);
    EXPECT_EQ(s.edited_draft, draft);
    EXPECT_EQ(s.port, 3u);
    EXPECT_EQ(menu.port(), 3u);
    EXPECT_EQ(s.page, SettingsPage::main);
    EXPECT_EQ(s.status, SettingsStatus::none);
}

TEST(SettingsMenuSave, OutcomesOfTheCallback) {
    struct SaveCase {
        const char* name;
        GameSettingsMenu::Save save;
        bool saved;
    };
    // An exception counts as a failed save whatever its type, so the thrown int checks that more
    // than std::exception is caught. Of these outcomes, true alone closes the menu.
    const SaveCase cases[] = {
        {"true", [](const GameSettingsDraft&) { return true; }, true},
        {"false", [](const GameSettingsDraft&) { return false; }, false},
        {"a std exception", [](const GameSettingsDraft&) -> bool { throw std::runtime_error("disk"); }, false},
        {"a non-std value", [](const GameSettingsDraft&) -> bool { throw 42; }, false},
        {"empty", GameSettingsMenu::Save{}, false},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Save options on the main page, after changing the aspect ratio.
        Opened o({C::select, C::right, C::back, C::down, C::down});
        GameSettingsDraft seen;
        int calls = 0;
        // The wrapper records the draft before passing it on. Calling the empty Save inside it
        // throws std::bad_function_call, so that case reaches the menu as an exception.
        o.menu.command(C::select,
                       [&](const GameSettingsDraft& d) {
                           ++calls;
                           seen = d;
                           return c.save(d);
                       },
                       no_remap);
        const auto s = o.menu.snapshot();
        if (c.save) {
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(seen.graphics.aspect_ratio, 0u);
        }
        EXPECT_EQ(drain(o.menu), std::vector<S>{c.saved ? S::confirm : S::failure});
        EXPECT_EQ(s.active, !c.saved);
        EXPECT_EQ(s.status, c.saved ? SettingsStatus::saved : SettingsStatus::failed);
        // Aspect ratio started at 1 and was edited to 0. The saved draft takes the 0 on success
        // and keeps 1 otherwise, while the edited draft holds 0 either way, so a failed save loses
        // no edits.
        EXPECT_EQ(s.saved_draft.graphics.aspect_ratio, c.saved ? 0u : 1u);
        EXPECT_EQ(s.edited_draft.graphics.aspect_ratio, 0u);
        EXPECT_EQ(s.page, SettingsPage::main);
        EXPECT_FALSE(s.busy);
        if (!c.saved) {
            o.menu.command(C::down, no_save, no_remap);
            EXPECT_EQ(o.menu.snapshot().status, SettingsStatus::none) << "a move clears the status";
        }
    }
}

TEST(SettingsMenuSave, ApplyStaysOnGraphicsAndCancelKeepsWhatWasSaved) {
    Opened o({C::select, C::right});
    // The shortcut is offered on the Graphics page of an open menu; it is gone on the main page
    // and after closing. Apply saves without closing, unlike Save options.
    EXPECT_TRUE(o.menu.can_apply_shortcut());
    o.menu.command(C::apply, [](const GameSettingsDraft&) { return true; }, no_remap);
    auto s = o.menu.snapshot();
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.page, SettingsPage::graphics);
    EXPECT_EQ(s.status, SettingsStatus::saved);
    EXPECT_EQ(s.saved_draft.graphics.aspect_ratio, 0u);
    // Entering another page leaves the status; Cancel keeps the saved values.
    o.menu.command(C::back, no_save, no_remap);
    EXPECT_FALSE(o.menu.can_apply_shortcut());
    // Back put the selection on main row 0, so one up wraps to Cancel.
    o.menu.command(C::up, no_save, no_remap);
    o.menu.command(C::select, no_save, no_remap);
    s = o.menu.snapshot();
    EXPECT_FALSE(s.active);
    // Closing puts the saved values into the edited draft, and the saved draft already holds the 0
    // that apply stored.
    EXPECT_EQ(s.edited_draft.graphics.aspect_ratio, 0u);
    EXPECT_FALSE(o.menu.can_apply_shortcut());
    // A closed menu ignores commands.
    o.menu.command(C::select, [](const GameSettingsDraft&) -> bool { ADD_FAILURE(); return true; }, no_remap);
}

TEST(SettingsMenuSave, BackDiscardsEverythingSinceTheLastSave) {
    Opened o({C::select, C::down, C::right, C::back});
    o.menu.command(C::back, no_save, no_remap);
    const auto s = o.menu.snapshot();
    EXPECT_FALSE(s.active);
    // Nothing was saved, so the resolution step from 1 to 2 is gone and the whole draft is what
    // open received.
    EXPECT_EQ(s.edited_draft, GameSettingsDraft{});
}

TEST(SettingsMenuSync, FullscreenReachesBothDraftsAndClearsTheStatus) {
    GameSettingsMenu closed;
    closed.sync_fullscreen(true);
    EXPECT_TRUE(closed.snapshot().saved_draft.graphics.fullscreen) << "acts while closed too";
    Opened o({C::select});
    // The failed save sets a status first; without it the check for none below would pass even if
    // the sync cleared nothing.
    o.menu.command(C::apply, [](const GameSettingsDraft&) { return false; }, no_remap);
    o.menu.sync_fullscreen(true);
    const auto s = o.menu.snapshot();
    EXPECT_TRUE(s.saved_draft.graphics.fullscreen);
    EXPECT_TRUE(s.edited_draft.graphics.fullscreen);
    EXPECT_EQ(s.status, SettingsStatus::none);
}

TEST(SettingsMenuSounds, OpenEmptiesTheQueueAndTheSequenceKeepsCounting) {
    GameSettingsMenu menu;
    ASSERT_TRUE(menu.open(0, {}));
    auto first = menu.pending_sound();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (kesvara::SettingsSoundEvent{1, S::confirm}));
    menu.command(C::down, no_save, no_remap);
    menu.command(C::back, no_save, no_remap);  // closes: sequences 2 and 3
    ASSERT_TRUE(menu.open(0, {}));
    // The three unread sounds are gone, but numbering goes on from 3 to 4. A late acknowledgement
    // for an old event therefore cannot match a new one.
    EXPECT_EQ(*menu.pending_sound(), (kesvara::SettingsSoundEvent{4, S::confirm}));
    menu.acknowledge_sound(3);
    EXPECT_EQ(menu.pending_sound()->sequence, 4u) << "not the oldest: nothing removed";
    menu.acknowledge_sound(4);
    EXPECT_FALSE(menu.pending_sound().has_value());
    menu.acknowledge_sound(4);  // empty: nothing
}

TEST(SettingsMenuSounds, The33rdSoundIsDroppedWithoutAdvancingTheSequence) {
    GameSettingsMenu menu;
    ASSERT_TRUE(menu.open(0, {}));  // sequence 1
    // The confirm sound of open and these 31 moves fill the 32 places of the queue.
    for (int i = 0; i < 31; ++i) menu.command(C::down, no_save, no_remap);  // 2 .. 32
    menu.command(C::down, no_save, no_remap);                               // dropped
    // 32 moves over four rows come back to 0; had the last move been dropped with its sound, the
    // row would be 3.
    EXPECT_EQ(menu.snapshot().row, 0u) << "the move itself happened";
    menu.acknowledge_sound(1);
    menu.command(C::down, no_save, no_remap);  // room again: sequence 33
    std::uint64_t last = 0;
    int count = 0;
    while (const auto event = menu.pending_sound()) {
        // Events 2 to 33 must follow each other without a gap. The dropped sound used no number,
        // so the move after the acknowledgement gets 33, and 33 - 2 + 1 = 32 events remain.
        EXPECT_EQ(event->sequence, last == 0 ? 2 : last + 1);
        last = event->sequence;
        ++count;
        menu.acknowledge_sound(event->sequence);
    }
    EXPECT_EQ(count, 32);
    EXPECT_EQ(last, 33u);
}

TEST(SettingsMenuRemapEntrance, ResetOnAPlayerPageOpensTheRemapMenuForThatPort) {
    struct RemapCase {
        const char* name;
        GameSettingsMenu::OpenRemap opener;
        S sound;
    };
    std::vector<std::uint32_t> asked;
    const RemapCase cases[] = {
        {"opened", [&](std::uint32_t p) { asked.push_back(p); return true; }, S::confirm},
        {"refused", [&](std::uint32_t p) { asked.push_back(p); return false; }, S::failure},
        {"throwing", [&](std::uint32_t p) -> bool { asked.push_back(p); throw std::out_of_range("port"); },
         S::failure},
        {"empty", GameSettingsMenu::OpenRemap{}, S::failure},
    };
    for (const RemapCase& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        // Player 3 is port 2, while the menu was opened on port 1, so the check on asked tells the
        // player of the page from the port of the menu. Reset works from the vibration row as
        // well, not just from the row for the controller type.
        Opened o(player_page(2, 1));
        const auto before = o.menu.snapshot();
        o.menu.command(C::reset, no_save, c.opener);
        const auto after = o.menu.snapshot();
        EXPECT_EQ(asked, c.opener ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{});
        EXPECT_EQ(drain(o.menu), std::vector<S>{c.sound});
        EXPECT_TRUE(after.active) << "PC Settings stays open beneath";
        EXPECT_EQ(after.page, before.page);
        EXPECT_EQ(after.row, before.row);
        EXPECT_EQ(after.edited_draft, before.edited_draft);
    }
    // No other page opens it.
    for (const std::vector<C>& setup : {std::vector<C>{}, graphics, controls}) {
        Opened o(setup);
        o.menu.command(C::reset, no_save, [](std::uint32_t) -> bool { ADD_FAILURE(); return true; });
        // Not even a failure sound: reset is ignored on these pages rather than refused.
        EXPECT_TRUE(drain(o.menu).empty());
    }
}

// ------------------------------------------------------------------ screen text

struct Line {
    int y;
    std::string text;
};
// Checks the x, size and style that the lines share as it strips them off, so the expected tables
// can list just height and text.
std::vector<Line> plain(const std::vector<kesvara::EngineTextLine>& lines) {
    std::vector<Line> out;
    for (const auto& l : lines) {
        EXPECT_EQ(l.x, 24);
        EXPECT_EQ(l.size, 12);
        EXPECT_EQ(l.style, 0);
        out.push_back({l.y, l.text});
    }
    return out;
}
// Comparing vectors of Line looks this operator up by argument type, so it has to stay in the
// namespace of Line.
bool operator==(const Line& a, const Line& b) { return a.y == b.y && a.text == b.text; }
void PrintTo(const Line& l, std::ostream* os) { *os << l.y << " '" << l.text << "'"; }

TEST(SettingsMenuLines, EachPageWithAndWithoutStatus) {
    {
        Opened o({C::down, C::down});
        // Rows lie 20 apart from y 60 here. The longer Graphics page uses 18, so its six rows end
        // at 60 + 5 * 18 = 150, above the line at 166.
        EXPECT_EQ(plain(o.menu.lines("Cross", "Circle")),
                  (std::vector<Line>{{20, "PC Settings"},
                                     {38, "Changes apply when saved"},
                                     {60, "       Graphics"},
                                     {80, "       Controls"},
                                     {100, "SELECT Save options"},
                                     {120, "       Cancel"},
                                     {188, "Cross select"},
                                     {206, "Circle back"}}));
        o.menu.command(C::select, [](const GameSettingsDraft&) { return false; }, no_remap);
        const auto lines = plain(o.menu.lines("A", "B"));
        ASSERT_EQ(lines.size(), 9u);
        // The status goes in before the two button hints, so eight lines become nine and it sits
        // at index 6.
        EXPECT_EQ(lines[6], (Line{166, "Save failed. Try again"}));
    }
    {
        // Resolution goes left from 1 to 0, Original, and frame rate goes right from 1 to 2, shown
        // as 120.
        Opened o({C::select, C::down, C::left, C::down, C::right});
        EXPECT_EQ(plain(o.menu.lines("A", "B")),
                  (std::vector<Line>{{20, "Graphics"},
                                     {38, "Changes apply when saved"},
                                     {60, "       Aspect 16 by 9"},
                                     {78, "       Resolution Original"},
                                     {96, "SELECT Framerate limit 120"},
                                     {114, "       Screen Windowed"},
                                     {132, "       Filtering 2D Original"},
                                     {150, "       Back"},
                                     {166, "Left and Right change"},
                                     {188, "A select"},
                                     {206, "B back"}}));
        o.menu.command(C::apply, [](const GameSettingsDraft&) { return true; }, no_remap);
        const auto lines = plain(o.menu.lines("A", "B"));
        // The status shares one slot with the change hint: it replaces the hint while set, and the
        // next move brings the hint back.
        EXPECT_EQ(lines[8], (Line{166, "Options saved"}));
        o.menu.command(C::down, no_save, no_remap);
        o.menu.command(C::right, no_save, no_remap);
        o.menu.command(C::down, no_save, no_remap);
        o.menu.command(C::right, no_save, no_remap);
        const auto changed = plain(o.menu.lines("A", "B"));
        EXPECT_EQ(changed[5].text, "       Screen Fullscreen");
        EXPECT_EQ(changed[6].text, "SELECT Filtering 2D Bilinear");
        EXPECT_EQ(changed[8].text, "Left and Right change");
    }
    {
        Opened o({C::down, C::select, C::down});
        // This page has no values to change, so the line at 166 is left out.
        EXPECT_EQ(plain(o.menu.lines("A", "B")),
                  (std::vector<Line>{{20, "Controls"},
                                     {38, "Changes apply when saved"},
                                     {60, "       Player 1"},
                                     {80, "SELECT Player 2"},
                                     {100, "       Player 3"},
                                     {120, "       Player 4"},
                                     {140, "       Back"},
                                     {188, "A select"},
                                     {206, "B back"}}));
    }
    {
        GameSettingsDraft draft;
        // Index 2 is Player 3 on screen. Values unlike the defaults show that the page reads the
        // fields of this player and not those of the port the menu was opened on.
        draft.family[2] = Family::playstation;
        draft.vibration[2] = false;
        Opened o(player_page(2), draft);
        EXPECT_EQ(plain(o.menu.lines("Cross", "Circle")),
                  (std::vector<Line>{{20, "Player 3"},
                                     {38, "Changes apply when saved"},
                                     {60, "SELECT Controller type PlayStation"},
                                     {80, "       Vibration Off"},
                                     {100, "       Back"},
                                     {166, "Left and Right change"},
                                     {188, "Cross select"},
                                     {206, "Circle back"}}));
        // The view carries the page in parts: name and value apart, the selection as an index
        // instead of a SELECT prefix, and the footer lines as hints. The line about changes
        // applying when saved is not among them.
        const kesvara::PalOptionsSkinView view = o.menu.view("Cross", "Circle");
        EXPECT_EQ(view.title, "Player 3");
        ASSERT_EQ(view.rows.size(), 3u);
        EXPECT_EQ(view.rows[0], (kesvara::PalOptionsSkinRow{"Controller type", "PlayStation"}));
        EXPECT_EQ(view.rows[1], (kesvara::PalOptionsSkinRow{"Vibration", "Off"}));
        EXPECT_EQ(view.rows[2], (kesvara::PalOptionsSkinRow{"Back", ""}));
        EXPECT_EQ(view.selected, 0u);
        EXPECT_EQ(view.hints, (std::vector<std::string>{"Left and Right change", "Cross select", "Circle back"}));
        EXPECT_TRUE(view.shortcuts.empty());
    }
}

// A family stored by Remap Gamepad replaces the port's family in both
// drafts, an unsaved edit of it included; other ports keep theirs.
TEST(SettingsMenuSync, AStoredFamilyReachesBothDraftsOfItsPortOnly) {
    Opened o(player_page(2));
    o.menu.command(C::right, no_save, no_remap);  // an unsaved edit: Xbox
    o.menu.sync_family(2, Family::nintendo_switch);
    o.menu.sync_family(4, Family::playstation);  // no such port
    const auto s = o.menu.snapshot();
    // Starting from a default draft makes the comparison cover the other ports as well, so a
    // change made through port 4 would show too.
    GameSettingsDraft expected;
    expected.family[2] = Family::nintendo_switch;
    EXPECT_EQ(s.saved_draft, expected);
    EXPECT_EQ(s.edited_draft, expected);
    EXPECT_EQ(plain(o.menu.lines("A", "B"))[2].text, "SELECT Controller type Nintendo");
}

TEST(SettingsMenuLines, ClosedOrUndrawableLabelsGiveNoScreen) {
    GameSettingsMenu closed;
    EXPECT_TRUE(closed.lines("A", "B").empty());
    EXPECT_EQ(closed.view("A", "B"), kesvara::PalOptionsSkinView{});
    Opened o;
    EXPECT_EQ(plain(o.menu.lines("+", "-"))[6], (Line{188, "Plus select"}));
    // One label that cannot be drawn empties the whole screen, whichever of the two it is. 33
    // characters are one too many, while 32 still pass.
    for (const std::string& bad : std::vector<std::string>{"A/B", "", "   ", std::string(33, 'a'), "?"}) {
        EXPECT_TRUE(o.menu.lines(bad, "B").empty()) << bad;
        EXPECT_TRUE(o.menu.lines("A", bad).empty()) << bad;
    }
    EXPECT_FALSE(o.menu.lines(std::string(32, 'a'), "B").empty());
    EXPECT_TRUE(o.menu.active()) << "the menu stays open";
}

TEST(ButtonLabel, DrawableForms) {
    struct LabelCase {
        std::string in;
        std::optional<std::string> out;
    };
    // A plus becomes the word Plus and a lone minus the word Minus, while a minus inside other
    // text becomes a blank. Two minuses leave nothing but blanks and are refused. Length counts
    // after the change, with a limit of 32: 31 + 4 = 35 is refused and 28 + 4 = 32 passes. The
    // accented letter is two bytes outside ASCII and makes its label undrawable.
    const LabelCase cases[] = {
        {"+", "Plus"},
        {"-", "Minus"},
        {"D-pad up", "D pad up"},
        {"Left Shift", "Left Shift"},
        {"A/B", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"--", std::nullopt},  // two blanks
        {"L3.", "L3."},
        {"Caf\xc3\xa9", std::nullopt},
        {"?", std::nullopt},
        {std::string(31, 'x') + "+", std::nullopt},  // 35 characters after the rule
        {std::string(28, 'x') + "+", std::string(28, 'x') + "Plus"},
    };
    for (const LabelCase& c : cases) EXPECT_EQ(kesvara::label(c.in), c.out) << c.in;
}

}  // namespace
