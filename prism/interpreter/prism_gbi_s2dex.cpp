/*
 * Runs the S2DEX and S2DEX2 display-list commands: object texture loads and two kinds of
 * background drawn through RDP tiles. Each setup fills a handler table, and the two families share
 * most handlers under different opcodes. A background handler resolves the segmented address,
 * reads a 36-byte record, then loads the image through tile 7 and draws it through tile 0, in
 * bands that fit TMEM. The object render mode and texture status words stay in the RSP between
 * commands, so the order of commands matters. A record outside guest memory is reported as a data
 * limit and dropped.
 */
#include "prism/prism_gbi_s2dex.hpp"

#include <algorithm>
#include <cstring>

#include "guest/guest_memory.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi_extended.hpp"
#include "prism/prism_gbi_f3d.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_rsp.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"
#include "prism_gbi_family.hpp"

namespace Prism {

namespace {

using gbi_family::rspOf;

// The sum is taken in 64 bits, so an address near the top of the 32-bit range cannot wrap round
// and pass. A record ending exactly at the window's end is accepted.
bool inWindow(std::uint32_t address, std::uint64_t size) {
    return std::uint64_t{address} + size <= runtime::guest_window_size;
}

// Guest fields of a record in host-order words at `base`: a 16-bit field at
// record offset g lies at host offset g ^ 2, a byte at g ^ 3.
std::uint32_t readU32(const std::uint8_t* base, std::uint32_t g) {
    std::uint32_t v;
    std::memcpy(&v, base + g, sizeof(v));
    return v;
}
// In a background record, imageLoad at offset 20 is read from host offset 22. The bytes imageFmt
// and imageSiz at 22 and 23 come from host offsets 21 and 20.
std::uint16_t readU16(const std::uint8_t* base, std::uint32_t g) {
    std::uint16_t v;
    std::memcpy(&v, base + (g ^ 2), sizeof(v));
    return v;
}
std::uint8_t readU8(const std::uint8_t* base, std::uint32_t g) { return base[g ^ 3]; }

// Floor division of signed values (the divisor positive).
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // C++ division rounds toward zero, so a quotient with a remainder and unlike signs goes one
    // lower: -7 / 2 gives -3 and becomes -4. bg1Cyc needs this when its start lies above the image
    // origin, to get the band before it.
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool fastPathEnabled(const State* state) {
    return state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->s2dexFramebufferFastPath;
}

bool fixBilerpMismatch(const State* state) {
    return state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->s2dexFixBilerpMismatch;
}

// The address `a` within the 16 MiB region of `base` (its top byte kept).
std::uint32_t sameRegion(std::uint32_t a, std::uint32_t base) { return (a & 0xFFFFFFu) | (base & 0xFF000000u); }

// The four object loads.
void objLoad(State* state, DisplayList** dl) {
    RSPInterface* rsp = rspOf(state);
    if (rsp == nullptr) return;
    RSP& record = *state->rsp;
    RDP& rdp = *state->rdp;
    const DisplayList& d = **dl;
    const std::uint32_t address = rsp->fromSegmentedMasked(d.w1) & 0xFFFFF8u;
    // The length field holds the record size minus one: 0xFF copies nothing.
    const std::uint32_t length = (d.p0(0, 8) + 1) & 0xFF;
    if (!inWindow(address, length)) {
        state->ext.interpreter->reportLimit(Interpreter::Limit::Data);
        return;
    }
    // The record is kept in the RSP and the fields are read from there. A command shorter than the
    // 24 bytes read below leaves the tail of the previous record in place, and that tail is then
    // used.
    std::memcpy(record.objRecord.data(), state->fromRDRAM(address), length);

    const std::uint8_t* b = record.objRecord.data();
    GBI_S2DEX::uObjTxtr t;
    t.type = readU32(b, 0);
    t.image = readU32(b, 4);
    t.tmem = readU16(b, 8);
    t.tsize = readU16(b, 10);
    t.tline = readU16(b, 12);
    t.sid = readU16(b, 14);
    t.flag = readU32(b, 16);
    t.mask = readU32(b, 20);

    // Four status words; a sid beyond them loads without tracking.
    const std::uint32_t slot = (t.sid & 0xFFu) / 4;
    if (slot < record.objTextureStatus.size()) {
        std::uint32_t& status = record.objTextureStatus[slot];
        // A match means the texture is taken as already loaded, and the command ends. A flag with
        // bits outside the mask can never match, so it loads each time; a mask and flag of zero
        // always match and never load.
        if ((status & t.mask) == t.flag) return;
        // Only the masked bits change, so several textures can keep their own bits in one status
        // word.
        status = (t.flag & t.mask) | (status & ~t.mask);
    }

    rdp.setTextureImage(0, 2, std::uint16_t(t.tsize + 1), rsp->fromSegmented(t.image));
    // Bits 16 to 23 of the type are sign-extended to mask the width. For 0x00FC1034 the byte 0xFC
    // becomes -4, so with tsize 15 the width 16 passes whole and, shifted by 7, lands in the line
    // field as 4. A byte of zero gives a line of zero.
    const std::uint32_t signedByte = std::uint32_t(std::int32_t(std::int8_t(std::uint8_t(t.type >> 16))));
    const std::uint32_t word =
        ((t.type << 8) & 0xFF0000u) | t.tmem | (((std::uint32_t(t.tsize) + 1u) & signedByte) << 7);
    // The word is laid out like the first word of an RDP set-tile command, with size at bit 19,
    // line at bit 9 and the TMEM address at the bottom. The 0x10 in type 0x00FC1034 moves to bit
    // 20 and gives size 2, which is 16 bits.
    rdp.setTile(7, std::uint8_t(word >> 21), std::uint8_t((word >> 19) & 3), std::uint16_t((word >> 9) & 0x1FF),
                std::uint16_t(word & 0x1FF), 0, 0, 0, 0, 0, 0, 0);
    // The 12-bit coordinate is tsize moved up by two, with the top four bits of tline filling the
    // fraction. The low 12 bits of tline become dxt, which a block load takes as its step but a
    // tile load takes as its lower edge.
    const std::uint16_t lrs = std::uint16_t(((std::uint32_t(t.tsize) << 2) | (t.tline >> 12)) & 0xFFF);
    const std::uint16_t dxt = std::uint16_t(t.tline & 0xFFF);
    switch (t.type & 0x3F) {
        case 0x30:
            rdp.loadTLUT(7, 0, 0, lrs, 0);
            break;
        case 0x33:
            rdp.loadBlock(7, 0, 0, lrs, dxt);
            break;
        case 0x34:
            rdp.loadTile(7, 0, 0, lrs, dxt);
            break;
        default:
            break;
    }
}

// A texture rectangle spread over this command and the two half words that
// follow, when the next command is the family's first half word.
void rdpHalf0Common(State* state, DisplayList** dl, std::uint8_t halfOpcode) {
    Interpreter& interpreter = *state->ext.interpreter;
    // The next command is read ahead, so both commands must lie in the window first.
    if (!interpreter.inWindow(*dl, 2)) return;
    if (((*dl)[1].w0 >> 24) != halfOpcode) return;
    GBI_RDP::texrect(state, dl);
}

}  // namespace

// The band loop's state, shared with the band loads.
struct GBI_S2DEX::Band {
    // The texel size of the image itself. It is kept apart from sizeForLoads because the smaller
    // sizes are loaded as 16-bit texels, while 32-bit images are loaded as they are.
    std::uint8_t imageSiz = 0;
    std::uint8_t sizeForLoads = 0;
    // TMEM words per row, which includes one word more than the visible width needs.
    std::int64_t line = 0;
    std::int64_t rowBytes = 0;
    // Offset of the first visible column in bytes, a multiple of 8; the texels left over go into
    // the s coordinate.
    std::int64_t xBytes = 0;
    std::uint32_t base = 0;
    // The first visible column in image row 0, where loading goes on after the image's last row.
    std::uint32_t rowStart = 0;
    std::uint32_t address = 0;
    // Rows from address to the bottom of the image. It changes together with address; if one moves
    // alone, the wrap comes at the wrong row.
    std::int64_t rowsLeft = 0;
    std::int64_t totalRows = 0;
    // Rows by which the band advances. The filter row in bilinear is loaded on top of these but
    // not consumed, as the next band starts with it again.
    std::int64_t toLoad = 0;
    std::int64_t bilinear = 0;
    // True when the visible width reaches the image's right edge, so that the last image row
    // cannot be loaded in one piece.
    bool wraps = false;
};

// The last field is four bytes at offset 32, hence the 36. On failure r is left untouched, so
// callers must return before using it.
bool GBI_S2DEX::readBackground(const State* state, std::uint32_t address, uObjScaleBg_t& r) {
    if (!inWindow(address, 36)) return false;
    const std::uint8_t* b = state->fromRDRAM(address);
    r.imageX = readU16(b, 0);
    r.imageW = readU16(b, 2);
    // Frame positions are signed, since a background may start left of or above the screen; sizes
    // stay unsigned.
    r.frameX = std::int16_t(readU16(b, 4));
    r.frameW = readU16(b, 6);
    r.imageY = readU16(b, 8);
    r.imageH = readU16(b, 10);
    r.frameY = std::int16_t(readU16(b, 12));
    r.frameH = readU16(b, 14);
    r.imagePtr = readU32(b, 16);
    r.imageLoad = readU16(b, 20);
    r.imageFmt = readU8(b, 22);
    r.imageSiz = readU8(b, 23);
    r.imagePal = readU16(b, 24);
    r.imageFlip = readU16(b, 26);
    r.scaleW = readU16(b, 28);
    r.scaleH = readU16(b, 30);
    r.imageYorig = std::int32_t(readU32(b, 32));
    return true;
}

// --- Set-ups and resets -------------------------------------------------------

void GBI_S2DEX::setup(GBI* gbi) {
    gbi_family::setF3DConstants(gbi);
    gbi->resetFromTask = reset;
    gbi->resetFromLoad = nullptr;
    auto& h = gbi->handlers;
    h[0x00] = GBI_EXTENDED::noOpHook;
    h[0x01] = bg1Cyc;
    h[0x02] = bgCopy;
    h[0xC1] = objLoadTxtr;
    h[0xC2] = objLoadTxSprite;
    h[0xC3] = objLoadTxRect;
    h[0xC4] = objLoadTxRectR;
    h[0xB1] = objRenderMode;
    h[0xBC] = moveWord;
    // 0xE4 goes through a check of the following command before it is drawn as a texture
    // rectangle.
    h[0xE4] = rdpHalf0;
    h[0x06] = GBI_F3D::runDl;
    h[0xB8] = GBI_F3D::endDl;
    h[0xAF] = GBI_F3DEX::loadUCode;
    h[0xB4] = GBI_F3D::rdpHalf1;
    h[0xB3] = GBI_F3D::rdpHalf2;
    h[0xB9] = GBI_F3D::setOtherModeL;
    h[0xBA] = GBI_F3D::setOtherModeH;
    h[0xFD] = GBI_F3D::setTextureImage;
    h[0xFE] = GBI_F3D::setDepthImage;
    h[0xFF] = GBI_F3D::setColorImage;
}

// Clears the render mode only; the texture status words keep their values, unlike in the S2DEX2
// reset.
void GBI_S2DEX::reset(State* state) { state->rsp->objRenderMode = 0; }

void GBI_S2DEX2::setup(GBI* gbi) {
    gbi_family::setF3DEX2Constants(gbi);
    gbi->resetFromTask = reset;
    gbi->resetFromLoad = resetFromLoad;
    // The same opcode can mean different things in the two tables: 0x06 runs a display list in
    // S2DEX but loads an object texture here.
    auto& h = gbi->handlers;
    h[0xE0] = GBI_EXTENDED::noOpHook;
    h[0x09] = GBI_S2DEX::bg1Cyc;
    h[0x0A] = GBI_S2DEX::bgCopy;
    h[0x05] = GBI_S2DEX::objLoadTxtr;
    h[0x06] = GBI_S2DEX::objLoadTxSprite;
    h[0x07] = GBI_S2DEX::objLoadTxRect;
    h[0x08] = GBI_S2DEX::objLoadTxRectR;
    h[0x0B] = GBI_S2DEX::objRenderMode;
    h[0xDB] = moveWord;
    h[0xE4] = rdpHalf0;
    h[0xDE] = GBI_F3D::runDl;
    h[0xDF] = GBI_F3D::endDl;
    h[0xDD] = GBI_F3DEX::loadUCode;
    h[0xE1] = GBI_F3D::rdpHalf1;
    h[0xF1] = GBI_F3D::rdpHalf2;
    h[0xE2] = GBI_F3DEX2::setOtherModeL;
    h[0xE3] = GBI_F3DEX2::setOtherModeH;
    h[0xEF] = GBI_F3DEX2::setOtherMode;
    h[0xFD] = GBI_F3D::setTextureImage;
    h[0xFE] = GBI_F3D::setDepthImage;
    h[0xFF] = GBI_F3D::setColorImage;
}

void GBI_S2DEX2::reset(State* state) {
    RSP& rsp = *state->rsp;
    rsp.objRenderMode = 0;
    rsp.objRecord.fill(0);
    // Zeroed status words forget the earlier loads, so a later object load with a nonzero flag is
    // carried out again.
    rsp.objTextureStatus.fill(0);
}

void GBI_S2DEX2::resetFromLoad(State* state) { reset(state); }

// --- Small commands -----------------------------------------------------------

void GBI_S2DEX::objLoadTxtr(State* state, DisplayList** dl) { objLoad(state, dl); }
void GBI_S2DEX::objLoadTxSprite(State* state, DisplayList** dl) { objLoad(state, dl); }
void GBI_S2DEX::objLoadTxRect(State* state, DisplayList** dl) { objLoad(state, dl); }
void GBI_S2DEX::objLoadTxRectR(State* state, DisplayList** dl) { objLoad(state, dl); }

void GBI_S2DEX::objRenderMode(State* state, DisplayList** dl) {
    if (RSPInterface* rsp = rspOf(state)) rsp->setObjRenderMode((*dl)->w1);
}

void GBI_S2DEX::moveWord(State* state, DisplayList** dl) {
    // Index 8 is dropped before the general handler sees it. It sits in the low byte here, but in
    // bits 16 to 23 in the S2DEX2 command.
    if ((*dl)->p0(0, 8) == 8) return;
    GBI_F3D::moveWord(state, dl);
}

void GBI_S2DEX2::moveWord(State* state, DisplayList** dl) {
    if ((*dl)->p0(16, 8) == 8) return;
    GBI_F3DEX2::moveWord(state, dl);
}

// The opcode passed is the one each setup maps to rdpHalf1: 0xB4 here and 0xE1 for S2DEX2. The two
// have to stay in step.
void GBI_S2DEX::rdpHalf0(State* state, DisplayList** dl) { rdpHalf0Common(state, dl, 0xB4); }
void GBI_S2DEX2::rdpHalf0(State* state, DisplayList** dl) { rdpHalf0Common(state, dl, 0xE1); }

// --- Unscaled backgrounds -----------------------------------------------------

void GBI_S2DEX::bgCopy(State* state, DisplayList** dl) {
    RSPInterface* rsp = rspOf(state);
    if (rsp == nullptr) return;
    uObjScaleBg_t bg;
    if (!readBackground(state, rsp->fromSegmentedMasked((*dl)->w1), bg)) {
        state->ext.interpreter->reportLimit(Interpreter::Limit::Data);
        return;
    }
    // The unscaled record keeps the height of one TMEM band where the scaled
    // one keeps its vertical scale.
    const int band = bg.scaleH / (bg.imageFmt == 2 ? 2 : 1);
    // The band height divides the image height below, so zero must stop here. A stored height of 1
    // with format 2 also halves to zero.
    if (bg.imageSiz > 3 || band == 0) return;

    RDP& rdp = *state->rdp;
    const std::uint16_t line = std::uint16_t(bg.imageSiz == 3 ? bg.imageW >> 4 : bg.imageW >> (bg.imageSiz + 2));
    rdp.setTextureImage(bg.imageFmt, bg.imageSiz, std::uint16_t(bg.imageW >> 2), rsp->fromSegmented(bg.imagePtr));
    const std::uint8_t palette = std::uint8_t(bg.imagePal & 0xFF);
    rdp.setTile(7, bg.imageFmt, bg.imageSiz, line, 0, palette, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, bg.imageFmt, bg.imageSiz, line, 0, palette, 0, 0, 0, 0, 0, 0);

    // Sizes are in quarter texels and the corner is inclusive: a width of 320 texels is 1280, and
    // the last texel is at 1276.
    const std::uint16_t lrs = std::uint16_t(bg.imageW - 4);
    const int frameX = bg.frameX, frameY = bg.frameY, frameW = bg.frameW, frameH = bg.frameH;
    if (fastPathEnabled(state)) {
        const std::uint16_t lrt = std::uint16_t(bg.imageH - 4);
        std::uint64_t hash = 0;
        // The hash is filled by the replacement check, and the copy check runs only if that one
        // fails. If either succeeds, the whole image is drawn as one rectangle and the bands are
        // not needed.
        const bool whole = rdp.loadTileReplacementCheck(7, 0, 0, lrs, lrt, bg.imageSiz, bg.imageFmt, bg.imageLoad,
                                                        bg.imagePal, hash) ||
                           rdp.loadTileCopyCheck(7, 0, 0, lrs, lrt);
        state->startSpriteCommand(hash);
        if (whole) {
            rdp.setTileReplacementHash(0, hash);
            rdp.setTileSize(0, 0, 0, lrs, lrt);
            rdp.loadTile(7, 0, 0, lrs, lrt);
            rdp.drawTexRect(frameX, frameY, frameX + frameW - 4, frameY + frameH - 4, 0, 0, 0, 0x1000, 0x400, false);
            // The hash belongs to this one rectangle; left on tile 0, it would carry over to later
            // draws with that tile.
            rdp.clearTileReplacementHash(0);
            state->endSpriteCommand();
            return;
        }
    }

    rdp.setTileSize(0, 0, 0, lrs, std::uint16_t(band - 4));
    if (bg.imageH >= band) {
        const int bands = bg.imageH / band;
        for (int i = 0; i < bands; ++i) {
            const int t0 = band * i;
            // Each load puts its rows at the start of TMEM, so the drawing begins at t = 0 every
            // time. With a band of 96, the third pass loads rows 192 to 284, in quarter texels,
            // and draws them 192 below frameY.
            rdp.loadTile(7, 0, std::uint16_t(t0), lrs, std::uint16_t(t0 + band - 4));
            rdp.drawTexRect(frameX, frameY + t0, frameX + frameW - 4, frameY + t0 + band - 4, 0, 0, 0, 0x1000, 0x400,
                            false);
        }
    }
    state->endSpriteCommand();
}

// --- Scaled backgrounds -------------------------------------------------------

void GBI_S2DEX::bg1CycTMEMLoad(State* state, Band& band) {
    RDP& rdp = *state->rdp;
    const std::uint8_t siz = band.sizeForLoads;
    const std::uint16_t width = std::uint16_t(band.rowBytes / 2);
    const std::uint16_t line = std::uint16_t(band.line);
    // Quarter-texel coordinate of the first 16-bit texel in the row's last word: 81 words give 80
    // << 4 = 1280, which is texel 320. The load takes that whole word.
    const std::uint16_t lrs = std::uint16_t((band.line - 1) << 4);
    const auto lrt = [&](std::int64_t rows) { return std::uint16_t(band.imageSiz == 3 ? 0 : rows * 4 - 1); };
    const std::int64_t l = band.rowsLeft;
    // When the row crosses the right edge, the last image row is held back, because its right part
    // would be read from beyond the image.
    const std::int64_t avail = l - (band.wraps ? 1 : 0);
    const std::int64_t need = band.toLoad + band.bilinear;

    if (avail >= need) {
        rdp.setTextureImage(0, siz, width, band.address);
        rdp.loadTile(7, 0, 0, lrs, lrt(need));
        band.address += std::uint32_t(band.toLoad * band.rowBytes);
        // This can reach zero exactly. The next call then finds no rows left, loads the whole band
        // from rowStart and sets both fields anew.
        band.rowsLeft -= band.toLoad;
        return;
    }

    // The band crosses the bottom of the image: the rows from its top follow
    // the rows left.
    std::int64_t odd = l & 1;
    const std::uint32_t wrapAddress =
        odd != 0 ? sameRegion(band.rowStart - std::uint32_t(band.rowBytes), band.base) : band.rowStart;
    if (need - l > 0) {
        rdp.setTile(7, 0, siz, line, std::uint16_t(band.line * (l - odd)), 0, 0, 0, 0, 0, 0, 0);
        rdp.setTextureImage(0, siz, width, wrapAddress);
        rdp.loadTile(7, 0, 0, lrs, lrt(need + odd - l));
    }
    // The last row crosses the right edge: its two parts are loaded apart.
    if (band.wraps) {
        // Words from the first visible column to the right edge. The rest of the row continues at
        // the image's first column in row 0.
        const std::int64_t split = (band.rowBytes - band.xBytes) >> 3;
        // The last row has index l - 1, so its parity is the opposite of that of l. On an odd
        // index two rows are loaded, again starting one early.
        odd ^= 1;
        const std::int64_t r = band.line * (avail - odd);
        const std::uint16_t partLrt = std::uint16_t(band.imageSiz == 3 ? 0 : (odd != 0 ? 7 : 3));
        rdp.setTile(7, 0, siz, line, std::uint16_t(split + r), 0, 0, 0, 0, 0, 0, 0);
        rdp.setTextureImage(0, siz, width,
                            odd != 0 ? sameRegion(band.base - std::uint32_t(band.rowBytes), band.base) : band.base);
        rdp.loadTile(7, 0, 0, std::uint16_t((band.line - split - 1) << 4), partLrt);
        rdp.setTile(7, 0, siz, line, std::uint16_t(r), 0, 0, 0, 0, 0, 0, 0);
        rdp.setTextureImage(0, siz, width,
                            band.address + std::uint32_t(avail * band.rowBytes) -
                                (odd != 0 ? std::uint32_t(band.rowBytes) : 0u));
        rdp.loadTile(7, 0, 0, std::uint16_t((split - 1) << 4), partLrt);
    }
    // Tile 7 goes back to the start of TMEM, for this last load and for the simple path of the
    // next call.
    rdp.setTile(7, 0, siz, line, 0, 0, 0, 0, 0, 0, 0, 0);
    if (avail > 0) {
        rdp.setTextureImage(0, siz, width, band.address);
        rdp.loadTile(7, 0, 0, lrs, lrt(avail));
    }
    band.rowsLeft -= band.toLoad;
    if (band.rowsLeft <= 0) {
        // With 240 rows in all, 3 left and 5 to load, the band ends two rows into the image again:
        // 238 rows are left and the address is two rows past rowStart.
        band.rowsLeft = band.totalRows + l - band.toLoad;
        band.address = band.rowStart + std::uint32_t(band.rowBytes * (band.toLoad - l));
    } else {
        band.address += std::uint32_t(band.toLoad * band.rowBytes);
    }
}

void GBI_S2DEX::bg1Cyc(State* state, DisplayList** dl) {
    RSPInterface* rsp = rspOf(state);
    if (rsp == nullptr) return;
    uObjScaleBg_t bg;
    if (!readBackground(state, rsp->fromSegmentedMasked((*dl)->w1), bg)) {
        state->ext.interpreter->reportLimit(Interpreter::Limit::Data);
        return;
    }
    // Records the microcode cannot draw (no image, no texel size) draw nothing.
    if (bg.imageSiz > 3 || bg.imageW == 0 || bg.imageH == 0) return;

    RDP& rdp = *state->rdp;
    // The scales are divisors further down, so zero is replaced by 1.
    const std::int64_t sW = bg.scaleW != 0 ? bg.scaleW : 1;
    const std::int64_t sH = bg.scaleH != 0 ? bg.scaleH : 1;
    const bool flip = (bg.imageFlip & 1) != 0;
    const FixedRect& scissor = rdp.scissorRect();
    const std::int64_t frameX = bg.frameX, frameY = bg.frameY, frameW = bg.frameW, frameH = bg.frameH;
    const std::int64_t imageW = bg.imageW, imageH = bg.imageH;

    // The visible part of the frame: the scaled image's extent, then the scissor.
    const std::int64_t scaledH = ((imageH * 1024 / sH) - 1) & ~std::int64_t{3};
    // The frame is cut to the scaled image. An image height of 960 at scale 1024 gives 956 after
    // the rounding, so a frame of 960 is drawn as 956.
    const std::int64_t fH = frameH - std::max<std::int64_t>(frameH - scaledH, 0);
    const std::int64_t top = std::max<std::int64_t>(scissor.uly - frameY, 0);
    const std::int64_t bottom = std::max<std::int64_t>(fH + frameY - scissor.lry, 0);
    const std::int64_t drawH = fH - top - bottom;
    const std::int64_t scaledW = ((imageW * 1024 / sW) - 1) & ~std::int64_t{3};
    const std::int64_t excess = std::max<std::int64_t>(frameW - scaledW, 0);
    // A flipped image keeps its right edge in place, so the surplus width is taken off at the
    // left.
    const std::int64_t fX = flip ? frameX + excess : frameX;
    const std::int64_t visW = frameW - excess;
    const std::int64_t right = std::max<std::int64_t>(visW + fX - scissor.lrx, 0);
    const std::int64_t left = std::max<std::int64_t>(scissor.ulx - fX, 0);
    const std::int64_t drawW = visW - left - right;
    if (drawW <= 0 || drawH <= 0) return;
    const std::int64_t ulx = fX + left, lrx = ulx + drawW, uly = frameY + top;

    // Bilinear filtering reads one texel row beyond each band.
    const std::uint32_t objMode = state->rsp->objRenderMode;
    std::int64_t b;
    // With the mode bit clear the extra row is off, and with the bit and bilinear filtering both
    // set it is on. Only the bit without the filter is a mismatch: it keeps the extra row unless
    // the enhancement drops it.
    if ((rdp.otherMode.H & 0x3000u) == 0x2000u || (objMode & 0x8u) == 0) {
        b = (objMode >> 3) & 1;
    } else {
        b = fixBilerpMismatch(state) ? 0 : 1;
    }

    // The first texel, wrapped into the image.
    const std::int64_t texW = (sW * drawW) >> 7;
    // Coordinates here have five fraction bits. When flipped, the part clipped at the right of the
    // screen is what comes off the start of the image.
    std::int64_t x = bg.imageX + (((flip ? right : left) * sW) >> 7);
    std::int64_t y = bg.imageY + ((top * sH) >> 7);
    const std::int64_t W5 = imageW * 8, H5 = imageH * 8;
    std::int64_t K = bg.imageYorig;
    // Image rows follow each other in memory, so passing the right edge leads into the next row:
    // with W5 10240, an x of 10400 becomes 160, one row lower. K moves by the same amount, so y -
    // K and the place within the bands stay the same.
    if (x >= W5) {
        const std::int64_t n = x / W5;
        x -= n * W5;
        K += 32 * n;
        y += 32 * n;
    }
    if (y >= H5) {
        const std::int64_t n = y / H5;
        y -= n * H5;
        K -= n * H5;
    }

    // TMEM: how many image rows one band holds.
    const std::int64_t M = 512 >> bg.imageSiz;
    std::int64_t c, rowsMax;
    if (bg.imageSiz == 3) {
        c = 10240;
        rowsMax = 480;
    } else {
        // The full frame width is used and not the clipped one, so the band height does not change
        // with the scissor.
        c = std::min<std::int64_t>(W5, b * 32 + ((sW * frameW) >> 7));
        // Format 2 keeps its palette in the upper half of TMEM, which leaves 256 words for texels.
        rowsMax = bg.imageFmt == 2 ? 256 : 512;
    }
    const std::int64_t line = (M + c - 1) / M + 1;
    // A 320-texel row of 16 bits takes 80 words plus one spare. 512 / 81 gives 6 rows, and with
    // filtering one is held back, so N is 5. A row too wide for this gives zero and draws nothing.
    const std::int64_t N = rowsMax / line - b;
    if (N <= 0) return;
    // Screen rows per band with ten fraction bits: 5 rows at scale 1024 give 5120. It is at least
    // 16 even at the largest scale, so dividing by it below cannot fail.
    const std::int64_t O = N * 0x100000 / sH;

    // The starting row and the texel row within the first band.
    const std::int64_t a = floorDiv((y - K) * 32, sH);
    std::int64_t P = a * 1024;
    // The band that holds the first drawn row. With N 5, scale 1024, K 0 and y at texel row 12, P
    // is 12288 and Q is 2; two rows remain, so skip is 2 and start is 2 * 5 + 2 = 12.
    const std::int64_t Q = floorDiv(P, O);
    const std::int64_t QO = Q * O;
    P -= QO & ~std::int64_t{0x3FF};
    const std::int64_t I = sH * (P >> 10);
    const std::int64_t skip = I >> 10;
    const std::int64_t t0 = (I >> 5) & 0x1F;
    const std::int64_t rows = imageH >> 2;
    std::int64_t start = std::int16_t(std::uint16_t(Q * N + (K >> 5) + skip));
    if (start < 0) {
        start += rows;
    } else if (start >= rows) {
        start -= rows;
    }

    Band band;
    band.imageSiz = bg.imageSiz;
    band.sizeForLoads = bg.imageSiz == 3 ? 3 : 2;
    band.line = line;
    band.base = rsp->fromSegmented(bg.imagePtr);
    band.rowBytes = (W5 / M) * 8;
    // An x of 160 with 16-bit texels is one whole word, 8 bytes, and a remainder of 32, one texel,
    // which s0 adds back.
    band.xBytes = (x / M) * 8;
    band.rowStart = band.base + std::uint32_t(band.xBytes);
    band.address = std::uint32_t(start * band.rowBytes) + band.base + std::uint32_t(band.xBytes);
    band.bilinear = b;

    const std::uint16_t lineField = std::uint16_t(line);
    rdp.setTile(7, 0, band.sizeForLoads, lineField, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, bg.imageFmt, bg.imageSiz, lineField, 0, std::uint8_t(bg.imagePal & 0xFF), 1, 1, 15, 15, 0, 0);
    // When flipped, s starts at minus the far end and rises toward zero: texW 10240 and remainder
    // 32 give -10272. The remainder is there because loading begins at a whole word.
    const std::int64_t s0 = flip ? -texW - (x & (M - 1)) : (x & (M - 1));
    const short dsdx = short(sW), dtdy = short(sH);

    if (fastPathEnabled(state)) {
        const std::uint16_t lrs = std::uint16_t(imageW + s0), lrt = std::uint16_t(t0 + imageH);
        rdp.setTextureImage(0, band.sizeForLoads, std::uint16_t(band.rowBytes >> 1), band.address);
        rdp.setTileSize(0, std::uint16_t(s0), std::uint16_t(t0), lrs, lrt);
        std::uint64_t hash = 0;
        const bool whole = rdp.loadTileReplacementCheck(7, std::uint16_t(s0), std::uint16_t(t0), lrs, lrt,
                                                        bg.imageSiz, bg.imageFmt, bg.imageLoad, bg.imagePal, hash) ||
                           rdp.loadTileCopyCheck(7, std::uint16_t(s0), std::uint16_t(t0), lrs, lrt);
        state->startSpriteCommand(hash);
        if (whole) {
            // Rounded down to a full pixel row, as the band loop does with uly >> 2; 42 becomes
            // 40.
            const int rowTop = int(uly & ~std::int64_t{3});
            rdp.setTileReplacementHash(0, hash);
            rdp.loadTile(7, std::uint16_t(s0), std::uint16_t(t0), lrs, lrt);
            rdp.drawTexRect(int(ulx), rowTop, int(lrx), rowTop + int(drawH), 0, short(s0), short(t0), dsdx, dtdy,
                            false);
            rdp.clearTileReplacementHash(0);
            state->endSpriteCommand();
            return;
        }
    }

    band.totalRows = H5 >> 5;
    band.rowsLeft = band.totalRows - start;
    rdp.setTileSize(0, 0, 0, 0, 0);
    if (drawH > 3) {
        band.wraps = b * 32 + texW + x >= W5;
        // The first band is shorter, as start has already passed the skipped rows. The later ones
        // use the full N.
        band.toLoad = N - skip;
        std::int64_t row = uly >> 2;
        std::int64_t remaining = drawH >> 2;
        // Screen rows left in the first band, with the fraction kept. In the example above this is
        // 5120 - 2048 = 3072, so three rows are drawn from the three loaded.
        std::int64_t acc = (QO & 0x3FF) + O - P;
        std::int64_t t = t0;
        for (;;) {
            std::int64_t k = acc >> 10;
            if (k > 0) {
                const std::int64_t d = remaining - k;
                if (d < 0) {
                    // The last band loads only what it still shows, plus one row for rounding:
                    // with 3 screen rows remaining of 5, at scale 1024, the 5 rows to load become
                    // 4. N caps it so that TMEM is not overrun.
                    band.toLoad = std::min<std::int64_t>(band.toLoad + ((d * sH) >> 10) + 1, N);
                    k = remaining;
                }
                bg1CycTMEMLoad(state, band);
                rdp.drawTexRect(int(ulx), int(row * 4), int(lrx), int((row + k) * 4), 0, short(s0), short(t), dsdx,
                                dtdy, false);
                if (d <= 0) break;
                row += k;
                remaining = d;
                // The fraction is carried on so that the error does not build up: with O 5461, the
                // bands draw 5, 5, 5 and then 6 rows.
                acc = (acc & 0x3FF) + O;
            } else {
                // The band covers less than one screen row, as happens when the image is strongly
                // reduced. Its rows are passed over without a load, with the same wrap at the
                // bottom that the load routine applies.
                band.rowsLeft -= band.toLoad;
                if (band.rowsLeft <= 0) {
                    band.address = band.rowStart - std::uint32_t(band.rowsLeft * band.rowBytes);
                    band.rowsLeft += band.totalRows;
                } else {
                    band.address += std::uint32_t(band.toLoad * band.rowBytes);
                }
                acc += O;
            }
            band.toLoad = N;
            // Only the first band can start inside a texel row; the later ones begin at the top of
            // what they load.
            t = 0;
        }
    }
    state->endSpriteCommand();
}

}  // namespace Prism
