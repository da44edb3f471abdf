// Library files as text: the exact text of a small library of each kind,
// written out by hand from the file rules (sorted keys, floats widened to
// double, four-space indentation, one final newline), and reading it back.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "preset_test_support.hpp"
#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_preset_light.hpp"
#include "prism/prism_preset_material.hpp"
#include "prism/prism_preset_scene.hpp"

namespace {

using namespace Prism;

// Runs the writer and hands back its text. A refused write is recorded with EXPECT, so the test
// carries on and the comparison that follows fails as well. The string starts empty, so what comes
// back is what this one call produced.
template <typename T>
std::string textOf(const PresetLibrary<T>& library) {
    std::string text;
    EXPECT_TRUE(writePresetLibraryText(library, text));
    return text;
}

// The text argument says nothing about the preset kind, so callers must name T, as in
// libraryOf<PresetScene>(text). The library starts empty, which means whatever a test finds in the
// result came from the text. The reader's error message is printed only when the read fails.
template <typename T>
PresetLibrary<T> libraryOf(const std::string& text) {
    PresetLibrary<T> library;
    std::string error;
    EXPECT_TRUE(readPresetLibraryText(library, text, error)) << error;
    return library;
}

// Compares object representations, which is stricter than comparing values: 0.0 and -0.0 differ,
// and so would padding or members that have no key in the file. Objects compared this way must
// therefore have all their bytes in a known state.
bool sameBytes(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

// The raw string opens directly after the parenthesis and closes on a line of its own, so it has
// no leading newline and exactly one final newline. Numbers are floats widened to double and
// printed in full: 0.03f appears as 0.029999999329447746, while 0.5f is exact and stays 0.5.
// "name" is sorted in among the other keys and does not come first.
const char* const sceneText = R"({
    "presets": [
        {
            "ambientBaseColor": [
                0.029999999329447746,
                0.029999999329447746,
                0.029999999329447746
            ],
            "ambientLightIntensity": 0.029999999329447746,
            "ambientNoGIColor": [
                0.029999999329447746,
                0.029999999329447746,
                0.029999999329447746
            ],
            "enabled": true,
            "estimateAmbientLight": true,
            "eyeLightDiffuseColor": [
                0.00800000037997961,
                0.00800000037997961,
                0.00800000037997961
            ],
            "eyeLightSpecularColor": [
                0.004000000189989805,
                0.004000000189989805,
                0.004000000189989805
            ],
            "giBackgroundStrength": 0.5,
            "giDiffuseStrength": 1.5,
            "lumaUpdateTime": 1.100000023841858,
            "luminanceRange": 0.0,
            "minLuminance": 0.30000001192092896,
            "name": "day",
            "tonemapBlack": 0.0,
            "tonemapExposure": 0.3499999940395355,
            "tonemapWhite": 1.0499999523162842
        }
    ]
}
)";

// Checks both directions against the same text: a default scene must write exactly this document,
// and the document must read back as a default scene. A change to one of the scene's default
// values therefore needs a matching change in the text above.
TEST(PresetText, SceneLibraryOfADefaultScene) {
    PresetSceneLibrary library;
    // The subscript alone inserts a default-constructed scene under this name; no field is
    // assigned.
    library.presetMap["day"];
    EXPECT_EQ(textOf(library), sceneText);

    const PresetSceneLibrary read = libraryOf<PresetScene>(sceneText);
    ASSERT_EQ(read.presetMap.size(), 1u);
    const PresetScene& scene = read.presetMap.at("day");
    // Serves as the expected value, so the defaults are not spelled out a second time in the
    // checks.
    const PresetScene fresh;
    EXPECT_TRUE(scene.enabled);
    EXPECT_EQ(scene.estimateAmbientLight, fresh.estimateAmbientLight);
    // The braced list needs one common pointer-to-member type, so it can only hold the float
    // fields. The two flags are compared separately above and the colours in the next loop.
    for (auto field : {&PresetScene::ambientLightIntensity, &PresetScene::giDiffuseStrength,
                       &PresetScene::giBackgroundStrength, &PresetScene::tonemapExposure, &PresetScene::tonemapWhite,
                       &PresetScene::tonemapBlack, &PresetScene::minLuminance, &PresetScene::luminanceRange,
                       &PresetScene::lumaUpdateTime}) {
        EXPECT_EQ(scene.*field, fresh.*field);
    }
    // The colours are compared as whole objects because == on hlslpp vectors gives a result per
    // component and not a single bool.
    for (auto field : {&PresetScene::ambientBaseColor, &PresetScene::ambientNoGIColor,
                       &PresetScene::eyeLightDiffuseColor, &PresetScene::eyeLightSpecularColor}) {
        EXPECT_TRUE(sameBytes(&(scene.*field), &(fresh.*field), sizeof(hlslpp::float3)));
    }
}

// The preset without lights has no "lights" key at all, not an empty array, so the reader has to
// accept a missing key. Names are stored as a "name" member of each array element, and the
// elements are ordered by that name. The radius 0.1f shows the widening again as
// 0.10000000149011612, while 100.0f prints as 100.0.
const char* const lightsText = R"({
    "presets": [
        {
            "enabled": false,
            "name": "empty"
        },
        {
            "enabled": true,
            "lights": [
                {
                    "description": {
                        "attenuationExponent": 1.0,
                        "attenuationRadius": 0.10000000149011612,
                        "diffuseColor": [
                            1.0,
                            0.5,
                            0.25
                        ],
                        "direction": [
                            0.0,
                            -1.0,
                            0.0
                        ],
                        "flickerIntensity": 0.0,
                        "groupBits": 4294967295,
                        "pointRadius": 5.0,
                        "position": [
                            1.0,
                            2.0,
                            3.0
                        ],
                        "shadowOffset": 5.0,
                        "specularColor": [
                            0.5,
                            0.5,
                            0.5
                        ],
                        "spotFalloffCosine": 1.0,
                        "spotMaxCosine": 1.0
                    },
                    "enabled": true,
                    "name": "a"
                },
                {
                    "description": {
                        "attenuationExponent": 1.0,
                        "attenuationRadius": 100.0,
                        "diffuseColor": [
                            1.0,
                            0.5,
                            0.25
                        ],
                        "direction": [
                            0.0,
                            -1.0,
                            0.0
                        ],
                        "flickerIntensity": 0.0,
                        "groupBits": 4294967295,
                        "pointRadius": 5.0,
                        "position": [
                            -4.0,
                            0.0,
                            0.5
                        ],
                        "shadowOffset": 5.0,
                        "specularColor": [
                            0.5,
                            0.5,
                            0.5
                        ],
                        "spotFalloffCosine": 1.0,
                        "spotMaxCosine": 1.0
                    },
                    "enabled": false,
                    "name": "b"
                }
            ],
            "name": "lamps"
        }
    ]
}
)";

// Only the position and the radius vary between the test lights; the other values are the ones
// spelled out in the expected text, with groupBits 0xFFFFFFFF appearing there as 4294967295. The
// empty braces matter because the lights are later compared byte by byte: a member not assigned
// here must still hold a known value.
interop::PointLight testLight(interop::float3 position, float radius) {
    interop::PointLight light{};
    light.position = position;
    light.direction = {0.0f, -1.0f, 0.0f};
    light.diffuseColor = {1.0f, 0.5f, 0.25f};
    light.attenuationRadius = radius;
    light.pointRadius = 5.0f;
    light.spotFalloffCosine = 1.0f;
    light.spotMaxCosine = 1.0f;
    light.specularColor = {0.5f, 0.5f, 0.5f};
    light.shadowOffset = 5.0f;
    light.attenuationExponent = 1.0f;
    light.flickerIntensity = 0.0f;
    light.groupBits = 0xFFFFFFFFu;
    return light;
}

// Covers the two list cases at once: a preset with no lights and one whose lights are inserted
// against name order. The same text is then read back and compared with the lights that were put
// in.
TEST(PresetText, LightLibraryWithAnEmptyPresetAndLightsOutOfNameOrder) {
    PresetLightsLibrary library;
    // Creates the preset and switches it off in one step. Being disabled does not keep a preset
    // out of the file.
    library.presetMap["empty"].enabled = false;
    PresetLights& lamps = library.presetMap["lamps"];
    // Inserted "b" first: the file lists lights by name.
    lamps.lights["b"] = {testLight({-4.0f, 0.0f, 0.5f}, 100.0f), false};
    lamps.lights["a"] = {testLight({1.0f, 2.0f, 3.0f}, 0.1f), true};
    EXPECT_EQ(textOf(library), lightsText);

    // The preset without lights survives the round trip.
    const PresetLightsLibrary read = libraryOf<PresetLights>(lightsText);
    ASSERT_EQ(read.presetMap.size(), 2u);
    EXPECT_FALSE(read.presetMap.at("empty").enabled);
    EXPECT_TRUE(read.presetMap.at("empty").lights.empty());
    const PresetLights& readLamps = read.presetMap.at("lamps");
    ASSERT_EQ(readLamps.lights.size(), 2u);
    // The count was checked first, so looking up each written light by name also shows that no
    // other light was read. A missing name makes at() throw, which fails the test.
    for (const auto& [name, light] : lamps.lights) {
        const PresetLights::Light& back = readLamps.lights.at(name);
        EXPECT_EQ(back.enabled, light.enabled) << name;
        EXPECT_TRUE(sameBytes(&back.description, &light.description, sizeof(interop::PointLight))) << name;
    }
}

const char* const materialText = R"({
    "presets": [
        {
            "description": {
                "depthDecalBias": 0.019999999552965164,
                "depthOrderBias": 0.0,
                "diffuseColorMix": [
                    0.0,
                    0.0,
                    0.0,
                    1.0
                ],
                "enabledAttributes": 262658,
                "ignoreNormalFactor": 0.0,
                "lightGroupMaskBits": 3,
                "reflectionFactor": 0.0,
                "reflectionFresnelFactor": 0.0,
                "refractionFactor": 0.0,
                "roughnessFactor": 0.0,
                "rspLightDiffuseMix": 0.0,
                "selfLight": [
                    0.0,
                    0.0,
                    0.0
                ],
                "shadowAlphaMultiplier": 1.0,
                "shadowCatcherFactor": 0.0,
                "shadowRayBias": 0.0,
                "solidAlphaMultiplier": 0.75,
                "specularColor": [
                    1.0,
                    1.0,
                    1.0
                ],
                "specularExponent": 1.0,
                "uvDetailScale": 0.10000000149011612
            },
            "enabled": true,
            "interpolationEnabled": false,
            "lightEnvAlphaAttenuation": 0.5,
            "lightEnvColorTint": 0.0,
            "lightPresetName": "lamps",
            "lightPrimAlphaAttenuation": 0.0,
            "lightPrimColorTint": 1.0,
            "lightScale": 2.0,
            "name": "métal"
        }
    ]
}
)";

// Sets the values that the expected text shows as non-zero; what is not assigned here must come
// from the defaults of PresetMaterial. Changing a value here without the text above, or the other
// way round, breaks the exact comparison.
PresetMaterial testMaterial() {
    PresetMaterial material;
    interop::ExtraParams& d = material.description;
    d.uvDetailScale = 0.1f;
    d.specularColor = {1.0f, 1.0f, 1.0f};
    d.specularExponent = 1.0f;
    d.solidAlphaMultiplier = 0.75f;
    d.shadowAlphaMultiplier = 1.0f;
    d.depthDecalBias = 0.02f;
    d.lightGroupMaskBits = 3;
    d.diffuseColorMix = {0.0f, 0.0f, 0.0f, 1.0f};
    enabledAttributes(d) = (1u << 18) | (1u << 9) | (1u << 1);
    material.lightPresetName = "lamps";
    material.lightPrimColorTint = 1.0f;
    material.lightEnvAlphaAttenuation = 0.5f;
    material.lightScale = 2.0f;
    material.interpolationEnabled = false;
    return material;
}

// Writes and rereads a material whose name is not ASCII, and shows what happens to a member that
// the file has no key for.
TEST(PresetText, MaterialLibraryWithAUtf8Name) {
    PresetMaterialLibrary library;
    PresetMaterial material = testMaterial();
    // The word without a key is not written and reads back as 0.
    material.description.reserved0 = 77;
    library.presetMap["métal"] = material;
    EXPECT_EQ(textOf(library), materialText);

    const PresetMaterialLibrary read = libraryOf<PresetMaterial>(materialText);
    ASSERT_EQ(read.presetMap.count("métal"), 1u);
    const PresetMaterial& back = read.presetMap.at("métal");
    // The local copy still holds 77, and the byte comparison covers the entire struct. It has to
    // be brought to the value the reader leaves behind, or the comparison would fail on this word
    // alone.
    material.description.reserved0 = 0;
    EXPECT_TRUE(sameBytes(&back.description, &material.description, sizeof(interop::ExtraParams)));
    EXPECT_EQ(back.lightPresetName, "lamps");
    EXPECT_EQ(back.lightPrimColorTint, 1.0f);
    EXPECT_EQ(back.lightEnvAlphaAttenuation, 0.5f);
    EXPECT_EQ(back.lightScale, 2.0f);
    EXPECT_FALSE(back.interpolationEnabled);
}

// The integers are written in decimal and in full width: 0x200404 becomes 2098180, 0x30 becomes 48
// and an all-ones 64-bit word becomes 18446744073709551615, a value a double could not hold
// exactly. All eight hash slots appear, the zero ones included, so a slot's position identifies
// it.
const char* const drawCallText = R"({
    "presets": [
        {
            "enabled": true,
            "key": {
                "combineH": 5,
                "combineL": 7,
                "geometryMode": 2098180,
                "otherModeH": 16,
                "otherModeL": 4294967295,
                "tmemHashes": [
                    18446744073709551615,
                    0,
                    12345,
                    0,
                    0,
                    0,
                    0,
                    0
                ]
            },
            "mask": {
                "attribute": 18446744073709551615,
                "geometryMode": 4294967295,
                "otherModeH": 0,
                "otherModeL": 48
            },
            "materialPresetName": "métal",
            "name": "grass"
        }
    ]
}
)";

// Uses the extreme values of the 64-bit and 32-bit fields so that a detour through a signed or
// floating-point type would show, both in the text and after reading it back.
TEST(PresetText, DrawCallLibrary) {
    PresetDrawCallLibrary library;
    PresetDrawCall& preset = library.presetMap["grass"];
    preset.key.tmemHashes[0] = ~0ull;
    preset.key.tmemHashes[2] = 12345;
    preset.key.combineL = 7;
    preset.key.combineH = 5;
    preset.key.otherModeL = 0xFFFFFFFFu;
    preset.key.otherModeH = 16;
    preset.key.geometryMode = 0x200404;
    // Starts from the full mask and then narrows two words, so the text contains untouched, partly
    // set and zero mask words side by side.
    preset.mask = DrawCallMask::defaultAll();
    preset.mask.otherModeL = 0x30;
    preset.mask.otherModeH = 0;
    preset.materialPresetName = "métal";
    EXPECT_EQ(textOf<PresetDrawCall>(library), drawCallText);

    const PresetLibrary<PresetDrawCall> read = libraryOf<PresetDrawCall>(drawCallText);
    const PresetDrawCall& back = read.presetMap.at("grass");
    // Equality and hash are both checked: a key read from a file has to be interchangeable with
    // one built in memory, in comparisons as well as in hashed lookups.
    EXPECT_TRUE(back.key == preset.key);
    EXPECT_EQ(back.key.hash(), preset.key.hash());
    EXPECT_EQ(back.mask.otherModeL, preset.mask.otherModeL);
    EXPECT_EQ(back.mask.otherModeH, preset.mask.otherModeH);
    EXPECT_EQ(back.mask.geometryMode, preset.mask.geometryMode);
    EXPECT_EQ(back.mask.attribute, preset.mask.attribute);
    EXPECT_EQ(back.materialPresetName, "métal");
}

// An empty library is written as a JSON null and not as an object with an empty "presets" array,
// and the reader takes that null as a valid library.
TEST(PresetText, EmptyLibraryIsNullAndReadsBackEmpty) {
    PresetMaterialLibrary empty;
    EXPECT_EQ(textOf(empty), "null\n");
    PresetMaterialLibrary library;
    // The entry is there to show that a read replaces the contents: if the reader merged, or
    // skipped a null document, it would still be present afterwards.
    library.presetMap["kept"];
    std::string error;
    // What the program writes, it reads: an empty library.
    ASSERT_TRUE(readPresetLibraryText(library, "null\n", error)) << error;
    EXPECT_TRUE(library.presetMap.empty());
}

// The appended words are not valid JSON, so this passes only if the reader stops at the end of the
// first complete value.
TEST(PresetText, TextAfterTheValueIsIgnored) {
    const std::string text = std::string(materialText) + "trailing {not json";
    const PresetMaterialLibrary read = libraryOf<PresetMaterial>(text);
    EXPECT_EQ(read.presetMap.size(), 1u);
}

// Infinity and NaN have no JSON form, and the JSON library would dump them as null, losing the
// value silently. The writer has to refuse instead, and it must leave the caller's string as it
// was.
TEST(PresetText, ValuesAFileCannotCarryAreRefused) {
    PresetMaterialLibrary nonFinite;
    nonFinite.presetMap["m"].lightScale = std::numeric_limits<float>::infinity();
    PresetMaterialLibrary nan;
    // This value sits inside a vector of the nested description, while the infinity above is a
    // direct member, so the check has to reach both depths.
    nan.presetMap["m"].description.selfLight.y = std::numeric_limits<float>::quiet_NaN();
    // A name cut in the middle of a two-byte character.
    PresetMaterialLibrary badName;
    // The explicit length 2 keeps exactly the letter and the lead byte 0xC3, which demands a
    // continuation byte that never comes.
    badName.presetMap[std::string("m\xC3", 2)];
    for (const PresetMaterialLibrary* library : {&nonFinite, &nan, &badName}) {
        std::string text = "untouched";
        EXPECT_FALSE(writePresetLibraryText(*library, text));
        EXPECT_EQ(text, "untouched");
    }
}

// The draw-call library's text is written without building the JSON value:
// it must read exactly like the JSON library's own dump of that value.
TEST(PresetText, DrawCallTextMatchesTheJsonLibrarysDump) {
    // Covers the escapes and the range limits: quotes and backslashes, control characters with and
    // without a short escape, 0x7F, multi-byte text, the code points U+FFFF and U+10FFFF, and the
    // empty string. The third string needs its length of 13 because the embedded NUL would
    // otherwise end it.
    const std::string valid[] = {
        "plain", "quote \" backslash \\ slash /", std::string("nul \0 and \x01\x1f\x7f", 13),
        "\b\f\n\r\t", "é ü 中 😀", "\xEF\xBF\xBF \xF4\x8F\xBF\xBF", "",
    };
    PresetDrawCallLibrary library;
    // One counter feeds all the fields. Each preset advances it by nine, eight hash slots and one
    // combine word, so its parity flips from preset to preset: it starts at 1, 10, 19 and so on,
    // and "enabled" alternates between false and true.
    std::uint64_t n = 1;
    for (const std::string& text : valid) {
        PresetDrawCall& preset = library.presetMap["name " + text];
        preset.materialPresetName = text;
        preset.enabled = n % 2 == 0;
        // The product wraps modulo 2^64, which is well defined for unsigned values, and gives
        // numbers that use the upper half of the word as well.
        for (std::uint64_t& slot : preset.key.tmemHashes) slot = n++ * 0x9E3779B97F4A7C15ull;
        preset.key.combineL = std::uint32_t(n++);
        preset.key.otherModeH = 0xFFFFFFFFu;
        preset.mask.attribute = ~0ull - n;
    }
    // Builds the reference the slow way. The dump arguments are the file rules: four spaces of
    // indentation, no ASCII escaping so that é stays as it is, and the strict handler, which
    // throws on bad UTF-8. The final newline is not part of a dump and is added by hand.
    preset_test::json root;
    library.writeJson(root);
    EXPECT_EQ(textOf<PresetDrawCall>(library), root.dump(4, ' ', false, preset_test::json::error_handler_t::strict) + "\n");

    // Byte sequences that are not UTF-8: overlong forms (C0 80, C1 BF, E0 80 80, F0 80 80 80), the
    // surrogate U+D800 (ED A0 80), U+110000 just past the last code point (F4 90 80 80), the bytes
    // F5 and FF that cannot start a character, a lone continuation byte, and characters cut short
    // (C3, E2 82).
    const std::string invalid[] = {
        "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\x80", "\xC3", "\xE2\x82", "\xFF",
    };
    for (const std::string& text : invalid) {
        // The text goes once into the preset's name and once into its material name, since both
        // strings end up in the file and each has to be checked.
        for (bool inName : {true, false}) {
            PresetDrawCallLibrary bad;
            bad.presetMap[inName ? text : "ok"].materialPresetName = inName ? "ok" : text;
            std::string written = "untouched";
            // On failure the bytes are shown as an array of numbers, because the text itself is
            // not printable UTF-8.
            EXPECT_FALSE(writePresetLibraryText(bad, written)) << preset_test::json(std::vector<std::uint8_t>(text.begin(), text.end()));
            EXPECT_EQ(written, "untouched");
            preset_test::json badRoot;
            bad.writeJson(badRoot);
            // Confirms that the reference refuses the same input, so the two ways of writing agree
            // on what is invalid and not only on valid text.
            EXPECT_ANY_THROW(badRoot.dump(4, ' ', false, preset_test::json::error_handler_t::strict));
        }
    }
}

}  // namespace
