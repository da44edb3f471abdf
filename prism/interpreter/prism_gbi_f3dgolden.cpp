/*
 * Adapts the F3D table to a variant whose extra command draws up to four triangles with 4-bit
 * vertex indices.
 */
#include "prism/prism_gbi_f3d.hpp"

#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"

namespace Prism {

void GBI_F3DGOLDEN::setup(GBI* gbi) {
    GBI_F3D::setup(gbi);
    gbi->handlers[0xB1] = triX;
    // This family has no pop-matrix command: 0xBD is a second move-word.
    gbi->handlers[0xBD] = GBI_F3D::moveWord;
}

void GBI_F3DGOLDEN::triX(State* state, DisplayList** dl) {
    RSPInterface* rsp = state->ext.interpreter->rsp;
    if (rsp == nullptr) return;
    const DisplayList& d = **dl;
    for (std::uint32_t k = 0; k < 4; ++k) {
        // Stops once all the remaining bits of w1 are zero. A triangle whose own byte is zero is
        // still drawn if a later byte is not.
        if ((d.w1 >> (8 * k)) == 0) return;
        const std::uint32_t a = (d.w1 >> (8 * k)) & 0xF;
        const std::uint32_t b = (d.w1 >> (8 * k + 4)) & 0xF;
        // The third index comes from nibble k of w0, the other two from byte k of w1.
        const std::uint32_t c = (d.w0 >> (4 * k)) & 0xF;
        rsp->drawIndexedTri(a, b, c);
    }
}

}  // namespace Prism
