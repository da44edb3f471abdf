// Moves arrays of CPU data into GPU buffers. The caller describes each array
// range as an Upload aimed at a BufferPair; submit grows the GPU buffers on the
// caller's thread, the "Prism Buffer" thread copies the bytes into the
// host-visible upload buffers while the caller goes on recording, and the
// commandList* steps record the GPU copies with their barriers into the
// caller's list. The caller waits for the uploader before it submits that list;
// a batch the thread has not started by then is copied by the waiting caller.
// The thread runs as a batch task, so that its wake-up does not preempt the
// caller on a busy core.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "rhi/rhi.h"

namespace Prism {

class RenderWorker;

// The destination of uploads: a host-visible staging buffer and the
// device-local buffer that shaders read, both allocatedSize bytes long. A
// default pair holds no buffers. The owner keeps the pair alive as long as any
// submitted command list may read it.
struct BufferPair {
    std::unique_ptr<rhi::RenderBuffer> uploadBuffer;
    std::unique_ptr<rhi::RenderBuffer> buffer;
    // One typed view of buffer per format the upload asked for, in that order.
    std::vector<std::unique_ptr<rhi::RenderBufferFormattedView>> formattedViews;
    // Size in bytes of both buffers; 0 before the first upload.
    uint64_t allocatedSize = 0;

    BufferPair() = default;
    BufferPair(BufferPair&&) = default;
    BufferPair& operator=(BufferPair&&) = default;
    // Destroys the views, then buffer, then uploadBuffer.
    ~BufferPair();
};

class BufferUploader {
public:
    // One array range to upload: elements [begin, end) of data, element n at
    // byte n * stride in both buffers of destination.
    struct Upload {
        const void* data = nullptr;  // not owned; valid until wait returns
        uint64_t begin = 0;
        uint64_t end = 0;
        uint64_t stride = 0;
        uint32_t bufferFlags = 0;  // rhi::RenderBufferFlag bits of the device-local buffer
        std::vector<rhi::RenderFormat> formats;  // typed views to make on the buffer
        BufferPair* destination = nullptr;

        // data is set and begin < end.
        bool valid() const;
    };

    std::thread thread;  // "Prism Buffer"
    std::atomic<bool> running{false};
    std::atomic<bool> uploadPending{false};
    std::mutex submitMutex;   // guards uploads; held by the thread while it copies
    std::mutex pendingMutex;  // orders the clearing of uploadPending with wait
    std::condition_variable workCondition;
    std::condition_variable doneCondition;
    rhi::RenderDevice* device = nullptr;
    std::vector<Upload> uploads;  // the last submitted batch, after buffer growth

    explicit BufferUploader(rhi::RenderDevice* device);
    // Stops and joins the thread.
    ~BufferUploader();
    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;

    // Copies the batch, grows the destinations' buffers on worker's device and
    // hands the batch to the thread. Each submit must be followed by wait
    // before the next submit on the same uploader.
    void submit(RenderWorker* worker, const std::vector<Upload>& batch);
    // Returns once every valid upload of the last batch is in its uploadBuffer.
    // A batch the thread has not started yet is copied by the caller.
    void wait();

    // Record into worker's list, in this order for every uploader of the list:
    // all before-barriers, then all copies, then all after-barriers.
    void commandListBeforeBarriers(RenderWorker* worker);
    void commandListCopyResources(RenderWorker* worker);
    void commandListAfterBarriers(RenderWorker* worker);
    // The three steps above for every uploader of the list, in that order.
    static void recordCommandLists(RenderWorker* worker, std::span<BufferUploader* const> uploaders);

    // Copies one valid upload into its uploadBuffer, as the thread does.
    void threadUpload(const Upload& upload);

private:
    void updateResources(RenderWorker* worker, std::vector<Upload>& batch);
    void threadLoop();
    // threadUpload for every valid upload of the batch; submitMutex held.
    void copyBatch();
};

}  // namespace Prism
