// The "Game editor" window. Every control edits its configuration field in
// place; a frame remembers which of the three configurations it touched, and
// after the inspector frame is over the host publishes exactly those.

#include "prism/prism_game_editor.hpp"

#include <imgui.h>

#include <cstdio>
#include <string>

#include "prism/prism_plot.hpp"
#include "prism/prism_presets.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "rhi/rhi.h"

namespace Prism {

namespace {

using Config = UserConfiguration;

// A combo over the values 0..count-1 of a 32-bit enumeration; true on a change.
template <typename Enum>
bool comboEnum(const char* label, Enum& value, const char* const* items, int count) {
    // A value outside the list gives an empty preview and is left as it is until an entry is
    // picked. Besides enumerations this also serves the plain integers of the Textures tab.
    int index = static_cast<int>(value);
    const char* preview = (index >= 0 && index < count) ? items[index] : "";
    bool changed = false;
    if (ImGui::BeginCombo(label, preview)) {
        for (int i = 0; i < count; i++) {
            const bool selected = (i == index);
            // Selectable also returns true when the current entry is clicked again. Leaving that
            // case out keeps such a click from saving and publishing a configuration that did not
            // change.
            if (ImGui::Selectable(items[i], selected) && !selected) {
                value = static_cast<Enum>(i);
                changed = true;
            }
        }
        // ImGui wants EndCombo just when BeginCombo returned true, so it stays inside the branch.
        ImGui::EndCombo();
    }
    return changed;
}

// These lists are indexed by the enumeration's value, so the order of the entries must follow the
// enumeration: picking the third entry stores 2. The counts are passed as literals at the calls
// and must change along with the lists.
constexpr const char* graphicsAPIItems[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
constexpr const char* resolutionItems[] = {"Original", "Window Integer Scale", "Manual"};
constexpr const char* antialiasingItems[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
constexpr const char* filteringItems[] = {"Nearest", "Linear", "Pixel Scaling"};
constexpr const char* aspectRatioItems[] = {"Original", "Expand", "Manual"};
constexpr const char* upscale2DItems[] = {"Original", "Scaled Only", "All"};
constexpr const char* refreshRateItems[] = {"Original", "Display", "Manual"};
constexpr const char* colorFormatItems[] = {"Standard", "High", "Automatic"};
constexpr const char* hardwareResolveItems[] = {"Disabled", "Enabled", "Automatic"};
constexpr const char* presentationItems[] = {"Console", "Skip Buffering", "Present Early"};
constexpr const char* shiftItems[] = {"None", "Half"};
constexpr const char* operationItems[] = {"Preload", "Stream", "Stall"};
constexpr const char* restartMessage = "You must restart the application for this change to be applied.";

// Which colour format a configured value ends up as, for the restart message.
bool differsFromRunning(Config::InternalColorFormat configured, Config::InternalColorFormat running) {
    return configured != running;
}

// The antialiasing combo lists only the sample counts the device supports.
bool antialiasingCombo(Config& config, std::uint32_t supportedSampleCounts) {
    // The preview is taken from the full list, so a configured mode the device lacks is still
    // shown by name although the open list leaves it out.
    const int current = static_cast<int>(config.antialiasing);
    const char* preview = (current >= 0 && current < 4) ? antialiasingItems[current] : "";
    bool changed = false;
    if (ImGui::BeginCombo("Antialiasing", preview)) {
        for (int i = 0; i < 4; i++) {
            const std::uint32_t samples = Config::msaaSampleCount(static_cast<Config::Antialiasing>(i));
            // The sample count itself serves as the mask: MSAA 4X gives 4 samples and is offered
            // when the bit of value 4 is set. An entry left out does not shift the others, because
            // i remains the enumeration's value.
            if ((supportedSampleCounts & samples) == 0) {
                continue;
            }
            const bool selected = (i == current);
            if (ImGui::Selectable(antialiasingItems[i], selected) && !selected) {
                config.antialiasing = static_cast<Config::Antialiasing>(i);
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

bool inputDouble(const char* label, double& value) {
    // Steps of zero leave out the plus and minus buttons. No range is enforced at this point; the
    // user configuration is validated as a whole before it is published.
    return ImGui::InputDouble(label, &value, 0.0, 0.0, "%.6f");
}

bool inputInt(const char* label, std::int32_t& value) {
    // ImGui edits a plain int, so a copy is passed and written back on a change. The buttons step
    // by 1, or by 100 with Ctrl held.
    int v = value;
    if (ImGui::InputInt(label, &v, 1, 100)) {
        value = v;
        return true;
    }
    return false;
}

bool checkbox(const char* label, bool& value) { return ImGui::Checkbox(label, &value); }

// A check box over one of the workload queue's switches, exchanged atomically.
void switchCheckbox(const char* label, std::atomic<std::uint8_t>& value) {
    // The box works on a copy, and the atomic is written only when the user toggles it, so drawing
    // the box alone does not overwrite a value set elsewhere.
    bool enabled = value.load() != 0;
    if (ImGui::Checkbox(label, &enabled)) {
        value.exchange(enabled ? 1 : 0);
    }
}

// The workload the debugger shows: the one handed on last (on screen, and
// repeated while paused); the write slot after a hand-off is the next,
// still empty frame.
Workload& lastSynchronizedWorkload(State& state) {
    // The queue pointer is followed without a test. Both callers, inspect and drawDebugger, check
    // it for null first, and a new caller has to do the same.
    WorkloadQueue& queue = *state.ext.workloadQueue;
    return queue.workloads[queue.previousWriteCursor()];
}

}  // namespace

// Runs one editor frame in a fixed order: open the inspector frame, handle camera and clicks, draw
// the windows, close the frame, then publish what changed. The widgets write straight into the
// State's configurations; the returned flags tell which of them were touched.
GameEditor::Changes GameEditor::inspect(State& state, GameEditorHost& host) {
    Changes changes;
    // On failure the host has already released its mutex, so this path must not call
    // endInspectorFrame. Once it has succeeded, each path has to reach that call, so an early
    // return must not be added in between.
    if (!host.beginInspectorFrame()) {
        return changes;
    }
    UserConfiguration& user = *state.ext.userConfig;
    // Taken before any widget is drawn. The antialiasing combo overwrites the field in place, so
    // the old count could not be found afterwards.
    const std::uint32_t sampleCountBefore = user.msaaSampleCount();

    DebuggerCamera& camera = state.debuggerInspector.camera;
    // Reading the mark clears it, so it may be asked just once a frame. The camera is switched off
    // before the cursor step below, so an inspector that has just opened does not start by moving
    // the view.
    if (host.takeInspectorJustOpened()) {
        camera.enabled = 0;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // Without a mouse ImGui keeps the cursor at -FLT_MAX, which is no place
    // on the window: the camera keeps where it is.
    if (camera.enabled != 0 && ImGui::IsMousePosValid()) {
        cameraController.moveCursor(camera, {std::int32_t(io.MousePos.x), std::int32_t(io.MousePos.y)},
                                    {std::int32_t(io.DisplaySize.x), std::int32_t(io.DisplaySize.y)});
    }

    if (state.ext.workloadQueue != nullptr) {
        Workload& workload = lastSynchronizedWorkload(state);
        // A right click on one of the editor's own windows belongs to ImGui, which reports that
        // through WantCaptureMouse; other right clicks pick something in the picture.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !io.WantCaptureMouse) {
            const hlslpp::float2 point = host.windowToFramebuffer(hlslpp::float2(io.MousePos.x, io.MousePos.y));
            state.debuggerInspector.rightClick(workload, point);
        }
        // Asked in each frame, not just after a click, because a popup stays open over several
        // frames. It runs before drawWindow, so the Debugger tab it asks for is selected in the
        // same frame.
        if (state.debuggerInspector.checkPopup(workload)) {
            selectTab(Tab::Debugger);
        }
    }

    // Both drawing calls must lie between the begin and the end of the inspector frame. The preset
    // windows come second, so one opened from the Debugger tab appears at once.
    drawWindow(state, host, changes);
    drawPresetWindows(state);
    // Ends the frame and releases the inspector mutex before anything is published. The publishing
    // calls take the mutex of the shared queue resources themselves, so the two are not held
    // together from here.
    host.endInspectorFrame();

    // Compares sample counts, not the combo's result: going from MSAA 2X to 4X compares 2 with 4
    // and updates, while a change to some other user field does not.
    if (user.msaaSampleCount() != sampleCountBefore) {
        host.updateMultisampling();
    }
    // The user configuration is the persistent one, so it alone asks for a save. It is validated
    // before it is published, so the queues receive the validated values, and the editor shows
    // those too in the next frame.
    if (changes.user) {
        state.saveConfigurationRequested = true;
        user.validate();
        host.publishUserConfiguration(user);
    }
    // The enhancement and emulator configurations last for the session: they are published as
    // edited, with neither a save request nor a validation.
    if (changes.enhancement) {
        host.publishEnhancementConfiguration(*state.ext.enhancementConfig);
    }
    if (changes.emulator) {
        host.publishEmulatorConfiguration(*state.ext.emulatorConfig);
    }
    return changes;
}

// End is called whatever Begin returned, while EndTabBar and EndTabItem belong to a successful
// begin. Mixing up these two ImGui rules breaks its window stack.
void GameEditor::drawWindow(State& state, GameEditorHost& host, Changes& changes) {
    if (ImGui::Begin("Game editor")) {
        if (ImGui::BeginTabBar("##tabs")) {
            // SetSelected goes to the requested tab alone. All four flags are worked out before
            // the request is cleared, because the lambda reads the pending members at the time it
            // is called.
            auto tabFlags = [&](Tab tab) {
                return (pendingTabSet && pendingTab == tab) ? ImGuiTabItemFlags_SetSelected : ImGuiTabItemFlags_None;
            };
            const ImGuiTabItemFlags configurationFlags = tabFlags(Tab::Configuration);
            const ImGuiTabItemFlags texturesFlags = tabFlags(Tab::Textures);
            const ImGuiTabItemFlags debuggerFlags = tabFlags(Tab::Debugger);
            const ImGuiTabItemFlags renderFlags = tabFlags(Tab::Render);
            // The request holds for one drawn tab bar; left set, it would pull the user back to
            // that tab in each frame. If the window is collapsed this line is not reached, and the
            // request waits until the tabs are drawn again.
            pendingTabSet = false;
            // BeginTabItem is true for the selected tab, so the body of a hidden tab does not run,
            // and neither do its calls to the host.
            if (ImGui::BeginTabItem("Configuration", nullptr, configurationFlags)) {
                drawConfiguration(state, host, changes);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Textures", nullptr, texturesFlags)) {
                drawTextures(state, host);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Debugger", nullptr, debuggerFlags)) {
                drawDebugger(state);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Render", nullptr, renderFlags)) {
                drawRender(state, host);
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    ImGui::End();
}

void GameEditor::drawConfiguration(State& state, GameEditorHost& host, Changes& changes) {
    Config& user = *state.ext.userConfig;
    EmulatorConfiguration& emulator = *state.ext.emulatorConfig;
    EnhancementConfiguration& enhancement = *state.ext.enhancementConfig;
    // An alias for the caller's flag. The |= below always evaluates its right side, so each widget
    // is drawn even after an earlier one reported a change; a short-circuiting || would make the
    // later ones vanish for that frame.
    bool& u = changes.user;

    if (ImGui::CollapsingHeader("User Configuration (persistent)", ImGuiTreeNodeFlags_DefaultOpen)) {
        u |= comboEnum("Graphics API", user.graphicsAPI, graphicsAPIItems, 4);
        // An unsupported choice is caught first. Otherwise the choice is resolved before the
        // comparison, so Automatic asks for no restart when it resolves to the API already
        // running.
        if (!Config::isGraphicsAPISupported(user.graphicsAPI)) {
            ImGui::TextUnformatted("This API is not available on this platform!");
        } else if (Config::resolveGraphicsAPI(user.graphicsAPI) != host.runningGraphicsAPI()) {
            ImGui::TextUnformatted(restartMessage);
        }

        u |= comboEnum("Resolution Mode", user.resolution, resolutionItems, 3);
        // The multiplier is shown in manual mode alone. Hiding it does not reset it, so the number
        // is back when the mode is chosen again.
        if (user.resolution == Config::Resolution::Manual) {
            u |= inputDouble("Resolution Multiplier", user.resolutionMultiplier);
        }
        u |= inputInt("Downsample Multiplier", user.downsampleMultiplier);

        // Without a device the capability counts as missing. The combo is then greyed out rather
        // than left out, so the configured mode can still be read.
        const bool sampleLocations = state.ext.device != nullptr && state.ext.device->getCapabilities().sampleLocations;
        ImGui::BeginDisabled(!sampleLocations);
        u |= antialiasingCombo(user, host.supportedSampleCounts());
        ImGui::EndDisabled();

        u |= comboEnum("Filtering", user.filtering, filteringItems, 3);
        u |= comboEnum("Aspect Ratio Mode", user.aspectRatio, aspectRatioItems, 3);
        if (user.aspectRatio == Config::AspectRatio::Manual) {
            u |= inputDouble("Aspect Ratio", user.aspectTarget);
        }
        u |= comboEnum("Extended GBI Aspect Ratio Mode", user.extAspectRatio, aspectRatioItems, 3);
        if (user.extAspectRatio == Config::AspectRatio::Manual) {
            u |= inputDouble("Extended GBI Aspect Ratio", user.extAspectTarget);
        }
        u |= comboEnum("Upscale 2D Mode", user.upscale2D, upscale2DItems, 3);
        u |= comboEnum("Refresh Rate Mode", user.refreshRate, refreshRateItems, 3);
        if (user.refreshRate == Config::RefreshRate::Manual) {
            u |= inputInt("Refresh Rate Target", user.refreshRateTarget);
        }
        u |= comboEnum("Color Format", user.internalColorFormat, colorFormatItems, 3);
        if (differsFromRunning(user.internalColorFormat, host.runningColorFormat())) {
            ImGui::TextUnformatted(restartMessage);
        }
        // The shader library is told at once, while the configuration itself waits for the end of
        // the frame. Enabled and Automatic both pass true; Disabled is the one value that passes
        // false.
        if (comboEnum("Hardware Resolve", user.hardwareResolve, hardwareResolveItems, 3)) {
            u = true;
            host.setShaderLibraryHardwareResolve(user.hardwareResolve != Config::HardwareResolve::Disabled);
        }
        u |= checkbox("Three-Point Filtering", user.threePointFiltering);
        u |= checkbox("High Performance State", user.idleWorkActive);
    }

    if (ImGui::CollapsingHeader("Emulator Configuration (not persistent)", ImGuiTreeNodeFlags_DefaultOpen)) {
        // Each section raises its own flag, so an edit here publishes the emulator configuration
        // and leaves the other two alone.
        bool& e = changes.emulator;
        ImGui::TextUnformatted("Dither");
        e |= checkbox("Post Blend Noise", emulator.ditherPostBlendNoise);
        e |= checkbox("Post Blend Noise Negative", emulator.ditherPostBlendNoiseNegative);
        ImGui::TextUnformatted("Framebuffer");
        e |= checkbox("Render to RAM", emulator.framebufferRenderToRAM);
        e |= checkbox("Copy with GPU", emulator.framebufferCopyWithGPU);
    }

    if (ImGui::CollapsingHeader("Enhancement Configuration (not persistent)", ImGuiTreeNodeFlags_DefaultOpen)) {
        bool& h = changes.enhancement;
        ImGui::TextUnformatted("Framebuffer");
        h |= checkbox("Reinterpretation Fix ULS", enhancement.framebufferReinterpretationFixULS);
        ImGui::TextUnformatted("Presentation");
        // ImGui shows the label up to the double hash, here "Mode", but uses the whole string as
        // the ID, which keeps it apart from other widgets called Mode.
        h |= comboEnum("Mode##Presentation", enhancement.presentationMode, presentationItems, 3);
        h |= checkbox("Remove Black Borders", enhancement.presentationRemoveBlackBorders);
        ImGui::TextUnformatted("Rect");
        h |= checkbox("Fix LR with Scissor", enhancement.rectFixLRWithScissor);
        ImGui::TextUnformatted("F3DEX");
        h |= checkbox("Force Branch", enhancement.f3dexForceBranch);
        ImGui::TextUnformatted("S2DEX");
        h |= checkbox("Fix Bilerp Mismatch", enhancement.s2dexFixBilerpMismatch);
        h |= checkbox("Framebuffer Fast Path", enhancement.s2dexFramebufferFastPath);
        ImGui::TextUnformatted("Textures");
        h |= checkbox("Scale LOD", enhancement.textureScaleLOD);
    }
}

void GameEditor::drawTextures(State& state, GameEditorHost& host) {
    // A snapshot for this frame. The buttons below change the host's packs, but the paths, the
    // loaded flag and the defaults drawn here follow in the next frame.
    const GameEditorHost::Replacements replacements = host.replacements();
    for (const std::string& source : replacements.sources) {
        ImGui::Text("Texture replacement path: %s", source.c_str());
    }
    const bool loaded = !replacements.sources.empty();
    if (loaded) {
        ImGui::BeginDisabled(!replacements.singleDirectory);
        // The combo edits a local copy, and a change reaches the texture cache through the host's
        // setter. The operation below works the same way.
        std::int32_t shift = replacements.defaultShift;
        if (comboEnum("Default Shift", shift, shiftItems, 2)) {
            host.setDefaultShift(shift);
        }
        std::int32_t operation = replacements.defaultOperation;
        if (comboEnum("Default Operation", operation, operationItems, 3)) {
            host.setDefaultOperation(operation);
        }
        ImGui::EndDisabled();
        if (!replacements.singleDirectory) {
            ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
        }
        // Tests the local copy, so the hint appears in the same frame as the choice. The 1 is the
        // place of "Stream" in operationItems and must move with it. The hint is shown for a
        // greyed-out combo as well.
        if (operation != 1) {
            ImGui::TextUnformatted("Operation modes other than 'Stream' are not good for performance.");
            ImGui::TextUnformatted("Only set this if you know what you're doing!");
        }
    }

    // The buttons are skipped when the child is not visible, but EndChild below is due in either
    // case and so stands outside the branch.
    if (ImGui::BeginChild("##textureReplacements")) {
        if (ImGui::Button("Load pack")) {
            // An empty path means the dialog was cancelled, and whatever is loaded stays loaded.
            // Pack files and folders go through the same host method, so the button decides just
            // which dialog opens.
            const std::filesystem::path path = host.chooseFile("PRZ Files", "prz");
            if (!path.empty()) {
                host.loadReplacementDirectory(path);
            }
        }
        if (ImGui::Button("Load directory")) {
            const std::filesystem::path path = host.chooseFolder();
            if (!path.empty()) {
                host.loadReplacementDirectory(path);
            }
        }
        if (ImGui::Button("Save directory")) {
            host.saveReplacementDatabase();
        }
        // The dump path is also the on/off switch: empty means that no dumping is going on. It
        // decides which of the two buttons is drawn.
        if (state.textureDumpPath.empty()) {
            if (ImGui::Button("Start dumping textures")) {
                // A cancelled dialog returns an empty path, so dumping stays off and the start
                // button remains. The record of dumped textures is cleared in either case; after a
                // real choice, the new folder gets everything again.
                state.textureDumpPath = host.chooseFolder();
                host.clearDumpedTextures();
            }
        } else if (ImGui::Button("Stop dumping textures")) {
            state.textureDumpPath.clear();
        }
        // The condition comes before the button, so without a database from a directory the button
        // is not drawn at all. "Unload textures" depends on a loaded source in the same way.
        if (replacements.databaseFromDirectory && ImGui::Button("Remove unused entries")) {
            host.removeUnusedReplacements();
        }
        if (loaded && ImGui::Button("Unload textures")) {
            host.unloadReplacements();
        }
        // Several packs or folders, one dialog each until one is cancelled.
        if (ImGui::Button("Load packs")) {
            // Cancelling ends the list and does not discard it: two picks followed by a cancel
            // load those two, in the order picked. A cancel in the first dialog leaves the list
            // empty and nothing is loaded.
            std::vector<std::filesystem::path> paths;
            for (std::filesystem::path path = host.chooseFile("PRZ Files", "prz"); !path.empty();
                 path = host.chooseFile("PRZ Files", "prz")) {
                paths.push_back(path);
            }
            if (!paths.empty()) {
                host.loadReplacementDirectories(paths);
            }
        }
        if (ImGui::Button("Load directories")) {
            // The same collecting loop with the folder dialog; the whole list is handed over in
            // one call, so the host loads the folders together and not one in place of another.
            std::vector<std::filesystem::path> paths;
            for (std::filesystem::path path = host.chooseFolder(); !path.empty(); path = host.chooseFolder()) {
                paths.push_back(path);
            }
            if (!paths.empty()) {
                host.loadReplacementDirectories(paths);
            }
        }
    }
    ImGui::EndChild();
}

void GameEditor::drawDebugger(State& state) {
    // Drawn before the queue is tested, so the preset libraries can be opened even when there is
    // no workload to show.
    drawPresetWindowSwitches();
    if (state.ext.workloadQueue == nullptr) {
        return;
    }
    // The key starts out empty and has meaning only when createDrawCallKey comes back true. The
    // debugger lowers that flag itself at the start of its inspect.
    DrawCallKey drawCallKey{};
    bool createDrawCallKey = false;
    // The debugger's inspect leaves its window parameter unnamed and so makes no use of it; a null
    // pointer is enough here.
    SDL_Window* window = nullptr;
    state.debuggerInspector.inspect(state.ext.framebufferGraphicsWorker, state.lastScreenVI,
                                    lastSynchronizedWorkload(state), state.framebufferManager, state.ext.textureCache,
                                    drawCallKey, createDrawCallKey, window);
    if (createDrawCallKey) {
        // The prompt is drawn by the draw-call library's window.
        setPresetWindowOpen(PresetWindow::DrawCalls, true);
        // The window's switch is set first, and drawPresetWindows runs after this tab, so the
        // prompt can be shown in the same frame as the request.
        state.presetDrawCallInspector.promptForNew(drawCallKey);
    }
}

namespace {

// The titles of the preset editors' host windows, by `GameEditor::PresetWindow`.
const char* const presetWindowTitles[GameEditor::presetWindowCount] = {"Draw call library", "Material library",
                                                                       "Scene library", "Light library"};

// A host window: the list on the left, the selected preset's fields on the
// right.
template <typename List, typename Selection>
void presetWindow(const char* title, bool& open, List&& list, Selection&& selection) {
    // FirstUseEver applies the size when ImGui has none stored for this window; afterwards the
    // size the user gave it stands.
    ImGui::SetNextWindowSize(ImVec2(720.0f, 420.0f), ImGuiCond_FirstUseEver);
    // The close button writes false into the caller's switch. The window is still finished in this
    // frame, and from the next one drawPresetWindows no longer draws it.
    if (ImGui::Begin(title, &open)) {
        // The list takes 45 percent of the available width: 315 of 700 pixels. The zero sizes
        // passed to the children stand for the space that remains, so the selection pane fills the
        // rest.
        const float listWidth = ImGui::GetContentRegionAvail().x * 0.45f;
        ImGui::BeginChild("##library", ImVec2(listWidth, 0.0f));
        // The list runs before the selection, so an entry clicked on the left shows its fields on
        // the right in the same frame. A collapsed window runs neither of them.
        list();
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##selection", ImVec2(0.0f, 0.0f));
        selection();
        ImGui::EndChild();
    }
    ImGui::End();
}

}  // namespace

void GameEditor::drawPresetWindowSwitches() {
    ImGui::TextUnformatted("Preset libraries:");
    // The boxes edit the same switches as the windows' close buttons and setPresetWindowOpen, so
    // they agree without further work. SameLine before each box keeps them all on the heading's
    // line.
    for (int i = 0; i < presetWindowCount; i++) {
        ImGui::SameLine();
        ImGui::Checkbox(presetWindowTitles[i], &presetWindowOpen[i]);
    }
}

// Called from inspect and not from a tab, so an open library stays on screen whichever tab is
// selected and even while the editor window is collapsed.
void GameEditor::drawPresetWindows(State& state) {
    bool* open = presetWindowOpen;
    if (open[int(PresetWindow::DrawCalls)]) {
        PresetDrawCallLibraryInspector& editor = state.presetDrawCallInspector;
        // The title comes from the inspector and not from the table. ImGui identifies a window by
        // its name, so anything else begun under windowId lands in this same window.
        presetWindow(
            editor.windowId, open[int(PresetWindow::DrawCalls)],
            [&] { editor.inspectLibrary(state.presetDrawCalls, nullptr, state.ext.textureCache); },
            [&] { editor.inspectSelection(state.presetDrawCalls, state.presetMaterials); });
    }
    if (open[int(PresetWindow::Materials)]) {
        PresetMaterialLibraryInspector& editor = state.presetMaterialInspector;
        presetWindow(
            presetWindowTitles[int(PresetWindow::Materials)], open[int(PresetWindow::Materials)],
            [&] {
                // The draw calls keep copies of the materials they found.
                editor.inspectLibrary(state.presetMaterials, nullptr);
                // Tested right after inspectLibrary, so a change made in this frame clears the
                // draw calls' cache before the frame is over and no old copy outlives the edit.
                if (editor.libraryChanged) state.presetDrawCalls.clearCache();
            },
            [&] {
                // Edited fields make those copies stale just as a changed list does; here the
                // change is told by the return value and not by libraryChanged.
                if (editor.inspectSelection(state.presetMaterials, state.presetLights)) state.presetDrawCalls.clearCache();
            });
    }
    if (open[int(PresetWindow::Scenes)]) {
        PresetSceneLibraryInspector& editor = state.presetSceneInspector;
        presetWindow(
            presetWindowTitles[int(PresetWindow::Scenes)], open[int(PresetWindow::Scenes)],
            [&] { editor.inspectLibrary(state.presetScenes, nullptr); },
            [&] { editor.inspectSelection(state.presetScenes); });
    }
    if (open[int(PresetWindow::Lights)]) {
        PresetLightsLibraryInspector& editor = state.presetLightsInspector;
        presetWindow(
            presetWindowTitles[int(PresetWindow::Lights)], open[int(PresetWindow::Lights)],
            [&] { editor.inspectLibrary(state.presetLights, nullptr); },
            [&] { editor.inspectSelection(state.presetLights); });
    }
}

void GameEditor::drawRender(State& state, GameEditorHost& host) {
    // Each of these timers may be null, and so may the two taken from state.ext; both loops below
    // test for that. The timers inside the State are passed by address and always exist.
    const GameEditorHost::RenderTimers timers = host.renderTimers();
    struct Series {
        const char* label;
        const char* averageLabel;
        const ProfilingTimer* timer;
        bool hiddenAtFirst;
    };
    // One table feeds both the plot and the averages, so a new timer is added here once and
    // appears in both, in the same order. The second label is there because the averages name the
    // present timer differently.
    const Series allSeries[] = {
        {"Present", "Present (OS)", timers.present, false},
        {"Renderer (CPU)", "Renderer (CPU)", timers.rendererCPU, false},
        {"Renderer (GPU)", "Renderer (GPU)", timers.rendererGPU, false},
        {"Matching", "Matching", timers.matching, false},
        {"Workload", "Workload", timers.workload, false},
        {"Display List (API)", "Display List (API)", state.ext.displayListTimer, false},
        {"Display List (CPU)", "Display List (CPU)", &state.displayListTimer, false},
        {"Update Screen (API)", "Update Screen (API)", state.ext.screenUpdateTimer, true},
        {"Update Screen (VI Changed)", "Update Screen (VI Changed)", &state.viChangeTimer, false},
        {"Update Screen (CPU)", "Update Screen (CPU)", &state.screenUpdateTimer, false},
    };
    if (Plot::beginPlot("Frametimes", 200.0f)) {
        // The vertical axis runs from 0 to 20 milliseconds, so a frame at 60 FPS, about 16.7 ms,
        // lies near the top.
        Plot::setupAxisLimitsY(0.0, 20.0);
        for (const Series& s : allSeries) {
            // Clearing keeps the vector's memory, so after the first frames the samples are copied
            // without new allocations. The plot takes floats, hence the conversion.
            series.clear();
            // A missing timer leaves the series empty, yet it is still passed to plotLine with
            // zero points and is not left out of the loop.
            if (s.timer != nullptr) {
                for (std::size_t i = 0; i < s.timer->size(); i++) {
                    series.push_back(float(s.timer->data()[i]));
                }
            }
            if (s.hiddenAtFirst) {
                // This applies to the next series plotted, so it has to come before plotLine.
                Plot::setNextSeriesHidden();
            }
            Plot::plotLine(s.label, series.data(), int(series.size()));
        }
        Plot::endPlot();
    }
    for (const Series& s : allSeries) {
        const double milliseconds = s.timer != nullptr ? s.timer->average() : 0.0;
        // Converts milliseconds per frame into frames per second: an average of 12.5 ms gives
        // 80.0. A missing timer or an average of zero shows 0 FPS instead of dividing by zero.
        const double fps = milliseconds > 0.0 ? 1000.0 / milliseconds : 0.0;
        ImGui::Text("Average %s: %fms (%.1f FPS)\n", s.averageLabel, milliseconds, fps);
    }
    const GameEditorHost::TextureStatistics textures = host.textureStatistics();
    ImGui::Text("Texture Pool Used: %.1f MB\n", textures.poolUsedMB);
    ImGui::Text("Texture Pool Cached: %.1f MB\n", textures.poolCachedMB);
    ImGui::Text("Texture Pool Limit: %1.f MB\n", textures.poolLimitMB);
    ImGui::Text("Average Texture Stream: %fms\n", textures.averageStreamMilliseconds);

    ImGui::Text("Specialized Shaders: %u", host.specializedShaderCount());
    // These two switches act on the host's atomics directly. They belong to none of the three
    // configurations, so toggling them raises no change flag and is neither saved nor published.
    switchCheckbox("Ubershaders Only", host.ubershadersOnly());
    switchCheckbox("Ubershaders Visible", host.ubershadersVisible());

    // Shows the API held in the State's setup, not the one chosen in the user configuration; the
    // two can differ until a restart. Automatic has no case of its own and would read as Unknown.
    switch (state.ext.graphicsAPI) {
        case Config::GraphicsAPI::D3D12:
            ImGui::TextUnformatted("Graphics API: D3D12");
            break;
        case Config::GraphicsAPI::Vulkan:
            ImGui::TextUnformatted("Graphics API: Vulkan");
            break;
        case Config::GraphicsAPI::Metal:
            ImGui::TextUnformatted("Graphics API: Metal");
            break;
        default:
            ImGui::TextUnformatted("Graphics API: Unknown");
            break;
    }
    ImGui::Text("Display Refresh Rate (OS): %d\n", int(host.displayRefreshRate()));
    // What follows is read from the device, so without one the tab ends here; the timers and
    // statistics above do not depend on it.
    if (state.ext.device == nullptr) {
        return;
    }
    const rhi::RenderDeviceCapabilities& capabilities = state.ext.device->getCapabilities();
    const rhi::RenderDeviceDescription& description = state.ext.device->getDescription();
    // The swap chain is asked for its rate only if the device reports display timing and a swap
    // chain exists; otherwise the line is left out and the host's figure above stands alone.
    if (capabilities.displayTiming && state.ext.swapChain != nullptr) {
        ImGui::Text("Display Refresh Rate (RHI): %d\n", int(state.ext.swapChain->getRefreshRate()));
    }
    ImGui::Text("Vendor ID: 0x%08x", description.vendorId);
    ImGui::Text("Driver Version: 0x%016lx", static_cast<unsigned long>(description.driverVersion));
    ImGui::Text("Raytracing: %d", capabilities.raytracing);
    ImGui::Text("Raytracing State Update: %d", capabilities.raytracingStateUpdate);
    ImGui::Text("Sample Locations: %d", capabilities.sampleLocations);
    ImGui::Text("Descriptor Indexing: %d", capabilities.descriptorIndexing);
    ImGui::Text("Scalar Block Layout: %d", capabilities.scalarBlockLayout);
    ImGui::Text("Sampler Mirror Clamp To Edge: %d", capabilities.samplerMirrorClampToEdge);
    ImGui::Text("Present Wait: %d", capabilities.presentWait);
    ImGui::Text("Display Timing: %d", capabilities.displayTiming);
    ImGui::Text("Prefer HDR: %d", capabilities.preferHDR);
}

}  // namespace Prism
