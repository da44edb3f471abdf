// The VI, Gfx and SP Task threads running for real, each case in a child
// process: the exit flag that stops them is final. The VI Thread runs at ten
// times the PAL rate through an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_renderer.hpp"
#include "kesvara/vi_framebuffer_registry.hpp"
#include "oslayer/callbacks.hpp"
#include "oslayer/events.hpp"
#include "events_internal.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/os_task.hpp"
#include "oslayer/preinit.hpp"
#include "oslayer/threads.hpp"
#include "oslayer/timers.hpp"
#include "guest/guest_memory.hpp"
#include "oslayer/run_state.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"

namespace {

using test_support::expect_no_sanitizer_report;

using test_support::expect_child_ok;

using namespace std::chrono_literals;
using fake_renderer::Call;
using fake_renderer::Record;


// Leaves start, now and sleeping to real time and changes just the speed the VI Thread asks for. A
// test then sees many VIs in a short time without faking the waits.
class FastClock final : public oslayer::internal::ViClock {
public:
    explicit FastClock(std::uint32_t speed) : speed_(speed) {}
    std::chrono::steady_clock::time_point start() const override {
        return oslayer::internal::steady_vi_clock().start();
    }
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_until(std::chrono::steady_clock::time_point deadline) const override {
        oslayer::internal::steady_vi_clock().sleep_until(deadline);
    }
    std::uint32_t speed() const override { return speed_; }

private:
    std::uint32_t speed_;
};
// Passed on by address in install, so it has to outlive the threads that use it; at namespace
// scope it does.
const FastClock fast_clock(10);

// Atomic, like the counters below, because the callbacks run on the event threads while the test's
// own thread polls the values.
std::atomic<int> vi_count{0};
void count_vi() { vi_count.fetch_add(1); }
std::atomic<int> gfx_inits{0};
void count_gfx_init() { gfx_inits.fetch_add(1); }

std::atomic<int> rsp_inits{0};
void count_rsp_init() { rsp_inits.fetch_add(1); }
// Stays 0 until a task reaches the callback, which is how a test can tell that none did.
std::atomic<std::uint32_t> rsp_task_type{0};
std::atomic<bool> rsp_task_result{true};
bool run_rsp_task(std::uint8_t*, const OSTask* task) {
    rsp_task_type.store(task->type);
    return rsp_task_result.load();
}

// Prepares a child before init_events: renderer settings, a clean video state, the callbacks, then
// the clock. The default events count VIs and Gfx starts and report each framebuffer to the
// registry.
void install(const fake_renderer::Setup& setup, oslayer::events::callbacks_t events = {&count_vi, &count_gfx_init, &kesvara_record_vi_framebuffer},
             oslayer::rsp::callbacks_t rsp = {&count_rsp_init, &run_rsp_task}) {
    fake_renderer::configure(setup);
    // Video state left by tests that ran in the parent before the fork.
    osViSetEvent(nullptr, 0, 0, 1);
    osViBlack(0);
    osViRepeatLine(0);
    oslayer::set_callbacks(rsp, fake_renderer::callbacks(), {}, {}, {}, events, {}, {});
    oslayer::internal::set_vi_clock(&fast_clock);
}

// The threads end after quit, so the join has to come last. As the exit flag is not taken back, a
// process can run the event threads just once.
void stop_events() {
    oslayer::quit();
    oslayer::post_graphics_shutdown_ready();
    oslayer::join_event_threads();
}

// Polls about every millisecond. The condition is tested before the deadline is looked at, so it
// gets at least one try. It may have side effects; some callers drain queues inside it.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A guest message queue with room for 64 messages.
std::int32_t make_queue(std::uint8_t* rdram, std::uint32_t at) {
    // The slots start 0x20 bytes after the queue. 64 slots of 4 bytes end at offset 0x120, well
    // short of the next queue, as the tests place them 0x1000 apart.
    osCreateMesgQueue(rdram, static_cast<std::int32_t>(at), static_cast<std::int32_t>(at + 0x20), 64);
    return static_cast<std::int32_t>(at);
}

// Delivers pending external messages, then takes every message out of the
// guest queue (this thread is the only one touching it).
std::vector<std::uint32_t> drain(std::uint8_t* rdram, std::int32_t mq) {
    // Messages from host threads wait outside guest memory until this call, so it has to come
    // before the count is read.
    dequeue_external_messages(rdram);
    const auto q = static_cast<std::uint32_t>(mq);
    std::vector<std::uint32_t> out;
    std::int32_t count = runtime::read_u32(rdram, q + oslayer::mesg_queue::valid_count);
    std::int32_t first = runtime::read_u32(rdram, q + oslayer::mesg_queue::first);
    const std::int32_t capacity = runtime::read_u32(rdram, q + oslayer::mesg_queue::capacity);
    const std::uint32_t slots = runtime::read_u32(rdram, q + oslayer::mesg_queue::messages);
    while (count > 0) {
        // The queue is a ring. With first 62, four messages and a capacity of 64, the slots read
        // are 62, 63, 0 and 1, and first ends at 2.
        out.push_back(runtime::read_u32(rdram, slots + 4u * static_cast<std::uint32_t>(first)));
        first = (first + 1) % capacity;
        --count;
    }
    // Emptying the queue takes both writes: the count goes to 0 and first moves past what was
    // taken, so the next drain returns just newer messages.
    runtime::write_u32(rdram, q + oslayer::mesg_queue::valid_count, 0);
    runtime::write_u32(rdram, q + oslayer::mesg_queue::first, static_cast<std::uint32_t>(first));
    return out;
}

// The child took the fatal path: status 1, the message first on standard
// error, then the exit line naming the thread function that failed.
void expect_fatal_exit(const test_support::ChildResult& r, const std::string& message, const std::string& function) {
    EXPECT_EQ(r.exit_status, 1);
    expect_no_sanitizer_report(r);
    // Position 0 means that nothing was printed before the message. The exit line below may stand
    // anywhere in the text.
    EXPECT_EQ(r.stderr_text.find(message + "\n"), 0u) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("Exiting with exit status '1'. Function " + function), std::string::npos)
        << r.stderr_text;
}

std::size_t count_of(const std::vector<Record>& log, Call call) {
    std::size_t n = 0;
    // The comparison yields 0 or 1, which is added to the count.
    for (const auto& r : log) n += r.call == call;
    return n;
}

TEST(EventThreads, PlaceholderFramesAlternateAndScreenUpdatesFollowEachViBeforeTheGameStarts) {
    expect_child_ok([] {
        test_support::GuestMemory memory;
        std::uint8_t* rdram = memory.rdram();
        install({});
        const std::int32_t vi_queue = make_queue(rdram, 0x80100000);
        const std::int32_t ai_queue = make_queue(rdram, 0x80101000);
        // The events are registered, yet no message may come, since start_game is not called in
        // this test.
        osViSetEvent(rdram, vi_queue, 0x7, 1);
        osSetEventMesg(rdram, 6, ai_queue, 0xA);

        oslayer::init_events(rdram, nullptr);
        // Checked without waiting: by the time init_events returns, the Gfx and RSP inits have
        // both run.
        CHILD_CHECK(gfx_inits.load() == 1);
        CHILD_CHECK(rsp_inits.load() == 1);
        CHILD_CHECK(fake_renderer::wait_for([](const auto& log) { return count_of(log, Call::UpdateScreen) >= 6; }));
        CHILD_CHECK(eventually([] { return vi_count.load() >= 6; }));
        // No guest message before the game starts. (A quit counts as a start,
        // so the last VI before the threads end may post.)
        CHILD_CHECK(drain(rdram, vi_queue).empty());
        CHILD_CHECK(drain(rdram, ai_queue).empty());
        stop_events();

        // Per VI: the placeholder frame, then the screen update. The graphics
        // thread may stop between the two of the last VI.
        std::vector<std::uint32_t> placeholders;
        std::vector<Record> updates;
        // Taken after the threads were joined, so the log can no longer grow while it is examined.
        const auto log = fake_renderer::records();
        CHILD_CHECK(log.front().call == Call::Valid);
        const std::size_t dummies = count_of(log, Call::DummyWorkload);
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].call == Call::DummyWorkload) {
                placeholders.push_back(log[i].value);
                // The last placeholder is left out, as the thread may stop before its screen
                // update. With 8 placeholders in the log, the first 7 must each be followed by an
                // update.
                if (placeholders.size() < dummies)
                    CHILD_CHECK(i + 1 < log.size() && log[i + 1].call == Call::UpdateScreen);
            }
            if (log[i].call == Call::UpdateScreen) updates.push_back(log[i]);
        }
        CHILD_CHECK(placeholders.size() >= 6);
        // Even positions show the first buffer and odd ones the second. They lie 0x25800 bytes
        // apart, which equals 240 lines of 320 two-byte pixels.
        for (std::size_t i = 0; i < placeholders.size(); ++i)
            CHILD_CHECK(placeholders[i] == (i % 2 == 0 ? 0x80700000u : 0x80725800u));

        // The first update carries nothing yet; each later one the registers
        // derived at the VI before, for the placeholder shown then.
        const oslayer::ViRegisterBlock zero{};
        // Compares the whole register block bytewise with a zeroed one.
        CHILD_CHECK(std::memcmp(&updates[0].regs, &zero, sizeof zero) == 0);
        // Stops at 6 because the wait above guaranteed just that many updates.
        for (std::size_t i = 1; i < 6; ++i) {
            const auto& regs = updates[i].regs;
            CHILD_CHECK(regs.status == 0x311E);
            CHILD_CHECK(regs.width == 320);
            // Update i carries the registers of placeholder i - 1, so odd updates show the first
            // buffer. The origin is the address without its 0x80000000 base plus 0x280, one line
            // of 320 two-byte pixels: 0x80700000 gives 0x700280.
            CHILD_CHECK(regs.origin == (i % 2 == 1 ? 0x700280u : 0x725A80u));
            CHILD_CHECK(regs.v_sync == 0x20D);
            CHILD_CHECK(regs.x_scale == 0x200);
        }
        CHILD_CHECK(log.back().call == Call::Destroyed);
        // The context is shut down first and destroyed right after, with nothing logged in
        // between.
        CHILD_CHECK(log[log.size() - 2].call == Call::Shutdown);

        // The VI Thread reported both placeholders to the port's registry.
        CHILD_CHECK(kesvara_resolve_vi_framebuffer(0x700280, 320, 2) == 0x700000);
        CHILD_CHECK(kesvara_resolve_vi_framebuffer(0x725A80, 320, 2) == 0x725800);
        // Values the Gfx Thread keeps from the context.
        CHILD_CHECK(oslayer::get_display_refresh_rate() == 60);
        CHILD_CHECK(oslayer::get_resolution_scale() == 2.0f);
        oslayer::renderer::GraphicsConfig display_rate;
        // In this mode the target is the display's 60 Hz, whatever rate the caller passes; here it
        // passes 25.
        display_rate.refresh_rate_mode = 1;
        oslayer::renderer::set_graphics_config(display_rate);
        CHILD_CHECK(oslayer::get_target_framerate(25) == 60);
    });
}

// Runs one started game in its own child and checks how many VI and AI messages arrive for a given
// retrace count. period is the number of VIs expected between two VI messages.
void run_retrace_case(std::uint32_t retrace_count, int period) {
    expect_child_ok([=] {
        test_support::GuestMemory memory;
        std::uint8_t* rdram = memory.rdram();
        install({});
        const std::int32_t vi_queue = make_queue(rdram, 0x80100000);
        const std::int32_t ai_queue = make_queue(rdram, 0x80101000);
        // The guest's own 640-wide 32-bit mode.
        constexpr std::uint32_t mode = 0x80102000;
        // Fifteen of the twenty words are given and the other five are zero. Among those checked
        // later are status 0x311F, width 640, the origin offset 0xA00, which is one line of 640
        // four-byte pixels, and the vertical scale 0x800.
        const std::uint32_t words[20] = {0, 0x311F, 640, 1, 0x271, 2, 3, 4, 0x400, 0, 0xA00, 0x800, 5, 6, 7};
        for (int i = 0; i < 20; ++i) runtime::write_u32(rdram, mode + 4 * i, words[i]);

        // Comes before init_events, so the first VI already belongs to a running game and may post
        // messages.
        oslayer::start_game("synthetic", "");
        osViSetMode(rdram, static_cast<std::int32_t>(mode));
        osViSwapBuffer(rdram, static_cast<std::int32_t>(0x80400000));
        osViSetEvent(rdram, vi_queue, 0x77, retrace_count);
        osSetEventMesg(rdram, 6, ai_queue, 0xA1);

        oslayer::init_events(rdram, nullptr);
        // Nine VIs cover three whole periods in the slowest case, a retrace count of 3.
        CHILD_CHECK(eventually([] { return vi_count.load() >= 9; }));
        stop_events();

        // Read after the join, so the number is final and the messages can be compared with it
        // exactly.
        const int vis = vi_count.load();
        // The expected number is vis / period rounded up, because the first VI posts. With 10 VIs
        // and a period of 3 that is 12 / 3 = 4, for VIs 1, 4, 7 and 10.
        const auto vi_messages = drain(rdram, vi_queue);
        const auto ai_messages = drain(rdram, ai_queue);
        // The first VI after the start posts; then every period-th one.
        CHILD_CHECK(vi_messages.size() == static_cast<std::size_t>((vis + period - 1) / period));
        for (auto m : vi_messages) CHILD_CHECK(m == 0x77);
        CHILD_CHECK(ai_messages.size() == static_cast<std::size_t>(vis));
        for (auto m : ai_messages) CHILD_CHECK(m == 0xA1);

        // Once a game runs with its own framebuffer, no placeholder frames are drawn.
        CHILD_CHECK(fake_renderer::records_of(Call::DummyWorkload).empty());
        const auto updates = fake_renderer::records_of(Call::UpdateScreen);
        CHILD_CHECK(updates.size() >= 2);
        // The second update is the first one with derived registers. Its origin is the swapped
        // buffer 0x80400000 without the base, plus the mode's 0xA00.
        CHILD_CHECK(updates[1].regs.origin == 0x400A00);
        CHILD_CHECK(updates[1].regs.width == 640);
        CHILD_CHECK(updates[1].regs.status == 0x311F);
        CHILD_CHECK(updates[1].regs.y_scale == 0x800);
        // The 32-bit mode passes 3 where the 16-bit one passed 2, the low two bits of the status
        // in each case. With four bytes per pixel the line taken off is 0xA00.
        CHILD_CHECK(kesvara_resolve_vi_framebuffer(0x400A00, 640, 3) == 0x400000);
        CHILD_CHECK(osViGetCurrentFramebuffer() == 0x80400000);
        // The VI ordinal moved on with the clock.
        CHILD_CHECK(oslayer::total_vis() >= static_cast<std::uint64_t>(vis));
    });
}

TEST(EventThreads, ViMessagesFollowTheRetraceCountAndAiMessagesEveryVi) {
    struct Case {
        std::uint32_t retrace_count;
        int period;
    };
    // A count of 0 posts on every VI rather than never again.
    for (const Case c : {Case{2, 2}, Case{1, 1}, Case{3, 3}, Case{0, 1}}) {
        // The check runs in a child and reports through the shared helper, so the trace is what
        // names the failing count.
        SCOPED_TRACE(c.retrace_count);
        run_retrace_case(c.retrace_count, c.period);
    }
}

TEST(EventThreads, GraphicsTaskPostsSpDoneBeforeTheRendererAndDpDoneAfterIt) {
    expect_child_ok([] {
        test_support::GuestMemory memory;
        std::uint8_t* rdram = memory.rdram();
        fake_renderer::Setup setup;
        // Makes the fake renderer stop inside send_dl until it is released, so the queues can be
        // looked at while the display list is still being worked on.
        setup.gate_send_dl = true;
        install(setup);
        const std::int32_t sp_queue = make_queue(rdram, 0x80100000);
        const std::int32_t dp_queue = make_queue(rdram, 0x80101000);
        const std::int32_t ex_queue = make_queue(rdram, 0x80102000);
        osSetEventMesg(rdram, 4, sp_queue, 0x5);
        osSetEventMesg(rdram, 9, dp_queue, 0xD);
        // Registered on the queue that is checked for DP messages, so a stray post of this event
        // would show up there as 0xBAD.
        osSetEventMesg(rdram, 7, dp_queue, 0xBAD);  // not an event of this layer
        constexpr std::uint32_t dl = 0x80300000;
        // The last argument picks the moment: 0 is posted before the renderer runs and 2 after it
        // finishes, as the checks below show. The third event names another display list, so its
        // message 0x200 must not arrive.
        osExQueueDisplaylistEvent(ex_queue, 0x100, static_cast<std::int32_t>(dl), 0);
        osExQueueDisplaylistEvent(ex_queue, 0x102, static_cast<std::int32_t>(dl), 2);
        osExQueueDisplaylistEvent(ex_queue, 0x200, static_cast<std::int32_t>(0x80310000), 0);

        oslayer::start_game("synthetic", "");
        oslayer::init_events(rdram, nullptr);

        constexpr std::uint32_t task = 0x80200000;
        // Word 0 is the task type, 1 for graphics. Offsets 0x30 and 0x34 hold the display list's
        // address and size.
        runtime::write_u32(rdram, task + 0x00, 1);
        runtime::write_u32(rdram, task + 0x30, dl);
        runtime::write_u32(rdram, task + 0x34, 0x40);
        oslayer::submit_rsp_task(rdram, static_cast<std::int32_t>(task));
        // The graphics thread works on its own copy of the record.
        runtime::write_u32(rdram, task + 0x30, 0xDEAD0000);

        // From here until the release the renderer is held, so the three checks that follow
        // describe the state during rendering: SP done and the start event are there, DP done is
        // not.
        CHILD_CHECK(fake_renderer::wait_send_dl_entered());
        CHILD_CHECK(drain(rdram, sp_queue) == std::vector<std::uint32_t>{0x5});
        CHILD_CHECK(drain(rdram, ex_queue) == std::vector<std::uint32_t>{0x100});
        CHILD_CHECK(drain(rdram, dp_queue).empty());
        fake_renderer::release_send_dl();

        std::vector<std::uint32_t> dp, ex;
        // Each drain empties its queue, so the results have to be collected. The two messages may
        // turn up in different rounds.
        CHILD_CHECK(eventually([&] {
            for (auto m : drain(rdram, dp_queue)) dp.push_back(m);
            for (auto m : drain(rdram, ex_queue)) ex.push_back(m);
            return !dp.empty() && !ex.empty();
        }));
        stop_events();
        CHILD_CHECK(dp == std::vector<std::uint32_t>{0xD});
        CHILD_CHECK(ex == std::vector<std::uint32_t>{0x102});
        // SP done was already taken during rendering; an empty queue now means that it was posted
        // once.
        CHILD_CHECK(drain(rdram, sp_queue).empty());

        const auto dls = fake_renderer::records_of(Call::SendDl);
        // The list sent is the one in the record when it was submitted, not the 0xDEAD0000 written
        // afterwards.
        CHILD_CHECK(dls.size() == 1 && dls[0].value == dl);
        CHILD_CHECK(rsp_task_type.load() == 0);  // graphics tasks never reach the SP Task Thread
    });
}

TEST(EventThreads, OtherTasksRunOnTheSpTaskThreadAndPostSpDone) {
    expect_child_ok([] {
        test_support::GuestMemory memory;
        std::uint8_t* rdram = memory.rdram();
        install({});
        const std::int32_t sp_queue = make_queue(rdram, 0x80100000);
        const std::int32_t si_queue = make_queue(rdram, 0x80101000);
        osSetEventMesg(rdram, 4, sp_queue, 0x5);
        osSetEventMesg(rdram, 5, si_queue, 0x51);
        oslayer::init_events(rdram, nullptr);
        // Neither this message nor the task below waits for start_game, unlike the VI and AI
        // messages, which do.
        oslayer::send_si_message();

        constexpr std::uint32_t task = 0x80200000;
        // Any type but 1 would not be graphics; 2 is used here, and the callback has to receive
        // the same number.
        runtime::write_u32(rdram, task, 2);
        oslayer::submit_rsp_task(rdram, static_cast<std::int32_t>(task));
        std::vector<std::uint32_t> sp;
        CHILD_CHECK(eventually([&] {
            for (auto m : drain(rdram, sp_queue)) sp.push_back(m);
            return !sp.empty();
        }));
        stop_events();
        CHILD_CHECK(sp == std::vector<std::uint32_t>{0x5});
        CHILD_CHECK(drain(rdram, si_queue) == std::vector<std::uint32_t>{0x51});
        CHILD_CHECK(rsp_task_type.load() == 2);
        // The renderer was not involved: this task left no display list in its log.
        CHILD_CHECK(fake_renderer::records_of(Call::SendDl).empty());
    });
}

TEST(EventThreads, FailedNonGraphicsTaskEndsTheProcess) {
    const auto r = test_support::run_in_child([] {
        test_support::GuestMemory memory;
        install({});
        // Set in the child, so the parent's copy stays true for the other tests.
        rsp_task_result.store(false);
        oslayer::init_events(memory.rdram(), nullptr);
        runtime::write_u32(memory.rdram(), 0x80200000, 2);
        oslayer::submit_rsp_task(memory.rdram(), static_cast<std::int32_t>(0x80200000));
        // The failure happens on another thread, so this one waits for the process to be ended. If
        // that does not happen, status 3 tells this outcome from the expected 1.
        std::this_thread::sleep_for(10s);
        std::_Exit(3);
    });
    expect_fatal_exit(r, "Failed to execute task type: 2", "task_thread_func");
}

TEST(EventThreads, ConfigurationChangesReachTheContext) {
    expect_child_ok([] {
        test_support::GuestMemory memory;
        install({});
        // As the launcher does: once, before the threads exist.
        oslayer::renderer::GraphicsConfig config;
        config.setting_4 = 2;
        config.high_precision_framebuffer = 2;
        config.manual_refresh_rate = 60;
        config.setting_10 = 1;
        oslayer::renderer::set_graphics_config(config);
        oslayer::init_events(memory.rdram(), nullptr);
        // Each change is waited for before the next is stored, so the log gets one record per call
        // and the indexes used below match the calls.
        CHILD_CHECK(fake_renderer::wait_for([](const auto& log) { return count_of(log, Call::UpdateConfig) == 1; }));

        config.antialiasing = 2;
        oslayer::renderer::set_graphics_config(config);
        CHILD_CHECK(fake_renderer::wait_for([](const auto& log) { return count_of(log, Call::UpdateConfig) == 2; }));
        oslayer::renderer::set_graphics_config(config);
        CHILD_CHECK(fake_renderer::wait_for([](const auto& log) { return count_of(log, Call::UpdateConfig) == 3; }));
        config.antialiasing = 3;
        oslayer::renderer::set_graphics_config(config);
        CHILD_CHECK(fake_renderer::wait_for([](const auto& log) { return count_of(log, Call::UpdateConfig) == 4; }));
        stop_events();

        const auto updates = fake_renderer::records_of(Call::UpdateConfig);
        // The first finds the stored record equal to the one applied at start.
        CHILD_CHECK(!updates[0].applied && updates[0].value == 0 && updates[0].old_antialiasing == 0);
        // value is the new antialiasing setting and old_antialiasing the one in force before. The
        // calls run 0 to 2, then 2 again without effect, then 2 to 3.
        CHILD_CHECK(updates[1].applied && updates[1].value == 2 && updates[1].old_antialiasing == 0);
        // Applied: the same record again changes nothing.
        CHILD_CHECK(!updates[2].applied && updates[2].old_antialiasing == 2);
        CHILD_CHECK(updates[3].applied && updates[3].value == 3 && updates[3].old_antialiasing == 2);
    });
}

TEST(EventThreads, GfxThreadComesUpWithoutAnRspInit) {
    expect_child_ok([] {
        test_support::GuestMemory memory;
        // No event callbacks at all and a null RSP init: the threads have to skip what is missing.
        install({}, {}, {nullptr, &run_rsp_task});
        oslayer::init_events(memory.rdram(), nullptr);
        // A screen update shows that the Gfx Thread got past its setup and into its work.
        CHILD_CHECK(fake_renderer::wait_for([](const auto& log) { return count_of(log, Call::UpdateScreen) >= 1; }));
        stop_events();
        CHILD_CHECK(rsp_inits.load() == 0);
    });
}

std::string shown_message;
// Appends with a separator instead of replacing, so a message shown twice would make the
// comparison fail.
void show(const char* text) { shown_message += std::string(text) + "|"; }

// Each setup result is tried in its own child. A known failure shows its text and makes
// init_events throw; a value outside the named ones throws without any message.
TEST(EventThreads, RendererSetupFailureShowsItsMessageAndStopsTheStart) {
    // Appended to all the messages except the one about dynamic libraries.
    const std::string drivers = "\nPlease make sure your GPU drivers and your OS are up to date.";
    struct Case {
        oslayer::renderer::SetupResult result;
        std::string message;
    };
    const Case cases[] = {
        {oslayer::renderer::SetupResult::DynamicLibrariesNotFound,
         "An error has been encountered on startup: Failed to load dynamic libraries. Make sure the DLLs are next "
         "to the runtime executable."},
        {oslayer::renderer::SetupResult::InvalidGraphicsAPI,
         "An error has been encountered on startup: Vulkan is not supported on this platform. Please select a "
         "different graphics API." +
             drivers},
        {oslayer::renderer::SetupResult::GraphicsAPIFailure,
         "An error has been encountered on startup: Unable to initialize Vulkan." + drivers},
        {oslayer::renderer::SetupResult::GraphicsDeviceNotFound,
         "An error has been encountered on startup: Unable to find compatible graphics device." + drivers},
        {static_cast<oslayer::renderer::SetupResult>(9), ""},
    };
    for (const auto& c : cases) {
        const auto r = test_support::run_in_child([&] {
            test_support::GuestMemory memory;
            fake_renderer::Setup setup;
            setup.valid = false;
            setup.result = c.result;
            install(setup);
            oslayer::error_handling::set_callbacks({&show});
            std::string error;
            try {
                oslayer::init_events(memory.rdram(), nullptr);
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
            CHILD_CHECK(error == "Failed to initialize the renderer");
            CHILD_CHECK(shown_message == (c.message.empty() ? "" : c.message + "|"));
            // The context was asked once and destroyed (just after the start
            // was told); no VI ever ran. Joined first, the threads can add nothing.
            oslayer::quit();
            oslayer::join_event_threads();
            const auto log = fake_renderer::records();
            CHILD_CHECK(log.size() == 2 && log[0].call == Call::Valid && log[1].call == Call::Destroyed);
            CHILD_CHECK(vi_count.load() == 0);
            // Neither init may run when the renderer was refused.
            CHILD_CHECK(gfx_inits.load() == 0 && rsp_inits.load() == 0);
        });
        EXPECT_EQ(r.exit_status, 0) << r.stdout_text << r.stderr_text;
        expect_no_sanitizer_report(r);
        // The same text goes to standard error as a line of its own, and to nothing when there is
        // no message.
        EXPECT_EQ(r.stderr_text, c.message.empty() ? "" : c.message + "\n");
    }
}

// Throws on the Gfx Thread itself, which is a different case from a context that reports a failed
// setup: this one ends the process.
std::unique_ptr<oslayer::renderer::RendererContext> throwing_factory(std::uint8_t*, SDL_Window*, bool) {
    throw std::runtime_error("renderer exploded");
}
std::unique_ptr<oslayer::renderer::RendererContext> null_factory(std::uint8_t*, SDL_Window*, bool) {
    return nullptr;
}

TEST(EventThreads, ExceptionsAtAThreadRootTakeTheFatalPath) {
    // The renderer factory throws on the Gfx Thread.
    auto r = test_support::run_in_child([] {
        test_support::GuestMemory memory;
        oslayer::set_callbacks({nullptr, &run_rsp_task}, {&throwing_factory, nullptr}, {}, {}, {}, {}, {}, {});
        oslayer::init_events(memory.rdram(), nullptr);
        // Reached just if init_events returns, which must not happen; status 3 would show it. No
        // sleep is needed, since the call waits for the renderer's setup.
        std::_Exit(3);
    });
    expect_fatal_exit(r, "renderer exploded", "gfx_thread_func");

    // A refused speed on the VI Thread.
    r = test_support::run_in_child([] {
        test_support::GuestMemory memory;
        install({});
        // Static, so that the clock still exists whenever the VI Thread uses it. The speed of 0 is
        // what the thread refuses.
        static const FastClock stopped(0);
        oslayer::internal::set_vi_clock(&stopped);
        oslayer::init_events(memory.rdram(), nullptr);
        // init_events may return before the VI Thread fails, so time is left for the process to be
        // ended.
        std::this_thread::sleep_for(10s);
        std::_Exit(3);
    });
    expect_fatal_exit(r, "VI cadence and speed must be positive", "vi_thread_func");

    // A factory that hands back nothing fails the start instead of crashing.
    r = test_support::run_in_child([] {
        test_support::GuestMemory memory;
        oslayer::set_callbacks({nullptr, &run_rsp_task}, {&null_factory, nullptr}, {}, {}, {}, {}, {}, {});
        try {
            oslayer::init_events(memory.rdram(), nullptr);
        } catch (const std::runtime_error& e) {
            CHILD_CHECK(std::string(e.what()) == "Failed to initialize the renderer");
            // The event threads are already running although the start failed, and have to be
            // stopped and joined before the child returns.
            oslayer::quit();
            oslayer::join_event_threads();
            return;
        }
        // Stands for the case where init_events did not throw, as the handler above returns.
        CHILD_CHECK(false);
    });
    EXPECT_EQ(r.exit_status, 0) << r.stdout_text << r.stderr_text;
    expect_no_sanitizer_report(r);
}

// Filled in the order of the calls. The two callbacks may run on different threads, so the mutex
// guards both the writes and the checks.
std::vector<std::string> preinit_steps;
std::mutex preinit_mutex;
void note_gfx_init() {
    std::lock_guard lock(preinit_mutex);
    preinit_steps.push_back("gfx");
}
void note_rate(std::uint32_t hz) {
    std::lock_guard lock(preinit_mutex);
    preinit_steps.push_back("audio " + std::to_string(hz));
}

TEST(Preinit, StartsEventThreadsThenTimersAudioAndCleanerOnTheEntryThread) {
    expect_child_ok([] {
        test_support::GuestMemory memory;
        install({});
        // Replaces the callbacks from install with ones that log the start-up order; the clock and
        // the clean video state remain.
        oslayer::set_callbacks({nullptr, &run_rsp_task}, fake_renderer::callbacks(), {nullptr, nullptr, &note_rate},
                               {}, {}, {nullptr, &note_gfx_init}, {}, {});
        CHILD_CHECK(!oslayer::is_entrypoint_thread());
        oslayer::preinit(memory.rdram(), nullptr);
        // The thread that calls preinit becomes the entry thread, which it was not a moment
        // before.
        CHILD_CHECK(oslayer::is_entrypoint_thread());
        {
            std::lock_guard lock(preinit_mutex);
            // The Gfx init comes before the audio rate, so the event threads are up first. The
            // extra parentheses keep the comma in the braces from splitting the macro's argument.
            CHILD_CHECK((preinit_steps == std::vector<std::string>{"gfx", "audio 48000"}));
        }
        oslayer::quit();
        oslayer::post_graphics_shutdown_ready();
        oslayer::join_event_threads();
        // A successful preinit also started the cleaner and timer threads, so they are joined too
        // once quit has been called.
        oslayer::join_thread_cleaner_thread();
        oslayer::join_timer_thread();
    });
}

TEST(Preinit, RendererFailureLeavesTheLaterStepsUndone) {
    expect_child_ok([] {
        test_support::GuestMemory memory;
        fake_renderer::Setup setup;
        setup.valid = false;
        setup.result = oslayer::renderer::SetupResult::GraphicsDeviceNotFound;
        install(setup);
        oslayer::set_callbacks({nullptr, &run_rsp_task}, fake_renderer::callbacks(), {nullptr, nullptr, &note_rate},
                               {}, {}, {}, {}, {});
        bool threw = false;
        try {
            oslayer::preinit(memory.rdram(), nullptr);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        CHILD_CHECK(threw);
        // The calling thread is marked as the entry thread even when the start fails, so the mark
        // is set before the renderer is set up.
        CHILD_CHECK(oslayer::is_entrypoint_thread());
        std::lock_guard lock(preinit_mutex);
        // No audio rate was reported, so the exception left preinit before the audio step.
        CHILD_CHECK(preinit_steps.empty());
        oslayer::quit();
        // Just the event threads are joined here, as the later steps of preinit were not reached.
        oslayer::join_event_threads();
    });
}

}  // namespace
