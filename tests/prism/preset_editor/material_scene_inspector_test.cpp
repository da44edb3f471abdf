// The material and scene editors' selection panels in Dear ImGui frames: the
// rows they show for the selected preset's state, what their controls change
// and report, and the defaults of new presets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "editor_fixture.hpp"
#include "prism/prism_preset_material_inspector.hpp"

namespace {

using namespace Prism;
using preset_editor_test::ImGuiFrames;
using preset_editor_test::Scope;

// Drives the material editor's selection panel through Dear ImGui frames. Each frame writes the
// panel's text to log and its return value to changed. A test fills the library and names the
// selected preset, presses an item by its ID, and draws another frame before it reads the effect.
// Because log holds only the latest frame's text, a row that has gone can be checked with a failed
// search.
class MaterialInspectorTest : public ::testing::Test {
protected:
    ImGuiFrames imgui;
    PresetMaterialLibraryInspector inspector;
    PresetMaterialLibrary library;
    PresetLightsLibrary lights;
    // Text of the library window, kept apart from log so that preset names listed there cannot
    // satisfy or spoil a check on the panel.
    std::string listLog;
    std::string log;
    // What inspectSelection returned in the latest frame; the next frame overwrites it, so it must
    // be read before drawing again.
    bool changed = false;

    void frame() {
        imgui.frame([&] {
            ImGuiFrames::window("Material preset", ImVec2(300, 0), ImVec2(500, 600), log,
                                [&] { changed = inspector.inspectSelection(library, lights); });
            ImGuiFrames::window("Material library", ImVec2(0, 0), ImVec2(300, 400), listLog,
                                [&] { inspector.inspectLibrary(library, nullptr); });
        });
    }
    // The panel scopes its items under the selected preset's name, so the path starts with "m"; a
    // test using this must select a preset stored under that key. The window is looked up by name,
    // which needs a frame to have been drawn first.
    ImGuiID inSelection(const std::vector<Scope>& path) {
        std::vector<Scope> full{std::string("m")};
        full.insert(full.end(), path.begin(), path.end());
        return ImGuiFrames::idIn(ImGuiFrames::findWindow("Material preset"), full);
    }
    bool has(const std::string& text) const { return log.find(text) != std::string::npos; }
};

// A row's label stays visible while its attribute bit is clear, but its value is hidden. Both
// values are stored with no bit set, so the first frame must show the labels without 0.625 or 77.
TEST_F(MaterialInspectorTest, RowsShowTheirValueOnlyWhileTheirBitIsSet) {
    PresetMaterial material;
    material.description.roughnessFactor = 0.625f;
    material.description.lightGroupMaskBits = 77;
    library.presetMap["m"] = material;
    inspector.selectedPresetName = "m";
    frame();
    EXPECT_FALSE(changed);
    EXPECT_TRUE(has("Roughness factor"));
    EXPECT_TRUE(has("Light group mask bits"));
    EXPECT_FALSE(has("0.625"));
    EXPECT_FALSE(has("77"));
    // No light rows without a light preset; the interpolation row always.
    EXPECT_FALSE(has("Light scale"));
    EXPECT_TRUE(has("Interpolation"));

    // Each row pairs a label with its mask in enabledAttributes, 1u << 4 being 16 and 1u << 15
    // being 32768, and with the text that setting the bit reveals.
    const struct {
        const char* label;
        std::uint32_t bit;
        const char* shown;
    } rows[] = {{"Roughness factor", 1u << 4, "0.625"}, {"Light group mask bits", 1u << 15, "77"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The row's checkbox has an empty label inside a scope named after the row, hence the
        // empty last step of the path.
        ImGuiFrames::press(inSelection({row.label, ""}));
        frame();
        EXPECT_TRUE(changed);
        EXPECT_EQ(enabledAttributes(library.presetMap["m"].description) & row.bit, row.bit);
        // A second frame without input: the change is reported for one frame only, while the value
        // stays on show.
        frame();
        EXPECT_FALSE(changed);
        EXPECT_TRUE(has(row.shown));
    }
    // The values were not touched by showing them.
    EXPECT_EQ(library.presetMap["m"].description.roughnessFactor, 0.625f);
}

// The light rows depend on lightPresetName: they appear while it names "sun" and go once the
// combo's Clear entry empties it.
TEST_F(MaterialInspectorTest, LightRowsFollowTheLightPreset) {
    lights.presetMap["sun"] = PresetLights{};
    PresetMaterial material;
    material.lightPresetName = "sun";
    library.presetMap["m"] = material;
    inspector.selectedPresetName = "m";
    frame();
    for (const char* row : {"Light scale", "Light prim color tint", "Light prim alpha attenuation",
                            "Light env color tint", "Light env alpha attenuation"}) {
        EXPECT_TRUE(has(row)) << row;
    }
    ImGuiFrames::press(inSelection({"Light preset"}));
    frame();
    // An open combo's list is a popup window of its own, named by Dear ImGui after its popup
    // depth, so the ID of Clear is hashed from that window and not from the panel. The frame
    // before this is what creates it.
    ImGuiFrames::press(ImGuiFrames::idIn(ImGuiFrames::findWindow("##Combo_00"), {std::string("Clear")}));
    frame();
    EXPECT_TRUE(changed);
    EXPECT_EQ(library.presetMap["m"].lightPresetName, "");
    frame();
    EXPECT_FALSE(changed);
    EXPECT_FALSE(has("Light scale"));

    // Interpolation starts enabled in a new PresetMaterial, so one press must leave it off.
    ImGuiFrames::press(inSelection({"##enabled"}));
    frame();
    EXPECT_TRUE(changed);
    EXPECT_FALSE(library.presetMap["m"].interpolationEnabled);
}

// Covers both ways of having nothing to draw: no name selected although the library holds a
// preset, and a selected name that the library lacks.
TEST_F(MaterialInspectorTest, NothingSelectedDrawsNothing) {
    library.presetMap["m"] = PresetMaterial{};
    frame();
    EXPECT_EQ(log, "");
    inspector.selectedPresetName = "gone";
    frame();
    EXPECT_EQ(log, "");
    EXPECT_FALSE(changed);
}

// New presets made in the prompt carry their kind's defaults.
template <typename Inspector, typename Library>
void makePreset(const char* window, Inspector& inspector, Library& library, ImGuiFrames& imgui) {
    std::string log;
    const auto frame = [&] {
        imgui.frame([&] {
            ImGuiFrames::window(window, ImVec2(0, 0), ImVec2(400, 400), log,
                                [&] { inspector.inspectLibrary(library, nullptr); });
        });
    };
    frame();
    ImGuiFrames::press(ImGuiFrames::idIn(ImGuiFrames::findWindow(window), {std::string("New preset")}));
    // The first frame handles the press on the button; the prompt's window is looked up only after
    // the second.
    frame();
    frame();
    ImGuiWindow* prompt = ImGuiFrames::findWindow("New preset name");
    ASSERT_NE(prompt, nullptr);
    // The text field has to be active before characters are queued, since Dear ImGui gives typed
    // input to the active field. Each step therefore gets its own frame: activate, type, then
    // confirm with OK.
    ImGuiFrames::press(ImGuiFrames::idIn(prompt, {std::string("##newPresetName")}));
    frame();
    ImGui::GetIO().AddInputCharactersUTF8("fresh");
    frame();
    ImGuiFrames::press(ImGuiFrames::idIn(prompt, {std::string("OK")}));
    frame();
    ASSERT_EQ(library.presetMap.count("fresh"), 1u);
}

TEST(NewPresetDefaultsTest, MaterialAndSceneTakeTheirConstructorsValues) {
    ImGuiFrames imgui;
    {
        PresetMaterialLibraryInspector inspector;
        PresetMaterialLibrary library;
        makePreset("Material library", inspector, library, imgui);
        const PresetMaterial& made = library.presetMap["fresh"];
        const PresetMaterial fresh;
        EXPECT_TRUE(made.enabled);
        EXPECT_EQ(enabledAttributes(made.description), 0u);
        EXPECT_EQ(made.lightPresetName, "");
        EXPECT_EQ(made.lightScale, 1.0f);
        EXPECT_EQ(made.lightPrimColorTint, 0.0f);
        EXPECT_TRUE(made.interpolationEnabled);
        // Compares the whole description byte by byte, so values hidden behind clear attribute
        // bits must match the defaults too.
        EXPECT_EQ(std::memcmp(&made.description, &fresh.description, sizeof(fresh.description)), 0);
    }
    {
        PresetSceneLibraryInspector inspector;
        PresetSceneLibrary library;
        makePreset("Scene library", inspector, library, imgui);
        const PresetScene& made = library.presetMap["fresh"];
        const PresetScene fresh;
        EXPECT_EQ(made.estimateAmbientLight, fresh.estimateAmbientLight);
        EXPECT_EQ(made.ambientLightIntensity, fresh.ambientLightIntensity);
        EXPECT_EQ(made.ambientBaseColor.x, fresh.ambientBaseColor.x);
        EXPECT_EQ(made.tonemapExposure, fresh.tonemapExposure);
        EXPECT_EQ(made.lumaUpdateTime, fresh.lumaUpdateTime);
    }
}

TEST(SceneInspectorTest, EstimateAmbientSwapsTheAmbientRows) {
    ImGuiFrames imgui;
    PresetSceneLibraryInspector inspector;
    PresetSceneLibrary library;
    PresetScene scene;
    // Starts with the estimate on, so the single press below turns it off and swaps the intensity
    // row for the two colour rows.
    scene.estimateAmbientLight = true;
    library.presetMap["s"] = scene;
    inspector.selectedPresetName = "s";
    std::string log;
    const auto frame = [&] {
        imgui.frame([&] {
            ImGuiFrames::window("Scene preset", ImVec2(0, 0), ImVec2(600, 600), log,
                                [&] { inspector.inspectSelection(library); });
        });
    };
    const auto has = [&](const char* text) { return log.find(text) != std::string::npos; };
    frame();
    EXPECT_TRUE(has("Ambient Intensity"));
    EXPECT_FALSE(has("Ambient Base Color"));
    EXPECT_FALSE(has("Ambient No GI Color"));
    // Rows outside the ambient choice, looked for while the estimate is on.
    for (const char* always : {"Eye Light Diffuse Color", "Eye Light Specular Color", "GI Diffuse Strength",
                               "GI Background Strength", "Exposure", "White Point", "Black Level",
                               "Eye Adaption Minimum", "Eye Adaption Range", "Eye Adaption Update Time"}) {
        EXPECT_TRUE(has(always)) << always;
    }
    ImGuiFrames::press(ImGuiFrames::idIn(ImGuiFrames::findWindow("Scene preset"),
                                         {std::string("s"), std::string("Estimate Ambient")}));
    frame();
    EXPECT_FALSE(library.presetMap["s"].estimateAmbientLight);
    // The rows follow the box as read after it, in the frame it changed.
    EXPECT_FALSE(has("Ambient Intensity"));
    EXPECT_TRUE(has("Ambient Base Color"));
    EXPECT_TRUE(has("Ambient No GI Color"));
}

}  // namespace
