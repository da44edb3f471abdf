// The script a test controller plays: pad actions and waits on state the test
// can observe, never on time or frame counts.
//
// One step per line; words are separated by spaces or tabs; blank lines and
// lines whose first word starts with '#' are skipped.
//
//   press <button>        holds a pad button down
//   release <button>      lets it go
//   tap <button>          presses it, waits until port 0's sample shows it down
//                         and the game has read port 0 since, releases it,
//                         waits until the sample shows it up and the game has
//                         read port 0 since
//   axis <axis> <value>   moves an axis: sticks -32768 to 32767, triggers 0 to
//                         32767 (0 is released)
//   wait <condition>      holds the script until the condition is true
//   quit                  ends the program the way closing its window does
//
// Buttons, by their game-controller names: a b x y back guide start leftstick
// rightstick leftshoulder rightshoulder dpup dpdown dpleft dpright misc1
// paddle1 paddle2 paddle3 paddle4. Axes: leftx lefty rightx righty
// lefttrigger righttrigger.
//
// Conditions are the program's own, registered by name (one word), and two
// built-ins about port 0's latest sample: "seen <button>" (the sample shows
// the button down) and "released <button>" (it shows it up); the program's
// conditions cannot be named "seen" or "released".
//
// Each step writes "[Script] <n> <step>" to the log when it starts (n counts
// from 1, the step's words single-spaced) and the script ends with
// "[Script] done".
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

inline constexpr int script_button_count = 20;  // game-controller buttons 0 to 19
inline constexpr int script_axis_count = 6;     // game-controller axes 0 to 5

struct ScriptStep {
    enum class Kind { press, release, tap, axis, wait, wait_seen, wait_released, quit };
    Kind kind = Kind::quit;
    int control = 0;        // game-controller button or axis number
    int value = 0;          // axis value
    std::string condition;  // the program condition of a wait
    std::string text;       // the step's words, single-spaced
    int line = 0;           // 1-based line in the script
};

struct ParsedScript {
    std::vector<ScriptStep> steps;
    std::string error;  // "line <n>: ..." when the script does not parse; steps empty then
};

ParsedScript parse_controller_script(std::string_view text);

// What a script acts on and observes. Called only from ScriptPlayer::advance.
class ScriptPad {
public:
    virtual ~ScriptPad() = default;
    virtual void set_button(int button, bool down) = 0;
    virtual void set_axis(int axis, int value) = 0;  // game-controller scale, as in the script
    // Port 0's latest sample shows the button down.
    virtual bool shows(int button) = 0;
    // How many times the game has read port 0 so far.
    virtual std::uint64_t reads() = 0;
    virtual void quit() = 0;
};

class ScriptPlayer {
public:
    using Condition = std::function<bool()>;

    // A condition the script may wait on; replaces one of the same name.
    void add_condition(const std::string& name, Condition holds);
    // Parses the script and checks that every condition it waits on is known.
    // Returns "" when it is ready to play, else the error ("line <n>: ...")
    // and the player holds no script.
    std::string load(std::string_view text);
    // Plays steps in order until one has to wait or none is left; never
    // blocks. Log lines go to `log`.
    void advance(ScriptPad& pad, std::FILE* log);
    // Every step has run (and "[Script] done" was written).
    bool finished() const { return finished_; }
    bool loaded() const { return loaded_; }

private:
    bool run_current(ScriptPad& pad);  // true when the current step is over

    std::map<std::string, Condition, std::less<>> conditions_;
    std::vector<ScriptStep> steps_;
    std::size_t current_ = 0;
    bool started_ = false;  // the current step has been logged and begun
    int tap_phase_ = 0;
    std::uint64_t reads_when_seen_ = 0;
    bool loaded_ = false;
    bool finished_ = false;
};

}  // namespace test_support
