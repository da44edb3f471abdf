// The transform bridge on the real interpreter and a headless State: after
// each G_MTX the id stacks' top carries the group the test's snapshot implies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "kesvara/native_game.hpp"
#include "kesvara/prism_transform_bridge.hpp"
#include "prism/interpreter/scene_rig.hpp"

namespace {

namespace f3d = test_support::dl::f3dex2;
using kesvara::PrismTransformBridge;
using kesvara::TransformTaskSnapshot;
using scene_rig::segmented;

// Physical addresses of the rig's records (segment 1 at 0x10000).
constexpr std::uint32_t perspective = 0x10000, model = 0x10040, scale = 0x10080;
constexpr std::uint32_t second_perspective = 0x10200, camera_near = 0x10240, camera_far = 0x102C0;
// Two guest records 152 bytes apart. The first is tagged directly, and the second is the one the
// slot record case overrides through the model scope.
constexpr std::uint32_t model_record = 0x80145624u, slot_record = 0x80145624u + 152;
constexpr std::uint32_t list = 0x6000;

struct Group {
    std::uint32_t id;
    Prism::TransformGroup settings;
};

// A group as the bridge's rows give it.
Prism::TransformGroup row(std::uint32_t id, bool decompose, std::array<std::uint8_t, 12> s) {
    Prism::TransformGroup g;
    g.groupId = id;
    g.decompose = decompose ? 1 : 0;
    g.positionInterpolation = s[0];
    g.rotationInterpolation = s[1];
    g.scaleInterpolation = s[2];
    g.skewInterpolation = s[3];
    g.perspectiveInterpolation = s[4];
    g.vertexInterpolation = s[5];
    g.texcoordInterpolation = s[6];
    g.tileInterpolation = s[7];
    g.lookAtInterpolation = s[8];
    g.ordering = s[9];
    g.aspectRatio = s[10];
    g.editable = s[11];
    return g;
}
// Model groups are decomposed. Vertex interpolation is 0 for a plain tag and 1 when the id comes
// from a model scope slot.
Prism::TransformGroup model_group(std::uint32_t id, std::uint8_t vertex = 0) {
    return row(id, true, {1, 1, 2, 0, 0, vertex, 0, 2, 2, 1, 0, 0});
}
// Unlike a model group, this is not decomposed and sets the perspective setting to 2.
Prism::TransformGroup camera_group(std::uint32_t id) { return row(id, false, {1, 1, 2, 0, 2, 0, 0, 2, 2, 1, 0, 0}); }
// Id 0 with the first seven settings at 0 is what a matrix gets when the snapshot gives it no
// identity.
Prism::TransformGroup ignored_group() { return row(0, false, {0, 0, 0, 0, 0, 0, 0, 2, 2, 1, 0, 0}); }

// The snapshot of a match frame: the model matrix tagged, cameras 7 and 8.
std::shared_ptr<TransformTaskSnapshot> match_snapshot() {
    auto s = std::make_shared<TransformTaskSnapshot>();
    s->layout = kesvara::pal_transform_guest_layout();
    // The PAL layout's addresses are replaced by places in the rig's memory, so the bridge looks
    // for cameras where these tests write their matrices.
    s->layout.perspective_addresses = {perspective, second_perspective};
    s->layout.camera_addresses = {camera_near, camera_near + 0x40, camera_far - 0x40, camera_far};
    s->scene = 0x604;
    // A multiply by the first camera address resolves to id 7 and one by the last to id 8. A
    // perspective load alone takes 7.
    s->camera_ids = {7, 8};
    s->frame_slot = 0;
    // Tags are keyed by the matrix's physical address, not by its segmented one, so the bridge has
    // to resolve segment 1 before the lookup.
    s->tags.insert(model, {42, model_record, 1, 1});
    s->tags.insert(0x10100, {43, slot_record, 1, 1});
    return s;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        rig.identify();
        rig.nextFrame();
        // This goes to an address the layout lists as a perspective, yet the matrix has no
        // perspective in it. The orthographic case relies on that to show that the address alone
        // is not enough for a camera group.
        const test_support::dl::Matrix ortho = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        rig.writer(second_perspective).matrix(ortho);
        rig.writer(camera_near).matrix(scene_rig::halfScale);
        rig.writer(camera_far).matrix(scene_rig::halfScale);
        rig.writer(0x10100).matrix(scene_rig::modelView);
    }
    Prism::GBI* gbi() { return rig.interpreter.currentGBI; }
    // Puts the segment 1 setup in front and the end command behind, so callers can use segmented
    // addresses straight away.
    void run(std::vector<test_support::dl::Command> commands) {
        commands.insert(commands.begin(), f3d::segment(1, scene_rig::recordBase));
        commands.push_back(f3d::endList());
        rig.writer(list).put(commands);
        rig.walk(list);
    }
    // The stack size counts entries, so the top is at size minus one.
    Prism::TransformGroup top(bool projection) const {
        const Prism::RSP& rsp = *rig.state.rsp;
        return projection ? rsp.projectionIdStack[std::size_t(rsp.projectionIdStackSize - 1)]
                          : rsp.modelViewIdStack[std::size_t(rsp.modelViewIdStackSize - 1)];
    }
    std::int32_t model_ids() const { return rig.state.rsp->modelViewIdStackSize; }

    scene_rig::Rig rig;
};

TEST_F(Bridge, EachMatrixGetsTheGroupTheSnapshotImplies) {
    struct Case {
        const char* what;
        std::function<void(TransformTaskSnapshot&)> change;
        std::vector<test_support::dl::Command> commands;
        bool projection;  // which id stack's top is compared
        Prism::TransformGroup expected;
        // The initialisers run in the order matrix calls, model, camera, inherited and ignored
        // groups. For the far camera multiply, {2, 0, 2, 0, 0} means both the load and the
        // multiply received a camera group.
        kesvara::TransformBridgeStats stats;
    };
    // Takes a physical address and subtracts the base of segment 1, so 0x10200 becomes offset
    // 0x200.
    const auto load_projection = [](std::uint32_t a) { return f3d::matrix(segmented(a - 0x10000), f3d::MTX_PROJECTION | f3d::MTX_LOAD); };
    const auto load_model = [](std::uint32_t a) { return f3d::matrix(segmented(a - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_LOAD); };
    // The slot record case starts from tag 43 and must end with 99, since a model scope slot for
    // the same record wins over the tag. The last two cases push the same untagged multiply: in
    // the match, after a perspective load, it inherits 42, and in scene 0x607 it gets the ignored
    // group instead.
    const std::vector<Case> cases = {
        {"tagged model load", {}, {load_model(model)}, false, model_group(42), {1, 1, 0, 0, 0}},
        {"untagged model load", {}, {load_model(scale)}, false, ignored_group(), {1, 0, 0, 0, 1}},
        {"slot record",
         [](auto& s) {
             s.model_scope_present = true;
             s.model_scope.slots[1] = {slot_record, 99, 0x55};
         },
         {load_model(0x10100)}, false, model_group(99, 1), {1, 1, 0, 0, 0}},
        {"perspective load in the match",
         {}, {load_projection(perspective)}, true, camera_group(7), {1, 0, 1, 0, 0}},
        {"perspective load in a menu", [](auto& s) { s.scene = 0x607; }, {load_projection(perspective)}, true,
         ignored_group(), {1, 0, 0, 0, 1}},
        {"orthographic load at a perspective address", {}, {load_projection(second_perspective)}, true,
         ignored_group(), {1, 0, 0, 0, 1}},
        {"far camera multiply",
         {},
         {load_projection(perspective), f3d::matrix(segmented(camera_far - 0x10000), f3d::MTX_PROJECTION | f3d::MTX_MUL)},
         true, camera_group(8), {2, 0, 2, 0, 0}},
        {"near camera multiply",
         {},
         {load_projection(perspective), f3d::matrix(segmented(camera_near - 0x10000), f3d::MTX_PROJECTION | f3d::MTX_MUL)},
         true, camera_group(7), {2, 0, 2, 0, 0}},
        {"no frame slot: camera 0", [](auto& s) { s.camera_ids = {0, 0}; }, {load_projection(perspective)}, true,
         ignored_group(), {1, 0, 0, 0, 1}},
        {"tagged multiply", {},
         {load_projection(perspective), f3d::matrix(segmented(model - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_MUL)},
         false, model_group(42), {2, 1, 1, 0, 0}},
        {"pushed untagged multiply inherits", {},
         {load_projection(perspective), load_model(model),
          f3d::matrix(segmented(scale - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_MUL | f3d::MTX_PUSH)},
         false, model_group(42), {3, 1, 1, 1, 0}},
        {"pushed untagged multiply outside the match", [](auto& s) { s.scene = 0x607; },
         {load_model(model), f3d::matrix(segmented(scale - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_MUL | f3d::MTX_PUSH)},
         false, ignored_group(), {2, 1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.nextFrame();
        auto snapshot = match_snapshot();
        if (c.change) c.change(*snapshot);
        // Lives for one pass of the loop. Its destructor restores the handlers, without which the
        // next case's bridge would be refused, and its counters start at zero each time.
        PrismTransformBridge bridge(&rig.state, gbi(), snapshot, true);
        ASSERT_TRUE(bridge.installed());
        run(c.commands);
        // Read while the bridge is still installed, straight after the walk.
        EXPECT_EQ(top(c.projection), c.expected);
        const kesvara::TransformBridgeStats s = bridge.stats();
        EXPECT_EQ(s.matrix_calls, c.stats.matrix_calls);
        EXPECT_EQ(s.model_groups, c.stats.model_groups);
        EXPECT_EQ(s.camera_groups, c.stats.camera_groups);
        EXPECT_EQ(s.inherited_groups, c.stats.inherited_groups);
        EXPECT_EQ(s.ignored_groups, c.stats.ignored_groups);
    }
}

TEST_F(Bridge, AnUnpushedUntaggedMultiplyLeavesTheIdsAlone) {
    PrismTransformBridge bridge(&rig.state, gbi(), match_snapshot(), true);
    run({f3d::matrix(segmented(0), f3d::MTX_PROJECTION | f3d::MTX_LOAD),
         f3d::matrix(segmented(model - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_LOAD),
         f3d::matrix(segmented(scale - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_MUL)});
    // The multiply without a push works on the current entry, so there is still one id. It counts
    // as inherited although the group on top does not change.
    EXPECT_EQ(model_ids(), 1);
    EXPECT_EQ(top(false), model_group(42));
    EXPECT_EQ(bridge.stats().inherited_groups, 1u);
}

TEST_F(Bridge, DisabledOrWithoutSnapshotEveryCommandIsIgnored) {
    std::vector<test_support::dl::Command> ten;
    // Tagged loads on purpose: with the bridge enabled and a snapshot present, each would get
    // group 42.
    for (int i = 0; i < 10; ++i) ten.push_back(f3d::matrix(segmented(model - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_LOAD));
    // The two passes cover separate reasons: first disabled with a full snapshot, then enabled
    // with none.
    for (bool enabled : {false, true}) {
        PrismTransformBridge bridge(&rig.state, gbi(), enabled ? nullptr : match_snapshot(), enabled);
        ASSERT_TRUE(bridge.installed());
        run(ten);
        EXPECT_EQ(bridge.stats().matrix_calls, 10u);
        EXPECT_EQ(bridge.stats().ignored_groups, 10u);
        EXPECT_EQ(top(false), ignored_group());
    }
}

TEST_F(Bridge, PopsFollowTheMatrixStackButKeepOneId) {
    PrismTransformBridge bridge(&rig.state, gbi(), match_snapshot(), true);
    run({f3d::matrix(segmented(0), f3d::MTX_PROJECTION | f3d::MTX_LOAD),
         f3d::matrix(segmented(model - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_LOAD),
         f3d::matrix(segmented(scale - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_MUL | f3d::MTX_PUSH),
         f3d::matrix(segmented(scale - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_MUL | f3d::MTX_PUSH),
         f3d::matrix(segmented(scale - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_MUL | f3d::MTX_PUSH)});
    // The load fills the first entry and the three pushes add one each, on the id stack as on the
    // matrix stack.
    ASSERT_EQ(model_ids(), 4);
    ASSERT_EQ(rig.state.rsp->modelViewStackSize, 4);
    // Popping three from two ids would go below zero, while the matrix stack goes from 4 to 1. The
    // id stack has to stop at one entry, because its top is read at size minus one.
    rig.state.rsp->modelViewIdStackSize = 2;  // fewer ids than matrices
    run({f3d::popMatrix(3)});
    EXPECT_EQ(rig.state.rsp->modelViewStackSize, 1);
    EXPECT_EQ(model_ids(), 1);
}

TEST_F(Bridge, InstallationIsRefusedQuietly) {
    {
        PrismTransformBridge first(&rig.state, gbi(), match_snapshot(), true);
        ASSERT_TRUE(first.installed());
        // Kept to show that a refused second bridge neither replaces the first one's wrapper nor
        // removes it on destruction.
        const Prism::GBIHandler wrapper = gbi()->handlers[0xDA];
        {
            PrismTransformBridge second(&rig.state, gbi(), match_snapshot(), true);
            EXPECT_FALSE(second.installed());
            EXPECT_EQ(second.stats().matrix_calls, 0u);
        }
        EXPECT_EQ(gbi()->handlers[0xDA], wrapper);
        run({f3d::matrix(segmented(model - 0x10000), f3d::MTX_MODELVIEW | f3d::MTX_LOAD)});
        EXPECT_EQ(first.stats().model_groups, 1u);
    }
    // Taken after the first bridge is gone, so these are the decoder's own handlers and serve as
    // the reference for the checks below.
    const Prism::GBIHandler own = gbi()->handlers[0xDA];
    const Prism::GBIHandler own_pop = gbi()->handlers[0xD8];
    EXPECT_FALSE(PrismTransformBridge(nullptr, gbi(), nullptr, true).installed());
    Prism::GBI other = *gbi();
    EXPECT_FALSE(PrismTransformBridge(&rig.state, &other, nullptr, true).installed());  // not the current decoder
    // Changed on the current decoder itself, so the family is the reason for the refusal. It has
    // to be set back before the last block, which needs a bridge that installs.
    gbi()->family = Prism::MicrocodeFamily::F3DEX;
    {
        PrismTransformBridge refused(&rig.state, gbi(), match_snapshot(), true);
        EXPECT_FALSE(refused.installed());
        EXPECT_EQ(refused.stats().matrix_calls, 0u);
    }
    gbi()->family = Prism::MicrocodeFamily::F3DEX2;
    EXPECT_EQ(gbi()->handlers[0xDA], own);
    EXPECT_EQ(gbi()->handlers[0xD8], own_pop);

    // A replacement made by someone else while installed stays.
    const Prism::GBIHandler foreign = [](Prism::State*, Prism::DisplayList**) {};
    {
        // A null snapshot does not prevent installation, so both the matrix and the pop handler
        // are wrapped here.
        PrismTransformBridge bridge(&rig.state, gbi(), nullptr, true);
        gbi()->handlers[0xDA] = foreign;
    }
    EXPECT_EQ(gbi()->handlers[0xDA], foreign);
    // Each handler is restored on its own: the foreign matrix handler stays, but the pop handler
    // still goes back.
    EXPECT_EQ(gbi()->handlers[0xD8], own_pop);
    // The bridge left the foreign handler in place, so the test puts the decoder's own one back by
    // hand.
    gbi()->handlers[0xDA] = own;
}

}  // namespace
