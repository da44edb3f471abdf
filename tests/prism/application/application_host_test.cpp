// The renderer host set up for real: lavapipe with the validation layer, in a
// window of the shared virtual display. Every case runs in a child process,
// since a set-up host owns SDL's video state, a Vulkan device and threads.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <xxhash.h>

#include <cinttypes>
#include <functional>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "prism/prism_application.hpp"
#include "prism/prism_file_dialog.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_inspector.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_present_thread.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_raster_shader_cache.hpp"
#include "rhi_test_device.hpp"
#include "support/display_list_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using Prism::Application;
using Prism::UserConfiguration;

namespace {

// Counts the calls that reach the host's interrupt callback. A test sets it to zero just before
// the task it wants to count.
int interruptChecks = 0;
void countInterruptCheck() { interruptChecks++; }

// The console side the host reads: RDRAM and the registers.
struct Console {
    // Eight megabytes, zeroed at construction, so an address that no test has written reads as
    // zero words.
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(8 * 1024 * 1024);
    std::uint32_t mi = 0;
    std::uint32_t dpc[8] = {};
    std::uint32_t vi[14] = {};
    std::uint8_t header[64] = {};

    // The result holds raw pointers into this object. The console must therefore stay in place and
    // outlive the application, which is why the tests declare it first.
    Application::Core core() {
        Application::Core c;
        c.HEADER = header;
        c.RDRAM = rdram.data();
        c.MI_INTR_REG = &mi;
        std::uint32_t** dpcSlots[8] = {&c.DPC_START_REG,  &c.DPC_END_REG,     &c.DPC_CURRENT_REG,
                                       &c.DPC_STATUS_REG, &c.DPC_CLOCK_REG,   &c.DPC_BUFBUSY_REG,
                                       &c.DPC_PIPEBUSY_REG, &c.DPC_TMEM_REG};
        for (int i = 0; i < 8; i++) {
            *dpcSlots[i] = &dpc[i];
        }
        // The order of this table decides which element of vi backs which register. Element 4 is
        // the current line, which the presenting helper changes, and element 1 is the origin.
        std::uint32_t** viSlots[14] = {&c.VI_STATUS_REG,  &c.VI_ORIGIN_REG,  &c.VI_WIDTH_REG,
                                       &c.VI_INTR_REG,    &c.VI_V_CURRENT_LINE_REG, &c.VI_TIMING_REG,
                                       &c.VI_V_SYNC_REG,  &c.VI_H_SYNC_REG,  &c.VI_LEAP_REG,
                                       &c.VI_H_START_REG, &c.VI_V_START_REG, &c.VI_V_BURST_REG,
                                       &c.VI_X_SCALE_REG, &c.VI_Y_SCALE_REG};
        for (int i = 0; i < 14; i++) {
            *viSlots[i] = &vi[i];
        }
        c.checkInterrupts = &countInterruptCheck;
        return c;
    }

    void write(std::uint32_t address, const std::vector<test_support::dl::Command>& commands) {
        for (const test_support::dl::Command& command : commands) {
            // Each command takes eight bytes, its two words copied in host byte order. The address
            // is an offset into RDRAM: three commands written at 0x2000 end at 0x2018.
            std::memcpy(&rdram[address], &command.w0, 4);
            std::memcpy(&rdram[address + 4], &command.w1, 4);
            address += 8;
        }
    }
};

// The platform shell's description: no data folder, no configuration file.
Prism::ApplicationConfiguration shellConfiguration() {
    Prism::ApplicationConfiguration configuration;
    configuration.appId = "kesvara";
    configuration.detectDataPath = false;
    configuration.useConfigurationFile = false;
    return configuration;
}

// The device lines as this test reads the device from Vulkan itself,
// through the loader (volk, as the render interface loads it).
std::string deviceLinesFromVulkan() {
    // Loads Vulkan into the calling process, so this runs in a child of its own. CHILD_CHECK also
    // expects to be in a child.
    CHILD_CHECK(volkInitialize() == VK_SUCCESS);
    VkApplicationInfo appInfo{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    appInfo.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &appInfo;
    VkInstance instance = VK_NULL_HANDLE;
    CHILD_CHECK(vkCreateInstance(&info, nullptr, &instance) == VK_SUCCESS);
    volkLoadInstance(instance);
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    // With exactly one device there is no doubt which one the host will pick, so the two
    // descriptions can be compared.
    CHILD_CHECK(count == 1);
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    vkEnumeratePhysicalDevices(instance, &count, &physical);
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physical, &properties);
    vkDestroyInstance(instance, nullptr);
    char text[512];
    // The text must match what setup prints character by character, since the test compares the
    // two outputs whole. The driver version is widened to 64 bits to suit its format.
    std::snprintf(text, sizeof(text), "Device Name: %s\nDevice Vendor: 0x%X\nDriver Version: 0x%" PRIx64 "\n",
                  properties.deviceName, properties.vendorID, std::uint64_t(properties.driverVersion));
    return text;
}

class ApplicationHostTest : public ::testing::Test {
protected:
    // Runs in the parent before any child starts, so the children inherit the validation log, the
    // display and the video driver setting.
    static void SetUpTestSuite() {
        rhi_test::validationLogPath();
        test_support::VirtualDisplay::shared(1920, 1080);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }

    // Runs the body in a child with SDL's video up; the child also fails on
    // any validation message.
    // The child works in a folder of its own: without a data folder the
    // inspector keeps its layout in "imgui.ini" in the working directory,
    // which must neither be left behind nor read from wherever the tests run.
    static test_support::ChildResult inChild(const std::function<void()>& body) {
        // Owned by the parent, so the folder is removed after the child has ended, even if the
        // child exits early.
        test_support::TempDir workingFolder;
        return test_support::run_in_child([&] {
            CHILD_CHECK(::chdir(workingFolder.path().c_str()) == 0);
            // Discards messages from before the body, so that what is collected afterwards belongs
            // to this body alone.
            rhi_test::takeValidationMessages();
            CHILD_CHECK(SDL_Init(SDL_INIT_VIDEO) == 0);
            body();
            const std::string messages = rhi_test::takeValidationMessages();
            if (!messages.empty()) {
                std::printf("validation messages:\n%s", messages.c_str());
                // std::_Exit does not flush stdio buffers, so without this the messages could be
                // lost. The exit status 3 makes the parent's comparison with 0 fail.
                std::fflush(stdout);
                std::_Exit(3);
            }
        });
    }
};

std::string lastLine(const std::string& text) {
    if (text.empty()) {
        return text;
    }
    // The search starts at the last character before the closing newline, so that newline is not
    // taken for the start of a line. For "a\nb\n" it finds the newline at index 1 and returns
    // "b\n".
    const std::size_t start = text.rfind('\n', text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}

TEST_F(ApplicationHostTest, SetupCreatesItsWindowPrintsTheDeviceAndEndsCleanly) {
    // A separate child reads the device, which keeps this Vulkan instance and loader state out of
    // both the parent and the child that sets up the host.
    const test_support::ChildResult expected = test_support::run_in_child([] {
        const std::string lines = deviceLinesFromVulkan();
        std::fputs(lines.c_str(), stdout);
    });
    ASSERT_EQ(expected.exit_status, 0) << expected.stdout_text;
    ASSERT_FALSE(expected.stdout_text.empty());

    const test_support::ChildResult result = inChild([] {
        Console console;
        Application app(console.core(), shellConfiguration());
        app.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
        // Setup answers 0 on success. The tests below cover 2 for an unusable graphics API, 3 for
        // no instance and 4 for no device.
        CHILD_CHECK_EQ(app.setup(0), 0u);
        CHILD_CHECK(app.graphicsAPI == UserConfiguration::GraphicsAPI::Vulkan);
        SDL_Window* window = app.appWindow->windowHandle;
        CHILD_CHECK(window != nullptr);
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        // No window was passed in through the core, so the host has made its own with this size
        // and title.
        CHILD_CHECK(w == 1280 && h == 720);
        CHILD_CHECK(std::strcmp(SDL_GetWindowTitle(window), "Prism") == 0);
        CHILD_CHECK(app.state->ext.app == &app);
        // The state's uploader pointers must refer to the very objects the application owns: slot
        // 0 for draw data and slot 2 for tiles.
        CHILD_CHECK(app.state->ext.drawDataUploader == app.bufferUploaders[0].get());
        CHILD_CHECK(app.state->ext.tilesUploader == app.bufferUploaders[2].get());
        CHILD_CHECK(app.framebufferGraphicsWorker->name == "Framebuffer Graphics");
        CHILD_CHECK(app.textureCopyWorker->name == "Texture Copy");
        CHILD_CHECK(app.presentGraphicsWorker->name == "Present Graphics");
        // The specialiser's refusals reach standard error through the host's sink.
        CHILD_CHECK(app.rasterShaderCache->messageSink() != nullptr);
        // Sends a line through the sink by hand. The parent then looks for it on standard error,
        // while standard output must still hold nothing but the device lines.
        app.rasterShaderCache->messageSink()("Specialiser probe line");
        {
            // The configuration fields are read under their mutex because the host's other threads
            // use these resources too. Right after setup the configuration counts as new and not
            // yet validated.
            std::lock_guard<std::mutex> lock(app.sharedResources->configurationMutex);
            CHILD_CHECK(app.sharedResources->swapChainWidth == app.swapChain->getWidth());
            CHILD_CHECK(app.sharedResources->swapChainHeight == app.swapChain->getHeight());
            CHILD_CHECK(app.sharedResources->newConfig && !app.sharedResources->configValidated);
        }
        // No sample locations on this device: one sample whatever was asked,
        // and the multisampling update leaves it so.
        CHILD_CHECK(!app.device->getCapabilities().sampleLocations);
        CHILD_CHECK_EQ(app.sharedResources->renderTargetManager.multisampling.sampleCount, 1u);
        const std::uint32_t flag = app.state->renderFlagSampleCount;
        // Asks for a different sample count at run time, so the update has a change to handle and
        // must still settle on one sample.
        app.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA8X;
        app.updateMultisampling();
        CHILD_CHECK_EQ(app.sharedResources->renderTargetManager.multisampling.sampleCount, 1u);
        CHILD_CHECK_EQ(app.state->renderFlagSampleCount, flag);

        app.end();
        // Ending releases the device, the render interface and the state, but leaves the
        // interpreter and the window object in place until the application is destroyed.
        CHILD_CHECK(app.device == nullptr && app.renderInterface == nullptr && app.state == nullptr);
        CHILD_CHECK(app.interpreter != nullptr && app.appWindow != nullptr);
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    // An exact match, so any further line on standard output fails the test as well.
    EXPECT_EQ(result.stdout_text, expected.stdout_text);
    EXPECT_NE(result.stderr_text.find("Specialiser probe line\n"), std::string::npos) << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

TEST_F(ApplicationHostTest, AnAdoptedWindowIsUsedUnchanged) {
    const test_support::ChildResult result = inChild([] {
        // The window needs the Vulkan flag, because the host creates its surface on it and cannot
        // add the flag later.
        SDL_Window* window = SDL_CreateWindow("shell", 10, 20, 640, 480, SDL_WINDOW_VULKAN);
        CHILD_CHECK(window != nullptr);
        Console console;
        Application::Core core = console.core();
        core.window = window;
        {
            // The inner scope destroys the application before the window is examined, which shows
            // that the window outlives the host that adopted it.
            Application app(core, shellConfiguration());
            CHILD_CHECK_EQ(app.setup(77), 0u);
            CHILD_CHECK(app.appWindow->windowHandle == window);
            CHILD_CHECK(app.appWindow->sdlWindow == window);
            app.end();
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        // Size and title are still those given at creation, not the 1280 by 720 and "Prism" of a
        // window the host makes itself.
        CHILD_CHECK(w == 640 && h == 480);
        CHILD_CHECK(std::strcmp(SDL_GetWindowTitle(window), "shell") == 0);
        // The window stays the property of whoever created it, so the test destroys it.
        SDL_DestroyWindow(window);
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

TEST_F(ApplicationHostTest, AGraphicsAPIOtherThanVulkanFailsBeforeAnyGPUObject) {
    struct Case {
        UserConfiguration::GraphicsAPI api;
        const char* message;
    };
    // Two named interfaces that this platform lacks, and the value 7, which stands for a choice
    // outside the known ones and takes a message of its own.
    const Case cases[] = {
        {UserConfiguration::GraphicsAPI::D3D12,
         "D3D12 is not supported on this platform. Please select a different Graphics API.\n"},
        {UserConfiguration::GraphicsAPI::Metal,
         "Metal is not supported on this platform. Please select a different Graphics API.\n"},
        {UserConfiguration::GraphicsAPI(7), "Unknown Graphics API specified in configuration.\n"},
    };
    for (const Case& c : cases) {
        const test_support::ChildResult result = inChild([&] {
            Console console;
            Application app(console.core(), shellConfiguration());
            app.userConfig.graphicsAPI = c.api;
            CHILD_CHECK_EQ(app.setup(0), 2u);
            // The refusal comes after the interpreter, the state and the window exist but before
            // any GPU object does. The application is then destroyed in this half-built condition,
            // which its destructor has to cope with.
            CHILD_CHECK(app.renderInterface == nullptr && app.device == nullptr && app.swapChain == nullptr);
            CHILD_CHECK(app.interpreter != nullptr && app.state != nullptr && app.appWindow != nullptr);
            // Destroyed without end.
        });
        EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
        // Compares the whole of standard error, so the refusal must be the one thing printed
        // there.
        EXPECT_EQ(result.stderr_text, c.message);
        EXPECT_EQ(result.stdout_text, "");
        test_support::expect_no_sanitizer_report(result);
    }
}

TEST_F(ApplicationHostTest, WithoutAnInstanceSetupAnswers3AndWithoutADevice4) {
    struct Case {
        const char* driverFiles;
        std::uint32_t code;
        const char* message;
        bool interface;
    };
    // The first driver file does not exist, so no instance can be made and there is no render
    // interface. The second case gets as far as an interface but finds no device, which is why its
    // last field is true.
    const Case cases[] = {
        {"/nonexistent/kesvara_icd.json", 3, "Unable to initialize graphics API.\n", false},
        {"/usr/share/vulkan/icd.d/intel_icd.json", 4, "Unable to find compatible graphics device.\n", true},
    };
    for (const Case& c : cases) {
        const test_support::ChildResult result = inChild([&] {
            // The Vulkan loader also takes driver files from this older variable. Clearing it
            // leaves VK_DRIVER_FILES alone in charge, and both changes stay inside the child.
            unsetenv("VK_ICD_FILENAMES");
            setenv("VK_DRIVER_FILES", c.driverFiles, 1);
            Console console;
            Application app(console.core(), shellConfiguration());
            CHILD_CHECK_EQ(app.setup(0), c.code);
            CHILD_CHECK((app.renderInterface != nullptr) == c.interface);
            CHILD_CHECK(app.device == nullptr && app.swapChain == nullptr && app.presentQueue == nullptr);
        });
        EXPECT_EQ(result.exit_status, 0) << c.driverFiles << "\n" << result.stdout_text << result.stderr_text;
        // Compares just the last line, because the Vulkan loader may write lines of its own before
        // the host's message.
        EXPECT_EQ(lastLine(result.stderr_text), c.message) << result.stderr_text;
        test_support::expect_no_sanitizer_report(result);
    }
}

TEST_F(ApplicationHostTest, GraphicsTasksRaiseTheirInterruptsAndAPausedDebuggerRunsNothing) {
    const test_support::ChildResult result = inChild([] {
        namespace rdp = test_support::dl::rdp;
        Console console;
        Application app(console.core(), shellConfiguration());
        CHILD_CHECK_EQ(app.setup(0), 0u);
        Prism::State& state = *app.state;
        // Two commands of eight bytes, so this list ends at 0x1010. The one at 0x2000 holds a
        // single command and ends at 0x2008. These are the end addresses passed below.
        console.write(0x1000, {rdp::setFillColor(0x12345678), rdp::fullSync()});
        console.write(0x2000, {rdp::setFillColor(0x0F0F0F0F)});
        const std::uint32_t fillBefore = state.rdp->fillColor();

        // A raw RDP list without an end runs nothing and raises nothing.
        std::uint64_t lists = state.displayListCounter;
        // An end address of 0 marks the list as having no end. The list is still counted, but the
        // fill colour and the interrupt register stay as they were.
        app.processDisplayLists(console.rdram.data(), 0x1000, 0, false);
        CHILD_CHECK_EQ(state.displayListCounter, lists + 1);
        CHILD_CHECK_EQ(state.rdp->fillColor(), fillBefore);
        CHILD_CHECK_EQ(console.mi, 0u);

        // With its end it runs to the full sync, which raises DP alone.
        app.processDisplayLists(console.rdram.data(), 0x1000, 0x1010, false);
        CHILD_CHECK_EQ(state.rdp->fillColor(), 0x12345678u);
        // Bit 0x20 is the DP interrupt. Bit 0x01, SP, stays clear because a raw RDP list involves
        // no RSP task.
        CHILD_CHECK_EQ(console.mi, 0x20u);

        // A high-level list without a microcode: walked, then SP.
        console.mi = 0;
        // Reset so that the check below counts the callbacks of this one task.
        interruptChecks = 0;
        lists = state.displayListCounter;
        app.processDisplayLists(console.rdram.data(), 0x3000, 0, true);
        CHILD_CHECK_EQ(state.displayListCounter, lists + 1);
        CHILD_CHECK_EQ(state.displayListAddress, 0x3000u);
        // The list at 0x3000 is zeroed memory with no full sync in it, so DP is not raised and SP
        // alone remains.
        CHILD_CHECK_EQ(console.mi, 0x01u);
        CHILD_CHECK_EQ(interruptChecks, 1);

        // Paused: nothing runs; DP, and SP for a high-level list.
        state.debuggerInspector.paused = true;
        lists = state.displayListCounter;
        console.mi = 0;
        app.processDisplayLists(console.rdram.data(), 0x2000, 0x2008, false);
        CHILD_CHECK_EQ(console.mi, 0x20u);
        // The skipped list would have set 0x0F0F0F0F. The old colour shows that its command was
        // not carried out, although its interrupt was raised.
        CHILD_CHECK_EQ(state.rdp->fillColor(), 0x12345678u);
        console.mi = 0;
        app.processDisplayLists(console.rdram.data(), 0x4000, 0, true);
        // 0x21 is DP (0x20) and SP (0x01) together. Both are raised without running the list, so a
        // guest that waits for the task to finish is not left hanging.
        CHILD_CHECK_EQ(console.mi, 0x21u);
        // Neither the counter nor the last list address moved: paused tasks are not counted,
        // unlike the endless raw list above.
        CHILD_CHECK_EQ(state.displayListCounter, lists);
        CHILD_CHECK_EQ(state.displayListAddress, 0x3000u);
        state.debuggerInspector.paused = false;
        app.end();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

// A high-level list of identified microcode reaches the RSP: its colour image
// (segment-translated), matrices, vertices and triangles are not dropped.
TEST_F(ApplicationHostTest, HighLevelListsOfIdentifiedMicrocodeReachTheRSP) {
    const test_support::ChildResult result = inChild([] {
        namespace dl = test_support::dl;
        namespace f3d = test_support::dl::f3dex2;
        constexpr std::uint32_t text = 0x300000, data = 0x301000, size = 0x400;
        Console console;
        // The writer takes a guest address, hence the added base, while the hashes below and
        // loadUCodeGBI use the plain offset into RDRAM.
        dl::writeMicrocode(console.rdram.data(), runtime::guest_base + text, size, 41);
        dl::writeMicrocode(console.rdram.data(), runtime::guest_base + data, size, 42);
        const Prism::GBIInstance* row = Prism::findGBIInstance("F3DEX2_FIFO_2_08");
        CHILD_CHECK(row != nullptr);
        // The built-in rows hash real microcode: this test's joins them.
        Prism::GBIDatabase& database = Prism::builtInGBIDatabase();
        // Segments are recognised by length and XXH3 hash, so the bytes must already be in RDRAM
        // when this entry is made. The change to the shared database ends with the child process.
        database.textSegments.push_back({size, XXH3_64bits(console.rdram.data() + text, size), {row}});
        database.dataSegments.push_back({size, XXH3_64bits(console.rdram.data() + data, size), {row}});
        // The new entries were appended at the end, so the tables can no longer be taken as
        // sorted.
        database.textAndDataSegmentsSorted = false;
        // Segment 1 is given the base 0x100000. The colour image address 0x01000000 means segment
        // 1, offset 0, so it must resolve to 0x100000.
        console.write(0x2000, {f3d::segment(1, 0x100000), dl::rdp::setColorImage(0, 2, 320, 0x01000000),
                               f3d::endList()});

        Application app(console.core(), shellConfiguration());
        CHILD_CHECK_EQ(app.setup(0), 0u);
        // The microcode must be identified before the list is processed, because it decides how
        // the list's commands are read.
        app.interpreter->loadUCodeGBI(text, data, true);
        CHILD_CHECK(app.interpreter->currentGBI != nullptr);
        app.processDisplayLists(console.rdram.data(), 0x2000, 0, true);
        // The raw address 0x01000000 here would mean that the segment was not applied, and an
        // unchanged width would mean that the command was dropped.
        CHILD_CHECK_EQ(app.state->rdp->colorImage.address, 0x100000u);
        CHILD_CHECK_EQ(app.state->rdp->colorImage.width, 320u);
        app.end();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

// Identification failures reach the player: a task of microcode the database
// does not know prints the line once on standard error, however many tasks
// use it, and nothing of it on standard output.
TEST_F(ApplicationHostTest, UnknownMicrocodeIsReportedOnceOnStandardError) {
    const test_support::ChildResult result = inChild([] {
        namespace dl = test_support::dl;
        constexpr std::uint32_t text = 0x300000, data = 0x302000;
        Console console;
        // Filled from seeds 77 and 78 and not added to the database, so neither segment has an
        // entry to match.
        dl::writeMicrocode(console.rdram.data(), runtime::guest_base + text, 0x2000, 77);
        dl::writeMicrocode(console.rdram.data(), runtime::guest_base + data, 0x1000, 78);
        console.write(0x2000, {dl::f3dex2::endList()});
        Application app(console.core(), shellConfiguration());
        CHILD_CHECK_EQ(app.setup(0), 0u);
        // The second pass repeats the same failure, which is what could print the line again.
        for (int task = 0; task < 2; ++task) {
            app.interpreter->loadUCodeGBI(text, data, true);
            // No command set is selected after the failure, and the list must still be processed
            // without one.
            CHILD_CHECK(app.interpreter->currentGBI == nullptr);
            app.processDisplayLists(console.rdram.data(), 0x2000, 0, true);
        }
        app.end();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    const std::string line = "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
    const std::size_t first = result.stderr_text.find(line);
    ASSERT_NE(first, std::string::npos) << result.stderr_text;
    // Searching from just past the first match finds a second copy if there is one.
    EXPECT_EQ(result.stderr_text.find(line, first + 1), std::string::npos) << result.stderr_text;
    EXPECT_EQ(result.stdout_text.find("Unable to find"), std::string::npos) << result.stdout_text;
    test_support::expect_no_sanitizer_report(result);
}

TEST_F(ApplicationHostTest, TheScreenUpdateHandsTheMaskedVIRegistersToTheState) {
    const test_support::ChildResult result = inChild([] {
        Console console;
        Application app(console.core(), shellConfiguration());
        CHILD_CHECK_EQ(app.setup(0), 0u);
        // A blank picture (status 0) with every register's unused bits set.
        const std::uint32_t values[14] = {0x00000000, 0xAB100000, 0xFFFFF140, 0xFFFFF002, 0xFFFFFC01,
                                          0x03E52239, 0xFFFFFE71, 0x00170C69, 0x0C6F0C6D, 0x00800300,
                                          0x005F0239, 0x0009026B, 0x00000200, 0x00000400};
        std::memcpy(console.vi, values, sizeof(values));
        app.updateScreen();
        // The state keeps the registers of the latest screen update here, already cut down to
        // their valid bits.
        const Prism::VI& vi = app.state->lastScreenVI;
        CHILD_CHECK_EQ(vi.status, 0u);
        // The origin keeps its low 24 bits, so 0xAB100000 becomes 0x100000. The width keeps 12,
        // turning 0xFFFFF140 into 0x140, which is 320. The interrupt line, current line and
        // vertical sync keep 10: 0xFFFFFE71 becomes 0x271, which is 625. The other registers here
        // come through unchanged.
        CHILD_CHECK_EQ(vi.origin, 0x100000u);
        CHILD_CHECK_EQ(vi.width, 0x140u);
        CHILD_CHECK_EQ(vi.intr, 0x002u);
        CHILD_CHECK_EQ(vi.current, 0x001u);
        CHILD_CHECK_EQ(vi.burst, 0x03E52239u);
        CHILD_CHECK_EQ(vi.vSync, 0x271u);
        CHILD_CHECK_EQ(vi.hSync, 0x00170C69u);
        CHILD_CHECK_EQ(vi.leap, 0x0C6F0C6Du);
        CHILD_CHECK_EQ(vi.hStart, 0x00800300u);
        CHILD_CHECK_EQ(vi.vStart, 0x005F0239u);
        CHILD_CHECK_EQ(vi.vBurst, 0x0009026Bu);
        CHILD_CHECK_EQ(vi.xScale, 0x200u);
        CHILD_CHECK_EQ(vi.yScale, 0x400u);
        app.end();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

// The scan code is looked up from the key code through the current layout. It has to be filled in
// because the developer keys are recognised by scan code.
SDL_Event keyDown(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    return event;
}

// True when a key-down of `key` waits in SDL's queue (which is emptied).
bool queuedKeyDown(SDL_Keycode key) {
    bool found = false;
    SDL_Event event;
    // Keeps polling after a match, so the queue is empty on return. Some tests call this just to
    // clear out old events and ignore the answer.
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == key) {
            found = true;
        }
    }
    return found;
}

TEST_F(ApplicationHostTest, DeveloperKeysOpenTheInspectorAndFlipTheSwitches) {
    const test_support::ChildResult result = inChild([] {
        Console console;
        Application app(console.core(), shellConfiguration());
        // Set before setup. The event filter depends on this mode, as the test without it shows.
        app.userConfig.developerMode = true;
        CHILD_CHECK_EQ(app.setup(0), 0u);
        // The filter goes in at the first screen update.
        CHILD_CHECK(!app.appWindow->eventFilterInstalled);
        app.updateScreen();
        CHILD_CHECK(app.appWindow->eventFilterInstalled);
        // Clears events left over from creating the window, so the later checks see just the keys
        // pushed here.
        queuedKeyDown(SDLK_F1);

        SDL_Event f1 = keyDown(SDLK_F1);
        // SDL runs the event filter inside SDL_PushEvent, on the calling thread. The effect of the
        // key can therefore be checked on the next line without pumping events.
        SDL_PushEvent(&f1);
        CHILD_CHECK(app.openInspector() != nullptr);
        CHILD_CHECK(app.inspectorJustOpened.load());
        // The editor draws its frame with the screen update and takes the mark.
        app.updateScreen();
        CHILD_CHECK(!app.inspectorJustOpened.load());
        SDL_PushEvent(&f1);
        CHILD_CHECK(app.openInspector() == nullptr);
        // The filter dropped both presses, so neither F1 reached the application's queue.
        CHILD_CHECK(!queuedKeyDown(SDLK_F1));

        // F2, F3 and F4 flip the workload queue's switch, the present queue's
        // debugger view and the texture map's replacements; again, back.
        auto replacementsEnabled = [&] {
            // The texture map is read under its mutex because other threads of the host may be
            // using it.
            std::lock_guard<std::mutex> lock(app.textureCache->textureMapMutex);
            return app.textureCache->textureMap.replacementsEnabled;
        };
        CHILD_CHECK(replacementsEnabled());
        const SDL_Keycode keys[] = {SDLK_F2, SDLK_F3, SDLK_F4};
        for (SDL_Keycode key : keys) {
            SDL_Event event = keyDown(key);
            SDL_PushEvent(&event);
        }
        // All three switches are checked after the three presses, so a key that flipped another
        // key's switch would show up here.
        CHILD_CHECK_EQ(app.workloadQueue->developerSwitch.load(), 1u);
        CHILD_CHECK_EQ(app.presentQueue->debuggerView.load(), 1u);
        CHILD_CHECK(!replacementsEnabled());
        for (SDL_Keycode key : keys) {
            SDL_Event event = keyDown(key);
            SDL_PushEvent(&event);
        }
        CHILD_CHECK_EQ(app.workloadQueue->developerSwitch.load(), 0u);
        CHILD_CHECK_EQ(app.presentQueue->debuggerView.load(), 0u);
        CHILD_CHECK(replacementsEnabled());
        CHILD_CHECK(!queuedKeyDown(SDLK_F2));

        // Other keys go on to the application.
        SDL_Event other = keyDown(SDLK_a);
        SDL_PushEvent(&other);
        CHILD_CHECK(queuedKeyDown(SDLK_a));

        // An inspector still open at the end goes with the device.
        SDL_PushEvent(&f1);
        CHILD_CHECK(app.openInspector() != nullptr);
        // Ending with the inspector open checks that it is released in time: its GPU objects need
        // the device that end destroys, and the child fails on any validation message.
        app.end();
        CHILD_CHECK(app.openInspector() == nullptr);
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

// Developer keys go by physical key: a layout that puts another key code on
// F2's key still flips the switch, and F2's key code on another key does not.
// While a file dialog is open F2 to F4 still work; F1 passes on, since
// toggling would wait on the inspector's lock, which the dialog's frame holds.
TEST_F(ApplicationHostTest, DeveloperKeysGoByScanCodeAndWorkWhileADialogIsOpen) {
    const test_support::ChildResult result = inChild([] {
        Console console;
        Application app(console.core(), shellConfiguration());
        app.userConfig.developerMode = true;
        CHILD_CHECK_EQ(app.setup(0), 0u);
        app.updateScreen();
        CHILD_CHECK(app.appWindow->eventFilterInstalled);
        queuedKeyDown(SDLK_F2);

        // Sets the scan code and the key code independently, unlike keyDown above, which derives
        // one from the other.
        auto press = [](SDL_Scancode scancode, SDL_Keycode key) {
            SDL_Event event{};
            event.type = SDL_KEYDOWN;
            event.key.state = SDL_PRESSED;
            event.key.keysym.scancode = scancode;
            event.key.keysym.sym = key;
            SDL_PushEvent(&event);
        };
        press(SDL_SCANCODE_F2, SDLK_a);
        CHILD_CHECK_EQ(app.workloadQueue->developerSwitch.load(), 1u);
        // The switch stays at 1, and the event goes on to the queue because its scan code belongs
        // to no developer key.
        press(SDL_SCANCODE_A, SDLK_F2);
        CHILD_CHECK_EQ(app.workloadQueue->developerSwitch.load(), 1u);
        CHILD_CHECK(queuedKeyDown(SDLK_F2));

        // Sets the process-wide flag directly, so the test needs no real dialog on the display.
        Prism::FileDialog::isOpen.store(true);
        press(SDL_SCANCODE_F2, SDLK_F2);
        press(SDL_SCANCODE_F3, SDLK_F3);
        // This second accepted F2 takes the switch from 1 back to 0, while F3 turns the debugger
        // view on for the first time.
        CHILD_CHECK_EQ(app.workloadQueue->developerSwitch.load(), 0u);
        CHILD_CHECK_EQ(app.presentQueue->debuggerView.load(), 1u);
        CHILD_CHECK(!queuedKeyDown(SDLK_F2));
        press(SDL_SCANCODE_F1, SDLK_F1);
        CHILD_CHECK(app.openInspector() == nullptr);
        // F1 was handed on rather than swallowed, in contrast to F2 just before.
        CHILD_CHECK(queuedKeyDown(SDLK_F1));
        Prism::FileDialog::isOpen.store(false);
        app.end();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

TEST_F(ApplicationHostTest, WithoutDeveloperModeNoFilterIsInstalledAndF1ReachesTheQueue) {
    const test_support::ChildResult result = inChild([] {
        Console console;
        Application app(console.core(), shellConfiguration());
        CHILD_CHECK_EQ(app.setup(0), 0u);
        app.updateScreen();
        app.updateScreen();
        CHILD_CHECK(!app.appWindow->eventFilterInstalled);
        SDL_EventFilter filter = nullptr;
        void* userdata = nullptr;
        // SDL answers false when no filter is set at all, which also rules out a filter installed
        // without the window's flag being updated.
        CHILD_CHECK(SDL_GetEventFilter(&filter, &userdata) == SDL_FALSE);
        queuedKeyDown(SDLK_F1);
        SDL_Event f1 = keyDown(SDLK_F1);
        SDL_PushEvent(&f1);
        CHILD_CHECK(queuedKeyDown(SDLK_F1));
        CHILD_CHECK(app.openInspector() == nullptr);
        app.end();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

TEST_F(ApplicationHostTest, ConfigurationUpdatesReachTheSharedResourcesWithTheirFlags) {
    const test_support::ChildResult result = inChild([] {
        Console console;
        Application app(console.core(), shellConfiguration());
        CHILD_CHECK_EQ(app.setup(0), 0u);
        Prism::SharedQueueResources& shared = *app.sharedResources;
        {
            // Puts both flags into the opposite of what a user-configuration update leaves, so
            // that the checks below can tell whether one happened.
            std::lock_guard<std::mutex> lock(shared.configurationMutex);
            shared.newConfig = false;
            shared.configValidated = true;
        }
        // Only the enhancement configuration: no user-configuration flag moves.
        app.enhancementConfig.textureScaleLOD = true;
        // Changed but not handed over yet. The shared copy must stay at 60 until updateUserConfig
        // runs, which shows that the enhancement update copies its own part alone.
        app.userConfig.refreshRateTarget = 120;
        app.updateEnhancementConfig();
        {
            std::lock_guard<std::mutex> lock(shared.configurationMutex);
            CHILD_CHECK(shared.enhancementConfig.textureScaleLOD);
            CHILD_CHECK_EQ(shared.userConfig.refreshRateTarget, 60);
            CHILD_CHECK(!shared.newConfig && shared.configValidated);
        }
        app.emulatorConfig.framebufferRenderToRAM = false;
        app.updateEmulatorConfig();
        app.updateUserConfig(true);
        {
            std::lock_guard<std::mutex> lock(shared.configurationMutex);
            CHILD_CHECK(!shared.emulatorConfig.framebufferRenderToRAM);
            CHILD_CHECK_EQ(shared.userConfig.refreshRateTarget, 120);
            // Passing true also asks for the framebuffers to be discarded. The new configuration
            // has to be validated again, so the earlier mark is cleared.
            CHILD_CHECK(shared.newConfig && shared.discardFramebuffers && !shared.configValidated);
        }
        app.end();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}


// The known picture: a 320 × 240 RGBA16 framebuffer of four quadrants.
struct Rgb {
    int r, g, b;
};
// Quadrants are numbered row by row: 0 top left, 1 top right, 2 bottom left, 3 bottom right. The
// drawing and the screen check both rely on this order.
constexpr std::uint16_t QuadrantColors[4] = {
    // r, g, b in 5 bits, alpha 1: red, green, blue, and a mix with middle values.
    std::uint16_t(31 << 11 | 0 << 6 | 0 << 1 | 1),
    std::uint16_t(0 << 11 | 31 << 6 | 0 << 1 | 1),
    std::uint16_t(0 << 11 | 0 << 6 | 31 << 1 | 1),
    std::uint16_t(16 << 11 | 31 << 6 | 8 << 1 | 1),
};

// A 5-bit channel widened to 8 bits by repeating its top bits.
int expand5(int c) { return (c << 3) | (c >> 2); }

// The fourth colour has channels 16, 31 and 8, which widen to 132, 255 and 66.
Rgb expected(std::uint16_t color) {
    return {expand5(color >> 11 & 31), expand5(color >> 6 & 31), expand5(color >> 1 & 31)};
}

// The VI of a PAL 320 × 240 16-bit picture whose framebuffer starts at
// 0x100000 (the origin is one line further).
const std::uint32_t KnownVI[14] = {0x3202, 0x100280, 320, 2, 0, 0x03E52239, 625, 0x00170C69,
                                   0x0C6F0C6D, 0x006C02EC, 0x002501FF, 0x0009026B, 0x200, 0x400};

// Draws the four quadrants into the VI's framebuffer with RDP fills (fill
// mode covers both edges) and ends the frame, as a raw RDP list would.
void drawKnownFramebuffer(Application& app, Console& console) {
    namespace rdp = test_support::dl::rdp;
    // Filled from the same register values the console will show, so the checks below prove that
    // the fills land where the screen update will read.
    Prism::VI vi;
    vi.status = KnownVI[0];
    vi.origin = KnownVI[1];
    vi.width = KnownVI[2];
    vi.vSync = KnownVI[6];
    vi.hStart = KnownVI[9];
    vi.vStart = KnownVI[10];
    vi.xScale = KnownVI[12];
    vi.yScale = KnownVI[13];
    // The origin 0x100280 lies one line of 320 two-byte pixels, 0x280 bytes, past the start of the
    // framebuffer.
    CHILD_CHECK_EQ(vi.fbAddress(), 0x100000u);
    CHILD_CHECK(vi.fbSize() == (Prism::VI::Size{320, 240}));
    constexpr std::uint32_t ditherOff = (3u << 6) | (3u << 4);
    // The value 3 at bit 20 selects fill mode, and the 3s at bits 6 and 4 switch off colour and
    // alpha dithering.
    constexpr std::uint32_t fillMode = (3u << 20) | ditherOff;
    std::vector<test_support::dl::Command> commands = {
        rdp::setColorImage(0, 2, 320, 0x100000),
        rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4),
        rdp::setOtherModes(fillMode, 0),
    };
    for (std::uint32_t q = 0; q < 4; q++) {
        // Quadrant 3 starts at 160, 120 and its rectangle ends at 319, 239. The far edge is given
        // as the last pixel, since fill mode includes it.
        const std::uint32_t left = (q % 2) * 160, top = (q / 2) * 120;
        // The fill colour register covers two 16-bit pixels, so the colour goes into both halves.
        commands.push_back(rdp::setFillColor(std::uint32_t(QuadrantColors[q]) << 16 | QuadrantColors[q]));
        // Rectangle coordinates carry two fraction bits, hence the factor of 4, as for the scissor
        // above.
        commands.push_back(rdp::fillRect(left * 4, top * 4, (left + 159) * 4, (top + 119) * 4));
        // Lets the rectangle finish before the next pass changes the fill colour.
        commands.push_back(rdp::pipeSync());
    }
    commands.push_back(rdp::fullSync());
    console.write(0x2000, commands);
    // The list has 16 commands: three to set up, three for each quadrant and the full sync. Its
    // end is therefore 0x2080.
    app.processDisplayLists(console.rdram.data(), 0x2000, 0x2000 + std::uint32_t(commands.size()) * 8, false);
}

// Whether the screen shows the four colours at the quadrant centres of the
// 4:3 picture fitted into the window's client area.
bool showsKnownPicture(SDL_Window* window, std::string& why) {
    int wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    SDL_GetWindowSize(window, &ww, &wh);
    const std::vector<std::uint8_t> screen = test_support::VirtualDisplay::shared().capture_rgb();
    const int sw = 1920, sh = 1080;
    // Checked before any pixel is indexed, because the offsets below assume a whole 1920 by 1080
    // capture.
    if (screen.size() != std::size_t(sw) * sh * 3) {
        why = "no screenshot";
        return false;
    }
    int pw = ww, ph = wh;
    // Compares the window's shape with 4:3 without fractions. At 1280 by 720, 3840 exceeds 2880,
    // so the height limits the picture to 960 by 720 with bars of 160 at the sides. A narrower
    // window limits it by width instead.
    if (ww * 3 > wh * 4) {
        pw = wh * 4 / 3;
    } else {
        ph = ww * 3 / 4;
    }
    const int left = wx + (ww - pw) / 2, top = wy + (wh - ph) / 2;
    for (int q = 0; q < 4; q++) {
        // Samples at one quarter and three quarters of the picture. In a 1280 by 720 window that
        // is x 400 or 880 and y 180 or 540, far from the edges where scaling could blend two
        // colours.
        const int x = left + pw * (q % 2 == 0 ? 1 : 3) / 4;
        const int y = top + ph * (q < 2 ? 1 : 3) / 4;
        if (x < 0 || y < 0 || x >= sw || y >= sh) {
            why = "quadrant off screen";
            return false;
        }
        const std::uint8_t* p = &screen[(std::size_t(y) * sw + x) * 3];
        const Rgb e = expected(QuadrantColors[q]);
        // Allows a difference of 2 in each channel for rounding on the way through the renderer to
        // the display.
        if (std::abs(p[0] - e.r) > 2 || std::abs(p[1] - e.g) > 2 || std::abs(p[2] - e.b) > 2) {
            why = "quadrant " + std::to_string(q) + " at " + std::to_string(x) + "," + std::to_string(y) + " is " +
                  std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + " in a window " +
                  std::to_string(ww) + "x" + std::to_string(wh) + " at " + std::to_string(wx) + "," +
                  std::to_string(wy);
            return false;
        }
    }
    return true;
}

// Screen updates until the picture shows and `alsoShown` holds (each update
// with another current line, so that every one hands the present thread a
// new present).
bool presentUntilShown(Application& app, Console& console, const char* stage,
                       const std::function<bool(std::string&)>& alsoShown = nullptr) {
    std::string why;
    // Tries up to 60 times with a pause of 50 ms, at least three seconds in all, because the
    // window system applies size and state changes in its own time.
    for (int attempt = 0; attempt < 60; attempt++) {
        console.vi[4] = (console.vi[4] + 2) & 0x3FF;
        app.updateScreen();
        // Waits until this update's present has been handled, so the capture does not race the
        // present thread.
        app.presentQueue->waitForPresentId(app.state->presentCounter);
        SDL_PumpEvents();
        // The extra condition is tested only once the picture itself is right, so the reason
        // printed at the end belongs to the first check that failed.
        if (showsKnownPicture(app.appWindow->windowHandle, why) && (alsoShown == nullptr || alsoShown(why))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Standard output is added to the parent's failure message, so the stage and the last reason
    // appear there.
    std::printf("%s: %s\n", stage, why.c_str());
    return false;
}

// openbox on the display, for the minimise and restore (Xvfb alone ignores
// iconify requests); stopped with the child.
pid_t startWindowManager() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // It ends with the child, and holds none of the child's pipes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The window manager's output goes to /dev/null. An inherited pipe left open in it could
        // keep the parent waiting for the child's output to end.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close_range(3, ~0u, 0);
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits for the window manager to announce itself on the root window, in up to 500 polls. The
    // process id is returned either way, so the caller can stop and reap it.
    for (int i = 0; i < 500; i++) {
        if (test_support::run_program({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window"}) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

TEST_F(ApplicationHostTest, AKnownFramebufferIsShownThroughResizeFullScreenAndMinimise) {
    const test_support::ChildResult result = inChild([] {
        // Started before the application creates its window, so the window is managed from the
        // beginning.
        const pid_t windowManager = startWindowManager();
        Console console;
        std::memcpy(console.vi, KnownVI, sizeof(KnownVI));
        Application app(console.core(), shellConfiguration());
        CHILD_CHECK_EQ(app.setup(0), 0u);
        // The framebuffer is drawn once. The later stages just present it again, so a wrong
        // picture after a change points to the presenting side.
        drawKnownFramebuffer(app, console);
        SDL_Window* window = app.appWindow->windowHandle;
        CHILD_CHECK(presentUntilShown(app, console, "first"));

        // A shape wider than 4:3: the picture becomes 666 by 500 and starts 167 pixels from the
        // window's left edge.
        SDL_SetWindowSize(window, 1000, 500);
        CHILD_CHECK(presentUntilShown(app, console, "resized"));

        app.setFullScreen(true);
        CHILD_CHECK(presentUntilShown(app, console, "full screen"));
        app.setFullScreen(false);

        SDL_MinimizeWindow(window);
        // Minimising is a request to the window manager, and the flag changes when its answer is
        // pumped. The loop gives it about a second, and the check after it fails if the flag never
        // came.
        for (int i = 0; i < 100 && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) == 0; i++) {
            SDL_PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        CHILD_CHECK((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0);
        // Presents while minimised must not disturb the swap chain.
        for (int i = 0; i < 3; i++) {
            console.vi[4] = (console.vi[4] + 2) & 0x3FF;
            app.updateScreen();
            app.presentQueue->waitForPresentId(app.state->presentCounter);
        }
        // Showing the picture again after the restore is the proof that the presents made while
        // minimised left the swap chain usable.
        SDL_RestoreWindow(window);
        CHILD_CHECK(presentUntilShown(app, console, "restored"));
        app.end();
        ::kill(windowManager, SIGTERM);
        ::waitpid(windowManager, nullptr, 0);
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

// The title bar of a focused Dear ImGui window in the dark style, as 8-bit
// channels.
Rgb focusedTitleBar() {
    // Filling a local style needs no Dear ImGui context, so the test does not touch the one the
    // inspector uses.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    const ImVec4& c = style.Colors[ImGuiCol_TitleBgActive];
    // Rounds to the nearest 8-bit value: 0.5 gives 127.5, plus 0.5 makes 128.
    auto channel = [](float v) { return int(v * 255.0f + 0.5f); };
    return {channel(c.x), channel(c.y), channel(c.z)};
}

// Whether the two top rows inside the title bar of a window placed at
// (180, 20), 200 wide, all show `colour` (the title text starts below them).
bool titleBarRowsShow(SDL_Window* window, Rgb colour, std::string& why) {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    const std::vector<std::uint8_t> screen = test_support::VirtualDisplay::shared().capture_rgb();
    if (screen.size() != std::size_t(1920) * 1080 * 3) {
        why = "no screenshot";
        return false;
    }
    for (int y : {21, 22}) {
        // The columns stay between the window's edges at 180 and 380 and keep clear of its
        // corners. All eight points must match, so a partly drawn bar is not accepted.
        for (int x : {184, 240, 300, 376}) {
            const std::uint8_t* p = &screen[(std::size_t(wy + y) * 1920 + std::size_t(wx + x)) * 3];
            if (std::abs(p[0] - colour.r) > 2 || std::abs(p[1] - colour.g) > 2 || std::abs(p[2] - colour.b) > 2) {
                why = "title bar at " + std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(p[0]) +
                      "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ", not " + std::to_string(colour.r) +
                      "," + std::to_string(colour.g) + "," + std::to_string(colour.b);
                return false;
            }
        }
    }
    return true;
}

TEST_F(ApplicationHostTest, F1ShowsTheGameEditorOverThePictureAndF1AgainRemovesIt) {
    // Without a data folder Dear ImGui's settings file is "imgui.ini" in the
    // working directory: this one places the editor inside the top-left
    // (red) quadrant of the picture, clear of the quadrant centres.
    test_support::TempDir folder;
    // In the 1280 by 720 window the picture begins at x 160, so the red quadrant spans 160 to 640
    // by 0 to 360. The editor covers 180 to 380 by 20 to 140 and leaves the sampled centre at 400,
    // 180 uncovered. The section name must match the editor window's title.
    test_support::write_text(folder / "imgui.ini", "[Window][Game editor]\nPos=180,20\nSize=200,120\nCollapsed=0\n");
    const test_support::ChildResult result = inChild([&] {
        // Replaces the folder that inChild had chosen, and does so before the inspector exists, so
        // the prepared layout is the one it loads.
        CHILD_CHECK(::chdir(folder.path().c_str()) == 0);
        Console console;
        std::memcpy(console.vi, KnownVI, sizeof(KnownVI));
        Application app(console.core(), shellConfiguration());
        app.userConfig.developerMode = true;
        CHILD_CHECK_EQ(app.setup(0), 0u);
        drawKnownFramebuffer(app, console);
        SDL_Window* window = app.appWindow->windowHandle;
        const Rgb red = expected(QuadrantColors[0]);
        const Rgb titleBar = focusedTitleBar();
        // Builds a check for one colour. The inner function copies the window pointer and the
        // colour, since it is used after this call has returned.
        auto titleBarShows = [&](Rgb colour) {
            return [=](std::string& why) { return titleBarRowsShow(window, colour, why); };
        };
        // The same points must show plain red first, so that the title bar's colour later can be
        // put down to the editor.
        CHILD_CHECK(presentUntilShown(app, console, "plain", titleBarShows(red)));

        SDL_Event f1 = keyDown(SDLK_F1);
        SDL_PushEvent(&f1);
        CHILD_CHECK(app.openInspector() != nullptr);
        // Both checks must hold in one update: the four quadrant colours behind and the title bar
        // on top. This rules out an editor that blanks the picture.
        CHILD_CHECK(presentUntilShown(app, console, "editor", titleBarShows(titleBar)));

        SDL_PushEvent(&f1);
        CHILD_CHECK(app.openInspector() == nullptr);
        // Red at the title bar's place again shows that the editor is gone from the screen and not
        // merely from openInspector.
        CHILD_CHECK(presentUntilShown(app, console, "closed", titleBarShows(red)));
        app.end();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

}  // namespace
