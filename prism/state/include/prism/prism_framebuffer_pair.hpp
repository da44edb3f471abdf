// The calls of a workload that target one colour image and one depth image,
// grouped by projection.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/prism_common.hpp"
#include "prism/prism_framebuffer_operation.hpp"
#include "prism/prism_projection.hpp"

namespace Prism {

struct FramebufferPair {
    enum class FlushReason : std::uint32_t {
        None = 0,
        SamplingFromColorImage = 1,
        SamplingFromDepthImage = 2,
        ColorImageChanged = 3,
        DepthImageChanged = 4,
        ProcessDisplayListsEnd = 5,
    };

    std::uint32_t colorAddress = 0;
    std::uint8_t colorFmt = 0;
    std::uint8_t colorSiz = 0;
    std::uint16_t colorWidth = 0;
    bool colorChanged = false;
    std::uint32_t depthAddress = 0;
    bool depthChanged = false;
    // Bit 0: this pair only filled rectangles into the next pair's depth image.
    std::uint8_t flags = 0;
    std::uint32_t displayListAddress = 0;
    std::uint64_t displayListCounter = 0;
    std::vector<Projection> projections;
    std::uint32_t projectionCount = 0;
    std::uint32_t gameCallCount = 0;
    bool depthRead = false;
    bool depthWrite = false;
    bool syncRequired = false;
    bool fillRectsOnly = true;
    std::vector<std::uint32_t> discards;
    std::vector<FramebufferOperation> startOperations;
    std::vector<FramebufferOperation> endOperations;
    std::uint32_t ditherPatterns[4] = {0, 0, 0, 0};
    FixedRect scissorRect;
    FixedRect drawColorRect;
    FixedRect drawDepthRect;
    FlushReason flushReason = FlushReason::None;

    void reset();
    // Into the last projection; only the State's flush calls it.
    void addGameCall(const GameCall& call);
    // The same for a closed draw call, stored without an intermediate copy;
    // the fields the full synchronisation fills start at their defaults.
    void addGameCall(const DrawCall& call);
    bool inProjection(std::uint32_t transformIndex, Projection::Type type) const;
    // Opens a projection and gives its index.
    std::uint32_t changeProjection(std::uint32_t transformIndex, Projection::Type type);
    // No calls and no operations.
    bool isEmpty() const;
    // False only for a pair whose single call is a rectangle that reads the
    // framebuffer back through memory alpha.
    bool earlyPresentCandidate() const;

    // The debugger's text of a reason.
    static const char* flushReasonText(FlushReason reason);

private:
    void countCall(const Projection& projection, const DrawCall& call);
};

}  // namespace Prism
