// First light the way the game reaches it: a game program written in C for
// the VR4300 (game/first_light_game.c), translated and registered as the
// game's resident section, booted by the runtime's start with the port's
// renderer context behind the runtime's renderer record. Its boot starts its
// main and idle threads; the main thread sets a 320 x 240 16-bit PAL mode,
// starts the scene's graphics task (osSpTaskLoad and osSpTaskStartGo), waits
// for the display processor and shows the framebuffer with osViSwapBuffer,
// every console-library routine called at the supported game's address of it
// and answered through the port's dispatcher. The window on the virtual
// display must then equal the picture the test computes
// (first_light_scene.hpp), and the runtime's quit must end every thread: the
// guest memory is released, which the runtime only does once no guest thread
// runs. The start is process-final, so each case runs in a child with a
// bounded life.
#include <SDL.h>
#include <sys/mman.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fl_game_symbols.h"
#include "guest/guest_memory.hpp"
#include "kesvara/game_boot.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "kesvara/reviewed_services.hpp"
#include "kesvara/section_registry.hpp"
#include "oslayer/run_state.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_port_hooks.hpp"
#include "rhi_test_device.hpp"
#include "runtime/config_path.hpp"
#include "runtime/file_helpers.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/start.hpp"
#include "src/first_light/first_light_scene.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

extern "C" {
void fl_game__start(std::uint8_t* rdram, guest_context* ctx);
void fl_game_boot(std::uint8_t* rdram, guest_context* ctx);
void fl_game_game_main(std::uint8_t* rdram, guest_context* ctx);
void fl_game_idle_main(std::uint8_t* rdram, guest_context* ctx);
}

namespace {

using first_light::Case;
using first_light::Rgb;

// The routine the port binds at an address, by its name; the game program
// calls each of these at that address.
constexpr bool boundTo(std::uint32_t address, std::string_view routine) {
    for (const kesvara::ReviewedBinding& binding : kesvara::reviewed_bindings) {
        if (binding.address == address) return routine == binding.routine;
    }
    return false;
}
static_assert(boundTo(FL_osCreateMesgQueue, "osCreateMesgQueue"));
static_assert(boundTo(FL_osRecvMesg, "osRecvMesg"));
static_assert(boundTo(FL_osSetEventMesg, "osSetEventMesg"));
static_assert(boundTo(FL_osSpTaskLoad, "osSpTaskLoad"));
static_assert(boundTo(FL_osSpTaskStartGo, "osSpTaskStartGo"));
static_assert(boundTo(FL_osCreateThread, "osCreateThread"));
static_assert(boundTo(FL_osStartThread, "osStartThread"));
static_assert(boundTo(FL_osViSetEvent, "osViSetEvent"));
static_assert(boundTo(FL_osViSetMode, "osViSetMode"));
static_assert(boundTo(FL_osViSwapBuffer, "osViSwapBuffer"));
static_assert(boundTo(FL_osDestroyThread, "osDestroyThread"));

constexpr std::uint32_t gameRom = 0x1000, gameRam = 0x80000400u;
constexpr std::uint32_t gameSize = 0x10000;  // more than the program's code and data
constexpr std::size_t imageSize = 0x110000;  // header, the boot copy's MiB and a little more

// The translated program as the game's resident section: its entry, its boot
// and its two thread bodies (reached by address through osCreateThread).
void registerGame() {
    static std::array<kesvara::GeneratedFunction, 4> functions{{
        {GAME__start - gameRam, 4, fl_game__start, nullptr, 0},
        {GAME_boot - gameRam, 4, fl_game_boot, nullptr, 0},
        {GAME_game_main - gameRam, 4, fl_game_game_main, nullptr, 0},
        {GAME_idle_main - gameRam, 4, fl_game_idle_main, nullptr, 0},
    }};
    std::sort(functions.begin(), functions.end(),
              [](const kesvara::GeneratedFunction& a, const kesvara::GeneratedFunction& b) { return a.offset < b.offset; });
    static const kesvara::GeneratedSection section{"resident", gameRom,          gameRam, gameSize,
                                                   gameSize,   functions.data(), functions.size()};
    kesvara::register_sections(kesvara::section_registry(), kesvara::GeneratedSections{&section, 1});
}

// The game image: a big-endian header and the program at its ROM offset.
std::vector<std::uint8_t> gameImage() {
    std::vector<std::uint8_t> image(imageSize, 0);
    image[0] = 0x80;
    image[1] = 0x37;
    image[2] = 0x12;
    image[3] = 0x40;
    const std::vector<std::uint8_t> program = test_support::read_bytes(GAME_DIR "/fl_game_binary.bin");
    std::copy(program.begin(), program.end(), image.begin() + gameRom);
    return image;
}

// What the child's callbacks share: set before the start, then read and
// written on the main thread only, except for the atomics.
struct Watch {
    Case c;
    SDL_Window* window = nullptr;
    std::vector<Rgb> expected;
    int turns = 0;
    int comparisons = 0;
    std::string why = "the game's framebuffer was never shown";
    std::atomic<bool> shown{false};
    std::atomic<std::uint8_t*> rdram{nullptr};
};
Watch* watch = nullptr;

constexpr int screenWidth = 1920, screenHeight = 1080;
constexpr int maxComparisons = 200;

// The boot's init as the port has it, after the scene is in place: the test's
// display list, matrices, texels and microcode stand where the game's boot
// would have left its own.
void initGame(std::uint8_t* rdram, guest_context* ctx) {
    watch->rdram.store(rdram);
    first_light::writeMicrocode(rdram);
    first_light::writeScene(rdram);
    kesvara::on_game_init(rdram, ctx);
}

// The VI Thread reports what it programs: the game's framebuffer, one line in.
void framebufferShown(std::uint32_t origin, std::uint32_t width, std::uint32_t, std::uint32_t) {
    if (origin == FL_FRAMEBUFFER + FL_FB_WIDTH * 2 && width == FL_FB_WIDTH) watch->shown.store(true);
}

// The main loop's turn: once the game shows its framebuffer, compares the
// window with the picture now and then until it matches or enough
// comparisons failed, then quits.
void watchTurn(void*) {
    if (oslayer::exited() || !watch->shown.load() || ++watch->turns % 20 != 0) return;
    SDL_PumpEvents();
    watch->why = first_light::compareWindow(watch->window, watch->c, watch->expected, screenWidth, screenHeight);
    if (watch->why.empty() || ++watch->comparisons >= maxComparisons) oslayer::quit();
}

// The port's renderer context with the case's VI filtering.
std::unique_ptr<oslayer::renderer::RendererContext> makeContext(std::uint8_t* rdram, SDL_Window* window,
                                                                bool developer_mode) {
    auto context = kesvara::platform::PrismContext::create(rdram, window, developer_mode);
    if (auto* prism = dynamic_cast<kesvara::platform::PrismContext*>(context.get());
        prism != nullptr && prism->host() != nullptr) {
        prism->host()->userConfig.filtering = watch->c.filtering;
        prism->host()->updateUserConfig(true);
    }
    return context;
}

void runGame(const Case& c, const std::filesystem::path& config) {
    // A hang anywhere, the threads' ends included, fails the case.
    alarm(240);
    rhi_test::takeValidationMessages();
    CHILD_CHECK(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0);
    SDL_Window* window = SDL_CreateWindow("first light", 0, 0, c.windowWidth, c.windowHeight, SDL_WINDOW_VULKAN);
    CHILD_CHECK(window != nullptr);
    watch = new Watch;
    watch->c = c;
    watch->window = window;
    watch->expected = first_light::expectedWindow(c);

    first_light::nameMicrocodeF3DEX2();
    registerGame();
    const std::vector<std::uint8_t> image = gameImage();
    runtime::register_config_path(config);
    runtime::GameEntry entry;
    entry.rom_hash = XXH3_64bits(image.data(), image.size());
    entry.internal_name = "FIRST LIGHT";
    entry.display_name = "First light";
    entry.game_id = "kesvara-first-light";
    entry.mod_game_id = "kesvara";
    entry.save_type = runtime::SaveType::None;
    entry.entrypoint_address = runtime::sign_extend(gameRam);
    entry.entrypoint = fl_game__start;
    entry.on_init_callback = initGame;
    runtime::register_game(entry);
    CHILD_CHECK(runtime::write_file(config / entry.stored_filename(), image));

    // Lavapipe under Xvfb reports no display rate: a manual 60 Hz.
    kesvara::GraphicsSettings settings;
    settings.aspect_ratio = 0;
    settings.resolution = c.resolutionSetting;
    settings.refresh_rate = 1;
    kesvara::platform::set_render_settings(settings);
    kesvara::platform::set_render_context_factory(&makeContext);

    static const char* const arguments[] = {"kesvara", "--game", "kesvara"};
    runtime::Configuration configuration;
    configuration.argc = 3;
    configuration.argv = arguments;
    configuration.project_version = runtime::Version{1, 0, 0, ""};
    configuration.window = window;
    configuration.renderer_callbacks = kesvara::platform::renderer_callbacks();
    configuration.gfx_callbacks.update_gfx_data = watchTurn;
    configuration.events_callbacks.on_vi_framebuffer = framebufferShown;
    runtime::start(configuration);

    // Every thread has ended: the guest memory is released (its first page
    // is no longer mapped), which the start does only once no guest thread
    // runs any more.
    std::uint8_t* rdram = watch->rdram.load();
    const bool released = rdram != nullptr && msync(rdram, 4096, MS_ASYNC) != 0 && errno == ENOMEM;
    std::printf("frame %s\nreleased=%d\n", watch->why.empty() ? "equal" : watch->why.c_str(), released ? 1 : 0);
    kesvara::platform::set_render_context_factory(nullptr);
    Prism::portHooks() = Prism::PortHooks();
    SDL_DestroyWindow(window);
    const std::string messages = rhi_test::takeValidationMessages();
    if (!messages.empty()) std::printf("validation messages:\n%s", messages.c_str());
    std::fflush(stdout);
}

class FirstLightGame : public ::testing::TestWithParam<Case> {};

TEST_P(FirstLightGame, TheGamesFrameOnScreenEqualsTheComputedPictureAndTheQuitEndsEveryThread) {
    const Case c = GetParam();
    rhi_test::validationLogPath();
    test_support::VirtualDisplay::shared(screenWidth, screenHeight);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    test_support::TempDir config;
    const test_support::ChildResult result = test_support::run_in_child([&] { runGame(c, config.path()); });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
    EXPECT_NE(result.stdout_text.find("frame equal\nreleased=1\n"), std::string::npos)
        << result.stdout_text << result.stderr_text;
    EXPECT_EQ(result.stdout_text.find("validation messages"), std::string::npos) << result.stdout_text;
    // Each routine went through the port's binding to the runtime's service.
    for (const char* line : {"[Service] 8005DE30 osSpTaskLoad", "[Service] 8005E03C osSpTaskStartGo",
                             "[Service] 8005EEC0 osViSetMode", "[Service] 8005F1A0 osViSwapBuffer"}) {
        EXPECT_NE(result.stderr_text.find(line), std::string::npos) << line << "\n" << result.stderr_text;
    }
}

using Filtering = Prism::UserConfiguration::Filtering;
INSTANTIATE_TEST_SUITE_P(Presented, FirstLightGame,
                         ::testing::Values(Case{"Native", 640, 480, 0, Filtering::Nearest, 0},
                                           Case{"NativeLinear", 640, 480, 0, Filtering::Linear, 1},
                                           Case{"Triple", 960, 720, 1, Filtering::Nearest, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
