// CPU the runtime takes while idle: started as the launcher starts it but with
// no game on its command line, so only the 1 ms main loop, the VI Thread's
// placeholder frames and the Gfx Thread run. Reports the process's CPU time
// over ten seconds as a percentage of one core (goal: at most 2%).
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fake_renderer.hpp"
#include "runtime/config_path.hpp"
#include "runtime/start.hpp"
#include "oslayer/run_state.hpp"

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

}  // namespace

