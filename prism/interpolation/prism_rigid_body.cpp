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

void RigidBody::updateDecomposition(const float4x4& cur, bool enabled) {
    const uint8_t next = decompositionIndex ^ 1;
    decompositions[next] = enabled ? DecomposedTransform(cur) : DecomposedTransform();
    decompositionIndex = next;
    decompositionEnabled = enabled;
}

float4x4 RigidBody::lerp(float t, const float4x4& prev, const float4x4& cur, bool slerp) const {
    const DecomposedTransform& previous = decompositions[decompositionIndex ^ 1];
    const DecomposedTransform& current = decompositions[decompositionIndex];
    if (!decompositionEnabled || !previous.valid || !current.valid) {
        return lerpMatrixComponents(prev, cur, linearEnabled, angularEnabled, perspectiveEnabled, t);
    }

    DecomposedTransform a = previous;
    if (a.flipped != current.flipped) {
        // One of the two mirrors: turn the previous rotation by the half-turn
        // that brings it closest to the current one, and the scale with it.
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
    }

    const DecomposedTransform d = lerpTransforms(a, current, t, linearEnabled, angularEnabled, scaleEnabled,
                                                 skewEnabled, perspectiveEnabled, slerp);
    return recomposeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
}

}  // namespace Prism
