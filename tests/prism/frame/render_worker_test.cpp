// Render workers: a queue, a list and a fence per worker; an execution scope
// runs what it recorded to completion before it is left.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "prism/prism_render_worker.hpp"
#include "rhi_test_device.hpp"

using namespace rhi;

namespace {

class RenderWorkerTest : public rhi_test::GpuTest {};

TEST_F(RenderWorkerTest, EveryListTypeGetsItsOwnQueueListAndFence) {
    for (RenderCommandListType type : {RenderCommandListType::DIRECT, RenderCommandListType::COMPUTE, RenderCommandListType::COPY}) {
        Prism::RenderWorker worker(device, "Texture Copy", type);
        EXPECT_EQ(worker.device, device);
        EXPECT_EQ(worker.name, "Texture Copy");
        EXPECT_NE(worker.commandQueue, nullptr);
        EXPECT_NE(worker.commandList, nullptr);
        EXPECT_NE(worker.commandFence, nullptr);
    }
}

// Each scope's copy has landed when the scope ends: the second copy reads what
// the first one wrote.
TEST_F(RenderWorkerTest, ExecutionScopeRunsItsRecordingToCompletion) {
    Prism::RenderWorker worker(device, "Texture Copy", RenderCommandListType::COPY);
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = uint8_t(i * 7 + 1);
    }
    auto source = uploadBuffer(bytes.data(), bytes.size());
    auto middle = device->createBuffer(RenderBufferDesc::DefaultBuffer(bytes.size()));
    auto target = device->createBuffer(RenderBufferDesc::ReadbackBuffer(bytes.size()));
    for (int round = 0; round < 2; round++) {
        {
            Prism::RenderWorkerExecution execution(&worker);
            EXPECT_EQ(execution.worker, &worker);
            worker.commandList->copyBuffer(middle.get(), source.get());
        }
        {
            Prism::RenderWorkerExecution execution(&worker);
            worker.commandList->copyBuffer(target.get(), middle.get());
        }
        EXPECT_EQ(readBuffer(target.get(), bytes.size()), bytes);
        bytes[round] ^= 0xFF;
        void *mapped = source->map();
        memcpy(mapped, bytes.data(), bytes.size());
        source->unmap();
    }
}

// execute and wait without the scope: the list is reused after the wait.
TEST_F(RenderWorkerTest, ExecuteThenWaitReusesTheList) {
    Prism::RenderWorker worker(device, "Workload Graphics", RenderCommandListType::DIRECT);
    const std::vector<uint8_t> bytes(64, 0x5A);
    auto source = uploadBuffer(bytes.data(), bytes.size());
    auto target = device->createBuffer(RenderBufferDesc::ReadbackBuffer(bytes.size()));
    for (int i = 0; i < 3; i++) {
        worker.commandList->begin();
        worker.commandList->copyBuffer(target.get(), source.get());
        worker.commandList->end();
        worker.execute();
        worker.wait();
    }
    EXPECT_EQ(readBuffer(target.get(), bytes.size()), bytes);
}

} // namespace
