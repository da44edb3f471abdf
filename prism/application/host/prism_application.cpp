/*
 * Builds, runs and tears down the renderer that a console emulator hosts. The constructor prepares
 * process-wide helpers and paths; setup then creates the interpreter, State, window, device,
 * workers, caches, queues and two frame threads in dependency order, passing raw pointers among
 * them while Application keeps ownership. Afterwards the host feeds work to processDisplayLists
 * and calls updateScreen to show a picture. Settings reach the frame threads as copies in
 * sharedResources, guarded by configurationMutex. Teardown stops both threads before it releases
 * anything they use, and its null checks allow for a setup that returned early.
 */
#include "prism/prism_application.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <thread>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_file_dialog.hpp"
#include "prism/prism_inspector.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_present_thread.hpp"
#include "prism/prism_render_thread.hpp"
#include "prism/prism_render_target.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_state_graphics.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_tmem_hasher.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_raster_shader.hpp"
#include "prism_raster_shader_cache.hpp"
#include "prism_shader_library.hpp"
#include "rhi/rhi.h"

namespace Prism {

namespace {

// The interpreter's reports reach the player as a console program's lines:
// the microcode digests on standard output, the diagnostics on standard error.
void printInterpreterReport(GBIMessageStream stream, std::string_view text) {
    // Text counts as a diagnostic unless its stream is Output, so a stream value added later would
    // go to standard error.
    std::FILE* out = stream == GBIMessageStream::Output ? stdout : stderr;
    // A string_view need not end in a null byte, so the length is passed along. The flush puts the
    // text out at once, even where standard output is buffered into a file or pipe.
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

// The respecialiser's refusals, one line each, on standard error.
void printSpecialiserReport(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

// Shares out threads for shader compilation, ubershaders and texture streaming. Each count is
// worked out on its own, so together they can exceed the hardware threads. With 8 threads the
// result is 4, 6 and 2; with 4 it is 2, 2 and 1; with 1, or with 0 raised to 1, it is 1, 1 and 1.
ApplicationThreadCounts applicationThreadCounts(std::uint32_t hardwareThreads) {
    // Signed, so that one or two hardware threads still leave one of each.
    const std::int64_t threads = std::max<std::int64_t>(1, hardwareThreads);
    ApplicationThreadCounts counts;
    counts.shaderCompilation = std::uint32_t(std::max<std::int64_t>(1, threads / 2));
    const std::int64_t uber = threads - 2;
    counts.ubershader = uber > 0 ? std::uint32_t(uber) : 1;
    counts.textureStreaming = std::uint32_t(std::max<std::int64_t>(1, threads / 4));
    return counts;
}

// Grants two thirds of the dedicated video memory, but not less than 512 MiB. A device with 8 GiB
// gets about 5.33 GiB; one with 256 MiB, or one that reports 0, gets the minimum.
std::uint64_t replacementPoolBudget(std::uint64_t dedicatedVideoMemory) {
    constexpr std::uint64_t minimumBudget = 0x20000000;  // 512 MiB
    // Twice the memory, without overflow: up to 0x5FFFFFFF the budget is the
    // minimum, and two thirds of the memory equal it exactly at 768 MiB.
    if (dedicatedVideoMemory <= 0x5FFFFFFFull / 2) {
        return minimumBudget;
    }
    // In 64 bits, doubling a size of 2^63 or more would lose the top bit. Dividing by 3 afterwards
    // brings the value back within 64 bits.
    const unsigned __int128 twice = (unsigned __int128)dedicatedVideoMemory * 2;
    return std::uint64_t(twice / 3);
}

// Copies the host's registers into one value, so updateScreen works from a snapshot rather than
// from registers the game may rewrite. The masks keep the low bits: 24 for the origin, 12 for the
// width and 10 for the interrupt line, current line and vertical sync, so an origin of 0x80100000
// becomes 0x100000. The other registers are copied whole.
VI Application::Core::decodeVI() const {
    VI vi;
    vi.status = *VI_STATUS_REG;
    vi.origin = *VI_ORIGIN_REG & 0xFFFFFF;
    vi.width = *VI_WIDTH_REG & 0xFFF;
    vi.intr = *VI_INTR_REG & 0x3FF;
    vi.current = *VI_V_CURRENT_LINE_REG & 0x3FF;
    vi.burst = *VI_TIMING_REG;
    vi.vSync = *VI_V_SYNC_REG & 0x3FF;
    vi.hSync = *VI_H_SYNC_REG;
    vi.leap = *VI_LEAP_REG;
    vi.hStart = *VI_H_START_REG;
    vi.vStart = *VI_V_START_REG;
    vi.vBurst = *VI_V_BURST_REG;
    vi.xScale = *VI_X_SCALE_REG;
    vi.yScale = *VI_Y_SCALE_REG;
    return vi;
}

Application::Application(const Core& coreRecord, const ApplicationConfiguration& configuration) {
    Timer::initialize();
    FileDialog::initialize();
    // The record is copied, but its register and memory pointers still lead to the host's storage,
    // which has to last as long as the application uses them.
    core = coreRecord;
    appConfig = configuration;
    const unsigned hardwareThreads = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, so the stored count is at least
    // 1.
    threadCount = hardwareThreads == 0 ? 1 : hardwareThreads;
    // The path has to be settled before setupPaths, because the configuration file and the
    // inspector's settings are located from it. A detected path replaces the one the caller
    // supplied.
    if (appConfig.detectDataPath) {
        appConfig.appDataPath = UserPaths::detectDataPath(appConfig.appId.string());
    }
    userPaths.setupPaths(appConfig.appDataPath);
    if (!userPaths.isEmpty()) {
        checkDirectoryCreated(userPaths.dataPath);
    }
}

// Covers a host that never called end. Once end has run, ended is set and the teardown is not
// repeated.
Application::~Application() {
    if (!ended) {
        teardown();
    }
}

// Creates the renderer step by step, since later steps take pointers to earlier objects. Returns
// SetupSuccess, or a code for an unsupported API, a missing interface or a missing device; after
// such an early return the objects made so far stay in place until teardown. threadId matters just
// when the host supplies the window.
std::uint32_t Application::setup(std::uint32_t threadId) {
    // 1. The configuration file, written with the defaults when it cannot be read.
    if (!loadConfiguration()) {
        // A false result also covers configuration files being switched off or no path being
        // known. saveConfiguration makes the same checks, so nothing is written then.
        saveConfiguration();
    }

    // 2. The interpreter and the State.
    interpreter = std::make_unique<Interpreter>();
    interpreter->setMessageSink(printInterpreterReport);
    interpreter->gbiManager.setMessageSink(printInterpreterReport);
    void (*interruptCheck)() = core.checkInterrupts;
    std::function<void()> checkInterrupts;
    // Without a host callback the std::function stays empty. Calling an empty one throws, so
    // whoever calls it has to test it first.
    if (interruptCheck != nullptr) {
        checkInterrupts = interruptCheck;
    }
    state = std::make_unique<State>(core.RDRAM, core.MI_INTR_REG, std::move(checkInterrupts));
    // The interpreter and the RSP operations both take the State's raw pointer, so the State has
    // to exist before either is connected.
    interpreter->setup(state.get());
    rspOperations = std::make_unique<RSPOperations>(state.get());
    interpreter->rsp = rspOperations.get();

    // 3. The window.
    appWindow = std::make_unique<ApplicationWindow>();
    // A window from the host is adopted; otherwise the application opens its own. Either way this
    // comes before the interface and the swap chain, which are made from windowHandle.
    if (core.window != nullptr) {
        appWindow->setup(core.window, this, threadId);
    } else {
        appWindow->setup("Prism", this);
    }
    appWindow->detectRefreshRate();

    // 4, 5. The graphics API, the interface and the device.
    graphicsAPI = UserConfiguration::resolveGraphicsAPI(userConfig.graphicsAPI);
    // A device that is already present skips the API choice and the creation. Its render interface
    // must then be present as well, because the shader steps further down dereference it.
    if (device == nullptr) {
        if (graphicsAPI != UserConfiguration::GraphicsAPI::Vulkan) {
            switch (graphicsAPI) {
            case UserConfiguration::GraphicsAPI::D3D12:
                std::fputs("D3D12 is not supported on this platform. Please select a different Graphics API.\n", stderr);
                break;
            case UserConfiguration::GraphicsAPI::Metal:
                std::fputs("Metal is not supported on this platform. Please select a different Graphics API.\n", stderr);
                break;
            default:
                std::fputs("Unknown Graphics API specified in configuration.\n", stderr);
                break;
            }
            return SetupUnsupportedAPI;
        }
        renderInterface = rhi::CreateVulkanInterface(appWindow->windowHandle);
        if (renderInterface != nullptr) {
            device = renderInterface->createDevice("");
        }
        // Tested before the device, so a failed interface is reported as SetupNoInterface even
        // though the device is null too.
        if (renderInterface == nullptr) {
            std::fputs("Unable to initialize graphics API.\n", stderr);
            return SetupNoInterface;
        }
        if (device == nullptr) {
            std::fputs("Unable to find compatible graphics device.\n", stderr);
            return SetupNoDevice;
        }
    } else if (renderInterface == nullptr) {
        std::fputs("Unable to initialize graphics API.\n", stderr);
        return SetupNoInterface;
    }

    // 6. The device's lines.
    const rhi::RenderDeviceDescription description = device->getDescription();
    const rhi::RenderDeviceCapabilities capabilities = device->getCapabilities();
    std::printf("Device Name: %s\n", description.name.c_str());
    std::printf("Device Vendor: 0x%X\n", description.vendorId);
    std::printf("Driver Version: 0x%" PRIx64 "\n", description.driverVersion);
    std::fflush(stdout);

    // 7. Colour precision and resolve.
    switch (userConfig.internalColorFormat) {
    case UserConfiguration::InternalColorFormat::High:
        usesHDR = true;
        break;
    case UserConfiguration::InternalColorFormat::Automatic:
        usesHDR = capabilities.preferHDR;
        break;
    default:
        usesHDR = false;
        break;
    }
    // Every setting except Disabled counts as on.
    usesHardwareResolve = userConfig.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;

    // 8. An embedding program's render hook.
    if (RenderHookInit hookInit = GetRenderHookInit()) {
        // The hook receives the interface and device before the renderer has made its uploaders,
        // workers or swap chain on them.
        hookInit(renderInterface.get(), device.get());
    }

    // 9. The six buffer uploaders.
    for (auto& uploader : bufferUploaders) {
        // Slots 0 to 2 go to the State for draw data, workloads and tiles, and slots 3 to 5 to the
        // render thread, so the two sides do not share an uploader.
        uploader = std::make_unique<BufferUploader>(device.get());
    }

    // 10. The five workers.
    framebufferGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", rhi::RenderCommandListType::DIRECT);
    textureDirectWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", rhi::RenderCommandListType::DIRECT);
    textureCopyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", rhi::RenderCommandListType::COPY);
    workloadGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Workload Graphics", rhi::RenderCommandListType::DIRECT);
    presentGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Present Graphics", rhi::RenderCommandListType::DIRECT);

    // 11. The swap chain on the present worker's queue.
    rhi::RenderSwapChainDesc swapChainDesc;
    swapChainDesc.window = appWindow->windowHandle;
    swapChainDesc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
    // A displayBuffering of 1 gives three textures; every other value gives two.
    swapChainDesc.textureCount = userConfig.displayBuffering == 1 ? 3 : 2;
    // Present ids and the latency limit are requested just where the device reports present
    // waiting. Elsewhere the descriptor keeps its defaults.
    if (capabilities.presentWait) {
        swapChainDesc.presentIdEnabled = true;
        swapChainDesc.maxFrameLatency = 2;
    }
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDesc);

    // 12. Antialiasing the device can do for both target formats.
    const std::uint32_t sampleMask = device->getSampleCountsSupported(RenderTarget::colorBufferFormat(usesHDR)) &
                                     device->getSampleCountsSupported(RenderTarget::depthBufferFormat()) &
                                     userConfig.msaaSampleCount();
    // The sample count serves as its own bit in the masks: 4 samples against a colour mask of 7
    // and a depth mask of 15 leave 4, whereas 8 samples leave 0 and antialiasing is turned off.
    // This has to come before the pattern below and the copy into sharedResources, as both read
    // userConfig.
    if (sampleMask == 0) {
        userConfig.antialiasing = UserConfiguration::Antialiasing::None;
    }
    multisampling = std::make_unique<rhi::RenderMultisampling>(
        RasterShader::generateMultisamplingPattern(userConfig.msaaSampleCount(), capabilities.sampleLocations));

    // 13. The shader library.
    shaderLibrary = std::make_unique<ShaderLibrary>(usesHDR, usesHardwareResolve);
    shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), *multisampling);

    // 14. The raster shader cache.
    const ApplicationThreadCounts counts = applicationThreadCounts(threadCount);
    rasterShaderCache = std::make_unique<RasterShaderCache>(counts.shaderCompilation, counts.ubershader);
    rasterShaderCache->setMessageSink(printSpecialiserReport);
    // The cache needs both the library and the sample pattern, so it is set up after them.
    // updateMultisampling repeats this call when the pattern changes.
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary,
                             *multisampling);

    // 15. The texture cache and its replacement budget.
    TextureCache::tmemHashFunction = &TMEMHasher::hash;
    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  counts.textureStreaming, shaderLibrary.get());
    textureCache->setReplacementPoolMaxSize(replacementPoolBudget(description.dedicatedVideoMemory));

    // 16. The rings.
    workloadQueue = std::make_unique<WorkloadQueue>();
    // The render thread is constructed on this queue by reference, so the queue is made first and
    // released after it.
    renderThread = std::make_unique<RenderThread>(*workloadQueue);
    presentQueue = std::make_unique<PresentQueue>();
    presentThread = std::make_unique<PresentThread>();

    // 17. What the frame threads share.
    sharedResources = std::make_unique<SharedQueueResources>();
    {
        // newConfig marks the copy as fresh for the frame threads. configValidated starts false,
        // and processDisplayLists holds back a requested save until it turns true.
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        sharedResources->userConfig = userConfig;
        sharedResources->newConfig = true;
        sharedResources->discardFramebuffers = false;
        sharedResources->configValidated = false;
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        sharedResources->emulatorConfig = emulatorConfig;
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        sharedResources->enhancementConfig = enhancementConfig;
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        const std::uint32_t width = swapChain->getWidth();
        const std::uint32_t height = swapChain->getHeight();
        // The flag is raised just on a real difference, so a swap chain that already matches the
        // stored size does not announce a resize.
        if (width != sharedResources->swapChainWidth || height != sharedResources->swapChainHeight) {
            sharedResources->swapChainWidth = width;
            sharedResources->swapChainHeight = height;
            sharedResources->swapChainSizeChanged = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        sharedResources->swapChainRate = appWindow->getRefreshRate();
    }
    // Both settings have to be in place before the two threads are set up, since they share this
    // manager.
    sharedResources->renderTargetManager.setMultisampling(*multisampling);
    sharedResources->renderTargetManager.setUsesHDR(usesHDR);

    // 18. The render thread.
    RenderThread::External renderExternal;
    renderExternal.device = device.get();
    renderExternal.worker = workloadGraphicsWorker.get();
    renderExternal.uploaders = {bufferUploaders[3].get(), bufferUploaders[4].get(), bufferUploaders[5].get()};
    renderExternal.presentQueue = presentQueue.get();
    renderExternal.sharedResources = sharedResources.get();
    renderExternal.rasterShaderCache = rasterShaderCache.get();
    renderExternal.textureCache = textureCache.get();
    renderExternal.shaderLibrary = shaderLibrary.get();
    renderExternal.graphicsAPI = graphicsAPI;
    renderThread->setup(renderExternal);

    // 19. The present thread.
    PresentThread::External presentExternal;
    presentExternal.window = appWindow.get();
    presentExternal.device = device.get();
    presentExternal.swapChain = swapChain.get();
    presentExternal.presentWorker = presentGraphicsWorker.get();
    presentExternal.workloadQueue = workloadQueue.get();
    presentExternal.presentQueue = presentQueue.get();
    presentExternal.sharedResources = sharedResources.get();
    presentExternal.shaderLibrary = shaderLibrary.get();
    presentThread->setup(presentExternal);

    // 20. The State's borrowed objects.
    State::External external;
    // The configuration pointers given here lead to the application's own members, not to the
    // copies in sharedResources. A change to those members reaches the shared copies through the
    // update or publish calls.
    external.app = this;
    external.appWindow = appWindow.get();
    external.interpreter = interpreter.get();
    external.device = device.get();
    external.swapChain = swapChain.get();
    external.framebufferGraphicsWorker = framebufferGraphicsWorker.get();
    external.shaderLibrary = shaderLibrary.get();
    external.drawDataUploader = bufferUploaders[0].get();
    external.workloadUploader = bufferUploaders[1].get();
    external.tilesUploader = bufferUploaders[2].get();
    external.workloadQueue = workloadQueue.get();
    external.presentQueue = presentQueue.get();
    external.sharedResources = sharedResources.get();
    external.rasterShaderCache = rasterShaderCache.get();
    external.textureCache = textureCache.get();
    external.emulatorConfig = &emulatorConfig;
    external.enhancementConfig = &enhancementConfig;
    external.userConfig = &userConfig;
    external.displayListTimer = &displayListTimer;
    external.screenUpdateTimer = &screenUpdateTimer;
    external.graphicsAPI = graphicsAPI;
    state->setup(external);
    // The State's GPU side installs itself.
    stateGraphics = std::make_unique<StateGraphics>(*state, external);

    // 21.
    state->rdp->setGBI();
    return SetupSuccess;
}

// Runs one task from the host, then deals with a pending configuration save and the editor.
// Addresses are byte offsets into memory, so a start of 0x1000 reads from memory + 0x1000. With
// isHLE the list goes through the display list interpreter; otherwise it is read as RDP commands.
void Application::processDisplayLists(std::uint8_t* memory, std::uint32_t dlStartAddress, std::uint32_t dlEndAddress,
                                      bool isHLE) {
    // While the debugger has the game paused the list is dropped, yet the interrupts are still
    // raised, so a game waiting for its task to finish is not left hanging.
    if (state->debuggerInspector.paused) {
        state->dpInterrupt();
        if (isHLE) {
            state->spInterrupt();
        }
    } else if (isHLE) {
        displayListTimer.logAndRestart();
        interpreter->processDisplayLists(dlStartAddress, reinterpret_cast<DisplayList*>(memory + dlStartAddress));
        // Raised after the interpreter returns, so the game does not hear of completion while its
        // list is still being read.
        state->spInterrupt();
    } else {
        // An end address of 0 is passed on as null, not as a pointer to the start of memory.
        DisplayList* end = dlEndAddress != 0 ? reinterpret_cast<DisplayList*>(memory + dlEndAddress) : nullptr;
        interpreter->processRDPLists(dlStartAddress, reinterpret_cast<DisplayList*>(memory + dlStartAddress), end);
    }

    // The request stays set until the shared configuration is marked as validated, so it is tried
    // again on later calls. The lock is released before saving, which keeps file work from holding
    // up the frame threads.
    if (state->saveConfigurationRequested) {
        bool validated = false;
        if (sharedResources != nullptr) {
            std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
            validated = sharedResources->configValidated;
        }
        if (validated) {
            saveConfiguration();
            state->saveConfigurationRequested = false;
        }
    }

    runGameEditor();
}

void Application::updateScreen() {
    appWindow->sdlCheckFilterInstallation();
    screenUpdateTimer.logAndRestart();
    const VI vi = core.decodeVI();
    state->updateScreen(vi, false);
    runGameEditor();
}

// Publishes userConfig after the caller has changed it. Clearing configValidated holds back a
// requested save until the new values have been validated. It needs sharedResources, so setup must
// have got that far.
void Application::updateUserConfig(bool discardFBs) {
    std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
    sharedResources->userConfig = userConfig;
    sharedResources->newConfig = true;
    sharedResources->discardFramebuffers = discardFBs;
    sharedResources->configValidated = false;
}

void Application::updateEmulatorConfig() {
    std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
    sharedResources->emulatorConfig = emulatorConfig;
}

void Application::updateEnhancementConfig() {
    std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
    sharedResources->enhancementConfig = enhancementConfig;
}

// Empties the shader cache once its users are done. It waits for the last workload and present
// that the State has counted, then for both queues to go idle, then for the cache's own work;
// destroying sooner could take a shader away from a frame or a compilation still in progress.
void Application::destroyShaderCache() {
    if (state != nullptr) {
        workloadQueue->waitForWorkloadId(state->workloadCounter);
        presentQueue->waitForPresentId(state->presentCounter);
    }
    workloadQueue->waitForIdle();
    presentQueue->waitForIdle();
    rasterShaderCache->waitForAll();
    rasterShaderCache->destroyAll();
}

// Applies a changed antialiasing setting to a running renderer. Shaders and render targets depend
// on the sample pattern, so they are discarded and set up again together. A device without sample
// locations is left as it is.
void Application::updateMultisampling() {
    if (device == nullptr || !device->getCapabilities().sampleLocations) {
        return;
    }
    destroyShaderCache();

    *multisampling = RasterShader::generateMultisamplingPattern(userConfig.msaaSampleCount(), true);
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), *multisampling);
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary,
                             *multisampling);

    {
        // Targets made for the former pattern go before the manager learns the new one, and the
        // lock keeps other holders of this mutex from stepping in between.
        std::lock_guard<std::mutex> lock(sharedResources->renderTargetMutex);
        sharedResources->renderTargetManager.destroyAll();
        sharedResources->renderTargetManager.setMultisampling(*multisampling);
    }
    renderThread->updateMultisampling();
    state->updateMultisampling();
    // Waiting here keeps the caller from carrying on while the ubershaders are still being
    // prepared.
    stateGraphics->waitForUbershaders();
}

void Application::setFullScreen(bool fullScreen) {
    if (appWindow != nullptr) {
        appWindow->setFullScreen(fullScreen);
    }
}

void Application::stopFrameThreads() {
    // Both threads are handed over in one call, so they are stopped as a pair. The Prism:: prefix
    // is needed because this member hides the free function of the same name.
    Prism::stopFrameThreads({renderThread.get(), presentThread.get()});
}

void Application::end() {
    teardown();
}

void Application::teardown() {
    // The frame threads stop together before any object they use goes.
    stopFrameThreads();
    if (presentThread != nullptr) {
        // The event filter and the editor use the inspector under this lock, so it is destroyed
        // under it too. It goes this early because it was built on the device and swap chain. The
        // scope closes before presentThread, which owns the mutex, is destroyed.
        std::lock_guard<std::recursive_mutex> lock(presentThread->inspectorMutex);
        presentThread->inspector.reset();
    }
    // From here the order follows the references: StateGraphics before the State, the render
    // thread before its queue, the texture cache before its workers, the swap chain before the
    // present worker whose queue made it, and the device and interface last.
    stateGraphics.reset();
    state.reset();
    renderThread.reset();
    workloadQueue.reset();
    presentThread.reset();
    presentQueue.reset();
    if (device != nullptr) {
        // Called after the State and the frame threads are gone but while the device still exists,
        // so the hook can release what it made on it.
        if (RenderHookDeinit hookDeinit = GetRenderHookDeinit()) {
            hookDeinit();
        }
    }
    for (auto& uploader : bufferUploaders) {
        uploader.reset();
    }
    sharedResources.reset();
    rasterShaderCache.reset();
    textureCache.reset();
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    swapChain.reset();
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    shaderLibrary.reset();
    device.reset();
    renderInterface.reset();
    // Pairs with FileDialog::initialize in the constructor, and ended keeps it from running twice.
    if (!ended) {
        FileDialog::finish();
    }
    ended = true;
}

}  // namespace Prism
