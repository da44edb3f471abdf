/*
 * Holds the RDP's registers as commands set them and tells the State which draw attributes have
 * gone stale. Most setters write a register or the top entry of a stack and then call mark. A push
 * copies the top entry and marks nothing, because the current value stays the same, while a pop
 * that uncovers an older entry does mark. The color and depth images work differently: their
 * setters only raise a changed flag, and checkFramebufferPair later closes the current framebuffer
 * pair and opens the next one.
 */
#include "prism/prism_rdp.hpp"

#include "prism/prism_state.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Prism {

RDP::RDP(State* owner) : state(owner) {
    // Lengths count 64-bit words; one word is the default, and the longer commands are set after
    // it.
    for (std::size_t op = 0; op < commandWordLengths.size(); op++) {
        commandWordLengths[op] = 1;
    }
    for (std::uint32_t op = 0x08; op <= 0x0F; op++) {
        // These are the triangle commands. Four words of edges come first, then 8 for shade (bit
        // 2), 8 for texture (bit 1) and 2 for depth (bit 0), so 0x0F takes 4 + 8 + 8 + 2 = 22.
        commandWordLengths[op] = std::uint8_t(4 + ((op & 4) ? 8 : 0) + ((op & 2) ? 8 : 0) + ((op & 1) ? 2 : 0));
    }
    // The two texture rectangle commands carry their texture coordinates and steps in a second
    // word.
    commandWordLengths[0x24] = 2;
    commandWordLengths[0x25] = 2;
    reset();
}

// Image, texture and tile registers keep their values here, and no attribute is marked.
void RDP::reset() {
    // Each stack starts with one entry, and the pops refuse to remove it, so `size - 1` is a valid
    // index everywhere below.
    combineStackSize = envColorStackSize = primColorStackSize = primDepthStackSize = 1;
    blendColorStackSize = fogColorStackSize = fillColorStackSize = scissorStackSize = 1;
    combineStack[0] = 0;
    envColorStack[0] = {};
    primColorStack[0] = {};
    // Has no size of its own: it moves with primColorStackSize.
    primLODStack[0] = {};
    primDepthStack[0] = {};
    blendColorStack[0] = {};
    fogColorStack[0] = {};
    fillColorStack[0] = 0;
    otherMode = {};
    keyCenter = {};
    keyScale = {};
    convertK = {};
    // Coordinates are in quarter pixels, so 8192 stands for 2048 pixels.
    scissorRectStack[0] = FixedRect(0, 0, 8192, 8192);
    scissorModeStack[0] = 0;
    // 0x800 and above mean no origin, and the edge is then left where it is.
    scissorLeftOrigins[0] = 0x800;
    scissorRightOrigins[0] = 0x800;
    pendingCommand.bytesHeld = 0;
    pendingCommand.bytesMissing = 0;
    extendedFlags = 0;
    rectAlign = ExtendedAlignment();
    scissorAlign = ExtendedAlignment();
    rectAspect = 0;
}

void RDP::clearExtended() {
    rectAlign = ExtendedAlignment();
    scissorAlign = ExtendedAlignment();
    rectAspect = 0;
    extendedFlags = 0;
    scissorLeftOrigins[0] = 0x800;
    scissorRightOrigins[0] = 0x800;
}

std::uint32_t RDP::maskAddress(std::uint32_t address) const {
    // With extended RDRAM, an address with the top bit set keeps its other 31 bits: 0x81000000
    // becomes 0x01000000. Otherwise only the low 24 bits count, and the same address becomes 0.
    if (state->extended.extendedRDRAM && (address & 0x80000000u) != 0) {
        return address - 0x80000000u;
    }
    return address & 0xFFFFFFu;
}


namespace {

// Each byte divided by 255, the four divisions in one vector instruction.
hlslpp::float4 colorFromRGBA(std::uint32_t rgba) {
    using Vector = float __attribute__((vector_size(16)));
    const Vector bytes = {float(rgba >> 24), float((rgba >> 16) & 0xFF), float((rgba >> 8) & 0xFF), float(rgba & 0xFF)};
    const Vector scaled = bytes / Vector{255.0f, 255.0f, 255.0f, 255.0f};
    return {scaled[0], scaled[1], scaled[2], scaled[3]};
}

template <typename Stack>
bool pushStack(Stack& stack, std::int32_t& size) {
    // A full stack refuses the push. On success the copy is made but the size is left to the
    // caller, which raises it only on true.
    if (size >= RDP::stackCapacity) return false;
    stack[size] = stack[size - 1];
    return true;
}

}  // namespace

inline void RDP::mark(DrawAttribute attribute) { state->updateDrawStatusAttribute(attribute); }

int RDP::movedFromOrigin(int x, std::uint16_t origin, std::uint16_t colorWidth) {
    if (origin >= 0x800) return x;
    // The image width is in pixels and the result in quarter pixels, so origin 0x400 is the right
    // edge: 320 * 1024 >> 8 = 1280, or 320 pixels. Origin 0x200 is the middle.
    return x + ((int(colorWidth) * int(origin)) >> 8);
}

void RDP::setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    address = maskAddress(address);
    // Naming the same image again must not raise the flag, or the next draw would split the
    // framebuffer pair for nothing. The comparison uses the masked address, so two spellings of
    // one address count as equal.
    if (colorImage.fmt != fmt || colorImage.siz != siz || colorImage.width != width || colorImage.address != address) {
        colorImage.fmt = fmt;
        colorImage.siz = siz;
        colorImage.width = width;
        colorImage.address = address;
        colorImage.changed = true;
    }
}

void RDP::setDepthImage(std::uint32_t address) {
    address = maskAddress(address);
    if (depthImage.address != address) {
        depthImage.address = address;
        depthImage.changed = true;
    }
}

void RDP::setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    texture.fmt = fmt;
    texture.siz = siz;
    texture.width = width;
    texture.address = maskAddress(address);
    mark(DrawAttribute::Texture);
}

void RDP::setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                  std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                  std::uint8_t shiftt, std::uint8_t shifts) {
    // The index is cut to three bits, so tile 9 lands on tile 1.
    LoadTile& t = tiles[tile & 7];
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    // The RDP's field widths: callers passing whole bytes (the background
    // commands) must not index past TMEM or the per-word load records.
    t.tmem = tmem & 0x1FF;
    t.palette = palette & 0xF;
    t.cmt = cmt;
    t.cms = cms;
    t.maskt = maskt;
    t.masks = masks;
    t.shiftt = shiftt;
    t.shifts = shifts;
    mark(DrawAttribute::Texture);
}

void RDP::setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    LoadTile& t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    mark(DrawAttribute::Texture);
}

void RDP::setTileReplacementHash(std::uint8_t tile, std::uint64_t hash) {
    tileReplacementHashes[tile & 7] = hash;
    mark(DrawAttribute::Texture);
}

// A hash of 0 stands for no replacement.
void RDP::clearTileReplacementHash(std::uint8_t tile) { setTileReplacementHash(tile, 0); }

void RDP::setCombine(std::uint64_t combine) {
    // A repeated value returns before mark, so it does not count as a state change.
    if (combineStack[combineStackSize - 1] == combine) return;
    combineStack[combineStackSize - 1] = combine;
    mark(DrawAttribute::Combine);
}

void RDP::setOtherMode(std::uint32_t high, std::uint32_t low) {
    if (otherMode.H == high && otherMode.L == low) return;
    otherMode.H = high;
    otherMode.L = low;
    mark(DrawAttribute::OtherMode);
}

// Overwrites the top entry only; a value saved by pushEnvColor comes back with the pop.
void RDP::setEnvColor(std::uint32_t rgba) {
    envColorStack[envColorStackSize - 1] = colorFromRGBA(rgba);
    mark(DrawAttribute::EnvColor);
}

void RDP::setBlendColor(std::uint32_t rgba) {
    blendColorStack[blendColorStackSize - 1] = colorFromRGBA(rgba);
    mark(DrawAttribute::BlendColor);
}

void RDP::setFogColor(std::uint32_t rgba) {
    fogColorStack[fogColorStackSize - 1] = colorFromRGBA(rgba);
    mark(DrawAttribute::FogColor);
}

void RDP::setPrimColor(std::uint8_t lodFrac, std::uint8_t minLevel, std::uint32_t rgba) {
    hlslpp::float4& lod = primLODStack[primColorStackSize - 1];
    // The fraction is in 256ths and the level in 32nds: lodFrac 128 and minLevel 16 both become
    // 0.5. Since 255 gives about 0.996, the fraction stays below 1.
    lod.x = float(lodFrac) * (1.0f / 256.0f);
    lod.y = float(minLevel) * (1.0f / 32.0f);
    primColorStack[primColorStackSize - 1] = colorFromRGBA(rgba);
    mark(DrawAttribute::PrimColor);
}

void RDP::setFillColor(std::uint32_t color) {
    fillColorStack[fillColorStackSize - 1] = color;
    mark(DrawAttribute::FillColor);
}

void RDP::setPrimDepth(std::uint16_t z, std::uint16_t dz) {
    hlslpp::float4& depth = primDepthStack[primDepthStackSize - 1];
    // Bit 15 of z is dropped, and 0x7FFF maps to 1.0. dz uses all 16 bits, with 65535 as 1.0.
    depth.x = float(z & 0x7FFF) * (1.0f / 32767.0f);
    depth.y = float(dz) * (1.0f / 65535.0f);
    mark(DrawAttribute::PrimDepth);
}

void RDP::setScissor(std::uint8_t mode, int ulx, int uly, int lrx, int lry) {
    setScissor(mode, ulx, uly, lrx, lry, scissorAlign);
}

void RDP::setScissor(std::uint8_t mode, int ulx, int uly, int lrx, int lry, const ExtendedAlignment& a) {
    // In 64 bits: offsets and origins may push an edge past the 32-bit range
    // before the bounds clamp it.
    auto clamp = [](std::int64_t v, std::int32_t low, std::int32_t high) {
        return static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(v, low), high));
    };
    std::int64_t left = std::int64_t{ulx} + a.leftOffset;
    // The same shift as in movedFromOrigin, applied after the offset but in 64 bits. The width is
    // that of the current color image, so a later setColorImage does not move a scissor that is
    // already stored.
    if (a.leftOrigin < 0x800) left += (std::int64_t{colorImage.width} * a.leftOrigin) >> 8;
    std::int64_t right = std::int64_t{lrx} + a.rightOffset;
    if (a.rightOrigin < 0x800) right += (std::int64_t{colorImage.width} * a.rightOrigin) >> 8;
    // Both horizontal edges are clamped to the same range, as are both vertical ones. A scissor
    // wholly outside the bounds therefore collapses onto one edge instead of reaching past it.
    const std::int32_t l = clamp(left, a.leftBound, a.rightBound);
    const std::int32_t t = clamp(std::int64_t{uly} + a.topOffset, a.topBound, a.bottomBound);
    const std::int32_t r = clamp(right, a.leftBound, a.rightBound);
    const std::int32_t b = clamp(std::int64_t{lry} + a.bottomOffset, a.topBound, a.bottomBound);
    // Rectangle, mode and both origins sit in parallel arrays under one size and must be written
    // together.
    const int i = scissorStackSize - 1;
    scissorRectStack[i] = FixedRect(l, t, r, b);
    scissorModeStack[i] = mode;
    scissorLeftOrigins[i] = a.leftOrigin;
    scissorRightOrigins[i] = a.rightOrigin;
    mark(DrawAttribute::Scissor);
}

void RDP::setConvert(int k0, int k1, int k2, int k3, int k4, int k5) {
    convertK = {k0, k1, k2, k3, k4, k5};
    mark(DrawAttribute::Convert);
}

// Sets red only, and setKeyGB sets the other two channels. The unnamed arguments are accepted but
// not used.
void RDP::setKeyR(std::uint32_t centre, std::uint32_t scale, std::uint32_t) {
    keyCenter.x = float(centre) / 255.0f;
    keyScale.x = float(scale) / 255.0f;
    mark(DrawAttribute::Key);
}

void RDP::setKeyGB(std::uint32_t centreG, std::uint32_t scaleG, std::uint32_t, std::uint32_t centreB,
                   std::uint32_t scaleB, std::uint32_t) {
    keyCenter.y = float(centreG) / 255.0f;
    keyScale.y = float(scaleG) / 255.0f;
    keyCenter.z = float(centreB) / 255.0f;
    keyScale.z = float(scaleB) / 255.0f;
    mark(DrawAttribute::Key);
}

void RDP::forceUpscale2D(bool enabled) {
    // extendedFlags packs three settings: bit 0 here, bits 1 and 2 for the bilerp mode, bit 3 for
    // LOD scaling. Each setter clears just its own bits, so the others survive.
    extendedFlags = (extendedFlags & ~1u) | (enabled ? 1u : 0u);
    mark(DrawAttribute::RDPExtended);
}

void RDP::forceTrueBilerp(std::uint8_t mode) {
    // The mode is cut to two bits and moved up by one: mode 2 is stored as 4.
    extendedFlags = (extendedFlags & ~6u) | (std::uint32_t(mode & 3) << 1);
    mark(DrawAttribute::RDPExtended);
}

void RDP::forceScaleLOD(bool enabled) {
    extendedFlags = (extendedFlags & ~8u) | (enabled ? 8u : 0u);
    mark(DrawAttribute::RDPExtended);
}

void RDP::checkFramebufferPair() {
    if (!colorImage.changed && !depthImage.changed) return;
    // The order matters. Pending calls belong to the old images, so they are flushed first, then
    // that pair is submitted, and only then is a pair for the new images added.
    state->flush();
    // If both images changed, the color image is given as the reason.
    state->submitFramebufferPair(colorImage.changed ? FramebufferPair::FlushReason::ColorImageChanged
                                                    : FramebufferPair::FlushReason::DepthImageChanged);
    state->currentWorkload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                                depthImage.address);
    // Clearing both flags makes further calls return at once until an image setter sees a new
    // value.
    colorImage.changed = false;
    depthImage.changed = false;
    mark(DrawAttribute::FramebufferPair);
}

namespace {

// The integer part of a coordinate, and of its ceiling, saturated to the
// 32-bit range (a game's coordinates can be any float).
std::int32_t truncated(float v) {
    // The negated test also catches NaN, for which comparisons are false; `v != v` then picks it
    // out and gives 0.
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT_MIN;
    // INT_MAX has no exact float, so the test uses 2^31. Casting a float outside the range would
    // be undefined.
    if (v >= 2147483648.0f) return INT_MAX;
    return static_cast<std::int32_t>(v);
}
// From 2^23 upward a float has no fraction left, so ceil is not needed. NaN and infinity also go
// straight to truncated.
std::int32_t ceiled(float v) { return truncated(std::fabs(v) < 8388608.0f ? std::ceil(v) : v); }

}  // namespace

void RDP::updateCallTexcoords(float s, float t) {
    const DrawCall& call = state->drawCall;
    if (call.tileCount == 0) return;
    std::vector<DrawCallTile>& tiles = state->currentWorkload().drawData.callTiles;
    // Rounding outward keeps the point inside whole-number bounds: s = 3.25 widens them to cover 3
    // to 4.
    const std::int32_t left = truncated(s), top = truncated(t), right = ceiled(s), bottom = ceiled(t);
    // The point is added to the bounds of each tile the call uses. Bounds only grow, so passing
    // two opposite corners covers everything between them.
    for (std::uint32_t i = call.tileIndex; i < call.tileIndex + call.tileCount; ++i) {
        FixedRect& bounds = tiles[i].texcoordBounds;
        bounds.ulx = std::min(bounds.ulx, left);
        bounds.uly = std::min(bounds.uly, top);
        bounds.lrx = std::max(bounds.lrx, right);
        bounds.lry = std::max(bounds.lry, bottom);
    }
}

void RDP::pushCombine() {
    if (pushStack(combineStack, combineStackSize)) ++combineStackSize;
}
void RDP::popCombine() {
    // The bottom entry stays, so a surplus pop does nothing and marks nothing.
    if (combineStackSize <= 1) return;
    --combineStackSize;
    mark(DrawAttribute::Combine);
}
void RDP::pushEnvColor() {
    if (pushStack(envColorStack, envColorStackSize)) ++envColorStackSize;
}
void RDP::popEnvColor() {
    if (envColorStackSize <= 1) return;
    --envColorStackSize;
    mark(DrawAttribute::EnvColor);
}
void RDP::pushPrimColor() {
    if (primColorStackSize >= stackCapacity) return;
    // Color and LOD values share one size, so both are copied before it goes up. Copying just one
    // would leave a stale partner on the new level.
    primColorStack[primColorStackSize] = primColorStack[primColorStackSize - 1];
    primLODStack[primColorStackSize] = primLODStack[primColorStackSize - 1];
    ++primColorStackSize;
}
void RDP::popPrimColor() {
    if (primColorStackSize <= 1) return;
    --primColorStackSize;
    mark(DrawAttribute::PrimColor);
}
void RDP::pushBlendColor() {
    if (pushStack(blendColorStack, blendColorStackSize)) ++blendColorStackSize;
}
void RDP::popBlendColor() {
    if (blendColorStackSize <= 1) return;
    --blendColorStackSize;
    mark(DrawAttribute::BlendColor);
}
void RDP::pushFogColor() {
    if (pushStack(fogColorStack, fogColorStackSize)) ++fogColorStackSize;
}
void RDP::popFogColor() {
    if (fogColorStackSize <= 1) return;
    --fogColorStackSize;
    mark(DrawAttribute::FogColor);
}
void RDP::pushFillColor() {
    if (pushStack(fillColorStack, fillColorStackSize)) ++fillColorStackSize;
}
void RDP::popFillColor() {
    if (fillColorStackSize <= 1) return;
    --fillColorStackSize;
    mark(DrawAttribute::FillColor);
}
void RDP::pushScissor() {
    if (scissorStackSize >= stackCapacity) return;
    const int i = scissorStackSize;
    // The four arrays are copied together, so a pop brings back the rectangle with the mode and
    // origins that belong to it.
    scissorRectStack[i] = scissorRectStack[i - 1];
    scissorModeStack[i] = scissorModeStack[i - 1];
    scissorLeftOrigins[i] = scissorLeftOrigins[i - 1];
    scissorRightOrigins[i] = scissorRightOrigins[i - 1];
    ++scissorStackSize;
}
void RDP::popScissor() {
    if (scissorStackSize <= 1) return;
    --scissorStackSize;
    mark(DrawAttribute::Scissor);
}

}  // namespace Prism
