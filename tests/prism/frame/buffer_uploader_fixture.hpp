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
    // The pointer is to element 0 of the vector, not to element begin, and no copy of the data is
    // made here. The vector must therefore outlive the Upload and must not reallocate. Writing new
    // values in place is fine: the allocation test keeps one Upload and moves only its window, so
    // frame 3 covers elements 3 to 103.
    u.data = data.data();
    u.begin = begin;
    u.end = end;
    // One element's size, 4 for float and 2 for uint16_t, since begin and end count elements and
    // not bytes.
    u.stride = sizeof(T);
    u.bufferFlags = flags;
    u.formats = std::move(formats);
    // Only the address is kept, so the pair has to stay where it is for as long as the Upload is
    // in use.
    u.destination = &pair;
    return u;
}

// Adds a direct-queue worker to the GPU fixture. Uploads are recorded into the worker's list,
// while read-backs go through the separate list inherited from the base.
class BufferUploaderTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        // The base goes first because the worker is built from the device.
        rhi_test::GpuTest::SetUp();
        worker = std::make_unique<Prism::RenderWorker>(device, "Workload Graphics", rhi::RenderCommandListType::DIRECT);
    }

    void TearDown() override {
        // Reverse order of SetUp: the worker is gone before the base releases what it was built
        // on.
        worker.reset();
        rhi_test::GpuTest::TearDown();
    }

    // Records every uploader's barriers and copies into one list, the way a
    // caller with several uploaders does, waits for the uploaders, then runs
    // the list. The batches must have been submitted already.
    void record(std::initializer_list<Prism::BufferUploader*> uploaders) {
        rhi::RenderCommandList* commandList = worker->commandList.get();
        commandList->begin();
        // Three loops, not one, so the phases of different uploaders never mix. With uploaders A
        // and B the list holds before A, before B, copy A, copy B, after A, after B.
        for (Prism::BufferUploader* u : uploaders) u->commandListBeforeBarriers(worker.get());
        for (Prism::BufferUploader* u : uploaders) u->commandListCopyResources(worker.get());
        for (Prism::BufferUploader* u : uploaders) u->commandListAfterBarriers(worker.get());
        commandList->end();
        // Recording can go ahead of the uploaders, but execution can't: the copies must not run
        // until every uploader's submitted work is finished.
        for (Prism::BufferUploader* u : uploaders) u->wait();
        worker->execute();
        // Blocks until the list has run, so a test can read the buffers as soon as record returns.
        worker->wait();
    }

    // The whole device-local buffer of a pair, copied into a read-back buffer.
    std::vector<uint8_t> readDeviceBuffer(const Prism::BufferPair& pair) {
        // Sized by what the pair has allocated, which may be more than was uploaded, so a caller
        // should compare only the range it wrote.
        auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(pair.allocatedSize));
        list->begin();
        // The pair's buffer is the source of the copy, so it needs read access at the copy stage
        // before the copy is recorded.
        rhi::RenderBufferBarrier barrier = {pair.buffer.get(), rhi::RenderBufferAccess::READ};
        list->barriers(rhi::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        // Destination comes first, source second.
        list->copyBufferRegion({readback.get(), 0}, {pair.buffer.get(), 0}, pair.allocatedSize);
        // The read-back buffer holds the bytes only once the copy has completed, so this has to
        // come before readBuffer.
        submitAndWait();
        return readBuffer(readback.get(), pair.allocatedSize);
    }

    // The whole host-visible staging buffer of a pair.
    std::vector<uint8_t> readUploadBuffer(const Prism::BufferPair& pair) { return readBuffer(pair.uploadBuffer.get(), pair.allocatedSize); }

    std::unique_ptr<Prism::RenderWorker> worker;
};

using namespace rhi;

// A command list that only notes the barriers and buffer copies recorded into
// it (or, with keep off, only counts them); nothing is ever submitted from it.
class RecordingList : public RenderCommandList {
public:
    // One entry per barriers call. Buffer barriers are kept in full, texture barriers only as a
    // number.
    struct Barriers {
        RenderBarrierStages stages;
        std::vector<RenderBufferBarrier> buffers;
        uint32_t textureCount;
    };
    // The buffer pointers serve to identify the two sides of a copy; nothing here owns them.
    struct Copy {
        const RenderBuffer* destination;
        uint64_t destinationOffset;
        const RenderBuffer* source;
        uint64_t sourceOffset;
        uint64_t size;
    };
    std::vector<Barriers> barrierCalls;
    std::vector<Copy> copies;
    // Turn this off before recording when allocations are being counted: the two vectors then
    // never grow, while the counters below still advance.
    bool keep = true;
    // Counts calls, not the single barriers inside them. The allocation test expects 2 per frame,
    // one before and one after the copies, so 44 over 22 frames.
    uint64_t barrierCount = 0;
    uint64_t copyCount = 0;

    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier*, uint32_t textureBarriersCount) override {
        barrierCount++;
        // The array is copied because the caller's pointer need not stay valid after the call.
        if (keep) barrierCalls.push_back({stages, std::vector<RenderBufferBarrier>(bufferBarriers, bufferBarriers + bufferBarriersCount), textureBarriersCount});
    }
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override {
        copyCount++;
        if (keep) copies.push_back({dstBuffer.ref, dstBuffer.offset, srcBuffer.ref, srcBuffer.offset, size});
    }

    // There is no state to open or close, which is why recordAll can skip begin and end.
    void begin() override {}
    void end() override {}
    void dispatch(uint32_t, uint32_t, uint32_t) override { unexpected(); }
    void traceRays(uint32_t, uint32_t, uint32_t, RenderBufferReference, const RenderShaderBindingGroupsInfo&) override { unexpected(); }
    void drawInstanced(uint32_t, uint32_t, uint32_t, uint32_t) override { unexpected(); }
    void drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override { unexpected(); }
    void setPipeline(const RenderPipeline*) override { unexpected(); }
    void setComputePipelineLayout(const RenderPipelineLayout*) override { unexpected(); }
    void setComputePushConstants(uint32_t, const void*, uint32_t, uint32_t) override { unexpected(); }
    void setComputeDescriptorSet(RenderDescriptorSet*, uint32_t) override { unexpected(); }
    void setGraphicsPipelineLayout(const RenderPipelineLayout*) override { unexpected(); }
    void setGraphicsPushConstants(uint32_t, const void*, uint32_t, uint32_t) override { unexpected(); }
    void setGraphicsDescriptorSet(RenderDescriptorSet*, uint32_t) override { unexpected(); }
    void setGraphicsRootDescriptor(RenderBufferReference, uint32_t) override { unexpected(); }
    void setRaytracingPipelineLayout(const RenderPipelineLayout*) override { unexpected(); }
    void setRaytracingPushConstants(uint32_t, const void*, uint32_t, uint32_t) override { unexpected(); }
    void setRaytracingDescriptorSet(RenderDescriptorSet*, uint32_t) override { unexpected(); }
    void setIndexBuffer(const RenderIndexBufferView*) override { unexpected(); }
    void setVertexBuffers(uint32_t, const RenderVertexBufferView*, uint32_t, const RenderInputSlot*) override { unexpected(); }
    void setViewports(const RenderViewport*, uint32_t) override { unexpected(); }
    void setScissors(const RenderRect*, uint32_t) override { unexpected(); }
    void setFramebuffer(const RenderFramebuffer*) override { unexpected(); }
    void setDepthBias(float, float, float) override { unexpected(); }
    void clearColor(uint32_t, RenderColor, const RenderRect*, uint32_t) override { unexpected(); }
    void clearDepthStencil(bool, bool, float, uint32_t, const RenderRect*, uint32_t) override { unexpected(); }
    void copyTextureRegion(const RenderTextureCopyLocation&, const RenderTextureCopyLocation&, uint32_t, uint32_t, uint32_t,
                           const RenderBox*) override {
        unexpected();
    }
    void copyBuffer(const RenderBuffer*, const RenderBuffer*) override { unexpected(); }
    void copyTexture(const RenderTexture*, const RenderTexture*) override { unexpected(); }
    void resolveTexture(const RenderTexture*, const RenderTexture*) override { unexpected(); }
    void resolveTextureRegion(const RenderTexture*, uint32_t, uint32_t, const RenderTexture*, const RenderRect*, RenderResolveMode) override {
        unexpected();
    }
    void buildBottomLevelAS(const RenderAccelerationStructure*, RenderBufferReference, const RenderBottomLevelASBuildInfo&) override {
        unexpected();
    }
    void buildTopLevelAS(const RenderAccelerationStructure*, RenderBufferReference, RenderBufferReference,
                         const RenderTopLevelASBuildInfo&) override {
        unexpected();
    }
    void discardTexture(const RenderTexture*) override { unexpected(); }
    void resetQueryPool(const RenderQueryPool*, uint32_t, uint32_t) override { unexpected(); }
    void writeTimestamp(const RenderQueryPool*, uint32_t) override { unexpected(); }

private:
    // ADD_FAILURE is non-fatal: the test is marked as failed but runs on, so one run can report
    // several stray commands.
    static void unexpected() { ADD_FAILURE() << "the uploader recorded something other than barriers and buffer copies"; }
};

// A worker on the test device whose list only records.
struct RecordingWorker {
    explicit RecordingWorker(RenderDevice* device) : worker(device, "Workload Graphics", RenderCommandListType::DIRECT) {
        auto recording = std::make_unique<RecordingList>();
        // The raw pointer has to be taken before the move, which leaves recording null.
        list = recording.get();
        // Replaces the list the worker was constructed with. The worker now owns the recording
        // list, so the list pointer is good only until worker.commandList is replaced or
        // destroyed.
        worker.commandList = std::move(recording);
    }
    // Runs the same three steps, in the same order, as a real frame, but executes nothing. The
    // allocation test calls it between wait and the real recording of the same batch.
    void recordAll(Prism::BufferUploader& uploader) {
        uploader.commandListBeforeBarriers(&worker);
        uploader.commandListCopyResources(&worker);
        uploader.commandListAfterBarriers(&worker);
    }
    Prism::RenderWorker worker;
    RecordingList* list = nullptr;
};

// The bytes of elements [begin, end) of a vector.
template <typename T> std::vector<uint8_t> bytesOf(const std::vector<T>& data, uint64_t begin, uint64_t end) {
    // Needs begin <= end, as the unsigned difference would wrap otherwise. For uint16_t, elements
    // 10 to 14 give 8 bytes, taken from byte offset 20.
    std::vector<uint8_t> bytes((end - begin) * sizeof(T));
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), data.data() + begin, bytes.size());
    }
    return bytes;
}

}  // namespace uploader_test
