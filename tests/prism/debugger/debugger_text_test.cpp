// The debugger's pure decodes: combiner formulas, the blender analysis, the
// other-mode and geometry fields, names, the viewport rectangle and the fill
// colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>

#include "prism/interop.hpp"
#include "prism/prism_color_converter.hpp"
#include "prism/prism_debugger_text.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace Prism;

// Shifts without masking, so a value too wide for its field spills into the bits above it. The
// tests OR several results together to build a register word, which works only while the fields
// don't overlap.
std::uint32_t place(std::uint32_t value, int first) { return value << first; }

// The number in brackets is the raw selector, and the name before it depends on the slot as well
// as on that number. Raw 6 reads A_PRIM_LOD_FRAC in the alpha C slot but A_ONE in the other three,
// and raw 0 reads A_LOD_FRACTION there but A_COMBINED elsewhere. The all-zero words run for both
// cycles, since the two cycles take their selectors from different bits.
TEST(CombinerText, NamesEachSelectorWithItsRawValue) {
    struct Case {
        std::uint32_t high, low;
        std::uint8_t cycle;
        const char* color;
        const char* alpha;
    };
    const Case cases[] = {
        // Colour A 1, B 15, C 4, D 7; alpha A 1, B 7, C 4, D 7 in cycle 0.
        {place(1, 20) | place(4, 15) | place(1, 12) | place(4, 9), place(15, 28) | place(7, 15) | place(7, 12) | place(7, 9),
         0, "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)", "(A_TEXEL0(1) - A_ZERO(7)) * A_SHADE(4) + A_ZERO(7)"},
        // Colour C 31 and A 8 in cycle 1, selected by a cycle argument of 2.
        {place(8, 5) | place(31, 0), place(6, 24) | place(6, 6) | place(6, 21) | place(6, 3) | place(6, 18) | place(6, 0),
         2, "(C_ZERO(8) - C_KEY_CENTER(6)) * C_ZERO(31) + C_ONE(6)",
         "(A_ONE(6) - A_ONE(6)) * A_PRIM_LOD_FRAC(6) + A_ONE(6)"},
        {0, 0, 0, "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)",
         "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
        {0, 0, 1, "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)",
         "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
    };
    for (const Case& c : cases) {
        const interop::ColorCombiner combiner{c.high, c.low};
        EXPECT_EQ(combiner.cycleColorText(c.cycle), c.color);
        EXPECT_EQ(combiner.cycleAlphaText(c.cycle), c.alpha);
    }
}

// The selectors of (cycle, channel) by the combiner's bit table: A, B, C, D
// as (word, first bit, bit count), word 0 high and 1 low.
struct Field {
    // The first bit counts from the least significant end: {0, 20, 4} is bits 20 to 23 of the high
    // word.
    int word, first, count;
};

// Shifts the field down to bit 0 and masks off what lies above it: a high word of 0x00500000 with
// {0, 20, 4} gives 5. The count must stay below 32, or the shift that builds the mask is
// undefined.
std::uint32_t extract(const interop::ColorCombiner& c, Field f) {
    const std::uint32_t word = f.word == 0 ? c.high : c.low;
    return (word >> f.first) & ((1u << f.count) - 1u);
}

// Prints random words, parses the four numbers back out of the text and compares them with an
// independent reading of the bits. A field taken from the wrong place thus shows up even where the
// chosen cases above happen to agree.
TEST(CombinerText, RandomWordsParseBackToTheirSelectors) {
    // Indexed as [cycle][channel][slot], with colour as channel 0 and the slots in the order A, B,
    // C, D. The sixteen fields cover the low 24 bits of the high word and the whole low word, each
    // bit once.
    const Field table[2][2][4] = {
        {{{0, 20, 4}, {1, 28, 4}, {0, 15, 5}, {1, 15, 3}}, {{0, 12, 3}, {1, 12, 3}, {0, 9, 3}, {1, 9, 3}}},
        {{{0, 5, 4}, {1, 24, 4}, {0, 0, 5}, {1, 6, 3}}, {{1, 21, 3}, {1, 3, 3}, {1, 18, 3}, {1, 0, 3}}},
    };
    // The names land in the odd capture groups and the raw numbers in the even ones, which the
    // index arithmetic below relies on.
    const std::regex shape(R"(\(([A-Z0-9_]+)\((\d+)\) - ([A-Z0-9_]+)\((\d+)\)\) \* ([A-Z0-9_]+)\((\d+)\) \+ ([A-Z0-9_]+)\((\d+)\))");
    // The fixed seed gives the same words on each run, so a failure can be repeated.
    std::mt19937 random(44);
    for (int i = 0; i < 200; i++) {
        // The high word is cut to 24 bits because no selector lies above bit 23. Braces evaluate
        // their elements from left to right, so the high word always takes the first draw.
        const interop::ColorCombiner combiner{std::uint32_t(random()) & 0xFFFFFFu, std::uint32_t(random())};
        for (int cycle = 0; cycle < 2; cycle++) {
            for (int channel = 0; channel < 2; channel++) {
                const std::string text = channel == 0 ? combiner.cycleColorText(std::uint8_t(cycle))
                                                      : combiner.cycleAlphaText(std::uint8_t(cycle));
                std::smatch m;
                // This has to be an ASSERT: after a failed match the groups are empty, and
                // std::stoul would throw on them.
                ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
                for (int t = 0; t < 4; t++) {
                    // Slot t sits in group 2 + 2t, so A is group 2 and D is group 8.
                    EXPECT_EQ(std::stoul(m[2 + 2 * t].str()), extract(combiner, table[cycle][channel][t])) << text;
                }
            }
        }
    }
}

// Packs two bits per selector, with cycle 0 always two bits above cycle 1: P at 30 and 28, A at 26
// and 24, M at 22 and 20, B at 18 and 16. An M of 1 in both cycles with force blend set gives bits
// 22, 20 and 14, the same word the window test puts in its call.
std::uint32_t blenderWord(std::uint32_t p0, std::uint32_t a0, std::uint32_t m0, std::uint32_t b0, std::uint32_t p1,
                          std::uint32_t a1, std::uint32_t m1, std::uint32_t b1, bool forceBlend) {
    return place(p0, 30) | place(a0, 26) | place(m0, 22) | place(b0, 18) | place(p1, 28) | place(a1, 24) |
           place(m1, 20) | place(b1, 16) | (forceBlend ? place(1, 14) : 0u);
}

TEST(BlenderAnalysis, CyclesEmulationAndApproximations) {
    // The cycle type sits in bits 20 and 21 of the high word.
    const std::uint32_t oneCycle = 0, twoCycle = place(1, 20), copy = place(2, 20), fill = place(3, 20);
    struct Case {
        const char* name;
        std::uint32_t l, h;
        int used, computed, simple;
        bool shown;
        // Compared only in rows where shown is true; the 0 in the other rows is filler.
        int approximation;
    };
    // The cycles computed can be fewer than the cycles used: without force blend the last used
    // cycle isn't computed, giving 1 and 0 in one-cycle mode and 2 and 1 in two-cycle mode. That
    // is why the second row counts as simple although its M selects the framebuffer colour. Copy
    // and fill use no cycles, whatever the force blend bit says.
    const Case cases[] = {
        {"two cycles reading the framebuffer colour", blenderWord(0, 0, 1, 0, 0, 0, 1, 0, true), twoCycle, 2, 2, 0, true, 1},
        {"one cycle without force blend", blenderWord(0, 0, 1, 0, 0, 0, 1, 0, false), oneCycle, 1, 0, 1, false, 0},
        {"one cycle with force blend, overflowing on the framebuffer", blenderWord(0, 0, 1, 1, 0, 0, 0, 0, true),
         oneCycle, 1, 1, 0, true, 0},
        {"one cycle with force blend, passthrough", blenderWord(0, 3, 1, 0, 0, 0, 0, 0, true), oneCycle, 1, 1, 1, false, 0},
        {"two-cycle mode without force blend", blenderWord(0, 0, 1, 1, 0, 0, 0, 0, false), twoCycle, 2, 1, 0, true, 0},
        {"two-cycle mode without force blend, no framebuffer", blenderWord(2, 0, 3, 1, 0, 0, 0, 0, false), twoCycle, 2, 1, 1, false, 0},
        {"approximation 2", blenderWord(2, 1, 1, 0, 0, 2, 1, 0, true), twoCycle, 2, 2, 0, true, 2},
        {"approximation 0 from rule 2", blenderWord(2, 1, 1, 0, 0, 2, 3, 0, true), twoCycle, 2, 2, 0, true, 0},
        {"approximation 0 otherwise", blenderWord(1, 0, 0, 1, 3, 0, 0, 0, true), twoCycle, 2, 2, 0, true, 0},
        {"two cycles, no approximation needed", blenderWord(2, 0, 3, 0, 0, 0, 0, 0, true), twoCycle, 2, 2, 1, false, 0},
        {"copy mode", blenderWord(0, 0, 1, 1, 0, 0, 1, 1, true), copy, 0, 0, 1, false, 0},
        {"fill mode", blenderWord(0, 0, 1, 1, 0, 0, 1, 1, false), fill, 0, 0, 1, false, 0},
    };
    for (const Case& c : cases) {
        const DebuggerText::BlenderAnalysis r = DebuggerText::analyzeBlender(c.l, c.h);
        EXPECT_EQ(r.cyclesUsed, c.used) << c.name;
        EXPECT_EQ(r.cyclesComputed, c.computed) << c.name;
        EXPECT_EQ(r.simpleEmulation, c.simple) << c.name;
        EXPECT_EQ(r.approximationShown, c.shown) << c.name;
        // In the table an approximation is shown exactly where simple emulation is 0, so its value
        // has a meaning only there.
        if (c.shown) {
            EXPECT_EQ(r.approximation, c.approximation) << c.name;
        }
    }
}

TEST(BlenderAnalysis, FlagsOfAnalysedCyclesOnly) {
    // Cycle 0: P == M with B ONE_MINUS_A passes through. Cycle 1: B ONE
    // overflows and reads the framebuffer through P.
    const std::uint32_t l = blenderWord(2, 0, 2, 0, 1, 0, 0, 2, true);
    // The same word is analysed twice with different cycle types, so the flags that differ can
    // come only from the mode.
    const DebuggerText::BlenderAnalysis two = DebuggerText::analyzeBlender(l, place(1, 20));
    EXPECT_TRUE(two.cycles[0].passthrough);
    EXPECT_FALSE(two.cycles[0].numeratorCanOverflow);
    EXPECT_FALSE(two.cycles[0].usesFramebufferColor);
    EXPECT_FALSE(two.cycles[1].passthrough);
    EXPECT_TRUE(two.cycles[1].numeratorCanOverflow);
    EXPECT_TRUE(two.cycles[1].usesFramebufferColor);
    // Copy mode analyses nothing: every flag stays clear.
    const DebuggerText::BlenderAnalysis none = DebuggerText::analyzeBlender(l, place(2, 20));
    for (const DebuggerText::BlenderCycle& c : none.cycles) {
        EXPECT_FALSE(c.passthrough || c.numeratorCanOverflow || c.usesFramebufferColor);
    }
    EXPECT_STREQ(DebuggerText::blenderPMName(1), "FRAMEBUFFER_COLOR");
    EXPECT_STREQ(DebuggerText::blenderAName(2), "SHADE_ALPHA");
    EXPECT_STREQ(DebuggerText::blenderBName(0), "ONE_MINUS_A");
}

// A cleared flag is still listed, as 0, so the number of lines doesn't depend on the word. The low
// lines follow rising bit order: the 2 placed at bit 8 becomes CVG_DST_FULL and the 3 at bit 10
// becomes ZMODE_DEC.
TEST(OtherModeText, DecodesChosenWords) {
    const std::uint32_t l = 3u | place(1, 2) | place(1, 4) | place(1, 7) | place(2, 8) | place(3, 10) | place(1, 13);
    const std::vector<std::string> low = {
        "Alpha compare: G_AC_DITHER", "Z source: G_ZS_PRIM", "Anti-aliasing enabled: 0", "Z compare: 1",
        "Z update: 0", "Color on coverage: 1", "Coverage destination: CVG_DST_FULL", "Z mode: ZMODE_DEC",
        "Coverage multiply alpha: 0", "Alpha coverage select: 1", "Force blender: 0"};
    EXPECT_EQ(DebuggerText::otherModeLowLines(l), low);
    // Alpha compare values 0, 1 and 3 aside, 2 has no name. Index 0 relies on alpha compare being
    // the first line.
    EXPECT_EQ(DebuggerText::otherModeLowLines(2)[0], "Alpha compare: UNKNOWN");

    // Texture detail gets both of its bits, and the text joins the two names with a bar. The high
    // lines don't follow bit order, so the expected list has to keep the order of the display.
    const std::uint32_t h = place(1, 20) | place(2, 12) | place(3, 17) | place(3, 14) | place(1, 4) | place(2, 6) |
                            place(1, 8) | place(1, 16) | place(1, 19);
    const std::vector<std::string> high = {
        "Cycle type: G_CYC_2CYCLE", "Texture filtering: G_TF_BILERP", "Texture detail: G_TD_SHARPEN | G_TD_DETAIL",
        "Texture LUT: G_TT_IA16",   "Alpha Dither: G_AD_NOTPATTERN",   "RGB Dither: G_CD_NOISE",
        "Combiner key: G_CK_KEY",   "Texture LOD: G_TL_LOD",           "Texture perspective: G_TP_PERSP"};
    EXPECT_EQ(DebuggerText::otherModeHighLines(h), high);
    // Filter value 1 has no name. This fallback is spelled "Unknown", unlike the "UNKNOWN" of
    // alpha compare.
    EXPECT_EQ(DebuggerText::otherModeHighLines(place(1, 12))[1], "Texture filtering: Unknown");
}

// The cull and smooth-shading bits come in as masks rather than being fixed in the decode. The
// cull line prints the masked bits in decimal: 0x3000 & 0x1000 is 0x1000, shown as 4096.
TEST(GeometryModeText, DecodesBitsAndMasks) {
    const std::uint32_t g = place(1, 17) | place(1, 16) | place(1, 2) | 0x3000u;
    const std::vector<std::string> expected = {"Lighting: 1", "Point lighting: 0", "Texture gen: 0",
                                               "Texture gen linear: 0", "Fog: 1", "Cull flags: 4096",
                                               "Shading: 1", "Shading smooth: 0"};
    EXPECT_EQ(DebuggerText::geometryModeLines(g, 0x1000u, 0x200000u), expected);
    // With only the smooth bit set, the same mask now turns the last line to 1.
    EXPECT_EQ(DebuggerText::geometryModeLines(0x200000u, 0, 0x200000u)[7], "Shading smooth: 1");
}

TEST(DebuggerNames, FlushReasonsFormatsSizesAddressingProjections) {
    // Reasons 0 and 6 share the fallback text, so a value past the last known reason is handled
    // like having none.
    const char* reasons[] = {"No valid reason provided.",
                             "The next framebuffer pair samples from this color image.",
                             "The next framebuffer pair samples from this depth image.",
                             "The color image was changed.",
                             "The depth image was changed.",
                             "All display lists were processed.",
                             "No valid reason provided."};
    for (std::uint32_t r = 0; r < 7; r++) {
        // These lookups yield C strings, so STREQ compares the characters; EXPECT_EQ would compare
        // pointers.
        EXPECT_STREQ(DebuggerText::flushReason(r), reasons[r]);
    }
    // Format 1 lies inside the range of the named ones but has no name here, so a plain
    // upper-bound check would not be enough.
    const std::pair<int, const char*> formats[] = {{0, "G_IM_FMT_RGBA"}, {1, "Unknown (1)"}, {2, "G_IM_FMT_CI"},
                                                   {3, "G_IM_FMT_IA"},   {4, "G_IM_FMT_I"},  {7, "Unknown (7)"}};
    for (const auto& [v, name] : formats) {
        EXPECT_EQ(DebuggerText::imageFormat(v), name);
    }
    const std::pair<int, const char*> sizes[] = {
        {0, "G_IM_SIZ_4b"}, {1, "G_IM_SIZ_8b"}, {2, "G_IM_SIZ_16b"}, {3, "G_IM_SIZ_32b"}, {4, "Unknown (4)"}};
    for (const auto& [v, name] : sizes) {
        EXPECT_EQ(DebuggerText::pixelSize(v), name);
    }
    // Mirror and clamp are separate bits, so 3 reads as both. A negative value keeps its sign in
    // the fallback text.
    const std::pair<int, const char*> modes[] = {{0, "G_TX_WRAP"},
                                                 {1, "G_TX_MIRROR"},
                                                 {2, "G_TX_CLAMP"},
                                                 {3, "G_TX_MIRROR | G_TX_CLAMP"},
                                                 {-1, "Unknown (-1)"}};
    for (const auto& [v, name] : modes) {
        EXPECT_EQ(DebuggerText::tileAddressing(v), name);
    }
    const char* types[] = {"Unknown", "Perspective", "Orthographic", "Rectangle", "Triangle", "Unknown"};
    for (std::uint32_t t = 0; t < 6; t++) {
        EXPECT_STREQ(DebuggerText::projectionType(t), types[t]);
    }
    EXPECT_EQ(DebuggerText::callPopupLabel(0, "Perspective #2", 15), "Framebuffers #0 - Perspective #2 - Call #15");
}

// Entries 0 and 2 of the clip are the x bounds and entries 1 and 3 the y bounds. Each gives
// 4·(translate − clip·scale), in quarter pixels, and a clip of −1 therefore yields the larger
// coordinate. The results are sorted so that the upper-left corner holds the smaller values.
// Turning 0.5 into 1 rules out rounding halves to even, and −0.5 into −1 rules out adding a half
// and flooring.
TEST(ViewportRect, RoundsHalvesAwayFromZeroAndOrdersCorners) {
    struct Case {
        hlslpp::float3 scale, translate;
        std::array<std::int16_t, 4> clip;
        FixedRect expected;
    };
    const Case cases[] = {
        // 4·(160 − (−1)·160) = 1280, 4·(120 − 1·120) = 0, …
        {{160.0f, 120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}, {-1, 1, 1, -1}, FixedRect(0, 0, 1280, 960)},
        // Halves: 4·0.125 = 0.5 → 1, 4·(−0.125) = −0.5 → −1.
        {{0.125f, 0.125f, 1.0f}, {0.0f, 0.0f, 0.0f}, {-1, 1, 1, -1}, FixedRect(-1, -1, 1, 1)},
        {{0.375f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {-1, 0, 1, 0}, FixedRect(-2, 0, 2, 0)},
    };
    for (const Case& c : cases) {
        const FixedRect r = DebuggerText::viewportRect(c.scale, c.translate, c.clip);
        EXPECT_EQ(r.ulx, c.expected.ulx);
        EXPECT_EQ(r.uly, c.expected.uly);
        EXPECT_EQ(r.lrx, c.expected.lrx);
        EXPECT_EQ(r.lry, c.expected.lry);
    }
}

TEST(FillColor, ThirtyTwoAndSixteenBitImages) {
    // Red is the top byte and alpha the lowest: 0xFF, 0x80, 0x00 and 0x40 become 1, 128/255, 0 and
    // 64/255.
    const hlslpp::float4 c32 = DebuggerText::fillColor(0xFF800040u, true);
    EXPECT_FLOAT_EQ(c32.x, 1.0f);
    EXPECT_NEAR(c32.y, 128.0f / 255.0f, 1e-6f);
    EXPECT_FLOAT_EQ(c32.z, 0.0f);
    EXPECT_NEAR(c32.w, 64.0f / 255.0f, 1e-6f);
    // 16-bit: only the low half counts; 0xF801 is red 31, alpha 1.
    const hlslpp::float4 c16 = DebuggerText::fillColor(0x1234F801u, false);
    // The converter ties the 16-bit path to the shared conversion, and the literal values below
    // fix the result itself, so an error common to both would still be noticed.
    const hlslpp::float4 expected = ColorConverter::RGBA16::toRGBAF(std::uint16_t(0xF801));
    EXPECT_FLOAT_EQ(c16.x, expected.x);
    EXPECT_FLOAT_EQ(c16.w, expected.w);
    EXPECT_FLOAT_EQ(c16.x, 1.0f);
    EXPECT_FLOAT_EQ(c16.y, 0.0f);
    EXPECT_FLOAT_EQ(c16.w, 1.0f);
}

TEST(HighlightColors, PackedToTheirRGBA8Colors) {
    const std::pair<std::uint32_t, hlslpp::float4> colors[] = {
        {HoverHighlightColor, {1.0f, 0.0f, 1.0f, 0.5f}},          {MatrixGroupIgnoredColor, {0.25f, 0.25f, 0.25f, 0.5f}},
        {NativeSamplerNoneColor, {0.75f, 0.25f, 0.25f, 0.5f}},    {NativeSamplerAnyColor, {0.25f, 0.25f, 0.75f, 0.5f}},
        {NativeSamplerAllColor, {0.25f, 0.75f, 0.25f, 0.5f}},     {NativeSamplerIgnoredColor, {0.25f, 0.25f, 0.25f, 0.5f}},
    };
    // Red lies in the top byte, so channel i is shifted down by 24 − 8i. The half-step tolerance
    // lets 0.5, which is 127.5 of 255, be stored as 127 or 128, while 0.25, which is 63.75, can
    // only be 64.
    for (const auto& [packed, color] : colors) {
        const float channels[4] = {color.x, color.y, color.z, color.w};
        for (int i = 0; i < 4; i++) {
            const float byte = float((packed >> (24 - 8 * i)) & 0xFF);
            EXPECT_NEAR(byte, channels[i] * 255.0f, 0.5f) << i;
        }
    }
}

// The hash is padded to sixteen lowercase digits, so hashes of different magnitude have the same
// length.
TEST(TextureControlsText, HashAndReplaceShift) {
    EXPECT_EQ(DebuggerText::textureHashText(0x1F), "000000000000001f");
    EXPECT_EQ(DebuggerText::textureHashText(0xFEDCBA9876543210ull), "fedcba9876543210");
    struct Case {
        std::uint32_t filter, cycleType, shift;
    };
    // Filtering other than point sampling, outside copy mode, replaces with
    // the Auto shift.
    const Case cases[] = {{0, 0, 0}, {2, 0, 2}, {3, 1, 2}, {1, 3, 2}, {2, 2, 0}, {0, 1, 0}};
    // Filter 1 gets shift 2 although the other-mode text has no name for it: the rule asks only
    // whether the filter is nonzero. Filter 2 in cycle type 2, copy mode, gets 0.
    for (const Case& c : cases) {
        EXPECT_EQ(DebuggerText::replaceShift(place(c.filter, 12) | place(c.cycleType, 20)), c.shift)
            << c.filter << " " << c.cycleType;
    }
}

// A path into the pack must come out the same whether the file exists, is still to be created or
// is reached through a link.
TEST(TextureControlsText, ReplacementPathsRelativeToThePack) {
    test_support::TempDir root;
    const std::filesystem::path pack = root / "pack";
    std::filesystem::create_directories(pack / "ui");
    // This sibling's name begins with the pack's own, so a comparison of plain string prefixes
    // would take it for a folder inside the pack.
    std::filesystem::create_directories(root / "pack2");
    // The temporary stream closes at the end of the statement, so the file exists before the paths
    // are resolved.
    std::ofstream(pack / "ui" / "button.png") << "x";
    std::filesystem::create_directory_symlink(pack / "ui", root / "link");
    struct Case {
        std::filesystem::path chosen;
        const char* relative;
    };
    const Case cases[] = {
        {pack / "ui" / "button.png", "ui/button.png"},
        // Not there yet: made canonical as far as it exists.
        {pack / "new" / "x.dds", "new/x.dds"},
        {pack / "ui" / ".." / "a.png", "a.png"},
        // Reached through a link into the pack.
        {root / "link" / "button.png", "ui/button.png"},
        // Outside the pack: the lexical path with its parent steps.
        {root / "pack2" / "x.png", "../pack2/x.png"},
        {root / "x.png", "../x.png"},
        {pack / ".." / "x.png", "../x.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DebuggerText::replacementRelativePath(pack, c.chosen), c.relative) << c.chosen;
    }
    // The file system's root: one step up per folder of the pack's path.
    std::string up;
    // The canonical path is walked because the temporary folder may itself lie behind a link,
    // which would change the depth. A pack at /tmp/x/pack has three parts below the root and gives
    // "../../..".
    for (const auto& part : std::filesystem::canonical(pack).relative_path()) {
        (void)part;
        up += up.empty() ? ".." : "/..";
    }
    EXPECT_EQ(DebuggerText::replacementRelativePath(pack, "/"), up);
}

}  // namespace
