#include "prism/prism_look_at_processor.hpp"

#include "prism/prism_game_frame.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_processor_upload.hpp"

namespace Prism {

LookAtProcessor::LookAtProcessor() = default;

LookAtProcessor::~LookAtProcessor() {
    uploads.clear();
    uploader.reset();
}

void LookAtProcessor::setup(RenderWorker* worker) { uploader = std::make_unique<BufferUploader>(worker->device); }

void LookAtProcessor::process(const ProcessParams& params) {
    if (params.previousFrame == nullptr) {
        return;
    }
    // The deltas run from the previous look-at to the current one.
    const float back = 1.0f - params.frameWeight;
    for (const std::uint32_t w : params.currentFrame->workloads) {
        const GameFrameMap::WorkloadMap& map = params.currentFrame->frameMap.workloads[w];
        if (!map.mapped) {
            continue;
        }
        DrawData& d = params.workloadQueue->workloads[w].drawData;
        d.interpolatedRspLookAts.assign(d.rspLookAts.begin(), d.rspLookAts.end());
        for (std::size_t i = 0; i < d.interpolatedRspLookAts.size() && i < map.lookAts.size(); i++) {
            const GameFrameMap::LookAtMap& m = map.lookAts[i];
            if (!m.matched) {
                continue;
            }
            interop::RSPLookAt& l = d.interpolatedRspLookAts[i];
            l.x = {l.x.x - m.deltaX.x * back, l.x.y - m.deltaX.y * back, l.x.z - m.deltaX.z * back};
            l.y = {l.y.x - m.deltaY.x * back, l.y.y - m.deltaY.y * back, l.y.z - m.deltaY.z * back};
        }
    }
}

void LookAtProcessor::upload(const ProcessParams& params) {
    uploads.clear();
    if (params.previousFrame != nullptr) {
        for (const std::uint32_t w : params.currentFrame->workloads) {
            if (!params.currentFrame->frameMap.workloads[w].mapped) {
                continue;
            }
            Workload& workload = params.workloadQueue->workloads[w];
            const DrawData& d = workload.drawData;
            addListUpload(uploads, d.interpolatedRspLookAts, d.interpolatedRspLookAts.size(),
                          workload.drawBuffers[DrawBufferSlot::RSPLookAts]);
        }
    }
    if (!uploads.empty()) {
        uploader->submit(params.worker, uploads);
    }
}

}  // namespace Prism
