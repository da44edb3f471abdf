// The editor of light presets: the presets with their lights under
// collapsing headers, picking lights in the 3D view, adding, duplicating and
// deleting lights, and the fields of the selected light with its gizmo, spot
// direction and cones, and radii drawn through the 3D layer.
#pragma once

#include <string>
#include <string_view>

#include "prism/prism_preset_inspector.hpp"
#include "prism/prism_preset_light.hpp"

namespace Prism {

class PresetLightsLibraryInspector : public PresetLibraryInspector<PresetLights, PresetLightsLibrary> {
public:
    // The selected light of the selected preset; empty for none.
    std::string selectedLightName;
    // Set by a pick in the 3D view: the next `inspectSelection` draws no
    // gizmo and no spot direction, once.
    bool skipGizmoOnce = false;

    // The list with the lights of each open preset, the picking spheres, the
    // light buttons and the bottom section. The window is not used.
    void inspectLibrary(PresetLightsLibrary& library, SDL_Window* window);
    // The selected light's name and fields, its gizmo and its shapes in the
    // 3D view; nothing when no light is selected.
    void inspectSelection(PresetLightsLibrary& library);

    // A name the preset holds no light of: a base ending in digits counts
    // its trailing number up (point_09 gives point_10, point_99 point_100,
    // 99 gives 100); any other base gains "_" and a counter of at least three
    // digits from 000.
    static std::string nextFreeLightName(const PresetLights& preset, std::string_view base);
};

}  // namespace Prism
