// Interpolates the paired look-at vectors that reflection texture coordinates
// are generated from, and uploads them over the workloads' look-at buffers.
#pragma once

#include <memory>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"

namespace Prism {

class GameFrame;
class RenderWorker;
class WorkloadQueue;

class LookAtProcessor {
public:
    struct ProcessParams {
        RenderWorker* worker = nullptr;
        WorkloadQueue* workloadQueue = nullptr;
        GameFrame* currentFrame = nullptr;
        // Null when there is nothing to interpolate from.
        const GameFrame* previousFrame = nullptr;
        // 0 is the previous game frame, 1 the current one.
        float frameWeight = 1.0f;
        // The weight of the frame drawn before this one.
        float previousFrameWeight = 0.0f;
    };

    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploader::Upload> uploads;

    LookAtProcessor();
    ~LookAtProcessor();
    LookAtProcessor(const LookAtProcessor&) = delete;
    LookAtProcessor& operator=(const LookAtProcessor&) = delete;

    // Makes the processor's uploader on the worker's device.
    void setup(RenderWorker* worker);
    void process(const ProcessParams& params);
    void upload(const ProcessParams& params);
};

}  // namespace Prism
