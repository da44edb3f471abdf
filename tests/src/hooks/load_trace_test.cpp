/*
 * Checks the text that the load tracing writes around a routine it calls. Small routines that
 * return or throw are traced into a temporary file, which is then read back line by line. A call
 * leaves two lines under one number: one on entry, and one for how it ended. The numbering is
 * shared by all calls in the process, so the tests compare numbers with each other and expect no
 * fixed start.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kesvara/startup_loading.hpp"
#include "support/guest_memory.hpp"

namespace {

// The rewind is also what allows reading after writing on the same stream. fgets keeps the
// newline, so the expected lines end in one.
std::vector<std::string> read_lines(std::FILE* file) {
    std::rewind(file);
    std::vector<std::string> lines;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) lines.emplace_back(line);
    return lines;
}

// Changes r2, so the v0 on the return line differs from the 7 on the enter line.
void returning(std::uint8_t*, guest_context* ctx) { ctx->r2 = 0x80001234u; }
void throwing(std::uint8_t*, guest_context*) { throw std::runtime_error("routine failed"); }

guest_context context() {
    guest_context ctx;
    test_support::reset_call_context(ctx);
    ctx.r29 = runtime::sign_extend(0x800A3000u);
    ctx.r4 = runtime::sign_extend(0x80123450u);
    ctx.r2 = 7;
    return ctx;
}

TEST(LoadTrace, NumbersEachCallAndWritesItsPhases) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    guest_context ctx = context();
    // The exception has to reach the caller after its line is written. Guest memory may be null
    // here because the routines never touch it.
    EXPECT_THROW(kesvara::trace_pal_load_transition(kesvara::pal_controller_ready, nullptr, &ctx, throwing, file),
                 std::runtime_error);
    // The same context serves again: the throwing routine left r2 at 7.
    kesvara::trace_pal_load_transition(kesvara::pal_training_begin, nullptr, &ctx, returning, file);
    const std::vector<std::string> lines = read_lines(file);
    std::fclose(file);
    ASSERT_EQ(lines.size(), 4u);
    unsigned long long first = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "[Load] %llu", &first), 1);
    const auto line = [](unsigned long long n, const char* rest) { return "[Load] " + std::to_string(n) + rest; };
    EXPECT_EQ(lines[0], line(first, " ControllerReady 802C53A4 enter sp=800A3000 a0=80123450 v0=00000007\n"));
    EXPECT_EQ(lines[1], line(first, " ControllerReady 802C53A4 throw sp=800A3000 a0=80123450 v0=00000007\n"));
    EXPECT_EQ(lines[2], line(first + 1, " BeginTraining 802BE3E4 enter sp=800A3000 a0=80123450 v0=00000007\n"));
    EXPECT_EQ(lines[3], line(first + 1, " BeginTraining 802BE3E4 return sp=800A3000 a0=80123450 v0=80001234\n"));

    // Without a stream the routine still runs and the count goes on.
    ctx = context();
    // This call takes number first + 2 although nothing is written, so the next one is first + 3.
    kesvara::trace_pal_load_transition(kesvara::pal_training_begin, nullptr, &ctx, returning, nullptr);
    EXPECT_EQ(ctx.r2, 0x80001234u);
    file = std::tmpfile();
    kesvara::trace_pal_load_transition(kesvara::pal_training_begin, nullptr, &ctx, returning, file);
    const std::vector<std::string> later = read_lines(file);
    std::fclose(file);
    ASSERT_EQ(later.size(), 2u);
    // rfind from position 0 matches only at the start of the line, so this is a prefix test.
    EXPECT_EQ(later[0].rfind("[Load] " + std::to_string(first + 3) + " ", 0), 0u) << later[0];
}

// Two threads tracing at once: every call has its own number, and each line
// is whole.
TEST(LoadTrace, ThreadsGetDistinctNumbersAndWholeLines) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    constexpr int calls = 200;
    // Each thread has its own context; the stream and the numbering are what they share.
    const auto trace = [&](const kesvara::PalLoadTracePoint& point) {
        guest_context ctx = context();
        for (int i = 0; i < calls; ++i) kesvara::trace_pal_load_transition(point, nullptr, &ctx, returning, file);
    };
    std::thread a(trace, kesvara::pal_controller_ready);
    std::thread b(trace, kesvara::pal_training_begin);
    a.join();
    b.join();
    const std::vector<std::string> lines = read_lines(file);
    std::fclose(file);
    // Two threads of 200 calls with two lines each make 800 lines.
    ASSERT_EQ(lines.size(), 4u * calls);
    std::set<unsigned long long> entered, returned;
    for (const std::string& line : lines) {
        unsigned long long n = 0;
        char name[32], phase[16];
        unsigned address = 0;
        // The widths leave room for the terminator in both buffers. A line broken up by the other
        // thread would fail to parse or pair a name with the wrong address.
        ASSERT_EQ(std::sscanf(line.c_str(), "[Load] %llu %31s %X %15s", &n, name, &address, phase), 4) << line;
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(address, std::strcmp(name, "ControllerReady") == 0 ? 0x802C53A4u : 0x802BE3E4u);
        (std::strcmp(phase, "enter") == 0 ? entered : returned).insert(n);
    }
    // A set drops duplicates, so 400 entries mean that no number was given out twice.
    EXPECT_EQ(entered.size(), 2u * calls);
    EXPECT_EQ(entered, returned);
}

}  // namespace
