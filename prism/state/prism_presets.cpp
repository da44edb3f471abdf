#include "prism/prism_presets.hpp"

#include <cstring>

#include <xxhash.h>

#include "prism/prism_workload.hpp"

namespace Prism {

DrawCallKey DrawCallKey::fromDrawCall(const DrawCall& call, const DrawData& drawData) {
    DrawCallKey key;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < call.tileCount && count < 8; i++) {
        const std::size_t index = std::size_t(call.tileIndex) + i;
        if (index >= drawData.callTiles.size()) {
            break;
        }
        const DrawCallTile& tile = drawData.callTiles[index];
        if (!tile.tileCopyUsed && tile.tmemHashOrID != 0) {
            key.textureHashes[count++] = tile.tmemHashOrID;
        }
    }
    key.combineL = call.combine.L;
    key.combineH = call.combine.H;
    key.otherModeL = call.otherMode.L;
    key.otherModeH = call.otherMode.H;
    key.geometryMode = call.geometryMode;
    return key;
}

std::uint64_t DrawCallKey::hash() const { return XXH3_64bits(this, sizeof(DrawCallKey)); }

bool DrawCallKey::operator==(const DrawCallKey& other) const {
    return std::memcmp(this, &other, sizeof(DrawCallKey)) == 0;
}

std::span<const PresetMaterial* const> PresetDrawCallLibrary::findMaterialsInCache(const DrawCallKey& key,
                                                                                   const PresetMaterialLibrary&) {
    // No draw-call preset exists to match, so a new key is entered with no
    // materials.
    const auto [it, inserted] = cache.try_emplace(key.hash());
    return it->second;
}

}  // namespace Prism
