// The hash that names a texture by the TMEM bytes a draw samples, and the
// texture manager that hands each new hash to the texture cache once.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "prism/prism_load_types.hpp"

namespace Prism {

class State;
class TextureCacheInterface;

// The palette a texture uses; the hash only tells None from the others.
enum class LoadTLUT : std::uint32_t { None = 0, RGBA16 = 1, IA16 = 2 };

struct TMEMHasher {
    // The version used for uploads. Versions 0-4 remain for replacement
    // packs, which name textures by the version they were made with.
    static constexpr std::uint32_t CurrentHashVersion = 5;

    // XXH3-64 of the texel bytes (and palette bytes) that a texture of the
    // given sampled size reads through the tile descriptor, then the
    // descriptor's size fields. `tmem` holds 4096 bytes.
    static std::uint64_t hash(const std::uint8_t* tmem, const LoadTile& tile, std::uint16_t width,
                              std::uint16_t height, std::uint32_t tlut, std::uint32_t version);
};

class TextureManager {
public:
    // Every hash queued for upload and not evicted since.
    std::set<std::uint64_t> uploadedHashes;
    // Hashes already written by the texture dump.
    std::set<std::uint64_t> dumpedHashes;

    // A raw TMEM byte range (palettes; the whole TMEM for tiles decoded
    // elsewhere), queued undecoded when its hash is new.
    std::uint64_t uploadTMEM(State* state, const LoadTile& tile, TextureCacheInterface* cache,
                             std::uint64_t creationFrame, std::uint16_t byteStart, std::uint16_t byteCount,
                             std::uint16_t width, std::uint16_t height, std::uint32_t tlut);
    // The texture one tile of a draw samples, decoded on the GPU.
    std::uint64_t uploadTexture(State* state, const LoadTile& tile, TextureCacheInterface* cache,
                                std::uint64_t creationFrame, std::uint16_t width, std::uint16_t height,
                                std::uint32_t tlut);
    // An empty placeholder under a hash a replacement will supply.
    void uploadEmpty(State* state, TextureCacheInterface* cache, std::uint64_t creationFrame, std::uint16_t width,
                     std::uint16_t height, std::uint64_t hash);
    // Writes the texture once per hash into the State's dump folder: the
    // TMEM, the RDRAM bytes of its last load and of its palette load, and
    // JSON descriptions of the tile and the loads.
    void dumpTexture(std::uint64_t hash, State* state, const LoadTile& tile, std::uint16_t width,
                     std::uint16_t height, std::uint32_t tlut);
    // Forgets hashes the cache evicted, so that their next use uploads again.
    void removeHashes(const std::vector<std::uint64_t>& hashes);
};

}  // namespace Prism
