// The test controller's script: its parser, the player's order and waits
// against a recording pad, and the SDL virtual pad it drives (no window).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/controller_script.hpp"
#include "support/virtual_pad.hpp"

namespace {

using test_support::ParsedScript;
using test_support::ScriptPlayer;
using test_support::ScriptStep;
using Kind = ScriptStep::Kind;

// The script mixes a tab, extra spaces, a CRLF ending and a last line without a newline, and each
// step's text must come back as words joined by single spaces: "press\tstart\r\n" becomes "press
// start".
TEST(ControllerScriptParse, EveryStepKind) {
    const ParsedScript script = test_support::parse_controller_script(
        "# comment\n"
        "\n"
        "press\tstart\r\n"
        "  release   a  \n"
        "tap paddle4\n"
        "axis leftx -32768\n"
        "axis righttrigger 32767\n"
        "wait pc-menu-open\n"
        "wait seen dpup\n"
        "wait released guide\n"
        "quit");
    // An empty error means the whole script was accepted.
    ASSERT_EQ(script.error, "");
    struct Expected {
        Kind kind;
        int control;
        int value;
        std::string condition;
        std::string text;
        int line;
    };
    // The control is a button number or an axis number depending on the kind: 5 is the guide
    // button in a wait and the right trigger in an axis step. Fields that a kind does not use stay
    // 0 or empty.
    const std::vector<Expected> expected = {
        {Kind::press, 6, 0, "", "press start", 3},
        {Kind::release, 0, 0, "", "release a", 4},
        {Kind::tap, 19, 0, "", "tap paddle4", 5},
        {Kind::axis, 0, -32768, "", "axis leftx -32768", 6},
        {Kind::axis, 5, 32767, "", "axis righttrigger 32767", 7},
        {Kind::wait, 0, 0, "pc-menu-open", "wait pc-menu-open", 8},
        {Kind::wait_seen, 11, 0, "", "wait seen dpup", 9},
        {Kind::wait_released, 5, 0, "", "wait released guide", 10},
        {Kind::quit, 0, 0, "", "quit", 11},
    };
    // Fatal on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(script.steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        const ScriptStep& step = script.steps[i];
        EXPECT_EQ(step.kind, expected[i].kind);
        EXPECT_EQ(step.control, expected[i].control);
        EXPECT_EQ(step.value, expected[i].value);
        EXPECT_EQ(step.condition, expected[i].condition);
        EXPECT_EQ(step.text, expected[i].text);
        EXPECT_EQ(step.line, expected[i].line);
    }
}

TEST(ControllerScriptParse, ErrorsNameTheLineAndTheFault) {
    // Names are case-sensitive, and the accepted range depends on the axis: sticks take -32768 to
    // 32767 but triggers start at 0, so -1 is refused for lefttrigger. A value must be digits with
    // at most a minus sign, so "+5" and "12x" fail too.
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"press start\njump", "line 2: unknown step \"jump\""},
        {"press", "line 1: \"press\" takes one button"},
        {"tap a b", "line 1: \"tap\" takes one button"},
        {"release strt", "line 1: unknown button \"strt\""},
        {"press touchpad", "line 1: unknown button \"touchpad\""},
        {"press START", "line 1: unknown button \"START\""},
        {"axis leftx", "line 1: \"axis\" takes an axis and a value"},
        {"axis leftz 0", "line 1: unknown axis \"leftz\""},
        {"axis leftx 32768", "line 1: axis value \"32768\" is not a whole number from -32768 to 32767"},
        {"axis lefty -32769", "line 1: axis value \"-32769\" is not a whole number from -32768 to 32767"},
        {"axis lefttrigger -1", "line 1: axis value \"-1\" is not a whole number from 0 to 32767"},
        {"axis rightx 12x", "line 1: axis value \"12x\" is not a whole number from -32768 to 32767"},
        {"axis rightx +5", "line 1: axis value \"+5\" is not a whole number from -32768 to 32767"},
        {"wait", "line 1: \"wait\" takes one condition"},
        {"wait game said", "line 1: \"wait\" takes one condition"},
        {"wait seen", "line 1: \"wait seen\" takes one button"},
        {"wait released a b", "line 1: \"wait released\" takes one button"},
        {"wait seen nothing", "line 1: unknown button \"nothing\""},
        {"\n\n# fine\nquit now", "line 4: \"quit\" takes nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ParsedScript script = test_support::parse_controller_script(c.script);
        EXPECT_EQ(script.error, c.error);
        EXPECT_TRUE(script.steps.empty());
    }
}

// Records what the player does; the test plays the platform's sample and the
// game's reads.
class RecordingPad final : public test_support::ScriptPad {
public:
    // Only records the call and leaves the sample alone, so a press is not shown until the test
    // puts the button into the sample.
    void set_button(int button, bool down) override {
        actions.push_back((down ? "down " : "up ") + std::to_string(button));
    }
    void set_axis(int axis, int value) override {
        actions.push_back("axis " + std::to_string(axis) + " " + std::to_string(value));
    }
    bool shows(int button) override { return sample.contains(button); }
    // Moves only when the test changes the count, which lets a test hold back the game's read for
    // as many turns as it needs.
    std::uint64_t reads() override { return read_count; }
    void quit() override { actions.push_back("quit"); }

    std::vector<std::string> actions;
    std::set<int> sample;
    std::uint64_t read_count = 0;
};

// The log the player writes, read back.
class Log {
public:
    // A temporary file without a lasting name: closing it in the destructor also removes it.
    Log() : file_(std::tmpfile()) {}
    ~Log() { std::fclose(file_); }
    std::FILE* file() { return file_; }
    std::string text() {
        // A stream that was written to must be flushed or repositioned before it is read. Reading
        // to the end then leaves the position there, so the player can go on writing after a call.
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        // Kept as an int so that a byte of 0xFF stays distinct from EOF.
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) all += static_cast<char>(c);
        return all;
    }

private:
    std::FILE* file_;
};

TEST(ControllerScriptPlayer, StepsRunInOrderAndAWaitHoldsUntilItsConditionHolds) {
    bool menu_open = false;
    int asked = 0;
    ScriptPlayer player;
    // Added before the load, which refuses a wait for a name it does not know. The captures are
    // references, so the test can open the menu later and count the questions.
    player.add_condition("pc-menu-open", [&] {
        ++asked;
        return menu_open;
    });
    ASSERT_EQ(player.load("press a\naxis lefttrigger 20000\nwait pc-menu-open\nrelease a\nquit\n"), "");
    RecordingPad pad;
    Log log;

    // The first call runs both steps and stops at the wait; the second only asks the condition
    // again, which makes two questions and no new action.
    player.advance(pad, log.file());
    player.advance(pad, log.file());
    EXPECT_EQ(pad.actions, (std::vector<std::string>{"down 0", "axis 4 20000"}));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(player.finished());

    // Once the wait holds, the same call goes on through the release and the quit.
    menu_open = true;
    player.advance(pad, log.file());
    EXPECT_EQ(pad.actions, (std::vector<std::string>{"down 0", "axis 4 20000", "up 0", "quit"}));
    EXPECT_TRUE(player.finished());
    // A step is logged once, with its line in the script, however often its wait is asked: the
    // wait was asked three times here but has one line.
    EXPECT_EQ(log.text(),
              "[Script] 1 press a\n[Script] 2 axis lefttrigger 20000\n[Script] 3 wait pc-menu-open\n"
              "[Script] 4 release a\n[Script] 5 quit\n[Script] done\n");

    player.advance(pad, log.file());  // nothing after the end
    EXPECT_EQ(pad.actions.size(), 4u);
    EXPECT_EQ(asked, 3);
}

// A tap goes through four stages: press, shown and then read, release, shown released and then
// read. With the count at 8 when the press is shown, 9 releases the button; with 9 when the
// release is shown, 10 ends the tap.
TEST(ControllerScriptPlayer, TapWaitsForTheSampleAndAGameReadBothWays) {
    ScriptPlayer player;
    ASSERT_EQ(player.load("tap start\nwait released start\npress b"), "");
    RecordingPad pad;
    pad.read_count = 7;
    Log log;
    const auto turn = [&] { player.advance(pad, log.file()); };

    turn();  // pressed; the sample does not show it yet
    turn();
    pad.read_count = 8;  // a read before the sample shows it does not count
    turn();
    EXPECT_EQ(pad.actions, (std::vector<std::string>{"down 6"}));

    pad.sample = {6};
    turn();  // shown: now a game read must follow
    // The count is still 8, as it was when the sample first showed the button, so the tap keeps
    // holding.
    turn();
    EXPECT_EQ(pad.actions, (std::vector<std::string>{"down 6"}));

    pad.read_count = 9;
    turn();  // read: released, the sample still shows it down
    turn();
    EXPECT_EQ(pad.actions, (std::vector<std::string>{"down 6", "up 6"}));

    pad.sample.clear();
    turn();  // shown released: a game read must follow again
    turn();
    EXPECT_EQ(pad.actions, (std::vector<std::string>{"down 6", "up 6"}));

    pad.read_count = 10;
    turn();  // the tap is over, and the following wait holds at once
    EXPECT_EQ(pad.actions, (std::vector<std::string>{"down 6", "up 6", "down 1"}));
    EXPECT_EQ(log.text(),
              "[Script] 1 tap start\n[Script] 2 wait released start\n[Script] 3 press b\n[Script] done\n");
}

// Unlike a tap, this wait needs no game read: the count stays 0 throughout.
TEST(ControllerScriptPlayer, SeenWaitsForTheSample) {
    ScriptPlayer player;
    ASSERT_EQ(player.load("press y\nwait seen y\nquit"), "");
    RecordingPad pad;
    Log log;
    player.advance(pad, log.file());
    pad.sample = {2};  // another button
    player.advance(pad, log.file());
    EXPECT_EQ(pad.actions, (std::vector<std::string>{"down 3"}));
    pad.sample = {3};
    player.advance(pad, log.file());
    EXPECT_EQ(pad.actions, (std::vector<std::string>{"down 3", "quit"}));
}

// A load that fails also drops the script loaded before it.
TEST(ControllerScriptPlayer, UnknownConditionOrBadScriptLeavesNothingToPlay) {
    ScriptPlayer player;
    player.add_condition("known", [] { return true; });
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"wait known\n# the game\nwait game-said-it\n", "line 3: unknown condition \"game-said-it\""},
        {"press a\nwiat known", "line 2: unknown step \"wiat\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Gives the player a good script first; if the failed load kept it, the advance below
        // would press a button.
        ASSERT_EQ(player.load("press x"), "");
        EXPECT_EQ(player.load(c.script), c.error);
        EXPECT_FALSE(player.loaded());
        RecordingPad pad;
        Log log;
        player.advance(pad, log.file());
        EXPECT_TRUE(pad.actions.empty());
        // Not even the closing "done" line is written.
        EXPECT_EQ(log.text(), "");
    }
}

class VirtualPadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has SDL report buttons by position and not by printed label, which could swap A with B
        // and X with Y on some pads.
        SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
        // A failure here skips the test's body, but TearDown still runs.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); }

    // The game controller SDL opens for the pad.
    static SDL_GameController* open(const test_support::VirtualPad& pad) {
        // Looks the pad up by instance id, because the machine may have other joysticks and a
        // device index shifts as they come and go. The caller must close the controller it gets.
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (SDL_JoystickGetDeviceInstanceID(index) == pad.instance()) {
                EXPECT_EQ(SDL_IsGameController(index), SDL_TRUE);
                return SDL_GameControllerOpen(index);
            }
        }
        // Not an ASSERT, which cannot be used in a function that returns a value.
        ADD_FAILURE() << "the pad is not listed";
        return nullptr;
    }
};

TEST_F(VirtualPadTest, EveryButtonAndAxisReachesTheGameControllerAlone) {
    // Joysticks already attached are counted, so the test compares with this number and not with
    // zero.
    const int before = SDL_NumJoysticks();
    {
        // Lives in an inner block so that its destructor has run before the last count.
        test_support::VirtualPad pad;
        EXPECT_EQ(SDL_NumJoysticks(), before + 1);
        SDL_GameController* controller = open(pad);
        ASSERT_NE(controller, nullptr);
        // The getters return the state of the last update, so one is needed before each round of
        // reads.
        SDL_GameControllerUpdate();
        for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis) {
            EXPECT_EQ(SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis)), 0) << axis;
        }

        for (int button = 0; button < test_support::script_button_count; ++button) {
            pad.set_button(button, true);
            SDL_GameControllerUpdate();
            // Reads all of SDL's buttons, so a press that lands on a second button, or a previous
            // one that stayed down, is caught.
            for (int other = 0; other < SDL_CONTROLLER_BUTTON_MAX; ++other) {
                EXPECT_EQ(SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(other)),
                          other == button ? 1 : 0)
                    << "pressed " << button << ", read " << other;
            }
            pad.set_button(button, false);
        }

        // Covers both ends of the range, values between them, and a trigger moved twice, from
        // 32767 to 16384.
        const struct {
            int axis;
            int value;
        } moves[] = {{0, -32768}, {1, 32767}, {2, -1200}, {3, 9000}, {4, 32767}, {4, 16384}, {5, 1}, {5, 0}};
        for (const auto& move : moves) {
            pad.set_axis(move.axis, move.value);
            SDL_GameControllerUpdate();
            const int read = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(move.axis));
            // Axes 4 and 5 are the triggers, which may be off by one: 16384 may read as 16383.
            // Sticks must match exactly.
            EXPECT_NEAR(read, move.value, move.axis >= 4 ? 1 : 0) << move.axis;
            for (int other = 0; other < SDL_CONTROLLER_AXIS_MAX; ++other) {
                if (other != move.axis) {
                    EXPECT_EQ(SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(other)), 0);
                }
            }
            // Back to rest before the next move; otherwise axis 0 would still read -32768 while
            // axis 1 is tested and fail the check of the others.
            pad.set_axis(move.axis, 0);
        }
        // Closed while the pad still exists, before the block ends.
        SDL_GameControllerClose(controller);
    }
    EXPECT_EQ(SDL_NumJoysticks(), before);
}

}  // namespace
