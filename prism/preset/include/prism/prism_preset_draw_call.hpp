// Draw-call presets: a key describing what a draw call looks like (its
// texture hashes, combiner, other modes and geometry mode), a mask of what is
// compared, and the material that matching calls receive. The draw-call
// library keeps a cache from key hash to the materials that apply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prism/prism_preset.hpp"
#include "prism/prism_preset_material.hpp"

namespace Prism {

struct DrawCall;
struct DrawData;

struct DrawCallKey {
    // One slot per tile of the call, in tile order: the tile's TMEM hash, 0
    // for none.
    std::uint64_t tmemHashes[8] = {};
    std::uint32_t combineL = 0;
    std::uint32_t combineH = 0;
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;
    // Always zero, so that the whole 88-byte image is defined.
    std::uint32_t padding = 0;

    // Built by the State's library, which owns the draw-call records.
    static DrawCallKey fromDrawCall(const DrawCall& call, const DrawData& drawData);
    // XXH3-64 (seed 0) of the 88-byte image.
    std::uint64_t hash() const;
    bool operator==(const DrawCallKey& other) const;
};

static_assert(sizeof(DrawCallKey) == 88);

struct DrawCallMask {
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;
    // Bit n compares the part named by `DrawAttribute` n; only 7 (Combine),
    // 8 (Texture), 9 (OtherMode) and 11 (GeometryMode) have an effect.
    std::uint64_t attribute = 0;

    static DrawCallMask defaultAll();
};

void from_json(const nlohmann::json& j, DrawCallKey& key);
void to_json(nlohmann::json& j, const DrawCallKey& key);
void from_json(const nlohmann::json& j, DrawCallMask& mask);
void to_json(nlohmann::json& j, const DrawCallMask& mask);

class PresetDrawCall : public PresetBase {
public:
    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;

    // Whether the pattern fits the key; `enabled` is not consulted.
    bool matches(const DrawCallKey& other) const;

    bool readJson(const nlohmann::json& jroot) override;
    bool writeJson(nlohmann::json& jroot) const override;
};

// The key hashes already matched against the presets, each with the
// position of its first entry in the library's `keyMaterials` (or
// `noEntries`): an open-addressing table of twelve bytes a slot, as every
// frame adds each new key of its draw calls.
class SeenKeyTable {
public:
    static constexpr std::uint32_t noEntries = 0xFFFFFFFFu;

    // The first-entry position of a hash held, or null.
    const std::uint32_t* find(std::uint64_t hash) const;
    bool contains(std::uint64_t hash) const { return find(hash) != nullptr; }
    // Adds a hash not held yet.
    void insert(std::uint64_t hash, std::uint32_t firstEntry);
    std::size_t size() const { return count_ + (holdsZero_ ? 1 : 0); }
    void clear();

private:
    void grow();

    // A hash in two halves beside its entry position: one probe reads one
    // slot. An all-zero hash marks a free slot (the zero hash is kept apart).
    struct Slot {
        std::uint32_t hashLow;
        std::uint32_t hashHigh;
        std::uint32_t firstEntry;
    };

    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
    bool holdsZero_ = false;
    std::uint32_t zeroFirstEntry_ = noEntries;
};

class PresetDrawCallLibrary : public PresetLibrary<PresetDrawCall> {
public:
    // (key hash, index in `cachedMaterials`): one entry per preset matching
    // the key. A hash's entries stand together, in the reverse of the
    // presets' name order.
    using KeyMaterials = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
    using MaterialRange = std::pair<KeyMaterials::const_iterator, KeyMaterials::const_iterator>;

    // Copies of the materials that matched some key, one per material name.
    std::vector<PresetMaterial> cachedMaterials;
    std::unordered_map<std::string, std::uint32_t> materialIndices;
    KeyMaterials keyMaterials;
    SeenKeyTable seenKeys;

    // The entries of `keyMaterials` for the key; a hash not seen before is
    // matched against the enabled presets first. Valid until the next change
    // of `keyMaterials`.
    MaterialRange findMaterialsInCache(const DrawCallKey& key, const PresetMaterialLibrary& materials);
    // Replaces the cached copy of the named material, when there is one.
    void updateMaterialInCache(const std::string& name, const PresetMaterial& material);
    // Forgets everything cached; the next lookups match again.
    void clearCache();

private:
    // The material indices of one key's matching presets, in name order.
    std::vector<std::uint32_t> matchScratch;
};

}  // namespace Prism
