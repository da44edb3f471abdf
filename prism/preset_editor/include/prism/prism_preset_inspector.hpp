// The shared frame of the preset editors: the list of a library's presets,
// the buttons under it, the prompt for a preset name, and loading and saving
// the library through the developer windows' file dialogs. Each preset kind
// has one editor over this frame; all of them draw with Dear ImGui into the
// window their host has begun.
//
// The frame's drawing lives in "prism_preset_inspector_impl.hpp", which only
// the editors' own sources include (it pulls in Dear ImGui); each kind's
// source instantiates the frame for its preset and library types.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

struct SDL_Window;

namespace Prism {

// A preset name holds at most this many bytes; the prompt's buffer one more.
inline constexpr std::size_t presetNameMaxBytes = 255;

// The longest start of `name` of at most 255 bytes that ends on a UTF-8
// character boundary (a character is never split; other bytes are cut as
// they come).
std::string_view cutPresetName(std::string_view name);

// Copies the cut name into a prompt buffer, zero-terminated.
void copyPresetName(char (&buffer)[presetNameMaxBytes + 1], std::string_view name);

// What the name prompt makes of its text.
struct PresetNameVerdict {
    // The text is not empty.
    bool valid = false;
    // The text is the selected preset's name.
    bool same = false;
    // Not `same`, and the library holds a preset of that name.
    bool taken = false;

    // "OK" is enabled.
    bool acceptable() const { return valid && !taken; }
    // "Please enter a valid name.", "That name is already being used." or
    // null when there is nothing to say.
    const char* message() const;
};

PresetNameVerdict judgePresetName(std::string_view text, std::string_view selectedName, bool libraryHoldsText);

// What a row's title reported in one frame.
struct PresetRowTitle {
    // The title was clicked: the row's preset becomes the selection.
    bool clicked = false;
    // The row's body is drawn under its buttons (a header that is open).
    bool open = false;
};

// `T` is the preset kind, `L` its library (a `PresetLibrary<T>` or a class
// derived from one).
template <typename T, typename L>
class PresetLibraryInspector {
public:
    char newPresetPopupId[32] = "New preset name";
    char deletePresetPopupId[32] = "Delete preset";
    // The preset whose fields the selection panel shows; empty for none.
    std::string selectedPresetName;
    // A confirmed deletion, carried out by the next bottom section.
    std::string presetToDelete;
    // The name prompt's text: at most 255 bytes and a terminating zero.
    char presetNameBuffer[presetNameMaxBytes + 1] = {};
    // Opens the name prompt, for a rename, at the next bottom section.
    bool renamePresetRequested = false;
    // The path the last file dialog of this editor gave (empty: cancelled).
    std::filesystem::path libraryPath;

    // The buttons under the list, the pending deletion and the name prompt.
    // True when the library was changed, loaded or saved. The window is not
    // used.
    bool inspectBottom(L& library, SDL_Window* window, const T& templatePreset);

protected:
    // The preset list in a child region named `childId` (the full width, the
    // height less room for the bottom section). For each preset in name
    // order, under an ID scope of its name: the "##enabled" checkbox, the
    // title `drawTitle(name, preset)` (a click selects the row's preset),
    // "Rename##preset", "Delete##preset" with its confirmation, and then,
    // while the title reports open, `drawBody(name, preset)`. True when a
    // row changed: a toggle, a rename pressed, a deletion confirmed.
    //   PresetRowTitle drawTitle(const std::string& name, T& preset);
    //   void drawBody(const std::string& name, T& preset);
    template <typename DrawTitle, typename DrawBody>
    bool inspectPresetList(L& library, const char* childId, DrawTitle&& drawTitle, DrawBody&& drawBody);

    // The plain title: a selectable row with the name, highlighted while it
    // is the selection, letting later widgets overlap it. Never open.
    PresetRowTitle selectableRowTitle(const std::string& name);

    // Opens the name prompt for a new preset: empties the selection and the
    // prompt's text.
    void openNewPresetPrompt();

private:
    bool inspectNamePrompt(L& library, const T& templatePreset);
    bool loadLibrary(L& library);
    bool saveLibrary(const L& library);
};

}  // namespace Prism
