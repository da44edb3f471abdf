// Menu rectangles interpolated on the render thread. For each workload of
// each frame it draws, the render thread opens a scope that pairs the
// workload's tagged menu rectangles with those of the workload it follows in
// the previous game frame; while the scope is open the frame renderer asks
// where each rectangle was, and the workload's GPU copy of its RDP parameters
// holds the colours faded for the frame's weight.
#pragma once

#include <cstdint>
#include <memory>

namespace Prism {
class BufferUploader;
class GameFrame;
class RenderWorker;
class WorkloadQueue;
struct PortHooks;
struct Workload;
}  // namespace Prism

namespace kesvara {

// Where a paired call's rectangle was in the previous game frame (10.2 fixed
// point screen units) and the weight of the drawn frame.
struct MenuRectPrevious {
    std::int32_t ulx = 0;
    std::int32_t uly = 0;
    std::int32_t lrx = 0;
    std::int32_t lry = 0;
    float weight = 0.0f;
};

class MenuRectRenderScope {
public:
    // Begins the scope of `workload` for a frame drawn at weight t between
    // the previous and the current game frame; it stays inactive (and does
    // nothing) unless the workload holds a usable menu frame listed in the
    // current game frame. Throws std::system_error only when the stamp lock
    // fails.
    MenuRectRenderScope(Prism::WorkloadQueue* queue, Prism::Workload* workload, const Prism::GameFrame* current,
                        const Prism::GameFrame* previous, float t, Prism::RenderWorker* worker);
    // Waits for the scope's upload and makes the enclosing scope current again.
    ~MenuRectRenderScope();
    MenuRectRenderScope(const MenuRectRenderScope&) = delete;
    MenuRectRenderScope& operator=(const MenuRectRenderScope&) = delete;

    // The uploader holding the scope's copy of the RDP parameters, whose copy
    // the frame records before its draws; null when nothing was uploaded.
    Prism::BufferUploader* uploader() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// True, filling `out`, when the calling thread's current scope belongs to
// `workload` and paired its call `call_index`; otherwise false with `out`
// untouched.
bool menu_rect_previous(const Prism::Workload* workload, unsigned int call_index, MenuRectPrevious& out);

// Puts the scope and the query into the renderer's menu-rectangle hooks.
void install_menu_rect_hooks(Prism::PortHooks& hooks);

}  // namespace kesvara
