// CPU the runtime takes while idle: started as the launcher starts it but with
// no game on its command line, so only the 1 ms main loop, the VI Thread's
// placeholder frames and the Gfx Thread run. Reports the process's CPU time
// over ten seconds as a percentage of one core (goal: at most 2%).
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_renderer.hpp"
#include "runtime/config_path.hpp"
#include "runtime/start.hpp"
#include "oslayer/run_state.hpp"
#include "oslayer/timers.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto measured_span = std::chrono::seconds(10);

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Measurement {
    bool started = false;
    clock_type::time_point wall_start;
    double cpu_start = 0.0;
    double wall_seconds = 0.0;
    double cpu_seconds = 0.0;
} measurement;

// The event pump: the span starts at its first call, once start-up is done.
void pump(void*) {
    if (!measurement.started) {
        measurement.started = true;
        measurement.wall_start = clock_type::now();
        measurement.cpu_start = process_cpu_seconds();
        return;
    }
    const auto elapsed = clock_type::now() - measurement.wall_start;
    if (elapsed >= measured_span) {
        measurement.wall_seconds = std::chrono::duration<double>(elapsed).count();
        measurement.cpu_seconds = process_cpu_seconds() - measurement.cpu_start;
        oslayer::quit();
    }
}

void BM_IdleRuntimeCpu(benchmark::State& state) {
    static bool ran = false;  // quit is final: the runtime starts once per process
    for (auto _ : state) {
        if (ran) {
            state.SkipWithError("the runtime starts once per process");
            break;
        }
        ran = true;
        char folder_template[] = "/tmp/kesvara-idle-bench.XXXXXX";
        const char* folder = mkdtemp(folder_template);
        if (folder == nullptr) {
            state.SkipWithError("no temporary folder");
            break;
        }
        runtime::register_config_path(folder);
        static const char* const argv[] = {"kesvara"};
        runtime::Configuration configuration;
        configuration.argc = 1;
        configuration.argv = argv;
        configuration.renderer_callbacks = fake_renderer::callbacks();
        configuration.gfx_callbacks.update_gfx_data = pump;
        runtime::start(configuration);
        std::filesystem::remove_all(folder);
    }
    if (measurement.wall_seconds > 0.0) {
        state.counters["cpu_percent_of_one_core"] = 100.0 * measurement.cpu_seconds / measurement.wall_seconds;
        state.counters["wall_seconds"] = measurement.wall_seconds;
    }
}
BENCHMARK(BM_IdleRuntimeCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The floor under the idle runtime: the two loops it must keep, each waking
// every millisecond with nothing to do (the main loop's 1 ms sleep, and the
// Gfx Thread's wait of up to 1 ms for an action), with no runtime around them.
// Reported as `floor_percent_of_one_core`, not as the goal's figure.
void BM_IdleWakeupFloorCpu(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable cv;
        const double cpu_start = process_cpu_seconds();
        const auto wall_start = clock_type::now();
        std::thread gfx([&] {
            std::unique_lock lock(mutex);
            while (!stop.load()) {
                cv.wait_until(lock, clock_type::now() + std::chrono::milliseconds(1), [&] { return stop.load(); });
            }
        });
        while (clock_type::now() - wall_start < measured_span) oslayer::sleep_milliseconds(1);
        stop.store(true);
        {
            std::lock_guard lock(mutex);
            cv.notify_one();
        }
        gfx.join();
        const double wall = std::chrono::duration<double>(clock_type::now() - wall_start).count();
        state.counters["floor_percent_of_one_core"] = 100.0 * (process_cpu_seconds() - cpu_start) / wall;
    }
}
BENCHMARK(BM_IdleWakeupFloorCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

