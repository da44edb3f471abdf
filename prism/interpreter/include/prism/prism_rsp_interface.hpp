// The operations of the emulated RSP that the display-list decoders call.
// The interpreter holds the implementation it is given (`Interpreter::rsp`);
// the decoders reach the RSP only through it.
#pragma once

#include <cstdint>

#include "prism/hlslpp.hpp"

namespace Prism {

// Forms the boundary between decoding and emulation: a handler unpacks a display-list command into
// plain numbers and calls an operation here, which `RSPOperations` carries out on the State's RSP
// record. Operations build on what earlier ones left behind: segments feed address translation,
// matrices and viewports feed vertex loads, and loaded slots feed triangles and depth branches.
// Calls therefore have to arrive in display-list order, with `setGBI` ahead of `pushMatrixFlag`,
// which answers from the constants it bound.
struct GBI;
struct DisplayList;

class RSPInterface {
public:
    virtual ~RSPInterface() = default;

    // Binds the family constants of a newly selected microcode.
    virtual void setGBI(GBI* gbi) = 0;
    // The family's matrix push bit, as bound by setGBI.
    virtual std::uint32_t pushMatrixFlag() const = 0;
    // Segmented address to an RDRAM offset: 24 bits, 8-byte aligned (or the
    // extended-RDRAM rule).
    virtual std::uint32_t fromSegmentedMasked(std::uint32_t address) const = 0;
    // The same without the masking (the texture images and sprite records).
    virtual std::uint32_t fromSegmented(std::uint32_t address) const = 0;

    virtual void setVertex(std::uint32_t address, std::uint32_t count, std::uint32_t index) = 0;
    // The 12-byte vertices of the F3DPD family and their colour table.
    virtual void setVertexPD(std::uint32_t address, std::uint32_t count, std::uint32_t index) = 0;
    virtual void setVertexColorPD(std::uint32_t address) = 0;
    virtual void modifyVertex(std::uint16_t vertex, std::uint16_t where, std::uint32_t value) = 0;
    // `list` is the walk's own command pointer, passed by address so that a taken branch can
    // redirect the walk. `forceBranch` overrides the depth comparison.
    virtual void branchZ(std::uint32_t address, std::uint16_t vertex, std::uint32_t z, DisplayList** list) = 0;
    virtual void branchW(std::uint32_t address, std::uint16_t vertex, std::uint32_t w, DisplayList** list) = 0;
    // Takes plain vertex slots, so each decoder first undoes its family's encoding: slot 3 arrives
    // as 30 in an F3D command and as 6 in an F3DEX one. In `RSPOperations` a triangle that uses an
    // unloaded slot is ignored.
    virtual void drawIndexedTri(std::uint32_t a, std::uint32_t b, std::uint32_t c) = 0;
    virtual void specialComputeModelViewProj() = 0;
    virtual void setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t sc,
                            std::uint16_t tc) = 0;
    virtual void popMatrix(std::uint32_t count) = 0;
    // `RSPOperations` names these arguments `keep` and `set`: read the first mask as the bits that
    // survive, not as the bits to clear.
    virtual void modifyGeometryMode(std::uint32_t offMask, std::uint32_t onBits) = 0;
    virtual void setGeometryMode(std::uint32_t bits) = 0;
    virtual void clearGeometryMode(std::uint32_t bits) = 0;
    virtual void matrix(std::uint32_t address, std::uint8_t params) = 0;
    virtual void insertMatrix(std::uint32_t offset, std::uint32_t value) = 0;
    virtual void forceMatrix(std::uint32_t address) = 0;
    virtual void setModelViewProjChanged(bool changed) = 0;
    virtual void setLightCount(std::uint8_t count) = 0;
    virtual void setLightColor(std::uint8_t index, std::uint32_t color) = 0;
    virtual void setLight(std::uint8_t index, std::uint32_t address) = 0;
    virtual void setLookAt(std::uint8_t index, std::uint32_t address) = 0;
    // Takes the vectors directly instead of a guest address, so a task-start reset can supply its
    // defaults without reading RDRAM.
    virtual void setLookAtVectors(const hlslpp::float3& x, const hlslpp::float3& y) = 0;
    virtual void setClipRatioEdge(std::uint8_t edge, std::int16_t ratio) = 0;
    virtual void setClipRatioAll(std::int16_t ratio) = 0;
    virtual void setSegment(std::uint32_t segment, std::uint32_t address) = 0;
    virtual void setFog(std::int16_t multiplier, std::int16_t offset) = 0;
    virtual void setPerspNorm(std::uint32_t value) = 0;
    virtual void setViewport(std::uint32_t address) = 0;
    // Replaces only the `length` bits starting at `shift`; the rest of the word keeps its value.
    // In the high word, for example, length 2 and shift 20 select the cycle type in bits 20-21.
    virtual void setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) = 0;
    virtual void setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) = 0;
    virtual void setOtherMode(std::uint32_t high, std::uint32_t low) = 0;
    // The S2DEX object render mode.
    virtual void setObjRenderMode(std::uint32_t mode) = 0;
    // Expects the segmented address as it stands in the command: `RSPOperations` resolves it
    // before forwarding the image to the RDP, so a caller must not translate it first.
    virtual void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) = 0;
    virtual void setDepthImage(std::uint32_t address) = 0;
    virtual void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) = 0;

    // --- The renderer's extended commands ---
    virtual void setViewport(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX,
                             std::int16_t offsetY) = 0;
    virtual void setViewportAlign(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) = 0;
    virtual void pushViewport() = 0;
    virtual void popViewport() = 0;
    virtual void vertexTestZ(std::uint8_t index) = 0;
    virtual void endVertexTestZ() = 0;
    // Without `push` the group replaces the top of its id stack. Only when both edit flags are set
    // does `id` change meaning, from an identity to a segmented matrix address. The long run of
    // `std::uint8_t` settings lets swapped arguments compile silently, so keep to the declared
    // order.
    virtual void matrixId(std::uint32_t id, bool push, bool proj, bool decompose, std::uint8_t position,
                          std::uint8_t rotation, std::uint8_t scale, std::uint8_t skew, std::uint8_t perspective,
                          std::uint8_t vertex, std::uint8_t texcoord, std::uint8_t tile, std::uint8_t lookAt,
                          std::uint8_t ordering, std::uint8_t aspectRatio, std::uint8_t editable, bool edit,
                          bool editByAddress) = 0;
    virtual void popMatrixId(std::uint8_t count, bool proj) = 0;
    virtual void forceBranch(bool force) = 0;
    virtual void setVertexEXV1(std::uint32_t address, std::uint32_t count, std::uint32_t index) = 0;
    virtual void pushOtherMode() = 0;
    virtual void popOtherMode() = 0;
    virtual void pushProjectionMatrix() = 0;
    virtual void popProjectionMatrix() = 0;
    virtual void pushGeometryMode() = 0;
    virtual void popGeometryMode() = 0;
    virtual void setProjectionMatrixFloat(std::uint32_t address) = 0;
    virtual void setViewMatrixFloat(std::uint32_t address) = 0;
    virtual void setNoN(bool noN) = 0;
    virtual void matrixFloat(std::uint32_t address, std::uint8_t params) = 0;
    // `baseAddress` ties the float3 records to the guest vertex array: a load's distance from it,
    // divided by the vertex size, gives the first record. With 16-byte vertices, a load 0x40 bytes
    // past the base starts at record 4.
    virtual void setVertexSegmentV1(bool enabled, std::uint32_t index, std::uint32_t address,
                                    std::uint32_t baseAddress) = 0;
};

}  // namespace Prism
