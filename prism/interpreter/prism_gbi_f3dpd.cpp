/*
 * Adapts the F3D table to a variant with its own vertex load and a separate vertex colour command,
 * and borrows the four-triangle command of GBI_F3DGOLDEN.
 */
#include "prism/prism_gbi_f3d.hpp"

#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"

namespace Prism {

void GBI_F3DPD::setup(GBI* gbi) {
    GBI_F3D::setup(gbi);
    gbi->handlers[0x04] = vertex;
    gbi->handlers[0x07] = vertexColor;
    gbi->handlers[0xB1] = GBI_F3DGOLDEN::triX;
}

void GBI_F3DPD::vertex(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = state->ext.interpreter->rsp) {
        // Count minus one and first slot are packed as in F3D; only the RSP call differs.
        rsp->setVertexPD((*dl)->w1, (*dl)->p0(20, 4) + 1, (*dl)->p0(16, 4));
    }
}

void GBI_F3DPD::vertexColor(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = state->ext.interpreter->rsp) rsp->setVertexColorPD((*dl)->w1);
}

}  // namespace Prism
