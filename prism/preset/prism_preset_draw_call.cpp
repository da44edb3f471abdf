/*
 * Decides which draw calls a preset applies to and finds the materials for a draw call. Each
 * preset pairs a key with a mask, and matches() compares a draw call's key under that mask.
 * PresetDrawCallLibrary runs this scan once per distinct key hash and remembers the outcome,
 * misses included, in SeenKeyTable, an open-addressing table that leads to a run of entries in
 * keyMaterials. Those entries index copies of the materials, so the cache must be cleared or
 * updated when presets or materials change. The JSON readers also accept an older layout.
 */
#include "prism/prism_preset_draw_call.hpp"

#include <cstring>

#include <xxhash.h>

#include "prism_preset_json.hpp"

namespace Prism {

using presetjson::findMember;
using presetjson::json;
using presetjson::toUnsigned;
using presetjson::unsignedMember;

namespace {

// The bits of `DrawCallMask::attribute` that compare something.
constexpr std::uint64_t combineBit = 1ull << 7;
constexpr std::uint64_t textureBit = 1ull << 8;
constexpr std::uint64_t otherModeBit = 1ull << 9;
constexpr std::uint64_t geometryModeBit = 1ull << 11;

// Searches the slots from the first up to the first 0.
bool holdsHash(const std::uint64_t (&slots)[8], std::uint64_t hash) {
    // The scan stops at the first 0, so hashes must be packed to the front: in {5, 0, 7} the 7 is
    // not found.
    for (std::uint64_t slot : slots) {
        if (slot == hash) return true;
        if (slot == 0) return false;
    }
    return false;
}

// Every non-zero hash of `from` occurs in `in`.
bool hashesFound(const std::uint64_t (&from)[8], const std::uint64_t (&in)[8]) {
    for (std::uint64_t hash : from) {
        if (hash != 0 && !holdsHash(in, hash)) return false;
    }
    return true;
}

}  // namespace

// Hash and equality both take the raw bytes of the struct, so equal keys hash alike, and any byte
// belonging to no field would count in both.
std::uint64_t DrawCallKey::hash() const { return XXH3_64bits(this, sizeof(DrawCallKey)); }

bool DrawCallKey::operator==(const DrawCallKey& other) const {
    return std::memcmp(this, &other, sizeof(DrawCallKey)) == 0;
}

DrawCallMask DrawCallMask::defaultAll() {
    DrawCallMask mask;
    mask.otherModeL = 0xFFFFFFFFu;
    mask.otherModeH = 0xFFFFFFFFu;
    mask.geometryMode = 0xFFFFFFFFu;
    mask.attribute = ~std::uint64_t(0);
    return mask;
}

void from_json(const json& j, DrawCallKey& key) {
    // Starts from a fresh key so that nothing of the caller's former key survives where the JSON
    // has no member.
    key = DrawCallKey{};
    if (findMember(j, "textureHashes") != nullptr) {
        // The older form compared textures by presence alone.
        for (std::uint64_t& slot : key.tmemHashes) slot = ~std::uint64_t(0);
    } else if (const json* hashes = findMember(j, "tmemHashes")) {
        if (!hashes->is_array()) {
            throw json::type_error::create(302, std::string("type must be array, but is ") + hashes->type_name(),
                                           hashes);
        }
        // Hashes past the eighth are ignored; a shorter list leaves the remaining slots as the
        // fresh key has them.
        const std::size_t count = std::min<std::size_t>(hashes->size(), 8);
        for (std::size_t i = 0; i < count; i++) {
            key.tmemHashes[i] = toUnsigned((*hashes)[i], "tmemHashes");
        }
    }
    // A single 64-bit "combine" takes precedence over the two halves: 0x0000000200000001 gives
    // combineL 1 and combineH 2.
    if (const json* combine = findMember(j, "combine")) {
        const std::uint64_t value = toUnsigned(*combine, "combine");
        key.combineL = std::uint32_t(value);
        key.combineH = std::uint32_t(value >> 32);
    } else {
        key.combineL = std::uint32_t(unsignedMember(j, "combineL", 0));
        key.combineH = std::uint32_t(unsignedMember(j, "combineH", 0));
    }
    // The casts keep the low 32 bits, so 4294967297 is read as 1.
    key.otherModeL = std::uint32_t(unsignedMember(j, "otherModeL", 0));
    key.otherModeH = std::uint32_t(unsignedMember(j, "otherModeH", 0));
    key.geometryMode = std::uint32_t(unsignedMember(j, "geometryMode", 0));
}

void to_json(json& j, const DrawCallKey& key) {
    j = json::object();
    json hashes = json::array();
    for (std::uint64_t slot : key.tmemHashes) hashes.push_back(slot);
    j["tmemHashes"] = std::move(hashes);
    j["combineL"] = key.combineL;
    j["combineH"] = key.combineH;
    j["otherModeL"] = key.otherModeL;
    j["otherModeH"] = key.otherModeH;
    j["geometryMode"] = key.geometryMode;
}

// A missing member becomes 0, which switches that comparison off.
void from_json(const json& j, DrawCallMask& mask) {
    mask.otherModeL = std::uint32_t(unsignedMember(j, "otherModeL", 0));
    mask.otherModeH = std::uint32_t(unsignedMember(j, "otherModeH", 0));
    mask.geometryMode = std::uint32_t(unsignedMember(j, "geometryMode", 0));
    mask.attribute = unsignedMember(j, "attribute", 0);
}

void to_json(json& j, const DrawCallMask& mask) {
    j = json::object();
    j["otherModeL"] = mask.otherModeL;
    j["otherModeH"] = mask.otherModeH;
    j["geometryMode"] = mask.geometryMode;
    j["attribute"] = mask.attribute;
}

// Each group is compared only if its attribute bit is set, so a mask with none of these bits
// matches any key. Textures are compared as sets, in both directions: {5, 7} matches {7, 5, 5},
// but not {5}.
bool PresetDrawCall::matches(const DrawCallKey& other) const {
    if (mask.attribute & textureBit) {
        if (!hashesFound(key.tmemHashes, other.tmemHashes) || !hashesFound(other.tmemHashes, key.tmemHashes)) {
            return false;
        }
    }
    if (mask.attribute & combineBit) {
        // Both combiner words must agree.
        if (key.combineL != other.combineL || key.combineH != other.combineH) return false;
    }
    if (mask.attribute & otherModeBit) {
        // The XOR leaves the bits that differ and the mask keeps those that count: 1100 and 1010
        // differ in 0110, which a mask of 1000 reduces to 0, a match.
        if (((key.otherModeL ^ other.otherModeL) & mask.otherModeL) != 0 ||
            ((key.otherModeH ^ other.otherModeH) & mask.otherModeH) != 0) {
            return false;
        }
    }
    if (mask.attribute & geometryModeBit) {
        if (((key.geometryMode ^ other.geometryMode) & mask.geometryMode) != 0) return false;
    }
    return true;
}

bool PresetDrawCall::readJson(const json& jroot) {
    if (!PresetBase::readJson(jroot)) return false;
    if (const json* filter = findMember(jroot, "filter")) {
        // The older form: a key with the compared parts inside it.
        DrawCallKey filterKey;
        from_json(*filter, filterKey);
        key = filterKey;
        mask = DrawCallMask::defaultAll();
        // Read as signed, so that -1 sets all 64 bits; the signed reader also takes -1.0, which
        // the unsigned one refuses.
        mask.attribute = std::uint64_t(presetjson::signedMember(*filter, "enabledAttributes", 0));
    } else {
        // Parsed into a local first, so a key that throws leaves the preset's own key unchanged.
        DrawCallKey readKey;
        if (const json* k = findMember(jroot, "key")) from_json(*k, readKey);
        key = readKey;
        DrawCallMask readMask;
        if (const json* m = findMember(jroot, "mask")) from_json(*m, readMask);
        mask = readMask;
    }
    materialPresetName = jroot.value("materialPresetName", std::string());
    return true;
}

bool PresetDrawCall::writeJson(json& jroot) const {
    if (!PresetBase::writeJson(jroot)) return false;
    jroot["key"] = key;
    jroot["mask"] = mask;
    jroot["materialPresetName"] = materialPresetName;
    return true;
}

// Hash 0 is held outside the table because a slot of two zero words means free. The probe ends
// because insert() leaves at least a quarter of the slots free, and the index mask relies on a
// power-of-two capacity. The pointer is good until the table next changes.
const std::uint32_t* SeenKeyTable::find(std::uint64_t hash) const {
    if (hash == 0) return holdsZero_ ? &zeroFirstEntry_ : nullptr;
    if (capacity_ == 0) return nullptr;
    const std::uint32_t low = std::uint32_t(hash);
    const std::uint32_t high = std::uint32_t(hash >> 32);
    const std::size_t mask = capacity_ - 1;
    // The hashes are XXH3 values already: their low bits index the table.
    for (std::size_t i = low & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.hashLow == low && slot.hashHigh == high) return &slot.firstEntry;
        if ((slot.hashLow | slot.hashHigh) == 0) return nullptr;
    }
}

void SeenKeyTable::insert(std::uint64_t hash, std::uint32_t firstEntry) {
    if (hash == 0) {
        holdsZero_ = true;
        zeroFirstEntry_ = firstEntry;
        return;
    }
    // At most three quarters of the slots hold a hash.
    if ((count_ + 1) * 4 > capacity_ * 3) grow();
    const std::uint32_t low = std::uint32_t(hash);
    const std::uint32_t high = std::uint32_t(hash >> 32);
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = low & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        const bool free = (slot.hashLow | slot.hashHigh) == 0;
        // A hash already present gets the new firstEntry without being counted again.
        if (free || (slot.hashLow == low && slot.hashHigh == high)) {
            if (free) count_++;
            slot = {low, high, firstEntry};
            return;
        }
    }
}

// Goes from nothing to 64 slots and then doubles. The insert that finds 48 of 64 slots filled
// moves to 128, since 49 * 4 exceeds 64 * 3.
void SeenKeyTable::grow() {
    const std::size_t newCapacity = capacity_ == 0 ? 64 : capacity_ * 2;
    // The trailing parentheses value-initialise the slots; without them the zero test for a free
    // slot could read indeterminate words.
    std::unique_ptr<Slot[]> newSlots(new Slot[newCapacity]());
    const std::size_t mask = newCapacity - 1;
    for (std::size_t s = 0; s < capacity_; s++) {
        const Slot& slot = slots_[s];
        if ((slot.hashLow | slot.hashHigh) == 0) continue;
        // A slot's place depends on the mask, so each hash is probed anew: a low word of 70 starts
        // at 6 among 64 slots and at 70 among 128.
        std::size_t i = slot.hashLow & mask;
        while ((newSlots[i].hashLow | newSlots[i].hashHigh) != 0) i = (i + 1) & mask;
        newSlots[i] = slot;
    }
    slots_ = std::move(newSlots);
    capacity_ = newCapacity;
}

void SeenKeyTable::clear() {
    slots_.reset();
    capacity_ = 0;
    count_ = 0;
    holdsZero_ = false;
    zeroFirstEntry_ = noEntries;
}

// The scan over all presets runs the first time a hash is seen; later calls answer from the cache
// without consulting presets or materials. The returned iterators point into keyMaterials, so a
// later call that appends entries can invalidate them.
PresetDrawCallLibrary::MaterialRange PresetDrawCallLibrary::findMaterialsInCache(
    const DrawCallKey& key, const PresetMaterialLibrary& materials) {
    const std::uint64_t h = key.hash();
    const std::uint32_t* known = seenKeys.find(h);
    // noEntries records that a key was examined and matched nothing, which spares it another scan.
    std::uint32_t first = known != nullptr ? *known : SeenKeyTable::noEntries;
    if (known == nullptr) {
        matchScratch.clear();
        for (const auto& [name, preset] : presetMap) {
            if (!preset.enabled || !preset.matches(key)) continue;
            const auto material = materials.presetMap.find(preset.materialPresetName);
            if (material == materials.presetMap.end()) continue;
            // Presets naming the same material share one copy, so its index may appear more than
            // once in a key's range.
            auto [index, added] =
                materialIndices.try_emplace(preset.materialPresetName, std::uint32_t(cachedMaterials.size()));
            if (added) cachedMaterials.push_back(material->second);
            matchScratch.push_back(index->second);
        }
        if (!matchScratch.empty()) {
            // The range lists the last preset in name order first.
            first = std::uint32_t(keyMaterials.size());
            // With matches 0 and then 1 in name order, this appends (h, 1) and (h, 0).
            for (auto it = matchScratch.rbegin(); it != matchScratch.rend(); ++it) keyMaterials.emplace_back(h, *it);
        }
        seenKeys.insert(h, first);
    }
    if (first == SeenKeyTable::noEntries) return {keyMaterials.cend(), keyMaterials.cend()};
    // No length is stored. The entries of one hash are appended together and only once, so the
    // range ends where the hash changes.
    std::size_t end = first;
    while (end < keyMaterials.size() && keyMaterials[end].first == h) end++;
    return {keyMaterials.cbegin() + first, keyMaterials.cbegin() + std::ptrdiff_t(end)};
}

// Overwrites the copy in place, so indices already handed to keys stay valid. A material not in
// the cache is ignored, and keys already seen are not matched again.
void PresetDrawCallLibrary::updateMaterialInCache(const std::string& name, const PresetMaterial& material) {
    const auto it = materialIndices.find(name);
    if (it != materialIndices.end()) cachedMaterials[it->second] = material;
}

// The four containers refer to one another by index and have to be emptied together.
void PresetDrawCallLibrary::clearCache() {
    cachedMaterials.clear();
    materialIndices.clear();
    keyMaterials.clear();
    seenKeys.clear();
}

}  // namespace Prism
