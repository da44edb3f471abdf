/*
 * Forks children for the tests and reports what they printed and how they ended. One path captures
 * a function's output through two pipes: run_in_child forks, drain empties the pipes, and the
 * status is collected last; run_unprivileged and expect_child_ok build on it. The other path
 * starts a program with exec and sends its output to files, so the parent can poll for text or for
 * the end while it runs. There, ended() is the shared step: wait and await_error_text both call it
 * in a loop, and it keeps the status once the process is reaped.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

namespace test_support {
namespace {
// Reads both pipes in turn through poll, since a child blocked on one full pipe would never finish
// the other. Returns when both have reached end of file, and closes both read ends on the way.
void drain(int out_fd, int err_fd, ChildResult& result) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A hangup counts as readable: the remaining bytes come first, then a read of 0 marks
            // the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the slot stays in place and the index still
                // tells output from error.
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.stdout_text : result.stderr_text).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
}
}  // namespace

ChildResult run_in_child(const std::function<void()>& body) {
    ChildResult result;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
    // Text still buffered at the fork would be copied into the child and show up in its captured
    // output.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        body();
        // _exit does not flush stdio, so buffered output would be lost without this.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    // The parent's copies of the write ends must go, or drain would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Before waitpid, because a child with more output than a pipe holds cannot exit until someone
    // reads it.
    drain(out_pipe[0], err_pipe[0], result);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool protected_hardlinks_as_root() {
    std::ifstream setting("/proc/sys/fs/protected_hardlinks");
    int value = 0;
    // A setting that cannot be opened or parsed gives false.
    return ::geteuid() == 0 && (setting >> value) && value == 1;
}

ChildResult run_unprivileged(const std::function<void()>& body) {
    return run_in_child([&] {
        // Groups first and user last: after setuid the process no longer has the right to change
        // its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_id) != 0 || ::setuid(unprivileged_id) != 0) {
            std::printf("cannot drop to the unprivileged user\n");
            std::fflush(stdout);
            _exit(4);
        }
        body();
    });
}

void expect_no_sanitizer_report(const ChildResult& result) {
    // Searched as text because a report need not change the exit status.
    for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_EQ(result.stderr_text.find(mark), std::string::npos) << result.stderr_text;
}

void expect_child_ok(const std::function<void()>& body) {
    const ChildResult result = run_in_child(body);
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    expect_no_sanitizer_report(result);
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                                     const std::vector<Variable>& environment)
    : err_(folder / "err.txt") {
    const std::string out = (folder / "out.txt").string();
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
        // Set here and again in the parent, so the group exists whichever of the two runs first.
        setpgid(0, 0);
        for (const auto& [name, value] : environment) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        std::vector<std::string> args = argv;
        std::vector<char*> pointers;
        // The pointers refer into args, which must not change from here to execvp.
        for (std::string& arg : args) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        execvp(pointers[0], pointers.data());
        // Reached only when execvp fails; the parent then sees status 127.
        _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0) {
        // The negative id signals the whole group, so the program's own children die too.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool BackgroundProgram::ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // Later calls then return true at once with status_ kept, and the destructor does not signal
    // an id that may have been reused.
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

int BackgroundProgram::wait(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The end is checked before the deadline, so a patience of 0 still makes one check.
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

// Reads the file from the start on each call; empty while the file does not exist yet.
std::string BackgroundProgram::err() const {
    std::ifstream in(err_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool BackgroundProgram::await_error_text(const std::string& text, int count, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Asked before the text, so that what it wrote before ending counts.
        const bool over = ended();
        const std::string all = err();
        int seen = 0;
        // Advances by one character, so overlapping matches count: "aa" is seen twice in "aaa".
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        if (over || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test_support
