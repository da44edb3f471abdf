// The hand-off of an empty workload through the render thread (T = 0, no
// pairs: advanceToNextWorkload until waitForWorkloadId returns) beside its
// floor in the same run: a bare semaphore ping-pong between two threads plus
// one empty submit-and-wait on the same worker, whose list also carries what
// every rendered frame must record for its GPU time (a query reset, two
// timestamps and the read of the results). The counter "ratio" is the
// hand-off over that floor, which includes what each frame is required to
// record (goal: at most 1.5). "ratio_untimed_floor" is the hand-off over the
// same floor without the timestamps, a comparison of its own and not the
// goal's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_render_thread.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_shader_library.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTripsPerBatch = 200;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_EmptyWorkloadHandOffBesideFloor(benchmark::State& state) {
    std::unique_ptr<rhi::RenderInterface> renderInterface = rhi::CreateVulkanInterface(nullptr);
    std::unique_ptr<rhi::RenderDevice> device = renderInterface ? renderInterface->createDevice("") : nullptr;
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::unique_ptr<Prism::BufferUploader> uploaders[3];
    for (auto& uploader : uploaders) {
        uploader = std::make_unique<Prism::BufferUploader>(device.get());
    }
    auto worker =
        std::make_unique<Prism::RenderWorker>(device.get(), "Workload Graphics", rhi::RenderCommandListType::DIRECT);
    auto library = std::make_unique<Prism::ShaderLibrary>(false, false);
    library->setupCommonShaders(renderInterface.get(), device.get());
    library->setupMultisamplingShaders(renderInterface.get(), device.get(), rhi::RenderMultisampling());
    auto workloads = std::make_unique<Prism::WorkloadQueue>();
    auto presents = std::make_unique<Prism::PresentQueue>();
    presents->running = true;
    auto shared = std::make_unique<Prism::SharedQueueResources>();
    shared->userConfig.refreshRate = Prism::UserConfiguration::RefreshRate::Original;
    shared->userConfig.idleWorkActive = false;
    auto thread = std::make_unique<Prism::RenderThread>(*workloads);
    Prism::RenderThread::External ext;
    ext.device = device.get();
    ext.worker = worker.get();
    for (int i = 0; i < 3; i++) {
        ext.uploaders[i] = uploaders[i].get();
    }
    ext.presentQueue = presents.get();
    ext.sharedResources = shared.get();
    ext.shaderLibrary = library.get();
    ext.graphicsAPI = Prism::UserConfiguration::GraphicsAPI::Vulkan;
    thread->setup(ext);

    std::uint64_t id = 0;
    const auto handOff = [&] {
        Prism::Workload& w = workloads->writeSlot();
        w.begin(++id);
        // The number the render thread announces after the first frame.
        w.workloadId = id;
        w.gameRate = 60;
        workloads->advanceToNextWorkload();
        workloads->waitForWorkloadId(id);
    };
    // The floor's submissions go to the same worker, between hand-offs,
    // under the mutex that keeps the idle thread off it.
    Prism::RenderWorker* floorWorker = worker.get();
    moodycamel::LightweightSemaphore ping(0, 10000), pong(0, 10000);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            ping.wait();
            if (stop.load(std::memory_order_relaxed)) return;
            pong.signal();
        }
    });
    const auto floorTrip = [&] {
        ping.signal();
        pong.wait();
        std::lock_guard<std::mutex> lock(thread->workerMutex);
        floorWorker->commandList->begin();
        floorWorker->commandList->end();
        floorWorker->execute();
        floorWorker->wait();
    };
    std::unique_ptr<rhi::RenderQueryPool> floorQueries = device->createQueryPool(2);
    const auto timedFloorTrip = [&] {
        ping.signal();
        pong.wait();
        std::lock_guard<std::mutex> lock(thread->workerMutex);
        rhi::RenderCommandList* list = floorWorker->commandList.get();
        list->begin();
        list->resetQueryPool(floorQueries.get(), 0, 2);
        list->writeTimestamp(floorQueries.get(), 0);
        list->writeTimestamp(floorQueries.get(), 1);
        list->end();
        floorWorker->execute();
        floorWorker->wait();
        floorQueries->queryResults();
    };
    for (int i = 0; i < 20; i++) {
        handOff();
        floorTrip();
        timedFloorTrip();
    }

    double handOffSeconds = 0.0;
    double floorSeconds = 0.0;
    double timedFloorSeconds = 0.0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kTripsPerBatch; i++) {
            handOff();
        }
        handOffSeconds += secondsSince(start);
        start = Clock::now();
        for (int i = 0; i < kTripsPerBatch; i++) {
            floorTrip();
        }
        floorSeconds += secondsSince(start);
        start = Clock::now();
        for (int i = 0; i < kTripsPerBatch; i++) {
            timedFloorTrip();
        }
        timedFloorSeconds += secondsSince(start);
    }
    const double trips = double(state.iterations()) * kTripsPerBatch;
    state.counters["us_handoff"] = handOffSeconds / trips * 1e6;
    state.counters["us_floor"] = floorSeconds / trips * 1e6;
    state.counters["us_floor_timed"] = timedFloorSeconds / trips * 1e6;
    state.counters["ratio"] = timedFloorSeconds > 0.0 ? handOffSeconds / timedFloorSeconds : 0.0;
    state.counters["ratio_untimed_floor"] = floorSeconds > 0.0 ? handOffSeconds / floorSeconds : 0.0;

    stop.store(true);
    ping.signal();
    partner.join();
    floorQueries.reset();
    Prism::stopFrameThreads({thread.get()});
    presents->running = false;
    thread.reset();
    workloads.reset();
    presents.reset();
    for (auto& uploader : uploaders) {
        uploader.reset();
    }
    shared.reset();
    library.reset();
    worker.reset();
}
BENCHMARK(BM_EmptyWorkloadHandOffBesideFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
