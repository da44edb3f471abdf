// Running code in a forked child to observe how it ends the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace test_support {

struct ChildResult {
    int exit_status = -1;  // -1 when the child was killed by a signal
    std::string stdout_text;
    std::string stderr_text;
};

// Forks, runs the function with standard output and error captured, and
// returns what the child printed and its exit status (0 when it returned).
ChildResult run_in_child(const std::function<void()>& body);

// Runs the body in a child and expects it to return normally with no sanitizer
// report in its output (a child ends with _exit, so reports show only there).
void expect_child_ok(const std::function<void()>& body);
void expect_no_sanitizer_report(const ChildResult& result);

}  // namespace test_support

// A check inside a child: prints the failed condition and ends the child with
// status 2, which the parent's expectation then reports.
#define CHILD_CHECK(cond)                                                \
    do {                                                                 \
        if (!(cond)) {                                                   \
            std::printf("failed: %s (line %d)\n", #cond, __LINE__);      \
            std::fflush(stdout);                                         \
            std::_Exit(2);                                               \
        }                                                                \
    } while (0)
#define CHILD_CHECK_EQ(a, b) CHILD_CHECK((a) == (b))
