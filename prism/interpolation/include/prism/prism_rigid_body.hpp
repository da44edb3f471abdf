// The interpolation state of one transform paired between the previous and
// the current game frame: which of its components move, the last change of
// its translation, and the decompositions of its last two matrices.
#pragma once

#include <cstdint>

#include "prism/hlslpp.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_math_lanes.hpp"

namespace Prism {

// A plain fixed-size value, copied whole from one frame's map to the next.
// The component settings passed to the updates are 0 (never interpolate),
// 1 (always) or 2 (automatic); any other value acts as 0.
struct RigidBody {
    DecomposedTransform decompositions[2];
    // The change of row 3 between the last two matrices (automatic
    // translation only, zero otherwise).
    hlslpp::float4 linearVelocity;
    // The slot holding the current frame's decomposition; the other holds the
    // previous frame's.
    uint8_t decompositionIndex = 0;
    bool linearEnabled = false;
    bool angularEnabled = false;
    bool scaleEnabled = false;
    bool skewEnabled = false;
    bool perspectiveEnabled = false;
    // Interpolate through the decompositions rather than element by element.
    bool decompositionEnabled = true;

    // What lerp needs of the two decompositions that does not depend on the
    // weight, worked out once per game frame by updateDecomposition: the
    // previous decomposition after the mirror alignment, the differences
    // towards the current one (the rotation's towards the shorter arc) and
    // the slerp weight of the angle between the two rotations. Only
    // meaningful while both slots are valid.
    struct Blend {
        hlslpp::quaternion rotationFrom;
        hlslpp::quaternion rotationDelta;
        hlslpp::float4 perspectiveDelta;
        hlslpp::float3 scaleFrom;
        hlslpp::float3 scaleDelta;
        hlslpp::float3 skewDelta;
        hlslpp::float3 translationDelta;
        // For θ, the acos of the rotations' dot product on the shorter arc,
        // and sqrt(1 − dot²), the sine of that angle.
        lanes::SlerpWeight weight;
    } blend;

    RigidBody() = default;

    // Translation by the POS setting; automatic mode follows the move against
    // the one of the frame before.
    void updateLinear(const hlslpp::float4x4& prev, const hlslpp::float4x4& cur, uint8_t pos);

    // Rotation by ROT; scale and skew by SCA and SKEW, whose automatic setting
    // takes effect only with automatic rotation.
    void updateAngular(const hlslpp::float4x4& prev, const hlslpp::float4x4& cur, uint8_t rot, uint8_t sca,
                       uint8_t skew);

    // Perspective by PERSP; automatic counts as off.
    void updatePerspective(const hlslpp::float4x4& prev, const hlslpp::float4x4& cur, uint8_t persp);

    // Decomposes cur into the other slot (or clears it when not enabled) and
    // makes that slot the current one.
    void updateDecomposition(const hlslpp::float4x4& cur, bool enabled);

    // The matrix at weight t between prev (t = 0) and cur (t = 1).
    hlslpp::float4x4 lerp(float t, const hlslpp::float4x4& prev, const hlslpp::float4x4& cur, bool slerp) const;
    // lerp at t0 into out0 and at t1 into out1, the same bits as two calls.
    void lerp(float t0, float t1, const hlslpp::float4x4& prev, const hlslpp::float4x4& cur, bool slerp,
              hlslpp::float4x4& out0, hlslpp::float4x4& out1) const;

    // lerp of a and of b, each at t0 and at t1, in the bits of four calls:
    // out[0] and out[1] get a at t0 and t1, out[2] and out[3] b. Both bodies
    // must lerp through their decompositions.
    static void lerpTwo(const RigidBody& a, const RigidBody& b, float t0, float t1, bool slerp,
                        hlslpp::float4x4* const (&out)[4]);
    // lerp of each of the four bodies at t, in the bits of four calls: out[k]
    // gets bodies[k]. Every body must lerp through its decompositions.
    static void lerpFour(const RigidBody* const (&bodies)[4], float t, bool slerp, hlslpp::float4x4* const (&out)[4]);

    // Whether lerp goes through the decompositions: enabled, with both slots
    // valid.
    bool lerpsThroughDecompositions() const {
        return decompositionEnabled && decompositions[0].valid && decompositions[1].valid;
    }
};

}  // namespace Prism
