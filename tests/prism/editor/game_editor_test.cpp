// The "Game editor" in a Dear ImGui frame without a renderer: its window, tabs
// and strings, read back from Dear ImGui's text log of the frame (logged to
// the clipboard, which the test holds); controls
// pressed by Dear ImGui's remote activation; and what the frame publishes.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "prism/prism_game_editor.hpp"
#include "prism/prism_plot.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "rhi_test_device.hpp"

namespace {

using Prism::GameEditor;
using Prism::GameEditorHost;

// Plays the editor's surroundings. Values the editor asks for come from public fields that a test
// sets beforehand; most actions are appended to `calls` in order, and published configurations are
// kept as copies. A test can thus compare the exact sequence of a frame, from "begin" to "end".
class RecordingHost : public GameEditorHost {
public:
    bool inspectorExists = true;
    bool justOpened = false;
    int frames = 0;
    std::string log;
    Replacements replacementState;
    // Answers are used up from the front, one for each dialog. With none left, a dialog returns an
    // empty path, which is how a test cancels it.
    std::vector<std::filesystem::path> dialogAnswers;
    std::vector<std::string> calls;
    std::vector<Prism::UserConfiguration> publishedUser;
    std::vector<Prism::EmulatorConfiguration> publishedEmulator;
    std::vector<Prism::EnhancementConfiguration> publishedEnhancement;
    Prism::ProfilingTimer presentTimer{4};
    // The two switches start at opposite values, so the test of the Ubershader boxes sees one go
    // from 0 to 1 and the other from 1 to 0.
    std::atomic<std::uint8_t> only{0};
    std::atomic<std::uint8_t> visible{1};

    // Returning false means no frame was begun, so the editor must neither draw nor call
    // endInspectorFrame. NewFrame is left uncalled in that case, which keeps Dear ImGui's frame
    // count at 0.
    bool beginInspectorFrame() override {
        calls.push_back("begin");
        if (!inspectorExists) {
            return false;
        }
        ImGui::NewFrame();
        // Position and size apply to the next window begun, so the editor's main window must be
        // the first. It fits the 1280 by 1024 display that the fixture sets.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 1000));
        // Text drawn from here on is copied into the log, clipped or not; the
        // end of the next top-level window hands it over as clipboard text.
        log.clear();
        ImGuiIO& io = ImGui::GetIO();
        // The clipboard callback is a plain function pointer and its lambda cannot capture, so the
        // host is passed through the user data.
        io.ClipboardUserData = this;
        io.SetClipboardTextFn = [](void* self, const char* text) { static_cast<RecordingHost*>(self)->log += text; };
        ImGui::LogToClipboard();
        return true;
    }
    void endInspectorFrame() override {
        calls.push_back("end");
        // Returns at once if the end of a top-level window has finished the log already; otherwise
        // it hands the text over here.
        ImGui::LogFinish();
        // Render also ends the frame. Its draw data goes nowhere, but without the call the next
        // NewFrame would find the previous frame still open.
        ImGui::Render();
        frames++;
    }
    // Reading the flag clears it, so an opening is reported to a single frame.
    bool takeInspectorJustOpened() override {
        const bool was = justOpened;
        justOpened = false;
        return was;
    }
    // Window points and framebuffer pixels are the same here, so mouse positions in the camera
    // test can be read as pixels.
    hlslpp::float2 windowToFramebuffer(hlslpp::float2 point) override { return point; }
    // Agrees with the API that the fixture stores in the state. The configuration test depends on
    // it: Metal differs from this value, which brings up the restart text.
    Prism::UserConfiguration::GraphicsAPI runningGraphicsAPI() override { return Prism::UserConfiguration::GraphicsAPI::Vulkan; }
    Prism::UserConfiguration::InternalColorFormat runningColorFormat() override {
        return Prism::UserConfiguration::InternalColorFormat::Automatic;
    }
    // A set of bits, 1 | 4 = 5, for one and four samples.
    std::uint32_t supportedSampleCounts() override { return 1 | 4; }
    void setShaderLibraryHardwareResolve(bool) override { calls.push_back("hardwareResolve"); }
    Replacements replacements() override { return replacementState; }
    void setDefaultShift(std::int32_t) override { calls.push_back("shift"); }
    void setDefaultOperation(std::int32_t) override { calls.push_back("operation"); }
    // The path becomes part of the recorded text, so comparing `calls` checks the argument as well
    // as the call.
    void loadReplacementDirectory(const std::filesystem::path& path) override { calls.push_back("load " + path.string()); }
    void loadReplacementDirectories(const std::vector<std::filesystem::path>& paths) override {
        calls.push_back("loadMany " + std::to_string(paths.size()));
    }
    void saveReplacementDatabase() override { calls.push_back("save"); }
    void removeUnusedReplacements() override { calls.push_back("removeUnused"); }
    void unloadReplacements() override { calls.push_back("unload"); }
    void clearDumpedTextures() override { calls.push_back("clearDumped"); }
    // An empty path stands for a cancelled dialog; the check also keeps front() from being called
    // on an empty vector.
    std::filesystem::path nextAnswer() {
        if (dialogAnswers.empty()) {
            return {};
        }
        std::filesystem::path answer = dialogAnswers.front();
        dialogAnswers.erase(dialogAnswers.begin());
        return answer;
    }
    // The description and extension are recorded before the answer is taken, so a cancelled dialog
    // still shows what was asked.
    std::filesystem::path chooseFile(const std::string& description, const std::string& extensions) override {
        calls.push_back("chooseFile " + description + " " + extensions);
        return nextAnswer();
    }
    std::filesystem::path chooseFolder() override {
        calls.push_back("chooseFolder");
        return nextAnswer();
    }
    // Only the present timer is supplied; the other members keep whatever RenderTimers gives them
    // by default.
    RenderTimers renderTimers() override {
        RenderTimers timers;
        timers.present = &presentTimer;
        return timers;
    }
    // The Render tab rounds these: 1.5 and 2.25 are shown with one decimal as "1.5" and "2.2",
    // since the exact half rounds to the even digit, 512.0 as "512" and 0.5 as "0.500000".
    TextureStatistics textureStatistics() override { return {1.5, 2.25, 512.0, 0.5}; }
    std::uint32_t specializedShaderCount() override { return 7; }
    // Hands out a reference, so the editor's boxes write straight into the host's switches and a
    // test reads the result from `only` and `visible`.
    std::atomic<std::uint8_t>& ubershadersOnly() override { return only; }
    std::atomic<std::uint8_t>& ubershadersVisible() override { return visible; }
    std::uint32_t displayRefreshRate() override { return 60; }
    void updateMultisampling() override { calls.push_back("updateMultisampling"); }
    // Stores a copy, so later edits of the live configuration do not change what was published.
    void publishUserConfiguration(const Prism::UserConfiguration& config) override { publishedUser.push_back(config); }
    void publishEmulatorConfiguration(const Prism::EmulatorConfiguration& config) override {
        publishedEmulator.push_back(config);
    }
    void publishEnhancementConfiguration(const Prism::EnhancementConfiguration& config) override {
        publishedEnhancement.push_back(config);
    }
};

// Drives one editor over a state whose configurations are the fixture's own members. A test
// changes `user`, `emulator` or `enhancement` directly, draws a frame with inspect, and compares
// the members, the host's records and the log of that frame.
class GameEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        rhi_test::TestDevice& shared = rhi_test::testDevice();
        ASSERT_NE(shared.device, nullptr);
        // Drops messages left on the shared device, so the check in TearDown sees those of the
        // current test.
        rhi_test::takeValidationMessages();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file, no window position or open state is carried from one test to the
        // next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 1024);
        io.DeltaTime = 1.0f / 60.0f;
        // No renderer backend builds the font atlas here, and NewFrame requires a built one.
        io.Fonts->Build();
        plot = Prism::Plot::createContext();
        Prism::Plot::setCurrentContext(plot);

        state = std::make_unique<Prism::State>(rdram.data(), &miInterrupt, [] {}, std::uint32_t(rdram.size()));
        // The state keeps plain pointers to these members, so they have to outlive it; TearDown
        // destroys the state first.
        state->ext.userConfig = &user;
        state->ext.emulatorConfig = &emulator;
        state->ext.enhancementConfig = &enhancement;
        state->ext.workloadQueue = &workloadQueue;
        state->ext.device = shared.device.get();
        state->ext.graphicsAPI = Prism::UserConfiguration::GraphicsAPI::Vulkan;
    }
    void TearDown() override {
        // The state goes before the plot and Dear ImGui contexts, and before the messages are
        // read, so that a complaint raised while it releases its resources still fails the test.
        state.reset();
        Prism::Plot::destroyContext(plot);
        ImGui::DestroyContext();
        const std::string messages = rhi_test::takeValidationMessages();
        EXPECT_TRUE(messages.empty()) << "validation messages:\n" << messages;
    }

    // Opens the tab and draws frames until it shows.
    void showTab(GameEditor::Tab tab) {
        // The request is made before two frames, as a tab selected in one frame may show its
        // content only in the following one. Afterwards `log` holds the text of the second frame.
        editor.selectTab(tab);
        editor.inspect(*state, host);
        editor.inspect(*state, host);
    }

    // Controls placed directly in a tab have ids seeded by window, tab bar and tab label, in that
    // order. The window must have been drawn before, because the lookup result is used unchecked.
    static ImGuiID tabId(const char* tab) {
        ImGuiWindow* window = ImGui::FindWindowByName("Game editor");
        const ImGuiID bar = ImHashStr("##tabs", 0, window->ID);
        return ImHashStr(tab, 0, bar);
    }

    // Presses the control of the given label in the open tab at the next frame.
    GameEditor::Changes press(ImGuiID seed, const char* label) {
        // The activation is consumed by the frame inspect draws right after, so the returned
        // changes are those caused by this press. A wrong seed or label presses nothing, and the
        // checks that follow then fail.
        ImGui::ActivateItem(ImHashStr(label, 0, seed));
        return editor.inspect(*state, host);
    }

    // Reports every missing text together with the whole log and goes on, instead of stopping at
    // the first.
    void expectLogged(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            EXPECT_NE(host.log.find(text), std::string::npos) << "missing: " << text << "\nlog:\n" << host.log;
        }
    }

    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x10000);
    std::uint32_t miInterrupt = 0;
    Prism::UserConfiguration user;
    Prism::EmulatorConfiguration emulator;
    Prism::EnhancementConfiguration enhancement;
    Prism::WorkloadQueue workloadQueue;
    std::unique_ptr<Prism::State> state;
    Prism::Plot::Context* plot = nullptr;
    RecordingHost host;
    GameEditor editor;
};

TEST_F(GameEditorTest, WithoutAnInspectorNothingIsDrawnOrPublished) {
    host.inspectorExists = false;
    // The value lies above the limit of 1000 that validation applies, so finding it unchanged
    // shows that validation did not run.
    user.refreshRateTarget = 5000;
    const GameEditor::Changes changes = editor.inspect(*state, host);
    EXPECT_FALSE(changes.user || changes.emulator || changes.enhancement);
    EXPECT_EQ(host.calls, std::vector<std::string>{"begin"});
    EXPECT_EQ(ImGui::GetFrameCount(), 0);
    EXPECT_EQ(user.refreshRateTarget, 5000);  // not even validated
    EXPECT_TRUE(host.publishedUser.empty());
}

TEST_F(GameEditorTest, TheConfigurationTabShowsEveryControl) {
    showTab(GameEditor::Tab::Configuration);
    ASSERT_NE(ImGui::FindWindowByName("Game editor"), nullptr);
    expectLogged({"Configuration", "Textures", "Debugger", "Render", "User Configuration (persistent)", "Graphics API",
                  "Automatic", "Resolution Mode", "Window Integer Scale", "Downsample Multiplier", "Antialiasing", "None",
                  "Filtering", "Pixel Scaling", "Aspect Ratio Mode", "Extended GBI Aspect Ratio Mode", "Upscale 2D Mode",
                  "Scaled Only", "Refresh Rate Mode", "Color Format", "Hardware Resolve", "Three-Point Filtering",
                  "High Performance State", "Emulator Configuration (not persistent)", "Dither", "Post Blend Noise",
                  "Post Blend Noise Negative", "Framebuffer", "Render to RAM", "Copy with GPU",
                  "Enhancement Configuration (not persistent)", "Reinterpretation Fix ULS", "Presentation", "Mode",
                  "Skip Buffering", "Remove Black Borders", "Rect", "Fix LR with Scissor", "F3DEX", "Force Branch",
                  "S2DEX", "Fix Bilerp Mismatch", "Framebuffer Fast Path", "Scale LOD"});
    // Manual modes add their value fields; an API other than the running one
    // asks for a restart, an unsupported one says so.
    EXPECT_EQ(host.log.find("Resolution Multiplier"), std::string::npos);
    // With the default configuration nothing differs from what runs, so the restart text must be
    // missing here; its later appearance then comes from the changes below.
    EXPECT_EQ(host.log.find("You must restart"), std::string::npos);
    user.resolution = Prism::UserConfiguration::Resolution::Manual;
    user.aspectRatio = Prism::UserConfiguration::AspectRatio::Manual;
    user.extAspectRatio = Prism::UserConfiguration::AspectRatio::Manual;
    user.refreshRate = Prism::UserConfiguration::RefreshRate::Manual;
    // Metal triggers both texts at once: it is not available here, and it is not the running API.
    user.graphicsAPI = Prism::UserConfiguration::GraphicsAPI::Metal;
    user.internalColorFormat = Prism::UserConfiguration::InternalColorFormat::High;
    editor.inspect(*state, host);
    expectLogged({"Resolution Multiplier", "2.000000", "Aspect Ratio", "Extended GBI Aspect Ratio", "Refresh Rate Target",
                  "This API is not available on this platform!",
                  "You must restart the application for this change to be applied."});
    user.graphicsAPI = Prism::UserConfiguration::GraphicsAPI::D3D12;
    editor.inspect(*state, host);
    expectLogged({"This API is not available on this platform!"});
    // Drawing alone changes and publishes nothing.
    EXPECT_TRUE(host.publishedUser.empty());
    // The test itself assigned several fields above, yet nothing is published: publishing follows
    // a control being used, not a difference in values.
    EXPECT_TRUE(host.publishedEmulator.empty());
    EXPECT_TRUE(host.publishedEnhancement.empty());
}

TEST_F(GameEditorTest, ChangingOneEnhancementBoxChangesAndPublishesOnlyThatField) {
    showTab(GameEditor::Tab::Configuration);
    // These boxes lie directly in the tab, so the tab's id is the seed for their labels.
    const GameEditor::Changes changes = press(tabId("Configuration"), "Force Branch");
    EXPECT_TRUE(changes.enhancement);
    EXPECT_FALSE(changes.user);
    EXPECT_FALSE(changes.emulator);
    // Starting from defaults and changing one field makes the comparison cover the other fields
    // too: an unwanted change in any of them breaks the equality.
    Prism::EnhancementConfiguration expected;
    expected.f3dexForceBranch = true;
    EXPECT_EQ(enhancement, expected);
    EXPECT_EQ(user, Prism::UserConfiguration());
    EXPECT_EQ(emulator, Prism::EmulatorConfiguration());
    ASSERT_EQ(host.publishedEnhancement.size(), 1u);
    EXPECT_EQ(host.publishedEnhancement[0], expected);
    EXPECT_TRUE(host.publishedUser.empty());
    EXPECT_TRUE(host.publishedEmulator.empty());
    // Enhancements are not persistent, so changing one must not ask for the configuration to be
    // saved.
    EXPECT_FALSE(state->saveConfigurationRequested);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "updateMultisampling"), 0);
}

TEST_F(GameEditorTest, ChangingAUserControlValidatesSavesAndPublishesTheUserConfiguration) {
    showTab(GameEditor::Tab::Configuration);
    // Set after showTab and before the press. Changing any user control validates the whole
    // configuration, so this unrelated field is brought from 5000 to 1000.
    user.refreshRateTarget = 5000;  // out of range until validated
    const GameEditor::Changes changes = press(tabId("Configuration"), "Three-Point Filtering");
    EXPECT_TRUE(changes.user);
    // The box is on by default, so one press turns it off.
    EXPECT_FALSE(user.threePointFiltering);
    EXPECT_EQ(user.refreshRateTarget, 1000);
    EXPECT_TRUE(state->saveConfigurationRequested);
    ASSERT_EQ(host.publishedUser.size(), 1u);
    // The published copy equals the validated configuration, which means validation comes before
    // publishing.
    EXPECT_EQ(host.publishedUser[0], user);
    EXPECT_TRUE(host.publishedEnhancement.empty());
    EXPECT_TRUE(host.publishedEmulator.empty());
}

TEST_F(GameEditorTest, ChangingAnEmulatorBoxPublishesOnlyTheEmulatorConfiguration) {
    showTab(GameEditor::Tab::Configuration);
    press(tabId("Configuration"), "Render to RAM");
    Prism::EmulatorConfiguration expected;
    // Rendering to RAM is on by default, and the press clears it.
    expected.framebufferRenderToRAM = false;
    EXPECT_EQ(emulator, expected);
    ASSERT_EQ(host.publishedEmulator.size(), 1u);
    EXPECT_EQ(host.publishedEmulator[0], expected);
    EXPECT_TRUE(host.publishedUser.empty());
    EXPECT_TRUE(host.publishedEnhancement.empty());
}

TEST_F(GameEditorTest, TheTexturesTabShowsTheLoadedSourcesAndItsButtons) {
    // Two sources without a single directory give the read-only notice, and a default operation of
    // 0, "Preload", gives the warning about modes other than 'Stream'.
    host.replacementState.sources = {"/packs/first.prz", "/packs/second"};
    host.replacementState.singleDirectory = false;
    host.replacementState.databaseFromDirectory = true;
    host.replacementState.defaultOperation = 0;
    showTab(GameEditor::Tab::Textures);
    expectLogged({"Texture replacement path: /packs/first.prz", "Texture replacement path: /packs/second",
                  "Default Shift", "Default Operation", "Preload",
                  "Properties can only be edited when loading a texture pack as a single directory.",
                  "Operation modes other than 'Stream' are not good for performance.",
                  "Only set this if you know what you're doing!", "Load pack", "Load directory", "Save directory",
                  "Start dumping textures", "Remove unused entries", "Unload textures", "Load packs",
                  "Load directories"});

    // Nothing loaded: no defaults, no unloading, no clean-up.
    host.replacementState = {};
    // The tab is already open, so a single frame is enough to draw it with the emptied replacement
    // state.
    editor.inspect(*state, host);
    EXPECT_EQ(host.log.find("Default Shift"), std::string::npos);
    EXPECT_EQ(host.log.find("Unload textures"), std::string::npos);
    EXPECT_EQ(host.log.find("Remove unused entries"), std::string::npos);
    EXPECT_NE(host.log.find("Load pack"), std::string::npos);
}

// Child windows carry their parent's name and an id around their own, so a part of the name is
// searched. Returns the first match, or 0 if no window has been drawn with that name.
ImGuiID childWindowId(const char* name) {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string(window->Name).find(name) != std::string::npos) {
            return window->ID;
        }
    }
    return 0;
}

TEST_F(GameEditorTest, StartDumpingWithACancelledDialogStaysOffButForgetsTheDumpedSet) {
    showTab(GameEditor::Tab::Textures);
    const ImGuiID child = childWindowId("##textureReplacements");
    ASSERT_NE(child, 0u);
    // Removes what the frames of showTab recorded, leaving just the frame of the press to compare.
    host.calls.clear();
    press(child, "Start dumping textures");
    EXPECT_TRUE(state->textureDumpPath.empty());
    // The dumped set is cleared although no folder was chosen, and the dialog runs between the
    // frame's begin and end.
    const std::vector<std::string> expected = {"begin", "chooseFolder", "clearDumped", "end"};
    EXPECT_EQ(host.calls, expected);

    // A chosen folder starts dumping; the button then stops it.
    host.dialogAnswers = {"/dumps"};
    press(child, "Start dumping textures");
    EXPECT_EQ(state->textureDumpPath, std::filesystem::path("/dumps"));
    // The label changes with the dumping state. As the id is hashed from the label, a frame has to
    // show the new text before the stop button can be pressed under its own name.
    editor.inspect(*state, host);
    expectLogged({"Stop dumping textures"});
    press(child, "Stop dumping textures");
    EXPECT_TRUE(state->textureDumpPath.empty());
}

TEST_F(GameEditorTest, LoadPackAsksForPRZFilesAndLoadsTheChosenOne) {
    showTab(GameEditor::Tab::Textures);
    const ImGuiID child = childWindowId("##textureReplacements");
    host.calls.clear();
    host.dialogAnswers = {"/packs/a.prz"};
    press(child, "Load pack");
    // Comparing the full list checks the order as well: the dialog comes first, then the load with
    // the path it returned, both inside the frame.
    const std::vector<std::string> expected = {"begin", "chooseFile PRZ Files prz", "load /packs/a.prz", "end"};
    EXPECT_EQ(host.calls, expected);
}

TEST_F(GameEditorTest, TheDebuggerTabOpensAndDrawsWithoutTheDebuggerWindow) {
    showTab(GameEditor::Tab::Debugger);
    expectLogged({"Debugger"});
    // These texts belong to the Textures and Configuration tabs; their absence shows that a single
    // tab's content is drawn.
    EXPECT_EQ(host.log.find("Load pack"), std::string::npos);
    EXPECT_EQ(host.log.find("Force Branch"), std::string::npos);
}

TEST_F(GameEditorTest, TheRenderTabShowsTimingsShadersAndDeviceFacts) {
    showTab(GameEditor::Tab::Render);
    // The expected facts are read from the device in use, so the test does not depend on a
    // particular driver or its features.
    const rhi::RenderDeviceDescription& description = state->ext.device->getDescription();
    const rhi::RenderDeviceCapabilities& capabilities = state->ext.device->getCapabilities();
    char vendor[64];
    // The identifiers are padded to a fixed width, 8 and 16 hexadecimal digits. The longer line
    // takes 34 characters, well within its buffer.
    std::snprintf(vendor, sizeof(vendor), "Vendor ID: 0x%08x", description.vendorId);
    char driver[64];
    std::snprintf(driver, sizeof(driver), "Driver Version: 0x%016lx", static_cast<unsigned long>(description.driverVersion));
    // The present timer has no samples yet, so its average is zero and the frame rate must be
    // shown as 0.0 instead of the result of dividing by zero.
    expectLogged({"Frametimes", "Average Present (OS): 0.000000ms (0.0 FPS)", "Average Update Screen (CPU): ",
                  "Texture Pool Used: 1.5 MB", "Texture Pool Cached: 2.2 MB", "Texture Pool Limit: 512 MB",
                  "Average Texture Stream: 0.500000ms", "Specialized Shaders: 7", "Ubershaders Only",
                  "Ubershaders Visible", "Graphics API: Vulkan", "Display Refresh Rate (OS): 60", vendor, driver,
                  "Raytracing: " + std::to_string(int(capabilities.raytracing)),
                  "Raytracing State Update: " + std::to_string(int(capabilities.raytracingStateUpdate)),
                  "Sample Locations: " + std::to_string(int(capabilities.sampleLocations)),
                  "Descriptor Indexing: " + std::to_string(int(capabilities.descriptorIndexing)),
                  "Scalar Block Layout: " + std::to_string(int(capabilities.scalarBlockLayout)),
                  "Sampler Mirror Clamp To Edge: " + std::to_string(int(capabilities.samplerMirrorClampToEdge)),
                  "Present Wait: " + std::to_string(int(capabilities.presentWait)),
                  "Display Timing: " + std::to_string(int(capabilities.displayTiming)),
                  "Prefer HDR: " + std::to_string(int(capabilities.preferHDR))});
    // The plot's series, with "Update Screen (API)" hidden at first.
    for (const char* series : {"Present", "Renderer (CPU)", "Renderer (GPU)", "Matching", "Workload",
                               "Display List (API)", "Display List (CPU)", "Update Screen (VI Changed)",
                               "Update Screen (CPU)"}) {
        EXPECT_FALSE(Prism::Plot::isSeriesHidden("Frametimes", series)) << series;
    }
    EXPECT_TRUE(Prism::Plot::isSeriesHidden("Frametimes", "Update Screen (API)"));
    // A timer's average and its frame rate.
    host.presentTimer.log(16.0);
    host.presentTimer.log(16.0);
    host.presentTimer.log(16.0);
    host.presentTimer.log(16.0);
    editor.inspect(*state, host);
    expectLogged({"Average Present (OS): 16.000000ms (62.5 FPS)"});
}

TEST_F(GameEditorTest, TheUbershaderBoxesExchangeTheQueueSwitches) {
    showTab(GameEditor::Tab::Render);
    press(tabId("Render"), "Ubershaders Only");
    EXPECT_EQ(host.only.load(), 1);
    press(tabId("Render"), "Ubershaders Visible");
    EXPECT_EQ(host.visible.load(), 0);
}

TEST_F(GameEditorTest, AFreshlyOpenedInspectorSwitchesTheFreeCameraOff) {
    state->debuggerInspector.camera.enabled = 1;
    // The first frame, without the just-opened flag, shows that drawing alone leaves the camera
    // on. The switch-off can then be put down to the flag.
    editor.inspect(*state, host);
    EXPECT_EQ(state->debuggerInspector.camera.enabled, 1);
    host.justOpened = true;
    editor.inspect(*state, host);
    EXPECT_EQ(state->debuggerInspector.camera.enabled, 0);
    EXPECT_FALSE(host.justOpened);
}

// A middle-button drag moves the free camera by the cursor's travel; when the
// mouse leaves (ImGui's cursor at -FLT_MAX, which is no pixel) the camera stays
// where it was. The cursor used to be converted to pixels as it was, an
// out-of-range conversion and a jump by about 2^31 pixels.
TEST_F(GameEditorTest, TheFreeCameraStaysWhenTheMouseHasNoPosition) {
    Prism::DebuggerCamera& camera = state->debuggerInspector.camera;
    // Copies the matrix into plain floats, because an array compares element by element with a
    // single operator. The static_assert guards the memcpy should the matrix type ever have
    // another size than sixteen floats.
    const auto view = [&] {
        static_assert(sizeof(camera.viewMatrix) == sizeof(std::array<float, 16>));
        std::array<float, 16> values;
        std::memcpy(values.data(), &camera.viewMatrix, sizeof(values));
        return values;
    };
    camera.enabled = 1;
    camera.viewMatrix = hlslpp::float4x4::identity();
    camera.invViewMatrix = hlslpp::float4x4::identity();
    ImGuiIO& io = ImGui::GetIO();
    // Input is written straight into the IO state. The button stays down through the three frames,
    // so they form one drag.
    io.MouseDown[ImGuiMouseButton_Middle] = true;
    io.MousePos = ImVec2(100.0f, 100.0f);
    editor.inspect(*state, host);
    // Taken after the first frame, which gives the drag its starting position at (100, 100).
    const auto before = view();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    editor.inspect(*state, host);
    EXPECT_EQ(view(), before);
    // The drag still moves the camera once the cursor is back.
    io.MousePos = ImVec2(300.0f, 100.0f);
    // The cursor returns 200 pixels to the right of the start, so a drag that had been ended by
    // the missing position would leave the view unchanged and fail here.
    editor.inspect(*state, host);
    EXPECT_NE(view(), before);
}

}  // namespace

namespace {

// Adds a drawn call and searches for windows by parts of their names, since the preset libraries
// put their lists and selections in child windows with composed names.
class GameEditorPresetTest : public GameEditorTest {
protected:
    // One rectangle call in the workload the debugger shows.
    Prism::DrawCall& addCall() {
        // The debugger shows the workload behind the write cursor, so the call has to be placed in
        // that slot of the queue.
        Prism::Workload& workload = workloadQueue.workloads[workloadQueue.previousWriteCursor()];
        workload.fbPairs.resize(1);
        workload.fbPairCount = 1;
        Prism::FramebufferPair& pair = workload.fbPairs[0];
        pair.projections.resize(1);
        pair.projectionCount = 1;
        pair.projections[0].type = Prism::Projection::Type::Rectangle;
        pair.projections[0].gameCalls.resize(1);
        pair.projections[0].gameCallCount = 1;
        workload.gameCallCount = 1;
        Prism::DrawCall& call = pair.projections[0].gameCalls[0].callDesc;
        call.triangleCount = 1;
        // Nonzero values make the key built from this call differ from a default one; the preset
        // test later looks for 0x1234 in it.
        call.combine.L = 0x1234;
        call.combine.H = 0x5678;
        call.otherMode.L = 0x40;
        // The reference points into the workload's vectors and stays valid as long as they are not
        // resized, so addCall should not be called again while it is in use.
        return call;
    }

    // rfind with position 0 can match at the start alone, which makes it a prefix test. Returns
    // nullptr if no window matches.
    static ImGuiWindow* windowStartingWith(const std::string& prefix) {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::string(w->Name).rfind(prefix, 0) == 0) {
                return w;
            }
        }
        return nullptr;
    }

    // The last window whose name holds `part` (a child list's windows are
    // named after their parents).
    static ImGuiWindow* lastWindowContaining(const std::string& part) {
        ImGuiWindow* found = nullptr;
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::string(w->Name).find(part) != std::string::npos) {
                found = w;
            }
        }
        return found;
    }

    // Searches the whole popup stack, not just its top. Entries that were requested but have not
    // been drawn have no window and are skipped.
    static bool popupOpen(const char* name) {
        for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
            if (popup.Window && std::string(popup.Window->Name) == name) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(GameEditorPresetTest, TheDebuggerTabOpensThePresetWindows) {
    showTab(GameEditor::Tab::Debugger);
    expectLogged({"Preset libraries:", "Draw call library", "Material library", "Scene library", "Light library"});
    // Before its button is pressed the window has never been created, so finding it later is the
    // work of the press.
    EXPECT_EQ(ImGui::FindWindowByName("Material library"), nullptr);

    ImGuiWindow* tabs = windowStartingWith("Game editor");
    ASSERT_NE(tabs, nullptr);
    const ImGuiID tab = tabId("Debugger");
    for (const char* title : {"Draw call library", "Material library", "Scene library", "Light library"}) {
        SCOPED_TRACE(title);
        // The frame in press handles the button, and the frame after it draws the library with its
        // child windows.
        press(tab, title);
        editor.inspect(*state, host);
        ImGuiWindow* window = ImGui::FindWindowByName(title);
        ASSERT_NE(window, nullptr);
        // Dear ImGui copies Active to WasActive when a frame starts, so this tells that the window
        // was already drawn in the frame of the press.
        EXPECT_TRUE(window->WasActive);
        EXPECT_NE(windowStartingWith((std::string(title) + "/##library").c_str()), nullptr);
    }
    EXPECT_TRUE(editor.isPresetWindowOpen(GameEditor::PresetWindow::Scenes));
    EXPECT_TRUE(editor.isPresetWindowOpen(GameEditor::PresetWindow::Lights));
}

TEST_F(GameEditorPresetTest, CreateDrawCallModPromptsInTheDrawCallLibrary) {
    const Prism::DrawCall& call = addCall();
    // Selecting the call and asking for the selection to open makes the call's buttons exist in
    // the debugger; both are set before the first frame.
    state->debuggerInspector.selectedCall = {0, 0, 0};
    state->debuggerInspector.openSelection = true;
    showTab(GameEditor::Tab::Debugger);
    ImGuiWindow* debugger = windowStartingWith("Game editor/##debugger");
    ASSERT_NE(debugger, nullptr);
    ImGuiID seed = debugger->ID;
    // Pair, projection and call are all at index 0, and each index is one scope below the debugger
    // window. The hash has to be chained, every result seeding the next.
    for (const int scope : {0, 0, 0}) {
        seed = ImHashData(&scope, sizeof(scope), seed);
    }
    ImGui::ActivateItem(ImHashStr("Create draw call mod", 0, seed));
    editor.inspect(*state, host);
    // The press is handled in the frame before; this one gives the library and its name prompt
    // time to be drawn before they are checked.
    editor.inspect(*state, host);
    ASSERT_TRUE(editor.isPresetWindowOpen(GameEditor::PresetWindow::DrawCalls));
    ASSERT_NE(ImGui::FindWindowByName("Draw call library"), nullptr);
    ASSERT_TRUE(popupOpen("New preset name"));

    ImGuiWindow* prompt = ImGui::FindWindowByName("New preset name");
    // A text field starts editing on a remote activation when the input source counts as the
    // keyboard; otherwise the typed characters below would have no field to go to.
    GImGui->NavInputSource = ImGuiInputSource_Keyboard;
    ImGui::ActivateItem(ImHashStr("##newPresetName", 0, prompt->ID));
    editor.inspect(*state, host);
    // The characters are queued and read by the active field in the next frame, so the field must
    // be activated before and OK pressed after.
    ImGui::GetIO().AddInputCharactersUTF8("mod");
    editor.inspect(*state, host);
    ImGui::ActivateItem(ImHashStr("OK", 0, prompt->ID));
    editor.inspect(*state, host);
    ASSERT_EQ(state->presetDrawCalls.presetMap.count("mod"), 1u);
    // operator[] would insert a missing entry, which is why the count is asserted first.
    const Prism::PresetDrawCall& made = state->presetDrawCalls.presetMap["mod"];
    const Prism::Workload& workload = workloadQueue.workloads[workloadQueue.previousWriteCursor()];
    // The preset's key must be the one the renderer side would derive from the same call and draw
    // data, or the lookup could not match the call again.
    EXPECT_TRUE(made.key == Prism::DrawCallKey::fromDrawCall(call, workload.drawData));
    EXPECT_EQ(made.key.combineL, 0x1234u);
    EXPECT_EQ(made.mask.attribute, Prism::DrawCallMask::defaultAll().attribute);

    // A click on its row, then a material: the lookup of the call's key
    // finds that material, another key finds none.
    Prism::PresetMaterial metal;
    metal.lightScale = 3.0f;
    state->presetMaterials.presetMap["metal"] = metal;
    ImGuiWindow* rows = windowStartingWith("Draw call library/##library");
    ImGuiWindow* list = lastWindowContaining("/##drawCallPresets");
    ASSERT_NE(rows, nullptr);
    ASSERT_NE(list, nullptr);
    // The name is hashed twice: the list opens a scope with the preset's name and then uses the
    // same text as the row's label.
    const ImGuiID row = ImHashStr("mod", 0, ImHashStr("mod", 0, list->ID));
    ImGui::ActivateItem(row);
    editor.inspect(*state, host);
    ASSERT_EQ(state->presetDrawCallInspector.selectedPresetName, "mod");
    ImGuiWindow* selection = windowStartingWith("Draw call library/##selection");
    ASSERT_NE(selection, nullptr);
    // The selection also puts its controls in a scope named after the preset, so the id changes
    // with the selected preset.
    ImGui::ActivateItem(ImHashStr("Material preset", 0, ImHashStr("mod", 0, selection->ID)));
    editor.inspect(*state, host);
    editor.inspect(*state, host);
    // Combo popups are named by their depth in the popup stack, and 00 is the outermost.
    ImGuiWindow* combo = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(combo, nullptr);
    // The items of this combo hang directly below the popup, without an index scope in between.
    ImGui::ActivateItem(ImHashStr("metal", 0, combo->ID));
    editor.inspect(*state, host);
    ASSERT_EQ(state->presetDrawCalls.presetMap["mod"].materialPresetName, "metal");

    const auto found = state->presetDrawCalls.findMaterialsInCache(made.key, state->presetMaterials);
    // The lookup gives a range of iterators, and its length of 1 means one draw call preset
    // matched. The entry's second value is an index into cachedMaterials, used in the next check.
    ASSERT_EQ(found.second - found.first, 1);
    EXPECT_EQ(state->presetDrawCalls.cachedMaterials[found.first->second].lightScale, 3.0f);
    Prism::DrawCallKey other = made.key;
    // Flipping the lowest bit turns 0x1234 into 0x1235. The default mask compares this field, so a
    // single differing bit is enough to match nothing.
    other.combineL ^= 1;
    const auto none = state->presetDrawCalls.findMaterialsInCache(other, state->presetMaterials);
    EXPECT_EQ(none.first, none.second);
}

// A material changed in its window reaches the copies the draw calls keep:
// the row "Ignore normal factor" switched on in the selection is what the
// next lookup of the call's key finds.
TEST_F(GameEditorPresetTest, AMaterialChangedInItsWindowReachesTheDrawCalls) {
    state->presetMaterials.presetMap["metal"] = Prism::PresetMaterial{};
    Prism::PresetDrawCall mod;
    mod.key.combineL = 0x1234;
    mod.mask = Prism::DrawCallMask::defaultAll();
    mod.materialPresetName = "metal";
    // The map holds a copy; the local `mod` is kept for its key, which the lookups below use.
    state->presetDrawCalls.presetMap["mod"] = mod;
    // Looks the key up afresh at each use instead of keeping iterators or indexes, which a rebuilt
    // cache would make stale.
    const auto cachedAttributes = [&] {
        const auto found = state->presetDrawCalls.findMaterialsInCache(mod.key, state->presetMaterials);
        EXPECT_EQ(found.second - found.first, 1);
        return Prism::enabledAttributes(state->presetDrawCalls.cachedMaterials[found.first->second].description);
    };
    // Gives the starting value and also makes the lookup copy the material before it is changed,
    // so the last check fails if that copy is not refreshed.
    ASSERT_EQ(cachedAttributes(), 0u);

    // Opened through the editor's setter before the first frame, so the frames drawn by showTab
    // already create the library's list.
    editor.setPresetWindowOpen(GameEditor::PresetWindow::Materials, true);
    showTab(GameEditor::Tab::Debugger);
    ImGuiWindow* list = lastWindowContaining("/##materialPresets");
    ASSERT_NE(list, nullptr);
    ImGui::ActivateItem(ImHashStr("metal", 0, ImHashStr("metal", 0, list->ID)));
    editor.inspect(*state, host);
    // The selection panel shows the chosen preset, so the row has to be selected before the
    // attribute below can be reached.
    ASSERT_EQ(state->presetMaterialInspector.selectedPresetName, "metal");
    ImGuiWindow* selection = windowStartingWith("Material library/##selection");
    ASSERT_NE(selection, nullptr);
    ImGui::ActivateItem(ImHashStr("Ignore normal factor", 0, ImHashStr("metal", 0, selection->ID)));
    editor.inspect(*state, host);
    editor.inspect(*state, host);
    // Checks the preset itself before its copies, which separates a press that missed from a
    // change that was not passed on.
    ASSERT_EQ(Prism::enabledAttributes(state->presetMaterials.presetMap["metal"].description), 1u);
    EXPECT_EQ(cachedAttributes(), 1u);
}

}  // namespace
