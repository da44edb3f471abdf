// The renderer's window wrapper on the shared virtual display.

#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "prism/prism_application_window.hpp"
#include "support/virtual_display.hpp"

namespace {

// Codes carried in event.user.code. The listener compares with Consumed alone, and drainUserEvents
// counts anything else as kept.
constexpr Sint32 Consumed = 1;
constexpr Sint32 Kept = 2;

// Wants the filter when asked to and swallows user events with code 1.
class TestListener : public Prism::ApplicationWindow::Listener {
public:
    explicit TestListener(bool wantsFilter) : wantsFilter_(wantsFilter) {}
    bool usesWindowMessageFilter() override { return wantsFilter_; }
    bool sdlEventFilter(SDL_Event* event) override {
        // Creating and moving windows raises SDL events of other types. They are passed on
        // uncounted, so seen reflects just what pushUser sent.
        if (event->type != userType()) {
            return false;
        }
        // Counted before the verdict, so swallowed and kept events both show: 50 of each make 100.
        seen.fetch_add(1);
        return event->user.code == Consumed;
    }
    static Uint32 userType() { return SDL_USEREVENT; }
    // Atomic because SDL runs an event filter on the thread that pushes the event, and one test
    // pushes from a second thread.
    std::atomic<int> seen{0};

private:
    bool wantsFilter_;
};

class ApplicationWindowTest : public ::testing::Test {
protected:
    // The display has to exist before SDL starts video, because SDL connects to it during
    // initialisation. Its 1920 by 1080 size is what the centring test calculates with.
    static void SetUpTestSuite() {
        test_support::VirtualDisplay::shared(1920, 1080);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    // The filter goes first: its userdata can point to locals of the test body, which no longer
    // exist here, and destroying windows raises further events. The flush comes last so that those
    // events do not reach the next test's queue.
    void TearDown() override {
        SDL_SetEventFilter(nullptr, nullptr);
        for (SDL_Window* w : windows) {
            SDL_DestroyWindow(w);
        }
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // Records the window for TearDown, since a wrapper that adopts it does not destroy it. The
    // size differs from the 1280 by 720 that setup gives its own windows, so an unwanted resize
    // would show. A failed creation fails the test but still returns null.
    SDL_Window* makeWindow(int x, int y) {
        SDL_Window* w = SDL_CreateWindow("adopted", x, y, 320, 240, SDL_WINDOW_VULKAN);
        EXPECT_NE(w, nullptr) << SDL_GetError();
        windows.push_back(w);
        return w;
    }
    std::vector<SDL_Window*> windows;
};

TEST_F(ApplicationWindowTest, CreatesACentredWindowAndLeavesItOpen) {
    TestListener listener(false);
    // Declared outside the inner scope so that the handle can still be examined after the wrapper
    // has been destroyed.
    SDL_Window* created = nullptr;
    {
        Prism::ApplicationWindow window;
        window.setup("Prism", &listener);
        ASSERT_NE(window.windowHandle, nullptr);
        EXPECT_EQ(window.sdlWindow, window.windowHandle);
        EXPECT_EQ(window.listener, &listener);
        created = window.windowHandle;
        int w = 0, h = 0, x = 0, y = 0;
        SDL_GetWindowSize(created, &w, &h);
        SDL_GetWindowPosition(created, &x, &y);
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 720);
        // On the 1920 by 1080 display this gives x = 320 and, below, y = 180.
        EXPECT_EQ(x, (1920 - 1280) / 2);
        EXPECT_EQ(y, (1080 - 720) / 2);
        EXPECT_STREQ(SDL_GetWindowTitle(created), "Prism");
        const Uint32 flags = SDL_GetWindowFlags(created);
        EXPECT_NE(flags & SDL_WINDOW_VULKAN, 0u);
        EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
    }
    // The wrapper owns nothing: the window outlives it.
    EXPECT_EQ(SDL_GetWindowFromID(SDL_GetWindowID(created)), created);
    // From here the fixture owns the window, and TearDown destroys it.
    windows.push_back(created);
}

// Size and centring apply to windows that setup creates from a title. A window passed in must keep
// its 320 by 240 size and its place at (100, 50).
TEST_F(ApplicationWindowTest, AdoptsAWindowUnchanged) {
    SDL_Window* adopted = makeWindow(100, 50);
    TestListener listener(true);
    Prism::ApplicationWindow window;
    window.setup(adopted, &listener, 1234);
    EXPECT_EQ(window.windowHandle, adopted);
    EXPECT_EQ(window.sdlWindow, adopted);
    int w = 0, h = 0, x = 0, y = 0;
    SDL_GetWindowSize(adopted, &w, &h);
    SDL_GetWindowPosition(adopted, &x, &y);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
}

// The window starts at (0, 0), so the first call would miss it if the wrapper compared against
// zeroed coordinates alone. Afterwards a move is reported once: the call that sees (40, 30) also
// stores it, and the next call finds no difference.
TEST_F(ApplicationWindowTest, NoticesMovesAfterTheFirstCall) {
    SDL_Window* adopted = makeWindow(0, 0);
    Prism::ApplicationWindow window;
    window.setup(adopted, nullptr, 0);
    EXPECT_TRUE(window.detectWindowMoved());  // even at (0, 0)
    EXPECT_FALSE(window.detectWindowMoved());
    SDL_SetWindowPosition(adopted, 40, 30);
    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_EQ(window.lastWindowX, 40);
    EXPECT_EQ(window.lastWindowY, 30);
    EXPECT_FALSE(window.detectWindowMoved());
}

TEST_F(ApplicationWindowTest, RefreshRateKeepsTheLastSuccessfulValue) {
    Prism::ApplicationWindow window;
    EXPECT_EQ(window.getRefreshRate(), 0u);

    // Planted directly, so that a failed detection has a value it could wrongly overwrite.
    window.detectedRefreshRate = 75;
    ::testing::internal::CaptureStderr();
    window.detectRefreshRate();  // no window: the display index fails
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with start position 0 can match just at the beginning, so this tests the prefix. The
    // text after it comes from SDL and is left open.
    EXPECT_EQ(err.rfind("SDL_GetWindowDisplayIndex failed. Error: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(window.getRefreshRate(), 75u);

    // Xvfb reports no refresh rate: SDL's unknown rate is stored as 0.
    window.setup(makeWindow(0, 0), nullptr, 0);
    // A successful query replaces the 75 even though the new value is 0, while the failed one
    // above left it alone.
    window.detectRefreshRate();
    EXPECT_EQ(window.getRefreshRate(), 0u);
}

// Detection stays on the main thread, where SDL expects its video calls, and the second thread
// just reads the stored rate.
TEST_F(ApplicationWindowTest, RefreshRateIsReadWhileAnotherThreadDetectsIt) {
    Prism::ApplicationWindow window;
    window.setup(makeWindow(0, 0), nullptr, 0);
    window.detectedRefreshRate = 60;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            // 60 is the planted value and 0 is what Xvfb yields, so a third value would mean that
            // a half-finished update became visible.
            const std::uint32_t rate = window.getRefreshRate();
            EXPECT_TRUE(rate == 60u || rate == 0u);
        }
    });
    for (int i = 0; i < 20; ++i) {
        window.detectRefreshRate();
    }
    // Must precede the join, or the reader would loop forever.
    done = true;
    reader.join();
    EXPECT_EQ(window.getRefreshRate(), 0u);
}

// SDL_WINDOW_FULLSCREEN_DESKTOP includes the SDL_WINDOW_FULLSCREEN bit, so a masked result of 0
// rules out both kinds of full screen.
TEST_F(ApplicationWindowTest, FullScreenSwitchesOnlyOnChange) {
    SDL_Window* adopted = makeWindow(0, 0);
    Prism::ApplicationWindow window;
    window.setup(adopted, nullptr, 0);
    window.setFullScreen(true);
    EXPECT_TRUE(window.fullScreen);
    EXPECT_NE(SDL_GetWindowFlags(adopted) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    // Switched back behind the wrapper's back: a second request for the state
    // the wrapper believes in does not reach SDL.
    SDL_SetWindowFullscreen(adopted, 0);
    window.setFullScreen(true);
    EXPECT_EQ(SDL_GetWindowFlags(adopted) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    // The wrapper still believes in full screen here, so this request counts as a change although
    // the window is already back to normal.
    window.setFullScreen(false);
    EXPECT_FALSE(window.fullScreen);
}

// Stands for a filter that was installed before the wrapper's. Returning 1 tells SDL to keep the
// event, so a user event missing from the count was swallowed before it got here.
int countingFilter(void* userdata, SDL_Event* event) {
    if (event->type == TestListener::userType()) {
        static_cast<std::atomic<int>*>(userdata)->fetch_add(1);
    }
    return 1;
}

// SDL answers 0 for an event a filter dropped.
int pushUser(Sint32 code) {
    SDL_Event event;
    // SDL_Event is a union larger than the user event, and zeroing it leaves no indeterminate
    // bytes in what is queued.
    std::memset(&event, 0, sizeof(event));
    event.type = TestListener::userType();
    event.user.code = code;
    // SDL_PushEvent runs the filter before queueing. Adding the event through SDL_PeepEvents would
    // bypass the filter.
    return SDL_PushEvent(&event);
}

// Drains the queue, counting user events by code.
std::pair<int, int> drainUserEvents() {
    int consumed = 0, kept = 0;
    SDL_Event event;
    // SDL_PeepEvents does not gather pending input itself, so the queue is brought up to date
    // first.
    SDL_PumpEvents();
    // Equal lower and upper types take out user events and leave window events queued. An empty
    // queue gives 0 and an error a negative number, and both end the loop.
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, TestListener::userType(), TestListener::userType()) == 1) {
        (event.user.code == Consumed ? consumed : kept)++;
    }
    return {consumed, kept};
}

TEST_F(ApplicationWindowTest, FilterChainsToThePreviousOne) {
    std::atomic<int> previousSaw{0};
    // Has to be in place before the wrapper's check, which remembers whatever filter it finds at
    // that moment.
    SDL_SetEventFilter(countingFilter, &previousSaw);

    TestListener listener(true);
    Prism::ApplicationWindow window;
    window.setup(makeWindow(0, 0), &listener, 0);
    window.sdlCheckFilterInstallation();
    // A repeated check must not record the wrapper's own filter as the previous one, since the
    // chain would then call itself without end.
    window.sdlCheckFilterInstallation();
    ASSERT_TRUE(window.eventFilterInstalled);
    EXPECT_EQ(window.previousEventFilter, &countingFilter);
    EXPECT_EQ(window.previousEventFilterUserdata, &previousSaw);

    // Events pushed from another thread go through the filter there.
    std::atomic<int> dropped{0};
    std::thread pusher([&] {
        // Fifty rounds push 100 events. The listener sees 100 and swallows the 50 Consumed ones,
        // so 50 pushes return 0. The 50 Kept ones go on to the earlier filter and into the queue.
        for (int i = 0; i < 50; ++i) {
            dropped += pushUser(Consumed) == 0 ? 1 : 0;
            pushUser(Kept);
        }
    });
    pusher.join();
    const auto [consumed, kept] = drainUserEvents();
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(kept, 50);
    EXPECT_EQ(listener.seen.load(), 100);
    EXPECT_EQ(previousSaw.load(), 50);
    EXPECT_EQ(dropped.load(), 50);
}

TEST_F(ApplicationWindowTest, AGoneWrapperHandsTheFilterBack) {
    std::atomic<int> previousSaw{0};
    SDL_SetEventFilter(countingFilter, &previousSaw);
    TestListener listener(true);
    {
        // The inner scope ends the wrapper's life while the listener and the earlier counter are
        // still alive, so the destructor's effect on the filter can be observed.
        Prism::ApplicationWindow window;
        window.setup(makeWindow(0, 0), &listener, 0);
        window.sdlCheckFilterInstallation();
        ASSERT_TRUE(window.eventFilterInstalled);
    }
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    ASSERT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_TRUE);
    EXPECT_EQ(current, &countingFilter);
    EXPECT_EQ(userdata, &previousSaw);
    // Events reach the previous filter alone, and the queue.
    EXPECT_EQ(pushUser(Consumed), 1);
    EXPECT_EQ(previousSaw.load(), 1);
    EXPECT_EQ(listener.seen.load(), 0);
    // The Consumed code no longer causes a drop, because the listener has left the path.
    EXPECT_EQ(drainUserEvents().first, 1);

    // Without a previous filter none is left installed.
    SDL_SetEventFilter(nullptr, nullptr);
    {
        Prism::ApplicationWindow window;
        window.setup(makeWindow(0, 0), &listener, 0);
        window.sdlCheckFilterInstallation();
    }
    // SDL_GetEventFilter answers SDL_FALSE when no filter is set, so a leftover wrapper filter
    // would show here.
    EXPECT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_FALSE);
}

TEST_F(ApplicationWindowTest, NoFilterWhenTheListenerDoesNotWantIt) {
    std::atomic<int> previousSaw{0};
    SDL_SetEventFilter(countingFilter, &previousSaw);
    TestListener listener(false);
    Prism::ApplicationWindow window;
    window.setup(makeWindow(0, 0), &listener, 0);
    for (int i = 0; i < 5; ++i) {
        // Repeated because a refusal has to hold on later checks too, not just on the first.
        window.sdlCheckFilterInstallation();
    }
    EXPECT_FALSE(window.eventFilterInstalled);
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    ASSERT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_TRUE);
    EXPECT_EQ(current, &countingFilter);
    EXPECT_EQ(pushUser(Consumed), 1);
    // The event carries the code this listener would swallow, yet it is queued, as the listener is
    // not asked.
    EXPECT_EQ(drainUserEvents().first, 1);
    EXPECT_EQ(listener.seen.load(), 0);
}

// With no earlier filter to call, the wrapper must answer SDL itself: 0 for what the listener
// swallows and 1 for the rest.
TEST_F(ApplicationWindowTest, FilterWithoutAPreviousOneKeepsWhatTheListenerLeaves) {
    TestListener listener(true);
    Prism::ApplicationWindow window;
    window.setup(makeWindow(0, 0), &listener, 0);
    window.sdlCheckFilterInstallation();
    EXPECT_EQ(window.previousEventFilter, nullptr);
    EXPECT_EQ(pushUser(Consumed), 0);
    EXPECT_EQ(pushUser(Kept), 1);
    const auto [consumed, kept] = drainUserEvents();
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(kept, 1);
}

TEST(ApplicationWindowDeathTest, VideoInitFailureIsPrintedOnStandardOutput) {
    // The threadsafe style runs the test binary anew for the child. This suite also has no
    // fixture, so video is not yet initialised when setup runs. An initialised video subsystem
    // would not consult the driver variable again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The matcher reads the child's standard error, so standard output is redirected there before
    // standard error goes to /dev/null. In the other order both would end in /dev/null. std::exit
    // flushes the buffered text, and code 0 reports that setup stored neither window nor listener.
    EXPECT_EXIT(
        {
            // Standard output goes where the test reads, standard error away.
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            setenv("SDL_VIDEODRIVER", "nonexistent", 1);
            TestListener listener(true);
            Prism::ApplicationWindow window;
            window.setup("Prism", &listener);
            std::exit(window.windowHandle == nullptr && window.listener == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Failed to init SDL2 video: nonexistent[^\n]*\n");
}

}  // namespace
