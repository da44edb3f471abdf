// The console's message queues on guest memory, and external messages: events
// of host threads that are not guest threads, posted to one lock-free queue and
// delivered into the guest queues by game threads only.
#pragma once

#include <cstdint>

// The guest queue record (24 bytes) seen through a host pointer.
struct OSMesgQueue {
    std::uint32_t blocked_receivers;  // +0x00 head of the receivers' waiting list
    std::uint32_t blocked_senders;    // +0x04 head of the senders' waiting list
    std::int32_t valid_count;         // +0x08
    std::int32_t first;               // +0x0C slot of the oldest message
    std::int32_t capacity;            // +0x10
    std::uint32_t messages;           // +0x14 guest address of the slots
};
static_assert(sizeof(OSMesgQueue) == 24);

inline std::int32_t MQ_GET_COUNT(const OSMesgQueue* mq) { return mq->valid_count; }
inline bool MQ_IS_EMPTY(const OSMesgQueue* mq) { return mq->valid_count == 0; }
inline bool MQ_IS_FULL(const OSMesgQueue* mq) { return mq->valid_count >= mq->capacity; }

namespace oslayer {

namespace mesg_queue {
inline constexpr std::uint32_t blocked_receivers = 0x00;
inline constexpr std::uint32_t blocked_senders = 0x04;
inline constexpr std::uint32_t valid_count = 0x08;
inline constexpr std::uint32_t first = 0x0C;
inline constexpr std::uint32_t capacity = 0x10;
inline constexpr std::uint32_t messages = 0x14;
}  // namespace mesg_queue

enum class EventMessageSource : std::uint32_t { Timer = 0, Sp = 1, Si = 2, Ai = 3, Vi = 4, Pi = 5, Dp = 6 };

// Per source: re-post its external messages when their guest queue is full.
struct MessageQueueControl {
    bool requeue_timer = false;
    bool requeue_sp = false;
    bool requeue_si = false;
    bool requeue_ai = false;
    bool requeue_vi = false;
    bool requeue_pi = false;
    bool requeue_dp = false;
};

struct QueuedMessage {
    std::int32_t mq;
    std::uint32_t mesg;
    bool jam;
    bool requeue;
};

void set_message_queue_control(const MessageQueueControl& control);

// Post from any host thread; never blocks. The requeue flag comes from the
// source's control flag at the time of posting.
void enqueue_external_message_src(std::int32_t mq, std::uint32_t mesg, bool jam, EventMessageSource src);
void enqueue_external_message(std::int32_t mq, std::uint32_t mesg, bool jam, bool requeue);

// Game threads only: block until one external message arrives and deliver it;
// the timed form gives up after the given milliseconds.
void wait_for_external_message(std::uint8_t* rdram);
void wait_for_external_message_timed(std::uint8_t* rdram, std::uint32_t milliseconds);

}  // namespace oslayer

// Game threads only: delivers every external message available now.
void dequeue_external_messages(std::uint8_t* rdram);

extern "C" {
// flag is the console's block flag; only 1 blocks.
void osCreateMesgQueue(std::uint8_t* rdram, std::int32_t mq, std::int32_t messages, std::int32_t capacity);
std::int32_t osSendMesg(std::uint8_t* rdram, std::int32_t mq, std::uint32_t mesg, std::int32_t flag);
std::int32_t osJamMesg(std::uint8_t* rdram, std::int32_t mq, std::uint32_t mesg, std::int32_t flag);
std::int32_t osRecvMesg(std::uint8_t* rdram, std::int32_t mq, std::int32_t out, std::int32_t flag);
}
