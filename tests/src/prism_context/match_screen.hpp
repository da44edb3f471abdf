// Match frames on screen: a synthetic match played game frame by game frame
// through the game's observations and its task start, each graphics task
// handed to the real renderer context on lavapipe, whose render thread draws
// the 25 Hz game (the VI shows each picture for two of its 50 Hz periods) at
// 50 Hz: an interpolated display frame, then the game frame itself. Both
// display frames of each game frame are read back from the render targets
// once the present thread has shown them.
//
// The screen is a 320 x 240 16-bit framebuffer that each list clears to one
// grey level and draws on, so a picture is the set of pixels the list changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/display_list_writer.hpp"
#include "support/synthetic_guest_ram.hpp"

struct SDL_Window;

namespace kesvara::platform {
class PrismContext;
}

namespace match_screen {

inline constexpr std::uint32_t width = 320, height = 240;
// KSEG0 addresses of the screen and of where the test writes the task's list.
inline constexpr std::uint32_t framebuffer = 0x80300000u;
inline constexpr std::uint32_t task_list = 0x80280000u;

// The pixels of one display frame that show the drawing, row by row: those
// whose red differs from the clear colour's by more than an eighth.
struct Picture {
    std::vector<bool> drawn;
    bool at(std::uint32_t x, std::uint32_t y) const { return drawn[std::size_t(y) * width + x]; }
};

// The display frames of one game frame: the interpolated one and the game
// frame itself. With a single display frame (no interpolation), both are it.
struct Displays {
    std::uint32_t frame_count = 0;
    Picture interpolated;
    Picture current;
};

// A convex polygon on the screen in pixels, its corners in either order.
struct ScreenPoint {
    double x, y;
};
using ScreenPolygon = std::vector<ScreenPoint>;

// Empty when the picture shows the polygon, give or take `tolerance` pixels
// at its edges, each pixel sampled at its top-left corner: every pixel whose
// sample lies farther than the tolerance inside every edge is drawn, and every
// one farther than the tolerance outside an edge is not (samples between are
// the top-left rule's or the tolerance's). Otherwise how many pixels are
// wrong and the first of them.
std::string compare(const Picture& picture, const ScreenPolygon& expected, double tolerance);

// The commands that start a screen: the depth image filled with the farthest
// depth, the colour image, the scissor and a fill with the 16-bit colour
// `fill` (a grey), then one-cycle mode with the shade as colour, dithering
// off.
std::vector<test_support::dl::Command> clear_screen(std::uint16_t fill);

class MatchScreen {
public:
    // `bridges`: the interpolation setting that turns the tracking bridges
    // on; the renderer draws at 50 Hz either way.
    // `clear_red`: the red of the lists' clear colour, eight bits.
    MatchScreen(bool bridges, std::uint8_t clear_red);
    ~MatchScreen();
    MatchScreen(const MatchScreen&) = delete;
    MatchScreen& operator=(const MatchScreen&) = delete;

    // Turns the tracking bridges on or off through the interpolation
    // setting, which the context follows at its next screen update; the
    // renderer stays at 50 Hz. The VI's cadence takes a few game frames to
    // settle again.
    void set_bridges(bool bridges);

    // Empty when the renderer came up, else why not.
    const std::string& failure() const { return failure_; }

    // The game frame's graphics task: the list the test wrote at `task_list`
    // of `list_size` bytes into the game's memory `ram`, which is copied into
    // the console's memory (all but the framebuffer), then started through
    // the game's task-start service (which submits the trackers' snapshots),
    // handed to the renderer context, rendered, and shown for two VI
    // periods. Returns its display frames, or an empty result with `why` set
    // when a step never finished.
    Displays play(test_support::SyntheticGuestRam& ram, std::uint32_t list_size, std::string& why);

private:
    void display_at_50_hz();

    std::string failure_;
    SDL_Window* window_ = nullptr;
    std::uint8_t* rdram_ = nullptr;
    std::unique_ptr<kesvara::platform::PrismContext> context_;
    std::uint32_t frame_ = 0;
    std::uint8_t clear_red_ = 0;
};

}  // namespace match_screen
