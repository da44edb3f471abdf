// Shared steps of the buffer-uploader tests: one batch per uploader recorded
// into a worker's list in the documented order, and the device-local buffer of
// a pair read back through a copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_render_worker.hpp"
#include "rhi_test_device.hpp"

namespace uploader_test {

// Upload of elements [begin, end) of a vector of T into a pair.
template <typename T>
Prism::BufferUploader::Upload upload(const std::vector<T>& data, uint64_t begin, uint64_t end, Prism::BufferPair& pair,
                                     uint32_t flags = rhi::RenderBufferFlag::STORAGE, std::vector<rhi::RenderFormat> formats = {}) {
    Prism::BufferUploader::Upload u;
    u.data = data.data();
    u.begin = begin;
    u.end = end;
    u.stride = sizeof(T);
    u.bufferFlags = flags;
    u.formats = std::move(formats);
    u.destination = &pair;
    return u;
}

class BufferUploaderTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        rhi_test::GpuTest::SetUp();
        worker = std::make_unique<Prism::RenderWorker>(device, "Workload Graphics", rhi::RenderCommandListType::DIRECT);
    }

    void TearDown() override {
        worker.reset();
        rhi_test::GpuTest::TearDown();
    }

    // Records every uploader's barriers and copies into one list, the way a
    // caller with several uploaders does, waits for the uploaders, then runs
    // the list. The batches must have been submitted already.
    void record(std::initializer_list<Prism::BufferUploader*> uploaders) {
        rhi::RenderCommandList* commandList = worker->commandList.get();
        commandList->begin();
        for (Prism::BufferUploader* u : uploaders) u->commandListBeforeBarriers(worker.get());
        for (Prism::BufferUploader* u : uploaders) u->commandListCopyResources(worker.get());
        for (Prism::BufferUploader* u : uploaders) u->commandListAfterBarriers(worker.get());
        commandList->end();
        for (Prism::BufferUploader* u : uploaders) u->wait();
        worker->execute();
        worker->wait();
    }

    // The whole device-local buffer of a pair, copied into a read-back buffer.
    std::vector<uint8_t> readDeviceBuffer(const Prism::BufferPair& pair) {
        auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(pair.allocatedSize));
        list->begin();
        rhi::RenderBufferBarrier barrier = {pair.buffer.get(), rhi::RenderBufferAccess::READ};
        list->barriers(rhi::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        list->copyBufferRegion({readback.get(), 0}, {pair.buffer.get(), 0}, pair.allocatedSize);
        submitAndWait();
        return readBuffer(readback.get(), pair.allocatedSize);
    }

    // The whole host-visible staging buffer of a pair.
    std::vector<uint8_t> readUploadBuffer(const Prism::BufferPair& pair) { return readBuffer(pair.uploadBuffer.get(), pair.allocatedSize); }

    std::unique_ptr<Prism::RenderWorker> worker;
};

// The bytes of elements [begin, end) of a vector.
template <typename T> std::vector<uint8_t> bytesOf(const std::vector<T>& data, uint64_t begin, uint64_t end) {
    std::vector<uint8_t> bytes((end - begin) * sizeof(T));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), data.data() + begin, bytes.size());
    }
    return bytes;
}

}  // namespace uploader_test
