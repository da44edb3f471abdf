// Developer presets: draw calls are matched to material presets by a key of
// their textures and modes. The libraries are always empty in this program,
// so every lookup finds nothing; the lookup still remembers each new key.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "prism/prism_draw_call.hpp"

namespace Prism {

struct DrawData;

struct DrawCallKey {
    // The hashes of the call's TMEM textures, in tile order; 0 for the rest.
    std::uint64_t textureHashes[8] = {};
    std::uint32_t combineL = 0;
    std::uint32_t combineH = 0;
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;
    std::uint32_t padding = 0;

    static DrawCallKey fromDrawCall(const DrawCall& call, const DrawData& drawData);
    std::uint64_t hash() const;
    // A comparison of the whole key's bytes.
    bool operator==(const DrawCallKey& other) const;
};

static_assert(sizeof(DrawCallKey) == 88);

struct PresetMaterial {
    std::uint32_t enabledAttributes = 0;
    interop::ExtraParams params{};
    std::uint8_t interpolationEnabled = 1;
};

struct PresetMaterialLibrary {
    std::vector<PresetMaterial> materials;
};

struct PresetLightLibrary {};
struct PresetSceneLibrary {};

class PresetDrawCallLibrary {
public:
    // The materials of every draw-call preset matching the key.
    std::span<const PresetMaterial* const> findMaterialsInCache(const DrawCallKey& key,
                                                                const PresetMaterialLibrary& materials);

    std::unordered_map<std::uint64_t, std::vector<const PresetMaterial*>> cache;
};

}  // namespace Prism
