/*
 * Runs test bodies as guest threads on host threads. A body goes into a numbered slot, whose
 * trampoline gives it a plain function address, and a guest address computed from the slot leads
 * get_function back to it. The wrappers around thread services lower a shared counter before the
 * call and raise it afterwards, which is how two bodies running at once are noticed. Slots,
 * counter and overlap flag belong to the process, so worlds must follow one another, not coexist.
 * A scenario goes through boot, done, wait_done and shutdown.
 */
#include "support/guest_thread_fixture.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "oslayer/callbacks.hpp"
#include "guest_thread_lookup.hpp"
#include "guest_threads.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"

namespace {
// Runs a guest thread's entry as the runtime does: a fresh context holding the
// stack pointer and the argument.
void run_entry(std::uint8_t* rdram, std::uint64_t entry, std::uint64_t sp, std::uint64_t arg) {
    guest_context ctx;
    runtime::reset_context(&ctx);
    ctx.r29 = sp;
    ctx.r4 = arg;
    get_function(static_cast<std::uint32_t>(entry))(rdram, &ctx);
}
// The comma expression makes the call an initialiser, so the runner is in place during static
// initialisation, before a test can start a thread.
[[maybe_unused]] const bool entry_runner_installed = (oslayer::threads::set_entry_runner(&run_entry), true);
}  // namespace

namespace harness {
namespace {

std::array<GuestBody, function_slots> bodies;
std::atomic<std::size_t> used_slots{0};
std::atomic<int> in_guest{0};
std::atomic<bool> overlap{false};

[[noreturn]] void no_function(std::uint32_t vram) {
    std::fprintf(stderr, "no guest function at 0x%08X\n", vram);
    std::abort();
}

// A guest_function is a plain pointer and cannot carry the captures of a std::function, so every
// slot index has an instantiation that looks up its body when called.
template <std::size_t I>
void trampoline(std::uint8_t* rdram, guest_context* ctx) {
    if (!bodies[I]) no_function(function_base + 4u * static_cast<std::uint32_t>(I));
    bodies[I](rdram, ctx);
}

template <std::size_t... I>
constexpr std::array<guest_function*, function_slots> make_trampolines(std::index_sequence<I...>) {
    return {&trampoline<I>...};
}
constexpr auto trampolines = make_trampolines(std::make_index_sequence<function_slots>{});

void idle_body(std::uint8_t* rdram, guest_context*) { pause_self(rdram); }

}  // namespace

void enter_guest() {
    // fetch_add returns the count before the addition: 0 for a lone thread, 1 or more when another
    // is still inside. The flag then stays set until the next world is constructed.
    if (in_guest.fetch_add(1) != 0) overlap.store(true);
}
void leave_guest() { in_guest.fetch_sub(1); }
bool overlap_seen() { return overlap.load(); }

void settle(const std::function<bool()>& ready, const char* what, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The limit is tested only between calls of the predicate, so one that blocks can overrun it.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "guest world did not settle: %s\n", what);
            std::abort();
        }
        std::this_thread::yield();
    }
}

GuestWorld::GuestWorld() {
    prepare_function_lookup();
    // Slots are handed out from 0 again, so addresses kept from an earlier world now lead to new
    // bodies.
    used_slots.store(0);
    overlap.store(false);
    in_guest.store(0);
}

GuestWorld::~GuestWorld() {
    if (booted_ && !shut_down_) shutdown();
}

std::uint32_t GuestWorld::alloc(std::uint32_t bytes) {
    std::lock_guard lock(mutex_);
    const std::uint32_t address = next_free_;
    // Rounds up to a multiple of 8, so 4 bytes take 8 and 24 take 24; the aligned start address
    // keeps every result aligned.
    next_free_ += (bytes + 7u) & ~7u;
    return address;
}

std::uint32_t GuestWorld::raw_function(GuestBody body) {
    const std::size_t slot = used_slots.fetch_add(1);
    if (slot >= function_slots) {
        std::fputs("too many guest functions\n", stderr);
        std::abort();
    }
    bodies[slot] = std::move(body);
    return function_base + 4u * static_cast<std::uint32_t>(slot);
}

std::uint32_t GuestWorld::function(GuestBody body) {
    // Every body runs as guest code from start to end.
    return raw_function([body = std::move(body)](std::uint8_t* rdram, guest_context* ctx) {
        // A thread ended inside a service wrapper reaches neither that wrapper's enter_guest nor
        // the leave_guest below, so the counter still balances.
        enter_guest();
        body(rdram, ctx);
        leave_guest();
    });
}

std::int32_t GuestWorld::queue(std::int32_t capacity) {
    const auto mq = static_cast<std::int32_t>(alloc(24));
    const auto slots = static_cast<std::int32_t>(alloc(4u * static_cast<std::uint32_t>(capacity)));
    osCreateMesgQueue(rdram(), mq, slots, capacity);
    return mq;
}

std::int32_t GuestWorld::create(std::int32_t id, std::int32_t priority, GuestBody body, std::uint32_t arg) {
    return create_thread(id, priority, function(std::move(body)), arg);
}

void GuestWorld::create_at(std::int32_t record, std::int32_t id, std::int32_t priority, GuestBody body) {
    create_thread(id, priority, function(std::move(body)), 0, record);
}

std::int32_t GuestWorld::create_thread(std::int32_t id, std::int32_t priority, std::uint32_t entry,
                                       std::uint32_t arg, std::int32_t record) {
    if (record == 0) record = static_cast<std::int32_t>(alloc(0x1B0));
    // The stack grows downwards, so the thread is given the upper end of its block.
    const std::uint32_t stack = alloc(0x1000) + 0x1000u;
    osCreateThread(rdram(), record, id, static_cast<std::int32_t>(entry), arg, static_cast<std::int32_t>(stack),
                   priority);
    std::lock_guard lock(mutex_);
    // A reused record is listed once, for one destruction, but still raises created_, because
    // shutdown waits for every thread created.
    if (std::find(threads_.begin(), threads_.end(), record) == threads_.end()) threads_.push_back(record);
    ++created_;
    return record;
}

void GuestWorld::boot(std::int32_t priority, GuestBody body) {
    reap_queue_ = queue(1);
    // The idle loop is no guest code of its own: it blocks while others run.
    const std::int32_t idle = create_thread(-1, 0, raw_function(idle_body), 0);
    reaper_ = create(-2, 1000, [this](std::uint8_t* r, guest_context*) {
        // The function wrapper has already entered guest code, so the raw receive needs the same
        // leave and enter pair as the service wrappers.
        leave_guest();
        osRecvMesg(r, reap_queue_, 0, 1);
        enter_guest();
        std::vector<std::int32_t> all;
        {
            std::lock_guard lock(mutex_);
            // Copied so that the mutex is not held while threads are being destroyed.
            all = threads_;
        }
        for (std::int32_t t : all) {
            if (t != reaper_ && oslayer::internal::thread_context(r, t) != nullptr) osDestroyThread(r, t);
        }
        // Read before the test may clear it: from here on the test destroys us.
        oslayer::GuestThreadContext* own = oslayer::internal::thread_context(r, reaper_);
        leave_guest();
        // 2 is distinct from the 1 stored by done(): wait_done accepts either, shutdown only this
        // one.
        done_.store(2);
        wait_for_resumed(r, own);
    });
    const std::int32_t main = create(1, priority, [this, idle, body = std::move(body)](std::uint8_t* r,
                                                                                       guest_context* ctx) {
        start(reaper_);
        start(idle);
        body(r, ctx);
    });
    booted_ = true;
    osStartThread(rdram(), main);
}

void GuestWorld::start(std::int32_t t) {
    // The started thread may run before osStartThread returns; without leaving first, its
    // enter_guest would find a count of 1 and report an overlap. The other wrappers leave for the
    // same reason.
    leave_guest();
    osStartThread(rdram(), t);
    enter_guest();
}

void GuestWorld::stop_self() {
    leave_guest();
    // Thread 0 stands for the calling thread.
    osStopThread(rdram(), 0);
    enter_guest();
}

void GuestWorld::destroy(std::int32_t t) {
    leave_guest();
    osDestroyThread(rdram(), t);
    enter_guest();
}

void GuestWorld::set_pri(std::int32_t t, std::int32_t priority) {
    leave_guest();
    osSetThreadPri(rdram(), t, priority);
    enter_guest();
}

std::int32_t GuestWorld::send(std::int32_t mq, std::uint32_t msg, std::int32_t flag) {
    leave_guest();
    const std::int32_t result = osSendMesg(rdram(), mq, msg, flag);
    enter_guest();
    return result;
}

std::int32_t GuestWorld::jam(std::int32_t mq, std::uint32_t msg, std::int32_t flag) {
    leave_guest();
    const std::int32_t result = osJamMesg(rdram(), mq, msg, flag);
    enter_guest();
    return result;
}

std::int32_t GuestWorld::recv(std::int32_t mq, std::uint32_t* msg, std::int32_t flag) {
    // The service writes to guest memory, so the message passes through a fresh guest word; a null
    // msg passes address 0 instead.
    const std::int32_t out = msg != nullptr ? static_cast<std::int32_t>(alloc(4)) : 0;
    leave_guest();
    const std::int32_t result = osRecvMesg(rdram(), mq, out, flag);
    enter_guest();
    // Copied whatever the result says, so callers must check the result before using the message.
    if (msg != nullptr) *msg = runtime::read_u32(rdram(), static_cast<std::uint32_t>(out));
    return result;
}

void GuestWorld::note(std::int32_t value) {
    std::lock_guard lock(mutex_);
    notes_.push_back(value);
}

std::vector<std::int32_t> GuestWorld::notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

void GuestWorld::done() { done_.store(1); }

void GuestWorld::wait_done() {
    settle([this] { return done_.load() != 0; }, "scenario never finished");
}

void GuestWorld::shutdown() {
    shut_down_ = true;
    // The idle loop delivers this and hands over to the reaper, which destroys
    // every other thread and then waits to be destroyed itself.
    oslayer::enqueue_external_message(reap_queue_, 0, false, false);
    settle([this] { return done_.load() == 2; }, "reaper never ran");
    osDestroyThread(rdram(), reaper_);
    std::size_t cleaned = 0;
    std::size_t expected;
    {
        std::lock_guard lock(mutex_);
        expected = created_;
    }
    settle(
        [&] {
            // The total must reach created_, which also counts the idle thread, the reaper and
            // threads made on reused records.
            cleaned += oslayer::internal::clean_finished_threads(std::chrono::milliseconds(10));
            return cleaned >= expected;
        },
        "guest host threads never ended");
}

guest_function* slot_function(std::size_t slot) { return slot < function_slots ? trampolines[slot] : nullptr; }

guest_function* body_function(std::uint32_t vram) {
    // An address below the base wraps to a huge slot and is refused: 4 bytes below gives
    // 0xFFFFFFFC / 4 = 0x3FFFFFFF.
    const std::uint32_t slot = (vram - function_base) / 4u;
    if (slot >= function_slots || !bodies[slot]) no_function(vram);
    return trampolines[slot];
}

}  // namespace harness
