/*
 * Checks the priority-ordered thread lists by building bare records in guest memory, passing them
 * to the list functions and then following the links to compare the order. One test uses a list
 * whose head word lies in guest memory, the other uses the running queue, which is passed to the
 * same functions by its own handle. Both share the fixture's guest memory and the helpers that
 * write a record's priority and read back its links and owning list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "oslayer/threads.hpp"
#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"

namespace {

constexpr std::int32_t kRecords = static_cast<std::int32_t>(0x80200000u);
constexpr std::int32_t kHead = static_cast<std::int32_t>(0x80300000u);  // a waiting list's head word

// Thread records without host threads: the lists only use their fields.
class ThreadQueues : public testing::Test {
protected:
    // Records lie 0x100 bytes apart, so record 2 is at 0x80200200. The word at offset 4 holds the
    // priority, the first word links to the next record, and the word at 8 names the list the
    // record is in.
    std::int32_t record(int i, std::int32_t priority) {
        const std::int32_t t = kRecords + 0x100 * i;
        runtime::write_u32(r(), static_cast<std::uint32_t>(t) + 4, static_cast<std::uint32_t>(priority));
        return t;
    }
    std::vector<std::int32_t> list(std::int32_t queue) {
        std::vector<std::int32_t> order;
        // The limit of 32 ends the walk if a broken link forms a loop, so the comparison fails
        // instead of hanging.
        for (std::int32_t t = oslayer::thread_queue_peek(r(), queue); t != 0 && order.size() < 32;
             t = static_cast<std::int32_t>(runtime::read_u32(r(), static_cast<std::uint32_t>(t)))) {
            order.push_back(t);
        }
        return order;
    }
    std::int32_t queue_field(std::int32_t t) {
        return static_cast<std::int32_t>(runtime::read_u32(r(), static_cast<std::uint32_t>(t) + 8));
    }
    std::uint8_t* r() { return memory.rdram(); }

    test_support::GuestMemory memory;
};

TEST_F(ThreadQueues, InsertOrdersByPriorityNewcomersAheadOfEquals) {
    const std::int32_t a = record(0, 10), b = record(1, 10), c = record(2, 20), d = record(3, -5), e = record(4, 10);
    // The -5 ends up last, which shows that priorities compare as signed numbers; taken as
    // unsigned it would lead the list.
    for (std::int32_t t : {a, b, c, d, e}) oslayer::thread_queue_insert(r(), kHead, t);
    EXPECT_EQ(list(kHead), (std::vector<std::int32_t>{c, e, b, a, d}));
    EXPECT_EQ(queue_field(a), kHead);

    EXPECT_TRUE(oslayer::thread_queue_remove(r(), kHead, b));  // middle
    EXPECT_TRUE(oslayer::thread_queue_remove(r(), kHead, c));  // head
    EXPECT_TRUE(oslayer::thread_queue_remove(r(), kHead, d));  // tail
    EXPECT_FALSE(oslayer::thread_queue_remove(r(), kHead, d));
    EXPECT_FALSE(oslayer::thread_queue_remove(r(), 0, e));
    EXPECT_EQ(list(kHead), (std::vector<std::int32_t>{e, a}));

    EXPECT_EQ(oslayer::thread_queue_pop(r(), kHead), e);
    EXPECT_EQ(queue_field(e), 0);
    EXPECT_EQ(oslayer::thread_queue_pop(r(), kHead), a);
    EXPECT_TRUE(oslayer::thread_queue_empty(r(), kHead));
    EXPECT_EQ(runtime::read_u32(r(), static_cast<std::uint32_t>(kHead)), 0u);
}

TEST_F(ThreadQueues, RunQueueLivesOnTheHostAndPriorityChangesRepositionIt) {
    const std::int32_t x = record(0, 30), y = record(1, 20), z = record(2, 10);
    for (std::int32_t t : {x, y, z}) oslayer::schedule_running_thread(r(), t);
    EXPECT_EQ(runtime::read_u16(r(), static_cast<std::uint32_t>(y) + 0x10), 1);
    EXPECT_EQ(list(oslayer::running_queue), (std::vector<std::int32_t>{x, y, z}));
    EXPECT_EQ(queue_field(z), oslayer::running_queue);

    osSetThreadPri(r(), y, 40);
    EXPECT_EQ(list(oslayer::running_queue), (std::vector<std::int32_t>{y, x, z}));
    osSetThreadPri(r(), y, 5);
    EXPECT_EQ(list(oslayer::running_queue), (std::vector<std::int32_t>{x, z, y}));
    EXPECT_EQ(osGetThreadPri(r(), y), 5);

    // A thread in no list only takes the new priority.
    const std::int32_t loose = record(3, 1);
    // Gives the record the same halfword that scheduling wrote for y, without putting it in a
    // list.
    runtime::write_u16(r(), static_cast<std::uint32_t>(loose) + 0x10, 1);
    osSetThreadPri(r(), loose, 50);
    EXPECT_EQ(list(oslayer::running_queue).size(), 3u);

    while (!oslayer::thread_queue_empty(r(), oslayer::running_queue)) oslayer::thread_queue_pop(r(), oslayer::running_queue);
}

}  // namespace
