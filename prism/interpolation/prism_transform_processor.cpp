#include "prism/prism_transform_processor.hpp"

#include <bit>
#include <cstdint>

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

// The workload's world transforms at one weight into out: the matched ones
// lerped, the others as they are. Bodies that lerp through their
// decompositions go four at a time.
void lerpAt(float weight, const GameFrameMap::WorkloadMap& map, const DrawData& d, const DrawData& pd,
            hlslpp::float4x4* out) {
    const std::size_t count = d.worldTransforms.size();
    auto lerpOne = [&](std::size_t i) {
        const GameFrameMap::TransformMap& m = map.transforms[i];
        out[i] = m.rigidBody.lerp(weight, pd.worldTransforms[m.prevTransformIndex], d.worldTransforms[i], true);
    };
    std::size_t waiting[4];
    int waitingCount = 0;
    for (std::size_t i = 0; i < count; i++) {
        const GameFrameMap::TransformMap& m = map.transforms[i];
        if (!m.matched) {
            out[i] = d.worldTransforms[i];
        } else if (!m.rigidBody.lerpsThroughDecompositions()) {
            lerpOne(i);
        } else if (waitingCount < 3) {
            waiting[waitingCount++] = i;
        } else {
            const RigidBody* const bodies[4] = {&map.transforms[waiting[0]].rigidBody,
                                                &map.transforms[waiting[1]].rigidBody,
                                                &map.transforms[waiting[2]].rigidBody, &m.rigidBody};
            RigidBody::lerpFour(bodies, weight, true, {out + waiting[0], out + waiting[1], out + waiting[2], out + i});
            waitingCount = 0;
        }
    }
    for (int k = 0; k < waitingCount; k++) {
        lerpOne(waiting[k]);
    }
}

bool sameWeight(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace

void TransformProcessor::process(const ProcessParams& params) {
    WorkloadQueue& queue = *params.workloadQueue;
    for (const std::uint32_t w : params.currentFrame->workloads) {
        DrawData& d = queue.workloads[w].drawData;
        const std::size_t count = d.worldTransforms.size();
        GameFrameMap::WorkloadMap& map = params.currentFrame->frameMap.workloads[w];
        if (params.previousFrame == nullptr || !map.mapped) {
            // Nothing to interpolate: the world transforms are uploaded as
            // they are, only their inverses are needed.
            d.interpolatedWorldTransforms.clear();
            d.prevWorldTransforms.clear();
            d.invTWorldTransforms.resize(count);
            invert(d.worldTransforms.data(), d.invTWorldTransforms.data(), count);
            map.worldLerped = false;
            continue;
        }

        const DrawData& pd = queue.workloads[map.prevWorkloadIndex].drawData;
        const float beforeWeight = params.previousFrameWeight, nowWeight = params.frameWeight;
        if (map.worldLerped && sameWeight(map.worldLerpWeight, beforeWeight) &&
            d.interpolatedWorldTransforms.size() == count && d.prevWorldTransforms.size() == count) {
            // The frame drawn before this one lerped the same map at the weight
            // the previous-weight list asks for: its interpolated list is that
            // list, bit for bit, and only this frame's weight is left to lerp.
            d.prevWorldTransforms.swap(d.interpolatedWorldTransforms);
            lerpAt(nowWeight, map, d, pd, d.interpolatedWorldTransforms.data());
        } else {
            // Every element is written below; resizing keeps the storage.
            d.interpolatedWorldTransforms.resize(count);
            d.prevWorldTransforms.resize(count);
            hlslpp::float4x4* now = d.interpolatedWorldTransforms.data();
            hlslpp::float4x4* before = d.prevWorldTransforms.data();
            // Bodies that lerp through their decompositions go two at a time,
            // the first of a pair waiting here.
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
        }
        d.invTWorldTransforms.resize(count);
        invert(d.interpolatedWorldTransforms.data(), d.invTWorldTransforms.data(), count);
        map.worldLerped = true;
        map.worldLerpWeight = nowWeight;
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
