/*
 * Starts helper programs with posix_spawnp and runs an X server on top of that. The constructor
 * launches Xvfb, waits on a pipe for its display number and keeps the process id and the name.
 * Both captures run a separate import process against that name, so the server must still be up.
 */
#include "support/virtual_display.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

// Needs a non-empty argv, because args[0] is the program, looked up on PATH. The pointers borrow
// argv's strings, which outlive the call.
int spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

int run_program(const std::vector<std::string>& argv) {
    int pid = spawn(argv, nullptr);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // A child ended by a signal has no exit status, so it gives -1 like a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

VirtualDisplay& VirtualDisplay::shared(int width, int height) {
    // Built once, so only the first call's size counts.
    static VirtualDisplay display(width, height, true);
    return display;
}

std::unique_ptr<VirtualDisplay> VirtualDisplay::start_private(int width, int height) {
    return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(width, height, false));
}

void VirtualDisplay::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Keeps the destructor from signalling an id that has been reaped and may belong to another
    // process.
    pid_ = -1;
}

VirtualDisplay::VirtualDisplay(int width, int height, bool set_display) {
    // Xvfb picks a free display itself and writes its number to the pipe.
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                  "-noreset"},
                 &actions);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, an Xvfb that exits early ends the read at once instead of
    // leaving it to time out.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start Xvfb");
    }
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    // The 20-second limit applies to each byte. Reading "5" and a newline makes the name ":5".
    char c;
    while (poll(&pfd, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not report a display");
    }
    name_ = ":" + number;
    if (set_display) setenv("DISPLAY", name_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool VirtualDisplay::screenshot(const std::filesystem::path& png) const {
    return run_program({"import", "-display", name_, "-window", "root", png.string()}) == 0;
}

std::vector<std::uint8_t> VirtualDisplay::capture_rgb() const {
    char path[] = "/tmp/kesvara-screen.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    std::vector<std::uint8_t> bytes;
    // The rgb: prefix asks for headerless pixels, so 1280 by 720 gives 2,764,800 bytes.
    if (run_program({"import", "-display", name_, "-window", "root", "-depth", "8", std::string("rgb:") + path}) == 0) {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    unlink(path);
    return bytes;
}

}  // namespace test_support
