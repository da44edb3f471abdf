// Interpolates the world matrices that frame matching paired, at the weight
// of the frame being drawn and at the weight of the frame drawn before it,
// computes their inverses, and uploads the three lists.
#pragma once

#include "prism/prism_frame_processor.hpp"

namespace Prism {

class TransformProcessor : public FrameProcessor {
public:
    void process(const ProcessParams& params);
    void upload(const ProcessParams& params);
};

}  // namespace Prism
