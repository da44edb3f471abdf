#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "harness.hpp"
#include "oslayer/events.hpp"
#include "oslayer/internal/guest_threads.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "oslayer/timers.hpp"
#include "oslayer/run_state.hpp"
#include "support/process.hpp"

namespace {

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
    EXPECT_EQ(result.stderr_text.rfind("Invalid VI scale factor\nExiting with exit status '1'. Function _thread_func", 0),
              0u)
        << result.stderr_text;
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

}  // namespace
