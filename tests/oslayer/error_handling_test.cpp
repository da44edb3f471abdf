/*
 * Checks the fatal-message helpers and the installation of the layer's callback records. Output
 * that would mix with the parent's, and calls that end the process, run in a child whose exit
 * status and standard error are compared. The callback part installs all records with one call,
 * each with few or no members set, and reads them back through the accessors to see that set
 * members arrive and unset ones stay null. The layer keeps these records between tests, so the
 * message callback is cleared at the end of each test that installs it.
 */
#include <gtest/gtest.h>

#include <string>

#include "oslayer/callbacks.hpp"
#include "oslayer/error_handling.hpp"
#include "support/process.hpp"

namespace {

// Holds the last text passed to show, which is how a test sees that the callback ran and with
// what.
std::string shown;
void show(const char* text) { shown = text; }

TEST(ErrorHandling, MessageBoxWritesStandardErrorThenShows) {
    // Runs before set_callbacks below, so the child starts without a message callback.
    auto r = test_support::run_in_child([] { oslayer::error_handling::message_box("first"); });
    EXPECT_EQ(r.stderr_text, "first\n");  // no callback installed: only the line

    oslayer::error_handling::set_callbacks({show});
    shown.clear();
    testing::internal::CaptureStderr();
    oslayer::error_handling::message_box("Failed to allocate memory!");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to allocate memory!\n");
    EXPECT_EQ(shown, "Failed to allocate memory!");
    oslayer::error_handling::set_callbacks({});
}

TEST(ErrorHandling, QuickExitNamesTheSiteAndEndsWithTheStatus) {
    // quick_exit ends its process, so it would take the test runner with it if called here
    // directly. The second call uses status 3, to show that the code is passed on and not fixed at
    // 1.
    auto r = test_support::run_in_child([] { oslayer::error_handling::quick_exit("boot.cpp", 42, "boot", 1); });
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.stderr_text, "Exiting with exit status '1'. Function boot, at file boot.cpp:42\n");
    r = test_support::run_in_child([] { oslayer::error_handling::quick_exit("x.cpp", 7, "f", 3); });
    EXPECT_EQ(r.exit_status, 3);
}

int rsp_init_calls;
bool run_task_result;
const OSTask* last_task;
bool fake_run_task(std::uint8_t*, const OSTask* task) {
    // The pointer is stored without being read, which is what lets the test below pass an address
    // that is not a task.
    last_task = task;
    return run_task_result;
}

TEST(Callbacks, SetCallbacksFillsEverySlotAndIgnoresGfx) {
    oslayer::rsp::callbacks_t rsp{nullptr, fake_run_task};
    oslayer::renderer::callbacks_t renderer{};
    oslayer::audio_callbacks_t audio{};
    audio.frames_queued = [] { return 7u; };
    oslayer::input::callbacks_t input{};
    input.device_info = [](int channel) { return std::uint64_t(channel); };
    oslayer::gfx_callbacks_t gfx{};
    // Gives the gfx record a member, though no check reads it back.
    gfx.create_gfx_data = [] { return static_cast<void*>(nullptr); };
    oslayer::events::callbacks_t events{};
    events.on_vi = [] {};
    oslayer::threads::callbacks_t threads{};
    oslayer::set_callbacks(rsp, renderer, audio, input, gfx, events, {show}, threads);

    // An RSP record without init: init does nothing, tasks go through run_task.
    oslayer::rsp::init();
    run_task_result = true;
    // Some valid address to compare with. It is not dereferenced by the fake.
    const OSTask* task = reinterpret_cast<const OSTask*>(&rsp_init_calls);
    EXPECT_TRUE(oslayer::rsp::run_task(nullptr, task));
    EXPECT_EQ(last_task, task);
    // Both results are tried, since run_task has to pass on what the callback returned.
    run_task_result = false;
    EXPECT_FALSE(oslayer::rsp::run_task(nullptr, task));

    EXPECT_EQ(oslayer::installed_audio_callbacks().frames_queued(), 7u);
    // Members left out of a value-initialised record are null, and installing keeps them so.
    EXPECT_EQ(oslayer::installed_audio_callbacks().submit_samples, nullptr);
    EXPECT_EQ(oslayer::input::installed_callbacks().device_info(3), 3u);
    EXPECT_NE(oslayer::events::installed_callbacks().on_vi, nullptr);
    EXPECT_EQ(oslayer::events::installed_callbacks().on_gfx_init, nullptr);
    EXPECT_EQ(oslayer::renderer::installed_callbacks().create_render_context, nullptr);

    // With init set, init runs it.
    oslayer::rsp::set_callbacks({[] { ++rsp_init_calls; }, fake_run_task});
    oslayer::rsp::init();
    // The call made earlier with a null init added nothing, so the count comes from this init
    // alone.
    EXPECT_EQ(rsp_init_calls, 1);
    oslayer::error_handling::set_callbacks({});
}

}  // namespace
