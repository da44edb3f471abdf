// The console's video-interface registers, and the history from which the
// game's frame rate is derived.
#pragma once

#include <cstdint>

namespace Prism {

struct VI {
    std::uint32_t status = 0;
    std::uint32_t origin = 0;
    std::uint32_t width = 0;
    std::uint32_t intr = 0;
    std::uint32_t current = 0;
    std::uint32_t burst = 0;
    std::uint32_t vSync = 0;
    std::uint32_t hSync = 0;
    std::uint32_t leap = 0;
    std::uint32_t hStart = 0;
    std::uint32_t vStart = 0;
    std::uint32_t vBurst = 0;
    std::uint32_t xScale = 0;
    std::uint32_t yScale = 0;

    struct Rect {
        float left = 0.0f;
        float top = 0.0f;
        float right = 1.0f;
        float bottom = 1.0f;
    };
    struct Size {
        std::uint32_t x = 0;
        std::uint32_t y = 0;

        friend bool operator==(const Size&, const Size&) = default;
    };

    Rect viewRectangle() const { return Rect(); }
    Rect cropRectangle() const { return Rect(); }
    float gamma() const;
    bool visible() const;
    std::uint8_t fbSiz() const;
    std::uint32_t fbAddress() const;
    // The framebuffer's size in pixels; (0, 0) before the game programs the
    // VI (a zero scale or width) or for an end before the start.
    Size fbSize() const;
    float xScaleFloat() const;
    float xOffsetFloat() const;
    float yScaleFloat() const;
    float yOffsetFloat() const;
    bool compatibleWith(const VI& other) const;

    friend bool operator==(const VI&, const VI&) = default;
};

class VIHistory {
public:
    struct Entry {
        VI vi;
        std::uint32_t width = 0;
    };

    Entry entries[3] = {};
    std::uint32_t factors[3] = {0, 0, 0};
    std::int32_t viIndex = 0;
    std::int32_t factorIndex = 0;

    void pushVI(const VI& vi, std::uint32_t width);
    void pushFactor(std::uint32_t factor);
    const Entry& top() const { return entries[viIndex]; }
    // The VI rate divided by the VI periods each game frame lasts, once the
    // last three frames agree; 0 until then.
    std::uint32_t logicalRateFromFactors() const;
};

}  // namespace Prism
