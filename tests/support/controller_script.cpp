/*
 * Turns script text into steps and plays them on a ScriptPad as a state machine that can be
 * resumed. Loading parses the whole text and checks its conditions before any step is kept, so
 * conditions have to be registered first. Each call to advance then runs steps until one is not
 * over yet, and the caller has to call again to poll it. The position, the logged flag and the tap
 * phase carry an unfinished step from one call to the next.
 */
#include "support/controller_script.hpp"

#include <array>
#include <charconv>
#include <span>

namespace test_support {
namespace {

// The position of a name is the button number handed to the pad, so the order must not change: "a"
// is 0 and "dpup" is 11.
constexpr std::array<std::string_view, script_button_count> button_names = {
    "a",          "b",           "x",            "y",             "back",   "guide",  "start",
    "leftstick",  "rightstick",  "leftshoulder", "rightshoulder", "dpup",   "dpdown", "dpleft",
    "dpright",    "misc1",       "paddle1",      "paddle2",       "paddle3", "paddle4"};
constexpr std::array<std::string_view, script_axis_count> axis_names = {"leftx",  "lefty",       "rightx",
                                                                        "righty", "lefttrigger", "righttrigger"};
// Axes from this index on are triggers, whose values start at 0 instead of -32768.
constexpr int first_trigger = 4;

int find(std::span<const std::string_view> names, std::string_view word) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == word) return static_cast<int>(i);
    }
    return -1;
}

// The words are views into the line and must not outlive the script text; parsed steps keep
// copies. Counting '\r' as a separator lets lines ending in "\r\n" parse like others.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

std::string quoted(std::string_view word) {
    std::string text = "\"";
    text += word;
    text += '"';
    return text;
}

// Fills the step from its words; returns the error text, "" when it parses.
std::string parse_step(const std::vector<std::string_view>& words, ScriptStep& step) {
    // Needs at least one word; the caller skips blank lines before this.
    const std::string_view verb = words[0];
    const std::size_t arguments = words.size() - 1;
    const auto button = [&](std::string_view word) -> std::string {
        step.control = find(button_names, word);
        return step.control < 0 ? "unknown button " + quoted(word) : "";
    };
    if (verb == "press" || verb == "release" || verb == "tap") {
        if (arguments != 1) return quoted(verb) + " takes one button";
        step.kind = verb == "press" ? ScriptStep::Kind::press
                    : verb == "release" ? ScriptStep::Kind::release
                                        : ScriptStep::Kind::tap;
        return button(words[1]);
    }
    if (verb == "axis") {
        if (arguments != 2) return "\"axis\" takes an axis and a value";
        step.kind = ScriptStep::Kind::axis;
        step.control = find(axis_names, words[1]);
        if (step.control < 0) return "unknown axis " + quoted(words[1]);
        const std::string_view number = words[2];
        const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), step.value);
        const int low = step.control >= first_trigger ? 0 : -32768;
        // from_chars stops at the first character that does not fit, so the end check is what
        // refuses "12x"; a number too large for an int shows in the status. For "lefttrigger -5"
        // the number parses, but low is 0 and the value is refused.
        if (status != std::errc{} || end != number.data() + number.size() || step.value < low || step.value > 32767) {
            return "axis value " + quoted(number) + " is not a whole number from " + std::to_string(low) +
                   " to 32767";
        }
        return "";
    }
    if (verb == "wait") {
        // Tested before program conditions, so a bare "wait seen" is reported as lacking its
        // button, not as an unknown condition.
        if (arguments >= 1 && (words[1] == "seen" || words[1] == "released")) {
            if (arguments != 2) return "\"wait " + std::string(words[1]) + "\" takes one button";
            step.kind = words[1] == "seen" ? ScriptStep::Kind::wait_seen : ScriptStep::Kind::wait_released;
            return button(words[2]);
        }
        if (arguments != 1) return "\"wait\" takes one condition";
        step.kind = ScriptStep::Kind::wait;
        // The parser knows no conditions; load checks that the name is registered.
        step.condition = words[1];
        return "";
    }
    if (verb == "quit") {
        if (arguments != 0) return "\"quit\" takes nothing";
        step.kind = ScriptStep::Kind::quit;
        return "";
    }
    return "unknown step " + quoted(verb);
}

}  // namespace

ParsedScript parse_controller_script(std::string_view text) {
    ParsedScript script;
    int line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline leaves the text empty, which ends the loop. Lines are
        // counted before blank ones and comments are skipped, so errors give the line as an editor
        // shows it.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++line_number;
        const std::vector<std::string_view> words = words_of(line);
        if (words.empty() || words[0].front() == '#') continue;
        ScriptStep step;
        step.line = line_number;
        // The first error ends parsing and drops the steps already read, so a caller never gets
        // half a script.
        if (const std::string error = parse_step(words, step); !error.empty()) {
            script.steps.clear();
            script.error = "line " + std::to_string(line_number) + ": " + error;
            return script;
        }
        for (std::string_view word : words) {
            if (!step.text.empty()) step.text += ' ';
            step.text += word;
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

void ScriptPlayer::add_condition(const std::string& name, Condition holds) {
    conditions_.insert_or_assign(name, std::move(holds));
}

std::string ScriptPlayer::load(std::string_view text) {
    // Everything about the previous script is reset before parsing, so a failed load leaves
    // nothing to play. Registered conditions stay.
    steps_.clear();
    current_ = 0;
    started_ = false;
    tap_phase_ = 0;
    loaded_ = false;
    finished_ = false;
    ParsedScript script = parse_controller_script(text);
    if (!script.error.empty()) return script.error;
    for (const ScriptStep& step : script.steps) {
        if (step.kind == ScriptStep::Kind::wait && !conditions_.contains(step.condition)) {
            return "line " + std::to_string(step.line) + ": unknown condition " + quoted(step.condition);
        }
    }
    steps_ = std::move(script.steps);
    loaded_ = true;
    return "";
}

bool ScriptPlayer::run_current(ScriptPad& pad) {
    const ScriptStep& step = steps_[current_];
    switch (step.kind) {
    case ScriptStep::Kind::press:
    case ScriptStep::Kind::release:
        pad.set_button(step.control, step.kind == ScriptStep::Kind::press);
        return true;
    case ScriptStep::Kind::axis:
        pad.set_axis(step.control, step.value);
        return true;
    case ScriptStep::Kind::quit:
        pad.quit();
        return true;
    case ScriptStep::Kind::wait:
        // The lookup cannot miss: load refused unknown names, and conditions are only added or
        // replaced. One replaced after loading is used from the next poll on.
        return conditions_.find(step.condition)->second();
    case ScriptStep::Kind::wait_seen:
        return pad.shows(step.control);
    case ScriptStep::Kind::wait_released:
        return !pad.shows(step.control);
    case ScriptStep::Kind::tap:
        // 0: press; 1: until the sample shows it; 2: until the game has read
        // the port since; 3: until the sample shows it released; 4: until
        // the game has read the port since, so that a game which acts on a
        // newly pressed button sees the next press of it apart.
        if (tap_phase_ == 0) {
            pad.set_button(step.control, true);
            tap_phase_ = 1;
        }
        if (tap_phase_ == 1) {
            if (!pad.shows(step.control)) return false;
            // The count is noted when the press is first seen, so reads before that do not satisfy
            // the next phase. If it is 7 here, the button stays down until reads() gives something
            // other than 7.
            reads_when_seen_ = pad.reads();
            tap_phase_ = 2;
            return false;
        }
        if (tap_phase_ == 2) {
            if (pad.reads() == reads_when_seen_) return false;
            pad.set_button(step.control, false);
            // Falls through to the next phase in the same call, since the sample may already show
            // the button up.
            tap_phase_ = 3;
        }
        if (tap_phase_ == 3) {
            if (pad.shows(step.control)) return false;
            reads_when_seen_ = pad.reads();
            tap_phase_ = 4;
            return false;
        }
        if (pad.reads() == reads_when_seen_) return false;
        // Back to 0, or the next tap would start in phase 4 and never press its button.
        tap_phase_ = 0;
        return true;
    }
    return true;
}

void ScriptPlayer::advance(ScriptPad& pad, std::FILE* log) {
    // A script without steps is still loaded, so the first call logs "done" and finishes.
    if (!loaded_ || finished_) return;
    while (current_ < steps_.size()) {
        // A waiting step is polled over many calls; the flag keeps its log line to one. Flushing
        // at once leaves the current step readable in the log even if the program stops during it.
        if (!started_) {
            std::fprintf(log, "[Script] %zu %s\n", current_ + 1, steps_[current_].text.c_str());
            std::fflush(log);
            started_ = true;
        }
        // The step stays current and marked as started, so the next call resumes it. Steps that
        // finish at once, such as press or axis, run together in one call, and so do steps that
        // follow a quit.
        if (!run_current(pad)) return;
        ++current_;
        started_ = false;
    }
    std::fprintf(log, "[Script] done\n");
    std::fflush(log);
    finished_ = true;
}

}  // namespace test_support
