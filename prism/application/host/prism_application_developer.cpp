// The host's developer side (the event filter, the shortcuts, the editor's
// host operations) and the user configuration file.
#include <SDL.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "base/durable_file.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_file_dialog.hpp"
#include "prism/prism_inspector.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_present_thread.hpp"
#include "prism/prism_render_thread.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_vi_renderer.hpp"
#include "prism_raster_shader_cache.hpp"
#include "prism_shader_library.hpp"
#include "rhi/rhi.h"

namespace Prism {

namespace fs = std::filesystem;

// Developer input.

bool Application::usesWindowMessageFilter() { return userConfig.developerMode; }

// Offers a window event to the developer tools; true means it was consumed, false passes it on.
// The inspector is asked before the shortcuts, so a key it takes does not also toggle something.
// Without developer mode, or while the needed objects do not exist, the event passes straight
// through.
bool Application::sdlEventFilter(SDL_Event* event) {
    if (!userConfig.developerMode || presentQueue == nullptr || presentThread == nullptr || state == nullptr) {
        return false;
    }
    // A dialog runs inside the developer frame, whose thread holds the
    // inspector's lock until the dialog closes: no event reaches the
    // inspector meanwhile.
    const bool dialogOpen = FileDialog::isOpen.load();
    if (!dialogOpen) {
        std::lock_guard<std::recursive_mutex> lock(presentThread->inspectorMutex);
        Inspector* inspector = presentThread->inspector.get();
        if (inspector != nullptr && inspector->handleSdlEvent(*event)) {
            return true;
        }
    }
    if (event->type != SDL_KEYDOWN) {
        return false;
    }
    // By physical key, the same on every keyboard layout.
    switch (event->key.keysym.scancode) {
    case SDL_SCANCODE_F1:
        // Toggling takes the inspector's lock, which would hold the event
        // thread until the dialog closes; F1 passes on instead.
        if (dialogOpen) {
            return false;
        }
        processDeveloperShortcut(DeveloperShortcut::ToggleInspector);
        return true;
    // F2 to F4 work even with a dialog open, because none of their shortcuts takes the inspector's
    // lock.
    case SDL_SCANCODE_F2:
        processDeveloperShortcut(DeveloperShortcut::ToggleWorkloadDeveloper);
        return true;
    case SDL_SCANCODE_F3:
        processDeveloperShortcut(DeveloperShortcut::TogglePresentDeveloper);
        return true;
    case SDL_SCANCODE_F4:
        processDeveloperShortcut(DeveloperShortcut::ToggleTextureCacheDeveloper);
        return true;
    default:
        return false;
    }
}

// Carries out one toggle. Each case tests the objects it depends on, so a shortcut that arrives
// before setup or after teardown changes nothing.
void Application::processDeveloperShortcut(DeveloperShortcut shortcut) {
    switch (shortcut) {
    case DeveloperShortcut::ToggleInspector: {
        if (!userConfig.developerMode) {
            std::fputs("Inspector is not available: developer mode is not enabled in the configuration.\n", stdout);
            std::fflush(stdout);
            return;
        }
        if (presentThread == nullptr || device == nullptr) {
            return;
        }
        // The inspector is created and destroyed under this lock, so a frame that another thread
        // opened with beginInspectorFrame finishes first.
        std::lock_guard<std::recursive_mutex> lock(presentThread->inspectorMutex);
        std::unique_ptr<Inspector>& inspector = presentThread->inspector;
        if (inspector != nullptr) {
            inspector.reset();
        } else {
            inspector = std::make_unique<Inspector>(device.get(), swapChain.get(), Inspector::GraphicsAPI(graphicsAPI),
                                                    appWindow->sdlWindow);
            if (!userPaths.isEmpty()) {
                inspector->setIniPath(userPaths.imguiPath);
            }
            // Remembered until takeInspectorJustOpened collects it.
            inspectorJustOpened = true;
        }
        return;
    }
    case DeveloperShortcut::ToggleWorkloadDeveloper:
        if (workloadQueue != nullptr) {
            // Flips bit 0 in one atomic step, 0 to 1 and 1 to 0, so no lock is needed.
            workloadQueue->developerSwitch.fetch_xor(1);
        }
        return;
    case DeveloperShortcut::TogglePresentDeveloper:
        if (presentQueue != nullptr) {
            presentQueue->debuggerView.fetch_xor(1);
        }
        return;
    case DeveloperShortcut::ToggleTextureCacheDeveloper:
        if (textureCache != nullptr) {
            // The flip reads the flag and then writes it, so the lock keeps other holders of this
            // mutex from falling between the two.
            std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
            textureCache->textureMap.replacementsEnabled = !textureCache->textureMap.replacementsEnabled;
        }
        return;
    }
}

// Runs after each display list and screen update, and does nothing outside developer mode.
void Application::runGameEditor() {
    if (userConfig.developerMode && state != nullptr && presentThread != nullptr) {
        gameEditor.inspect(*state, *this);
        if (renderThread != nullptr) {
            // The editor can change these switches through the references that ubershadersOnly and
            // ubershadersVisible return. Copying them after inspect lets a change made in this
            // pass reach the render thread at once.
            renderThread->ubershadersOnly = ubershadersOnlySwitch.load() != 0;
            renderThread->ubershadersVisible = ubershadersVisibleSwitch.load() != 0;
        }
    }
}

// The configuration file.

bool Application::checkDirectoryCreated(const fs::path& path) {
    // The error_code overloads report trouble without throwing. After a creation the path is
    // tested again, so true means a directory is really there, not a plain file of that name.
    std::error_code error;
    if (fs::is_directory(path, error)) {
        return true;
    }
    fs::create_directories(path, error);
    if (error) {
        return false;
    }
    return fs::is_directory(path, error);
}

// Returns true just when the file was opened and read successfully. setup answers false by trying
// to write the file anew.
bool Application::loadConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.isEmpty()) {
        return false;
    }
    std::ifstream stream(userPaths.userConfigPath, std::ios::binary);
    if (!stream.is_open()) {
        return false;
    }
    const ConfigurationJSON::ReadResult result = ConfigurationJSON::read(userConfig, stream);
    if (!result.errorText.empty()) {
        std::fputs(result.errorText.c_str(), stderr);
    }
    // Runs after a failed read too, since setup goes on to use whatever the read left in
    // userConfig and writes it back to the file.
    userConfig.validate();
    return result.success;
}

bool Application::saveConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.isEmpty() || !checkDirectoryCreated(userPaths.dataPath)) {
        return false;
    }
    // The text is built in memory first, so a failure to serialise leaves the existing file
    // untouched.
    std::ostringstream text;
    if (!ConfigurationJSON::write(userConfig, text)) {
        return false;
    }

    try {
        // A failed replacement arrives as an exception and is returned as false, so callers in the
        // middle of a frame need no handler.
        base::replace_keeping_old(userPaths.userConfigPath, text.str(), false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The game editor's host side.

Inspector* Application::openInspector() const {
    // Takes no lock, so the pointer can be relied on just while the caller holds inspectorMutex,
    // as it does between beginInspectorFrame and endInspectorFrame.
    return presentThread != nullptr ? presentThread->inspector.get() : nullptr;
}

// On true, inspectorMutex stays locked after the return, so an inspector toggle on another thread
// waits until endInspectorFrame. On false no frame was begun and no lock is held.
bool Application::beginInspectorFrame() {
    if (presentThread == nullptr) {
        return false;
    }
    inspectorFrameLock = std::unique_lock<std::recursive_mutex>(presentThread->inspectorMutex);
    Inspector* inspector = presentThread->inspector.get();
    if (inspector == nullptr) {
        inspectorFrameLock.unlock();
        return false;
    }
    inspector->newFrame(framebufferGraphicsWorker.get());
    return true;
}

// Has to run on the thread that began the frame, since a recursive mutex belongs to the thread
// that locked it.
void Application::endInspectorFrame() {
    // Looked up again because a ToggleInspector on this same thread gets past the recursive lock
    // and may have destroyed the inspector during the frame.
    if (Inspector* inspector = openInspector()) {
        inspector->endFrame();
    }
    // Unlocking a unique_lock that owns nothing throws, so a call without a begun frame skips it.
    if (inspectorFrameLock.owns_lock()) {
        inspectorFrameLock.unlock();
    }
}

// The exchange reads and clears in one step, so an opening is reported once even if two threads
// ask.
bool Application::takeInspectorJustOpened() { return inspectorJustOpened.exchange(false); }

// Turns a window point into a framebuffer point by undoing the viewport. With a 960 by 720
// viewport at (160, 0) and a 320 by 240 framebuffer, (400, 540) lies at (-0.5, 0.5) from the
// centre (640, 360) and becomes (80, 180). Points outside the viewport are not clamped: (0, 0)
// gives an x of about -53. Without a swap chain or State the point comes back unchanged.
hlslpp::float2 Application::windowToFramebuffer(hlslpp::float2 windowPoint) {
    if (swapChain == nullptr || state == nullptr) {
        return windowPoint;
    }
    hlslpp::float2 resolutionScale(1.0f, 1.0f);
    std::uint32_t downsample = 1;
    bool removeBlackBorders = false;
    {
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        resolutionScale = sharedResources->resolutionScale;
        // Raised to 1 before the conversion, because a negative multiplier would become a huge
        // unsigned number.
        downsample = std::uint32_t(std::max(1, sharedResources->userConfig.downsampleMultiplier));
        removeBlackBorders = sharedResources->enhancementConfig.presentationRemoveBlackBorders;
    }
    const VI& vi = state->lastScreenVI;
    rhi::RenderViewport viewport;
    rhi::RenderRect scissor;
    VIRenderer::getViewportAndScissor(swapChain.get(), vi, resolutionScale, downsample, removeBlackBorders, viewport,
                                      scissor);
    const VI::Size size = vi.fbSize();
    // A viewport with no width or height would make the divisions below divide by zero.
    if (viewport.width <= 0.0f || viewport.height <= 0.0f) {
        return windowPoint;
    }
    const float centreX = viewport.x + viewport.width / 2.0f;
    const float centreY = viewport.y + viewport.height / 2.0f;
    const float x = (float(windowPoint.x) - centreX) / (viewport.width / 2.0f);
    const float y = (float(windowPoint.y) - centreY) / (viewport.height / 2.0f);
    return hlslpp::float2(float(size.x) / 2.0f * (1.0f + x), float(size.y) / 2.0f * (1.0f + y));
}

UserConfiguration::GraphicsAPI Application::runningGraphicsAPI() { return graphicsAPI; }

// Reports what setup settled on, so an Automatic setting comes back as High or Standard.
UserConfiguration::InternalColorFormat Application::runningColorFormat() {
    return usesHDR ? UserConfiguration::InternalColorFormat::High : UserConfiguration::InternalColorFormat::Standard;
}

// Returns a bit mask of the sample counts that colour and depth targets share: masks of 15 and 7
// give 7, which stands for 1, 2 or 4 samples. Without a device the answer is 1, single sampling.
std::uint32_t Application::supportedSampleCounts() {
    if (device == nullptr) {
        return 1;
    }
    return device->getSampleCountsSupported(RenderTarget::colorBufferFormat(usesHDR)) &
           device->getSampleCountsSupported(RenderTarget::depthBufferFormat());
}

void Application::setShaderLibraryHardwareResolve(bool enabled) {
    if (shaderLibrary != nullptr) {
        shaderLibrary->usesHardwareResolve = enabled;
    }
}

GameEditorHost::Replacements Application::replacements() {
    Replacements result;
    if (textureCache == nullptr) {
        return result;
    }
    // The details are copied under the map's lock, so the caller can display them without holding
    // it.
    std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
    const ReplacementMap& map = textureCache->textureMap.replacementMap;
    for (const ReplacementDirectory& directory : map.replacementDirectories) {
        result.sources.push_back(directory.sourcePath.string());
    }
    result.singleDirectory = map.singleDirectoryLoaded;
    result.databaseFromDirectory = map.singleDirectoryLoaded;
    result.defaultShift = std::int32_t(map.db.configuration.defaultShift);
    result.defaultOperation = std::int32_t(map.db.configuration.defaultOperation);
    return result;
}

// Expects a value such as the one replacements reports as defaultShift; it is converted back
// without a range check, so the caller must pass a valid one.
void Application::setDefaultShift(std::int32_t shift) {
    if (textureCache != nullptr) {
        textureCache->setReplacementDefaultShift(ReplacementShift(shift));
    }
}

void Application::setDefaultOperation(std::int32_t operation) {
    if (textureCache != nullptr) {
        textureCache->setReplacementDefaultOperation(ReplacementOperation(operation));
    }
}

void Application::loadReplacementDirectory(const fs::path& path) {
    if (textureCache != nullptr && !path.empty()) {
        textureCache->loadReplacementDirectory(ReplacementDirectory{path, {}});
    }
}

// An empty list returns before the cache is touched, so it does not unload anything;
// unloadReplacements is the call for that. The paths keep their order.
void Application::loadReplacementDirectories(const std::vector<fs::path>& paths) {
    if (textureCache == nullptr || paths.empty()) {
        return;
    }
    std::vector<ReplacementDirectory> directories;
    for (const fs::path& path : paths) {
        directories.push_back(ReplacementDirectory{path, {}});
    }
    textureCache->loadReplacementDirectories(directories);
}

void Application::saveReplacementDatabase() {
    if (textureCache != nullptr) {
        textureCache->saveReplacementDatabase();
    }
}

void Application::removeUnusedReplacements() {
    if (textureCache != nullptr) {
        textureCache->removeUnusedEntriesFromDatabase();
    }
}

void Application::unloadReplacements() {
    if (textureCache != nullptr) {
        textureCache->clearReplacementDirectories();
    }
}

void Application::clearDumpedTextures() {
    // Clears just the record of dumped hashes; no file is deleted here.
    if (state != nullptr) {
        state->textureManager.dumpedHashes.clear();
    }
}

fs::path Application::chooseFile(const std::string& description, const std::string& extensions) {
    return FileDialog::getOpenFilename({FileFilter{description, extensions}});
}

fs::path Application::chooseFolder() { return FileDialog::getDirectoryPath(); }

// The pointers lead into the thread objects, so they are good until teardown destroys those. A
// missing thread leaves its entries at their defaults.
GameEditorHost::RenderTimers Application::renderTimers() {
    RenderTimers timers;
    if (presentThread != nullptr) {
        timers.present = &presentThread->presentProfiler;
    }
    if (renderThread != nullptr) {
        timers.rendererCPU = &renderThread->frameProfiler;
        timers.rendererGPU = &renderThread->gpuProfiler;
        timers.matching = &renderThread->matchProfiler;
        timers.workload = &renderThread->workloadProfiler;
    }
    return timers;
}

GameEditorHost::TextureStatistics Application::textureStatistics() {
    TextureStatistics statistics;
    if (textureCache == nullptr) {
        return statistics;
    }
    std::uint64_t used = 0;
    std::uint64_t cached = 0;
    std::uint64_t limit = 0;
    textureCache->getReplacementPoolStats(used, cached, limit);
    constexpr double megabyte = 1024.0 * 1024.0;
    // Byte counts are divided by 1048576, so 536870912 is reported as 512.
    statistics.poolUsedMB = double(used) / megabyte;
    statistics.poolCachedMB = double(cached) / megabyte;
    statistics.poolLimitMB = double(limit) / megabyte;
    // Dividing by 1000 yields milliseconds, so a figure of 2500 becomes 2.5.
    statistics.averageStreamMilliseconds = double(textureCache->getAverageStreamLoadTime()) / 1000.0;
    return statistics;
}

std::uint32_t Application::specializedShaderCount() {
    return rasterShaderCache != nullptr ? std::uint32_t(rasterShaderCache->shaderCount()) : 0;
}

std::atomic<std::uint8_t>& Application::ubershadersOnly() { return ubershadersOnlySwitch; }

std::atomic<std::uint8_t>& Application::ubershadersVisible() { return ubershadersVisibleSwitch; }

std::uint32_t Application::displayRefreshRate() { return appWindow != nullptr ? appWindow->getRefreshRate() : 0; }

// Publishes the caller's configuration and leaves the userConfig member alone. Unlike
// updateUserConfig, it does not touch discardFramebuffers or configValidated, so a discard
// requested earlier stays pending.
void Application::publishUserConfiguration(const UserConfiguration& config) {
    std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
    sharedResources->userConfig = config;
    sharedResources->newConfig = true;
}

// Raises no flag: the values replace the shared copy, and a reader meets them the next time it
// takes the lock. The emulatorConfig member is not changed.
void Application::publishEmulatorConfiguration(const EmulatorConfiguration& config) {
    std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
    sharedResources->emulatorConfig = config;
}

void Application::publishEnhancementConfiguration(const EnhancementConfiguration& config) {
    std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
    sharedResources->enhancementConfig = config;
}

}  // namespace Prism
