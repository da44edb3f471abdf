// What the four per-frame interpolation processors share: the frames and
// weights they run with, and their own uploader with its list of uploads.
#pragma once

#include <memory>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"

namespace Prism {

class GameFrame;
class RenderWorker;
class WorkloadQueue;

struct FrameProcessParams {
    RenderWorker* worker = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    GameFrame* currentFrame = nullptr;
    // Null when there is nothing to interpolate from.
    const GameFrame* previousFrame = nullptr;
    // 0 is the previous game frame, 1 the current one.
    float frameWeight = 1.0f;
    // The weight of the frame drawn before this one.
    float previousFrameWeight = 0.0f;
    // Target aspect ratio over source aspect ratio (the projections only).
    float aspectRatioScale = 1.0f;
};

class FrameProcessor {
public:
    using ProcessParams = FrameProcessParams;

    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploader::Upload> uploads;

    FrameProcessor();
    ~FrameProcessor();
    FrameProcessor(const FrameProcessor&) = delete;
    FrameProcessor& operator=(const FrameProcessor&) = delete;

    // Makes the processor's uploader on the worker's device.
    void setup(RenderWorker* worker);
};

}  // namespace Prism
