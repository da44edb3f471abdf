// The call-hash walk shared by the call-hash map and the scene matcher: one
// (hash, value) per call of a projection whose position fits the value's
// fields, in call order.
#pragma once

#include <cstdint>

#include "prism/prism_game_frame.hpp"

namespace Prism {

template <typename Emit>
void forEachCallHash(const GameFrame& frame, std::uint32_t projectionIndex, const Workload& workload,
                     const Projection& projection, Emit&& emit) {
    constexpr std::uint32_t automaticGroupId = 0xFFFFFFFFu;
    const DrawData& d = workload.drawData;
    for (std::uint32_t c = 0; c < projection.gameCallCount; c++) {
        if (!GameCallMap::fits(projectionIndex, c)) {
            // Its position cannot be stored: entered, it would name another call.
            continue;
        }
        const GameCall& call = projection.gameCalls[c];
        std::uint32_t h = 0;
        bool ordered = false;
        bool tileInterpolation = false;
        bool tileHashCheck = false;
        for (std::uint32_t i = call.callDesc.minTransformIndex; i <= call.callDesc.maxTransformIndex; i++) {
            const TransformGroup& g = d.transformGroups[d.worldTransformGroupIndices[i]];
            h = (h * 33u) ^ g.groupId;
            ordered = ordered || g.groupId == automaticGroupId || (g.groupId != 0 && g.ordering == 1);
            tileInterpolation = tileInterpolation || g.tileInterpolation != 0;
            tileHashCheck = tileHashCheck || g.tileInterpolation == 2;
        }
        emit(frame.hashFromCall(call, h),
             GameCallMap::make(projectionIndex, c, ordered, tileInterpolation, tileHashCheck));
    }
}

}  // namespace Prism
