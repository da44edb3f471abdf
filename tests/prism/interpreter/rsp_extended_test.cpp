// The RSP's extended state: transform groups reaching the workload once per
// change, the id stacks at their bounds, pops, edits of recorded groups by
// matrix address, the float view matrix with its inverse in the records, the
// vertex segments and clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <cstring>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace {
namespace rsp_extended_cases {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;
using Prism::DisplayList;
using Prism::TransformGroup;

// Runs F3DEX2 and RDP commands one at a time against a State and its RSPOperations, then checks
// two places: the RSP record, reached through record(), and the draw data of the queue's write
// slot, reached through data(). The fixture wires these objects together and puts identity
// matrices, a viewport and three vertices into guest memory. Tests set extended state by direct
// calls on rsp; those that need draw data then load matrices and vertices through run(), in that
// order, before they look at the workload. The addresses are offsets into guest RDRAM, spaced so
// that the data written there doesn't overlap.
constexpr std::uint32_t projectionAddress = 0x1000;
constexpr std::uint32_t modelViewAddress = 0x1100;
constexpr std::uint32_t floatMatrixAddress = 0x1200;
constexpr std::uint32_t viewportAddress = 0x1300;
constexpr std::uint32_t vertexAddress = 0x2000;

// The twelve settings after `decompose`, in the group's field order.
struct Settings {
    // From v[0]: position, rotation, scale, skew, perspective, vertex, texcoord, tile, look-at,
    // ordering, aspect ratio and, in v[11], editable. group(), editByAddress() and
    // expectSettings() all rely on this order.
    std::uint8_t v[12];
};

// Members are built in the order they are declared, so memory and mi exist before state takes
// their addresses, and state exists before rsp does. A new member that state or rsp needs at
// construction has to be declared ahead of them.
class RSPExtendedTest : public ::testing::Test {
protected:
    RSPExtendedTest() : state(memory.rdram(), &mi, [] {}), rsp(&state) {
        // The state holds plain pointers to the fixture's own objects. They are set before the
        // first run(), because the handlers work on this state.
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        // Both setups fill the one handler table that run() reads: the colour image and scissor
        // commands need the RDP part, the viewport, matrix and vertex commands the F3DEX2 part.
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_F3DEX2::setup(&gbi);
        rsp.setGBI(&gbi);
        run(dl::rdp::setColorImage(0, 2, 320, 0x100000));
        // Scissor corners are in quarter pixels, so 1280 by 960 stands for 320 by 240.
        run(dl::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4));
        dl::Viewport v;
        // X and y are in quarter pixels and z in units of 1/1024: 640 / 4 = 160, 480 / 4 = 120 and
        // 512 / 1024 = 0.5, the factors that the screen position checks use.
        v.scale = {640, 480, 512, 0};
        v.translate = {640, 480, 0, 0};
        writer(viewportAddress).viewport(v);
        run(f3d::viewport(viewportAddress));
        writer(projectionAddress).matrix(dl::identity());
        writer(modelViewAddress).matrix(dl::identity());
        dl::Writer w = writer(vertexAddress);
        // The x of each vertex is its index, which gives (0, 1, 2), (1, 1, 2) and (2, 1, 2). The
        // writer moves on by 16 bytes per vertex.
        for (int i = 0; i < 3; ++i) w.vertex(dl::Vertex{.x = std::int16_t(i), .y = 1, .z = 2});
    }

    // Sends one command straight to its handler, chosen by the top byte of the first word, without
    // the interpreter's loop. Only one command is stored, so a command that reads further words
    // from the list can't be run this way. A missing handler fails the test but returns only from
    // here, so the caller carries on.
    void run(const dl::Command& c) {
        command = DisplayList{c.w0, c.w1};
        DisplayList* p = &command;
        const auto handler = gbi.handlers[c.w0 >> 24];
        ASSERT_NE(handler, nullptr);
        handler(&state, &p);
    }
    // Takes the same offset that the commands carry and adds the guest base, since the writer
    // works with guest addresses.
    dl::Writer writer(std::uint32_t physical) { return dl::Writer(memory.rdram(), runtime::guest_base + physical); }

    void loadProjection() { run(f3d::matrix(projectionAddress, f3d::MTX_PROJECTION | f3d::MTX_LOAD)); }
    // Loads without the push flag, so the top of the matrix stack is replaced and repeated calls
    // don't make it deeper.
    void loadModelView(std::uint32_t address = modelViewAddress) {
        run(f3d::matrix(address, f3d::MTX_MODELVIEW | f3d::MTX_LOAD));
    }
    void loadVertices() { run(f3d::vertex(3, 0, vertexAddress)); }

    // Sets a group by id: both edit flags are false. With push false the top of the chosen id
    // stack is replaced, with push true a new entry is added.
    void group(std::uint32_t id, bool push, bool proj, const Settings& s, bool decompose = true) {
        rsp.matrixId(id, push, proj, decompose, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4], s.v[5], s.v[6], s.v[7],
                     s.v[8], s.v[9], s.v[10], s.v[11], false, false);
    }
    // The first argument of matrixId() is a matrix address here, not an id, because the last flag
    // is true. decompose is passed as false, unlike the default in group(), so an edit of that
    // field can be seen too.
    void editByAddress(std::uint32_t address, bool proj, const Settings& s) {
        rsp.matrixId(address, false, proj, false, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4], s.v[5], s.v[6], s.v[7],
                     s.v[8], s.v[9], s.v[10], s.v[11], true, true);
    }

    // Looks up the write slot on each call. References into its vectors must be taken after the
    // loads that append to them, because growth can move the elements.
    Prism::DrawData& data() { return queue.writeSlot().drawData; }
    // This is the state's stored record, not the rsp member, which holds the operations that
    // change it.
    Prism::RSP& record() { return *state.rsp; }

    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp;
    Prism::GBI gbi;
    DisplayList command{};
};

// The first eleven values differ from one another, so two settings swapped on the way to the group
// would be noticed. The last value makes the group editable here and not in fixedSettings;
// editedSettings shares no other value with either.
constexpr Settings editableSettings{{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1}};
constexpr Settings fixedSettings{{0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0}};
constexpr Settings editedSettings{{21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 1}};

// Lists the group's fields in the order of Settings. The index in the failure message is therefore
// the index into v, so 5 means vertex interpolation.
void expectSettings(const TransformGroup& g, const Settings& s) {
    const std::uint8_t got[12] = {g.positionInterpolation, g.rotationInterpolation, g.scaleInterpolation,
                                  g.skewInterpolation, g.perspectiveInterpolation, g.vertexInterpolation,
                                  g.texcoordInterpolation, g.tileInterpolation, g.lookAtInterpolation, g.ordering,
                                  g.aspectRatio, g.editable};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], s.v[i]) << "setting " << i;
}

TEST_F(RSPExtendedTest, OneGroupAppendedPerChange) {
    // Counts are compared with this starting size, so groups already present after the fixture's
    // setup don't matter.
    const std::size_t before = data().transformGroups.size();
    group(0x1234, false, false, editableSettings);
    EXPECT_EQ(record().modelViewIdStackSize, 1);  // replaced, not pushed
    loadProjection();
    loadModelView();
    loadVertices();
    ASSERT_EQ(data().transformGroups.size(), before + 1);
    const std::uint32_t index = std::uint32_t(before);
    EXPECT_EQ(data().transformGroups[index].groupId, 0x1234u);
    expectSettings(data().transformGroups[index], editableSettings);
    EXPECT_EQ(data().worldTransformGroupIndices.back(), index);

    // A new world transform without a new group appends no group.
    const std::size_t worlds = data().worldTransformGroupIndices.size();
    loadModelView();
    loadVertices();
    EXPECT_EQ(data().transformGroups.size(), before + 1);
    // The second load adds a world transform, and its index entry points back to the group already
    // recorded.
    EXPECT_EQ(data().worldTransformGroupIndices.size(), worlds + 1);
    EXPECT_EQ(data().worldTransformGroupIndices.back(), index);

    // A projection group reaches the workload with the next projection.
    group(0x77, false, true, fixedSettings);
    loadProjection();
    loadVertices();
    ASSERT_EQ(data().transformGroups.size(), before + 2);
    EXPECT_EQ(data().transformGroups.back().groupId, 0x77u);
    // The projection group is the second one appended, so its index is before + 1, and it is
    // listed with the view-projection transforms rather than the world transforms.
    EXPECT_EQ(data().viewProjTransformGroupIndices.back(), before + 1);
}

TEST_F(RSPExtendedTest, FullIdStackOverwritesItsTop) {
    // The stack starts with one entry, so ids 0 to 254 fill entries 1 to 255. Ids 255 to 299 then
    // replace entry 255 one after another, which leaves 299 on top and 253 just below it.
    for (std::uint32_t i = 0; i < 300; ++i) group(i, true, false, fixedSettings);
    EXPECT_EQ(record().modelViewIdStackSize, 256);
    EXPECT_EQ(record().modelViewIdStack[255].groupId, 299u);
    // Push k (from 0) fills entry k + 1 until entry 255 is the top.
    EXPECT_EQ(record().modelViewIdStack[1].groupId, 0u);
    EXPECT_EQ(record().modelViewIdStack[254].groupId, 253u);
    EXPECT_EQ(record().modelViewIdStack[0].groupId, 0xFFFFFFFFu);  // the first push grew the stack
    // The pushes were made with proj false, so the projection stack must keep its single entry.
    EXPECT_EQ(record().projectionIdStackSize, 1);
}

TEST_F(RSPExtendedTest, PopsNeverRemoveTheLastGroup) {
    struct Case {
        int pushes;
        std::uint8_t count;
        int size;
    };
    // The expected size is pushes + 1 - count, but at least 1. Four pushes and a pop of 2 leave 3,
    // 255 pushes and a pop of 200 leave 56, and one push with a pop of 3 stops at 1.
    for (const Case c : {Case{1, 3, 1}, Case{4, 2, 3}, Case{4, 0, 5}, Case{0, 1, 1}, Case{255, 255, 1},
                         Case{255, 200, 56}}) {
        for (const bool proj : {false, true}) {
            // Returns both stacks to one entry, so a case doesn't inherit the pushes of the case
            // before it.
            state.clearExtended();
            for (int i = 0; i < c.pushes; ++i) group(std::uint32_t(i), true, proj, fixedSettings);
            (proj ? record().projectionIdChanged : record().modelViewIdChanged) = false;
            rsp.popMatrixId(c.count, proj);
            const int size = proj ? record().projectionIdStackSize : record().modelViewIdStackSize;
            const bool changed = proj ? record().projectionIdChanged : record().modelViewIdChanged;
            EXPECT_EQ(size, c.size) << c.pushes << " pushes, pop " << int(c.count);
            // The change flag was lowered just before the pop, so it may be up only if the pop
            // removed something. A pop of 0, or a pop from a single entry, must leave it down.
            EXPECT_EQ(changed, size != c.pushes + 1) << c.pushes << " pushes, pop " << int(c.count);
        }
    }
}

TEST_F(RSPExtendedTest, EditByAddressReachesEveryEditableGroupOfTheMatrix) {
    for (const bool editable : {true, false}) {
        // Empties the write slot, so that the second pass doesn't find groups left by the first.
        queue.writeSlot().reset();
        state.clearExtended();
        const Settings& s = editable ? editableSettings : fixedSettings;
        loadProjection();
        group(0xA, false, false, s);
        loadModelView();
        loadVertices();
        // The same matrix address is loaded under a second group, so one address now belongs to
        // two recorded groups and the edit has to reach both.
        group(0xB, false, false, s);
        loadModelView();
        loadVertices();
        const std::size_t count = data().transformGroups.size();
        ASSERT_GE(count, 2u);
        editByAddress(modelViewAddress, false, editedSettings);
        // Groups are appended in load order, so the last two are 0xA and 0xB whatever was recorded
        // before them.
        const TransformGroup& first = data().transformGroups[count - 2];
        const TransformGroup& second = data().transformGroups[count - 1];
        EXPECT_EQ(first.groupId, 0xAu);
        EXPECT_EQ(second.groupId, 0xBu);
        expectSettings(first, editable ? editedSettings : fixedSettings);
        expectSettings(second, editable ? editedSettings : fixedSettings);
        // The groups were recorded with decompose true, so 0 here can only come from the edit.
        if (editable) EXPECT_EQ(first.decompose, 0);
        // The stacks are untouched.
        EXPECT_EQ(record().modelViewIdStack[0].groupId, 0xBu);
        // The edit changes what is already recorded; a raised flag would mean that it had also
        // altered the current group.
        EXPECT_FALSE(record().modelViewIdChanged);
    }
    // An address recorded nowhere edits nothing.
    const std::vector<TransformGroup> groups = data().transformGroups;
    editByAddress(0x5000, false, editedSettings);
    EXPECT_EQ(data().transformGroups, groups);
}

TEST_F(RSPExtendedTest, FloatViewMatrixEntersTheRecords) {
    // A translation by (10, -20, 30), row-vector convention: the last row.
    const float t[3] = {10.0f, -20.0f, 30.0f};
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
    // The floats are copied in the host's own byte order, without the writer that the fixed-point
    // matrices go through.
    std::memcpy(memory.rdram() + floatMatrixAddress, m, sizeof(m));
    rsp.setViewMatrixFloat(floatMatrixAddress);

    const Prism::RSP::Extended& e = record().extended;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(e.viewMatrix[i][j], m[4 * i + j]);
            EXPECT_EQ(e.viewProjMatrix[i][j], m[4 * i + j]);  // the projection part is the identity
            // The inverse of a translation negates its last row, so row 3 is (-10, 20, -30, 1) and
            // the remaining rows are those of the identity.
            const float inverse = i == 3 && j < 3 ? -t[j] : (i == j ? 1.0f : 0.0f);
            EXPECT_FLOAT_EQ(e.invViewMatrix[i][j], inverse);
            EXPECT_FLOAT_EQ(e.invViewProjMatrix[i][j], inverse);
        }
    }

    // A model-view scaled by 2: the world transform is the scale then the
    // translation, the view transform the translation's inverse × the game's view.
    dl::Matrix scale = dl::identity();
    scale[0][0] = scale[1][1] = scale[2][2] = 2;
    // Replaces the identity matrix that the fixture wrote; it must happen before loadModelView(),
    // which reads the matrix from memory.
    writer(modelViewAddress).matrix(scale);
    loadProjection();
    loadModelView();
    loadVertices();
    const hlslpp::float4x4& world = data().worldTransforms.back();
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Scale first, then translation leaves the last row unscaled: (10, -20, 30, 1) under a
            // diagonal of 2. The opposite order would give (20, -40, 60, 1), so this also checks
            // the order of multiplication.
            const float expected = i == 3 && j < 3 ? t[j] : (i == j ? (i < 3 ? 2.0f : 1.0f) : 0.0f);
            EXPECT_FLOAT_EQ(world[i][j], expected) << i << "," << j;
        }
    }
    // The view matrix stack is indexed by the projection stack's size, so the current entry is at
    // size - 1.
    const hlslpp::float4x4& gameView = record().viewMatrixStack[std::size_t(record().projectionStackSize - 1)];
    const hlslpp::float4x4& view = data().viewTransforms.back();
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double expected = 0;
            for (int k = 0; k < 4; ++k) {
                // An element of the inverse translation, built from t instead of being read from
                // the record, so the expectation doesn't depend on the inverse under test.
                const double a = i == 3 && k < 3 ? -t[k] : (i == k ? 1.0 : 0.0);
                expected += a * gameView[k][j];
            }
            // The expected sum is formed in double precision and compared with floats, hence a
            // tolerance instead of equality.
            EXPECT_NEAR(view[i][j], expected, 1e-5) << i << "," << j;
        }
    }
}

// Segment 0 supplies positions and segment 1 velocities, from the element that
// the load's distance from the base in vertices gives; the CPU clip and screen
// positions are those of the supplied positions.
TEST_F(RSPExtendedTest, VertexSegmentsReplaceTheLoadedPositionsAndVelocities) {
    constexpr std::uint32_t positionArray = 0x4000, velocityArray = 0x5000, wideVertices = 0x3000;
    dl::Writer positionWriter = writer(positionArray);
    dl::Writer velocityWriter = writer(velocityArray);
    // An element is three floats, 12 bytes. The furthest one needed is element 4, read by the
    // third vertex of a load that starts at element 2.
    for (int k = 0; k < 6; ++k) {
        // The values end in .5 while the vertices hold small whole numbers, so a position that was
        // not replaced can't pass as one that was.
        for (float v : {100.5f + float(k), 200.5f + float(k), 300.5f + float(k)}) positionWriter.u32(std::bit_cast<std::uint32_t>(v));
        for (float v : {-1.0f - float(k), -2.0f - float(k), -3.0f - float(k)}) velocityWriter.u32(std::bit_cast<std::uint32_t>(v));
    }
    // Three 24-byte vertices for the extended load: (i, 1, 2), second position (0, 0, 0).
    dl::Writer wide = writer(wideVertices);
    for (int i = 0; i < 3; ++i) wide.vertex(dl::Vertex{.x = std::int16_t(i), .y = 1, .z = 2}).u32(0).u32(0);
    loadProjection();
    loadModelView();

    struct Case {
        const char* name;
        bool wideLoad;
        std::uint32_t base;
        std::uint32_t firstElement;
    };
    // The first element is (load address - base) / vertex size: 32 / 16 = 2 for the ordinary load
    // and 48 / 24 = 2 for the wide one. Dividing the wide distance by 16 would give 3 and fail.
    const Case cases[] = {
        {"base at the load address", false, vertexAddress, 0},
        {"base two vertices before the load", false, vertexAddress - 32, 2},
        {"24-byte vertices, base two before the load", true, wideVertices - 48, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The segments must be set before the load, since they are applied as the vertices are
        // read.
        rsp.setVertexSegmentV1(true, 0, positionArray, c.base);
        rsp.setVertexSegmentV1(true, 1, velocityArray, c.base);
        // The per-vertex arrays grow by one entry per loaded vertex, so this is the index of the
        // load's first vertex. Positions and velocities hold three floats per vertex, hence the
        // factor of 3 below.
        const std::size_t first = data().worldIndices.size();
        if (c.wideLoad) {
            rsp.setVertexEXV1(wideVertices, 3, 0);
        } else {
            loadVertices();
        }
        ASSERT_EQ(data().worldIndices.size(), first + 3);
        for (std::size_t k = 0; k < 3; ++k) {
            // The element this vertex should have used. With firstElement 2 and k = 1 it is 3, so
            // the position is (103.5, 203.5, 303.5) and the velocity (-4, -5, -6).
            const float e = float(c.firstElement + k);
            const float* p = &data().positions[(first + k) * 3];
            const float* v = &data().velocities[(first + k) * 3];
            EXPECT_EQ(p[0], 100.5f + e);
            EXPECT_EQ(p[1], 200.5f + e);
            EXPECT_EQ(p[2], 300.5f + e);
            EXPECT_EQ(v[0], -1.0f - e);
            EXPECT_EQ(v[1], -2.0f - e);
            EXPECT_EQ(v[2], -3.0f - e);
            // Identity matrices; the viewport scales by (160, 120, 0.5) and
            // moves by (160, 120, 0).
            const hlslpp::float4& clip = data().transformedPositions[first + k];
            EXPECT_EQ(clip.x, 100.5f + e);
            EXPECT_EQ(clip.w, 1.0f);
            const hlslpp::float4& screen = data().screenPositions[first + k];
            EXPECT_FLOAT_EQ(screen.x, (100.5f + e) * 160.0f + 160.0f);
            // Y is subtracted because screen rows count downwards while clip y points up: for
            // element 3 this is 120 - 203.5 * 120 = -24300.
            EXPECT_FLOAT_EQ(screen.y, 120.0f - (200.5f + e) * 120.0f);
            EXPECT_FLOAT_EQ(screen.z, (300.5f + e) * 0.5f);
        }
    }

    // Disabled segments leave the vertices' own values.
    state.clearExtended();
    // Taken again because the cases above have added vertices; vertex 0 is (0, 1, 2) as the
    // fixture wrote it.
    const std::size_t first = data().worldIndices.size();
    loadVertices();
    EXPECT_EQ(data().positions[first * 3], 0.0f);
    EXPECT_EQ(data().positions[first * 3 + 1], 1.0f);
    EXPECT_EQ(data().positions[first * 3 + 2], 2.0f);
    EXPECT_EQ(data().velocities[first * 3], 0.0f);
}

TEST_F(RSPExtendedTest, VertexSegmentsAndClearing) {
    rsp.setVertexSegmentV1(true, 1, 0x4000, 0x2000);
    rsp.setVertexSegmentV1(true, 2, 0x5000, 0x3000);  // no third slot
    // A reference into the record, not a copy, so the checks after clearExtended() read the
    // cleared values through it.
    const Prism::RSP::Extended& e = record().extended;
    EXPECT_TRUE(e.vertexSegmentEnabled[1]);
    EXPECT_EQ(e.vertexSegmentAddresses[1], 0x4000u);
    EXPECT_EQ(e.vertexSegmentBaseAddresses[1], 0x2000u);
    // Only slot 1 was set, so slot 0 must still be disabled and empty, also after the call with
    // index 2.
    EXPECT_FALSE(e.vertexSegmentEnabled[0]);
    EXPECT_EQ(e.vertexSegmentAddresses[0], 0u);

    float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    std::memcpy(memory.rdram() + floatMatrixAddress, m, sizeof(m));
    rsp.setProjectionMatrixFloat(floatMatrixAddress);
    // A scale of 2 inverts to 0.5. The view part is the identity, so the second diagonal element
    // of the 3x3 product stays 2.
    EXPECT_FLOAT_EQ(e.invProjMatrix[0][0], 0.5f);
    EXPECT_FLOAT_EQ(e.viewProjMatrix3x3[1].y, 2.0f);
    rsp.forceBranch(true);
    // Three pushes bring the projection stack to four entries and raise its change flag, so
    // clearing has something to undo in both.
    for (int i = 0; i < 3; ++i) group(std::uint32_t(i), true, true, editableSettings);

    state.clearExtended();
    EXPECT_EQ(e.projMatrix, hlslpp::float4x4());
    EXPECT_EQ(e.invProjMatrix, hlslpp::float4x4());
    EXPECT_EQ(e.viewProjMatrix, hlslpp::float4x4());
    EXPECT_FALSE(e.vertexSegmentEnabled[1]);
    EXPECT_EQ(e.vertexSegmentAddresses[1], 0u);
    EXPECT_FALSE(e.forceBranch);
    EXPECT_EQ(record().projectionIdStackSize, 1);
    // The remaining entry must be a default group too: a shorter stack alone would still leave the
    // pushed settings in effect if its first entry had been altered.
    EXPECT_EQ(record().projectionIdStack[0], TransformGroup());
    EXPECT_FALSE(record().projectionIdChanged);
}

}  // namespace rsp_extended_cases
}  // namespace
