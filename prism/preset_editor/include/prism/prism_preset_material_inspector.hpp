// The editors of material and scene presets: the shared list, name prompt and
// library files, and a panel of the selected preset's fields.
#pragma once

#include "prism/prism_preset_inspector.hpp"
#include "prism/prism_preset_light.hpp"
#include "prism/prism_preset_material.hpp"
#include "prism/prism_preset_scene.hpp"

namespace Prism {

class PresetMaterialLibraryInspector : public PresetLibraryInspector<PresetMaterial, PresetMaterialLibrary> {
public:
    // The list and the bottom section; new presets take a material's defaults.
    // The window is not used. `libraryChanged` tells whether they changed
    // the library this time.
    void inspectLibrary(PresetMaterialLibrary& library, SDL_Window* window);
    // The fields of the selected preset; true when a control changed it.
    bool inspectSelection(PresetMaterialLibrary& library, const PresetLightsLibrary& lights);

    bool libraryChanged = false;
};

class PresetSceneLibraryInspector : public PresetLibraryInspector<PresetScene, PresetSceneLibrary> {
public:
    // The list and the bottom section; new presets take a scene's defaults.
    void inspectLibrary(PresetSceneLibrary& library, SDL_Window* window);
    // The fields of the selected preset.
    void inspectSelection(PresetSceneLibrary& library);
};

}  // namespace Prism
