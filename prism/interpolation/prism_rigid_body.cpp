/*
 * Chooses which parts of a moving matrix are interpolated and builds the in-between matrices for
 * given weights. The update methods set one enable flag per part, and updateDecomposition keeps
 * the last two decompositions in alternating slots together with the precomputed differences
 * between them. The lerps then add weighted differences, pick the current value for parts that are
 * switched off, and recompose. updateDecomposition has to run once for each new matrix before any
 * lerp, because the slots define what counts as previous. The member lerps fall back to blending
 * matrices directly when a decomposition is unusable; lerpTwo and lerpFour do not, so their
 * callers check lerpsThroughDecompositions first.
 */
#include "prism/prism_rigid_body.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Prism {

using hlslpp::float3;
using hlslpp::float4;
using hlslpp::float4x4;
using hlslpp::quaternion;

void RigidBody::updateLinear(const float4x4& prev, const float4x4& cur, uint8_t pos) {
    if (pos != 2) {
        // Modes other than 2 are explicit: 1 switches interpolation on, anything else switches it
        // off. The stored velocity is cleared as well, so a later automatic frame is not compared
        // with a move from before the explicit mode.
        linearEnabled = (pos == 1);
        linearVelocity = float4(0.0f);
        return;
    }

    // Automatic: compare this frame's move with the one of the frame before.
    const float4 d = cur[3] - prev[3];
    // linearVelocity still holds the move of the preceding call here, so it must be read before d
    // overwrites it below.
    const float3 v = linearVelocity.xyz();
    const float3 move = d.xyz();
    // The floors keep the divisions finite when either move is zero. A zero vector then yields a
    // cosine of 0 instead of NaN.
    const float lengthV = std::max(hlslpp::length(v), 1e-6f);
    const float lengthD = std::max(hlslpp::length(move), 1e-6f);
    const float cosine = hlslpp::dot(v / lengthV, move / lengthD);
    // Dividing by the cosine makes a change of direction count as a longer move, and a right angle
    // or a reversal count as a huge one. A move of 60 after one of 10 straight ahead gives s = 60
    // and a ratio of 6, so it interpolates. Turned by 60 degrees, the cosine is 0.5, s is 120 and
    // the ratio is 12, so it snaps. Moves with s below 5 pass whatever the ratio, which lets a
    // body at rest start from s = 0.
    const float s = hlslpp::length(move) / std::max(cosine, 1e-6f);
    linearVelocity = d;
    linearEnabled = (s < 5.0f) || (s / lengthV < 10.0f);
}

void RigidBody::updateAngular(const float4x4&, const float4x4&, uint8_t rot, uint8_t sca, uint8_t skew) {
    // Value 2 for scale or skew takes effect only together with an automatic rotation. With rot at
    // 0 or 1 the method returns early, and these two assignments have already left a 2 switched
    // off.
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

// Perspective has no automatic mode: 2 switches it off just as 0 does.
void RigidBody::updatePerspective(const float4x4&, const float4x4&, uint8_t persp) { perspectiveEnabled = (persp == 1); }

namespace {

// The previous decomposition with, when exactly one of the two mirrors, its
// rotation turned by the half-turn that brings it closest to the current one
// and its scale's signs changed with it.
DecomposedTransform alignedPrevious(const DecomposedTransform& previous, const DecomposedTransform& current) {
    DecomposedTransform a = previous;
    // With equal mirroring the previous decomposition is used untouched, so only a change of
    // mirroring can alter its rotation and scale.
    if (a.flipped == current.flipped) return a;

    constexpr float Pi = 3.1415927f;
    const quaternion halfTurns[3] = {
        quaternion::rotation_axis(float3(1.0f, 0.0f, 0.0f), Pi),
        quaternion::rotation_axis(float3(0.0f, 1.0f, 0.0f), Pi),
        quaternion::rotation_axis(float3(0.0f, 0.0f, 1.0f), Pi),
    };
    // A half-turn about one axis negates the other two, so row h carries the signs that make up
    // for halfTurns[h] in the scale. The rows must stay in the order of the axes above.
    static constexpr float scaleSigns[3][3] = {{1.0f, -1.0f, -1.0f}, {-1.0f, 1.0f, -1.0f}, {-1.0f, -1.0f, 1.0f}};

    int best = -1;
    quaternion bestRotation = a.rotation;
    // q and -q are the same rotation, hence the absolute value of the dot product. The unturned
    // rotation sets the score to beat and wins ties. With a previous rotation of (1, 0, 0, 0) and
    // a current one of (0, 0, 0, 1), the score starts at 0 and the x half-turn raises it to 1, so
    // a scale of (2, 2, 2) becomes (2, -2, -2).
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

// A float3 member of the rigid body as four lanes in one load of the sixteen
// bytes it starts, lane 3 cleared as lanes::load does. The four bytes after
// each such member belong to the same struct.
lanes::Lanes loadMember(const float3& v) {
    // Copying through an integer vector allows lane 3 to be masked bitwise. Without the mask,
    // whatever bits lie behind the three components would enter the lane arithmetic.
    typedef std::uint32_t Bits __attribute__((vector_size(16)));
    Bits bits;
    std::memcpy(&bits, &v, sizeof(bits));
    bits &= Bits{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    lanes::Lanes r;
    std::memcpy(&r, &bits, sizeof(r));
    return r;
}

// loadMember reads sixteen bytes from the start of a member. These checks stop the build if a
// change of layout lets the read from either translation member run past the end of its struct.
static_assert(offsetof(DecomposedTransform, translation) + 16 <= sizeof(DecomposedTransform));
static_assert(offsetof(RigidBody::Blend, translationDelta) + 16 <= sizeof(RigidBody::Blend));

}  // namespace

void RigidBody::updateDecomposition(const float4x4& cur, bool enabled) {
    // The index flips between 0 and 1, so the slot about to be overwritten holds the older
    // decomposition and the other one becomes the previous. A disabled call still flips and stores
    // a default, which keeps a stale transform from being paired with a later one.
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
    // Negating the current quaternion keeps its rotation but takes the shorter arc. For a dot
    // product of -0.8 the sign becomes -1, d becomes 0.8, and the delta below leads to the negated
    // quaternion.
    if (d <= 0.0f) {
        sign = -1.0f;
        d = -d;
    }
    // Rounding can push the dot product of two unit quaternions slightly above 1, where acos and
    // the square root below would both return NaN. For c = 0.6 the second argument, the sine, is
    // 0.8.
    const float c = std::clamp(d, -1.0f, 1.0f);
    blend.rotationFrom = a.rotation;
    for (int k = 0; k < 4; k++) blend.rotationDelta[k] = sign * current.rotation[k] - a.rotation[k];
    blend.weight = lanes::SlerpWeight(std::acos(c), std::sqrt(1.0f - c * c));
    // Only rotation and scale can be changed by alignedPrevious, so only these two need their
    // starting value kept in blend. The lerps read the starting skew, translation and perspective
    // straight from the previous slot.
    blend.scaleFrom = a.scale;
    blend.scaleDelta = current.scale - a.scale;
    blend.skewDelta = current.skew - a.skew;
    blend.translationDelta = current.translation - a.translation;
    blend.perspectiveDelta = current.perspective - a.perspective;
}

namespace {

// What recompose takes for RigidBody::lerp at each of the N weights, through
// the decompositions (both valid and enabled). The parts that do not depend
// on the weight are loaded once; each weight's steps are those of a single
// lerp.
template <int N>
void partsAt(const RigidBody& body, const float (&t)[N], bool slerp, lanes::Lanes* rotation,
             lanes::Lanes* translation, lanes::Lanes* scale, lanes::Lanes* skew, lanes::Lanes* perspective) {
    const DecomposedTransform& previous = body.decompositions[body.decompositionIndex ^ 1];
    const DecomposedTransform& current = body.decompositions[body.decompositionIndex];
    const RigidBody::Blend& blend = body.blend;
    using lanes::Lanes;
    using lanes::load;

    // lerpTransforms on the aligned previous decomposition and the current
    // one, from the parts updateDecomposition kept, then recomposeMatrix.
    if (body.angularEnabled) {
        const Lanes from = load(blend.rotationFrom), delta = load(blend.rotationDelta);
        for (int k = 0; k < N; k++) {
            // The slerp weight bends the rotation's progress alone; the other parts use t itself.
            // Without slerp the quaternions are blended linearly, and blendRotation brings the
            // result back to unit length.
            const float s = slerp ? blend.weight(t[k]) : t[k];
            rotation[k] = lanes::blendRotation(from, delta, s);
        }
    } else {
        for (int k = 0; k < N; k++) rotation[k] = load(current.rotation);
    }
    // from + delta·t where the component moves, the current one where not.
    auto component = [&t](bool enabled, Lanes from, Lanes delta, Lanes fixed, Lanes* values) {
        for (int k = 0; k < N; k++) values[k] = enabled ? from + delta * t[k] : fixed;
    };
    component(body.linearEnabled, loadMember(previous.translation), loadMember(blend.translationDelta),
              loadMember(current.translation), translation);
    component(body.scaleEnabled, loadMember(blend.scaleFrom), loadMember(blend.scaleDelta), loadMember(current.scale),
              scale);
    component(body.skewEnabled, loadMember(previous.skew), loadMember(blend.skewDelta), loadMember(current.skew), skew);
    component(body.perspectiveEnabled, load(previous.perspective), load(blend.perspectiveDelta),
              load(current.perspective), perspective);
}

template <int N>
void lerpDecomposed(const RigidBody& body, const float (&t)[N], bool slerp, float4x4 (&out)[N]) {
    lanes::Lanes rotation[N], translation[N], scale[N], skew[N], perspective[N];
    partsAt<N>(body, t, slerp, rotation, translation, scale, skew, perspective);
    for (int k = 0; k < N; k++) {
        lanes::recompose(rotation[k], scale[k], skew[k], translation[k], perspective[k], out[k]);
    }
}

}  // namespace

float4x4 RigidBody::lerp(float t, const float4x4& prev, const float4x4& cur, bool slerp) const {
    const DecomposedTransform& previous = decompositions[decompositionIndex ^ 1];
    const DecomposedTransform& current = decompositions[decompositionIndex];
    if (!decompositionEnabled || !previous.valid || !current.valid) {
        // This path works on prev and cur themselves, and slerp and the scale and skew flags have
        // no influence on it.
        return lerpMatrixComponents(prev, cur, linearEnabled, angularEnabled, perspectiveEnabled, t);
    }

    // lerpTransforms on the aligned previous decomposition and the current
    // one, from the parts updateDecomposition kept, then recomposeMatrix.
    using lanes::load;
    lanes::Lanes rotation = load(current.rotation);
    if (angularEnabled) {
        // The weight was prepared from the angle between the aligned rotations, so no trigonometry
        // on the two quaternions is repeated here for each t.
        const float s = slerp ? blend.weight(t) : t;
        rotation = lanes::blendRotation(load(blend.rotationFrom), load(blend.rotationDelta), s);
    }
    const lanes::Lanes translation = linearEnabled
                                         ? loadMember(previous.translation) + loadMember(blend.translationDelta) * t
                                         : loadMember(current.translation);
    const lanes::Lanes scale = scaleEnabled ? loadMember(blend.scaleFrom) + loadMember(blend.scaleDelta) * t
                                            : loadMember(current.scale);
    const lanes::Lanes skew = skewEnabled ? loadMember(previous.skew) + loadMember(blend.skewDelta) * t
                                          : loadMember(current.skew);
    const lanes::Lanes perspective = perspectiveEnabled
                                         ? load(previous.perspective) + load(blend.perspectiveDelta) * t
                                         : load(current.perspective);
    float4x4 m;
    lanes::recompose(rotation, scale, skew, translation, perspective, m);
    return m;
}

void RigidBody::lerp(float t0, float t1, const float4x4& prev, const float4x4& cur, bool slerp, float4x4& out0,
                     float4x4& out1) const {
    if (!lerpsThroughDecompositions()) {
        out0 = lerpMatrixComponents(prev, cur, linearEnabled, angularEnabled, perspectiveEnabled, t0);
        out1 = lerpMatrixComponents(prev, cur, linearEnabled, angularEnabled, perspectiveEnabled, t1);
        return;
    }
    float4x4 m[2];
    lerpDecomposed<2>(*this, {t0, t1}, slerp, m);
    out0 = m[0];
    out1 = m[1];
}

namespace {

using lanes::LaneMask;
using lanes::Lanes;

// Lanes 0 and 1 of every spread value come from the first body, lanes 2 and 3
// from the second.
struct SpreadTwo {
    const RigidBody& a;
    const RigidBody& b;

    // Element e of get's value for each lane's body, for e below count.
    template <class Get>
    void operator()(Get get, Lanes* e, int count) const {
        // Shuffle indices 0 to 3 pick from u and 4 to 7 from v. Each body is read once although it
        // fills two lanes, which is correct only if the body array is ordered a, a, b, b.
        const Lanes u = get(a), v = get(b);
        e[0] = __builtin_shufflevector(u, v, 0, 0, 4, 4);
        e[1] = __builtin_shufflevector(u, v, 1, 1, 5, 5);
        e[2] = __builtin_shufflevector(u, v, 2, 2, 6, 6);
        if (count == 4) e[3] = __builtin_shufflevector(u, v, 3, 3, 7, 7);
    }
};

// Lane k of every spread value comes from body k: a transpose.
struct SpreadFour {
    const RigidBody* const (&bodies)[4];

    template <class Get>
    void operator()(Get get, Lanes* e, int count) const {
        Lanes r0 = get(*bodies[0]), r1 = get(*bodies[1]), r2 = get(*bodies[2]), r3 = get(*bodies[3]);
        lanes::transpose(r0, r1, r2, r3);
        e[0] = r0;
        e[1] = r1;
        e[2] = r2;
        if (count == 4) e[3] = r3;
    }
};

// lerp of body[k] at t[k] into out[k], lane by lane the steps of partsAt and
// recompose for that body and weight. Every body lerps through its
// decompositions; spread gathers their values into lanes in body's order.
template <class Spread>
void lerpLanes(const RigidBody* const (&body)[4], Lanes t, bool slerp, const Spread& spread,
               float4x4* const (&out)[4]) {
    using lanes::load;
    auto previous = [](const RigidBody& r) -> const DecomposedTransform& {
        return r.decompositions[r.decompositionIndex ^ 1];
    };
    auto current = [](const RigidBody& r) -> const DecomposedTransform& {
        return r.decompositions[r.decompositionIndex];
    };
    // from + delta·t where the lane's body moves the component, its current
    // value where not.
    auto component = [&](bool RigidBody::*moves, auto from, auto delta, auto fixed, int count, Lanes* values) {
        const bool m[4] = {body[0]->*moves, body[1]->*moves, body[2]->*moves, body[3]->*moves};
        const bool all = m[0] && m[1] && m[2] && m[3], none = !m[0] && !m[1] && !m[2] && !m[3];
        Lanes fixedLanes[4];
        // Values that no lane will use are not gathered. When all four bodies move the part,
        // fixedLanes stays unset, and the last loop must then avoid reading it.
        if (!all) spread(fixed, fixedLanes, count);
        if (none) {
            for (int e = 0; e < count; e++) values[e] = fixedLanes[e];
            return;
        }
        Lanes fromLanes[4], deltaLanes[4];
        spread(from, fromLanes, count);
        spread(delta, deltaLanes, count);
        // Negating a true flag gives -1, a lane with every bit set, which is the form of mask used
        // for select.
        const LaneMask movesLanes = {-int(m[0]), -int(m[1]), -int(m[2]), -int(m[3])};
        for (int e = 0; e < count; e++) {
            const Lanes moved = fromLanes[e] + deltaLanes[e] * t;
            values[e] = all ? moved : lanes::select(movesLanes, moved, fixedLanes[e]);
        }
    };

    Lanes rotation[4];
    {
        Lanes currentRotation[4];
        spread([&](const RigidBody& r) { return load(current(r).rotation); }, currentRotation, 4);
        const bool turns[4] = {body[0]->angularEnabled, body[1]->angularEnabled, body[2]->angularEnabled,
                               body[3]->angularEnabled};
        if (!turns[0] && !turns[1] && !turns[2] && !turns[3]) {
            for (int e = 0; e < 4; e++) rotation[e] = currentRotation[e];
        } else {
            Lanes s = t;
            if (slerp) {
                // The series serves only weights within -1 to 1, and a single lane outside sends
                // all four through the scalar weight. A NaN fails the comparison and goes the same
                // way.
                if (std::fabs(t[0]) <= 1.0f && std::fabs(t[1]) <= 1.0f && std::fabs(t[2]) <= 1.0f &&
                    std::fabs(t[3]) <= 1.0f) {
                    // SlerpWeight's series, its coefficients spread as the rest.
                    Lanes c[8];
                    spread([](const RigidBody& r) {
                        const lanes::SlerpWeight& w = r.blend.weight;
                        return Lanes{w.c[0], w.c[1], w.c[2], w.c[3]};
                    }, c, 4);
                    spread([](const RigidBody& r) {
                        const lanes::SlerpWeight& w = r.blend.weight;
                        return Lanes{w.c[4], w.c[5], w.c[6], 0.0f};
                    }, c + 4, 3);
                    // Evaluates t·(c0 + c1·u + ... + c6·u^6) with u = t², pairing terms so that
                    // few steps depend on each other. For t = 0.5, u is 0.25, u2 is 0.0625 and u4
                    // is 0.00390625.
                    const Lanes u = t * t, u2 = u * u, u4 = u2 * u2;
                    const Lanes p01 = c[0] + c[1] * u, p23 = c[2] + c[3] * u, p45 = c[4] + c[5] * u;
                    const Lanes p03 = p01 + p23 * u2, p46 = p45 + c[6] * u2;
                    s = t * (p03 + p46 * u4);
                } else {
                    s = Lanes{body[0]->blend.weight(t[0]), body[1]->blend.weight(t[1]), body[2]->blend.weight(t[2]),
                              body[3]->blend.weight(t[3])};
                }
            }
            // blendRotation: from + delta·s over its length.
            Lanes from[4], delta[4];
            spread([](const RigidBody& r) { return load(r.blend.rotationFrom); }, from, 4);
            spread([](const RigidBody& r) { return load(r.blend.rotationDelta); }, delta, 4);
            Lanes q[4], squares[4];
            for (int e = 0; e < 4; e++) {
                q[e] = from[e] + delta[e] * s;
                squares[e] = q[e] * q[e];
            }
            // Grouping of the sums affects the last bits. TransformProcessor reuses a list lerped
            // by one variant in place of another's and expects identical bits, so a change to the
            // arithmetic here has to be matched in the single lerp.
            const Lanes length = lanes::sqrt((squares[0] + squares[2]) + (squares[1] + squares[3]));
            const LaneMask turnsLanes = {-int(turns[0]), -int(turns[1]), -int(turns[2]), -int(turns[3])};
            // The quotient is computed for every lane, and lanes whose body does not turn discard
            // it for their current rotation.
            for (int e = 0; e < 4; e++) rotation[e] = lanes::select(turnsLanes, q[e] / length, currentRotation[e]);
        }
    }
    Lanes translation[3], scale[3], skew[3], perspective[4];
    component(
        &RigidBody::linearEnabled, [&](const RigidBody& r) { return loadMember(previous(r).translation); },
        [](const RigidBody& r) { return loadMember(r.blend.translationDelta); },
        [&](const RigidBody& r) { return loadMember(current(r).translation); }, 3, translation);
    component(
        &RigidBody::scaleEnabled, [](const RigidBody& r) { return loadMember(r.blend.scaleFrom); },
        [](const RigidBody& r) { return loadMember(r.blend.scaleDelta); },
        [&](const RigidBody& r) { return loadMember(current(r).scale); }, 3, scale);
    component(
        &RigidBody::skewEnabled, [&](const RigidBody& r) { return loadMember(previous(r).skew); },
        [](const RigidBody& r) { return loadMember(r.blend.skewDelta); },
        [&](const RigidBody& r) { return loadMember(current(r).skew); }, 3, skew);
    component(
        &RigidBody::perspectiveEnabled, [&](const RigidBody& r) { return load(previous(r).perspective); },
        [](const RigidBody& r) { return load(r.blend.perspectiveDelta); },
        [&](const RigidBody& r) { return load(current(r).perspective); }, 4, perspective);
    lanes::recomposeFour(rotation, scale, skew, translation, perspective, out);
}

}  // namespace

void RigidBody::lerpTwo(const RigidBody& a, const RigidBody& b, float t0, float t1, bool slerp,
                        float4x4* const (&out)[4]) {
    // Results arrive as a at t0, a at t1, b at t0, b at t1, and the caller's out pointers must
    // follow that order.
    const RigidBody* const bodies[4] = {&a, &a, &b, &b};
    lerpLanes(bodies, Lanes{t0, t1, t0, t1}, slerp, SpreadTwo{a, b}, out);
}

void RigidBody::lerpFour(const RigidBody* const (&bodies)[4], float t, bool slerp, float4x4* const (&out)[4]) {
    lerpLanes(bodies, Lanes{t, t, t, t}, slerp, SpreadFour{bodies}, out);
}

}  // namespace Prism
