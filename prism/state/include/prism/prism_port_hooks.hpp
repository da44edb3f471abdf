// What the renderer asks of the port. The renderer never links the port: the
// program installs the port's functions here at start, tests install their
// own, and an empty slot answers as a port without an opinion would.
#pragma once

#include <cstdint>

#include "prism/prism_common.hpp"

namespace Prism {

class BufferUploader;
class GameFrame;
class RenderWorker;
class WorkloadQueue;
struct Workload;

// Where a matched menu sprite was in the previous game frame, and how far the
// frame being rendered lies between it (0.0) and the current place (1.0).
struct MenuRectPrevious {
    FixedRect rect;
    float weight = 1.0f;
};

struct PortHooks {
    // The framebuffer a VI scans out, from the port's registry of the game's
    // video framebuffers; 0xFFFFFFFF when it knows none. Empty: 0xFFFFFFFF.
    std::uint32_t (*resolveVIFramebuffer)(std::uint32_t origin, std::uint32_t width, std::uint8_t sizeCode) = nullptr;
    // The console's refresh rate for a VI line count. Empty: 60 up to 600
    // lines, else 50.
    std::uint32_t (*viOriginalRate)(std::uint32_t vSync) = nullptr;
    // Whether 2D rectangles are filtered bilinearly. Empty: false.
    bool (*filter2DEnabled)() = nullptr;
    // The previous-frame rectangle of a workload's draw call (by its call
    // index) for the frame the calling thread renders. Empty: false.
    bool (*menuRectPrevious)(const Workload* workload, std::uint32_t callIndex, MenuRectPrevious& previous) = nullptr;
    // The port's menu-rectangle scope over one workload of a drawn frame:
    // opened before the workload is drawn (null: no scope), its uploader's
    // copy recorded before the draws, closed once the frame's command list
    // has run. Any empty slot: no scope.
    void* (*menuRectScopeOpen)(WorkloadQueue* queue, Workload* workload, const GameFrame* current,
                               const GameFrame* previous, float weight, RenderWorker* worker) = nullptr;
    BufferUploader* (*menuRectScopeUploader)(void* scope) = nullptr;
    void (*menuRectScopeClose)(void* scope) = nullptr;

    std::uint32_t resolveVI(std::uint32_t origin, std::uint32_t width, std::uint8_t sizeCode) const {
        return resolveVIFramebuffer != nullptr ? resolveVIFramebuffer(origin, width, sizeCode) : 0xFFFFFFFFu;
    }
    std::uint32_t originalRate(std::uint32_t vSync) const {
        return viOriginalRate != nullptr ? viOriginalRate(vSync) : (vSync <= 600 ? 60u : 50u);
    }
    bool filter2D() const { return filter2DEnabled != nullptr && filter2DEnabled(); }
    bool menuRectPrev(const Workload* workload, std::uint32_t callIndex, MenuRectPrevious& previous) const {
        return menuRectPrevious != nullptr && menuRectPrevious(workload, callIndex, previous);
    }
};

// The one record of the program; installed before the renderer starts.
PortHooks& portHooks();

// The port's menu-rectangle scope for the lifetime of this object.
class PortMenuRectScope {
public:
    PortMenuRectScope(WorkloadQueue* queue, Workload* workload, const GameFrame* current, const GameFrame* previous,
                      float weight, RenderWorker* worker) {
        const PortHooks& hooks = portHooks();
        if (hooks.menuRectScopeOpen != nullptr && hooks.menuRectScopeClose != nullptr) {
            close = hooks.menuRectScopeClose;
            uploaderOf = hooks.menuRectScopeUploader;
            scope = hooks.menuRectScopeOpen(queue, workload, current, previous, weight, worker);
        }
    }
    ~PortMenuRectScope() {
        if (scope != nullptr) {
            close(scope);
        }
    }
    PortMenuRectScope(const PortMenuRectScope&) = delete;
    PortMenuRectScope& operator=(const PortMenuRectScope&) = delete;

    // The uploader whose copy the frame records before its draws, or null.
    BufferUploader* uploader() const {
        return scope != nullptr && uploaderOf != nullptr ? uploaderOf(scope) : nullptr;
    }

private:
    void* scope = nullptr;
    void (*close)(void*) = nullptr;
    BufferUploader* (*uploaderOf)(void*) = nullptr;
};

}  // namespace Prism
