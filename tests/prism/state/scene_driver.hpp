// Drives a State the way the RDP and RSP command paths do, for scenes whose
// expectations the tests compute from their own inputs: image changes open
// framebuffer pairs, setters store a register and mark its attribute, draws
// check the pair, open projections, close the pending call when state changed
// and add their geometry and drawn areas.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "prism/prism_state.hpp"

namespace scene {

using Prism::DrawAttribute;
using Prism::FixedRect;
using Prism::FramebufferPair;
using Prism::Projection;
using Prism::State;

// Turns short scene calls into the register writes, attribute marks and draw data that a State
// expects. Setters write the top entry of a register stack or a single register and mark the
// matching attribute; image setters just raise a changed flag. The next triangle or rectangle acts
// on both: it opens a framebuffer pair if an image changed, asks checkDrawState() whether to
// reload the draw state, then adds its geometry to the pending call. Setters therefore have to
// come before the draw they are meant for, and a final flush and submit, as in fixture::run, must
// close the last call and pair.
class Driver {
public:
    explicit Driver(State& state) : state(state) {}

    Prism::Workload& workload() { return state.currentWorkload(); }
    FramebufferPair& pair() { return workload().currentFramebufferPair(); }

    void colorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
        Prism::RDP::ColorImage& image = state.rdp->colorImage;
        // Setting the same image again raises no flag and so opens no new pair. Going to another
        // image and back before a draw leaves the flag set, so a new pair does open.
        if (image.fmt != fmt || image.siz != siz || image.width != width || image.address != address) {
            image.fmt = fmt;
            image.siz = siz;
            image.width = width;
            image.address = address;
            image.changed = true;
        }
    }

    void depthImage(std::uint32_t address) {
        if (state.rdp->depthImage.address != address) {
            state.rdp->depthImage.address = address;
            state.rdp->depthImage.changed = true;
        }
    }

    void checkFramebufferPair() {
        Prism::RDP& rdp = *state.rdp;
        if (!rdp.colorImage.changed && !rdp.depthImage.changed) {
            return;
        }
        // The pending call was drawn to the old images, so it is flushed while their pair is still
        // the current one. Then that pair is submitted, and only after that is the new one added.
        // When both images changed, the colour image gives the reason.
        state.flush();
        state.submitFramebufferPair(rdp.colorImage.changed ? FramebufferPair::FlushReason::ColorImageChanged
                                                           : FramebufferPair::FlushReason::DepthImageChanged);
        workload().addFramebufferPair(rdp.colorImage.address, rdp.colorImage.fmt, rdp.colorImage.siz,
                                      rdp.colorImage.width, rdp.depthImage.address);
        // Left set, these flags would make the next draw open yet another pair for the same
        // images.
        rdp.colorImage.changed = false;
        rdp.depthImage.changed = false;
        state.updateDrawStatusAttribute(DrawAttribute::FramebufferPair);
    }

    void combine(std::uint32_t w0, std::uint32_t w1) {
        // The top of the stack is at size - 1, so the stack must hold at least one entry, as in
        // the other stack setters. The second command word goes into the upper 32 bits.
        state.rdp->combineStack[std::size_t(state.rdp->combineStackSize - 1)] = (std::uint64_t(w1) << 32) | w0;
        state.updateDrawStatusAttribute(DrawAttribute::Combine);
    }

    void otherMode(std::uint32_t high, std::uint32_t low) {
        // The arguments come high word first, but the register pair is filled low word first.
        state.rdp->otherMode = {low, high};
        state.updateDrawStatusAttribute(DrawAttribute::OtherMode);
    }

    void primColor(std::uint32_t rgba) {
        state.rdp->primColorStack[std::size_t(state.rdp->primColorStackSize - 1)] = color(rgba);
        state.updateDrawStatusAttribute(DrawAttribute::PrimColor);
    }

    void fillColor(std::uint32_t word) {
        state.rdp->fillColorStack[std::size_t(state.rdp->fillColorStackSize - 1)] = word;
        state.updateDrawStatusAttribute(DrawAttribute::FillColor);
    }

    void scissor(const FixedRect& rect) {
        state.rdp->scissorRectStack[std::size_t(state.rdp->scissorStackSize - 1)] = rect;
        state.updateDrawStatusAttribute(DrawAttribute::Scissor);
    }

    void geometryMode(std::uint32_t mode) {
        state.rsp->geometryModeStack[std::size_t(state.rsp->geometryModeStackSize - 1)] = mode;
        state.updateDrawStatusAttribute(DrawAttribute::GeometryMode);
    }

    void tile(std::uint8_t index, const Prism::LoadTile& descriptor) {
        state.rdp->tiles[index] = descriptor;
        state.updateDrawStatusAttribute(DrawAttribute::Texture);
    }

    // A recorded block load into TMEM.
    void loadBlock(std::uint8_t tileIndex, std::uint32_t address, std::uint16_t texels, std::uint16_t dxt) {
        Prism::LoadOperation operation;
        operation.type = Prism::LoadOperation::Type::Block;
        // Copies the tile as it stands now, so tile() has to set the descriptor before the load.
        // The operation is only recorded here; no texels are read.
        operation.tile = state.rdp->tiles[tileIndex];
        operation.texture.address = address;
        // The command names the last texel rather than the count: 1024 texels give 1023. A count
        // of 0 would wrap to 65535.
        operation.command = {tileIndex, 0, 0, std::uint16_t(texels - 1), dxt};
        workload().drawData.loadOperations.push_back(operation);
        state.updateDrawStatusAttribute(DrawAttribute::Texture);
    }

    // The lights of the next vertex load: a raw copy of the guest records.
    void light(int index, const std::uint8_t (&guest)[16]) {
        for (int k = 0; k < 16; k++) {
            // Index k ^ 3 reverses the bytes within each 32-bit word: guest byte 0 lands at 3,
            // byte 1 at 2, and the direction byte at 9 lands at 10.
            state.rsp->lights[std::size_t(index)][std::size_t(k ^ 3)] = guest[k];
        }
    }

    void vertexLoad(std::uint32_t lightCount) {
        state.rsp->lightCount = lightCount;
        state.flush();
        Prism::Workload& w = workload();
        // emplace() keeps an existing entry, so a second load in the same workload adds another
        // group index but leaves the address mapped to the first one.
        w.matrixAddressMap.emplace(0x1000, std::uint32_t(w.drawData.worldTransformGroupIndices.size()));
        w.drawData.worldTransformGroupIndices.push_back(0);
        state.updateDrawStatusAttribute(DrawAttribute::Lights);
    }

    // The RSP records a projection with its transform index.
    void projection(std::uint32_t transformIndex, Projection::Type type) {
        // Flushed before the projection changes, so that the pending call stays with the
        // projection it was drawn under.
        state.flush();
        Prism::Workload& w = workload();
        w.matrixAddressMap.emplace(0x2000 + transformIndex,
                                   std::uint32_t(w.drawData.viewProjTransformGroupIndices.size()));
        w.drawData.viewProjTransformGroupIndices.push_back(0);
        state.rsp->curProjectionIndex = std::uint16_t(transformIndex);
        // Works on the pair that is current now. With an image change still pending, that is the
        // pair before the change.
        state.rsp->curFramebufferProjection = std::int32_t(pair().changeProjection(transformIndex, type));
    }

    // An RSP triangle over vertices already in the draw data, covering `drawn`.
    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, Projection::Type type, const FixedRect& drawn) {
        checkFramebufferPair();
        // Checked after the pair, because a projection set while an image change was pending was
        // recorded in the previous pair. The fixture's first triangle is such a case.
        if (!pair().inProjection(state.rsp->curProjectionIndex, type)) {
            projection(state.rsp->curProjectionIndex, type);
        }
        const Prism::RSP::Texture& texture = state.rsp->texture;
        Prism::DrawCall& call = state.drawCall;
        if (call.textureOn != texture.on || call.textureTile != texture.tile ||
            call.textureLevels != texture.levels + 1) {
            call.textureOn = texture.on;
            call.textureTile = texture.tile;
            call.textureLevels = std::uint8_t(texture.levels + 1);
            state.updateDrawStatusAttribute(DrawAttribute::Texture);
        }
        // Has to come before the indices and the count are added, or this triangle would be
        // counted in the call that has the old state.
        if (state.checkDrawState()) {
            state.loadDrawState();
        }
        Prism::DrawData& data = workload().drawData;
        // The indices are stored as given; the driver adds no vertices for them.
        data.faceIndices.insert(data.faceIndices.end(), {a, b, c});
        call.triangleCount++;
        // Widens the call's transform range, since one call may gather triangles drawn under
        // several transforms.
        call.minTransformIndex = std::min<std::uint16_t>(call.minTransformIndex, state.rsp->curTransformIndex);
        call.maxTransformIndex = std::max<std::uint16_t>(call.maxTransformIndex, state.rsp->curTransformIndex);
        addDrawnArea(drawn);
    }

    void fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
        // Bit 21 is set for the copy and fill cycle types, whose lower right edge takes in the
        // whole last pixel. In quarter pixels, 1276 becomes 1279 and 956 becomes 959.
        if ((state.rdp->otherMode.H & (1u << 21)) != 0) {
            lrx |= 3;
            lry |= 3;
        }
        rect(ulx, uly, lrx, lry, 0, 0, 0, 0);
    }

    void texRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tileIndex,
                 std::int16_t uls, std::int16_t ult, std::int16_t dsdx, std::int16_t dtdy) {
        Prism::DrawCall& call = state.drawCall;
        if (call.textureOn == 0 || call.textureTile != tileIndex || call.textureLevels != 1) {
            call.textureOn = 1;
            call.textureTile = tileIndex;
            call.textureLevels = 1;
            state.updateDrawStatusAttribute(DrawAttribute::Texture);
        }
        rect(ulx, uly, lrx, lry, uls, ult, dsdx, dtdy);
    }

private:
    // Red is the top byte: 0xFF000080 becomes 1, 0, 0 and about 0.502.
    static hlslpp::float4 color(std::uint32_t rgba) {
        return {float(rgba >> 24) / 255.0f, float((rgba >> 16) & 0xFF) / 255.0f, float((rgba >> 8) & 0xFF) / 255.0f,
                float(rgba & 0xFF) / 255.0f};
    }

    void addDrawnArea(const FixedRect& drawn) {
        const FixedRect& scissor = state.rdp->scissorRect();
        if (scissor.isNull()) {
            return;
        }
        // The scissor is merged even if the drawn area turns out to lie wholly outside it.
        pair().scissorRect.merge(scissor);
        // With the fixture's scissor of 0, 0, 1280, 960, the area 800, 600, 1400, 1000 is cut to
        // 800, 600, 1280, 960.
        const FixedRect inside = scissor.intersection(drawn);
        if (!inside.isNull()) {
            pair().drawColorRect.merge(inside);
            // Bit 0x20 is depth update. Of the fixture's modes just the triangle mode sets it, so
            // its rectangles leave the depth area alone.
            if ((state.rdp->otherMode.L & 0x20) != 0) {
                pair().drawDepthRect.merge(inside);
            }
        }
    }

    void rect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::int16_t uls,
              std::int16_t ult, std::int16_t dsdx, std::int16_t dtdy) {
        if ((state.rdp->otherMode.H & (1u << 21)) != 0) {
            ulx &= ~3;
            uly &= ~3;
        }
        const FixedRect r(ulx, uly, lrx, lry);
        // Returns before the pair check, so an empty rectangle opens no pair and a pending image
        // change waits for the next draw.
        if (r.isEmpty()) {
            return;
        }
        checkFramebufferPair();
        // Flushes for each rectangle, not just on changed state, because a call has room for one
        // rect and one pair of texture steps.
        state.flush();
        if (!pair().inProjection(0, Projection::Type::Rectangle)) {
            pair().changeProjection(0, Projection::Type::Rectangle);
        }
        addDrawnArea(r);
        // Asked before the rectangle's fields are written, while loadDrawState() runs after them
        // and so finds the call already filled in.
        const bool changed = state.checkDrawState();
        Prism::DrawCall& call = state.drawCall;
        call.rectDsdx = dsdx;
        call.rectDtdy = dtdy;
        call.minTransformIndex = 0;
        call.maxTransformIndex = 0;
        call.rect = r;
        call.rectAspect = state.rdp->rectAspect;
        if (changed) {
            state.loadDrawState();
        }
        Prism::DrawData& data = workload().drawData;
        // Two triangles of four-component positions spanning -1 to 1, in the order top left, top
        // right, bottom left, then bottom right, top right, bottom left. The real extent is in
        // call.rect. The texture coordinates below must keep this corner order.
        static constexpr float quad[24] = {-1, 1, 0, 1, 1, 1,  0, 1, -1, -1, 0, 1,
                                           1,  -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};
        data.triPositions.insert(data.triPositions.end(), std::begin(quad), std::end(quad));
        data.triColors.insert(data.triColors.end(), 24, 0.0f);
        const float s0 = float(uls) / 32.0f, t0 = float(ult) / 32.0f;
        const std::int32_t w = r.width(true, true), h = r.height(true, true);
        // The start has 5 fraction bits and the step 10, so both are brought to a common scale
        // before the shift. With w = 32, dsdx = 1024 and uls = 0: 4 * 32 * 1024 >> 7 is 1024, and
        // 1024 / 32 gives 32 texels.
        const float s1 = float((4 * w * dsdx + (std::int32_t(uls) << 7)) >> 7) / 32.0f;
        const float t1 = float((4 * h * dtdy + (std::int32_t(ult) << 7)) >> 7) / 32.0f;
        const float tex[12] = {s0, t0, s1, t0, s0, t1, s1, t1, s1, t0, s0, t1};
        data.triTexcoords.insert(data.triTexcoords.end(), std::begin(tex), std::end(tex));
        call.triangleCount += 2;
    }

    // Held by reference, so the State must outlive the driver.
    State& state;
};

// The inputs of the fixture frame, which the tests turn into expectations.
namespace fixture {

constexpr std::uint32_t clearAddress = 0x200000;  // the depth image of the scene pair
constexpr std::uint32_t sceneColor = 0x100000;
constexpr std::uint32_t firstDepth = 0x300000;
constexpr std::uint16_t width = 320;
// In quarter pixels: 320 by 240.
inline const FixedRect scissor(0, 0, 1280, 960);

constexpr std::uint32_t fillMode = (3u << 20) | (3u << 6);  // fill, no dither
constexpr std::uint32_t fillWord = 0xFFFCFFFCu;
// One-cycle triangles: depth compare and update, noise dither.
constexpr std::uint32_t triangleModeH = (0u << 20) | (2u << 6);
constexpr std::uint32_t triangleModeL = 0x30;
// Texture rectangles: one cycle, magic-square dither, no depth.
constexpr std::uint32_t rectModeH = 0;
constexpr std::uint32_t rectModeL = 0;
// Combiners: cycle 2 (used in one-cycle mode) reading shade, then texel 0.
constexpr std::uint32_t shadeW0 = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr std::uint32_t shadeW1 = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (7u << 15) | (7u << 12) |
                                  (7u << 9) | (4u << 6) | (7u << 3) | 4u;
// Differs from shadeW0 in the low five bits alone, which go from 31 to 1.
constexpr std::uint32_t textureW0 = (shadeW0 & ~31u) | 1u;
constexpr std::uint32_t textureW1 = shadeW1;
constexpr std::uint32_t lightingMode = 0x00020000;
constexpr std::uint32_t firstPrim = 0xFF000080u;
constexpr std::uint32_t secondPrim = 0x00FF00FFu;
constexpr std::uint16_t transformIndex = 3;
constexpr std::uint32_t orthoIndex = 1;
constexpr std::uint32_t perspIndex = 2;
inline const FixedRect triangleRects[3] = {FixedRect(40, 40, 400, 200), FixedRect(800, 600, 1400, 1000),
                                        FixedRect(-40, 100, 120, 300)};
inline const FixedRect textureRect(160, 160, 288, 288);  // 32 × 32 pixels
constexpr std::uint32_t textureAddress = 0x180000;
// Two directional lights of one direction, then the ambient light.
constexpr std::uint8_t redLight[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 127, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t greenLight[16] = {0, 255, 0, 0, 0, 255, 0, 0, 0, 127, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t ambientLight[16] = {51, 51, 51, 0, 51, 51, 51, 0, 0, 0, 0, 0, 0, 0, 0, 0};

inline Prism::LoadTile renderTile() {
    Prism::LoadTile t;
    t.fmt = 0;
    t.siz = 2;
    // 8 words of 64 bits make 64 bytes, one row of 32 texels at 16 bits. That agrees with the
    // masks of 5 (2 to the 5th is 32) and with the last texel, 31 * 4 = 124.
    t.line = 8;
    t.tmem = 0x40;
    t.cms = 2;
    t.cmt = 2;
    t.masks = 5;
    t.maskt = 5;
    t.lrs = 124;
    t.lrt = 124;
    return t;
}

inline Prism::LoadTile loadTile() {
    Prism::LoadTile t;
    t.siz = 2;
    // Must match the address in renderTile(), or the texture rectangle would sample something
    // other than the loaded block.
    t.tmem = 0x40;
    return t;
}

// One frame: a fill rectangle clearing the next pair's depth image; then the
// scene pair: a triangle under an orthographic projection, two under a
// perspective one split by a primitive-colour change, and a texture rectangle
// after a block load; lit by two lights of one direction and an ambient one.
inline void run(State& state) {
    Driver d(state);
    d.scissor(scissor);
    d.colorImage(0, 2, width, clearAddress);
    d.depthImage(firstDepth);
    d.otherMode(fillMode, 0);
    d.fillColor(fillWord);
    d.fillRect(0, 0, 1276, 956);

    // Nothing opens here: the scene pair starts at the first triangle, which finds both images
    // changed.
    d.colorImage(0, 2, width, sceneColor);
    d.depthImage(clearAddress);
    d.otherMode(triangleModeH, triangleModeL);
    d.combine(shadeW0, shadeW1);
    d.geometryMode(lightingMode);
    d.primColor(firstPrim);
    d.light(0, redLight);
    d.light(1, greenLight);
    d.light(2, ambientLight);
    state.rsp->curTransformIndex = transformIndex;
    // Counts the two directional lights; the ambient light sits after them at index 2 and is not
    // counted.
    d.vertexLoad(2);
    d.projection(orthoIndex, Projection::Type::Orthographic);
    d.triangle(0, 1, 2, Projection::Type::Orthographic, triangleRects[0]);
    d.projection(perspIndex, Projection::Type::Perspective);
    d.triangle(3, 4, 5, Projection::Type::Perspective, triangleRects[1]);
    d.primColor(secondPrim);
    d.triangle(6, 7, 8, Projection::Type::Perspective, triangleRects[2]);

    d.tile(7, loadTile());
    // 1024 texels are 32 rows of 32. A dxt of 256 reaches 2048 after 8 words, which is the row
    // length in renderTile().
    d.loadBlock(7, textureAddress, 1024, 256);
    d.tile(0, renderTile());
    d.otherMode(rectModeH, rectModeL);
    d.combine(textureW0, textureW1);
    d.texRect(textureRect.ulx, textureRect.uly, textureRect.lrx, textureRect.lry, 0, 0, 0, 1024, 1024);

    // The texture rectangle's call is still pending here, so it has to be flushed before its pair
    // is submitted. Advancing to the next workload is left to the caller.
    state.flush();
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
}

}  // namespace fixture

}  // namespace scene
