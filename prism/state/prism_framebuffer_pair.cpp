/*
 * Gathers the draw calls aimed at one color and depth image, grouped into projections, and keeps
 * running facts about them: depth use, dither patterns, drawn areas and the reason for the flush.
 * A call goes into the last projection, so changeProjection has to run before the first
 * addGameCall after a reset. Both addGameCall overloads end in countCall, which keeps the pair's
 * totals in step with what the projection stored.
 */
#include "prism/prism_framebuffer_pair.hpp"

namespace Prism {

void FramebufferPair::reset() {
    flags = 0;
    displayListAddress = 0;
    displayListCounter = 0;
    // Only the count returns to zero. The old projections stay in the vector, and changeProjection
    // resets each slot when it hands it out again.
    projectionCount = 0;
    gameCallCount = 0;
    depthRead = false;
    depthWrite = false;
    syncRequired = false;
    // Starts true because countCall can only turn it off; a pair without calls therefore also
    // reports true.
    fillRectsOnly = true;
    discards.clear();
    startOperations.clear();
    endOperations.clear();
    for (std::uint32_t& count : ditherPatterns) {
        count = 0;
    }
    scissorRect.reset();
    drawColorRect.reset();
    drawDepthRect.reset();
    flushReason = FlushReason::None;
}

void FramebufferPair::addGameCall(const GameCall& call) {
    // Needs at least one projection, since a count of zero would put the index outside the vector.
    Projection& projection = projections[projectionCount - 1];
    projection.addGameCall(call);
    countCall(projection, call.callDesc);
}

void FramebufferPair::addGameCall(const DrawCall& call) {
    Projection& projection = projections[projectionCount - 1];
    projection.addGameCall(call);
    countCall(projection, call);
}

void FramebufferPair::countCall(const Projection& projection, const DrawCall& call) {
    const std::uint32_t L = call.otherMode.L;
    const std::uint32_t H = call.otherMode.H;
    // Both flags are sticky: one call that compares (0x10) or updates (0x20) depth sets them until
    // the next reset.
    depthRead = depthRead || (L & 0x10) != 0;
    depthWrite = depthWrite || (L & 0x20) != 0;
    if (fillRectsOnly) {
        // Cycle type 3 is fill, as in H = 0x300000. The first call of another kind clears the
        // flag, and the test is then skipped until reset.
        fillRectsOnly = projection.type == Projection::Type::Rectangle && ((H >> 20) & 3) == 3;
    }
    gameCallCount++;
    // Bits 6 and 7 of H choose the counter, so H = 0xC0 counts under index 3.
    ditherPatterns[(H >> 6) & 3]++;
}

std::uint32_t FramebufferPair::changeProjection(std::uint32_t transformIndex, Projection::Type type) {
    Projection& projection = growCountedVector(projections, projectionCount);
    projection.reset();
    projection.type = type;
    projection.transformIndex = transformIndex;
    return projectionCount - 1;
}

bool FramebufferPair::inProjection(std::uint32_t transformIndex, Projection::Type type) const {
    if (projectionCount == 0) {
        return false;
    }
    // Only the last projection is compared. Going back to an earlier transform opens a new
    // projection, which keeps the calls in the order they came.
    const Projection& last = projections[projectionCount - 1];
    return last.transformIndex == transformIndex && last.type == type;
}

bool FramebufferPair::isEmpty() const {
    return gameCallCount == 0 && startOperations.empty() && endOperations.empty();
}

bool FramebufferPair::earlyPresentCandidate() const {
    // Only a pair with exactly one call can be ruled out below; none or several pass at once.
    if (gameCallCount != 1) {
        return true;
    }
    // A cycle copies the blend colour through memory alpha: A = 3, M = 2, B = 1.
    auto copiesThroughMemory = [](std::uint32_t L, int aShift, int mShift, int bShift) {
        return ((L >> aShift) & 3) == 3 && ((L >> mShift) & 3) == 2 && ((L >> bShift) & 3) == 1;
    };
    for (std::uint32_t p = 0; p < projectionCount; p++) {
        const Projection& projection = projections[p];
        if (projection.type != Projection::Type::Rectangle || projection.gameCallCount == 0) {
            continue;
        }
        const DrawCall& call = projection.gameCalls[0].callDesc;
        const std::uint32_t L = call.otherMode.L;
        const std::uint32_t H = call.otherMode.H;
        const std::uint32_t cycleType = (H >> 20) & 3;
        const bool forceBlend = (L & (1u << 14)) != 0;
        const bool cycle1 = copiesThroughMemory(L, 26, 22, 18);
        const bool cycle2 = copiesThroughMemory(L, 24, 20, 16);
        // One-cycle mode needs force blend as well. L = 0x0C844000 has A = 3, M = 2, B = 1 and bit
        // 14 set, so the pair is refused.
        if (cycleType == 0 && forceBlend && cycle1) {
            return false;
        }
        // In two-cycle mode the first cycle counts without force blend, while the second counts
        // only with it.
        if (cycleType == 1 && (cycle1 || (forceBlend && cycle2))) {
            return false;
        }
    }
    return true;
}

const char* FramebufferPair::flushReasonText(FlushReason reason) {
    switch (reason) {
    case FlushReason::SamplingFromColorImage: return "The next framebuffer pair samples from this color image.";
    case FlushReason::SamplingFromDepthImage: return "The next framebuffer pair samples from this depth image.";
    case FlushReason::ColorImageChanged: return "The color image was changed.";
    case FlushReason::DepthImageChanged: return "The depth image was changed.";
    case FlushReason::ProcessDisplayListsEnd: return "All display lists were processed.";
    default: return "No valid reason provided.";
    }
}

}  // namespace Prism
