// One scene in the encodings of the older microcode families and of F3DEX2,
// identified through a test database and walked into the real RSP: the
// workloads must be equal except where a family carries its own bit values
// (geometry mode, cull and smooth-shading masks).
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>
#include <string>
#include <vector>

#include "family_scene.hpp"

namespace family_scene {
namespace {

template <typename T>
std::string bytes(const char* name, const std::vector<T>& v) {
    char line[128];
    std::snprintf(line, sizeof(line), "%s: %zu, %016llx", name, v.size(),
                  static_cast<unsigned long long>(XXH3_64bits(v.data(), v.size() * sizeof(T))));
    return line;
}

// Everything the families must agree on.
std::vector<std::string> summary(Prism::Workload& w) {
    const Prism::DrawData& d = w.drawData;
    std::vector<std::string> out = {
        bytes("positions", d.positions),         bytes("texcoords", d.texcoords),
        bytes("colorNormalBytes", d.colorNormalBytes), bytes("viewProjIndices", d.viewProjIndices),
        bytes("worldIndices", d.worldIndices),   bytes("fogIndices", d.fogIndices),
        bytes("lightIndices", d.lightIndices),   bytes("lightCounts", d.lightCounts),
        bytes("lookAtIndices", d.lookAtIndices), bytes("faceIndices", d.faceIndices),
        bytes("viewProjTransforms", d.viewProjTransforms), bytes("worldTransforms", d.worldTransforms),
        bytes("rspViewports", d.rspViewports),   bytes("clipRatios", d.clipRatios),
        bytes("rspFogs", d.rspFogs),             bytes("rspLights", d.rspLights),
        bytes("rspLookAts", d.rspLookAts),
        bytes("triPositions", d.triPositions),   bytes("transformedPositions", d.transformedPositions),
        bytes("screenPositions", d.screenPositions),
    };
    for (std::uint32_t p = 0; p < w.fbPairCount; ++p) {
        const Prism::FramebufferPair& pair = w.fbPairs[p];
        for (std::uint32_t q = 0; q < pair.projectionCount; ++q) {
            const Prism::Projection& projection = pair.projections[q];
            char line[160];
            std::snprintf(line, sizeof(line), "pair %u projection %u: type %u transform %u calls %u", p, q,
                          unsigned(projection.type), projection.transformIndex, projection.gameCallCount);
            out.emplace_back(line);
            for (std::uint32_t c = 0; c < projection.gameCallCount; ++c) {
                const Prism::DrawCall& call = projection.gameCalls[c].callDesc;
                std::snprintf(line, sizeof(line),
                              "  call %u: triangles %u rect %d %d %d %d loads %u+%u texture %u/%u/%u modes %08x %08x "
                              "combine %08x %08x tiles %u",
                              c, call.triangleCount, call.rect.ulx, call.rect.uly, call.rect.lrx, call.rect.lry,
                              call.loadOperationStart, call.loadOperationCount, call.textureOn, call.textureTile,
                              call.textureLevels, call.otherMode.H, call.otherMode.L, call.combine.H, call.combine.L,
                              call.tileCount);
                out.emplace_back(line);
            }
        }
    }
    return out;
}

TEST(FamilyScene, OlderFamiliesGiveF3DEX2sWorkload) {
    Rig reference(Encoding::F3DEX2);
    const std::vector<std::string> expected = summary(reference.workload());
    // The scene is not empty: it has its vertices, faces, a load and a rectangle.
    ASSERT_EQ(reference.workload().drawData.worldIndices.size(), 7u);
    ASSERT_EQ(reference.workload().drawData.loadOperations.size(), 1u);
    ASSERT_GE(expected.size(), 22u);
    for (const Encoding e : {Encoding::F3D, Encoding::F3DEX, Encoding::GOLDEN, Encoding::PD, Encoding::WAVE}) {
        SCOPED_TRACE(rowOf(e));
        Rig rig(e);
        EXPECT_EQ(summary(rig.workload()), expected);
        // Compared by value: the records' padding bytes hold nothing.
        EXPECT_EQ(rig.workload().drawData.loadOperations, reference.workload().drawData.loadOperations);
    }
}

// The fields that carry the family's own bits hold each family's values.
TEST(FamilyScene, FamilyBitsFollowTheFamily) {
    Rig ex2(Encoding::F3DEX2);
    Rig f3dRig(Encoding::F3D);
    const auto firstCall = [](Rig& rig) -> const Prism::DrawCall& {
        return rig.workload().fbPairs[0].projections[0].gameCalls[0].callDesc;
    };
    EXPECT_EQ(firstCall(ex2).cullBothMask, 0x600u);
    EXPECT_EQ(firstCall(ex2).shadingSmoothMask, 0x200000u);
    EXPECT_EQ(firstCall(ex2).geometryMode & 0x600u, 0x400u);
    EXPECT_EQ(firstCall(f3dRig).cullBothMask, 0x3000u);
    EXPECT_EQ(firstCall(f3dRig).shadingSmoothMask, 0x200u);
    EXPECT_EQ(firstCall(f3dRig).geometryMode & 0x3000u, 0x2000u);
}

}  // namespace
}  // namespace family_scene
