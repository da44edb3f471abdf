// A steady frame of uploads allocates nothing: once the pairs have their
// buffers and the batch its size, submit and wait make no heap allocation, on
// the caller's thread or on the "Prism Buffer" thread, and neither do the
// recording steps themselves (counted on a list that only counts, since the
// validation layer allocates inside every Vulkan command it sees).
#include <gtest/gtest.h>

#include <vector>

#include "buffer_uploader_fixture.hpp"
#include "support/allocation_counter.hpp"

namespace counter = test_support::allocation_counter;
using Prism::BufferPair;
using Prism::BufferUploader;
using uploader_test::BufferUploaderTest;
using uploader_test::RecordingWorker;
using uploader_test::upload;

namespace {

TEST_F(BufferUploaderTest, SteadySubmitAndWaitAllocateNothing) {
    BufferUploader uploader(device);
    BufferPair positions, colors, indices;
    std::vector<float> positionData(3000, 1.0f);
    std::vector<uint32_t> colorData(1000, 0xFF00FF00u);
    std::vector<uint16_t> indexData(1500, 7);
    std::vector<BufferUploader::Upload> batch = {
        upload(positionData, 0, positionData.size(), positions, rhi::RenderBufferFlag::FORMATTED, {rhi::RenderFormat::R32_FLOAT}),
        upload(colorData, 0, colorData.size(), colors),
        upload(indexData, 0, indexData.size(), indices, rhi::RenderBufferFlag::INDEX),
    };

    RecordingWorker counting(device);
    counting.list->keep = false;
    uint64_t allocations = 0;
    uint64_t recordingAllocations = 0;
    const auto frame = [&](uint64_t number, bool count) {
        // The workload's arrays change in a window each frame.
        const uint64_t begin = number % 500;
        for (uint64_t i = begin; i < begin + 100; i++) positionData[i] = float(number);
        batch[0].begin = begin;
        batch[0].end = begin + 100;
        rhi::RenderCommandList* commandList = worker->commandList.get();
        commandList->begin();
        counter::allocations = 0;
        counter::counting = count;
        uploader.submit(worker.get(), batch);
        uploader.wait();
        counter::counting = false;
        allocations += counter::allocations.load();

        counter::allocations = 0;
        counter::counting = count;
        counting.recordAll(uploader);
        counter::counting = false;
        recordingAllocations += counter::allocations.load();

        uploader.commandListBeforeBarriers(worker.get());
        uploader.commandListCopyResources(worker.get());
        uploader.commandListAfterBarriers(worker.get());
        commandList->end();
        worker->execute();
        worker->wait();
    };
    frame(1, false);
    frame(2, false);
    for (uint64_t number = 3; number < 23; number++) {
        frame(number, true);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(recordingAllocations, 0u);
    EXPECT_EQ(counting.list->barrierCount, 2u * 22);
    EXPECT_EQ(counting.list->copyCount, 3u * 22);
    EXPECT_EQ(readDeviceBuffer(positions).size(), positions.allocatedSize);
}

}  // namespace
