/*
 * Edits material and scene presets in place, each through a list of selectable rows and a panel
 * for the selected preset. The material panel is driven by a table that ties an enable bit to a
 * field and its control, so most attributes need no code of their own. Both panels find their
 * preset by name on each call and draw nothing when it is gone. Material edits are reported to the
 * caller, through libraryChanged for the list and the return value for the panel, while the scene
 * editor discards such results.
 */
#include "prism/prism_preset_material_inspector.hpp"

#include <imgui.h>

#include <cstdint>
#include <limits>

#include "prism_preset_inspector_impl.hpp"

namespace Prism {

// Both kinds are instantiated here, since this source holds both editors.
template class PresetLibraryInspector<PresetMaterial, PresetMaterialLibrary>;
template class PresetLibraryInspector<PresetScene, PresetSceneLibrary>;

namespace {

constexpr float largestFloat = std::numeric_limits<float>::max();

// The value control of one material attribute row.
struct AttributeRow {
    enum class Kind { Float, Float3, Float4, Integer };
    const char* label;
    // Position of the row's enable flag in the attribute mask; it must stay below 32 for the shift
    // in inspectSelection.
    unsigned bit;
    Kind kind;
    // Of these three pointers only the one matching the kind is set, and valueControl dereferences
    // it without a check. Integer rows leave all of them null.
    float interop::ExtraParams::*scalar;
    interop::float3 interop::ExtraParams::*vector3;
    interop::float4 interop::ExtraParams::*vector4;
    float speed;
    float minimum;
    float maximum;
};

using Kind = AttributeRow::Kind;
using P = interop::ExtraParams;

constexpr AttributeRow floatRow(const char* label, unsigned bit, float P::*field, float speed, float minimum,
                                float maximum) {
    return {label, bit, Kind::Float, field, nullptr, nullptr, speed, minimum, maximum};
}

constexpr AttributeRow float3Row(const char* label, unsigned bit, interop::float3 P::*field, float speed,
                                 float minimum, float maximum) {
    return {label, bit, Kind::Float3, nullptr, field, nullptr, speed, minimum, maximum};
}

// The order here is the order on screen and is independent of the bits, so bit 18 can stand before
// bit 13. Two rows with the same bit would switch each other's flag. Bits without a row, such as
// 12 and 17, are left untouched by the panel.
const AttributeRow attributeRows[] = {
    floatRow("Ignore normal factor", 0, &P::ignoreNormalFactor, 1.0f, 0.0f, 1.0f),
    floatRow("UV detail scale", 1, &P::uvDetailScale, 0.01f, -50.0f, 50.0f),
    floatRow("Reflection factor", 2, &P::reflectionFactor, 0.01f, 0.0f, 1.0f),
    floatRow("Reflection fresnel factor", 3, &P::reflectionFresnelFactor, 0.01f, 0.0f, 1.0f),
    floatRow("Roughness factor", 4, &P::roughnessFactor, 0.001f, 0.0f, 1.0f),
    floatRow("Refraction factor", 5, &P::refractionFactor, 0.01f, 0.0f, 2.0f),
    floatRow("Shadow catcher factor", 6, &P::shadowCatcherFactor, 0.01f, 0.0f, 1.0f),
    float3Row("Specular color", 7, &P::specularColor, 0.01f, 0.0f, 100.0f),
    floatRow("Specular exponent", 8, &P::specularExponent, 0.1f, 0.0f, 1000.0f),
    floatRow("Solid alpha multiplier", 9, &P::solidAlphaMultiplier, 0.01f, 0.0f, 10.0f),
    floatRow("Shadow alpha multiplier", 10, &P::shadowAlphaMultiplier, 0.01f, 0.0f, 10.0f),
    floatRow("Depth order bias", 11, &P::depthOrderBias, 0.01f, -10000.0f, 10000.0f),
    floatRow("Depth decal bias", 18, &P::depthDecalBias, 0.01f, 0.0f, 1000.0f),
    floatRow("Shadow ray bias", 13, &P::shadowRayBias, 1.0f, 0.0f, 1000.0f),
    float3Row("Self light", 14, &P::selfLight, 0.01f, 0.0f, 10.0f),
    {"Diffuse color mix", 16, Kind::Float4, nullptr, nullptr, &P::diffuseColorMix, 0.01f, 0.0f, 1.0f},
    {"Light group mask bits", 15, Kind::Integer, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0.0f},
};

bool valueControl(const AttributeRow& row, interop::ExtraParams& params) {
    switch (row.kind) {
        case Kind::Float:
            return ImGui::DragFloat("##value", &(params.*row.scalar), row.speed, row.minimum, row.maximum, "%.3f");
        case Kind::Float3:
            // Passing the address of x makes Dear ImGui edit three floats in a row, so the
            // components must lie next to each other in memory.
            return ImGui::DragFloat3("##value", &(params.*row.vector3).x, row.speed, row.minimum, row.maximum, "%.3f");
        case Kind::Float4:
            return ImGui::DragFloat4("##value", &(params.*row.vector4).x, row.speed, row.minimum, row.maximum, "%.3f");
        case Kind::Integer: {
            const std::uint32_t step = 1;
            const std::uint32_t fastStep = 100;
            // The field is fixed because the row has no integer pointer; another Integer row would
            // edit this same field.
            return ImGui::InputScalar("##value", ImGuiDataType_U32, &params.lightGroupMaskBits, &step, &fastStep);
        }
    }
    return false;
}

// A text label and a float control on the same line.
bool labelledFloat(const char* label, const char* id, float& value, float speed, float minimum, float maximum) {
    // The label is drawn as text of its own; the ID passed by callers starts with "##", so the
    // control shows no second label.
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    return ImGui::DragFloat(id, &value, speed, minimum, maximum, "%.3f");
}

bool color3(const char* label, hlslpp::float3& value, float minimum, float maximum) {
    // Dear ImGui needs plain floats to write to. The vector is rebuilt only after an edit, so
    // drawing alone never alters it.
    float v[3] = {value.x, value.y, value.z};
    if (!ImGui::DragFloat3(label, v, 0.01f, minimum, maximum, "%.3f")) {
        return false;
    }
    value = hlslpp::float3(v[0], v[1], v[2]);
    return true;
}

}  // namespace

void PresetMaterialLibraryInspector::inspectLibrary(PresetMaterialLibrary& library, SDL_Window* window) {
    // Plain assignment starts the flag afresh on each call, and the later |= adds the result of
    // the buttons and the prompt. NoPresetRowBody lets rows out of view be skipped.
    libraryChanged = inspectPresetList(
        library, "##materialPresets", [this](const std::string& name, PresetMaterial&) { return selectableRowTitle(name); },
        NoPresetRowBody{});
    libraryChanged |= inspectBottom(library, window, PresetMaterial{});
}

// True when a control was changed in this call; false as well when nothing is selected or the
// selected name is not in the library. The lights library is only read, to offer its names.
bool PresetMaterialLibraryInspector::inspectSelection(PresetMaterialLibrary& library, const PresetLightsLibrary& lights) {
    if (selectedPresetName.empty()) {
        return false;
    }
    auto found = library.presetMap.find(selectedPresetName);
    if (found == library.presetMap.end()) {
        return false;
    }
    PresetMaterial& preset = found->second;
    interop::ExtraParams& params = preset.description;
    // Bound as a reference, so switching a flag below writes to the mask itself rather than to a
    // copy.
    std::uint32_t& attributes = enabledAttributes(params);
    bool changed = false;
    // Ties the controls to this preset, so a drag or text edit under way does not carry over when
    // another one is selected.
    ImGui::PushID(selectedPresetName.data(), selectedPresetName.data() + selectedPresetName.size());

    for (const AttributeRow& row : attributeRows) {
        // The checkbox has an empty label and the value controls all use "##value", so this ID
        // alone keeps the rows apart.
        ImGui::PushID(row.label);
        const std::uint32_t flag = 1u << row.bit;
        bool set = (attributes & flag) != 0;
        if (ImGui::Checkbox("", &set)) {
            // Only the flag changes; the field keeps its value and shows it again when switched
            // back on. With bits 4 and 7 set the mask is 0x90, and clearing bit 7 leaves 0x10.
            attributes = set ? (attributes | flag) : (attributes & ~flag);
            changed = true;
        }
        ImGui::SameLine();
        // Tests the state after the click, so the value control appears or disappears in the same
        // frame.
        if (set) {
            ImGui::TextUnformatted(row.label);
            ImGui::SameLine();
            changed |= valueControl(row, params);
        } else {
            ImGui::TextDisabled("%s", row.label);
        }
        ImGui::PopID();
    }

    ImGui::NewLine();
    if (ImGui::BeginCombo("Light preset", preset.lightPresetName.c_str())) {
        if (ImGui::Selectable("Clear")) {
            preset.lightPresetName.clear();
            changed = true;
        }
        for (const auto& [lightName, light] : lights.presetMap) {
            const bool current = lightName == preset.lightPresetName;
            if (ImGui::Selectable(lightName.c_str(), current)) {
                // The material refers to the light preset by name only, so the combo can show a
                // name that the library does not hold.
                preset.lightPresetName = lightName;
                changed = true;
            }
            if (current) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    // Read after the combo, so choosing or clearing a preset shows or hides these controls at
    // once. Hidden values are kept.
    if (!preset.lightPresetName.empty()) {
        // The |= form always evaluates its right side. A short-circuiting || would leave out the
        // later controls in a frame where an earlier one had changed.
        changed |= labelledFloat("Light scale", "##lightScale", preset.lightScale, 0.5f, 0.0f, largestFloat);
        changed |= labelledFloat("Light prim color tint", "##lightPrimColorTint", preset.lightPrimColorTint, 0.01f,
                                 0.0f, 1.0f);
        changed |= labelledFloat("Light prim alpha attenuation", "##lightPrimAlphaAttenuation",
                                 preset.lightPrimAlphaAttenuation, 0.01f, 0.0f, 1.0f);
        changed |= labelledFloat("Light env color tint", "##lightEnvColorTint", preset.lightEnvColorTint, 0.01f, 0.0f,
                                 1.0f);
        changed |= labelledFloat("Light env alpha attenuation", "##lightEnvAlphaAttenuation",
                                 preset.lightEnvAlphaAttenuation, 0.01f, 0.0f, 1.0f);
    }
    ImGui::TextUnformatted("Interpolation");
    ImGui::SameLine();
    changed |= ImGui::Checkbox("##enabled", &preset.interpolationEnabled);

    ImGui::PopID();
    return changed;
}

// Uses the same frame as the materials, but the results of both calls are dropped, so callers
// learn of no change.
void PresetSceneLibraryInspector::inspectLibrary(PresetSceneLibrary& library, SDL_Window* window) {
    inspectPresetList(
        library, "##scenePresets", [this](const std::string& name, PresetScene&) { return selectableRowTitle(name); },
        NoPresetRowBody{});
    inspectBottom(library, window, PresetScene{});
}

void PresetSceneLibraryInspector::inspectSelection(PresetSceneLibrary& library) {
    if (selectedPresetName.empty()) {
        return;
    }
    auto found = library.presetMap.find(selectedPresetName);
    if (found == library.presetMap.end()) {
        return;
    }
    PresetScene& scene = found->second;
    ImGui::PushID(selectedPresetName.data(), selectedPresetName.data() + selectedPresetName.size());
    ImGui::Checkbox("Estimate Ambient", &scene.estimateAmbientLight);
    const auto drag = [](const char* label, float& value, float minimum, float maximum) {
        ImGui::DragFloat(label, &value, 0.01f, minimum, maximum, "%.3f");
    };
    // The estimate and the two fixed colours are alternatives: only the controls of the chosen
    // mode are drawn, and the other mode's values stay in the preset.
    if (scene.estimateAmbientLight) {
        drag("Ambient Intensity", scene.ambientLightIntensity, 0.0f, largestFloat);
    } else {
        color3("Ambient Base Color", scene.ambientBaseColor, 0.0f, 100.0f);
        color3("Ambient No GI Color", scene.ambientNoGIColor, 0.0f, 100.0f);
    }
    // From here on the controls are drawn in both ambient modes.
    color3("Eye Light Diffuse Color", scene.eyeLightDiffuseColor, 0.0f, 100.0f);
    color3("Eye Light Specular Color", scene.eyeLightSpecularColor, 0.0f, 100.0f);
    drag("GI Diffuse Strength", scene.giDiffuseStrength, 0.0f, 100.0f);
    drag("GI Background Strength", scene.giBackgroundStrength, 0.0f, 100.0f);
    drag("Exposure", scene.tonemapExposure, 0.0f, 20.0f);
    drag("White Point", scene.tonemapWhite, 0.0f, 10.0f);
    drag("Black Level", scene.tonemapBlack, 0.0f, 10.0f);
    drag("Eye Adaption Minimum", scene.minLuminance, -20.0f, 20.0f);
    drag("Eye Adaption Range", scene.luminanceRange, -20.0f, 20.0f);
    drag("Eye Adaption Update Time", scene.lumaUpdateTime, 0.0f, 4.0f);
    ImGui::PopID();
}

}  // namespace Prism
