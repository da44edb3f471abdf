// The emulated RSP driven through the F3DEX2 command table: vertex loads with
// their CPU clip and screen positions, world transforms and projections,
// lights and fog, culling and drawn rectangles, vertex edits, depth branches,
// and commands on unloaded vertex slots. Expectations are computed here in
// double precision from the same fixed-point images the commands load.
#include "prism/prism_rsp_operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_state.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"
#include "reference_matrices.hpp"

namespace {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;
using Prism::DisplayList;
using Vec4 = std::array<double, 4>;

// These are physical addresses, as the commands take them. The images must not overlap: a matrix
// takes 64 bytes, so the second model-view at 0x1140 starts right behind the first at 0x1100, and
// a spare projection at 0x1040 still ends before it.
constexpr std::uint32_t projectionAddress = 0x1000;
constexpr std::uint32_t modelViewAddress = 0x1100;
constexpr std::uint32_t modelView2Address = 0x1140;
constexpr std::uint32_t viewportAddress = 0x1200;
constexpr std::uint32_t lightAddress = 0x1300;
constexpr std::uint32_t vertexAddress = 0x2000;
constexpr std::uint32_t branchTarget = 0x3000;

// Geometry mode bits. The geometryMode command takes the bits to clear first and the bits to set
// second.
constexpr std::uint32_t lightingBit = 0x00020000u;
constexpr std::uint32_t fogBit = 0x00010000u;
constexpr std::uint32_t pointLightingBit = 0x00400000u;
// The two cull bits together also serve as the mask that clears either setting before a new one is
// chosen.
constexpr std::uint32_t cullFront = 0x200, cullBack = 0x400, cullBoth = 0x600;

using reference_matrices::fixedImage;
using reference_matrices::product;

// Multiplies a row vector by a matrix, so the translation sits in row 3 and a chain of transforms
// is multiplied from left to right, model-view before projection.
Vec4 transform(const Vec4& v, const dl::Matrix& m) {
    Vec4 r{};
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) r[j] += v[k] * m[k][j];
    }
    return r;
}

// The w row and column stay those of the identity, so w remains 1 and the later division by w
// changes nothing.
dl::Matrix scaleMatrix(double s) { return {{{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, s, 0}, {0, 0, 0, 1}}}; }

// The viewport the scenes use, in the console's units, and its float form.
struct ViewportValues {
    // Holds pixels for x and y and a plain fraction for z: raw scales of 640 and 512 become 160
    // and 0.5.
    std::array<double, 3> scale;
    std::array<double, 3> translate;
};

// The fixture runs single commands through the real handler table and then looks at two places:
// the draw data of the workload being written, and the RSP record inside the state. The expected
// values come from mvp and viewport, which the load helpers keep in step with what they send to
// the RSP.
class RSPTest : public ::testing::Test {
protected:
    // The order matters: the state gets its queue, interpreter and enhancement settings first,
    // then both command sets are put into the same table, and only then can run() send commands.
    // The last three give the draws a colour image, a depth image and a scissor of 320×240 pixels
    // in quarter pixels.
    RSPTest() : state(memory.rdram(), &mi, [] {}), rsp(&state) {
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_F3DEX2::setup(&gbi);
        rsp.setGBI(&gbi);
        run(dl::rdp::setColorImage(0, 2, 320, 0x100000));
        run(dl::rdp::setDepthImage(0x200000));
        run(dl::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4));
    }

    // Runs one command through the table; gives the list pointer after it.
    DisplayList* run(const dl::Command& c) {
        // The command is kept in a member so that the returned pointer can be compared: it equals
        // &command when the handler left the list position alone, and it points elsewhere after a
        // taken branch. The next call overwrites it.
        command = DisplayList{c.w0, c.w1};
        DisplayList* p = &command;
        // The top byte of the first word is the opcode and selects the handler. An empty entry
        // fails the test but is not called.
        const auto handler = gbi.handlers[c.w0 >> 24];
        EXPECT_NE(handler, nullptr);
        if (handler != nullptr) handler(&state, &p);
        return p;
    }
    // Drops the list pointers, so tests of branches use the single-command form instead.
    void run(std::initializer_list<dl::Command> commands) {
        for (const dl::Command& c : commands) run(c);
    }

    // The writer works with guest addresses, hence the added base, while the commands that later
    // read the data are given the bare physical address.
    dl::Writer writer(std::uint32_t physical) { return dl::Writer(memory.rdram(), runtime::guest_base + physical); }

    // Loads a projection and a model-view matrix (both replacing the tops).
    void loadMatrices(const dl::Matrix& projection, const dl::Matrix& modelView) {
        writer(projectionAddress).matrix(projection);
        writer(modelViewAddress).matrix(modelView);
        run(f3d::matrix(projectionAddress, f3d::MTX_PROJECTION | f3d::MTX_LOAD));
        run(f3d::matrix(modelViewAddress, f3d::MTX_MODELVIEW | f3d::MTX_LOAD));
        // Both factors are rounded to their fixed-point images before they are multiplied, so the
        // expectation carries the same rounding as the loaded data. Tests that send a matrix
        // command themselves leave mvp as it was; they must set it before they use expectedClip()
        // or expectedScreen().
        mvp = product(fixedImage(modelView), fixedImage(projection));
    }

    // A viewport of scale and translate in quarter pixels (x, y) and
    // 1/1024 units (z).
    void loadViewport(std::array<std::int16_t, 3> scale, std::array<std::int16_t, 3> translate) {
        dl::Viewport v;
        v.scale = {scale[0], scale[1], scale[2], 0};
        v.translate = {translate[0], translate[1], translate[2], 0};
        writer(viewportAddress).viewport(v);
        run(f3d::viewport(viewportAddress));
        // Keeps the same viewport in pixels for expectedScreen(): a raw x scale of 640 is 160
        // pixels.
        viewport = {{scale[0] / 4.0, scale[1] / 4.0, scale[2] / 1024.0},
                    {translate[0] / 4.0, translate[1] / 4.0, translate[2] / 1024.0}};
    }

    // An orthographic scene: identity projection, model-view scaled by 1/64,
    // a 320×240 viewport centred at (160, 120) half the screen wide.
    void orthographicScene(std::array<std::int16_t, 3> scale = {320, 240, 512}) {
        // An object x of 64 becomes clip x 1 and lands at 160 + 80 = 240 pixels; a y of 64 lands
        // at 120 - 60 = 60. With the default z scale of 512, a z of 64 gives a depth of 0.5.
        loadMatrices(dl::identity(), scaleMatrix(1.0 / 64.0));
        loadViewport(scale, {640, 480, 0});
    }

    void loadVertices(const std::vector<dl::Vertex>& vertices, std::uint32_t first = 0,
                      std::uint32_t address = vertexAddress) {
        // Writes the vertices one after another and loads them with one command into consecutive
        // slots from first. Calls without an address reuse the same memory, so each load replaces
        // the image of the one before.
        dl::Writer w = writer(address);
        for (const dl::Vertex& v : vertices) w.vertex(v);
        run(f3d::vertex(std::uint32_t(vertices.size()), first, address));
    }

    // The object position gets w = 1, so that row 3 of the matrix is added as the translation.
    Vec4 expectedClip(const dl::Vertex& v) const { return transform({double(v.x), double(v.y), double(v.z), 1.0}, mvp); }
    // Divides by w and applies the viewport. Screen y runs downwards, so its term is subtracted
    // from the centre while x and z are added. The vertex must have a w other than zero.
    std::array<double, 3> expectedScreen(const dl::Vertex& v) const {
        const Vec4 c = expectedClip(v);
        return {c[0] / c[3] * viewport.scale[0] + viewport.translate[0],
                viewport.translate[1] - c[1] / c[3] * viewport.scale[1],
                c[2] / c[3] * viewport.scale[2] + viewport.translate[2]};
    }

    // These accessors look their object up on every call. That matters because a new colour image
    // or a reset changes what they refer to in the middle of a test.
    Prism::Workload& workload() { return queue.writeSlot(); }
    Prism::DrawData& data() { return workload().drawData; }
    // This is the register record inside the state, not the member rsp, which is the object that
    // carries out the operations on it.
    Prism::RSP& record() { return *state.rsp; }
    Prism::FramebufferPair& pair() { return workload().currentFramebufferPair(); }

    // The declaration order is the construction order: the state's constructor takes the guest
    // memory and the address of mi, and rsp takes the address of the state, so memory and mi must
    // stay above state, and state above rsp.
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp;
    Prism::GBI gbi;
    DisplayList command{};
    dl::Matrix mvp = dl::identity();
    ViewportValues viewport{};
};

void expectNear(double expected, double actual, const char* what) {
    EXPECT_NEAR(actual, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << what;
}

// --- Vertices ----------------------------------------------------------------

TEST_F(RSPTest, ClipAndScreenPositionsFollowTheFixedPointMatrices) {
    const dl::Matrix projection = {{{1.5, 0, 0, 0}, {0, 2.0, 0, 0}, {0, 0, -1.02, -1}, {0, 0, -20.2, 0}}};
    // The translation of -300 puts all the vertices in front of the eye. The projection makes w
    // the negated view z, so the first vertex has w 300 and the last, at z 150, has w 150, and no
    // division comes near zero.
    const dl::Matrix modelView = {{{0.8, 0.6, 0, 0}, {-0.6, 0.8, 0, 0}, {0, 0, 1, 0}, {10, -5, -300, 1}}};
    loadMatrices(projection, modelView);
    loadViewport({640, 480, 511}, {640, 480, 511});
    const std::vector<dl::Vertex> vertices = {
        {.x = 0, .y = 0, .z = 0}, {.x = 100, .y = -50, .z = 20}, {.x = -120, .y = 80, .z = -40}, {.x = 7, .y = 3, .z = 150}};
    // Loading at slot 4 tells slots from records: the records still start at 0, so slot 4 + i must
    // name record i.
    loadVertices(vertices, 4);

    ASSERT_EQ(data().transformedPositions.size(), 4u);
    ASSERT_EQ(data().screenPositions.size(), 4u);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vec4 clip = expectedClip(vertices[i]);
        const auto screen = expectedScreen(vertices[i]);
        const auto& c = data().transformedPositions[i];
        const auto& s = data().screenPositions[i];
        expectNear(clip[0], c.x, "clip x");
        expectNear(clip[1], c.y, "clip y");
        expectNear(clip[2], c.z, "clip z");
        expectNear(clip[3], c.w, "clip w");
        expectNear(screen[0], s.x, "screen x");
        expectNear(screen[1], s.y, "screen y");
        expectNear(screen[2], s.z, "screen z");
        EXPECT_EQ(s.w, 0.0f);
        // Positions are a flat array of three floats for each vertex, holding the object
        // coordinates before any transform.
        EXPECT_EQ(data().positions[3 * i], float(vertices[i].x));
        EXPECT_EQ(data().positions[3 * i + 2], float(vertices[i].z));
        EXPECT_EQ(record().vertexIndices[4 + i], i) << "slot " << 4 + i;
    }
    EXPECT_EQ(pair().projections.back().type, Prism::Projection::Type::Perspective);
}

// Two loads with a pushed model-view between them: the third vertex must name a new world
// transform but the same projection. Fog and lighting are off, so their indices and counts stay 0.
TEST_F(RSPTest, PerVertexIndicesNameTheCurrentRecords) {
    orthographicScene();
    loadVertices({{.x = 1}, {.x = 2}});
    writer(modelView2Address).matrix(scaleMatrix(0.5));
    // Multiply with push keeps the old matrix below the new top, which is why the stack size is 2
    // at the end.
    run(f3d::matrix(modelView2Address, f3d::MTX_MODELVIEW | f3d::MTX_MUL | f3d::MTX_PUSH));
    loadVertices({{.x = 3}}, 2);

    // Index 0 of each per-transform array is the workload's own identity.
    EXPECT_EQ(data().worldIndices, (std::vector<std::uint16_t>{1, 1, 2}));
    EXPECT_EQ(data().viewProjIndices, (std::vector<std::uint16_t>{1, 1, 1}));
    EXPECT_EQ(data().fogIndices, (std::vector<std::uint16_t>{0, 0, 0}));
    EXPECT_EQ(data().lightIndices, (std::vector<std::uint16_t>{0, 0, 0}));
    EXPECT_EQ(data().lightCounts, (std::vector<std::uint8_t>{0, 0, 0}));
    // Three velocity components and two texture coordinates are stored for each of the three
    // vertices.
    EXPECT_EQ(data().velocities.size(), 9u);
    EXPECT_EQ(data().texcoords.size(), 6u);
    EXPECT_EQ(record().vertexIndices[0], 0u);
    EXPECT_EQ(record().vertexIndices[1], 1u);
    EXPECT_EQ(record().vertexIndices[2], 2u);
    EXPECT_EQ(record().modelViewStackSize, 2);
    // Each transform notes the first vertex that uses it: entry 0 is the identity, transform 1
    // starts at vertex 0 and transform 2 at vertex 2.
    EXPECT_EQ(data().worldTransformVertexStarts, (std::vector<std::uint32_t>{0, 0, 2}));
    EXPECT_EQ(data().worldTransformPhysicalAddresses,
              (std::vector<std::uint32_t>{0, modelViewAddress, modelView2Address}));
}

TEST_F(RSPTest, LoadsOutsideTheBufferAreIgnored) {
    orthographicScene();
    std::vector<dl::Vertex> vertices(16);
    dl::Writer w = writer(vertexAddress);
    for (int i = 0; i < 32; ++i) w.vertex({.x = std::int16_t(i)});
    // The vertex buffer has 256 slots. A load of 32 at slot 240 would end at 272 and is dropped as
    // a whole, not cut short; 16 vertices end exactly at 256 and are accepted, which puts record
    // 15 in slot 255.
    rsp.setVertex(vertexAddress, 32, 240);
    EXPECT_TRUE(data().worldIndices.empty());
    rsp.setVertex(vertexAddress, 16, 240);
    EXPECT_EQ(data().worldIndices.size(), 16u);
    EXPECT_EQ(record().vertexIndices[255], 15u);
}

// Transforms are recorded lazily: a matrix command only marks a change, and the next command that
// needs the result appends the record. The array sizes show that repeated loads and triangles do
// not add duplicates.
TEST_F(RSPTest, OneWorldTransformAndOneProjectionPerChange) {
    orthographicScene();
    loadVertices({{.x = 1}, {.x = 2}, {.x = 3}});
    loadVertices({{.x = 4}});
    // Index 0 of each per-transform array is the workload's own identity.
    EXPECT_EQ(data().worldTransforms.size(), 2u);
    EXPECT_EQ(data().viewTransforms.size(), 2u);
    // The clip ratios grow by four for each recorded projection, so the size is noted here and
    // compared after the change.
    const std::size_t clipRatios = data().clipRatios.size();

    // A model-view change costs one world transform at the next load.
    writer(modelView2Address).matrix(scaleMatrix(0.25));
    // This is a load and not a multiply, so the new record holds 0.25 itself and not 0.25/64.
    run(f3d::matrix(modelView2Address, f3d::MTX_MODELVIEW | f3d::MTX_LOAD));
    loadVertices({{.x = 5}});
    ASSERT_EQ(data().worldTransforms.size(), 3u);
    EXPECT_FLOAT_EQ(data().worldTransforms[2][0][0], 0.25f);

    // A projection change followed by two triangles and a load records one
    // projection, and the world transform is recomputed once.
    writer(projectionAddress).matrix(scaleMatrix(0.5));
    run(f3d::matrix(projectionAddress, f3d::MTX_PROJECTION | f3d::MTX_LOAD));
    // The first triangle records the changed projection and the second finds nothing left to
    // record. The vertices are still those loaded under the old projection.
    run(f3d::tri1(0, 1, 2));
    run(f3d::tri1(0, 2, 1));
    loadVertices({{.x = 6}});
    EXPECT_EQ(data().viewTransforms.size(), 3u);
    EXPECT_EQ(data().projTransforms.size(), 3u);
    EXPECT_EQ(data().viewProjTransforms.size(), 3u);
    EXPECT_EQ(data().rspViewports.size(), 3u);
    EXPECT_EQ(data().clipRatios.size(), clipRatios + 4);
    EXPECT_FLOAT_EQ(data().viewProjTransforms[2][0][0], 0.5f);
    // The model-view did not change here, but the load after a projection change still appends a
    // world transform, the fourth counting the identity.
    EXPECT_EQ(data().worldTransforms.size(), 4u);
    EXPECT_EQ(data().viewProjIndices.back(), 2u);

    // A new framebuffer pair reopens the same projection without new records.
    run(dl::rdp::setColorImage(0, 2, 320, 0x180000));
    run(f3d::tri1(0, 1, 2));
    EXPECT_EQ(data().viewTransforms.size(), 3u);
    ASSERT_FALSE(pair().projections.empty());
    EXPECT_EQ(pair().projections.back().transformIndex, 2u);
}

TEST_F(RSPTest, PopMatrixBetweenLoadsAppendsASecondTransform) {
    orthographicScene();
    writer(modelView2Address).matrix(scaleMatrix(2.0));
    run(f3d::matrix(modelView2Address, f3d::MTX_MODELVIEW | f3d::MTX_MUL | f3d::MTX_PUSH));
    loadVertices({{.x = 1}});
    // Pops more matrices than were pushed. The stack stops at its last entry and does not run
    // empty.
    run(f3d::popMatrix(5));
    EXPECT_EQ(record().modelViewStackSize, 1);
    loadVertices({{.x = 1}});
    // The identity plus one record for each load. The 1/64 matrix of the scene was not recorded
    // before the push, as no vertex was loaded with it, so it appears only as the second record,
    // after the pop.
    ASSERT_EQ(data().worldTransforms.size(), 3u);
    EXPECT_FLOAT_EQ(data().worldTransforms[1][0][0], 2.0f / 64.0f);
    EXPECT_FLOAT_EQ(data().worldTransforms[2][0][0], 1.0f / 64.0f);
}

// --- Lights and fog ---------------------------------------------------------------

TEST_F(RSPTest, DirectionalLightsGoThroughTheExtendedViewRotation) {
    orthographicScene();
    const double c = std::cos(0.5), s = std::sin(0.5);
    // A turn about z by 0.5 radians. A direction is multiplied as a row vector, which gives x' =
    // x·c - y·s and y' = x·s + y·c, the values expected below.
    record().extended.viewProjMatrix3x3 = hlslpp::float3x3(float(c), float(s), 0, float(-s), float(c), 0, 0, 0, 1);

    std::array<dl::Light, 3> lights{};
    lights[0].color = {255, 128, 0};
    lights[0].colorCopy = {10, 20, 30};
    lights[0].direction = {127, 0, -40};
    lights[1].color = {1, 2, 3};
    lights[1].direction = {-5, 100, 7};
    lights[2].color = {40, 40, 40};  // ambient
    for (std::size_t i = 0; i < lights.size(); ++i) {
        writer(lightAddress + 16 * std::uint32_t(i)).light(lights[i]);
        run(f3d::light(std::uint32_t(i), lightAddress + 16 * std::uint32_t(i)));
    }
    // Two directional lights are counted, and the ambient light is the record right after them.
    // The set therefore has three entries.
    run(f3d::numLights(2));
    run(f3d::geometryMode(0, lightingBit));
    loadVertices({{.x = 1}, {.x = 2}});

    ASSERT_EQ(data().rspLights.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const interop::RSPLight& l = data().rspLights[i];
        const double dx = lights[i].direction[0], dy = lights[i].direction[1], dz = lights[i].direction[2];
        // The directions are turned but not normalised, so they keep the length of the signed
        // bytes they came from.
        expectNear(dx * c - dy * s, l.posDir.x, "direction x");
        expectNear(dx * s + dy * c, l.posDir.y, "direction y");
        expectNear(dz, l.posDir.z, "direction z");
        expectNear(lights[i].color[0] / 255.0, l.col.x, "colour r");
        expectNear(lights[i].color[2] / 255.0, l.col.z, "colour b");
        expectNear(lights[i].colorCopy[1] / 255.0, l.colc.y, "copy g");
        EXPECT_EQ(l.kc, 0u);
    }
    // A vertex stores the index of the first light of its set and the number of lights, with the
    // ambient one included.
    EXPECT_EQ(data().lightIndices, (std::vector<std::uint16_t>{0, 0}));
    EXPECT_EQ(data().lightCounts, (std::vector<std::uint8_t>{3, 3}));
    EXPECT_TRUE(state.drawStatus.isChanged(Prism::DrawAttribute::Lights));

    // No light command: the next load appends nothing and reuses the set.
    loadVertices({{.x = 3}});
    EXPECT_EQ(data().rspLights.size(), 3u);
    EXPECT_EQ(data().lightCounts.back(), 3u);

    // A colour change appends a new set.
    run(f3d::lightColor(1, 0xFF000000u));
    loadVertices({{.x = 4}});
    ASSERT_EQ(data().rspLights.size(), 6u);
    EXPECT_FLOAT_EQ(data().rspLights[4].col.x, 1.0f);
    EXPECT_FLOAT_EQ(data().rspLights[4].colc.x, 1.0f);
    EXPECT_EQ(data().lightIndices.back(), 3u);
}

TEST_F(RSPTest, PointLightsOnlyWithAPointLightingMicrocode) {
    orthographicScene();
    dl::Light point;
    point.color = {200, 100, 50};
    point.kc = 8;
    point.kl = 3;
    point.kq = 9;
    // The values are chosen so that each byte can be recognised when the record is read as
    // directional: 0x1234 gives 0x12 and 0x34, and -300 is 0xFED4, whose high byte reads as -2.
    point.position = {0x1234, -300, 77};
    writer(lightAddress).light(point);
    writer(lightAddress + 16).light(dl::Light{});
    run({f3d::light(0, lightAddress), f3d::light(1, lightAddress + 16), f3d::numLights(1),
         f3d::geometryMode(0, lightingBit | pointLightingBit)});

    // Not a point-lighting microcode: directional from bytes 8..10, which
    // hold the position's first half and the high byte of the second.
    loadVertices({{.x = 1}});
    ASSERT_EQ(data().rspLights.size(), 2u);
    EXPECT_EQ(data().rspLights[0].posDir.x, float(std::int8_t(0x12)));
    EXPECT_EQ(data().rspLights[0].posDir.y, float(std::int8_t(0x34)));
    EXPECT_EQ(data().rspLights[0].posDir.z, float(std::int8_t(std::uint16_t(-300) >> 8)));
    EXPECT_EQ(data().rspLights[0].kc, 0u);

    // The flag in the table is followed by another setGBI() so that the operations object takes it
    // up. Sending the light count again then makes the next load append a new set instead of
    // reusing the old one.
    gbi.pointLighting = true;
    rsp.setGBI(&gbi);
    run(f3d::numLights(1));
    loadVertices({{.x = 2}});
    ASSERT_EQ(data().rspLights.size(), 4u);
    // The first set took indices 0 and 1, so the point light of the second set is at 2. Its
    // position is kept in full 16-bit values and is not cut to bytes.
    const interop::RSPLight& l = data().rspLights[2];
    EXPECT_EQ(l.posDir.x, float(0x1234));
    EXPECT_EQ(l.posDir.y, -300.0f);
    EXPECT_EQ(l.posDir.z, 77.0f);
    EXPECT_EQ(l.kc, 8u);
    EXPECT_EQ(l.kl, 3u);
    EXPECT_EQ(l.kq, 9u);

    // Without the positional bit in the mode the same record is directional.
    run({f3d::geometryMode(pointLightingBit, 0), f3d::numLights(1)});
    loadVertices({{.x = 3}});
    ASSERT_EQ(data().rspLights.size(), 6u);
    EXPECT_EQ(data().rspLights[4].kc, 0u);
}

TEST_F(RSPTest, LightIndicesAndCountsBeyondTheEightRecordsStayInside) {
    orthographicScene();
    writer(lightAddress).light(dl::Light{.color = {9, 9, 9}});
    // A copy of all the light records, to show that the two writes beyond the last one changed
    // nothing at all.
    const auto before = record().lights;
    run(f3d::moveMem(f3d::MV_LIGHT, 30, lightAddress));  // offset 240: light 8
    run(f3d::lightColor(8, 0x11223344u));
    EXPECT_EQ(record().lights, before);

    // The count is sent as a multiple of 24, so this asks for ten lights plus the ambient one. The
    // load must stop at the eight records there are.
    run({f3d::moveWord(f3d::MW_NUMLIGHT, 0, 10 * 24), f3d::geometryMode(0, lightingBit)});
    loadVertices({{.x = 1}});
    EXPECT_EQ(data().rspLights.size(), 8u);
    EXPECT_EQ(data().lightCounts.back(), 8u);
}

TEST_F(RSPTest, FogRecordsStartAtIndexOne) {
    orthographicScene();
    // Setting the fog values alone records nothing. Without the fog bit, the vertices get index 0,
    // which stands for no fog.
    run(f3d::fog(256, -100));
    loadVertices({{.x = 1}});
    EXPECT_EQ(data().fogIndices.back(), 0u);
    EXPECT_TRUE(data().rspFogs.empty());

    run(f3d::geometryMode(0, fogBit));
    loadVertices({{.x = 1}, {.x = 2}});
    ASSERT_EQ(data().rspFogs.size(), 1u);
    EXPECT_EQ(data().rspFogs[0].mul, 256.0f);
    EXPECT_EQ(data().rspFogs[0].offset, -100.0f);
    // Index 1 names rspFogs[0], one less than the index, because 0 is taken. The vertex loaded
    // before the fog bit was set keeps its 0.
    EXPECT_EQ(data().fogIndices, (std::vector<std::uint16_t>{0, 1, 1}));

    run(f3d::fog(-3, 7));
    loadVertices({{.x = 3}});
    ASSERT_EQ(data().rspFogs.size(), 2u);
    EXPECT_EQ(data().fogIndices.back(), 2u);
}

// --- Triangles -----------------------------------------------------------------

// Screen positions of the orthographic scene: x = 160 + 80 x/64 ... with the
// default half-screen viewport.
std::vector<dl::Vertex> objectTriangle(double x0, double y0, double x1, double y1, double x2, double y2) {
    // Inverts the mapping of the scene and rounds to whole object units, so the result can miss
    // the requested pixel slightly: y 140 gives -21.33, rounded to -21, which lands at 139.69. The
    // tests therefore compute their expectations from the rounded vertices.
    const auto ox = [](double x) { return std::int16_t(std::lround((x - 160.0) * 64.0 / 80.0)); };
    const auto oy = [](double y) { return std::int16_t(std::lround((120.0 - y) * 64.0 / 60.0)); };
    return {{.x = ox(x0), .y = oy(y0)}, {.x = ox(x1), .y = oy(y1)}, {.x = ox(x2), .y = oy(y2)}};
}

TEST_F(RSPTest, CullingOfBothWindingsAgainstTheScreenArea) {
    struct Row {
        std::uint32_t cull;
        bool reversed;  // the second winding
    };
    for (std::uint32_t cull : {0u, cullBack, cullFront, cullBoth}) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "cull " << cull << " reversed " << reversed);
            // Each case starts from an empty state and workload, then repeats the table, colour
            // image and scissor steps of the constructor before it sets up the scene.
            state.reset();
            queue.writeSlot().reset();
            rsp.setGBI(&gbi);
            run(dl::rdp::setColorImage(0, 2, 320, 0x100000));
            run(dl::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4));
            orthographicScene();
            // Clears both cull bits and then sets those of this case, so nothing carries over.
            run(f3d::geometryMode(cullBoth, cull));
            loadVertices(objectTriangle(100, 100, 140, 100, 100, 140));
            const std::uint32_t a = 0, b = reversed ? 2 : 1, c = reversed ? 1 : 2;
            const std::uint32_t countBefore = state.drawCall.triangleCount;
            run(f3d::tri1(a, b, c));

            // With both sides culled, the triangle is dropped before it reaches the index list,
            // the count or the drawn rectangle.
            if (cull == cullBoth) {
                EXPECT_TRUE(data().faceIndices.empty());
                EXPECT_EQ(state.drawCall.triangleCount, countBefore);
                EXPECT_TRUE(pair().drawColorRect.isNull());
                continue;
            }
            std::array<std::uint32_t, 3> order = {a, b, c};
            // Front culling is recorded as back culling of the mirrored triangle: the first and
            // last corners are swapped, so 0, 1, 2 is stored as 2, 1, 0. The area below is taken
            // from this stored order.
            if (cull == cullFront) std::swap(order[0], order[2]);
            EXPECT_EQ(data().faceIndices, (std::vector<std::uint32_t>{order[0], order[1], order[2]}));
            EXPECT_EQ(state.drawCall.triangleCount, countBefore + 1);

            std::array<std::array<double, 3>, 3> p{};
            const std::vector<dl::Vertex> v = objectTriangle(100, 100, 140, 100, 100, 140);
            for (int k = 0; k < 3; ++k) p[k] = expectedScreen(v[order[k]]);
            // Twice the signed screen area in the stored order. For 0, 1, 2 it is -(39.375 × 40) =
            // -1575, so this winding is culled, and the other one has +1575. A culled triangle is
            // still in the index list; only the drawn rectangle leaves it out.
            const double area = (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]) - (p[2][1] - p[0][1]) * (p[1][0] - p[0][0]);
            const bool drawn = cull == 0 || area >= 0;
            EXPECT_EQ(!pair().drawColorRect.isNull(), drawn) << "area " << area;
        }
    }
}

// One case for the drawn rectangles. The clip ratio widens the viewport to the area that can be
// drawn to, and depthUpdate decides whether the depth rectangle follows the colour one.
struct AreaRow {
    const char* what;
    std::array<double, 6> screen;  // three (x, y)
    std::array<int, 4> scissor;    // pixels
    std::int16_t clipRatio;
    bool depthUpdate;
};

TEST_F(RSPTest, DrawnRectanglesAreScissorViewportAndBounds) {
    const AreaRow rows[] = {
        {"inside everything", {100, 100, 140, 100, 100, 140}, {0, 0, 320, 240}, 1, true},
        {"cut by the scissor", {100, 100, 140, 100, 100, 140}, {110, 90, 130, 120}, 1, false},
        {"outside the scissor", {100, 100, 140, 100, 100, 140}, {200, 0, 320, 240}, 1, true},
        {"outside the viewport", {250, 100, 300, 100, 250, 130}, {0, 0, 320, 240}, 1, true},
        {"inside the doubled clip ratio", {250, 100, 300, 100, 250, 130}, {0, 0, 320, 240}, 2, true},
        {"across the viewport edge", {60, 50, 120, 50, 60, 110}, {0, 0, 320, 240}, 1, false},
    };
    for (const AreaRow& row : rows) {
        SCOPED_TRACE(row.what);
        state.reset();
        queue.writeSlot().reset();
        rsp.setGBI(&gbi);
        run(dl::rdp::setColorImage(0, 2, 320, 0x100000));
        run(dl::rdp::setScissor(0, std::uint32_t(row.scissor[0] * 4), std::uint32_t(row.scissor[1] * 4),
                                std::uint32_t(row.scissor[2] * 4), std::uint32_t(row.scissor[3] * 4)));
        orthographicScene();
        // Edges 0 and 1 take the positive ratio, 2 and 3 the negative one.
        run(f3d::clipRatioEdge(0, row.clipRatio));
        run(f3d::clipRatioEdge(1, row.clipRatio));
        run(f3d::clipRatioEdge(2, std::int16_t(-row.clipRatio)));
        run(f3d::clipRatioEdge(3, std::int16_t(-row.clipRatio)));
        // A shift of 0 and a length of 32 replace the whole low mode word, so no bit of an earlier
        // case remains.
        run(f3d::setOtherModeL(0, 32, row.depthUpdate ? 0x20u : 0u));
        const std::vector<dl::Vertex> v =
            objectTriangle(row.screen[0], row.screen[1], row.screen[2], row.screen[3], row.screen[4], row.screen[5]);
        loadVertices(v);
        run(f3d::tri1(0, 1, 2));

        // Triangle bounds in 10.2 from the screen positions.
        long left = LONG_MAX, top = LONG_MAX, right = LONG_MIN, bottom = LONG_MIN;
        for (const dl::Vertex& vertex : v) {
            const auto p = expectedScreen(vertex);
            // The near edges are cut to the quarter pixel and the far edges are rounded up to
            // whole pixels: a top of 100.3125 gives 401, a bottom of 139.6875 gives 560.
            left = std::min(left, long(std::trunc(4 * p[0])));
            top = std::min(top, long(std::trunc(4 * p[1])));
            right = std::max(right, long(4 * std::ceil(p[0])));
            bottom = std::max(bottom, long(4 * std::ceil(p[1])));
        }
        // The viewport widened by the clip ratio.
        const double r = row.clipRatio;
        // With a ratio of 1 the area spans x 80 to 240 pixels, or 320 to 960 in quarter pixels;
        // with 2 it spans the full 0 to 320. That is why the triangle at x 250 is outside in one
        // case and inside in the other.
        const long vx0 = std::lround(4 * (viewport.translate[0] - r * viewport.scale[0]));
        const long vx1 = std::lround(4 * (viewport.translate[0] + r * viewport.scale[0]));
        const long vy0 = std::lround(4 * (viewport.translate[1] - r * viewport.scale[1]));
        const long vy1 = std::lround(4 * (viewport.translate[1] + r * viewport.scale[1]));
        const long sx0 = row.scissor[0] * 4, sy0 = row.scissor[1] * 4, sx1 = row.scissor[2] * 4,
                   sy1 = row.scissor[3] * 4;
        // The expected rectangle is the intersection of the three: the largest of the starts and
        // the smallest of the ends.
        const long dx0 = std::max({left, vx0, sx0}), dy0 = std::max({top, vy0, sy0});
        const long dx1 = std::min({right, vx1, sx1}), dy1 = std::min({bottom, vy1, sy1});

        EXPECT_EQ(pair().scissorRect, Prism::FixedRect(sx0, sy0, sx1, sy1));
        EXPECT_EQ(state.drawCall.triangleCount, 1u);
        EXPECT_EQ(data().faceIndices.size(), 3u);
        // The area is empty only when a start lies past its end. For the scissor that begins at
        // pixel 200, 800 is greater than the triangle's right edge of 560. The triangle is counted
        // and indexed all the same.
        if (dx0 > dx1 || dy0 > dy1) {
            EXPECT_TRUE(pair().drawColorRect.isNull());
        } else {
            EXPECT_EQ(pair().drawColorRect, Prism::FixedRect(dx0, dy0, dx1, dy1));
        }
        if (row.depthUpdate) {
            EXPECT_EQ(pair().drawDepthRect, pair().drawColorRect);
        } else {
            EXPECT_TRUE(pair().drawDepthRect.isNull());
        }
    }
}

TEST_F(RSPTest, TextureStateReachesTheCallAndItsTransformRange) {
    orthographicScene();
    loadVertices({{.x = 1}, {.x = 2}});
    writer(modelView2Address).matrix(scaleMatrix(0.5));
    // Multiplies without a push, so the top matrix is replaced while the first two vertices keep
    // the transform they were loaded with.
    run(f3d::matrix(modelView2Address, f3d::MTX_MODELVIEW | f3d::MTX_MUL));
    loadVertices({{.x = 3}}, 2);
    run(f3d::texture(0x8000, 0x4000, 2, 5, 1));
    run(f3d::tri1(0, 1, 2));
    EXPECT_EQ(state.drawCall.textureOn, 1u);
    EXPECT_EQ(state.drawCall.textureTile, 5u);
    // The command carries the highest level, 2, and the call stores the number of levels, 3.
    EXPECT_EQ(state.drawCall.textureLevels, 3u);
    // The range covers the transforms of the three corners: two name transform 1 and the last
    // names 2.
    EXPECT_EQ(state.drawCall.minTransformIndex, 1u);
    EXPECT_EQ(state.drawCall.maxTransformIndex, 2u);
}

// --- Vertex edits and branches ---------------------------------------------------------

TEST_F(RSPTest, ModifyVertexKeepsADrawnVertex) {
    orthographicScene();
    loadVertices({{.x = 1, .r = 10, .g = 20, .b = 30, .a = 40}, {.x = 2, .r = 1}, {.x = 3}});
    // Drawing marks vertices 0 and 1 as used, one bit each. Vertex 2 stays unmarked and can
    // therefore be edited in place further down.
    run(f3d::tri1(0, 0, 1));
    EXPECT_EQ(record().usedVertices[0], 0b11u);

    // Vertex 0 is already part of a triangle, so an edit in place would recolour what was drawn.
    // The edit appends a copy as record 3, points slot 0 at it and clears the used bit; the old
    // record keeps its colour.
    run(f3d::modifyVertex(0x10, 0, 0xAABBCCDDu));
    ASSERT_EQ(data().worldIndices.size(), 4u);
    EXPECT_EQ(record().vertexIndices[0], 3u);
    EXPECT_EQ(record().usedVertices[0], 0b10u);
    EXPECT_EQ(std::vector<std::uint8_t>(data().colorNormalBytes.begin(), data().colorNormalBytes.begin() + 4),
              (std::vector<std::uint8_t>{10, 20, 30, 40}));
    EXPECT_EQ(std::vector<std::uint8_t>(data().colorNormalBytes.begin() + 12, data().colorNormalBytes.end()),
              (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(data().positions[9], 1.0f);
    EXPECT_EQ(data().screenPositions[3].x, data().screenPositions[0].x);
    EXPECT_EQ(data().faceIndices, (std::vector<std::uint32_t>{0, 0, 1}));

    // Not drawn since: edited in place.
    run(f3d::modifyVertex(0x18, 0, (std::uint32_t(std::uint16_t(-8)) << 16) | 20u));
    EXPECT_EQ(data().worldIndices.size(), 4u);
    EXPECT_EQ(data().screenPositions[3].x, -2.0f);
    EXPECT_EQ(data().screenPositions[3].y, 5.0f);
    EXPECT_EQ(data().modifyPositions, (std::vector<std::uint32_t>{6, (std::uint32_t(std::uint16_t(-8)) << 16) | 20u}));

    // Texture coordinates are given with five fraction bits, so 64 and -32 become 2 and -1. Slot 2
    // has not been drawn, so its own record is changed.
    run(f3d::modifyVertex(0x14, 2, (std::uint32_t(64) << 16) | std::uint16_t(-32)));
    EXPECT_EQ(data().texcoords[4], 2.0f);
    EXPECT_EQ(data().texcoords[5], -1.0f);

    run(f3d::tri1(0, 1, 2));
    // The new triangle uses the copy for slot 0, while the first one still names the old record.
    EXPECT_EQ(data().faceIndices, (std::vector<std::uint32_t>{0, 0, 1, 3, 1, 2}));
}

TEST_F(RSPTest, BranchZAtItsThreshold) {
    // Screen z 0.5: clip z 1 with a z scale of 512/1024.
    orthographicScene({320, 240, 512});
    loadVertices({{.x = 0, .y = 0, .z = 64}}, 7);
    ASSERT_EQ(data().screenPositions[0].z, 0.5f);
    // The compared value is the screen depth times 1024 in 16.16 fixed point, so 0.5 gives exactly
    // 0x2000000.
    const std::uint32_t threshold = std::uint32_t(1024.0 * 0.5 * 65536.0);
    ASSERT_EQ(threshold, 0x2000000u);

    run(f3d::rdpHalf1(branchTarget));
    // At equal depth the branch is not taken; it needs a depth strictly below the value, so one
    // unit more is enough.
    EXPECT_EQ(run(f3d::branchZ(7, threshold)), &command);
    // A taken branch leaves the pointer one entry before its target, just as an untaken one leaves
    // it on its own command, so that the step to the next command ends at the right place.
    const DisplayList* target = reinterpret_cast<DisplayList*>(state.fromRDRAM(branchTarget)) - 1;
    EXPECT_EQ(run(f3d::branchZ(7, threshold + 1)), target);

    enhancement.f3dexForceBranch = true;
    // A value of 0 would not branch for a depth of 0.5, so the jump can only come from the force
    // switch.
    EXPECT_EQ(run(f3d::branchZ(7, 0)), target);
    enhancement.f3dexForceBranch = false;
    rsp.forceBranch(true);
    EXPECT_EQ(run(f3d::branchZ(7, 0)), target);
}

// Either force switch takes both branches, also before the first vertex
// load of the frame, whatever the slot and the compared value.
TEST_F(RSPTest, ForcedBranchesAreTakenBeforeAnyVertexLoad) {
    const DisplayList* target = reinterpret_cast<DisplayList*>(state.fromRDRAM(branchTarget)) - 1;
    const auto branches = [&](bool viaEnhancement) {
        // The two switches are set to opposite values, so each round shows that a single one is
        // enough.
        enhancement.f3dexForceBranch = viaEnhancement;
        rsp.forceBranch(!viaEnhancement);
        run(f3d::rdpHalf1(branchTarget));
        EXPECT_EQ(run(f3d::branchZ(5, 0)), target) << "branchZ, enhancement switch " << viaEnhancement;
        DisplayList here{};
        DisplayList* list = &here;
        // Called directly with its own list pointer. It takes the target as an argument, whereas
        // branchZ gets it from the word stored by rdpHalf1.
        rsp.branchW(branchTarget, 9, 0, &list);
        EXPECT_EQ(list, target) << "branchW, enhancement switch " << viaEnhancement;
    };
    branches(true);
    branches(false);
}

TEST_F(RSPTest, ProjectionCommandsSplitViewAndProjection) {
    EXPECT_EQ(rsp.getCurrentProjectionType(), Prism::Projection::Type::Orthographic);

    // A pure perspective matrix leaves the view part identity.
    const dl::Matrix perspective = {{{1.5, 0, 0, 0}, {0, 2.0, 0, 0}, {0, 0, -1.02, -1}, {0, 0, -20.2, 0}}};
    writer(projectionAddress).matrix(perspective);
    // The push flag has no effect on the projection, whose stack stays at one entry.
    run(f3d::matrix(projectionAddress, f3d::MTX_PROJECTION | f3d::MTX_LOAD | f3d::MTX_PUSH));
    EXPECT_EQ(record().projectionStackSize, 1);
    EXPECT_EQ(record().viewMatrixStack[0], hlslpp::float4x4::identity());
    EXPECT_EQ(record().projMatrixStack[0][3][2], float(dl::fixedValue(-20.2)));
    EXPECT_EQ(rsp.getCurrentProjectionType(), Prism::Projection::Type::Perspective);

    // A view turned about y and moved back, times that perspective:
    // m[3][3] = 300 splits back (within the fixed-point rounding of the
    // combined matrix).
    const double c = std::cos(0.6), s = std::sin(0.6);
    // The translation of -300 meets the -1 in the perspective's last column and gives the 300 in
    // the corner of the combined matrix, which the split must turn back into the view distance.
    const dl::Matrix view = {{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, -300, 1}}};
    const dl::Matrix viewProj = product(view, perspective);
    writer(projectionAddress + 0x40).matrix(viewProj);
    run(f3d::matrix(projectionAddress + 0x40, f3d::MTX_PROJECTION | f3d::MTX_LOAD));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The tolerance grows with the element: 0.3 for the -300, but 0.001 for values up to
            // 1.
            EXPECT_NEAR(record().viewMatrixStack[0][i][j], view[i][j], 1e-3 * std::max(1.0, std::fabs(view[i][j])))
                << "view " << i << j;
            EXPECT_NEAR(record().projMatrixStack[0][i][j], perspective[i][j],
                        1e-3 * std::max(1.0, std::fabs(perspective[i][j])))
                << "projection " << i << j;
        }
    }
    EXPECT_EQ(record().projectionPhysicalAddresses[0], projectionAddress + 0x40);

    // Multiplying by an affine matrix changes the view part only; by the
    // identity, the projection part.
    const auto projBefore = record().projMatrixStack[0];
    // The model-view addresses serve only as free memory here; the projection flag in the command
    // decides which stack is multiplied.
    writer(modelViewAddress).matrix(scaleMatrix(2.0));
    run(f3d::matrix(modelViewAddress, f3d::MTX_PROJECTION | f3d::MTX_MUL));
    EXPECT_EQ(record().projMatrixStack[0], projBefore);
    EXPECT_NEAR(record().viewMatrixStack[0][0][0], 2.0 * c, 1e-3);
    // The combined matrix is scaled as well, not only the view part, so both forms stay in
    // agreement.
    expectNear(2.0 * dl::fixedValue(viewProj[0][0]), record().viewProjMatrixStack[0][0][0], "scaled whole");
    const auto viewBefore = record().viewMatrixStack[0];
    writer(modelView2Address).matrix(dl::identity());
    run(f3d::matrix(modelView2Address, f3d::MTX_PROJECTION | f3d::MTX_MUL));
    EXPECT_EQ(record().viewMatrixStack[0], viewBefore);
    EXPECT_TRUE(record().projectionChanged);
    EXPECT_TRUE(record().modelViewProjChanged);
}

// With the viewport over the full screen, clip y 1 maps to 120 - 120 = 0, the top line, and -1
// maps to 240, the bottom.
TEST_F(RSPTest, ViewportMapsClipYDownwards) {
    loadMatrices(dl::identity(), scaleMatrix(1.0 / 64.0));
    loadViewport({640, 480, 512}, {640, 480, 0});
    loadVertices({{.y = 64}, {.y = -64}});
    EXPECT_EQ(data().screenPositions[0].y, 0.0f);
    EXPECT_EQ(data().screenPositions[1].y, 240.0f);
    ASSERT_FALSE(data().rspViewports.empty());
    EXPECT_EQ(data().rspViewports.back().scale.y, 120.0f);
    EXPECT_EQ(data().rspViewports.back().translate.x, 160.0f);
}

TEST_F(RSPTest, TexcoordsCarryTheTextureScaleUnlessGenerated) {
    orthographicScene();
    run(f3d::texture(0x8000, 0xFFFF, 0, 0, 1));
    loadVertices({{.s = 5 * 32, .t = -64}});
    // The divisor 2^21 joins the five fraction bits of the coordinate with the 16 of the scale:
    // 160 × 0x8000 / 2^21 = 2.5.
    EXPECT_EQ(data().texcoords[0], float(5 * 32 * 0x8000 / double(1 << 21)));
    EXPECT_EQ(data().texcoords[1], float(-64.0 * 0xFFFF / double(1 << 21)));
    EXPECT_EQ(data().lookAtIndices.back(), 0u);

    // One look-at vector has no length and must come out as zeros, not as the result of a division
    // by zero. The other has length 5 and becomes (0.6, 0.8, 0).
    writer(lightAddress).lookAt({0, 0, 0});
    writer(lightAddress + 16).lookAt({3, 4, 0});
    run({f3d::lookAt(0, lightAddress), f3d::lookAt(1, lightAddress + 16),
         f3d::geometryMode(0, lightingBit | 0x00040000u | 0x00080000u)});
    loadVertices({{.s = 5 * 32}});
    // With generated coordinates, the vertex's own s and t are not used; the raw texture scales
    // are stored in their place.
    EXPECT_EQ(data().texcoords[2], float(0x8000));
    EXPECT_EQ(data().texcoords[3], float(0xFFFF));
    ASSERT_EQ(data().rspLookAts.size(), 1u);
    EXPECT_EQ(data().rspLookAts[0].x.x, 0.0f);
    EXPECT_EQ(data().rspLookAts[0].x.z, 0.0f);
    expectNear(0.6, data().rspLookAts[0].y.x, "look-at y x");
    expectNear(0.8, data().rspLookAts[0].y.y, "look-at y y");
    EXPECT_EQ(data().lookAtIndices.back(), 3u);
}

TEST(RSPClipAndScreen, TheBatchEqualsThePerPointStepBitForBit) {
    const hlslpp::float4x4 mvp(0.8f, 0.6f, 0.1f, 0.0f, -0.6f, 0.8f, 0.0f, 0.0f, 0.0f, 0.3f, -1.02f, -1.0f, 10.0f, -5.0f,
                               280.0f, 300.0f);
    const interop::RSPViewport viewport{{160.0f, 120.0f, 0.5f}, {161.0f, 119.0f, 0.25f}};
    // Thirteen points: three groups of four and a single one; the last group
    // holds a point with w = 0.
    std::vector<float> positions;
    // The remainders keep z between 0 and 89, so w = 300 - z stays above 200 for these twelve
    // points until one of them is overwritten below.
    for (int i = 0; i < 12; ++i) {
        positions.insert(positions.end(), {float(i * 37 % 200 - 100), float(i * 53 % 160 - 80), float(i * 11 % 90)});
    }
    // The thirteenth point also has w = 0, so the zero divisor is met both inside a group of four
    // and by the single point left over.
    positions.insert(positions.end(), {0.0f, 0.0f, 300.0f / 1.0f});
    positions[3 * 9 + 2] = 300.0f;  // w = -z + 300 = 0
    positions[3 * 9] = 0.0f;
    positions[3 * 9 + 1] = 0.0f;
    const std::size_t count = positions.size() / 3;
    std::vector<hlslpp::float4> clip(count), screen(count);
    Prism::RSPOperations::clipAndScreenBatch(mvp, viewport, positions.data(), count, clip.data(), screen.data());
    for (std::size_t i = 0; i < count; ++i) {
        hlslpp::float4 c, s;
        Prism::RSPOperations::clipAndScreen(mvp, viewport, positions[3 * i], positions[3 * i + 1], positions[3 * i + 2],
                                            c, s);
        // A comparison of bytes and not of values: results that are not a number would never
        // compare equal as floats, and zeros of different sign would pass as equal.
        EXPECT_EQ(std::memcmp(&c, &clip[i], sizeof(c)), 0) << "clip " << i;
        EXPECT_EQ(std::memcmp(&s, &screen[i], sizeof(s)), 0) << "screen " << i;
    }
    // Makes sure that the zero divisor really occurred, so the case cannot vanish unnoticed if the
    // matrix or the points change.
    EXPECT_EQ(clip[9].w, 0.0f);
}

TEST_F(RSPTest, AForcedMatrixIsRecordedThroughTheInverseProjection) {
    const dl::Matrix projection = {{{1.5, 0, 0, 0}, {0, 2.0, 0, 0}, {0, 0, -1.02, -1}, {0, 0, -20.2, 0}}};
    loadMatrices(projection, dl::identity());
    loadViewport({640, 480, 511}, {640, 480, 511});
    const dl::Matrix forced = {{{0.5, 0, 0, 0}, {0, 0.75, 0, 0}, {0, 0, -1.0, -1}, {4, -2, 180, 200}}};
    writer(modelView2Address).matrix(forced);
    run(f3d::forceMatrix(modelView2Address));
    // The matrix counts as inserted and not as changed. Otherwise the next load would recompute it
    // from the stacks and lose it.
    EXPECT_TRUE(record().modelViewProjInserted);
    EXPECT_FALSE(record().modelViewProjChanged);
    const dl::Vertex v{.x = 30, .y = -20, .z = 10};
    loadVertices({v});

    // The clip position uses the forced matrix as it is.
    mvp = fixedImage(forced);
    const Vec4 clip = expectedClip(v);
    expectNear(clip[0], data().transformedPositions[0].x, "clip x");
    expectNear(clip[3], data().transformedPositions[0].w, "clip w");

    // The world transform is forced × inverse(projection): times the
    // projection it gives the forced matrix back.
    ASSERT_EQ(data().worldTransforms.size(), 2u);
    const hlslpp::float4x4 back = hlslpp::mul(data().worldTransforms[1], record().viewProjMatrixStack[0]);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(back[i][j], mvp[i][j], 1e-3 * std::max(1.0, std::fabs(mvp[i][j])));
    }
    // The load has computed the inverse and used up the inserted mark, so the repeated load below
    // has nothing to record.
    EXPECT_TRUE(record().invProjectionValid);
    EXPECT_FALSE(record().modelViewProjInserted);

    // A second load without changes records nothing more.
    loadVertices({v});
    EXPECT_EQ(data().worldTransforms.size(), 2u);
}

TEST_F(RSPTest, ModeAndViewportStacksKeepOneEntry) {
    rsp.pushGeometryMode();
    rsp.setGeometryMode(0x4);
    // The mode starts with 0x00800000 set, and setting 0x4 adds to it without replacing it.
    EXPECT_EQ(record().geometryMode(), 0x00800004u);
    rsp.popGeometryMode();
    // The second pop finds a single entry and must leave it in place.
    rsp.popGeometryMode();
    EXPECT_EQ(record().geometryModeStackSize, 1);
    EXPECT_EQ(record().geometryMode(), 0x00800000u);
    // Twenty pushes stop at the limit of 16 entries, and twenty pops stop at the last one.
    for (int i = 0; i < 20; ++i) rsp.pushViewport();
    EXPECT_EQ(record().viewportStackSize, 16);
    // Cleared by hand so that the check below shows that popping marks the viewport as changed.
    record().viewportChanged = false;
    for (int i = 0; i < 20; ++i) rsp.popViewport();
    EXPECT_EQ(record().viewportStackSize, 1);
    EXPECT_TRUE(record().viewportChanged);
    run(f3d::clipRatioEdge(200, 5));  // an edge index above 3
    EXPECT_EQ(record().clipRatios, (std::array<std::int16_t, 4>{1, 1, -1, -1}));
    run(f3d::clipRatioEdge(3, -7));
    EXPECT_EQ(record().clipRatios, (std::array<std::int16_t, 4>{1, 1, -1, -7}));
}

// --- Unloaded slots -------------------------------------------------------------------

TEST_F(RSPTest, CommandsOnUnloadedSlotsAreIgnoredAfterReset) {
    // After a reset every slot names vertex 0 of an empty workload.
    orthographicScene();
    run(f3d::tri1(0, 1, 2));
    run(f3d::tri2(3, 4, 5, 0, 0, 0));
    run(f3d::modifyVertex(0x18, 0, 0x00100010u));
    run(f3d::rdpHalf1(branchTarget));
    // The compared value is the largest possible, so a loaded vertex at an ordinary depth would
    // branch. The pointer stays, as the slot names no vertex.
    EXPECT_EQ(run(f3d::branchZ(0, 0xFFFFFFFFu)), &command);
    rsp.vertexTestZ(0);
    rsp.endVertexTestZ();
    EXPECT_TRUE(data().faceIndices.empty());
    EXPECT_TRUE(data().modifyPositions.empty());
    EXPECT_TRUE(data().worldIndices.empty());
    EXPECT_EQ(state.drawCall.triangleCount, 0u);
}

TEST_F(RSPTest, CommandsOnSlotsOfAnEarlierWorkloadAreIgnored) {
    orthographicScene();
    loadVertices({{.x = 1}, {.x = 2}, {.x = 3}, {.x = 4}});
    run(f3d::tri1(0, 1, 2));
    EXPECT_EQ(data().faceIndices.size(), 3u);

    // The workload is emptied (as a full synchronisation does) and one vertex
    // is loaded again: slots 1..3 still name vertices 1..3 of the old one.
    workload().resetDrawData();
    loadVertices({{.x = 9}});
    // Slot 0 is loaded but slot 3 names record 3 of a workload with one vertex. One such corner is
    // enough to drop the whole triangle.
    run(f3d::tri1(0, 0, 3));
    run(f3d::modifyVertex(0x10, 2, 0x01020304u));
    run(f3d::rdpHalf1(branchTarget));
    EXPECT_EQ(run(f3d::branchZ(1, 0xFFFFFFFFu)), &command);
    EXPECT_TRUE(data().faceIndices.empty());
    EXPECT_EQ(data().worldIndices.size(), 1u);

    // The loaded slot still draws.
    run(f3d::tri1(0, 0, 0));
    EXPECT_EQ(data().faceIndices, (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST_F(RSPTest, VertexDepthTestDrawsADegenerateTriangleWithItsMode) {
    orthographicScene();
    loadVertices({{.x = 1}, {.x = 2}});
    // The test draws a triangle with all three corners on the tested vertex, and the call notes
    // the vertex index. Ending the test adds the same triangle once more.
    rsp.vertexTestZ(1);
    EXPECT_EQ(data().faceIndices, (std::vector<std::uint32_t>{1, 1, 1}));
    EXPECT_EQ(state.drawCall.vertexTestZ, 1u);
    EXPECT_EQ(state.drawCall.vertexTestZIndex, 1u);
    EXPECT_EQ(record().vertexTestZMode, 0u);
    rsp.endVertexTestZ();
    EXPECT_EQ(data().faceIndices, (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 1}));
}

// --- Segments, matrices and modes -------------------------------------------------------

TEST_F(RSPTest, SegmentTranslation) {
    run(f3d::segment(6, 0x100000));
    // The three translations differ in the low bits: the first rounds down to 8 bytes, the second
    // keeps the address as it is, and the third rounds down to 4, so an offset of 7 gives 0, 7 and
    // 4.
    EXPECT_EQ(rsp.fromSegmentedMasked(0x06000007u), 0x100000u);
    EXPECT_EQ(rsp.fromSegmented(0x06000007u), 0x100007u);
    EXPECT_EQ(rsp.fromSegmentedMaskedPD(0x06000007u), 0x100004u);
    state.setExtendedRDRAM(true);
    // With extended memory, an address with the top bit set is not looked up in the segments. The
    // masked form removes that bit but keeps the low ones; the plain form returns the address
    // unchanged.
    EXPECT_EQ(rsp.fromSegmentedMasked(0x80400003u), 0x400003u);
    EXPECT_EQ(rsp.fromSegmented(0x80400003u), 0x80400003u);
}

TEST_F(RSPTest, MatrixStacksAndInsertedWords) {
    writer(modelViewAddress).matrix(scaleMatrix(2.0));
    // Forty pushes overrun the model-view stack, which must stop at 32 entries.
    for (int i = 0; i < 40; ++i) run(f3d::matrix(modelViewAddress, f3d::MTX_MODELVIEW | f3d::MTX_PUSH | f3d::MTX_MUL));
    EXPECT_EQ(record().modelViewStackSize, 32);
    run(f3d::matrix(projectionAddress, f3d::MTX_PROJECTION | f3d::MTX_PUSH | f3d::MTX_LOAD));
    EXPECT_EQ(record().projectionStackSize, 1);

    // One word replaces the integer halves of two neighbouring elements: the upper half, 1, goes
    // to column 0 and the lower, 2, to column 1.
    run(f3d::moveWord(f3d::MW_MATRIX, 0, 0x00010002u));
    EXPECT_EQ(record().modelViewProjMatrix[0][0], 1.0f);
    EXPECT_EQ(record().modelViewProjMatrix[0][1], 2.0f);
    EXPECT_TRUE(record().modelViewProjInserted);
    record().projectionChanged = false;
    // The offset is a signed 16-bit value: 0xFFC0 is -64, the start of the view-projection image,
    // 64 bytes before the combined matrix.
    run(f3d::moveWord(f3d::MW_MATRIX, 0xFFC0, 0x00030000u));
    EXPECT_EQ(record().viewProjMatrixStack[0][0][0], 3.0f);
    EXPECT_TRUE(record().projectionChanged);
    const auto before = record().modelViewProjMatrix;
    // Offset 64 is just past the end of the last image, so the word is ignored.
    run(f3d::moveWord(f3d::MW_MATRIX, 64, 0x00050005u));
    EXPECT_EQ(record().modelViewProjMatrix, before);
}

// Every offset of the three matrix images, with both stacks full so that the
// last model-view and projection entries sit right before other fields. A
// model keeps the images as the 192 bytes they are on the console, one after
// the other: per image 16 integer halves row by row, then 16 fraction halves.
// A word replaces the half at its offset (rounded down to a half) and the
// next one, wherever that lies in the 192 bytes, and nothing past them.
TEST_F(RSPTest, MatrixWordsChangeOnlyTheHalvesTheyCover) {
    using Halves = std::array<std::uint16_t, 96>;
    // Values whose fixed-point sum a float holds exactly.
    const auto initial = [] {
        Halves h{};
        for (int image = 0; image < 3; ++image) {
            for (int e = 0; e < 16; ++e) {
                // The integer parts run from -24 to 23 and the fractions use only their upper
                // byte, so each value fits in a float without rounding and can be compared
                // exactly.
                h[std::size_t(image * 32 + e)] = std::uint16_t(std::int16_t((e - 8) * 3 + image));
                h[std::size_t(image * 32 + 16 + e)] = std::uint16_t(((e * 7 + image * 5) & 0xFF) << 8);
            }
        }
        return h;
    };
    const auto asFloat = [](const Halves& h, int image, int e) {
        const std::size_t base = std::size_t(image * 32);
        const std::int32_t fixed =
            std::int32_t((std::uint32_t(h[base + std::size_t(e)]) << 16) | h[base + 16 + std::size_t(e)]);
        return float(double(fixed) / 65536.0);
    };
    // The upper half is negative when it lands in an integer part, and both halves have a zero low
    // byte, so the changed elements stay exact in a float as well.
    constexpr std::uint32_t word = 0xF3000500u;
    constexpr std::uint32_t segmented = 0x06001234u;

    // Offset -128 is the start of the model-view image, -64 of the view-projection and 0 of the
    // combined matrix. The odd offsets are included to check the rounding.
    for (int offset = -128; offset < 64; ++offset) {
        SCOPED_TRACE(offset);
        Prism::RSP& r = record();
        r.modelViewStackSize = 32;
        r.projectionStackSize = 16;
        const std::array<hlslpp::float4x4*, 3> targets = {&r.modelViewStack[31], &r.viewProjMatrixStack[15],
                                                          &r.modelViewProjMatrix};
        Halves model = initial();
        for (int i = 0; i < 3; ++i) {
            for (int e = 0; e < 16; ++e) (*targets[std::size_t(i)])[e >> 2][e & 3] = asFloat(model, i, e);
        }
        // A marker outside the matrices, set anew for each offset, that would show a write running
        // past the model-view stack.
        r.modelViewSegmentedAddresses[0] = segmented;
        r.modelViewProjChanged = false;
        r.modelViewProjInserted = false;
        r.projectionChanged = false;

        // The command field has 16 bits, so a negative offset is sent in its wrapped form: -128 as
        // 0xFF80.
        run(f3d::moveWord(f3d::MW_MATRIX, std::uint32_t(offset) & 0xFFFF, word));

        // Adding 128 makes the offset non-negative, so the division rounds down: -128 and -127
        // both give half 0. Offset -66 gives 31 and 32, the last fraction of the model-view and
        // the first integer of the view-projection. Offsets 62 and 63 give 95, where only the
        // upper half of the word is stored.
        const int first = (offset + 128) / 2;
        const int last = std::min(first + 1, 95);
        model[std::size_t(first)] = std::uint16_t(word >> 16);
        if (last != first) model[std::size_t(last)] = std::uint16_t(word & 0xFFFF);
        for (int i = 0; i < 3; ++i) {
            for (int e = 0; e < 16; ++e) {
                ASSERT_EQ((*targets[std::size_t(i)])[e >> 2][e & 3], asFloat(model, i, e))
                    << "image " << i << " element " << e;
            }
        }
        // A word across a border touches two images, so both of its halves are looked at. Each
        // mark depends on its own image: the inserted mark on the combined matrix, the projection
        // mark on the view-projection. A model-view word sets neither.
        const auto touches = [&](int image) { return first / 32 == image || last / 32 == image; };
        EXPECT_EQ(r.modelViewSegmentedAddresses[0], segmented);
        EXPECT_FALSE(r.modelViewProjChanged);
        EXPECT_EQ(r.modelViewProjInserted, touches(2));
        EXPECT_EQ(r.projectionChanged, touches(1));
    }
}

TEST_F(RSPTest, OtherModeFieldsReachTheRDP) {
    run(f3d::setOtherModeL(0, 32, 0x12345678u));
    EXPECT_EQ(record().currentOtherMode().L, 0x12345678u);
    EXPECT_EQ(state.rdp->otherMode.L, 0x12345678u);
    rsp.pushOtherMode();
    // Changes only bit 28, which is set in 0x12345678, so the edit is visible as 0x02345678.
    run(f3d::setOtherModeL(28, 1, 0));
    EXPECT_EQ(state.rdp->otherMode.L, 0x12345678u & ~(1u << 28));
    // Popping must also hand the restored word to the RDP, not just put it back in the RSP record.
    rsp.popOtherMode();
    EXPECT_EQ(state.rdp->otherMode.L, 0x12345678u);
}

}  // namespace
