/*
 * Converts material presets to and from JSON and lays a preset's enabled parameters over another
 * parameter set. The interop functions handle the ExtraParams block stored under "description",
 * and the PresetMaterial methods add the light settings kept beside it. The attribute mask travels
 * inside that block: from_json restores it, and applyParams later consults it to decide which
 * values count. A value that is stored but not enabled therefore survives saving and loading
 * without having any effect on a draw.
 */
#include "prism/prism_preset_material.hpp"

#include "prism/prism_hlsl_json.hpp"
#include "prism_preset_json.hpp"

namespace interop {

using Prism::presetjson::findMember;
using Prism::presetjson::floatMember;
using Prism::presetjson::floatValue;
using Prism::presetjson::json;

namespace {

// The unqualified from_json is picked by the type V, so this one helper serves both float3 and
// float4. The fallback is returned only when the key is absent.
template <typename V>
V vectorMember(const json& object, const char* key, V fallback) {
    const json* member = findMember(object, key);
    if (member == nullptr) return fallback;
    V value = fallback;
    from_json(*member, value);
    return value;
}

}  // namespace

// An empty object gives a mask of 0, and a preset read from it changes nothing in applyParams. The
// specular color, the specular exponent and the two alpha multipliers default to 1, the other
// values to 0.
void from_json(const json& j, ExtraParams& p) {
    p.ignoreNormalFactor = floatMember(j, "ignoreNormalFactor", 0.0f);
    p.uvDetailScale = floatMember(j, "uvDetailScale", 0.0f);
    p.reflectionFactor = floatMember(j, "reflectionFactor", 0.0f);
    p.reflectionFresnelFactor = floatMember(j, "reflectionFresnelFactor", 0.0f);
    p.roughnessFactor = floatMember(j, "roughnessFactor", 0.0f);
    p.refractionFactor = floatMember(j, "refractionFactor", 0.0f);
    p.shadowCatcherFactor = floatMember(j, "shadowCatcherFactor", 0.0f);
    p.specularColor = vectorMember(j, "specularColor", float3{1.0f, 1.0f, 1.0f});
    p.specularExponent = floatMember(j, "specularExponent", 1.0f);
    p.solidAlphaMultiplier = floatMember(j, "solidAlphaMultiplier", 1.0f);
    p.shadowAlphaMultiplier = floatMember(j, "shadowAlphaMultiplier", 1.0f);
    p.depthOrderBias = floatMember(j, "depthOrderBias", 0.0f);
    p.depthDecalBias = floatMember(j, "depthDecalBias", 0.0f);
    p.shadowRayBias = floatMember(j, "shadowRayBias", 0.0f);
    p.selfLight = vectorMember(j, "selfLight", float3{0.0f, 0.0f, 0.0f});
    p.lightGroupMaskBits = std::uint32_t(Prism::presetjson::unsignedMember(j, "lightGroupMaskBits", 0));
    p.diffuseColorMix = vectorMember(j, "diffuseColorMix", float4{0.0f, 0.0f, 0.0f, 0.0f});
    p.rspLightDiffuseMix = floatMember(j, "rspLightDiffuseMix", 0.0f);
    // enabledAttributes gives access to the mask inside p and is assigned through. The number is
    // read as signed and then cut to 32 bits, so -1 and 4294967295 both set every bit.
    Prism::enabledAttributes(p) = std::uint32_t(Prism::presetjson::signedMember(j, "enabledAttributes", 0));
}

// Values are written whether or not their attribute is enabled, so switching a bit off does not
// lose the number behind it.
void to_json(json& j, const ExtraParams& p) {
    j = json::object();
    j["ignoreNormalFactor"] = floatValue(p.ignoreNormalFactor);
    j["uvDetailScale"] = floatValue(p.uvDetailScale);
    j["reflectionFactor"] = floatValue(p.reflectionFactor);
    j["reflectionFresnelFactor"] = floatValue(p.reflectionFresnelFactor);
    j["roughnessFactor"] = floatValue(p.roughnessFactor);
    j["refractionFactor"] = floatValue(p.refractionFactor);
    j["shadowCatcherFactor"] = floatValue(p.shadowCatcherFactor);
    j["specularColor"] = p.specularColor;
    j["specularExponent"] = floatValue(p.specularExponent);
    j["solidAlphaMultiplier"] = floatValue(p.solidAlphaMultiplier);
    j["shadowAlphaMultiplier"] = floatValue(p.shadowAlphaMultiplier);
    j["depthOrderBias"] = floatValue(p.depthOrderBias);
    j["depthDecalBias"] = floatValue(p.depthDecalBias);
    j["shadowRayBias"] = floatValue(p.shadowRayBias);
    j["selfLight"] = p.selfLight;
    j["lightGroupMaskBits"] = p.lightGroupMaskBits;
    j["diffuseColorMix"] = p.diffuseColorMix;
    j["rspLightDiffuseMix"] = floatValue(p.rspLightDiffuseMix);
    // The mask goes out through the same accessor that from_json assigns. Without it the values
    // would read back with no attribute enabled.
    j["enabledAttributes"] = Prism::enabledAttributes(p);
}

}  // namespace interop

namespace Prism {

using presetjson::floatMember;
using presetjson::floatValue;
using presetjson::json;

// Returns false when the base refuses the data or "description" is missing. A member of the wrong
// type throws instead.
bool PresetMaterial::readJson(const json& jroot) {
    if (!PresetBase::readJson(jroot)) return false;
    const auto descriptionIt = jroot.find("description");
    // Unlike a light, a material has no default description: without the key the read fails, after
    // PresetBase has already taken its part.
    if (descriptionIt == jroot.end()) return false;
    // The block is read into a local first, so an exception inside it leaves the current
    // description whole. The fields after it are assigned one by one, and an exception there
    // leaves the earlier ones changed.
    interop::ExtraParams params{};
    interop::from_json(*descriptionIt, params);
    description = params;
    lightPresetName = jroot.value("lightPresetName", std::string());
    lightPrimColorTint = floatMember(jroot, "lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = floatMember(jroot, "lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = floatMember(jroot, "lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = floatMember(jroot, "lightEnvAlphaAttenuation", 0.0f);
    // The scale defaults to 1, while the tints and attenuations above default to 0.
    lightScale = floatMember(jroot, "lightScale", 1.0f);
    interpolationEnabled = jroot.value("interpolationEnabled", true);
    return true;
}

// Adds the material's keys to the object PresetBase has written to. If the base fails, none of
// them is added.
bool PresetMaterial::writeJson(json& jroot) const {
    if (!PresetBase::writeJson(jroot)) return false;
    jroot["description"] = description;
    jroot["lightPresetName"] = lightPresetName;
    jroot["lightPrimColorTint"] = floatValue(lightPrimColorTint);
    jroot["lightPrimAlphaAttenuation"] = floatValue(lightPrimAlphaAttenuation);
    jroot["lightEnvColorTint"] = floatValue(lightEnvColorTint);
    jroot["lightEnvAlphaAttenuation"] = floatValue(lightEnvAlphaAttenuation);
    jroot["lightScale"] = floatValue(lightScale);
    jroot["interpolationEnabled"] = interpolationEnabled;
    return true;
}

// Copies into p just the fields whose bit is set in this preset's mask and leaves the others as
// the caller had them. With only the roughnessFactor bit set, p gets a new roughness and nothing
// else. Applying several presets in turn layers them, the last one winning for each field. The
// mask of p itself is not updated, and the light name, tints and scale are not applied here. A new
// parameter needs a line here as well as in from_json and to_json.
void PresetMaterial::applyParams(interop::ExtraParams& p) const {
    const std::uint32_t bits = enabledAttributes(description);
    const interop::ExtraParams& d = description;
    namespace A = MaterialAttribute;
    if (bits & A::ignoreNormalFactor) p.ignoreNormalFactor = d.ignoreNormalFactor;
    if (bits & A::uvDetailScale) p.uvDetailScale = d.uvDetailScale;
    if (bits & A::reflectionFactor) p.reflectionFactor = d.reflectionFactor;
    if (bits & A::reflectionFresnelFactor) p.reflectionFresnelFactor = d.reflectionFresnelFactor;
    if (bits & A::roughnessFactor) p.roughnessFactor = d.roughnessFactor;
    if (bits & A::refractionFactor) p.refractionFactor = d.refractionFactor;
    if (bits & A::shadowCatcherFactor) p.shadowCatcherFactor = d.shadowCatcherFactor;
    if (bits & A::specularColor) p.specularColor = d.specularColor;
    if (bits & A::specularExponent) p.specularExponent = d.specularExponent;
    if (bits & A::solidAlphaMultiplier) p.solidAlphaMultiplier = d.solidAlphaMultiplier;
    if (bits & A::shadowAlphaMultiplier) p.shadowAlphaMultiplier = d.shadowAlphaMultiplier;
    if (bits & A::depthOrderBias) p.depthOrderBias = d.depthOrderBias;
    if (bits & A::shadowRayBias) p.shadowRayBias = d.shadowRayBias;
    if (bits & A::selfLight) p.selfLight = d.selfLight;
    // The group mask is replaced as a whole, not combined with the bits p already had.
    if (bits & A::lightGroupMaskBits) p.lightGroupMaskBits = d.lightGroupMaskBits;
    if (bits & A::diffuseColorMix) p.diffuseColorMix = d.diffuseColorMix;
    if (bits & A::rspLightDiffuseMix) p.rspLightDiffuseMix = d.rspLightDiffuseMix;
    if (bits & A::depthDecalBias) p.depthDecalBias = d.depthDecalBias;
}

}  // namespace Prism
