/*
 * Drives a football controller editor through whole passes and compares its snapshots along the
 * way. A pass runs from begin, which takes four port configs and a starting port, to end, which in
 * these cases leaves the ports as begin received them. In between, select_port and cycle_scheme
 * change schemes, and open_free works on a port whose scheme is free. From there input takes
 * samples that rebind controls, and a finishing or cancelling sample leaves free mode again.
 */
#include <gtest/gtest.h>

#include "kesvara/football_controller_editor.hpp"

namespace {

using kesvara::ControllerScheme;
using kesvara::FootballBindings;
using kesvara::FootballControllerEditor;
using kesvara::FootballEditorInput;
using kesvara::FootballPortConfig;
using P = kesvara::PhysicalControl;

// Port 3 gets type4 whichever scheme is asked for, so configs(free) gives free, free, free, type4,
// and a mix-up between ports shows in the comparisons.
std::array<FootballPortConfig, 4> configs(ControllerScheme scheme = ControllerScheme::type1) {
    std::array<FootballPortConfig, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i].scheme = scheme;
    out[3].scheme = ControllerScheme::type4;
    return out;
}

// Stands for an untouched free binding: sequences that change nothing expect it from a default
// config, so the default free_bindings must equal the type1 layout.
const FootballBindings type1 = *kesvara::scheme_bindings(ControllerScheme::type1);

TEST(FootballEditorPass, BeginRefusalsAndEndRestores) {
    FootballControllerEditor editor;
    auto bad_scheme = configs();
    // A bad scheme on port 2 refuses the pass although port 0 is the one asked for, so begin
    // checks more than the starting port.
    bad_scheme[2].scheme = static_cast<ControllerScheme>(6);
    auto repeated = configs();
    // Slots 0 and 1 now share one control. The scheme of this port is type1, so free bindings are
    // checked even when they are not in use.
    repeated[1].free_bindings[0] = repeated[1].free_bindings[1];
    EXPECT_FALSE(editor.begin(bad_scheme, 0));
    EXPECT_FALSE(editor.begin(repeated, 0));
    EXPECT_FALSE(editor.begin(configs(), 4));
    EXPECT_FALSE(editor.snapshot().active);

    ASSERT_TRUE(editor.begin(configs(), 1));
    EXPECT_FALSE(editor.begin(configs(ControllerScheme::type2), 0)) << "a pass is open";
    EXPECT_EQ(editor.snapshot().port, 1u);
    // Port 1 steps from type1 to type2, then port 3 steps back from type4 to type3. Selecting port
    // 3 keeps the edit made on port 1.
    ASSERT_TRUE(editor.cycle_scheme(1));
    ASSERT_TRUE(editor.select_port(3));
    ASSERT_TRUE(editor.cycle_scheme(-1));
    EXPECT_EQ(editor.snapshot().ports[1].scheme, ControllerScheme::type2);
    EXPECT_EQ(editor.snapshot().ports[3].scheme, ControllerScheme::type3);
    EXPECT_TRUE(editor.end());
    const auto after = editor.snapshot();
    EXPECT_FALSE(after.active);
    EXPECT_EQ(after.ports, configs()) << "the schemes begin received";
    EXPECT_EQ(after.port, 0u);
    EXPECT_FALSE(editor.select_port(0)) << "idle";
    EXPECT_FALSE(editor.cycle_scheme(1));
    EXPECT_FALSE(editor.open_free());
    EXPECT_FALSE(editor.input({}));
}

TEST(FootballEditorPass, SchemesCycleBothWays) {
    FootballControllerEditor editor;
    ASSERT_TRUE(editor.begin(configs(), 0));
    EXPECT_FALSE(editor.cycle_scheme(2));
    EXPECT_FALSE(editor.cycle_scheme(0));
    ASSERT_TRUE(editor.cycle_scheme(-1));
    // type1 is first in the cycle and free is last, so one step back wraps to free and one step
    // forward returns.
    EXPECT_EQ(editor.snapshot().ports[0].scheme, ControllerScheme::free);
    ASSERT_TRUE(editor.cycle_scheme(1));
    EXPECT_EQ(editor.snapshot().ports[0].scheme, ControllerScheme::type1);
    EXPECT_FALSE(editor.open_free()) << "not the free scheme";
    EXPECT_FALSE(editor.select_port(4));
}

// One input call and what must hold right after it. Designated initialisers have to follow the
// order of declaration, and the first sequence fills the fields by position, so moving a field
// means changing the rows as well.
struct Sample {
    std::uint16_t pressed = 0;
    bool finish = false, cancel = false, previous = false, next = false;
    bool result;
    std::uint32_t action;
    std::uint32_t status;
};

FootballEditorInput in(const Sample& s) { return {s.pressed, s.finish, s.cancel, s.previous, s.next}; }

TEST(FootballEditorFree, SampleSequences) {
    struct Sequence {
        const char* name;
        std::vector<Sample> samples;
        FootballBindings binding;  // the port's free binding afterwards
        bool free_mode;
    };
    const std::uint16_t north = 1u << 3, west = 1u << 2, r2 = 1u << 7;
    // Pressing north on action 0 also moves west, which that action had, to action 1, which had
    // north. Assignment swaps the two, so no control ends up on two actions.
    FootballBindings north_on_pass = type1;
    north_on_pass[0] = P::north;
    north_on_pass[1] = P::west;
    // The same swap further apart: action 1 takes r2, and action 7, which held r2, receives north.
    FootballBindings r2_on_shoot = type1;
    r2_on_shoot[1] = P::r2;
    r2_on_shoot[7] = P::north;
    // Status reads 0 when armed, 1 while a release is awaited and 2 after a rejected sample. In
    // the first row north is held on opening and refused with 1, the empty sample arms with 0, and
    // the next north is taken and disarms with 1. Two controls at once give 2 and disarm, so a
    // lone north still gives 2 until an empty sample. The cancel row sets finish as well, and
    // cancel wins.
    const Sequence sequences[] = {
        {"a control held when it opens is not taken; the release arms",
         {{north, false, false, false, false, false, 0, 1}, {0, false, false, false, false, true, 0, 0},
          {north, false, false, false, false, true, 0, 1}},
         north_on_pass, true},
        {"one input per release",
         {{.pressed = 0, .result = true, .action = 0, .status = 0}, {.pressed = north, .result = true, .action = 0, .status = 1},
          {.pressed = west, .result = false, .action = 0, .status = 1}},
         north_on_pass, true},
        {"two controls at once are rejected and disarm",
         {{.pressed = 0, .result = true, .action = 0, .status = 0}, {.pressed = north | west, .result = false, .action = 0, .status = 2},
          {.pressed = north, .result = false, .action = 0, .status = 2}, {.pressed = 0, .result = true, .action = 0, .status = 0},
          {.pressed = north, .result = true, .action = 0, .status = 1}},
         north_on_pass, true},
        {"previous and next together are rejected and stay armed",
         {{.pressed = 0, .result = true, .action = 0, .status = 0},
          {.pressed = 0, .previous = true, .next = true, .result = false, .action = 0, .status = 2},
          {.pressed = 0, .next = true, .result = true, .action = 1, .status = 1}},
         type1, true},
        {"previous on pass wraps to cursor, next wraps back",
         {{.pressed = 0, .result = true, .action = 0, .status = 0}, {.pressed = 0, .previous = true, .result = true, .action = 7, .status = 1},
          {.pressed = 0, .result = true, .action = 7, .status = 0}, {.pressed = 0, .next = true, .result = true, .action = 0, .status = 1}},
         type1, true},
        {"assignment does not advance the action",
         {{.pressed = 0, .result = true, .action = 0, .status = 0}, {.pressed = 0, .next = true, .result = true, .action = 1, .status = 1},
          {.pressed = 0, .result = true, .action = 1, .status = 0}, {.pressed = r2, .result = true, .action = 1, .status = 1}},
         r2_on_shoot, true},
        {"cancel restores the binding as opened",
         {{.pressed = 0, .result = true, .action = 0, .status = 0}, {.pressed = north, .result = true, .action = 0, .status = 1},
          {.pressed = 0, .result = true, .action = 0, .status = 0},
          {.pressed = 0, .finish = true, .cancel = true, .result = true, .action = 0, .status = 0}},
         type1, false},
        {"finish keeps the edits",
         {{.pressed = 0, .result = true, .action = 0, .status = 0}, {.pressed = north, .result = true, .action = 0, .status = 1},
          {.pressed = 0, .result = true, .action = 0, .status = 0},
          {.pressed = 0, .finish = true, .previous = true, .result = true, .action = 0, .status = 0}},
         north_on_pass, false},
        {"a mask of 256 is rejected and leaves the arming",
         {{.pressed = 256, .result = false, .action = 0, .status = 2}, {.pressed = 0, .result = true, .action = 0, .status = 0},
          {.pressed = 0x100, .result = false, .action = 0, .status = 2}, {.pressed = north, .result = true, .action = 0, .status = 1}},
         north_on_pass, true},
        {"armed with nothing pressed changes nothing",
         {{.pressed = 0, .result = true, .action = 0, .status = 0}, {.pressed = 0, .result = true, .action = 0, .status = 0}},
         type1, true},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        FootballControllerEditor editor;
        ASSERT_TRUE(editor.begin(configs(ControllerScheme::free), 2));
        ASSERT_TRUE(editor.open_free());
        // Opening starts disarmed, which is why most rows begin with an empty sample.
        EXPECT_EQ(editor.snapshot().status, 1u);
        EXPECT_FALSE(editor.open_free()) << "already open";
        // Port and scheme are locked in free mode, so the binding being edited cannot change
        // underneath it.
        EXPECT_FALSE(editor.select_port(0));
        EXPECT_FALSE(editor.cycle_scheme(1));
        for (std::size_t i = 0; i < s.samples.size(); ++i) {
            const Sample& sample = s.samples[i];
            EXPECT_EQ(editor.input(in(sample)), sample.result) << "sample " << i;
            const auto snap = editor.snapshot();
            EXPECT_EQ(snap.action, sample.action) << "sample " << i;
            EXPECT_EQ(snap.status, sample.status) << "sample " << i;
        }
        const auto snap = editor.snapshot();
        EXPECT_EQ(snap.ports[2].free_bindings, s.binding);
        EXPECT_EQ(snap.free_mode, s.free_mode);
        EXPECT_TRUE(kesvara::valid_football_bindings(snap.ports[2].free_bindings));
        for (std::size_t p : {0, 1, 3}) EXPECT_EQ(snap.ports[p], configs(ControllerScheme::free)[p]);
    }
}

TEST(FootballEditorFree, EndDropsUnsavedFreeEdits) {
    FootballControllerEditor editor;
    ASSERT_TRUE(editor.begin(configs(ControllerScheme::free), 0));
    ASSERT_TRUE(editor.open_free());
    // The empty sample is the release that arms the editor; without it the press below would be
    // refused.
    ASSERT_TRUE(editor.input({}));
    ASSERT_TRUE(editor.input({1u << 3}));
    // The edit shows in the snapshot before any finish, so the checks after end prove that it was
    // undone.
    EXPECT_NE(editor.snapshot().ports[0].free_bindings, type1);
    editor.end();
    EXPECT_EQ(editor.snapshot().ports, configs(ControllerScheme::free));
    EXPECT_FALSE(editor.snapshot().free_mode);
    EXPECT_FALSE(editor.input({}));
}

}  // namespace
