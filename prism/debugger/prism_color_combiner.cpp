// The combiner formulas the debugger window prints for a call.
#include <array>
#include <cstdint>
#include <string>

#include "prism/interop.hpp"

namespace interop {

namespace {

// Takes count bits of word, starting at bit first: bits(0x00F00000, 20, 4) is 15. count must stay
// below 32, as a shift by the full width is undefined.
std::uint32_t bits(std::uint32_t word, int first, int count) { return (word >> first) & ((1u << count) - 1u); }

// The selector has four bits but only eight named inputs, so 8 to 15 all read as zero.
const char* colorAName(std::uint32_t v) {
    static constexpr std::array<const char*, 8> names = {"C_COMBINED",    "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE",
                                                         "C_SHADE",       "C_ENVIRONMENT", "C_ONE", "C_NOISE"};
    return v < names.size() ? names[v] : "C_ZERO";
}

const char* colorBName(std::uint32_t v) {
    static constexpr std::array<const char*, 8> names = {"C_COMBINED",    "C_TEXEL0",     "C_TEXEL1", "C_PRIMITIVE",
                                                         "C_SHADE",       "C_ENVIRONMENT", "C_KEY_CENTER", "C_K4"};
    return v < names.size() ? names[v] : "C_ZERO";
}

// This selector has five bits: 0 to 15 are named, and 16 to 31 read as zero.
const char* colorCName(std::uint32_t v) {
    static constexpr std::array<const char*, 16> names = {
        "C_COMBINED",     "C_TEXEL0",          "C_TEXEL1",        "C_PRIMITIVE",   "C_SHADE",       "C_ENVIRONMENT",
        "C_KEY_SCALE",    "C_COMBINED_ALPHA",  "C_TEXEL0_ALPHA",  "C_TEXEL1_ALPHA", "C_PRIMITIVE_ALPHA",
        "C_SHADE_ALPHA",  "C_ENV_ALPHA",       "C_LOD_FRACTION",  "C_PRIM_LOD_FRAC", "C_K5"};
    return v < names.size() ? names[v] : "C_ZERO";
}

// Three bits cover the table exactly, with zero as its own entry 7. The mask keeps the index
// inside the table for larger values too.
const char* colorDName(std::uint32_t v) {
    static constexpr std::array<const char*, 8> names = {"C_COMBINED", "C_TEXEL0",      "C_TEXEL1", "C_PRIMITIVE",
                                                         "C_SHADE",    "C_ENVIRONMENT", "C_ONE",    "C_ZERO"};
    return names[v & 7];
}

const char* alphaABDName(std::uint32_t v) {
    static constexpr std::array<const char*, 8> names = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                                         "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
    return names[v & 7];
}

// The multiplier has its own table: 0 and 6 select LOD fractions here, where the other three alpha
// inputs have combined and one.
const char* alphaCName(std::uint32_t v) {
    static constexpr std::array<const char*, 8> names = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",
                                                         "A_PRIMITIVE",    "A_SHADE",       "A_ENVIRONMENT",
                                                         "A_PRIM_LOD_FRAC", "A_ZERO"};
    return names[v & 7];
}

// The number is printed beside the name because several selector values can share the name C_ZERO.
std::string term(const char* name, std::uint32_t value) {
    std::string text(name);
    text += '(';
    text += std::to_string(value);
    text += ')';
    return text;
}

// Lays the four inputs out as (a - b) * c + d, the shape shared by the colour and the alpha
// formula.
std::string formula(const char* a, std::uint32_t av, const char* b, std::uint32_t bv, const char* c, std::uint32_t cv,
                    const char* d, std::uint32_t dv) {
    // Appended piece by piece: GCC 12 reports a false overlap (-Wrestrict) in
    // the inlined concatenation of a literal and a temporary string.
    std::string text = "(";
    text += term(a, av);
    text += " - ";
    text += term(b, bv);
    text += ") * ";
    text += term(c, cv);
    text += " + ";
    text += term(d, dv);
    return text;
}

}  // namespace

// The selectors of one cycle are spread over both words, and any cycle other than 0 reads the
// second set. For cycle 0, high = 0x00100000 and low = 0 give a = 1 and the rest 0: "(C_TEXEL0(1)
// - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)".
std::string ColorCombiner::cycleColorText(std::uint8_t cycle) const {
    std::uint32_t a, b, c, d;
    if (cycle == 0) {
        a = bits(high, 20, 4);
        b = bits(low, 28, 4);
        c = bits(high, 15, 5);
        d = bits(low, 15, 3);
    } else {
        a = bits(high, 5, 4);
        b = bits(low, 24, 4);
        c = bits(high, 0, 5);
        d = bits(low, 6, 3);
    }
    return formula(colorAName(a), a, colorBName(b), b, colorCName(c), c, colorDName(d), d);
}

// All alpha selectors have three bits. The first cycle takes them from both words, the second from
// the low word alone.
std::string ColorCombiner::cycleAlphaText(std::uint8_t cycle) const {
    std::uint32_t a, b, c, d;
    if (cycle == 0) {
        a = bits(high, 12, 3);
        b = bits(low, 12, 3);
        c = bits(high, 9, 3);
        d = bits(low, 9, 3);
    } else {
        a = bits(low, 21, 3);
        b = bits(low, 3, 3);
        c = bits(low, 18, 3);
        d = bits(low, 0, 3);
    }
    return formula(alphaABDName(a), a, alphaABDName(b), b, alphaCName(c), c, alphaABDName(d), d);
}

}  // namespace interop
