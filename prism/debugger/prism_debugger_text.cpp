// The developer debugger's decodes.
#include "prism/prism_debugger_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "prism/prism_color_converter.hpp"
#include "prism/prism_vi.hpp"

namespace Prism {

// The highlight colours have an alpha of 0.5. This magenta marks the call under the mouse, and the
// other views use none like it.
const std::uint32_t HoverHighlightColor = ColorConverter::RGBA32::toRGBA({1.0f, 0.0f, 1.0f, 0.5f});
const std::uint32_t MatrixGroupIgnoredColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.25f, 0.25f, 0.5f});
// In the native-sampler view red stands for no native tiles, blue for some, green for all and grey
// for a call without tiles.
const std::uint32_t NativeSamplerNoneColor = ColorConverter::RGBA32::toRGBA({0.75f, 0.25f, 0.25f, 0.5f});
const std::uint32_t NativeSamplerAnyColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.25f, 0.75f, 0.5f});
const std::uint32_t NativeSamplerAllColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.75f, 0.25f, 0.5f});
const std::uint32_t NativeSamplerIgnoredColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.25f, 0.25f, 0.5f});

namespace DebuggerText {

namespace {

// Extracts `count` bits starting at bit `first`, counted from the lowest: bits(0x00300000, 20, 2)
// is 3. `count` must stay below 32, as shifting a 32-bit one by 32 is undefined.
std::uint32_t bits(std::uint32_t word, int first, int count) { return (word >> first) & ((1u << count) - 1u); }

// Keeps the raw number in the text, so a value outside a decode's cases can still be read, as in
// "Unknown (7)".
std::string unknown(std::int32_t value) { return "Unknown (" + std::to_string(value) + ")"; }

std::string flag(const char* label, std::uint32_t value) { return std::string(label) + std::to_string(value); }

}  // namespace

const char* flushReason(std::uint32_t reason) {
    switch (reason) {
    case 1: return "The next framebuffer pair samples from this color image.";
    case 2: return "The next framebuffer pair samples from this depth image.";
    case 3: return "The color image was changed.";
    case 4: return "The depth image was changed.";
    case 5: return "All display lists were processed.";
    default: return "No valid reason provided.";
    }
}

std::string imageFormat(std::int32_t format) {
    switch (format) {
    case 0: return "G_IM_FMT_RGBA";
    case 2: return "G_IM_FMT_CI";
    case 3: return "G_IM_FMT_IA";
    case 4: return "G_IM_FMT_I";
    default: return unknown(format);
    }
}

std::string pixelSize(std::int32_t size) {
    switch (size) {
    case 0: return "G_IM_SIZ_4b";
    case 1: return "G_IM_SIZ_8b";
    case 2: return "G_IM_SIZ_16b";
    case 3: return "G_IM_SIZ_32b";
    default: return unknown(size);
    }
}

// The mode is two flags, mirror in bit 0 and clamp in bit 1. Wrap is the absence of both, and 3 is
// their combination.
std::string tileAddressing(std::int32_t mode) {
    switch (mode) {
    case 0: return "G_TX_WRAP";
    case 1: return "G_TX_MIRROR";
    case 2: return "G_TX_CLAMP";
    case 3: return "G_TX_MIRROR | G_TX_CLAMP";
    default: return unknown(mode);
    }
}

// The cases must follow the numbering of Projection::Type, since projectionName casts that enum
// straight to this argument.
const char* projectionType(std::uint32_t type) {
    switch (type) {
    case 1: return "Perspective";
    case 2: return "Orthographic";
    case 3: return "Rectangle";
    case 4: return "Triangle";
    default: return "Unknown";
    }
}

std::string callPopupLabel(std::uint32_t fbPairIndex, const std::string& projectionName, std::uint32_t callIndex) {
    return "Framebuffers #" + std::to_string(fbPairIndex) + " - " + projectionName + " - Call #" +
           std::to_string(callIndex);
}

// Gives the viewport's bounds in quarter pixels. With a translate of 160, a scale of 160 and clip
// values of -1 and 1, the x corners come out as 1280 and 0, which the min and max put in order as
// 0 to 1280.
FixedRect viewportRect(hlslpp::float3 scale, hlslpp::float3 translate, const std::array<std::int16_t, 4>& clip) {
    const auto corner = [](float t, std::int16_t c, float s) {
        return std::int32_t(std::round(4.0f * (t - float(c) * s)));
    };
    const std::int32_t x0 = corner(translate.x, clip[0], scale.x);
    const std::int32_t y0 = corner(translate.y, clip[1], scale.y);
    const std::int32_t x1 = corner(translate.x, clip[2], scale.x);
    const std::int32_t y1 = corner(translate.y, clip[3], scale.y);
    // Sorting each axis makes the result independent of the sign of the scale and of the order of
    // the clip values.
    return FixedRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// For a 16-bit colour image only the low half of the fill word is decoded and the upper half is
// ignored. A 32-bit image uses the whole word.
hlslpp::float4 fillColor(std::uint32_t fillWord, bool colorImage32) {
    return colorImage32 ? ColorConverter::RGBA32::toRGBAF(fillWord)
                        : ColorConverter::RGBA16::toRGBAF(std::uint16_t(fillWord & 0xFFFFu));
}

// Serves both the p and the m input, which choose from the same four sources. The mask keeps the
// lookup inside the table, here and in the two functions below.
const char* blenderPMName(std::uint32_t v) {
    static constexpr const char* names[4] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    return names[v & 3];
}

const char* blenderAName(std::uint32_t v) {
    static constexpr const char* names[4] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
    return names[v & 3];
}

const char* blenderBName(std::uint32_t v) {
    static constexpr const char* names[4] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
    return names[v & 3];
}

// Decodes the blender inputs of both cycles, decides how many cycles really blend, flags what each
// of those does, and from the flags works out whether simple emulation is enough or which
// approximation to show.
BlenderAnalysis analyzeBlender(std::uint32_t otherModeL, std::uint32_t otherModeH) {
    BlenderAnalysis r;
    const std::uint32_t cycleType = bits(otherModeH, 20, 2);
    const bool forceBlend = bits(otherModeL, 14, 1) != 0;
    // Each input has one two-bit field per cycle, the first cycle's directly above the second's: p
    // is at 30 and 28, a at 26 and 24, m at 22 and 20, b at 18 and 16.
    r.cycles[0].p = bits(otherModeL, 30, 2);
    r.cycles[0].a = bits(otherModeL, 26, 2);
    r.cycles[0].m = bits(otherModeL, 22, 2);
    r.cycles[0].b = bits(otherModeL, 18, 2);
    r.cycles[1].p = bits(otherModeL, 28, 2);
    r.cycles[1].a = bits(otherModeL, 24, 2);
    r.cycles[1].m = bits(otherModeL, 20, 2);
    r.cycles[1].b = bits(otherModeL, 16, 2);

    // Without force blend the last cycle is left out of the analysis. One-cycle mode therefore
    // analyses 1 or 0 cycles and two-cycle mode 2 or 1; copy and fill analyse none.
    std::int32_t analysed = 0;
    if (cycleType == 0) {
        analysed = forceBlend ? 1 : 0;
    } else if (cycleType == 1) {
        analysed = forceBlend ? 2 : 1;
    }
    // Cycles beyond `analysed` keep their decoded inputs, but their flags stay as BlenderCycle
    // initialises them.
    for (std::int32_t i = 0; i < analysed; i++) {
        BlenderCycle& c = r.cycles[i];
        // A cycle does not mix when one weight is ZERO, or when both colours are the same and b is
        // ONE_MINUS_A, because p * a + p * (1 - a) is just p.
        c.passthrough = c.a == 3 || c.b == 3 || (c.p == c.m && c.b == 0);
        // With ONE_MINUS_A the weights add up to one. Other choices can exceed it: an a of 0.75
        // with a b of ONE sums to 1.75. This depends on `passthrough` being set first.
        c.numeratorCanOverflow = !c.passthrough && c.b != 0;
        c.usesFramebufferColor = c.p == 1 || c.m == 1;
    }

    r.cyclesComputed = analysed;
    const BlenderCycle& c0 = r.cycles[0];
    const BlenderCycle& c1 = r.cycles[1];
    if (analysed == 0) {
        // A one-cycle mode without force blend still uses its cycle, though nothing in it is
        // analysed. Copy and fill use none.
        r.cyclesUsed = cycleType == 0 ? 1 : 0;
    } else if (analysed == 1) {
        // Two modes arrive here: one-cycle with force blend, and two-cycle without it. The second
        // still uses both cycles although only the first is analysed.
        r.cyclesUsed = cycleType == 1 ? 2 : 1;
        // A single analysed cycle rules out simple emulation only if it both reads the framebuffer
        // colour and can overflow.
        if (c0.numeratorCanOverflow && c0.usesFramebufferColor) {
            r.simpleEmulation = 0;
            r.approximationShown = true;
            r.approximation = 0;
        }
    } else {
        r.cyclesUsed = 2;
        // The first cycle is judged more strictly than the second: reading the framebuffer colour
        // is enough unless it is a passthrough, even when it cannot overflow. The second cycle
        // must do both, read it and be able to overflow.
        const bool needed = (c0.usesFramebufferColor && (c0.numeratorCanOverflow || !c0.passthrough)) ||
                            (c1.numeratorCanOverflow && c1.usesFramebufferColor);
        if (needed) {
            r.simpleEmulation = 0;
            r.approximationShown = true;
            // Matches two cycles that each blend over the framebuffer with CC_ALPHA and
            // ONE_MINUS_A. It has to come before the next test, which such a setup also passes and
            // which would answer 2 instead of 1.
            if (c0.p == 0 && c0.m == 1 && c1.m == 1 && c0.a == 0 && c0.b == 0 && c1.p == 0 && c1.a == 0 &&
                c1.b == 0) {
                r.approximation = 1;
            } else if (c0.m == 1 && c0.p != 1 && c0.b == 0 && c1.p == 0) {
                // FOG_COLOR blended over the framebuffer with ONE_MINUS_A in the first cycle, then
                // the result blended over it the same way in the second, gives 2. If the second
                // cycle has another m or b, the answer is 0.
                r.approximation = (c1.m == 1 && c1.b == 0) ? 2 : 0;
            } else {
                r.approximation = 0;
            }
        }
    }
    return r;
}

// Each table has an entry for every value its field can hold, so the lookups need no range check.
// A word of 0x0C18 reads as anti-aliasing 1, Z compare 1 and ZMODE_DEC. The blender inputs in bits
// 16 to 31 are decoded by analyzeBlender.
std::vector<std::string> otherModeLowLines(std::uint32_t l) {
    static constexpr const char* alphaCompare[4] = {"G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"};
    static constexpr const char* zSource[2] = {"G_ZS_PIXEL", "G_ZS_PRIM"};
    static constexpr const char* coverage[4] = {"CVG_DST_CLAMP", "CVG_DST_WRAP", "CVG_DST_FULL", "CVG_DST_SAVE"};
    static constexpr const char* zMode[4] = {"ZMODE_OPA", "ZMODE_INTER", "ZMODE_XLU", "ZMODE_DEC"};
    return {
        std::string("Alpha compare: ") + alphaCompare[bits(l, 0, 2)],
        std::string("Z source: ") + zSource[bits(l, 2, 1)],
        flag("Anti-aliasing enabled: ", bits(l, 3, 1)),
        flag("Z compare: ", bits(l, 4, 1)),
        flag("Z update: ", bits(l, 5, 1)),
        flag("Color on coverage: ", bits(l, 7, 1)),
        std::string("Coverage destination: ") + coverage[bits(l, 8, 2)],
        std::string("Z mode: ") + zMode[bits(l, 10, 2)],
        flag("Coverage multiply alpha: ", bits(l, 12, 1)),
        flag("Alpha coverage select: ", bits(l, 13, 1)),
        flag("Force blender: ", bits(l, 14, 1)),
    };
}

// The lines follow a reading order, not the order of the bits. For 0x00102000 the cycle type is
// G_CYC_2CYCLE (bit 20) and the filter G_TF_BILERP (bit 13).
std::vector<std::string> otherModeHighLines(std::uint32_t h) {
    static constexpr const char* cycleType[4] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static constexpr const char* filter[4] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    static constexpr const char* detail[4] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL",
                                              "G_TD_SHARPEN | G_TD_DETAIL"};
    static constexpr const char* lut[4] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    static constexpr const char* alphaDither[4] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static constexpr const char* rgbDither[4] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    static constexpr const char* key[2] = {"G_CK_NONE", "G_CK_KEY"};
    static constexpr const char* lod[2] = {"G_TL_TILE", "G_TL_LOD"};
    static constexpr const char* persp[2] = {"G_TP_NONE", "G_TP_PERSP"};
    return {
        std::string("Cycle type: ") + cycleType[bits(h, 20, 2)],
        std::string("Texture filtering: ") + filter[bits(h, 12, 2)],
        std::string("Texture detail: ") + detail[bits(h, 17, 2)],
        std::string("Texture LUT: ") + lut[bits(h, 14, 2)],
        std::string("Alpha Dither: ") + alphaDither[bits(h, 4, 2)],
        std::string("RGB Dither: ") + rgbDither[bits(h, 6, 2)],
        std::string("Combiner key: ") + key[bits(h, 8, 1)],
        std::string("Texture LOD: ") + lod[bits(h, 16, 1)],
        std::string("Texture perspective: ") + persp[bits(h, 19, 1)],
    };
}

// The caller supplies the cull and smooth masks, while the other flags have fixed bits. The cull
// flags are printed in place, without shifting: 0x2000 under a mask of 0x3000 shows as 8192. The
// smooth flag is reduced to 0 or 1, wherever its bit lies.
std::vector<std::string> geometryModeLines(std::uint32_t g, std::uint32_t cullMask, std::uint32_t smoothMask) {
    return {
        flag("Lighting: ", bits(g, 17, 1)),
        flag("Point lighting: ", bits(g, 22, 1)),
        flag("Texture gen: ", bits(g, 18, 1)),
        flag("Texture gen linear: ", bits(g, 19, 1)),
        flag("Fog: ", bits(g, 16, 1)),
        flag("Cull flags: ", g & cullMask),
        flag("Shading: ", bits(g, 2, 1)),
        flag("Shading smooth: ", (g & smoothMask) != 0 ? 1u : 0u),
    };
}

namespace {

// The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator, so the buffer is large
// enough for every value.
std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", v);
    return text;
}

std::string decimal(const char* label, std::uint32_t v) { return std::string(label) + std::to_string(v); }

// The largest float prints as 46 characters plus a sign, which leaves room for a label of 16. A
// longer one could have the end of the text cut off by snprintf.
std::string real(const char* label, float v) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s%f", label, double(v));
    return text;
}

// Appends a title and four fields. The burst and V burst registers share this layout, so viLines
// calls it for both.
void burstLines(std::vector<std::string>& lines, const char* title, std::uint32_t r) {
    lines.push_back(title);
    lines.push_back(decimal("H Sync Width: ", bits(r, 0, 8)));
    lines.push_back(decimal("Color Width: ", bits(r, 8, 8)));
    lines.push_back(decimal("V Sync Width: ", bits(r, 16, 4)));
    lines.push_back(decimal("Color Start: ", bits(r, 20, 10)));
}

}  // namespace

// Lists the VI registers as text, one line per entry, with headings for those that hold several
// fields. Registers with a single value are printed whole, packed ones are split with bits().
std::vector<std::string> viLines(const VI& vi) {
    static constexpr const char* types[4] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    static constexpr const char* antiAliasing[4] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                                    "Unknown"};
    const std::uint32_t s = vi.status;
    std::vector<std::string> lines = {
        "Status:",
        std::string("Type: ") + types[bits(s, 0, 2)],
        decimal("Gamma Dither Enable: ", bits(s, 2, 1)),
        decimal("Gamma Correction Enable: ", bits(s, 3, 1)),
        decimal("Divot Enable: ", bits(s, 4, 1)),
        decimal("V Bus Clock Enable: ", bits(s, 5, 1)),
        decimal("Serrate: ", bits(s, 6, 1)),
        decimal("Test Mode: ", bits(s, 7, 1)),
        std::string("Anti-Aliasing Mode: ") + antiAliasing[bits(s, 8, 2)],
        decimal("Reserved: ", bits(s, 10, 1)),
        decimal("Diagnostics: ", bits(s, 11, 1)),
        decimal("Pixel Advance: ", bits(s, 12, 4)),
        decimal("Dither Filter: ", bits(s, 16, 1)),
        "Origin: " + std::to_string(vi.origin) + " / " + hex(vi.origin),
        decimal("Width: ", vi.width),
        decimal("Intr: ", vi.intr),
        decimal("V Current Line: ", vi.current),
    };
    burstLines(lines, "Burst:", vi.burst);
    lines.push_back(decimal("V Sync: ", vi.vSync));
    lines.push_back("H Sync:");
    lines.push_back(decimal("H Sync: ", bits(vi.hSync, 0, 12)));
    lines.push_back(decimal("Leap: ", bits(vi.hSync, 16, 5)));
    lines.push_back("Leap:");
    // A is in the upper half of the register and B in the lower, so the shifts run against the
    // order of the lines.
    lines.push_back(decimal("Leap A: ", bits(vi.leap, 16, 12)));
    lines.push_back(decimal("Leap B: ", bits(vi.leap, 0, 12)));
    lines.push_back("H Region:");
    // Start and end share one register, with the start in the upper half: 0x006C02EC reads as 108
    // and 748. The vertical region below is packed the same way.
    lines.push_back(decimal("H Start: ", bits(vi.hStart, 16, 10)));
    lines.push_back(decimal("H End: ", bits(vi.hStart, 0, 10)));
    lines.push_back("V Region:");
    lines.push_back(decimal("V Start: ", bits(vi.vStart, 16, 10)));
    lines.push_back(decimal("V End: ", bits(vi.vStart, 0, 10)));
    burstLines(lines, "V Burst:", vi.vBurst);
    lines.push_back("X Transform:");
    // Scales and offsets go through the VI's own conversions to float, so their register format is
    // not repeated here.
    lines.push_back(real("X Scale: ", vi.xScaleFloat()));
    lines.push_back(real("X Offset: ", vi.xOffsetFloat()));
    lines.push_back("Y Transform:");
    lines.push_back(real("Y Scale: ", vi.yScaleFloat()));
    lines.push_back(real("Y Offset: ", vi.yOffsetFloat()));
    return lines;
}

// Describes a tile's addressing, corners, format and place in TMEM. The values are shown as
// stored, with a scaled copy added just for the corners.
std::vector<std::string> tileLines(const LoadTile& tile) {
    char line[64];
    std::vector<std::string> lines = {
        "Addressing S " + tileAddressing(tile.cms),
        "Addressing T " + tileAddressing(tile.cmt),
        decimal("Mask S ", tile.masks),
        decimal("Mask T ", tile.maskt),
        decimal("Shift S ", tile.shifts),
        decimal("Shift T ", tile.shiftt),
    };
    const std::pair<const char*, std::uint16_t> corners[] = {{"Upper left S", tile.uls},
                                                             {"Upper left T", tile.ult},
                                                             {"Lower right S", tile.lrs},
                                                             {"Lower right T", tile.lrt}};
    for (const auto& [label, value] : corners) {
        // Corners count in quarter texels, so the raw number is followed by its value in texels:
        // 124 prints as "124 (31.00)". The cast matches the argument to %u, and the buffer can be
        // reused because emplace_back copies the text.
        std::snprintf(line, sizeof(line), "%s %u (%0.2f)", label, unsigned(value), value * 0.25f);
        lines.emplace_back(line);
    }
    lines.push_back("Color format: " + imageFormat(tile.fmt));
    lines.push_back("Pixel size: " + pixelSize(tile.siz));
    lines.push_back(decimal("Line ", tile.line));
    lines.push_back(decimal("TMEM ", tile.tmem));
    lines.push_back(decimal("Palette ", tile.palette));
    return lines;
}

// The hash always comes out as 16 lower-case digits, padded with zeros, and the 17th byte holds
// the terminator. 0x1F ends in "1f" after fourteen zeros. The cast is there because uint64_t is
// not unsigned long long on every platform, while %llx expects that type.
std::string textureHashText(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Yields 2 when the texture filter is anything but G_TF_POINT and the cycle type is not copy,
// otherwise 0. 0x00002000 (bilinear, one cycle) gives 2, and 0x00202000 (bilinear, copy) gives 0.
std::uint32_t replaceShift(std::uint32_t otherModeH) {
    const bool filtered = bits(otherModeH, 12, 2) != 0;
    const bool copyMode = bits(otherModeH, 20, 2) == 2;
    return filtered && !copyMode ? 2u : 0u;
}

std::string replacementRelativePath(const std::filesystem::path& packDirectory, const std::filesystem::path& chosen) {
    std::error_code error;
    // The error_code overload reports a failed path lookup through `error` instead of throwing.
    // The paths are resolved on disk first, so symbolic links are followed before they are
    // compared.
    const std::filesystem::path relative = std::filesystem::relative(chosen, packDirectory, error);
    if (error) {
        // Callers must treat an empty string as "no path". It also results when the two paths have
        // no relative form, such as files on different Windows drives.
        return {};
    }
    // A file outside the folder keeps its "../" steps: the pack's file
    // system decides what it reads.
    return relative.generic_string();
}

}  // namespace DebuggerText

}  // namespace Prism
