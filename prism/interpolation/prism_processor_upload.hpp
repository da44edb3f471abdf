// The one upload shape the interpolation processors use: a whole list of
// fixed-size records into a structured buffer pair of a workload.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_frame_processor.hpp"
#include "prism/prism_game_frame.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload_queue.hpp"
#include "rhi/rhi.h"

namespace Prism {

template <typename T>
void addListUpload(std::vector<BufferUploader::Upload>& uploads, const std::vector<T>& list, std::uint64_t count,
                   BufferPair& destination) {
    BufferUploader::Upload& upload = uploads.emplace_back();
    upload.data = list.data();
    upload.begin = 0;
    upload.end = count;
    upload.stride = sizeof(T);
    upload.bufferFlags = rhi::RenderBufferFlag::STORAGE;
    upload.destination = &destination;
}

// Uploads one interpolated list of every workload that frame matching paired
// over its own buffer slot; nothing without a previous frame.
template <typename T>
void uploadPairedLists(FrameProcessor& processor, const FrameProcessParams& params,
                       std::vector<T> DrawData::*list, DrawBufferSlot slot) {
    processor.uploads.clear();
    if (params.previousFrame != nullptr) {
        for (const std::uint32_t w : params.currentFrame->workloads) {
            if (!params.currentFrame->frameMap.workloads[w].mapped) {
                continue;
            }
            Workload& workload = params.workloadQueue->workloads[w];
            const std::vector<T>& values = workload.drawData.*list;
            addListUpload(processor.uploads, values, values.size(), workload.drawBuffers[slot]);
        }
    }
    if (!processor.uploads.empty()) {
        processor.uploader->submit(params.worker, processor.uploads);
    }
}

}  // namespace Prism
