// The operations of the emulated RSP over the record the State owns
// (`State::rsp`): segment translation, matrix stacks and projections, vertex
// loads with their CPU clip and screen positions, lights, fog, viewports,
// indexed triangles with culling and drawn areas, depth branches and the mode
// stacks. The decoders reach it through `RSPInterface`.
//
// Every guest read stays inside the guest-memory window; a command whose
// data would leave it is ignored. A vertex-buffer slot whose global index is
// not below the current workload's vertex count is unloaded, and a command
// that uses one is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/interop.hpp"
#include "prism/prism_projection.hpp"
#include "prism/prism_rsp_interface.hpp"

namespace Prism {

class State;
class RSP;

class RSPOperations final : public RSPInterface {
public:
    // The State's RSP record is `state->rsp`.
    explicit RSPOperations(State* state);

    State* state = nullptr;

    RSP& record();
    const RSP& record() const;

    // Microcode binding and near clipping.
    void setGBI(GBI* gbi) override;
    std::uint32_t pushMatrixFlag() const override;
    void setNoN(bool noN) override;

    // Segments.
    void setSegment(std::uint32_t segment, std::uint32_t address) override;
    std::uint32_t fromSegmented(std::uint32_t address) const override;
    std::uint32_t fromSegmentedMasked(std::uint32_t address) const override;
    std::uint32_t fromSegmentedMaskedPD(std::uint32_t address) const;

    // Matrices and projections.
    void matrix(std::uint32_t address, std::uint8_t params) override;
    void matrixFloat(std::uint32_t address, std::uint8_t params) override;
    void matrixCommon(const hlslpp::float4x4& m, std::uint32_t address, std::uint8_t params);
    void popMatrix(std::uint32_t count) override;
    void pushProjectionMatrix() override;
    void popProjectionMatrix() override;
    void insertMatrix(std::uint32_t offset, std::uint32_t value) override;
    void forceMatrix(std::uint32_t address) override;
    void computeModelViewProj();
    void specialComputeModelViewProj() override;
    void setModelViewProjChanged(bool changed) override;
    Projection::Type getCurrentProjectionType() const;
    void addCurrentProjection(Projection::Type type);

    // Vertices.
    void setVertex(std::uint32_t address, std::uint32_t count, std::uint32_t index) override;
    void setVertexPD(std::uint32_t address, std::uint32_t count, std::uint32_t index) override;
    void setVertexColorPD(std::uint32_t address) override;
    void setVertexEXV1(std::uint32_t address, std::uint32_t count, std::uint32_t index) override;
    void modifyVertex(std::uint16_t index, std::uint16_t where, std::uint32_t value) override;

    // Lights, look-at, fog, texture.
    void setLight(std::uint8_t index, std::uint32_t address) override;
    void setLightColor(std::uint8_t index, std::uint32_t color) override;
    void setLightCount(std::uint8_t count) override;
    void setLookAt(std::uint8_t index, std::uint32_t address) override;
    void setLookAtVectors(const hlslpp::float3& x, const hlslpp::float3& y) override;
    void setFog(std::int16_t multiplier, std::int16_t offset) override;
    void setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t sc,
                    std::uint16_t tc) override;

    // Viewports and clip ratios.
    void setViewport(std::uint32_t address) override;
    void setViewport(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) override;
    void pushViewport() override;
    void popViewport() override;
    void setViewportAlign(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) override;
    void setClipRatioEdge(std::uint8_t edge, std::int16_t ratio) override;
    void setClipRatioAll(std::int16_t ratio) override;
    void setPerspNorm(std::uint32_t value) override;

    // Triangles, the vertex depth test and branches.
    void drawIndexedTri(std::uint32_t a, std::uint32_t b, std::uint32_t c) override;
    void drawIndexedTri(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool global);
    void vertexTestZ(std::uint8_t index) override;
    void endVertexTestZ() override;
    void branchZ(std::uint32_t address, std::uint16_t index, std::uint32_t z, DisplayList** list) override;
    void branchW(std::uint32_t address, std::uint16_t index, std::uint32_t w, DisplayList** list) override;
    void forceBranch(bool force) override;

    // Transform groups: the interpolation identity of the next model-view
    // (proj false) or projection matrix, set on the top of its id stack or
    // pushed; with both edit flags, `id` is a segmented matrix address and
    // the editable groups recorded for it in the current workload take the
    // settings instead. The settings follow the group's field order.
    void matrixId(std::uint32_t id, bool push, bool proj, bool decompose, std::uint8_t position,
                  std::uint8_t rotation, std::uint8_t scale, std::uint8_t skew, std::uint8_t perspective,
                  std::uint8_t vertex, std::uint8_t texcoord, std::uint8_t tile, std::uint8_t lookAt,
                  std::uint8_t ordering, std::uint8_t aspectRatio, std::uint8_t editable, bool edit,
                  bool editByAddress) override;
    // Pops up to `count` groups, never the last one; 0 pops nothing.
    void popMatrixId(std::uint8_t count, bool proj) override;
    // The scene's true projection or view matrix as 16 floats at a
    // segmented address; the next records use them and their inverses.
    void setProjectionMatrixFloat(std::uint32_t address) override;
    void setViewMatrixFloat(std::uint32_t address) override;
    void setExtendedMatrixFloat(std::uint32_t address, hlslpp::float4x4& matrix, hlslpp::float4x4& inverse);
    // Float positions (slot 0) or velocities (slot 1) for vertices loaded
    // from the array at `baseAddress`; slots above 1 are ignored.
    void setVertexSegmentV1(bool enabled, std::uint32_t index, std::uint32_t address, std::uint32_t baseAddress) override;

    // Mode stacks.
    void setGeometryMode(std::uint32_t bits) override;
    void clearGeometryMode(std::uint32_t bits) override;
    void modifyGeometryMode(std::uint32_t keep, std::uint32_t set) override;
    void pushGeometryMode() override;
    void popGeometryMode() override;
    void setOtherMode(std::uint32_t high, std::uint32_t low) override;
    void setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) override;
    void setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) override;
    void pushOtherMode() override;
    void popOtherMode() override;
    void setObjRenderMode(std::uint32_t mode) override;

    // Images forwarded to the RDP with their segmented addresses resolved.
    void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) override;
    void setDepthImage(std::uint32_t address) override;
    void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) override;

    // The CPU clip and screen position of one object-space point with the
    // current model-view-projection matrix and the viewport-stack top.
    static void clipAndScreen(const hlslpp::float4x4& mvp, const interop::RSPViewport& viewport, float x, float y,
                              float z, hlslpp::float4& clip, hlslpp::float4& screen);
    // The same for `count` points (x, y, z after each other), four at a time;
    // the results equal those of `clipAndScreen` bit for bit.
    static void clipAndScreenBatch(const hlslpp::float4x4& mvp, const interop::RSPViewport& viewport,
                                   const float* positions, std::size_t count, hlslpp::float4* clip,
                                   hlslpp::float4* screen);

private:
    bool inWindow(std::uint32_t address, std::uint64_t size) const;
    // The global index of a loaded slot, or false when the slot is unloaded.
    bool loadedVertex(std::uint32_t slot, std::uint32_t& global) const;
    bool branchTaken(std::uint32_t address, DisplayList** list);
    // The force-branch switch or the extended flag is on.
    bool branchForced() const;
    // `address` is the translated address of the load and `stride` the size
    // of its guest vertices: together they locate the load in the arrays of
    // the extended vertex segments.
    void setVertexCommon(std::uint32_t address, std::uint32_t stride, std::uint32_t first, std::uint32_t end,
                         bool zeroVelocities);
    // Replaces the three values of each loaded vertex in `target` (positions
    // or velocities) with the float3 records of an enabled vertex segment.
    void readExtendedVertexSegment(std::uint32_t address, std::uint32_t stride, std::uint32_t count,
                                   std::uint32_t globalStart, std::size_t segment, std::vector<float>& target);
};

}  // namespace Prism
