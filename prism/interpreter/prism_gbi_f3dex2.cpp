/*
 * Decodes the F3DEX2 command set and its variants, and holds the display-list control, half-word
 * and image handlers that the F3D and F3DEX tables use as well. Decoded fields go to the RSP
 * interface, while microcode loads go to the interpreter. Control commands work through the State:
 * runDl pushes a return address that endDl pops, and a half word stored by rdpHalf1 is read by a
 * later branch or microcode load. Handlers that redirect the list leave the pointer one command
 * before the target, because the interpreter steps on afterwards.
 */
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_extended.hpp"

#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"
#include "prism_gbi_family.hpp"

namespace Prism {

namespace {

// The extension's interpreter pointer is dereferenced unchecked, so it must be set before a
// handler runs.
Interpreter& interpreterOf(State* state) { return *state->ext.interpreter; }

using gbi_family::rspOf;

// Each index is stored doubled in its byte, so 0x0A gives vertex 5. Taking the word as a parameter
// lets tri2 use it on both halves of a command.
void triangle(RSPInterface& rsp, std::uint32_t word) {
    rsp.drawIndexedTri((word >> 17) & 0x7F, (word >> 9) & 0x7F, (word >> 1) & 0x7F);
}

// Length and shift of an other-mode command: the shift is 0 where the
// fields would make it negative.
void otherModeFields(const DisplayList& d, std::uint32_t& length, std::uint32_t& shift) {
    // The length is stored minus one.
    length = d.p0(0, 8) + 1;
    // The stored shift counts from the top of the word, so it is turned round here: stored bytes
    // 12 (shift) and 0 (length) give length 1 and shift 32 - 12 - 1 = 19. The sum is done in
    // signed int so that a negative result can be seen.
    const int s = 32 - int(d.p0(8, 8)) - int(length);
    shift = s < 0 ? 0u : std::uint32_t(s);
}

}  // namespace

// --- Shared with the older families -----------------------------------------

void GBI_F3D::runDl(State* state, DisplayList** dl) {
    RSPInterface* rsp = rspOf(state);
    if (rsp == nullptr) return;
    const DisplayList& d = **dl;
    // A clear bit 16 is a call, which must remember where to return. A set bit is a plain jump:
    // nothing is pushed, so the target's endDl returns to whoever called the present list.
    if (d.p0(16, 1) == 0) {
        // With the return stack full the call is reported and skipped; dl stays put, so the
        // current list goes on after it.
        if (state->returnStack.size() >= maxReturnStackDepth) {
            interpreterOf(state).reportLimit(Interpreter::Limit::ReturnStack);
            return;
        }
        state->pushReturnAddress(*dl);
    }
    *dl = reinterpret_cast<DisplayList*>(state->fromRDRAM(rsp->fromSegmentedMasked(d.w1))) - 1;
}

// Takes the address from the stack that runDl fills, so each call needs one matching end.
void GBI_F3D::endDl(State* state, DisplayList** dl) { *dl = state->popReturnAddress(); }

// The word must be stored before the command that consumes it: branchZ, branchW and loadUCode all
// read rdpHalf1.
void GBI_F3D::rdpHalf1(State* state, DisplayList** dl) { state->rdpHalf1 = (*dl)->w1; }

void GBI_F3D::rdpHalf2(State* state, DisplayList** dl) { state->rdpHalf2 = (*dl)->w1; }

void GBI_F3D::setTextureImage(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        // The width is stored minus one: 0x13F means 320, and the 12 bits cover 1 to 4096.
        rsp->setTextureImage(std::uint8_t(d.p0(21, 3)), std::uint8_t(d.p0(19, 2)), std::uint16_t(d.p0(0, 12) + 1), d.w1);
    }
}

void GBI_F3D::setDepthImage(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->setDepthImage((*dl)->w1);
}

void GBI_F3D::setColorImage(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        rsp->setColorImage(std::uint8_t(d.p0(21, 3)), std::uint8_t(d.p0(19, 2)), std::uint16_t(d.p0(0, 12) + 1), d.w1);
    }
}

void GBI_F3DEX::modifyVertex(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        // The vertex index is stored doubled, hence the start at bit 1. The byte at bit 16 names
        // the field directly, where F3D's move-word derives vertex and field from one offset.
        rsp->modifyVertex(std::uint16_t(d.p0(1, 15)), std::uint16_t(d.p0(16, 8)), d.w1);
    }
}

void GBI_F3DEX::cullDl(State*, DisplayList**) {}

void GBI_F3DEX::branchZ(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        const std::uint32_t z = d.w1;
        // The branch target is the word left by an earlier rdpHalf1; this command brings only the
        // doubled vertex index and the depth to compare. dl is handed over so that the RSP can
        // redirect the list.
        rsp->branchZ(state->rdpHalf1, std::uint16_t(d.p0(1, 11)), z, dl);
    }
}

void GBI_F3DEX::loadUCode(State* state, DisplayList** dl) {
    // One command has room for one address, so the second argument comes from the preceding
    // rdpHalf1. This goes straight to the interpreter and needs no RSP.
    interpreterOf(state).loadUCodeGBI((*dl)->w1, state->rdpHalf1, false);
}

// --- F3DEX2 -----------------------------------------------------------------

void GBI_F3DEX2::setup(GBI* gbi) {
    gbi_family::setF3DEX2Constants(gbi);
    gbi->resetFromTask = reset;
    gbi->resetFromLoad = reset;
    // Only the opcodes listed are written. Others, 0x00 among them, keep what the table held
    // before.
    auto& h = gbi->handlers;
    h[0x01] = vertex;
    h[0x02] = GBI_F3DEX::modifyVertex;
    h[0x03] = GBI_F3DEX::cullDl;
    h[0x04] = GBI_F3DEX::branchZ;
    h[0x05] = tri1;
    h[0x06] = tri2;
    h[0x07] = quad;
    h[0x08] = line3D;
    h[0xD5] = special1;
    h[0xD6] = dmaIO;
    h[0xD7] = texture;
    h[0xD8] = popMatrix;
    h[0xD9] = geometryMode;
    h[0xDA] = matrix;
    h[0xDB] = moveWord;
    h[0xDC] = moveMem;
    h[0xDD] = GBI_F3DEX::loadUCode;
    h[0xDE] = GBI_F3D::runDl;
    h[0xDF] = GBI_F3D::endDl;
    h[0xE0] = GBI_EXTENDED::noOpHook;
    h[0xE1] = GBI_F3D::rdpHalf1;
    h[0xE2] = setOtherModeL;
    h[0xE3] = setOtherModeH;
    h[0xEF] = setOtherMode;
    h[0xF1] = GBI_F3D::rdpHalf2;
    h[0xFD] = GBI_F3D::setTextureImage;
    h[0xFE] = GBI_F3D::setDepthImage;
    h[0xFF] = GBI_F3D::setColorImage;
}

void GBI_F3DEX2::reset(State* state) {
    if (RSPInterface* rsp = rspOf(state)) rsp->setClipRatioAll(2);
}

void GBI_F3DEX2::vertex(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        // The command stores the count and the slot after the last vertex, doubled, rather than
        // the first slot. A count of 4 with an end of 20 fills slots 16 to 19. The subtraction is
        // unsigned, so the end must not be below the count.
        const std::uint32_t n = d.p0(12, 8);
        const std::uint32_t end = d.p0(1, 7);
        rsp->setVertex(d.w1, n, end - n);
    }
}

void GBI_F3DEX2::tri1(State* state, DisplayList** dl) {
    // The indices lie in w0, under the opcode, where F3DEX keeps them in w1.
    if (RSPInterface* rsp = rspOf(state)) triangle(*rsp, (*dl)->w0);
}

void GBI_F3DEX2::tri2(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        triangle(*rsp, (*dl)->w0);
        triangle(*rsp, (*dl)->w1);
    }
}

// A quad arrives already split into two triangles, one in each word, so tri2 decodes it unchanged.
void GBI_F3DEX2::quad(State* state, DisplayList** dl) { tri2(state, dl); }

void GBI_F3DEX2::line3D(State*, DisplayList**) {}

void GBI_F3DEX2::special1(State* state, DisplayList** dl) {
    const GBI* gbi = interpreterOf(state).currentGBI;
    // The command means this only for microcodes that carry the flag, and only with a low byte of
    // 1; otherwise it is ignored.
    if (gbi == nullptr || !gbi->flags.specialModelViewProj || (*dl)->p0(0, 8) != 1) return;
    if (RSPInterface* rsp = rspOf(state)) rsp->specialComputeModelViewProj();
}

void GBI_F3DEX2::dmaIO(State*, DisplayList**) {}

void GBI_F3DEX2::texture(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        rsp->setTexture(std::uint8_t(d.p0(8, 3)), std::uint8_t(d.p0(11, 3)), std::uint8_t(d.p0(1, 7)),
                        std::uint16_t(d.p1(16, 16)), std::uint16_t(d.p1(0, 16)));
    }
}

void GBI_F3DEX2::popMatrix(State* state, DisplayList** dl) {
    // The word is a byte count and a matrix takes 64 bytes: 128 pops two matrices and 0 pops none.
    if (RSPInterface* rsp = rspOf(state)) rsp->popMatrix((*dl)->w1 >> 6);
}

void GBI_F3DEX2::geometryMode(State* state, DisplayList** dl) {
    // One command carries both halves of the change, 24 bits in w0 and all of w1, in place of
    // F3D's separate clear and set commands.
    if (RSPInterface* rsp = rspOf(state)) rsp->modifyGeometryMode((*dl)->p0(0, 24), (*dl)->w1);
}

void GBI_F3DEX2::matrix(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        // The push flag is stored inverted, so it is flipped before the RSP sees it. With a flag
        // of 0x1, a stored 0x00 becomes 0x01 and 0x03 becomes 0x02.
        rsp->matrix(d.w1, std::uint8_t(d.p0(0, 8) ^ rsp->pushMatrixFlag()));
    }
}

void GBI_F3DEX2::moveWord(State* state, DisplayList** dl) {
    RSPInterface* rsp = rspOf(state);
    if (rsp == nullptr) return;
    const DisplayList& d = **dl;
    const std::uint32_t offset = d.p0(0, 16);
    switch (d.p0(16, 8)) {
        case 0:
            rsp->insertMatrix(offset, d.w1);
            break;
        case 2:
            // Lights take 24 bytes here and the word has no bias: 48 means two lights.
            rsp->setLightCount(std::uint8_t(d.w1 / 24));
            break;
        case 4:
            rsp->setClipRatioEdge(std::uint8_t((offset - 4u) >> 3), std::int16_t(d.p1(0, 16)));
            break;
        case 6:
            // The offset is the segment number times 4 and starts at bit 0 in this layout, so bits
            // 2-5 hold the number: 0x18 selects segment 6.
            rsp->setSegment(d.p0(2, 4), d.w1);
            break;
        case 8:
            rsp->setFog(std::int16_t(d.p1(16, 16)), std::int16_t(d.p1(0, 16)));
            break;
        case 10:
            // Offsets 24 and 28 both lie in the second 24-byte entry and name light 1.
            rsp->setLightColor(std::uint8_t(offset / 24), d.w1);
            break;
        case 12:
            // The sense is inverted: a stored zero passes true.
            rsp->setModelViewProjChanged(d.w1 == 0);
            break;
        case 14:
            rsp->setPerspNorm(d.w1);
            break;
        default:
            break;
    }
}

void GBI_F3DEX2::moveMem(State* state, DisplayList** dl) {
    RSPInterface* rsp = rspOf(state);
    if (rsp == nullptr) return;
    const DisplayList& d = **dl;
    switch (d.p0(0, 8)) {
        case 8:
            rsp->setViewport(d.w1);
            break;
        case 14:
            rsp->forceMatrix(d.w1);
            break;
        case 10: {
            // The offset is stored in units of 8 bytes and addresses 24-byte entries: 3 becomes
            // byte 24, entry 1.
            const std::uint8_t o = std::uint8_t(d.p0(8, 8) * 8);
            const std::uint8_t k = std::uint8_t(o / 24);
            // Entries 0 and 1, the first 48 bytes, are the look-at vectors and the lights follow.
            // A stored 6 gives byte 48, entry 2, and so light 0 once the two are taken off.
            if (o < 48) {
                rsp->setLookAt(k, d.w1);
            } else {
                rsp->setLight(std::uint8_t(k - 2), d.w1);
            }
            break;
        }
        default:
            break;
    }
}

void GBI_F3DEX2::setOtherModeL(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        std::uint32_t length = 0, shift = 0;
        otherModeFields(**dl, length, shift);
        rsp->setOtherModeL(length, shift, (*dl)->w1);
    }
}

void GBI_F3DEX2::setOtherModeH(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        std::uint32_t length = 0, shift = 0;
        otherModeFields(**dl, length, shift);
        rsp->setOtherModeH(length, shift, (*dl)->w1);
    }
}

void GBI_F3DEX2::setOtherMode(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->setOtherMode((*dl)->p0(0, 24), (*dl)->w1);
}

// --- Variants ---------------------------------------------------------------

void GBI_F3DZEX2::setup(GBI* gbi) {
    // The base table goes in first, since it writes 0x04 too and would otherwise undo the
    // replacement below.
    GBI_F3DEX2::setup(gbi);
    gbi->handlers[0x04] = branchW;
}

void GBI_F3DZEX2::branchW(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) {
        const DisplayList& d = **dl;
        // Works as branchZ does, with the target from rdpHalf1, but the doubled vertex index is
        // only seven bits wide.
        rsp->branchW(state->rdpHalf1, std::uint16_t(d.p0(1, 7)), d.w1, dl);
    }
}

void GBI_L3DEX2::setup(GBI* gbi) {
    GBI_F3DEX2::setup(gbi);
    // Inside this class the name means its own line3D, which replaces the one the base set-up
    // installed.
    gbi->handlers[0x08] = line3D;
}

void GBI_L3DEX2::line3D(State*, DisplayList**) {}

}  // namespace Prism
