// Runs native functions of the translated-function shape as guest threads over
// a real guest-memory reservation, and checks that no two of them ever run
// guest code at the same time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "guest/guest.h"
#include "support/guest_memory.hpp"

namespace harness {

using GuestBody = std::function<void(std::uint8_t* rdram, guest_context* ctx)>;

// Guest code marks itself running between services that may switch threads;
// the wrappers of GuestWorld do it around every such service.
void enter_guest();
void leave_guest();
// True once two guest threads were seen running guest code together.
bool overlap_seen();

class GuestWorld {
public:
    GuestWorld();
    ~GuestWorld();
    GuestWorld(const GuestWorld&) = delete;
    GuestWorld& operator=(const GuestWorld&) = delete;

    std::uint8_t* rdram() const { return memory_.rdram(); }

    // Zeroed guest memory, 8-byte aligned.
    std::uint32_t alloc(std::uint32_t bytes);
    // A fake guest address that get_function maps to the body.
    std::uint32_t function(GuestBody body);
    // A message queue with its slot array.
    std::int32_t queue(std::int32_t capacity);

    // Creates a guest thread (record, stack, host thread); not started.
    std::int32_t create(std::int32_t id, std::int32_t priority, GuestBody body, std::uint32_t arg = 0);
    // Creates a new guest thread on an existing record.
    void create_at(std::int32_t record, std::int32_t id, std::int32_t priority, GuestBody body);
    // Creates and starts the first thread from this (non-guest) host thread,
    // after an idle thread in the idle loop and a reaper used by shutdown.
    void boot(std::int32_t priority, GuestBody body);

    // Services that may switch threads, called from guest code.
    void start(std::int32_t t);
    void stop_self();
    void destroy(std::int32_t t);
    void set_pri(std::int32_t t, std::int32_t priority);
    std::int32_t send(std::int32_t mq, std::uint32_t msg, std::int32_t flag);
    std::int32_t jam(std::int32_t mq, std::uint32_t msg, std::int32_t flag);
    std::int32_t recv(std::int32_t mq, std::uint32_t* msg, std::int32_t flag);

    // Guest code records what it saw; the test reads it after wait_done.
    void note(std::int32_t value);
    std::vector<std::int32_t> notes() const;
    // Guest code reports the scenario finished; the test waits for it.
    void done();
    void wait_done();

    // Destroys every guest thread and joins their host threads.
    void shutdown();

private:
    std::uint32_t raw_function(GuestBody body);
    std::int32_t create_thread(std::int32_t id, std::int32_t priority, std::uint32_t entry, std::uint32_t arg,
                               std::int32_t record = 0);

    test_support::GuestMemory memory_;
    std::uint32_t next_free_ = 0x80100000u;
    std::int32_t reap_queue_ = 0;
    std::int32_t reaper_ = 0;
    bool booted_ = false;
    bool shut_down_ = false;

    mutable std::mutex mutex_;
    std::vector<std::int32_t> threads_;
    std::size_t created_ = 0;
    std::vector<std::int32_t> notes_;
    std::atomic<int> done_{0};
};

// Waits on a predicate with a bound; ends the process when it never holds,
// since a guest world that did not settle cannot be torn down safely.
void settle(const std::function<bool()>& ready, const char* what,
            std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace harness
