// Interpolates the view and projection matrices of every scene of a game
// frame, widens full-width perspective views to the target aspect ratio and
// puts the developer free camera in place, then uploads the view-projections.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"

namespace Prism {

class GameFrame;
struct GameScene;
class RenderWorker;
class WorkloadQueue;

class ProjectionProcessor {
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
        // Target aspect ratio over source aspect ratio.
        float aspectRatioScale = 1.0f;
    };

    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploader::Upload> uploads;

    ProjectionProcessor();
    ~ProjectionProcessor();
    ProjectionProcessor(const ProjectionProcessor&) = delete;
    ProjectionProcessor& operator=(const ProjectionProcessor&) = delete;

    // Makes the processor's uploader on the worker's device.
    void setup(RenderWorker* worker);
    void process(const ProcessParams& params);
    void upload(const ProcessParams& params);
    // The projections of one scene; sceneIndex is its place in its frame's
    // list of scenes of its type.
    void processScene(const ProcessParams& params, const GameScene& scene, std::uint64_t sceneIndex);
};

}  // namespace Prism
