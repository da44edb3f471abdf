/*
 * Checks how a widescreen factor is derived from the PAL screen-mode words in guest RAM, and how
 * that factor widens the camera, far-plane and corner-ray values stored there. The fixture builds
 * a valid 4:3 state in a synthetic RAM and keeps a byte copy of it. Tests that adjust values
 * compare the result with the expected floats and compare whole RAM copies, so a stray write shows
 * up as well as a wrong number. The refusal table starts from the same valid state, spoils one
 * condition per row and expects false with the RAM untouched.
 */
#include "kesvara/widescreen_culling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/synthetic_guest_ram.hpp"

namespace {

using test_support::PalScreen;
using test_support::SyntheticGuestRam;

// Given as bits so that the products below use one exact float, the nearest to 4/3, rather than
// whatever a division would round to.
const float four_thirds = std::bit_cast<float>(0x3FAAAAABu);
const float high_factor = std::bit_cast<float>(0x3FBA4FA5u);
const float nan = std::numeric_limits<float>::quiet_NaN();

// The game's 4:3 values: a camera of 120 x 90, a far plane of 4000 x 3000
// (both formed as the game forms them, height times 4/3), and corner rays that
// form parallelograms.
struct GameValues {
    float camera_height = 90.0f;
    float far_height = 3000.0f;
    // One row per axis (x, y, z). Columns 0-1 and 2-3 are the two pairs that get spread, and a
    // parallelogram needs c0 - c1 to equal c2 - c3: here -5 and -5, 0.25 and 0.25, 0 and 0. The z
    // pairs have no length, which is accepted because x and y do.
    float corners[3][4] = {{-2.0f, 3.0f, -1.5f, 3.5f}, {1.25f, 1.0f, -1.0f, -1.25f}, {5.0f, 5.0f, 4.0f, 4.0f}};
};

// Writes through the addresses of the given layout, so it must receive a valid one. A test that
// wants a broken layout spoils its own copy afterwards.
void write_game_values(SyntheticGuestRam& ram, const kesvara::WidescreenGuestLayout& layout,
                       const GameValues& values = {}) {
    ram.set_f32(layout.aspect, four_thirds);
    ram.set_f32(layout.camera_height, values.camera_height);
    // The width is the rounded float product, not a literal, so that it meets the ratio check
    // against the stored height: 90 gives 120, and 3000 gives 4000 for the far plane.
    ram.set_f32(layout.camera_width, values.camera_height * four_thirds);
    ram.set_f32(layout.far_height, values.far_height);
    ram.set_f32(layout.far_width, values.far_height * four_thirds);
    const std::uint32_t records[3] = {layout.corner_rays_x, layout.corner_rays_y, layout.corner_rays_z};
    for (int r = 0; r < 3; ++r)
        for (std::uint32_t i = 0; i < 4; ++i) ram.set_f32(records[r] + 4 * i, values.corners[r][i]);
}

class WidescreenCulling : public testing::TestWithParam<PalScreen> {
protected:
    void SetUp() override {
        // The order matters: the factor is read from the mode words, the layout carries that
        // factor and supplies the addresses for the game values, and the copy comes last so that
        // none of this setup counts as a change.
        test_support::set_pal_screen(ram, GetParam());
        factor = kesvara::pal_widescreen_projection_scale(ram.span());
        layout = kesvara::pal_widescreen_layout(factor);
        write_game_values(ram, layout);
        before = ram.bytes();
    }
    // Every byte but the listed words equals the copy taken before.
    void expect_unchanged_except(std::vector<std::uint32_t> words) {
        // The listed words are copied from the current RAM into the expected image, so this check
        // says nothing about their values. The caller has to assert those separately.
        std::vector<std::uint8_t> expected = before;
        for (std::uint32_t address : words) {
            std::uint32_t value = ram.word(address);
            // Guest addresses start at 0x80000000, so subtracting that gives the offset into the
            // byte copy.
            std::memcpy(expected.data() + (address - 0x80000000u), &value, 4);
        }
        EXPECT_TRUE(ram.bytes() == expected);
    }

    SyntheticGuestRam ram;
    float factor = 0;
    kesvara::WidescreenGuestLayout layout{};
    // Snapshot of the RAM as SetUp left it, the reference for every unchanged-memory check in the
    // fixture's tests.
    std::vector<std::uint8_t> before;
};

TEST(WidescreenFactor, ByScreenMode) {
    SyntheticGuestRam ram;
    test_support::set_pal_screen(ram, PalScreen::low_resolution);
    // Comparing bits rather than floats pins the exact result down to the last place. The two
    // factors are about 1.3333 here and 1.4556 for high resolution.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kesvara::pal_widescreen_projection_scale(ram.span())), 0x3FAAAAABu);
    test_support::set_pal_screen(ram, PalScreen::high_resolution);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kesvara::pal_widescreen_projection_scale(ram.span())), 0x3FBA4FA5u);
}

// Each case starts from a screen that gives a nonzero factor and alters a single place, so a 0 can
// be put down to that change. The "low size as high" case writes 640 x 544 (0x0280, 0x0220) while
// the other words still describe low resolution.
TEST(WidescreenFactor, AnyModeWordChangedGivesZero) {
    struct Case {
        const char* what;
        PalScreen screen;
        std::function<void(SyntheticGuestRam&)> change;
    };
    std::vector<Case> cases = {
        {"state pointer", PalScreen::low_resolution, [](auto& r) { r.set_word(0x8009E02Cu, 0x8013B41Cu); }},
        {"flag 2", PalScreen::low_resolution, [](auto& r) { r.set_byte(0x8013B42Au, 2); }},
        {"low width", PalScreen::low_resolution, [](auto& r) { r.set_half(0x8013B42Cu, 321); }},
        {"low size as high", PalScreen::low_resolution, [](auto& r) { r.set_word(0x8013B42Cu, 0x02800220u); }},
        {"high height", PalScreen::high_resolution, [](auto& r) { r.set_half(0x8013B42Eu, 480); }},
        {"high framebuffer", PalScreen::high_resolution, [](auto& r) { r.set_word(0x8013B430u, 0x80600000u); }},
    };
    for (std::uint32_t i = 0; i < 20; ++i) {
        // The index is captured by value because the lambda runs only after this loop has ended.
        cases.push_back({"video mode word", PalScreen::high_resolution, [i](auto& r) {
                             const std::uint32_t address = 0x80099040u + 4 * i;
                             // Flipping a bit changes the word whatever it holds, so no table of
                             // the original 20 values is needed.
                             r.set_word(address, r.word(address) ^ 0x100u);
                         }});
    }
    for (const Case& c : cases) {
        SyntheticGuestRam ram;
        test_support::set_pal_screen(ram, c.screen);
        c.change(ram);
        EXPECT_EQ(kesvara::pal_widescreen_projection_scale(ram.span()), 0.0f) << c.what;
    }
    // Four bytes short of 8 MiB: a span of the wrong length gives 0 as well.
    std::vector<std::uint8_t> short_ram(0x7FFFFC);
    EXPECT_EQ(kesvara::pal_widescreen_projection_scale(short_ram), 0.0f);
}

TEST_P(WidescreenCulling, WidensCameraAndFarWidths) {
    // Both widths are read before the call, which overwrites them in place.
    const float width = ram.f32(layout.camera_width);
    const float far = ram.f32(layout.far_width);
    ASSERT_TRUE(kesvara::apply_widescreen_culling(ram.span(), true, layout));
    // Exact equality holds because the test repeats the same single float multiplication. At low
    // resolution the camera goes from 120 to about 160 and the far plane from 4000 to about 5333.
    EXPECT_EQ(ram.f32(layout.camera_width), width * factor);
    EXPECT_EQ(ram.f32(layout.far_width), far * factor);
    expect_unchanged_except({layout.camera_width, layout.far_width});
}

TEST_P(WidescreenCulling, WidensFarWidthAlone) {
    const float far = ram.f32(layout.far_width);
    ASSERT_TRUE(kesvara::apply_widescreen_far_extents(ram.span(), true, layout));
    EXPECT_EQ(ram.f32(layout.far_width), far * factor);
    expect_unchanged_except({layout.far_width});
}

TEST_P(WidescreenCulling, EnsureWidensOnceAndAcceptsWidened) {
    const float far = ram.f32(layout.far_width);
    ASSERT_TRUE(kesvara::ensure_widescreen_far_extents(ram.span(), true, layout));
    EXPECT_EQ(ram.f32(layout.far_width), far * factor);
    const std::vector<std::uint8_t> widened = ram.bytes();
    // The second call succeeds without writing, so the factor is not applied twice. This is what
    // separates it from the plain adjustment, which takes only a 4:3 extent.
    ASSERT_TRUE(kesvara::ensure_widescreen_far_extents(ram.span(), true, layout));
    EXPECT_TRUE(ram.bytes() == widened);
    // The plain adjustment refuses the widened extent.
    EXPECT_FALSE(kesvara::apply_widescreen_far_extents(ram.span(), true, layout));
    EXPECT_TRUE(ram.bytes() == widened);
}

TEST_P(WidescreenCulling, SpreadsCornerPairsAboutTheirMidpoints) {
    const GameValues values;
    ASSERT_TRUE(kesvara::apply_widescreen_world_corners(ram.span(), true, layout));
    const std::uint32_t records[3] = {layout.corner_rays_x, layout.corner_rays_y, layout.corner_rays_z};
    std::vector<std::uint32_t> written;
    for (int r = 0; r < 3; ++r) {
        const double c0 = values.corners[r][0], c1 = values.corners[r][1];
        const double c2 = values.corners[r][2], c3 = values.corners[r][3];
        const double f = factor;
        // Each pair keeps its midpoint while its half difference is multiplied by the factor. With
        // 4/3, the x pair -2 and 3 has midpoint 0.5 and half difference -2.5, giving about -2.833
        // and 3.833.
        const double expected[4] = {(c0 + c1) / 2 + (c0 - c1) / 2 * f, (c0 + c1) / 2 - (c0 - c1) / 2 * f,
                                    (c2 + c3) / 2 + (c2 - c3) / 2 * f, (c2 + c3) / 2 - (c2 - c3) / 2 * f};
        for (std::uint32_t i = 0; i < 4; ++i) {
            // The expectation is computed in double and rounded to float once, so the adjustment
            // must give that same rounded value; accumulated float rounding could miss it.
            EXPECT_EQ(ram.f32(records[r] + 4 * i), static_cast<float>(expected[i])) << r << ' ' << i;
            written.push_back(records[r] + 4 * i);
        }
    }
    expect_unchanged_except(written);
}

TEST_P(WidescreenCulling, FourByThreeChangesNothing) {
    // With widescreen off the result is true, meaning nothing needed doing, so callers can't read
    // true as proof that memory was changed.
    EXPECT_TRUE(kesvara::apply_widescreen_culling(ram.span(), false, layout));
    EXPECT_TRUE(kesvara::apply_widescreen_far_extents(ram.span(), false, layout));
    EXPECT_TRUE(kesvara::ensure_widescreen_far_extents(ram.span(), false, layout));
    EXPECT_TRUE(kesvara::apply_widescreen_world_corners(ram.span(), false, layout));
    EXPECT_TRUE(ram.bytes() == before);
    // Guest memory is not even looked at.
    EXPECT_TRUE(kesvara::apply_widescreen_culling({}, false, layout));
}

using Adjustment = bool (*)(std::span<std::uint8_t>, bool, const kesvara::WidescreenGuestLayout&);

// One row of the refusal table: how to spoil a valid state, either in the RAM or in the layout,
// and which adjustments must then return false. Adjustments not named in the row are not run on
// it.
struct Refusal {
    const char* what;
    std::function<void(SyntheticGuestRam&, kesvara::WidescreenGuestLayout&)> change;
    std::vector<Adjustment> refusing;
};

TEST_P(WidescreenCulling, RefusalsWriteNothing) {
    const Adjustment culling = kesvara::apply_widescreen_culling;
    const Adjustment far = kesvara::apply_widescreen_far_extents;
    const Adjustment ensure = kesvara::ensure_widescreen_far_extents;
    const Adjustment corners = kesvara::apply_widescreen_world_corners;
    const std::vector<Adjustment> all = {culling, far, ensure, corners};
    // A bad layout is refused by all four, even those that don't use the spoiled field. 0xFFFFFFF0
    // plus 16 bytes wraps to 0, 0x807FFFF4 plus 16 ends 4 bytes beyond 8 MiB, and an offset of 12
    // makes the last x word the first y word. The 2e-5 rows put the ratio tolerance below that
    // relative error. A widened far plane is absent from the list for the ensure function, which
    // accepts it.
    const std::vector<Refusal> refusals = {
        {"NaN aspect", [](auto& r, auto& l) { r.set_f32(l.aspect, nan); }, all},
        {"aspect not 4/3", [](auto& r, auto& l) { r.set_f32(l.aspect, 1.7777778f); }, all},
        {"factor 0", [](auto&, auto& l) { l.factor = 0.0f; }, all},
        {"factor above 2", [](auto&, auto& l) { l.factor = 2.01f; }, all},
        {"factor NaN", [](auto&, auto& l) { l.factor = nan; }, all},
        {"layout at 0xFFFFFFF0", [](auto&, auto& l) { l.corner_rays_z = 0xFFFFFFF0u; }, all},
        {"layout past the RAM", [](auto&, auto& l) { l.corner_rays_z = 0x807FFFF4u; }, all},
        {"layout unaligned", [](auto&, auto& l) { l.far_height += 2; }, all},
        {"layout overlapping", [](auto&, auto& l) { l.corner_rays_y = l.corner_rays_x + 12; }, all},
        {"NaN camera width", [](auto& r, auto& l) { r.set_f32(l.camera_width, nan); }, {culling}},
        {"camera already widened",
         [](auto& r, auto& l) { r.set_f32(l.camera_width, r.f32(l.camera_width) * l.factor); }, {culling}},
        {"camera off by 2e-5",
         [](auto& r, auto& l) { r.set_f32(l.camera_width, r.f32(l.camera_width) * 1.00002f); }, {culling}},
        {"zero camera height", [](auto& r, auto& l) { r.set_f32(l.camera_height, 0.0f); r.set_f32(l.camera_width, 0.0f); },
         {culling}},
        {"camera overflow",
         [](auto& r, auto& l) {
             // The width, about 3.33e38, is still finite and in the 4:3 ratio, so only the
             // multiplication by the factor overflows, past the float limit of about 3.40e38.
             r.set_f32(l.camera_height, 2.5e38f);
             r.set_f32(l.camera_width, 2.5e38f * four_thirds);
         },
         {culling}},
        {"far already widened", [](auto& r, auto& l) { r.set_f32(l.far_width, r.f32(l.far_width) * l.factor); },
         {culling, far}},
        {"far off by 2e-5", [](auto& r, auto& l) { r.set_f32(l.far_width, r.f32(l.far_width) * 1.00002f); },
         {culling, far, ensure}},
        {"far negative", [](auto& r, auto& l) { r.set_f32(l.far_height, -3000.0f); r.set_f32(l.far_width, -4000.0f); },
         {culling, far, ensure}},
        {"NaN corner", [](auto& r, auto& l) { r.set_f32(l.corner_rays_y + 8, nan); }, {corners}},
        {"infinite corner",
         [](auto& r, auto& l) { r.set_f32(l.corner_rays_z, std::numeric_limits<float>::infinity()); }, {corners}},
        {"no parallelogram", [](auto& r, auto& l) { r.set_f32(l.corner_rays_x + 12, 3.6f); }, {corners}},
        {"zero edge",
         [](auto& r, auto& l) {
             // Making both members of each pair equal on all three axes keeps the parallelogram
             // but leaves its edge without length, so there is no direction to spread along.
             for (std::uint32_t record : {l.corner_rays_x, l.corner_rays_y, l.corner_rays_z}) {
                 r.set_f32(record + 4, r.f32(record));
                 r.set_f32(record + 12, r.f32(record + 8));
             }
         },
         {corners}},
        {"corner overflow",
         [](auto& r, auto& l) {
             // 3e38, -3e38, 3e38, -3e38: a parallelogram whose spread overflows.
             for (std::uint32_t i = 0; i < 4; ++i) r.set_f32(l.corner_rays_x + 4 * i, i % 2 ? -3e38f : 3e38f);
         },
         {corners}},
    };
    for (const Refusal& refusal : refusals) {
        // A fresh RAM for each row keeps one row's damage from reaching the next.
        SyntheticGuestRam changed;
        test_support::set_pal_screen(changed, GetParam());
        kesvara::WidescreenGuestLayout changed_layout = layout;
        // Uses the intact layout, and runs before the change, because a spoiled one may hold
        // addresses that can't be written.
        write_game_values(changed, layout);
        refusal.change(changed, changed_layout);
        // Taken after the change, so that only writes by the adjustment count. Comparing bytes
        // also works for the NaN rows, where a float comparison would fail even on untouched
        // values.
        const std::vector<std::uint8_t> copy = changed.bytes();
        for (Adjustment adjustment : all) {
            const bool refuses =
                std::find(refusal.refusing.begin(), refusal.refusing.end(), adjustment) != refusal.refusing.end();
            // An adjustment that accepts the state might write to it and disturb the comparison
            // for those that follow.
            if (!refuses) continue;
            EXPECT_FALSE(adjustment(changed.span(), true, changed_layout)) << refusal.what;
            EXPECT_TRUE(changed.bytes() == copy) << refusal.what;
        }
    }
    // A span that is not the whole RAM.
    std::vector<std::uint8_t> short_ram(0x7FFFF0);
    for (Adjustment adjustment : all) EXPECT_FALSE(adjustment(short_ram, true, layout));
}

// Runs every fixture test once per screen mode, so the adjustments are exercised with both
// factors.
INSTANTIATE_TEST_SUITE_P(Screens, WidescreenCulling,
                         testing::Values(PalScreen::low_resolution, PalScreen::high_resolution),
                         [](const testing::TestParamInfo<PalScreen>& info) {
                             // GoogleTest builds the test names from these strings, which must be
                             // unique and free of spaces and punctuation.
                             return std::string(info.param == PalScreen::low_resolution ? "LowResolution"
                                                                                        : "HighResolution");
                         });

}  // namespace
