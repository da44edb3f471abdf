// The host side of guest threads and the primitives that the layer's own
// services share. Internal to this layer: only its sources and tests include it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

// The semaphore header relies on the queue header's macros.
#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "oslayer/threads.hpp"
#include "guest/guest_memory.hpp"

namespace oslayer {

struct GuestThreadContext {
    std::thread host_thread;
    // Posted by whoever hands control to this guest thread.
    moodycamel::LightweightSemaphore running{0, 10000};
    // Posted once by the new host thread when it is ready to be started.
    moodycamel::LightweightSemaphore initialized{0, 10000};
    // Set by a guest thread that hands control over to this one: the woken
    // thread inherits the right to run guest code, also after quit.
    std::atomic<bool> handed_over{false};
};

namespace internal {

inline std::uint8_t* record_field(std::uint8_t* rdram, std::int32_t t, std::uint32_t offset) {
    return runtime::guest_pointer(rdram, static_cast<std::uint32_t>(t) + offset);
}

inline GuestThreadContext* thread_context(std::uint8_t* rdram, std::int32_t t) {
    GuestThreadContext* ctx;
    std::memcpy(&ctx, record_field(rdram, t, thread_record::context), sizeof ctx);
    return ctx;
}

inline void set_thread_context(std::uint8_t* rdram, std::int32_t t, GuestThreadContext* ctx) {
    std::memcpy(record_field(rdram, t, thread_record::context), &ctx, sizeof ctx);
}

// Joins and frees ended guest threads: waits up to the timeout for the first,
// then takes whatever else is queued without waiting. Returns how many.
std::size_t clean_finished_threads(std::chrono::nanoseconds timeout);

}  // namespace internal
}  // namespace oslayer

// Hands control to the head of the run queue without waiting; an empty run
// queue ends the process.
void run_next_thread(std::uint8_t* rdram);
// Waits until ctx is resumed; raises thread_terminated when the caller no
// longer owns its guest thread.
void wait_for_resumed(std::uint8_t* rdram, oslayer::GuestThreadContext* ctx);
// Queues the caller and resumes t.
void swap_to_thread(std::uint8_t* rdram, std::int32_t t);
void resume_thread(std::uint8_t* rdram, std::int32_t t);
// One pass of the idle loop that returns.
void yield_self(std::uint8_t* rdram);
void yield_self_1ms(std::uint8_t* rdram);
