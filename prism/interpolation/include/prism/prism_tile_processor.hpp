// Interpolates the texture-coordinate rectangles of the RDP tiles that frame
// matching paired, so that scrolling textures move smoothly between game
// frames, and uploads them over the workloads' tile buffers.
#pragma once

#include "prism/prism_frame_processor.hpp"

namespace Prism {

class TileProcessor : public FrameProcessor {
public:
    void process(const ProcessParams& params);
    void upload(const ProcessParams& params);
};

}  // namespace Prism
