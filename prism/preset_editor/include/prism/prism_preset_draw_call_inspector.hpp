// The editor of draw-call presets: their list, and the key, attribute mask
// and material of the selected one. `promptForNew` starts a preset from the
// key of a draw call the debugger shows.
#pragma once

#include <string>

#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_preset_inspector.hpp"
#include "prism/prism_preset_material.hpp"

namespace Prism {

class TextureCache;

class PresetDrawCallLibraryInspector : public PresetLibraryInspector<PresetDrawCall, PresetDrawCallLibrary> {
public:
    // The host window of this editor: `promptForNew` un-collapses and focuses it.
    char windowId[32] = "Draw call library";
    // What the name prompt copies into a new preset.
    PresetDrawCall newPresetTemplate;
    // Opens the name prompt at the next `inspectLibrary`.
    bool promptNewRequested = false;
    // Scrolls the list to the selected row when that row is next drawn.
    bool scrollToSelection = false;

    PresetDrawCallLibraryInspector();

    // The list and the bottom section. The window and the texture cache are
    // not used.
    void inspectLibrary(PresetDrawCallLibrary& library, SDL_Window* window, const TextureCache* textureCache);
    // The fields of the selected preset; nothing when there is none.
    void inspectSelection(PresetDrawCallLibrary& library, const PresetMaterialLibrary& materials);
    // Makes the template match exactly this key and asks for a name.
    void promptForNew(const DrawCallKey& key);
    void highlightDrawCallIngame(const std::string& presetName, PresetDrawCallLibrary& library,
                                 const TextureCache* textureCache);
};

}  // namespace Prism
