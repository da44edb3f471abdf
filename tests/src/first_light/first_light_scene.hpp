// The first-light scene and the picture it must give: a display list in guest
// memory that fills a 320 x 240 16-bit framebuffer, draws two flat-shaded
// triangles through an orthographic projection and a 16 x 16 RGBA16 texture
// 1:1 by a texture rectangle, and the window the test expects once that
// framebuffer is shown: the triangles' coverage by the top-left rule (sampled
// at each pixel's top-left corner, as the renderer samples), the texels
// widened from five bits, the framebuffer fitted into the window with nearest
// filtering or within 1 of a bilinear mix with linear filtering.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prism/prism_user_configuration.hpp"
#include "src/first_light/first_light_layout.h"

struct SDL_Window;
namespace kesvara::platform {
class PrismContext;
}

namespace first_light {

constexpr std::uint32_t guest(std::uint32_t physical) { return 0x80000000u | physical; }

// The synthetic microcode's text and data.
void writeMicrocode(std::uint8_t* rdram);
// Adds the rows that name that microcode F3DEX2 to the interpreter's built-in
// database (whose own rows hash real microcode that tests do not have). The
// database is sorted when a renderer is built over it: call this before.
void nameMicrocodeF3DEX2();
// The scene's display list, matrices, vertices and texels.
void writeScene(std::uint8_t* rdram);

using Rgb = std::array<double, 3>;

// What one case shows: the window's size, the resolution setting, the VI's
// filtering and the largest channel difference allowed.
struct Case {
    const char* name;
    int windowWidth, windowHeight;
    std::uint32_t resolutionSetting;  // 0: the console's 240 lines; 1: 720 lines, three times
    Prism::UserConfiguration::Filtering filtering;
    int tolerance;
};

// The colour expected at each window pixel.
std::vector<Rgb> expectedWindow(const Case& c);

// The window showing a 16-bit RGBA framebuffer `fbWidth` pixels wide at the
// window's whole multiple of it, nearest filtering.
std::vector<Rgb> windowOfFramebuffer(const Case& c, const std::vector<std::uint16_t>& fb, std::uint32_t fbWidth);

// Empty when the window, read back from the virtual display of the given
// size, shows the expected picture within the case's tolerance; else how many
// pixels differ and the first of them.
std::string compareWindow(SDL_Window* window, const Case& c, const std::vector<Rgb>& expected, int screenWidth,
                          int screenHeight);

// The port's renderer context over `window` at the case's resolution setting
// and filtering, with a manual 60 Hz (lavapipe under Xvfb reports no display
// rate); null when it could not start.
std::unique_ptr<kesvara::platform::PrismContext> openContext(std::uint8_t* rdram, SDL_Window* window, const Case& c);

// Shows the context's last picture at up to 40 retraces of a 320-pixel-wide
// PAL screen at `viOrigin` (physical), waiting for each present, until the
// window equals `expected`; empty then, else why not.
std::string presentUntilShown(kesvara::platform::PrismContext& context, SDL_Window* window, const Case& c,
                              const std::vector<Rgb>& expected, int screenWidth, int screenHeight,
                              std::uint32_t viOrigin);

}  // namespace first_light
