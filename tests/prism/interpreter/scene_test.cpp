// A scene written with the test encoder, walked by the interpreter through
// the F3DEX2 decoders into the emulated RSP: segments, a called list, a pushed
// and popped matrix, perspective clip and screen positions, one world
// transform and one projection per change, and culling of both windings.
// Expectations are computed here in double precision from the fixed-point
// images the lists load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "reference_matrices.hpp"
#include "scene_rig.hpp"

namespace scene_rig {
namespace {

using Vec4 = std::array<double, 4>;

using reference_matrices::fixedImage;
using reference_matrices::product;

Vec4 clipOf(const dl::Vertex& v, const dl::Matrix& mvp) {
    const Vec4 p = {double(v.x), double(v.y), double(v.z), 1.0};
    Vec4 r{};
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) r[j] += p[k] * mvp[k][j];
    }
    return r;
}

std::array<double, 3> screenOf(const Vec4& c) {
    return {c[0] / c[3] * (viewportScale[0] / 4.0) + viewportTranslate[0] / 4.0,
            viewportTranslate[1] / 4.0 - c[1] / c[3] * (viewportScale[1] / 4.0),
            c[2] / c[3] * (viewportScale[2] / 1024.0) + viewportTranslate[2] / 1024.0};
}

// The screen-space cross product the winding is judged by.
double area(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
    return (c[0] - a[0]) * (b[1] - a[1]) - (c[1] - a[1]) * (b[0] - a[0]);
}

void expectNear(double expected, double actual, const char* what, std::size_t vertex) {
    EXPECT_NEAR(actual, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << what << " of vertex " << vertex;
}

TEST(InterpreterScene, ListsWalkedIntoTheEmulatedRSP) {
    Rig rig;
    rig.identify();
    ASSERT_NE(rig.interpreter.currentGBI, nullptr);
    ASSERT_EQ(rig.interpreter.currentGBI->family, Prism::MicrocodeFamily::F3DEX2);

    // The vertices in load order with the matrices in force at each load: the
    // called list multiplies the loaded scale onto the model-view top.
    const dl::Matrix mvp = product(fixedImage(modelView), fixedImage(projection));
    const dl::Matrix scaledMvp = product(product(fixedImage(halfScale), fixedImage(modelView)), fixedImage(projection));
    std::vector<std::array<double, 3>> screens;
    std::vector<Vec4> clips;
    for (const auto& [list, matrix] : {std::pair{&trianglesA, &mvp}, std::pair{&trianglesB, &scaledMvp},
                                       std::pair{&trianglesC, &mvp}}) {
        for (const dl::Vertex& v : *list) {
            clips.push_back(clipOf(v, *matrix));
            screens.push_back(screenOf(clips.back()));
        }
    }
    // The scene's windings, as the lists rely on them.
    ASSERT_LT(area(screens[0], screens[2], screens[1]), 0) << "A's triangle as first drawn faces away";
    ASSERT_GT(area(screens[0], screens[1], screens[2]), 0);
    ASSERT_GT(area(screens[5], screens[4], screens[3]), 0) << "B's triangle, turned round, faces the viewer";

    // The first list: A's back-facing triangle is kept for the GPU but draws
    // nothing.
    rig.walk(firstList);
    EXPECT_EQ(rig.data().faceIndices, (std::vector<std::uint32_t>{0, 2, 1}));
    EXPECT_TRUE(rig.pair().drawColorRect.isNull());

    rig.walk(secondList);
    const Prism::DrawData& data = rig.data();
    ASSERT_EQ(data.transformedPositions.size(), 7u);
    ASSERT_EQ(data.screenPositions.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        const auto& c = data.transformedPositions[i];
        const auto& s = data.screenPositions[i];
        expectNear(clips[i][0], c.x, "clip x", i);
        expectNear(clips[i][1], c.y, "clip y", i);
        expectNear(clips[i][2], c.z, "clip z", i);
        expectNear(clips[i][3], c.w, "clip w", i);
        expectNear(screens[i][0], s.x, "screen x", i);
        expectNear(screens[i][1], s.y, "screen y", i);
        expectNear(screens[i][2], s.z, "screen z", i);
    }

    // One world transform per model-view change reaching a load (the pop
    // brings the first one back as a new record), one projection throughout;
    // index 0 of each array is the workload's own identity.
    EXPECT_EQ(data.worldIndices, (std::vector<std::uint16_t>{1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(data.viewProjIndices, (std::vector<std::uint16_t>{1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(data.worldTransforms.size(), 4u);
    EXPECT_EQ(data.projTransforms.size(), 2u);
    EXPECT_EQ(data.viewProjTransforms.size(), 2u);
    EXPECT_EQ(data.worldTransformPhysicalAddresses,
              (std::vector<std::uint32_t>{0, recordBase + modelViewOffset, recordBase + scaleOffset,
                                          recordBase + modelViewOffset}));

    // B's triangle under front culling keeps its vertices in reverse order;
    // A's triangle the other way round faces the viewer and draws.
    EXPECT_EQ(data.faceIndices, (std::vector<std::uint32_t>{0, 2, 1, 5, 4, 3, 0, 1, 2}));
    ASSERT_FALSE(rig.pair().drawColorRect.isNull());
    // The drawn area covers A's front-facing triangle on the screen (the
    // rectangle is kept in whole pixels or finer).
    const auto& rect = rig.pair().drawColorRect;
    for (int k : {0, 1, 2}) {
        EXPECT_LE(rect.ulx, std::floor(screens[k][0] * 4) + 4);
        EXPECT_GE(rect.lrx, std::ceil(screens[k][0] * 4) - 4);
    }
}

}  // namespace
}  // namespace scene_rig
