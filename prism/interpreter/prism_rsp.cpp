/*
 * Turns the geometry commands of a display list into the arrays of the current workload. Matrix,
 * light, fog, look-at and viewport commands mostly just store values in the RSP record and raise a
 * changed flag; the next vertex load turns the flagged values it needs into new workload entries
 * and tags its vertices with their indices. Triangles then refer to those vertices by global index
 * and widen the drawn rectangles of the framebuffer pair. Guest addresses pass through the segment
 * table and a window check before memory is read, and a command that fails the check is dropped.
 * Draws are flushed before the projection they belong to is replaced.
 */
#include "prism/prism_rsp_operations.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "guest/guest_memory.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_state.hpp"

namespace Prism {

namespace {

// Geometry-mode bits every family shares.
constexpr std::uint32_t fogBit = 0x00010000u;
constexpr std::uint32_t lightingBit = 0x00020000u;
constexpr std::uint32_t textureGenBit = 0x00040000u;
constexpr std::uint32_t textureGenLinearBit = 0x00080000u;
// Has an effect only when the loaded microcode also supports point lighting.
constexpr std::uint32_t positionalLightingBit = 0x00400000u;

// The highest light record a conversion reads: seven lights and the ambient.
constexpr std::uint32_t maxLightCount = 7;

// Serves as the view part when a loaded projection matrix cannot be split into view and
// projection.
const hlslpp::float4x4 identityMatrix = hlslpp::float4x4::identity();

// Guest values in the host-order RDRAM image.
std::uint8_t readU8(const State& state, std::uint32_t address) { return *state.fromRDRAM(address ^ 3); }
// Each 32-bit word is stored in host order, so its two halves are swapped: the half at guest
// address 8 lies at 10. Bytes need the exclusive or with 3 instead, which puts guest byte 5 at 6.
// Callers check the window first.
std::int16_t readS16(const State& state, std::uint32_t address) {
    std::int16_t v;
    std::memcpy(&v, state.fromRDRAM(address ^ 2), sizeof(v));
    return v;
}

// Guest values in a raw 16-byte record.
std::int16_t recordS16(const RSP::RawRecord& record, int k) {
    std::int16_t v;
    std::memcpy(&v, &record[std::size_t(k ^ 2)], sizeof(v));
    return v;
}
// Mirrors recordS16, so a record filled field by field reads back the same way as one copied raw
// from guest memory.
void setRecordS16(RSP::RawRecord& record, int k, std::int16_t v) {
    std::memcpy(&record[std::size_t(k ^ 2)], &v, sizeof(v));
}
std::int8_t recordS8(const RSP::RawRecord& record, int k) { return std::int8_t(RSP::guestByte(record, k)); }

interop::float3 toInterop(const hlslpp::float3& v) { return {v.x, v.y, v.z}; }
hlslpp::float3 fromInterop(const interop::float3& v) { return {v.x, v.y, v.z}; }

// Looks for a w that does not take a constant from the matrix. The second test rejects degenerate
// matrices, such as one of all zeros, which would pass the first.
bool isPerspective(const hlslpp::float4x4& proj) {
    return proj[3][3] == 0.0f && std::fabs(proj[1][1]) > 1e-6f;
}

// A 10.2 coordinate saturated to the 32-bit range.
std::int32_t saturated(double v) {
    // Both limits are tested before the cast, since converting a double outside the integer range
    // is undefined. Values in between lose their fraction toward zero.
    if (v <= double(INT_MIN)) return INT_MIN;
    if (v >= double(INT_MAX)) return INT_MAX;
    return std::int32_t(v);
}

// Appends a duplicate of vertex `g` to the per-vertex arrays. They run in parallel, so one left
// out here would shift every later vertex in that array; an array added to setVertexCommon needs a
// line here as well.
void appendVertexCopy(DrawData& d, std::uint32_t g) {
    const auto copy = [g](auto& array, std::size_t width) {
        for (std::size_t k = 0; k < width; ++k) {
            const auto value = array[std::size_t(g) * width + k];
            array.push_back(value);
        }
    };
    copy(d.positions, 3);
    copy(d.velocities, 3);
    copy(d.colorNormalBytes, 4);
    copy(d.texcoords, 2);
    copy(d.texcoordVelocities, 2);
    copy(d.viewProjIndices, 1);
    copy(d.worldIndices, 1);
    copy(d.fogIndices, 1);
    copy(d.lightIndices, 1);
    copy(d.lightCounts, 1);
    copy(d.lookAtIndices, 1);
    copy(d.transformedPositions, 1);
    copy(d.screenPositions, 1);
}

}  // namespace

RSPOperations::RSPOperations(State* owner) : state(owner) {}

// Looks the record up through the state on each call, so state->rsp must be set before any
// operation runs.
RSP& RSPOperations::record() { return *state->rsp; }
const RSP& RSPOperations::record() const { return *state->rsp; }

// Adds in 64 bits: 0xFFFFFFF8 plus 16 gives 0x100000008 and fails, where a 32-bit sum would wrap
// to 8 and pass.
bool RSPOperations::inWindow(std::uint32_t address, std::uint64_t size) const {
    return std::uint64_t{address} + size <= runtime::guest_window_size;
}

// Maps a vertex slot to its index in the workload arrays. An index beyond the current workload's
// vertices counts as unloaded. The output is written even when the result is false, so use it only
// after a true result.
bool RSPOperations::loadedVertex(std::uint32_t slot, std::uint32_t& global) const {
    if (slot > 255) return false;
    global = record().vertexIndices[slot];
    return global < state->currentWorkload().drawData.worldIndices.size();
}

// --- Binding ----------------------------------------------------------------

void RSPOperations::setGBI(GBI* gbi) {
    // Copies the flag values of the chosen microcode into the record, because families encode the
    // matrix and culling flags differently. The matrix and triangle code below tests these copies
    // and has no case per family.
    RSP& rsp = record();
    rsp.noN = gbi->flags.noNearClipping;
    rsp.pointLighting = gbi->pointLighting;
    rsp.cullBothMask = gbi->constants[F3DENUM::CULL_BOTH];
    rsp.cullFrontMask = gbi->constants[F3DENUM::CULL_FRONT];
    rsp.projectionMatrixFlag = gbi->constants[F3DENUM::MATRIX_PROJECTION];
    rsp.loadMatrixFlag = gbi->constants[F3DENUM::MATRIX_LOAD];
    rsp.pushMatrixFlag = gbi->constants[F3DENUM::MATRIX_PUSH];
    rsp.smoothShadingFlag = gbi->constants[F3DENUM::SHADING_SMOOTH];
}

std::uint32_t RSPOperations::pushMatrixFlag() const { return record().pushMatrixFlag; }

void RSPOperations::setNoN(bool noN) {
    if (noN == record().noN) return;
    // Flushes while the record still holds the old setting, so draws collected so far are not
    // given the new one. An unchanged value costs no flush.
    state->flush();
    record().noN = noN;
}

// --- Segments ---------------------------------------------------------------

void RSPOperations::setSegment(std::uint32_t segment, std::uint32_t address) {
    if (segment < 16) record().segments[segment] = address;
}

// Bits 24 to 27 pick the segment and the low 24 bits are the offset. With segment 6 at 0x00200000,
// 0x06001234 becomes 0x00201234. With extended RDRAM, an address with the top bit set is already
// resolved and passes through.
std::uint32_t RSPOperations::fromSegmented(std::uint32_t address) const {
    if (state->extended.extendedRDRAM && (address & 0x80000000u) != 0) return address;
    return record().segments[(address >> 24) & 0xF] + (address & 0xFFFFFF);
}

// Gives an offset into guest memory. Normally the sum is cut to 24 bits and aligned to 8 bytes.
// With extended RDRAM an address in the upper half just loses its top bit and keeps its low bits:
// a sum of 0x80201234 gives 0x201234, while 0x00201234 gives 0x201230.
std::uint32_t RSPOperations::fromSegmentedMasked(std::uint32_t address) const {
    if (!state->extended.extendedRDRAM) return fromSegmented(address) & 0xFFFFF8u;
    if ((address & 0x80000000u) != 0) return address - 0x80000000u;
    const std::uint32_t sum = fromSegmented(address);
    return (sum & 0x80000000u) != 0 ? sum - 0x80000000u : sum & 0xFFFFF8u;
}

// Same steps with 4-byte alignment, because the 12-byte vertices read through it do not all start
// on multiples of 8.
std::uint32_t RSPOperations::fromSegmentedMaskedPD(std::uint32_t address) const {
    if (!state->extended.extendedRDRAM) return fromSegmented(address) & 0xFFFFFCu;
    if ((address & 0x80000000u) != 0) return address - 0x80000000u;
    const std::uint32_t sum = fromSegmented(address);
    return (sum & 0x80000000u) != 0 ? sum - 0x80000000u : sum & 0xFFFFFCu;
}

// --- Matrices ---------------------------------------------------------------

void RSPOperations::matrix(std::uint32_t address, std::uint8_t params) {
    const std::uint32_t physical = fromSegmentedMasked(address);
    // Leaves the stacks untouched when the matrix does not fit in guest memory, push included,
    // since the push happens in matrixCommon.
    if (!inWindow(physical, sizeof(FixedMatrix))) return;
    matrixCommon(FixedMatrix::fromBytes(state->fromRDRAM(physical)).toMatrix4x4(), address, params);
}

void RSPOperations::matrixFloat(std::uint32_t address, std::uint8_t params) {
    const std::uint32_t physical = fromSegmentedMasked(address);
    if (!inWindow(physical, 64)) return;
    hlslpp::float4x4 m;
    // The 64 bytes are taken as host floats in row order, with no fixed-point conversion.
    std::memcpy(&m, state->fromRDRAM(physical), sizeof(m));
    matrixCommon(m, address, params);
}

// Loads or multiplies a matrix onto the projection or the model-view stack. The segmented address
// is stored beside the physical one, so the transform can later be recorded, and found again, by
// its source. Only the model-view stack honours the push flag here; the projection stack has its
// own push and pop.
void RSPOperations::matrixCommon(const hlslpp::float4x4& m, std::uint32_t address, std::uint8_t params) {
    RSP& rsp = record();
    const bool load = (params & rsp.loadMatrixFlag) != 0;
    if ((params & rsp.projectionMatrixFlag) != 0) {
        const std::size_t t = std::size_t(rsp.projectionStackSize - 1);
        if (load) {
            rsp.viewProjMatrixStack[t] = m;
            // The view and projection parts are kept apart besides their product. If the matrix
            // does not look like such a product, all of it counts as projection.
            if (isMatrixViewProj(m)) {
                matrixDecomposeViewProj(m, rsp.viewMatrixStack[t], rsp.projMatrixStack[t]);
            } else {
                rsp.projMatrixStack[t] = m;
                rsp.viewMatrixStack[t] = identityMatrix;
            }
        } else {
            // Vectors are rows, so the new matrix goes on the left and acts on a vertex before the
            // one already there.
            rsp.viewProjMatrixStack[t] = hlslpp::mul(m, rsp.viewProjMatrixStack[t]);
            // An affine factor belongs to the camera: m × (view × projection) equals (m × view) ×
            // projection, so it can be folded into the view part. Other factors go to the
            // projection part.
            if (isMatrixAffine(m) && !isMatrixIdentity(m)) {
                rsp.viewMatrixStack[t] = hlslpp::mul(m, rsp.viewMatrixStack[t]);
            } else {
                rsp.projMatrixStack[t] = hlslpp::mul(m, rsp.projMatrixStack[t]);
            }
        }
        rsp.projectionSegmentedAddresses[t] = address;
        rsp.projectionPhysicalAddresses[t] = fromSegmentedMasked(address);
        // The next vertex load or new projection check appends a projection entry for this flag.
        // The cached inverse belongs to the old matrix and has to go with it.
        rsp.projectionChanged = true;
        rsp.invProjectionValid = false;
    } else {
        // The stack holds 32 entries. A push at full depth is skipped, but the load or multiply
        // still happens on the top entry. The copy comes first, so that a multiply works on the
        // pushed copy and the entry below stays intact.
        if ((params & rsp.pushMatrixFlag) != 0 && rsp.modelViewStackSize <= 31) {
            rsp.modelViewStack[std::size_t(rsp.modelViewStackSize)] =
                rsp.modelViewStack[std::size_t(rsp.modelViewStackSize - 1)];
            rsp.modelViewStackSize++;
        }
        const std::size_t t = std::size_t(rsp.modelViewStackSize - 1);
        rsp.modelViewStack[t] = load ? m : hlslpp::mul(m, rsp.modelViewStack[t]);
        rsp.modelViewSegmentedAddresses[t] = address;
        rsp.modelViewPhysicalAddresses[t] = fromSegmentedMasked(address);
    }
    rsp.modelViewProjChanged = true;
}

void RSPOperations::popMatrix(std::uint32_t count) {
    RSP& rsp = record();
    // Stops at the last entry, so an oversized count leaves the base matrix in place. The flag is
    // raised only if something was popped.
    for (std::uint32_t i = 0; i < count && rsp.modelViewStackSize > 1; ++i) {
        rsp.modelViewStackSize--;
        rsp.modelViewProjChanged = true;
    }
}

void RSPOperations::pushProjectionMatrix() {
    RSP& rsp = record();
    // Sixteen entries at most. The cached inverse is copied along, so invProjectionValid stays
    // true for the new top; no changed flag is needed because the top values are the same as
    // before.
    if (rsp.projectionStackSize > 15) return;
    const std::size_t t = std::size_t(rsp.projectionStackSize - 1);
    rsp.viewMatrixStack[t + 1] = rsp.viewMatrixStack[t];
    rsp.projMatrixStack[t + 1] = rsp.projMatrixStack[t];
    rsp.viewProjMatrixStack[t + 1] = rsp.viewProjMatrixStack[t];
    rsp.invViewProjMatrixStack[t + 1] = rsp.invViewProjMatrixStack[t];
    rsp.projectionSegmentedAddresses[t + 1] = rsp.projectionSegmentedAddresses[t];
    rsp.projectionPhysicalAddresses[t + 1] = rsp.projectionPhysicalAddresses[t];
    rsp.projectionStackSize++;
}

void RSPOperations::popProjectionMatrix() {
    RSP& rsp = record();
    if (rsp.projectionStackSize <= 1) return;
    rsp.projectionStackSize--;
    rsp.modelViewProjChanged = true;
    rsp.projectionChanged = true;
    // One validity flag serves the whole stack and describes only the top. The entry now exposed
    // may hold an outdated inverse, so it is computed again when needed.
    rsp.invProjectionValid = false;
}

void RSPOperations::insertMatrix(std::uint32_t offset, std::uint32_t value) {
    const int o = std::int16_t(offset & 0xFFFF);
    // The offset is signed 16-bit: 0xFF80 means -128, the first byte of the first image. The three
    // images span 192 bytes, hence the upper end of 63.
    if (o < -128 || o > 63) return;
    RSP& rsp = record();
    // Three 64-byte images lie one after the other: the model-view top, the
    // view-projection top and the combined matrix, each 32 halves (the 16
    // integer halves row by row, then the 16 fraction halves). The word
    // covers the half at its offset and the one after it: past row 3,
    // column 3 of the integers that is the first fraction, past an image's
    // last fraction the next image's first integer, and past the combined
    // matrix nothing.
    const auto writeHalf = [&rsp](int half, std::uint16_t bits) {
        hlslpp::float4x4* target = nullptr;
        switch (half >> 5) {
        // Writing into the model-view image raises no changed flag, so the combined matrix keeps
        // its value until another command asks for the product again.
        case 0: target = &rsp.modelViewStack[std::size_t(rsp.modelViewStackSize - 1)]; break;
        case 1:
            target = &rsp.viewProjMatrixStack[std::size_t(rsp.projectionStackSize - 1)];
            rsp.projectionChanged = true;
            rsp.invProjectionValid = false;
            break;
        default:
            target = &rsp.modelViewProjMatrix;
            rsp.modelViewProjInserted = true;
            break;
        }
        // The low four bits give the element, row in the upper two and column in the lower two.
        // Bit 4 tells the integer halves from the fractions.
        const int element = half & 15;
        if ((half & 31) < 16) {
            FixedMatrix::modifyMatrix4x4Integer(*target, element >> 2, element & 3, std::int16_t(bits));
        } else {
            FixedMatrix::modifyMatrix4x4Fraction(*target, element >> 2, element & 3, bits);
        }
    };
    // Offset 0 gives half 64, the first integer of the combined matrix; offset 0x20 gives half 80,
    // its first fraction. Offset 62 gives half 95, the last one, so the low part of that word is
    // dropped.
    const int half = (o + 128) >> 1;
    writeHalf(half, std::uint16_t(value >> 16));
    if (half + 1 < 96) writeHalf(half + 1, std::uint16_t(value & 0xFFFF));
}

void RSPOperations::forceMatrix(std::uint32_t address) {
    const std::uint32_t physical = fromSegmentedMasked(address);
    if (!inWindow(physical, sizeof(FixedMatrix))) return;
    RSP& rsp = record();
    rsp.modelViewProjMatrix = FixedMatrix::fromBytes(state->fromRDRAM(physical)).toMatrix4x4();
    // Clearing this flag keeps the next vertex load from overwriting the forced matrix with the
    // stack product. The inserted flag makes that load derive a world transform from the forced
    // matrix instead.
    rsp.modelViewProjChanged = false;
    rsp.modelViewProjInserted = true;
}

// Multiplies the two stack tops and clears both flags, so a matrix inserted earlier is discarded
// once the product is rebuilt.
void RSPOperations::computeModelViewProj() {
    RSP& rsp = record();
    rsp.modelViewProjMatrix = hlslpp::mul(rsp.modelViewStack[std::size_t(rsp.modelViewStackSize - 1)],
                                          rsp.viewProjMatrixStack[std::size_t(rsp.projectionStackSize - 1)]);
    rsp.modelViewProjChanged = false;
    rsp.modelViewProjInserted = false;
}

void RSPOperations::specialComputeModelViewProj() { computeModelViewProj(); }

void RSPOperations::setModelViewProjChanged(bool changed) { record().modelViewProjChanged = changed; }

// Judges the projection part alone, because a camera folded into the combined matrix would disturb
// the elements tested.
Projection::Type RSPOperations::getCurrentProjectionType() const {
    const RSP& rsp = record();
    return isPerspective(rsp.projMatrixStack[std::size_t(rsp.projectionStackSize - 1)])
               ? Projection::Type::Perspective
               : Projection::Type::Orthographic;
}

// Makes the current projection known to the workload and to the framebuffer pair. The transform
// group goes first, since the projection entry stores its index. An entry is appended only after a
// change; otherwise the previous index is registered again with the current pair. Callers flush
// beforehand.
void RSPOperations::addCurrentProjection(Projection::Type type) {
    RSP& rsp = record();
    Workload& workload = state->currentWorkload();
    DrawData& d = workload.drawData;
    if (rsp.projectionIdChanged) {
        rsp.curProjectionGroupIndex = std::uint32_t(d.transformGroups.size());
        d.transformGroups.push_back(rsp.projectionIdStack[std::size_t(rsp.projectionIdStackSize - 1)]);
        rsp.projectionIdChanged = false;
    }
    if (rsp.projectionChanged || rsp.viewportChanged) {
        const std::size_t t = std::size_t(rsp.projectionStackSize - 1);
        const std::size_t v = std::size_t(rsp.viewportStackSize - 1);
        rsp.curProjectionIndex = std::uint16_t(d.viewTransforms.size());
        // Records the index the entry is about to get, so it has to run before the group index is
        // pushed below. matrixId uses this map to find groups by matrix address.
        workload.matrixAddressMap.emplace(rsp.projectionPhysicalAddresses[t],
                                          std::uint32_t(d.viewProjTransformGroupIndices.size()));
        // The extended matrices are taken out here and multiplied into the world transforms in
        // setVertexCommon. With E as their product, (world × E) × (E inverse × viewProj) is again
        // world × viewProj.
        d.viewTransforms.push_back(hlslpp::mul(rsp.extended.invViewMatrix, rsp.viewMatrixStack[t]));
        d.projTransforms.push_back(hlslpp::mul(rsp.extended.invProjMatrix, rsp.projMatrixStack[t]));
        d.viewProjTransforms.push_back(hlslpp::mul(rsp.extended.invViewProjMatrix, rsp.viewProjMatrixStack[t]));
        d.viewProjTransformGroupIndices.push_back(rsp.curProjectionGroupIndex);
        d.rspViewports.push_back(rsp.viewportStack[v]);
        d.viewportOrigins.push_back(rsp.viewportOrigins[v]);
        d.clipRatios.insert(d.clipRatios.end(), rsp.clipRatios.begin(), rsp.clipRatios.end());
        rsp.projectionChanged = false;
        rsp.viewportChanged = false;
    }
    rsp.curFramebufferProjection =
        std::int32_t(workload.currentFramebufferPair().changeProjection(rsp.curProjectionIndex, type));
}

// --- Vertices ---------------------------------------------------------------

void RSPOperations::setVertex(std::uint32_t address, std::uint32_t count, std::uint32_t index) {
    // The range must fit the 256 slots: 6 vertices at slot 250 are accepted, 7 are dropped as a
    // whole. The sum is 64-bit so that a huge count cannot wrap around.
    if (index > 255 || std::uint64_t{index} + count > 256) return;
    const std::uint32_t physical = fromSegmentedMasked(address);
    if (!inWindow(physical, std::uint64_t{count} * 16)) return;
    RSP& rsp = record();
    // The records keep their swapped byte order, which is why later reads go through guestByte and
    // recordS16.
    std::memcpy(&rsp.vertices[index], state->fromRDRAM(physical), std::size_t(count) * 16);
    setVertexCommon(physical, 16, index, index + count, true);
}

// Loads 12-byte vertices whose byte 7 is an offset into a separate colour table, and expands them
// to the 16-byte layout setVertexCommon expects. The table address must have been set by
// setVertexColorPD.
void RSPOperations::setVertexPD(std::uint32_t address, std::uint32_t count, std::uint32_t index) {
    if (index > 255 || std::uint64_t{index} + count > 256) return;
    const std::uint32_t physical = fromSegmentedMaskedPD(address);
    if (!inWindow(physical, std::uint64_t{count} * 12)) return;
    RSP& rsp = record();
    // Checks every colour address before the first slot is written, so a bad one leaves all the
    // slots as they were. The offset is in bytes and is not scaled by the colour size.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t colorAddress = rsp.vertexColorPDAddress + readU8(*state, physical + i * 12 + 7);
        if (!inWindow(colorAddress, 4)) return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t v = physical + i * 12;
        RSP::RawRecord& slot = rsp.vertices[index + i];
        setRecordS16(slot, 0, readS16(*state, v));
        setRecordS16(slot, 2, readS16(*state, v + 2));
        setRecordS16(slot, 4, readS16(*state, v + 4));
        setRecordS16(slot, 8, readS16(*state, v + 8));
        setRecordS16(slot, 10, readS16(*state, v + 10));
        const std::uint32_t colorAddress = rsp.vertexColorPDAddress + readU8(*state, v + 7);
        // Places the colour at bytes 12 to 15 of the slot, where ordinary vertices carry it; the
        // exclusive or with 3 matches the byte order of a raw copy.
        for (int k = 0; k < 4; ++k) slot[std::size_t((12 + k) ^ 3)] = readU8(*state, colorAddress + std::uint32_t(k));
    }
    setVertexCommon(physical, 12, index, index + count, true);
}

void RSPOperations::setVertexColorPD(std::uint32_t address) { record().vertexColorPDAddress = fromSegmentedMasked(address); }

// Loads 24-byte vertices: an ordinary 16-byte record followed by three halves holding the position
// to measure motion from.
void RSPOperations::setVertexEXV1(std::uint32_t address, std::uint32_t count, std::uint32_t index) {
    if (index > 255 || std::uint64_t{index} + count > 256) return;
    const std::uint32_t physical = fromSegmentedMasked(address);
    if (!inWindow(physical, std::uint64_t{count} * 24)) return;
    RSP& rsp = record();
    DrawData& d = state->currentWorkload().drawData;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t v = physical + i * 24;
        for (std::uint32_t k = 0; k < 3; ++k) {
            // Current minus earlier position, so 120 against 100 gives a velocity of 20. These
            // entries are appended here, and setVertexCommon is told not to add zeros, because
            // otherwise the velocity arrays would grow twice for the same vertices.
            d.velocities.push_back(float(readS16(*state, v + 2 * k)) - float(readS16(*state, v + 16 + 2 * k)));
        }
        d.texcoordVelocities.push_back(0.0f);
        d.texcoordVelocities.push_back(0.0f);
        std::memcpy(&rsp.vertices[index + i], state->fromRDRAM(v), 16);
    }
    setVertexCommon(physical, 24, index, index + count, false);
}

// Overwrites freshly loaded values with floats from a separate array, three per vertex. The
// position of the load inside the original vertex array picks the element: a load at 0x1040 with
// base 0x1000 and stride 16 starts at element 4, 48 bytes into the float array.
void RSPOperations::readExtendedVertexSegment(std::uint32_t address, std::uint32_t stride, std::uint32_t count,
                                              std::uint32_t globalStart, std::size_t segment,
                                              std::vector<float>& target) {
    const RSP::Extended& e = record().extended;
    if (!e.vertexSegmentEnabled[segment]) return;
    const std::uint32_t data = fromSegmentedMasked(e.vertexSegmentAddresses[segment]);
    const std::uint32_t base = fromSegmentedMasked(e.vertexSegmentBaseAddresses[segment]);
    // A load before the array's start has no element in it; records that lie
    // outside guest memory are left out, the vertex keeps its own values.
    if (address < base) return;
    const std::uint64_t element = (address - base) / stride;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t at = std::uint64_t{data} + (element + k) * 12;
        // Offsets grow with `k`, so once one record lies outside, the rest do as well.
        if (at + 12 > runtime::guest_window_size) break;
        float* values = target.data() + (std::size_t(globalStart) + k) * 3;
        std::memcpy(values, state->fromRDRAM(std::uint32_t(at)), 12);
    }
}

// Turns the slots from `first` up to but not including `end` into workload vertices. Transform,
// projection, lights, fog and look-at entries are settled first, because each vertex stores their
// indices. The slots must already hold their raw records, and with `zeroVelocities` false the
// caller must have appended the velocities.
void RSPOperations::setVertexCommon(std::uint32_t address, std::uint32_t stride, std::uint32_t first,
                                    std::uint32_t end, bool zeroVelocities) {
    RSP& rsp = record();
    Workload& workload = state->currentWorkload();
    DrawData& d = workload.drawData;

    // Transform group of the model-view matrix.
    if (rsp.modelViewIdChanged) {
        // Comes before the world transform, which stores this group index.
        rsp.curModelViewGroupIndex = std::uint32_t(d.transformGroups.size());
        d.transformGroups.push_back(rsp.modelViewIdStack[std::size_t(rsp.modelViewIdStackSize - 1)]);
        rsp.modelViewIdChanged = false;
    }

    // World transform.
    const std::size_t mvTop = std::size_t(rsp.modelViewStackSize - 1);
    bool newTransform = false;
    // A changed stack outranks an inserted matrix. When neither flag is set, the vertices reuse
    // the transform index of the previous load.
    if (rsp.modelViewProjChanged) {
        computeModelViewProj();
        rsp.curTransformIndex = std::uint16_t(d.worldTransforms.size());
        d.worldTransforms.push_back(hlslpp::mul(rsp.modelViewStack[mvTop], rsp.extended.viewProjMatrix));
        newTransform = true;
    } else if (rsp.modelViewProjInserted) {
        rsp.modelViewProjInserted = false;
        const std::size_t t = std::size_t(rsp.projectionStackSize - 1);
        // Only the combined matrix is known in this case, so the world part is recovered by
        // multiplying with the inverse view-projection. The inverse is cached until the projection
        // changes, as inserted matrices may come often.
        if (!rsp.invProjectionValid) {
            rsp.invViewProjMatrixStack[t] = hlslpp::inverse(rsp.viewProjMatrixStack[t]);
            rsp.invProjectionValid = true;
        }
        rsp.curTransformIndex = std::uint16_t(d.worldTransforms.size());
        d.worldTransforms.push_back(hlslpp::mul(hlslpp::mul(rsp.modelViewProjMatrix, rsp.invViewProjMatrixStack[t]),
                                                rsp.extended.viewProjMatrix));
        newTransform = true;
    }
    if (newTransform) {
        // As with projections, the map gets the index before the push that creates it. The vertex
        // start is the current vertex count, because this load has not appended anything yet.
        workload.matrixAddressMap.emplace(rsp.modelViewPhysicalAddresses[mvTop],
                                          std::uint32_t(d.worldTransformGroupIndices.size()));
        d.worldTransformGroupIndices.push_back(rsp.curModelViewGroupIndex);
        d.worldTransformSegmentedAddresses.push_back(rsp.modelViewSegmentedAddresses[mvTop]);
        d.worldTransformPhysicalAddresses.push_back(rsp.modelViewPhysicalAddresses[mvTop]);
        d.worldTransformVertexStarts.push_back(std::uint32_t(d.worldIndices.size()));
    }

    // Projection.
    if (rsp.curFramebufferProjection < 0 || rsp.projectionChanged || rsp.viewportChanged) {
        state->flush();
        addCurrentProjection(getCurrentProjectionType());
    }

    const std::uint32_t mode = rsp.geometryMode();

    // Lights.
    if ((mode & lightingBit) != 0) {
        const bool pointLighting = rsp.pointLighting && (mode & positionalLightingBit) != 0;
        // Lights are converted only while lighting is on. A change made with lighting off stays
        // flagged and is picked up by the first lit load.
        if (rsp.lightsChanged) {
            const std::uint32_t count = std::min(rsp.lightCount, maxLightCount);
            rsp.lightsIndex = std::uint32_t(d.rspLights.size());
            // The ambient light sits after the directional ones, so a count of 2 produces three
            // records, 0 to 2, and the loop bound is inclusive.
            rsp.lightsCount = count + 1;
            for (std::uint32_t i = 0; i <= count; ++i) {
                const RSP::RawRecord& l = rsp.lights[i];
                interop::RSPLight light{};
                light.col = {RSP::guestByte(l, 0) / 255.0f, RSP::guestByte(l, 1) / 255.0f, RSP::guestByte(l, 2) / 255.0f};
                light.colc = {RSP::guestByte(l, 4) / 255.0f, RSP::guestByte(l, 5) / 255.0f, RSP::guestByte(l, 6) / 255.0f};
                // A nonzero byte 3 marks a point light: its position is three signed halves and
                // bytes 3, 7 and 14 are its attenuation factors. Otherwise the record holds a
                // direction in signed bytes, which is rotated by the extended matrix to match the
                // world transforms.
                if (pointLighting && RSP::guestByte(l, 3) != 0) {
                    light.posDir = {float(recordS16(l, 8)), float(recordS16(l, 10)), float(recordS16(l, 12))};
                    light.kc = RSP::guestByte(l, 3);
                    light.kl = RSP::guestByte(l, 7);
                    light.kq = RSP::guestByte(l, 14);
                } else {
                    const hlslpp::float3 direction(float(recordS8(l, 8)), float(recordS8(l, 9)), float(recordS8(l, 10)));
                    light.posDir = toInterop(hlslpp::mul(direction, rsp.extended.viewProjMatrix3x3));
                }
                d.rspLights.push_back(light);
            }
            state->updateDrawStatusAttribute(DrawAttribute::Lights);
            rsp.lightsChanged = false;
        }
        // Set outside the test above, since lighting may be switched back on with the lights
        // unchanged.
        rsp.curLightIndex = std::uint16_t(rsp.lightsIndex);
        rsp.curLightCount = std::uint8_t(rsp.lightsCount);
    } else {
        rsp.curLightIndex = 0;
        rsp.curLightCount = 0;
    }

    // Fog.
    if ((mode & fogBit) != 0) {
        if (rsp.fogChanged) {
            rsp.fogIndex = std::uint32_t(d.rspFogs.size());
            d.rspFogs.push_back(rsp.fog);
            rsp.fogChanged = false;
        }
        // Stored one higher than the array index, so that 0 can mean no fog; the first fog entry
        // is stored as 1.
        rsp.curFogIndex = std::uint16_t(rsp.fogIndex + 1);
    } else {
        rsp.curFogIndex = 0;
    }

    // Texture generation.
    const bool textureGen = (mode & textureGenBit) != 0 && (mode & lightingBit) != 0;
    // Needs lighting as well, because only then do the vertex bytes carry normals to generate
    // coordinates from.
    if (textureGen) {
        if (rsp.lookAtChanged) {
            rsp.lookAtIndex = std::uint32_t(d.rspLookAts.size());
            const hlslpp::float3x3& m = rsp.extended.viewProjMatrix3x3;
            d.rspLookAts.push_back({toInterop(hlslpp::mul(fromInterop(rsp.lookAt.x), m)),
                                    toInterop(hlslpp::mul(fromInterop(rsp.lookAt.y), m))});
            rsp.lookAtChanged = false;
        }
        // Packs the look-at index above two flags: bit 0 says generation is on, bit 1 selects the
        // linear form. Index 3 gives 13, or 15 when linear; 0 means off.
        rsp.curLookAtValue = std::uint16_t((rsp.lookAtIndex << 2) | 1u | ((mode & textureGenLinearBit) != 0 ? 2u : 0u));
    } else {
        rsp.curLookAtValue = 0;
    }

    // The vertices: each array grows once, then is filled in place.
    const std::uint32_t globalStart = std::uint32_t(d.worldIndices.size());
    const std::size_t n = end - first;
    // The returned pointer is good only until the same array grows again, so each array is grown
    // once per load.
    const auto grow = [n](auto& array, std::size_t width) {
        const std::size_t at = array.size();
        array.resize(at + n * width);
        return array.data() + at;
    };
    float* positions = grow(d.positions, 3);
    std::uint8_t* colors = grow(d.colorNormalBytes, 4);
    std::fill_n(grow(d.viewProjIndices, 1), n, rsp.curProjectionIndex);
    std::fill_n(grow(d.worldIndices, 1), n, rsp.curTransformIndex);
    std::fill_n(grow(d.fogIndices, 1), n, rsp.curFogIndex);
    std::fill_n(grow(d.lightIndices, 1), n, rsp.curLightIndex);
    std::fill_n(grow(d.lightCounts, 1), n, rsp.curLightCount);
    std::fill_n(grow(d.lookAtIndices, 1), n, rsp.curLookAtValue);
    if (zeroVelocities) {
        std::fill_n(grow(d.velocities, 3), 3 * n, 0.0f);
        std::fill_n(grow(d.texcoordVelocities, 2), 2 * n, 0.0f);
    }
    for (std::uint32_t i = first; i < end; ++i) {
        const RSP::RawRecord& v = rsp.vertices[i];
        *positions++ = float(recordS16(v, 0));
        *positions++ = float(recordS16(v, 2));
        *positions++ = float(recordS16(v, 4));
        for (int k = 12; k < 16; ++k) *colors++ = RSP::guestByte(v, k);
        // Points the slot at its new vertex and clears its used bit, since no triangle refers to
        // that vertex yet. Slot 70 is bit 6 of word 1.
        rsp.vertexIndices[i] = globalStart + (i - first);
        rsp.usedVertices[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
    }

    // Extended vertex segments replace positions and velocities before the
    // CPU positions are computed from them.
    readExtendedVertexSegment(address, stride, std::uint32_t(n), globalStart, 0, d.positions);
    readExtendedVertexSegment(address, stride, std::uint32_t(n), globalStart, 1, d.velocities);

    // CPU clip and screen positions.
    hlslpp::float4* clip = grow(d.transformedPositions, 1);
    hlslpp::float4* screen = grow(d.screenPositions, 1);
    clipAndScreenBatch(rsp.modelViewProjMatrix, rsp.viewportStack[std::size_t(rsp.viewportStackSize - 1)],
                       d.positions.data() + std::size_t(globalStart) * 3, n, clip, screen);

    // Texture coordinates.
    float* texcoords = grow(d.texcoords, 2);
    for (std::uint32_t i = first; i < end; ++i) {
        // Generated coordinates do not depend on the vertex's own, so the two scale factors are
        // stored in their place.
        if (textureGen) {
            *texcoords++ = float(rsp.texture.sc);
            *texcoords++ = float(rsp.texture.tc);
        } else {
            const RSP::RawRecord& v = rsp.vertices[i];
            // Coordinates have 5 fraction bits and scales have 16, together 21. A coordinate of
            // 1024 with scale 0x8000 gives 33554432 / 2097152 = 16 texels.
            constexpr double scale = 1.0 / double(1u << 21);
            *texcoords++ = float(double(std::int64_t{recordS16(v, 8)} * rsp.texture.sc) * scale);
            *texcoords++ = float(double(std::int64_t{recordS16(v, 10)} * rsp.texture.tc) * scale);
        }
    }
}

// Transforms one point as a row vector, then divides by w and applies the viewport. The y axis is
// flipped, because screen rows count downward. A w of zero gives infinite or undefined
// coordinates, which drawIndexedTri leaves out of its bounds.
void RSPOperations::clipAndScreen(const hlslpp::float4x4& mvp, const interop::RSPViewport& viewport, float x, float y,
                                  float z, hlslpp::float4& clip, hlslpp::float4& screen) {
    clip = hlslpp::mul(hlslpp::float4(x, y, z, 1.0f), mvp);
    screen = hlslpp::float4(clip.x / clip.w * viewport.scale.x + viewport.translate.x,
                            viewport.translate.y - clip.y / clip.w * viewport.scale.y,
                            clip.z / clip.w * viewport.scale.z + viewport.translate.z, 0.0f);
}

// Same results as clipAndScreen for a run of points. With SSE2, groups of four go through the
// vector loop and the rest one at a time, so 10 points split into 8 and 2; without it the last
// loop handles them all. A change to the formula must be made in both places.
void RSPOperations::clipAndScreenBatch(const hlslpp::float4x4& mvp, const interop::RSPViewport& viewport,
                                       const float* positions, std::size_t count, hlslpp::float4* clip,
                                       hlslpp::float4* screen) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four points at once, one lane per point, in the per-point order of
    // operations: ((x m0j + y m1j) + z m2j) + m3j, then c / w × scale + translate.
    __m128 m[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) m[r][c] = _mm_set1_ps(mvp[r][c]);
    }
    const __m128 scaleX = _mm_set1_ps(viewport.scale.x), scaleY = _mm_set1_ps(viewport.scale.y),
                 scaleZ = _mm_set1_ps(viewport.scale.z);
    const __m128 translateX = _mm_set1_ps(viewport.translate.x), translateY = _mm_set1_ps(viewport.translate.y),
                 translateZ = _mm_set1_ps(viewport.translate.z);
    for (; i + 4 <= count; i += 4) {
        const float* p = positions + 3 * i;
        // Gathers the x of four points into one vector by taking every third float, and y and z
        // likewise.
        const __m128 x = _mm_setr_ps(p[0], p[3], p[6], p[9]);
        const __m128 y = _mm_setr_ps(p[1], p[4], p[7], p[10]);
        const __m128 z = _mm_setr_ps(p[2], p[5], p[8], p[11]);
        __m128 c[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m[0][k], x), _mm_mul_ps(m[1][k], y)),
                                         _mm_mul_ps(m[2][k], z)),
                              m[3][k]);
        }
        __m128 s[4] = {_mm_add_ps(_mm_mul_ps(_mm_div_ps(c[0], c[3]), scaleX), translateX),
                       _mm_sub_ps(translateY, _mm_mul_ps(_mm_div_ps(c[1], c[3]), scaleY)),
                       _mm_add_ps(_mm_mul_ps(_mm_div_ps(c[2], c[3]), scaleZ), translateZ), _mm_setzero_ps()};
        // Turns the layout from one vector per component to one per point, so that each point can
        // be stored with a single write over its four floats.
        _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
        _MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_ps(&clip[i + std::size_t(k)].x, c[k]);
            _mm_storeu_ps(&screen[i + std::size_t(k)].x, s[k]);
        }
    }
#endif
    for (; i < count; ++i) {
        const float* p = positions + 3 * i;
        clipAndScreen(mvp, viewport, p[0], p[1], p[2], clip[i], screen[i]);
    }
}

// Changes one attribute of a loaded vertex: `where` picks colour, texture coordinates, screen x
// and y, or screen depth. Other values change no attribute.
void RSPOperations::modifyVertex(std::uint16_t index, std::uint16_t where, std::uint32_t value) {
    std::uint32_t g = 0;
    if (!loadedVertex(index, g)) return;
    RSP& rsp = record();
    DrawData& d = state->currentWorkload().drawData;
    std::uint64_t& used = rsp.usedVertices[index >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (index & 63);
    // A triangle already refers to this vertex and must keep the old values, so the change goes to
    // a copy and the slot is pointed at it. The copy starts unused, so further changes before the
    // next triangle edit it in place.
    if ((used & bit) != 0) {
        appendVertexCopy(d, g);
        g = std::uint32_t(d.worldIndices.size() - 1);
        rsp.vertexIndices[index] = g;
        used &= ~bit;
    }
    switch (where) {
        case 0x10:
            // The top byte of the value becomes the first component. The given colour is final, so
            // the fog and light indices are zeroed to keep the vertex from being lit or fogged
            // again.
            for (int k = 0; k < 4; ++k) d.colorNormalBytes[std::size_t(g) * 4 + std::size_t(k)] = std::uint8_t(value >> (24 - 8 * k));
            d.fogIndices[g] = 0;
            d.lightIndices[g] = 0;
            d.lightCounts[g] = 0;
            break;
        case 0x14:
            // Five fraction bits per half, so 0x0040 gives 2.0. Clearing the look-at value stops
            // generated coordinates from replacing these.
            d.texcoords[std::size_t(g) * 2] = float(std::int16_t(value >> 16)) / 32.0f;
            d.texcoords[std::size_t(g) * 2 + 1] = float(std::int16_t(value & 0xFFFF)) / 32.0f;
            d.lookAtIndices[g] = 0;
            break;
        case 0x18:
            // The key holds the vertex index doubled, with the low bit telling x and y from depth:
            // vertex 5 uses 10 and 11. The raw value is kept for the workload, while
            // screenPositions is updated for the culling, bounds and depth tests done here.
            d.modifyPositions.push_back(2 * g);
            d.modifyPositions.push_back(value);
            // Quarter pixels, so a half of 40 means 10 pixels.
            d.screenPositions[g].x = float(std::int16_t(value >> 16)) * 0.25f;
            d.screenPositions[g].y = float(std::int16_t(value & 0xFFFF)) * 0.25f;
            break;
        case 0x1C:
            d.modifyPositions.push_back(2 * g + 1);
            d.modifyPositions.push_back(value);
            // The value has 16 fraction bits: 0x00018000 is 1.5.
            d.screenPositions[g].z = float(double(value) / 65536.0);
            break;
        default:
            break;
    }
}

// --- Lights, look-at, fog, texture -----------------------------------------

void RSPOperations::setLight(std::uint8_t index, std::uint32_t address) {
    // Slots 0 to 7 exist, the last for the ambient light when all seven others are in use.
    if (index > maxLightCount) return;
    const std::uint32_t physical = fromSegmentedMasked(address);
    if (!inWindow(physical, 16)) return;
    RSP& rsp = record();
    std::memcpy(&rsp.lights[index], state->fromRDRAM(physical), 16);
    rsp.lightsChanged = true;
}

void RSPOperations::setLightColor(std::uint8_t index, std::uint32_t color) {
    if (index > maxLightCount) return;
    RSP& rsp = record();
    // The record holds the colour twice and both copies are replaced. The whole word is written,
    // so bytes 3 and 7, which a point light reads as attenuation, change too.
    std::memcpy(&rsp.lights[index][0], &color, 4);
    std::memcpy(&rsp.lights[index][4], &color, 4);
    rsp.lightsChanged = true;
}

void RSPOperations::setLightCount(std::uint8_t count) {
    // Stored as given; the vertex load limits it to seven when it converts the lights.
    record().lightCount = count;
    record().lightsChanged = true;
}

void RSPOperations::setLookAt(std::uint8_t index, std::uint32_t address) {
    const std::uint32_t physical = fromSegmentedMasked(address);
    if (!inWindow(physical, 16)) return;
    RSP& rsp = record();
    hlslpp::float3 direction(float(std::int8_t(readU8(*state, physical + 8))),
                             float(std::int8_t(readU8(*state, physical + 9))),
                             float(std::int8_t(readU8(*state, physical + 10))));
    // A zero vector is left as it is, because normalizing it would divide by zero.
    if (direction.x != 0.0f || direction.y != 0.0f || direction.z != 0.0f) direction = hlslpp::normalize(direction);
    (index == 1 ? rsp.lookAt.y : rsp.lookAt.x) = toInterop(direction);
    rsp.lookAtChanged = true;
}

// Takes the vectors as they are, without the normalization setLookAt performs.
void RSPOperations::setLookAtVectors(const hlslpp::float3& x, const hlslpp::float3& y) {
    RSP& rsp = record();
    rsp.lookAt.x = toInterop(x);
    rsp.lookAt.y = toInterop(y);
    rsp.lookAtChanged = true;
}

void RSPOperations::setFog(std::int16_t multiplier, std::int16_t offset) {
    RSP& rsp = record();
    rsp.fog.mul = float(multiplier);
    rsp.fog.offset = float(offset);
    rsp.fogChanged = true;
}

void RSPOperations::setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t sc,
                               std::uint16_t tc) {
    // Levels are stored one higher, so level 0 becomes 1. No flag is needed: the scales are read
    // by the next vertex load, and the next triangle compares the other fields with the draw call.
    record().texture = {tile, std::uint8_t(level + 1), on, sc, tc};
}

// --- Viewports --------------------------------------------------------------

void RSPOperations::setViewport(std::uint32_t address) {
    // Applies the stored alignment; the overload below takes it explicitly.
    const RSP::ViewportAlign& a = record().viewportAlign;
    setViewport(address, a.origin, a.offsetX, a.offsetY);
}

void RSPOperations::setViewport(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX,
                                std::int16_t offsetY) {
    const std::uint32_t physical = fromSegmentedMasked(address);
    if (!inWindow(physical, 16)) return;
    RSP& rsp = record();
    const std::size_t top = std::size_t(rsp.viewportStackSize - 1);
    interop::RSPViewport& v = rsp.viewportStack[top];
    // x and y are in quarter pixels, so a raw 640 gives 160; depth is divided by 1024, which
    // branchZ multiplies back. The offsets are added before the division and are therefore quarter
    // pixels too. Only the horizontal translation is moved by the origin.
    v.scale = {readS16(*state, physical) / 4.0f, readS16(*state, physical + 2) / 4.0f,
               readS16(*state, physical + 4) / 1024.0f};
    const int translateX = state->rdp->movedFromOrigin(readS16(*state, physical + 8), origin);
    v.translate = {float(translateX + offsetX) / 4.0f, float(readS16(*state, physical + 10) + offsetY) / 4.0f,
                   readS16(*state, physical + 12) / 1024.0f};
    rsp.viewportOrigins[top] = origin;
    rsp.viewportChanged = true;
}

void RSPOperations::pushViewport() {
    RSP& rsp = record();
    // At most 16 entries. The pushed copy equals the old top, so nothing is flagged as changed.
    if (rsp.viewportStackSize > 15) return;
    const std::size_t t = std::size_t(rsp.viewportStackSize - 1);
    rsp.viewportStack[t + 1] = rsp.viewportStack[t];
    rsp.viewportOrigins[t + 1] = rsp.viewportOrigins[t];
    rsp.viewportStackSize++;
}

void RSPOperations::popViewport() {
    RSP& rsp = record();
    if (rsp.viewportStackSize <= 1) return;
    rsp.viewportStackSize--;
    rsp.viewportChanged = true;
}

void RSPOperations::setViewportAlign(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) {
    // Takes effect with the next viewport command; the current viewport stays as it is.
    record().viewportAlign = {origin, offsetX, offsetY};
}

void RSPOperations::setClipRatioEdge(std::uint8_t edge, std::int16_t ratio) {
    if (edge > 3) return;
    record().clipRatios[edge] = ratio;
    // Clip ratios are stored with each projection entry, so changing one needs a new entry, and
    // the viewport flag causes that.
    record().viewportChanged = true;
}

void RSPOperations::setClipRatioAll(std::int16_t ratio) {
    // The second pair is negated for the opposite edges: a ratio of 2 gives 2, 2, -2, -2.
    const auto negative = std::int16_t(-ratio);
    record().clipRatios = {ratio, ratio, negative, negative};
    record().viewportChanged = true;
}

// The value is dropped, as the perspective divide here is done in floating point.
void RSPOperations::setPerspNorm(std::uint32_t) {}

// --- Triangles --------------------------------------------------------------

void RSPOperations::drawIndexedTri(std::uint32_t a, std::uint32_t b, std::uint32_t c) { drawIndexedTri(a, b, c, false); }

// Records one triangle, given by vertex slots or, with `global`, by workload indices. Checks that
// can reject it come before any state changes. After its face indices are appended, each way out
// raises triangleCount, so three indices stand for each counted triangle even when it is culled.
void RSPOperations::drawIndexedTri(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool global) {
    RSP& rsp = record();
    std::uint32_t g[3] = {a, b, c};
    if (global) {
        const std::size_t count = state->currentWorkload().drawData.worldIndices.size();
        if (a >= count || b >= count || c >= count) return;
    } else {
        for (std::uint32_t& v : g) {
            if (!loadedVertex(v, v)) return;
        }
    }

    const std::uint32_t mode = rsp.geometryMode();
    const std::uint32_t cullBits = mode & rsp.cullBothMask;
    // With both sides culled nothing can be drawn, so this leaves before the framebuffer pair is
    // touched.
    if (cullBits == rsp.cullBothMask) return;

    state->rdp->checkFramebufferPair();

    const Projection::Type type = getCurrentProjectionType();
    if (!state->currentWorkload().currentFramebufferPair().inProjection(rsp.curProjectionIndex, type)) {
        // Triangles collected so far belong to the previous projection and are closed off first.
        state->flush();
        addCurrentProjection(type);
    }

    DrawCall& call = state->drawCall;
    if (call.textureOn != rsp.texture.on || call.textureTile != rsp.texture.tile ||
        call.textureLevels != rsp.texture.levels) {
        call.textureOn = rsp.texture.on;
        call.textureTile = rsp.texture.tile;
        call.textureLevels = rsp.texture.levels;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }

    // Follows the projection and texture updates, so that changes they marked are included in the
    // state loaded for this triangle.
    if (state->checkDrawState()) state->loadDrawState();

    // Swapping two corners reverses the winding, so front culling can use the same area test as
    // back culling.
    if (cullBits == rsp.cullFrontMask) std::swap(g[0], g[2]);

    if (!global) {
        // Marks the slots, not the indices in `g`, which have been translated by now. modifyVertex
        // relies on these bits to decide whether it must copy.
        for (std::uint32_t slot : {a, b, c}) rsp.usedVertices[slot >> 6] |= std::uint64_t{1} << (slot & 63);
    }

    Workload& workload = state->currentWorkload();
    DrawData& d = workload.drawData;
    for (std::uint32_t v : g) {
        state->rdp->updateCallTexcoords(d.texcoords[std::size_t(v) * 2], d.texcoords[std::size_t(v) * 2 + 1]);
        d.faceIndices.push_back(v);
        const std::uint16_t world = d.worldIndices[v];
        // Tracks the range of world transforms the draw call refers to.
        call.minTransformIndex = std::min(call.minTransformIndex, world);
        call.maxTransformIndex = std::max(call.maxTransformIndex, world);
    }

    const hlslpp::float4& p0 = d.screenPositions[g[0]];
    const hlslpp::float4& p1 = d.screenPositions[g[1]];
    const hlslpp::float4& p2 = d.screenPositions[g[2]];
    if (cullBits != 0) {
        // Twice the signed area on screen. Corners (0,0), (0,10), (10,0) give 100 and are kept; in
        // reverse order they give -100 and are rejected. The negated comparison also rejects a
        // result that is not a number.
        const float area = (p2.x - p0.x) * (p1.y - p0.y) - (p2.y - p0.y) * (p1.x - p0.x);
        if (!(area >= 0.0f)) {
            call.triangleCount++;
            return;
        }
    }

    const FixedRect& scissor = state->rdp->scissorRect();
    if (scissor.isNull()) {
        call.triangleCount++;
        return;
    }
    FramebufferPair& pair = workload.currentFramebufferPair();
    pair.scissorRect.merge(scissor);

    FixedRect bounds;
    for (const hlslpp::float4* p : {&p0, &p1, &p2}) {
        // Coordinates left infinite by a zero w are skipped, so they cannot stretch the box.
        if (std::isfinite(p->x)) {
            // Bounds are in quarter pixels. The near side is truncated to a quarter and the far
            // side rounded up to a whole pixel: 10.3 to 20.1 becomes 41 to 84.
            bounds.ulx = std::min(bounds.ulx, saturated(std::trunc(4.0 * double(p->x))));
            bounds.lrx = std::max(bounds.lrx, saturated(4.0 * std::ceil(double(p->x))));
        }
        if (std::isfinite(p->y)) {
            bounds.uly = std::min(bounds.uly, saturated(std::trunc(4.0 * double(p->y))));
            bounds.lry = std::max(bounds.lry, saturated(4.0 * std::ceil(double(p->y))));
        }
    }

    const interop::RSPViewport& v = rsp.viewportStack[std::size_t(rsp.viewportStackSize - 1)];
    // One clip edge in quarter pixels. With translate and scale both 160, ratio 2 gives -640 and
    // ratio -2 gives 1920.
    const auto edge = [](float t, std::int16_t ratio, float s) {
        return saturated(std::round(4.0 * double(t - float(ratio) * s)));
    };
    const std::int32_t x0 = edge(v.translate.x, rsp.clipRatios[0], v.scale.x);
    const std::int32_t y0 = edge(v.translate.y, rsp.clipRatios[1], v.scale.y);
    const std::int32_t x1 = edge(v.translate.x, rsp.clipRatios[2], v.scale.x);
    const std::int32_t y1 = edge(v.translate.y, rsp.clipRatios[3], v.scale.y);
    // The signs of ratio and scale decide which edge comes out smaller, so the pairs are sorted.
    const FixedRect viewportBounds(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));

    const FixedRect drawn = viewportBounds.intersection(scissor.intersection(bounds));
    if (!drawn.isNull()) {
        pair.drawColorRect.merge(drawn);
        // Bit 0x20 of the low mode word decides whether the depth rectangle grows along with the
        // colour one.
        if ((rsp.currentOtherMode().L & 0x20u) != 0) pair.drawDepthRect.merge(drawn);
    }
    call.triangleCount++;
}

void RSPOperations::vertexTestZ(std::uint8_t index) {
    std::uint32_t g = 0;
    if (!loadedVertex(index, g)) return;
    RSP& rsp = record();
    // The mode is on for just one triangle, made of the same vertex three times. The attribute is
    // marked before and after, so that this triangle gets draw state of its own. The index is kept
    // for endVertexTestZ.
    rsp.vertexTestZMode = 1;
    rsp.vertexTestZIndex = g;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    drawIndexedTri(index, index, index);
    rsp.vertexTestZMode = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

void RSPOperations::endVertexTestZ() {
    RSP& rsp = record();
    if (rsp.vertexTestZIndex >= state->currentWorkload().drawData.worldIndices.size()) return;
    rsp.vertexTestZMode = 2;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    // Uses the stored global index, because the slot may hold another vertex by now.
    drawIndexedTri(rsp.vertexTestZIndex, rsp.vertexTestZIndex, rsp.vertexTestZIndex, true);
    rsp.vertexTestZMode = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

// Points the list one command before the target, since the walk steps forward after a handler has
// moved the pointer. A target outside guest memory leaves the pointer alone and the list continues
// in sequence.
bool RSPOperations::branchTaken(std::uint32_t address, DisplayList** list) {
    const std::uint32_t physical = fromSegmentedMasked(address);
    if (!inWindow(physical, sizeof(DisplayList))) return false;
    *list = reinterpret_cast<DisplayList*>(state->fromRDRAM(physical)) - 1;
    return true;
}

bool RSPOperations::branchForced() const {
    return (state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->f3dexForceBranch) ||
           record().extended.forceBranch;
}

// A forced branch is taken whatever the slot holds, also before any vertex
// load; otherwise an unloaded slot has no depth to compare and the list goes on.
void RSPOperations::branchZ(std::uint32_t address, std::uint16_t index, std::uint32_t z, DisplayList** list) {
    if (branchForced()) {
        branchTaken(address, list);
        return;
    }
    std::uint32_t g = 0;
    if (!loadedVertex(index, g)) return;
    const double d = state->currentWorkload().drawData.screenPositions[g].z;
    // Brings both sides to the same unit: the limit has 16 fraction bits and the depth was divided
    // by 1024. A limit of 0x02000000 is 512, so a depth of 0.25, or 256, takes the branch.
    if (double(z) / 65536.0 > 1024.0 * d) branchTaken(address, list);
}

void RSPOperations::branchW(std::uint32_t address, std::uint16_t index, std::uint32_t w, DisplayList** list) {
    if (branchForced()) {
        branchTaken(address, list);
        return;
    }
    std::uint32_t g = 0;
    if (!loadedVertex(index, g)) return;
    // Compares with the clip-space w from the vertex load, which modifyVertex does not alter.
    if (float(w) > state->currentWorkload().drawData.transformedPositions[g].w) branchTaken(address, list);
}

void RSPOperations::forceBranch(bool force) { record().extended.forceBranch = force; }

// --- Transform groups and extended matrices ---------------------------------

void RSPOperations::matrixId(std::uint32_t id, bool push, bool proj, bool decompose, std::uint8_t position,
                             std::uint8_t rotation, std::uint8_t scale, std::uint8_t skew, std::uint8_t perspective,
                             std::uint8_t vertex, std::uint8_t texcoord, std::uint8_t tile, std::uint8_t lookAt,
                             std::uint8_t ordering, std::uint8_t aspectRatio, std::uint8_t editable, bool edit,
                             bool editByAddress) {
    // Writes the settings but not the group id, so an edit of an existing group leaves its
    // identity alone.
    const auto apply = [&](TransformGroup& g) {
        g.decompose = decompose ? 1 : 0;
        g.positionInterpolation = position;
        g.rotationInterpolation = rotation;
        g.scaleInterpolation = scale;
        g.skewInterpolation = skew;
        g.perspectiveInterpolation = perspective;
        g.vertexInterpolation = vertex;
        g.texcoordInterpolation = texcoord;
        g.tileInterpolation = tile;
        g.lookAtInterpolation = lookAt;
        g.ordering = ordering;
        g.aspectRatio = aspectRatio;
        g.editable = editable;
    };
    RSP& rsp = record();
    // Changes groups already recorded in this workload, found by the address their matrix was
    // loaded from. The stacks stay as they are. One address may have several entries, and each is
    // visited.
    if (edit && editByAddress) {
        Workload& workload = state->currentWorkload();
        DrawData& d = workload.drawData;
        const auto range = workload.matrixAddressMap.equal_range(fromSegmentedMasked(id));
        for (auto it = range.first; it != range.second; ++it) {
            const std::uint32_t v = it->second;
            std::uint32_t group = 0;
            if (proj && v < d.viewProjTransformGroupIndices.size()) {
                group = d.viewProjTransformGroupIndices[v];
            } else if (v < d.worldTransformGroupIndices.size()) {
                group = d.worldTransformGroupIndices[v];
            } else {
                continue;
            }
            if (group >= d.transformGroups.size()) continue;
            TransformGroup& g = d.transformGroups[group];
            // Groups not marked editable are left alone. The edit also writes this mark, so it
            // decides whether later edits still apply.
            if (g.editable == 1) apply(g);
        }
        return;
    }
    auto& stack = proj ? rsp.projectionIdStack : rsp.modelViewIdStack;
    std::int32_t& size = proj ? rsp.projectionIdStackSize : rsp.modelViewIdStackSize;
    // A push need not copy the old top, because the id and the settings are all overwritten below.
    // With the stack full, the top entry is replaced instead.
    if (push && size < std::int32_t(stack.size())) ++size;
    TransformGroup& top = stack[std::size_t(size - 1)];
    top.groupId = id;
    apply(top);
    (proj ? rsp.projectionIdChanged : rsp.modelViewIdChanged) = true;
}

void RSPOperations::popMatrixId(std::uint8_t count, bool proj) {
    // The loop lowers the size before comparing, so a count of zero would miss its target and run
    // down to the last entry.
    if (count == 0) return;
    RSP& rsp = record();
    std::int32_t& size = proj ? rsp.projectionIdStackSize : rsp.modelViewIdStackSize;
    bool& changed = proj ? rsp.projectionIdChanged : rsp.modelViewIdChanged;
    // May be negative: popping 5 from a size of 3 gives -2, which is not reached, and the loop
    // ends at one entry.
    const std::int32_t target = size - count;
    while (size > 1) {
        --size;
        changed = true;
        if (size == target) break;
    }
}

// `matrix` and `inverse` refer to fields of the extended record, so the product below already sees
// the new values. If the address check fails, the old matrices stay in force.
void RSPOperations::setExtendedMatrixFloat(std::uint32_t address, hlslpp::float4x4& matrix,
                                           hlslpp::float4x4& inverse) {
    const std::uint32_t physical = fromSegmentedMasked(address);
    if (!inWindow(physical, sizeof(hlslpp::float4x4))) return;
    RSP& rsp = record();
    std::memcpy(&matrix, state->fromRDRAM(physical), sizeof(matrix));
    inverse = hlslpp::inverse(matrix);
    RSP::Extended& e = rsp.extended;
    e.viewProjMatrix = hlslpp::mul(e.viewMatrix, e.projMatrix);
    // Lights and look-at vectors are directions, so they need only the part without translation.
    for (int i = 0; i < 3; ++i) {
        e.viewProjMatrix3x3[i] = hlslpp::float3(e.viewProjMatrix[i].x, e.viewProjMatrix[i].y, e.viewProjMatrix[i].z);
    }
    e.invViewProjMatrix = hlslpp::inverse(e.viewProjMatrix);
    // World transforms, projections, lights and look-at vectors have these matrices multiplied in,
    // so all four are built again when next needed.
    rsp.projectionChanged = true;
    rsp.modelViewProjChanged = true;
    rsp.lightsChanged = true;
    rsp.lookAtChanged = true;
}

void RSPOperations::setProjectionMatrixFloat(std::uint32_t address) {
    RSP::Extended& e = record().extended;
    setExtendedMatrixFloat(address, e.projMatrix, e.invProjMatrix);
}

void RSPOperations::setViewMatrixFloat(std::uint32_t address) {
    RSP::Extended& e = record().extended;
    setExtendedMatrixFloat(address, e.viewMatrix, e.invViewMatrix);
}

void RSPOperations::setVertexSegmentV1(bool enabled, std::uint32_t index, std::uint32_t address,
                                       std::uint32_t baseAddress) {
    // Index 0 replaces positions and index 1 velocities. The addresses are stored unresolved, so
    // the segment table in force at the vertex load applies.
    if (index > 1) return;
    RSP::Extended& e = record().extended;
    e.vertexSegmentEnabled[index] = enabled;
    e.vertexSegmentAddresses[index] = address;
    e.vertexSegmentBaseAddresses[index] = baseAddress;
}

// --- Modes ------------------------------------------------------------------

void RSPOperations::setGeometryMode(std::uint32_t bits) {
    RSP& rsp = record();
    rsp.geometryModeStack[std::size_t(rsp.geometryModeStackSize - 1)] |= bits;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSPOperations::clearGeometryMode(std::uint32_t bits) {
    RSP& rsp = record();
    rsp.geometryModeStack[std::size_t(rsp.geometryModeStackSize - 1)] &= ~bits;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSPOperations::modifyGeometryMode(std::uint32_t keep, std::uint32_t set) {
    RSP& rsp = record();
    std::uint32_t& top = rsp.geometryModeStack[std::size_t(rsp.geometryModeStackSize - 1)];
    // Clears before setting, so a bit missing from `keep` but present in `set` ends up on.
    top = (top & keep) | set;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSPOperations::pushGeometryMode() {
    RSP& rsp = record();
    if (rsp.geometryModeStackSize > 15) return;
    // Only the copy is made here; the active mode is the same, so no attribute is marked.
    rsp.geometryModeStack[std::size_t(rsp.geometryModeStackSize)] =
        rsp.geometryModeStack[std::size_t(rsp.geometryModeStackSize - 1)];
    rsp.geometryModeStackSize++;
}

void RSPOperations::popGeometryMode() {
    RSP& rsp = record();
    // The base entry stays, however many pops arrive.
    if (rsp.geometryModeStackSize > 1) rsp.geometryModeStackSize--;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSPOperations::setOtherMode(std::uint32_t high, std::uint32_t low) {
    RSP& rsp = record();
    // The entry lists the low word first, while the RDP call takes the high word first. The RDP
    // has its own copy, which has to follow each change of the stack top.
    rsp.otherModeStack[std::size_t(rsp.otherModeStackSize - 1)] = {low, high};
    state->rdp->setOtherMode(high, low);
}

namespace {

// Replaces `length` bits starting at `shift`. `data` is combined as given, so it must already be
// in position: 0x00F00000 with length 2, shift 20 and data 0x00100000 gives 0x00D00000. The mask
// is 64-bit so that a length of 32 works, and larger values are caught because shifting by 64 or
// more is undefined.
std::uint32_t replaceField(std::uint32_t word, std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    const std::uint64_t mask = length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    const std::uint64_t shifted = shift >= 64 ? 0 : mask << shift;
    return std::uint32_t((std::uint64_t{word} & ~shifted) | data);
}

}  // namespace

void RSPOperations::setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    RSP& rsp = record();
    RSP::OtherMode& top = rsp.otherModeStack[std::size_t(rsp.otherModeStackSize - 1)];
    top.L = replaceField(top.L, length, shift, data);
    // Both words are sent although only the low one changed, since the RDP takes them together.
    state->rdp->setOtherMode(top.H, top.L);
}

void RSPOperations::setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    RSP& rsp = record();
    RSP::OtherMode& top = rsp.otherModeStack[std::size_t(rsp.otherModeStackSize - 1)];
    top.H = replaceField(top.H, length, shift, data);
    state->rdp->setOtherMode(top.H, top.L);
}

void RSPOperations::pushOtherMode() {
    RSP& rsp = record();
    if (rsp.otherModeStackSize > 15) return;
    rsp.otherModeStack[std::size_t(rsp.otherModeStackSize)] = rsp.otherModeStack[std::size_t(rsp.otherModeStackSize - 1)];
    rsp.otherModeStackSize++;
}

void RSPOperations::popOtherMode() {
    RSP& rsp = record();
    if (rsp.otherModeStackSize > 1) rsp.otherModeStackSize--;
    const RSP::OtherMode& top = rsp.currentOtherMode();
    // The restored words must reach the RDP, which would otherwise go on drawing with the popped
    // mode.
    state->rdp->setOtherMode(top.H, top.L);
}

void RSPOperations::setObjRenderMode(std::uint32_t mode) {
    record().objRenderMode = mode;
    state->updateDrawStatusAttribute(DrawAttribute::ObjRenderMode);
}

// --- Images -----------------------------------------------------------------

void RSPOperations::setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    // Image addresses get only the segment translation here; the 8-byte masking used for reads in
    // this class is not applied to what the RDP receives.
    state->rdp->setColorImage(fmt, siz, width, fromSegmented(address));
}

void RSPOperations::setDepthImage(std::uint32_t address) { state->rdp->setDepthImage(fromSegmented(address)); }

void RSPOperations::setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, fromSegmented(address));
}

}  // namespace Prism
