/*
 * Keeps textures in numbered slots, found by hash, and lets a slot show a replacement in place of
 * its own texture. The slot's data lies in parallel vectors, all indexed by slot number, and `add`
 * grows them together or reuses a freed slot. `use` turns a hash into the slot index and the data
 * for drawing, and moves the slot to the front of `accessList`. `evict` walks that list from its
 * back, so frames passed to `add` and `use` should not go backwards.
 */
#include "prism/prism_texture_map.hpp"

#include <algorithm>
#include <cassert>

namespace Prism {

TextureMap::TextureMap() = default;

// The map owns the textures given to `add`, both live and evicted. Freed slots hold null, which
// delete ignores. Replacements are not deleted here.
TextureMap::~TextureMap() {
    for (Texture* texture : slotTextures) delete texture;
    for (Texture* texture : evictedTextures) delete texture;
}

void TextureMap::add(std::uint64_t hash, std::uint64_t creationFrame, Texture* texture) {
    assert(texture != nullptr);
    std::uint32_t slot;
    // The slot freed last is reused first. Only when none is free do the parallel vectors grow,
    // each by one element.
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(slotTextures.size());
        slotTextures.push_back(nullptr);
        slotDimensions.push_back({0.0f, 0.0f, 0.0f});
        slotReplacements.push_back(nullptr);
        replacementDimensions.push_back({0.0f, 0.0f, 0.0f});
        replacementShiftedByHalf.push_back(false);
        replacementReferenced.push_back(false);
        replacementScales.push_back(IdentityScale);
        slotHashes.push_back(0);
        slotVersions.push_back(0);
        slotCreationFrames.push_back(0);
        // `end()` marks a slot without a list entry; `use` tests for it.
        accessEntries.push_back(accessList.end());
        // Every slot can be free at once: keep room so that eviction never
        // allocates.
        freeSlots.reserve(slotTextures.size());
    }

    slotByHash[hash] = slot;

    slotTextures[slot] = texture;
    // The third component is the mipmap count in `replacementDimensions`; a slot's own texture is
    // given as one level.
    slotDimensions[slot] = {float(texture->width), float(texture->height), 1.0f};
    slotReplacements[slot] = nullptr;
    replacementShiftedByHalf[slot] = false;
    replacementReferenced[slot] = false;
    replacementScales[slot] = IdentityScale;
    slotHashes[slot] = hash;
    // The version carries on when a slot is reused instead of restarting, so a remembered version
    // no longer matches after a new texture moves in.
    slotVersions[slot]++;
    slotCreationFrames[slot] = creationFrame;
    mapVersion++;

    accessList.emplace_front(slot, creationFrame);
    accessEntries[slot] = accessList.begin();
}

// A null texture removes the replacement. An unknown hash changes nothing and takes no reference.
void TextureMap::replace(std::uint64_t hash, Texture* texture, bool shiftedByHalf, bool referenceCounted) {
    const auto found = slotByHash.find(hash);
    if (found == slotByHash.end()) return;
    const std::uint32_t slot = found->second;

    // Setting the same texture again only updates the shift: no second reference is counted and no
    // version moves.
    if (slotReplacements[slot] == texture) {
        replacementShiftedByHalf[slot] = shiftedByHalf;
        return;
    }

    if (slotReplacements[slot] != nullptr && replacementReferenced[slot]) {
        replacementMap.decrementReference(slotReplacements[slot]);
    }

    slotReplacements[slot] = texture;
    replacementShiftedByHalf[slot] = shiftedByHalf;
    // No replacement holds no reference, whatever the caller asked.
    replacementReferenced[slot] = referenceCounted && texture != nullptr;

    if (texture != nullptr) {
        const Texture* own = slotTextures[slot];
        // A 128x64 replacement for a 32x32 texture gives a scale of {4, 2}.
        replacementScales[slot] = {float(texture->width) / float(own->width),
                                   float(texture->height) / float(own->height)};
        replacementDimensions[slot] = {float(texture->width), float(texture->height), float(texture->mipmaps)};
    } else {
        replacementScales[slot] = IdentityScale;
        replacementDimensions[slot] = {0.0f, 0.0f, 0.0f};
    }

    slotVersions[slot]++;
    mapVersion++;

    if (replacementReferenced[slot]) replacementMap.incrementReference(texture);
}

// On an unknown hash it returns false with index 0, and `textureReplaced` and `textureDimensions`
// keep the caller's values.
bool TextureMap::use(std::uint64_t hash, std::uint64_t frame, std::uint32_t& textureIndex,
                     interop::float2& textureScale, interop::float3& textureDimensions, bool& textureReplaced,
                     bool& hasMipmaps, bool& shiftedByHalf) {
    textureScale = IdentityScale;
    hasMipmaps = false;
    shiftedByHalf = false;

    const auto found = slotByHash.find(hash);
    if (found == slotByHash.end()) {
        textureIndex = 0;
        return false;
    }

    const std::uint32_t slot = found->second;
    textureIndex = slot;
    const Texture* replacement = slotReplacements[slot];
    if (replacementsEnabled && replacement != nullptr) {
        textureReplaced = true;
        textureScale = replacementScales[slot];
        textureDimensions = replacementDimensions[slot];
        hasMipmaps = replacement->mipmaps > 1;
        shiftedByHalf = replacementShiftedByHalf[slot];
    } else {
        textureReplaced = false;
        textureDimensions = slotDimensions[slot];
    }

    // Move the slot's entry to the front without touching the heap.
    AccessList::iterator& entry = accessEntries[slot];
    if (entry != accessList.end()) {
        accessList.splice(accessList.begin(), accessList, entry);
        entry->second = frame;
    } else {
        accessList.emplace_front(slot, frame);
        entry = accessList.begin();
    }
    return true;
}

bool TextureMap::evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes) {
    evictedHashes.clear();

    auto it = accessList.end();
    while (it != accessList.begin()) {
        --it;
        const std::uint32_t slot = it->first;
        const std::uint64_t lastUse = it->second;
        // Unsigned arithmetic: a `frame` before the last use would wrap to a huge age.
        const std::uint64_t age = frame - lastUse;
        const std::uint64_t lifetime = lastUse - slotCreationFrames[slot];
        // A texture may stay idle as long as it was in use, within 8 to 128 frames. Created at
        // frame 100 and last used at 150, it goes at frame 200; one used only in frame 100 goes at
        // 108.
        const std::uint64_t minimumAge = std::min<std::uint64_t>(std::max<std::uint64_t>(lifetime, 8), 128);

        if (age < minimumAge) {
            // Everything in front of an entry used this frame was used this
            // frame too.
            if (lastUse == frame) break;
            // The walk can't stop here, because the minimum age differs per slot: an entry idle
            // for 100 frames may stay with a lifetime of 128, while a newer one idle for 10 goes
            // with a lifetime of 0.
            continue;
        }

        // Step past the entry before erasing it: the walk goes on from the
        // entry in front of it.
        const auto entry = it++;
        const std::uint64_t hash = slotHashes[slot];
        // The texture is handed over rather than deleted, so pointers to it outlast this call.
        evictedTextures.push_back(slotTextures[slot]);
        slotTextures[slot] = nullptr;
        slotHashes[slot] = 0;
        slotCreationFrames[slot] = 0;
        replacementScales[slot] = IdentityScale;
        freeSlots.push_back(slot);
        slotByHash.erase(hash);
        evictedHashes.push_back(hash);
        accessList.erase(entry);
        accessEntries[slot] = accessList.end();
        if (replacementReferenced[slot] && slotReplacements[slot] != nullptr) {
            replacementMap.decrementReference(slotReplacements[slot]);
        }
        slotReplacements[slot] = nullptr;
        replacementShiftedByHalf[slot] = false;
        replacementReferenced[slot] = false;
    }

    return !evictedHashes.empty();
}

// Stale scales and dimensions may remain, since `use` reads them only beside a non-null
// replacement. The reference counts in `replacementMap` stay as they are.
void TextureMap::clearReplacements() {
    for (std::size_t slot = 0; slot < slotReplacements.size(); slot++) {
        if (slotReplacements[slot] == nullptr) continue;
        slotReplacements[slot] = nullptr;
        replacementShiftedByHalf[slot] = false;
        replacementReferenced[slot] = false;
        slotVersions[slot]++;
    }
    mapVersion++;
}

// Returns the slot's own texture even when it is replaced, and null for a freed slot.
Texture* TextureMap::get(std::uint32_t index) const {
    assert(index < slotTextures.size());
    return slotTextures[index];
}

// This is the slot count, free slots included, so it is one past the highest index and does not
// shrink on eviction.
std::uint64_t TextureMap::getMaxIndex() const { return slotTextures.size(); }

}  // namespace Prism
