// An X server for window tests: Xvfb on a free display, started on first use
// and stopped when the test process ends. SDL's offscreen and dummy video
// drivers cannot create Vulkan windows, so window tests run on this display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

class VirtualDisplay {
public:
    // The process's display, started on first call with the given screen size;
    // sets DISPLAY. Throws when Xvfb cannot be started.
    static VirtualDisplay& shared(int width = 1280, int height = 720);

    // A server of the caller's own on another free display, leaving DISPLAY
    // as it is; ended with the object, or at once by kill() (for tests of a
    // program that loses its display).
    static std::unique_ptr<VirtualDisplay> start_private(int width = 640, int height = 480);
    void kill();

    const std::string& name() const { return name_; }  // e.g. ":5"

    // Captures the whole screen into a PNG file; false on failure.
    bool screenshot(const std::filesystem::path& png) const;
    // The whole screen as packed 8-bit RGB, row by row; empty on failure.
    std::vector<std::uint8_t> capture_rgb() const;

    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

private:
    VirtualDisplay(int width, int height, bool set_display);
    int pid_ = -1;
    std::string name_;
};

// Runs a program with arguments and waits for it; returns its exit status or -1.
int run_program(const std::vector<std::string>& argv);

}  // namespace test_support
