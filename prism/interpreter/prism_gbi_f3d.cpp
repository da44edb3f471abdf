/*
 * Fills the handler table of the F3D command set and decodes its commands. A handler here unpacks
 * bit fields from the two words of the current command and forwards them to the RSP interface;
 * while rspOf yields null the command has no effect. The handlers keep no state of their own.
 * Other families install many of them in their own tables, so a change to a field layout here
 * reaches those families too.
 */
#include "prism/prism_gbi_f3d.hpp"

#include "prism/prism_gbi_extended.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"
#include "prism_gbi_family.hpp"

namespace Prism {

namespace {

using gbi_family::rspOf;

// The light index of a move-memory index 0x86, 0x88, ..., 0x94.
constexpr std::uint32_t firstLightIndex = 0x86, lastLightIndex = 0x94;

}  // namespace

void GBI_F3D::setup(GBI* gbi) {
    gbi_family::setF3DConstants(gbi);
    gbi->resetFromTask = reset;
    // Only the task hook is set in this family; F3DEX points both hooks at the same reset.
    gbi->resetFromLoad = nullptr;
    auto& h = gbi->handlers;
    h[0x00] = GBI_EXTENDED::noOpHook;
    h[0x01] = matrix;
    h[0x03] = moveMem;
    h[0x04] = vertex;
    h[0x06] = runDl;
    h[0x09] = sprite2DBase;
    h[0xB3] = rdpHalf2;
    h[0xB4] = rdpHalf1;
    h[0xB5] = quad;
    h[0xB6] = clearGeometryMode;
    h[0xB7] = setGeometryMode;
    h[0xB8] = endDl;
    h[0xB9] = setOtherModeL;
    h[0xBA] = setOtherModeH;
    h[0xBB] = texture;
    h[0xBC] = moveWord;
    h[0xBD] = popMatrix;
    h[0xBE] = cullDl;
    h[0xBF] = tri1;
    h[0xC0] = GBI_RDP::noOp;
    h[0xFD] = setTextureImage;
    h[0xFE] = setDepthImage;
    h[0xFF] = setColorImage;
}

void GBI_F3D::reset(State* state) {
    if (RSPInterface* rsp = rspOf(state)) {
        rsp->setLookAtVectors(hlslpp::float3(0.0f, 1.0f, 0.0f), hlslpp::float3(1.0f, 0.0f, 0.0f));
        rsp->setFog(256, 0);
    }
}

void GBI_F3D::matrix(State* state, DisplayList** dl) {
    // The flags byte is passed as stored in bits 16-23. F3DEX2 keeps it in the low byte with the
    // push flag inverted, which is why it has its own handler.
    if (RSPInterface* rsp = rspOf(state)) rsp->matrix((*dl)->w1, std::uint8_t((*dl)->p0(16, 8)));
}

void GBI_F3D::moveMem(State* state, DisplayList** dl) {
    RSPInterface* rsp = rspOf(state);
    if (rsp == nullptr) return;
    const DisplayList& d = **dl;
    const std::uint32_t index = d.p0(16, 8);
    switch (index) {
        case 0x80:
            rsp->setViewport(d.w1);
            return;
        // The two look-at entries run backwards: 0x82 fills slot 1 and 0x84 fills slot 0.
        case 0x82:
            rsp->setLookAt(1, d.w1);
            return;
        case 0x84:
            rsp->setLookAt(0, d.w1);
            return;
        case 0x9E:
            // The forced matrix is followed by three commands that carry the
            // rest of it for the console's microcode: they are not run.
            rsp->forceMatrix(d.w1);
            *dl += 3;
            return;
        default:
            // Lights sit at even indices only, so 0x86 is light 0, 0x88 is light 1 and 0x94 is
            // light 7. An odd index or one outside the range is ignored.
            if (index >= firstLightIndex && index <= lastLightIndex && (index % 2) == 0) {
                rsp->setLight(std::uint8_t((index - firstLightIndex) / 2), d.w1);
            }
            return;
    }
}

void GBI_F3D::vertex(State* state, DisplayList** dl) {
    // The count is stored minus one and the first slot as it is: a byte of 0x72 loads 7 + 1 = 8
    // vertices from slot 2 on. The one byte can thus express 1 to 16 vertices.
    if (RSPInterface* rsp = rspOf(state)) rsp->setVertex((*dl)->w1, (*dl)->p0(20, 4) + 1, (*dl)->p0(16, 4));
}

void GBI_F3D::sprite2DBase(State*, DisplayList**) {}

void GBI_F3D::quad(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        // Each byte holds a vertex index times 10, so 30 stands for vertex 3.
        const std::uint32_t a = d.p1(24, 8) / 10, b = d.p1(16, 8) / 10, c = d.p1(8, 8) / 10, e = d.p1(0, 8) / 10;
        // The quad is split along the diagonal from a to c; keeping the corners in this order
        // gives both halves the same winding.
        rsp->drawIndexedTri(a, b, c);
        rsp->drawIndexedTri(a, c, e);
    }
}

void GBI_F3D::clearGeometryMode(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->clearGeometryMode((*dl)->w1);
}

void GBI_F3D::setGeometryMode(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->setGeometryMode((*dl)->w1);
}

void GBI_F3D::setOtherModeL(State* state, DisplayList** dl) {
    // Length and shift are taken as stored, from bits 0-7 and 8-15. F3DEX2 encodes both
    // differently and converts them first.
    if (RSPInterface* rsp = rspOf(state)) rsp->setOtherModeL((*dl)->p0(0, 8), (*dl)->p0(8, 8), (*dl)->w1);
}

void GBI_F3D::setOtherModeH(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->setOtherModeH((*dl)->p0(0, 8), (*dl)->p0(8, 8), (*dl)->w1);
}

void GBI_F3D::texture(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        // The third argument is the whole low byte of w0 here, where F3DEX2 reads seven bits from
        // bit 1.
        rsp->setTexture(std::uint8_t(d.p0(8, 3)), std::uint8_t(d.p0(11, 3)), std::uint8_t(d.p0(0, 8)),
                        std::uint16_t(d.p1(16, 16)), std::uint16_t(d.p1(0, 16)));
    }
}

void GBI_F3D::moveWord(State* state, DisplayList** dl) {
    RSPInterface* rsp = rspOf(state);
    if (rsp == nullptr) return;
    const DisplayList& d = **dl;
    // The low byte of w0 selects the kind of write and the 16 bits above it give the offset;
    // F3DEX2 has the two the other way round.
    const std::uint32_t offset = d.p0(8, 16);
    switch (d.p0(0, 8)) {
        case 2:
            // The word is 0x80000000 plus 32 for each light and 32 more. The addition wraps and
            // clears the top bit: 0x80000060 becomes 0x60, then 3, then 2 lights.
            rsp->setLightCount(std::uint8_t(((d.w1 + 0x80000000u) >> 5) - 1u));
            break;
        case 4:
            // The edges are 8 bytes apart starting at offset 4, so offsets 4, 12, 20 and 28 give
            // edges 0 to 3.
            rsp->setClipRatioEdge(std::uint8_t((offset - 4u) >> 3), std::int16_t(d.p1(0, 16)));
            break;
        case 6:
            // The offset is the segment number times 4. Reading from bit 10 instead of 8 drops the
            // two low bits: offset 0x18 selects segment 6, and the result stays within 0-15.
            rsp->setSegment(d.p0(10, 4), d.w1);
            break;
        case 8:
            rsp->setFog(std::int16_t(d.p1(16, 16)), std::int16_t(d.p1(0, 16)));
            break;
        case 10:
            // Lights are 32 bytes apart here, so offsets 0x20 and 0x24 both name light 1.
            rsp->setLightColor(std::uint8_t(offset >> 5), d.w1);
            break;
        case 12:
            // The offset counts bytes into an array of 40-byte vertices: 96 means vertex 2, byte
            // 16 within it.
            rsp->modifyVertex(std::uint16_t(offset / 40), std::uint16_t(offset % 40), d.w1);
            break;
        default:
            break;
    }
}

void GBI_F3D::popMatrix(State* state, DisplayList** dl) {
    // A non-zero word makes the command do nothing; zero pops exactly one matrix.
    if ((*dl)->w1 != 0) return;
    if (RSPInterface* rsp = rspOf(state)) rsp->popMatrix(1);
}

void GBI_F3D::cullDl(State*, DisplayList**) {}

void GBI_F3D::tri1(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        rsp->drawIndexedTri(d.p1(16, 8) / 10, d.p1(8, 8) / 10, d.p1(0, 8) / 10);
    }
}

}  // namespace Prism
