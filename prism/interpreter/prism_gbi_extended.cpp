/*
 * Carries out the extended display-list commands, which a guest can use beyond those of its
 * microcode. The no-op hook recognises control commands by a magic value and can switch the
 * extended set on or off, branch, or answer the guest in memory. extendedOp() takes a command
 * index from the first word and calls the handler at that position in a table that must be filled
 * beforehand. Handlers unpack bit fields and pass them on to the state, the RDP or the RSP
 * interface. A handler whose command spans several entries leaves the list pointer on the last
 * one, because the walk itself steps past one entry.
 */
#include "prism/prism_gbi_extended.hpp"

#include <cstring>
#include <mutex>

#include "guest/guest_memory.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_load_types.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"
#include "prism_gbi_family.hpp"

namespace Prism {

// An ordinary no-op lacks the magic value in its low 24 bits and is left alone. In the second word
// the top four bits select the action and the other 28 are its operand: 0x10000064 is action 1
// with operand 0x64.
void GBI_EXTENDED::noOpHook(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    if (d.p0(0, 24) != controlMagic) return;
    Interpreter& interpreter = *state->ext.interpreter;
    RSPInterface* rsp = interpreter.rsp;
    const std::uint32_t operand = d.p1(0, 28);
    switch (d.p1(28, 4)) {
    case 0: {
        if (rsp == nullptr) return;
        const std::uint32_t physical = rsp->fromSegmentedMasked(operand);
        // The whole four-byte word must fit in the guest window, and the sum is made in 64 bits so
        // that it cannot wrap.
        if (std::uint64_t{physical} + sizeof(std::uint32_t) > runtime::guest_window_size) {
            interpreter.reportLimit(Interpreter::Limit::Data);
            return;
        }
        const std::uint32_t one = 1;
        // Copied with memcpy, so the guest address does not have to be aligned for the host.
        std::memcpy(state->fromRDRAM(physical), &one, sizeof(one));
        return;
    }
    case 1:
        state->enableExtendedGBI(std::uint8_t(operand & 0xFF));
        return;
    case 2:
        state->disableExtendedGBI();
        return;
    // Action 3 is a call and action 4 a plain jump; they differ only in the return address. The
    // target is set one entry early because the walk steps forward after the hook returns and then
    // lands on the target itself.
    case 3:
    case 4:
        if (rsp == nullptr) return;
        if (d.p1(28, 4) == 3) {
            // With the stack full, the call is dropped altogether, neither pushing nor jumping,
            // and the walk goes on with the next command.
            if (state->returnStack.size() >= maxReturnStackDepth) {
                interpreter.reportLimit(Interpreter::Limit::ReturnStack);
                return;
            }
            // Must come before *dl is overwritten, since it records the position of this command.
            state->pushReturnAddress(*dl);
        }
        *dl = reinterpret_cast<DisplayList*>(state->fromRDRAM(rsp->fromSegmentedMasked(operand))) - 1;
        return;
    default:
        return;
    }
}

}  // namespace Prism

// --- Extended commands ------------------------------------------------------

namespace Prism {

namespace {

Interpreter& interpreterOf(State* state) { return *state->ext.interpreter; }
using gbi_family::rspOf;

// The command's `count` words lie inside the guest window; a command cut by
// its end stops the walk.
bool whole(State* state, DisplayList** dl, std::size_t count) {
    if (interpreterOf(state).inWindow(*dl, count)) return true;
    interpreterOf(state).reportLimit(Interpreter::Limit::Window);
    *dl = nullptr;
    return false;
}

// Four signed 16-bit fields: w0 high, w0 low, w1 high, w1 low.
struct Quad16 {
    std::int16_t a, b, c, d;
};
// The casts to 16 bits restore the sign: a first word of 0x0010FFF6 gives a = 16 and b = -10.
Quad16 signedQuad(const DisplayList& d) {
    return {std::int16_t(d.p0(16, 16)), std::int16_t(d.p0(0, 16)), std::int16_t(d.p1(16, 16)),
            std::int16_t(d.p1(0, 16))};
}

// Sets the two origins only; offsets and bounds keep the defaults of ExtendedAlignment unless the
// caller fills them in.
ExtendedAlignment withOrigins(std::uint32_t left, std::uint32_t right) {
    ExtendedAlignment a;
    a.leftOrigin = std::uint16_t(left);
    a.rightOrigin = std::uint16_t(right);
    return a;
}

// The offsets of the second word (indices 6 and 8).
void setOffsets(ExtendedAlignment& a, const DisplayList& d) {
    const Quad16 q = signedQuad(d);
    a.leftOffset = q.a;
    a.topOffset = q.b;
    a.rightOffset = q.c;
    a.bottomOffset = q.d;
}

}  // namespace

// Entries are null until initialize() has run, and extendedOp() ignores a null entry.
std::array<GBI_EXTENDED::Handler, GBI_EXTENDED::commandCount> GBI_EXTENDED::Map{};

void GBI_EXTENDED::initialize() {
    // Every microcode manager calls this, possibly on several threads: the
    // table is written once.
    static std::once_flag filled;
    std::call_once(filled, [] { fillMap(); });
}

// The position in this list is the command number a guest sends: texrectV1 is 2 and matrixGroupV1
// is 12. Inserting or reordering entries would change the meaning of existing display lists, so
// new commands belong at the end, with commandCount raised to match.
void GBI_EXTENDED::fillMap() {
    Map = {noOp,
           print,
           texrectV1,
           fillrectV1,
           setViewportV1,
           setScissorV1,
           setRectAlignV1,
           setViewportAlignV1,
           setScissorAlignV1,
           setRefreshRateV1,
           vertexZTestV1,
           endVertexZTestV1,
           matrixGroupV1,
           popMatrixGroupV1,
           forceUpscale2DV1,
           forceTrueBilerpV1,
           forceScaleLODV1,
           forceBranchV1,
           setRenderToRAMV1,
           editGroupByAddressV1,
           vertexV1,
           pushViewportV1,
           popViewportV1,
           pushScissorV1,
           popScissorV1,
           pushOtherModeV1,
           popOtherModeV1,
           pushCombineV1,
           popCombineV1,
           pushProjectionMatrixV1,
           popProjectionMatrixV1,
           pushEnvColorV1,
           popEnvColorV1,
           pushBlendColorV1,
           popBlendColorV1,
           pushFogColorV1,
           popFogColorV1,
           pushFillColorV1,
           popFillColorV1,
           pushPrimColorV1,
           popPrimColorV1,
           pushGeometryModeV1,
           popGeometryModeV1,
           setDitherNoiseStrengthV1,
           setRDRAMExtendedV1,
           setProjectionMatrixFloatV1,
           setViewMatrixFloatV1,
           setNearClippingV1,
           matrixFloatV1,
           setVertexSegmentV1,
           setTexcoordWrapPointV1,
           setRectAspectV1};
}

// An index outside the table is ignored without a report. The list pointer does not move then, so
// further entries belonging to such a command would be read as commands of their own.
void GBI_EXTENDED::extendedOp(State* state, DisplayList** dl) {
    const std::uint32_t index = (*dl)->p0(0, 24);
    if (index >= commandCount) return;
    const Handler h = Map[index];
    if (h != nullptr) h(state, dl);
}

void GBI_EXTENDED::noOp(State*, DisplayList**) {}

void GBI_EXTENDED::print(State*, DisplayList**) {}

// Takes three entries: tile and origins, then the rectangle, then the texture coordinates and
// steps. Everything is read out before the pointer moves by two, which leaves it on the third
// entry for the walk to step past.
void GBI_EXTENDED::texrectV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 3)) return;
    const DisplayList& first = **dl;
    const std::uint8_t tile = std::uint8_t(first.p1(0, 3));
    // The flip bit lies inside the left origin's field; both read it.
    const bool flip = first.p1(7, 1) != 0;
    // The tile takes bits 0 to 2, so the 12-bit origins start at bits 3 and 15, unlike in
    // fillrectV1, where they start at 0 and 12.
    const ExtendedAlignment a = withOrigins(first.p1(3, 12), first.p1(15, 12));
    const Quad16 rect = signedQuad((*dl)[1]);
    const Quad16 tex = signedQuad((*dl)[2]);
    *dl += 2;
    state->rdp->drawTexRect(rect.a, rect.b, rect.c, rect.d, tile, tex.a, tex.b, tex.c, tex.d, flip, a);
}

void GBI_EXTENDED::fillrectV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 2)) return;
    const ExtendedAlignment a = withOrigins((*dl)->p1(0, 12), (*dl)->p1(12, 12));
    const Quad16 rect = signedQuad((*dl)[1]);
    *dl += 1;
    state->rdp->fillRect(rect.a, rect.b, rect.c, rect.d, a);
}

// The pointer is advanced before the RSP interface is tested, so the second entry is consumed even
// when there is no interface to receive it. The other multi-entry handlers that need the interface
// do the same.
void GBI_EXTENDED::setViewportV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 2)) return;
    const std::uint16_t origin = std::uint16_t((*dl)->p1(0, 12));
    const std::uint32_t address = (*dl)[1].w1;
    *dl += 1;
    if (RSPInterface* rsp = rspOf(state)) rsp->setViewport(address, origin, 0, 0);
}

void GBI_EXTENDED::setScissorV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 2)) return;
    const DisplayList& first = **dl;
    const std::uint8_t mode = std::uint8_t(first.p1(0, 2));
    // The mode takes the lowest two bits, which moves the origins up to bits 2 and 14.
    const ExtendedAlignment a = withOrigins(first.p1(2, 12), first.p1(14, 12));
    const Quad16 rect = signedQuad((*dl)[1]);
    *dl += 1;
    state->rdp->setScissor(mode, rect.a, rect.b, rect.c, rect.d, a);
}

// The origins come from the first entry and the four offsets from the second; the bounds stay at
// their defaults, as only the scissor command carries them.
void GBI_EXTENDED::setRectAlignV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 2)) return;
    ExtendedAlignment a = withOrigins((*dl)->p1(0, 12), (*dl)->p1(12, 12));
    setOffsets(a, (*dl)[1]);
    *dl += 1;
    state->rdp->setRectAlign(a);
}

void GBI_EXTENDED::setViewportAlignV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 2)) return;
    const std::uint16_t origin = std::uint16_t((*dl)->p1(0, 12));
    // A viewport has a single origin, so only the first two fields, both in the first word, are
    // used as offsets.
    const Quad16 offsets = signedQuad((*dl)[1]);
    *dl += 1;
    if (RSPInterface* rsp = rspOf(state)) rsp->setViewportAlign(origin, offsets.a, offsets.b);
}

void GBI_EXTENDED::setScissorAlignV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 3)) return;
    ExtendedAlignment a = withOrigins((*dl)->p1(0, 12), (*dl)->p1(12, 12));
    setOffsets(a, (*dl)[1]);
    // The bounds are unsigned: 0xFFFF is 65535.
    const DisplayList& bounds = (*dl)[2];
    // No 16-bit signed cast here, unlike in signedQuad(), because that would turn 0xFFFF into -1.
    a.leftBound = std::int32_t(bounds.p0(16, 16));
    a.topBound = std::int32_t(bounds.p0(0, 16));
    a.rightBound = std::int32_t(bounds.p1(16, 16));
    a.bottomBound = std::int32_t(bounds.p1(0, 16));
    *dl += 2;
    state->rdp->setScissorAlign(a);
}

void GBI_EXTENDED::setRefreshRateV1(State* state, DisplayList** dl) {
    state->setRefreshRate(std::uint16_t((*dl)->p1(0, 16)));
}

// Takes one entry, so it neither checks the window nor moves the pointer. The operand is the low
// byte of the second word.
void GBI_EXTENDED::vertexZTestV1(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->vertexTestZ(std::uint8_t((*dl)->p1(0, 8)));
}

void GBI_EXTENDED::endVertexZTestV1(State* state, DisplayList**) {
    if (RSPInterface* rsp = rspOf(state)) rsp->endVertexTestZ();
}

// Shared by the commands that open a matrix group and that edit one by address. Both use the same
// two entries; the flags tell the RSP interface how to take the first entry's second word, which
// is passed on unchanged.
void GBI_EXTENDED::matrixGroupCommand(State* state, DisplayList** dl, bool editByAddress, bool editByAddress2) {
    if (!whole(state, dl, 2)) return;
    const std::uint32_t id = (*dl)->w1;
    // This reference is bound to the entry itself, so it stays correct after *dl moves.
    const DisplayList& g = (*dl)[1];
    *dl += 1;
    RSPInterface* rsp = rspOf(state);
    if (rsp == nullptr) return;
    // The arguments do not follow the bit order: the fields at bits 22 and 24 are passed between
    // those at 13, 15 and 17, and bit 20 goes before bit 19. Check each position against
    // matrixId() when changing this. A word of 0x09 sets the first flag, clears the next two and
    // gives 1 for the field at bit 3.
    rsp->matrixId(id, g.p0(0, 1) != 0, g.p0(1, 1) != 0, g.p0(2, 1) != 0, std::uint8_t(g.p0(3, 2)),
                  std::uint8_t(g.p0(5, 2)), std::uint8_t(g.p0(7, 2)), std::uint8_t(g.p0(9, 2)),
                  std::uint8_t(g.p0(11, 2)), std::uint8_t(g.p0(13, 2)), std::uint8_t(g.p0(22, 2)),
                  std::uint8_t(g.p0(15, 2)), std::uint8_t(g.p0(24, 2)), std::uint8_t(g.p0(17, 2)),
                  std::uint8_t(g.p0(20, 2)), std::uint8_t(g.p0(19, 1)), editByAddress, editByAddress2);
}

void GBI_EXTENDED::matrixGroupV1(State* state, DisplayList** dl) { matrixGroupCommand(state, dl, false, false); }

void GBI_EXTENDED::popMatrixGroupV1(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->popMatrixId(std::uint8_t((*dl)->p1(0, 8)), (*dl)->p0(8, 1) != 0);
}

void GBI_EXTENDED::forceUpscale2DV1(State* state, DisplayList** dl) {
    state->rdp->forceUpscale2D((*dl)->p1(0, 1) != 0);
}

// Two bits are passed, so the RDP receives a value from 0 to 3 and not just on or off.
void GBI_EXTENDED::forceTrueBilerpV1(State* state, DisplayList** dl) {
    state->rdp->forceTrueBilerp(std::uint8_t((*dl)->p1(0, 2)));
}

void GBI_EXTENDED::forceScaleLODV1(State* state, DisplayList** dl) {
    state->rdp->forceScaleLOD((*dl)->p1(0, 1) != 0);
}

void GBI_EXTENDED::forceBranchV1(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->forceBranch((*dl)->p1(0, 1) != 0);
}

void GBI_EXTENDED::setRenderToRAMV1(State* state, DisplayList** dl) {
    state->setRenderToRAM(std::uint8_t((*dl)->p1(0, 1)));
}

// Passes true for both edit flags, where matrixGroupV1() passes false for both.
void GBI_EXTENDED::editGroupByAddressV1(State* state, DisplayList** dl) {
    matrixGroupCommand(state, dl, true, true);
}

// The first entry packs the count and the destination, the second holds the address in its second
// word. A packed value of 0x2010 means 32 vertices starting at destination 16. Each is a single
// byte, so neither can exceed 255 here.
void GBI_EXTENDED::vertexV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 2)) return;
    const std::uint32_t count = (*dl)->p1(8, 8);
    const std::uint32_t destination = (*dl)->p1(0, 8);
    const std::uint32_t address = (*dl)[1].w1;
    *dl += 1;
    if (RSPInterface* rsp = rspOf(state)) rsp->setVertexEXV1(address, count, destination);
}

// The push and pop commands from here on take one entry and no operands. Those for the viewport,
// other mode, projection matrix and geometry mode go through the RSP interface and do nothing
// without one; the scissor, combine and color ones go straight to the RDP, which must be present.
void GBI_EXTENDED::pushViewportV1(State* state, DisplayList**) {
    if (RSPInterface* rsp = rspOf(state)) rsp->pushViewport();
}
void GBI_EXTENDED::popViewportV1(State* state, DisplayList**) {
    if (RSPInterface* rsp = rspOf(state)) rsp->popViewport();
}
void GBI_EXTENDED::pushScissorV1(State* state, DisplayList**) { state->rdp->pushScissor(); }
void GBI_EXTENDED::popScissorV1(State* state, DisplayList**) { state->rdp->popScissor(); }
void GBI_EXTENDED::pushOtherModeV1(State* state, DisplayList**) {
    if (RSPInterface* rsp = rspOf(state)) rsp->pushOtherMode();
}
void GBI_EXTENDED::popOtherModeV1(State* state, DisplayList**) {
    if (RSPInterface* rsp = rspOf(state)) rsp->popOtherMode();
}
void GBI_EXTENDED::pushCombineV1(State* state, DisplayList**) { state->rdp->pushCombine(); }
void GBI_EXTENDED::popCombineV1(State* state, DisplayList**) { state->rdp->popCombine(); }
void GBI_EXTENDED::pushProjectionMatrixV1(State* state, DisplayList**) {
    if (RSPInterface* rsp = rspOf(state)) rsp->pushProjectionMatrix();
}
void GBI_EXTENDED::popProjectionMatrixV1(State* state, DisplayList**) {
    if (RSPInterface* rsp = rspOf(state)) rsp->popProjectionMatrix();
}
void GBI_EXTENDED::pushEnvColorV1(State* state, DisplayList**) { state->rdp->pushEnvColor(); }
void GBI_EXTENDED::popEnvColorV1(State* state, DisplayList**) { state->rdp->popEnvColor(); }
void GBI_EXTENDED::pushBlendColorV1(State* state, DisplayList**) { state->rdp->pushBlendColor(); }
void GBI_EXTENDED::popBlendColorV1(State* state, DisplayList**) { state->rdp->popBlendColor(); }
void GBI_EXTENDED::pushFogColorV1(State* state, DisplayList**) { state->rdp->pushFogColor(); }
void GBI_EXTENDED::popFogColorV1(State* state, DisplayList**) { state->rdp->popFogColor(); }
void GBI_EXTENDED::pushFillColorV1(State* state, DisplayList**) { state->rdp->pushFillColor(); }
void GBI_EXTENDED::popFillColorV1(State* state, DisplayList**) { state->rdp->popFillColor(); }
void GBI_EXTENDED::pushPrimColorV1(State* state, DisplayList**) { state->rdp->pushPrimColor(); }
void GBI_EXTENDED::popPrimColorV1(State* state, DisplayList**) { state->rdp->popPrimColor(); }
void GBI_EXTENDED::pushGeometryModeV1(State* state, DisplayList**) {
    if (RSPInterface* rsp = rspOf(state)) rsp->pushGeometryMode();
}
void GBI_EXTENDED::popGeometryModeV1(State* state, DisplayList**) {
    if (RSPInterface* rsp = rspOf(state)) rsp->popGeometryMode();
}

// The operand is a fixed-point number with 10 fraction bits: 512 gives 0.5, 1024 gives 1.0 and the
// largest value, 65535, just under 64.
void GBI_EXTENDED::setDitherNoiseStrengthV1(State* state, DisplayList** dl) {
    state->setDitherNoiseStrength(float((*dl)->p1(0, 16)) / 1024.0f);
}

void GBI_EXTENDED::setRDRAMExtendedV1(State* state, DisplayList** dl) {
    state->setExtendedRDRAM((*dl)->p1(0, 1) != 0);
}

// The whole second word is handed to the RSP interface, so the command fits in one entry, unlike
// matrixFloatV1(), which also needs parameters.
void GBI_EXTENDED::setProjectionMatrixFloatV1(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->setProjectionMatrixFloat((*dl)->w1);
}

void GBI_EXTENDED::setViewMatrixFloatV1(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->setViewMatrixFloat((*dl)->w1);
}

// The sense is reversed on the way: the command's bit set to 1 passes false to setNoN(), and 0
// passes true.
void GBI_EXTENDED::setNearClippingV1(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->setNoN((*dl)->p1(0, 1) == 0);
}

void GBI_EXTENDED::matrixFloatV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 2)) return;
    const std::uint32_t params = (*dl)->p1(0, 8);
    const std::uint32_t address = (*dl)[1].w1;
    *dl += 1;
    RSPInterface* rsp = rspOf(state);
    // The interface is needed for more than the final call, since the push flag used to adjust the
    // parameters comes from it.
    if (rsp == nullptr) return;
    // The push bit is stored inverted against the family's push value.
    rsp->matrixFloat(address, std::uint8_t(params ^ rsp->pushMatrixFlag()));
}

// The first entry holds the enable bit and a four-bit slot from 0 to 15: 0x0D means enabled, slot
// 6. Both words of the second entry are handed on as they are, in order.
void GBI_EXTENDED::setVertexSegmentV1(State* state, DisplayList** dl) {
    if (!whole(state, dl, 2)) return;
    const bool enabled = (*dl)->p1(0, 1) != 0;
    const std::uint32_t slot = (*dl)->p1(1, 4);
    const DisplayList& addresses = (*dl)[1];
    *dl += 1;
    if (RSPInterface* rsp = rspOf(state)) rsp->setVertexSegmentV1(enabled, slot, addresses.w0, addresses.w1);
}

// Both halves are signed, the upper one being passed first: 0xFFFF0010 gives -1 and 16.
void GBI_EXTENDED::setTexcoordWrapPointV1(State* state, DisplayList** dl) {
    state->setTexcoordWrapPoint(std::int16_t((*dl)->p1(16, 16)), std::int16_t((*dl)->p1(0, 16)));
}

// Only the lowest two bits count, so the RDP gets a value from 0 to 3 whatever else the word
// holds.
void GBI_EXTENDED::setRectAspectV1(State* state, DisplayList** dl) {
    state->rdp->setRectAspect(std::uint8_t((*dl)->p1(0, 2)));
}

}  // namespace Prism
