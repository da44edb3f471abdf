#include <sys/prctl.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "oslayer/callbacks.hpp"
#include "oslayer/error_handling.hpp"
#include "guest_threads.hpp"
#include "signalled_queue.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/timers.hpp"
#include "guest_code.hpp"
#include "oslayer/run_state.hpp"
#include "thread_root.hpp"

namespace oslayer {
namespace {

thread_local std::int32_t thread_self = 0;
thread_local bool game_thread_flag = false;
thread_local bool entrypoint_thread_flag = false;

// Head word of the run queue. Like every thread list it is touched only by
// the running guest thread; the hand-over semaphores order the accesses.
std::int32_t running_queue_impl = 0;

internal::SignalledQueue<GuestThreadContext*>& deleted_threads() {
    // Never destroyed: host threads may still finish while the process exits.
    static auto* queue = new internal::SignalledQueue<GuestThreadContext*>(192);
    return *queue;
}

// Guest host threads that may be running guest code. A thread counts from the
// moment it is given control until it waits again or ends: a guest thread that
// hands over counts the next one before it posts it, so the count never drops
// to 0 in between; any other wake-up counts the thread only while the exit
// flag is not set. So once the count reaches 0 after quit it stays 0.
// Never destroyed: a guest thread may still run while the process exits.
struct GuestCodeCount {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
};
GuestCodeCount& guest_code_count() {
    static auto* count = new GuestCodeCount;
    return *count;
}
// Whether this host thread is part of the count.
thread_local bool counted_in_guest_code = false;
// Set when the quit stopped this guest thread: from then on it touches nothing
// of the guest's and hands nothing over.
thread_local bool stopped_at_quit = false;

std::thread thread_cleaner_thread;
std::atomic<bool> cleaner_stop{false};

// Orders a host thread's hand-over to the cleaner against the cleaner's last
// pass: a guest thread that ends after that pass (one the quit released late)
// detaches itself instead, so no host thread is left unjoined and undetached.
// Creation takes it too, so an ending thread never sees its handle half set.
struct CleanerGate {
    std::mutex mutex;
    bool closed = false;
};
CleanerGate& cleaner_gate() {
    static auto* gate = new CleanerGate;  // never destroyed, like the queue
    return *gate;
}

std::uint32_t load_word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void store_word(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// Host pointer of a list's head word.
std::uint8_t* head_word(std::uint8_t* rdram, std::int32_t queue) {
    if (queue == running_queue) return reinterpret_cast<std::uint8_t*>(&running_queue_impl);
    return runtime::guest_pointer(rdram, static_cast<std::uint32_t>(queue));
}

std::int32_t read_priority(std::uint8_t* rdram, std::int32_t t) {
    return static_cast<std::int32_t>(load_word(internal::record_field(rdram, t, thread_record::priority)));
}
std::int32_t read_queue(std::uint8_t* rdram, std::int32_t t) {
    return static_cast<std::int32_t>(load_word(internal::record_field(rdram, t, thread_record::queue)));
}
void write_field(std::uint8_t* rdram, std::int32_t t, std::uint32_t offset, std::uint32_t value) {
    store_word(internal::record_field(rdram, t, offset), value);
}
std::uint16_t read_state(std::uint8_t* rdram, std::int32_t t) {
    return runtime::read_u16(rdram, static_cast<std::uint32_t>(t) + thread_record::state);
}
void write_state(std::uint8_t* rdram, std::int32_t t, std::uint16_t state) {
    runtime::write_u16(rdram, static_cast<std::uint32_t>(t) + thread_record::state, state);
}

// Posts a guest thread's running semaphore. From a thread that runs guest
// code this is a hand-over: the woken thread is counted from here on.
void post_running(GuestThreadContext* ctx) {
    if (counted_in_guest_code && !ctx->handed_over.exchange(true)) {
        GuestCodeCount& count = guest_code_count();
        std::lock_guard lock(count.mutex);
        ++count.running;
    }
    ctx->running.signal();
}

bool owns_guest_thread(std::uint8_t* rdram, GuestThreadContext* ctx) {
    return internal::thread_context(rdram, thread_self) == ctx;
}

void run_guest_thread(std::uint8_t* rdram, std::int32_t t, std::int32_t entry, std::uint32_t arg,
                      GuestThreadContext* ctx) {
    thread_self = t;
    game_thread_flag = true;
    set_native_thread_name(threads::get_game_thread_name(
        reinterpret_cast<const OSThread_t*>(runtime::guest_pointer(rdram, static_cast<std::uint32_t>(t)))));
    ctx->initialized.signal();

    bool resumed = true;
    try {
        wait_for_resumed(rdram, ctx);
    } catch (const thread_terminated&) {
        resumed = false;  // destroyed before it ever ran
    }

    if (resumed && !stopped_at_quit && internal::thread_context(rdram, t) == ctx) {
        const std::uint32_t sp = load_word(internal::record_field(rdram, t, thread_record::stack_pointer));
        try {
            if (threads::entry_runner_t* runner = threads::installed_entry_runner()) {
                runner(rdram, runtime::sign_extend(static_cast<std::uint32_t>(entry)), runtime::sign_extend(sp),
                       runtime::sign_extend(arg));
            }
        } catch (const thread_terminated&) {
        }
        // Returned from its entry or ended itself: pass the processor on.
        if (!stopped_at_quit && internal::thread_context(rdram, t) == ctx) {
            internal::set_thread_context(rdram, t, nullptr);
            run_next_thread(rdram);
        }
    }
    internal::leave_guest_code();
    cleanup_thread(ctx);
}

// The root of a guest thread's host thread: an exception out of a service on
// it ends the process on the fatal path, as on the event threads.
void _thread_func(std::uint8_t* rdram, std::int32_t t, std::int32_t entry, std::uint32_t arg,
                  GuestThreadContext* ctx) {
    internal::thread_root(__FILE__, __LINE__, "_thread_func", [&] { run_guest_thread(rdram, t, entry, arg, ctx); });
}

void thread_cleaner_func() {
    while (!oslayer::exited() && !cleaner_stop.load(std::memory_order_acquire)) {
        internal::clean_finished_threads(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(cleaner_gate().mutex);
        cleaner_gate().closed = true;
    }
    while (internal::clean_finished_threads(std::chrono::nanoseconds::zero()) != 0) {
    }
}

}  // namespace

void thread_queue_insert(std::uint8_t* rdram, std::int32_t queue, std::int32_t t) {
    const std::int32_t priority = read_priority(rdram, t);
    std::uint8_t* link = head_word(rdram, queue);
    for (;;) {
        const auto current = static_cast<std::int32_t>(load_word(link));
        if (current == 0 || read_priority(rdram, current) <= priority) break;
        link = internal::record_field(rdram, current, thread_record::next);
    }
    write_field(rdram, t, thread_record::next, load_word(link));
    write_field(rdram, t, thread_record::queue, static_cast<std::uint32_t>(queue));
    store_word(link, static_cast<std::uint32_t>(t));
}

std::int32_t thread_queue_pop(std::uint8_t* rdram, std::int32_t queue) {
    std::uint8_t* head = head_word(rdram, queue);
    const auto t = static_cast<std::int32_t>(load_word(head));
    if (t == 0) return 0;
    store_word(head, load_word(internal::record_field(rdram, t, thread_record::next)));
    write_field(rdram, t, thread_record::queue, 0);
    return t;
}

bool thread_queue_remove(std::uint8_t* rdram, std::int32_t queue, std::int32_t t) {
    if (queue == 0) return false;
    std::uint8_t* link = head_word(rdram, queue);
    for (;;) {
        const auto current = static_cast<std::int32_t>(load_word(link));
        if (current == 0) return false;
        if (current == t) {
            store_word(link, load_word(internal::record_field(rdram, t, thread_record::next)));
            return true;
        }
        link = internal::record_field(rdram, current, thread_record::next);
    }
}

bool thread_queue_empty(std::uint8_t* rdram, std::int32_t queue) { return thread_queue_peek(rdram, queue) == 0; }

std::int32_t thread_queue_peek(std::uint8_t* rdram, std::int32_t queue) {
    return static_cast<std::int32_t>(load_word(head_word(rdram, queue)));
}

void schedule_running_thread(std::uint8_t* rdram, std::int32_t t) {
    thread_queue_insert(rdram, running_queue, t);
    write_state(rdram, t, 1);
}

void check_running_queue(std::uint8_t* rdram) {
    // A host thread without a guest record has nothing to hand over.
    if (thread_self == 0) return;
    if (thread_queue_empty(rdram, running_queue)) return;
    if (read_priority(rdram, thread_queue_peek(rdram, running_queue)) <= read_priority(rdram, thread_self)) return;
    swap_to_thread(rdram, thread_queue_pop(rdram, running_queue));
}

void run_next_thread_and_wait(std::uint8_t* rdram) {
    GuestThreadContext* self = internal::thread_context(rdram, thread_self);
    run_next_thread(rdram);
    wait_for_resumed(rdram, self);
}

void resume_thread_and_wait(std::uint8_t* rdram, std::int32_t t) {
    GuestThreadContext* self = internal::thread_context(rdram, thread_self);
    post_running(internal::thread_context(rdram, t));
    wait_for_resumed(rdram, self);
}

std::int32_t this_thread() { return thread_self; }

void set_entrypoint_thread() {
    game_thread_flag = true;
    entrypoint_thread_flag = true;
}
bool is_game_thread() { return game_thread_flag; }
bool is_entrypoint_thread() { return entrypoint_thread_flag; }

namespace threads {
std::string get_game_thread_name(const OSThread_t* t) {
    const callbacks_t& callbacks = installed_callbacks();
    if (callbacks.game_thread_name != nullptr) return callbacks.game_thread_name(t);
    return "Game Thread " + std::to_string(t->id);
}
}  // namespace threads

void set_native_thread_name(const std::string& name) {
    // The kernel keeps the first 15 bytes.
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

void set_native_thread_priority(ThreadPriority) {}

void init_thread_cleanup() {
    if (thread_cleaner_thread.joinable()) return;
    cleaner_stop.store(false, std::memory_order_release);
    {
        std::lock_guard lock(cleaner_gate().mutex);
        cleaner_gate().closed = false;
    }
    thread_cleaner_thread = std::thread(thread_cleaner_func);
}

void join_thread_cleaner_thread() {
    cleaner_stop.store(true, std::memory_order_release);
    if (thread_cleaner_thread.joinable()) thread_cleaner_thread.join();
}

void cleanup_thread(GuestThreadContext* ctx) {
    {
        std::lock_guard lock(cleaner_gate().mutex);
        if (!cleaner_gate().closed) {
            deleted_threads().enqueue(ctx);
            return;
        }
        ctx->host_thread.detach();
    }
    delete ctx;
}

bool wait_guest_threads_stopped(std::chrono::milliseconds bound) {
    // Before quit any waiting thread may be resumed into guest code.
    if (!oslayer::exited()) return false;
    GuestCodeCount& count = guest_code_count();
    std::unique_lock lock(count.mutex);
    return count.changed.wait_for(lock, bound, [&] { return count.running == 0; });
}

namespace internal {

void stop_at_quit() {
    if (thread_self == 0 || !oslayer::exited()) return;
    stopped_at_quit = true;
    throw thread_terminated();
}

void leave_guest_code() {
    if (!counted_in_guest_code) return;
    GuestCodeCount& count = guest_code_count();
    {
        std::lock_guard lock(count.mutex);
        --count.running;
        counted_in_guest_code = false;
    }
    count.changed.notify_all();
}

void return_to_guest_code() {
    if (thread_self == 0) return;
    GuestCodeCount& count = guest_code_count();
    std::lock_guard lock(count.mutex);
    // Read under the lock: either the waiter after quit sees this thread
    // counted, or this thread sees the exit flag and stays out.
    if (oslayer::exited()) {
        stopped_at_quit = true;
        throw thread_terminated();
    }
    ++count.running;
    counted_in_guest_code = true;
}

std::size_t clean_finished_threads(std::chrono::nanoseconds timeout) {
    std::size_t cleaned = 0;
    GuestThreadContext* ctx = nullptr;
    if (!deleted_threads().wait_dequeue_for(ctx, timeout)) return 0;
    do {
        ctx->host_thread.join();
        delete ctx;
        ++cleaned;
    } while (deleted_threads().try_dequeue(ctx));
    return cleaned;
}
}  // namespace internal

}  // namespace oslayer

using oslayer::GuestThreadContext;
using oslayer::running_queue;
using oslayer::thread_self;

void run_next_thread(std::uint8_t* rdram) {
    for (;;) {
        if (oslayer::thread_queue_empty(rdram, running_queue)) {
            std::fputs("No threads left to run!\n", stderr);
            oslayer::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
        }
        const std::int32_t next = oslayer::thread_queue_pop(rdram, running_queue);
        // A thread that ended while queued has nothing left to run.
        if (GuestThreadContext* ctx = oslayer::internal::thread_context(rdram, next)) {
            oslayer::post_running(ctx);
            return;
        }
    }
}

void wait_for_resumed(std::uint8_t* rdram, GuestThreadContext* ctx) {
    oslayer::internal::leave_guest_code();
    ctx->running.wait();
    if (ctx->handed_over.exchange(false)) {
        oslayer::counted_in_guest_code = true;  // counted by the guest thread that handed over
    } else {
        oslayer::internal::return_to_guest_code();
    }
    if (!oslayer::owns_guest_thread(rdram, ctx)) throw oslayer::thread_terminated();
}

void swap_to_thread(std::uint8_t* rdram, std::int32_t t) {
    oslayer::schedule_running_thread(rdram, thread_self);
    oslayer::resume_thread_and_wait(rdram, t);
}

void resume_thread(std::uint8_t* rdram, std::int32_t t) {
    if (GuestThreadContext* ctx = oslayer::internal::thread_context(rdram, t)) oslayer::post_running(ctx);
}

void yield_self(std::uint8_t* rdram) {
    oslayer::wait_for_external_message(rdram);
    oslayer::check_running_queue(rdram);
}

void yield_self_1ms(std::uint8_t* rdram) {
    oslayer::wait_for_external_message_timed(rdram, 1);
    oslayer::check_running_queue(rdram);
}

extern "C" {

void osCreateThread(std::uint8_t* rdram, std::int32_t t, std::int32_t id, std::int32_t entry, std::uint32_t arg,
                    std::int32_t sp, std::int32_t priority) {
    using namespace oslayer;
    oslayer::internal::stop_at_quit();
    write_field(rdram, t, thread_record::stack_pointer, static_cast<std::uint32_t>(sp) - 16u);
    write_field(rdram, t, thread_record::id, static_cast<std::uint32_t>(id));
    write_field(rdram, t, thread_record::queue, 0);
    write_state(rdram, t, 0);
    write_field(rdram, t, thread_record::next, 0);
    write_field(rdram, t, thread_record::priority, static_cast<std::uint32_t>(priority));

    auto* ctx = new GuestThreadContext();
    internal::set_thread_context(rdram, t, ctx);
    {
        std::lock_guard lock(cleaner_gate().mutex);
        ctx->host_thread = std::thread(_thread_func, rdram, t, entry, arg, ctx);
    }
    ctx->initialized.wait();
}

void osStartThread(std::uint8_t* rdram, std::int32_t t) {
    using namespace oslayer;
    oslayer::internal::stop_at_quit();
    GuestThreadContext* ctx = internal::thread_context(rdram, t);
    if (ctx == nullptr) return;  // ended: nothing to start
    if (thread_self != 0) {
        // A thread that runs or already stands in a list stays where it is,
        // so that every list remains a simple chain.
        if (t == thread_self || read_queue(rdram, t) != 0) return;
        schedule_running_thread(rdram, t);
        check_running_queue(rdram);
    } else {
        // Released directly by a thread without a guest record; only once.
        if (read_state(rdram, t) != 0) return;
        write_state(rdram, t, 1);
        post_running(ctx);
    }
}

void osStopThread(std::uint8_t* rdram, std::int32_t t) {
    using namespace oslayer;
    oslayer::internal::stop_at_quit();
    if (thread_self == 0) return;
    if (t != 0 && t != thread_self) return;
    run_next_thread_and_wait(rdram);
}

void osDestroyThread(std::uint8_t* rdram, std::int32_t t) {
    using namespace oslayer;
    oslayer::internal::stop_at_quit();
    if (t == 0 || t == thread_self) {
        if (thread_self != 0 || entrypoint_thread_flag) throw thread_terminated();
        return;
    }
    if (read_state(rdram, t) != 0) thread_queue_remove(rdram, read_queue(rdram, t), t);
    if (GuestThreadContext* ctx = internal::thread_context(rdram, t)) {
        internal::set_thread_context(rdram, t, nullptr);
        post_running(ctx);
    }
}

void osSetThreadPri(std::uint8_t* rdram, std::int32_t t, std::int32_t priority) {
    using namespace oslayer;
    oslayer::internal::stop_at_quit();
    if (t == 0) t = thread_self;
    if (t == 0) return;
    if (read_priority(rdram, t) == priority) return;
    write_field(rdram, t, thread_record::priority, static_cast<std::uint32_t>(priority));
    if (t != thread_self && read_state(rdram, t) != 0) {
        const std::int32_t queue = read_queue(rdram, t);
        if (thread_queue_remove(rdram, queue, t)) thread_queue_insert(rdram, queue, t);
    }
    check_running_queue(rdram);
}

std::int32_t osGetThreadPri(std::uint8_t* rdram, std::int32_t t) {
    oslayer::internal::stop_at_quit();
    if (t == 0) t = oslayer::thread_self;
    if (t == 0) return 0;
    return oslayer::read_priority(rdram, t);
}

std::int32_t osGetThreadId(std::uint8_t* rdram, std::int32_t t) {
    oslayer::internal::stop_at_quit();
    if (t == 0) t = oslayer::thread_self;
    if (t == 0) return 0;
    return static_cast<std::int32_t>(
        oslayer::load_word(oslayer::internal::record_field(rdram, t, oslayer::thread_record::id)));
}

void pause_self(std::uint8_t* rdram) {
    // No check of the exit flag here: the idle loop never returns into guest
    // code, and after quit its next wake-up ends it.
    if (thread_self == 0) {
        // No guest record to hand over from: delivering messages here would
        // race with the running guest thread. Idle until the program ends.
        while (!oslayer::exited()) oslayer::sleep_milliseconds(10);
        throw oslayer::thread_terminated();
    }
    for (;;) yield_self(rdram);
}

}  // extern "C"
