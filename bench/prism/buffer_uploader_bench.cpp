// The buffer uploader on the machine's Vulkan device, each beside a bare
// reference, in one run:
//   the CPU copy of one 16 MiB upload (submit until wait returns) beside a
//   memcpy of the same bytes into a mapped upload buffer of the same size
//   (goal: at least 0.9 times memcpy's speed; "speed" is memcpy's time over
//   the uploader's);
//   an empty batch from submit until wait returns beside a ping-pong of two
//   semaphores with a thread of its own (goal: at most 2 times).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_render_worker.hpp"

using namespace rhi;

namespace {

using Clock = std::chrono::steady_clock;

// Each side moves 16,777,216 bytes per copy. Keep this a multiple of 16, because the upload below
// states it as CopyBytes / 16 elements.
constexpr uint64_t CopyBytes = 16ull << 20;

// Shared by both benchmarks. If the interface or the device can't be made, device and worker stay
// null, so callers test device before they use worker. Members are destroyed in reverse order: the
// worker goes before the device it was made from, and the device before its interface.
struct Gpu {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<Prism::RenderWorker> worker;

    // Built on the first call and kept until the process exits; callers fetch it before their
    // timed loops, so creation is not measured.
    static Gpu& get() {
        static Gpu gpu;
        return gpu;
    }

private:
    Gpu() {
        renderInterface = CreateVulkanInterface(nullptr);
        device = renderInterface ? renderInterface->createDevice("") : nullptr;
        if (device) {
            worker = std::make_unique<Prism::RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
        }
    }
};

double nanosecondsSince(Clock::time_point start) { return std::chrono::duration<double, std::nano>(Clock::now() - start).count(); }

void BM_UploaderCopyBesideMemcpy(benchmark::State& state) {
    Gpu& gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::vector<uint8_t> data(CopyBytes);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 131);

    Prism::BufferUploader uploader(gpu.device.get());
    Prism::BufferPair pair;
    Prism::BufferUploader::Upload upload;
    upload.data = data.data();
    upload.begin = 0;
    // The range counts elements of stride bytes: 1,048,576 elements of 16 bytes make the full 16
    // MiB.
    upload.end = CopyBytes / 16;
    upload.stride = 16;
    upload.bufferFlags = RenderBufferFlag::STORAGE;
    upload.destination = &pair;
    const std::vector<Prism::BufferUploader::Upload> batch = {upload};
    uploader.submit(gpu.worker.get(), batch);  // grows the pair and touches its pages
    uploader.wait();

    // The size comes from the pair, which is grown by the untimed upload above, so this has to
    // follow it. The untimed memcpy below then touches the reference's pages too, and neither side
    // meets fresh pages in the loop.
    auto reference = gpu.device->createBuffer(RenderBufferDesc::UploadBuffer(pair.allocatedSize));
    {
        void* mapped = reference->map(0, nullptr);
        std::memcpy(mapped, data.data(), CopyBytes);
        reference->unmap(0, nullptr);
    }

    double uploaderTime = 0.0, memcpyTime = 0.0;
    for (auto _ : state) {
        // Both copies run in every iteration, so a change in machine load tends to affect both
        // sums.
        Clock::time_point start = Clock::now();
        uploader.submit(gpu.worker.get(), batch);
        uploader.wait();
        uploaderTime += nanosecondsSince(start);

        start = Clock::now();
        void* mapped = reference->map(0, nullptr);
        std::memcpy(mapped, data.data(), CopyBytes);
        const RenderRange written{0, CopyBytes};
        reference->unmap(0, &written);
        benchmark::ClobberMemory();
        memcpyTime += nanosecondsSince(start);
    }
    // Doubled because each iteration copies the data once per side.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CopyBytes) * 2);
    state.counters["uploader_ns"] = benchmark::Counter(uploaderTime, benchmark::Counter::kAvgIterations);
    state.counters["memcpy_ns"] = benchmark::Counter(memcpyTime, benchmark::Counter::kAvgIterations);
    // Higher is better here: 2.0 ms for memcpy against 2.5 ms for the uploader gives 0.8, short of
    // the goal.
    state.counters["speed_ratio"] = uploaderTime > 0.0 ? memcpyTime / uploaderTime : 0.0;
}
BENCHMARK(BM_UploaderCopyBesideMemcpy)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EmptySubmitWaitBesidePingPong(benchmark::State& state) {
    Gpu& gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Prism::BufferUploader uploader(gpu.device.get());
    const std::vector<Prism::BufferUploader::Upload> empty;
    uploader.submit(gpu.worker.get(), empty);
    uploader.wait();

    std::binary_semaphore ping(0), pong(0);
    // A plain bool is enough: it is written before the last ping.release() and read after the
    // matching acquire, which orders the two accesses. Setting it after that release would be a
    // data race and could leave the partner waiting for good.
    bool stop = false;
    std::thread partner([&] {
        for (;;) {
            ping.acquire();
            if (stop) return;
            pong.release();
        }
    });

    // One pair of clock reads spans 64 round trips, which spreads its cost; the counters divide by
    // Rounds to get back to one trip.
    constexpr int Rounds = 64;
    double uploaderTime = 0.0, pingPongTime = 0.0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < Rounds; i++) {
            uploader.submit(gpu.worker.get(), empty);
            uploader.wait();
        }
        uploaderTime += nanosecondsSince(start);

        start = Clock::now();
        for (int i = 0; i < Rounds; i++) {
            // Waiting for pong before the next ping keeps both semaphores at 0 or 1, the limit of
            // a binary semaphore.
            ping.release();
            pong.acquire();
        }
        pingPongTime += nanosecondsSince(start);
    }
    stop = true;
    ping.release();
    partner.join();
    state.counters["submit_wait_ns"] = benchmark::Counter(uploaderTime / Rounds, benchmark::Counter::kAvgIterations);
    state.counters["ping_pong_ns"] = benchmark::Counter(pingPongTime / Rounds, benchmark::Counter::kAvgIterations);
    // Lower is better here, unlike speed_ratio: 6 us against 4 us gives 1.5, within the goal.
    state.counters["ratio"] = pingPongTime > 0.0 ? uploaderTime / pingPongTime : 0.0;
}
BENCHMARK(BM_EmptySubmitWaitBesidePingPong)->UseRealTime();

}  // namespace
