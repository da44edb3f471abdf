/*
 * Computes the view and projection matrices for an in-between frame and uploads their products.
 * process first copies the game's matrices, then goes through the scenes, where each visited
 * projection may take the debugger camera, an aspect correction and a blend with its match in the
 * previous frame. Results go to two sets in the draw data: the interpolated one at frameWeight and
 * the saved one at previousFrameWeight. upload sends the interpolated products, so it has to
 * follow process.
 */
#include "prism/prism_projection_processor.hpp"

#include <algorithm>
#include <cmath>

#include "prism/prism_game_frame.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_processor_upload.hpp"

namespace Prism {

namespace {

// A viewport anchored to no screen edge.
constexpr std::uint16_t noViewportOrigin = 2048;

// Multiplies the x column of a projection.
hlslpp::float4x4 scaleColumnX(hlslpp::float4x4 m, float e) {
    // The view comes first in mul(view, projection), so vectors are rows and column 0 produces
    // clip-space x.
    for (int row = 0; row < 4; row++) {
        m[row][0] *= e;
    }
    return m;
}

std::int32_t nearestFixed(float pixels) { return std::int32_t(std::lround(4.0f * pixels)); }

// The screen rectangle a projection's viewport covers, in 10.2 fixed point.
FixedRect viewportRect(const DrawData& d, std::uint32_t t) {
    const interop::RSPViewport& v = d.rspViewports[t];
    // Each transform owns four consecutive entries: x and y of one corner, then x and y of the
    // opposite one.
    const std::int16_t* extents = &d.clipRatios[4 * std::size_t(t)];
    const std::int32_t x0 = nearestFixed(v.translate.x - float(extents[0]) * v.scale.x);
    const std::int32_t y0 = nearestFixed(v.translate.y - float(extents[1]) * v.scale.y);
    const std::int32_t x1 = nearestFixed(v.translate.x - float(extents[2]) * v.scale.x);
    const std::int32_t y1 = nearestFixed(v.translate.y - float(extents[3]) * v.scale.y);
    // The signs of extents and scale decide which corner is the smaller, so the edges are sorted.
    // With translate.x and scale.x at 160, extents of 1 and -1 give 0 and 320 pixels, stored as 0
    // and 1280.
    return FixedRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// The horizontal factor of a projection: 1 / aspectRatioScale for views that
// the aspect correction widens, 1 for the others.
float aspectFactor(const Workload& workload, const FramebufferPair& pair, const Projection& proj,
                   float aspectRatioScale) {
    const DrawData& d = workload.drawData;
    const std::uint32_t t = proj.transformIndex;
    const TransformGroup& group = d.transformGroups[d.viewProjTransformGroupIndices[t]];
    // Mode 2 forces the correction and 0 decides from the screen area below; other modes leave the
    // view alone. An aspectRatioScale of 4/3 gives a factor of 0.75. The scale must not be zero.
    switch (group.aspectRatio) {
    case 0: break;
    case 2: return 1.0f / aspectRatioScale;
    default: return 1.0f;
    }

    // Automatic: a view over the whole width of what the pair drew, not
    // anchored to an edge, and wider than tall.
    FixedRect rect = proj.scissorRect;
    if (proj.usesViewport()) {
        rect = rect.intersection(viewportRect(d, t));
    }
    const FixedRect& drawn = pair.drawColorRect;
    // If the pair drew from x 0 to 1280, a rectangle over the same span passes the width test,
    // while one starting at 4, a single pixel in, fails and keeps a factor of 1.
    const bool widened = !rect.isEmpty() && rect.ulx <= drawn.ulx && rect.lrx >= drawn.lrx &&
                         d.viewportOrigins[t] == noViewportOrigin && rect.width(true, true) > rect.height(true, true);
    return widened ? 1.0f / aspectRatioScale : 1.0f;
}

}  // namespace

// Unlike the look-at processor, this runs without a previous frame too, because the aspect
// correction and debugger camera still apply. The copies come first so that transforms no scene
// entry updates keep the game's matrices in both sets.
void ProjectionProcessor::process(const ProcessParams& params) {
    for (const std::uint32_t w : params.currentFrame->workloads) {
        DrawData& d = params.workloadQueue->workloads[w].drawData;
        d.interpolatedViewTransforms.assign(d.viewTransforms.begin(), d.viewTransforms.end());
        d.interpolatedProjTransforms.assign(d.projTransforms.begin(), d.projTransforms.end());
        d.interpolatedViewProjTransforms.assign(d.viewProjTransforms.begin(), d.viewProjTransforms.end());
        d.savedViewTransforms.assign(d.viewTransforms.begin(), d.viewTransforms.end());
        d.savedProjTransforms.assign(d.projTransforms.begin(), d.projTransforms.end());
        d.savedViewProjTransforms.assign(d.viewProjTransforms.begin(), d.viewProjTransforms.end());
    }
    const std::vector<GameScene>& perspective = params.currentFrame->perspectiveScenes;
    for (std::size_t i = 0; i < perspective.size(); i++) {
        processScene(params, perspective[i], i);
    }
    const std::vector<GameScene>& orthographic = params.currentFrame->orthographicScenes;
    // Indices restart at 0 here, which is why processScene also checks for the perspective type
    // before comparing with the camera's sceneIndex.
    for (std::size_t i = 0; i < orthographic.size(); i++) {
        processScene(params, orthographic[i], i);
    }
}

void ProjectionProcessor::processScene(const ProcessParams& params, const GameScene& scene, std::uint64_t sceneIndex) {
    WorkloadQueue& queue = *params.workloadQueue;
    for (const GameIndices::Projection& entry : scene.projections) {
        Workload& workload = queue.workloads[entry.workloadIndex];
        const FramebufferPair& pair = workload.fbPairs[entry.framebufferPairIndex];
        const Projection& proj = pair.projections[entry.projectionIndex];
        if (proj.scissorRect.isNull()) {
            continue;
        }
        DrawData& d = workload.drawData;
        const std::uint32_t t = proj.transformIndex;
        const DebuggerCamera& camera = workload.debuggerCamera;

        // The partner of the transform in the previous game frame.
        const GameFrameMap::ViewProjectionMap* match = nullptr;
        const DrawData* previous = nullptr;
        const GameFrameMap::WorkloadMap& map = params.currentFrame->frameMap.workloads[entry.workloadIndex];
        // The order matters: set empties viewProjections, so it may be indexed by t only once
        // mapped is known to be true. An enabled debugger camera turns off blending for the whole
        // workload, even in scenes it does not replace.
        if (params.previousFrame != nullptr && map.mapped && camera.enabled == 0 && map.viewProjections[t].matched) {
            match = &map.viewProjections[t];
            // The previous frame's matrices are read from the same queue, so that workload must
            // still hold them at this point.
            previous = &queue.workloads[map.prevWorkloadIndex].drawData;
        }

        const float e = aspectFactor(workload, pair, proj, params.aspectRatioScale);
        // Reads the game's matrices, not the interpolated ones, so projections that share a
        // transform don't stack their corrections; the last one processed sets the result.
        hlslpp::float4x4 view = d.viewTransforms[t];
        hlslpp::float4x4 projection = d.projTransforms[t];
        if (camera.enabled != 0 && proj.type == Projection::Type::Perspective && camera.sceneIndex == sceneIndex) {
            view = camera.viewMatrix;
            projection = camera.projMatrix;
        }
        // Applied after the camera override, so a debugger view gets the same correction as the
        // view it replaces.
        projection = scaleColumnX(projection, e);

        hlslpp::float4x4 savedView = view;
        hlslpp::float4x4 savedProjection = projection;
        if (match != nullptr) {
            const hlslpp::float4x4& previousView = previous->viewTransforms[match->prevTransformIndex];
            const RigidBody& body = match->rigidBody;
            // savedView has to be computed before view is overwritten, as both blends need the
            // unblended current view.
            savedView = body.lerp(params.previousFrameWeight, previousView, view, true);
            view = body.lerp(params.frameWeight, previousView, view, true);
            // With neither component enabled, both sets keep the current projection matrix.
            if (body.linearEnabled || body.angularEnabled) {
                // The previous matrix gets the current factor, so the blend doesn't drift between
                // two widths. With a factor of 0.75 and x scales of 2 in both frames, the blend
                // stays at 1.5; an uncorrected previous matrix would give 1.75 halfway.
                const hlslpp::float4x4 previousProjection =
                    scaleColumnX(previous->projTransforms[match->prevTransformIndex], e);
                savedProjection = lerpMatrix(previousProjection, projection, params.previousFrameWeight);
                projection = lerpMatrix(previousProjection, projection, params.frameWeight);
            }
        }

        d.interpolatedViewTransforms[t] = view;
        d.interpolatedProjTransforms[t] = projection;
        // The product is formed from the blended matrices rather than blended itself, so it agrees
        // with the separate view and projection.
        d.interpolatedViewProjTransforms[t] = hlslpp::mul(view, projection);
        d.savedViewTransforms[t] = savedView;
        d.savedProjTransforms[t] = savedProjection;
        d.savedViewProjTransforms[t] = hlslpp::mul(savedView, savedProjection);
    }
}

// Covers the frame's workloads whether mapped or not, since process writes the matrices of
// unmatched ones too. The upload entries hold pointers into the interpolated lists, which must not
// be resized between here and the submit.
void ProjectionProcessor::upload(const ProcessParams& params) {
    uploads.clear();
    for (const std::uint32_t w : params.currentFrame->workloads) {
        Workload& workload = params.workloadQueue->workloads[w];
        const DrawData& d = workload.drawData;
        addListUpload(uploads, d.interpolatedViewProjTransforms, d.viewProjTransforms.size(),
                      workload.drawBuffers[DrawBufferSlot::ViewProjTransforms]);
    }
    uploader->submit(params.worker, uploads);
}

}  // namespace Prism
