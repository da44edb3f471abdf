/*
 * Decodes RDP commands and forwards them to the RDP object in the State. The same handlers serve
 * two encodings: display lists, whose opcodes have the top two bits set, and raw RDP lists, which
 * also hold triangles given as edge coefficients. Most handlers only unpack fields, but
 * decodeTriangles rebuilds three vertices from the coefficients in buffers owned by the RDP and
 * draws them. Texture rectangles arrive in two layouts that meet in texrectCommon.
 */
#include "prism/prism_gbi_rdp.hpp"

#include <cmath>

#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"

namespace Prism {

namespace {

// The State's RDP pointer must be set before a handler runs; it is not checked.
RDP& rdpOf(State* state) { return *state->rdp; }

// Length of a triangle command in 64-bit commands: 4 for the edges, 8 more for shade, 8 for
// texture and 2 for depth, as the low three opcode bits say. 0x08 takes 4 and 0x0F takes 22.
std::uint32_t triangleWords(std::uint32_t w0) {
    const std::uint32_t op = (w0 >> 24) & 0x3F;
    return 4 + ((op & 4) ? 8 : 0) + ((op & 2) ? 8 : 0) + ((op & 1) ? 2 : 0);
}

// Signed 16.16 values split over an integer word and a fraction word.
float highValue(std::uint32_t intWord, std::uint32_t fracWord) {
    // Joins the upper halves of both words: 0x0001 from the integer word and 0x8000 from the
    // fraction word give 1.5. The sign comes from the integer half.
    return float(std::int32_t((intWord & 0xFFFF0000u) | (fracWord >> 16))) * (1.0f / 65536.0f);
}
// Same as highValue for the lower halves, so one pair of words holds two coefficients.
float lowValue(std::uint32_t intWord, std::uint32_t fracWord) {
    return float(std::int32_t((intWord << 16) | (fracWord & 0xFFFFu))) * (1.0f / 65536.0f);
}
float fixed16(std::uint32_t word) { return float(std::int32_t(word)) * (1.0f / 65536.0f); }
// Treats the word as a signed fraction of 2^31, so 0x40000000 becomes 0.5.
float fixed31(std::uint32_t word) { return float(std::int32_t(word)) * (1.0f / 2147483648.0f); }

// Declared ahead because the rectangle handlers call it before its definition at the end of the
// file.
void texrectCommon(State* state, const DisplayList& first, std::int16_t s, std::int16_t t, std::int16_t dsdx,
                   std::int16_t dtdy, bool flip);

}  // namespace

void GBI_RDP::setup(GBI* gbi, bool displayList) {
    // Opcodes are written in their raw form; for a display list the top two bits are added, so
    // 0x26 lands at 0xE6.
    auto put = [&](std::uint8_t op, GBIHandler handler) { gbi->handlers[displayList ? (0xC0 | op) : op] = handler; };
    gbi->handlers[0x00] = noOp;
    if (displayList) {
        // Rectangles are registered apart from the rest because the two encodings place their
        // texture coordinates differently.
        gbi->handlers[0xE4] = texrect;
        gbi->handlers[0xE5] = texrectFlip;
    } else {
        gbi->handlers[0x24] = texrectLLE;
        gbi->handlers[0x25] = texrectFlipLLE;
        // Triangles in coefficient form are installed for raw lists only; in the microcode tables
        // these opcodes are left alone.
        for (std::uint8_t op = 0x08; op <= 0x0F; ++op) gbi->handlers[op] = tri;
    }
    put(0x26, loadSync);
    put(0x27, pipeSync);
    put(0x28, tileSync);
    put(0x29, fullSync);
    put(0x2A, setKeyGB);
    put(0x2B, setKeyR);
    put(0x2C, setConvert);
    put(0x2D, setScissor);
    put(0x2E, setPrimDepth);
    put(0x2F, setOtherMode);
    put(0x30, loadTLUT);
    put(0x32, setTileSize);
    put(0x33, loadBlock);
    put(0x34, loadTile);
    put(0x35, setTile);
    put(0x36, fillRect);
    put(0x37, setFillColor);
    put(0x38, setFogColor);
    put(0x39, setBlendColor);
    put(0x3A, setPrimColor);
    put(0x3B, setEnvColor);
    put(0x3C, setCombine);
    put(0x3D, setTextureImage);
    put(0x3E, setDepthImage);
    put(0x3F, setColorImage);
}

void GBI_RDP::getTrianglePointers(DisplayList* list, unsigned long count, DisplayList*& next,
                                  std::vector<const DisplayList*>& triangles, bool& incomplete) {
    // Finds at most one triangle at the head of the list; count is in 64-bit commands. next ends
    // up behind the triangle, or stays at the head if the command is something else or not all
    // there.
    triangles.clear();
    incomplete = false;
    if (count > 0) {
        const std::uint32_t op = (list->w0 >> 24) & 0x3F;
        if (op >= 0x08 && op <= 0x0F) {
            const std::uint32_t words = triangleWords(list->w0);
            // A triangle cut off by the end of the data is flagged and not consumed, so the caller
            // can tell it from a list that starts with another command.
            if (words > count) {
                incomplete = true;
            } else {
                triangles.push_back(list);
                list += words;
            }
        }
    }
    next = list;
}

// Draws the triangle at the head of the list, if a whole one is there, and returns the command
// after it. Without one it returns the list unchanged and draws nothing.
DisplayList* GBI_RDP::decodeTriangles(State* state, DisplayList* list, unsigned long count) {
    RDP& rdp = rdpOf(state);
    RDP::TriangleScratch& scratch = rdp.triangleScratch;
    DisplayList* next = list;
    bool incomplete = false;
    getTrianglePointers(list, count, next, scratch.pointers, incomplete);
    const std::size_t need = 3 * scratch.pointers.size();
    if (need == 0) return next;
    auto grow = [need](std::vector<float>& v, std::size_t perVertex) {
        // The buffers grow by half more than needed and never shrink here, so repeated triangles
        // do not allocate again.
        if (v.size() < need * perVertex) v.resize((need + need / 2) * perVertex);
    };
    grow(scratch.positions, 4);
    grow(scratch.colors, 4);
    grow(scratch.texcoords, 2);

    // From here on the command is read as a flat array of 32-bit words: 8 for the edges, then 16
    // for shade, 16 for texture and 4 for depth, each group present only if its opcode bit is set.
    const auto* c = reinterpret_cast<const std::uint32_t*>(scratch.pointers[0]);
    const std::uint32_t op = (c[0] >> 24) & 0x3F;
    const bool shade = (op & 4) != 0, textured = (op & 2) != 0, depth = (op & 1) != 0;
    scratch.levels = static_cast<std::uint8_t>((c[0] >> 19) & 7);
    scratch.tile = static_cast<std::uint8_t>((c[0] >> 16) & 7);
    // The y values are signed with two fraction bits: 10 means 2.5.
    const float yl = float(std::int16_t(c[0] & 0xFFFF)) / 4.0f;
    const float ym = float(std::int16_t(c[1] >> 16)) / 4.0f;
    const float yh = float(std::int16_t(c[1] & 0xFFFF)) / 4.0f;
    const float xl = fixed16(c[2]);
    const float xh = fixed16(c[4]);
    const float dxhdy = fixed16(c[5]);

    // The edge's x and the attributes are given for the scanline at or above the first vertex, so
    // yh is rounded down: 2.5 gives 2. From 2^23 on a float has no fraction left to remove.
    const float top = std::fabs(yh) < 8388608.0f ? std::floor(yh) : yh;
    // Carries the major edge back to y = 0, so that its x at a height y is simply x0 + dxhdy * y.
    const float x0 = xh - dxhdy * top;
    // Vertices 0 and 1 are the ends of the major edge, at yh and yl. Vertex 2 is the middle one,
    // at height ym with its x taken straight from xl.
    const float vx[3] = {x0 + dxhdy * yh, x0 + dxhdy * yl, xl};
    const float vy[3] = {yh, yl, ym};
    const float dy[3] = {yh - top, yl - top, ym - top};
    // Horizontal distance from the major edge to vertex 2 at its height. It is negative when that
    // vertex lies to the left.
    const float dx2 = xl - (x0 + dxhdy * ym);
    // An attribute at each vertex from its value at the top of the major edge,
    // its step per scanline along that edge and its step per pixel in x.
    auto at = [&](int v, float a0, float dade, float dadx) {
        // Vertices 0 and 1 lie on the major edge, so only vertex 2 needs the step in x.
        return a0 + dade * dy[v] + (v == 2 ? dadx * dx2 : 0.0f);
    };

    // k is the word where the next optional group starts; the edges took the first 8.
    std::size_t k = 8;
    float* colors = scratch.colors.data();
    for (int v = 0; v < 3; ++v) {
        // Cleared first because the buffer still holds the last triangle's colours and an unshaded
        // triangle writes none.
        for (int i = 0; i < 4; ++i) colors[4 * v + i] = 0.0f;
    }
    if (shade) {
        const float inv255 = 1.0f / 255.0f;
        for (int channel = 0; channel < 4; ++channel) {
            // Two channels share a word: 0 and 1 are the upper and lower halves of the first, 2
            // and 3 those of the second.
            const std::size_t w = k + channel / 2;
            const bool high = (channel % 2) == 0;
            auto value = [&](std::size_t intWord, std::size_t fracWord) {
                return high ? highValue(c[intWord], c[fracWord]) : lowValue(c[intWord], c[fracWord]);
            };
            // Integer words come four before their fraction words. The start value is at +0, the
            // step in x at +2 and the step along the edge at +8.
            const float a0 = value(w, w + 4);
            const float dadx = value(w + 2, w + 6);
            const float dade = value(w + 8, w + 12);
            // Scales the 0-255 range of the coefficients to 0-1.
            for (int v = 0; v < 3; ++v) colors[4 * v + channel] = at(v, a0, dade, dadx) * inv255;
        }
        k += 16;
    }
    float* texcoords = scratch.texcoords.data();
    float ws[3] = {1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 6; ++i) texcoords[i] = 0.0f;
    if (textured) {
        // s and t share a word as upper and lower half; w is in the upper half of the word after.
        // Spacing of values and steps is the same as for shade.
        const float s0 = highValue(c[k + 0], c[k + 4]), t0 = lowValue(c[k + 0], c[k + 4]);
        const float w0 = highValue(c[k + 1], c[k + 5]);
        const float dsdx = highValue(c[k + 2], c[k + 6]), dtdx = lowValue(c[k + 2], c[k + 6]);
        const float dwdx = highValue(c[k + 3], c[k + 7]);
        const float dsde = highValue(c[k + 8], c[k + 12]), dtde = lowValue(c[k + 8], c[k + 12]);
        const float dwde = highValue(c[k + 9], c[k + 13]);
        // Bit 19 of the high mode word is the perspective switch, so the other-mode command must
        // have run before the triangle.
        const bool perspective = (rdp.otherMode.H & (1u << 19)) != 0;
        for (int v = 0; v < 3; ++v) {
            const float s = at(v, s0, dsde, dsdx);
            const float t = at(v, t0, dtde, dtdx);
            if (perspective) {
                const float w = at(v, w0, dwde, dwdx);
                texcoords[2 * v] = s / w * 1024.0f;
                texcoords[2 * v + 1] = t / w * 1024.0f;
                ws[v] = 65536000.0f / w;
            } else {
                // Without perspective the divisor is a constant 16384, a net scale of 1/16: an s
                // of 160 becomes 10. The perspective branch gives the same result when w is 16384.
                texcoords[2 * v] = s * 1024.0f * (1.0f / 16384.0f);
                texcoords[2 * v + 1] = t * 1024.0f * (1.0f / 16384.0f);
            }
        }
        // Steps over the texture group so that the depth words are found whether or not texture
        // was present.
        k += 16;
    }
    float zs[3] = {0.0f, 0.0f, 0.0f};
    if (depth) {
        // Depth uses whole words rather than split halves: start, step in x, step along the edge.
        // The fourth word of the group is not read.
        const float z0 = fixed31(c[k + 0]), dzdx = fixed31(c[k + 1]), dzde = fixed31(c[k + 2]);
        for (int v = 0; v < 3; ++v) zs[v] = at(v, z0, dzde, dzdx);
    }
    float* positions = scratch.positions.data();
    for (int v = 0; v < 3; ++v) {
        positions[4 * v + 0] = vx[v];
        positions[4 * v + 1] = vy[v];
        positions[4 * v + 2] = zs[v];
        positions[4 * v + 3] = ws[v];
    }
    // The pointers refer to the RDP's scratch buffers, which the next triangle overwrites, so the
    // vertices are good only until then.
    rdp.drawTris(1, positions, texcoords, colors, scratch.tile, scratch.levels);
    return next;
}

// The RDP's raw-list decoder comes from the interpreter's microcode manager.
void RDP::setGBI() { gbi = state->ext.interpreter->gbiManager.getGBIForRDP(); }

void GBI_RDP::noOp(State*, DisplayList**) {}

// A limit of 256 is above the longest triangle, 22 commands, so no triangle is judged incomplete
// here. The caller is responsible for that much being readable.
void GBI_RDP::tri(State* state, DisplayList** dl) { *dl = decodeTriangles(state, *dl, 256); }

// The game's three-command form: the rectangle, then two RDP half words
// carrying the texture coordinates and their steps.
static void texrectHalfWords(State* state, DisplayList** dl, bool flip) {
    const DisplayList first = **dl;
    // All three commands have to lie in the readable window before the half words are touched. If
    // not, the limit is reported, the command pointer becomes null and nothing is drawn.
    if (!state->ext.interpreter->inWindow(*dl, 3)) {
        state->ext.interpreter->reportLimit(Interpreter::Limit::Window);
        *dl = nullptr;
        return;
    }
    // Moving dl along consumes the half words, so they are not run as commands of their own. Their
    // opcodes are not checked.
    ++*dl;
    const std::int16_t s = std::int16_t((*dl)->p1(16, 16)), t = std::int16_t((*dl)->p1(0, 16));
    ++*dl;
    const std::int16_t dsdx = std::int16_t((*dl)->p1(16, 16)), dtdy = std::int16_t((*dl)->p1(0, 16));
    texrectCommon(state, first, s, t, dsdx, dtdy, flip);
}

void GBI_RDP::texrect(State* state, DisplayList** dl) { texrectHalfWords(state, dl, false); }

void GBI_RDP::texrectFlip(State* state, DisplayList** dl) { texrectHalfWords(state, dl, true); }

void GBI_RDP::texrectLLE(State* state, DisplayList** dl) {
    // In a raw list the one 64-bit command that follows holds it all: s and t in its first word,
    // the steps in its second. dl itself is not moved here.
    const DisplayList& second = (*dl)[1];
    texrectCommon(state, **dl, std::int16_t(second.p0(16, 16)), std::int16_t(second.p0(0, 16)),
                  std::int16_t(second.p1(16, 16)), std::int16_t(second.p1(0, 16)), false);
}

void GBI_RDP::texrectFlipLLE(State* state, DisplayList** dl) {
    const DisplayList& second = (*dl)[1];
    texrectCommon(state, **dl, std::int16_t(second.p0(16, 16)), std::int16_t(second.p0(0, 16)),
                  std::int16_t(second.p1(16, 16)), std::int16_t(second.p1(0, 16)), true);
}

void GBI_RDP::loadSync(State*, DisplayList**) {}
void GBI_RDP::pipeSync(State*, DisplayList**) {}
void GBI_RDP::tileSync(State*, DisplayList**) {}

void GBI_RDP::fullSync(State* state, DisplayList**) {
    // The end of the RDP frame: the State closes the frame (and returns the
    // per-frame extended settings to their defaults), then the DP interrupt.
    state->fullSync();
    state->dpInterrupt();
}

void GBI_RDP::setKeyGB(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    // Green's centre, scale and width come first, then blue's. Both widths are 12 bits and lie in
    // w0, the rest in w1.
    rdpOf(state).setKeyGB(d.p1(24, 8), d.p1(16, 8), d.p0(12, 12), d.p1(8, 8), d.p1(0, 8), d.p0(0, 12));
}

void GBI_RDP::setKeyR(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    rdpOf(state).setKeyR(d.p1(8, 8), d.p1(0, 8), d.p1(16, 12));
}

void GBI_RDP::setConvert(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    // The third coefficient straddles the words: its upper 4 bits end w0 and its lower 5 begin w1.
    // The 9-bit fields are passed without sign extension.
    rdpOf(state).setConvert(int(d.p0(13, 9)), int(d.p0(4, 9)), int((d.p0(0, 4) << 5) | d.p1(27, 5)),
                            int(d.p1(18, 9)), int(d.p1(9, 9)), int(d.p1(0, 9)));
}

void GBI_RDP::setScissor(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    // The upper left corner is in w0 and the lower right in w1, the reverse of the rectangle
    // commands.
    rdpOf(state).setScissor(std::uint8_t(d.p1(24, 2)), int(d.p0(12, 12)), int(d.p0(0, 12)), int(d.p1(12, 12)),
                            int(d.p1(0, 12)));
}

void GBI_RDP::setPrimDepth(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    rdpOf(state).setPrimDepth(std::uint16_t(d.p1(16, 16)), std::uint16_t(d.p1(0, 16)));
}

void GBI_RDP::setOtherMode(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    rdpOf(state).setOtherMode(d.p0(0, 24), d.w1);
}

namespace {

// Load TLUT, Block and Tile share one layout: uls, ult in w0; tile, lrs, lrt in w1.
template <void (RDP::*load)(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t)>
void decodeLoad(State* state, DisplayList** dl) {
    // The RDP method is a template argument, so each load command gets its own instance with the
    // call fixed at compile time.
    const DisplayList& d = **dl;
    (rdpOf(state).*load)(std::uint8_t(d.p1(24, 3)), std::uint16_t(d.p0(12, 12)), std::uint16_t(d.p0(0, 12)),
                         std::uint16_t(d.p1(12, 12)), std::uint16_t(d.p1(0, 12)));
}

}  // namespace

void GBI_RDP::loadTLUT(State* state, DisplayList** dl) { decodeLoad<&RDP::loadTLUT>(state, dl); }

void GBI_RDP::setTileSize(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    rdpOf(state).setTileSize(std::uint8_t(d.p1(24, 3)), std::uint16_t(d.p0(12, 12)), std::uint16_t(d.p0(0, 12)),
                             std::uint16_t(d.p1(12, 12)), std::uint16_t(d.p1(0, 12)));
}

void GBI_RDP::loadBlock(State* state, DisplayList** dl) { decodeLoad<&RDP::loadBlock>(state, dl); }
void GBI_RDP::loadTile(State* state, DisplayList** dl) { decodeLoad<&RDP::loadTile>(state, dl); }

void GBI_RDP::setTile(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    // In w1 the t fields for clamp, mask and shift lie above the matching s fields. The call takes
    // them in pairs, t before s, so the bit positions jump back and forth.
    rdpOf(state).setTile(std::uint8_t(d.p1(24, 3)), std::uint8_t(d.p0(21, 3)), std::uint8_t(d.p0(19, 2)),
                         std::uint16_t(d.p0(9, 9)), std::uint16_t(d.p0(0, 9)), std::uint8_t(d.p1(20, 4)),
                         std::uint8_t(d.p1(18, 2)), std::uint8_t(d.p1(8, 2)), std::uint8_t(d.p1(14, 4)),
                         std::uint8_t(d.p1(4, 4)), std::uint8_t(d.p1(10, 4)), std::uint8_t(d.p1(0, 4)));
}

void GBI_RDP::fillRect(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    // The upper left corner is in w1 and the lower right in w0, so w1 is read first.
    rdpOf(state).fillRect(int(d.p1(12, 12)), int(d.p1(0, 12)), int(d.p0(12, 12)), int(d.p0(0, 12)));
}

void GBI_RDP::setFillColor(State* state, DisplayList** dl) { rdpOf(state).setFillColor((*dl)->w1); }
void GBI_RDP::setFogColor(State* state, DisplayList** dl) { rdpOf(state).setFogColor((*dl)->w1); }
void GBI_RDP::setBlendColor(State* state, DisplayList** dl) { rdpOf(state).setBlendColor((*dl)->w1); }

void GBI_RDP::setPrimColor(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    // w0 brings two small values, 8 bits and then 5 bits above them; the colour itself is all of
    // w1.
    rdpOf(state).setPrimColor(std::uint8_t(d.p0(0, 8)), std::uint8_t(d.p0(8, 5)), d.w1);
}

void GBI_RDP::setEnvColor(State* state, DisplayList** dl) { rdpOf(state).setEnvColor((*dl)->w1); }

void GBI_RDP::setCombine(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    // w1 forms the upper half and w0 the lower, with the opcode byte still in bits 24-31. Widening
    // before the shift keeps w1 from being lost.
    rdpOf(state).setCombine(std::uint64_t{d.w1} << 32 | d.w0);
}

void GBI_RDP::setTextureImage(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    // The width is stored minus one, so 0 means 1 and 0xFFF means 4096.
    rdpOf(state).setTextureImage(std::uint8_t(d.p0(21, 3)), std::uint8_t(d.p0(19, 2)),
                                 std::uint16_t(d.p0(0, 12) + 1), d.w1);
}

void GBI_RDP::setDepthImage(State* state, DisplayList** dl) { rdpOf(state).setDepthImage((*dl)->w1); }

void GBI_RDP::setColorImage(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    rdpOf(state).setColorImage(std::uint8_t(d.p0(21, 3)), std::uint8_t(d.p0(19, 2)), std::uint16_t(d.p0(0, 12) + 1),
                               d.w1);
}

namespace {

void texrectCommon(State* state, const DisplayList& first, std::int16_t s, std::int16_t t, std::int16_t dsdx,
                   std::int16_t dtdy, bool flip) {
    // Corners are laid out as in fillRect, lower right in w0 and upper left in w1, with the tile
    // in bits 24-26 of w1. Both encodings agree on this first command, which is why only the
    // texture values are passed separately.
    rdpOf(state).drawTexRect(int(first.p1(12, 12)), int(first.p1(0, 12)), int(first.p0(12, 12)),
                             int(first.p0(0, 12)), std::uint8_t(first.p1(24, 3)), s, t, dsdx, dtdy, flip);
}

}  // namespace

}  // namespace Prism
