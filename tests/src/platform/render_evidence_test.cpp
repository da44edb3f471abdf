/*
 * Checks the text of the evidence log line by line: each test sets the KESVARA_RENDER_EVIDENCE
 * variables, constructs a Log, sends it events and reads the file back. Expected lines are
 * compared as whole strings, so a renamed, reordered or differently formatted member fails a test.
 * Time stamps vary from run to run, so split_time cuts them off before the comparison. The
 * environment is shared by the whole process, which is why the fixture clears it before each test
 * and why a test sets its variables before the Log exists. The frames used here carry no GPU
 * target, so no pixels are read back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kesvara/render_evidence.hpp"

namespace kesvara::render_evidence {
namespace {

namespace fs = std::filesystem;

// The complete first line of a log without a read-back request. It has no "time_us" member, so
// split_time returns nothing for it and tests compare it separately.
const std::string start_line =
    R"({"event":"start","schema":1,"gpu_readback_requested":false,"physical_refresh_proven":false,)"
    R"("capture_limit":240,"capture_affects_performance":true})";

// Returns the lines without their newlines; a file that can't be opened gives an empty vector.
// Tests call it while the Log is still alive, so they also rely on each line reaching the file as
// soon as its event is logged.
std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The event body after its "time_us" member, and the time.
struct Event {
    std::uint64_t time_us;
    std::string rest;
};
// Splits {"time_us":1234,"event":"present"} into the number 1234 and the rest ,"event":"present"},
// which keeps its leading comma. That is why the expected event strings in the tests start with a
// comma.
std::optional<Event> split_time(const std::string& line) {
    const std::string prefix = "{\"time_us\":";
    if (line.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    std::size_t end = prefix.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
        ++end;
    }
    // Without a digit there is no time, and std::stoull would throw on the empty text instead of
    // letting the test report the line.
    if (end == prefix.size()) {
        return std::nullopt;
    }
    return Event{std::stoull(line.substr(prefix.size(), end - prefix.size())), line.substr(end)};
}

// Gives each test an empty folder and an environment without the evidence variables. The log file
// itself is not created here, so a test can tell whether the Log made it.
class RenderEvidence : public ::testing::Test {
protected:
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share this path, so each relies on the previous TearDown having removed the folder.
    fs::path folder = fs::temp_directory_path() / ("kesvara_evidence_" + std::to_string(getpid()));
    fs::path file = folder / "evidence.jsonl";

    void SetUp() override {
        fs::create_directories(folder);
        // Values left by an earlier test or inherited from the calling shell would otherwise
        // change what a Log does.
        for (const char* name : {"KESVARA_RENDER_EVIDENCE", "KESVARA_RENDER_EVIDENCE_GPU", "KESVARA_RENDER_EVIDENCE_ROI",
                                 "KESVARA_RENDER_EVIDENCE_GPU_GATE"}) {
            unsetenv(name);
        }
    }
    void TearDown() override { fs::remove_all(folder); }
};

TEST_F(RenderEvidence, ReadBackIsRequestedOnlyByExactlyOne) {
    const std::string requested = R"("gpu_readback_requested":true)";
    const struct {
        const char* value;  // null: unset
        bool requested;
    } cases[] = {{"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        setenv("KESVARA_RENDER_EVIDENCE", file.c_str(), 1);
        if (c.value != nullptr) {
            setenv("KESVARA_RENDER_EVIDENCE_GPU", c.value, 1);
        } else {
            unsetenv("KESVARA_RENDER_EVIDENCE_GPU");
        }
        // A new Log for each case starts the same file afresh, so exactly one line is expected
        // every time and not one more per case.
        Log log;
        EXPECT_TRUE(log.enabled());
        EXPECT_EQ(log.readback_requested(), c.requested) << (c.value ? c.value : "unset");
        std::string expected = start_line;
        if (c.requested) {
            // Only this member may differ from the usual start line; the rest must stay the same
            // when a read-back is requested.
            expected.replace(expected.find(R"("gpu_readback_requested":false)"),
                             std::string(R"("gpu_readback_requested":false)").size(), requested);
        }
        EXPECT_EQ(lines_of(file), std::vector<std::string>{expected}) << (c.value ? c.value : "unset");
    }
}

TEST_F(RenderEvidence, NoPathNoLog) {
    // The null case has to come first: it relies on SetUp having unset the variable, and nothing
    // in the loop unsets it again after the empty value.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value != nullptr) {
            setenv("KESVARA_RENDER_EVIDENCE", value, 1);
        }
        Log log;
        EXPECT_FALSE(log.enabled());
        log.display(60, 1280, 720, 60);  // skipped
        log.display_list(nullptr, {}, false, nullptr);
        log.present(1, 2, 3, 60, 50, true);
        log.frame({});
    }
    // Neither constructing the log nor sending it events may leave a file behind.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(RenderEvidence, AnUnwritablePathGivesNoLogAndNoMessage) {
    // The parent folder doesn't exist, so the file can't be opened, and the last check makes sure
    // the log doesn't create that folder.
    setenv("KESVARA_RENDER_EVIDENCE", (folder / "missing" / "evidence.jsonl").c_str(), 1);
    ::testing::internal::CaptureStderr();
    // Constructed after the capture begins, so a message from the failed opening would be caught
    // as well as one from the later event.
    Log log;
    log.display(60, 1280, 720, 60);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(log.enabled());
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST_F(RenderEvidence, ASecondRunReplacesTheOldFile) {
    // The temporary stream closes at the end of this statement, so the old lines are on disk
    // before the Log opens the file.
    std::ofstream(file) << "old line one\nold line two\n";
    setenv("KESVARA_RENDER_EVIDENCE", file.c_str(), 1);
    {
        Log log;
    }
    EXPECT_EQ(lines_of(file), std::vector<std::string>{start_line});
}

TEST_F(RenderEvidence, EventLinesCarryTheirFieldsInOrder) {
    setenv("KESVARA_RENDER_EVIDENCE", file.c_str(), 1);
    Log log;
    log.display(50, 1920, 1080, 100);
    TransformTaskSnapshot snapshot;
    snapshot.sequence = 77;
    snapshot.epoch = 3;
    snapshot.scene = 12;
    // The five counts all differ, so two swapped members would show in the expected line.
    const TransformBridgeStats stats{5, 4, 3, 2, 1};
    MenuSpriteTaskSnapshot menu;
    menu.commands = {{0x10, 0}, {0x20, 1}, {0x7FFFF8, 2}};
    // Only the low 23 bits of a mark's command address are its command offset.
    const auto ownership = [](std::initializer_list<std::uint32_t> commands) {
        kesvara::MenuRadarOwnership radar;
        for (std::uint32_t command : commands) radar.capture.marks.push_back({command, {}, 1});
        return radar;
    };
    // With the mask 0x7FFFFF, 0xFF800010 becomes 0x10 and 0x00FFFFF8 becomes 0x7FFFF8, both
    // offsets of menu commands above. The three ownerships hold five marks, yet "radar_commands"
    // is expected to be 4, so it isn't a plain count of marks. "radar_captures" is 3 and so
    // includes the ownership without marks.
    menu.radar_ownerships = {ownership({0x10, 0xFF800010u, 0x30}), ownership({0x20, 0x00FFFFF8u}), ownership({})};
    log.display_list(&snapshot, stats, true, &menu);
    // The line keeps all its members, with false and 0, instead of leaving them out.
    log.display_list(nullptr, {}, false, nullptr);  // a task without any snapshot

    const std::vector<std::string> lines = lines_of(file);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], start_line);
    const std::vector<std::string> expected = {
        R"(,"event":"display","detected_hz":50,"width":1920,"height":1080,"requested_hz":100})",
        R"(,"event":"display_list","snapshot":true,"bridge":true,"sequence":77,"scene":12,"epoch":3,)"
        R"("matrix_calls":5,"model_groups":4,"camera_groups":3,"inherited_groups":2,"ignored_groups":1,)"
        R"("menu_snapshot":true,"menu_commands":3,"radar_captures":3,"radar_commands":4})",
        R"(,"event":"display_list","snapshot":false,"bridge":false,"sequence":0,"scene":0,"epoch":0,)"
        R"("matrix_calls":0,"model_groups":0,"camera_groups":0,"inherited_groups":0,"ignored_groups":0,)"
        R"("menu_snapshot":false,"menu_commands":0,"radar_captures":0,"radar_commands":0})",
    };
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::optional<Event> event = split_time(lines[i + 1]);
        ASSERT_TRUE(event) << lines[i + 1];
        EXPECT_EQ(event->rest, expected[i]);
        // Equal times are allowed, since two events can fall within the same microsecond.
        EXPECT_GE(event->time_us, previous);
        previous = event->time_us;
    }
}

// The end of a render line for a frame whose image isn't read back, including the brace that
// closes the object.
const std::string not_captured =
    R"(,"bytes":0,"capture_x":0,"capture_y":0,"capture_width":0,"capture_height":0,"capture_format":0,)"
    R"("capture":"not_requested","pixel_sha256":""})";

TEST_F(RenderEvidence, PresentAndRenderLinesCarryTheirFieldsInOrder) {
    setenv("KESVARA_RENDER_EVIDENCE", file.c_str(), 1);
    Log log;
    log.present(41, 7, 2, 100, 50, true);
    log.present(42, 0, 1, 0, 25, false);
    KesvaraRenderEvidenceFrame frame;
    frame.workload = 9;
    frame.present = 41;
    frame.frame = 1;
    frame.planned = 2;
    frame.weight = 0.75f;
    frame.previous_weight = 0.25f;
    frame.target_hz = 100;
    frame.original_hz = 50;
    frame.matched = true;
    frame.menu_rectangles = 12;
    frame.menu_matches = 11;
    frame.menu_moved = 3;
    frame.menu_fades = 2;
    frame.menu_fractional = 1;
    frame.width = 1280;
    frame.height = 960;
    // The "ordinal" member counts render lines from 0; the two present events before this one
    // don't advance it.
    log.frame(frame);
    frame.weight = 1.0f / 3.0f;  // the shortest text that reads back as the same float
    // A whole number is written without a decimal point, so this appears as 0.
    frame.previous_weight = 0.0f;
    frame.matched = false;
    log.frame(frame);

    const std::vector<std::string> expected = {
        R"(,"event":"present","present":41,"frame":7,"planned":2,"target_hz":100,"original_hz":50,"success":true})",
        R"(,"event":"present","present":42,"frame":0,"planned":1,"target_hz":0,"original_hz":25,"success":false})",
        R"(,"event":"render","ordinal":0,"workload":9,"present":41,"frame":1,"planned":2,"weight":0.75,)"
        R"("previous_weight":0.25,"target_hz":100,"original_hz":50,"matched":true,"menu_rectangles":12,)"
        R"("menu_matches":11,"menu_moved":3,"menu_fades":2,"menu_fractional":1,"width":1280,"height":960)" +
            not_captured,
        R"(,"event":"render","ordinal":1,"workload":9,"present":41,"frame":1,"planned":2,"weight":0.33333334,)"
        R"("previous_weight":0,"target_hz":100,"original_hz":50,"matched":false,"menu_rectangles":12,)"
        R"("menu_matches":11,"menu_moved":3,"menu_fades":2,"menu_fractional":1,"width":1280,"height":960)" +
            not_captured,
    };
    const std::vector<std::string> lines = lines_of(file);
    ASSERT_EQ(lines.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::optional<Event> event = split_time(lines[i + 1]);
        ASSERT_TRUE(event) << lines[i + 1];
        EXPECT_EQ(event->rest, expected[i]);
    }
}

// Whether an image is read back is decided before the target is looked at:
// without the request, at a missing gate or a gate that is not a regular file
// nothing is tried; with it, a frame without a GPU target is unsupported.
TEST_F(RenderEvidence, ReadBackIsTriedOnlyWhenRequestedAndGated) {
    const fs::path gate_file = folder / "gate";
    std::ofstream(gate_file).put('x');
    // An empty gate value acts like an unset one, while a gate that is set but missing or a folder
    // holds the read-back off. The last row shows that an existing gate doesn't make up for a
    // request value other than "1".
    const struct {
        const char* gpu;   // null: unset
        const char* gate;  // null: unset
        const char* capture;
    } cases[] = {
        {nullptr, nullptr, "not_requested"},
        {"1", nullptr, "unsupported_backend_or_target"},
        {"1", "", "unsupported_backend_or_target"},
        {"1", "missing", "not_requested"},
        {"1", ".", "not_requested"},  // the folder itself
        {"1", "gate", "unsupported_backend_or_target"},
        {"true", "gate", "not_requested"},
    };
    for (const auto& c : cases) {
        setenv("KESVARA_RENDER_EVIDENCE", file.c_str(), 1);
        c.gpu != nullptr ? setenv("KESVARA_RENDER_EVIDENCE_GPU", c.gpu, 1) : unsetenv("KESVARA_RENDER_EVIDENCE_GPU");
        if (c.gate != nullptr) {
            // The empty value must stay empty: joined to the folder it would name the folder
            // itself and turn this case into the "." one.
            const std::string gate = c.gate[0] == '\0' ? std::string() : (folder / c.gate).lexically_normal().string();
            setenv("KESVARA_RENDER_EVIDENCE_GPU_GATE", gate.c_str(), 1);
        } else {
            unsetenv("KESVARA_RENDER_EVIDENCE_GPU_GATE");
        }
        Log log;
        KesvaraRenderEvidenceFrame frame;
        frame.width = 64;
        frame.height = 32;
        log.frame(frame);
        const std::vector<std::string> lines = lines_of(file);
        ASSERT_EQ(lines.size(), 2u);
        const std::string expected = std::string("\"capture\":\"") + c.capture + "\"";
        EXPECT_NE(lines[1].find(expected), std::string::npos)
            << (c.gpu ? c.gpu : "unset") << " / " << (c.gate ? c.gate : "unset") << ": " << lines[1];
    }
}

// The log behind the free functions outlives a single call, so the path must be set before the
// first of them runs. No other test in this file calls them; an earlier call would create the log
// while the variable is still unset.
TEST_F(RenderEvidence, TheProcessWideLogIsCreatedOnFirstUse) {
    setenv("KESVARA_RENDER_EVIDENCE", file.c_str(), 1);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(kesvara_render_evidence_enabled());
    display(60, 640, 480, 60);
    kesvara_render_evidence_present(3, 1, 2, 60, 50, true);
    kesvara_render_evidence_frame(nullptr);  // ignored
    // Only "present" is set, so the expected line also pins the defaults of the frame: a weight of
    // 1, with the other numbers 0 and "matched" false.
    KesvaraRenderEvidenceFrame frame;
    frame.present = 3;
    kesvara_render_evidence_frame(&frame);
    const std::vector<std::string> lines = lines_of(file);
    // The start line and three events; the null frame adds no line and uses up no ordinal, so the
    // real frame still gets 0.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], start_line);
    const std::vector<std::string> expected = {
        R"(,"event":"display","detected_hz":60,"width":640,"height":480,"requested_hz":60})",
        R"(,"event":"present","present":3,"frame":1,"planned":2,"target_hz":60,"original_hz":50,"success":true})",
        R"(,"event":"render","ordinal":0,"workload":0,"present":3,"frame":0,"planned":0,"weight":1,)"
        R"("previous_weight":0,"target_hz":0,"original_hz":0,"matched":false,"menu_rectangles":0,"menu_matches":0,)"
        R"("menu_moved":0,"menu_fades":0,"menu_fractional":0,"width":0,"height":0)" +
            not_captured,
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(split_time(lines[i + 1])) << lines[i + 1];
        EXPECT_EQ(split_time(lines[i + 1])->rest, expected[i]);
    }
}

}  // namespace
}  // namespace kesvara::render_evidence
