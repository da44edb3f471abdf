// The event registrations (SP, DP, AI, SI) and the lock under which the event
// threads and the guest's video services post their messages. Private to the
// event sources of this layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "oslayer/message_queues.hpp"

namespace oslayer::internal {

// Guards the event registrations, both video states and the current index,
// and every SP, DP, VI and AI post (the post happens while it is held).
std::mutex& message_mutex();

// One queue/message pair packed into a word, so that the SI post, which takes
// no lock, never sees half of a registration.
class Registration {
public:
    void set(std::int32_t mq, std::uint32_t msg) {
        packed_.store((std::uint64_t{static_cast<std::uint32_t>(mq)} << 32) | msg, std::memory_order_release);
    }
    std::int32_t queue() const { return static_cast<std::int32_t>(load() >> 32); }
    // Posts the message when a queue is set.
    void post(EventMessageSource source) const {
        const std::uint64_t v = load();
        const auto mq = static_cast<std::int32_t>(v >> 32);
        if (mq != 0) enqueue_external_message_src(mq, static_cast<std::uint32_t>(v), false, source);
    }

private:
    std::uint64_t load() const { return packed_.load(std::memory_order_acquire); }
    std::atomic<std::uint64_t> packed_{0};
};

struct EventRegistrations {
    Registration sp, dp, ai, si;
};
EventRegistrations& event_registrations();

// Post the SP or DP registration's message under the message lock.
void sp_complete();
void dp_complete();

}  // namespace oslayer::internal
