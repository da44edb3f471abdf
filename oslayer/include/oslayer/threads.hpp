// Guest threads on host threads. Every guest thread owns a host thread, but at
// most one of them runs guest code at any moment; control passes by posting the
// next thread's semaphore and waiting on one's own. The run queue and the
// waiting lists of message queues are intrusive lists chained through the guest
// thread records, ordered by descending priority.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

// The guest thread record as the console lays it out in guest memory, seen
// through a host pointer. Only the named fields are used; the rest belongs to
// the game. Guest words are host-order words, so the halfword at guest +0x10
// sits in the upper half of the host word at +0x10.
struct OSThread_t {
    std::uint32_t next;      // +0x00 guest address of the next thread in its list
    std::int32_t priority;   // +0x04 larger runs first
    std::int32_t queue;      // +0x08 handle of the list it was last inserted into
    std::uint32_t word_0c;   // +0x0C
    std::uint16_t flags;     // guest +0x12
    std::uint16_t state;     // guest +0x10: 0 never started, 1 started
    std::int32_t id;         // +0x14
    std::uint32_t word_18;   // +0x18
    std::uint32_t word_1c;   // +0x1C
    std::uint32_t context[2];  // +0x20 host pointer to the host side, 0 once ended
    std::uint32_t stack_pointer;  // +0x28
};
static_assert(sizeof(OSThread_t) == 0x2C);

namespace oslayer {

struct GuestThreadContext;

// Offsets of the record's fields in guest memory.
namespace thread_record {
inline constexpr std::uint32_t next = 0x00;
inline constexpr std::uint32_t priority = 0x04;
inline constexpr std::uint32_t queue = 0x08;
inline constexpr std::uint32_t state = 0x10;  // guest halfword
inline constexpr std::uint32_t id = 0x14;
inline constexpr std::uint32_t context = 0x20;
inline constexpr std::uint32_t stack_pointer = 0x28;
}  // namespace thread_record

// The handle of the run queue; other handles are guest addresses of head words.
inline constexpr std::int32_t running_queue = -1;

// Thrown on a guest thread's host thread to unwind it when the guest thread
// was destroyed or ended itself.
class thread_terminated : public std::exception {
public:
    const char* what() const noexcept override { return "guest thread terminated"; }
};

enum class ThreadPriority : int { Low = 0, Normal = 1, High = 2, VeryHigh = 3, Critical = 4 };

// Thread queues: t is the guest address of a thread record.
void thread_queue_insert(std::uint8_t* rdram, std::int32_t queue, std::int32_t t);
std::int32_t thread_queue_pop(std::uint8_t* rdram, std::int32_t queue);
bool thread_queue_remove(std::uint8_t* rdram, std::int32_t queue, std::int32_t t);
bool thread_queue_empty(std::uint8_t* rdram, std::int32_t queue);
std::int32_t thread_queue_peek(std::uint8_t* rdram, std::int32_t queue);

// Scheduling, on the host thread of the running guest thread.
void schedule_running_thread(std::uint8_t* rdram, std::int32_t t);
void check_running_queue(std::uint8_t* rdram);
void run_next_thread_and_wait(std::uint8_t* rdram);
void resume_thread_and_wait(std::uint8_t* rdram, std::int32_t t);
std::int32_t this_thread();

// Identity of the calling host thread.
void set_entrypoint_thread();
bool is_game_thread();
bool is_entrypoint_thread();

namespace threads {
// The installed naming callback's result, or "Game Thread <id>".
std::string get_game_thread_name(const OSThread_t* t);
}  // namespace threads

void set_native_thread_name(const std::string& name);
void set_native_thread_priority(ThreadPriority priority);

// The thread cleaner joins and frees the host side of ended guest threads.
void init_thread_cleanup();
// Stops the cleaner (it also stops by itself once the exit flag is set), joins
// every ended guest thread still queued, and joins the cleaner.
void join_thread_cleaner_thread();
void cleanup_thread(GuestThreadContext* ctx);

// After quit: waits up to the bound until no guest thread can run guest code
// any more, each having ended or waiting where a wake-up ends it before it
// touches guest memory (a guest thread that calls a service after the exit
// flag is set ends there). True once that holds; false when the exit flag is
// not set, or when a guest thread still runs guest code at the bound (one
// busy in a loop that calls no service), so guest memory must stay mapped.
bool wait_guest_threads_stopped(std::chrono::milliseconds bound);

}  // namespace oslayer

extern "C" {
// The console's thread services; t == 0 names the caller where allowed.
void osCreateThread(std::uint8_t* rdram, std::int32_t t, std::int32_t id, std::int32_t entry, std::uint32_t arg,
                    std::int32_t sp, std::int32_t priority);
void osStartThread(std::uint8_t* rdram, std::int32_t t);
void osStopThread(std::uint8_t* rdram, std::int32_t t);
void osDestroyThread(std::uint8_t* rdram, std::int32_t t);
void osSetThreadPri(std::uint8_t* rdram, std::int32_t t, std::int32_t priority);
std::int32_t osGetThreadPri(std::uint8_t* rdram, std::int32_t t);
std::int32_t osGetThreadId(std::uint8_t* rdram, std::int32_t t);

// The idle loop of a branch to itself: delivers external messages as they
// arrive and hands over to any queued thread of strictly higher priority.
// Never returns to its caller.
void pause_self(std::uint8_t* rdram);
}
