// Reading presets: absent keys, older forms, vectors, the library's rules
// and every error with the fields assigned before it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "preset_test_support.hpp"
#include "prism/prism_hlsl_json.hpp"
#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_preset_light.hpp"
#include "prism/prism_preset_material.hpp"
#include "prism/prism_preset_scene.hpp"

namespace {

using namespace Prism;
using preset_test::errorOf;
using preset_test::json;
using preset_test::parse;

// --- Vectors -------------------------------------------------------------

TEST(PresetVectors, ArraysOfNumbersAndBooleans) {
    // Whole numbers and fractions may be mixed in one array; each becomes a float.
    interop::float3 a{};
    interop::from_json(parse("[1, 2, 3.5]"), a);
    EXPECT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 2.0f);
    EXPECT_EQ(a.z, 3.5f);
    hlslpp::float3 b;
    // Booleans count as 1 and 0. The fourth element lies beyond what a float3 needs and is not
    // looked at, so the string raises no type error.
    hlslpp::from_json(parse("[true, false, 0, \"ignored\"]"), b);
    EXPECT_EQ(b.x, 1.0f);
    EXPECT_EQ(b.y, 0.0f);
    EXPECT_EQ(b.z, 0.0f);
    interop::float4 c{};
    // The second number is 2^64 - 1, the largest unsigned 64-bit value. It has to be read as
    // unsigned and then rounded to the nearest float, 2^64; taken as signed it would come out as
    // -1.
    interop::from_json(parse("[-1, 18446744073709551615, 0.25, 4]"), c);
    EXPECT_EQ(c.x, -1.0f);
    EXPECT_EQ(c.y, 18446744073709551615.0f);
    EXPECT_EQ(c.w, 4.0f);
}

// A float is widened to double before it is written, so 0.1f appears with the digits of its exact
// neighbour and reads back as the same float. Whole values keep their ".0" and so stay
// floating-point numbers in the file.
TEST(PresetVectors, WrittenAsDoublesOfTheFloats) {
    json j;
    interop::to_json(j, interop::float3{0.1f, 0.0f, 1.0f});
    EXPECT_EQ(j.dump(), "[0.10000000149011612,0.0,1.0]");
    // The value still holds the array from above, and writing replaces it; nothing is appended.
    hlslpp::to_json(j, hlslpp::float4{0.75f, -2.0f, 0.0f, 1.0f});
    EXPECT_EQ(j.dump(), "[0.75,-2.0,0.0,1.0]");
}

TEST(PresetVectors, ErrorsKeepTheComponentsReadBefore) {
    struct Case {
        const char* text;
        const char* message;
        float x;
    };
    // Components are read and assigned in the order x, y, z, and the vector starts as 9, 9, 9. For
    // [4, "y", 6] x becomes 4, y throws, and z keeps its 9. An input that is no array fails at the
    // first component, so x keeps its 9 too.
    const Case cases[] = {
        {"[1, 2]", "array index 2 is out of range", 1.0f},
        {"{\"x\": 1}", "cannot use at() with object", 9.0f},
        {"7", "cannot use at() with number", 9.0f},
        {"[4, \"y\", 6]", "type must be number, but is string", 4.0f},
        {"[null, 1, 2]", "type must be number, but is null", 9.0f},
    };
    for (const Case& c : cases) {
        interop::float3 v{9.0f, 9.0f, 9.0f};
        // errorOf gives the message without the bracketed exception name and number that stand in
        // front of it in the load failures of files.
        EXPECT_EQ(errorOf([&] { interop::from_json(parse(c.text), v); }), c.message) << c.text;
        EXPECT_EQ(v.x, c.x) << c.text;
        EXPECT_EQ(v.z, 9.0f) << c.text;
    }
}

// --- Scene ---------------------------------------------------------------

void expectSceneAbsentDefaults(const PresetScene& scene) {
    // The field "enabled" is left to the callers, because one of them sets it. Of the fields
    // checked here, just these two have a reading default other than 0.
    EXPECT_TRUE(scene.estimateAmbientLight);
    EXPECT_EQ(scene.ambientLightIntensity, 0.03f);
    for (const hlslpp::float3* color : {&scene.ambientBaseColor, &scene.ambientNoGIColor,
                                        &scene.eyeLightDiffuseColor, &scene.eyeLightSpecularColor}) {
        EXPECT_EQ(color->x, 0.0f);
        EXPECT_EQ(color->y, 0.0f);
        EXPECT_EQ(color->z, 0.0f);
    }
    for (float value : {scene.giDiffuseStrength, scene.giBackgroundStrength, scene.tonemapExposure,
                        scene.tonemapWhite, scene.tonemapBlack, scene.minLuminance, scene.luminanceRange,
                        scene.lumaUpdateTime}) {
        EXPECT_EQ(value, 0.0f);
    }
}

// An absent key does not leave a field alone: reading assigns a default of its own, whatever the
// constructor had put there.
TEST(PresetSceneRead, AbsentKeysTakeTheReadingDefaultsNotTheConstructors) {
    PresetScene onlyEnabled;
    EXPECT_TRUE(onlyEnabled.readJson(parse(R"({"enabled": true})")));
    EXPECT_TRUE(onlyEnabled.enabled);
    expectSceneAbsentDefaults(onlyEnabled);

    PresetScene empty;
    // An empty object is a complete scene and gives true, unlike a material, which needs its
    // "description".
    EXPECT_TRUE(empty.readJson(json::object()));
    EXPECT_FALSE(empty.enabled);
    expectSceneAbsentDefaults(empty);
}

TEST(PresetSceneRead, AWrongTypeStopsAfterTheFieldsBeforeIt) {
    PresetScene scene;
    // 7 and 8 are neither reading defaults nor in the text, so finding them again proves that
    // these two fields were not assigned.
    scene.tonemapWhite = 7.0f;
    scene.lumaUpdateTime = 8.0f;
    EXPECT_EQ(errorOf([&] {
                  scene.readJson(parse(R"({"enabled": true, "tonemapExposure": 2, "tonemapWhite": "bright"})"));
              }),
              "type must be number, but is string");
    // The fields are read in a fixed order. tonemapExposure comes before the bad key and has its
    // new value, giDiffuseStrength was absent and has its default, and lumaUpdateTime comes later
    // and is untouched.
    EXPECT_EQ(scene.tonemapExposure, 2.0f);
    EXPECT_EQ(scene.giDiffuseStrength, 0.0f);
    EXPECT_EQ(scene.tonemapWhite, 7.0f);
    EXPECT_EQ(scene.lumaUpdateTime, 8.0f);

    EXPECT_EQ(errorOf([&] { scene.readJson(parse("[]")); }), "cannot use value() with array");
    // The leniency works one way: number fields elsewhere accept true and false, but a boolean
    // field does not accept 1.
    EXPECT_EQ(errorOf([&] { scene.readJson(parse(R"({"enabled": 1})")); }), "type must be boolean, but is number");
}

// --- Material ------------------------------------------------------------

TEST(PresetMaterialRead, EmptyDescriptionGivesTheReadingDefaults) {
    PresetMaterial material;
    // No key sets reserved0, so the 5 can disappear only if the description is replaced as a
    // whole.
    material.description.reserved0 = 5;
    ASSERT_TRUE(material.readJson(parse(R"({"description": {}})")));
    const interop::ExtraParams& d = material.description;
    EXPECT_FALSE(material.enabled);
    EXPECT_EQ(d.specularColor.x, 1.0f);
    EXPECT_EQ(d.specularColor.y, 1.0f);
    EXPECT_EQ(d.specularColor.z, 1.0f);
    EXPECT_EQ(d.specularExponent, 1.0f);
    EXPECT_EQ(d.solidAlphaMultiplier, 1.0f);
    EXPECT_EQ(d.shadowAlphaMultiplier, 1.0f);
    // Every other word is 0, the keyless one included.
    interop::ExtraParams expected{};
    expected.specularColor = {1.0f, 1.0f, 1.0f};
    expected.specularExponent = 1.0f;
    expected.solidAlphaMultiplier = 1.0f;
    expected.shadowAlphaMultiplier = 1.0f;
    // Comparing the bytes covers the fields not named above. A field added with a reading default
    // other than 0 has to be set in the expected record as well.
    EXPECT_EQ(std::memcmp(&d, &expected, sizeof(expected)), 0);
    EXPECT_EQ(material.lightPresetName, "");
    EXPECT_EQ(material.lightScale, 1.0f);
    EXPECT_EQ(material.lightPrimColorTint, 0.0f);
    EXPECT_TRUE(material.interpolationEnabled);
}

// The return value tells the library to leave the preset out. The test for "description" comes
// before any assignment, so the 9 in the text does not reach lightScale.
TEST(PresetMaterialRead, WithoutDescriptionItIsNotRead) {
    PresetMaterial material;
    material.lightScale = 3.0f;
    EXPECT_FALSE(material.readJson(parse(R"({"enabled": true, "lightScale": 9})")));
    EXPECT_EQ(material.lightScale, 3.0f);
}

TEST(PresetMaterialRead, IntegerWordsKeepTheirLowBitsAndRefuseFloatsThatDoNotFit) {
    PresetMaterial material;
    // -1 has all bits set, and its low 32 bits are 0xFFFFFFFF. 4294967298 is 2^32 + 2, which
    // leaves 2.
    ASSERT_TRUE(material.readJson(
        parse(R"({"description": {"enabledAttributes": -1, "lightGroupMaskBits": 4294967298}})")));
    EXPECT_EQ(enabledAttributes(material.description), 0xFFFFFFFFu);
    EXPECT_EQ(material.description.lightGroupMaskBits, 2u);
    // Floats lose their fraction, so 512.9 gives 512, and true counts as 1.
    ASSERT_TRUE(material.readJson(parse(R"({"description": {"enabledAttributes": 512.9, "lightGroupMaskBits": true}})")));
    EXPECT_EQ(enabledAttributes(material.description), 512u);
    EXPECT_EQ(material.description.lightGroupMaskBits, 1u);
    // A negative float has no unsigned value to take low bits from, so it is refused; converting
    // it directly would be undefined in C++.
    EXPECT_EQ(errorOf([&] { material.readJson(parse(R"({"description": {"lightGroupMaskBits": -2.5}})")); }),
              "number -2.5 does not fit \"lightGroupMaskBits\"");
    EXPECT_EQ(errorOf([&] { material.readJson(parse(R"({"description": {"enabledAttributes": 1e300}})")); }),
              "number 1e+300 does not fit \"enabledAttributes\"");
    // enabledAttributes is read as a signed 64-bit number. 9.3e18 would fit an unsigned one, but
    // it lies above 2^63, about 9.22e18, and is refused.
    EXPECT_EQ(errorOf([&] { material.readJson(parse(R"({"description": {"enabledAttributes": 9.3e18}})")); }),
              "number 9.3e+18 does not fit \"enabledAttributes\"");
    // The lowest signed number fits; its low bits are 0.
    enabledAttributes(material.description) = 5;
    ASSERT_TRUE(material.readJson(parse(R"({"description": {"enabledAttributes": -9223372036854775808.0}})")));
    EXPECT_EQ(enabledAttributes(material.description), 0u);
}

TEST(PresetMaterialRead, Errors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The first two messages look alike but come from different depths: in one the preset itself
    // is a string, in the other its description is an array.
    const Case cases[] = {
        {R"("m")", "cannot use value() with string"},
        {R"({"description": []})", "cannot use value() with array"},
        {R"({"description": {"roughnessFactor": "x"}})", "type must be number, but is string"},
        {R"({"description": {"selfLight": [1]}})", "array index 1 is out of range"},
        {R"({"description": {}, "lightPresetName": 4})", "type must be string, but is number"},
        {R"({"description": {}, "interpolationEnabled": 0})", "type must be boolean, but is number"},
    };
    for (const Case& c : cases) {
        PresetMaterial material;
        EXPECT_EQ(errorOf([&] { material.readJson(parse(c.text)); }), c.message) << c.text;
    }
    // The description is assigned whole, after its object was read; fields
    // after it keep their values until their own keys are read.
    PresetMaterial material;
    material.lightScale = 4.0f;
    // The error itself is not checked, only what it leaves behind. The null at "lightEnvColorTint"
    // stops the reading after the description and lightPrimColorTint; lightScale is read later, so
    // it keeps its 4 and does not take the default of 1.
    errorOf([&] {
        material.readJson(parse(R"({"description": {"uvDetailScale": 2}, "lightPrimColorTint": 0.5,
                                    "lightEnvColorTint": null})"));
    });
    EXPECT_EQ(material.description.uvDetailScale, 2.0f);
    EXPECT_EQ(material.lightPrimColorTint, 0.5f);
    EXPECT_EQ(material.lightScale, 4.0f);
    PresetMaterial partial;
    // uvDetailScale was read as 2 into a separate record, but selfLight failed before that record
    // was assigned, so the preset still shows 0.
    errorOf([&] { partial.readJson(parse(R"({"description": {"uvDetailScale": 2, "selfLight": 1}})")); });
    EXPECT_EQ(partial.description.uvDetailScale, 0.0f);
}

// --- Lights --------------------------------------------------------------

TEST(PresetLightsRead, DescriptionWithoutKeysGivesTheRecordDefaults) {
    // Reading an empty object has to fill in the whole record. A light in a preset that has no
    // "description" at all gets these same values, as the next test checks with the radius of 500.
    interop::PointLight light{};
    interop::from_json(json::object(), light);
    EXPECT_EQ(light.position.x, 0.0f);
    EXPECT_EQ(light.direction.y, -10.0f);
    EXPECT_EQ(light.direction.x, 0.0f);
    EXPECT_EQ(light.diffuseColor.x, 1.0f);
    EXPECT_EQ(light.diffuseColor.z, 1.0f);
    EXPECT_EQ(light.attenuationRadius, 500.0f);
    EXPECT_EQ(light.pointRadius, 5.0f);
    EXPECT_EQ(light.spotFalloffCosine, 1.0f);
    EXPECT_EQ(light.spotMaxCosine, 1.0f);
    EXPECT_EQ(light.specularColor.y, 0.5f);
    EXPECT_EQ(light.shadowOffset, 5.0f);
    EXPECT_EQ(light.attenuationExponent, 1.0f);
    EXPECT_EQ(light.flickerIntensity, 0.0f);
    EXPECT_EQ(light.groupBits, 1u);
}

TEST(PresetLightsRead, ElementRules) {
    PresetLights preset;
    // "x" and "y" share the name "one", so the second replaces the first. "z" and "w" are skipped
    // for having an empty name or none, and that happens before the description is looked at: the
    // 5 in "z" would otherwise be an error. "v" needs nothing but its name.
    ASSERT_TRUE(preset.readJson(parse(R"({"enabled": true, "lights": {
        "x": {"name": "one", "description": {"pointRadius": 1}, "enabled": true},
        "y": {"name": "one", "description": {"pointRadius": 2}, "enabled": true},
        "z": {"name": "", "description": 5},
        "w": {"description": {}},
        "v": {"name": "bare"}
    }})")));
    ASSERT_EQ(preset.lights.size(), 2u);
    // Member names are not used; the later element of a name wins.
    EXPECT_EQ(preset.lights.at("one").description.pointRadius, 2.0f);
    EXPECT_TRUE(preset.lights.at("one").enabled);
    // No description: the record's defaults; no "enabled": false.
    EXPECT_EQ(preset.lights.at("bare").description.attenuationRadius, 500.0f);
    EXPECT_FALSE(preset.lights.at("bare").enabled);
}

TEST(PresetLightsRead, NullOrMissingLightsReadAsNone) {
    // Null and an absent key mean the same here, and the preset still counts as read. An element
    // of the wrong type inside the list is an error instead, as the next test shows.
    for (const char* text : {R"({"enabled": true, "lights": null})", R"({"enabled": true})"}) {
        PresetLights preset;
        EXPECT_TRUE(preset.readJson(parse(text))) << text;
        EXPECT_TRUE(preset.lights.empty());
    }
}

TEST(PresetLightsRead, ErrorsKeepTheLightsStoredBefore) {
    struct Case {
        const char* lights;
        const char* message;
    };
    // The lights may also come as an array, as they do here. The first element is good and the
    // second fails at a different step in each case: as an element, at its name, its description,
    // its "enabled" or a field of the description.
    const Case cases[] = {
        {R"([{"name": "a"}, 3])", "cannot use operator[] with a string argument with number"},
        {R"([{"name": "a"}, {"name": 3}])", "type must be string, but is number"},
        {R"([{"name": "a"}, {"name": "b", "description": []}])", "cannot use value() with array"},
        {R"([{"name": "a"}, {"name": "b", "enabled": "yes"}])", "type must be boolean, but is string"},
        {R"([{"name": "a"}, {"name": "b", "description": {"shadowOffset": {}}}])", "type must be number, but is object"},
        {R"([{"name": "a"}, {"name": "b", "description": {"position": [1, 2]}}])", "array index 2 is out of range"},
        {R"([{"name": "a"}, {"name": "b", "description": {"groupBits": 1e20}}])", "number 1e+20 does not fit \"groupBits\""},
    };
    for (const Case& c : cases) {
        PresetLights preset;
        EXPECT_EQ(errorOf([&] { preset.readJson(parse(std::string(R"({"lights": )") + c.lights + "}")); }),
                  c.message)
            << c.lights;
        // A size of 1 also shows that the failing light was not stored half read under its own
        // name.
        EXPECT_EQ(preset.lights.size(), 1u) << c.lights;
        EXPECT_EQ(preset.lights.count("a"), 1u) << c.lights;
    }
}

// --- Keys, masks and draw-call presets -----------------------------------

TEST(DrawCallKeyRead, AbsentKeysAndOlderForms) {
    DrawCallKey key;
    from_json(json::object(), key);
    EXPECT_TRUE(key == DrawCallKey{});

    // The list is longer than the eight hashes checked up to here, and its surplus entries raise
    // no error.
    from_json(parse(R"({"tmemHashes": [1,2,3,4,5,6,7,8,9,10], "combineL": 1, "combineH": 2})"), key);
    EXPECT_EQ(key.tmemHashes[7], 8u);
    EXPECT_EQ(key.combineH, 2u);
    // The same key is read again. Slot 3 held 4 and combineL held 1 from the reading above; both
    // turn to 0, so a shorter list or an absent key leaves nothing of the old key behind.
    from_json(parse(R"({"tmemHashes": [1, 2, 3]})"), key);
    EXPECT_EQ(key.tmemHashes[2], 3u);
    EXPECT_EQ(key.tmemHashes[3], 0u);
    EXPECT_EQ(key.combineL, 0u);

    // When "textureHashes" is present its contents are not used: all slots get every bit set, and
    // the "tmemHashes" beside it are ignored.
    from_json(parse(R"({"textureHashes": [5], "tmemHashes": [1, 2]})"), key);
    for (std::uint64_t slot : key.tmemHashes) EXPECT_EQ(slot, ~0ull);

    // The older form packs both words into one number: 21474836487 is 5 * 2^32 + 7, so the low
    // half gives combineL 7 and the high half combineH 5. It takes precedence over the separate
    // keys.
    from_json(parse(R"({"combine": 21474836487, "combineL": 1, "combineH": 1})"), key);
    EXPECT_EQ(key.combineL, 7u);
    EXPECT_EQ(key.combineH, 5u);
}

TEST(DrawCallKeyRead, NumbersTakeBooleansTruncateFloatsAndKeepLowBits) {
    DrawCallKey key;
    // A hash keeps 64 bits, so -1 becomes all ones, while otherModeH keeps 32: 4294967297 is 2^32
    // + 1 and leaves 1. 2.9 is cut to 2, and 1e3 is a float in JSON but fits as 1000.
    from_json(parse(R"({"tmemHashes": [true, 2.9, -1], "otherModeL": false, "otherModeH": 4294967297,
                        "geometryMode": 1e3})"),
              key);
    EXPECT_EQ(key.tmemHashes[0], 1u);
    EXPECT_EQ(key.tmemHashes[1], 2u);
    EXPECT_EQ(key.tmemHashes[2], ~0ull);
    EXPECT_EQ(key.otherModeL, 0u);
    EXPECT_EQ(key.otherModeH, 1u);
    EXPECT_EQ(key.geometryMode, 1000u);

    DrawCallMask mask;
    // 0.5 is cut to 0, and the absent otherModeL becomes 0 too.
    from_json(parse(R"({"attribute": true, "geometryMode": 0.5})"), mask);
    EXPECT_EQ(mask.attribute, 1u);
    EXPECT_EQ(mask.geometryMode, 0u);
    EXPECT_EQ(mask.otherModeL, 0u);
}

TEST(DrawCallKeyRead, Errors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Null is not the same as an absent key here: "combine": null is an error. The last case is
    // exactly 2^64 written as a float, the first value past the unsigned 64-bit range; it is
    // refused, not wrapped to 0.
    const Case cases[] = {
        {R"([])", "cannot use value() with array"},
        {R"({"tmemHashes": 5})", "type must be array, but is number"},
        {R"({"tmemHashes": ["a"]})", "type must be number, but is string"},
        {R"({"combine": null})", "type must be number, but is null"},
        {R"({"combineL": 1e300})", "number 1e+300 does not fit \"combineL\""},
        {R"({"otherModeH": -2.5})", "number -2.5 does not fit \"otherModeH\""},
        {R"({"tmemHashes": [18446744073709551616.0]})", "number 1.8446744073709552e+19 does not fit \"tmemHashes\""},
    };
    for (const Case& c : cases) {
        DrawCallKey key;
        EXPECT_EQ(errorOf([&] { from_json(parse(c.text), key); }), c.message) << c.text;
    }
    DrawCallMask mask;
    EXPECT_EQ(errorOf([&] { from_json(parse(R"({"attribute": "all"})"), mask); }),
              "type must be number, but is string");
}

TEST(PresetDrawCallRead, FilterFormAndAbsentParts) {
    PresetDrawCall preset;
    // "filter" is the older form and wins over "key" and "mask" in the same object. Its combine of
    // 3 gives combineL 3, not 99, and its enabledAttributes become the attribute mask, 256 and not
    // 1. The other mask words are set to all ones, so those parts of the key are compared in full.
    ASSERT_TRUE(preset.readJson(parse(R"({"enabled": true,
        "filter": {"tmemHashes": [9], "combine": 3, "enabledAttributes": 256},
        "key": {"combineL": 99}, "mask": {"attribute": 1}})")));
    EXPECT_EQ(preset.key.tmemHashes[0], 9u);
    EXPECT_EQ(preset.key.combineL, 3u);
    EXPECT_EQ(preset.mask.attribute, 256u);
    EXPECT_EQ(preset.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(preset.mask.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(preset.mask.geometryMode, 0xFFFFFFFFu);

    // A negative "enabledAttributes" is kept as its bit pattern.
    ASSERT_TRUE(preset.readJson(parse(R"({"filter": {"enabledAttributes": -1}})")));
    // The attribute mask has 64 bits, so -1 fills the upper half as well.
    EXPECT_EQ(preset.mask.attribute, ~0ull);

    // The preset still holds the filter read above. Without "filter", "key" and "mask" it goes
    // back to the default key and a mask of zeros.
    ASSERT_TRUE(preset.readJson(parse(R"({"enabled": true})")));
    EXPECT_TRUE(preset.key == DrawCallKey{});
    EXPECT_EQ(preset.mask.attribute, 0u);
    EXPECT_EQ(preset.materialPresetName, "");
    DrawCallKey any;
    any.combineL = 12;
    any.tmemHashes[0] = 4;
    // A mask of zeros compares no bits, and the default key's hashes do not restrict anything
    // either, so a key with another combineL and another hash still matches.
    EXPECT_TRUE(preset.matches(any));
}

TEST(PresetDrawCallRead, FieldsAssignedBeforeAnErrorKeepTheirValues) {
    PresetDrawCall preset;
    preset.materialPresetName = "old";
    preset.mask.otherModeL = 77;
    // The key is read before the mask, so combineL is already 4 when the mask fails. The mask
    // fails at its attribute, and otherModeL keeps its 77.
    EXPECT_EQ(errorOf([&] { preset.readJson(parse(R"({"key": {"combineL": 4}, "mask": {"attribute": []}})")); }),
              "type must be number, but is array");
    EXPECT_EQ(preset.key.combineL, 4u);
    EXPECT_EQ(preset.mask.otherModeL, 77u);
    // Here the mask is complete and the name, which is read after it, fails; the preset keeps the
    // old name next to the new mask.
    EXPECT_EQ(errorOf([&] { preset.readJson(parse(R"({"mask": {"attribute": 2}, "materialPresetName": 1})")); }),
              "type must be string, but is number");
    EXPECT_EQ(preset.mask.attribute, 2u);
    EXPECT_EQ(preset.materialPresetName, "old");
    EXPECT_EQ(errorOf([&] { preset.readJson(parse(R"({"filter": 1})")); }), "cannot use value() with number");
}

// --- Libraries -----------------------------------------------------------

std::vector<std::string> namesOf(const PresetSceneLibrary& library) {
    std::vector<std::string> names;
    // The names come in the map's own order, so comparing the lists checks the sorting along with
    // the contents.
    for (const auto& [name, preset] : library.presetMap) names.push_back(name);
    return names;
}

TEST(PresetLibraryRead, ElementRules) {
    PresetSceneLibrary library;
    // readJson adds to what the library holds, unlike loading from a file, which replaces it: "x"
    // is not in the text and stays, "y" is and gets the new value.
    library.presetMap["x"].tonemapBlack = 1.0f;
    library.presetMap["y"].tonemapBlack = 1.0f;
    library.readJson(parse(R"({"other": 1, "presets": [
        {"name": "y", "tonemapBlack": 2},
        {"name": "", "tonemapBlack": 3},
        {"tonemapBlack": 4},
        {"name": "b", "tonemapBlack": 5},
        {"name": "b", "tonemapBlack": 6},
        {"name": "\u00e9"},
        {"name": "Z"}
    ]})"));
    // Byte order of the names; unnamed and empty-named elements skipped.
    EXPECT_EQ(namesOf(library), (std::vector<std::string>{"Z", "b", "x", "y", "\xC3\xA9"}));
    EXPECT_EQ(library.presetMap.at("x").tonemapBlack, 1.0f);
    EXPECT_EQ(library.presetMap.at("y").tonemapBlack, 2.0f);
    EXPECT_EQ(library.presetMap.at("b").tonemapBlack, 6.0f);
    EXPECT_FALSE(library.presetMap.at("b").enabled);
}

TEST(PresetLibraryRead, PresetsAsObjectNullOrAbsent) {
    PresetSceneLibrary library;
    // As with lights, the member names k1 and k2 play no part; a preset is stored under its
    // "name".
    library.readJson(parse(R"({"presets": {"k2": {"name": "second"}, "k1": {"name": "first"}}})"));
    EXPECT_EQ(namesOf(library), (std::vector<std::string>{"first", "second"}));
    // A null root is accepted as well, which is what lets the file of an empty library load again.
    for (const char* text : {R"({"presets": null})", "{}", "null"}) {
        PresetSceneLibrary none;
        none.readJson(parse(text));
        EXPECT_TRUE(none.presetMap.empty()) << text;
    }
}

TEST(PresetLibraryRead, PresetsOfAKindThatRefusesThemAreLeftOut) {
    PresetMaterialLibrary library;
    // A material without "description" is refused by its own readJson. The library skips it
    // without an error and goes on to the next element.
    library.readJson(parse(R"({"presets": [{"name": "no description"}, {"name": "m", "description": {}}]})"));
    EXPECT_EQ(library.presetMap.size(), 1u);
    EXPECT_EQ(library.presetMap.count("m"), 1u);
}

TEST(PresetLibraryRead, ErrorsKeepThePresetsStoredBefore) {
    struct Case {
        const char* text;
        const char* message;
        std::size_t kept;
    };
    // The first three cases fail before any preset is stored. The number 5 gives an operator[]
    // message because iterating over a plain JSON value visits that value itself once, as if it
    // were an element. In the other three "a" is complete before the second element fails.
    const Case cases[] = {
        {R"("text")", "cannot use operator[] with a string argument with string", 0},
        {R"([1])", "cannot use operator[] with a string argument with array", 0},
        {R"({"presets": 5})", "cannot use operator[] with a string argument with number", 0},
        {R"({"presets": [{"name": "a"}, "b"]})", "cannot use operator[] with a string argument with string", 1},
        {R"({"presets": [{"name": "a"}, {"name": false}]})", "type must be string, but is boolean", 1},
        {R"({"presets": [{"name": "a"}, {"name": "b", "ambientBaseColor": [1]}]})", "array index 1 is out of range", 1},
    };
    for (const Case& c : cases) {
        PresetSceneLibrary library;
        EXPECT_EQ(errorOf([&] { library.readJson(parse(c.text)); }), c.message) << c.text;
        // The last case fails inside preset "b", after its name was read; the count of 1 shows
        // that "b" is not stored half read.
        EXPECT_EQ(library.presetMap.size(), c.kept) << c.text;
    }
}

TEST(PresetLibraryWrite, NamesInOrderAndTheRootRules) {
    PresetSceneLibrary library;
    library.presetMap["b"];
    library.presetMap["a"];
    // The root starts as null and becomes an object on the first write. The presets were added as
    // "b", "a" and come out sorted.
    json root;
    library.writeJson(root);
    ASSERT_EQ(root["presets"].size(), 2u);
    EXPECT_EQ(root["presets"][0]["name"], "a");
    // An existing array is appended to.
    library.writeJson(root);
    EXPECT_EQ(root["presets"].size(), 4u);

    json untouched = 5;
    // With no presets the root is not touched, not even to check its type, so the 5 survives. From
    // a null root this is what gives an empty library the file content "null".
    PresetSceneLibrary().writeJson(untouched);
    EXPECT_EQ(untouched, 5);
    json wrongRoot = json::array();
    EXPECT_EQ(errorOf([&] { library.writeJson(wrongRoot); }), "cannot use operator[] with a string argument with array");
    // The nested braces make an object with one member, "presets", holding the number 1. The root
    // is therefore accepted, and the failure comes from appending to a number.
    json wrongList = {{"presets", 1}};
    EXPECT_EQ(errorOf([&] { library.writeJson(wrongList); }), "cannot use push_back() with number");
}

}  // namespace
