#include "prism/prism_vi.hpp"

#include <cmath>

#include "prism/prism_port_hooks.hpp"

namespace Prism {

PortHooks& portHooks() {
    static PortHooks hooks;
    return hooks;
}

namespace {

std::uint32_t field10(std::uint32_t value, int shift) { return (value >> shift) & 0x3FF; }

bool serrate(const VI& vi) { return (vi.status & 0x40) != 0; }

}  // namespace

float VI::gamma() const { return (status & 0x8) != 0 ? 1.0f / 2.2f : 1.0f; }

bool VI::visible() const { return (status & 3) != 0 && field10(hStart, 16) != 0; }

std::uint8_t VI::fbSiz() const {
    const std::uint32_t code = status & 3;
    return code == 2 || code == 3 ? std::uint8_t(code) : 0;
}

std::uint32_t VI::fbAddress() const {
    const std::uint8_t code = fbSiz();
    const std::uint32_t resolved = portHooks().resolveVI(origin, width, code);
    if (resolved != 0xFFFFFFFFu) {
        return resolved;
    }
    if (code == 0) {
        return origin;
    }
    std::uint32_t line = width * (code == 2 ? 2 : 4);
    if (serrate(*this) && (current & 1) != 0) {
        line *= 2;
    }
    return origin < line ? origin : origin - line;
}

VI::Size VI::fbSize() const {
    const float hStartField = float(field10(hStart, 16));
    const float hEndField = float(field10(hStart, 0));
    const float vStartField = float(field10(vStart, 16));
    const float vEndField = float(field10(vStart, 0));
    const float xScaleField = float(xScale & 0xFFF);
    const float yScaleField = float(yScale & 0xFFF);
    // Before the game programs the VI its width is 0: no width, no size.
    if (width == 0) {
        return {};
    }
    // The horizontal fields only decide whether an interlaced row holds two
    // lines. A horizontal scale of 0 makes the visible span 0 pixels wide
    // (the span divided by an infinite 1024 / 0).
    float w = float(width);
    if (serrate(*this)) {
        const float span = xScaleField != 0.0f ? (hEndField - hStartField) / (1024.0f / xScaleField) : 0.0f;
        if (w / 1.875f > span) {
            w = float(width >> 1);
        }
    }
    // A vertical scale of 0 gives no lines for the same reason.
    if (w == 0.0f || yScaleField == 0.0f) {
        return {};
    }
    const long h = std::lroundf((vEndField - vStartField) / ((1024.0f / yScaleField) * 2.0f * (w / float(width))));
    // A vertical end before the start has no lines either, rather than a
    // height that wraps around as an unsigned count.
    if (h <= 0) {
        return {};
    }
    return {std::uint32_t(w), std::uint32_t(4 * std::lroundf(float(h + 2) * 0.25f))};
}

float VI::xScaleFloat() const {
    const std::uint32_t scale = xScale & 0xFFF;
    return scale != 0 ? 1024.0f / float(scale) : 0.0f;
}

float VI::xOffsetFloat() const { return float((xScale >> 16) & 0xFFF) / 1024.0f; }

float VI::yScaleFloat() const {
    const std::uint32_t scale = yScale & 0xFFF;
    return scale != 0 ? 1024.0f / float(scale) : 0.0f;
}

float VI::yOffsetFloat() const { return float((yScale >> 16) & 0xFFF) / 1024.0f; }

bool VI::compatibleWith(const VI& other) const {
    constexpr std::uint32_t fields = 0x03FF03FF;
    constexpr std::uint32_t scaleFields = 0x0FFF0FFF;
    return width == other.width && (hStart & fields) == (other.hStart & fields) &&
           (vStart & fields) == (other.vStart & fields) && (xScale & scaleFields) == (other.xScale & scaleFields) &&
           (yScale & scaleFields) == (other.yScale & scaleFields);
}

void VIHistory::pushVI(const VI& vi, std::uint32_t width) {
    viIndex = (viIndex + 1) % 3;
    entries[viIndex] = {vi, width};
}

void VIHistory::pushFactor(std::uint32_t factor) {
    factorIndex = (factorIndex + 1) % 3;
    factors[factorIndex] = factor;
}

std::uint32_t VIHistory::logicalRateFromFactors() const {
    if (factors[0] == 0 || factors[0] != factors[1] || factors[1] != factors[2]) {
        return 0;
    }
    return portHooks().originalRate(top().vi.vSync) / factors[0];
}

}  // namespace Prism
