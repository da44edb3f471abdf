// The renderer's "Game editor": a Dear ImGui window of four tabs over the
// State and the renderer's configurations, drawn in developer mode only. It
// changes the user, emulator and enhancement configurations in place and,
// once the frame is over, has the host publish the ones that changed.
//
// What it needs beyond the State belongs to the renderer host (the inspector
// frame, the queues, the texture cache's replacement packs, the render
// threads' timers); `GameEditorHost` is that side.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_emulator_configuration.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_user_configuration.hpp"

namespace Prism {

class State;

class GameEditorHost {
public:
    // The texture cache's replacement packs as the Textures tab shows them.
    struct Replacements {
        // One path per loaded replacement source.
        std::vector<std::string> sources;
        // Loaded as exactly one directory: only then are the defaults editable.
        bool singleDirectory = false;
        // The database was loaded from a directory (not a pack file).
        bool databaseFromDirectory = false;
        // 0 None, 1 Half.
        std::int32_t defaultShift = 0;
        // 0 Preload, 1 Stream, 2 Stall.
        std::int32_t defaultOperation = 1;
    };

    // The render threads' timers of the "Frametimes" plot.
    struct RenderTimers {
        const ProfilingTimer* present = nullptr;
        const ProfilingTimer* rendererCPU = nullptr;
        const ProfilingTimer* rendererGPU = nullptr;
        const ProfilingTimer* matching = nullptr;
        const ProfilingTimer* workload = nullptr;
    };

    struct TextureStatistics {
        double poolUsedMB = 0.0;
        double poolCachedMB = 0.0;
        double poolLimitMB = 0.0;
        double averageStreamMilliseconds = 0.0;
    };

    virtual ~GameEditorHost() = default;

    // Locks the present queue's inspector mutex and starts an inspector frame;
    // false (with the mutex released again) when no inspector exists.
    virtual bool beginInspectorFrame() = 0;
    // Ends the inspector frame and unlocks.
    virtual void endInspectorFrame() = 0;
    // The host's inspector-just-opened mark, cleared by the read.
    virtual bool takeInspectorJustOpened() = 0;
    // A window point in the framebuffer coordinates of the VI picture.
    virtual hlslpp::float2 windowToFramebuffer(hlslpp::float2 windowPoint) = 0;

    // Configuration tab.
    virtual UserConfiguration::GraphicsAPI runningGraphicsAPI() = 0;
    virtual UserConfiguration::InternalColorFormat runningColorFormat() = 0;
    // Bit n set when the device can render with n samples.
    virtual std::uint32_t supportedSampleCounts() = 0;
    virtual void setShaderLibraryHardwareResolve(bool enabled) = 0;

    // Textures tab.
    virtual Replacements replacements() = 0;
    virtual void setDefaultShift(std::int32_t shift) = 0;
    virtual void setDefaultOperation(std::int32_t operation) = 0;
    virtual void loadReplacementDirectory(const std::filesystem::path& path) = 0;
    virtual void loadReplacementDirectories(const std::vector<std::filesystem::path>& paths) = 0;
    virtual void saveReplacementDatabase() = 0;
    virtual void removeUnusedReplacements() = 0;
    virtual void unloadReplacements() = 0;
    // Forgets which textures were dumped, so that everything is dumped again.
    virtual void clearDumpedTextures() = 0;
    // The dialogs; empty when nothing was chosen.
    virtual std::filesystem::path chooseFile(const std::string& description, const std::string& extensions) = 0;
    virtual std::filesystem::path chooseFolder() = 0;

    // Render tab.
    virtual RenderTimers renderTimers() = 0;
    virtual TextureStatistics textureStatistics() = 0;
    virtual std::uint32_t specializedShaderCount() = 0;
    // The workload queue's two ubershader switches.
    virtual std::atomic<std::uint8_t>& ubershadersOnly() = 0;
    virtual std::atomic<std::uint8_t>& ubershadersVisible() = 0;
    virtual std::uint32_t displayRefreshRate() = 0;

    // After the frame.
    virtual void updateMultisampling() = 0;
    // Copy a configuration into the shared queue resources under their mutex.
    virtual void publishUserConfiguration(const UserConfiguration& config) = 0;
    virtual void publishEmulatorConfiguration(const EmulatorConfiguration& config) = 0;
    virtual void publishEnhancementConfiguration(const EnhancementConfiguration& config) = 0;
};

class GameEditor {
public:
    enum class Tab : std::int32_t { Configuration = 0, Textures = 1, Debugger = 2, Render = 3 };

    // What one frame of the editor changed.
    struct Changes {
        bool user = false;
        bool emulator = false;
        bool enhancement = false;
    };

    // The host windows of the preset editors, one per library, each with the
    // list beside the selected preset's fields.
    enum class PresetWindow : std::int32_t { DrawCalls = 0, Materials = 1, Scenes = 2, Lights = 3 };
    static constexpr int presetWindowCount = 4;

    // Moves the debugger's free camera.
    CameraController cameraController;

    // One developer frame of the editor over the State's configurations
    // (the State must be set up): nothing when no inspector exists.
    Changes inspect(State& state, GameEditorHost& host);
    // Makes the tab the selected one in the next frame.
    void selectTab(Tab tab) { pendingTab = tab; pendingTabSet = true; }
    void setPresetWindowOpen(PresetWindow window, bool open) { presetWindowOpen[std::int32_t(window)] = open; }
    bool isPresetWindowOpen(PresetWindow window) const { return presetWindowOpen[std::int32_t(window)]; }

private:
    void drawWindow(State& state, GameEditorHost& host, Changes& changes);
    void drawConfiguration(State& state, GameEditorHost& host, Changes& changes);
    void drawTextures(State& state, GameEditorHost& host);
    void drawDebugger(State& state);
    void drawRender(State& state, GameEditorHost& host);
    void drawPresetWindowSwitches();
    void drawPresetWindows(State& state);

    Tab pendingTab = Tab::Configuration;
    bool pendingTabSet = false;
    bool presetWindowOpen[presetWindowCount] = {};
    // The samples of one plot series, reused from frame to frame.
    std::vector<float> series;
};

}  // namespace Prism
