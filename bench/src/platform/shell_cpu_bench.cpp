// CPU the platform shell adds to a running game. Three runs of the runtime in
// child processes, each over the same number of main-loop turns (one a
// millisecond) after a warm-up:
//   idle  — the runtime alone, no game on its command line (as the runtime's
//           idle benchmark starts it);
//   game  — a synthetic game booted from a stored image, reading its four
//           controller channels every 20 ms, with no shell behind them;
//   shell — the same game with the shell: window, event pump with menu
//           routing, four virtual pads, input and audio callbacks.
// Each run reports its process CPU time over the measured turns as a
// percentage of one core. Goal: the shell run at most 2 points above idle.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_pads.hpp"
#include "kesvara/platform/audio_output.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "oslayer/callbacks.hpp"
#include "oslayer/run_state.hpp"
#include "runtime/config_path.hpp"
#include "runtime/file_helpers.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/start.hpp"
#include "support/fake_renderer.hpp"
#include "support/virtual_display.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::uint64_t warm_up_turns = 1000;
constexpr std::uint64_t measured_turns = 5000;

enum class Mode { idle, game, shell };

struct Result {
    double cpu_seconds = 0.0;
    double wall_seconds = 0.0;
    std::uint64_t game_frames = 0;  // frames the synthetic game ran
    bool complete = false;
};

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The child's state: one run per process.
Mode mode = Mode::idle;
Result result;
std::uint64_t turns = 0;
clock_type::time_point wall_start;
double cpu_start = 0.0;
std::atomic<std::uint64_t> game_frames{0};

// The main loop's turn: the shell's update when it is there, then the count.
void turn(void* gfx_data) {
    if (mode == Mode::shell) kesvara::platform::update(gfx_data);
    ++turns;
    if (turns == warm_up_turns) {
        wall_start = clock_type::now();
        cpu_start = process_cpu_seconds();
    } else if (turns == warm_up_turns + measured_turns) {
        result.cpu_seconds = process_cpu_seconds() - cpu_start;
        result.wall_seconds = std::chrono::duration<double>(clock_type::now() - wall_start).count();
        result.game_frames = game_frames.load(std::memory_order_relaxed);
        result.complete = true;
        oslayer::quit();
    }
}

std::vector<std::uint8_t> synthetic_image() {
    std::vector<std::uint8_t> image(16u * 1024 * 1024);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    image[0] = 0x80;
    image[1] = 0x37;
    image[2] = 0x12;
    image[3] = 0x40;
    return image;
}

// The synthetic game: reads its four controller channels once a frame of a
// 50 Hz game until the program quits.
extern "C" void synthetic_game(std::uint8_t*, guest_context*) {
    while (!oslayer::exited()) {
        const oslayer::input::callbacks_t& input = oslayer::input::installed_callbacks();
        if (input.poll_devices != nullptr) input.poll_devices();
        for (int channel = 0; channel < 4 && input.read_controller != nullptr; ++channel) {
            std::uint16_t buttons = 0;
            float x = 0.0f, y = 0.0f;
            input.read_controller(channel, &buttons, &x, &y);
            benchmark::DoNotOptimize(buttons);
        }
        game_frames.fetch_add(1, std::memory_order_relaxed);
        ::usleep(20000);
    }
}

void run(const std::filesystem::path& folder) {
    runtime::register_config_path(folder);
    static const char* const idle_argv[] = {"kesvara"};
    static const char* const game_argv[] = {"kesvara", "--game", "kesvara"};
    runtime::Configuration configuration;
    configuration.argc = 1;
    configuration.argv = idle_argv;
    if (mode != Mode::idle) {
        const std::vector<std::uint8_t> image = synthetic_image();
        runtime::GameEntry entry;
        entry.rom_hash = XXH3_64bits(image.data(), image.size());
        entry.internal_name = "BENCH";
        entry.display_name = "Bench";
        entry.game_id = "kesvara-bench";
        entry.mod_game_id = "kesvara";
        entry.entrypoint_address = static_cast<gpr>(0xFFFFFFFF80000400ull);
        entry.entrypoint = synthetic_game;
        runtime::register_game(entry);
        runtime::write_file(folder / entry.stored_filename(), image);
        configuration.argc = 3;
        configuration.argv = game_argv;
    }
    configuration.renderer_callbacks = fake_renderer::callbacks();
    std::unique_ptr<platform_bench::Pads> pads;
    if (mode == Mode::shell) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        kesvara::platform::install_menu_routing();
        kesvara::platform::initialize();
        pads = std::make_unique<platform_bench::Pads>();
        configuration.window = kesvara::platform::render_window();
        configuration.gfx_callbacks = kesvara::platform::gfx_callbacks();
        configuration.input_callbacks = kesvara::platform::input_callbacks();
        configuration.audio_callbacks = kesvara::platform::audio_callbacks();
    }
    configuration.gfx_callbacks.update_gfx_data = turn;
    runtime::start(configuration);
    if (mode == Mode::shell) {
        pads.reset();
        kesvara::platform::shutdown();
    }
}

// Runs one mode in a child process; the child sends its result back.
Result run_child(Mode child_mode) {
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        ::alarm(120);
        mode = child_mode;
        char folder_template[] = "/tmp/kesvara-shell-bench.XXXXXX";
        if (const char* folder = ::mkdtemp(folder_template)) {
            run(folder);
            std::filesystem::remove_all(folder);
        }
        [[maybe_unused]] const ssize_t written = ::write(channel[1], &result, sizeof(result));
        ::_exit(0);
    }
    ::close(channel[1]);
    Result received;
    if (pid < 0 || ::read(channel[0], &received, sizeof(received)) != static_cast<ssize_t>(sizeof(received))) {
        received = {};
    }
    ::close(channel[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return received;
}

double percent_of_one_core(const Result& r) { return 100.0 * r.cpu_seconds / r.wall_seconds; }

// Rounds of the three runs, interleaved so that a change of the machine's
// load reaches all three alike; each mode's median is reported.
constexpr int rounds = 3;

void BM_ShellCpuAboveIdleRuntime(benchmark::State& state) {
    test_support::VirtualDisplay::shared();
    std::vector<double> idle, game, shell, shell_rate;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const Result runs[] = {run_child(Mode::idle), run_child(Mode::game), run_child(Mode::shell)};
            if (!runs[0].complete || !runs[1].complete || !runs[2].complete) {
                state.SkipWithError("a run did not finish its turns");
                return;
            }
            if (runs[1].game_frames == 0 || runs[2].game_frames == 0) {
                state.SkipWithError("the synthetic game did not run");
                return;
            }
            idle.push_back(percent_of_one_core(runs[0]));
            game.push_back(percent_of_one_core(runs[1]));
            shell.push_back(percent_of_one_core(runs[2]));
            shell_rate.push_back(static_cast<double>(measured_turns) / runs[2].wall_seconds);
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["idle_percent"] = median(idle);
    state.counters["game_percent"] = median(game);
    state.counters["shell_percent"] = median(shell);
    state.counters["shell_above_idle_points"] = median(shell) - median(idle);
    state.counters["shell_above_game_points"] = median(shell) - median(game);
    state.counters["shell_turns_per_second"] = median(shell_rate);
}
BENCHMARK(BM_ShellCpuAboveIdleRuntime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
