/*
 * Moves matched look-at vectors back from the current game frame toward the previous one, then
 * uploads them. process fills the interpolated lists of mapped workloads and upload sends those
 * lists, so process must run first. Without a previous frame both do nothing to the look-at data.
 */
#include "prism/prism_look_at_processor.hpp"

#include "prism/prism_game_frame.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_processor_upload.hpp"

namespace Prism {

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
        // Starting from a full copy leaves unmatched entries at their current values.
        d.interpolatedRspLookAts.assign(d.rspLookAts.begin(), d.rspLookAts.end());
        for (std::size_t i = 0; i < d.interpolatedRspLookAts.size() && i < map.lookAts.size(); i++) {
            const GameFrameMap::LookAtMap& m = map.lookAts[i];
            if (!m.matched) {
                continue;
            }
            interop::RSPLookAt& l = d.interpolatedRspLookAts[i];
            // With x at 10, a delta of 4 and a frameWeight of 0.25, back is 0.75 and the result 7,
            // a quarter of the way from 6 to 10.
            l.x = {l.x.x - m.deltaX.x * back, l.x.y - m.deltaX.y * back, l.x.z - m.deltaX.z * back};
            l.y = {l.y.x - m.deltaY.x * back, l.y.y - m.deltaY.y * back, l.y.z - m.deltaY.z * back};
        }
    }
}

void LookAtProcessor::upload(const ProcessParams& params) {
    uploadPairedLists(*this, params, &DrawData::interpolatedRspLookAts, DrawBufferSlot::RSPLookAts);
}

}  // namespace Prism
