// Interpolates the world matrices that frame matching paired, at the weight
// of the frame being drawn and at the weight of the frame drawn before it,
// computes their inverses, and uploads the three lists.
#pragma once

#include <memory>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"

namespace Prism {

class GameFrame;
class RenderWorker;
class WorkloadQueue;

class TransformProcessor {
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

    TransformProcessor();
    ~TransformProcessor();
    TransformProcessor(const TransformProcessor&) = delete;
    TransformProcessor& operator=(const TransformProcessor&) = delete;

    // Makes the processor's uploader on the worker's device.
    void setup(RenderWorker* worker);
    void process(const ProcessParams& params);
    void upload(const ProcessParams& params);
};

}  // namespace Prism
