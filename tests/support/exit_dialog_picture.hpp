// The main menu's exit dialog as it leaves a 320 x 240 16-bit framebuffer
// over a background of one colour: the outer panel, the inner panel and the
// highlight under the choice (0: No, 1: Yes), each a fill rectangle whose
// lower-right pixel is inside it.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

inline constexpr std::uint32_t exit_dialog_width = 320, exit_dialog_height = 240;

inline std::vector<std::uint16_t> exit_dialog_framebuffer(std::uint8_t selection, std::uint16_t background) {
    std::vector<std::uint16_t> fb(exit_dialog_width * exit_dialog_height, background);
    const auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint16_t c) {
        for (std::uint32_t y = y0; y <= y1; ++y)
            for (std::uint32_t x = x0; x <= x1; ++x) fb[y * exit_dialog_width + x] = c;
    };
    fill(38, 84, 282, 168, 0x1B9F);
    fill(40, 86, 280, 166, 0x0843);
    if (selection == 0) fill(94, 121, 140, 138, 0x1B9F);
    else fill(174, 121, 220, 138, 0x1B9F);
    return fb;
}

}  // namespace test_support
