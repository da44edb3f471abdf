// Running code in a forked child to observe how it ends the process, and
// programs in the background.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The unprivileged user and group ("nobody") a child drops to.
inline constexpr unsigned unprivileged_id = 65534;
// Whether a test can stage a file that another user owns under the kernel's
// protection of hard links: this process runs as root and
// fs.protected_hardlinks is 1.
bool protected_hardlinks_as_root();
// As run_in_child, in a child that first drops to the unprivileged user; a
// child that cannot drop ends with status 4.
ChildResult run_unprivileged(const std::function<void()>& body);

// A program running in the background in a process group of its own, its
// standard output and error in the files out.txt and err.txt of `folder`;
// killed with its group when dropped. `environment` sets (a value) or unsets
// (none) variables for it alone.
class BackgroundProgram {
public:
    using Variable = std::pair<std::string, std::optional<std::string>>;
    BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                      const std::vector<Variable>& environment = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // The exit status; -1 when it ended by a signal or not within `patience`.
    int wait(std::chrono::milliseconds patience);
    // What it wrote to standard error so far.
    std::string err() const;
    // Waits until its standard error holds `text` `count` times; false when
    // it ended without or `patience` ran out first.
    bool await_error_text(const std::string& text, int count, std::chrono::milliseconds patience);

private:
    bool ended();  // reaps it once it has ended
    std::filesystem::path err_;
    int pid_ = -1;
    int status_ = -1;
};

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
