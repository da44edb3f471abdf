// CPU reference of what the raster pixel shaders compute: the colour
// combiner, the alpha compare and the blender, with the pipeline's blend of
// the result into the framebuffer. Written from the rules the raster shaders
// follow, in doubles, independently of the shader code:
//
// - Combiner, per cycle and channel: (A - B) x C + D on 0-1 values, clamped
//   after the cycle. One-cycle mode evaluates the second cycle's fields; two-
//   cycle mode feeds the first cycle's result to the second as "combined",
//   and in that second cycle TEXEL0 reads the second texture and TEXEL1 the
//   first (texel0 and texel1 of Inputs are the first and second texture);
//   copy mode outputs texel 0. Inputs 0-5 are combined, texel 0, texel 1,
//   primitive, shade, environment (their alphas in alpha fields), except
//   alpha C 0 = LOD fraction. Colour A 6 one, 7 noise; B 6 key centre, 7
//   convert K4; C 6 key scale, 7 combined alpha, 8-12 the alphas of texel 0,
//   texel 1, primitive, shade, environment, 13 LOD fraction, 14 primitive LOD
//   fraction, 15 convert K5; D, alpha A, B, D 6 one; alpha C 6 primitive LOD
//   fraction; every other value 0. The field layout is the RDP's: first
//   cycle colour a = L 20-23, b = H 28-31, c = L 15-19, d = H 15-17, alpha a
//   = L 12-14, b = H 12-14, c = L 9-11, d = H 9-11; second cycle colour a =
//   L 5-8, b = H 24-27, c = L 0-4, d = H 6-8, alpha a = H 21-23, b = H 3-5,
//   c = H 18-20, d = H 0-2 (L = ccL, H = ccH).
// - Alpha compare (other-mode low bit 0): the pixel is dropped when the
//   combined alpha is below the blend colour's alpha (with bit 1: below the
//   per-pixel noise).
// - Blender per cycle: (P x a + M x b) / (a + b), P and M 0 pixel (cycle 1:
//   cycle 0's result), 1 memory, 2 blend colour, 3 fog colour; a = combined,
//   fog or shade alpha or 0; b = 1 - a, the framebuffer's alpha, 1 or 0. One
//   cycle blends with force blend and otherwise passes P; two cycles blend
//   cycle 0 and, with force blend, cycle 1 (otherwise cycle 1 passes P).
//   Copy mode does not blend. The memory colour enters linearly, so the
//   result is colour + w x memory; the framebuffer's alpha as a factor is
//   taken as 1, which is all a shader can know of it.
// - Pipeline: colour x s + memory x (1 - s) with s = 1 - w when the pipeline
//   blends; the written alpha is the combined alpha, plus the framebuffer's
//   alpha with cvgAdd.
// - Tile addressing: a whole texel coordinate in tile space is clamped to
//   0 .. floor(lr / 4) - floor(ul / 4) when the axis clamps, then taken
//   modulo the mask period (when the axis has one), odd periods reversed when
//   it mirrors.
// - Texture LOD: the texel step is the largest step of the texture
//   coordinate between neighbouring pixels (scaled with the resolution for
//   scaleLOD, which the caller does), at least the minimum level. From a
//   step of one texel a pixel: the level is floor(log2(step)), at most the
//   last tile; the fraction is step / 2^level - 1 clamped to 0-1. Texel 0 is
//   sampled from the level's tile, texel 1 from the next (at most the last).
//   Below one texel a pixel: texel 0 from the first tile, texel 1 from the
//   second; the fraction is 0, step - 1 with sharpen, step with detail.
//   With detail the levels start at the second tile (the first is the
//   detail texture); tiles past the last read the last.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace raster_reference {

struct Color {
    double r = 0, g = 0, b = 0, a = 0;
};

inline Color clamp01(Color c) {
    auto f = [](double x) { return std::min(1.0, std::max(0.0, x)); };
    return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

struct Words {
    uint32_t ccL = 0, ccH = 0, omL = 0, omH = 0, flags = 0;
};

struct Inputs {
    Color texel0, texel1, prim, shade, env, blendColor, fogColor;
    double keyCenter[3] = {0, 0, 0};
    double keyScale[3] = {0, 0, 0};
    double noise = 0;
    double lodFraction = 0;
    double primLodFraction = 0;
    int32_t k4 = 0, k5 = 0;
};

inline uint32_t field(uint32_t word, int first, int count) { return (word >> first) & ((1u << count) - 1u); }

namespace detail {

inline bool channelInput(uint32_t v, const Color& combined, const Inputs& in, Color& out) {
    switch (v) {
    case 0: out = combined; return true;
    case 1: out = in.texel0; return true;
    case 2: out = in.texel1; return true;
    case 3: out = in.prim; return true;
    case 4: out = in.shade; return true;
    case 5: out = in.env; return true;
    default: return false;
    }
}

// The value of a colour field for one channel (0 red, 1 green, 2 blue).
inline double colorField(char which, uint32_t v, const Color& combined, const Inputs& in, int channel) {
    Color c;
    if (channelInput(v, combined, in, c)) {
        return channel == 0 ? c.r : channel == 1 ? c.g : c.b;
    }
    switch (which) {
    case 'A':
        return v == 6 ? 1.0 : v == 7 ? in.noise : 0.0;
    case 'B':
        return v == 6 ? in.keyCenter[channel] : v == 7 ? in.k4 / 255.0 : 0.0;
    case 'C':
        switch (v) {
        case 6: return in.keyScale[channel];
        case 7: return combined.a;
        case 8: return in.texel0.a;
        case 9: return in.texel1.a;
        case 10: return in.prim.a;
        case 11: return in.shade.a;
        case 12: return in.env.a;
        case 13: return in.lodFraction;
        case 14: return in.primLodFraction;
        case 15: return in.k5 / 255.0;
        default: return 0.0;
        }
    default:  // D
        return v == 6 ? 1.0 : 0.0;
    }
}

inline double alphaField(char which, uint32_t v, const Color& combined, const Inputs& in) {
    if (which == 'C') {
        if (v == 0) return in.lodFraction;
        if (v == 6) return in.primLodFraction;
    }
    Color c;
    if (channelInput(v, combined, in, c)) {
        return c.a;
    }
    return v == 6 ? 1.0 : 0.0;
}

struct CycleFields {
    uint32_t a, b, c, d, aa, ab, ac, ad;
};

inline Color cycle(const CycleFields& f, const Color& combined, const Inputs& in) {
    Color out;
    double* channels[3] = {&out.r, &out.g, &out.b};
    for (int ch = 0; ch < 3; ch++) {
        *channels[ch] = (colorField('A', f.a, combined, in, ch) - colorField('B', f.b, combined, in, ch)) *
                            colorField('C', f.c, combined, in, ch) +
                        colorField('D', f.d, combined, in, ch);
    }
    out.a = (alphaField('A', f.aa, combined, in) - alphaField('B', f.ab, combined, in)) * alphaField('C', f.ac, combined, in) +
            alphaField('D', f.ad, combined, in);
    return clamp01(out);
}

}  // namespace detail

inline uint32_t cycleType(const Words& w) { return field(w.omH, 20, 2); }

// The combiner's output.
inline Color combine(const Words& w, const Inputs& in) {
    if (cycleType(w) == 2) {
        return in.texel0;
    }
    const detail::CycleFields first{field(w.ccL, 20, 4), field(w.ccH, 28, 4), field(w.ccL, 15, 5), field(w.ccH, 15, 3),
                                    field(w.ccL, 12, 3), field(w.ccH, 12, 3), field(w.ccL, 9, 3),  field(w.ccH, 9, 3)};
    const detail::CycleFields second{field(w.ccL, 5, 4),  field(w.ccH, 24, 4), field(w.ccL, 0, 5), field(w.ccH, 6, 3),
                                     field(w.ccH, 21, 3), field(w.ccH, 3, 3),  field(w.ccH, 18, 3), field(w.ccH, 0, 3)};
    Color combined;
    if (cycleType(w) == 1) {
        combined = detail::cycle(first, combined, in);
        // The second of two cycles reads the textures a tile on: its TEXEL0
        // is the second texture, its TEXEL1 the first.
        Inputs next = in;
        next.texel0 = in.texel1;
        next.texel1 = in.texel0;
        return detail::cycle(second, combined, next);
    }
    return detail::cycle(second, combined, in);
}

// False when the alpha compare drops the pixel.
inline bool alphaCompare(const Words& w, double combinedAlpha, const Inputs& in) {
    if ((w.omL & 1u) == 0) {
        return true;
    }
    const double threshold = (w.omL & 2u) != 0 ? in.noise : in.blendColor.a;
    return !(combinedAlpha < threshold);
}

// A blender value: colour + memory x the framebuffer's colour.
struct Blended {
    double r = 0, g = 0, b = 0;
    double memory = 0;
};

namespace detail {

inline Blended blendSelect(uint32_t selector, const Blended& pixel, const Inputs& in) {
    switch (selector) {
    case 0: return pixel;
    case 1: return {0, 0, 0, 1};
    case 2: return {in.blendColor.r, in.blendColor.g, in.blendColor.b, 0};
    default: return {in.fogColor.r, in.fogColor.g, in.fogColor.b, 0};
    }
}

inline Blended blendCycle(const Words& w, int cycle, const Blended& pixel, double combinedAlpha, const Inputs& in) {
    const int shift = cycle * 2;
    const uint32_t p = field(w.omL, 30 - shift, 2), aSel = field(w.omL, 26 - shift, 2);
    const uint32_t m = field(w.omL, 22 - shift, 2), bSel = field(w.omL, 18 - shift, 2);
    const double a = aSel == 0 ? combinedAlpha : aSel == 1 ? in.fogColor.a : aSel == 2 ? in.shade.a : 0.0;
    const double b = bSel == 0 ? 1.0 - a : bSel == 3 ? 0.0 : 1.0;
    const Blended pv = blendSelect(p, pixel, in), mv = blendSelect(m, pixel, in);
    if (a + b <= 0) {
        return {};
    }
    const double s = a + b;
    return {(pv.r * a + mv.r * b) / s, (pv.g * a + mv.g * b) / s, (pv.b * a + mv.b * b) / s,
            (pv.memory * a + mv.memory * b) / s};
}

}  // namespace detail

// The blender's value for a combined colour.
inline Blended blend(const Words& w, const Color& combined, const Inputs& in) {
    Blended value{combined.r, combined.g, combined.b, 0};
    const bool forceBlend = (w.omL & (1u << 14)) != 0;
    switch (cycleType(w)) {
    case 0:
        value = forceBlend ? detail::blendCycle(w, 0, value, combined.a, in) : detail::blendSelect(field(w.omL, 30, 2), value, in);
        break;
    case 1:
        value = detail::blendCycle(w, 0, value, combined.a, in);
        value = forceBlend ? detail::blendCycle(w, 1, value, combined.a, in) : detail::blendSelect(field(w.omL, 28, 2), value, in);
        break;
    default:
        break;
    }
    return value;
}

// The framebuffer's value after the pixel: the blender's value applied to
// the memory colour, and the written alpha.
inline Color resolve(const Blended& value, double combinedAlpha, const Color& memory, bool cvgAdd) {
    Color out{value.r + value.memory * memory.r, value.g + value.memory * memory.g, value.b + value.memory * memory.b,
              combinedAlpha + (cvgAdd ? memory.a : 0.0)};
    return clamp01(out);
}

// A value of a normalised unsigned target with `bits` bits per channel.
inline uint32_t quantize(double v, int bits) {
    const double max = double((1u << bits) - 1u);
    return uint32_t(std::lround(std::min(1.0, std::max(0.0, v)) * max));
}

// A whole texel coordinate of one axis after clamp (mode bit 1), mask
// (period, 0 for none) and mirror (mode bit 0).
inline int32_t tileAxis(int32_t i, uint32_t mode, int32_t period, double ul, double lr) {
    if ((mode & 2u) != 0) {
        const int32_t extent = std::max(int32_t(std::floor(lr / 4.0) - std::floor(ul / 4.0)), 0);
        i = std::min(std::max(i, 0), extent);
    }
    if (period > 0) {
        const int32_t m = ((i % period) + period) % period;
        const int32_t turn = (i - m) / period;
        const bool mirrored = (mode & 1u) != 0 && (turn % 2) != 0;
        i = mirrored ? period - 1 - m : m;
    }
    return i;
}

// Texture detail modes (other-mode high bits 17 and 18).
enum class LodMode { Clamp, Sharpen, Detail };

struct Lod {
    uint32_t level0 = 0, level1 = 1;  // tiles of texel 0 and 1, from the call's first
    double fraction = 0;
};

// The level of detail of a texel step (texels per pixel) over tileCount
// tiles.
inline Lod textureLod(double step, uint32_t tileCount, LodMode mode = LodMode::Clamp, double minLevel = 0.0) {
    const uint32_t last = std::max(tileCount, 1u) - 1u;
    step = std::max(step, minLevel);
    Lod lod;
    if (step < 1.0) {
        lod.level0 = 0;
        lod.level1 = std::min(1u, last);
        lod.fraction = mode == LodMode::Sharpen ? step - 1.0 : mode == LodMode::Detail ? step : 0.0;
        return lod;
    }
    const uint32_t level = std::min(uint32_t(std::floor(std::log2(step))), last);
    const uint32_t first = mode == LodMode::Detail ? 1u : 0u;
    lod.level0 = std::min(first + level, last);
    lod.level1 = std::min(first + std::min(level + 1, last), last);
    lod.fraction = std::min(1.0, std::max(0.0, step / std::ldexp(1.0, int(level)) - 1.0));
    return lod;
}

}  // namespace raster_reference
