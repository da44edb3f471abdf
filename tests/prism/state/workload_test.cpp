// The workload record, its draw-data arrays and ranges, and the flat multimap.
#include <gtest/gtest.h>

#include <vector>

#include "prism/prism_flat_multimap.hpp"
#include "prism/prism_workload.hpp"

namespace {

using Prism::DrawDataRange;
using Prism::Workload;

// Compares everything a workload holds before any draw with fixed values. The fresh and the reset
// tests share it, so a reset must rebuild these entries, not just clear the arrays. An ASSERT that
// fails here returns from this helper only; the calling test goes on.
void expectDefaultTables(const Workload& w) {
    const Prism::DrawData& d = w.drawData;
    // The whole vector is compared, so a leftover shows up: the reset test appends a fifth ratio,
    // 7, that has to be gone.
    EXPECT_EQ(d.clipRatios, (std::vector<std::int16_t>{1, 1, -1, -1}));
    ASSERT_EQ(d.rspViewports.size(), 1u);
    EXPECT_EQ(d.rspViewports[0].scale.x, 1.0f);
    EXPECT_EQ(d.rspViewports[0].scale.z, 1.0f);
    EXPECT_EQ(d.rspViewports[0].translate.y, 0.0f);
    // The size check comes before the [0] access, because an empty vector must not be indexed. The
    // one default entry of each table is an identity matrix.
    for (const auto* transforms : {&d.viewTransforms, &d.projTransforms, &d.viewProjTransforms, &d.worldTransforms}) {
        ASSERT_EQ(transforms->size(), 1u);
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                EXPECT_EQ((*transforms)[0][i][j], i == j ? 1.0f : 0.0f);
            }
        }
    }
    ASSERT_EQ(d.transformGroups.size(), 1u);
    const Prism::TransformGroup& group = d.transformGroups[0];
    EXPECT_EQ(group.groupId, 0xFFFFFFFFu);
    EXPECT_EQ(group.decompose, 1);
    // Listed in the same order as the expected values below, so the index printed on a failure
    // names the component: index 9, for example, is ordering, expected to be 1.
    const std::uint8_t components[12] = {group.positionInterpolation, group.rotationInterpolation,
                                         group.scaleInterpolation,    group.skewInterpolation,
                                         group.perspectiveInterpolation, group.vertexInterpolation,
                                         group.texcoordInterpolation, group.tileInterpolation,
                                         group.lookAtInterpolation,   group.ordering,
                                         group.aspectRatio,           group.editable};
    const std::uint8_t expected[12] = {2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(components[i], expected[i]) << i;
    }
    for (const auto* table : {&d.worldTransformGroupIndices, &d.viewProjTransformGroupIndices,
                              &d.worldTransformSegmentedAddresses, &d.worldTransformPhysicalAddresses,
                              &d.worldTransformVertexStarts}) {
        EXPECT_EQ(*table, std::vector<std::uint32_t>{0});
    }
    EXPECT_EQ(d.viewportOrigins, std::vector<std::uint16_t>{0});
    // Unlike the tables above, these start with no default entry, so the first append lands at
    // index 0, while the first appended transform lands at index 1.
    EXPECT_TRUE(d.positions.empty());
    EXPECT_TRUE(d.worldIndices.empty());
    EXPECT_TRUE(d.faceIndices.empty());
    EXPECT_TRUE(d.rdpTiles.empty());
    EXPECT_TRUE(d.loadOperations.empty());
}

TEST(Workload, AFreshWorkloadHasOneResetPairAndTheDefaultEntries) {
    Workload w;
    // The vector's size is the storage at hand and fbPairCount is how much of it is in use. With a
    // count of 0 the current index is still 0 and does not wrap below zero.
    EXPECT_EQ(w.fbPairs.size(), 1u);
    EXPECT_EQ(w.fbPairCount, 0u);
    EXPECT_EQ(w.currentFramebufferPairIndex(), 0u);
    EXPECT_EQ(w.ditherNoiseStrength, 1.0f);
    EXPECT_EQ(w.texcoordWrapPoint.x, 8092.0f);
    EXPECT_EQ(w.debuggerScale, 1.0f);
    EXPECT_EQ(w.debuggerCamera.nearPlane, 1.0f);
    EXPECT_EQ(w.debuggerCamera.farPlane, 1000.0f);
    EXPECT_EQ(w.debuggerCamera.fovRadians, 0.75f);
    expectDefaultTables(w);
}

// Gives the fields non-default values first, so that one the reset forgets fails its check
// afterwards.
TEST(Workload, ResetEmptiesEverythingAndKeepsCapacity) {
    Workload w;
    w.id = 9;
    w.addFramebufferPair(0x100, 0, 2, 320, 0x200);
    w.fbPairs[0].changeProjection(0, Prism::Projection::Type::Perspective);
    // The call makes the first pair non-empty. Without it the second addFramebufferPair would
    // reuse that pair, and the vector would not reach the two pairs expected after the reset.
    w.fbPairs[0].addGameCall(Prism::GameCall{});
    w.addFramebufferPair(0x300, 0, 2, 320, 0x200);
    w.fbPairSubmitted = 1;
    w.gameCallCount = 4;
    w.gameRate = 30;
    w.workloadId = 3;
    w.vertexTestZIndexCount = 6;
    w.ditherNoiseStrength = 0.5f;
    w.commandWarnings.push_back(Prism::CommandWarning::format("%s", "warning"));
    w.spriteCommands.push_back({});
    w.pointLights.push_back({});
    w.matrixAddressMap.emplace(0x1000, 1);
    w.transformIdMap.emplace(5, 6);
    w.transformIdList.push_back(7);
    for (int i = 0; i < 300; i++) {
        w.drawData.positions.push_back(float(i));
        w.drawData.worldIndices.push_back(std::uint16_t(i));
    }
    w.drawData.clipRatios.push_back(7);
    // Moves the range ends off zero; otherwise the check that all ranges are cleared would pass
    // without the reset doing anything.
    w.updateDrawDataRanges();
    // Read after the last append and just before the reset, so equal capacities afterwards mean
    // the storage was neither given back nor grown.
    const std::size_t positionsCapacity = w.drawData.positions.capacity();
    const std::size_t mapCapacity = w.matrixAddressMap.capacity();
    w.reset();
    EXPECT_EQ(w.id, 0u);
    EXPECT_EQ(w.fbPairCount, 0u);
    EXPECT_EQ(w.fbPairSubmitted, 0u);
    EXPECT_EQ(w.gameCallCount, 0u);
    EXPECT_EQ(w.gameRate, 0u);
    EXPECT_EQ(w.workloadId, 0u);
    EXPECT_EQ(w.vertexTestZIndexCount, 0u);
    EXPECT_EQ(w.ditherNoiseStrength, 1.0f);
    EXPECT_TRUE(w.commandWarnings.empty());
    EXPECT_TRUE(w.spriteCommands.empty());
    EXPECT_TRUE(w.pointLights.empty());
    EXPECT_TRUE(w.matrixAddressMap.empty());
    EXPECT_TRUE(w.transformIdMap.empty());
    EXPECT_TRUE(w.transformIdList.empty());
    EXPECT_EQ(w.fbPairs.size(), 2u);  // pairs are recycled
    EXPECT_EQ(w.fbPairs[0].gameCallCount, 0u);
    for (const auto& range : w.drawRanges) {
        EXPECT_EQ(range, Prism::DrawDataRangePair{});
    }
    EXPECT_EQ(w.drawData.positions.capacity(), positionsCapacity);
    EXPECT_EQ(w.matrixAddressMap.capacity(), mapCapacity);
    expectDefaultTables(w);
    // The reset leaves the id at 0; begin is what gives the slot its new one.
    w.begin(12);
    EXPECT_EQ(w.id, 12u);
}

// A frame that needed more list storage than a slot keeps gives the excess
// back when the slot is reset; ordinary arrays keep theirs.
TEST(Workload, ResetGivesBackDrawDataBeyondTheRetainedBudget) {
    Workload w;
    for (int i = 0; i < 300; i++) w.drawData.positions.push_back(float(i));
    // The division rounds down, so one element more is always past the budget in bytes. The 300
    // positions take only 1200 bytes and stand for the ordinary arrays.
    w.drawData.triPositions.resize(Workload::retainedDrawDataBytes / sizeof(float) + 1);
    const std::size_t positionsCapacity = w.drawData.positions.capacity();
    w.reset();
    // The oversized array loses its whole storage; it is not trimmed to the part that would fit.
    EXPECT_EQ(w.drawData.triPositions.capacity(), 0u);
    EXPECT_EQ(w.drawData.positions.capacity(), positionsCapacity);
    expectDefaultTables(w);
}

// Pairs, projections, calls and maps share one budget: what fits in it in
// order stays for reuse, the rest goes, so the slot holds at most the budget.
TEST(Workload, ResetKeepsAtMostTheRetainedCallStorage) {
    using Prism::GameCall;
    constexpr std::size_t budget = Workload::retainedCallBytes;
    // Two lists of this size take 4/5 of the budget and a third would make 6/5, so exactly two can
    // stay. The map's quarter on top of 4/5 gives 21/20, which is also too much.
    const std::size_t twoFifths = budget * 2 / 5 / sizeof(GameCall);
    Workload w;
    w.addFramebufferPair(0x100, 0, 2, 320, 0x200);
    Prism::FramebufferPair& pair = w.fbPairs[0];
    for (int i = 0; i < 3; i++) {
        pair.changeProjection(0, Prism::Projection::Type::Perspective);
        // Each changeProjection call opens a further projection even with equal arguments, so
        // index i exists by now. Reserving takes the storage without adding calls, since only
        // capacity counts against the budget.
        pair.projections[std::size_t(i)].gameCalls.reserve(twoFifths);
    }
    // A quarter of the budget: more than the two kept projections leave.
    for (std::uint32_t i = 0; i < budget / 4 / sizeof(Prism::FlatMultimap<std::uint32_t, std::uint32_t>::Entry); i++) {
        w.matrixAddressMap.emplace(i, i);
    }
    w.reset();

    ASSERT_GE(w.fbPairs.size(), 1u);
    const auto& projections = w.fbPairs[0].projections;
    ASSERT_EQ(projections.size(), 3u);
    EXPECT_GE(projections[0].gameCalls.capacity(), twoFifths);
    EXPECT_GE(projections[1].gameCalls.capacity(), twoFifths);
    // The third projection stays as an element and loses only its call list. The map comes after
    // the pairs in the order, so it finds too little left and goes as well.
    EXPECT_EQ(projections[2].gameCalls.capacity(), 0u);
    EXPECT_EQ(w.matrixAddressMap.capacity(), 0u);
    EXPECT_TRUE(w.matrixAddressMap.empty());

    // Adds up capacities, not sizes, because those are the memory held. The pair and projection
    // arrays themselves count too, not just the call lists; the map adds nothing, its capacity
    // being 0.
    std::size_t kept = w.fbPairs.capacity() * sizeof(Prism::FramebufferPair) +
                       projections.capacity() * sizeof(Prism::Projection);
    for (const auto& projection : projections) kept += projection.gameCalls.capacity() * sizeof(GameCall);
    EXPECT_LE(kept, budget);

    // The kept storage is reused by the next frame.
    w.addFramebufferPair(0x100, 0, 2, 320, 0x200);
    // Index 0 comes back although three projections are still stored: numbering follows the
    // projections in use, not the vector's size.
    EXPECT_EQ(w.fbPairs[0].changeProjection(0, Prism::Projection::Type::Orthographic), 0u);
    w.fbPairs[0].addGameCall(GameCall{});
    EXPECT_EQ(w.fbPairs[0].projections[0].gameCallCount, 1u);
}

// The result tells whether another pair was taken: true for a new one, false when the last pair
// was empty and got overwritten. The second call changes every argument, so a field left from the
// first would show.
TEST(Workload, AnEmptyLastPairIsReused) {
    Workload w;
    EXPECT_TRUE(w.addFramebufferPair(0x100, 0, 2, 320, 0x200));
    EXPECT_EQ(w.fbPairCount, 1u);
    EXPECT_FALSE(w.addFramebufferPair(0x400, 1, 3, 640, 0x500));
    EXPECT_EQ(w.fbPairCount, 1u);
    // Only read before the next pair is added, since growth of the vector would leave the
    // reference dangling.
    const Prism::FramebufferPair& reused = w.fbPairs[0];
    EXPECT_EQ(reused.colorAddress, 0x400u);
    EXPECT_EQ(reused.colorFmt, 1);
    EXPECT_EQ(reused.colorSiz, 3);
    EXPECT_EQ(reused.colorWidth, 640);
    EXPECT_EQ(reused.depthAddress, 0x500u);
    // A pair with a start operation is not empty.
    w.fbPairs[0].startOperations.push_back({});
    EXPECT_TRUE(w.addFramebufferPair(0x600, 0, 2, 320, 0x200));
    EXPECT_EQ(w.fbPairCount, 2u);
    EXPECT_EQ(w.currentFramebufferPairIndex(), 1u);
    // The vector grows to twice the count when its capacity runs out.
    w.fbPairs[1].startOperations.push_back({});
    EXPECT_TRUE(w.addFramebufferPair(0x700, 0, 2, 320, 0x200));
    EXPECT_EQ(w.fbPairCount, 3u);
    EXPECT_GE(w.fbPairs.capacity(), 6u);
}

// An update moves each range's end to its array's current size, and the next step moves first up
// to that end. Ranges count elements, so six floats make {0, 6}, not two vertices.
TEST(Workload, RangesCoverWhatWasAppendedSinceTheLastUpload) {
    Workload w;
    w.updateDrawDataRanges();
    EXPECT_EQ(w.drawRange(DrawDataRange::ViewProjTransforms), (Prism::DrawDataRangePair{0, 1}));
    EXPECT_EQ(w.drawRange(DrawDataRange::RSPViewports), (Prism::DrawDataRangePair{0, 1}));
    EXPECT_EQ(w.drawRange(DrawDataRange::Positions), (Prism::DrawDataRangePair{0, 0}));
    // The default entries count as uploaded from here on: a range at {0, 1} becomes {1, 1}, and
    // the update after it finds nothing new.
    w.nextDrawDataRanges();
    w.updateDrawDataRanges();
    for (const auto& range : w.drawRanges) {
        EXPECT_EQ(range.first, range.end);
    }
    w.drawData.positions.insert(w.drawData.positions.end(), {1, 2, 3, 4, 5, 6});
    w.drawData.faceIndices.insert(w.drawData.faceIndices.end(), {0, 1, 2});
    w.drawData.triColors.push_back(1);
    w.updateDrawDataRanges();
    EXPECT_EQ(w.drawRange(DrawDataRange::Positions), (Prism::DrawDataRangePair{0, 6}));
    EXPECT_EQ(w.drawRange(DrawDataRange::FaceIndices), (Prism::DrawDataRangePair{0, 3}));
    EXPECT_EQ(w.drawRange(DrawDataRange::TriColors), (Prism::DrawDataRangePair{0, 1}));
    // Advances one range alone; the face indices keep their pending {0, 3}.
    w.nextDrawDataRange(DrawDataRange::Positions);
    EXPECT_EQ(w.drawRange(DrawDataRange::Positions), (Prism::DrawDataRangePair{6, 6}));
    EXPECT_EQ(w.drawRange(DrawDataRange::FaceIndices), (Prism::DrawDataRangePair{0, 3}));
    // Both ends return to 0 although the array still holds its three indices; the reset touches
    // the ranges, not the data.
    w.resetDrawDataRanges();
    EXPECT_EQ(w.drawRange(DrawDataRange::FaceIndices), (Prism::DrawDataRangePair{0, 0}));
}

// Gives each array a different final size, one more than its range's index, so two ranges that
// swapped arrays would both fail. Only sizes matter, so the elements stay zeroed.
TEST(Workload, EveryRangeNamesItsArray) {
    Workload w;
    w.resetDrawData();
    Prism::DrawData& d = w.drawData;
    // Append a distinct number of elements to each uploadable array.
    auto fill = [](auto& v, std::size_t n) { v.resize(v.size() + n); };
    fill(d.positions, 1);
    fill(d.velocities, 2);
    fill(d.texcoords, 3);
    fill(d.texcoordVelocities, 4);
    fill(d.colorNormalBytes, 5);
    fill(d.viewProjIndices, 6);
    fill(d.worldIndices, 7);
    fill(d.fogIndices, 8);
    fill(d.lightIndices, 9);
    fill(d.lightCounts, 10);
    fill(d.lookAtIndices, 11);
    fill(d.faceIndices, 12);
    fill(d.modifyPositions, 13);
    fill(d.rdpParams, 14);
    fill(d.extraParams, 15);
    fill(d.renderParams, 16);
    // The default entry makes up the difference: 1 + 16 = 17 elements for range 16. A changed
    // number of defaults needs these fill counts changed too.
    fill(d.viewProjTransforms, 16);  // 1 default + 16
    fill(d.worldTransforms, 17);     // 1 default + 17
    fill(d.rdpTiles, 19);
    fill(d.gpuTiles, 20);
    fill(d.callTiles, 21);
    fill(d.rspViewports, 21);  // 1 default + 21
    fill(d.rspFogs, 23);
    fill(d.rspLights, 24);
    fill(d.rspLookAts, 25);
    fill(d.loadOperations, 26);
    fill(d.triPositions, 27);
    fill(d.triTexcoords, 28);
    fill(d.triColors, 29);
    w.updateDrawDataRanges();
    // A range added without a fill of its own fails here, as its end cannot reach r + 1.
    for (std::size_t r = 0; r < Prism::drawDataRangeCount; r++) {
        EXPECT_EQ(w.drawRanges[r].end, r + 1) << r;
    }
}

TEST(AdjustVector, GrowsToAtLeastNAndNeverShrinks) {
    std::vector<int> v;
    Prism::adjustVector(v, 3);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_GE(v.capacity(), 6u);
    Prism::adjustVector(v, 1);
    EXPECT_EQ(v.size(), 3u);
    // Shrinking the size keeps the capacity of at least 6, so growing to 5 fits and the data
    // pointer must not change.
    v.resize(1);
    const int* data = v.data();
    Prism::adjustVector(v, 5);
    EXPECT_EQ(v.size(), 5u);
    EXPECT_EQ(v.data(), data);
}

TEST(FlatMultimap, EqualKeysKeepInsertionOrderAndStorageSurvivesClear) {
    Prism::FlatMultimap<std::uint32_t, std::uint32_t> map;
    // The values number the insertions and the keys come unsorted and interleaved, so the values
    // read back under one key show the order they were inserted in.
    const std::pair<std::uint32_t, std::uint32_t> entries[] = {{30, 1}, {10, 2}, {30, 3}, {20, 4}, {10, 5}, {30, 6}};
    for (const auto& entry : entries) {
        map.insert(entry);
    }
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(map.count(30), 3u);
    // 25 lies between the stored keys 20 and 30, so a lookup that took the next greater key for a
    // match would be caught.
    EXPECT_EQ(map.count(25), 0u);
    auto [first, last] = map.equal_range(30);
    std::vector<std::uint32_t> values;
    for (auto it = first; it != last; ++it) {
        EXPECT_EQ(it->first, 30u);
        values.push_back(it->second);
    }
    EXPECT_EQ(values, (std::vector<std::uint32_t>{1, 3, 6}));
    map.emplace(10, 7);
    // The range is looked up after the insertion, because inserting may move the entries and leave
    // older iterators invalid.
    auto tens = map.equal_range(10);
    values.clear();
    for (auto it = tens.first; it != tens.second; ++it) {
        values.push_back(it->second);
    }
    EXPECT_EQ(values, (std::vector<std::uint32_t>{2, 5, 7}));
    const std::size_t capacity = map.capacity();
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.capacity(), capacity);
    // The old entries must not be found again, even though their storage is kept.
    EXPECT_EQ(map.count(10), 0u);
}

}  // namespace
