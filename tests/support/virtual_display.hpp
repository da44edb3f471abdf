// An X server for window tests: Xvfb on a free display, started on first use
// and stopped when the test process ends. SDL's offscreen and dummy video
// drivers cannot create Vulkan windows, so window tests run on this display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class VirtualDisplay {
public:
    // The process's display, started on first call with the given screen size;
    // sets DISPLAY. Throws when Xvfb cannot be started.
    static VirtualDisplay& shared(int width = 1280, int height = 720);

    const std::string& name() const { return name_; }  // e.g. ":5"

    // Captures the whole screen into a PNG file; false on failure.
    bool screenshot(const std::filesystem::path& png) const;
    // The whole screen as packed 8-bit RGB, row by row; empty on failure.
    std::vector<std::uint8_t> capture_rgb() const;

    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

private:
    VirtualDisplay(int width, int height);
    int pid_ = -1;
    std::string name_;
};

// Runs a program with arguments and waits for it; returns its exit status or -1.
int run_program(const std::vector<std::string>& argv);

}  // namespace test_support
