// The frame the State's GPU tests draw: a fill and two overlapping flat
// rectangles through the combiner into a 16-bit framebuffer, as raw RDP
// commands ending in the full synchronisation.
#pragma once

#include <cstdint>
#include <vector>

#include "state_gpu_fixture.hpp"
#include "support/texel_reference.hpp"

namespace state_gpu_test {
namespace {

using test_support::Rgba8;

// A rectangle drawn through the combiner in one-cycle mode: pixels
// [left, right) × [top, bottom) in the primitive colour.
struct FlatRect {
    std::uint32_t left, top, right, bottom;
    Rgba8 color;

    bool covers(std::uint32_t x, std::uint32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The second overlaps the first: drawing order decides the overlap.
const FlatRect rectA = {10, 18, 40, 40, {exact5(31), exact5(16), exact5(0), 255}};
const FlatRect rectB = {30, 6, 58, 30, {exact5(0), exact5(8), exact5(31), 255}};
// Pixels (fillLeft .. fillRight) × (fillTop .. fillBottom), both inclusive:
// fill mode covers the last pixel too.
constexpr std::uint32_t fillLeft = 4, fillTop = 4, fillRight = 20, fillBottom = 12;
constexpr std::uint16_t fillPixel = (3u << 11) | (29u << 6) | (11u << 1) | 1u;

std::uint16_t pixelOf(const Rgba8& c) {
    return std::uint16_t(test_support::framebuffer::encodeColor(test_support::texel::RGBA, 2, c));
}

// One frame into the 16-bit framebuffer at `address`: a fill, then the two
// flat rectangles, then the full synchronisation.
std::vector<dl::Command> frameCommands(std::uint32_t address) {
    std::vector<dl::Command> out = {
        dl::rdp::setColorImage(0, 2, width, address),
        dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
        dl::rdp::setOtherModes(fillMode, 0),
        dl::rdp::setFillColor((std::uint32_t(fillPixel) << 16) | fillPixel),
        dl::rdp::fillRect(fillLeft * 4, fillTop * 4, fillRight * 4, fillBottom * 4),
        dl::rdp::pipeSync(),
        dl::rdp::setOtherModes(oneCycle, 0),
        dl::rdp::setCombine(primitiveCombiner()),
    };
    for (const FlatRect* r : {&rectA, &rectB}) {
        const Rgba8& c = r->color;
        out.push_back(dl::rdp::setPrimColor(
            0, 0, (std::uint32_t(c.r) << 24) | (std::uint32_t(c.g) << 16) | (std::uint32_t(c.b) << 8) | c.a));
        out.push_back(dl::rdp::fillRect(r->left * 4, r->top * 4, r->right * 4, r->bottom * 4));
    }
    out.push_back(dl::rdp::fullSync());
    return out;
}

}  // namespace
}  // namespace state_gpu_test
