// The projected shadows over a synthetic match: blocks computed again in
// double precision, the command lists written out word by word, and every
// refusal leaving all of guest memory as it was.
#include "kesvara/pal_projected_shadow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "pal_shadow_match.hpp"

namespace {

using kesvara::projected_shadow_detail::BallPrologue;
using shadow_test::Match;
namespace detail = kesvara::projected_shadow_detail;

// Checks the code that swaps the game's shadows for projected ones, on a synthetic match in guest
// memory. The reference functions below compute the outline points in double precision and spell
// out the command words, so results are compared with a second calculation. project() builds a
// block and redirects the shadow's record to it, recognise() finds that block again for a frame
// index, and restore() puts the ball's own list back. The block lies in an area chosen by frame
// index. Where a shadow is refused, the tests compare a full copy of memory taken before the call.
const BallPrologue prologue = shadow_test::prologue;

// Areas are 64 KB apart and blocks 2 KB, so an area has room for 32 slots: block(1, 25) is
// 0x807FC800. Within a block the header starts at 0, the vertices at 0x40 and the commands at
// 0x580. Eighty vertices of 16 bytes end at 0x540 and 88 command words end at 0x6E0, so the parts
// do not overlap.
constexpr std::uint32_t block(std::uint32_t index, std::uint32_t slot) {
    return 0x807E0000u + index * 0x10000u + slot * 0x800u;
}

// The block's command lists as the game's renderer should see them.
std::vector<std::uint32_t> head(std::uint32_t colour) {
    // Eight commands of two words. The colour is the one word that varies, and as an RGBA value
    // 0x60 is black with alpha 96.
    return {0xE200001Cu, 0x005049F8u, 0xD7000000u, 0xFFFFFFFFu, 0xE2001D00u, 0x00000000u, 0xE7000000u, 0x00000000u,
            0xFCFFFFFFu, 0xFFFDF6FBu, 0xFA000000u, colour,      0xDA380003u, 0x801A3F00u, 0xD9FFFBFFu, 0x00000000u};
}
std::vector<std::uint32_t> ball_list(std::uint32_t base, std::uint32_t colour) {
    auto words = head(colour);
    // Loads 16 vertices and draws them as one fan around vertex 0. Indices are doubled in the
    // command bytes, so 0x00, 0x02, 0x04 is the triangle 0, 1, 2. Seven commands of two triangles
    // give the 14 that a 16-point outline needs.
    const std::vector<std::uint32_t> body{0x01010020u, base + 0x40, 0x06000204u, 0x00000406u, 0x06000608u,
                                          0x0000080Au, 0x06000A0Cu, 0x00000C0Eu, 0x06000E10u, 0x00001012u,
                                          0x06001214u, 0x00001416u, 0x06001618u, 0x0000181Au, 0x06001A1Cu,
                                          0x00001C1Eu, 0xE2001D00u, 0x00000000u, 0xDF000000u, 0x00000000u};
    words.insert(words.end(), body.begin(), body.end());
    // Head and body take 36 words, the 0x90 bytes stated in the header. The rest is zero up to the
    // player's 88 words, so both kinds are compared at one length.
    words.resize(88, 0);
    return words;
}
std::vector<std::uint32_t> player_list(std::uint32_t base, std::uint32_t colour) {
    // Three fans of eight vertices, starting at vertices 0, 8 and 16 (doubled: 0x00, 0x10, 0x20).
    // A fan takes three commands, which is six triangles and six words.
    const std::vector<std::uint32_t> fans{0x06000204u, 0x00000406u, 0x06000608u, 0x0000080Au, 0x06000A0Cu,
                                          0x00000C0Eu, 0x06101214u, 0x00101416u, 0x06101618u, 0x0010181Au,
                                          0x06101A1Cu, 0x00101C1Eu, 0x06202224u, 0x00202426u, 0x06202628u,
                                          0x0020282Au, 0x06202A2Cu, 0x00202C2Eu};
    auto words = head(colour);
    for (std::uint32_t load = 0; load < 3; ++load) {
        // Loads 24 vertices, three segments' outlines, so the source moves on by 24 * 16 = 0x180
        // bytes.
        words.insert(words.end(), {0x01018030u, base + 0x40 + 0x180 * load});
        words.insert(words.end(), fans.begin(), fans.end());
    }
    // The tenth segment is left over after three loads of three. Its eight vertices start at 0x40
    // + 72 * 16 = 0x4C0 and need just the first fan, hence six words.
    words.insert(words.end(), {0x01008010u, base + 0x4C0});
    words.insert(words.end(), fans.begin(), fans.begin() + 6);
    words.insert(words.end(), {0xE2001D00u, 0x00000000u, 0xDF000000u, 0x00000000u});
    return words;
}

std::vector<std::uint32_t> words_at(const Match& m, std::uint32_t address, std::size_t count) {
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) words[i] = m.ram.word(address + 4 * static_cast<std::uint32_t>(i));
    return words;
}

// A point on the ground in vertex units, ten to one game unit. Height is left out because
// expect_vertices() wants 1 for it everywhere.
struct Flat {
    double x, z;
};

// The ball's shadow is an ellipse. Its centre moves by (a, b) for each unit of height, and its
// long axis points along (a, b).
std::vector<Flat> expected_ball(double x, double y, double z, std::uint32_t style) {
    double a = -0.5, b = 0.5;
    if (style == 2) {
        a = 2;
        // In style 2 the shadow falls towards the middle line in z. A ball at exactly z = 0 takes
        // the second branch, +2.
        b = z > 0 ? -2 : 2;
    }
    // The short half axis is 14 and the long one grows with the slant: style 2 has l * l = 8, so r
    // = 14 * 3 = 42.
    const double l = std::hypot(a, b), ua = a / l, ub = b / l, r = 14 * std::sqrt(l * l + 1);
    // For style 2 at (-140, 20, 0) the centre is ((-140 + 40) * 10, (0 + 40) * 10) = (-1000, 400).
    const double cx = (x + a * y) * 10, cz = (z + b * y) * 10;
    std::vector<Flat> points;
    for (int i = 0; i < 16; ++i) {
        const double t = i * std::numbers::pi / 8;
        points.push_back({ua * r * std::cos(t) + cx - ub * 14 * std::sin(t),
                          ub * r * std::cos(t) + cz + ua * 14 * std::sin(t)});
    }
    return points;
}

// Ten segments between joints, each flattened along the light offset (u, o) per unit of height and
// outlined with eight points. The order of segments and points must match the block's, since
// vertices are compared by index.
std::vector<Flat> expected_player(const std::array<shadow_test::Point, 11>& j, double u, double o) {
    const int start[10] = {1, 0, 3, 2, 4, 5, 6, 5, 8, 5};
    const int end[10] = {0, 4, 2, 4, 5, 6, 7, 8, 9, 10};
    const double radius[10] = {7, 9, 7, 9, 15, 7, 6, 7, 6, 10};
    std::vector<Flat> points;
    for (int k = 0; k < 10; ++k) {
        const auto& s = j[start[k]];
        const auto& e = j[end[k]];
        double ey = e.y;
        // Segment 4, which ends at the hip, is lengthened upwards by 0.8 of its rise before it is
        // projected. From height 10 to 15 the end counts as 19; x and z stay those of the joint.
        if (k == 4) ey += (e.y - s.y) * 0.8;
        const Flat a{s.x * 10 + u * s.y * 10, s.z * 10 + o * s.y * 10};
        const Flat b{e.x * 10 + u * ey * 10, e.z * 10 + o * ey * 10};
        const double length = std::hypot(b.x - a.x, b.z - a.z);
        // Ends that nearly coincide give no usable direction, and dividing by their distance could
        // give NaN, so x is taken instead.
        const Flat d = length > 0.01 ? Flat{(b.x - a.x) / length, (b.z - a.z) / length} : Flat{1, 0};
        for (int p = 0; p < 8; ++p) {
            // Points 0 to 3 go from -90 to 90 degrees round the far end, and points 4 to 7 from 90
            // to 270 round the near end. Taken in order they run once around the segment, as a fan
            // needs.
            const double degrees = p < 4 ? 60.0 * p - 90 : 60.0 * (p - 4) + 90;
            const double t = degrees * std::numbers::pi / 180;
            const Flat c = p < 4 ? b : a;
            const double r = radius[k];
            points.push_back({d.x * std::cos(t) * r + c.x - d.z * r * std::sin(t),
                              d.z * std::cos(t) * r + c.z + r * std::sin(t) * d.x});
        }
    }
    return points;
}

void expect_vertices(const Match& m, std::uint32_t base, const std::vector<Flat>& points) {
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        const std::uint32_t v = base + 0x40 + 16 * i;
        SCOPED_TRACE("vertex " + std::to_string(i));
        // Guest vertices are whole numbers while the reference is not, so a difference of up to
        // one unit passes.
        EXPECT_NEAR(static_cast<std::int16_t>(m.ram.half(v)), points[i].x, 1.0);
        EXPECT_EQ(m.ram.half(v + 2), 1);
        EXPECT_NEAR(static_cast<std::int16_t>(m.ram.half(v + 4)), points[i].z, 1.0);
        EXPECT_EQ(m.ram.word(v + 4) & 0xFFFFu, 0u);  // the flag
        EXPECT_EQ(m.ram.word(v + 8), 0u);
        EXPECT_EQ(m.ram.word(v + 12), 0xFFFFFFFFu);
    }
}

void expect_header(const Match& m, std::uint32_t base, std::uint32_t owner, std::uint32_t partner,
                   std::uint32_t index, bool ball, std::uint32_t colour) {
    // A ball has itself as partner. The vertex count and the command length in bytes go with the
    // kind: 16 and 0x90 (36 words) for the ball, 80 and 0x160 (88 words) for a player.
    EXPECT_EQ(words_at(m, base, 8),
              (std::vector<std::uint32_t>{0x50534844u, owner, partner, index, ball ? 16u : 80u, base + 0x580,
                                          ball ? 0x90u : 0x160u, colour}));
}

// The two addresses are real block positions, slot 25 of area 1 for the ball and slot 2 of area 0
// for the player, so the vertex addresses inside the lists are tested too.
TEST(ProjectedShadowCommands, AreTheListsWrittenOut) {
    for (const std::uint32_t colour : {0x40u, 0x60u}) {
        const auto ball = detail::commands(0x807FC800u, colour, true);
        EXPECT_EQ(std::vector<std::uint32_t>(ball.begin(), ball.end()), ball_list(0x807FC800u, colour));
        const auto player = detail::commands(0x807E1000u, colour, false);
        EXPECT_EQ(std::vector<std::uint32_t>(player.begin(), player.end()), player_list(0x807E1000u, colour));
    }
}

TEST(ProjectedShadowPlayer, BuildsTheBlockOfEachFrameIndexAndRedirectsTheRecord) {
    for (const std::uint32_t index : {0u, 1u}) {
        SCOPED_TRACE(index);
        Match m;
        m.set_frame_index(index);
        ASSERT_TRUE(detail::project(m.ram.span(), shadow_test::player_shadow, prologue));
        const std::uint32_t base = block(index, shadow_test::near_slot);
        expect_header(m, base, shadow_test::player_shadow, shadow_test::player, index, false, 0x60u);
        expect_vertices(m, base, expected_player(shadow_test::standing, -0.5, 0.5));
        EXPECT_EQ(words_at(m, base + 0x580, 88), player_list(base, 0x60u));
        // Two words of the record are redirected, its list and its vertex pointer; both have to
        // lead into the same block.
        EXPECT_EQ(m.ram.word(shadow_test::player_shadow + 0x24), base + 0x580);
        EXPECT_EQ(m.ram.word(shadow_test::player_shadow + 0x5C), base + 0x40);
        EXPECT_EQ(m.ram.word(block(1 - index, shadow_test::near_slot)), 0u);  // the other area untouched

        const auto found = detail::recognise(m.ram.span(), shadow_test::player_shadow, index, prologue);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->vertices, base + 0x40);
        EXPECT_EQ(found->commands, base + 0x580);
        EXPECT_FALSE(found->ball);
        // The record points into the area of one frame index, so asking with the other index must
        // find nothing.
        EXPECT_FALSE(detail::recognise(m.ram.span(), shadow_test::player_shadow, 1 - index, prologue));
    }
}

TEST(ProjectedShadowPlayer, TheOtherNearListGivesTheLighterColour) {
    Match m;
    m.ram.set_word(shadow_test::player_shadow + 0x24, 0x80083BC8u);
    ASSERT_TRUE(detail::project(m.ram.span(), shadow_test::player_shadow, prologue));
    EXPECT_EQ(m.ram.word(block(0, shadow_test::near_slot) + 0x1C), 0x40u);
}

TEST(ProjectedShadowPlayer, CoincidentEndsPointAlongX) {
    Match m;
    auto joints = shadow_test::standing;
    joints[1] = joints[0];  // segment 0 has no length
    m.place_player(joints);
    ASSERT_TRUE(detail::project(m.ram.span(), shadow_test::player_shadow, prologue));
    const auto points = expected_player(joints, -0.5, 0.5);
    expect_vertices(m, block(0, shadow_test::near_slot), points);
    // Around a point with direction (1, 0): the first end point lies below.
    EXPECT_NEAR(points[0].x, joints[0].x * 10 - 0.5 * joints[0].y * 10, 1e-9);
    // The first point is at -90 degrees, where cosine is 0 and sine is -1. With direction (1, 0)
    // that leaves x alone and lowers z by segment 0's radius, 7.
    EXPECT_NEAR(points[0].z, joints[0].z * 10 + 0.5 * joints[0].y * 10 - 7, 1e-9);
}

// The soft lists: the light comes from the game's brightest quad.
TEST(ProjectedShadowPlayer, LightOffsetFromTheGamesQuads) {
    struct Case {
        const char* name;
        std::uint32_t list;
        std::array<std::uint8_t, 4> first_alpha;  // per quad; the last vertex gets the same
        int chosen;                               // -1: refused
    };
    // The case names give the rule for choosing a quad. The lists with two quads put 90 in quads 2
    // and 3 to show that these are not looked at.
    const Case cases[] = {
        {"largest of four", 0x80083CE0u, {10, 40, 20, 5}, 1},
        {"equal sums keep the earlier", 0x80083CE0u, {30, 10, 30, 0}, 0},
        {"later wins when larger", 0x80083CE0u, {0, 0, 0, 9}, 3},
        {"all zero refuse", 0x80083CE0u, {0, 0, 0, 0}, -1},
        {"two quads", 0x80083D60u, {3, 4, 90, 90}, 1},
        {"two quads all zero", 0x80083D60u, {0, 0, 90, 90}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Match m;
        // The soft lists go with style 2; under another style the player's shadow is refused.
        m.ram.set_word(0x800839E0u, 2);
        m.ram.set_word(shadow_test::player_shadow + 0x24, c.list);
        const auto& hip = shadow_test::standing[5];
        for (std::uint32_t q = 0; q < 4; ++q) {
            const std::uint32_t quad = shadow_test::vertex_buffer + 64 * q;
            // A quad is four vertices of 16 bytes. Byte 15 is the alpha of its first vertex and
            // byte 63 that of its last, so 40 here makes a sum of 80.
            m.ram.set_byte(quad + 15, c.first_alpha[q]);
            m.ram.set_byte(quad + 63, c.first_alpha[q]);
            // Vertices 1 and 2 place the quad's middle at hip + (1.6 + q/10, -(2 - q/10)) × height.
            const double u = 1.6 + q / 10.0, o = -(2.0 - q / 10.0);
            const auto x = static_cast<std::int16_t>(std::lround((hip.x + u * hip.y) * 10));
            const auto z = static_cast<std::int16_t>(std::lround((hip.z + o * hip.y) * 10));
            for (const std::uint32_t at : {16u, 32u}) {
                m.ram.set_half(quad + at, static_cast<std::uint16_t>(x));
                m.ram.set_half(quad + at + 4, static_cast<std::uint16_t>(z));
            }
        }
        auto before = m.ram.bytes();
        const bool built = detail::project(m.ram.span(), shadow_test::player_shadow, prologue);
        if (c.chosen < 0) {
            EXPECT_FALSE(built);
            EXPECT_TRUE(m.ram.bytes() == before);
            continue;
        }
        ASSERT_TRUE(built);
        const std::uint32_t quad = shadow_test::vertex_buffer + 64 * static_cast<std::uint32_t>(c.chosen);
        // Reads the offset back from the stored vertices, as they were rounded to whole units and
        // no longer match u and o above exactly.
        const double u = (static_cast<std::int16_t>(m.ram.half(quad + 16)) - hip.x * 10) / (hip.y * 10);
        const double o = (static_cast<std::int16_t>(m.ram.half(quad + 20)) - hip.z * 10) / (hip.y * 10);
        expect_vertices(m, block(0, shadow_test::near_slot), expected_player(shadow_test::standing, u, o));
        EXPECT_EQ(m.ram.word(block(0, shadow_test::near_slot) + 0x1C), 0x40u);
    }
}

TEST(ProjectedShadowBall, StylesAndHeights) {
    struct Case {
        std::uint32_t style;
        float y;
        float z;
        bool built;
    };
    // The heights sit on both sides of the limits: 300 is built and 301 refused, 0 is built and
    // -0.5 refused. In style 2, z = 0 and z = 0.25 take different sides of the sign choice.
    const Case cases[] = {{0, 0, 0, true},    {0, 12, 35, true},   {1, 0, 0, true},    {1, 40, 35, true},
                          {2, 20, 0, true},   {2, 20, 0.25f, true}, {2, 0, -60, true},  {1, 300, 10, true},
                          {1, 301, 10, false}, {2, -0.5f, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + " y " + std::to_string(c.y) + " z " + std::to_string(c.z));
        Match m;
        m.ram.set_word(0x800839E0u, c.style);
        m.place_ball(-140.0f, c.y, c.z);
        const auto before = m.ram.bytes();
        const bool built = detail::project(m.ram.span(), shadow_test::ball, prologue);
        ASSERT_EQ(built, c.built);
        if (!built) {
            EXPECT_TRUE(m.ram.bytes() == before);
            continue;
        }
        // The ball has a fixed slot, 25, in the area of the frame index.
        const std::uint32_t base = block(0, 25);
        // Style 0 gets the darker colour; the other styles get the lighter one.
        const std::uint32_t colour = c.style == 0 ? 0x60u : 0x40u;
        expect_header(m, base, shadow_test::ball, shadow_test::ball, 0, true, colour);
        expect_vertices(m, base, expected_ball(-140.0, c.y, c.z, c.style));
        EXPECT_EQ(words_at(m, base + 0x580, 88), ball_list(base, colour));  // the 52 trailing words are zero
        EXPECT_EQ(m.ram.word(shadow_test::ball_child + 0x24), base + 0x580);
        const auto found = detail::recognise(m.ram.span(), shadow_test::ball, 0, prologue);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->vertices, base + 0x40);
        EXPECT_TRUE(found->ball);
    }
}

// The expected memory is a copy of the built state with one word put back, so the block that
// project() wrote has to stay where it is.
TEST(ProjectedShadowBall, RestoreWritesOnlyTheChildsList) {
    Match m;
    m.set_frame_index(1);
    ASSERT_TRUE(detail::project(m.ram.span(), shadow_test::ball, prologue));
    auto expected = m.ram.bytes();
    test_support::SyntheticGuestRam copy;
    std::copy(expected.begin(), expected.end(), copy.rdram());
    copy.set_word(shadow_test::ball_child + 0x24, 0x802B2780u);

    detail::restore(m.ram.span(), shadow_test::ball, prologue);
    EXPECT_TRUE(m.ram.bytes() == copy.bytes());

    // Nothing linked: nothing to put back.
    const auto restored = m.ram.bytes();
    detail::restore(m.ram.span(), shadow_test::ball, prologue);
    EXPECT_TRUE(m.ram.bytes() == restored);
}

TEST(ProjectedShadowBall, WithoutTheProfilesWordsTheBallIsLeftToTheGame) {
    Match m;
    const auto before = m.ram.bytes();
    EXPECT_FALSE(detail::project(m.ram.span(), shadow_test::ball, std::nullopt));
    EXPECT_TRUE(m.ram.bytes() == before);
    ASSERT_TRUE(detail::project(m.ram.span(), shadow_test::ball, prologue));
    const auto built = m.ram.bytes();
    // Without the words restore() leaves even a redirected ball alone, so the link to the block is
    // still there afterwards.
    detail::restore(m.ram.span(), shadow_test::ball, std::nullopt);
    EXPECT_TRUE(m.ram.bytes() == built);
    EXPECT_FALSE(detail::recognise(m.ram.span(), shadow_test::ball, 0, std::nullopt));
    // Players do not depend on them.
    EXPECT_TRUE(detail::project(m.ram.span(), shadow_test::player_shadow, std::nullopt));
}

// Lights the player from the soft list's first quad with offset (u, o).
void light_player(Match& m, const std::array<shadow_test::Point, 11>& joints, double u, double o) {
    m.ram.set_word(0x800839E0u, 2);
    m.ram.set_word(shadow_test::player_shadow + 0x24, 0x80083CE0u);
    const auto& hip = joints[5];
    m.ram.set_byte(shadow_test::vertex_buffer + 15, 80);
    // Vertices 1 and 2 get the same position, so the quad's middle is that position. It is
    // absolute, so it has to be written again when the hip moves.
    for (const std::uint32_t at : {16u, 32u}) {
        m.ram.set_half(shadow_test::vertex_buffer + at,
                       static_cast<std::uint16_t>(std::lround((hip.x + u * hip.y) * 10)));
        m.ram.set_half(shadow_test::vertex_buffer + at + 4,
                       static_cast<std::uint16_t>(std::lround((hip.z + o * hip.y) * 10)));
    }
}

// One vertex past 32760 and the whole shadow is left to the game.
TEST(ProjectedShadowPlayer, OneVertexPastTheRangeRefusesTheShadow) {
    // The targets lie one unit below and one above the limit.
    for (const double target : {32759.0, 32761.0}) {
        SCOPED_TRACE(target);
        auto joints = shadow_test::standing;
        // The segment from joint 4 to the hip rises by 500, so its end counts as 200 + 0.8 * 500 =
        // 600 high. At an offset of 2 that carries the shadow 12000 units along x, past the range
        // while the joints themselves stay within theirs.
        joints[4].y = -300;  // the hip's raised end reaches far along the light
        joints[5].y = 200;
        Match m;
        light_player(m, joints, 2.0, -2.0);
        const auto& hip = joints[5];
        // Uses the offset as stored after rounding, since over a height of 600 a small error in it
        // would move the highest vertex noticeably.
        const double u = (static_cast<std::int16_t>(m.ram.half(shadow_test::vertex_buffer + 16)) - hip.x * 10) / (hip.y * 10);
        const double o = (static_cast<std::int16_t>(m.ram.half(shadow_test::vertex_buffer + 20)) - hip.z * 10) / (hip.y * 10);
        double highest = -1e9;
        for (const Flat& p : expected_player(joints, u, o)) highest = std::max(highest, p.x);
        const double shift = std::round(target - highest) / 10;  // whole tenths keep the quads exact
        for (auto& p : joints) {
            p.x = static_cast<float>(p.x + shift);
            // Beyond 2500 the joint itself would be refused, and the test would pass for the wrong
            // reason.
            ASSERT_LE(std::fabs(p.x), 2500.0f);
        }
        m.place_player(joints);
        // The shift moved the hip, so the quad has to follow it to keep the same light offset.
        light_player(m, joints, 2.0, -2.0);
        const double u2 = (static_cast<std::int16_t>(m.ram.half(shadow_test::vertex_buffer + 16)) - joints[5].x * 10.0) / (joints[5].y * 10.0);
        double reached = -1e9;
        for (const Flat& p : expected_player(joints, u2, o)) reached = std::max(reached, p.x);
        // A tolerance of 0.6 keeps both targets on their own side of 32760: at most 32759.6 and at
        // least 32760.4.
        ASSERT_NEAR(reached, target, 0.6);
        const auto before = m.ram.bytes();
        const bool built = detail::project(m.ram.span(), shadow_test::player_shadow, prologue);
        EXPECT_EQ(built, target < 32760);
        if (!built) {
            EXPECT_TRUE(m.ram.bytes() == before);
        }
    }
}

TEST(ProjectedShadowRefusals, LeaveAllOfMemoryAsItWas) {
    using shadow_test::ball;
    using shadow_test::ball_child;
    using shadow_test::player;
    using shadow_test::player_shadow;
    struct Case {
        const char* name;
        // 64 bits wide, because the upper half is tested too: it has to be the sign extension of
        // the lower.
        std::uint64_t record;
        std::function<void(Match&)> change;
    };
    // Makes a change that writes one word. Address and value are captured by copy, as the returned
    // function runs long after this call has ended.
    const auto set = [](std::uint32_t address, std::uint32_t value) {
        return [=](Match& m) { m.ram.set_word(address, value); };
    };
    const auto set_byte = [](std::uint32_t address, std::uint8_t value) {
        return [=](Match& m) { m.ram.set_byte(address, value); };
    };
    const auto set_f32 = [](std::uint32_t address, float value) {
        return [=](Match& m) { m.ram.set_f32(address, value); };
    };
    // The position of joint 5, the hip, in an array of 12-byte vectors; height is at +4.
    const std::uint32_t v5 = 0x8012AAF0u + 12 * 5;
    // A case spoils one condition of a match that would otherwise be built. Numeric limits are
    // passed by a small step, such as 300.5 for a height of 300 and 2500.5 for a distance of 2500.
    const Case cases[] = {
        // Common preconditions.
        {"upper half not a sign extension", 0x1'0000'0000ull | player_shadow, [](Match&) {}},
        {"not a pool record", player_shadow + 4, [](Match&) {}},
        {"scene record pointer", player_shadow, set(0x8009E02Cu, 0x8013B41Cu)},
        {"scene value", player_shadow, set_byte(0x8013B44Cu, 5)},
        {"epoch byte", player_shadow, set_byte(0x8013B452u, 1)},
        {"one flag bit", player_shadow, set(player_shadow + 0x28, 0x80000000u)},
        {"other routine", player_shadow, set(player_shadow + 0x7C, 0x80037490u)},
        // Player path.
        {"partner not a record", player_shadow, set(player_shadow + 0x50, 0x80145625u)},
        {"partner's link", player_shadow, set(player + 0x4C, shadow_test::pool1(12))},
        {"frame index 2", player_shadow, set(0x8009DED0u, 2)},
        {"unknown list", player_shadow, set(player_shadow + 0x24, 0x80083B98u)},
        {"one near list word", player_shadow, set(0x80083AD0u + 4 * 30, 0x06141619u)},
        {"no slot", player_shadow, set(shadow_test::near_slot_address, 0)},
        {"slot pointer", player_shadow, set(player + 0x84, shadow_test::near_slot_address + 256)},
        {"vertex slot", player_shadow, set(player_shadow + 0x80, shadow_test::vertex_slot + 8)},
        {"buffer alignment", player_shadow, set(shadow_test::vertex_slot, shadow_test::vertex_buffer + 4)},
        {"buffer range", player_shadow, set(shadow_test::vertex_slot, 0x806FFB08u)},
        {"vertex pointer", player_shadow, set(player_shadow + 0x5C, shadow_test::vertex_buffer + 0x280)},
        {"joint not finite", player_shadow, set_f32(v5 + 4, std::nanf(""))},
        {"joint too high", player_shadow, set_f32(v5 + 4, 300.5f)},
        {"joint too far", player_shadow, set_f32(v5, 2500.5f)},
        {"hip away from the player", player_shadow, set_f32(player + 8, -50.0f + 32.5f)},
        {"soft list needs style 2", player_shadow, set(player_shadow + 0x24, 0x80083CE0u)},
        // Ball path.
        {"not the ball pointer", ball, set(0x802B57D0u, shadow_test::pool1(4))},
        {"ball list", ball, set(ball + 0x24, 0x802B2530u)},
        {"prologue word", ball, set(0x802A472Cu + 4 * 7, 0x2484DE78u)},
        {"ball shadow list word", ball, set(0x802B2780u + 4 * 27, 0x802B2488u)},
        {"child equals first child", ball, set(0x802B43F4u, shadow_test::ball_first_child)},
        {"child not a record", ball, set(0x802B43F4u, ball_child + 4)},
        {"first child's parent", ball, set(shadow_test::ball_first_child + 0x44, 0)},
        {"child's parent", ball, set(ball_child + 0x44, 0)},
        {"child has a sibling", ball, set(ball_child + 0x4C, shadow_test::pool2(6))},
        {"child has a child", ball, set(ball_child + 0x48, shadow_test::pool2(6))},
        {"child's flags", ball, set(ball_child + 0x28, 0x00004000u)},
        {"child's list", ball, set(ball_child + 0x24, 0x802B2788u)},
        {"style 3", ball, set(0x800839E0u, 3)},
        {"ball not finite", ball, set_f32(ball + 0, std::numeric_limits<float>::infinity())},
        {"ball too far", ball, set_f32(ball + 8, -2500.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Match m;
        c.change(m);
        // Copied after the change, so the comparison shows nothing but what project() itself
        // wrote.
        const auto before = m.ram.bytes();
        EXPECT_FALSE(detail::project(m.ram.span(), c.record, prologue));
        EXPECT_TRUE(m.ram.bytes() == before);
    }
    // The same record, unchanged, is built (the table refuses for its change).
    Match m;
    // Also shows that a properly sign-extended record address is accepted.
    EXPECT_TRUE(detail::project(m.ram.span(), 0xFFFF'FFFF'0000'0000ull | player_shadow, prologue));
    EXPECT_TRUE(detail::project(m.ram.span(), ball, prologue));
}

TEST(ProjectedShadowRecognition, FailsOnAnyChangedWordOrColour) {
    Match m;
    m.set_frame_index(1);
    ASSERT_TRUE(detail::project(m.ram.span(), shadow_test::player_shadow, prologue));
    ASSERT_TRUE(detail::project(m.ram.span(), shadow_test::ball, prologue));
    struct Target {
        std::uint32_t record;
        std::uint32_t base;
    };
    // Slot 2 is the player's and 25 the ball's, both in area 1 to match the frame index set above.
    for (const Target t : {Target{shadow_test::player_shadow, block(1, 2)}, Target{shadow_test::ball, block(1, 25)}}) {
        ASSERT_TRUE(detail::recognise(m.ram.span(), t.record, 1, prologue));
        // Covers the full 88 words, so for the ball a change in the zero words after its list
        // counts as well.
        for (std::uint32_t w = 0; w < 88; ++w) {
            const std::uint32_t at = t.base + 0x580 + 4 * w;
            const std::uint32_t word = m.ram.word(at);
            // Flipping a bit gives a different word whatever was there, and the old one is written
            // back before the next turn.
            m.ram.set_word(at, word ^ 0x00010000u);
            EXPECT_FALSE(detail::recognise(m.ram.span(), t.record, 1, prologue)) << "word " << w;
            m.ram.set_word(at, word);
        }
        const std::uint32_t colour = m.ram.word(t.base + 0x1C);
        for (const std::uint32_t other : {0u, 0x20u, 0x41u, 0x50u, 0xC0u, 0x60u, 0x40u}) {
            m.ram.set_word(t.base + 0x1C, other);
            // Writes the list that belongs to the new colour, so header and commands agree and a
            // refusal can come from the colour value alone.
            const auto words = detail::commands(t.base, other, t.record == shadow_test::ball);
            for (std::uint32_t w = 0; w < 88; ++w) m.ram.set_word(t.base + 0x580 + 4 * w, words[w]);
            EXPECT_EQ(detail::recognise(m.ram.span(), t.record, 1, prologue).has_value(),
                      other == 0x40u || other == 0x60u)
                << std::hex << other;
        }
        m.ram.set_word(t.base + 0x1C, colour);
    }
}

TEST(ProjectedShadowNearList, IsProvenWordByWord) {
    Match m;
    EXPECT_TRUE(kesvara::verified_pal_near_shadow_list(m.ram.span()));
    // The span is one word short of 8 MB, and is refused although the list itself lies well inside
    // it.
    EXPECT_FALSE(kesvara::verified_pal_near_shadow_list(m.ram.span().first(0x7FFFFC)));
    for (std::uint32_t w = 0; w < 48; ++w) {
        const std::uint32_t at = 0x80083AD0u + 4 * w;
        const std::uint32_t word = m.ram.word(at);
        // Adding one changes the word even where it wraps, so a match here would mean that the
        // word is not compared.
        m.ram.set_word(at, word + 1);
        EXPECT_FALSE(kesvara::verified_pal_near_shadow_list(m.ram.span())) << w;
        m.ram.set_word(at, word);
    }
}

}  // namespace
