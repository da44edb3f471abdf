// The tests' display-list encoder: builds the game's graphics commands word by
// word (F3DEX2 display-list commands and RDP commands in their display-list
// and raw forms), the records those commands point at (fixed-point matrices,
// vertices, lights, viewports, look-at records, texel images) and synthetic
// microcode, and writes them into guest memory through the guest-memory
// helpers. It knows nothing of the renderer: every field position here is the
// console's command format.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "guest/guest_memory.hpp"

namespace test_support::dl {

// One 64-bit command: the first and the second word.
struct Command {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
    friend bool operator==(const Command&, const Command&) = default;
};

// Places `value` (already masked to `bits`) at bit `position`.
constexpr std::uint32_t field(std::uint32_t value, unsigned position, unsigned bits) {
    return (value & ((bits >= 32 ? 0u : (1u << bits)) - 1u)) << position;
}
constexpr std::uint32_t op(std::uint8_t opcode) { return std::uint32_t{opcode} << 24; }

// --- F3DEX2 display-list commands -------------------------------------------

namespace f3dex2 {

constexpr std::uint8_t NOOP = 0x00, VTX = 0x01, MODIFYVTX = 0x02, CULLDL = 0x03, BRANCH_Z = 0x04, TRI1 = 0x05,
                       TRI2 = 0x06, QUAD = 0x07, LINE3D = 0x08, SPECIAL_1 = 0xD5, DMA_IO = 0xD6, TEXTURE = 0xD7,
                       POPMTX = 0xD8, GEOMETRYMODE = 0xD9, MTX = 0xDA, MOVEWORD = 0xDB, MOVEMEM = 0xDC,
                       LOAD_UCODE = 0xDD, DL = 0xDE, ENDDL = 0xDF, SPNOOP = 0xE0, RDPHALF_1 = 0xE1,
                       SETOTHERMODE_L = 0xE2, SETOTHERMODE_H = 0xE3, RDPHALF_2 = 0xF1;

// Matrix parameter bits.
constexpr std::uint8_t MTX_NOPUSH = 0x00, MTX_PUSH = 0x01, MTX_MUL = 0x00, MTX_LOAD = 0x02, MTX_MODELVIEW = 0x00,
                       MTX_PROJECTION = 0x04;
// Move-word indices and move-memory indices.
constexpr std::uint8_t MW_MATRIX = 0, MW_NUMLIGHT = 2, MW_CLIP = 4, MW_SEGMENT = 6, MW_FOG = 8, MW_LIGHTCOL = 10,
                       MW_FORCEMTX = 12, MW_PERSPNORM = 14;
constexpr std::uint8_t MV_VIEWPORT = 8, MV_LIGHT = 10, MV_MATRIX = 14;

// Loads `count` vertices from `address` into buffer slots first .. first+count-1.
constexpr Command vertex(std::uint32_t count, std::uint32_t first, std::uint32_t address) {
    return {op(VTX) | field(count, 12, 8) | field(first + count, 1, 7), address};
}
constexpr Command modifyVertex(std::uint32_t where, std::uint32_t vertexIndex, std::uint32_t value) {
    return {op(MODIFYVTX) | field(where, 16, 8) | field(vertexIndex, 1, 15), value};
}
constexpr Command cullDl(std::uint32_t first, std::uint32_t last) {
    return {op(CULLDL) | field(first, 1, 15), field(last, 1, 15)};
}
// The branch target goes in the preceding RDP half word (rdpHalf1).
constexpr Command branchZ(std::uint32_t vertexIndex, std::uint32_t depth) {
    return {op(BRANCH_Z) | field(vertexIndex * 5, 12, 12) | field(vertexIndex, 1, 11), depth};
}
// F3DZEX2's form of opcode 4: the vertex index in w0[1..7].
constexpr Command branchW(std::uint32_t vertexIndex, std::uint32_t w) {
    return {op(BRANCH_Z) | field(vertexIndex, 1, 7), w};
}
constexpr std::uint32_t triIndices(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return field(a, 17, 7) | field(b, 9, 7) | field(c, 1, 7);
}
constexpr Command tri1(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return {op(TRI1) | triIndices(a, b, c), 0}; }
constexpr Command tri2(std::uint32_t a0, std::uint32_t b0, std::uint32_t c0, std::uint32_t a1, std::uint32_t b1,
                       std::uint32_t c1) {
    return {op(TRI2) | triIndices(a0, b0, c0), triIndices(a1, b1, c1)};
}
constexpr Command quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return {op(QUAD) | triIndices(a, b, c), triIndices(a, c, d)};
}
constexpr Command special1(std::uint8_t parameter) { return {op(SPECIAL_1) | parameter, 0}; }
constexpr Command texture(std::uint16_t s, std::uint16_t t, std::uint32_t level, std::uint32_t tile, std::uint32_t on) {
    return {op(TEXTURE) | field(level, 11, 3) | field(tile, 8, 3) | field(on, 1, 7), std::uint32_t{s} << 16 | t};
}
// Pops `count` model-view matrices (64 bytes each).
constexpr Command popMatrix(std::uint32_t count) { return {op(POPMTX) | 0x380002u, count * 64}; }
constexpr Command popMatrixBytes(std::uint32_t bytes) { return {op(POPMTX) | 0x380002u, bytes}; }
// Clears the bits of `clear`, then sets those of `set`.
constexpr Command geometryMode(std::uint32_t clear, std::uint32_t set) {
    return {op(GEOMETRYMODE) | field(~clear, 0, 24), set};
}
// `params` as the game's macro takes them (MTX_PUSH etc.); the command stores
// them with the push bit inverted.
constexpr Command matrix(std::uint32_t address, std::uint8_t params) {
    return {op(MTX) | 0x380000u | std::uint32_t(params ^ MTX_PUSH), address};
}
constexpr Command matrixRaw(std::uint32_t address, std::uint8_t parameterByte) {
    return {op(MTX) | 0x380000u | parameterByte, address};
}
constexpr Command moveWord(std::uint32_t index, std::uint32_t offset, std::uint32_t value) {
    return {op(MOVEWORD) | field(index, 16, 8) | field(offset, 0, 16), value};
}
constexpr Command segment(std::uint32_t number, std::uint32_t base) { return moveWord(MW_SEGMENT, number * 4, base); }
constexpr Command numLights(std::uint32_t lights) { return moveWord(MW_NUMLIGHT, 0, lights * 24); }
constexpr Command lightColor(std::uint32_t light, std::uint32_t rgba) { return moveWord(MW_LIGHTCOL, light * 24, rgba); }
constexpr Command fog(std::int16_t multiplier, std::int16_t offset) {
    return moveWord(MW_FOG, 0, std::uint32_t(std::uint16_t(multiplier)) << 16 | std::uint16_t(offset));
}
// Edge 0..3: negative x, negative y, positive x, positive y.
constexpr Command clipRatioEdge(std::uint32_t edge, std::int16_t ratio) {
    return moveWord(MW_CLIP, 4 + edge * 8, std::uint16_t(ratio));
}
// `offset8` is the command's offset field (bytes / 8).
constexpr Command moveMem(std::uint32_t index, std::uint32_t offset8, std::uint32_t address, std::uint32_t size = 16) {
    return {op(MOVEMEM) | field((size - 1) / 8, 19, 5) | field(offset8, 8, 8) | field(index, 0, 8), address};
}
constexpr Command viewport(std::uint32_t address) { return moveMem(MV_VIEWPORT, 0, address); }
constexpr Command forceMatrix(std::uint32_t address) { return moveMem(MV_MATRIX, 0, address, 64); }
// Light n (0-based) sits after the two look-at records: offset (n + 2) * 24.
constexpr Command light(std::uint32_t n, std::uint32_t address) { return moveMem(MV_LIGHT, (n + 2) * 3, address); }
constexpr Command lookAt(std::uint32_t n, std::uint32_t address) { return moveMem(MV_LIGHT, n * 3, address); }
constexpr Command loadUCode(std::uint32_t textAddress, std::uint32_t dataSize = 0x800) {
    return {op(LOAD_UCODE) | field(dataSize - 1, 0, 16), textAddress};
}
constexpr Command displayList(std::uint32_t address) { return {op(DL), address}; }
constexpr Command branchList(std::uint32_t address) { return {op(DL) | 0x010000u, address}; }
constexpr Command endList() { return {op(ENDDL), 0}; }
constexpr Command noOp(std::uint32_t tag = 0) { return {op(SPNOOP), tag}; }
constexpr Command rdpHalf1(std::uint32_t value) { return {op(RDPHALF_1), value}; }
constexpr Command rdpHalf2(std::uint32_t value) { return {op(RDPHALF_2), value}; }
// Sets `length` bits at `shift` of the other-mode word.
constexpr Command setOtherModeL(std::uint32_t shift, std::uint32_t length, std::uint32_t data) {
    return {op(SETOTHERMODE_L) | field(32 - shift - length, 8, 8) | field(length - 1, 0, 8), data};
}
constexpr Command setOtherModeH(std::uint32_t shift, std::uint32_t length, std::uint32_t data) {
    return {op(SETOTHERMODE_H) | field(32 - shift - length, 8, 8) | field(length - 1, 0, 8), data};
}
// The renderer's no-op hook enabling its extended commands at `opcode`.
constexpr Command enableExtended(std::uint8_t opcode) { return {op(SPNOOP) | 0x525464u, 0x10000000u | opcode}; }
// The renderer's control command: sub-command 0-15 and its 28-bit operand.
constexpr Command extendedControl(std::uint32_t sub, std::uint32_t operand) {
    return {op(SPNOOP) | 0x525464u, field(sub, 28, 4) | field(operand, 0, 28)};
}

}  // namespace f3dex2

// --- RDP commands -----------------------------------------------------------
//
// The same encoders serve both forms: in display lists the opcode byte is
// 0xC0 | the RDP opcode, in raw RDP lists the RDP opcode is bits 24-29 and the
// top two bits are set as the RDP's own command words have them.

namespace rdp {

constexpr std::uint8_t TRI_FILL = 0x08, TEXRECT = 0x24, TEXRECT_FLIP = 0x25, LOAD_SYNC = 0x26, PIPE_SYNC = 0x27,
                       TILE_SYNC = 0x28, FULL_SYNC = 0x29, SET_KEY_GB = 0x2A, SET_KEY_R = 0x2B, SET_CONVERT = 0x2C,
                       SET_SCISSOR = 0x2D, SET_PRIM_DEPTH = 0x2E, SET_OTHER_MODES = 0x2F, LOAD_TLUT = 0x30,
                       SET_TILE_SIZE = 0x32, LOAD_BLOCK = 0x33, LOAD_TILE = 0x34, SET_TILE = 0x35, FILL_RECT = 0x36,
                       SET_FILL_COLOR = 0x37, SET_FOG_COLOR = 0x38, SET_BLEND_COLOR = 0x39, SET_PRIM_COLOR = 0x3A,
                       SET_ENV_COLOR = 0x3B, SET_COMBINE = 0x3C, SET_TEXTURE_IMAGE = 0x3D, SET_DEPTH_IMAGE = 0x3E,
                       SET_COLOR_IMAGE = 0x3F;

// The opcode byte of an RDP opcode in either form.
constexpr std::uint32_t rdpOp(std::uint8_t rdpOpcode) { return op(0xC0 | (rdpOpcode & 0x3F)); }

constexpr Command noOp() { return {0, 0}; }
constexpr Command loadSync() { return {rdpOp(LOAD_SYNC), 0}; }
constexpr Command pipeSync() { return {rdpOp(PIPE_SYNC), 0}; }
constexpr Command tileSync() { return {rdpOp(TILE_SYNC), 0}; }
constexpr Command fullSync() { return {rdpOp(FULL_SYNC), 0}; }
constexpr Command setKeyGB(std::uint32_t widthG, std::uint32_t widthB, std::uint8_t centreG, std::uint8_t scaleG,
                           std::uint8_t centreB, std::uint8_t scaleB) {
    return {rdpOp(SET_KEY_GB) | field(widthG, 12, 12) | field(widthB, 0, 12),
            std::uint32_t{centreG} << 24 | std::uint32_t{scaleG} << 16 | std::uint32_t{centreB} << 8 | scaleB};
}
constexpr Command setKeyR(std::uint32_t width, std::uint8_t centre, std::uint8_t scale) {
    return {rdpOp(SET_KEY_R), field(width, 16, 12) | std::uint32_t{centre} << 8 | scale};
}
constexpr Command setConvert(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3, std::uint32_t k4,
                             std::uint32_t k5) {
    return {rdpOp(SET_CONVERT) | field(k0, 13, 9) | field(k1, 4, 9) | field(k2 >> 5, 0, 4),
            field(k2, 27, 5) | field(k3, 18, 9) | field(k4, 9, 9) | field(k5, 0, 9)};
}
// Coordinates in 10.2 fixed point.
constexpr Command setScissor(std::uint32_t mode, std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx,
                             std::uint32_t lry) {
    return {rdpOp(SET_SCISSOR) | field(ulx, 12, 12) | field(uly, 0, 12),
            field(mode, 24, 2) | field(lrx, 12, 12) | field(lry, 0, 12)};
}
constexpr Command setPrimDepth(std::uint16_t z, std::uint16_t dz) {
    return {rdpOp(SET_PRIM_DEPTH), std::uint32_t{z} << 16 | dz};
}
constexpr Command setOtherModes(std::uint32_t high, std::uint32_t low) {
    return {rdpOp(SET_OTHER_MODES) | field(high, 0, 24), low};
}
constexpr Command tileCommand(std::uint8_t rdpOpcode, std::uint32_t tile, std::uint32_t uls, std::uint32_t ult,
                              std::uint32_t lrs, std::uint32_t lrt) {
    return {rdpOp(rdpOpcode) | field(uls, 12, 12) | field(ult, 0, 12),
            field(tile, 24, 3) | field(lrs, 12, 12) | field(lrt, 0, 12)};
}
constexpr Command loadTLUT(std::uint32_t tile, std::uint32_t uls, std::uint32_t ult, std::uint32_t lrs,
                           std::uint32_t lrt) {
    return tileCommand(LOAD_TLUT, tile, uls, ult, lrs, lrt);
}
constexpr Command setTileSize(std::uint32_t tile, std::uint32_t uls, std::uint32_t ult, std::uint32_t lrs,
                              std::uint32_t lrt) {
    return tileCommand(SET_TILE_SIZE, tile, uls, ult, lrs, lrt);
}
constexpr Command loadBlock(std::uint32_t tile, std::uint32_t uls, std::uint32_t ult, std::uint32_t lrs,
                            std::uint32_t dxt) {
    return tileCommand(LOAD_BLOCK, tile, uls, ult, lrs, dxt);
}
constexpr Command loadTile(std::uint32_t tile, std::uint32_t uls, std::uint32_t ult, std::uint32_t lrs,
                           std::uint32_t lrt) {
    return tileCommand(LOAD_TILE, tile, uls, ult, lrs, lrt);
}
struct TileDescriptor {
    std::uint32_t fmt = 0, siz = 0, line = 0, tmem = 0, tile = 0, palette = 0;
    std::uint32_t cmt = 0, maskt = 0, shiftt = 0, cms = 0, masks = 0, shifts = 0;
};
constexpr Command setTile(const TileDescriptor& t) {
    return {rdpOp(SET_TILE) | field(t.fmt, 21, 3) | field(t.siz, 19, 2) | field(t.line, 9, 9) | field(t.tmem, 0, 9),
            field(t.tile, 24, 3) | field(t.palette, 20, 4) | field(t.cmt, 18, 2) | field(t.maskt, 14, 4) |
                field(t.shiftt, 10, 4) | field(t.cms, 8, 2) | field(t.masks, 4, 4) | field(t.shifts, 0, 4)};
}
constexpr Command fillRect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry) {
    return {rdpOp(FILL_RECT) | field(lrx, 12, 12) | field(lry, 0, 12), field(ulx, 12, 12) | field(uly, 0, 12)};
}
constexpr Command setFillColor(std::uint32_t c) { return {rdpOp(SET_FILL_COLOR), c}; }
constexpr Command setFogColor(std::uint32_t c) { return {rdpOp(SET_FOG_COLOR), c}; }
constexpr Command setBlendColor(std::uint32_t c) { return {rdpOp(SET_BLEND_COLOR), c}; }
constexpr Command setPrimColor(std::uint32_t minLevel, std::uint32_t lodFraction, std::uint32_t c) {
    return {rdpOp(SET_PRIM_COLOR) | field(minLevel, 8, 5) | field(lodFraction, 0, 8), c};
}
constexpr Command setEnvColor(std::uint32_t c) { return {rdpOp(SET_ENV_COLOR), c}; }
// `mux` is the 56-bit combiner word: its high 24 bits go into w0.
constexpr Command setCombine(std::uint64_t mux) {
    return {rdpOp(SET_COMBINE) | field(std::uint32_t(mux >> 32), 0, 24), std::uint32_t(mux)};
}
// Width in texels or pixels (the command stores width - 1).
constexpr Command setTextureImage(std::uint32_t fmt, std::uint32_t siz, std::uint32_t width, std::uint32_t address) {
    return {rdpOp(SET_TEXTURE_IMAGE) | field(fmt, 21, 3) | field(siz, 19, 2) | field(width - 1, 0, 12), address};
}
constexpr Command setDepthImage(std::uint32_t address) { return {rdpOp(SET_DEPTH_IMAGE), address}; }
constexpr Command setColorImage(std::uint32_t fmt, std::uint32_t siz, std::uint32_t width, std::uint32_t address) {
    return {rdpOp(SET_COLOR_IMAGE) | field(fmt, 21, 3) | field(siz, 19, 2) | field(width - 1, 0, 12), address};
}

// A texture rectangle. Coordinates in 10.2, s and t in 10.5, steps in 5.10.
struct TexRect {
    std::uint32_t ulx = 0, uly = 0, lrx = 0, lry = 0, tile = 0;
    std::int16_t s = 0, t = 0, dsdx = 0, dtdy = 0;
    bool flip = false;
};
// Display-list form: three commands (the rectangle, then s/t and the steps in
// the second words of two RDP half-word commands).
inline std::array<Command, 3> texRectList(const TexRect& r) {
    const std::uint32_t first = rdpOp(r.flip ? TEXRECT_FLIP : TEXRECT) | field(r.lrx, 12, 12) | field(r.lry, 0, 12);
    const std::uint32_t second = field(r.tile, 24, 3) | field(r.ulx, 12, 12) | field(r.uly, 0, 12);
    return {Command{first, second},
            Command{op(f3dex2::RDPHALF_1), std::uint32_t(std::uint16_t(r.s)) << 16 | std::uint16_t(r.t)},
            Command{op(f3dex2::RDPHALF_2), std::uint32_t(std::uint16_t(r.dsdx)) << 16 | std::uint16_t(r.dtdy)}};
}
// Raw form: one 128-bit command.
inline std::array<Command, 2> texRectRaw(const TexRect& r) {
    const std::uint32_t first = rdpOp(r.flip ? TEXRECT_FLIP : TEXRECT) | field(r.lrx, 12, 12) | field(r.lry, 0, 12);
    const std::uint32_t second = field(r.tile, 24, 3) | field(r.ulx, 12, 12) | field(r.uly, 0, 12);
    return {Command{first, second}, Command{std::uint32_t(std::uint16_t(r.s)) << 16 | std::uint16_t(r.t),
                                            std::uint32_t(std::uint16_t(r.dsdx)) << 16 | std::uint16_t(r.dtdy)}};
}

// Length in 64-bit words of a raw triangle command 0x08 + k.
constexpr std::uint32_t triangleWords(std::uint8_t rdpOpcode) {
    return 4 + ((rdpOpcode & 4) ? 8 : 0) + ((rdpOpcode & 2) ? 8 : 0) + ((rdpOpcode & 1) ? 2 : 0);
}

// One vertex of a raw triangle. x and y in pixels (y a multiple of 0.25, the
// command's 11.2 edge coordinates); colour channels 0..1; s and t in texels;
// w the clip-space w the decoder gives back when perspective is on; z in the
// depth block's [-1, 1).
struct TriangleVertex {
    double x = 0, y = 0, z = 0, w = 1;
    double s = 0, t = 0;
    double r = 0, g = 0, b = 0, a = 0;
};

// Encodes a raw RDP triangle: opcode 0x08 | (shade << 2) | (texture << 1) |
// depth. The edge block comes from the three vertices sorted by y; every
// attribute's coefficients come from the plane through its three values.
// With `perspective` the texture block holds S = s·W/1024, T = t·W/1024 and
// W = 65536000 / w (the RDP's normalised 1/w); without it S = 16·s, T = 16·t.
inline std::vector<Command> triangle(std::array<TriangleVertex, 3> v, bool shade, bool textured, bool depth,
                                     bool perspective, std::uint32_t tile = 0, std::uint32_t levels = 0) {
    std::sort(v.begin(), v.end(), [](const TriangleVertex& a, const TriangleVertex& b) { return a.y < b.y; });
    const TriangleVertex& h = v[0];
    const TriangleVertex& m = v[1];
    const TriangleVertex& l = v[2];
    if (!(l.y > h.y)) throw std::invalid_argument("a raw triangle needs some height");
    auto fixed16 = [](double value) { return static_cast<std::int32_t>(std::llround(value * 65536.0)); };
    auto quarter = [](double value) { return static_cast<std::uint32_t>(std::lround(value * 4.0)) & 0xFFFF; };

    const double top = std::floor(h.y);
    const double dxhdy = (l.x - h.x) / (l.y - h.y);
    const double dxmdy = m.y > h.y ? (m.x - h.x) / (m.y - h.y) : 0.0;
    const double dxldy = l.y > m.y ? (l.x - m.x) / (l.y - m.y) : 0.0;
    const double xh = h.x - dxhdy * (h.y - top);
    const double xm = h.x - dxmdy * (h.y - top);
    // Whether the middle vertex lies right of the major edge.
    const bool middleRight = m.x > h.x + dxhdy * (m.y - h.y);

    const std::uint8_t opcode = static_cast<std::uint8_t>(TRI_FILL | (shade ? 4 : 0) | (textured ? 2 : 0) | (depth ? 1 : 0));
    std::vector<std::uint32_t> c;
    c.push_back(rdpOp(opcode) | (middleRight ? 0u : 1u << 23) | field(levels, 19, 3) | field(tile, 16, 3) |
                quarter(l.y));
    c.push_back(quarter(m.y) << 16 | quarter(h.y));
    c.push_back(std::uint32_t(fixed16(m.x)));    // XL: the middle vertex
    c.push_back(std::uint32_t(fixed16(dxldy)));  // DxLDy
    c.push_back(std::uint32_t(fixed16(xh)));     // XH
    c.push_back(std::uint32_t(fixed16(dxhdy)));  // DxHDy
    c.push_back(std::uint32_t(fixed16(xm)));     // XM
    c.push_back(std::uint32_t(fixed16(dxmdy)));  // DxMDy

    // Plane through three values: gradients per pixel in x and y, the step
    // along the major edge per scanline and the value at its top.
    struct Plane {
        double a0, dadx, dady, dade;
    };
    auto plane = [&](double ah, double am, double al) {
        const double x1 = m.x - h.x, y1 = m.y - h.y, x2 = l.x - h.x, y2 = l.y - h.y;
        const double a1 = am - ah, a2 = al - ah;
        const double det = x1 * y2 - x2 * y1;
        Plane p{};
        if (det != 0) {
            p.dadx = (a1 * y2 - a2 * y1) / det;
            p.dady = (x1 * a2 - x2 * a1) / det;
        }
        p.dade = p.dadx * dxhdy + p.dady;
        p.a0 = ah - p.dade * (h.y - top);
        return p;
    };
    // Four 16.16 values per group: integer halves in words 0-1, fractions in 4-5.
    auto block = [&](std::array<Plane, 4> planes, std::size_t used) {
        std::array<std::uint32_t, 16> words{};
        auto put = [&](std::size_t intWord, std::size_t index, std::int32_t value) {
            const std::uint32_t u = std::uint32_t(value);
            const bool high = (index % 2) == 0;
            const std::size_t w = intWord + index / 2;
            if (high) {
                words[w] |= u & 0xFFFF0000u;
                words[w + 4] |= u << 16;
            } else {
                words[w] |= u >> 16;
                words[w + 4] |= u & 0xFFFFu;
            }
        };
        for (std::size_t i = 0; i < used; ++i) {
            put(0, i, fixed16(planes[i].a0));
            put(2, i, fixed16(planes[i].dadx));
            put(8, i, fixed16(planes[i].dade));
            put(10, i, fixed16(planes[i].dady));
        }
        c.insert(c.end(), words.begin(), words.end());
    };
    if (shade) {
        block({plane(h.r * 255, m.r * 255, l.r * 255), plane(h.g * 255, m.g * 255, l.g * 255),
               plane(h.b * 255, m.b * 255, l.b * 255), plane(h.a * 255, m.a * 255, l.a * 255)},
              4);
    }
    if (textured) {
        auto S = [&](const TriangleVertex& x) { return perspective ? x.s * (65536000.0 / x.w) / 1024.0 : x.s * 16.0; };
        auto T = [&](const TriangleVertex& x) { return perspective ? x.t * (65536000.0 / x.w) / 1024.0 : x.t * 16.0; };
        auto W = [&](const TriangleVertex& x) { return perspective ? 65536000.0 / x.w : 0.0; };
        block({plane(S(h), S(m), S(l)), plane(T(h), T(m), T(l)), plane(W(h), W(m), W(l)), Plane{}}, 3);
    }
    if (depth) {
        const Plane z = plane(h.z, m.z, l.z);
        auto fixed31 = [](double value) {
            return std::uint32_t(static_cast<std::int32_t>(std::llround(std::clamp(value, -1.0, 1.0 - 0x1p-31) * 0x1p31)));
        };
        c.push_back(fixed31(z.a0));
        c.push_back(fixed31(z.dadx));
        c.push_back(fixed31(z.dade));
        c.push_back(fixed31(z.dady));
    }
    std::vector<Command> out;
    for (std::size_t i = 0; i < c.size(); i += 2) out.push_back({c[i], c[i + 1]});
    return out;
}

}  // namespace rdp

// --- F3D, F3DEX and the sprite microcodes -------------------------------------
//
// F3D and F3DEX share one opcode layout and the F3D parameter bits; they
// differ in the vertex and triangle commands (indices x 10 and x 2). The
// sprite microcodes (S2DEX, S2DEX2) add background and object-load commands
// whose records are written with `Writer::background` and `Writer::objTxtr`.

namespace f3d {

constexpr std::uint8_t SPNOOP = 0x00, MTX = 0x01, MOVEMEM = 0x03, VTX = 0x04, DL = 0x06, SPRITE2D_BASE = 0x09,
                       RDPHALF_2 = 0xB3, RDPHALF_1 = 0xB4, QUAD = 0xB5, CLEARGEOMETRYMODE = 0xB6,
                       SETGEOMETRYMODE = 0xB7, ENDDL = 0xB8, SETOTHERMODE_L = 0xB9, SETOTHERMODE_H = 0xBA,
                       TEXTURE = 0xBB, MOVEWORD = 0xBC, POPMTX = 0xBD, CULLDL = 0xBE, TRI1 = 0xBF;
constexpr std::uint8_t MTX_MODELVIEW = 0x00, MTX_PROJECTION = 0x01, MTX_MUL = 0x00, MTX_LOAD = 0x02,
                       MTX_NOPUSH = 0x00, MTX_PUSH = 0x04;
constexpr std::uint8_t MV_VIEWPORT = 0x80, MV_LOOKATY = 0x82, MV_LOOKATX = 0x84, MV_L0 = 0x86, MV_MATRIX_1 = 0x9E;
constexpr std::uint8_t MW_NUMLIGHT = 2, MW_CLIP = 4, MW_SEGMENT = 6, MW_FOG = 8, MW_LIGHTCOL = 10, MW_POINTS = 12;
// Geometry-mode bits of these families.
constexpr std::uint32_t G_SHADE = 0x4, G_SHADING_SMOOTH = 0x200, G_CULL_FRONT = 0x1000, G_CULL_BACK = 0x2000,
                        G_CULL_BOTH = 0x3000, G_FOG = 0x10000, G_LIGHTING = 0x20000;

constexpr Command matrix(std::uint32_t address, std::uint8_t params) { return {op(MTX) | field(params, 16, 8) | 64u, address}; }
constexpr Command moveMem(std::uint32_t index, std::uint32_t address, std::uint32_t size = 16) {
    return {op(MOVEMEM) | field(index, 16, 8) | field(size, 0, 16), address};
}
constexpr Command viewport(std::uint32_t address) { return moveMem(MV_VIEWPORT, address); }
// Look-at 0 is the x direction, 1 the y direction.
constexpr Command lookAt(std::uint32_t n, std::uint32_t address) { return moveMem(n == 0 ? MV_LOOKATX : MV_LOOKATY, address); }
constexpr Command light(std::uint32_t n, std::uint32_t address) { return moveMem(MV_L0 + 2 * n, address); }
// The forced matrix: the console's form is four commands.
constexpr Command forceMatrix(std::uint32_t address) { return moveMem(MV_MATRIX_1, address, 16); }
constexpr Command vertex(std::uint32_t count, std::uint32_t first, std::uint32_t address) {
    return {op(VTX) | field(count - 1, 20, 4) | field(first, 16, 4) | field(count * 16, 0, 16), address};
}
constexpr Command tri1(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return {op(TRI1), field(a * 10, 16, 8) | field(b * 10, 8, 8) | field(c * 10, 0, 8)};
}
constexpr Command quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return {op(QUAD), field(a * 10, 24, 8) | field(b * 10, 16, 8) | field(c * 10, 8, 8) | field(d * 10, 0, 8)};
}
constexpr Command moveWord(std::uint32_t index, std::uint32_t offset, std::uint32_t value) {
    return {op(MOVEWORD) | field(offset, 8, 16) | field(index, 0, 8), value};
}
constexpr Command segment(std::uint32_t number, std::uint32_t base) { return moveWord(MW_SEGMENT, number * 4, base); }
// The light count word counts the ambient light too, in 32-byte records.
constexpr Command numLights(std::uint32_t lights) { return moveWord(MW_NUMLIGHT, 0, 0x80000000u + 32u * (lights + 1)); }
constexpr Command lightColor(std::uint32_t light, std::uint32_t rgba) { return moveWord(MW_LIGHTCOL, light * 32, rgba); }
constexpr Command fog(std::int16_t multiplier, std::int16_t offset) {
    return moveWord(MW_FOG, 0, std::uint32_t(std::uint16_t(multiplier)) << 16 | std::uint16_t(offset));
}
constexpr Command clipRatioEdge(std::uint32_t edge, std::int16_t ratio) {
    return moveWord(MW_CLIP, 4 + edge * 8, std::uint16_t(ratio));
}
constexpr Command setGeometryMode(std::uint32_t bits) { return {op(SETGEOMETRYMODE), bits}; }
constexpr Command clearGeometryMode(std::uint32_t bits) { return {op(CLEARGEOMETRYMODE), bits}; }
// Sets `length` bits at `shift` of the other-mode word.
constexpr Command setOtherModeL(std::uint32_t shift, std::uint32_t length, std::uint32_t data) {
    return {op(SETOTHERMODE_L) | field(shift, 8, 8) | field(length, 0, 8), data};
}
constexpr Command setOtherModeH(std::uint32_t shift, std::uint32_t length, std::uint32_t data) {
    return {op(SETOTHERMODE_H) | field(shift, 8, 8) | field(length, 0, 8), data};
}
constexpr Command texture(std::uint16_t s, std::uint16_t t, std::uint32_t level, std::uint32_t tile, std::uint32_t on) {
    return {op(TEXTURE) | field(level, 11, 3) | field(tile, 8, 3) | field(on, 0, 8), std::uint32_t{s} << 16 | t};
}
constexpr Command popMatrix() { return {op(POPMTX), 0}; }
constexpr Command displayList(std::uint32_t address) { return {op(DL), address}; }
constexpr Command branchList(std::uint32_t address) { return {op(DL) | 0x010000u, address}; }
constexpr Command endList() { return {op(ENDDL), 0}; }
constexpr Command rdpHalf1(std::uint32_t value) { return {op(RDPHALF_1), value}; }
constexpr Command rdpHalf2(std::uint32_t value) { return {op(RDPHALF_2), value}; }
// The renderer's control command hides in this family's no-op at 0x00.
constexpr Command extendedControl(std::uint32_t sub, std::uint32_t operand) {
    return {op(SPNOOP) | 0x525464u, field(sub, 28, 4) | field(operand, 0, 28)};
}
// A texture rectangle with this family's half-word commands.
inline std::array<Command, 3> texRectList(const rdp::TexRect& r) {
    std::array<Command, 3> c = rdp::texRectList(r);
    c[1].w0 = op(RDPHALF_1);
    c[2].w0 = op(RDPHALF_2);
    return c;
}

}  // namespace f3d

namespace f3dex {

constexpr std::uint8_t LOAD_UCODE = 0xAF, BRANCH_Z = 0xB0, TRI2 = 0xB1, MODIFYVTX = 0xB2;

constexpr Command vertex(std::uint32_t count, std::uint32_t first, std::uint32_t address) {
    return {op(f3d::VTX) | field(first * 2, 16, 8) | field(count, 10, 6) | field(count * 16 - 1, 0, 10), address};
}
constexpr std::uint32_t triIndices(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return field(a * 2, 16, 8) | field(b * 2, 8, 8) | field(c * 2, 0, 8);
}
constexpr Command tri1(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return {op(f3d::TRI1), triIndices(a, b, c)}; }
constexpr Command tri2(std::uint32_t a0, std::uint32_t b0, std::uint32_t c0, std::uint32_t a1, std::uint32_t b1,
                       std::uint32_t c1) {
    return {op(TRI2) | triIndices(a0, b0, c0), triIndices(a1, b1, c1)};
}
constexpr Command quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return {op(f3d::QUAD), field(a * 2, 24, 8) | field(b * 2, 16, 8) | field(c * 2, 8, 8) | field(d * 2, 0, 8)};
}
// The data address goes in the preceding first RDP half word.
constexpr Command loadUCode(std::uint32_t textAddress, std::uint32_t dataSize = 0x800) {
    return {op(LOAD_UCODE) | field(dataSize - 1, 0, 16), textAddress};
}

}  // namespace f3dex

// Both sprite microcodes; `s2dex2` picks the second one's opcodes.
namespace s2dex {

struct Opcodes {
    std::uint8_t bg1Cyc, bgCopy, objLoadTxtr, objLoadTxSprite, objLoadTxRect, objLoadTxRectR, objRenderMode,
        moveWord, rdpHalf0, rdpHalf1, rdpHalf2, endList, noOp;
};
constexpr Opcodes s2dexOps{0x01, 0x02, 0xC1, 0xC2, 0xC3, 0xC4, 0xB1, 0xBC, 0xE4, 0xB4, 0xB3, 0xB8, 0x00};
constexpr Opcodes s2dex2Ops{0x09, 0x0A, 0x05, 0x06, 0x07, 0x08, 0x0B, 0xDB, 0xE4, 0xE1, 0xF1, 0xDF, 0xE0};
constexpr const Opcodes& opcodes(bool s2dex2) { return s2dex2 ? s2dex2Ops : s2dexOps; }

constexpr Command bg1Cyc(bool s2dex2, std::uint32_t address) { return {op(opcodes(s2dex2).bg1Cyc), address}; }
constexpr Command bgCopy(bool s2dex2, std::uint32_t address) { return {op(opcodes(s2dex2).bgCopy), address}; }
// `recordSize` bytes of the record are copied (the command holds size - 1).
constexpr Command objLoadTxtr(bool s2dex2, std::uint32_t address, std::uint32_t recordSize = 24) {
    return {op(opcodes(s2dex2).objLoadTxtr) | field(recordSize - 1, 0, 8), address};
}
constexpr Command objRenderMode(bool s2dex2, std::uint32_t mode) { return {op(opcodes(s2dex2).objRenderMode), mode}; }
constexpr Command moveWord(bool s2dex2, std::uint32_t index, std::uint32_t offset, std::uint32_t value) {
    return s2dex2 ? f3dex2::moveWord(index, offset, value) : f3d::moveWord(index, offset, value);
}
constexpr Command endList(bool s2dex2) { return {op(opcodes(s2dex2).endList), 0}; }
// A texture rectangle whose first command is the family's 0xE4.
inline std::array<Command, 3> texRectList(bool s2dex2, const rdp::TexRect& r) {
    std::array<Command, 3> c = rdp::texRectList(r);
    c[0].w0 = op(opcodes(s2dex2).rdpHalf0) | (c[0].w0 & 0xFFFFFFu);
    c[1].w0 = op(opcodes(s2dex2).rdpHalf1);
    c[2].w0 = op(opcodes(s2dex2).rdpHalf2);
    return c;
}

// The background record (40 bytes): positions and sizes in 10.2, image
// origins in 10.5, scales in 5.10. In the unscaled form `scaleH` holds the
// height of one TMEM band.
struct Background {
    std::uint16_t imageX = 0, imageW = 0;
    std::int16_t frameX = 0;
    std::uint16_t frameW = 0;
    std::uint16_t imageY = 0, imageH = 0;
    std::int16_t frameY = 0;
    std::uint16_t frameH = 0;
    std::uint32_t imagePtr = 0;
    std::uint16_t imageLoad = 0;
    std::uint8_t imageFmt = 0, imageSiz = 0;
    std::uint16_t imagePal = 0, imageFlip = 0;
    std::uint16_t scaleW = 0x400, scaleH = 0x400;
    std::int32_t imageYorig = 0;
};

// The object texture-load record's first 24 bytes.
struct ObjTxtr {
    std::uint32_t type = 0;
    std::uint32_t image = 0;
    std::uint16_t tmem = 0, tsize = 0, tline = 0, sid = 0;
    std::uint32_t flag = 0, mask = 0;
};
constexpr std::uint32_t OBJLT_TLUT = 0x00000030, OBJLT_TXTRBLOCK = 0x00001033, OBJLT_TXTRTILE = 0x00FC1034;

}  // namespace s2dex

// --- Records the commands point at -------------------------------------------

// A matrix of doubles, row-major, element (i, j) = row i, column j.
using Matrix = std::array<std::array<double, 4>, 4>;

constexpr Matrix identity() {
    return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

// The console's 16.16 fixed-point matrix: sixteen integer halves, then sixteen
// fractions, element (i, j) at half word 4i + j of each block in guest order.
// Values are rounded to the nearest 1/65536.
inline std::array<std::uint16_t, 32> fixedMatrixHalves(const Matrix& m) {
    std::array<std::uint16_t, 32> halves{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const auto fixed = static_cast<std::int32_t>(std::llround(m[i][j] * 65536.0));
            halves[4 * i + j] = static_cast<std::uint16_t>(std::uint32_t(fixed) >> 16);
            halves[16 + 4 * i + j] = static_cast<std::uint16_t>(std::uint32_t(fixed) & 0xFFFF);
        }
    }
    return halves;
}
// The value a fixed-point matrix element holds after rounding.
inline double fixedValue(double value) { return double(static_cast<std::int32_t>(std::llround(value * 65536.0))) / 65536.0; }

// The standard 16-byte vertex.
struct Vertex {
    std::int16_t x = 0, y = 0, z = 0;
    std::uint16_t flag = 0;
    std::int16_t s = 0, t = 0;  // 10.5 fixed point
    std::uint8_t r = 0, g = 0, b = 0, a = 0;  // or normal x, y, z and alpha
};

// A light record: a directional light (kc = 0) or, with kc set, a point light
// at `position`.
struct Light {
    std::array<std::uint8_t, 3> color{};
    std::array<std::uint8_t, 3> colorCopy{};
    std::array<std::int8_t, 3> direction{};
    std::uint8_t kc = 0, kl = 0, kq = 0;
    std::array<std::int16_t, 3> position{};
};

// A viewport record: scale and translate in the console's units (x and y in
// quarter pixels).
struct Viewport {
    std::array<std::int16_t, 4> scale{};
    std::array<std::int16_t, 4> translate{};
};

// Writes commands and records at increasing guest addresses.
class Writer {
public:
    Writer(std::uint8_t* rdram, std::uint32_t address) : rdram_(rdram), address_(address) {}

    std::uint32_t address() const { return address_; }
    // Guest address as a physical RDRAM offset (what segment 0 and the
    // decoders' masked addresses use).
    std::uint32_t physical() const { return address_ & 0xFFFFFF; }
    void seek(std::uint32_t address) { address_ = address; }
    void align(std::uint32_t bytes) { address_ = (address_ + bytes - 1) & ~(bytes - 1); }

    Writer& put(const Command& c) {
        runtime::write_u32(rdram_, address_, c.w0);
        runtime::write_u32(rdram_, address_ + 4, c.w1);
        address_ += 8;
        return *this;
    }
    Writer& put(std::span<const Command> commands) {
        for (const Command& c : commands) put(c);
        return *this;
    }
    Writer& put(std::initializer_list<Command> commands) {
        for (const Command& c : commands) put(c);
        return *this;
    }

    Writer& matrix(const Matrix& m) {
        const auto halves = fixedMatrixHalves(m);
        for (std::size_t i = 0; i < halves.size(); ++i) u16(halves[i]);
        return *this;
    }
    Writer& vertex(const Vertex& v) {
        u16(std::uint16_t(v.x)).u16(std::uint16_t(v.y)).u16(std::uint16_t(v.z)).u16(v.flag);
        u16(std::uint16_t(v.s)).u16(std::uint16_t(v.t));
        return u8(v.r).u8(v.g).u8(v.b).u8(v.a);
    }
    Writer& light(const Light& l) {
        u8(l.color[0]).u8(l.color[1]).u8(l.color[2]).u8(l.kc);
        u8(l.colorCopy[0]).u8(l.colorCopy[1]).u8(l.colorCopy[2]).u8(l.kl);
        if (l.kc == 0) {
            u8(std::uint8_t(l.direction[0])).u8(std::uint8_t(l.direction[1])).u8(std::uint8_t(l.direction[2])).u8(0);
            return u32(0);
        }
        u16(std::uint16_t(l.position[0])).u16(std::uint16_t(l.position[1])).u16(std::uint16_t(l.position[2]));
        return u8(l.kq).u8(0);
    }
    // The sprite microcodes' records.
    Writer& background(const s2dex::Background& b) {
        u16(b.imageX).u16(b.imageW).u16(std::uint16_t(b.frameX)).u16(b.frameW);
        u16(b.imageY).u16(b.imageH).u16(std::uint16_t(b.frameY)).u16(b.frameH);
        u32(b.imagePtr).u16(b.imageLoad).u8(b.imageFmt).u8(b.imageSiz);
        u16(b.imagePal).u16(b.imageFlip).u16(b.scaleW).u16(b.scaleH);
        return u32(std::uint32_t(b.imageYorig)).u32(0);
    }
    Writer& objTxtr(const s2dex::ObjTxtr& t) {
        u32(t.type).u32(t.image).u16(t.tmem).u16(t.tsize).u16(t.tline).u16(t.sid);
        return u32(t.flag).u32(t.mask);
    }
    // A look-at record has a light's shape; only its direction is read.
    Writer& lookAt(std::array<std::int8_t, 3> direction) {
        Light l;
        l.direction = direction;
        return light(l);
    }
    Writer& viewport(const Viewport& v) {
        for (std::int16_t s : v.scale) u16(std::uint16_t(s));
        for (std::int16_t t : v.translate) u16(std::uint16_t(t));
        return *this;
    }
    // Texel images in the console's byte order: bytes (4- and 8-bit texels),
    // 16-bit and 32-bit texels.
    Writer& texels8(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) u8(b);
        return *this;
    }
    Writer& texels16(std::span<const std::uint16_t> texels) {
        for (std::uint16_t t : texels) u16(t);
        return *this;
    }
    Writer& texels32(std::span<const std::uint32_t> texels) {
        for (std::uint32_t t : texels) u32(t);
        return *this;
    }
    Writer& text(std::string_view s) {
        for (char ch : s) u8(static_cast<std::uint8_t>(ch));
        return *this;
    }

    Writer& u8(std::uint8_t value) {
        runtime::write_u8(rdram_, address_, value);
        address_ += 1;
        return *this;
    }
    Writer& u16(std::uint16_t value) {
        runtime::write_u16(rdram_, address_, value);
        address_ += 2;
        return *this;
    }
    Writer& u32(std::uint32_t value) {
        runtime::write_u32(rdram_, address_, value);
        address_ += 4;
        return *this;
    }

private:
    std::uint8_t* rdram_;
    std::uint32_t address_;
};

// Synthetic microcode: `size` pseudo-random bytes from `seed`, written in the
// guest's byte order at `address`, with an optional name text placed at
// `nameOffset` (as the game's microcode data carries "RSP ..." names).
inline void writeMicrocode(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint32_t seed,
                           std::string_view name = {}, std::uint32_t nameOffset = 0) {
    std::uint32_t x = seed * 2654435761u + 1;
    Writer w(rdram, address);
    for (std::uint32_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        w.u8(static_cast<std::uint8_t>(x >> 24));
    }
    if (!name.empty()) {
        w.seek(address + nameOffset);
        w.text(name);
    }
}

// --- The renderer's extended commands --------------------------------------
//
// Commands under the opcode the control command enabled (f3dex2::
// enableExtended): w0 holds the opcode and the command index, the following
// 64-bit words of two- and three-word commands carry their further fields.

namespace extended {

enum Index : std::uint32_t {
    NOOP = 0, PRINT = 1, TEXRECT = 2, FILLRECT = 3, SET_VIEWPORT = 4, SET_SCISSOR = 5, SET_RECT_ALIGN = 6,
    SET_VIEWPORT_ALIGN = 7, SET_SCISSOR_ALIGN = 8, SET_REFRESH_RATE = 9, VERTEX_Z_TEST = 10, END_VERTEX_Z_TEST = 11,
    MATRIX_GROUP = 12, POP_MATRIX_GROUP = 13, FORCE_UPSCALE_2D = 14, FORCE_TRUE_BILERP = 15, FORCE_SCALE_LOD = 16,
    FORCE_BRANCH = 17, SET_RENDER_TO_RAM = 18, EDIT_GROUP_BY_ADDRESS = 19, VERTEX = 20, PUSH_VIEWPORT = 21,
    POP_VIEWPORT = 22, PUSH_SCISSOR = 23, POP_SCISSOR = 24, PUSH_OTHER_MODE = 25, POP_OTHER_MODE = 26,
    PUSH_COMBINE = 27, POP_COMBINE = 28, PUSH_PROJECTION_MATRIX = 29, POP_PROJECTION_MATRIX = 30,
    PUSH_ENV_COLOR = 31, POP_ENV_COLOR = 32, PUSH_BLEND_COLOR = 33, POP_BLEND_COLOR = 34, PUSH_FOG_COLOR = 35,
    POP_FOG_COLOR = 36, PUSH_FILL_COLOR = 37, POP_FILL_COLOR = 38, PUSH_PRIM_COLOR = 39, POP_PRIM_COLOR = 40,
    PUSH_GEOMETRY_MODE = 41, POP_GEOMETRY_MODE = 42, SET_DITHER_NOISE_STRENGTH = 43, SET_RDRAM_EXTENDED = 44,
    SET_PROJECTION_MATRIX_FLOAT = 45, SET_VIEW_MATRIX_FLOAT = 46, SET_NEAR_CLIPPING = 47, MATRIX_FLOAT = 48,
    SET_VERTEX_SEGMENT = 49, SET_TEXCOORD_WRAP_POINT = 50, SET_RECT_ASPECT = 51
};

// Origins: 0x000 anchors an edge left, 0x200 at the centre, 0x400 right;
// 0x800 leaves it where its coordinates put it.
constexpr std::uint32_t ORIGIN_LEFT = 0x000, ORIGIN_CENTER = 0x200, ORIGIN_RIGHT = 0x400, ORIGIN_NONE = 0x800;

// Two 16-bit fields in one word: `high` in bits 16-31, `low` in 0-15.
constexpr std::uint32_t halves(std::int32_t high, std::int32_t low) {
    return std::uint32_t(std::uint16_t(high)) << 16 | std::uint16_t(low);
}

// The first word of command `index` under `opcode`.
constexpr Command command(std::uint8_t opcode, std::uint32_t index, std::uint32_t w1 = 0) {
    return {op(opcode) | field(index, 0, 24), w1};
}

// A rectangle in 10.2 fixed point, signed 16 bits each.
struct Rect {
    std::int16_t ulx = 0, uly = 0, lrx = 0, lry = 0;
};
constexpr Command rectWord(const Rect& r) { return {halves(r.ulx, r.uly), halves(r.lrx, r.lry)}; }

// Edge offsets (signed) and bounds (unsigned 16 bits).
struct Offsets {
    std::int16_t left = 0, top = 0, right = 0, bottom = 0;
};
struct Bounds {
    std::uint16_t left = 0, top = 0, right = 0, bottom = 0;
};

// A texture rectangle: s and t in 10.5, steps in 5.10. The flip request is
// w1 bit 7, which lies inside the left origin's field.
struct TexRect {
    Rect rect;
    std::uint32_t tile = 0;
    std::uint32_t leftOrigin = ORIGIN_LEFT, rightOrigin = ORIGIN_NONE;
    bool flip = false;
    std::int16_t s = 0, t = 0, dsdx = 0, dtdy = 0;
};
constexpr std::array<Command, 3> texrect(std::uint8_t opcode, const TexRect& r) {
    return {command(opcode, TEXRECT,
                    field(r.tile, 0, 3) | field(r.leftOrigin, 3, 12) | field(r.rightOrigin, 15, 12) |
                        field(r.flip ? 1 : 0, 7, 1)),
            rectWord(r.rect), Command{halves(r.s, r.t), halves(r.dsdx, r.dtdy)}};
}
constexpr std::array<Command, 2> fillrect(std::uint8_t opcode, const Rect& r, std::uint32_t leftOrigin,
                                          std::uint32_t rightOrigin) {
    return {command(opcode, FILLRECT, field(leftOrigin, 0, 12) | field(rightOrigin, 12, 12)), rectWord(r)};
}
constexpr std::array<Command, 2> setViewport(std::uint8_t opcode, std::uint32_t address, std::uint32_t origin) {
    return {command(opcode, SET_VIEWPORT, field(origin, 0, 12)), Command{0, address}};
}
constexpr std::array<Command, 2> setScissor(std::uint8_t opcode, std::uint32_t mode, const Rect& r,
                                            std::uint32_t leftOrigin, std::uint32_t rightOrigin) {
    return {command(opcode, SET_SCISSOR, field(mode, 0, 2) | field(leftOrigin, 2, 12) | field(rightOrigin, 14, 12)),
            rectWord(r)};
}
constexpr std::array<Command, 2> setRectAlign(std::uint8_t opcode, std::uint32_t leftOrigin, std::uint32_t rightOrigin,
                                              const Offsets& o) {
    return {command(opcode, SET_RECT_ALIGN, field(leftOrigin, 0, 12) | field(rightOrigin, 12, 12)),
            Command{halves(o.left, o.top), halves(o.right, o.bottom)}};
}
constexpr std::array<Command, 2> setViewportAlign(std::uint8_t opcode, std::uint32_t origin, std::int16_t x,
                                                  std::int16_t y) {
    return {command(opcode, SET_VIEWPORT_ALIGN, field(origin, 0, 12)), Command{halves(x, y), 0}};
}
constexpr std::array<Command, 3> setScissorAlign(std::uint8_t opcode, std::uint32_t leftOrigin,
                                                 std::uint32_t rightOrigin, const Offsets& o, const Bounds& b) {
    return {command(opcode, SET_SCISSOR_ALIGN, field(leftOrigin, 0, 12) | field(rightOrigin, 12, 12)),
            Command{halves(o.left, o.top), halves(o.right, o.bottom)},
            Command{halves(b.left, b.top), halves(b.right, b.bottom)}};
}
constexpr Command setRefreshRate(std::uint8_t opcode, std::uint16_t rate) {
    return command(opcode, SET_REFRESH_RATE, rate);
}
constexpr Command vertexZTest(std::uint8_t opcode, std::uint32_t vertexIndex) {
    return command(opcode, VERTEX_Z_TEST, field(vertexIndex, 0, 8));
}
constexpr Command endVertexZTest(std::uint8_t opcode) { return command(opcode, END_VERTEX_Z_TEST); }

// A transform group's settings, each at its bit position in the second
// word's w0 (not in the order of the fields).
struct Group {
    bool push = false, proj = false, decompose = true;
    std::uint32_t position = 2, rotation = 2, scale = 2, skew = 2, perspective = 2, vertex = 0, texcoord = 0,
                  tile = 2, lookAt = 2, ordering = 1, aspectRatio = 0, editable = 0;
};
constexpr std::uint32_t groupWord(const Group& g) {
    return field(g.push, 0, 1) | field(g.proj, 1, 1) | field(g.decompose, 2, 1) | field(g.position, 3, 2) |
           field(g.rotation, 5, 2) | field(g.scale, 7, 2) | field(g.skew, 9, 2) | field(g.perspective, 11, 2) |
           field(g.vertex, 13, 2) | field(g.tile, 15, 2) | field(g.ordering, 17, 2) | field(g.editable, 19, 1) |
           field(g.aspectRatio, 20, 2) | field(g.texcoord, 22, 2) | field(g.lookAt, 24, 2);
}
constexpr std::array<Command, 2> matrixGroup(std::uint8_t opcode, std::uint32_t id, const Group& g) {
    return {command(opcode, MATRIX_GROUP, id), Command{groupWord(g), 0}};
}
constexpr Command popMatrixGroup(std::uint8_t opcode, std::uint32_t count, bool proj) {
    return {command(opcode, POP_MATRIX_GROUP).w0 | field(proj ? 1 : 0, 8, 1), field(count, 0, 8)};
}
constexpr Command forceUpscale2D(std::uint8_t opcode, bool on) { return command(opcode, FORCE_UPSCALE_2D, on); }
constexpr Command forceTrueBilerp(std::uint8_t opcode, std::uint32_t mode) {
    return command(opcode, FORCE_TRUE_BILERP, field(mode, 0, 2));
}
constexpr Command forceScaleLOD(std::uint8_t opcode, bool on) { return command(opcode, FORCE_SCALE_LOD, on); }
constexpr Command forceBranch(std::uint8_t opcode, bool on) { return command(opcode, FORCE_BRANCH, on); }
constexpr Command setRenderToRAM(std::uint8_t opcode, bool on) { return command(opcode, SET_RENDER_TO_RAM, on); }
constexpr std::array<Command, 2> editGroupByAddress(std::uint8_t opcode, std::uint32_t address, const Group& g) {
    return {command(opcode, EDIT_GROUP_BY_ADDRESS, address), Command{groupWord(g), 0}};
}
constexpr std::array<Command, 2> vertex(std::uint8_t opcode, std::uint32_t count, std::uint32_t first,
                                        std::uint32_t address) {
    return {command(opcode, VERTEX, field(count, 8, 8) | field(first, 0, 8)), Command{0, address}};
}
// The one-word commands without fields: the pushes and pops, no-op and print.
constexpr Command plain(std::uint8_t opcode, Index index) { return command(opcode, index); }
// `strength` in 1/1024.
constexpr Command setDitherNoiseStrength(std::uint8_t opcode, std::uint16_t strength) {
    return command(opcode, SET_DITHER_NOISE_STRENGTH, strength);
}
constexpr Command setRDRAMExtended(std::uint8_t opcode, bool on) { return command(opcode, SET_RDRAM_EXTENDED, on); }
constexpr Command setProjectionMatrixFloat(std::uint8_t opcode, std::uint32_t address) {
    return command(opcode, SET_PROJECTION_MATRIX_FLOAT, address);
}
constexpr Command setViewMatrixFloat(std::uint8_t opcode, std::uint32_t address) {
    return command(opcode, SET_VIEW_MATRIX_FLOAT, address);
}
constexpr Command setNearClipping(std::uint8_t opcode, bool on) { return command(opcode, SET_NEAR_CLIPPING, on); }
// `parameters` as stored: the push bit inverted against the family's push value.
constexpr std::array<Command, 2> matrixFloat(std::uint8_t opcode, std::uint32_t address, std::uint8_t parameters) {
    return {command(opcode, MATRIX_FLOAT, parameters), Command{0, address}};
}
constexpr std::array<Command, 2> setVertexSegment(std::uint8_t opcode, bool enable, std::uint32_t slot,
                                                  std::uint32_t address, std::uint32_t baseAddress) {
    return {command(opcode, SET_VERTEX_SEGMENT, field(enable ? 1 : 0, 0, 1) | field(slot, 1, 4)),
            Command{address, baseAddress}};
}
constexpr Command setTexcoordWrapPoint(std::uint8_t opcode, std::int16_t s, std::int16_t t) {
    return command(opcode, SET_TEXCOORD_WRAP_POINT, halves(s, t));
}
constexpr Command setRectAspect(std::uint8_t opcode, std::uint32_t mode) {
    return command(opcode, SET_RECT_ASPECT, field(mode, 0, 2));
}

}  // namespace extended

}  // namespace test_support::dl
