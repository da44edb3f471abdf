/*
 * Converts light presets to and from JSON, one light's description through the interop functions
 * and the whole preset through the PresetLights methods. Both methods let PresetBase go first and
 * stop when it returns false. Reading then turns each usable element of "lights" into an entry
 * keyed by its name, while writing builds one element per entry. Absent description fields take
 * defaults, but a value of the wrong type ends the read with an exception from the JSON library
 * rather than with false.
 */
#include "prism/prism_preset_light.hpp"

#include "prism/prism_hlsl_json.hpp"
#include "prism_preset_json.hpp"

namespace interop {

using Prism::presetjson::findMember;
using Prism::presetjson::floatMember;
using Prism::presetjson::floatValue;
using Prism::presetjson::json;

namespace {

// The fallback covers only an absent key. A member that is present, even a null one, goes to the
// vector reader.
float3 float3Member(const json& object, const char* key, float3 fallback) {
    const json* member = findMember(object, key);
    if (member == nullptr) return fallback;
    // Read through the in-house vector, the form the writer produces.
    hlslpp::float3 value;
    hlslpp::from_json(*member, value);
    return {value.x, value.y, value.z};
}

}  // namespace

// Each field falls back on its own, so an empty object is a valid description: it gives an
// attenuation radius of 500, a point radius of 5 and group bits of 1.
void from_json(const json& j, PointLight& light) {
    light.position = float3Member(j, "position", {0.0f, 0.0f, 0.0f});
    light.direction = float3Member(j, "direction", {0.0f, -10.0f, 0.0f});
    light.attenuationRadius = floatMember(j, "attenuationRadius", 500.0f);
    light.pointRadius = floatMember(j, "pointRadius", 5.0f);
    light.spotFalloffCosine = floatMember(j, "spotFalloffCosine", 1.0f);
    light.spotMaxCosine = floatMember(j, "spotMaxCosine", 1.0f);
    light.diffuseColor = float3Member(j, "diffuseColor", {1.0f, 1.0f, 1.0f});
    light.specularColor = float3Member(j, "specularColor", {0.5f, 0.5f, 0.5f});
    light.shadowOffset = floatMember(j, "shadowOffset", 5.0f);
    light.attenuationExponent = floatMember(j, "attenuationExponent", 1.0f);
    light.flickerIntensity = floatMember(j, "flickerIntensity", 0.0f);
    // The 64-bit result is cut to its low 32 bits, so 4294967297 becomes 1 and -1 sets all 32
    // bits.
    light.groupBits = std::uint32_t(Prism::presetjson::unsignedMember(j, "groupBits", 1));
}

// Starts from an empty object, so nothing j held before survives.
void to_json(json& j, const PointLight& light) {
    j = json::object();
    j["position"] = light.position;
    j["direction"] = light.direction;
    j["diffuseColor"] = light.diffuseColor;
    j["attenuationRadius"] = floatValue(light.attenuationRadius);
    j["pointRadius"] = floatValue(light.pointRadius);
    j["spotFalloffCosine"] = floatValue(light.spotFalloffCosine);
    j["spotMaxCosine"] = floatValue(light.spotMaxCosine);
    j["specularColor"] = light.specularColor;
    j["shadowOffset"] = floatValue(light.shadowOffset);
    j["attenuationExponent"] = floatValue(light.attenuationExponent);
    j["flickerIntensity"] = floatValue(light.flickerIntensity);
    j["groupBits"] = light.groupBits;
}

}  // namespace interop

namespace Prism {

using presetjson::json;

// Lights already in the map are not cleared here. If an element throws, the ones read before it
// stay in the map.
bool PresetLights::readJson(const json& jroot) {
    if (!PresetBase::readJson(jroot)) return false;
    const auto list = jroot.find("lights");
    // A preset without lights is written without "lights": it reads back as
    // a preset without lights.
    if (list == jroot.end() || list->is_null()) return true;
    auto readLight = [this](const json& element) {
        if (!element.is_object()) {
            // On a value that is not an object, find() just returns end(), which would pass for a
            // missing name and skip the element silently. Throwing here makes it an error instead.
            throw json::type_error::create(
                305, std::string("cannot use operator[] with a string argument with ") + element.type_name(),
                &element);
        }
        const auto nameIt = element.find("name");
        // An element with no name, or with an empty one, is skipped without an error. A name that
        // is not a string makes get() throw.
        if (nameIt == element.end()) return;
        std::string name = nameIt->get<std::string>();
        if (name.empty()) return;
        Light light;
        const auto description = element.find("description");
        // A missing description is read as an empty object, which gives the light all of
        // from_json's defaults.
        interop::from_json(description == element.end() ? json::object() : *description, light.description);
        light.enabled = element.value("enabled", false);
        // The last of several elements with the same name wins.
        lights.insert_or_assign(std::move(name), light);
    };
    // Iterating an object visits its values, so {"x": {"name": "a"}} yields a light named "a" and
    // the key "x" is ignored.
    if (list->is_array() || list->is_object()) {
        for (const json& element : *list) readLight(element);
    } else {
        // Only a lone string, number or other scalar gets here, and readLight rejects it by
        // throwing.
        readLight(*list);
    }
    return true;
}

bool PresetLights::writeJson(json& jroot) const {
    if (!PresetBase::writeJson(jroot)) return false;
    for (const auto& [name, light] : lights) {
        json value;
        value["name"] = name;
        value["description"] = light.description;
        value["enabled"] = light.enabled;
        // The first push_back turns the null member that operator[] creates into an array. With no
        // lights the loop never runs, so the key is not created.
        jroot["lights"].push_back(std::move(value));
    }
    return true;
}

}  // namespace Prism
