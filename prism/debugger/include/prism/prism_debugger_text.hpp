// The developer debugger's decodes: names, register fields and the blender
// analysis of a call, as the debugger window shows them. Pure functions; the
// window only lays their results out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_load_types.hpp"

namespace Prism {

struct VI;

// The window's highlight colours, packed to RGBA8 once at start-up.
extern const std::uint32_t HoverHighlightColor;
extern const std::uint32_t MatrixGroupIgnoredColor;
extern const std::uint32_t NativeSamplerNoneColor;
extern const std::uint32_t NativeSamplerAnyColor;
extern const std::uint32_t NativeSamplerAllColor;
extern const std::uint32_t NativeSamplerIgnoredColor;
inline constexpr hlslpp::float4 MatrixGroupAutoColorBase{0.0f, 0.0f, 0.25f, 0.5f};
inline constexpr hlslpp::float4 MatrixGroupAssignedColorBase{0.25f, 0.0f, 0.0f, 0.5f};

namespace DebuggerText {

// A framebuffer pair's flush reason (FramebufferPair::FlushReason value).
const char* flushReason(std::uint32_t reason);
// Image format, pixel size and tile addressing names; "Unknown (n)" else.
std::string imageFormat(std::int32_t format);
std::string pixelSize(std::int32_t size);
std::string tileAddressing(std::int32_t mode);
// "Perspective", "Orthographic", "Rectangle", "Triangle" or "Unknown".
const char* projectionType(std::uint32_t type);
// The call popup's entry: "Framebuffers #p - <projection name> - Call #c".
std::string callPopupLabel(std::uint32_t fbPairIndex, const std::string& projectionName, std::uint32_t callIndex);

// The screen rectangle of a viewport in 10.2 fixed point: corners
// 4·(translate − clipRatio·scale) rounded half away from zero, ordered.
FixedRect viewportRect(hlslpp::float3 scale, hlslpp::float3 translate, const std::array<std::int16_t, 4>& clipRatios);

// A call's fill word as a colour: RGBA8 for a 32-bit colour image, else the
// low 16 bits as RGBA5551.
hlslpp::float4 fillColor(std::uint32_t fillWord, bool colorImage32);

// How the blender of a call is emulated.
struct BlenderCycle {
    std::uint32_t p = 0, a = 0, m = 0, b = 0;
    bool passthrough = false;
    bool numeratorCanOverflow = false;
    bool usesFramebufferColor = false;
};

struct BlenderAnalysis {
    std::int32_t cyclesUsed = 0;
    std::int32_t cyclesComputed = 0;
    std::int32_t simpleEmulation = 1;
    // Shown only when set.
    bool approximationShown = false;
    std::int32_t approximation = 0;
    std::array<BlenderCycle, 2> cycles;
};

BlenderAnalysis analyzeBlender(std::uint32_t otherModeL, std::uint32_t otherModeH);
const char* blenderPMName(std::uint32_t v);
const char* blenderAName(std::uint32_t v);
const char* blenderBName(std::uint32_t v);

// The decoded lines of the other-mode words and the geometry mode, in the
// window's order; a label and its name share a line.
std::vector<std::string> otherModeLowLines(std::uint32_t otherModeL);
std::vector<std::string> otherModeHighLines(std::uint32_t otherModeH);
std::vector<std::string> geometryModeLines(std::uint32_t geometryMode, std::uint32_t cullMask,
                                           std::uint32_t smoothMask);

// The lines shown for a tile descriptor (of a load or a texture tile), in
// order; a label and its name share a line.
std::vector<std::string> tileLines(const LoadTile& tile);

// A texture hash as the texture controls show and copy it: 16 lower-case
// hexadecimal digits.
std::string textureHashText(std::uint64_t hash);

// The replacement shift "Replace" uses for a call's tile: Auto (2) when the
// call filters its textures (other-mode high bits 12-13 not point sampling)
// outside copy mode (bits 20-21), else None (0).
std::uint32_t replaceShift(std::uint32_t otherModeH);

// A chosen image's path relative to the pack folder, both made canonical as
// far as they exist, with "/" between its parts. A file outside the folder
// gets a path that begins with "../" steps; empty only when the two share no
// root.
std::string replacementRelativePath(const std::filesystem::path& packDirectory, const std::filesystem::path& chosen);

// The video-interface registers as the "VI" section lists them.
std::vector<std::string> viLines(const VI& vi);

}  // namespace DebuggerText

}  // namespace Prism
