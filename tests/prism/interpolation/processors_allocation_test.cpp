// Steady frames of the interpolation allocate nothing: once the game frames
// have gone round the ring slots a few times, setting and matching a frame
// (with its velocity uploads) and the four processors' process and upload
// make no heap allocation.
// Allocations made on behalf of the Vulkan loader, driver or validation layer
// are left out.
#include <gtest/gtest.h>

#include <memory>

#include "matching_scene.hpp"
#include "prism/prism_look_at_processor.hpp"
#include "prism/prism_projection_processor.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_tile_processor.hpp"
#include "prism/prism_transform_processor.hpp"
#include "processor_scene.hpp"
#include "rhi_test_device.hpp"
#include "support/allocation_counter.hpp"

namespace {

using namespace processor_test;
using namespace test_support::allocation_counter;

// Plays 24 game frames through matching and the four processors and sums the heap allocations of
// the last twelve. Each frame is built in its ring slot, then set, matched against the frame
// before it and processed at three weights; the counter runs from setting the frame to the last
// wait. The checks after the sum show that work took place, since idle code would allocate nothing
// either.
class ProcessorAllocationTest : public rhi_test::GpuTest {};

TEST_F(ProcessorAllocationTest, SteadyMatchesAndProcessorFramesAllocateNothing) {
    auto worker = std::make_unique<Prism::RenderWorker>(device, "Workload Graphics", rhi::RenderCommandListType::DIRECT);
    auto matchUploader = std::make_unique<Prism::BufferUploader>(device);
    auto queue = std::make_unique<Prism::WorkloadQueue>();
    Prism::ProjectionProcessor projections;
    Prism::TransformProcessor transforms;
    Prism::TileProcessor tiles;
    Prism::LookAtProcessor lookAts;
    projections.setup(worker.get());
    transforms.setup(worker.get());
    tiles.setup(worker.get());
    lookAts.setup(worker.get());

    // Frame n sits in frames[n % 2] while the other entry still holds frame n - 1. For n = 0 the
    // other entry is empty.
    Prism::GameFrame frames[2];
    const MatchingSceneSize size;
    MatchFlags flags;
    std::uint64_t counted = 0;
    for (std::uint32_t n = 0; n < 24; n++) {
        const std::uint32_t slot = n % 4;
        buildMatchingScene(*queue, slot, size, n);
        // The scene's projection covers the screen, so the projection
        // processor works on it too.
        Prism::Workload& w = queue->workloads[slot];
        // The sizes are 320 * 4 and 240 * 4, as in addScreenProjection. This and setViewport,
        // which may grow its lists, run while counting is off.
        w.fbPairs[0].projections[0].scissorRect = Prism::FixedRect(0, 0, 1280, 960);
        w.fbPairs[0].drawColorRect = Prism::FixedRect(0, 0, 1280, 960);
        setViewport(w.drawData, w.fbPairs[0].projections[0].transformIndex, 160, 120, 160, 120);

        Prism::GameFrame& frame = frames[n % 2];
        // Frames 0 to 11 fill each of the four slots three times as warm-up; frames 12 to 23 are
        // counted.
        const bool count = n >= 12;
        leave_out_vulkan = true;
        allocations = 0;
        counting = count;
        setFrame(frame, *queue, slot);
        flags = match(frame, *queue, frames[(n + 1) % 2], worker.get(), matchUploader.get());
        // Weights 1/3, 2/3 and 1, with previous weights of about 0, 1/3 and 2/3.
        for (int k = 1; k <= 3; k++) {
            const float weight = float(k) / 3.0f;
            Prism::ProjectionProcessor::ProcessParams pp{worker.get(), queue.get(), &frame, &frames[(n + 1) % 2],
                                                         weight, weight - 1.0f / 3.0f, 1.5f};
            projections.process(pp);
            projections.upload(pp);
            Prism::TransformProcessor::ProcessParams tp{worker.get(), queue.get(), &frame, &frames[(n + 1) % 2],
                                                        weight, weight - 1.0f / 3.0f};
            transforms.process(tp);
            transforms.upload(tp);
            Prism::TileProcessor::ProcessParams ip{worker.get(), queue.get(), &frame, &frames[(n + 1) % 2], weight,
                                                   weight - 1.0f / 3.0f};
            tiles.process(ip);
            tiles.upload(ip);
            Prism::LookAtProcessor::ProcessParams lp{worker.get(), queue.get(), &frame, &frames[(n + 1) % 2], weight,
                                                     weight - 1.0f / 3.0f};
            lookAts.process(lp);
            lookAts.upload(lp);
            for (Prism::BufferUploader* u : {projections.uploader.get(), transforms.uploader.get(),
                                             tiles.uploader.get(), lookAts.uploader.get()}) {
                // The next weight rewrites the lists these copies read, so the copies must finish
                // first.
                u->wait();
            }
        }
        matchUploader->wait();
        counting = false;
        if (count) {
            counted += allocations.load();
        }
    }
    EXPECT_EQ(counted, 0u);
    // The frames did match and the processors did work.
    EXPECT_TRUE(flags.uploaded);
    // Frame 22 has its tiles at 4 * 6 = 24 and frame 23 at 4 * 7 = 28, so the last match sees a
    // change.
    EXPECT_TRUE(flags.tilesChanged);
    EXPECT_TRUE(flags.lookAtsMatched);
    EXPECT_EQ(tiles.uploads.size(), 1u);
    EXPECT_EQ(lookAts.uploads.size(), 1u);
    EXPECT_EQ(transforms.uploads.size(), 3u);
    const Prism::DrawData& d = queue->workloads[3].drawData;
    EXPECT_EQ(d.interpolatedWorldTransforms.size(), d.worldTransforms.size());
    // With no copy pending, the locals can go in reverse order: the processors, the queue, the
    // match uploader and last the worker.
    for (Prism::BufferUploader* u : {projections.uploader.get(), transforms.uploader.get(), tiles.uploader.get(),
                                     lookAts.uploader.get(), matchUploader.get()}) {
        u->wait();
    }
}

}  // namespace
