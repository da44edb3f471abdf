#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/guest_thread_fixture.hpp"
#include "oslayer/events.hpp"
#include "guest_threads.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "oslayer/timers.hpp"
#include "oslayer/run_state.hpp"
#include "guest/guest_memory.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;

int host_threads() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

TEST(ThreadLifecycle, LastThreadEndingWithNothingToRunEndsTheProcess) {
    auto result = test_support::run_in_child([] {
        alarm(20);
        auto* w = new harness::GuestWorld();  // the process ends under it
        const std::int32_t t = w->create(1, 10, [](std::uint8_t*, guest_context*) {});
        osStartThread(w->rdram(), t);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(99);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stderr_text.rfind("No threads left to run!\n", 0), 0u) << result.stderr_text;
}

// A service that refuses its arguments on a guest thread: the exception's text
// on standard error, then the fatal exit with status 1 naming the guest
// thread's root, as on the event threads.
TEST(ThreadLifecycle, ExceptionOutOfAServiceOnAGuestThreadTakesTheFatalPath) {
    auto result = test_support::run_in_child([] {
        alarm(20);
        auto* w = new harness::GuestWorld();  // the process ends under it
        w->boot(10, [](std::uint8_t*, guest_context*) { osViSetXScale(-1.0f); });
        for (;;) pause();
    });
    EXPECT_EQ(result.exit_status, 1) << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
    const std::string expected = "Invalid VI scale factor\nExiting with exit status '1'. Function _thread_func";
    EXPECT_EQ(result.stderr_text.rfind(expected, 0), 0u) << result.stderr_text;
    EXPECT_EQ(result.stderr_text.find("Invalid VI scale factor", 1), std::string::npos) << result.stderr_text;
}

// Quit while guest threads still wait: the cleaner and the timer thread are
// joined promptly, every ended guest thread has been joined and freed, and a
// host thread idling without a guest record leaves its idle loop.
TEST(ThreadLifecycle, ShutdownJoinsEveryServiceThreadWithoutHanging) {
    auto result = test_support::run_in_child([] {
        alarm(30);
        // A first thread brings up any helper thread of the runtime's own
        // (sanitizers start one), so the baseline counts only what follows.
        std::thread([] {}).join();
        const int base = host_threads();
        auto* w = new harness::GuestWorld();  // left standing: its threads still wait
        std::uint8_t* r = w->rdram();
        oslayer::init_thread_cleanup();
        oslayer::init_timers(r);
        const std::int32_t q = w->queue(4);
        osSetTimer(r, static_cast<std::int32_t>(0x80700000u), 3600 * oslayer::ticks_per_second, 0, q, 1);

        w->boot(10, [w, q](std::uint8_t*, guest_context*) {
            for (int i = 0; i < 3; ++i) w->start(w->create(20 + i, 20, [](std::uint8_t*, guest_context*) {}));
            w->start(w->create(30, 30, [w, q](std::uint8_t*, guest_context*) { w->recv(q, nullptr, 1); }));
            w->done();
            w->recv(q, nullptr, 1);
        });
        w->wait_done();
        bool idle_left = false;
        std::thread outsider([&] {
            try {
                pause_self(r);
            } catch (const oslayer::thread_terminated&) {
                idle_left = true;
            }
        });
        // Guest threads: reaper, idle loop, main and one waiter; plus the
        // cleaner, the timer thread and the outsider.
        harness::settle([&] { return host_threads() == base + 7; }, "ended guest threads did not exit",
                        std::chrono::seconds(10));

        oslayer::quit();
        outsider.join();
        oslayer::join_thread_cleaner_thread();
        oslayer::join_timer_thread();
        std::printf("idle_left=%d left_to_clean=%zu threads=%d\n", idle_left ? 1 : 0,
                    oslayer::internal::clean_finished_threads(std::chrono::nanoseconds::zero()),
                    host_threads() - base);
    });
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, "idle_left=1 left_to_clean=0 threads=4\n");
    EXPECT_EQ(result.stderr_text.find("Sanitizer"), std::string::npos) << result.stderr_text;
}

// Quit while a guest thread keeps calling a service: a call made after the
// exit flag was set never returns into guest code; the thread ends by the
// termination unwinding, and only then do the guest threads count as stopped.
TEST(GuestThreadsAtQuit, AServiceCalledAfterQuitEndsTheThreadInsteadOfReturning) {
    test_support::expect_child_ok([] {
        alarm(30);
        auto* w = new harness::GuestWorld();  // left standing: the cleaner is not running
        static std::atomic<int> calls{0};
        static std::atomic<bool> returned_after_quit{false};
        const std::int32_t t = w->create(1, 10, [](std::uint8_t* r, guest_context*) {
            for (;;) {
                const bool quitting = oslayer::exited();
                osGetThreadId(r, 0);  // neither blocks nor switches
                if (quitting) returned_after_quit.store(true);
                calls.fetch_add(1);
            }
        });
        osStartThread(w->rdram(), t);
        harness::settle([] { return calls.load() >= 3; }, "guest thread never looped");

        CHILD_CHECK(!oslayer::wait_guest_threads_stopped(0ms));  // not before quit
        oslayer::quit();
        CHILD_CHECK(oslayer::wait_guest_threads_stopped(20s));
        // Its host side ended and was handed to the cleaner.
        CHILD_CHECK(oslayer::internal::clean_finished_threads(20s) == 1);
        CHILD_CHECK(!returned_after_quit.load());
    });
}

// A guest thread busy in a loop that calls no service cannot be stopped: the
// wait reports it within its bound, guest memory stays mapped, and the
// process still ends cleanly with the thread running.
TEST(GuestThreadsAtQuit, AThreadThatCallsNoServiceKeepsTheWaitFalseAndTheProcessEndsCleanly) {
    test_support::expect_child_ok([] {
        alarm(30);
        auto* w = new harness::GuestWorld();  // its memory stays mapped to the end
        static std::atomic<bool> spinning{false};
        const std::int32_t t = w->create(1, 10, [](std::uint8_t* r, guest_context*) {
            spinning.store(true);
            for (std::uint32_t i = 0;; ++i) runtime::write_u32(r, 0x80200000u, i);
        });
        osStartThread(w->rdram(), t);
        harness::settle([] { return spinning.load(); }, "guest thread never ran");
        oslayer::quit();
        CHILD_CHECK(!oslayer::wait_guest_threads_stopped(50ms));
        CHILD_CHECK(oslayer::internal::clean_finished_threads(0ns) == 0);
    });
}

// Guest threads that wait at quit count as stopped; when a wake-up reaches one
// after the quit, it ends without running or delivering anything. Both ways in:
// a first start (it never ran) and an external message to the idle loop.
TEST(GuestThreadsAtQuit, AThreadWokenAfterQuitEndsWithoutTouchingGuestState) {
    test_support::expect_child_ok([] {
        alarm(30);
        auto* w = new harness::GuestWorld();
        std::uint8_t* r = w->rdram();
        static std::atomic<bool> ran{false};
        static std::atomic<bool> idling{false};
        const std::int32_t q = w->queue(4);
        const std::int32_t never_started = w->create(1, 10, [](std::uint8_t*, guest_context*) { ran.store(true); });
        const std::int32_t idle = w->create(2, 0, [](std::uint8_t* rd, guest_context*) {
            harness::leave_guest();
            idling.store(true);
            pause_self(rd);
        });
        osStartThread(r, idle);
        harness::settle([] { return idling.load(); }, "idle thread never ran");

        oslayer::quit();
        CHILD_CHECK(oslayer::wait_guest_threads_stopped(20s));
        osStartThread(r, never_started);
        oslayer::enqueue_external_message(q, 0x55, false, false);
        std::size_t ended = 0;
        harness::settle(
            [&] {
                ended += oslayer::internal::clean_finished_threads(10ms);
                return ended == 2;
            },
            "woken guest threads never ended");
        CHILD_CHECK(!ran.load());
        CHILD_CHECK(runtime::read_u32(r, static_cast<std::uint32_t>(q) + oslayer::mesg_queue::valid_count) == 0);
        CHILD_CHECK(oslayer::wait_guest_threads_stopped(0ms));
    });
}

// A guest thread that ends only after the cleaner made its last pass has no
// one left to join it: it detaches itself and frees its record instead of
// waiting in the cleaner's queue, so the process ends with no host thread
// left unjoined (the thread leak a checker would report).
TEST(GuestThreadsAtQuit, AThreadEndingAfterTheCleanersLastPassDetachesItself) {
    test_support::expect_child_ok([] {
        alarm(30);
        std::thread([] {}).join();  // the sanitizers' helper thread, if any
        auto* w = new harness::GuestWorld();
        static std::atomic<bool> spinning{false};
        static std::atomic<bool> release{false};
        oslayer::init_thread_cleanup();
        const std::int32_t t = w->create(1, 10, [](std::uint8_t* r, guest_context*) {
            spinning.store(true);
            while (!release.load()) std::this_thread::sleep_for(1ms);
            osGetThreadId(r, 0);  // after quit: ends the thread
        });
        osStartThread(w->rdram(), t);
        harness::settle([] { return spinning.load(); }, "guest thread never ran");
        const int running = host_threads();

        oslayer::quit();
        oslayer::join_thread_cleaner_thread();
        release.store(true);
        CHILD_CHECK(oslayer::wait_guest_threads_stopped(20s));
        harness::settle([&] { return host_threads() == running - 2; }, "the late thread never ended");
        CHILD_CHECK(oslayer::internal::clean_finished_threads(0ns) == 0);
    });
}

}  // namespace
