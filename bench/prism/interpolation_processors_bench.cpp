// One extra interpolated frame (the four interpolation processors' process
// and upload, with the uploads waited for) beside GameFrame::match on the same
// two game frames (with its velocity uploads), at 500 world transforms, 200
// tiles and 50 look-ats, on the machine's Vulkan device, in one run.
// Goal: the processor frame takes at most 0.25 times the match.
#include <benchmark/benchmark.h>

#include <memory>

#include "alternating_timing.hpp"
#include "interpolation/matching_scene.hpp"
#include "interpolation/processor_scene.hpp"
#include "prism/prism_look_at_processor.hpp"
#include "prism/prism_projection_processor.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_tile_processor.hpp"
#include "prism/prism_transform_processor.hpp"

namespace {

using namespace processor_test;

struct Setup {
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<Prism::RenderWorker> worker;
    std::unique_ptr<Prism::BufferUploader> matchUploader;
    std::unique_ptr<Prism::WorkloadQueue> queue = std::make_unique<Prism::WorkloadQueue>();
    Prism::GameFrame frames[2];
    Prism::ProjectionProcessor projections;
    Prism::TransformProcessor transforms;
    Prism::TileProcessor tiles;
    Prism::LookAtProcessor lookAts;

    static Setup& get() {
        static Setup setup;
        return setup;
    }

    Prism::GameFrame& current() { return frames[1]; }
    Prism::GameFrame& previous() { return frames[0]; }

    void match() {
        const MatchFlags flags = game_frame_test::match(current(), *queue, previous(), worker.get(), matchUploader.get());
        matchUploader->wait();
        benchmark::DoNotOptimize(flags);
    }

    // The four uploads and their waits alone, on lists a processor frame
    // already filled: the hand-offs to the uploaders' threads.
    void uploadsOnly(float weight) {
        Prism::GameFrame* cur = &current();
        const Prism::GameFrame* prev = &previous();
        const float before = weight - 0.25f;
        projections.upload({worker.get(), queue.get(), cur, prev, weight, before, 1.5f});
        transforms.upload({worker.get(), queue.get(), cur, prev, weight, before});
        tiles.upload({worker.get(), queue.get(), cur, prev, weight, before});
        lookAts.upload({worker.get(), queue.get(), cur, prev, weight, before});
        for (Prism::BufferUploader* u :
             {projections.uploader.get(), transforms.uploader.get(), tiles.uploader.get(), lookAts.uploader.get()}) {
            u->wait();
        }
    }

    // The four hand-offs with one matrix each: a thread woken per processor,
    // whatever it uploads.
    Prism::BufferPair handOffPairs[4];
    const hlslpp::float4x4 handOffMatrix = hlslpp::float4x4::identity();
    std::vector<Prism::BufferUploader::Upload> handOffBatch = std::vector<Prism::BufferUploader::Upload>(1);
    void handOffsOnly() {
        Prism::BufferUploader* uploaders[4] = {projections.uploader.get(), transforms.uploader.get(),
                                               tiles.uploader.get(), lookAts.uploader.get()};
        for (int k = 0; k < 4; k++) {
            Prism::BufferUploader::Upload u;
            u.data = &handOffMatrix;
            u.begin = 0;
            u.end = 1;
            u.stride = sizeof(handOffMatrix);
            u.bufferFlags = rhi::RenderBufferFlag::STORAGE;
            u.destination = &handOffPairs[k];
            handOffBatch[0] = u;
            uploaders[k]->submit(worker.get(), handOffBatch);
        }
        for (Prism::BufferUploader* u : uploaders) {
            u->wait();
        }
    }

    void processorFrame(float weight) {
        Prism::GameFrame* cur = &current();
        const Prism::GameFrame* prev = &previous();
        const float before = weight - 0.25f;
        const Prism::ProjectionProcessor::ProcessParams pp{worker.get(), queue.get(), cur, prev, weight, before, 1.5f};
        projections.process(pp);
        projections.upload(pp);
        const Prism::TransformProcessor::ProcessParams tp{worker.get(), queue.get(), cur, prev, weight, before};
        transforms.process(tp);
        transforms.upload(tp);
        const Prism::TileProcessor::ProcessParams ip{worker.get(), queue.get(), cur, prev, weight, before};
        tiles.process(ip);
        tiles.upload(ip);
        const Prism::LookAtProcessor::ProcessParams lp{worker.get(), queue.get(), cur, prev, weight, before};
        lookAts.process(lp);
        lookAts.upload(lp);
        for (Prism::BufferUploader* u :
             {projections.uploader.get(), transforms.uploader.get(), tiles.uploader.get(), lookAts.uploader.get()}) {
            u->wait();
        }
    }

private:
    Setup() {
        renderInterface = rhi::CreateVulkanInterface(nullptr);
        device = renderInterface ? renderInterface->createDevice("") : nullptr;
        if (!device) {
            return;
        }
        worker = std::make_unique<Prism::RenderWorker>(device.get(), "Workload Graphics",
                                                       rhi::RenderCommandListType::DIRECT);
        matchUploader = std::make_unique<Prism::BufferUploader>(device.get());
        projections.setup(worker.get());
        transforms.setup(worker.get());
        tiles.setup(worker.get());
        lookAts.setup(worker.get());
        // Four frames round the ring, so that the last pair carries rigid
        // bodies with both decompositions; frame 3 (slot 3, frames[1]) against
        // frame 2 (slot 2, frames[0]) is the pair both benchmarks use.
        const MatchingSceneSize size{500, 200, 50};
        for (std::uint32_t n = 0; n < 4; n++) {
            buildMatchingScene(*queue, n, size, n);
            Prism::Workload& w = queue->workloads[n];
            w.fbPairs[0].projections[0].scissorRect = Prism::FixedRect(0, 0, 1280, 960);
            w.fbPairs[0].drawColorRect = Prism::FixedRect(0, 0, 1280, 960);
            setViewport(w.drawData, w.fbPairs[0].projections[0].transformIndex, 160, 120, 160, 120);
            setFrame(frames[n % 2], *queue, n);
            game_frame_test::match(frames[n % 2], *queue, frames[(n + 1) % 2], worker.get(), matchUploader.get());
            matchUploader->wait();
        }
    }
};

void BM_Match(benchmark::State& state) {
    Setup& s = Setup::get();
    if (!s.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        s.match();
    }
}
BENCHMARK(BM_Match)->Unit(benchmark::kMicrosecond);

void BM_InterpolatedFrame(benchmark::State& state) {
    Setup& s = Setup::get();
    if (!s.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    float weight = 0.25f;
    for (auto _ : state) {
        s.processorFrame(weight);
        weight = weight >= 0.75f ? 0.25f : weight + 0.25f;
    }
}
BENCHMARK(BM_InterpolatedFrame)->Unit(benchmark::kMicrosecond);

// Goal: the processor frame takes at most 0.25 times the match (`ratio`).
// The uploads are copied by the uploaders' threads, so both are timed on the
// wall clock.
void BM_InterpolatedFrameAgainstMatch(benchmark::State& state) {
    Setup& s = Setup::get();
    if (!s.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    float weight = 0.25f;
    bench_timing::alternate(
        state,
        [&] {
            s.processorFrame(weight);
            weight = weight >= 0.75f ? 0.25f : weight + 0.25f;
        },
        [&] { s.match(); }, 4, "ratio", bench_timing::Timing::Wall);
}
BENCHMARK(BM_InterpolatedFrameAgainstMatch)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The share of the match the uploads' hand-offs alone take, which the
// processor frame cannot go below (`uploads_ratio`, not the goal's ratio).
void BM_ProcessorUploadsAgainstMatch(benchmark::State& state) {
    Setup& s = Setup::get();
    if (!s.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    s.processorFrame(0.5f);
    bench_timing::alternate(
        state, [&] { s.uploadsOnly(0.5f); }, [&] { s.match(); }, 4, "uploads_ratio", bench_timing::Timing::Wall);
}
BENCHMARK(BM_ProcessorUploadsAgainstMatch)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The share of the match the four hand-offs alone take, one matrix each: the
// cost of waking one uploader thread per processor, which the processor frame
// cannot go below (`handoffs_ratio`, not the goal's ratio).
void BM_FourHandOffsAgainstMatch(benchmark::State& state) {
    Setup& s = Setup::get();
    if (!s.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    bench_timing::alternate(
        state, [&] { s.handOffsOnly(); }, [&] { s.match(); }, 4, "handoffs_ratio", bench_timing::Timing::Wall);
}
BENCHMARK(BM_FourHandOffsAgainstMatch)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
