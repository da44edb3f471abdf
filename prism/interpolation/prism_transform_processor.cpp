#include "prism/prism_transform_processor.hpp"

#include "prism/prism_game_frame.hpp"
#include "prism/prism_math_lanes.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_processor_upload.hpp"

namespace Prism {

namespace {

// out[i] = hlslpp::inverse(in[i]) for count matrices, four at a time.
void invert(const hlslpp::float4x4* in, hlslpp::float4x4* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        lanes::inverseFour(in + i, out + i);
    }
    for (; i < count; i++) {
        out[i] = hlslpp::inverse(in[i]);
    }
}

}  // namespace

void TransformProcessor::process(const ProcessParams& params) {
    WorkloadQueue& queue = *params.workloadQueue;
    for (const std::uint32_t w : params.currentFrame->workloads) {
        DrawData& d = queue.workloads[w].drawData;
        const std::size_t count = d.worldTransforms.size();
        const GameFrameMap::WorkloadMap& map = params.currentFrame->frameMap.workloads[w];
        if (params.previousFrame == nullptr || !map.mapped) {
            // Nothing to interpolate: the world transforms are uploaded as
            // they are, only their inverses are needed.
            d.interpolatedWorldTransforms.clear();
            d.prevWorldTransforms.clear();
            d.invTWorldTransforms.resize(count);
            invert(d.worldTransforms.data(), d.invTWorldTransforms.data(), count);
            continue;
        }

        // Every element is written below; resizing keeps the storage.
        d.interpolatedWorldTransforms.resize(count);
        d.invTWorldTransforms.resize(count);
        d.prevWorldTransforms.resize(count);
        hlslpp::float4x4* now = d.interpolatedWorldTransforms.data();
        hlslpp::float4x4* inverse = d.invTWorldTransforms.data();
        hlslpp::float4x4* before = d.prevWorldTransforms.data();
        const DrawData& pd = queue.workloads[map.prevWorkloadIndex].drawData;
        const float beforeWeight = params.previousFrameWeight, nowWeight = params.frameWeight;
        // Bodies that lerp through their decompositions go two at a time, the
        // first of a pair waiting here.
        std::size_t waiting = count;
        for (std::size_t i = 0; i < count; i++) {
            const hlslpp::float4x4& current = d.worldTransforms[i];
            const GameFrameMap::TransformMap& m = map.transforms[i];
            if (!m.matched) {
                now[i] = current;
                before[i] = current;
                continue;
            }
            if (m.rigidBody.lerpsThroughDecompositions()) {
                if (waiting == count) {
                    waiting = i;
                    continue;
                }
                RigidBody::lerpTwo(map.transforms[waiting].rigidBody, m.rigidBody, beforeWeight, nowWeight, true,
                                   {before + waiting, now + waiting, before + i, now + i});
                waiting = count;
                continue;
            }
            const hlslpp::float4x4& previous = pd.worldTransforms[m.prevTransformIndex];
            m.rigidBody.lerp(beforeWeight, nowWeight, previous, current, true, before[i], now[i]);
        }
        if (waiting != count) {
            const GameFrameMap::TransformMap& m = map.transforms[waiting];
            m.rigidBody.lerp(beforeWeight, nowWeight, pd.worldTransforms[m.prevTransformIndex],
                             d.worldTransforms[waiting], true, before[waiting], now[waiting]);
        }
        invert(now, inverse, count);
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
