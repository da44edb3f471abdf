// The football stage hooks from several guest threads at once: the trace
// table keeps each port's situations and line count whole, and each thread
// keeps its own result and stage depth while the event pump changes the ports'
// samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input_ports_internal.hpp"
#include "kesvara/pal_football_input.hpp"
#include "support/synthetic_football_input.hpp"

namespace {

using kesvara::ControllerScheme;
using Result = kesvara::PalFootballInputResult;
using namespace test_support;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(FootballTraceThreads, EachSituationOnceAndEightLinesAPort) {
    kesvara::football_input_detail::reset_trace_table();
    SyntheticGuestRam ram;
    set_football_match(ram);
    const guest_context ctx = football_context(0);
    // Port 1: the entry and seven situations, traced by every thread in its
    // own order many times; port 2: twenty situations, of which seven fit.
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned round = 0; round < 50; ++round) {
                for (unsigned i = 0; i < 8; ++i) {
                    const unsigned s = (i + t * 3 + round) % 8;
                    kesvara::trace_pal_football_stage(ram.span(), ctx, 0, kesvara::football_stage_addresses[s % 4],
                                                      football_record(0), round + 1, true, ControllerScheme::type1,
                                                      s == 0 ? Result::entry : static_cast<Result>(s < 4 ? 1 : 2));
                }
                for (unsigned s = 0; s < 20; ++s)
                    kesvara::trace_pal_football_stage(ram.span(), ctx, 1, 0x801D0000u + (s + t) % 20,
                                                      football_record(1), 1, false, ControllerScheme::free,
                                                      Result::applied);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());

    std::map<std::string, int> seen;
    int port1 = 0, port2 = 0, entries = 0;
    for (const std::string& line : lines) {
        ++seen[line];
        port1 += line.find(" port=1 ") != std::string::npos;
        port2 += line.find(" port=2 ") != std::string::npos;
        entries += line.find("projection=entry") != std::string::npos;
    }
    // Port 1 has seven situations besides its entry: all print, each once.
    EXPECT_EQ(port1, 8);
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(port2, 8);
    for (const auto& [line, count] : seen) EXPECT_EQ(count, 1) << line;
}

// Two guest threads run stage hooks at once, one whose stage is translated
// and one whose stack is refused, while the event pump's thread writes new
// samples: each thread sees its own result after every call.
TEST(FootballTraceThreads, ThreadsKeepTheirOwnResults) {
    kesvara::football_input_detail::reset_trace_table();
    kesvara::platform::install_port_preference_access();
    auto set_sample = [](unsigned port, std::uint64_t sequence) {
        std::lock_guard lock(kesvara::platform::input_detail::input_mutex());
        kesvara::platform::Port& live = kesvara::platform::input_detail::ports()[port];
        live.football_si_input = {0x84, static_cast<std::uint16_t>(sequence % 2 ? 0x80 : 0x04), sequence, true};
        live.football_scheme = ControllerScheme::type1;
    };
    set_sample(0, 1);
    set_sample(1, 1);

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    static thread_local int stage_calls = 0;
    const auto stage = [](std::uint8_t*, guest_context*) { ++stage_calls; };
    auto guest = [&](unsigned port, std::uint32_t sp, Result expected) {
        auto ram = std::make_unique<SyntheticGuestRam>();
        set_football_match(*ram);
        for (int i = 0; i < 2000; ++i) {
            guest_context ctx = football_context(port, sp);
            const int before = stage_calls;
            kesvara::run_football_controller_stage(ram->rdram(), &ctx, stage, 0x801D4880u);
            if (kesvara::pal_football_input_result() != expected || stage_calls != before + 1) ++wrong;
        }
    };
    testing::internal::CaptureStderr();
    std::thread pump([&] {
        for (std::uint64_t sequence = 2; !done.load(); ++sequence) {
            set_sample(0, sequence);
            set_sample(1, sequence);
        }
    });
    std::thread applied(guest, 0u, football_sp, Result::applied);
    std::thread refused(guest, 1u, football_sp + 4, Result::invalid_stack);
    applied.join();
    refused.join();
    done = true;
    pump.join();
    const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(lines.size(), 4u) << "an entry and one situation for each port";
}

}  // namespace
