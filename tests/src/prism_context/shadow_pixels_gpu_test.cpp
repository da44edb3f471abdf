// The ball's projected shadow tracked between two match frames, on screen:
// each game frame goes through the game's observations (frame start, the
// record's allocation, the restore before the ball's draw, the builder, the
// capture) and its task start, then the real renderer context and render
// thread draw the 25 Hz game at 50 Hz. The list loads its frame's
// perspective (0xC1AC0 or 0xC1B00) and draws the shadow block, which loads the
// view the test placed at 0x801A3F00. In each game frame the shadow darkens the pixels of the 16-gon
// the test projects itself; with the ball moved, the interpolated display
// frame shows it halfway; after the history is dropped between the frames,
// at its current place. A binary of its own: the trackers are configured
// once per process.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "kesvara/native_game.hpp"
#include "rhi_test_device.hpp"
#include "kesvara/pal_projected_shadow.hpp"
#include "kesvara/pal_shadow_vertices.hpp"
#include "src/prism_context/match_screen.hpp"
#include "src/tracking/pal_shadow_match.hpp"
#include "support/display_list_writer.hpp"

namespace {

using match_screen::Displays;
using match_screen::MatchScreen;
using match_screen::ScreenPolygon;
namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;
namespace detail = kesvara::projected_shadow_detail;

constexpr std::uint32_t viewport_at = 0x80281000u;
// The game's perspective of frame index 0 and 1: the list of a frame loads
// its frame's.
constexpr std::uint32_t perspective_banks[2] = {0x800C1AC0u, 0x800C1B00u};
constexpr std::uint32_t style = 1;  // the match's shadow style: the light's offset (-1/2, 1/2)

// The perspective the match loads (row vectors): w is the distance in front
// of the camera, z stays inside the clip volume.
const dl::Matrix perspective = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -20, 0}}};
// The view the shadow lists load: straight down on the pitch from 160 units
// above the shadows' plane (y = 1), pitch x to the right and z down the
// screen, one unit a pixel.
const dl::Matrix view = {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, -161, 1}}};

dl::Viewport viewport() {
    dl::Viewport v;
    v.scale = {160 * 4, 160 * 4, 511, 0};
    v.translate = {160 * 4, 120 * 4, 511, 0};
    return v;
}

struct Flat {
    double x, z;
};

// The ball shadow's 16 corners on the pitch (tenths of the ball's units) for
// the ball at (x, y, z): an ellipse about the point under the ball pushed
// along the light's offset, its long axis along the offset, as the builder
// stores them (whole units).
std::vector<Flat> ball_shadow(double x, double y, double z) {
    const double a = -0.5, b = 0.5;
    const double l = std::hypot(a, b), ua = a / l, ub = b / l, r = 14 * std::sqrt(l * l + 1);
    const double cx = (x + a * y) * 10, cz = (z + b * y) * 10;
    std::vector<Flat> corners;
    for (int i = 0; i < 16; ++i) {
        const double t = i * std::numbers::pi / 8;
        corners.push_back({std::round(ua * r * std::cos(t) + cx - ub * 14 * std::sin(t)),
                           std::round(ub * r * std::cos(t) + cz + ua * 14 * std::sin(t))});
    }
    return corners;
}

// The test's projection of a point on the shadows' plane: view, perspective,
// the divide by w and the viewport, in double precision.
match_screen::ScreenPoint project(const Flat& p) {
    const std::array<double, 4> point = {p.x, 1, p.z, 1};
    std::array<double, 4> eye{}, clip{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) eye[c] += point[r] * view[r][c];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) clip[c] += eye[r] * perspective[r][c];
    return {160 + 160 * clip[0] / clip[3], 120 - 160 * clip[1] / clip[3]};
}

// The shadow's corners `weight` of the way from `from` to `to`, on screen.
ScreenPolygon on_screen(const std::vector<Flat>& from, const std::vector<Flat>& to, double weight) {
    ScreenPolygon polygon;
    for (std::size_t i = 0; i < from.size(); ++i)
        polygon.push_back(project({from[i].x + weight * (to[i].x - from[i].x), from[i].z + weight * (to[i].z - from[i].z)}));
    return polygon;
}

// Game frame `n` with the ball at (x, 0, z): the frame starts with frame
// index n mod 2 (and its perspective), the game restores the ball's own shadow list before its
// draw, the builder writes the block and the tracker captures it, and the
// list draws the ball's shadow child as the game's pass does.
Displays play_frame(MatchScreen& screen, shadow_test::Match& match, std::uint32_t n, double x, double z,
                    std::string& why) {
    test_support::SyntheticGuestRam& ram = match.ram;
    match.set_frame_index(n % 2);
    match.place_ball(float(x), 0.0f, float(z));
    kesvara::observe_pal_shadow_frame(ram.span());
    detail::restore(ram.span(), shadow_test::ball, shadow_test::prologue);
    if (!detail::project(ram.span(), shadow_test::ball, shadow_test::prologue)) {
        why = "the ball's shadow was not built";
        return {};
    }
    kesvara::observe_pal_shadow_vertices(ram.span(), shadow_test::ball);

    std::vector<dl::Command> commands = match_screen::clear_screen(0xFFFF);
    commands.insert(commands.end(), {f3d::matrix(perspective_banks[n % 2], f3d::MTX_PROJECTION | f3d::MTX_LOAD),
                                     f3d::viewport(viewport_at), f3d::geometryMode(0, 0x5),  // shaded, depth-buffered
                                     f3d::displayList(ram.word(shadow_test::ball_child + 0x24)),
                                     dl::rdp::fullSync(), f3d::endList()});
    dl::Writer(ram.rdram(), match_screen::task_list).put(commands);
    return screen.play(ram, std::uint32_t(commands.size() * 8), why);
}

// One move of the ball, after game frames at the start place; the screen
// keeps running from one move to the next.
struct Move {
    const char* name;
    bool invalidated;  // the shadow history is dropped between the two frames
    double weight;     // how far along the interpolated frame shows the shadow
};

TEST(ShadowPixels, TheInterpolatedFrameShowsTheBallsShadowWhereItsTrackedVerticesPutIt) {
    kesvara::initialize_native_game();
    // The ball routine's words prove the ball's records (the game profile
    // has none without the game).
    const auto configured = kesvara::shadow_vertices_detail::exchange_configured_tracker(
        std::make_shared<kesvara::PalShadowVertices>(shadow_test::prologue));
    rhi_test::takeValidationMessages();
    auto screen_owner = std::make_unique<MatchScreen>(true, 255);
    MatchScreen& screen = *screen_owner;
    ASSERT_EQ(screen.failure(), "");
    shadow_test::Match match;
    match.ram.set_word(0x800839E0u, style);
    for (const std::uint32_t bank : perspective_banks) dl::Writer(match.ram.rdram(), bank).matrix(perspective);
    dl::Writer(match.ram.rdram(), 0x801A3F00u).matrix(view);
    dl::Writer(match.ram.rdram(), viewport_at).viewport(viewport());
    kesvara::observe_pal_shadow_allocation(shadow_test::ball);

    // The ball 4 units (40 pixels) to the right between the frames.
    const double start_x = -3, end_x = 1, ball_z = 0.5;
    const std::vector<Flat> start = ball_shadow(start_x, 0, ball_z), end = ball_shadow(end_x, 0, ball_z);
    const Move moves[] = {{"tracked", false, 0.5}, {"history dropped", true, 1.0}};
    std::uint32_t n = 0;
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        // Game frames at the start place until the screen shows the 25 Hz
        // game at 50 Hz: the VI's cadence gives the rate after three equal
        // periods, and the framebuffer must have been the present's image.
        // The second move needs one frame back at the start place and one
        // standing still.
        std::string why;
        Displays displays;
        const std::uint32_t settling_frames = n == 0 ? 5 : 2;
        for (std::uint32_t settling = 0; settling < settling_frames; ++settling) {
            displays = play_frame(screen, match, n++, start_x, ball_z, why);
            ASSERT_EQ(why, "") << "frame " << n;
        }
        ASSERT_EQ(displays.frame_count, 2u) << "the shadow is not shown at 50 Hz";
        EXPECT_EQ(match_screen::compare(displays.interpolated, on_screen(start, start, 0), 0.1), "");
        EXPECT_EQ(match_screen::compare(displays.current, on_screen(start, start, 0), 0.1), "");

        if (move.invalidated) kesvara::invalidate_pal_shadow_vertices();
        displays = play_frame(screen, match, n++, end_x, ball_z, why);
        ASSERT_EQ(why, "");
        ASSERT_EQ(displays.frame_count, 2u);
        EXPECT_EQ(match_screen::compare(displays.interpolated, on_screen(start, end, move.weight), 1), "")
            << "interpolated frame";
        EXPECT_EQ(match_screen::compare(displays.current, on_screen(end, end, 0), 0.1), "") << "game frame";
    }
    screen_owner.reset();
    kesvara::shadow_vertices_detail::exchange_configured_tracker(configured);
    EXPECT_EQ(rhi_test::takeValidationMessages(), "");
}

}  // namespace
