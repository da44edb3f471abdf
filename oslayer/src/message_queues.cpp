/*
 * Keeps the guest's bounded message queues as ring buffers in guest memory, next to one host-side
 * queue for messages from outside the game threads. A game thread works on the rings directly,
 * while a send from another thread is parked in the host queue until a drain or an idle wait
 * delivers it. A blocking caller that finds its ring full or empty joins a thread list inside the
 * record, and the opposite operation later pops one waiter from it. Ring updates take no lock, so
 * they rely on one guest thread running at a time.
 */
#include "oslayer/message_queues.hpp"

#include <atomic>
#include <iterator>
#include <vector>

#include "guest_code.hpp"
#include "guest_threads.hpp"
#include "signalled_queue.hpp"
#include "oslayer/threads.hpp"

namespace oslayer {
namespace {

// The 192 is only a starting size: the ring doubles when full, so a posting thread never waits for
// room.
internal::SignalledQueue<QueuedMessage>& external_messages() {
    // Never destroyed: the idle loop may still wait on it while the process exits.
    static auto* queue = new internal::SignalledQueue<QueuedMessage>(192);
    return *queue;
}

// One bit per message source; all clear at start, so no source requeues until
// set_message_queue_control runs.
std::atomic<std::uint64_t> requeue_enabled{0};

std::int32_t read_s32(const std::uint8_t* rdram, std::int32_t mq, std::uint32_t offset) {
    return static_cast<std::int32_t>(runtime::read_u32(rdram, static_cast<std::uint32_t>(mq) + offset));
}
void write_s32(std::uint8_t* rdram, std::int32_t mq, std::uint32_t offset, std::int32_t value) {
    runtime::write_u32(rdram, static_cast<std::uint32_t>(mq) + offset, static_cast<std::uint32_t>(value));
}

// Slot index in [0, capacity) for any stored index, so a damaged record
// cannot send the access outside its slot array. capacity > 0.
std::int32_t ring_index(std::int64_t index, std::int32_t capacity) {
    // The remainder keeps the sign of the index: -1 with capacity 8 gives -1, and adding 8 makes
    // it slot 7. The 64-bit index lets callers add two 32-bit fields without overflow.
    const std::int64_t r = index % capacity;
    return static_cast<std::int32_t>(r < 0 ? r + capacity : r);
}

// Stores at the tail, or with jam in front of the oldest message. Gives false only when the ring
// is full and the caller may not wait.
bool do_send(std::uint8_t* rdram, std::int32_t mq, std::uint32_t mesg, bool jam, bool block) {
    // Only a guest thread can wait; elsewhere a blocking call acts as a polling one.
    block = block && this_thread() != 0;
    std::int32_t count = read_s32(rdram, mq, mesg_queue::valid_count);
    std::int32_t capacity = read_s32(rdram, mq, mesg_queue::capacity);
    // A record without slots is always full.
    while (capacity <= 0 || count >= capacity) {
        if (!block) return false;
        // The caller must be on the list before it gives up control, or no receiver could find it
        // to wake. Other threads run in the meantime and may refill the freed slot, so count and
        // capacity are read again and the test repeated.
        thread_queue_insert(rdram, mq + static_cast<std::int32_t>(mesg_queue::blocked_senders), this_thread());
        run_next_thread_and_wait(rdram);
        count = read_s32(rdram, mq, mesg_queue::valid_count);
        capacity = read_s32(rdram, mq, mesg_queue::capacity);
    }
    std::int32_t slot;
    const std::int32_t first = read_s32(rdram, mq, mesg_queue::first);
    // With capacity 8, a jam at first 0 moves first back to slot 7, while a plain send at first 6
    // with 3 messages lands in slot 9 % 8 = 1. A negative count is treated as 0.
    if (jam) {
        slot = ring_index(std::int64_t{capacity} + first - 1, capacity);
        write_s32(rdram, mq, mesg_queue::first, slot);
    } else {
        slot = ring_index(std::int64_t{first} + (count < 0 ? 0 : count), capacity);
    }
    const std::uint32_t slots = runtime::read_u32(rdram, static_cast<std::uint32_t>(mq) + mesg_queue::messages);
    runtime::write_u32(rdram, slots + 4u * static_cast<std::uint32_t>(slot), mesg);
    write_s32(rdram, mq, mesg_queue::valid_count, (count < 0 ? 0 : count) + 1);

    // The message stays in the ring: the woken receiver tests the count again and takes it itself,
    // or waits once more if another thread got there first.
    const auto receivers = mq + static_cast<std::int32_t>(mesg_queue::blocked_receivers);
    if (!thread_queue_empty(rdram, receivers)) schedule_running_thread(rdram, thread_queue_pop(rdram, receivers));
    return true;
}

bool do_recv(std::uint8_t* rdram, std::int32_t mq, std::int32_t out, bool block) {
    block = block && this_thread() != 0;
    // A record with no slots or a negative count holds nothing to take.
    const auto empty = [&] {
        return read_s32(rdram, mq, mesg_queue::valid_count) <= 0 || read_s32(rdram, mq, mesg_queue::capacity) <= 0;
    };
    while (empty()) {
        if (!block) return false;
        thread_queue_insert(rdram, mq + static_cast<std::int32_t>(mesg_queue::blocked_receivers), this_thread());
        run_next_thread_and_wait(rdram);
    }
    const std::int32_t capacity = read_s32(rdram, mq, mesg_queue::capacity);
    const std::int32_t first = ring_index(read_s32(rdram, mq, mesg_queue::first), capacity);
    // An out address of 0 takes the message and discards it.
    if (out != 0) {
        const std::uint32_t slots = runtime::read_u32(rdram, static_cast<std::uint32_t>(mq) + mesg_queue::messages);
        runtime::write_u32(rdram, static_cast<std::uint32_t>(out),
                           runtime::read_u32(rdram, slots + 4u * static_cast<std::uint32_t>(first)));
    }
    write_s32(rdram, mq, mesg_queue::valid_count, read_s32(rdram, mq, mesg_queue::valid_count) - 1);
    write_s32(rdram, mq, mesg_queue::first, ring_index(std::int64_t{first} + 1, capacity));

    // One message taken frees one slot, so one blocked sender is woken.
    const auto senders = mq + static_cast<std::int32_t>(mesg_queue::blocked_senders);
    if (!thread_queue_empty(rdram, senders)) schedule_running_thread(rdram, thread_queue_pop(rdram, senders));
    return true;
}

bool deliver(std::uint8_t* rdram, const QueuedMessage& m) { return do_send(rdram, m.mq, m.mesg, m.jam, false); }

// A message that finds its ring full goes to the back of the host queue if it asked for that, and
// is lost otherwise.
void deliver_or_requeue(std::uint8_t* rdram, const QueuedMessage& m) {
    if (!deliver(rdram, m) && m.requeue) external_messages().enqueue(m);
}

std::int32_t send_service(std::uint8_t* rdram, std::int32_t mq, std::uint32_t mesg, std::int32_t flag, bool jam) {
    // Here 0 means only that the message was handed to the host queue. The flag is ignored, and
    // with requeue false the message is dropped if the ring is full on delivery.
    if (!is_game_thread()) {
        enqueue_external_message(mq, mesg, jam, false);
        return 0;
    }
    // Draining first puts messages posted earlier by other threads into the ring ahead of this
    // one.
    dequeue_external_messages(rdram);
    const bool sent = do_send(rdram, mq, mesg, jam, flag == 1);
    check_running_queue(rdram);
    return sent ? 0 : -1;
}

}  // namespace

void set_message_queue_control(const MessageQueueControl& c) {
    // The position in this list is the bit number, and enqueue_external_message_src shifts by the
    // numeric EventMessageSource, so both orders must agree. Timer and ai alone set bits 0 and 3,
    // a mask of 9.
    const bool flags[] = {c.requeue_timer, c.requeue_sp, c.requeue_si, c.requeue_ai,
                          c.requeue_vi,    c.requeue_pi, c.requeue_dp};
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < std::size(flags); ++i) {
        if (flags[i]) mask |= std::uint64_t{1} << i;
    }
    requeue_enabled.store(mask, std::memory_order_relaxed);
}

void enqueue_external_message_src(std::int32_t mq, std::uint32_t mesg, bool jam, EventMessageSource src) {
    const bool requeue = (requeue_enabled.load(std::memory_order_relaxed) >> static_cast<std::uint32_t>(src)) & 1u;
    enqueue_external_message(mq, mesg, jam, requeue);
}

void enqueue_external_message(std::int32_t mq, std::uint32_t mesg, bool jam, bool requeue) {
    // An allocation failure loses this one message.
    (void)external_messages().enqueue(QueuedMessage{mq, mesg, jam, requeue});
}

void wait_for_external_message(std::uint8_t* rdram) {
    QueuedMessage m;
    internal::leave_guest_code();
    external_messages().wait_dequeue(m);
    // Must come before the delivery, which writes guest memory: after quit this call can unwind
    // the thread, and the message just taken is then dropped.
    internal::return_to_guest_code();
    deliver_or_requeue(rdram, m);
}

void wait_for_external_message_timed(std::uint8_t* rdram, std::uint32_t milliseconds) {
    QueuedMessage m;
    internal::leave_guest_code();
    // A timeout of 0 only polls.
    const bool got = external_messages().wait_dequeue_for(m, std::chrono::milliseconds(milliseconds));
    internal::return_to_guest_code();
    if (got) deliver_or_requeue(rdram, m);
}

}  // namespace oslayer

void dequeue_external_messages(std::uint8_t* rdram) {
    using namespace oslayer;
    // Kept per thread so that a drain allocates only when the list grows.
    thread_local std::vector<QueuedMessage> retry;
    QueuedMessage m;
    while (external_messages().try_dequeue(m)) {
        // Failed messages are set aside until the loop ends; put back at once, one for a full ring
        // would be taken again and again and the drain would never finish.
        if (!deliver(rdram, m) && m.requeue) retry.push_back(m);
    }
    for (const QueuedMessage& r : retry) external_messages().enqueue(r);
    retry.clear();
}

extern "C" {

void osCreateMesgQueue(std::uint8_t* rdram, std::int32_t mq, std::int32_t messages, std::int32_t capacity) {
    oslayer::internal::stop_at_quit();
    using namespace oslayer;
    // The slots are not cleared, since a valid_count of 0 keeps them from being read.
    write_s32(rdram, mq, mesg_queue::blocked_receivers, 0);
    write_s32(rdram, mq, mesg_queue::blocked_senders, 0);
    write_s32(rdram, mq, mesg_queue::valid_count, 0);
    write_s32(rdram, mq, mesg_queue::first, 0);
    write_s32(rdram, mq, mesg_queue::capacity, capacity);
    write_s32(rdram, mq, mesg_queue::messages, messages);
}

std::int32_t osSendMesg(std::uint8_t* rdram, std::int32_t mq, std::uint32_t mesg, std::int32_t flag) {
    oslayer::internal::stop_at_quit();
    return oslayer::send_service(rdram, mq, mesg, flag, false);
}

std::int32_t osJamMesg(std::uint8_t* rdram, std::int32_t mq, std::uint32_t mesg, std::int32_t flag) {
    oslayer::internal::stop_at_quit();
    return oslayer::send_service(rdram, mq, mesg, flag, true);
}

std::int32_t osRecvMesg(std::uint8_t* rdram, std::int32_t mq, std::int32_t out, std::int32_t flag) {
    oslayer::internal::stop_at_quit();
    using namespace oslayer;
    // Only game threads receive; any other host thread would race with them.
    if (!is_game_thread()) return -1;
    // Draining first lets even a polling receive find a message that was still in the host queue.
    dequeue_external_messages(rdram);
    const bool received = do_recv(rdram, mq, out, flag == 1);
    check_running_queue(rdram);
    return received ? 0 : -1;
}

}  // extern "C"
