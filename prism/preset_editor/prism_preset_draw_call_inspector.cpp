/*
 * Draws the editor of draw-call presets with Dear ImGui: the list, the matched attributes with
 * their key values, the material choice and the other presets that share the key. Edits go
 * straight into the library's own preset, and a frame that changed something ends by clearing the
 * library's cache. Two flags carry requests between calls: promptForNew asks for the name prompt
 * and a click on a duplicate asks for a scroll, and inspectLibrary carries out both. The calls
 * need a current ImGui frame.
 */
#include "prism/prism_preset_draw_call_inspector.hpp"

#include <imgui.h>

#include <cstdint>

#include "prism_preset_inspector_impl.hpp"

namespace Prism {

// Generates the shared frame's members for this pair of types here, since their bodies are in the
// impl header that only the editors' sources include.
template class PresetLibraryInspector<PresetDrawCall, PresetDrawCallLibrary>;

namespace {

// The bits of `DrawCallMask::attribute` the matching tests.
constexpr unsigned combineBit = 7;
// These are bit positions, not masks: 8 stands for the flag value 256.
constexpr unsigned textureBit = 8;
constexpr unsigned otherModeBit = 9;
constexpr unsigned geometryModeBit = 11;

// The texture-hash slots the editor offers.
constexpr int editableHashSlots = 2;

// One attribute row: a checkbox for the bit and the label, greyed while the
// bit is clear. True while the bit is set.
bool attributeRow(const char* label, unsigned bit, std::uint64_t& attribute, bool& changed) {
    // The checkbox has the same hidden name in every row, so the label's ID scope is what keeps
    // the rows apart.
    ImGui::PushID(label);
    const std::uint64_t flag = std::uint64_t(1) << bit;
    bool set = (attribute & flag) != 0;
    // Checkbox updates the local at once, so a row's fields appear or vanish in the same frame as
    // the click.
    if (ImGui::Checkbox("##Checkbox", &set)) {
        // Only this row's bit changes: with bit 9 set, an attribute of 256 becomes 768, and
        // clearing it gives 256 again. The key values behind a cleared bit are kept.
        attribute = set ? (attribute | flag) : (attribute & ~flag);
        changed = true;
    }
    ImGui::SameLine();
    if (set) {
        ImGui::TextUnformatted(label);
    } else {
        ImGui::TextDisabled("%s", label);
    }
    ImGui::PopID();
    return set;
}

bool inputU32(const char* label, std::uint32_t& value) {
    const std::uint32_t step = 1;
    // Passing a step makes ImGui draw minus and plus buttons. The data type must match the width
    // of the variable, because ImGui writes through the pointer.
    return ImGui::InputScalar(label, ImGuiDataType_U32, &value, &step);
}

bool inputU64(const char* label, std::uint64_t& value) {
    const std::uint64_t step = 1;
    return ImGui::InputScalar(label, ImGuiDataType_U64, &value, &step);
}

}  // namespace

PresetDrawCallLibraryInspector::PresetDrawCallLibraryInspector() = default;

// Draws the list, then takes up a waiting name prompt, then draws the bottom section.
void PresetDrawCallLibraryInspector::inspectLibrary(PresetDrawCallLibrary& library, SDL_Window* window,
                                                    const TextureCache*) {
    const bool rowChanged = inspectPresetList(
        library, "##drawCallPresets",
        [this](const std::string& name, PresetDrawCall&) {
            const PresetRowTitle title = selectableRowTitle(name);
            // The request is dropped only once the selected row has been drawn, so it waits if
            // that row is not in the list yet. A ratio of 0 brings the row to the top.
            if (scrollToSelection && name == selectedPresetName) {
                ImGui::SetScrollHereY(0.0f);
                scrollToSelection = false;
            }
            return title;
        },
        NoPresetRowBody{});
    // Handled ahead of inspectBottom, which draws the prompt, and cleared so that one request
    // opens it once. Opening it also empties the selection.
    if (promptNewRequested) {
        openNewPresetPrompt();
        promptNewRequested = false;
    }
    if (inspectBottom(library, window, newPresetTemplate)) {
        // Any change, load or save reported by the bottom section resets the template's key, so a
        // key from promptForNew does not leak into later presets. The template's mask is left as
        // it was.
        newPresetTemplate.key = DrawCallKey{};
        library.clearCache();
    } else if (rowChanged) {
        library.clearCache();
    }
}

void PresetDrawCallLibraryInspector::inspectSelection(PresetDrawCallLibrary& library,
                                                      const PresetMaterialLibrary& materials) {
    if (selectedPresetName.empty()) {
        return;
    }
    auto found = library.presetMap.find(selectedPresetName);
    // The selected name may no longer be in the library, in which case the panel stays empty.
    if (found == library.presetMap.end()) {
        return;
    }
    // The duplicate list below may change the selection.
    const std::string name = selectedPresetName;
    // Both references point into the library's map, so edits apply immediately. They stay valid
    // because nothing in this method adds or removes a preset.
    PresetDrawCall& preset = found->second;
    DrawCallKey& key = preset.key;
    bool changed = false;
    // Scoping the widgets by preset name keeps ImGui from carrying the state of a field being
    // edited over to another preset.
    ImGui::PushID(name.data(), name.data() + name.size());

    if (attributeRow("Texture hashes", textureBit, preset.mask.attribute, changed)) {
        ImGui::Indent();
        for (int slot = 0; slot < editableHashSlots; slot++) {
            // One visible label, one ID per slot.
            ImGui::PushID(slot);
            // With |= the input is drawn even when changed is already true, whereas a
            // short-circuiting || would skip it.
            changed |= inputU64("Hash", key.tmemHashes[slot]);
            ImGui::PopID();
        }
        ImGui::Unindent();
    }
    if (attributeRow("Combine", combineBit, preset.mask.attribute, changed)) {
        ImGui::SameLine();
        changed |= inputU32("##colorCombinerL", key.combineL);
        ImGui::SameLine();
        changed |= inputU32("##colorCombinerH", key.combineH);
    }
    if (attributeRow("Other mode", otherModeBit, preset.mask.attribute, changed)) {
        ImGui::SameLine();
        changed |= inputU32("##otherModeL", key.otherModeL);
        ImGui::SameLine();
        changed |= inputU32("##otherModeH", key.otherModeH);
    }
    if (attributeRow("Geometry mode", geometryModeBit, preset.mask.attribute, changed)) {
        ImGui::SameLine();
        changed |= inputU32("##geometryMode", key.geometryMode);
    }

    // The preview is the stored name itself, so it shows even when no material of that name
    // exists.
    if (ImGui::BeginCombo("Material preset", preset.materialPresetName.c_str())) {
        if (ImGui::Selectable("Clear")) {
            preset.materialPresetName.clear();
            changed = true;
        }
        for (const auto& [materialName, material] : materials.presetMap) {
            const bool current = materialName == preset.materialPresetName;
            if (ImGui::Selectable(materialName.c_str(), current)) {
                preset.materialPresetName = materialName;
                changed = true;
            }
            if (current) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }

    bool listed = false;
    for (const auto& [otherName, other] : library.presetMap) {
        // The whole key is compared and the masks are not, so presets that match on different
        // attributes are still listed when their keys are equal.
        if (otherName == name || !(other.key == key)) {
            continue;
        }
        if (!listed) {
            ImGui::NewLine();
            ImGui::TextUnformatted("Duplicate calls:");
            ImGui::Indent();
            listed = true;
        }
        if (ImGui::Selectable(otherName.c_str())) {
            selectedPresetName = otherName;
            scrollToSelection = true;
            // The rest of the list is left out for this frame, and the next call shows the newly
            // selected preset. The Unindent below still runs because listed is set.
            break;
        }
    }
    if (listed) {
        ImGui::Unindent();
    }

    // One clear covers all the edits of the frame.
    if (changed) {
        library.clearCache();
    }
    ImGui::PopID();
}

// Only fills the template and raises a flag. The prompt itself opens in inspectLibrary, and the
// preset is not created until a name is accepted there.
void PresetDrawCallLibraryInspector::promptForNew(const DrawCallKey& key) {
    newPresetTemplate.key = key;
    newPresetTemplate.mask = DrawCallMask::defaultAll();
    promptNewRequested = true;
    // ImGui finds the window by name, so windowId has to equal the name the host passes to Begin.
    ImGui::SetWindowCollapsed(windowId, false);
    ImGui::SetWindowFocus(windowId);
}

void PresetDrawCallLibraryInspector::highlightDrawCallIngame(const std::string&, PresetDrawCallLibrary&,
                                                             const TextureCache*) {}

}  // namespace Prism
