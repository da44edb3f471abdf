// The event threads: the "VI Thread" paces video interrupts and posts the VI
// and AI messages, the "Gfx Thread" owns the renderer context and runs the
// graphics actions in order, the "SP Task Thread" runs every other RSP task.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "event_messages.hpp"
#include "guest_code.hpp"
#include "oslayer/callbacks.hpp"
#include "oslayer/controllers.hpp"
#include "oslayer/error_handling.hpp"
#include "oslayer/events.hpp"
#include "events_internal.hpp"
#include "signalled_queue.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/os_task.hpp"
#include "oslayer/renderer_context.hpp"
#include "oslayer/run_state.hpp"
#include "oslayer/threads.hpp"
#include "oslayer/timers.hpp"
#include "guest/guest_memory.hpp"
#include "vi_clock.hpp"
#include "thread_root.hpp"
#include "vi_state.hpp"

namespace oslayer {
namespace {

using internal::ViState;

struct SpTaskAction {
    OSTask task;
};
// Carries the registers by value, so the Gfx Thread shows the snapshot that was queued, whatever
// the VI Thread derives in the meantime.
struct ScreenUpdateAction {
    ViRegisterBlock regs;
};
// Empty on purpose: the Gfx Thread fetches the configuration when it handles the action, so it
// applies the settings of that moment and not those of the request.
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    std::uint32_t framebuffer;
};
using Action = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

struct EventThreads {
    std::thread vi_thread;
    std::thread gfx_thread;
    std::thread sp_thread;

    // Written by the VI Thread only.
    ViRegisterBlock derived{};
    // Written by the Gfx Thread only, right before it presents.
    ViRegisterBlock published{};

    internal::SignalledQueue<Action> action_queue{64};
    internal::SignalledQueue<OSTask*> sp_task_queue{16};
    // Holds the Gfx Thread back from shutting down the renderer until
    // post_graphics_shutdown_ready() signals it.
    internal::MonotonicSemaphore graphics_shutdown_ready{0, 0};

    std::atomic<std::uint64_t> total_vis{0};
    std::atomic<std::uint32_t> display_refresh_rate{0};
    std::atomic<float> resolution_scale{0.0f};
    // 0 means success. The Gfx Thread stores a failure before it signals ready, so init_events can
    // read it once its wait is over.
    std::atomic<std::uint32_t> renderer_setup_result{0};
    std::atomic<std::uint32_t> renderer_chosen_api{0};
};

// Never destroyed: the SP Task Thread, or the threads of a start that failed,
// may still exist when the process ends, and destroying a joinable thread
// object would terminate it.
EventThreads& event_threads() {
    static EventThreads* const threads = new EventThreads;
    return *threads;
}

void vi_thread_func() {
    set_native_thread_name("VI Thread");
    set_native_thread_priority(ThreadPriority::Critical);
    EventThreads& ctx = event_threads();
    internal::ViStates& states = internal::vi_states();
    const internal::ViClock& pacing = internal::vi_pacing_clock();
    // Starting at 1 makes the first VI of a started game post at once instead of waiting out a
    // full retrace count.
    std::uint32_t countdown = 1;
    bool odd = false;

    while (!oslayer::exited()) {
        // Passes in the last VI number and stores the one returned, which is worked out from
        // elapsed time and can therefore skip numbers after a stall.
        ctx.total_vis.store(internal::wait_for_vi(pacing, ctx.total_vis.load()));

        // Until the game starts there is no guest picture, so each VI writes a placeholder state
        // and queues a dummy workload for it, alternating between two framebuffers.
        if (!is_game_started()) {
            std::uint32_t framebuffer;
            {
                // The guest's services may start to run at any moment, so the
                // placeholder state is written under the lock as well.
                std::lock_guard lock(internal::message_mutex());
                internal::write_dummy_vi(odd);
                framebuffer = states.next_state().framebuffer;
            }
            odd = !odd;
            ctx.action_queue.enqueue(DummyWorkloadAction{framebuffer});
        }

        // The registers derived at the previous VI.
        ctx.action_queue.enqueue(ScreenUpdateAction{ctx.derived});

        {
            std::lock_guard lock(internal::message_mutex());
            const ViState& next = states.next_state();
            if (next.mode != nullptr) {
                // These registers are queued at the following VI, so a guest change reaches the
                // renderer one interrupt after it is picked up here.
                ctx.derived = internal::derive_vi_registers(next);
                // Runs with the message lock held. The callback must not call a service that takes
                // this lock, since a std::mutex cannot be locked twice by one thread.
                if (auto* shown = events::installed_callbacks().on_vi_framebuffer) {
                    shown(ctx.derived.origin, ctx.derived.width, ctx.derived.status,
                          osVirtualToPhysical(next.framebuffer));
                }
                // The flip puts the pending state in force, and the copy gives later guest calls a
                // full base, so a call that sets one field keeps the others. With current at 0,
                // state 1 becomes current and is then copied over state 0.
                states.current ^= 1;
                states.next_state() = states.current_state();
            }
        }

        if (is_game_started()) {
            std::lock_guard lock(internal::message_mutex());
            // With a retrace count of 2 the message goes out on VIs 1, 3, 5 and so on. A changed
            // count is read only when the running countdown reaches 0.
            if (--countdown == 0) {
                const ViState& current = states.current_state();
                if (current.event_queue != 0) {
                    enqueue_external_message_src(current.event_queue, current.event_message, false,
                                                 EventMessageSource::Vi);
                }
                // A count of 0 would wrap the countdown and silence the VI
                // messages for good; it posts on every VI instead.
                countdown = current.retrace_count != 0 ? current.retrace_count : 1;
            }
            // Outside the countdown, so the AI message goes out on each VI of a started game,
            // whatever the retrace count.
            internal::event_registrations().ai.post(EventMessageSource::Ai);
        }

        // Called after the lock is released, unlike on_vi_framebuffer, so it may use services that
        // take the message lock.
        if (auto* on_vi = events::installed_callbacks().on_vi) on_vi();
    }
}

void run_action(renderer::RendererContext& context, renderer::GraphicsConfig& applied, Action& action) {
    EventThreads& ctx = event_threads();
    if (auto* task = std::get_if<SpTaskAction>(&action)) {
        // The RSP side of a graphics task is done at once, so the game can
        // start its next task while this one renders.
        internal::sp_complete();
        measure_input_latency();
        extensions::on_displaylist_submitted(task->task.data_ptr);
        context.send_dl(&task->task);
        // Comes after send_dl returns, so the guest does not hear of DP completion while the
        // renderer is still being handed the list.
        internal::dp_complete();
        extensions::on_displaylist_parsed(task->task.data_ptr);
        extensions::on_displaylist_completed(task->task.data_ptr);
    } else if (auto* update = std::get_if<ScreenUpdateAction>(&action)) {
        // Must precede update_screen(), so that a renderer reading get_vi_regs() during the call
        // finds the registers of this update.
        ctx.published = update->regs;
        context.update_screen();
        ctx.display_refresh_rate.store(context.get_display_framerate());
        ctx.resolution_scale.store(context.get_resolution_scale());
    } else if (std::holds_alternative<UpdateConfigAction>(action)) {
        renderer::GraphicsConfig copy = renderer::get_graphics_config();
        // The applied copy moves on only when update_config returns true; otherwise the next
        // update is again given the old configuration to compare with.
        if (context.update_config(applied, copy)) applied = copy;
    } else if (auto* dummy = std::get_if<DummyWorkloadAction>(&action)) {
        context.send_dummy_workload(dummy->framebuffer);
    }
}

// Set-up failure without a context to ask: start-up fails without a detail.
constexpr std::uint32_t setup_failed_without_context = 0xFFFFFFFFu;

// Creates, uses and destroys the renderer on this one thread. Each way out of the set-up signals
// ready once, after its result is stored, because init_events blocks on it. The semaphore lives on
// the stack of init_events, so it must not be touched after the signal.
void gfx_thread_func(std::uint8_t* rdram, internal::MonotonicSemaphore* ready, SDL_Window* window) {
    set_native_thread_name("Gfx Thread");
    set_native_thread_priority(ThreadPriority::Normal);
    EventThreads& ctx = event_threads();

    renderer::GraphicsConfig applied = renderer::get_graphics_config();
    std::unique_ptr<renderer::RendererContext> context =
        renderer::create_render_context(rdram, window, applied.developer_mode);
    if (context == nullptr) {
        ctx.renderer_setup_result.store(setup_failed_without_context);
        ready->signal();
        return;
    }
    // Stored before the validity check, because init_events needs the API to look up the text of a
    // failed set-up.
    ctx.renderer_chosen_api.store(static_cast<std::uint32_t>(context->get_chosen_api()));
    if (!context->valid()) {
        ctx.renderer_setup_result.store(static_cast<std::uint32_t>(context->get_setup_result()));
        ready->signal();
        context.reset();
        return;
    }
    if (auto* on_gfx_init = events::installed_callbacks().on_gfx_init) on_gfx_init();
    rsp::init();
    ready->signal();

    Action action;
    while (!oslayer::exited()) {
        // The 1 ms limit lets the loop notice exited() while no action arrives. Actions still
        // queued at that point are not run.
        if (ctx.action_queue.wait_dequeue_for(action, std::chrono::milliseconds(1))) {
            run_action(*context, applied, action);
        }
    }

    // Blocks until post_graphics_shutdown_ready() is called; without that call the join of this
    // thread would not return.
    ctx.graphics_shutdown_ready.wait();
    context->shutdown();
    context.reset();
}

void task_thread_func(std::uint8_t* rdram, internal::MonotonicSemaphore* ready) {
    set_native_thread_name("SP Task Thread");
    set_native_thread_priority(ThreadPriority::Normal);
    EventThreads& ctx = event_threads();
    ready->signal();
    for (;;) {
        OSTask* task = nullptr;
        // Waits without a limit and does not look at exited(), so a null task is what ends this
        // thread.
        ctx.sp_task_queue.wait_dequeue(task);
        if (task == nullptr) return;
        // A failed task ends the process: no SP completion would follow, and a guest waiting for
        // one would hang.
        if (!rsp::run_task(rdram, task)) {
            std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
            error_handling::quick_exit(__FILE__, __LINE__, "task_thread_func", 1);
        }
        internal::sp_complete();
    }
}

}  // namespace

std::uint64_t total_vis() { return event_threads().total_vis.load(); }

void init_events(std::uint8_t* rdram, SDL_Window* window) {
    EventThreads& ctx = event_threads();
    internal::MonotonicSemaphore gfx_ready;
    internal::MonotonicSemaphore sp_ready;

    // The semaphores are locals captured by reference, so both waits below have to finish before
    // this function returns or throws.
    ctx.gfx_thread = std::thread([=, &gfx_ready] {
        internal::thread_root(__FILE__, __LINE__, "gfx_thread_func",
                              [&] { gfx_thread_func(rdram, &gfx_ready, window); });
    });
    ctx.sp_thread = std::thread([=, &sp_ready] {
        internal::thread_root(__FILE__, __LINE__, "task_thread_func", [&] { task_thread_func(rdram, &sp_ready); });
    });
    gfx_ready.wait();
    sp_ready.wait();

    const std::uint32_t result = ctx.renderer_setup_result.load();
    if (result != 0) {
        const std::string detail = renderer::setup_result_detail(
            static_cast<renderer::SetupResult>(result),
            static_cast<renderer::GraphicsApi>(ctx.renderer_chosen_api.load()));
        if (!detail.empty()) {
            error_handling::message_box(("An error has been encountered on startup: " + detail).c_str());
        }
        throw std::runtime_error("Failed to initialize the renderer");
    }

    // Started last, once the renderer is known to work, because its first VI already queues
    // actions for the Gfx Thread.
    ctx.vi_thread = std::thread([] { internal::thread_root(__FILE__, __LINE__, "vi_thread_func", vi_thread_func); });
}

// Before this call exited() must hold and post_graphics_shutdown_ready() must have been called, or
// the first join blocks. Threads that were not started, or are already joined, are passed over.
void join_event_threads() {
    EventThreads& ctx = event_threads();
    if (ctx.gfx_thread.joinable()) ctx.gfx_thread.join();
    if (ctx.vi_thread.joinable()) ctx.vi_thread.join();
    if (ctx.sp_thread.joinable()) {
        ctx.sp_task_queue.enqueue(nullptr);
        ctx.sp_thread.join();
    }
}

void post_graphics_shutdown_ready() { event_threads().graphics_shutdown_ready.signal(); }

// Type 1 goes to the Gfx Thread and the other types to the SP Task Thread, so an audio or similar
// task need not wait behind rendering.
void submit_rsp_task(std::uint8_t* rdram, std::int32_t task_address) {
    oslayer::internal::stop_at_quit();
    EventThreads& ctx = event_threads();
    auto* task = reinterpret_cast<OSTask*>(runtime::guest_pointer(rdram, static_cast<std::uint32_t>(task_address)));
    if (task->type == 1) {
        SpTaskAction action;
        // Copied, so the guest may reuse its record at once. The other branch queues a pointer
        // into guest memory, and that record has to stay intact until its task has run.
        std::memcpy(&action.task, task, sizeof(OSTask));
        ctx.action_queue.enqueue(action);
    } else {
        ctx.sp_task_queue.enqueue(task);
    }
}

void trigger_config_action() { event_threads().action_queue.enqueue(UpdateConfigAction{}); }

// Mode 1 follows the display and gives 0 until a screen update has stored a rate. Mode 2 gives the
// manual rate: an original of 30 with a manual rate of 120 returns 120.
std::uint32_t get_target_framerate(std::uint32_t original) {
    const renderer::GraphicsConfig config = renderer::get_graphics_config();
    switch (config.refresh_rate_mode) {
        case 1: return event_threads().display_refresh_rate.load();
        case 2: return config.manual_refresh_rate;
        default: return original;
    }
}

std::uint32_t get_display_refresh_rate() { return event_threads().display_refresh_rate.load(); }

float get_resolution_scale() { return event_threads().resolution_scale.load(); }

namespace renderer {
// Points at the live block, which the Gfx Thread overwrites before each screen update without a
// lock, so it is meant to be read on that thread, within update_screen().
const ViRegisterBlock* get_vi_regs() { return &event_threads().published; }
}  // namespace renderer

}  // namespace oslayer
