#include "prism/prism_transform_processor.hpp"

#include "prism/prism_game_frame.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_processor_upload.hpp"

namespace Prism {

void TransformProcessor::process(const ProcessParams& params) {
    WorkloadQueue& queue = *params.workloadQueue;
    for (const std::uint32_t w : params.currentFrame->workloads) {
        DrawData& d = queue.workloads[w].drawData;
        d.interpolatedWorldTransforms.clear();
        d.invTWorldTransforms.clear();
        d.prevWorldTransforms.clear();
        const GameFrameMap::WorkloadMap& map = params.currentFrame->frameMap.workloads[w];
        if (params.previousFrame == nullptr || !map.mapped) {
            // Nothing to interpolate: the world transforms are uploaded as
            // they are, only their inverses are needed.
            for (const hlslpp::float4x4& m : d.worldTransforms) {
                d.invTWorldTransforms.push_back(hlslpp::inverse(m));
            }
            continue;
        }

        const DrawData& pd = queue.workloads[map.prevWorkloadIndex].drawData;
        for (std::size_t i = 0; i < d.worldTransforms.size(); i++) {
            const hlslpp::float4x4& current = d.worldTransforms[i];
            const GameFrameMap::TransformMap& m = map.transforms[i];
            if (!m.matched) {
                d.interpolatedWorldTransforms.push_back(current);
                d.invTWorldTransforms.push_back(hlslpp::inverse(current));
                d.prevWorldTransforms.push_back(current);
                continue;
            }
            const hlslpp::float4x4& previous = pd.worldTransforms[m.prevTransformIndex];
            const hlslpp::float4x4 before = m.rigidBody.lerp(params.previousFrameWeight, previous, current, true);
            const hlslpp::float4x4 now = m.rigidBody.lerp(params.frameWeight, previous, current, true);
            d.interpolatedWorldTransforms.push_back(now);
            d.invTWorldTransforms.push_back(hlslpp::inverse(now));
            d.prevWorldTransforms.push_back(before);
        }
    }
}

void TransformProcessor::upload(const ProcessParams& params) {
    uploads.clear();
    for (const std::uint32_t w : params.currentFrame->workloads) {
        Workload& workload = params.workloadQueue->workloads[w];
        // A workload without a partner has only its inverses computed; its own
        // world transforms stand for both interpolated lists, so that the
        // previous-weight buffer never holds another frame's matrices.
        const bool interpolated =
            params.previousFrame != nullptr && params.currentFrame->frameMap.workloads[w].mapped;
        const DrawData& d = workload.drawData;
        const std::vector<hlslpp::float4x4>& now = interpolated ? d.interpolatedWorldTransforms : d.worldTransforms;
        const std::vector<hlslpp::float4x4>& before = interpolated ? d.prevWorldTransforms : d.worldTransforms;
        addListUpload(uploads, now, now.size(), workload.drawBuffers[DrawBufferSlot::WorldTransforms]);
        addListUpload(uploads, before, before.size(), workload.drawBuffers[DrawBufferSlot::PrevWorldTransforms]);
        addListUpload(uploads, d.invTWorldTransforms, d.invTWorldTransforms.size(),
                      workload.drawBuffers[DrawBufferSlot::InvTWorldTransforms]);
    }
    uploader->submit(params.worker, uploads);
}

}  // namespace Prism
