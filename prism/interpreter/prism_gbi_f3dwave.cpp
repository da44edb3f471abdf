/*
 * Adapts the F3D table to a variant that stores vertex indices times 5 and has a two-triangle
 * command. The F3D set-up runs first, then the differing opcodes are replaced.
 */
#include "prism/prism_gbi_f3d.hpp"

#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"
#include "prism_gbi_family.hpp"

namespace Prism {

namespace {

using gbi_family::rspOf;

// Three indices encoded as index x 5 in bytes 2, 1 and 0 of a word.
void triangle(RSPInterface& rsp, std::uint32_t word) {
    // A byte of 15 gives vertex 3.
    rsp.drawIndexedTri(((word >> 16) & 0xFF) / 5, ((word >> 8) & 0xFF) / 5, (word & 0xFF) / 5);
}

}  // namespace

void GBI_F3DWAVE::setup(GBI* gbi) {
    GBI_F3D::setup(gbi);
    auto& h = gbi->handlers;
    h[0x04] = vertex;
    h[0xB1] = tri2;
    // The half-word commands sit one opcode lower than in F3D, so the F3D entry left at 0xB4 has
    // to be cleared below.
    h[0xB2] = GBI_F3D::rdpHalf2;
    h[0xB3] = GBI_F3D::rdpHalf1;
    h[0xB4] = nullptr;
    h[0xB5] = quad;
    h[0xBF] = tri1;
}

void GBI_F3DWAVE::vertex(State* state, DisplayList** dl) {
    // The count is seven bits from bit 9, stored as it is, while the first slot is stored times 5.
    if (RSPInterface* rsp = rspOf(state)) rsp->setVertex((*dl)->w1, (*dl)->p0(9, 7), (*dl)->p0(16, 8) / 5);
}

void GBI_F3DWAVE::tri1(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) triangle(*rsp, (*dl)->w1);
}

void GBI_F3DWAVE::tri2(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        triangle(*rsp, (*dl)->w0);
        triangle(*rsp, (*dl)->w1);
    }
}

void GBI_F3DWAVE::quad(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        // The top byte carries the fourth index, so a quad needs only w1.
        const std::uint32_t a = d.p1(24, 8) / 5, b = d.p1(16, 8) / 5, c = d.p1(8, 8) / 5, e = d.p1(0, 8) / 5;
        rsp->drawIndexedTri(a, b, c);
        rsp->drawIndexedTri(a, c, e);
    }
}

}  // namespace Prism
