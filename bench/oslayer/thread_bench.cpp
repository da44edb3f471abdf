// Costs of the guest thread machinery:
// - a message round trip between two guest threads (send, receive, reply,
//   receive) next to the floor, a bare semaphore ping-pong between two host
//   threads with the same spinning semaphores;
// - the processor time an idle guest costs, with no events and with one VI
//   message every 20 ms.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "support/guest_thread_fixture.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "guest/guest_memory.hpp"

namespace {

constexpr int kTripsPerBatch = 1000;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Trips of all iterations, and the mean time of one trip.
void report_trips(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kTripsPerBatch);
    state.counters["us_per_trip"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kTripsPerBatch), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SemaphorePingPong(benchmark::State& state) {
    moodycamel::LightweightSemaphore ping(0, 10000), pong(0, 10000);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            ping.wait();
            if (stop.load(std::memory_order_relaxed)) return;
            pong.signal();
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < kTripsPerBatch; ++i) {
            ping.signal();
            pong.wait();
        }
    }
    stop.store(true);
    ping.signal();
    partner.join();
    report_trips(state);
}

// Guest A sends to B and waits for the reply; the host starts each batch with
// an external message and waits for A to report the batch done.
void BM_GuestMessageRoundTrip(benchmark::State& state) {
    harness::GuestWorld w;
    const std::int32_t start_q = w.queue(1);
    const std::int32_t to_b = w.queue(1);
    const std::int32_t to_a = w.queue(1);
    moodycamel::LightweightSemaphore batch_done(0, 10000);
    const auto out_a = static_cast<std::int32_t>(w.alloc(4));
    const auto out_b = static_cast<std::int32_t>(w.alloc(4));
    // The guest side calls the services directly, without the harness's
    // bookkeeping, so that only the layer's own cost is measured.
    w.boot(10, [&](std::uint8_t* r, guest_context*) {
        w.start(w.create(2, 10, [&](std::uint8_t* rb, guest_context*) {
            harness::leave_guest();
            for (;;) {
                osRecvMesg(rb, to_b, out_b, 1);
                osSendMesg(rb, to_a, runtime::read_u32(rb, static_cast<std::uint32_t>(out_b)) + 1, 1);
            }
        }));
        harness::leave_guest();
        for (;;) {
            osRecvMesg(r, start_q, 0, 1);
            for (int i = 0; i < kTripsPerBatch; ++i) {
                osSendMesg(r, to_b, static_cast<std::uint32_t>(i), 1);
                osRecvMesg(r, to_a, out_a, 1);
            }
            batch_done.signal();
        }
    });
    for (auto _ : state) {
        oslayer::enqueue_external_message(start_q, 0, false, false);
        batch_done.wait();
    }
    w.shutdown();
    report_trips(state);
}

// Every guest thread waits; a host thread posts a VI message every
// state.range(0) ms (0: none). Reports the share of one core the process used.
void BM_IdleGuestCpu(benchmark::State& state) {
    const auto period = std::chrono::milliseconds(state.range(0));
    harness::GuestWorld w;
    const std::int32_t vi = w.queue(4);
    w.boot(10, [&](std::uint8_t*, guest_context*) {
        for (;;) w.recv(vi, nullptr, 1);
    });
    std::atomic<bool> stop{false};
    std::thread vi_thread;
    if (period.count() != 0) {
        vi_thread = std::thread([&] {
            auto next = std::chrono::steady_clock::now();
            while (!stop.load()) {
                next += period;
                std::this_thread::sleep_until(next);
                oslayer::enqueue_external_message_src(vi, 1, false, oslayer::EventMessageSource::Vi);
            }
        });
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = process_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu += process_cpu_seconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    stop.store(true);
    if (vi_thread.joinable()) vi_thread.join();
    w.shutdown();
    state.counters["core_percent"] = 100.0 * cpu / wall;
}

}  // namespace

BENCHMARK(BM_SemaphorePingPong)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_GuestMessageRoundTrip)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_IdleGuestCpu)->Arg(0)->Arg(20)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
