// Several renderer threads at once: resources created and destroyed through
// the shared allocator, and lists submitted to command queues that share one
// Vulkan queue and its lock.
#include <cstring>
#include <thread>

#include "rhi_test_device.hpp"

using namespace rhi;
using rhi_test::GpuTest;

namespace {

using ThreadedTest = GpuTest;

TEST_F(ThreadedTest, ThreadsCreateResourcesAndSubmitAtOnce) {
    constexpr int ThreadCount = 4;
    // Each worker repeats the full cycle of creating, submitting, waiting and destroying, so
    // allocations and submissions of different threads overlap many times.
    constexpr int Rounds = 20;
    // Command queues are made and destroyed on one thread, as the renderer
    // does at set-up; everything else happens on the workers.
    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    for (int t = 0; t < ThreadCount; t++) {
        queues.push_back(device->createCommandQueue(RenderCommandListType::DIRECT));
    }
    std::vector<std::thread> threads;
    // Each worker writes only its own element, so no lock is needed, and the main thread reads
    // them after the joins.
    std::vector<int> failures(ThreadCount, 0);
    for (int t = 0; t < ThreadCount; t++) {
        threads.emplace_back([this, t, &failures, &queues] {
            RenderCommandQueue *threadQueue = queues[t].get();
            auto threadList = threadQueue->createCommandList();
            auto threadFence = device->createCommandFence();
            for (int round = 0; round < Rounds; round++) {
                uint32_t values[64];
                for (uint32_t i = 0; i < 64; i++) {
                    // No value occurs twice: i stays below 100, and round * 100 + i reaches at
                    // most 1963, below the step of 100000 between threads. Data from another
                    // thread or an earlier round therefore shows as a mismatch.
                    values[i] = uint32_t(t * 100000 + round * 100 + i);
                }
                auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(sizeof(values)));
                memcpy(upload->map(0, nullptr), values, sizeof(values));
                upload->unmap(0, nullptr);
                auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(sizeof(values)));
                // Takes no part in the copy. Its width grows from 8 to 27 over the rounds, which
                // gives the allocator changing sizes to place and free.
                auto texture = device->createTexture(RenderTextureDesc::Texture2D(8 + round, 8, 1, RenderFormat::R8G8B8A8_UNORM));
                threadList->begin();
                threadList->copyBuffer(readback.get(), upload.get());
                RenderBufferBarrier barrier = {readback.get(), RenderBufferAccess::READ};
                threadList->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
                threadList->end();
                const RenderCommandList *lists[] = {threadList.get()};
                threadQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, threadFence.get());
                // The buffers are destroyed at the end of the round and the list is recorded again
                // in the next, so the GPU must have finished with them.
                threadQueue->waitForCommandFence(threadFence.get());
                const void *read = readback->map(0, nullptr);
                failures[t] += memcmp(read, values, sizeof(values)) != 0;
                readback->unmap(0, nullptr);
            }
        });
    }
    // The workers use queues and failures by reference, so all must end before either is read or
    // destroyed.
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < ThreadCount; t++) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

} // namespace
