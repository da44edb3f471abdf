// The light preset editor in Dear ImGui frames without a renderer: buttons
// and headers pressed by Dear ImGui's remote activation, fields found by
// moving the mouse over them until Dear ImGui reports them hovered and then
// clicked, dragged and typed into; texts read from Dear ImGui's log of the
// selection window; the 3D view driven by application data of a test camera
// and checked through the 3D layer's primitives of the frame.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../inspector/view3d_camera.hpp"
#include "prism/prism_preset_lights_inspector.hpp"
#include "prism/prism_view3d.hpp"

namespace {

namespace V = Prism::View3D;
using Prism::PresetLights;
using Prism::PresetLightsLibraryInspector;
using hlslpp::float3;
using view3d_test::Camera;
using view3d_test::float2;
using Kind = V::Primitive::Kind;

// ---------------------------------------------------------------------------
// The name generator.

PresetLights presetWith(std::initializer_list<const char*> names) {
    // Each name gets a value-initialised light, so a test sets only the fields it checks. A
    // repeated name collapses into one entry, and the order of the arguments is lost because the
    // map sorts its keys.
    PresetLights preset;
    for (const char* name : names) {
        preset.lights[name] = {};
    }
    return preset;
}

// Trailing digits are counted up until a name is free, keeping leading zeros: "point_09" with
// point_10 and point_11 taken gives "point_12". Digits elsewhere do not count, so "a1b" gets the
// suffix "_000". The base itself is not returned even when it is free: "sun" in an empty preset
// gives "sun_000".
TEST(NextFreeLightName, CountsTrailingNumbersOrAppendsACounter) {
    struct Case {
        const char* base;
        std::vector<const char*> used;
        const char* expected;
    } cases[] = {
        {"point_00", {}, "point_01"},
        {"point_00", {"point_01", "point_02"}, "point_03"},
        {"point_09", {}, "point_10"},
        {"point_09", {"point_10", "point_11"}, "point_12"},
        {"point_99", {}, "point_100"},
        {"point_99", {"point_100"}, "point_101"},
        {"point_1999", {}, "point_2000"},
        {"lamp7", {}, "lamp8"},
        {"lamp7", {"lamp8", "lamp9"}, "lamp10"},
        {"sun", {}, "sun_000"},
        {"sun", {"sun", "sun_000"}, "sun_001"},
        {"sun_000", {"sun", "sun_000"}, "sun_001"},
        {"a1b", {}, "a1b_000"},
        {"", {}, "_000"},
        // A name of nines gains a leading 1.
        {"9", {}, "10"},
        {"99", {"100"}, "101"},
        {"x0", {"x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9"}, "x10"},
    };
    // A fresh preset for each case keeps the used names of one row from blocking the names of the
    // next.
    for (const Case& c : cases) {
        PresetLights preset;
        for (const char* name : c.used) {
            preset.lights[name] = {};
        }
        EXPECT_EQ(PresetLightsLibraryInspector::nextFreeLightName(preset, c.base), c.expected) << c.base;
    }
}

// With sun_000 to sun_999 all taken, the search has to go on past the padded width. Three digits
// are a minimum, not a limit, so the next name is sun_1000.
TEST(NextFreeLightName, TheCounterGrowsPastThreeDigits) {
    PresetLights preset;
    char name[16];
    for (int i = 0; i < 1000; i++) {
        std::snprintf(name, sizeof(name), "sun_%03d", i);
        preset.lights[name] = {};
    }
    EXPECT_EQ(PresetLightsLibraryInspector::nextFreeLightName(preset, "sun"), "sun_1000");
}

// ---------------------------------------------------------------------------
// The editor in frames.

constexpr float DisplayWidth = 1280.0f;
constexpr float DisplayHeight = 800.0f;
// These are indices into KeysDown, tied to Dear ImGui's own keys through KeyMap in SetUp. They
// only have to differ from each other and lie inside the array.
constexpr int KeyA = 1;
constexpr int KeyBackspace = 2;

// Each test gets its own Dear ImGui context, library and editor. Tests change the library or the
// input state, run `frame`, then read the editor's selected names, the library, `selectionText` or
// `selectionPrimitives`, which hold the results of the latest frame only.
class LightsEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name Dear ImGui neither loads nor saves window settings, so no layout
        // carries over from one run to another.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(DisplayWidth, DisplayHeight);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.KeyMap[ImGuiKey_A] = KeyA;
        io.KeyMap[ImGuiKey_Backspace] = KeyBackspace;
        // No renderer backend builds the font atlas here, and NewFrame requires a built one.
        io.Fonts->Build();
        // The 3D layer's context is global and outlives the fixture, so it is reset here, or a
        // grab or a held button from one test could reach the next.
        V::context() = V::Context{};
        camera.width = DisplayWidth;
        camera.height = DisplayHeight;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One inspector frame: the library window on the left, the selection
    // window on the right, the 3D view's application data from the camera.
    void frame() {
        // The library window is drawn before the selection window, so a light picked in the list
        // or in the view is already the selected one when `inspectSelection` runs in the same
        // frame. The 3D layer's frame closes before Render, after which the draw lists take no
        // more shapes.
        ImGui::NewFrame();
        V::newFrame();
        if (withView) {
            V::setAppData(camera.appData(cursor, leftDown));
        }
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 780));
        ImGui::Begin("Light library");
        editor.inspectLibrary(library, nullptr);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(620, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 780));
        ImGui::Begin("Light");
        ImGui::LogToBuffer();
        // Primitives up to this count come from the library list, and those added after it come
        // from the selection. Tests use the count to tell the list's markers from the selected
        // light's shapes.
        primitivesBefore = V::primitives().size();
        editor.inspectSelection(library);
        selectionPrimitives.assign(V::primitives().begin() + static_cast<std::ptrdiff_t>(primitivesBefore),
                                   V::primitives().end());
        // The text is copied before LogFinish, which clears the buffer.
        selectionText = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        V::endFrame();
        ImGui::Render();
        // Keys are released after every frame, so a key press lasts exactly one frame. The mouse
        // button is not reset and stays down until `mouse(false)`.
        for (bool& down : ImGui::GetIO().KeysDown) {
            down = false;
        }
        ImGui::GetIO().KeyCtrl = false;
    }

    // The window of that name, or the one whose name holds that part.
    ImGuiWindow* windowNamed(const std::string& part) {
        // The exact name goes first, since "Light" is also part of "Light library". The search by
        // part is for child windows, whose full names also hold the parent's name and an ID.
        if (ImGuiWindow* window = ImGui::FindWindowByName(part.c_str())) {
            return window;
        }
        for (ImGuiWindow* window : GImGui->Windows) {
            if (std::string(window->Name).find(part) != std::string::npos) {
                return window;
            }
        }
        return nullptr;
    }
    // The ID scope of a preset's row in the list.
    ImGuiID presetScope(const std::string& presetName) {
        // The child window exists only once a frame has drawn the list, so a test runs `frame`
        // before it asks for a row's scope.
        ImGuiWindow* child = windowNamed("##lightPresets");
        EXPECT_NE(child, nullptr);
        return ImHashStr(presetName.data(), presetName.size(), child->ID);
    }
    // Presses a control of a preset's row at the next frame.
    void press(const std::string& presetName, const char* label) {
        // ActivateItem takes effect at the next NewFrame: the first frame presses the control and
        // the second runs with the state that the press left. The whole label is hashed, including
        // the part after "##" that is not shown.
        ImGui::ActivateItem(ImHashStr(label, 0, presetScope(presetName)));
        frame();
        frame();
    }
    // The header's label is the preset name inside a scope of the same name, so that name is
    // hashed twice. Tests open the header before they use the buttons or lights below it.
    void openHeader(const std::string& presetName) { press(presetName, presetName.c_str()); }
    void clickLight(const std::string& presetName, const std::string& lightName) {
        // Here the nesting is one level deeper: preset scope, then a scope named after the light,
        // then the light's name once more as the label.
        const ImGuiID light = ImHashStr(lightName.data(), lightName.size(), presetScope(presetName));
        ImGui::ActivateItem(ImHashStr(lightName.c_str(), 0, light));
        frame();
        frame();
    }

    // The ID of a field of the selection window under the selected light's
    // scope ("Name" stands outside it).
    ImGuiID fieldId(const char* label, bool scoped = true) {
        // The scope joins the two selected names, as in "p_spot", so the ID holds only for the
        // current selection and has to be computed again after a rename or a new pick.
        ImGuiWindow* window = windowNamed("Light");
        const std::string scope = editor.selectedPresetName + "_" + editor.selectedLightName;
        const ImGuiID seed = scoped ? ImHashStr(scope.data(), scope.size(), window->ID) : window->ID;
        return ImHashStr(label, 0, seed);
    }
    // Moves the mouse down the selection window's fields until the one of
    // that ID is hovered.
    ImVec2 locate(ImGuiID id) {
        // The column at x = 700 lies 80 pixels inside the selection window, over the fields. Steps
        // of 3 pixels are smaller than a field's height, so no row is skipped. Each position needs
        // a frame of its own, because the hovered ID is worked out while the items are drawn.
        for (float y = 20.0f; y < 600.0f; y += 3.0f) {
            cursorAt(ImVec2(700.0f, y));
            frame();
            if (GImGui->HoveredId == id) {
                return ImVec2(700.0f, y);
            }
        }
        ADD_FAILURE() << "no field of ID " << id;
        return {};
    }
    // Whether a button of a preset's row is enabled under the mouse: the row
    // of "New##light" is found down the list, then the button along it
    // (Dear ImGui marks the hover of a disabled item).
    bool enabledUnderMouse(const std::string& presetName, const char* label) {
        // "New##light" serves as the landmark for the row because its position is found first and
        // the other buttons share its height. Remote activation could not tell a disabled button
        // from one without effect, so the mouse is used.
        const ImGuiID newId = ImHashStr("New##light", 0, presetScope(presetName));
        const ImGuiID id = ImHashStr(label, 0, presetScope(presetName));
        float rowY = -1.0f;
        for (float y = 10.0f; y < 700.0f && rowY < 0.0f; y += 3.0f) {
            cursorAt(ImVec2(40.0f, y));
            frame();
            rowY = GImGui->HoveredId == newId ? y : -1.0f;
        }
        EXPECT_GE(rowY, 0.0f);
        for (float x = 40.0f; x < 400.0f; x += 4.0f) {
            cursorAt(ImVec2(x, rowY));
            frame();
            if (GImGui->HoveredId == id) {
                // Moving the mouse away keeps later frames from hovering the button. The hover
                // state read on the next line is still that of the last frame, as no frame runs in
                // between.
                cursorAt(ImVec2(-1.0f, -1.0f));
                return !GImGui->HoveredIdDisabled;
            }
        }
        ADD_FAILURE() << label << " not found";
        return false;
    }
    // Moves the mouse over a window's area, row by row at a few columns,
    // until the item of that ID is hovered.
    ImVec2 locateIn(ImGuiWindow* window, ImGuiID id) {
        // The prompt's place is not fixed by the tests, so the scan starts from the window's own
        // position and size. Rows are 3 pixels apart and columns 40, which keeps the number of
        // frames down.
        for (float y = window->Pos.y + 2.0f; y < window->Pos.y + window->Size.y; y += 3.0f) {
            for (float x = window->Pos.x + 12.0f; x < window->Pos.x + window->Size.x; x += 40.0f) {
                cursorAt(ImVec2(x, y));
                frame();
                if (GImGui->HoveredId == id) {
                    return ImVec2(x, y);
                }
            }
        }
        ADD_FAILURE() << "no item of ID " << id;
        return {};
    }
    void click(ImVec2 at) {
        // Press and release need separate frames, since Dear ImGui detects a click from the change
        // of the button between two frames.
        cursorAt(at);
        mouse(true);
        frame();
        mouse(false);
        frame();
    }
    // This moves Dear ImGui's mouse over the windows. The 3D view has its own pointer in the
    // `cursor` and `leftDown` members, and setting one does not move the other.
    void cursorAt(ImVec2 at) { ImGui::GetIO().MousePos = at; }
    void mouse(bool down) { ImGui::GetIO().MouseDown[0] = down; }
    // The characters go to whichever text field is active in this one frame, so a field must have
    // been focused before. The whole text arrives at once, and a rename sees "point_02" rather
    // than "p", "po" and so on.
    void typeText(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
    }
    // The second frame runs with the key up again, so that pressing the same key later counts as a
    // new press.
    void key(int index, bool ctrl = false) {
        ImGui::GetIO().KeysDown[index] = true;
        ImGui::GetIO().KeyCtrl = ctrl;
        frame();
        frame();
    }
    void focusName() {
        // The name field stands outside the light's scope, so its ID comes from the window alone
        // and does not change when the light is renamed.
        const ImVec2 at = locate(fieldId("Name", false));
        cursorAt(at);
        mouse(true);
        frame();
        mouse(false);
        frame();
    }

    PresetLights::Light& light(const std::string& presetName, const std::string& lightName) {
        // `at` throws for an unknown name, where operator[] would quietly add an empty preset or
        // light and hide the failure.
        return library.presetMap.at(presetName).lights.at(lightName);
    }
    // Names come in the map's sorted order, so expected lists must be sorted too: after point_01
    // is renamed, "lamp" stands before "point_02".
    std::vector<std::string> lightNames(const std::string& presetName) {
        std::vector<std::string> names;
        for (const auto& [name, light] : library.presetMap.at(presetName).lights) {
            names.push_back(name);
        }
        return names;
    }
    // Only the selection's primitives are counted. The list draws filled spheres as well, and
    // counting those would spoil the check for the direction's tip.
    int count(Kind kind) const {
        int n = 0;
        for (const V::Primitive& p : selectionPrimitives) {
            n += p.kind == kind;
        }
        return n;
    }

    Camera camera;
    bool withView = true;
    float2 cursor{1.0f, 1.0f};
    bool leftDown = false;
    Prism::PresetLightsLibrary library;
    PresetLightsLibraryInspector editor;
    std::size_t primitivesBefore = 0;
    std::vector<V::Primitive> selectionPrimitives;
    std::string selectionText;
};

TEST_F(LightsEditorTest, NewLightsAreNumberedWithTheDefaultsAndSelected) {
    camera.eye = {10, 20, 30};
    camera.forward = {0, 0, -1};
    camera.right = {-1, 0, 0};
    library.presetMap["lamps"] = PresetLights{};
    frame();
    EXPECT_TRUE(editor.selectedLightName.empty());
    openHeader("lamps");
    // Numbering starts at 01: this is what the generator gives for "point_00" in an empty preset.
    // Each new light becomes the selected one at once.
    for (const char* expected : {"point_01", "point_02", "point_03"}) {
        press("lamps", "New##light");
        EXPECT_EQ(editor.selectedPresetName, "lamps");
        EXPECT_EQ(editor.selectedLightName, expected);
    }
    EXPECT_EQ(lightNames("lamps"), (std::vector<std::string>{"point_01", "point_02", "point_03"}));
    const PresetLights::Light& made = light("lamps", "point_02");
    const interop::PointLight& d = made.description;
    EXPECT_TRUE(made.enabled);
    // The view origin less 150 view directions.
    EXPECT_EQ(d.position.x, 10.0f);
    EXPECT_EQ(d.position.y, 20.0f);
    // With the eye at z = 30 and a view direction of -1 along z, 30 - 150 * (-1) = 180. All values
    // are whole numbers that a float holds exactly, so plain equality is enough.
    EXPECT_EQ(d.position.z, 180.0f);
    EXPECT_EQ(d.direction.y, -1.0f);
    EXPECT_EQ(d.diffuseColor.x, 1.0f);
    EXPECT_EQ(d.attenuationRadius, 500.0f);
    EXPECT_EQ(d.pointRadius, 15.0f);
    EXPECT_EQ(d.spotFalloffCosine, 1.0f);
    EXPECT_EQ(d.spotMaxCosine, 1.0f);
    EXPECT_EQ(d.specularColor.z, 0.5f);
    EXPECT_EQ(d.shadowOffset, 5.0f);
    EXPECT_EQ(d.attenuationExponent, 1.0f);
    EXPECT_EQ(d.flickerIntensity, 0.0f);
    EXPECT_EQ(d.groupBits, 1u);
}

TEST_F(LightsEditorTest, DuplicateAndDeleteNeedASelectedLightOfThatPreset) {
    library.presetMap["a"] = presetWith({"point_09", "point_10"});
    library.presetMap["b"] = presetWith({"sun"});
    // A radius and an enabled flag that differ from those of a new light show later that a
    // duplicate copies the fields instead of starting from the defaults.
    light("b", "sun").description.pointRadius = 42.0f;
    light("b", "sun").enabled = false;
    frame();
    openHeader("a");
    openHeader("b");
    // Nothing selected: both disabled.
    EXPECT_FALSE(enabledUnderMouse("a", "Duplicate##light"));
    EXPECT_FALSE(enabledUnderMouse("b", "Delete##light"));
    // Remote activation of a disabled button must have no effect either, so the presses are made
    // anyway and the light counts checked.
    for (const char* preset : {"a", "b"}) {
        press(preset, "Duplicate##light");
        press(preset, "Delete##light");
    }
    EXPECT_EQ(lightNames("a").size(), 2u);
    EXPECT_EQ(lightNames("b").size(), 1u);
    // A light of b selected: a's buttons stay disabled.
    clickLight("b", "sun");
    EXPECT_EQ(editor.selectedPresetName, "b");
    EXPECT_EQ(editor.selectedLightName, "sun");
    EXPECT_FALSE(enabledUnderMouse("a", "Delete##light"));
    EXPECT_TRUE(enabledUnderMouse("b", "Duplicate##light"));
    EXPECT_TRUE(enabledUnderMouse("b", "Delete##light"));
    press("a", "Duplicate##light");
    press("a", "Delete##light");
    EXPECT_EQ(lightNames("a").size(), 2u);
    // b's copy the light with all its fields: sun, sun_000, sun_001.
    press("b", "Duplicate##light");
    // The copy becomes the selected light, so the next Duplicate starts from sun_000 and counts on
    // to sun_001.
    EXPECT_EQ(editor.selectedLightName, "sun_000");
    press("b", "Duplicate##light");
    EXPECT_EQ(editor.selectedLightName, "sun_001");
    EXPECT_EQ(lightNames("b"), (std::vector<std::string>{"sun", "sun_000", "sun_001"}));
    EXPECT_EQ(light("b", "sun_001").description.pointRadius, 42.0f);
    EXPECT_FALSE(light("b", "sun_001").enabled);
    // point_09 duplicates past the used point_10.
    clickLight("a", "point_09");
    press("a", "Duplicate##light");
    EXPECT_EQ(editor.selectedLightName, "point_11");
    // Delete removes the selected light and empties both names.
    press("a", "Delete##light");
    EXPECT_EQ(lightNames("a"), (std::vector<std::string>{"point_09", "point_10"}));
    EXPECT_TRUE(editor.selectedLightName.empty());
    EXPECT_TRUE(editor.selectedPresetName.empty());
    // With both names empty, a second Delete finds the button disabled and must not remove a
    // neighbouring light.
    press("a", "Delete##light");
    EXPECT_EQ(lightNames("a").size(), 2u);
}

TEST_F(LightsEditorTest, NameRefusesTakenAndEmptyNamesAndRenamesOtherwise) {
    library.presetMap["p"] = presetWith({"point_01", "point_02"});
    light("p", "point_01").description.pointRadius = 7.0f;
    editor.selectedPresetName = "p";
    editor.selectedLightName = "point_01";
    frame();
    focusName();
    // Ctrl+A selects the old text, so what is typed next replaces it instead of being inserted
    // into it.
    key(KeyA, true);
    typeText("point_02");
    EXPECT_NE(selectionText.find("That name is already being used."), std::string::npos) << selectionText;
    EXPECT_EQ(lightNames("p"), (std::vector<std::string>{"point_01", "point_02"}));
    EXPECT_EQ(editor.selectedLightName, "point_01");

    // The refused text is still in the field, so it is selected again and removed. The empty field
    // then gives the second message, and the light keeps its name.
    key(KeyA, true);
    key(KeyBackspace);
    EXPECT_NE(selectionText.find("Please enter a valid name."), std::string::npos) << selectionText;
    EXPECT_EQ(lightNames("p"), (std::vector<std::string>{"point_01", "point_02"}));

    typeText("lamp");
    // The rename happens while typing, without Enter. The light moves to its new key with its
    // data, as the radius of 7 shows.
    EXPECT_EQ(lightNames("p"), (std::vector<std::string>{"lamp", "point_02"}));
    EXPECT_EQ(editor.selectedLightName, "lamp");
    EXPECT_EQ(light("p", "lamp").description.pointRadius, 7.0f);
    EXPECT_EQ(selectionText.find("That name"), std::string::npos);
}

TEST_F(LightsEditorTest, ALongNameIsNotReplacedByItsCutText) {
    const std::string longName(300, 'n');
    library.presetMap["p"] = presetWith({});
    library.presetMap["p"].lights[longName] = {};
    editor.selectedPresetName = "p";
    editor.selectedLightName = longName;
    frame();
    focusName();
    // The field stays active for three frames without an edit. If the editor compared the field's
    // text with the name each frame, the 300-character name would be lost to its cut form here.
    for (int i = 0; i < 3; i++) {
        frame();
    }
    EXPECT_EQ(lightNames("p"), std::vector<std::string>{longName});
    // An edit renames to the field's text: the cut name, edited.
    key(KeyBackspace);
    // The field holds 255 of the 300 characters, and the backspace leaves 254. As all of them are
    // the same letter, it does not matter where the click placed the text cursor.
    EXPECT_EQ(lightNames("p"), std::vector<std::string>{std::string(254, 'n')});
    EXPECT_EQ(editor.selectedLightName, std::string(254, 'n'));
}

TEST_F(LightsEditorTest, DraggingTheMaximumCosineBelowTheFalloffPullsItDown) {
    library.presetMap["p"] = presetWith({"spot"});
    light("p", "spot").description.spotMaxCosine = 0.5f;
    light("p", "spot").description.spotFalloffCosine = 0.45f;
    editor.selectedPresetName = "p";
    editor.selectedLightName = "spot";
    frame();
    const ImVec2 at = locate(fieldId("Spot maximum cosine"));
    cursorAt(at);
    mouse(true);
    frame();
    // The drag is spread over ten frames of 4 pixels each, as the field adds up the mouse's
    // movement frame by frame. The full 40 pixels would lower 0.5 by 0.2 to 0.3, well past the
    // falloff of 0.45.
    for (int step = 1; step <= 10; step++) {
        cursorAt(ImVec2(at.x - 4.0f * static_cast<float>(step), at.y));
        frame();
    }
    mouse(false);
    frame();
    const interop::PointLight& d = light("p", "spot").description;
    // 40 pixels at 0.005 each, less the drag threshold.
    EXPECT_LT(d.spotMaxCosine, 0.45f);
    EXPECT_GT(d.spotMaxCosine, 0.25f);
    // Exact equality holds because the falloff takes over the maximum's value once the maximum
    // drops below it.
    EXPECT_EQ(d.spotFalloffCosine, d.spotMaxCosine);
}

TEST_F(LightsEditorTest, SpotShapesFollowTheCosines) {
    library.presetMap["p"] = presetWith({"l"});
    interop::PointLight& d = light("p", "l").description;
    d.position = {1, 2, 30};
    // A direction of length 2 shows that the line and the ring spacing scale with its length. The
    // colour (0, 3, 4) has length 5, which gives round numbers when it is brought to unit length.
    d.direction = {0, 0, 2};
    d.diffuseColor = {0, 3, 4};
    d.attenuationRadius = 50;
    d.pointRadius = 10;
    d.shadowOffset = 4;
    editor.selectedPresetName = "p";
    editor.selectedLightName = "l";
    const float3 position{1, 2, 30};
    const float3 direction{0, 0, 2};

    // Both cosines 1: the gizmo and the three radii only.
    d.spotMaxCosine = 1.0f;
    d.spotFalloffCosine = 1.0f;
    frame();
    EXPECT_EQ(count(Kind::GizmoHandle), 3);
    EXPECT_EQ(count(Kind::Line), 0);
    EXPECT_EQ(count(Kind::Circle), 0);
    EXPECT_EQ(count(Kind::FilledSphere), 0);
    ASSERT_EQ(count(Kind::Sphere), 3);
    // The radii are the last shapes the selection draws, so they are taken from the end. The
    // assertion above makes sure there are three to step back over.
    const std::vector<V::Primitive> radii(selectionPrimitives.end() - 3, selectionPrimitives.end());
    const float expectedRadius[] = {50, 10, 4};
    const std::uint32_t expectedAlpha[] = {255, 191, 128};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(radii[i].kind, Kind::Sphere);
        EXPECT_EQ(radii[i].radius, expectedRadius[i]);
        EXPECT_EQ(radii[i].segments, 64u);
        EXPECT_TRUE(radii[i].a == position);
        // The diffuse colour at unit length: (0, 0.6, 0.8).
        EXPECT_EQ(radii[i].color, IM_COL32(0, 153, 204, expectedAlpha[i]));
    }

    // A spot with cosines at or above 0: the direction line and its tip, no
    // rings.
    d.spotMaxCosine = 0.5f;
    // A falloff of exactly 0 tests the border: rings appear only for cosines below 0.
    d.spotFalloffCosine = 0.0f;
    frame();
    EXPECT_EQ(count(Kind::Line), 1);
    EXPECT_EQ(count(Kind::FilledSphere), 1);
    EXPECT_EQ(count(Kind::Circle), 0);

    // Both below 0: twenty rings for each, maximum first.
    d.spotMaxCosine = -0.5f;
    d.spotFalloffCosine = -0.8f;
    frame();
    // The assertion also guards the search below, whose result is dereferenced without a check.
    ASSERT_EQ(count(Kind::Line), 1);
    const V::Primitive& line = *std::find_if(selectionPrimitives.begin(), selectionPrimitives.end(),
                                             [](const V::Primitive& p) { return p.kind == Kind::Line; });
    EXPECT_TRUE(line.a == position);
    EXPECT_TRUE(line.b == position + direction);
    EXPECT_EQ(line.width, 5.0f);
    EXPECT_EQ(line.color, IM_COL32(153, 191, 230, 255));
    const V::Primitive& tip = *std::find_if(selectionPrimitives.begin(), selectionPrimitives.end(),
                                            [](const V::Primitive& p) { return p.kind == Kind::FilledSphere; });
    EXPECT_TRUE(tip.a == position + direction);
    EXPECT_EQ(tip.color, IM_COL32(230, 191, 153, 255));
    // At depth 32 along the view, 8 pixels of an 800-pixel viewport.
    EXPECT_NEAR(tip.radius, 2.0f * std::tan(0.5f) * 32.0f * 8.0f / 800.0f, 1e-4f);

    std::vector<V::Primitive> rings;
    for (const V::Primitive& p : selectionPrimitives) {
        if (p.kind == Kind::Circle) {
            rings.push_back(p);
        }
    }
    ASSERT_EQ(rings.size(), 40u);
    // r = 0.15 |direction| tan(acos(-c)): tan(acos(0.5)) = sqrt(3), and
    // tan(acos(0.8)) = 0.75.
    const float ringStep[] = {0.15f * 2.0f * std::sqrt(3.0f), 0.15f * 2.0f * 0.75f};
    const std::uint32_t ringColor[] = {IM_COL32(255, 153, 153, 255), IM_COL32(153, 255, 153, 255)};
    for (int cone = 0; cone < 2; cone++) {
        for (int i = 0; i < 20; i++) {
            // The rings lie cone by cone: ring 3 of the falloff cone is at index 1 * 20 + 3 = 23.
            // Ring 0 sits at the light with radius 0, and ring 19 is at z = 30 + 0.3 * 19 = 35.7.
            const V::Primitive& ring = rings[static_cast<std::size_t>(cone * 20 + i)];
            EXPECT_NEAR(ring.a.z, 30.0f + 0.3f * static_cast<float>(i), 1e-4f) << cone << " " << i;
            EXPECT_EQ(ring.a.x, 1.0f);
            EXPECT_EQ(ring.a.y, 2.0f);
            EXPECT_TRUE(ring.b == direction);
            EXPECT_NEAR(ring.radius, ringStep[cone] * static_cast<float>(i), 1e-4f) << cone << " " << i;
            EXPECT_EQ(ring.color, ringColor[cone]);
        }
    }
}

TEST_F(LightsEditorTest, AClickOnALightInTheViewSelectsItAndSkipsTheGizmoOnce) {
    library.presetMap["a"] = presetWith({"near", "far"});
    library.presetMap["b"] = presetWith({"other"});
    // Both lights of a lie on the view axis, so one pixel covers them, while "other" lies off that
    // ray. The selection starts in b, so the pick has to change the preset as well as the light.
    light("a", "near").description.position = {0, 0, 20};
    light("a", "far").description.position = {0, 0, 40};
    light("b", "other").description.position = {5, 5, 30};
    for (const char* preset : {"a", "b"}) {
        for (auto& [name, l] : library.presetMap[preset].lights) {
            l.description.diffuseColor = {1, 0, 0};
        }
    }
    editor.selectedPresetName = "b";
    editor.selectedLightName = "other";
    frame();
    openHeader("a");
    openHeader("b");

    // The ray through both lights of a: the spheres it hits are opaque.
    cursor = camera.pixelOf(float3{0, 0, 20});
    frame();
    // The list's markers come before the selection's shapes.
    int opaque = 0;
    int markers = 0;
    // The 3D layer keeps its primitives after the frame has ended, so the list's part can still be
    // read here. The top byte of a colour is its alpha, and 255 there marks a light that the ray
    // hits.
    for (std::size_t i = 0; i < primitivesBefore; i++) {
        const V::Primitive& p = V::primitives()[i];
        markers += p.kind == Kind::FilledSphere;
        opaque += p.kind == Kind::FilledSphere && (p.color >> 24) == 255;
    }
    EXPECT_EQ(markers, 3);
    EXPECT_EQ(opaque, 2);
    EXPECT_EQ(editor.selectedLightName, "other");
    EXPECT_EQ(count(Kind::GizmoHandle), 3);

    // A click there picks the last hit in list order ("near" after "far").
    leftDown = true;
    frame();
    EXPECT_EQ(editor.selectedPresetName, "a");
    EXPECT_EQ(editor.selectedLightName, "near");
    // The pick sets the flag in the library window and the selection window uses it up in the same
    // frame. Otherwise the press that picks the light could also grab a gizmo handle lying under
    // the cursor.
    EXPECT_FALSE(editor.skipGizmoOnce);
    // That frame's selection skipped the gizmo; holding the button picks
    // nothing new and the gizmo is back.
    EXPECT_EQ(count(Kind::GizmoHandle), 0);
    EXPECT_EQ(count(Kind::Sphere), 3);
    // The button is still down, but picking needs a new press, so the selection stays and the
    // handles return.
    frame();
    EXPECT_EQ(count(Kind::GizmoHandle), 3);
}

TEST_F(LightsEditorTest, TheListsSpheresAreDrawnFarToNear) {
    library.presetMap["p"] = presetWith({"a", "b", "c"});
    light("p", "a").description.position = {0, 0, 10};
    light("p", "b").description.position = {1, 0, 40};
    light("p", "c").description.position = {-1, 0, 20};
    frame();
    openHeader("p");
    ASSERT_EQ(primitivesBefore, 3u);
    // Each disc starts with its centre vertex, 17 vertices a disc; the list
    // is drawn before anything else of the frame.
    const ImVector<ImDrawVert>& vertices = ImGui::GetBackgroundDrawList()->VtxBuffer;
    ASSERT_GE(vertices.Size, 3 * 17);
    // The depths are 10, 40 and 20 in name order, so the expected order 40, 20, 10 matches neither
    // the names nor their reverse. The different x values give each disc its own pixel.
    const float3 expected[] = {{1, 0, 40}, {-1, 0, 20}, {0, 0, 10}};
    for (int disc = 0; disc < 3; disc++) {
        const float2 at = camera.pixelOf(expected[disc]);
        EXPECT_NEAR(vertices[disc * 17].pos.x, at.x, 1e-2f) << disc;
        EXPECT_NEAR(vertices[disc * 17].pos.y, at.y, 1e-2f) << disc;
    }
}

TEST_F(LightsEditorTest, TheSelectedLightsGizmoMovesItAlongX) {
    library.presetMap["p"] = presetWith({"l"});
    light("p", "l").description.position = {0.5f, 0.0f, 10.0f};
    editor.selectedPresetName = "p";
    editor.selectedLightName = "l";
    frame();
    // The handle's length depends on the depth of the light, so it is asked from the 3D layer,
    // after a first frame has given it the camera.
    const float handle = V::pixelsToWorldSize(float3{0.5f, 0, 10}, V::GizmoHandlePixels);
    // The grab is three quarters along the handle, away from the light's centre. The light must
    // move by the distance dragged, 0.5 + 2.5 = 3, and not jump to the cursor.
    const float grabAt = 0.5f + handle * 0.75f;
    cursor = camera.pixelOf(float3{grabAt, 0, 10});
    leftDown = true;
    frame();
    // The ray through a point of the axis meets it there.
    cursor = camera.pixelOf(float3{grabAt + 2.5f, 0, 10});
    frame();
    const interop::float3& p = light("p", "l").description.position;
    EXPECT_NEAR(p.x, 3.0f, 1e-3f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 10.0f);
    leftDown = false;
    frame();
    // After the release the cursor moves again, and an unchanged x shows that the grab has ended.
    cursor = camera.pixelOf(float3{grabAt - 2.0f, 0, 10});
    frame();
    EXPECT_NEAR(p.x, 3.0f, 1e-3f);
}

TEST_F(LightsEditorTest, ANewPresetFromThePromptIsEnabledAndHoldsNoLights) {
    library.presetMap["old"] = presetWith({"l"});
    // The existing preset is disabled, so the test can tell that the new one is enabled on its own
    // account and that creating it leaves the others alone.
    library.presetMap["old"].enabled = false;
    frame();
    // "New preset" belongs to no preset's row, so its ID comes straight from the library window.
    ImGui::ActivateItem(ImHashStr("New preset", 0, windowNamed("Light library")->ID));
    frame();
    frame();
    ImGuiWindow* prompt = windowNamed("New preset name");
    ASSERT_NE(prompt, nullptr);
    // The text field is clicked first to make it active, or the typed name would go nowhere. Dear
    // ImGui keeps its window objects from frame to frame, so `prompt` stays usable during the
    // searches.
    click(locateIn(prompt, ImHashStr("##newPresetName", 0, prompt->ID)));
    typeText("fresh");
    click(locateIn(prompt, ImHashStr("OK", 0, prompt->ID)));
    ASSERT_EQ(library.presetMap.count("fresh"), 1u);
    EXPECT_TRUE(library.presetMap.at("fresh").enabled);
    EXPECT_TRUE(library.presetMap.at("fresh").lights.empty());
    EXPECT_FALSE(library.presetMap.at("old").enabled);
}

TEST_F(LightsEditorTest, NothingIsDrawnForAMissingSelection) {
    library.presetMap["p"] = presetWith({"l"});
    // The cases are nothing selected, a preset without a light, a light without a preset, an
    // unknown preset, and a known preset with an unknown light.
    const struct {
        const char* preset;
        const char* light;
    } cases[] = {{"", ""}, {"p", ""}, {"", "l"}, {"q", "l"}, {"p", "m"}};
    for (const auto& c : cases) {
        editor.selectedPresetName = c.preset;
        editor.selectedLightName = c.light;
        frame();
        EXPECT_TRUE(selectionPrimitives.empty()) << c.preset << "/" << c.light;
        // The log must be empty too: the editor shows neither a field label nor a message when the
        // names lead to no light.
        EXPECT_EQ(selectionText, "") << c.preset << "/" << c.light;
    }
}

}  // namespace
