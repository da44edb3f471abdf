// An idle turn of the event pump (no events, four virtual pads, the menu
// routing installed with no menu open) beside the least such a turn must do:
// drain SDL's event queue and read the same four pads' buttons and axes.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_pads.hpp"
#include "event_pump_internal.hpp"
#include "kesvara/platform/menu_routing.hpp"

namespace {

using namespace kesvara::platform;
using platform_bench::Pads;

// An X server of the benchmark's own when there is no display.
class Display {
public:
    Display() {
        if (std::getenv("DISPLAY") != nullptr) return;
        for (int number = 90; number < 200; ++number) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
                continue;
            }
            // Appended, not concatenated: GCC 12 reports a false overlap
            // (-Wrestrict) for a literal joined with a temporary string.
            std::string name = ":";
            name += std::to_string(number);
            pid_ = ::fork();
            if (pid_ == 0) {
                std::freopen("/dev/null", "w", stderr);
                ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                         static_cast<char*>(nullptr));
                ::_exit(127);
            }
            for (int i = 0; i < 1000 && !std::filesystem::exists(socket); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::setenv("DISPLAY", name.c_str(), 1);
            return;
        }
    }
    ~Display() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// One display for the whole run: the benchmark library calls each function
// more than once.
void ensure_display() { static Display display; }

std::uint64_t ticks = 0;

void BM_IdleTurn(benchmark::State& state) {
    ensure_display();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    install_menu_routing();
    pump_detail::set_tick_source([] { return ++ticks; });
    initialize();
    {
        Pads pads;
        for (int i = 0; i < 10; ++i) update(nullptr);  // the pads join their ports
        for (auto _ : state) update(nullptr);
    }
    shutdown();
    pump_detail::set_tick_source(nullptr);
}
BENCHMARK(BM_IdleTurn)->Unit(benchmark::kMicrosecond);

void BM_BarePollAndPadReads(benchmark::State& state) {
    ensure_display();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 1280, 720, SDL_WINDOW_VULKAN);
    {
        Pads pads;
        std::vector<SDL_GameController*> controllers;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) controllers.push_back(SDL_GameControllerOpen(i));
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
        }
        for (auto _ : state) {
            while (SDL_PollEvent(&event) != 0) benchmark::DoNotOptimize(event);
            int count = 0;
            benchmark::DoNotOptimize(SDL_GetKeyboardState(&count));
            for (SDL_GameController* pad : controllers) {
                std::uint32_t buttons = 0;
                for (int button = 0; button <= 20; ++button) {
                    if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(button)) != 0) {
                        buttons |= 1u << button;
                    }
                }
                int axes = 0;
                for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis) {
                    axes += SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(axis));
                }
                benchmark::DoNotOptimize(buttons);
                benchmark::DoNotOptimize(axes);
            }
        }
        for (SDL_GameController* pad : controllers) SDL_GameControllerClose(pad);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
}
BENCHMARK(BM_BarePollAndPadReads)->Unit(benchmark::kMicrosecond);

}  // namespace
