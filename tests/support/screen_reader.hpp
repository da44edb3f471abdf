// The virtual display's screen read in place through an X connection of its
// own: a screenshot program started per picture costs more than a second on
// a loaded machine, a read of the root window a few milliseconds.
#pragma once

#include <cstdint>
#include <vector>

class ScreenReader {
public:
    // Connects to the display named by DISPLAY; valid() tells whether it could.
    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool valid() const { return display != nullptr; }
    // The `width` x `height` pixels of the root window from (x, y) as RGB
    // bytes, row by row; empty when the read fails.
    std::vector<std::uint8_t> capture(int x, int y, int width, int height) const;

private:
    void* display = nullptr;
};
