// The render thread's menu-rectangle scope: the pairing of one workload's
// menu rectangles with the previous game frame's, the query the frame
// renderer places sprites by, and the faded colours uploaded for one frame.
#include "kesvara/menu_sprite_render.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "kesvara/menu_sprite_match.hpp"
#include "menu_sprite_match_internal.hpp"
#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_game_frame.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload.hpp"
#include "prism/prism_workload_queue.hpp"

namespace kesvara {

// State of one open scope. The parameters are the source of a submitted upload and must stay alive
// until the uploader has been waited for.
struct MenuRectRenderScope::Impl {
    const Prism::Workload* workload = nullptr;
    std::unordered_map<std::uint32_t, MenuRectPrevious> previous;
    Impl* enclosing = nullptr;
    std::vector<interop::RDPParams> parameters;
    // Not owned; set only once an upload was submitted, which is how the destructor knows whether
    // to wait.
    Prism::BufferUploader* uploader = nullptr;
};

namespace {

using menu_match_detail::Stamp;

// The render thread's uploader, made for one device and kept across frames.
struct Uploader {
    rhi::RenderDevice* device = nullptr;
    std::unique_ptr<Prism::BufferUploader> uploader;
};

// The innermost open scope of this thread. Scopes nest through enclosing, and a lookup from
// another thread does not see them.
thread_local MenuRectRenderScope::Impl* active = nullptr;
// Destroyed (its thread joined) when the render thread ends.
thread_local Uploader render_uploader;

bool listed(const Prism::GameFrame& frame, std::uint32_t slot) {
    for (const std::uint32_t index : frame.workloads) {
        if (index == slot) return true;
    }
    return false;
}

// The stamp of a workload when it may be matched as it is now.
std::optional<Stamp> usable_stamp(const Prism::Workload& workload) {
    // The caller holds stamp_mutex(). The id check catches a slot that was reused for a newer
    // workload and still carries the old stamp.
    const std::optional<Stamp> stamp = menu_match_detail::stamp_of(&workload);
    if (!stamp || !stamp->usable || stamp->workload_id != workload.id) return std::nullopt;
    return stamp;
}

Prism::BufferUploader* thread_uploader(rhi::RenderDevice* device) {
    if (render_uploader.uploader == nullptr || render_uploader.device != device) {
        // The old uploader is destroyed before a new one is made for the other device. The device
        // is noted last, so if construction throws, the pointer stays null and the next call tries
        // again.
        render_uploader.uploader.reset();
        render_uploader.uploader = std::make_unique<Prism::BufferUploader>(device);
        render_uploader.device = device;
    }
    return render_uploader.uploader.get();
}

void put(interop::float4& to, const std::array<float, 4>& from) { to = {from[0], from[1], from[2], from[3]}; }

}  // namespace

MenuRectRenderScope::MenuRectRenderScope(Prism::WorkloadQueue* queue, Prism::Workload* workload,
                                         const Prism::GameFrame* current, const Prism::GameFrame* previous, float t,
                                         Prism::RenderWorker* worker) {
    // The early returns down to the creation of impl_ leave the scope inert: it has no uploader,
    // does not become active, and its destructor does nothing.
    if (queue == nullptr || workload == nullptr || current == nullptr || previous == nullptr) return;
    if (!std::isfinite(t) || t < 0.0f || t > 1.0f) return;

    Stamp stamp;
    std::optional<Stamp> previous_stamp;
    std::uint32_t previous_slot = 0;
    {
        std::unique_lock lock(menu_match_detail::stamp_mutex(), std::defer_lock);
        lock.lock();  // a failed lock throws std::system_error
        const std::optional<Stamp> own = usable_stamp(*workload);
        if (!own) return;
        stamp = *own;
        // slotCount stands for not found; the slot is recognised by the workload's address in the
        // queue.
        std::uint32_t slot = Prism::WorkloadQueue::slotCount;
        for (std::uint32_t s = 0; s < Prism::WorkloadQueue::slotCount; ++s) {
            if (&queue->workloads[s] == workload) slot = s;
        }
        if (slot == Prism::WorkloadQueue::slotCount || !listed(*current, slot)) return;
        if (slot >= current->frameMap.workloads.size()) return;
        const Prism::GameFrameMap::WorkloadMap& map = current->frameMap.workloads[slot];
        // The frame map's entry is checked against the previous frame's own list, so a slot that
        // is not part of that frame is not used for pairing.
        if (!map.mapped || map.prevWorkloadIndex >= Prism::WorkloadQueue::slotCount ||
            !listed(*previous, map.prevWorkloadIndex)) {
            return;
        }
        previous_slot = map.prevWorkloadIndex;
        // May come back empty. The scope still opens then, with no matches, so lookups for this
        // workload fail and the colours go up unblended.
        previous_stamp = usable_stamp(queue->workloads[previous_slot]);
    }

    impl_ = std::make_unique<Impl>();
    impl_->enclosing = active;
    impl_->workload = workload;
    // From here on the lookups on this thread go to this scope, and the enclosing one is hidden
    // until it closes.
    active = impl_.get();

    // Runs after the lock is released: the stamps were copied, and walking a workload would
    // otherwise hold up the thread that records new ones.
    const MenuRectFrame now = menu_match_detail::capture(*workload, stamp);
    std::vector<MenuRectMatch> matches;
    if (previous_stamp) {
        const MenuRectFrame before = menu_match_detail::capture(queue->workloads[previous_slot], *previous_stamp);
        matches = match_menu_rectangles(now, before, t);
    }
    for (const MenuRectMatch& match : matches) {
        const auto& r = match.previous_rectangle;
        impl_->previous.emplace(match.call_index, MenuRectPrevious{std::int32_t(r[0]), std::int32_t(r[1]),
                                                                   std::int32_t(r[2]), std::int32_t(r[3]), t});
    }

    // Decided by the rectangles found, not by the matches. With rectangles but no match, the
    // workload's own parameters are still uploaded, over any blended colours an earlier scope
    // wrote to the same buffer.
    if (worker == nullptr || worker->device == nullptr || now.samples.empty()) return;
    // A copy, so the workload keeps its original colours and another scope with a different t
    // blends from them again.
    impl_->parameters = workload->drawData.rdpParams;
    for (const MenuRectMatch& match : matches) {
        if (match.call_index >= impl_->parameters.size()) continue;
        interop::RDPParams& params = impl_->parameters[match.call_index];
        put(params.primColor, match.prim_colour);
        put(params.envColor, match.env_colour);
    }
    Prism::BufferUploader* uploader = thread_uploader(worker->device);
    Prism::BufferUploader::Upload upload;
    // Points into impl_->parameters, which must not be resized or freed before the wait in the
    // destructor.
    upload.data = impl_->parameters.data();
    upload.begin = 0;
    upload.end = impl_->parameters.size();
    upload.stride = sizeof(interop::RDPParams);
    upload.bufferFlags = rhi::RenderBufferFlag::STORAGE;
    upload.destination = &workload->drawBuffers[Prism::DrawBufferSlot::RDPParams];
    uploader->submit(worker, {upload});
    impl_->uploader = uploader;
}

MenuRectRenderScope::~MenuRectRenderScope() {
    if (impl_ == nullptr) return;
    // Must come before the members are destroyed, because the upload reads from parameters.
    if (impl_->uploader != nullptr) impl_->uploader->wait();
    // Scopes on a thread have to close in the reverse order of opening, or active would be set to
    // the wrong one.
    active = impl_->enclosing;
}

Prism::BufferUploader* MenuRectRenderScope::uploader() const { return impl_ != nullptr ? impl_->uploader : nullptr; }

bool menu_rect_previous(const Prism::Workload* workload, unsigned int call_index, MenuRectPrevious& out) {
    // Only the innermost scope is asked; a different workload gets false even if an enclosing
    // scope was opened for it. On false, out is left unchanged.
    if (active == nullptr || active->workload != workload) return false;
    const auto found = active->previous.find(call_index);
    if (found == active->previous.end()) return false;
    out = found->second;
    return true;
}

namespace {

// The hook's caller owns the returned scope and ends it with close_scope. The handle is not null
// even when the scope turned out inert.
void* open_scope(Prism::WorkloadQueue* queue, Prism::Workload* workload, const Prism::GameFrame* current,
                 const Prism::GameFrame* previous, float weight, Prism::RenderWorker* worker) {
    return new MenuRectRenderScope(queue, workload, current, previous, weight, worker);
}

Prism::BufferUploader* scope_uploader(void* scope) { return static_cast<MenuRectRenderScope*>(scope)->uploader(); }

void close_scope(void* scope) { delete static_cast<MenuRectRenderScope*>(scope); }

// Carries the result of menu_rect_previous over into the renderer's own struct of the same name,
// which stays untouched when there is no match.
bool previous_rect(const Prism::Workload* workload, std::uint32_t call_index, Prism::MenuRectPrevious& previous) {
    MenuRectPrevious found;
    if (!menu_rect_previous(workload, call_index, found)) return false;
    previous.rect = Prism::FixedRect(found.ulx, found.uly, found.lrx, found.lry);
    previous.weight = found.weight;
    return true;
}

}  // namespace

// The renderer opens a scope, uses the uploader and rectangle queries while it is open, then
// closes it. All of that has to happen on one thread, because the active scope is thread-local.
void install_menu_rect_hooks(Prism::PortHooks& hooks) {
    hooks.menuRectScopeOpen = &open_scope;
    hooks.menuRectScopeUploader = &scope_uploader;
    hooks.menuRectScopeClose = &close_scope;
    hooks.menuRectPrevious = &previous_rect;
}

}  // namespace kesvara
