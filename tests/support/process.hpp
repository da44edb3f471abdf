// Running code in a forked child to observe how it ends the process.
#pragma once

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

}  // namespace test_support
