/*
 * Creates the buffer uploader from the worker's device in setup, and on destruction empties the
 * upload list before releasing it.
 */
#include "prism/prism_frame_processor.hpp"

#include "prism/prism_render_worker.hpp"

namespace Prism {

FrameProcessor::FrameProcessor() = default;

FrameProcessor::~FrameProcessor() {
    uploads.clear();
    uploader.reset();
}

void FrameProcessor::setup(RenderWorker* worker) { uploader = std::make_unique<BufferUploader>(worker->device); }

}  // namespace Prism
