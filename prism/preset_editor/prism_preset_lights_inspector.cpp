/*
 * Edits light presets as a two-level list and as shapes in the 3D view, writing straight into the
 * library. A light is selected by a pair of names, its preset's and its own, which the list, the
 * view markers and the property panel share. inspectLibrary sets that pair from a row, a marker
 * click or a newly made light; inspectSelection looks it up again on each call and draws nothing
 * when either name no longer resolves. A marker click also sets skipGizmoOnce, which the next
 * inspectSelection that finds a light consumes.
 */
#include "prism/prism_preset_lights_inspector.hpp"

#include <imgui.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "prism/prism_view3d.hpp"
#include "prism_preset_inspector_impl.hpp"

namespace Prism {

// Emits the frame's ordinary members for this kind. inspectPresetList is itself a template and is
// instantiated by its use below.
template class PresetLibraryInspector<PresetLights, PresetLightsLibrary>;

namespace {

using hlslpp::float3;
using hlslpp::float4;

float3 toFloat3(const interop::float3& v) { return {v.x, v.y, v.z}; }
interop::float3 toInterop(const float3& v) { return {v.x, v.y, v.z}; }

// A light's diffuse colour at unit length, for its shapes in the 3D view.
float4 unitColor(const interop::float3& diffuse, float alpha) {
    // Dividing by the length keeps the hue and drops the brightness, so a strong light does not
    // wash out its shapes: (3, 0, 4) becomes (0.6, 0, 0.8).
    return float4(hlslpp::normalize(toFloat3(diffuse)), alpha);
}

// One hundredth of the viewport's height, as a world length at a point.
float markerRadius(const float3& at) {
    // Markers keep their size on screen at different distances; in a view 1080 pixels high the
    // radius is 10.8 pixels.
    return View3D::pixelsToWorldSize(at, View3D::appData().viewportSize.y / 100.0f);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Counts the trailing decimal number of `name` up by one in place; a carry
// past the run's first digit puts a '1' in front of the run.
void incrementTrailingNumber(std::string& name) {
    std::size_t i = name.size();
    // Nines turn to zero until another character takes the carry: "point_099" becomes "point_100".
    // In "a9" the carry meets a letter, so '1' is inserted after it and gives "a10"; "99" runs out
    // of characters and gives "100".
    while (i > 0 && name[i - 1] == '9') {
        name[i - 1] = '0';
        i--;
    }
    if (i > 0 && isDigit(name[i - 1])) {
        name[i - 1]++;
        return;
    }
    name.insert(name.begin() + static_cast<std::ptrdiff_t>(i), '1');
}

PresetLights::Light newLight() {
    const View3D::AppData& view = View3D::appData();
    PresetLights::Light light;
    interop::PointLight& d = light.description;
    d.position = toInterop(view.viewOrigin - view.viewDirection * 150.0f);
    d.direction = {0.0f, -1.0f, 0.0f};
    d.diffuseColor = {1.0f, 1.0f, 1.0f};
    d.attenuationRadius = 500.0f;
    d.pointRadius = 15.0f;
    // With both cosines at 1, inspectSelection draws no direction line and no cone for the new
    // light.
    d.spotFalloffCosine = 1.0f;
    d.spotMaxCosine = 1.0f;
    d.specularColor = {0.5f, 0.5f, 0.5f};
    d.shadowOffset = 5.0f;
    d.attenuationExponent = 1.0f;
    d.flickerIntensity = 0.0f;
    d.groupBits = 1;
    light.enabled = true;
    return light;
}

// Twenty circles along the direction, opening as a cone of cosine c.
void drawConeRings(const float3& position, const float3& direction, float cosine) {
    // This is the growth per ring, not a final radius. The cosine must be negative, so that the
    // negated value gives an angle below 90 degrees and a positive tangent. For cosine -0.5 and a
    // direction of length 1 the angle is 60 degrees and the growth about 0.26, so the last ring,
    // 2.85 along the direction, has a radius of about 4.94.
    const float radius = 0.15f * hlslpp::length(direction) * std::tan(std::acos(-cosine));
    for (int i = 0; i < 20; i++) {
        View3D::drawCircle(position + direction * (0.15f * static_cast<float>(i)), direction,
                           static_cast<float>(i) * radius);
    }
}

}  // namespace

// Never returns the base itself unchanged: a base ending in a digit is counted up before the first
// test, so "point_00" yields "point_01" at the earliest. Other bases get an underscore and a
// counter from zero, so "lamp" yields "lamp_000".
std::string PresetLightsLibraryInspector::nextFreeLightName(const PresetLights& preset, std::string_view base) {
    std::string name(base);
    if (!name.empty() && isDigit(name.back())) {
        do {
            incrementTrailingNumber(name);
        } while (preset.lights.find(name) != preset.lights.end());
        return name;
    }
    name += '_';
    const std::size_t prefix = name.size();
    for (std::uint64_t counter = 0;; counter++) {
        char digits[24];
        // A 64-bit counter has at most 20 digits, so the conversion fits the array and cannot
        // fail.
        const auto [end, error] = std::to_chars(digits, digits + sizeof(digits), counter);
        const std::size_t length = static_cast<std::size_t>(end - digits);
        // Drops the digits of the previous attempt while keeping the base and its underscore.
        name.resize(prefix);
        if (length < 3) {
            // Pads to three digits without limiting the count: 7 gives "007", and 1000 stays
            // "1000".
            name.append(3 - length, '0');
        }
        name.append(digits, length);
        if (preset.lights.find(name) == preset.lights.end()) {
            return name;
        }
    }
}

void PresetLightsLibraryInspector::inspectLibrary(PresetLightsLibrary& library, SDL_Window* window) {
    View3D::pushEnableSorting(true);
    // Passing a real body turns off row skipping in inspectPresetList, as open rows differ in
    // height.
    inspectPresetList(
        library, "##lightPresets",
        [](const std::string& name, PresetLights&) {
            PresetRowTitle title;
            // The header reports only whether it is open; selecting is left to the light rows and
            // markers inside it. As the body runs for open headers alone, lights of a collapsed
            // preset have no markers to click.
            title.open = ImGui::CollapsingHeader(name.c_str(), ImGuiTreeNodeFlags_AllowItemOverlap);
            return title;
        },
        [this](const std::string& presetName, PresetLights& preset) {
            ImGui::Indent();
            const View3D::AppData& view = View3D::appData();
            for (auto& [lightName, light] : preset.lights) {
                const float3 position = toFloat3(light.description.position);
                View3D::setColor(unitColor(light.description.diffuseColor, 1.0f));
                const float radius = markerRadius(position);
                // The tested sphere is the one drawn below, so what can be clicked matches what is
                // seen.
                if (View3D::intersectRaySphere(view.cursorRayOrigin, view.cursorRayDirection, position, radius)) {
                    View3D::setAlpha(1.0f);
                    if (View3D::leftClicked()) {
                        selectedPresetName = presetName;
                        selectedLightName = lightName;
                        // Keeps the click that picked this light from also reaching the gizmo that
                        // would appear at the same spot.
                        skipGizmoOnce = true;
                    }
                } else {
                    View3D::setAlpha(0.5f);
                }
                View3D::drawSphereFilled(position, radius);
                View3D::setAlpha(1.0f);

                // Nested inside the preset row's ID, so lights of the same name in two presets do
                // not share widget state.
                ImGui::PushID(lightName.data(), lightName.data() + lightName.size());
                ImGui::Checkbox("##enabled", &light.enabled);
                ImGui::SameLine();
                const bool selected = presetName == selectedPresetName && lightName == selectedLightName;
                if (ImGui::Selectable(lightName.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                    selectedPresetName = presetName;
                    selectedLightName = lightName;
                }
                ImGui::PopID();
            }

            if (ImGui::Button("New##light")) {
                const std::string name = nextFreeLightName(preset, "point_00");
                preset.lights.emplace(name, newLight());
                selectedPresetName = presetName;
                selectedLightName = name;
            }
            // Looked up after the rows and the New button, so a light chosen or created in this
            // frame is found at once. In presets that do not hold the selection the lookup gives
            // end(), which disables both buttons.
            const auto chosen = presetName == selectedPresetName ? preset.lights.find(selectedLightName)
                                                                 : preset.lights.end();
            ImGui::BeginDisabled(chosen == preset.lights.end());
            ImGui::SameLine();
            const bool duplicate = ImGui::Button("Duplicate##light");
            ImGui::SameLine();
            const bool remove = ImGui::Button("Delete##light");
            ImGui::EndDisabled();
            // The lookup is tested again because a disabled button can still report a press made
            // through navigation, and end() must not be dereferenced.
            if (duplicate && chosen != preset.lights.end()) {
                const std::string name = nextFreeLightName(preset, chosen->first);
                const PresetLights::Light copy = chosen->second;
                preset.lights.emplace(name, copy);
                selectedLightName = name;
            } else if (remove && chosen != preset.lights.end()) {
                // Erasing is possible here because the loop over the lights has finished. Both
                // names are cleared, so no other light becomes selected by accident.
                preset.lights.erase(chosen);
                selectedLightName.clear();
                selectedPresetName.clear();
            }
            ImGui::Unindent();
        });
    View3D::popEnableSorting();
    inspectBottom(library, window, PresetLights{});
}

void PresetLightsLibraryInspector::inspectSelection(PresetLightsLibrary& library) {
    if (selectedPresetName.empty() || selectedLightName.empty()) {
        return;
    }
    const auto presetEntry = library.presetMap.find(selectedPresetName);
    if (presetEntry == library.presetMap.end()) {
        return;
    }
    PresetLights& preset = presetEntry->second;
    auto lightEntry = preset.lights.find(selectedLightName);
    if (lightEntry == preset.lights.end()) {
        return;
    }
    // Built before the name field, so a rename in this frame does not change the IDs of the
    // controls below until the next one.
    const std::string scope = selectedPresetName + "_" + selectedLightName;

    // The field holds the name cut to 255 bytes; only an edit made in this
    // frame renames, so a longer name is never replaced by its cut text.
    char nameBuffer[presetNameMaxBytes + 1];
    copyPresetName(nameBuffer, lightEntry->first);
    // This field stays outside the light's ID scope. Each accepted keystroke renames the light,
    // and an ID made from the name would change with it and end the typing.
    if (ImGui::InputText("Name", nameBuffer, sizeof(nameBuffer))) {
        const std::string text(nameBuffer);
        if (text != lightEntry->first) {
            if (preset.lights.count(text) != 0) {
                ImGui::TextUnformatted("That name is already being used.");
            } else if (text.empty()) {
                ImGui::TextUnformatted("Please enter a valid name.");
            } else {
                auto node = preset.lights.extract(lightEntry);
                node.key() = text;
                // Extracting the node invalidates the old iterator, so it is replaced by the
                // position of the reinserted node, which the code below reads.
                lightEntry = preset.lights.insert(std::move(node)).position;
                selectedLightName = text;
            }
        }
    }

    interop::PointLight& d = lightEntry->second.description;
    ImGui::PushID(scope.data(), scope.data() + scope.size());
    const char* format = "%.3f";
    // Equal bounds of zero mean no limit in Dear ImGui.
    ImGui::DragFloat3("Position", &d.position.x, 1.0f, 0.0f, 0.0f, format);
    ImGui::DragFloat3("Direction", &d.direction.x, 1.0f, 0.0f, 0.0f, format);
    ImGui::DragFloat3("Diffuse color", &d.diffuseColor.x, 0.01f, 0.0f, 0.0f, format);
    ImGui::DragFloat("Attenuation radius", &d.attenuationRadius, 1.0f, 0.0f, FLT_MAX, format);
    ImGui::DragFloat("Point radius", &d.pointRadius, 1.0f, 0.0f, FLT_MAX, format);
    ImGui::DragFloat("Spot maximum cosine", &d.spotMaxCosine, 0.005f, -1.0f, 1.0f, format);
    ImGui::DragFloat("Spot falloff cosine", &d.spotFalloffCosine, 0.005f, -1.0f, d.spotMaxCosine, format);
    ImGui::DragFloat3("Specular color", &d.specularColor.x, 0.01f, 0.0f, 0.0f, format);
    ImGui::DragFloat("Shadow offset", &d.shadowOffset, 1.0f, 0.0f, FLT_MAX, format);
    ImGui::DragFloat("Attenuation exponent", &d.attenuationExponent, 0.01f, 0.0f, 256.0f, format);
    ImGui::DragFloat("Flicker intensity", &d.flickerIntensity, 0.01f, 0.0f, 1.0f, format);
    const std::uint32_t step = 1;
    const std::uint32_t fastStep = 100;
    ImGui::InputScalar("Group bits", ImGuiDataType_U32, &d.groupBits, &step, &fastStep);
    ImGui::PopID();
    // The slider's bound does not follow a later change of the maximum. Lowering the maximum from
    // 1 to 0.5 while the falloff stands at 0.8 brings the falloff down to 0.5 here.
    d.spotFalloffCosine = std::fmin(d.spotFalloffCosine, d.spotMaxCosine);

    // A working copy that the gizmo moves; the shapes drawn at the end use it too, so they follow
    // within the same frame.
    float3 position = toFloat3(d.position);
    if (skipGizmoOnce) {
        skipGizmoOnce = false;
    } else {
        View3D::setAlpha(1.0f);
        if (View3D::gizmoTranslation("GizmoPosition", position)) {
            d.position = toInterop(position);
        }
        if (d.spotFalloffCosine < 1.0f || d.spotMaxCosine < 1.0f) {
            const float3 direction = toFloat3(d.direction);
            const float3 tip = position + direction;
            View3D::drawLine(position, tip, 5.0f, float4(0.6f, 0.75f, 0.9f, 1.0f));
            View3D::setColor(0.9f, 0.75f, 0.6f, 1.0f);
            View3D::drawSphereFilled(tip, markerRadius(tip));
            // Rings are drawn for negative cosines only, as drawConeRings needs; at zero the cone
            // would be flat and its radius unbounded.
            if (d.spotMaxCosine < 0.0f) {
                View3D::setColor(1.0f, 0.6f, 0.6f, 1.0f);
                drawConeRings(position, direction, d.spotMaxCosine);
            }
            if (d.spotFalloffCosine < 0.0f) {
                View3D::setColor(0.6f, 1.0f, 0.6f, 1.0f);
                drawConeRings(position, direction, d.spotFalloffCosine);
            }
        }
    }

    // The three spheres share the light's hue and are told apart by opacity: full for attenuation,
    // 0.75 for the point radius and 0.5 for the shadow offset.
    View3D::setColor(unitColor(d.diffuseColor, 1.0f));
    View3D::drawSphere(position, d.attenuationRadius, 64);
    View3D::setAlpha(0.75f);
    View3D::drawSphere(position, d.pointRadius, 64);
    View3D::setAlpha(0.5f);
    View3D::drawSphere(position, d.shadowOffset, 64);
}

}  // namespace Prism
