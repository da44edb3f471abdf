// The slot table of cached textures: every cached texture hash has a slot, the
// index the shaders use in the renderer's texture array. Slots keep their index
// from upload to eviction and are reused last-freed-first; every change to what
// a slot shows bumps its version. No lock of its own: the texture cache calls
// every operation under its texture-map mutex.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prism/interop.hpp"
#include "prism/prism_replacement_map.hpp"
#include "prism/prism_texture.hpp"

namespace Prism {

class TextureMap {
public:
    // (slot, frame of its last use); the front is the most recently used.
    using AccessList = std::list<std::pair<std::uint32_t, std::uint64_t>>;

    std::unordered_map<std::uint64_t, std::uint32_t> slotByHash;
    // Per slot, one entry per slot ever created.
    std::vector<Texture*> slotTextures;
    std::vector<interop::float3> slotDimensions;
    std::vector<Texture*> slotReplacements;
    std::vector<interop::float3> replacementDimensions;
    std::vector<bool> replacementShiftedByHalf;
    std::vector<bool> replacementReferenced;
    std::vector<interop::float2> replacementScales;
    std::vector<std::uint64_t> slotHashes;
    std::vector<std::uint32_t> freeSlots;
    std::vector<std::uint32_t> slotVersions;
    std::vector<std::uint64_t> slotCreationFrames;
    std::uint32_t mapVersion = 0;
    AccessList accessList;
    // Per slot, its accessList entry, or accessList.end() when not listed.
    std::vector<AccessList::iterator> accessEntries;
    // Textures taken out of slots or dropped by the replacement pool, waiting
    // to be destroyed by the cache.
    std::vector<Texture*> evictedTextures;
    ReplacementMap replacementMap;
    bool replacementsEnabled = true;

    TextureMap();
    ~TextureMap();
    TextureMap(const TextureMap&) = delete;
    TextureMap& operator=(const TextureMap&) = delete;

    // Puts a new texture (owned by the map from now on) into a slot.
    void add(std::uint64_t hash, std::uint64_t creationFrame, Texture* texture);
    // Sets the replacement of a cached hash; null means no replacement.
    void replace(std::uint64_t hash, Texture* texture, bool shiftedByHalf, bool referenceCounted);
    // Looks a hash up for drawing and makes its slot the most recently used.
    // False (index 0, identity scale) when the hash is not cached; the
    // dimensions and the replaced flag are then left as they were.
    bool use(std::uint64_t hash, std::uint64_t frame, std::uint32_t& textureIndex, interop::float2& textureScale,
             interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps, bool& shiftedByHalf);
    // Frees the slots whose textures are old enough, by age since their last
    // use against their lifetime; true when at least one was freed.
    bool evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes);
    // Forgets every slot's replacement.
    void clearReplacements();
    Texture* get(std::uint32_t index) const;
    std::uint64_t getMaxIndex() const;
};

}  // namespace Prism
