// Interpolates the texture-coordinate rectangles of the RDP tiles that frame
// matching paired, so that scrolling textures move smoothly between game
// frames, and uploads them over the workloads' tile buffers.
#pragma once

#include <memory>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"

namespace Prism {

class GameFrame;
class RenderWorker;
class WorkloadQueue;

class TileProcessor {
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

    TileProcessor();
    ~TileProcessor();
    TileProcessor(const TileProcessor&) = delete;
    TileProcessor& operator=(const TileProcessor&) = delete;

    // Makes the processor's uploader on the worker's device.
    void setup(RenderWorker* worker);
    void process(const ProcessParams& params);
    void upload(const ProcessParams& params);
};

}  // namespace Prism
