/*
 * Four threads write a mix of events through one shared Log into a temporary JSON-lines file, and
 * the test then reads the file back. Each line must be one whole object, the line count must match
 * the number of calls, and the ordinals must run upwards without gaps.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kesvara/render_evidence.hpp"

namespace kesvara::render_evidence {
namespace {

TEST(RenderEvidenceThreads, LinesFromSeveralThreadsNeverInterleave) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kesvara_evidence_threads_" + std::to_string(getpid()) + ".jsonl");
    // Set before the Log is constructed, so that its output goes to this file. The process id in
    // the name keeps test programs running at the same time apart.
    setenv("KESVARA_RENDER_EVIDENCE", file.c_str(), 1);
    constexpr int threads = 4;
    constexpr int events = 200;
    {
        // The threads hold the Log by reference, so they are joined before this block ends. The
        // block also destroys the Log before the file is read.
        Log log;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&log, t] {
                TransformTaskSnapshot snapshot;
                snapshot.sequence = static_cast<std::uint64_t>(t);
                KesvaraRenderEvidenceFrame frame;
                frame.workload = static_cast<std::uint64_t>(t);
                for (int i = 0; i < events; ++i) {
                    // 200 rounds give each kind 50 events per thread, so 200 of each over the four
                    // threads.
                    switch (i % 4) {
                        case 0: log.display_list(&snapshot, {}, true, nullptr); break;
                        case 1: log.display(static_cast<std::uint32_t>(t), 1, 1, 1); break;
                        case 2: log.present(static_cast<std::uint64_t>(i), 0, 1, 60, 50, true); break;
                        default: log.frame(frame); break;
                    }
                }
            });
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
    }
    std::ifstream in(file);
    std::vector<std::uint64_t> ordinals;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        if (lines == 0) {
            EXPECT_EQ(line.rfind("{\"event\":\"start\"", 0), 0u);
            continue;
        }
        EXPECT_EQ(line.rfind("{\"time_us\":", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
        // Events are flat objects, so a second opening brace means that two lines ran together.
        EXPECT_EQ(std::count(line.begin(), line.end(), '{'), 1) << line;
        EXPECT_EQ(line.find("\"event\":"), line.rfind("\"event\":")) << line;
        if (const std::size_t at = line.find("\"ordinal\":"); at != std::string::npos) {
            // Skips the ten characters of the quoted key and its colon; stoull stops at the first
            // character that is not a digit.
            ordinals.push_back(std::stoull(line.substr(at + 10)));
        }
    }
    // The start line plus 4 * 200 events: 801 lines.
    EXPECT_EQ(lines, 1 + threads * events);
    // Every render event took its own number, in the order of the lines.
    ASSERT_EQ(ordinals.size(), static_cast<std::size_t>(threads * events / 4));
    for (std::size_t i = 0; i < ordinals.size(); ++i) {
        EXPECT_EQ(ordinals[i], i);
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace kesvara::render_evidence
