// The shared preset-editor frame and the draw-call editor in Dear ImGui
// frames: the list, the name prompt, deletion, loading and saving through a
// file-chooser portal on a private bus, and the draw-call fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor_fixture.hpp"
#include "prism/prism_file_dialog.hpp"
#include "prism/prism_preset_draw_call_inspector.hpp"
#include "support/fake_portal.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace Prism;
using preset_editor_test::ImGuiFrames;
using preset_editor_test::Scope;
using test_support::FakePortal;
using test_support::TempDir;

std::string fileUri(const fs::path& path) { return "file://" + path.string(); }

// Binary mode and the stream-buffer iterators keep every byte, whitespace and final newline
// included, which the exact comparisons rely on. A file that cannot be opened reads as an empty
// string; since even an empty library is written as some text, a missing file still fails the
// comparison.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Judges a name from three inputs: the typed text, the selected preset's name and whether the
// library already holds the text. It needs no ImGui frame, unlike the fixture tests further down.
TEST(PresetNameVerdictTest, OkAndMessageFollowTheText) {
    struct Case {
        const char* text;
        const char* selected;
        bool held;
        bool acceptable;
        bool same;
        const char* message;
    };
    // The first row shows the order of the rules: an empty text equals an empty selection, so
    // "same" is true, yet it is still refused for being empty. Where the verdict is acceptable the
    // message is null, and the other way round.
    const Case cases[] = {
        {"", "", false, false, true, "Please enter a valid name."},
        {"", "a", false, false, false, "Please enter a valid name."},
        {"b", "", true, false, false, "That name is already being used."},
        {"b", "a", true, false, false, "That name is already being used."},
        // The selected preset's own name is never taken.
        {"a", "a", true, true, true, nullptr},
        {"new", "", false, true, false, nullptr},
        // Byte comparison: case and spaces count.
        {"A", "a", false, true, false, nullptr},
        {"a ", "a", false, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "' selected '" + c.selected + "'");
        const PresetNameVerdict verdict = judgePresetName(c.text, c.selected, c.held);
        EXPECT_EQ(verdict.acceptable(), c.acceptable);
        EXPECT_EQ(verdict.same, c.same);
        if (c.message) {
            // ASSERT ends the test here, so the string comparison below does not run on a null
            // message.
            ASSERT_NE(verdict.message(), nullptr);
            EXPECT_STREQ(verdict.message(), c.message);
        } else {
            EXPECT_EQ(verdict.message(), nullptr);
        }
    }
}

// Checks the cut itself and the copy into a fixed buffer with the same names. A name keeps at most
// 255 bytes and loses a whole character rather than part of one.
TEST(PresetNameCutTest, CutsAt255BytesOnACharacterBoundary) {
    const std::string e9 = "\xC3\xA9";          // two bytes
    const std::string euro = "\xE2\x82\xAC";    // three bytes
    const std::string face = "\xF0\x9F\x98\x80";  // four bytes
    struct Case {
        std::string name;
        std::size_t size;
    };
    // The size is the number of bytes expected to remain. With 253 letters, the three-byte euro
    // sign would end at byte 256, so it goes entirely and 253 remain. With 251 letters, the
    // four-byte face ends exactly at 255 and stays, and only the "b" after it is dropped.
    const Case cases[] = {
        {"", 0},
        {std::string(255, 'a'), 255},
        {std::string(300, 'a'), 255},
        {std::string(254, 'a') + e9, 254},           // 256 bytes: the é would be split
        {std::string(253, 'a') + e9 + "b", 255},     // the é ends at byte 255
        {std::string(253, 'a') + euro, 253},
        {std::string(252, 'a') + face + "b", 252},
        {std::string(251, 'a') + face + "b", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(cutPresetName(c.name), std::string_view(c.name).substr(0, c.size));
        // 255 bytes of name plus the terminator. Filling it with 'x' first means that a copy that
        // forgot the terminator would not be covered up by zeros that happened to be there.
        char buffer[256];
        std::memset(buffer, 'x', sizeof(buffer));
        copyPresetName(buffer, c.name);
        EXPECT_EQ(std::string(buffer), c.name.substr(0, c.size));
    }
}

// Only combineL and the material tell these presets apart, so two made with the same number have
// equal keys; the duplicate test depends on that. Bit 7 is the attribute that the "Combine" box
// switches.
PresetDrawCall drawCallPreset(std::uint32_t combineL, std::string material = {}) {
    PresetDrawCall preset;
    preset.key.combineL = combineL;
    preset.mask.attribute = 1u << 7;
    preset.materialPresetName = std::move(material);
    return preset;
}

// Hosts the inspector in two windows, as an application would, and drives it by control id instead
// of by mouse position. Ids are worked out from windows that have been drawn, so a test draws a
// frame before it asks for one. After each press the tests look at the library, the inspector's
// public state and the text the windows logged.
class DrawCallInspectorTest : public ::testing::Test {
protected:
    // One portal serves the whole suite. It exists before the first SetUp and is deleted after the
    // last TearDown, so every initialize and finish of the file dialog falls within its lifetime.
    // Tests look at the newest request through calls().back(), since earlier ones may belong to
    // other tests.
    static void SetUpTestSuite() { portal = new FakePortal; }
    static void TearDownTestSuite() {
        delete portal;
        portal = nullptr;
    }
    void SetUp() override { FileDialog::initialize(); }
    void TearDown() override { FileDialog::finish(); }

    ImGuiFrames imgui;
    PresetDrawCallLibraryInspector inspector;
    PresetDrawCallLibrary library;
    PresetMaterialLibrary materials;
    // The text each window drew in its latest frame. An empty selection log means that the
    // selection panel drew nothing.
    std::string listLog;
    std::string selectionLog;
    // Runs inside the frame before the host windows.
    std::function<void()> beforeWindows;

    // The titles are used both to draw the windows and to find them again for ids, so the two uses
    // have to stay the same string.
    static constexpr const char* listWindow = "Draw call library";
    static constexpr const char* selectionWindow = "Draw call preset";

    // Draws one frame with both windows. The selection panel comes before the list, so a selection
    // changed by the list reaches the panel only in the next frame.
    void frame() {
        imgui.frame([&] {
            if (beforeWindows) {
                beforeWindows();
                // Cleared after its run, so the hook acts in one frame only, even though a press
                // draws two.
                beforeWindows = nullptr;
            }
            ImGuiFrames::window(selectionWindow, ImVec2(420, 0), ImVec2(380, 600), selectionLog,
                                [&] { inspector.inspectSelection(library, materials); });
            ImGuiFrames::window(listWindow, ImVec2(0, 0), ImVec2(420, 400), listLog, [&] {
                inspector.inspectLibrary(library, nullptr, nullptr);
            });
        });
    }

    // Presses the control and draws the frame that handles it, then one more
    // so that popups it opened or closed have settled.
    void press(ImGuiID id) {
        ImGuiFrames::press(id);
        frame();
        frame();
    }

    ImGuiID inList(const std::vector<Scope>& path) { return ImGuiFrames::idIn(ImGuiFrames::findWindow(listWindow), path); }
    // The rows sit in a child window of the list, which has a name and an id stack of its own. The
    // first element of a path is the preset's name, because every row opens a scope with it; that
    // is what keeps the equally named buttons of different rows apart.
    ImGuiID inRows(const std::vector<Scope>& path) {
        return ImGuiFrames::idIn(ImGuiFrames::findWindow(std::string(listWindow) + "/##drawCallPresets"), path);
    }
    // The prompt is a popup and therefore a window of its own, so its controls are not found under
    // the list.
    ImGuiID inPrompt(const char* label) {
        return ImGuiFrames::idIn(ImGuiFrames::findWindow("New preset name"), {std::string(label)});
    }
    // The panel's controls are scoped by the selected preset's name, which is put in front of the
    // path here. The id therefore depends on the selection at the time of the call, and one taken
    // earlier no longer fits once another preset is selected. The path is taken by value so that
    // it can be extended.
    ImGuiID inSelection(std::vector<Scope> path) {
        path.insert(path.begin(), inspector.selectedPresetName);
        return ImGuiFrames::idIn(ImGuiFrames::findWindow(selectionWindow), path);
    }
    bool promptOpen() const { return ImGuiFrames::popupOpen("New preset name"); }

    // Activating the field selects what it holds, so the typed text replaces it: after "a",
    // type("b") leaves "b". The characters are only queued by the call, and the extra frame lets
    // the field take them in.
    void type(const std::string& text) {
        press(inPrompt("##newPresetName"));
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        frame();
    }

    // Fills the library's cache so that a clearing shows.
    void fillCache() {
        DrawCallKey key;
        // No preset in these tests carries 99. The lookup notes the key as seen even when nothing
        // matches, which is enough to make the cache non-empty.
        key.combineL = 99;
        library.findMaterialsInCache(key, materials);
        // Inside a helper ASSERT only leaves the helper; the test itself goes on, already marked
        // as failed.
        ASSERT_GT(library.seenKeys.size(), 0u);
    }

    // Inline, so the static pointer needs no separate definition outside the class.
    static inline FakePortal* portal = nullptr;
};

// Follows "New preset" from the button to the library. Opening the prompt drops the selection,
// names that are empty or taken keep the prompt open, and a good name stores a copy of the
// template.
TEST_F(DrawCallInspectorTest, NewPresetIsAddedWithTheTemplateButNotSelected) {
    library.presetMap["a"] = drawCallPreset(1);
    inspector.selectedPresetName = "a";
    inspector.newPresetTemplate = drawCallPreset(5, "metal");
    frame();
    EXPECT_NE(listLog.find("a"), std::string::npos);
    EXPECT_NE(selectionLog.find("Material preset"), std::string::npos);

    press(inList({"New preset"}));
    ASSERT_TRUE(promptOpen());
    EXPECT_EQ(inspector.selectedPresetName, "");
    EXPECT_STREQ(inspector.presetNameBuffer, "");

    // "OK" does nothing with an empty or a taken name.
    press(inPrompt("OK"));
    EXPECT_TRUE(promptOpen());
    type("a");
    EXPECT_STREQ(inspector.presetNameBuffer, "a");
    press(inPrompt("OK"));
    EXPECT_TRUE(promptOpen());
    EXPECT_EQ(library.presetMap.size(), 1u);

    // Filled only now, so that the empty cache at the end is the work of the successful "OK" and
    // of nothing before it.
    fillCache();
    type("b");
    press(inPrompt("OK"));
    EXPECT_FALSE(promptOpen());
    ASSERT_EQ(library.presetMap.count("b"), 1u);
    EXPECT_EQ(library.presetMap["b"].key.combineL, 5u);
    EXPECT_EQ(library.presetMap["b"].materialPresetName, "metal");
    EXPECT_EQ(inspector.selectedPresetName, "");
    // With nothing selected the panel stays empty, although the library has just gained a preset.
    EXPECT_EQ(selectionLog, "");
    // A reported change resets the template's key and clears the cache.
    EXPECT_EQ(inspector.newPresetTemplate.key, DrawCallKey{});
    // Only the key goes back to its default. The mask survives, so the next new preset starts with
    // the same attributes.
    EXPECT_EQ(inspector.newPresetTemplate.mask.attribute, 1u << 7);
    EXPECT_EQ(library.seenKeys.size(), 0u);
}

// The name buffer has room for 255 bytes and the terminator, so the 256th letter does not get in.
// The name that is kept is a valid one and goes into the library at its full length.
TEST_F(DrawCallInspectorTest, ThePromptHoldsAt255Bytes) {
    frame();
    press(inList({"New preset"}));
    type(std::string(256, 'n'));
    EXPECT_EQ(std::string(inspector.presetNameBuffer), std::string(255, 'n'));
    press(inPrompt("OK"));
    EXPECT_EQ(library.presetMap.count(std::string(255, 'n')), 1u);
}

// Renaming shares the prompt with "New preset" but starts differently: the row's preset becomes
// the selection and its name is already in the field. The selection is therefore what tells "OK"
// which preset to move.
TEST_F(DrawCallInspectorTest, RenameMovesThePresetAndTheSelectionFollows) {
    library.presetMap["a"] = drawCallPreset(1);
    library.presetMap["b"] = drawCallPreset(2, "glass");
    frame();
    press(inRows({"b", "Rename##preset"}));
    ASSERT_TRUE(promptOpen());
    EXPECT_EQ(inspector.selectedPresetName, "b");
    EXPECT_STREQ(inspector.presetNameBuffer, "b");

    // Keeping the name closes the prompt and changes nothing.
    fillCache();
    press(inPrompt("OK"));
    EXPECT_FALSE(promptOpen());
    EXPECT_EQ(library.presetMap.size(), 2u);
    EXPECT_EQ(inspector.selectedPresetName, "b");

    press(inRows({"b", "Rename##preset"}));
    // Replaces the prefilled "b" instead of adding to it, so the new name is "c" and not "bc".
    type("c");
    press(inPrompt("OK"));
    EXPECT_FALSE(promptOpen());
    EXPECT_EQ(library.presetMap.count("b"), 0u);
    ASSERT_EQ(library.presetMap.count("c"), 1u);
    // The whole preset moves to the new name, key and material included, and the old entry is
    // gone.
    EXPECT_EQ(library.presetMap["c"].key.combineL, 2u);
    EXPECT_EQ(library.presetMap["c"].materialPresetName, "glass");
    EXPECT_EQ(inspector.selectedPresetName, "c");
}

// The preset disappears while the prompt is open. "OK" then finds nothing to move: it closes the
// prompt without creating an empty "c", and the selection keeps the old name even though no preset
// has it any more.
TEST_F(DrawCallInspectorTest, RenamingAPresetThatLeftTheLibraryChangesNothing) {
    library.presetMap["a"] = drawCallPreset(1);
    library.presetMap["b"] = drawCallPreset(2);
    frame();
    press(inRows({"b", "Rename##preset"}));
    type("c");
    library.presetMap.erase("b");
    press(inPrompt("OK"));
    EXPECT_FALSE(promptOpen());
    EXPECT_EQ(library.presetMap.size(), 1u);
    EXPECT_EQ(library.presetMap.count("c"), 0u);
    EXPECT_EQ(inspector.selectedPresetName, "b");
}

// Every row has its own confirmation popup, so asking about one preset must not open the question
// for another. Deleting an unselected preset leaves the selection alone; deleting the selected one
// clears it.
TEST_F(DrawCallInspectorTest, DeleteAsksEachRowAndKeepsAnotherSelection) {
    library.presetMap["a"] = drawCallPreset(1);
    library.presetMap["b"] = drawCallPreset(2);
    library.presetMap["c"] = drawCallPreset(3);
    frame();
    press(inRows({"a", "a"}));
    EXPECT_EQ(inspector.selectedPresetName, "a");

    // Taken inside the row's scope, because the popup's id depends on the row and its title is the
    // same for all of them. The buttons below can be found by title alone, since just one such
    // popup is open at a time.
    const ImGuiID bPopup = inRows({"b", "Delete preset"});
    press(inRows({"b", "Delete##preset"}));
    ASSERT_TRUE(ImGuiFrames::popupOpenWithId(bPopup));
    EXPECT_FALSE(ImGuiFrames::popupOpenWithId(inRows({"c", "Delete preset"})));
    press(ImGuiFrames::idIn(ImGuiFrames::findWindow("Delete preset"), {std::string("Cancel##deletePopup")}));
    EXPECT_FALSE(ImGuiFrames::popupOpenWithId(bPopup));
    EXPECT_EQ(library.presetMap.size(), 3u);

    fillCache();
    press(inRows({"b", "Delete##preset"}));
    press(ImGuiFrames::idIn(ImGuiFrames::findWindow("Delete preset"), {std::string("OK##deletePopup")}));
    EXPECT_EQ(library.presetMap.count("b"), 0u);
    EXPECT_EQ(inspector.selectedPresetName, "a");
    // The remembered name is emptied after the deletion, so a later confirmation cannot act on it
    // again.
    EXPECT_EQ(inspector.presetToDelete, "");
    EXPECT_EQ(library.seenKeys.size(), 0u);

    press(inRows({"a", "Delete##preset"}));
    press(ImGuiFrames::idIn(ImGuiFrames::findWindow("Delete preset"), {std::string("OK##deletePopup")}));
    EXPECT_EQ(library.presetMap.count("a"), 0u);
    EXPECT_EQ(inspector.selectedPresetName, "");
}

// Switching a preset on or off changes which materials a lookup may find, so results cached before
// the click have to go. The second row is used to show that the click lands on its own row and not
// on the first.
TEST_F(DrawCallInspectorTest, TheEnabledBoxTogglesItsRowAndClearsTheCache) {
    library.presetMap["a"] = drawCallPreset(1);
    library.presetMap["b"] = drawCallPreset(2);
    frame();
    fillCache();
    press(inRows({"b", "##enabled"}));
    EXPECT_FALSE(library.presetMap["b"].enabled);
    EXPECT_TRUE(library.presetMap["a"].enabled);
    EXPECT_EQ(library.seenKeys.size(), 0u);
}

// Goes through the three outcomes of the dialog in turn: a good library, a file that cannot be
// parsed and a cancelled choice. Only the first replaces the presets.
TEST_F(DrawCallInspectorTest, LoadReplacesTheLibraryAndKeepsTheSelection) {
    TempDir temp;
    PresetDrawCallLibrary saved;
    saved.presetMap["x"] = drawCallPreset(7, "stone");
    saved.presetMap["y"] = drawCallPreset(8);
    ASSERT_TRUE(savePresetLibraryFile<PresetDrawCall>(saved, temp.path() / "lib.json").ok);

    library.presetMap["a"] = drawCallPreset(1);
    inspector.selectedPresetName = "a";
    frame();
    fillCache();
    // The answer has to be queued before the press, because the button's frame asks the portal.
    // The leading 0 reports a choice with its list of URIs; the cancelled case below uses 1 and no
    // files.
    portal->queueAnswer({0, {fileUri(temp.path() / "lib.json")}});
    press(inList({"Load library"}));
    EXPECT_EQ(portal->calls().back().method, "OpenFile");
    EXPECT_EQ(portal->calls().back().filterNames, std::vector<std::string>{"JSON"});
    EXPECT_EQ(inspector.libraryPath, temp.path() / "lib.json");
    ASSERT_EQ(library.presetMap.size(), 2u);
    EXPECT_EQ(library.presetMap["x"].materialPresetName, "stone");
    // The selection is kept by name even though the loaded library has no "a", so the panel has
    // nothing to show until a preset of that name exists or another one is picked.
    EXPECT_EQ(inspector.selectedPresetName, "a");
    EXPECT_EQ(selectionLog, "");
    EXPECT_EQ(library.seenKeys.size(), 0u);

    // A file that is not a library leaves the library and the selection.
    std::ofstream(temp.path() / "bad.json") << "{\"presets\": [";
    inspector.selectedPresetName = "x";
    // The temporary stream above was closed at the end of its statement, so the broken file is
    // complete on disk by the time the dialog names it.
    portal->queueAnswer({0, {fileUri(temp.path() / "bad.json")}});
    press(inList({"Load library"}));
    EXPECT_EQ(library.presetMap.size(), 2u);
    EXPECT_EQ(inspector.selectedPresetName, "x");

    // A cancelled dialog empties the path and touches nothing.
    fillCache();
    // Makes the template's key differ from the default. If a cancelled dialog were treated as a
    // change, the key would be reset and the cache cleared, and the checks below would see both.
    inspector.newPresetTemplate.key.combineL = 4;
    portal->queueAnswer({1, {}});
    press(inList({"Load library"}));
    EXPECT_TRUE(inspector.libraryPath.empty());
    EXPECT_EQ(library.presetMap.size(), 2u);
    EXPECT_GT(library.seenKeys.size(), 0u);
    EXPECT_EQ(inspector.newPresetTemplate.key.combineL, 4u);
}

// Compares the saved file with the text that the library writer gives for the same presets. The
// wording of that text is fixed by the library text tests, so it is not repeated here.
TEST_F(DrawCallInspectorTest, SaveWritesTheLibraryText) {
    TempDir temp;
    library.presetMap["a"] = drawCallPreset(1, "wood");
    frame();
    fillCache();
    inspector.newPresetTemplate.key.combineL = 4;
    portal->queueAnswer({0, {fileUri(temp.path() / "out.json")}});
    press(inList({"Save library"}));
    EXPECT_EQ(portal->calls().back().method, "SaveFile");
    EXPECT_EQ(portal->calls().back().filterNames, std::vector<std::string>{"JSON"});
    std::string expected;
    ASSERT_TRUE(writePresetLibraryText<PresetDrawCall>(library, expected));
    EXPECT_EQ(readFile(temp.path() / "out.json"), expected);
    // Saving counts as a change.
    EXPECT_EQ(inspector.newPresetTemplate.key, DrawCallKey{});
    EXPECT_EQ(library.seenKeys.size(), 0u);

    // An empty library writes the empty document.
    library.presetMap.clear();
    portal->queueAnswer({0, {fileUri(temp.path() / "empty.json")}});
    press(inList({"Save library"}));
    ASSERT_TRUE(writePresetLibraryText<PresetDrawCall>(library, expected));
    EXPECT_EQ(readFile(temp.path() / "empty.json"), expected);
}

// Starts from a default preset whose mask has no attribute set. Each box is pressed twice, so the
// mask must hold exactly that box's bit and then return to 0 before the next row: "Combine", for
// example, gives 128 and then 0.
TEST_F(DrawCallInspectorTest, AttributeBoxesSetAndClearTheirBits) {
    library.presetMap["a"] = PresetDrawCall{};
    inspector.selectedPresetName = "a";
    frame();
    const struct {
        const char* label;
        unsigned bit;
    } rows[] = {{"Texture hashes", 8}, {"Combine", 7}, {"Other mode", 9}, {"Geometry mode", 11}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Filled anew for every row, because the first press is expected to clear it.
        fillCache();
        press(inSelection({row.label, "##Checkbox"}));
        EXPECT_EQ(library.presetMap["a"].mask.attribute, std::uint64_t(1) << row.bit);
        EXPECT_EQ(library.seenKeys.size(), 0u);
        press(inSelection({row.label, "##Checkbox"}));
        EXPECT_EQ(library.presetMap["a"].mask.attribute, 0u);
    }
}

// Types a number into each value control and checks that it lands in the right key field and in no
// other. The low and high words and the two hash slots are easy to swap, and a swap would show
// here.
TEST_F(DrawCallInspectorTest, ValueControlsEditTheirKeyFields) {
    PresetDrawCall preset;
    preset.mask.attribute = (1u << 7) | (1u << 8) | (1u << 9) | (1u << 11);
    library.presetMap["a"] = preset;
    inspector.selectedPresetName = "a";
    frame();
    // Each control by its path in the selection panel, and the field it
    // writes.
    const struct {
        std::vector<Scope> path;
        std::function<std::uint64_t(const DrawCallKey&)> field;
    } controls[] = {
        {{0, "Hash"}, [](const DrawCallKey& k) { return k.tmemHashes[0]; }},
        {{1, "Hash"}, [](const DrawCallKey& k) { return k.tmemHashes[1]; }},
        {{"##colorCombinerL"}, [](const DrawCallKey& k) { return k.combineL; }},
        {{"##colorCombinerH"}, [](const DrawCallKey& k) { return k.combineH; }},
        {{"##otherModeL"}, [](const DrawCallKey& k) { return k.otherModeL; }},
        {{"##otherModeH"}, [](const DrawCallKey& k) { return k.otherModeH; }},
        {{"##geometryMode"}, [](const DrawCallKey& k) { return k.geometryMode; }},
    };
    // The controls receive 41 to 47 in turn. All of them differ from one another and from the
    // initial 0, so a value written to the wrong field cannot go unnoticed.
    std::uint64_t value = 40;
    for (const auto& control : controls) {
        value++;
        fillCache();
        // Has to be a copy: the press and the typing below edit the preset in place, and a
        // reference would then compare the new key with itself.
        const DrawCallKey before = library.presetMap["a"].key;
        press(inSelection(control.path));
        ImGui::GetIO().AddInputCharactersUTF8(std::to_string(value).c_str());
        frame();
        const DrawCallKey& after = library.presetMap["a"].key;
        EXPECT_EQ(control.field(after), value);
        EXPECT_EQ(library.seenKeys.size(), 0u);
        // Nothing else moved.
        for (const auto& other : controls) {
            // Comparing addresses leaves out the control under test; the remaining fields must
            // equal the copy taken before the edit.
            if (&other != &control) {
                EXPECT_EQ(other.field(after), other.field(before));
            }
        }
    }
}

// Chooses another material first and then empties the choice, so both steps start from a name that
// is really set: "glass" becomes "wood", and "wood" becomes the empty string.
TEST_F(DrawCallInspectorTest, MaterialComboClearsAndChooses) {
    materials.presetMap["glass"] = PresetMaterial{};
    materials.presetMap["wood"] = PresetMaterial{};
    library.presetMap["a"] = drawCallPreset(1, "glass");
    inspector.selectedPresetName = "a";
    frame();
    const ImGuiID combo = inSelection({"Material preset"});
    for (const char* item : {"wood", "Clear"}) {
        SCOPED_TRACE(item);
        fillCache();
        press(combo);
        // Dear ImGui names a combo's popup by its nesting depth and not by its label, so the first
        // open level is "##Combo_00". It exists only once the combo has been pressed, which is why
        // it is looked up inside the loop.
        ImGuiWindow* popup = ImGuiFrames::findWindow("##Combo_00");
        ASSERT_NE(popup, nullptr);
        press(ImGuiFrames::idIn(popup, {std::string(item)}));
        EXPECT_EQ(library.presetMap["a"].materialPresetName, std::string(item) == "Clear" ? "" : item);
        EXPECT_EQ(library.seenKeys.size(), 0u);
    }
}

TEST_F(DrawCallInspectorTest, DuplicatesAreListedAndAClickScrollsToThem) {
    // Forty presets with their own keys, then two sharing one.
    for (int i = 0; i < 40; i++) {
        // The names run from p100 to p139 with the matching numbers as keys, so none of them
        // shares a key with another or with the pair added below. Sorted by name, "a" comes before
        // all of them and "zz" after, which puts the pair at opposite ends of a list too long for
        // its window.
        library.presetMap["p" + std::to_string(100 + i)] = drawCallPreset(100 + i);
    }
    library.presetMap["a"] = drawCallPreset(1);
    library.presetMap["zz"] = drawCallPreset(1);
    inspector.selectedPresetName = "p100";
    frame();
    // p100 has a key of its own, and without duplicates not even the heading is drawn.
    EXPECT_EQ(selectionLog.find("Duplicate calls:"), std::string::npos);

    inspector.selectedPresetName = "a";
    frame();
    const std::size_t heading = selectionLog.find("Duplicate calls:");
    ASSERT_NE(heading, std::string::npos);
    // The search starts at the heading, so a name drawn further up in the panel does not count as
    // a listed duplicate.
    EXPECT_NE(selectionLog.find("zz", heading), std::string::npos);
    EXPECT_EQ(selectionLog.find("p100", heading), std::string::npos);

    press(inSelection({"zz"}));
    EXPECT_EQ(inspector.selectedPresetName, "zz");
    // The request to scroll is used up by the list within the frames of the press, so it does not
    // pull the list back when the user scrolls later.
    EXPECT_FALSE(inspector.scrollToSelection);
    // Dear ImGui applies a requested scroll position when the window is next begun, so one more
    // frame is needed before it can be read.
    frame();
    // The list is scrolled so that the last row stands at the top, which
    // the region's height clamps to its bottom.
    ImGuiWindow* rows = ImGuiFrames::findWindow(std::string(listWindow) + "/##drawCallPresets");
    ASSERT_NE(rows, nullptr);
    EXPECT_GT(rows->Scroll.y, 0.0f);
    EXPECT_EQ(rows->Scroll.y, rows->ScrollMax.y);
    const std::size_t listed = selectionLog.find("Duplicate calls:");
    ASSERT_NE(listed, std::string::npos);
    EXPECT_NE(selectionLog.find("a", listed), std::string::npos);
}

// Opens the prompt from outside the list window, with the key of a draw call. The list is
// collapsed first, because a collapsed window draws no contents and the prompt could not appear
// from it; the request therefore has to expand and focus the window too.
TEST_F(DrawCallInspectorTest, PromptForNewOpensThePromptInItsWindow) {
    library.presetMap["a"] = drawCallPreset(1);
    inspector.selectedPresetName = "a";
    frame();
    ImGui::SetWindowCollapsed(listWindow, true);
    frame();
    ImGuiWindow* window = ImGuiFrames::findWindow(listWindow);
    ASSERT_TRUE(window->Collapsed);

    DrawCallKey key;
    key.tmemHashes[1] = 0x1234;
    key.combineH = 9;
    key.geometryMode = 3;
    // The end of the literal includes its terminator, so the buffer holds a complete old name. It
    // has to be gone when the prompt opens.
    std::copy(std::begin("old"), std::end("old"), inspector.presetNameBuffer);
    beforeWindows = [&] { inspector.promptForNew(key); };
    frame();
    frame();
    EXPECT_FALSE(window->Collapsed);
    ASSERT_TRUE(promptOpen());
    EXPECT_STREQ(inspector.presetNameBuffer, "");
    EXPECT_EQ(inspector.selectedPresetName, "");
    EXPECT_FALSE(inspector.promptNewRequested);
    // Focused: above the selection window, under the prompt.
    const auto& order = GImGui->WindowsFocusOrder;
    // Position in Dear ImGui's focus order, where windows focused later stand further back; a
    // larger result means nearer to the front.
    const auto at = [&](const char* name) {
        return std::find(order.begin(), order.end(), ImGuiFrames::findWindow(name)) - order.begin();
    };
    EXPECT_GT(at(listWindow), at(selectionWindow));

    type("from call");
    press(inPrompt("OK"));
    ASSERT_EQ(library.presetMap.count("from call"), 1u);
    const PresetDrawCall& made = library.presetMap["from call"];
    // The new preset takes the call's key unchanged and a mask that compares everything, so at
    // first it matches this call as narrowly as possible and can be loosened by hand.
    EXPECT_EQ(made.key, key);
    const DrawCallMask all = DrawCallMask::defaultAll();
    EXPECT_EQ(made.mask.attribute, all.attribute);
    EXPECT_EQ(made.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(made.mask.otherModeH, all.otherModeH);
    EXPECT_EQ(made.mask.geometryMode, all.geometryMode);
    EXPECT_EQ(inspector.newPresetTemplate.key, DrawCallKey{});
    // As with any reported change, the key is reset while the full mask stays in the template.
    EXPECT_EQ(inspector.newPresetTemplate.mask.attribute, all.attribute);
}

// Calls the inspector in a frame that draws neither host window, so there is no list to expand or
// focus yet. The request stays pending in the flag, and the first frame that draws the list opens
// the prompt.
TEST_F(DrawCallInspectorTest, PromptForNewWithoutItsWindowStillPrompts) {
    imgui.frame([&] { inspector.promptForNew(DrawCallKey{}); });
    EXPECT_TRUE(inspector.promptNewRequested);
    frame();
    EXPECT_TRUE(promptOpen());
}

}  // namespace
