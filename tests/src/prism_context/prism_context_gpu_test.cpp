// The renderer context over a real renderer host: lavapipe with the validation
// layer, in a window on the shared virtual display.
#include "kesvara/platform/prism_context.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include <typeinfo>

#include "guest/guest_memory.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "oslayer/events.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_state.hpp"
#include "rhi_test_device.hpp"
#include "support/temp_dir.hpp"
#include "support/published_vi.hpp"
#include "support/virtual_display.hpp"

namespace {

using kesvara::GraphicsSettings;
using kesvara::platform::PrismContext;
using Prism::UserConfiguration;

// The three arguments are selector values, not sizes or rates. The tests below pin what they map
// to: (1, 3, 2) gives a manual aspect ratio, 1080 output lines (a multiplier of 4.5 over 240
// lines) and 120 Hz; a refresh of 1 asks for 60 Hz; (0, 0, 0) gives the original picture at
// multiplier 1.0.
GraphicsSettings settings_of(std::uint32_t aspect, std::uint32_t resolution, std::uint32_t refresh) {
    GraphicsSettings settings;
    settings.aspect_ratio = aspect;
    settings.resolution = resolution;
    settings.refresh_rate = refresh;
    return settings;
}

// The launcher's graphics configuration.
oslayer::renderer::GraphicsConfig launcher_config() {
    // The baseline record that the config test varies one field at a time. With
    // high_precision_framebuffer at 2 the renderer's colour format is Standard; a value of 1 turns
    // it to High.
    oslayer::renderer::GraphicsConfig config;
    config.setting_4 = 2;
    config.high_precision_framebuffer = 2;
    config.manual_refresh_rate = 60;
    config.setting_10 = 1;
    return config;
}

// One window, one guest memory and one context for the whole suite: setting
// the renderer up is the slow part.
class PrismContextGpu : public ::testing::Test {
protected:
    // An ASSERT that fails here only leaves this function, so `context` stays null and SetUp then
    // fails each test instead of letting it dereference the pointer.
    static void SetUpTestSuite() {
        // The render log opens on the renderer's first successful set-up.
        log_folder = new test_support::TempDir();
        setenv("KESVARA_RENDER_EVIDENCE", (log_folder->path() / "render.jsonl").c_str(), 1);
        test_support::VirtualDisplay::shared(1920, 1080);
        rhi_test::validationLogPath();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("context", 0, 0, 640, 480, SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        rdram = runtime::reserve_guest_memory();
        ASSERT_NE(rdram, nullptr);
        // The config record and the settings are both in place before the context is built,
        // because the first test expects them applied by construction alone, with no task or
        // screen update sent.
        oslayer::renderer::set_graphics_config(launcher_config());
        kesvara::platform::set_render_settings(settings_of(1, 3, 2));
        context = new PrismContext(rdram, window, false);
    }
    // Tears down in the reverse of the order of use: the context goes first, while the window and
    // guest memory it was built on still exist. The null checks cover a set-up that stopped half
    // way.
    static void TearDownTestSuite() {
        if (context != nullptr) context->shutdown();
        delete context;
        context = nullptr;
        // The hooks are process-wide and point into the port, so they go back to their defaults
        // once the context that answers them is gone. The render settings are global too and are
        // reset for the same reason.
        Prism::portHooks() = Prism::PortHooks();
        kesvara::platform::set_render_settings(GraphicsSettings{});
        if (rdram != nullptr) runtime::release_guest_memory(rdram);
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        unsetenv("KESVARA_RENDER_EVIDENCE");
        delete log_folder;
        log_folder = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->valid()) << "no renderer on this machine";
        // Reading the messages also discards them, so what suite set-up or an earlier test left
        // behind is not charged to this test; TearDown then reports only what arrived since.
        rhi_test::takeValidationMessages();
    }
    void TearDown() override {
        const std::string messages = rhi_test::takeValidationMessages();
        EXPECT_TRUE(messages.empty()) << "validation messages:\n" << messages;
    }

    Prism::Application& host() { return *context->host(); }

    // A graphics task whose display list ends at once.
    OSTask empty_task(std::uint32_t list) {
        // The list is a single command of two 32-bit words, hence the data_size of 8. It lives in
        // the shared guest memory at `list`, so the returned task stays usable only until
        // something else writes that address.
        runtime::write_u32(rdram, list, 0xDF000000);
        runtime::write_u32(rdram, list + 4, 0);
        OSTask task{};
        task.type = 1;
        task.data_ptr = list;
        task.data_size = 8;
        return task;
    }

    // Every present handed on so far has been shown, so the swap chain size
    // the renderer keeps is the one those presents found; a screen update of
    // an earlier test may still be on the present thread.
    void wait_for_presents() {
        // Polls until the barrier cursor has caught up with the write cursor, sleeping 1 ms
        // between tries, so it gives up after 10 seconds at the earliest. FAIL only leaves this
        // helper: the calling test is marked failed but carries on.
        Prism::PresentQueue& queue = *host().presentQueue;
        for (int tries = 0; tries < 10000; ++tries) {
            {
                // The inner block releases the mutex before the sleep; holding it meanwhile would
                // keep the present thread from moving the cursor being waited for.
                std::lock_guard lock(queue.cursorMutex);
                if (queue.barrierCursor == queue.writeCursor) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the present thread did not catch up";
    }

    // The render log's lines without their time stamps.
    static std::vector<std::string> log_lines() {
        // Rereads the whole file on each call, so a test finds its own lines by remembering the
        // count from before and skipping that many.
        std::ifstream in(log_folder->path() / "render.jsonl");
        std::vector<std::string> lines;
        static const std::regex time_stamp(R"(^\{"time_us":[0-9]+,)");
        // The pattern swallows the opening brace along with the stamp, so the replacement puts it
        // back: {"time_us":52,"event":"start"} becomes {"event":"start"}.
        for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, time_stamp, "{"));
        return lines;
    }
    std::string display_line(std::uint32_t requested_hz) {
        // Builds the expected line from the rate and size the renderer holds now, so no display
        // property is hard-coded. The tests compare whole lines, so field order and spacing must
        // match the log exactly. Call wait_for_presents first, or the size may change between the
        // logging and this read.
        Prism::SharedQueueResources& shared = *host().sharedResources;
        std::lock_guard lock(shared.configurationMutex);
        return "{\"event\":\"display\",\"detected_hz\":" + std::to_string(shared.swapChainRate) +
               ",\"width\":" + std::to_string(shared.swapChainWidth) +
               ",\"height\":" + std::to_string(shared.swapChainHeight) +
               ",\"requested_hz\":" + std::to_string(requested_hz) + "}";
    }

    // Static because googletest makes a new fixture object for each test. State therefore carries
    // over: a test that changes settings or VI registers has to leave values the later ones can
    // start from.
    static inline test_support::TempDir* log_folder = nullptr;
    static inline SDL_Window* window = nullptr;
    static inline std::uint8_t* rdram = nullptr;
    static inline PrismContext* context = nullptr;
};

// Checks what suite set-up applied, so it has to run before the tests that change the settings or
// the config record; the config test, for one, ends with the colour format at High.
TEST_F(PrismContextGpu, SetsUpTheHostOverTheGuestMemoryWithTheSettingsMapped) {
    EXPECT_EQ(context->get_setup_result(), oslayer::renderer::SetupResult::Success);
    EXPECT_EQ(context->get_chosen_api(), oslayer::renderer::GraphicsApi::Vulkan);

    const Prism::Application::Core& core = host().core;
    EXPECT_EQ(core.window, window);
    EXPECT_EQ(core.RDRAM, rdram);
    EXPECT_NE(core.HEADER, nullptr);
    EXPECT_NE(core.DMEM, nullptr);
    EXPECT_NE(core.IMEM, nullptr);
    const oslayer::ViRegisterBlock* vi = oslayer::renderer::get_vi_regs();
    // The core holds pointers to the published VI block itself, not copies, which is why
    // program_vi can change what the renderer sees just by publishing new registers.
    EXPECT_EQ(core.VI_STATUS_REG, &vi->status);
    EXPECT_EQ(core.VI_ORIGIN_REG, &vi->origin);
    EXPECT_EQ(core.VI_TIMING_REG, &vi->burst);
    EXPECT_EQ(core.VI_V_SYNC_REG, &vi->v_sync);
    EXPECT_EQ(core.VI_Y_SCALE_REG, &vi->y_scale);
    EXPECT_EQ(core.checkInterrupts, &PrismContext::check_interrupts);

    EXPECT_EQ(host().appConfig.appId, "kesvara");
    EXPECT_TRUE(host().appConfig.appDataPath.empty());
    EXPECT_FALSE(host().appConfig.detectDataPath);
    EXPECT_FALSE(host().appConfig.useConfigurationFile);

    const UserConfiguration& user = host().userConfig;
    EXPECT_EQ(user.graphicsAPI, UserConfiguration::GraphicsAPI::Vulkan);
    EXPECT_FALSE(user.developerMode);
    EXPECT_EQ(user.aspectRatio, UserConfiguration::AspectRatio::Manual);
    EXPECT_DOUBLE_EQ(user.resolutionMultiplier, 4.5);
    EXPECT_EQ(user.refreshRateTarget, 120);
    EXPECT_EQ(user.internalColorFormat, UserConfiguration::InternalColorFormat::Standard);
    EXPECT_EQ(host().enhancementConfig.presentationMode,
              Prism::EnhancementConfiguration::PresentationMode::SkipBuffering);
    {
        // What the render thread works with.
        std::lock_guard lock(host().sharedResources->configurationMutex);
        // The configuration exists twice: the host's own copy, checked above, and this shared one,
        // which is read under its mutex. A change that reached only the first would not affect
        // rendering.
        EXPECT_EQ(host().sharedResources->userConfig.refreshRateTarget, 120);
        EXPECT_DOUBLE_EQ(host().sharedResources->userConfig.resolutionMultiplier, 4.5);
    }

    // The port answers the renderer's questions.
    EXPECT_EQ(Prism::portHooks().filter2DEnabled, &kesvara_filter_2d_enabled);
    EXPECT_NE(Prism::portHooks().resolveVIFramebuffer, nullptr);
    EXPECT_NE(Prism::portHooks().viOriginalRate, nullptr);
}

TEST_F(PrismContextGpu, SettingsChangeReachesTheRendererAtTheNextTask) {
    // Storing settings only records them. The test applies one change through send_dl and the next
    // through update_screen, to show that either call picks it up, and ends on (1, 3, 2) again,
    // the suite's usual settings.
    kesvara::platform::set_render_settings(settings_of(0, 0, 0));
    EXPECT_EQ(host().userConfig.refreshRateTarget, 120) << "nothing changes before a task or screen update";

    OSTask task = empty_task(0x80200000);
    context->send_dl(&task);
    const UserConfiguration& user = host().userConfig;
    EXPECT_EQ(user.aspectRatio, UserConfiguration::AspectRatio::Original);
    EXPECT_EQ(user.resolution, UserConfiguration::Resolution::Original);
    EXPECT_DOUBLE_EQ(user.resolutionMultiplier, 1.0);
    EXPECT_EQ(user.refreshRate, UserConfiguration::RefreshRate::Original);
    EXPECT_EQ(host().enhancementConfig.presentationMode, Prism::EnhancementConfiguration::PresentationMode::Console);
    EXPECT_EQ(context->settings().applied(), settings_of(0, 0, 0));
    {
        std::lock_guard lock(host().sharedResources->configurationMutex);
        EXPECT_EQ(host().sharedResources->userConfig.refreshRate, UserConfiguration::RefreshRate::Original);
        EXPECT_EQ(host().sharedResources->enhancementConfig.presentationMode,
                  Prism::EnhancementConfiguration::PresentationMode::Console);
    }
    EXPECT_FLOAT_EQ(context->get_resolution_scale(), 1.0f);

    kesvara::platform::set_render_settings(settings_of(1, 3, 2));
    context->update_screen();
    EXPECT_EQ(host().userConfig.refreshRateTarget, 120);
    EXPECT_FLOAT_EQ(context->get_resolution_scale(), 4.5f);
}

// A graphics task whose microcode the database does not know tells the player
// so on standard error, once however many tasks use it.
TEST_F(PrismContextGpu, UnknownMicrocodeIsReportedOnceOnStandardError) {
    OSTask task = empty_task(0x80200000);
    task.ucode = 0x80300000;
    task.ucode_data = 0x80302000;
    // Fills 0x4000 bytes, 0x80300000 up to 0x80304000, which takes in the microcode data at
    // +0x2000 as well. The multiplier is odd, so all 4096 words differ from one another.
    for (std::uint32_t i = 0; i < 0x4000; i += 4) runtime::write_u32(rdram, task.ucode + i, 0x9E3779B9u * (i + 1));
    // One capture spans both tasks, so a second report would land in the same text.
    testing::internal::CaptureStderr();
    context->send_dl(&task);
    context->send_dl(&task);
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string line = "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
    const std::size_t first = printed.find(line);
    // This has to be an ASSERT: with `first` at npos, `first + 1` would wrap to 0 and the next
    // search would start over from the beginning.
    ASSERT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << printed;
}

// Programs the published VI registers for a 16-bit, 320-pixel-wide picture
// at `origin`; `y_scale` 0x400 shows 240 lines, 0x800 twice as many.
void program_vi(std::uint32_t origin, std::uint32_t y_scale) {
    // Registers not named here take the block's default values, so nothing is carried over from an
    // earlier call.
    test_support::publish_vi({.origin = origin, .status = 0x3102, .v_sync = 0x20D, .y_scale = y_scale});
}

// get_vi_regs hands out a pointer to const, hence the cast; assigning an empty block resets every
// register at once. The registers are shared by the process, so a test that programs them calls
// this at its end.
void clear_vi() { *const_cast<oslayer::ViRegisterBlock*>(oslayer::renderer::get_vi_regs()) = {}; }

TEST_F(PrismContextGpu, VisibleViHeightReDerivesTheMultiplierAtTheNextScreenUpdate) {
    kesvara::platform::set_render_settings(settings_of(1, 3, 2));
    // The origin lies 640 bytes past 0x100000, which is one line of 320 two-byte pixels.
    program_vi(0x100000 + 640, 0x400);
    context->update_screen();
    EXPECT_EQ(host().state->viHistory.top().vi.fbSize().y, 240u);
    EXPECT_EQ(context->settings().last_vi_height(), 240u);
    EXPECT_DOUBLE_EQ(host().userConfig.resolutionMultiplier, 4.5);

    program_vi(0x100000 + 640, 0x800);
    context->update_screen();
    // The height is read back from the renderer rather than assumed. If it came out as 480, the
    // multiplier would be 1080 / 480 = 2.25, which keeps the output at 1080 lines.
    const std::uint32_t taller = host().state->viHistory.top().vi.fbSize().y;
    EXPECT_GT(taller, 240u);
    EXPECT_EQ(context->settings().last_vi_height(), taller);
    EXPECT_DOUBLE_EQ(host().userConfig.resolutionMultiplier, 1080.0 / taller);
    {
        std::lock_guard lock(host().sharedResources->configurationMutex);
        EXPECT_DOUBLE_EQ(host().sharedResources->userConfig.resolutionMultiplier, 1080.0 / taller);
    }

    // Going back to 240 lines must restore 4.5, which shows that the multiplier is derived afresh
    // from the height and not scaled from its last value.
    program_vi(0x100000 + 640, 0x400);
    context->update_screen();
    EXPECT_DOUBLE_EQ(host().userConfig.resolutionMultiplier, 4.5);
    clear_vi();
}

TEST_F(PrismContextGpu, ConfigUpdateReappliesTheMappingWithTheNewRecord) {
    const oslayer::renderer::GraphicsConfig old_config = launcher_config();
    // An equal pair of records returns false. The calls below each differ from the old record in
    // one field and return true, even for setting_10 alone.
    EXPECT_FALSE(context->update_config(old_config, launcher_config()));

    oslayer::renderer::GraphicsConfig setting_10_only = launcher_config();
    setting_10_only.setting_10 = 0;
    EXPECT_TRUE(context->update_config(old_config, setting_10_only));

    oslayer::renderer::GraphicsConfig high_precision = launcher_config();
    high_precision.high_precision_framebuffer = 1;
    EXPECT_TRUE(context->update_config(old_config, high_precision));
    EXPECT_EQ(host().userConfig.internalColorFormat, UserConfiguration::InternalColorFormat::High);
    // Held to the end of the test, so a context call that needs this mutex must not be added
    // below.
    std::lock_guard lock(host().sharedResources->configurationMutex);
    EXPECT_EQ(host().sharedResources->userConfig.internalColorFormat, UserConfiguration::InternalColorFormat::High);
}

TEST_F(PrismContextGpu, DisplayRateIsTheOneTheRendererDetected) {
    // The rate is copied out and the lock released before get_display_framerate is called, so the
    // call cannot block on a mutex this thread already holds.
    std::uint32_t rate = 0;
    {
        std::lock_guard lock(host().sharedResources->configurationMutex);
        rate = host().sharedResources->swapChainRate;
    }
    EXPECT_EQ(context->get_display_framerate(), rate);
}

TEST_F(PrismContextGpu, RenderLogHasTheDisplayAtSetUpThenOnEachChangeAndEveryTask) {
    // Set-up wrote the first two lines, so they can be checked here however many lines earlier
    // tests have appended.
    const std::vector<std::string> start = log_lines();
    ASSERT_GE(start.size(), 2u);
    EXPECT_EQ(start[0].rfind("{\"event\":\"start\",\"schema\":1,", 0), 0u) << start[0];
    EXPECT_EQ(start[1].rfind("{\"event\":\"display\",", 0), 0u) << start[1];

    // The task does not pass through the game's trackers, so there is no snapshot and every count
    // in its line is zero.
    const std::string no_snapshot =
        "{\"event\":\"display_list\",\"snapshot\":false,\"bridge\":false,\"sequence\":0,\"scene\":0,\"epoch\":0,"
        "\"matrix_calls\":0,\"model_groups\":0,\"camera_groups\":0,\"inherited_groups\":0,\"ignored_groups\":0,"
        "\"menu_snapshot\":false,\"menu_commands\":0,\"radar_captures\":0,\"radar_commands\":0}";
    OSTask task = empty_task(0x80200100);
    auto new_lines = [&](std::size_t from) {
        const std::vector<std::string> lines = log_lines();
        // The min keeps the start of the range within the vector: if the log has fewer lines than
        // `from`, the result is empty instead of an invalid range.
        return std::vector<std::string>(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end());
    };

    wait_for_presents();
    std::size_t seen = log_lines().size();
    // Moves the target from 120 to 60 Hz, so the send writes two lines in this order: the display
    // change, then the task.
    kesvara::platform::set_render_settings(settings_of(1, 3, 1));
    context->send_dl(&task);
    EXPECT_EQ(new_lines(seen), (std::vector<std::string>{display_line(60), no_snapshot})) << "a new target";

    seen = log_lines().size();
    kesvara::platform::set_render_settings(settings_of(1, 3, 2));
    // A screen update logs the display change but no display_list line, since no task was sent.
    context->update_screen();
    EXPECT_EQ(new_lines(seen), std::vector<std::string>{display_line(120)}) << "back to 120 at a screen update";

    seen = log_lines().size();
    // With the target unchanged since the last call, the task line stands alone; a repeated
    // display line would make this comparison fail.
    context->send_dl(&task);
    EXPECT_EQ(new_lines(seen), std::vector<std::string>{no_snapshot}) << "nothing moved";
}

TEST_F(PrismContextGpu, DummyWorkloadFills320By240SixteenBitPixels) {
    // typeid on the dereferenced pointer gives the dynamic type, so it equals StateGPU only when
    // no derived GPU side has been installed.
    if (typeid(*host().state->gpu) == typeid(Prism::StateGPU)) {
        GTEST_SKIP() << "the host gives the State no GPU side yet: its framebuffers never reach guest memory";
    }
    constexpr std::uint32_t framebuffer = 0x80700000;
    constexpr std::uint32_t pixels = 320 * 240;
    constexpr std::uint16_t sentinel = 0x1234;
    constexpr std::uint16_t red = 0xF801;  // 5-bit red at full, alpha set
    // Marks 244 lines: one before the framebuffer, its 240, and three after. A write just outside
    // the expected area then shows up as a missing sentinel.
    for (std::uint32_t i = 0; i < pixels + 4 * 320; ++i) runtime::write_u16(rdram, framebuffer - 640 + 2 * i, sentinel);

    // The 32-bit fill colour holds two 16-bit pixels, so red goes into both halves (0xF801F801);
    // otherwise neighbouring pixels would differ.
    host().state->rdp->setFillColor((std::uint32_t(red) << 16) | red);
    context->send_dummy_workload(framebuffer);

    std::uint32_t filled = 0;
    // Read straight after the call, with no wait, so the test also requires that the pixels are in
    // guest memory by the time send_dummy_workload returns.
    for (std::uint32_t i = 0; i < pixels; ++i) filled += runtime::read_u16(rdram, framebuffer + 2 * i) == red;
    EXPECT_EQ(filled, pixels) << std::hex << "first pixel " << runtime::read_u16(rdram, framebuffer);
    EXPECT_EQ(runtime::read_u16(rdram, framebuffer - 2), sentinel) << "the pixel before the framebuffer";
    // In fill mode the rectangle's lower-right corner covers its whole pixel,
    // so the fill's bottom edge at line 240 is drawn too; nothing below it.
    std::uint32_t edge = 0;
    for (std::uint32_t x = 0; x < 320; ++x) edge += runtime::read_u16(rdram, framebuffer + 2 * (pixels + x)) == red;
    EXPECT_EQ(edge, 320u) << "the fill's inclusive bottom line";
    EXPECT_EQ(runtime::read_u16(rdram, framebuffer + 2 * (pixels + 320)), sentinel) << "the line after the fill";
}

}  // namespace
