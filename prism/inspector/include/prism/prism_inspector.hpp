// The host of the renderer's developer windows: it owns the Dear ImGui
// context and the plot context, feeds SDL events to Dear ImGui through the
// SDL2 platform side, and records each frame's drawing into the present
// thread's command list through Dear ImGui's Vulkan back end.
//
// Threads: the present queue's inspector mutex is held around every call.
// `newFrame` and `endFrame` are called as a pair by one thread, which holds
// the inspector's own mutex between them; `draw` takes it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

struct SDL_Window;
union SDL_Event;

namespace rhi {
class RenderDevice;
class RenderSwapChain;
class RenderCommandList;
}  // namespace rhi

namespace Prism {

class RenderWorker;
struct VulkanContext;

// The path of Dear ImGui's settings file once one is set; Dear ImGui's
// settings-file name points into it, so it outlives every context.
extern std::string IniFilenameUTF8;

class Inspector {
public:
    // The graphics APIs of the renderer's user configuration, by the same
    // values; the host passes the one it chose.
    enum class GraphicsAPI : std::int32_t { D3D12 = 0, Vulkan = 1, Metal = 2, Automatic = 3 };

    rhi::RenderDevice* device = nullptr;
    const rhi::RenderSwapChain* swapChain = nullptr;
    GraphicsAPI graphicsAPI = GraphicsAPI::Vulkan;
    SDL_Window* sdlWindow = nullptr;
    std::unique_ptr<VulkanContext> vulkanContext;
    std::mutex mutex;

    // Creates the contexts and, for Vulkan, the render pass, the descriptor
    // pool and Dear ImGui's Vulkan back end with its font texture; with a
    // window, also the SDL2 platform side.
    Inspector(rhi::RenderDevice* device, const rhi::RenderSwapChain* swapChain, GraphicsAPI graphicsAPI, SDL_Window* window);
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // Makes the file at `path` Dear ImGui's settings file.
    void setIniPath(const std::filesystem::path& path);
    // Locks the inspector mutex and begins a frame; the worker is not used.
    void newFrame(RenderWorker* worker);
    // Finalises the frame's draw data and unlocks the inspector mutex.
    void endFrame();
    // Records the last finished frame into the command list, which must be
    // inside a render pass compatible with the inspector's. Records nothing
    // before the first frame or without Vulkan.
    void draw(rhi::RenderCommandList* commandList);
    // True when Dear ImGui takes the event: key events while it wants the
    // keyboard, mouse events while it wants the mouse; never anything else.
    bool handleSdlEvent(const SDL_Event& event);
    // The error callback of Dear ImGui's Vulkan back end: prints a line for
    // any result other than success (0) and lets the back end go on.
    static void checkVulkanResult(std::int32_t result);
};

}  // namespace Prism
