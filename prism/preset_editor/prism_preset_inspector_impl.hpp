// The drawing of the preset editors' shared frame. Included only by the
// editors' sources, each of which instantiates the frame for its kind.
#pragma once

#include <imgui.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "prism/prism_file_dialog.hpp"
#include "prism/prism_preset.hpp"
#include "prism/prism_preset_inspector.hpp"

namespace Prism {

// A list whose rows have nothing under their buttons. Such rows all have one
// height, so the rows outside the child region's view are stepped over
// without drawing their widgets.
struct NoPresetRowBody {
    template <typename T>
    void operator()(const std::string&, T&) const {}
};

inline std::vector<FileFilter> presetLibraryFilters() { return {FileFilter{"JSON", "json"}}; }

template <typename T, typename L>
PresetRowTitle PresetLibraryInspector<T, L>::selectableRowTitle(const std::string& name) {
    PresetRowTitle title;
    // The overlap flag lets the Rename and Delete buttons, placed later on the same line, receive
    // clicks that the full-width selectable would otherwise take.
    title.clicked = ImGui::Selectable(name.c_str(), name == selectedPresetName, ImGuiSelectableFlags_AllowItemOverlap);
    return title;
}

// Clearing the selection is what makes inspectNamePrompt create a preset; with a name still
// selected, the same popup would rename that preset.
template <typename T, typename L>
void PresetLibraryInspector<T, L>::openNewPresetPrompt() {
    ImGui::OpenPopup(newPresetPopupId);
    selectedPresetName.clear();
    presetNameBuffer[0] = '\0';
}

// Draws one row per preset and records what was asked for; renames and deletions are carried out
// by inspectBottom, which therefore has to run after this in the frame. The result is true for a
// toggled checkbox, a pressed Rename or a confirmed deletion, but not for a mere change of
// selection.
template <typename T, typename L>
template <typename DrawTitle, typename DrawBody>
bool PresetLibraryInspector<T, L>::inspectPresetList(L& library, const char* childId, DrawTitle&& drawTitle,
                                                     DrawBody&& drawBody) {
    constexpr bool rowsHaveBodies = !std::is_same_v<std::decay_t<DrawBody>, NoPresetRowBody>;
    bool rowChanged = false;
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // The height held back leaves room below the scrolling list for the buttons that inspectBottom
    // draws.
    ImGui::BeginChild(childId, ImVec2(available.x, available.y - 64.0f));
    const float rowHeight = ImGui::GetFrameHeight();
    const float buttonsX = ImGui::GetWindowWidth() - 130.0f;
    // While a popup is open every row is drawn, so that an open delete
    // confirmation keeps its row.
    const bool cullRows = !rowsHaveBodies && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    for (auto& [name, preset] : library.presetMap) {
        const char* nameBegin = name.data();
        const char* nameEnd = name.data() + name.size();
        if (cullRows) {
            // A row out of view takes its height and draws nothing; the
            // selected row is drawn, as its title may scroll to it.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            // One pixel of width is enough, since this test is about whether the row is scrolled
            // out vertically.
            if (!ImGui::IsRectVisible(at, ImVec2(at.x + 1.0f, at.y + rowHeight)) && name != selectedPresetName) {
                // The placeholder is as tall as a drawn row, so the scroll range and the positions
                // of later rows do not depend on which rows are skipped.
                ImGui::Dummy(ImVec2(0.0f, rowHeight));
                continue;
            }
        }
        // The button, checkbox and popup labels are the same in every row; the name in the ID
        // stack keeps them apart.
        ImGui::PushID(nameBegin, nameEnd);
        if (ImGui::Checkbox("##enabled", &preset.enabled)) {
            rowChanged = true;
        }
        ImGui::SameLine();
        const PresetRowTitle title = drawTitle(name, preset);
        if (title.clicked) {
            selectedPresetName = name;
        }
        ImGui::SameLine(buttonsX);
        if (ImGui::Button("Rename##preset")) {
            // Only a request is stored, because a popup's ID depends on the ID stack: opened here,
            // inside the child window and the row's ID, it would not match the prompt that
            // inspectBottom draws.
            renamePresetRequested = true;
            selectedPresetName = name;
            copyPresetName(presetNameBuffer, name);
            rowChanged = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Delete##preset")) {
            ImGui::OpenPopup(deletePresetPopupId);
        }
        // This has to stay in the same ID scope as the OpenPopup call above, or the confirmation
        // would not appear.
        if (ImGui::BeginPopupModal(deletePresetPopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted("Are you sure you want to delete this preset?");
            if (ImGui::Button("OK##deletePopup")) {
                ImGui::CloseCurrentPopup();
                // Erasing here would destroy the entry the loop stands on, along with the name and
                // preset references still used below, so the name is copied for inspectBottom.
                presetToDelete = name;
                rowChanged = true;
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel##deletePopup")) {
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        if (title.open) {
            drawBody(name, preset);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    return rowChanged;
}

// Applies a pending deletion before anything else, so the name prompt already judges against the
// library without that preset and its name is free again in the same frame.
template <typename T, typename L>
bool PresetLibraryInspector<T, L>::inspectBottom(L& library, SDL_Window*, const T& templatePreset) {
    bool changed = false;
    if (!presetToDelete.empty()) {
        library.presetMap.erase(presetToDelete);
        // Without this the selection would go on naming an erased preset, and the next OK in the
        // prompt would be taken for a rename.
        if (selectedPresetName == presetToDelete) {
            selectedPresetName.clear();
        }
        presetToDelete.clear();
        changed = true;
    }
    ImGui::NewLine();
    const bool newPressed = ImGui::Button("New preset");
    ImGui::SameLine();
    const bool loadPressed = ImGui::Button("Load library");
    ImGui::SameLine();
    const bool savePressed = ImGui::Button("Save library");
    if (newPressed) {
        openNewPresetPrompt();
    }
    if (renamePresetRequested) {
        // Opened at the ID level where inspectNamePrompt begins the popup. The row's Rename button
        // has already set the selection and filled the buffer.
        ImGui::OpenPopup(newPresetPopupId);
        renamePresetRequested = false;
    }
    if (loadPressed && loadLibrary(library)) {
        changed = true;
    }
    if (savePressed && saveLibrary(library)) {
        changed = true;
    }
    if (inspectNamePrompt(library, templatePreset)) {
        changed = true;
    }
    return changed;
}

// Serves both creation and renaming: an empty selectedPresetName means create from the template,
// otherwise the selected preset gets the typed name. The library changes only on OK.
template <typename T, typename L>
bool PresetLibraryInspector<T, L>::inspectNamePrompt(L& library, const T& templatePreset) {
    // EndPopup may be called only after a successful begin, hence the early return.
    if (!ImGui::BeginPopupModal(newPresetPopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return false;
    }
    bool changed = false;
    ImGui::InputText("##newPresetName", presetNameBuffer, sizeof(presetNameBuffer));
    const std::string text(presetNameBuffer);
    const PresetNameVerdict verdict = judgePresetName(text, selectedPresetName, library.presetMap.count(text) > 0);
    ImGui::BeginDisabled(!verdict.acceptable());
    // Dear ImGui still reports a press that navigation activates on a
    // disabled button: the verdict decides.
    if (ImGui::Button("OK") && verdict.acceptable()) {
        if (selectedPresetName.empty()) {
            library.presetMap.insert_or_assign(text, templatePreset);
            // OK on an unchanged name just closes the prompt and reports no change.
            changed = true;
        } else if (!verdict.same) {
            // A preset that has left the library in the meantime is not
            // brought back.
            auto entry = library.presetMap.extract(selectedPresetName);
            if (!entry.empty()) {
                entry.key() = text;
                library.presetMap.insert(std::move(entry));
                selectedPresetName = text;
                changed = true;
            }
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) {
        ImGui::CloseCurrentPopup();
    }
    if (const char* message = verdict.message()) {
        ImGui::TextUnformatted(message);
    }
    ImGui::EndPopup();
    return changed;
}

// True means that a file was chosen, not that it was read: a failed read prints its message and
// still returns true. Cancelling the dialog returns false and leaves libraryPath empty.
template <typename T, typename L>
bool PresetLibraryInspector<T, L>::loadLibrary(L& library) {
    libraryPath = FileDialog::getOpenFilename(presetLibraryFilters());
    if (libraryPath.empty()) {
        return false;
    }
    // The presets are replaced only when the whole file was read.
    const PresetFileResult result = loadPresetLibraryFile<T>(library, libraryPath);
    if (!result.ok) {
        std::fputs(result.message.c_str(), stderr);
    }
    return true;
}

// Follows loadLibrary: false only for a cancelled dialog, while a failed write is reported on
// stderr and returns true.
template <typename T, typename L>
bool PresetLibraryInspector<T, L>::saveLibrary(const L& library) {
    libraryPath = FileDialog::getSaveFilename(presetLibraryFilters());
    if (libraryPath.empty()) {
        return false;
    }
    const PresetFileResult result = savePresetLibraryFile<T>(library, libraryPath);
    if (!result.ok) {
        std::fputs(result.message.c_str(), stderr);
    }
    return true;
}

}  // namespace Prism
