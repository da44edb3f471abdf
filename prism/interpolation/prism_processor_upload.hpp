// The one upload shape the interpolation processors use: a whole list of
// fixed-size records into a structured buffer pair of a workload.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"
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

}  // namespace Prism
