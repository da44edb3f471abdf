// Interpolates the view and projection matrices of every scene of a game
// frame, widens full-width perspective views to the target aspect ratio and
// puts the developer free camera in place, then uploads the view-projections.
#pragma once

#include <cstdint>

#include "prism/prism_frame_processor.hpp"

namespace Prism {

struct GameScene;

class ProjectionProcessor : public FrameProcessor {
public:
    void process(const ProcessParams& params);
    void upload(const ProcessParams& params);
    // The projections of one scene; sceneIndex is its place in its frame's
    // list of scenes of its type.
    void processScene(const ProcessParams& params, const GameScene& scene, std::uint64_t sceneIndex);
};

}  // namespace Prism
