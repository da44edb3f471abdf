/*
 * Drives the guest's video interrupts, its graphics and other RSP tasks, and the messages that
 * report them. Guest video calls edit a pending state; at each interrupt the VI Thread derives
 * registers from it, puts it in force and queues the registers of the interrupt before for the Gfx
 * Thread, which owns the renderer. One mutex covers both video states and the event registrations,
 * another the display-list events, and single results cross threads as atomics. init_events starts
 * the threads. For shutdown, exited() must hold and post_graphics_shutdown_ready() must be called
 * before join_event_threads(), or the joins block.
 */
#include "oslayer/events.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "oslayer/callbacks.hpp"
#include "oslayer/controllers.hpp"
#include "oslayer/error_handling.hpp"
#include "oslayer/internal/events.hpp"
#include "oslayer/internal/signalled_queue.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/os_task.hpp"
#include "oslayer/renderer_context.hpp"
#include "oslayer/threads.hpp"
#include "oslayer/timers.hpp"
#include "guest/guest_memory.hpp"
#include "oslayer/run_state.hpp"

namespace oslayer {
namespace {

using internal::ViState;

// The two addresses lie 0x25800, or 153600, bytes apart. The VI Thread alternates between them, so
// the origin changes at each placeholder VI.
constexpr std::uint32_t placeholder_framebuffer_even = 0x80700000;
constexpr std::uint32_t placeholder_framebuffer_odd = 0x80725800;
constexpr std::uint32_t placeholder_control = 0x311E;

// Offsets of the mode record's words (field block 0 only).
namespace mode_word {
// Counted in 32-bit words and not in bytes: index 10 is byte offset 40. Words 0 and 9 get no name
// because no register is derived from them.
constexpr int control = 1;
constexpr int width = 2;
constexpr int burst = 3;
constexpr int v_sync = 4;
constexpr int h_sync = 5;
constexpr int leap = 6;
constexpr int h_start = 7;
constexpr int x_scale = 8;
constexpr int origin = 10;
constexpr int y_scale = 11;
constexpr int v_start = 12;
constexpr int v_burst = 13;
constexpr int v_intr = 14;
}  // namespace mode_word

// Laid out like a guest mode record, so derive_vi_registers needs no special case for the
// placeholder. Its word 10 is 0x280, which puts the origin 0x280 bytes past the framebuffer's
// physical address.
constexpr internal::ViModeWords dummy_mode_words{{
    0x02000000, placeholder_control, 320, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200, 0,
    0x280, 0x400, 0x002501FF, 0x000E0204, 2,  // field block 0
    0x280, 0x400, 0x002501FF, 0x000E0204, 2,  // field block 1
}};

struct SpTaskAction {
    // A full copy of the guest's record, so the action does not depend on guest memory staying
    // unchanged while it waits.
    OSTask task;
};
struct ScreenUpdateAction {
    ViRegisterBlock regs;
};
// Has no payload because the configuration is fetched when the action runs.
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    std::uint32_t framebuffer;
};
using Action = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

// One queue/message pair packed into a word, so that the SI post, which takes
// no lock, never sees half of a registration.
class Registration {
public:
    // The queue takes the upper half and the message the lower: queue 0x80001000 with message 5
    // becomes 0x8000100000000005. The message has to be unsigned, as a sign-extended negative one
    // would set every bit of the queue half.
    void set(std::int32_t mq, std::uint32_t msg) {
        packed_.store((std::uint64_t{static_cast<std::uint32_t>(mq)} << 32) | msg, std::memory_order_release);
    }
    std::int32_t queue() const { return static_cast<std::int32_t>(load() >> 32); }
    // Posts the message when a queue is set.
    void post(EventMessageSource source) const {
        // Loaded once and then split. Two loads could pair the queue of one registration with the
        // message of the next.
        const std::uint64_t v = load();
        const auto mq = static_cast<std::int32_t>(v >> 32);
        if (mq != 0) enqueue_external_message_src(mq, static_cast<std::uint32_t>(v), false, source);
    }

private:
    std::uint64_t load() const { return packed_.load(std::memory_order_acquire); }
    std::atomic<std::uint64_t> packed_{0};
};

struct DisplaylistEvent {
    std::int32_t queue;
    std::int32_t message;
    std::int32_t displaylist;
    std::uint32_t kind;
};

struct EventsContext {
    std::thread vi_thread;
    std::thread gfx_thread;
    std::thread sp_thread;

    // Guards the states, the index and the registrations, and is held through the SP, DP, VI and
    // AI posts. The SI post goes without it.
    std::mutex message_mutex;
    // states[current] is in force, and the other one collects guest changes until the next VI.
    // Both accessors below depend on current, so they are called with the message lock held.
    ViState states[2];
    int current = 0;
    Registration sp, dp, ai, si;

    // Written by the VI Thread only.
    ViRegisterBlock derived{};
    // Written by the Gfx Thread only, right before it presents.
    ViRegisterBlock published{};

    internal::SignalledQueue<Action> action_queue{64};
    internal::SignalledQueue<OSTask*> sp_task_queue{16};
    internal::MonotonicSemaphore graphics_shutdown_ready{0, 0};

    std::atomic<std::uint64_t> total_vis{0};
    std::atomic<std::uint32_t> display_refresh_rate{0};
    std::atomic<float> resolution_scale{0.0f};
    std::atomic<std::uint32_t> renderer_setup_result{0};
    std::atomic<std::uint32_t> renderer_chosen_api{0};

    // Kept apart from message_mutex, so registering or dispatching display-list events does not
    // hold up the video services.
    std::mutex extension_mutex;
    std::vector<DisplaylistEvent> extension_state;

    ViState& next_state() { return states[current ^ 1]; }
    ViState& current_state() { return states[current]; }
};

// Never destroyed: the SP Task Thread, or the threads of a start that failed,
// may still exist when the process ends, and destroying a joinable thread
// object would terminate it.
EventsContext& event_state() {
    static EventsContext* const context = new EventsContext;
    return *context;
}

// Null selects the steady clock. The VI Thread reads this once as it starts, so a clock has to be
// set before init_events and must outlive that thread.
std::atomic<const internal::ViClock*> installed_vi_clock{nullptr};

class SteadyViClock final : public internal::ViClock {
public:
    std::chrono::steady_clock::time_point start() const override { return get_start(); }
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_until(std::chrono::steady_clock::time_point deadline) const override {
        oslayer::sleep_until(deadline);
    }
    std::uint32_t speed() const override { return get_speed_multiplier(); }
};

// A thread's root: anything that escapes ends the process through the fatal
// path with the exception's text instead of std::terminate.
template <typename Body>
void thread_root(const char* function, Body&& body) {
    // An exception leaving a std::thread's function would call std::terminate, and its text might
    // be lost; here it is shown first and the process then exits with status 1.
    try {
        body();
    } catch (const std::exception& e) {
        error_handling::message_box(e.what());
        error_handling::quick_exit(__FILE__, __LINE__, function, 1);
    } catch (...) {
        error_handling::message_box("Unknown exception");
        error_handling::quick_exit(__FILE__, __LINE__, function, 1);
    }
}

void sp_complete() {
    EventsContext& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    ctx.sp.post(EventMessageSource::Sp);
}

void dp_complete() {
    EventsContext& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    ctx.dp.post(EventMessageSource::Dp);
}

// Compacts the list while walking it: matches are posted and skipped, the others are copied down
// to keep. Since the lock is held throughout, a registration arriving meanwhile waits and is not
// seen by this pass.
void dispatch_displaylist_event(std::uint32_t displaylist, std::uint32_t kind) {
    EventsContext& ctx = event_state();
    std::lock_guard lock(ctx.extension_mutex);
    auto& list = ctx.extension_state;
    auto keep = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (static_cast<std::uint32_t>(it->displaylist) == displaylist && it->kind == kind) {
            enqueue_external_message_src(it->queue, static_cast<std::uint32_t>(it->message), false,
                                         EventMessageSource::Sp);
        } else {
            *keep++ = *it;
        }
    }
    list.erase(keep, list.end());
}

// Puts the placeholder mode and framebuffer into the next state; the caller
// holds the message lock.
void write_dummy_vi(EventsContext& ctx, bool odd) {
    ViState& next = ctx.next_state();
    next.mode = dummy_mode_words.words;
    next.control = placeholder_control;
    next.framebuffer = odd ? placeholder_framebuffer_odd : placeholder_framebuffer_even;
}

// One pass per VI, in a fixed order: wait, placeholder if no game runs, queue the old registers,
// derive new ones and flip, post the messages. The flip comes before the posts, so a guest woken
// by the VI message already finds its swapped framebuffer current.
void vi_thread_func() {
    set_native_thread_name("VI Thread");
    set_native_thread_priority(ThreadPriority::Critical);
    EventsContext& ctx = event_state();
    const internal::ViClock& clock = internal::steady_vi_clock();
    const internal::ViClock* injected = installed_vi_clock.load();
    const internal::ViClock& pacing = injected != nullptr ? *injected : clock;
    // Reaches 0 on the first VI after the game starts, so that VI posts without a delay.
    std::uint32_t countdown = 1;
    bool odd = false;

    while (!oslayer::exited()) {
        ctx.total_vis.store(internal::wait_for_vi(pacing, ctx.total_vis.load()));

        if (!is_game_started()) {
            std::uint32_t framebuffer;
            {
                // The guest's services may start to run at any moment, so the
                // placeholder state is written under the lock as well.
                std::lock_guard lock(ctx.message_mutex);
                write_dummy_vi(ctx, odd);
                framebuffer = ctx.next_state().framebuffer;
            }
            odd = !odd;
            ctx.action_queue.enqueue(DummyWorkloadAction{framebuffer});
        }

        // The registers derived at the previous VI.
        ctx.action_queue.enqueue(ScreenUpdateAction{ctx.derived});

        {
            std::lock_guard lock(ctx.message_mutex);
            const ViState& next = ctx.next_state();
            // No mode has been set until the guest or the placeholder does so. Until then nothing
            // is derived or flipped, and the registers stay as they were.
            if (next.mode != nullptr) {
                ctx.derived = internal::derive_vi_registers(next);
                if (auto* shown = events::installed_callbacks().on_vi_framebuffer) {
                    // The message lock is held here, so a callback that calls one of the osVi
                    // services would block on itself.
                    shown(ctx.derived.origin, ctx.derived.width, ctx.derived.status,
                          osVirtualToPhysical(next.framebuffer));
                }
                // The order matters: after the flip, next_state() names the state that was
                // current, and the copy refills it. Without the copy, a guest that only swaps
                // buffers would alternate between two modes or event set-ups.
                ctx.current ^= 1;
                ctx.next_state() = ctx.current_state();
            }
        }

        if (is_game_started()) {
            std::lock_guard lock(ctx.message_mutex);
            if (--countdown == 0) {
                const ViState& current = ctx.current_state();
                if (current.event_queue != 0) {
                    enqueue_external_message_src(current.event_queue, current.event_message, false,
                                                 EventMessageSource::Vi);
                }
                // A count of 0 would wrap the countdown and silence the VI
                // messages for good; it posts on every VI instead.
                countdown = current.retrace_count != 0 ? current.retrace_count : 1;
            }
            ctx.ai.post(EventMessageSource::Ai);
        }

        if (auto* on_vi = events::installed_callbacks().on_vi) on_vi();
    }
}

// Runs on the Gfx Thread, one action at a time. The branch for a task posts SP completion first
// and DP completion only after send_dl returns.
void run_action(renderer::RendererContext& context, renderer::GraphicsConfig& applied, Action& action) {
    EventsContext& ctx = event_state();
    if (auto* task = std::get_if<SpTaskAction>(&action)) {
        // The RSP side of a graphics task is done at once, so the game can
        // start its next task while this one renders.
        sp_complete();
        measure_input_latency();
        extensions::on_displaylist_submitted(task->task.data_ptr);
        context.send_dl(&task->task);
        dp_complete();
        extensions::on_displaylist_parsed(task->task.data_ptr);
        extensions::on_displaylist_completed(task->task.data_ptr);
    } else if (auto* update = std::get_if<ScreenUpdateAction>(&action)) {
        // Written before update_screen(), because that is when the renderer may look at
        // get_vi_regs().
        ctx.published = update->regs;
        context.update_screen();
        ctx.display_refresh_rate.store(context.get_display_framerate());
        ctx.resolution_scale.store(context.get_resolution_scale());
    } else if (std::holds_alternative<UpdateConfigAction>(action)) {
        renderer::GraphicsConfig copy = renderer::get_graphics_config();
        // A refused configuration leaves applied as it was, so the next request is compared with
        // the settings still in force.
        if (context.update_config(applied, copy)) applied = copy;
    } else if (auto* dummy = std::get_if<DummyWorkloadAction>(&action)) {
        context.send_dummy_workload(dummy->framebuffer);
    }
}

// Set-up failure without a context to ask: start-up fails without a detail.
constexpr std::uint32_t setup_failed_without_context = 0xFFFFFFFFu;

void gfx_thread_func(std::uint8_t* rdram, internal::MonotonicSemaphore* ready, SDL_Window* window) {
    set_native_thread_name("Gfx Thread");
    set_native_thread_priority(ThreadPriority::Normal);
    EventsContext& ctx = event_state();

    renderer::GraphicsConfig applied = renderer::get_graphics_config();
    std::unique_ptr<renderer::RendererContext> context =
        renderer::create_render_context(rdram, window, applied.developer_mode);
    // Without a context there is no set-up result to ask for, so a fixed non-zero value marks the
    // failure and keeps init_events from going on.
    if (context == nullptr) {
        ctx.renderer_setup_result.store(setup_failed_without_context);
        ready->signal();
        return;
    }
    ctx.renderer_chosen_api.store(static_cast<std::uint32_t>(context->get_chosen_api()));
    if (!context->valid()) {
        ctx.renderer_setup_result.store(static_cast<std::uint32_t>(context->get_setup_result()));
        ready->signal();
        context.reset();
        return;
    }
    if (auto* on_gfx_init = events::installed_callbacks().on_gfx_init) on_gfx_init();
    rsp::init();
    // Signalled only after the on_gfx_init callback and rsp::init(), so the VI Thread is not
    // started before both are done. From here on the semaphore may no longer exist.
    ready->signal();

    Action action;
    while (!oslayer::exited()) {
        // Wakes at least every millisecond or so to check exited(), which nothing in this loop
        // signals.
        if (ctx.action_queue.wait_dequeue_for(action, std::chrono::milliseconds(1))) {
            run_action(*context, applied, action);
        }
    }

    // Keeps the renderer alive until the rest of the program says it is done with it.
    ctx.graphics_shutdown_ready.wait();
    context->shutdown();
    context.reset();
}

void task_thread_func(std::uint8_t* rdram, internal::MonotonicSemaphore* ready) {
    set_native_thread_name("SP Task Thread");
    set_native_thread_priority(ThreadPriority::Normal);
    EventsContext& ctx = event_state();
    ready->signal();
    for (;;) {
        OSTask* task = nullptr;
        ctx.sp_task_queue.wait_dequeue(task);
        // The null comes from join_event_threads and is the only normal way out of this loop.
        if (task == nullptr) return;
        if (!rsp::run_task(rdram, task)) {
            std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
            error_handling::quick_exit(__FILE__, __LINE__, "task_thread_func", 1);
        }
        sp_complete();
    }
}

// Changes one flag of the pending state and leaves the others alone; the VI Thread applies it at
// the next interrupt.
void set_vi_flag(std::uint32_t flag, bool active) {
    EventsContext& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    std::uint32_t& flags = ctx.next_state().flags;
    flags = active ? (flags | flag) : (flags & ~flag);
}

// Factors outside 0..16, or not finite, are refused before the lock is taken.
void set_vi_scale(bool ViState::*is_set, float ViState::*factor, float scale) {
    // NaN and infinities must not get through, as converting them to an integer in
    // derive_vi_registers is undefined. The limits themselves are accepted: 0 and 16 are valid
    // factors.
    if (!std::isfinite(scale) || scale < 0.0f || scale > 16.0f) {
        throw std::invalid_argument("Invalid VI scale factor");
    }
    EventsContext& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    // The member pointers pick the axis, so the X and Y services share one range check. The flag
    // tells a factor of 0 apart from no factor at all.
    ctx.next_state().*is_set = true;
    ctx.next_state().*factor = scale;
}

}  // namespace

namespace internal {

const ViClock& steady_vi_clock() {
    static const SteadyViClock clock;
    return clock;
}

void set_vi_clock(const ViClock* clock) { installed_vi_clock.store(clock); }

// Sleeps until VI number total_vis is due and returns the number of the following one. At speed 1
// there are 50 VIs a second: with total_vis 3 the deadline is 60 ms after the start, and waking
// there returns 4. With 0 the deadline is the start itself, so the first call does not wait.
std::uint64_t wait_for_vi(const ViClock& clock, std::uint64_t total_vis) {
    const std::uint32_t speed = clock.speed();
    if (speed == 0) throw std::invalid_argument("VI cadence and speed must be positive");
    // Why the deadline is rounded up: speed 3 gives 150 VIs a second, so VI 1 is due at 6666.67
    // microseconds. Waking at 6666 would compute 0 + 1 and return 1 again, while 6667 returns 2.
    const std::uint64_t vi_rate = 50ull * speed;
    const auto start = clock.start();
    // Rounded up: a deadline a fraction early would wake before its VI, derive
    // the same ordinal again and run that VI twice.
    const auto offset_us = (static_cast<unsigned __int128>(total_vis) * 1'000'000u + vi_rate - 1) / vi_rate;
    auto deadline = start + std::chrono::microseconds(static_cast<std::int64_t>(offset_us));
    // A deadline two seconds or more ahead means the clock went back; go now.
    const auto now = clock.now();
    // Whole seconds are compared after rounding down: a lead of 1.9 s gives 1 and is slept
    // through, one of 2.0 s gives 2 and is cut to now.
    if (deadline > now && std::chrono::floor<std::chrono::seconds>(deadline - now).count() > 1) deadline = now;
    clock.sleep_until(deadline);

    // The clock is read again after the sleep, so a late wake-up counts. A time before the start
    // is treated as 0 and gives VI 1.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - start).count();
    const auto elapsed_ns = static_cast<unsigned __int128>(elapsed < 0 ? 0 : elapsed);
    // Computed from elapsed time and not by adding 1 to total_vis, so missed VIs are skipped and
    // not replayed. At speed 1, waking 100 ms after the start returns 6 whatever went in. The
    // 128-bit product cannot overflow.
    return static_cast<std::uint64_t>(elapsed_ns * vi_rate / 1'000'000'000u) + 1;
}

const ViModeWords& dummy_mode() { return dummy_mode_words; }

// Needs a mode that is not null; the VI Thread checks this before calling. The mode words are read
// at each call, while control, the flags and the factors come from the state.
ViRegisterBlock derive_vi_registers(const ViState& state) {
    const std::uint32_t* mode = state.mode;
    ViRegisterBlock r{};
    const std::uint32_t physical = osVirtualToPhysical(state.framebuffer);
    const bool repeat_line = (state.flags & vi_flag_repeat_line) != 0;
    // Taken from the state and not from the mode, because osViSetSpecialFeatures changes the
    // state's copy.
    r.status = state.control;
    // Line repeat starts at the framebuffer itself, without the mode's offset, and y_scale is set
    // to 0 further down so that the picture does not step to another line.
    r.origin = repeat_line ? physical : physical + mode[mode_word::origin];
    r.width = mode[mode_word::width];
    r.burst = mode[mode_word::burst];
    r.v_sync = mode[mode_word::v_sync];
    r.h_sync = mode[mode_word::h_sync];
    r.leap = mode[mode_word::leap];
    r.intr = mode[mode_word::v_intr];
    r.v_start = mode[mode_word::v_start];
    r.v_burst = mode[mode_word::v_burst];
    // A start and end of 0 leave no active span on a line, which blanks the picture while the
    // other registers keep the mode's timing.
    r.h_start = (state.flags & vi_flag_black) != 0 ? 0 : mode[mode_word::h_start];
    r.x_scale = mode[mode_word::x_scale];
    // Only the low 12 bits are scaled, and the upper 20 keep the mode's value. With 0x200 in the
    // mode, a factor of 0.5 gives 0x100.
    if (state.x_scale_set) {
        const auto scaled = static_cast<std::uint32_t>(static_cast<float>(r.x_scale & 0xFFFu) * state.x_scale);
        r.x_scale = (r.x_scale & ~0xFFFu) | (scaled & 0xFFFu);
    }
    r.y_scale = mode[mode_word::y_scale];
    if (state.y_scale_set) {
        const auto scaled = static_cast<std::uint32_t>(static_cast<float>(r.y_scale & 0xFFFu) * state.y_scale);
        r.y_scale = (r.y_scale & ~0xFFFu) | scaled;
    }
    // Stays after the scaling, so it overrides both the mode's value and a factor set by the
    // guest.
    if (repeat_line) r.y_scale = 0;
    return r;
}

// Returns a copy made under the lock, so the caller gets a consistent state that later guest calls
// do not change.
ViState next_vi_state() {
    EventsContext& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    return ctx.next_state();
}

ViState current_vi_state() {
    EventsContext& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    return ctx.current_state();
}

std::uint64_t total_vis() { return event_state().total_vis.load(); }

}  // namespace internal

// Blocks until both the renderer and the task thread have reported, then starts the VI Thread. If
// the renderer failed it throws instead, with the SP Task Thread still waiting for work.
void init_events(std::uint8_t* rdram, SDL_Window* window) {
    EventsContext& ctx = event_state();
    internal::MonotonicSemaphore gfx_ready;
    internal::MonotonicSemaphore sp_ready;

    ctx.gfx_thread = std::thread([=, &gfx_ready] { thread_root("gfx_thread_func", [&] {
        gfx_thread_func(rdram, &gfx_ready, window);
    }); });
    ctx.sp_thread = std::thread([=, &sp_ready] { thread_root("task_thread_func", [&] {
        task_thread_func(rdram, &sp_ready);
    }); });
    // Both waits come before the result is looked at, since the threads hold references to these
    // two locals and a throw would destroy them.
    gfx_ready.wait();
    sp_ready.wait();

    const std::uint32_t result = ctx.renderer_setup_result.load();
    if (result != 0) {
        const std::string detail = renderer::setup_result_detail(
            static_cast<renderer::SetupResult>(result),
            static_cast<renderer::GraphicsApi>(ctx.renderer_chosen_api.load()));
        // An empty detail means there is nothing useful to show, so only the exception below
        // reports the failure.
        if (!detail.empty()) {
            error_handling::message_box(("An error has been encountered on startup: " + detail).c_str());
        }
        throw std::runtime_error("Failed to initialize the renderer");
    }

    ctx.vi_thread = std::thread([] { thread_root("vi_thread_func", vi_thread_func); });
}

void join_event_threads() {
    EventsContext& ctx = event_state();
    // Joined before the SP Task Thread gets its null, so that thread can still take tasks while
    // the other two wind down.
    if (ctx.gfx_thread.joinable()) ctx.gfx_thread.join();
    if (ctx.vi_thread.joinable()) ctx.vi_thread.join();
    if (ctx.sp_thread.joinable()) {
        ctx.sp_task_queue.enqueue(nullptr);
        ctx.sp_thread.join();
    }
}

void post_graphics_shutdown_ready() { event_state().graphics_shutdown_ready.signal(); }

// The address is turned into a host pointer once, and the type read there picks the thread.
void submit_rsp_task(std::uint8_t* rdram, std::int32_t task_address) {
    EventsContext& ctx = event_state();
    auto* task = reinterpret_cast<OSTask*>(runtime::guest_pointer(rdram, static_cast<std::uint32_t>(task_address)));
    if (task->type == 1) {
        SpTaskAction action;
        std::memcpy(&action.task, task, sizeof(OSTask));
        ctx.action_queue.enqueue(action);
    } else {
        // Only the pointer is queued, so the guest has to leave this record alone until SP
        // completion is posted.
        ctx.sp_task_queue.enqueue(task);
    }
}

void send_si_message() { event_state().si.post(EventMessageSource::Si); }

void trigger_config_action() { event_state().action_queue.enqueue(UpdateConfigAction{}); }

std::uint32_t get_target_framerate(std::uint32_t original) {
    const renderer::GraphicsConfig config = renderer::get_graphics_config();
    switch (config.refresh_rate_mode) {
        case 1: return event_state().display_refresh_rate.load();
        case 2: return config.manual_refresh_rate;
        default: return original;
    }
}

std::uint32_t get_display_refresh_rate() { return event_state().display_refresh_rate.load(); }

float get_resolution_scale() { return event_state().resolution_scale.load(); }

// Locks and then calls write_dummy_vi, which takes no lock itself because the VI Thread calls it
// with the lock already held.
void set_dummy_vi(bool odd) {
    EventsContext& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    write_dummy_vi(ctx, odd);
}

namespace renderer {
const ViRegisterBlock* get_vi_regs() { return &event_state().published; }
}  // namespace renderer

namespace extensions {
void on_displaylist_submitted(std::uint32_t displaylist) { dispatch_displaylist_event(displaylist, 0); }
void on_displaylist_parsed(std::uint32_t displaylist) { dispatch_displaylist_event(displaylist, 1); }
void on_displaylist_completed(std::uint32_t displaylist) { dispatch_displaylist_event(displaylist, 2); }
}  // namespace extensions

}  // namespace oslayer

using oslayer::event_state;

extern "C" {

// Takes the message lock although each registration is atomic, so it cannot change an SP, DP or AI
// registration in the middle of a post.
void osSetEventMesg(std::uint8_t*, std::uint32_t event, std::int32_t mq, std::int32_t msg) {
    auto& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    const auto message = static_cast<std::uint32_t>(msg);
    switch (event) {
        case 4: ctx.sp.set(mq, message); break;
        case 5: ctx.si.set(mq, message); break;
        case 6: ctx.ai.set(mq, message); break;
        case 9: ctx.dp.set(mq, message); break;
        default: break;
    }
}

// Goes into the pending state like the other video settings, so the new queue is used only after
// the next flip. A queue of 0 stops the VI messages.
void osViSetEvent(std::uint8_t*, std::int32_t mq, std::int32_t msg, std::uint32_t retrace_count) {
    auto& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    auto& next = ctx.next_state();
    next.event_queue = mq;
    next.event_message = static_cast<std::uint32_t>(msg);
    next.retrace_count = retrace_count;
}

// Only records the address. If the guest swaps twice between two VIs, the second address wins and
// the first is not shown.
void osViSwapBuffer(std::uint8_t*, std::int32_t framebuffer) {
    auto& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    ctx.next_state().framebuffer = static_cast<std::uint32_t>(framebuffer);
}

// Keeps a pointer to the guest's record, which is read again at each VI and so must stay in place
// while the mode is in use. Setting a mode drops both scale factors and any special features, but
// keeps the framebuffer and the flags.
void osViSetMode(std::uint8_t* rdram, std::int32_t mode) {
    auto& ctx = event_state();
    const auto* record =
        reinterpret_cast<const std::uint32_t*>(runtime::guest_pointer(rdram, static_cast<std::uint32_t>(mode)));
    std::lock_guard lock(ctx.message_mutex);
    auto& next = ctx.next_state();
    next.mode = record;
    next.x_scale_set = false;
    next.y_scale_set = false;
    next.control = record[oslayer::mode_word::control];
}

// The bits come in pairs, one to turn a feature on and the next to turn it off; if both are given,
// off wins because it is applied second. Control 0x311E with features 0x42 loses 0x8 and 0x300 and
// gains 0x10000, which gives 0x13016.
void osViSetSpecialFeatures(std::uint32_t features) {
    auto& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    auto& next = ctx.next_state();
    std::uint32_t control = next.control;
    if (features & 0x01) control |= 0x8;
    if (features & 0x02) control &= ~0x8u;
    if (features & 0x04) control |= 0x4;
    if (features & 0x08) control &= ~0x4u;
    if (features & 0x10) control |= 0x10;
    if (features & 0x20) control &= ~0x10u;
    if (features & 0x40) {
        control &= ~0x300u;
        control |= 0x10000;
    }
    if (features & 0x80) {
        control &= ~0x10000u;
        // Turning 0x10000 off brings back the 0x300 bits that turning it on had cleared. They come
        // from the mode record, so with no mode set there is nothing to restore.
        if (next.mode != nullptr) control |= next.mode[oslayer::mode_word::control] & 0x300u;
    }
    next.control = control;
}

void osViBlack(std::uint8_t active) { oslayer::set_vi_flag(oslayer::internal::vi_flag_black, active != 0); }

void osViRepeatLine(std::uint8_t active) {
    oslayer::set_vi_flag(oslayer::internal::vi_flag_repeat_line, active != 0);
}

void osViSetXScale(float scale) {
    oslayer::set_vi_scale(&oslayer::internal::ViState::x_scale_set, &oslayer::internal::ViState::x_scale, scale);
}

void osViSetYScale(float scale) {
    oslayer::set_vi_scale(&oslayer::internal::ViState::y_scale_set, &oslayer::internal::ViState::y_scale, scale);
}

// Shows a swapped buffer at once, while osViGetCurrentFramebuffer returns it only after the next
// flip. A guest can compare the two to see whether its swap has taken effect.
std::uint32_t osViGetNextFramebuffer() {
    auto& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    return ctx.next_state().framebuffer;
}

std::uint32_t osViGetCurrentFramebuffer() {
    auto& ctx = event_state();
    std::lock_guard lock(ctx.message_mutex);
    return ctx.current_state().framebuffer;
}

// Must be called before the list reaches the wanted stage, as stages already passed are not
// remembered. A kind other than 0, 1 or 2 matches no stage, so its entry stays in the list.
void osExQueueDisplaylistEvent(std::int32_t mq, std::int32_t msg, std::int32_t displaylist, std::uint32_t kind) {
    auto& ctx = event_state();
    std::lock_guard lock(ctx.extension_mutex);
    ctx.extension_state.push_back({mq, msg, displaylist, kind});
}

}
