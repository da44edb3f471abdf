/*
 * Converts scene presets to and from JSON as a flat set of keys in the preset's own object. Both
 * methods run PresetBase first and go no further when it returns false. The two key lists must
 * stay matched, since a key that is only written would be ignored on reading.
 */
#include "prism/prism_preset_scene.hpp"

#include "prism/prism_hlsl_json.hpp"
#include "prism_preset_json.hpp"

namespace Prism {

using presetjson::floatValue;
using presetjson::json;

// Missing keys take the defaults given here, but a key with an unsuitable value, such as a string
// for a number, throws. The fields above that key then already hold new values and those below it
// still hold the old ones.
bool PresetScene::readJson(const json& jroot) {
    if (!PresetBase::readJson(jroot)) return false;
    // Each field is assigned as soon as its key is read.
    estimateAmbientLight = jroot.value("estimateAmbientLight", true);
    // This is the only float here whose default is not zero.
    ambientLightIntensity = jroot.value("ambientLightIntensity", 0.03f);
    ambientBaseColor = jroot.value("ambientBaseColor", hlslpp::float3{});
    ambientNoGIColor = jroot.value("ambientNoGIColor", hlslpp::float3{});
    eyeLightDiffuseColor = jroot.value("eyeLightDiffuseColor", hlslpp::float3{});
    eyeLightSpecularColor = jroot.value("eyeLightSpecularColor", hlslpp::float3{});
    giDiffuseStrength = jroot.value("giDiffuseStrength", 0.0f);
    giBackgroundStrength = jroot.value("giBackgroundStrength", 0.0f);
    tonemapExposure = jroot.value("tonemapExposure", 0.0f);
    tonemapWhite = jroot.value("tonemapWhite", 0.0f);
    tonemapBlack = jroot.value("tonemapBlack", 0.0f);
    minLuminance = jroot.value("minLuminance", 0.0f);
    luminanceRange = jroot.value("luminanceRange", 0.0f);
    lumaUpdateTime = jroot.value("lumaUpdateTime", 0.0f);
    return true;
}

bool PresetScene::writeJson(json& jroot) const {
    const bool result = PresetBase::writeJson(jroot);
    if (!result) return false;
    jroot["estimateAmbientLight"] = estimateAmbientLight;
    // Widening a float to double is exact, so the number narrows back to the same float when it is
    // read.
    jroot["ambientLightIntensity"] = floatValue(ambientLightIntensity);
    jroot["ambientBaseColor"] = ambientBaseColor;
    jroot["ambientNoGIColor"] = ambientNoGIColor;
    jroot["eyeLightDiffuseColor"] = eyeLightDiffuseColor;
    jroot["eyeLightSpecularColor"] = eyeLightSpecularColor;
    jroot["giDiffuseStrength"] = floatValue(giDiffuseStrength);
    jroot["giBackgroundStrength"] = floatValue(giBackgroundStrength);
    jroot["tonemapExposure"] = floatValue(tonemapExposure);
    jroot["tonemapWhite"] = floatValue(tonemapWhite);
    jroot["tonemapBlack"] = floatValue(tonemapBlack);
    jroot["minLuminance"] = floatValue(minLuminance);
    jroot["luminanceRange"] = floatValue(luminanceRange);
    jroot["lumaUpdateTime"] = floatValue(lumaUpdateTime);
    return result;
}

}  // namespace Prism
