#include "prism/prism_buffer_uploader.hpp"

#include <cstring>

#include <pthread.h>
#include <sched.h>

#include "prism/prism_common.hpp"
#include "prism/prism_render_worker.hpp"

namespace Prism {

namespace {

// Scratch of the barrier steps, reused between calls on each thread.
thread_local std::vector<rhi::RenderBufferBarrier> beforeBarriers;
thread_local std::vector<rhi::RenderBufferBarrier> afterBarriers;

// Half again what is needed, never below 256 bytes, in multiples of 256.
uint64_t grownSize(uint64_t required) {
    const uint64_t size = (3 * required < 512) ? 256 : (3 * required) / 2;
    return (size + 255) & ~uint64_t(255);
}

}  // namespace

BufferPair::~BufferPair() {
    formattedViews.clear();
    buffer.reset();
    uploadBuffer.reset();
}

bool BufferUploader::Upload::valid() const { return data != nullptr && begin < end; }

BufferUploader::BufferUploader(rhi::RenderDevice* device) : device(device) {
    running = true;
    thread = std::thread(&BufferUploader::threadLoop, this);
}

BufferUploader::~BufferUploader() {
    {
        // Cleared under the thread's mutex so that a thread between its check
        // and its wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(submitMutex);
        running = false;
    }
    workCondition.notify_all();
    thread.join();
    uploads.clear();
}

void BufferUploader::submit(RenderWorker* worker, const std::vector<Upload>& batch) {
    {
        std::lock_guard<std::mutex> lock(submitMutex);
        uploads = batch;
        updateResources(worker, uploads);
        uploadPending = true;
    }
    workCondition.notify_all();
}

void BufferUploader::wait() {
    // The thread holds submitMutex from the moment it takes a batch until it
    // waits for the next one. When the mutex is free and the batch is still
    // pending, the thread has not started it: the caller would only sleep
    // until the thread woke, so it copies the batch itself.
    if (uploadPending) {
        std::unique_lock<std::mutex> work(submitMutex, std::try_to_lock);
        if (work.owns_lock() && uploadPending) {
            copyBatch();
            {
                std::lock_guard<std::mutex> pendingLock(pendingMutex);
                uploadPending = false;
            }
            work.unlock();
            doneCondition.notify_all();
            return;
        }
    }
    // The thread is copying: a batch takes microseconds, less than going to
    // sleep and being woken, so look again for a short while first.
    for (int round = 0; round < 256; round++) {
        if (!uploadPending) {
            return;
        }
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(pendingMutex);
    doneCondition.wait(lock, [this] { return !uploadPending; });
}

void BufferUploader::copyBatch() {
    for (const Upload& upload : uploads) {
        if (upload.valid()) {
            threadUpload(upload);
        }
    }
}

void BufferUploader::updateResources(RenderWorker* worker, std::vector<Upload>& batch) {
    for (Upload& upload : batch) {
        BufferPair& pair = *upload.destination;
        const uint64_t required = upload.end * upload.stride;
        if (pair.buffer != nullptr && (!upload.valid() || pair.allocatedSize >= required)) {
            continue;
        }

        pair.formattedViews.clear();
        pair.allocatedSize = grownSize(required);
        rhi::RenderDevice* target = worker->device;
        pair.uploadBuffer = target->createBuffer(rhi::RenderBufferDesc::UploadBuffer(pair.allocatedSize));
        pair.buffer = target->createBuffer(rhi::RenderBufferDesc::DefaultBuffer(pair.allocatedSize, upload.bufferFlags));
        for (rhi::RenderFormat format : upload.formats) {
            pair.formattedViews.push_back(pair.buffer->createBufferFormattedView(format));
        }

        // A new buffer has no contents: copy from element 0.
        upload.begin = 0;
    }
}

void BufferUploader::threadUpload(const Upload& upload) {
    const uint64_t offset = upload.begin * upload.stride;
    const uint64_t size = (upload.end - upload.begin) * upload.stride;
    rhi::RenderBuffer* uploadBuffer = upload.destination->uploadBuffer.get();
    void* mapped = uploadBuffer->map(0, nullptr);
    if (mapped == nullptr) {
        // The device could not map the buffer; it reported why.
        return;
    }
    std::memcpy(static_cast<uint8_t*>(mapped) + offset, static_cast<const uint8_t*>(upload.data) + offset, size);
    const rhi::RenderRange written{offset, offset + size};
    uploadBuffer->unmap(0, &written);
}

void BufferUploader::threadLoop() {
    Thread::setCurrentThreadName("Prism Buffer");
    {
        sched_param param{};
        param.sched_priority = 0;
        (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    }
    // submitMutex is held from one batch to the next and released only while
    // waiting for work, so a caller woken by doneCondition finds it free as
    // soon as this thread waits again.
    std::unique_lock<std::mutex> lock(submitMutex);
    while (running) {
        workCondition.wait(lock, [this] { return !running || uploadPending; });
        if (running) {
            copyBatch();
        }

        {
            std::lock_guard<std::mutex> pendingLock(pendingMutex);
            uploadPending = false;
        }
        doneCondition.notify_all();
    }
}

void BufferUploader::recordCommandLists(RenderWorker* worker, std::span<BufferUploader* const> uploaders) {
    for (BufferUploader* uploader : uploaders) {
        uploader->commandListBeforeBarriers(worker);
    }
    for (BufferUploader* uploader : uploaders) {
        uploader->commandListCopyResources(worker);
    }
    for (BufferUploader* uploader : uploaders) {
        uploader->commandListAfterBarriers(worker);
    }
}

void BufferUploader::commandListBeforeBarriers(RenderWorker* worker) {
    beforeBarriers.clear();
    for (const Upload& upload : uploads) {
        if (upload.valid()) {
            beforeBarriers.push_back({upload.destination->buffer.get(), rhi::RenderBufferAccess::WRITE});
        }
    }

    if (!beforeBarriers.empty()) {
        worker->commandList->barriers(rhi::RenderBarrierStage::COPY, beforeBarriers.data(), uint32_t(beforeBarriers.size()), nullptr, 0);
    }
}

void BufferUploader::commandListCopyResources(RenderWorker* worker) {
    for (const Upload& upload : uploads) {
        if (upload.valid()) {
            const uint64_t offset = upload.begin * upload.stride;
            const uint64_t size = (upload.end - upload.begin) * upload.stride;
            worker->commandList->copyBufferRegion({upload.destination->buffer.get(), offset},
                                                  {upload.destination->uploadBuffer.get(), offset}, size);
        }
    }
}

void BufferUploader::commandListAfterBarriers(RenderWorker* worker) {
    afterBarriers.clear();
    for (const Upload& upload : uploads) {
        if (upload.valid()) {
            afterBarriers.push_back({upload.destination->buffer.get(), rhi::RenderBufferAccess::READ});
        }
    }

    if (!afterBarriers.empty()) {
        worker->commandList->barriers(rhi::RenderBarrierStage::ALL, afterBarriers.data(), uint32_t(afterBarriers.size()), nullptr, 0);
    }
}

}  // namespace Prism
