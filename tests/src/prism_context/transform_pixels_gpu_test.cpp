// A model matrix tracked between two match frames, on screen: the game's
// observations (frame start, the record's allocation, the matrix build into
// the arena at its cursor) and its task start, then the real renderer context
// and render thread drawing the 25 Hz game at 50 Hz. A white quad drawn
// through the tracked matrix under its frame's perspective (0xC1AC0 or
// 0xC1B00, the probe's bank) moves 40 pixels to the right in the second
// frame; the interpolated display frame shows it 20 pixels along, where the
// test's own projection puts it. After a cut between the frames, or with the
// bridges off, it is at its current place.
// A binary of its own: the transform runtime is configured once per process.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "kesvara/native_game.hpp"
#include "rhi_test_device.hpp"
#include "kesvara/transform_runtime.hpp"
#include "src/prism_context/match_screen.hpp"
#include "support/display_list_writer.hpp"
#include "support/synthetic_transform_ram.hpp"

namespace {

using namespace test_support;
using match_screen::Displays;
using match_screen::MatchScreen;
using match_screen::ScreenPolygon;
namespace f3d = test_support::dl::f3dex2;

constexpr std::uint32_t quad_record = pal_pool1_record(0);
constexpr std::uint32_t viewport_at = 0x80281000u, vertices_at = 0x80281100u;

// The perspective the match loads (row vectors): w is the distance in front
// of the camera, z stays inside the clip volume.
const dl::Matrix perspective = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -20, 0}}};
// The quad's corners in model units, and its model matrix: 320 units in
// front of the camera, moved `x` units to the right. At that depth two units
// are one pixel: the corners land on half pixels, between the samples.
constexpr std::array<std::array<std::int16_t, 2>, 4> corners = {{{0, 0}, {40, 0}, {40, 40}, {0, 40}}};
constexpr double start_x = -201, step_x = 80, model_y = 41, model_z = -320;
dl::Matrix model(double x) { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, model_y, model_z, 1}}}; }

// The viewport: 160 pixels a unit of x / w and of y / w around the centre.
dl::Viewport viewport() {
    dl::Viewport v;
    v.scale = {160 * 4, 160 * 4, 511, 0};
    v.translate = {160 * 4, 120 * 4, 511, 0};
    return v;
}

// The test's projection of a model point: model, perspective, the divide by
// w and the viewport, in double precision.
std::array<double, 2> project(const dl::Matrix& m, double x, double y) {
    std::array<double, 4> world{}, clip{};
    const std::array<double, 4> point = {x, y, 0, 1};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) world[c] += point[r] * m[r][c];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) clip[c] += world[r] * perspective[r][c];
    return {160 + 160 * clip[0] / clip[3], 120 - 160 * clip[1] / clip[3]};
}

// Where the quad is on the screen with the model matrix moved `x` units.
ScreenPolygon quad_on_screen(double x) {
    ScreenPolygon quad;
    for (const auto& corner : corners) {
        const auto p = project(model(x), corner[0], corner[1]);
        quad.push_back({p[0], p[1]});
    }
    return quad;
}

// The scene the game keeps: the match, the quad's record drawn, the
// perspective of both frame indices, and the quad's viewport and white
// vertices.
void write_scene(SyntheticGuestRam& ram) {
    set_pal_scene(ram, 6, 4);
    set_pal_record_drawn(ram, quad_record);
    for (const std::uint32_t bank : pal_perspectives) dl::Writer(ram.rdram(), bank).matrix(perspective);
    dl::Writer(ram.rdram(), viewport_at).viewport(viewport());
    dl::Writer vertices(ram.rdram(), vertices_at);
    for (const auto& corner : corners) {
        dl::Vertex v;
        v.x = corner[0];
        v.y = corner[1];
        v.r = v.g = v.b = v.a = 255;
        vertices.vertex(v);
    }
}

// Game frame `n` in the game's memory `ram`: the frame starts in arena half
// n mod 2, the quad's matrix is built at the cursor through the
// observations, and the list draws the quad through it under the frame's
// perspective.
Displays play_frame(MatchScreen& screen, SyntheticGuestRam& ram, std::uint32_t n, double x, std::string& why) {
    start_pal_frame(ram, n % 2);
    kesvara::observe_transform_frame(ram.span());
    const kesvara::MatrixBuildObservation build =
        kesvara::observe_transform_matrix_before(ram.span(), quad_record, kesvara::TransformMatrixBuilder::model);
    const std::uint32_t matrix = build_pal_matrix(ram, quad_record);
    dl::Writer(ram.rdram(), matrix).matrix(model(x));
    kesvara::observe_transform_matrix_after(ram.span(), build);

    std::vector<dl::Command> commands = match_screen::clear_screen(0x0001);
    commands.insert(commands.end(), {f3d::matrix(pal_perspectives[n % 2], f3d::MTX_PROJECTION | f3d::MTX_LOAD),
                                     f3d::matrix(matrix, f3d::MTX_MODELVIEW | f3d::MTX_LOAD),
                                     f3d::viewport(viewport_at),
                                     f3d::geometryMode(0xFFFFFFFFu, 0x4),  // shaded, no culling
                                     f3d::vertex(4, 0, vertices_at), f3d::tri1(0, 1, 2), f3d::tri1(0, 2, 3),
                                     dl::rdp::fullSync(), f3d::endList()});
    dl::Writer(ram.rdram(), match_screen::task_list).put(commands);
    return screen.play(ram, std::uint32_t(commands.size() * 8), why);
}

// One move of the quad, after game frames at the start place; the screen
// keeps running from one move to the next.
struct Move {
    const char* name;
    bool bridges;
    bool cut;       // the game announces a cut between the two frames
    double weight;  // how far along the interpolated frame shows the quad
};

TEST(TransformPixels, TheInterpolatedFrameShowsTheQuadWhereItsTrackedMatrixPutsIt) {
    kesvara::initialize_native_game();
    rhi_test::takeValidationMessages();
    auto screen_owner = std::make_unique<MatchScreen>(true, 0);
    MatchScreen& screen = *screen_owner;
    ASSERT_EQ(screen.failure(), "");
    SyntheticGuestRam ram;
    write_scene(ram);
    kesvara::observe_transform_allocation(quad_record);

    const Move moves[] = {{"tracked", true, false, 0.5}, {"after a cut", true, true, 1.0},
                          {"bridges off", false, false, 1.0}};
    std::uint32_t n = 0;
    bool bridges = true;
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        const bool changed = move.bridges != bridges;
        if (changed) screen.set_bridges(bridges = move.bridges);
        // Game frames at the start place until the screen shows the 25 Hz
        // game at 50 Hz: the VI's cadence gives the rate after three equal
        // periods (a settings change adds a VI update to one), and the
        // framebuffer must have been the present's image. Later moves need
        // one frame back at the start place and one standing still.
        std::string why;
        Displays displays;
        const std::uint32_t settling_frames = n == 0 || changed ? 5 : 2;
        for (std::uint32_t settling = 0; settling < settling_frames; ++settling) {
            displays = play_frame(screen, ram, n++, start_x, why);
            ASSERT_EQ(why, "") << "frame " << n;
        }
        ASSERT_EQ(displays.frame_count, 2u) << "the quad is not shown at 50 Hz";
        EXPECT_EQ(match_screen::compare(displays.interpolated, quad_on_screen(start_x), 0), "");
        EXPECT_EQ(match_screen::compare(displays.current, quad_on_screen(start_x), 0), "");

        if (move.cut) kesvara::notify_transform_discontinuity();
        displays = play_frame(screen, ram, n++, start_x + step_x, why);
        ASSERT_EQ(why, "");
        ASSERT_EQ(displays.frame_count, 2u);
        EXPECT_EQ(match_screen::compare(displays.interpolated, quad_on_screen(start_x + move.weight * step_x), 1), "")
            << "interpolated frame";
        EXPECT_EQ(match_screen::compare(displays.current, quad_on_screen(start_x + step_x), 0), "") << "game frame";
    }
    screen_owner.reset();
    EXPECT_EQ(rhi_test::takeValidationMessages(), "");
}

}  // namespace
