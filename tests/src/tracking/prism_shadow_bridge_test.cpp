// The shadow bridge on the real interpreter over a headless State, with
// snapshots the tracker made of a synthetic match: the game's near-shadow
// list and the builder's blocks run through it.
#include "kesvara/prism_shadow_bridge.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <vector>

#include "pal_shadow_match.hpp"
#include "prism/interpreter/scene_rig.hpp"
#include "prism/prism_draw_call.hpp"

namespace {

namespace f3d = test_support::dl::f3dex2;
namespace rdp = test_support::dl::rdp;
namespace detail = kesvara::projected_shadow_detail;
using kesvara::PalShadowTaskSnapshot;
using kesvara::PrismShadowBridge;

constexpr std::uint32_t game_buffer = 0x80400000u;  // the second player's near-shadow vertices
// Physical address where run() writes each command list before walking it, so every run overwrites
// the previous list.
constexpr std::uint32_t list = 0x6000;
// Holds the same matrix contents as 0x1A3F00, so a load from here differs from the usual model
// view by its address alone.
constexpr std::uint32_t other_view = 0x1A4000u;
constexpr std::uint32_t orthographic = 0xC1C00u;

// What each G_VTX the interpreter ran saw: its address and vertex count,
// the model-view group its vertices were recorded under, the primitive depth.
struct Load {
    // Physical address: the segment is resolved and the top three bits are masked off. With
    // segment 5 at 0x400000, a command word of 0x05000000 is recorded as 0x400000.
    std::uint32_t address;
    std::uint32_t count;
    std::uint32_t group;
    float depth;
};
// Filled by recording_vertex across the whole walk. It is global because a GBIHandler is a plain
// function pointer and cannot carry a capture, so each test or case has to clear it first.
std::vector<Load> loads;
Prism::GBIHandler real_vertex = nullptr;
// Takes the place of the decoder's G_VTX handler before a bridge is built, so the bridge wraps
// this function and calls it with its changes already in force. The group and depth are read
// before the real handler runs, which makes them the values the load itself sees.
void recording_vertex(Prism::State* state, Prism::DisplayList** command) {
    const auto& rsp = *state->rsp;
    const auto* words = reinterpret_cast<const std::uint32_t*>(*command);
    loads.push_back({state->ext.interpreter->rsp->fromSegmentedMasked(words[1]) & 0x1FFFFFFFu, (words[0] >> 12) & 0xFFu,
                     rsp.modelViewIdStack[std::size_t(rsp.modelViewIdStackSize - 1)].groupId,
                     state->rdp->primDepth().x});
    real_vertex(state, command);
}

// One match frame through the tracker: the player's and the ball's blocks
// and a second player drawn from the game's own near-shadow list.
std::shared_ptr<const PalShadowTaskSnapshot> match_frame(shadow_test::Match& m) {
    kesvara::PalShadowVertices tracker(shadow_test::prologue);
    m.add_game_shadow(40, 41, 30, game_buffer);
    // The tracker is told of the three records before the frame begins; the captures that follow
    // are for these same records.
    for (const std::uint32_t r : {shadow_test::player_shadow, shadow_test::ball, shadow_test::pool1(40)})
        tracker.allocation(r);
    tracker.begin_frame(m.ram.span());
    // The player's and the ball's shadows are projected into guest RAM before their capture. The
    // game's own record is captured below without that step, and the depth test later tells it
    // apart by its unset projected flag.
    for (const std::uint32_t r : {shadow_test::player_shadow, shadow_test::ball}) {
        EXPECT_TRUE(detail::project(m.ram.span(), r, shadow_test::prologue));
        EXPECT_TRUE(tracker.capture(m.ram.span(), r));
    }
    EXPECT_TRUE(tracker.capture(m.ram.span(), shadow_test::pool1(40)));
    // The task's first field points at this projection load, so the tracker finds the same
    // projection address in guest RAM that frame_list() later loads. submit() and consume() must
    // be given the same fingerprint for the snapshot to come back.
    const auto load = f3d::matrix(0x800C1AC0u, f3d::MTX_PROJECTION | f3d::MTX_LOAD);
    m.ram.set_word(0x80100000u, load.w0);
    m.ram.set_word(0x80100004u, load.w1);
    const kesvara::TransformTaskFingerprint task{0x80100000u, 0x80069AD0u, 0x80099EF0u, 0x40};
    tracker.submit(m.ram.span(), 1, task);
    return tracker.consume(task);
}

// Each test gets its own match, snapshot and rig. The match supplies guest memory and captures,
// and the rig runs the lists over a copy of that memory, so a test can alter the rig's lists
// without touching the snapshot.
class ShadowBridge : public ::testing::Test {
protected:
    void SetUp() override {
        snapshot = match_frame(match);
        ASSERT_TRUE(snapshot);
        ASSERT_EQ(snapshot->captures.size(), 3u);
        rig.identify();
        rig.nextFrame();
        // The game's memory where the lists read it.
        const auto copy = [&](std::uint32_t guest, std::uint32_t bytes) {
            // Masking with 0x7FFFFF turns a guest address into an offset in the 8 MB of RDRAM, for
            // example 0x807E0000 into 0x7E0000, so both memories use the same layout.
            std::memcpy(rig.memory.rdram() + (guest & 0x7FFFFFu), match.ram.rdram() + (guest & 0x7FFFFFu), bytes);
        };
        // 0x20000 bytes cover 64 blocks of 0x800, which includes blocks 2 and 25 used below. The
        // near-shadow list is 0xC0 bytes, or 24 commands, and its 40 vertices of 16 bytes fit well
        // inside the 0x500 copied.
        copy(0x807E0000u, 0x20000u);
        copy(0x80083AD0u, 0xC0u);
        copy(game_buffer, 0x500u);
        rig.writer(0xC1AC0u).matrix(scene_rig::projection);
        const test_support::dl::Matrix identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        rig.writer(orthographic).matrix(identity);
        rig.writer(0x1A3F00u).matrix(scene_rig::modelView);
        rig.writer(other_view).matrix(scene_rig::modelView);
        loads.clear();
        // The swap has to come before a test constructs its bridge. Done afterwards, it would
        // replace the bridge's wrapper and the recorder would see no tags.
        real_vertex = gbi()->handlers[0x01];
        gbi()->handlers[0x01] = &recording_vertex;
    }
    void TearDown() override { gbi()->handlers[0x01] = real_vertex; }

    Prism::GBI* gbi() { return rig.interpreter.currentGBI; }
    // Appends the end command itself, so callers pass their commands without one.
    void run(std::vector<test_support::dl::Command> commands) {
        commands.push_back(f3d::endList());
        rig.writer(list).put(commands);
        rig.walk(list);
    }
    // The RDP as the game sets it before its near-shadow list.
    static std::vector<test_support::dl::Command> near_setup(std::uint32_t alpha = 170) {
        return {f3d::setOtherModeH(20, 2, 0x100000u), rdp::setCombine(0xFFFFFFFFFDF6FBull), rdp::setPrimColor(0, 0, alpha)};
    }
    // Returns 0 when the record has no capture in the snapshot.
    std::uint32_t id_of(std::uint32_t record) const {
        for (const auto& c : snapshot->captures)
            if (c.record == record) return c.id;
        return 0;
    }
    float depth() const { return rig.state.rdp->primDepth().x; }

    shadow_test::Match match;
    std::shared_ptr<const PalShadowTaskSnapshot> snapshot;
    scene_rig::Rig rig;
};

constexpr std::uint32_t near_list = 0x80083AD0u;
// Block 2, at 0x807E1000. In each block the vertices start at 0x40 and the display list at 0x580.
constexpr std::uint32_t player_block = 0x807E0000u + 2 * 0x800u;
constexpr std::uint32_t ball_block = 0x807E0000u + 25 * 0x800u;
// Given as bits so the comparison is exact. It is 448 steps of 2^-24 below 1.0, about 0.9999733,
// which falls between the depths that primitive values 0x7FFE and 0x7FFF give, so a depth command
// cannot produce it by itself.
constexpr float overridden = std::bit_cast<float>(0x3F7FFE40u);

// Segment 5 must point at the game's vertex buffer because the near-shadow list loads its vertices
// through that segment.
std::vector<test_support::dl::Command> frame_list(std::uint32_t projection = 0x800C1AC0u) {
    return {f3d::segment(5, game_buffer & 0x7FFFFFu), f3d::matrix(projection, f3d::MTX_PROJECTION | f3d::MTX_LOAD)};
}

TEST_F(ShadowBridge, TagsEachShadowLoadWithItsId) {
    // Kept to show at the end that tagging left the model-view id on top of the stack as it was.
    const Prism::TransformGroup top_before =
        rig.state.rsp->modelViewIdStack[std::size_t(rig.state.rsp->modelViewIdStackSize - 1)];
    {
        PrismShadowBridge bridge(&rig.state, gbi(), snapshot, true);
        ASSERT_TRUE(bridge.installed());
        auto commands = frame_list();
        for (const auto& c : near_setup()) commands.push_back(c);
        commands.push_back(f3d::displayList(near_list));
        commands.push_back(f3d::displayList(player_block + 0x580));
        commands.push_back(f3d::displayList(ball_block + 0x580));
        run(commands);
        // Two loads come from the game's list, four from the player's block and one from the
        // ball's.
        EXPECT_EQ(bridge.stats().vertex_commands, 7u);
        EXPECT_EQ(bridge.stats().tagged_loads, 7u);
    }
    const std::uint32_t game = id_of(shadow_test::pool1(40));
    const std::uint32_t player = id_of(shadow_test::player_shadow);
    const std::uint32_t ball = id_of(shadow_test::ball);
    const std::uint32_t pv = (player_block + 0x40) & 0x7FFFFFu;
    // A shadow split over several loads takes consecutive ids from its base id. The player's 80
    // vertices arrive as 24, 24, 24 and 8, and each step of 24 vertices moves the address by 24 *
    // 16 = 0x180 bytes.
    const std::vector<std::array<std::uint32_t, 3>> expected{
        {0x400000u, 28, game},       {0x4001C0u, 12, game + 1},   {pv, 24, player},
        {pv + 0x180, 24, player + 1}, {pv + 0x300, 24, player + 2}, {pv + 0x480, 8, player + 3},
        {(ball_block + 0x40) & 0x7FFFFFu, 16, ball}};
    ASSERT_EQ(loads.size(), expected.size());
    for (std::size_t i = 0; i < loads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loads[i].address, expected[i][0]);
        EXPECT_EQ(loads[i].count, expected[i][1]);
        EXPECT_EQ(loads[i].group, expected[i][2]);
    }
    // The near shadows drew just short of the far plane; the others at the list's depth.
    EXPECT_EQ(loads[0].depth, overridden);
    EXPECT_EQ(loads[1].depth, overridden);
    EXPECT_EQ(loads[2].depth, 1.0f);
    EXPECT_EQ(depth(), 1.0f);
    EXPECT_EQ(rig.state.rsp->modelViewIdStack[std::size_t(rig.state.rsp->modelViewIdStackSize - 1)], top_before);
}

TEST_F(ShadowBridge, LoadsItCannotPlaceAreNotTagged) {
    struct Case {
        const char* name;
        // Edits a copy of the snapshot; left empty when the case needs no change.
        std::function<void(PalShadowTaskSnapshot&)> change;
        bool enabled;
        std::uint32_t projection;
        std::vector<test_support::dl::Command> commands;
    };
    const auto blocks = std::vector<test_support::dl::Command>{f3d::displayList(near_list),
                                                               f3d::displayList(player_block + 0x580),
                                                               f3d::displayList(ball_block + 0x580)};
    const std::uint32_t ball_vertices = ball_block + 0x40;
    // Each case breaks one thing the tagging depends on: the switch, the scene, the epoch, the
    // projection, the model view's address, the capture for a vertex count, or the destination
    // slot. The vertices still have to load normally.
    const Case cases[] = {
        {"interpolation off", {}, false, 0x800C1AC0u, blocks},
        {"not a match", [](auto& s) { s.scene = 0x610; }, true, 0x800C1AC0u, blocks},
        {"stale captures", [](auto& s) { s.epoch += 1; }, true, 0x800C1AC0u, blocks},
        {"orthographic projection", {}, true, 0x80000000u | orthographic, blocks},
        {"another model view", {}, true, 0x800C1AC0u,
         {f3d::matrix(0x80000000u | other_view, f3d::MTX_MODELVIEW | f3d::MTX_LOAD),
          f3d::vertex(24, 0, player_block + 0x40), f3d::vertex(16, 0, ball_vertices)}},
        {"16 vertices without a ball capture", [](auto& s) { std::erase_if(s.captures, [](auto& c) { return c.ball; }); },
         true, 0x800C1AC0u, {f3d::displayList(ball_block + 0x580)}},
        {"16 vertices where the game's shadow is", {}, true, 0x800C1AC0u,
         {f3d::matrix(0x801A3F00u, f3d::MTX_MODELVIEW | f3d::MTX_LOAD), f3d::vertex(16, 0, 0x05000000u)}},
        {"a load into a later slot", {}, true, 0x800C1AC0u,
         {f3d::matrix(0x801A3F00u, f3d::MTX_MODELVIEW | f3d::MTX_LOAD), f3d::vertex(16, 4, ball_vertices)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.nextFrame();  // each case is a frame of its own
        loads.clear();
        // The fixture's snapshot is shared and const, so each case changes its own copy and later
        // cases start from the unmodified one.
        auto changed = std::make_shared<PalShadowTaskSnapshot>(*snapshot);
        if (c.change) c.change(*changed);
        PrismShadowBridge bridge(&rig.state, gbi(), changed, c.enabled);
        auto commands = frame_list(c.projection);
        commands.insert(commands.end(), c.commands.begin(), c.commands.end());
        run(commands);
        // Without this, a list that loaded nothing would pass the group check below without
        // testing anything.
        ASSERT_FALSE(loads.empty());
        EXPECT_EQ(bridge.stats().vertex_commands, loads.size());
        EXPECT_EQ(bridge.stats().tagged_loads, 0u);
        // Group ids from 0x60000000 to 0x6FFFFFFF count as shadow tags here, so this catches a tag
        // on the stack even if the bridge's own counter missed it.
        for (const Load& l : loads) EXPECT_FALSE(l.group >= 0x60000000u && l.group <= 0x6FFFFFFFu) << l.group;
    }
    // With a null snapshot the bridge still counts the near list's two loads but tags neither.
    loads.clear();
    PrismShadowBridge without(&rig.state, gbi(), nullptr, true);
    run({f3d::segment(5, game_buffer & 0x7FFFFFu), f3d::displayList(near_list)});
    EXPECT_EQ(without.stats().tagged_loads, 0u);
    EXPECT_EQ(without.stats().vertex_commands, 2u);
}

TEST_F(ShadowBridge, NearShadowDepthOverrideConditions) {
    struct Case {
        const char* name;
        std::vector<test_support::dl::Command> before;
        std::function<void(PalShadowTaskSnapshot&)> change;
        std::uint32_t projection;
        // Hides the file's constant of the same name only as a member: c.overridden is the
        // expected outcome, while the bare name below is the depth value.
        bool overridden;
    };
    // The extra commands follow the normal setup, so they replace just the state they name and
    // leave the rest matching.
    const auto with = [](std::vector<test_support::dl::Command> extra) {
        auto commands = near_setup();
        commands.insert(commands.end(), extra.begin(), extra.end());
        return commands;
    };
    // The failing setups each miss by little: alpha 169 instead of 170, one combine bit, or a red
    // of 1 with alpha still 0xAA (170). Removing the game's own capture keeps the override, since
    // the projected captures of the current epoch remain, while a changed epoch ends it.
    const Case cases[] = {
        {"alpha 170", near_setup(170), {}, 0x800C1AC0u, true},
        {"alpha 100", near_setup(100), {}, 0x800C1AC0u, true},
        {"alpha 169", near_setup(169), {}, 0x800C1AC0u, false},
        {"red primitive colour", with({rdp::setPrimColor(0, 0, 0x010000AAu)}), {}, 0x800C1AC0u, false},
        {"one-cycle mode", with({f3d::setOtherModeH(20, 2, 0)}), {}, 0x800C1AC0u, false},
        {"another combine", with({rdp::setCombine(0xFFFFFFFFFDF6FAull)}), {}, 0x800C1AC0u, false},
        {"another low mode bit", with({f3d::setOtherModeL(0, 2, 1)}), {}, 0x800C1AC0u, false},
        {"orthographic", near_setup(), {}, 0x80000000u | orthographic, false},
        {"no game near shadow", near_setup(),
         [](auto& s) { std::erase_if(s.captures, [](auto& c) { return !c.projected; }); }, 0x800C1AC0u, true},
        {"no capture of this epoch", near_setup(), [](auto& s) { s.epoch += 1; }, 0x800C1AC0u, false},
        {"not a match", near_setup(), [](auto& s) { s.scene = 0x610; }, 0x800C1AC0u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.nextFrame();  // each case is a frame of its own
        loads.clear();
        auto changed = std::make_shared<PalShadowTaskSnapshot>(*snapshot);
        if (c.change) c.change(*changed);
        PrismShadowBridge bridge(&rig.state, gbi(), changed, true);
        auto commands = frame_list(c.projection);
        commands.insert(commands.end(), c.before.begin(), c.before.end());
        commands.push_back(f3d::displayList(near_list));
        run(commands);
        ASSERT_EQ(loads.size(), 2u);
        EXPECT_EQ(loads[0].depth, c.overridden ? overridden : 1.0f);
        EXPECT_EQ(depth(), 1.0f);  // the list's end puts the depth back
    }
    // A changed word anywhere in the game's list: no override.
    loads.clear();
    // Byte offset 160 is the 21st of the list's 24 commands. The change stays in the rig's memory,
    // so this check has to come after the cases that need the list intact.
    rig.writer(0x83AD0u + 4 * 40).put({{0x06101214u, 0x00141614u}});
    PrismShadowBridge bridge(&rig.state, gbi(), snapshot, true);
    auto commands = frame_list();
    for (const auto& c : near_setup()) commands.push_back(c);
    commands.push_back(f3d::displayList(near_list));
    run(commands);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].depth, 1.0f);
}

TEST_F(ShadowBridge, TheOverrideEndsAtTheNextDepthCommandAndWithTheBridge) {
    auto commands = frame_list();
    for (const auto& c : near_setup()) commands.push_back(c);
    // The list's render mode with the depth from the primitive.
    commands.push_back(f3d::setOtherModeL(3, 29, 0x005049F8u));
    commands.push_back(f3d::setOtherModeL(2, 1, 4));
    rig.writer(0x7000).put({rdp::setPrimDepth(0x4000, 0x7FFF)});
    // Points 0x18 bytes into the near-shadow list, at its fourth command, while the other pointer
    // lies outside that list. The same handler is called with both, so the results show that the
    // override depends on which command is run.
    auto* game_command = reinterpret_cast<Prism::DisplayList*>(rig.memory.rdram() + 0x83AE8u);
    auto* other_command = reinterpret_cast<Prism::DisplayList*>(rig.memory.rdram() + 0x7000u);
    // A copy by value, so the whole handler table can be compared once the bridge is gone.
    const Prism::GBI before = *gbi();
    {
        PrismShadowBridge bridge(&rig.state, gbi(), snapshot, true);
        // This list sets up the RDP state without drawing the near shadow, which lets the depth
        // handler be called by hand below.
        run(commands);
        ASSERT_NE(gbi()->handlers[0xEE], before.handlers[0xEE]);
        gbi()->handlers[0xEE](&rig.state, &game_command);
        EXPECT_EQ(depth(), overridden);
        gbi()->handlers[0xEE](&rig.state, &other_command);
        EXPECT_EQ(depth(), float(0x4000) / 32767.0f);
        gbi()->handlers[0xEE](&rig.state, &game_command);
        // The second call finds the depth already overridden. It must not keep that value as the
        // one to put back, or the depth after the bridge's destruction would not be 1.0.
        gbi()->handlers[0xEE](&rig.state, &game_command);  // two in a row
        EXPECT_EQ(depth(), overridden);
    }
    EXPECT_EQ(depth(), 1.0f);
    EXPECT_EQ(gbi()->handlers, before.handlers);
}

TEST_F(ShadowBridge, InstallsOncePerDecoderAndPutsTheTableBack) {
    const auto handlers = gbi()->handlers;
    {
        PrismShadowBridge first(&rig.state, gbi(), snapshot, true);
        // The decoder is already wrapped by the first bridge, so this one stays uninstalled and
        // counts nothing. It is also destroyed before the first, and must leave the table alone
        // when it goes.
        PrismShadowBridge second(&rig.state, gbi(), snapshot, true);
        PrismShadowBridge no_state(nullptr, gbi(), snapshot, true);
        EXPECT_TRUE(first.installed());
        EXPECT_FALSE(second.installed());
        EXPECT_FALSE(no_state.installed());
        EXPECT_EQ(second.stats().vertex_commands, 0u);
        EXPECT_NE(gbi()->handlers[0x01], handlers[0x01]);
        EXPECT_NE(gbi()->handlers[0xE2], handlers[0xE2]);
    }
    EXPECT_EQ(gbi()->handlers, handlers);
    // The family is changed on a copy so the rig's own decoder keeps its family.
    Prism::GBI other = *gbi();
    other.family = Prism::MicrocodeFamily::F3D;
    PrismShadowBridge wrong(&rig.state, &other, snapshot, true);
    EXPECT_FALSE(wrong.installed());
}

}  // namespace
