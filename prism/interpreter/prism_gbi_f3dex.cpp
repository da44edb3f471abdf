/*
 * Builds the F3DEX table from F3D's handlers plus its own vertex and triangle decoders, which pack
 * indices more tightly. Commands F3D lacks, such as branches, vertex changes and microcode loads,
 * get entries of their own. As in F3D, a handler only decodes and forwards to the RSP.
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

// Three 7-bit indices at bits 17, 9 and 1 of a word (index x 2 in its bytes).
void triangle(RSPInterface& rsp, std::uint32_t word) {
    // Bit 0 of each byte is skipped, which halves the stored value: a byte of 0x0A gives vertex 5.
    rsp.drawIndexedTri((word >> 17) & 0x7F, (word >> 9) & 0x7F, (word >> 1) & 0x7F);
}

}  // namespace

void GBI_F3DEX::setup(GBI* gbi) {
    gbi_family::setF3DConstants(gbi);
    gbi->resetFromTask = GBI_F3D::reset;
    gbi->resetFromLoad = GBI_F3D::reset;
    auto& h = gbi->handlers;
    h[0x00] = GBI_EXTENDED::noOpHook;
    h[0x01] = GBI_F3D::matrix;
    h[0x03] = GBI_F3D::moveMem;
    h[0x04] = vertex;
    h[0x06] = GBI_F3D::runDl;
    h[0x09] = GBI_F3D::sprite2DBase;
    h[0xAF] = loadUCode;
    h[0xB0] = branchZ;
    h[0xB1] = tri2;
    h[0xB2] = modifyVertex;
    h[0xB3] = GBI_F3D::rdpHalf2;
    h[0xB4] = GBI_F3D::rdpHalf1;
    h[0xB5] = quad;
    h[0xB6] = GBI_F3D::clearGeometryMode;
    h[0xB7] = GBI_F3D::setGeometryMode;
    h[0xB8] = GBI_F3D::endDl;
    h[0xB9] = GBI_F3D::setOtherModeL;
    h[0xBA] = GBI_F3D::setOtherModeH;
    h[0xBB] = GBI_F3D::texture;
    h[0xBC] = GBI_F3D::moveWord;
    h[0xBD] = GBI_F3D::popMatrix;
    h[0xBE] = cullDl;
    h[0xBF] = tri1;
    h[0xC0] = GBI_RDP::noOp;
    h[0xFD] = GBI_F3D::setTextureImage;
    h[0xFE] = GBI_F3D::setDepthImage;
    h[0xFF] = GBI_F3D::setColorImage;
}

void GBI_F3DEX::vertex(State* state, DisplayList** dl) {
    // The count is stored as it is, not minus one as in F3D, and the first slot is stored doubled:
    // 0x2000 in the low half of w0 loads 8 vertices.
    if (RSPInterface* rsp = rspOf(state)) rsp->setVertex((*dl)->w1, (*dl)->p0(10, 6), (*dl)->p0(17, 7));
}

void GBI_F3DEX::tri1(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) triangle(*rsp, (*dl)->w1);
}

void GBI_F3DEX::tri2(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        // The opcode takes only the top byte of w0, which leaves its three lower bytes free for
        // the first triangle.
        triangle(*rsp, (*dl)->w0);
        triangle(*rsp, (*dl)->w1);
    }
}

void GBI_F3DEX::quad(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        // All four bytes of w1 carry a doubled index, the top one included.
        const std::uint32_t a = d.p1(25, 7), b = d.p1(17, 7), c = d.p1(9, 7), e = d.p1(1, 7);
        rsp->drawIndexedTri(a, b, c);
        rsp->drawIndexedTri(a, c, e);
    }
}

}  // namespace Prism
