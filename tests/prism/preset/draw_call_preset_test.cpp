// Draw-call keys, matching and the material cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <xxhash.h>

#include "prism/prism_presets.hpp"
#include "prism/prism_workload.hpp"

namespace {

using namespace Prism;

// Small hand-made inputs drive the path from a draw call to its replacement material: a key is
// built from a call's tiles and modes, presets are matched against the key, matches are cached
// under the key's hash, and a material is applied to the call. The cache tests work on a pair of
// libraries where the first lookup of a key does the matching and later lookups reuse the result
// until the cache is cleared. The application tests check which words of the call's parameters
// change and which point lights are produced.
DrawCallTile tile(std::uint64_t hash, bool tileCopy = false) {
    DrawCallTile t;
    t.tmemHashOrID = hash;
    t.tileCopyUsed = tileCopy;
    return t;
}

// --- Keys ----------------------------------------------------------------

TEST(DrawCallKeyBuild, SlotsFollowTilePositions) {
    DrawData data;
    data.callTiles = {tile(0x99), tile(0xA), tile(0x7, true), tile(0xC), tile(0), tile(0xE)};
    DrawCall call;
    // The range covers list entries 1 to 5, so the 0x99 in entry 0 must not appear, and entry 1
    // lands in slot 0.
    call.tileIndex = 1;
    call.tileCount = 5;
    call.combine.L = 1;
    call.combine.H = 2;
    call.otherMode.L = 3;
    call.otherMode.H = 4;
    call.geometryMode = 5;
    const DrawCallKey key = DrawCallKey::fromDrawCall(call, data);
    // A tile-copy tile and a tile without a hash leave zeros between.
    const std::uint64_t expected[8] = {0xA, 0, 0xC, 0, 0xE, 0, 0, 0};
    EXPECT_EQ(std::memcmp(key.tmemHashes, expected, sizeof(expected)), 0);
    EXPECT_EQ(key.combineL, 1u);
    EXPECT_EQ(key.combineH, 2u);
    EXPECT_EQ(key.otherModeL, 3u);
    EXPECT_EQ(key.otherModeH, 4u);
    EXPECT_EQ(key.geometryMode, 5u);
    // The padding lies within the hashed bytes, so a stray value here would give equal calls
    // different hashes.
    EXPECT_EQ(key.padding, 0u);

    // Fields outside the key change nothing.
    DrawCall other = call;
    // Triangle count and primitive colour vary between calls that should share a material, so they
    // must leave the hash alone.
    other.triangleCount = 40;
    other.primColor = {1.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(DrawCallKey::fromDrawCall(other, data).hash(), key.hash());

    // A tile range past the draw data's list stops at its end.
    call.tileIndex = 4;
    // Entries 4 to 11 are asked for but the list ends at 5. Entry 4 has no hash and leaves slot 0
    // zero, entry 5 puts 0xE in slot 1, and the rest stay zero.
    call.tileCount = 8;
    const DrawCallKey clipped = DrawCallKey::fromDrawCall(call, data);
    EXPECT_EQ(clipped.tmemHashes[1], 0xEu);
    EXPECT_EQ(clipped.tmemHashes[2], 0u);
}

TEST(DrawCallKeyBuild, HashIsXxh3OfTheLittleEndianImage) {
    DrawCallKey key;
    // The 88 bytes are eight hashes of 8 bytes, five words of 4 and 4 bytes of padding, which stay
    // zero.
    unsigned char image[88] = {};
    for (int i = 0; i < 8; i++) {
        key.tmemHashes[i] = 0x0102030405060708ull * std::uint64_t(i + 1);
        // Shifting writes the low byte first whatever the host's byte order: the first hash starts
        // with 0x08 and ends with 0x01.
        for (int b = 0; b < 8; b++) image[i * 8 + b] = std::uint8_t(key.tmemHashes[i] >> (8 * b));
    }
    const std::uint32_t words[5] = {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0xFFFF0000, 0x00000042};
    key.combineL = words[0];
    key.combineH = words[1];
    key.otherModeL = words[2];
    key.otherModeH = words[3];
    key.geometryMode = words[4];
    for (int w = 0; w < 5; w++) {
        // The words follow the 64 bytes of hashes, so 0xDEADBEEF fills bytes 64 to 67 as EF BE AD
        // DE.
        for (int b = 0; b < 4; b++) image[64 + w * 4 + b] = std::uint8_t(words[w] >> (8 * b));
    }
    EXPECT_EQ(key.hash(), XXH3_64bits(image, sizeof(image)));
    EXPECT_EQ(DrawCallKey{}.hash(), XXH3_64bits(std::vector<unsigned char>(88).data(), 88));
}

// --- Matching ------------------------------------------------------------

DrawCallKey baseKey() {
    // Two slots are filled so that the match tests can swap them, replace one or add a third. The
    // modes are non-zero, so clearing one is a real change.
    DrawCallKey key;
    key.tmemHashes[0] = 0xA;
    key.tmemHashes[1] = 0xB;
    key.combineL = 0x11;
    key.combineH = 0x22;
    key.otherModeL = 0x0F0F;
    key.otherModeH = 0xF0F0;
    key.geometryMode = 0x300;
    return key;
}

TEST(PresetDrawCallMatch, EachComparedPartAlone) {
    struct Case {
        const char* what;
        std::uint64_t attribute;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*change)(DrawCallKey&);
        bool matches;
    };
    // Attribute bit 8 turns on the texture comparison, 7 the combine words, 9 the other mode and
    // 11 the geometry mode. A row that changes a part whose bit is off must still match. The masks
    // set in the loop decide the other-mode and geometry rows: 0x10 lies within 0xFFF0 and breaks
    // the match, 0x1 lies outside and does not.
    const Case cases[] = {
        {"texture: other hash", 1u << 8, [](DrawCallKey& k) { k.tmemHashes[1] = 0xC; }, false},
        {"texture: same hashes swapped", 1u << 8, [](DrawCallKey& k) { std::swap(k.tmemHashes[0], k.tmemHashes[1]); }, true},
        {"texture: extra hash in the key", 1u << 8, [](DrawCallKey& k) { k.tmemHashes[2] = 0xD; }, false},
        {"texture: combine differs", 1u << 8, [](DrawCallKey& k) { k.combineL = 0; }, true},
        {"combine: low word", 1u << 7, [](DrawCallKey& k) { k.combineL ^= 1; }, false},
        {"combine: high word", 1u << 7, [](DrawCallKey& k) { k.combineH ^= 1; }, false},
        {"combine: both words", 1u << 7, [](DrawCallKey& k) { k.combineL ^= 1; k.combineH ^= 1; }, false},
        {"combine: other mode differs", 1u << 7, [](DrawCallKey& k) { k.otherModeL = 0; }, true},
        {"other mode: masked low bit", 1u << 9, [](DrawCallKey& k) { k.otherModeL ^= 0x1; }, false},
        {"other mode: unmasked low bit", 1u << 9, [](DrawCallKey& k) { k.otherModeL ^= 0x10000; }, true},
        {"other mode: masked high bit", 1u << 9, [](DrawCallKey& k) { k.otherModeH ^= 0x10; }, false},
        {"other mode: unmasked high bit", 1u << 9, [](DrawCallKey& k) { k.otherModeH ^= 0x1; }, true},
        {"geometry: masked bit", 1u << 11, [](DrawCallKey& k) { k.geometryMode ^= 0x100; }, false},
        {"geometry: unmasked bit", 1u << 11, [](DrawCallKey& k) { k.geometryMode ^= 0x1; }, true},
        {"bits outside 7/8/9/11", ~((1ull << 7) | (1ull << 8) | (1ull << 9) | (1ull << 11)),
         [](DrawCallKey& k) { k = DrawCallKey{}; }, true},
        {"zero mask", 0, [](DrawCallKey& k) { k = DrawCallKey{}; }, true},
    };
    for (const Case& c : cases) {
        PresetDrawCall preset;
        preset.key = baseKey();
        preset.mask.attribute = c.attribute;
        preset.mask.otherModeL = 0xFFFF;
        preset.mask.otherModeH = 0xFFF0;
        preset.mask.geometryMode = 0xFF00;
        DrawCallKey query = baseKey();
        // The unchanged key has to match first, so that a later mismatch can come only from the
        // row's change.
        EXPECT_TRUE(preset.matches(query)) << c.what;
        c.change(query);
        EXPECT_EQ(preset.matches(query), c.matches) << c.what;
    }
}

TEST(PresetDrawCallMatch, TextureSearchStopsAtTheFirstZeroSlot) {
    // The key of a call whose second tile samples a tile copy: (A, 0, C).
    DrawCallKey key;
    key.tmemHashes[0] = 0xA;
    key.tmemHashes[2] = 0xC;
    PresetDrawCall preset;
    preset.mask.attribute = 1u << 8;
    preset.key.tmemHashes[0] = 0xA;
    // The preset lists A and C without the gap. Looking for C in the key meets A, then the zero in
    // slot 1, and gives up before slot 2.
    preset.key.tmemHashes[1] = 0xC;
    EXPECT_FALSE(preset.matches(key));
    preset.key = key;
    // C is still not found past the key's own zero.
    EXPECT_FALSE(preset.matches(key));
    preset.key = DrawCallKey{};
    preset.key.tmemHashes[0] = 0xA;
    // The C in slot 2 is what prevents this match: once it is cleared below, the same preset,
    // holding A alone, fits.
    EXPECT_FALSE(preset.matches(key));
    key.tmemHashes[2] = 0;
    EXPECT_TRUE(preset.matches(key));
}

// --- The material cache --------------------------------------------------

struct Libraries {
    PresetDrawCallLibrary drawCalls;
    PresetMaterialLibrary materials;

    // A preset matching every key, naming a material.
    PresetDrawCall& addPreset(const std::string& name, const std::string& material) {
        // The mask keeps its default, with no attribute bits set, so nothing is compared until a
        // test sets some.
        PresetDrawCall& preset = drawCalls.presetMap[name];
        preset.materialPresetName = material;
        return preset;
    }
    PresetMaterial& addMaterial(const std::string& name, float solidAlpha) {
        PresetMaterial& material = materials.presetMap[name];
        // The multiplier serves as a label: lookUp() returns it, which tells the tests which
        // material was found.
        material.description.solidAlphaMultiplier = solidAlpha;
        return material;
    }
    // The solid alpha multipliers of the materials found, in range order.
    std::vector<float> lookUp(const DrawCallKey& key) {
        std::vector<float> found;
        // This call also records the key, so a lookup is not free of side effects. The range pairs
        // the key with indices into cachedMaterials, not with the materials themselves.
        const auto [first, last] = drawCalls.findMaterialsInCache(key, materials);
        for (auto it = first; it != last; ++it) {
            EXPECT_LT(it->second, drawCalls.cachedMaterials.size());
            found.push_back(drawCalls.cachedMaterials[it->second].description.solidAlphaMultiplier);
        }
        return found;
    }
};

TEST(PresetMaterialCache, EmptyLibrariesRecordEachKeyOnce) {
    Libraries libs;
    DrawCallKey key = baseKey();
    EXPECT_TRUE(libs.lookUp(key).empty());
    EXPECT_EQ(libs.drawCalls.seenKeys.size(), 1u);
    EXPECT_TRUE(libs.lookUp(key).empty());
    // The second lookup of the same key finds it recorded and adds nothing.
    EXPECT_EQ(libs.drawCalls.seenKeys.size(), 1u);
    key.geometryMode = 1;
    EXPECT_TRUE(libs.lookUp(key).empty());
    EXPECT_EQ(libs.drawCalls.seenKeys.size(), 2u);
    // A key without any match takes a place in seenKeys alone; no entry or material copy is stored
    // for it.
    EXPECT_TRUE(libs.drawCalls.keyMaterials.empty());
    EXPECT_TRUE(libs.drawCalls.cachedMaterials.empty());
}

TEST(PresetMaterialCache, RangeListsPresetsInReverseNameOrder) {
    Libraries libs;
    libs.addMaterial("first", 1.0f);
    libs.addMaterial("second", 2.0f);
    libs.addMaterial("shared", 3.0f);
    libs.addPreset("a", "first");
    libs.addPreset("b", "second");
    libs.addPreset("c", "shared");
    libs.addPreset("d", "shared");
    // Names run a to d and are listed backwards: d and c give 3, b gives 2, a gives 1. Whoever
    // applies them in range order therefore lets the first name have the last word.
    EXPECT_EQ(libs.lookUp(baseKey()), (std::vector<float>{3.0f, 3.0f, 2.0f, 1.0f}));
    // One copy per material name, the shared one at one index.
    EXPECT_EQ(libs.drawCalls.cachedMaterials.size(), 3u);
    const auto [first, last] = libs.drawCalls.findMaterialsInCache(baseKey(), libs.materials);
    // The first two entries belong to d and c, which name the same material and so share an index.
    EXPECT_EQ(first->second, std::next(first)->second);

    // The order holds while entries of other keys are added around the key's.
    DrawCallKey other = baseKey();
    for (std::uint32_t i = 0; i < 5000; i++) {
        // Modes 1000 to 5999 never equal the base key's 0x300, which is 768, so these are 5000 new
        // keys with four entries apiece.
        other.geometryMode = i + 1000;
        libs.drawCalls.findMaterialsInCache(other, libs.materials);
    }
    EXPECT_EQ(libs.lookUp(baseKey()), (std::vector<float>{3.0f, 3.0f, 2.0f, 1.0f}));
    // This was the first of the added keys, so its entries have lived through all the later
    // insertions.
    other.geometryMode = 1000;
    EXPECT_EQ(libs.lookUp(other), (std::vector<float>{3.0f, 3.0f, 2.0f, 1.0f}));
}

TEST(PresetMaterialCache, DisabledOrNonMatchingPresetsAndMissingMaterials) {
    Libraries libs;
    libs.addMaterial("m", 5.0f);
    // Three presets fail for three reasons: this one is switched off, the next compares a combine
    // word of 0x999 with the key's 0x11, and the last matches but names a material that does not
    // exist yet.
    libs.addPreset("off", "m").enabled = false;
    PresetDrawCall& picky = libs.addPreset("picky", "m");
    picky.mask.attribute = 1u << 7;
    picky.key.combineL = 0x999;
    libs.addPreset("missing", "not a material");
    const DrawCallKey key = baseKey();
    EXPECT_TRUE(libs.lookUp(key).empty());
    // The key is recorded all the same, and the material added later is not
    // seen until the cache is cleared.
    EXPECT_TRUE(libs.drawCalls.seenKeys.contains(key.hash()));
    libs.addMaterial("not a material", 6.0f);
    EXPECT_TRUE(libs.lookUp(key).empty());
    libs.drawCalls.clearCache();
    EXPECT_EQ(libs.drawCalls.seenKeys.size(), 0u);
    // A single 6 shows that the once missing material is now found, while the disabled and the
    // non-matching preset still contribute nothing.
    EXPECT_EQ(libs.lookUp(key), (std::vector<float>{6.0f}));
}

TEST(PresetMaterialCache, CopiesStayUntilUpdatedOrCleared) {
    Libraries libs;
    libs.addMaterial("m", 1.0f);
    libs.addPreset("p", "m");
    const DrawCallKey key = baseKey();
    EXPECT_EQ(libs.lookUp(key), (std::vector<float>{1.0f}));
    libs.materials.presetMap["m"].description.solidAlphaMultiplier = 2.0f;
    // The edit went to the library, but lookups read the copy made on the first one.
    EXPECT_EQ(libs.lookUp(key), (std::vector<float>{1.0f}));

    PresetMaterial updated;
    updated.description.solidAlphaMultiplier = 4.0f;
    updated.enabled = false;
    libs.drawCalls.updateMaterialInCache("m", updated);
    // The index stored for the key stays valid because the copy is replaced in place. The updated
    // material is disabled and is still listed, so a caller has to look at that flag itself.
    EXPECT_EQ(libs.lookUp(key), (std::vector<float>{4.0f}));
    EXPECT_FALSE(libs.drawCalls.cachedMaterials[0].enabled);
    // A name not cached changes nothing.
    libs.drawCalls.updateMaterialInCache("other", PresetMaterial());
    EXPECT_EQ(libs.drawCalls.cachedMaterials.size(), 1u);

    libs.drawCalls.clearCache();
    EXPECT_TRUE(libs.drawCalls.cachedMaterials.empty());
    EXPECT_TRUE(libs.drawCalls.materialIndices.empty());
    EXPECT_TRUE(libs.drawCalls.keyMaterials.empty());
    // The result is 2, not 4: the update had changed the cached copy alone, and after clearing the
    // material is copied from the library again.
    EXPECT_EQ(libs.lookUp(key), (std::vector<float>{2.0f}));
}

TEST(PresetMaterialCache, SeenKeyTableHoldsEveryHashIncludingZero) {
    SeenKeyTable table;
    // Zero is a possible hash, so an empty slot must not be mistaken for a stored zero.
    EXPECT_FALSE(table.contains(0));
    table.insert(0, 7);
    ASSERT_TRUE(table.contains(0));
    EXPECT_EQ(*table.find(0), 7u);
    // Hashes sharing their low bits probe past each other through growth.
    for (std::uint32_t i = 1; i <= 3000; i++) {
        // The shift leaves the low 32 bits zero in all of these hashes, forcing collisions. Every
        // third one stores noEntries, the value for a key that was seen but has no materials.
        table.insert(std::uint64_t(i) << 32, i % 3 == 0 ? SeenKeyTable::noEntries : i);
    }
    for (std::uint32_t i = 1; i <= 3000; i++) {
        const std::uint32_t* first = table.find(std::uint64_t(i) << 32);
        // A null pointer means never inserted, which differs from a found slot holding noEntries.
        ASSERT_NE(first, nullptr) << i;
        EXPECT_EQ(*first, i % 3 == 0 ? SeenKeyTable::noEntries : i);
    }
    EXPECT_FALSE(table.contains(3001ull << 32));
    // The 3000 shifted hashes and the zero inserted first.
    EXPECT_EQ(table.size(), 3001u);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.contains(1ull << 32));
    EXPECT_FALSE(table.contains(0));
}

// --- Applying a material to a call ---------------------------------------

struct Application : ::testing::Test {
    PresetLightsLibrary lights;
    DrawData data;
    GameCall call;
    std::vector<interop::PointLight> pointLights;

    // Values are chosen so that effects can be told apart: the two colours differ in every
    // channel, and the call uses transform 1, the one given a translation.
    Application() {
        call.callDesc.extraParams = baseParams();
        call.callDesc.primColor = {0.5f, 1.0f, 0.0f, 0.5f};
        call.callDesc.envColor = {0.25f, 0.5f, 1.0f, 0.0f};
        call.callDesc.minTransformIndex = 1;
        call.callDesc.maxTransformIndex = 1;
        // Starting from 0 makes it visible when a material switches interpolation on.
        call.interpolationEnabled = 0;
        data.worldTransforms.resize(2);
        // Row 3 of the matrix holds the translation that is added to the light positions.
        data.worldTransforms[1][3] = {100.0f, 200.0f, 300.0f, 1.0f};
        interop::PointLight l{};
        l.position = {1.0f, 2.0f, 3.0f};
        l.attenuationRadius = 100.0f;
        l.diffuseColor = {1.0f, 1.0f, 1.0f};
        l.specularColor = {0.5f, 0.5f, 0.5f};
        lights.presetMap["lamps"].lights["b"] = {l, true};
        l.position = {-1.0f, 0.0f, 0.0f};
        // "a" is inserted after "b", so finding it first in the output proves name order rather
        // than insertion order.
        lights.presetMap["lamps"].lights["a"] = {l, true};
        lights.presetMap["lamps"].lights["c"] = {l, false};
        // The preset's own flag is not consulted.
        lights.presetMap["lamps"].enabled = false;
    }

    static interop::ExtraParams baseParams() {
        interop::ExtraParams p{};
        for (std::size_t i = 0; i < sizeof(p) / 4; i++) {
            // Word i holds i + 0.5, so no two words are alike and a value copied to the wrong
            // place is noticed. Word 3 is 3.5.
            const float value = float(i) + 0.5f;
            std::memcpy(reinterpret_cast<char*>(&p) + 4 * i, &value, 4);
        }
        return p;
    }

    void apply(const PresetMaterial& material) { applyPresetMaterial(material, lights, data, call, pointLights); }
};

TEST_F(Application, ANewMaterialOnlySetsTheInterpolationSwitch) {
    for (bool enabled : {true, false}) {
        PresetMaterial material;
        material.enabled = enabled;
        // The loop reuses the call, so the switch is reset to show that this pass sets it. It
        // becomes 1 for a disabled material too: applying does not consult the enabled flag.
        call.interpolationEnabled = 0;
        apply(material);
        const interop::ExtraParams base = baseParams();
        EXPECT_EQ(std::memcmp(&call.callDesc.extraParams, &base, sizeof(base)), 0);
        EXPECT_EQ(call.interpolationEnabled, 1);
        EXPECT_TRUE(pointLights.empty());
    }
}

TEST_F(Application, EachOverrideBitCopiesItsOwnFieldOnly) {
    // Word offsets of the fields of each bit; bit 12 has none.
    struct Case {
        int bit;
        std::vector<int> words;
    };
    // Most bits own one word, but some own a run: bit 7 covers words 9 to 11 and bit 16 covers
    // words 22 to 25. Order is not uniform either, as bit 17 maps back to word 0. A field moved in
    // the structure has to be moved here as well.
    const Case cases[] = {{0, {2}},   {1, {3}},         {2, {4}},   {3, {5}},   {4, {6}},         {5, {7}},
                          {6, {8}},   {7, {9, 10, 11}}, {8, {12}},  {9, {13}},  {10, {14}},       {11, {15}},
                          {12, {}},   {13, {17}},       {14, {18, 19, 20}},     {15, {21}},
                          {16, {22, 23, 24, 25}},       {17, {0}},  {18, {16}}, {19, {}},         {31, {}}};
    for (const Case& c : cases) {
        PresetMaterial material;
        // The fill makes every word of the description differ from the i + 0.5 values. It must
        // come before the attribute bits are set, because they live in the description and would
        // be overwritten.
        std::memset(&material.description, 0xEE, sizeof(material.description));
        enabledAttributes(material.description) = 1u << c.bit;
        call.callDesc.extraParams = baseParams();
        apply(material);
        const interop::ExtraParams base = baseParams();
        for (int word = 0; word < 27; word++) {
            const bool overridden = std::find(c.words.begin(), c.words.end(), word) != c.words.end();
            // Both structures are read at the same word offset, so the check relies on the
            // description starting with the layout of the call's parameters.
            const char* source = reinterpret_cast<const char*>(overridden ? &material.description : &base);
            EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&call.callDesc.extraParams) + 4 * word,
                                  source + 4 * word, 4),
                      0)
                << "bit " << c.bit << " word " << word;
        }
    }
}

TEST_F(Application, TheLastMaterialAppliedWins) {
    PresetMaterial first;
    first.description.solidAlphaMultiplier = 0.25f;
    enabledAttributes(first.description) = 1u << 9;
    // Copying keeps bit 9 set, so both materials override the same field and the later one must
    // replace the earlier value.
    PresetMaterial second = first;
    second.description.solidAlphaMultiplier = 0.75f;
    second.interpolationEnabled = false;
    apply(first);
    apply(second);
    EXPECT_EQ(call.callDesc.extraParams.solidAlphaMultiplier, 0.75f);
    EXPECT_EQ(call.interpolationEnabled, 0);
}

TEST_F(Application, LightsScaledMovedAndTinted) {
    struct Case {
        const char* what;
        float primTint, primAlpha, envTint, envAlpha;
        interop::float3 diffuse;  // of a white light
        float radius;             // of a light of reach 100
    };
    // Tints multiply the light by a colour blended from white. Half way to the primitive red of
    // 0.5 is 1 + (0.5 - 1) * 0.5 = 0.75, and both full tints give 0.5 * 0.25 = 0.125. Alphas
    // shorten the reach instead: the scale makes 200 of 100, and a full primitive alpha of 0.5
    // brings it back to 100. Environment alpha is 0, so half its strength also leaves 0.5.
    const Case cases[] = {
        {"no tint", 0.0f, 0.0f, 0.0f, 0.0f, {1.0f, 1.0f, 1.0f}, 200.0f},
        {"primitive colour", 1.0f, 0.0f, 0.0f, 0.0f, {0.5f, 1.0f, 0.0f}, 200.0f},
        {"half way to the primitive colour", 0.5f, 0.0f, 0.0f, 0.0f, {0.75f, 1.0f, 0.5f}, 200.0f},
        {"primitive alpha", 0.0f, 1.0f, 0.0f, 0.0f, {1.0f, 1.0f, 1.0f}, 100.0f},
        {"primitive then environment", 1.0f, 0.0f, 1.0f, 0.0f, {0.125f, 0.5f, 0.0f}, 200.0f},
        {"environment alpha", 0.0f, 0.0f, 0.0f, 0.5f, {1.0f, 1.0f, 1.0f}, 100.0f},
        {"negative factors do nothing", -1.0f, -1.0f, -1.0f, -1.0f, {1.0f, 1.0f, 1.0f}, 200.0f},
    };
    for (const Case& c : cases) {
        PresetMaterial material;
        material.lightPresetName = "lamps";
        material.lightScale = 2.0f;
        material.lightPrimColorTint = c.primTint;
        material.lightPrimAlphaAttenuation = c.primAlpha;
        material.lightEnvColorTint = c.envTint;
        material.lightEnvAlphaAttenuation = c.envAlpha;
        // Emptied so that the count below covers this case alone.
        pointLights.clear();
        apply(material);
        // Enabled lights in name order: "a" then "b".
        ASSERT_EQ(pointLights.size(), 2u) << c.what;
        // Scaling comes before the move: -1 * 2 + 100 = 98. The other order would give 198.
        EXPECT_EQ(pointLights[0].position.x, -2.0f + 100.0f) << c.what;
        EXPECT_EQ(pointLights[1].position.x, 2.0f + 100.0f) << c.what;
        EXPECT_EQ(pointLights[1].position.y, 4.0f + 200.0f) << c.what;
        EXPECT_EQ(pointLights[1].position.z, 6.0f + 300.0f) << c.what;
        for (const interop::PointLight& l : pointLights) {
            EXPECT_FLOAT_EQ(l.diffuseColor.x, c.diffuse.x) << c.what;
            EXPECT_FLOAT_EQ(l.diffuseColor.y, c.diffuse.y) << c.what;
            EXPECT_FLOAT_EQ(l.diffuseColor.z, c.diffuse.z) << c.what;
            // Specular light takes the same tint, starting from its own 0.5.
            EXPECT_FLOAT_EQ(l.specularColor.x, 0.5f * c.diffuse.x) << c.what;
            EXPECT_FLOAT_EQ(l.attenuationRadius, c.radius) << c.what;
        }
    }
}

TEST_F(Application, UnknownLightPresetsAndCallsWithoutATransform) {
    PresetMaterial material;
    material.lightPresetName = "nothing of that name";
    // A name that is not in the library adds no light and is not an error.
    apply(material);
    EXPECT_TRUE(pointLights.empty());

    // A call without a world transform keeps the lights where they are.
    material.lightPresetName = "lamps";
    // This index marks the absence of a transform, so it must not be used to read worldTransforms,
    // which has two entries here.
    call.callDesc.minTransformIndex = 0xFFFF;
    apply(material);
    ASSERT_EQ(pointLights.size(), 2u);
    // These are the stored coordinates of "b": neither the translation nor the default light scale
    // changes them, yet both enabled lights are still added.
    EXPECT_EQ(pointLights[1].position.x, 1.0f);
    EXPECT_EQ(pointLights[1].position.z, 3.0f);
}

}  // namespace
