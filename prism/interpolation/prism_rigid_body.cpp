#include "prism/prism_rigid_body.hpp"

#include <algorithm>
#include <cmath>

namespace Prism {

using hlslpp::float3;
using hlslpp::float4;
using hlslpp::float4x4;
using hlslpp::quaternion;

void RigidBody::updateLinear(const float4x4& prev, const float4x4& cur, uint8_t pos) {
    if (pos != 2) {
        linearEnabled = (pos == 1);
        linearVelocity = float4(0.0f);
        return;
    }

    // Automatic: compare this frame's move with the one of the frame before.
    const float4 d = cur[3] - prev[3];
    const float3 v = linearVelocity.xyz();
    const float3 move = d.xyz();
    const float lengthV = std::max(hlslpp::length(v), 1e-6f);
    const float lengthD = std::max(hlslpp::length(move), 1e-6f);
    const float cosine = hlslpp::dot(v / lengthV, move / lengthD);
    const float s = hlslpp::length(move) / std::max(cosine, 1e-6f);
    linearVelocity = d;
    linearEnabled = (s < 5.0f) || (s / lengthV < 10.0f);
}

void RigidBody::updateAngular(const float4x4&, const float4x4&, uint8_t rot, uint8_t sca, uint8_t skew) {
    scaleEnabled = (sca == 1);
    skewEnabled = (skew == 1);
    if (rot != 2) {
        angularEnabled = (rot == 1);
        return;
    }

    angularEnabled = true;
    if (sca == 2) scaleEnabled = true;
    if (skew == 2) skewEnabled = true;
}

void RigidBody::updatePerspective(const float4x4&, const float4x4&, uint8_t persp) { perspectiveEnabled = (persp == 1); }

namespace {

// The previous decomposition with, when exactly one of the two mirrors, its
// rotation turned by the half-turn that brings it closest to the current one
// and its scale's signs changed with it.
DecomposedTransform alignedPrevious(const DecomposedTransform& previous, const DecomposedTransform& current) {
    DecomposedTransform a = previous;
    if (a.flipped == current.flipped) return a;

    constexpr float Pi = 3.1415927f;
    const quaternion halfTurns[3] = {
        quaternion::rotation_axis(float3(1.0f, 0.0f, 0.0f), Pi),
        quaternion::rotation_axis(float3(0.0f, 1.0f, 0.0f), Pi),
        quaternion::rotation_axis(float3(0.0f, 0.0f, 1.0f), Pi),
    };
    static constexpr float scaleSigns[3][3] = {{1.0f, -1.0f, -1.0f}, {-1.0f, 1.0f, -1.0f}, {-1.0f, -1.0f, 1.0f}};

    int best = -1;
    quaternion bestRotation = a.rotation;
    float bestScore = std::fabs(hlslpp::dot(a.rotation, current.rotation));
    for (int h = 0; h < 3; h++) {
        const quaternion candidate = hlslpp::mul(a.rotation, halfTurns[h]);
        const float score = std::fabs(hlslpp::dot(candidate, current.rotation));
        if (score > bestScore) {
            best = h;
            bestScore = score;
            bestRotation = candidate;
        }
    }
    if (best >= 0) {
        a.rotation = bestRotation;
        a.scale = a.scale * float3(scaleSigns[best][0], scaleSigns[best][1], scaleSigns[best][2]);
    }
    return a;
}

}  // namespace

void RigidBody::updateDecomposition(const float4x4& cur, bool enabled) {
    const uint8_t next = decompositionIndex ^ 1;
    decompositions[next] = enabled ? DecomposedTransform(cur) : DecomposedTransform();
    decompositionIndex = next;
    decompositionEnabled = enabled;

    const DecomposedTransform& previous = decompositions[next ^ 1];
    const DecomposedTransform& current = decompositions[next];
    if (!enabled || !previous.valid || !current.valid) {
        blend = Blend();
        return;
    }

    // The same steps as lerpTransforms, up to where the weight comes in.
    const DecomposedTransform a = alignedPrevious(previous, current);
    float d = hlslpp::dot(a.rotation, current.rotation);
    float sign = 1.0f;
    if (d <= 0.0f) {
        sign = -1.0f;
        d = -d;
    }
    const float c = std::clamp(d, -1.0f, 1.0f);
    blend.rotationFrom = a.rotation;
    for (int k = 0; k < 4; k++) blend.rotationDelta[k] = sign * current.rotation[k] - a.rotation[k];
    blend.weight = lanes::SlerpWeight(std::acos(c), std::sqrt(1.0f - c * c));
    blend.scaleFrom = a.scale;
    blend.scaleDelta = current.scale - a.scale;
    blend.skewDelta = current.skew - a.skew;
    blend.translationDelta = current.translation - a.translation;
    blend.perspectiveDelta = current.perspective - a.perspective;
}

float4x4 RigidBody::lerp(float t, const float4x4& prev, const float4x4& cur, bool slerp) const {
    const DecomposedTransform& previous = decompositions[decompositionIndex ^ 1];
    const DecomposedTransform& current = decompositions[decompositionIndex];
    if (!decompositionEnabled || !previous.valid || !current.valid) {
        return lerpMatrixComponents(prev, cur, linearEnabled, angularEnabled, perspectiveEnabled, t);
    }

    // lerpTransforms on the aligned previous decomposition and the current
    // one, from the parts updateDecomposition kept, then recomposeMatrix.
    using lanes::load;
    lanes::Lanes rotation = load(current.rotation);
    if (angularEnabled) {
        const float s = slerp ? blend.weight(t) : t;
        rotation = lanes::blendRotation(load(blend.rotationFrom), load(blend.rotationDelta), s);
    }
    const lanes::Lanes translation = linearEnabled ? load(previous.translation) + load(blend.translationDelta) * t
                                                   : load(current.translation);
    const lanes::Lanes scale = scaleEnabled ? load(blend.scaleFrom) + load(blend.scaleDelta) * t : load(current.scale);
    const lanes::Lanes skew = skewEnabled ? load(previous.skew) + load(blend.skewDelta) * t : load(current.skew);
    const lanes::Lanes perspective = perspectiveEnabled
                                         ? load(previous.perspective) + load(blend.perspectiveDelta) * t
                                         : load(current.perspective);
    float4x4 m;
    lanes::recompose(rotation, scale, skew, translation, perspective, m);
    return m;
}

}  // namespace Prism
