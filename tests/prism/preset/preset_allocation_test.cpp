// What runs for every frame allocates nothing: the default scene of every
// game frame and framebuffer drawing, and the material lookup of a draw call
// whose key was seen before. Counted by a replaced global operator new, so
// this runs as a binary of its own.

#include <gtest/gtest.h>

#include <string>

#include "prism/prism_presets.hpp"
#include "prism/prism_workload.hpp"
#include "support/allocation_counter.hpp"

namespace {

using namespace Prism;
namespace counter = test_support::allocation_counter;

struct Counting {
    Counting() {
        counter::allocations = 0;
        counter::counting = true;
    }
    ~Counting() { counter::counting = false; }
    std::uint64_t count() const { return counter::allocations.load(); }
};

TEST(PresetAllocations, SceneConstructionAndCopyAllocateNothing) {
    PresetScene copies[4];
    std::uint64_t allocations = 0;
    {
        Counting counting;
        PresetScene scene;
        scene.tonemapWhite = 2.0f;
        copies[0] = scene;
        PresetScene copied(scene);
        copies[1] = copied;
        copies[2] = PresetScene();
        allocations = counting.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(copies[1].tonemapWhite, 2.0f);
}

TEST(PresetAllocations, KnownKeysAllocateNothing) {
    DrawData data;
    for (std::uint64_t i = 0; i < 64; i++) {
        DrawCallTile tile;
        tile.tmemHashOrID = 0x1000 + i;
        data.callTiles.push_back(tile);
    }
    std::vector<DrawCall> calls(64);
    for (std::uint32_t i = 0; i < calls.size(); i++) {
        calls[i].tileIndex = i;
        calls[i].tileCount = 1 + i % 2;
        calls[i].combine.L = i;
        calls[i].geometryMode = i * 3;
    }
    for (int presets : {0, 100}) {
        PresetDrawCallLibrary drawCalls;
        PresetMaterialLibrary materials;
        for (int p = 0; p < presets; p++) {
            PresetDrawCall& preset = drawCalls.presetMap["preset " + std::to_string(p)];
            preset.mask.attribute = 1u << 7;
            preset.key.combineL = std::uint32_t(p % 16);
            preset.materialPresetName = "material " + std::to_string(p % 5);
            materials.presetMap[preset.materialPresetName].lightScale = float(p);
        }
        // First sight of every key.
        for (const DrawCall& call : calls) drawCalls.findMaterialsInCache(DrawCallKey::fromDrawCall(call, data), materials);
        ASSERT_EQ(drawCalls.seenKeys.size(), calls.size());

        std::size_t found = 0;
        std::uint64_t allocations = 0;
        {
            Counting counting;
            for (int frame = 0; frame < 3; frame++) {
                for (const DrawCall& call : calls) {
                    const auto [first, last] =
                        drawCalls.findMaterialsInCache(DrawCallKey::fromDrawCall(call, data), materials);
                    found += std::size_t(std::distance(first, last));
                }
            }
            allocations = counting.count();
        }
        EXPECT_EQ(allocations, 0u) << presets << " presets";
        // Every preset matches one of the first sixteen calls, in each frame.
        EXPECT_EQ(found, 3u * std::size_t(presets)) << presets << " presets";
    }
}

}  // namespace
