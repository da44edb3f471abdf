// Interpolates the paired look-at vectors that reflection texture coordinates
// are generated from, and uploads them over the workloads' look-at buffers.
#pragma once

#include "prism/prism_frame_processor.hpp"

namespace Prism {

class LookAtProcessor : public FrameProcessor {
public:
    void process(const ProcessParams& params);
    void upload(const ProcessParams& params);
};

}  // namespace Prism
