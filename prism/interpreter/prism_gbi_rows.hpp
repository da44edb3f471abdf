// The microcode database's rows and the digests the renderer carries itself.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "prism/prism_gbi.hpp"

namespace Prism::gbi_rows {

// Ties each known microcode name to a label and a family at compile time, and holds the figures
// that a full digest table has to meet. The row name is the key throughout: the digests and
// sharing lists repeat it letter for letter, and flagsOf and pointLightingOf work from its
// spelling alone. A name found by digest thus leads to a family through rows and to its variant
// flags through flagsOf. The segment counts, size counts and sharing lists all describe the same
// 110 rows, so they have to change together when a row is added or dropped.
struct Row {
    // The key is upper case and is searched with case kept. flagsOf must get this name and not the
    // label: "F3DEX_NON_1_23" sets noNearClipping, while its label "F3DEX.NoN 1.23" would not.
    std::string_view name;
    std::string_view label;
    // None marks a row that is recognised by name but assigned to no family; its name still yields
    // flags. The length of rows is written out, so one row too many fails to compile, while one
    // too few leaves an empty row at the end without any error.
    MicrocodeFamily family;
};

using F = MicrocodeFamily;

// Every known microcode, by family.
inline constexpr std::array<Row, 110> rows = {{
    {"ZSORTP_0_33", "ZSortp 0.33", F::None},
    {"L3DEX2_FIFO_ACCLAIM", "L3DEX2.fifo 2.05 (Acclaim)", F::None},
    {"L3DEX_1_23_A", "L3DEX 1.23 (variant)", F::None},
    {"L3DEX_1_23", "L3DEX 1.23", F::None},
    {"L3DEX_1_21", "L3DEX 1.21", F::None},
    {"L3DEX_1_00", "L3DEX 1.00", F::None},
    {"L3D_BC", "2.0D, 04-01-96 (L3D Blast Corps)", F::None},
    {"S2D_FIFO_A", "2.0H, 02-12-97 (S2D.fifo Variant)", F::None},
    {"S2D_FIFO", "2.0H, 02-12-97 (S2D.fifo)", F::None},
    {"S2D_A", "2.0H, 02-12-97 (S2D Variant)", F::None},
    {"S2D", "2.0H, 02-12-97 (S2D)", F::None},
    {"F3DEX2_NON_FIFO_ACCLAIM", "F3DEX2.NoN.fifo 2.08 (Acclaim)", F::None},
    {"F3DEX2_FIFO_2_08_CRUISN", "F3DEX2.fifo 2.08 (Cruis'n Exotica)", F::None},
    {"F3DAM2_FIFO_2_05", "F3DAM2.fifo 2.05", F::None},
    {"F3DFLX2_FIFO_2_03F_REJ", "F3DFLX2.fifo 2.03F.Rej", F::None},
    {"F3DTEXA_1_23", "F3DTEXA 1.23", F::None},
    {"F3D_NON_SDK_UNKNOWN_D", "2.0D, 04-01-96 (F3D.NoN SDK Unknown)", F::None},
    {"F3D_SDK_E", "2.0D, 04-01-96 (F3D SDK 2.0E)", F::F3D},
    {"F3D_SDK_F", "2.0F (F3D SDK 2.0F)", F::F3D},
    {"F3D_SDK_UNKNOWN_G", "2.0G (F3D SDK Unknown)", F::F3D},
    {"F3D_SDK_UNKNOWN_H", "2.0H (F3D SDK Unknown)", F::F3D},
    {"F3D_FIFO_SDK_E", "2.0E (F3D.fifo SDK 2.0E)", F::F3D},
    {"F3D_FIFO_SDK_F", "2.0F (F3D.fifo SDK 2.0F)", F::F3D},
    {"F3D_NON_SDK_E", "2.0E (F3D.NoN SDK 2.0E)", F::F3D},
    {"F3D_NON_SDK_UNKNOWN_G", "2.0G (F3D.NoN SDK Unknown)", F::F3D},
    {"F3D_NON_FIFO_SDK_E", "2.0E (F3D.NoN.fifo SDK 2.0E)", F::F3D},
    {"F3D_BC", "2.0D, 04-01-96 (F3D Blast Corps)", F::F3D},
    {"F3D_FB", "2.0G, 09-30-96 (F3D Freaky Boy Proto)", F::F3D},
    {"F3D_SM64", "2.0D, 04-01-96 (F3D SM64)", F::F3D},
    {"F3D_SM64_FINAL", "2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)", F::F3D},
    {"F3D_ALT_D", "2.0D, 04-01-96 (F3D)", F::F3D},
    {"F3D_GOLDEN", "SW Version: 2.0G, 09-30-96 (GE007)", F::F3DGOLDEN},
    {"F3D_PD", "SW Version: Unknown (PD)", F::F3DPD},
    {"F3D_WAVE", "SW Version: 2.0D, 04-01-96 (Wave Race)", F::F3DWAVE},
    {"F3DEX_0_95", "F3DEX 0.95", F::F3DEX},
    {"F3DLX_0_95", "F3DLX 0.95", F::F3DEX},
    {"F3DEX_0_96", "F3DEX 0.96", F::F3DEX},
    {"F3DLP_0_96_REJ", "F3DLP.Rej 0.96", F::F3DEX},
    {"F3DEX_1_00", "F3DEX 1.00", F::F3DEX},
    {"F3DEX_1_21", "F3DEX 1.21", F::F3DEX},
    {"F3DEX_1_21_A", "F3DEX 1.21 (variant)", F::F3DEX},
    {"F3DLX_1_21", "F3DLX 1.21", F::F3DEX},
    {"F3DLX_1_21_REJ", "F3DLX.Rej 1.21", F::F3DEX},
    {"F3DLP_1_21_REJ", "F3DLP.Rej 1.21", F::F3DEX},
    {"F3DLX_1_22", "F3DLX 1.22", F::F3DEX},
    {"F3DEX_1_23", "F3DEX 1.23", F::F3DEX},
    {"F3DEX_1_23_A", "F3DEX 1.23 (variant)", F::F3DEX},
    {"F3DLX_1_23", "F3DLX 1.23", F::F3DEX},
    {"F3DLX_1_23_A", "F3DLX 1.23 (variant)", F::F3DEX},
    {"F3DLX_1_23_REJ", "F3DLX.Rej 1.23", F::F3DEX},
    {"F3DLX_1_23_REJ_A", "F3DLX.Rej 1.23 (variant)", F::F3DEX},
    {"F3DLP_1_23_REJ", "F3DLP.Rej 1.23", F::F3DEX},
    {"F3DEX_NON_0_96", "F3DEX.NoN 0.96", F::F3DEX},
    {"F3DEX_NON_1_00", "F3DEX.NoN 1.00", F::F3DEX},
    {"F3DLX_NON_1_00", "F3DLX.NoN 1.00", F::F3DEX},
    {"F3DEX_NON_1_21", "F3DEX.NoN 1.21", F::F3DEX},
    {"F3DEX_NON_1_21_A", "F3DEX.NoN 1.21 (variant)", F::F3DEX},
    {"F3DLX_NON_1_21", "F3DLX.NoN 1.21", F::F3DEX},
    {"F3DEX_NON_1_22", "F3DEX.NoN 1.22", F::F3DEX},
    {"F3DEX_NON_1_22_A", "F3DEX.NoN 1.22 (variant)", F::F3DEX},
    {"F3DEX_NON_1_23", "F3DEX.NoN 1.23", F::F3DEX},
    {"F3DEX_NON_1_23_A", "F3DEX.NoN 1.23 (variant)", F::F3DEX},
    {"F3DLX_NON_1_23", "F3DLX.NoN 1.23", F::F3DEX},
    {"F3DLX_NON_1_23_A", "F3DLX.NoN 1.23 (variant)", F::F3DEX},
    {"F3DEX2_FIFO_2_03", "F3DEX2.fifo 2.03", F::F3DEX2},
    {"F3DLX2_FIFO_2_03_REJ", "F3DLX2.fifo 2.03.Rej", F::F3DEX2},
    {"F3DEX2_FIFO_2_04", "F3DEX2.fifo 2.04", F::F3DEX2},
    {"F3DEX2_FIFO_2_04H", "F3DEX2.fifo 2.04H", F::F3DEX2},
    {"F3DEX2_FIFO_2_05", "F3DEX2.fifo 2.05", F::F3DEX2},
    {"F3DEX2_FIFO_2_05_REJ", "F3DEX2.fifo 2.05.Rej", F::F3DEX2},
    {"F3DLX2_FIFO_2_05_REJ", "F3DLX2.fifo 2.05.Rej", F::F3DEX2},
    {"F3DEX2_FIFO_2_06", "F3DEX2.fifo 2.06", F::F3DEX2},
    {"F3DEX2_FIFO_2_06_REJ", "F3DEX2.fifo 2.06.Rej", F::F3DEX2},
    {"F3DLX2_FIFO_2_06_REJ", "F3DLX2.fifo 2.06.Rej", F::F3DEX2},
    {"F3DEX2_FIFO_2_07", "F3DEX2.fifo 2.07", F::F3DEX2},
    {"F3DEX2_FIFO_2_08", "F3DEX2.fifo 2.08", F::F3DEX2},
    {"F3DEX2_FIFO_2_08_REJ", "F3DEX2.fifo 2.08.Rej", F::F3DEX2},
    {"F3DLX2_FIFO_2_08_REJ", "F3DLX2.fifo 2.08.Rej", F::F3DEX2},
    {"F3DEX2_FIFO_2_08_PL", "F3DEX2.fifo 2.08 (POSLIGHT)", F::F3DEX2},
    {"F3DEX2_XBUS_2_05", "F3DEX2.xbus 2.05", F::F3DEX2},
    {"F3DEX2_XBUS_2_07", "F3DEX2.xbus 2.07", F::F3DEX2},
    {"F3DLX2_XBUS_2_07_REJ", "F3DLX2.xbus 2.07.Rej", F::F3DEX2},
    {"F3DEX2_XBUS_2_08", "F3DEX2.xbus 2.08", F::F3DEX2},
    {"F3DLX2_XBUS_2_08_REJ", "F3DLX2.xbus 2.08.Rej", F::F3DEX2},
    {"F3DEX2_NON_FIFO_2_03", "F3DEX2.NoN.fifo 2.03", F::F3DEX2},
    {"F3DEX2_NON_FIFO_2_04", "F3DEX2.NoN.fifo 2.04", F::F3DEX2},
    {"F3DEX2_NON_FIFO_2_05", "F3DEX2.NoN.fifo 2.05", F::F3DEX2},
    {"F3DEX2_NON_FIFO_2_06", "F3DEX2.NoN.fifo 2.06", F::F3DEX2},
    {"F3DEX2_NON_FIFO_2_07", "F3DEX2.NoN.fifo 2.07", F::F3DEX2},
    {"F3DEX2_NON_FIFO_2_08", "F3DEX2.NoN.fifo 2.08", F::F3DEX2},
    {"F3DEX2_NON_FIFO_2_08H", "F3DEX2.NoN.fifo 2.08H", F::F3DEX2},
    {"F3DEX2_NON_XBUS_2_06", "F3DEX2.NoN.xbus 2.06", F::F3DEX2},
    {"F3DEX2_NON_XBUS_2_08", "F3DEX2.NoN.xbus 2.08", F::F3DEX2},
    {"F3DZEX2_NON_FIFO_2_06H", "F3DZEX2.NoN.fifo 2.06H", F::F3DZEX2},
    {"F3DZEX2_NON_FIFO_2_08I", "F3DZEX2.NoN.fifo 2.08I", F::F3DZEX2},
    {"F3DZEX2_NON_FIFO_2_08J", "F3DZEX2.NoN.fifo 2.08J", F::F3DZEX2},
    {"S2DEX_1_03", "S2DEX 1.03", F::S2DEX},
    {"S2DEX_1_05", "S2DEX 1.05", F::S2DEX},
    {"S2DEX_1_06", "S2DEX 1.06", F::S2DEX},
    {"S2DEX_1_07", "S2DEX 1.07", F::S2DEX},
    {"S2DEX2_FIFO_2_04", "S2DEX2.fifo 2.04", F::S2DEX2},
    {"S2DEX2_FIFO_2_05", "S2DEX2.fifo 2.05", F::S2DEX2},
    {"S2DEX2_FIFO_2_05_SAFE", "S2DEX2.fifo 2.05 (safe)", F::S2DEX2},
    {"S2DEX2_FIFO_2_06", "S2DEX2.fifo 2.06", F::S2DEX2},
    {"S2DEX2_FIFO_2_07", "S2DEX2.fifo 2.07", F::S2DEX2},
    {"S2DEX2_FIFO_2_08", "S2DEX2.fifo 2.08", F::S2DEX2},
    {"S2DEX2_XBUS_2_06", "S2DEX2.xbus 2.06", F::S2DEX2},
    {"S2DEX2_XBUS_2_08", "S2DEX2.xbus 2.08", F::S2DEX2},
    {"L3DEX2_FIFO_2_05", "L3DEX2.fifo 2.05", F::L3DEX2},
    {"L3DEX2_FIFO_2_08", "L3DEX2.fifo 2.08", F::L3DEX2},
}};

// One microcode is identified by its text and data segments together. The text alone is not
// enough: S2DEX2_FIFO_2_05 is carried here, and sharedText lists the same text segment for 2_06
// and 2_07.
struct Digests {
    std::string_view name;
    // Sizes narrow the choice but do not settle it: F3D_WAVE and F3DEX_1_23 both have text 0x1430
    // and data 0x800, and only the hashes differ.
    std::uint32_t textSize;
    std::uint64_t textHash;
    std::uint32_t dataSize;
    std::uint64_t dataHash;
};

// The digests the renderer carries without the microcode table.
inline constexpr std::array<Digests, 12> carried = {{
    {"F3D_SDK_E", 0x1408, 0x9C0926F5E466BE70ull, 0x800, 0xEEB10D73400213B3ull},
    {"F3D_ALT_D", 0x1400, 0x2963554DB650E3B2ull, 0x800, 0x53AF11FA4205F4E7ull},
    {"F3D_WAVE", 0x1430, 0x547A4F6CEDE3C737ull, 0x800, 0x3E7A693EA9A18E45ull},
    {"F3DEX_1_23", 0x1430, 0xAC03DE5B7B1E710Full, 0x800, 0x3828B4F75B0A0E6Aull},
    {"F3DEX2_FIFO_2_08", 0x1390, 0xCF55FAE288BFE48Dull, 0x420, 0x3D4CAB9C82AD3772ull},
    {"F3DEX2_NON_FIFO_2_08H", 0x1390, 0x35D374BE816BC7DAull, 0x420, 0xE762274AB4B747CDull},
    {"F3DLX2_FIFO_2_08_REJ", 0x1188, 0x5235C026EC14B4FBull, 0x410, 0x25A00931C3C2A573ull},
    {"F3DEX2_FIFO_2_08_PL", 0x1630, 0x4588323F6F7E7720ull, 0x420, 0xB411ADC06FAA9D83ull},
    {"F3DZEX2_NON_FIFO_2_08J", 0x1630, 0x7502444D3DDBD4BFull, 0x420, 0x6069A2803CB39E66ull},
    {"S2DEX2_FIFO_2_05", 0x18C0, 0x7F6DEA6A33FF67BDull, 0x390, 0x47829093527F366Bull},
    {"ZSORTP_0_33", 0x10B0, 0xE8028E4BC6529E6Eull, 0x400, 0x8F5D64011662220Cull},
    {"F3D_NON_SDK_UNKNOWN_D", 0x13F8, 0xDF4FFEDA859B3E81ull, 0x800, 0x40C193AB87AD57AFull},
}};

// Counts distinct segments and not rows. The four S2D rows share their data in two pairs, so size
// 0xFC0 is counted twice and not four times.
struct SizeCount {
    std::uint32_t size;
    int count;
};

// What the full table must hold: segment counts, sizes and shared segments.
inline constexpr int textSegmentCount = 94;
// Both totals follow from the 110 rows less the sharing. Five data pairs save one segment each,
// giving 105. For text, eight pairs save one each and four triples save two each, so 110 - 16 =
// 94.
inline constexpr int dataSegmentCount = 105;
// Each size appears once, in rising order, and the counts add up to textSegmentCount. A new row
// that reuses a listed text segment changes sharedText but leaves these counts as they are.
inline constexpr std::array<SizeCount, 32> textSizes = {{
    {0xEA0, 2},  {0xED0, 2},  {0xF68, 1},  {0xFA8, 1},  {0xFF0, 2},  {0x10B0, 1}, {0x1188, 7}, {0x1190, 3},
    {0x1198, 2}, {0x1230, 1}, {0x1370, 2}, {0x1378, 1}, {0x1390, 14}, {0x13A0, 6}, {0x13C0, 1}, {0x13C8, 2},
    {0x13D0, 3}, {0x13E0, 1}, {0x13E8, 1}, {0x13F8, 2}, {0x1400, 2}, {0x1408, 3}, {0x1410, 1}, {0x1418, 3},
    {0x1420, 1}, {0x1428, 2}, {0x1430, 13}, {0x14B0, 1}, {0x1630, 3}, {0x17E0, 4}, {0x18C0, 4}, {0x18D0, 2},
}};
// These counts add up to dataSegmentCount, 105, by the same rule as the text sizes.
inline constexpr std::array<SizeCount, 10> dataSizes = {{
    {0x390, 8}, {0x3B0, 1}, {0x3C0, 4}, {0x3F0, 3}, {0x400, 1},
    {0x410, 9}, {0x420, 25}, {0x430, 1}, {0x800, 51}, {0xFC0, 2},
}};

// A group of rows whose segment is identical, not merely equal in size. Each further name in a
// group lowers the matching segment total by one.
struct SharedSegment {
    std::uint32_t size;
    // Three is the largest group in either list; a fourth name needs a wider array here.
    std::array<std::string_view, 3> names;  // unused places empty
};
// The size is no key to a group: 0x1430 stands for four separate groups with different contents.
inline constexpr std::array<SharedSegment, 12> sharedText = {{
    {0x1400, {"F3D_SDK_F", "F3D_SDK_UNKNOWN_G", "F3D_SDK_UNKNOWN_H"}},
    {0x13F8, {"F3D_SM64_FINAL", "F3D_FIFO_SDK_F", "F3D_FB"}},
    {0x13A0, {"F3DEX_0_96", "F3DEX_1_00", ""}},
    {0x1430, {"F3DEX_1_21", "F3DEX_1_23_A", ""}},
    {0x1430, {"F3DLX_1_21", "F3DLX_1_23_A", ""}},
    {0x13C0, {"F3DEX_NON_0_96", "F3DEX_NON_1_00", ""}},
    {0x1430, {"F3DEX_NON_1_21", "F3DEX_NON_1_22", "F3DEX_NON_1_23_A"}},
    {0x1430, {"F3DLX_NON_1_21", "F3DLX_NON_1_23_A", ""}},
    {0x1188, {"F3DEX2_FIFO_2_05_REJ", "F3DEX2_FIFO_2_06_REJ", ""}},
    {0x1188, {"F3DLX2_FIFO_2_05_REJ", "F3DLX2_FIFO_2_06_REJ", ""}},
    {0x18C0, {"S2DEX2_FIFO_2_05", "S2DEX2_FIFO_2_06", "S2DEX2_FIFO_2_07"}},
    {0xFF0, {"L3DEX_1_21", "L3DEX_1_23_A", ""}},
}};
// No two names that share data here also share text above, so text and data together still tell
// such rows apart. F3DEX_NON_1_21, for example, shares its data with 1_21_A but its text with 1_22
// and 1_23_A.
inline constexpr std::array<SharedSegment, 5> sharedData = {{
    {0x800, {"F3D_SM64", "F3D_FIFO_SDK_E", ""}},
    {0x800, {"F3DEX_1_21", "F3DEX_1_21_A", ""}},
    {0x800, {"F3DEX_NON_1_21", "F3DEX_NON_1_21_A", ""}},
    {0xFC0, {"S2D", "S2D_A", ""}},
    {0xFC0, {"S2D_FIFO", "S2D_FIFO_A", ""}},
}};

// Case counts in this search, and an empty part is found in any text.
constexpr bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The variant flags follow the row names.
constexpr GBIFlags flagsOf(std::string_view name) {
    GBIFlags flags;
    // "LX" also matches inside F3DFLX2, so that row counts as a variant too. The ending "_PL" does
    // not match "LP", since the letters stand the other way round.
    flags.lxVariant = contains(name, "LX") || contains(name, "LP");
    // The flags are independent and can combine, so each is tested by itself; F3DLX_NON_1_23 sets
    // both this one and lxVariant.
    flags.noNearClipping = contains(name, "NON");
    flags.rejVariant = contains(name, "REJ");
    // Full names are compared here because the "H" ending decides nothing: F3DZEX2_NON_FIFO_2_06H
    // has it too and keeps this flag off.
    flags.specialModelViewProj = name == "F3DEX2_FIFO_2_04H" || name == "F3DEX2_NON_FIFO_2_08H";
    return flags;
}
// Needs its own list, as the family does not decide it: F3DZEX2_NON_FIFO_2_06H gives false while
// the two later rows of that family give true. An unknown name gives false.
constexpr bool pointLightingOf(std::string_view name) {
    return name == "F3DEX2_FIFO_2_08_PL" || name == "F3DZEX2_NON_FIFO_2_08I" || name == "F3DZEX2_NON_FIFO_2_08J";
}

}  // namespace Prism::gbi_rows
