// The renderer's host: the one object through which the platform shell's
// renderer context drives the whole renderer. It is built on the graphics
// thread with the console's memory and register pointers, sets up the
// interpreter, the State, the window, the GPU device and everything the frame
// pipeline needs, and from then on takes one call per graphics task
// (`processDisplayLists`) and one per video interrupt (`updateScreen`).
//
// Developer mode alone adds the SDL event filter with its shortcuts (F1 opens
// and closes the developer inspector, F2 to F4 flip the developer switches)
// and the "Game editor" drawn after each task and screen update. The user
// configuration file is read and written only when a data folder is set and
// `useConfigurationFile` is on.
//
// Everything here runs on the thread that called `setup`, except the event
// filter, which runs on the thread that pumps SDL events.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "prism/prism_application_window.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_emulator_configuration.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_game_editor.hpp"
#include "prism/prism_user_configuration.hpp"
#include "prism/prism_user_paths.hpp"
#include "prism/prism_vi.hpp"

struct SDL_Window;
union SDL_Event;

namespace rhi {
class RenderInterface;
class RenderDevice;
class RenderSwapChain;
struct RenderMultisampling;
}  // namespace rhi

namespace Prism {

class BufferUploader;
class Inspector;
class Interpreter;
class PresentQueue;
class PresentThread;
class RasterShaderCache;
class RSPOperations;
class RenderThread;
class RenderWorker;
class SharedQueueResources;
class State;
class StateGraphics;
class TextureCache;
class WorkloadQueue;
struct ShaderLibrary;

// The host's description, copied whole into the Application.
struct ApplicationConfiguration {
    // Names the data folder when it is detected.
    std::filesystem::path appId = "prism";
    // Folder of the renderer's own files (configuration, Dear ImGui layout).
    std::filesystem::path appDataPath;
    // Replace appDataPath by the detected per-user folder.
    bool detectDataPath = true;
    // Read and write the user configuration file.
    bool useConfigurationFile = true;
};

// Thread counts of the background pools for a hardware thread count: half of
// it for raster-shader compilation, all but two for the ubershader's
// pipelines, a quarter for texture streaming, each at least 1.
struct ApplicationThreadCounts {
    std::uint32_t shaderCompilation = 1;
    std::uint32_t ubershader = 1;
    std::uint32_t textureStreaming = 1;
};
ApplicationThreadCounts applicationThreadCounts(std::uint32_t hardwareThreads);

// The texture-replacement pool's budget for a device's dedicated video
// memory: 512 MiB up to 768 MiB of memory, two thirds of it from there on.
std::uint64_t replacementPoolBudget(std::uint64_t dedicatedVideoMemory);

class Application final : public ApplicationWindow::Listener, public GameEditorHost {
public:
    // The caller's memory and register pointers, copied whole. The
    // Application never frees anything they point to.
    struct Core {
        // The window to render into; null makes `setup` create its own.
        SDL_Window* window = nullptr;
        std::uint8_t* HEADER = nullptr;
        // Emulated RDRAM in the host's 32-bit-word byte order.
        std::uint8_t* RDRAM = nullptr;
        std::uint8_t* DMEM = nullptr;
        std::uint8_t* IMEM = nullptr;
        std::uint32_t* MI_INTR_REG = nullptr;
        std::uint32_t* DPC_START_REG = nullptr;
        std::uint32_t* DPC_END_REG = nullptr;
        std::uint32_t* DPC_CURRENT_REG = nullptr;
        std::uint32_t* DPC_STATUS_REG = nullptr;
        std::uint32_t* DPC_CLOCK_REG = nullptr;
        std::uint32_t* DPC_BUFBUSY_REG = nullptr;
        std::uint32_t* DPC_PIPEBUSY_REG = nullptr;
        std::uint32_t* DPC_TMEM_REG = nullptr;
        std::uint32_t* VI_STATUS_REG = nullptr;
        std::uint32_t* VI_ORIGIN_REG = nullptr;
        std::uint32_t* VI_WIDTH_REG = nullptr;
        std::uint32_t* VI_INTR_REG = nullptr;
        std::uint32_t* VI_V_CURRENT_LINE_REG = nullptr;
        std::uint32_t* VI_TIMING_REG = nullptr;
        std::uint32_t* VI_V_SYNC_REG = nullptr;
        std::uint32_t* VI_H_SYNC_REG = nullptr;
        std::uint32_t* VI_LEAP_REG = nullptr;
        std::uint32_t* VI_H_START_REG = nullptr;
        std::uint32_t* VI_V_START_REG = nullptr;
        std::uint32_t* VI_V_BURST_REG = nullptr;
        std::uint32_t* VI_X_SCALE_REG = nullptr;
        std::uint32_t* VI_Y_SCALE_REG = nullptr;
        // Called after an interrupt bit was raised.
        void (*checkInterrupts)() = nullptr;

        // The fourteen VI registers as the screen update reads them: origin
        // to 24 bits, width to 12, the interrupt, current and vertical-sync
        // lines to 10; the rest unmasked.
        VI decodeVI() const;
    };

    enum class DeveloperShortcut : std::int32_t {
        ToggleInspector = 0,
        ToggleWorkloadDeveloper = 1,
        TogglePresentDeveloper = 2,
        ToggleTextureCacheDeveloper = 3,
    };

    // What setup answers.
    static constexpr std::uint32_t SetupSuccess = 0;
    static constexpr std::uint32_t SetupUnsupportedAPI = 2;
    static constexpr std::uint32_t SetupNoInterface = 3;
    static constexpr std::uint32_t SetupNoDevice = 4;

    Core core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    ApplicationConfiguration appConfig;
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    // Set when a shortcut opens a new inspector; the editor reads and clears it.
    std::atomic<bool> inspectorJustOpened{false};
    UserPaths userPaths;
    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    // The RSP the interpreter's decoders call, over the State's RSP record.
    std::unique_ptr<RSPOperations> rspOperations;
    // The State's GPU side, installed once the State is set up.
    std::unique_ptr<StateGraphics> stateGraphics;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<rhi::RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    std::array<std::unique_ptr<BufferUploader>, 6> bufferUploaders;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    std::unique_ptr<RasterShaderCache> rasterShaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    // The workload queue's thread side (the render and idle threads); set
    // up in the same step.
    std::unique_ptr<RenderThread> renderThread;
    std::unique_ptr<PresentQueue> presentQueue;
    // The present queue's thread side; set up in the same step.
    std::unique_ptr<PresentThread> presentThread;
    std::unique_ptr<SharedQueueResources> sharedResources;
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::uint32_t threadCount = 1;
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenUpdateTimer{120};

    // The two ubershader switches the editor shows (handed to the render
    // thread with every frame). The developer inspector itself lives in the
    // present thread's slot; F2 and F4 flip the workload queue's developer
    // switch and the texture map's replacements.
    std::atomic<std::uint8_t> ubershadersOnlySwitch{0};
    std::atomic<std::uint8_t> ubershadersVisibleSwitch{0};
    GameEditor gameEditor;

    Application(const Core& core, const ApplicationConfiguration& appConfig);
    // Releases whatever `end` has not (all of it after a failed setup).
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Creates everything in order; 0 on success, 2 for a graphics API this
    // platform lacks, 3 without a Vulkan instance, 4 without a device. The
    // failures print their line on standard error.
    std::uint32_t setup(std::uint32_t threadId);
    // One graphics task: a high-level display list (`isHLE`) or a raw RDP
    // command list ending at `dlEndAddress` (0: no end).
    void processDisplayLists(std::uint8_t* memory, std::uint32_t dlStartAddress, std::uint32_t dlEndAddress,
                             bool isHLE);
    // One video interrupt.
    void updateScreen();
    void updateUserConfig(bool discardFBs);
    void updateEmulatorConfig();
    void updateEnhancementConfig();
    // Rebuilds what depends on the sample count; nothing on a device
    // without programmable sample locations.
    void updateMultisampling() override;
    void destroyShaderCache();
    void setFullScreen(bool fullScreen);
    // Tears everything down but the interpreter and its RSP operations, the
    // window wrapper, the paths and the timers.
    void end();

    // Developer input.
    bool usesWindowMessageFilter() override;
    // The open developer inspector or null; the caller holds the present
    // thread's inspector mutex.
    Inspector* openInspector() const;
    bool sdlEventFilter(SDL_Event* event) override;
    void processDeveloperShortcut(DeveloperShortcut shortcut);

    // The configuration file.
    bool loadConfiguration();
    // Writes "<name>.new", keeps the previous file as "<name>.old" until the
    // new one is in place, then removes it: the file is whole at every moment.
    bool saveConfiguration();
    // True when the folder exists or was created; false on a file-system error.
    static bool checkDirectoryCreated(const std::filesystem::path& path);

    // The editor's side (developer mode only).
    bool beginInspectorFrame() override;
    void endInspectorFrame() override;
    bool takeInspectorJustOpened() override;
    hlslpp::float2 windowToFramebuffer(hlslpp::float2 windowPoint) override;
    UserConfiguration::GraphicsAPI runningGraphicsAPI() override;
    UserConfiguration::InternalColorFormat runningColorFormat() override;
    std::uint32_t supportedSampleCounts() override;
    void setShaderLibraryHardwareResolve(bool enabled) override;
    Replacements replacements() override;
    void setDefaultShift(std::int32_t shift) override;
    void setDefaultOperation(std::int32_t operation) override;
    void loadReplacementDirectory(const std::filesystem::path& path) override;
    void loadReplacementDirectories(const std::vector<std::filesystem::path>& paths) override;
    void saveReplacementDatabase() override;
    void removeUnusedReplacements() override;
    void unloadReplacements() override;
    void clearDumpedTextures() override;
    std::filesystem::path chooseFile(const std::string& description, const std::string& extensions) override;
    std::filesystem::path chooseFolder() override;
    RenderTimers renderTimers() override;
    TextureStatistics textureStatistics() override;
    std::uint32_t specializedShaderCount() override;
    std::atomic<std::uint8_t>& ubershadersOnly() override;
    std::atomic<std::uint8_t>& ubershadersVisible() override;
    std::uint32_t displayRefreshRate() override;
    void publishUserConfiguration(const UserConfiguration& config) override;
    void publishEmulatorConfiguration(const EmulatorConfiguration& config) override;
    void publishEnhancementConfiguration(const EnhancementConfiguration& config) override;

private:
    // The editor's frame after a task or a screen update, in developer mode.
    void runGameEditor();
    void stopFrameThreads();
    // `end`'s tear-down; the destructor runs it when `end` did not.
    void teardown();

    // What setup decided for the colour targets and the resolve.
    bool usesHDR = false;
    bool usesHardwareResolve = true;
    bool ended = false;
    std::unique_ptr<rhi::RenderMultisampling> multisampling;
    // Held between beginInspectorFrame and endInspectorFrame.
    std::unique_lock<std::recursive_mutex> inspectorFrameLock;
};

}  // namespace Prism
