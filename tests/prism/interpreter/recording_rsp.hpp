// An RSP for decoder tests: records every call as a line of text and keeps the
// segment table and push flag so that calls and branches resolve as the
// console's segmented addresses do.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "prism/prism_gbi.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"

namespace test_support {

// Turns the calls a display list decoder makes on its RSP into text, so that a test can compare
// the sequence with the strings it expects. The logging overrides format their arguments through
// log(), which appends to calls in call order. The const queries answer without logging:
// pushMatrixFlag() returns what setGBI() last stored, and the two address conversions read the
// segments that setSegment() filled. setGBI() and setSegment() therefore have to come before the
// queries that depend on them. Nothing is transformed, drawn or read from guest memory here.
class RecordingRSP : public Prism::RSPInterface {
public:
    // The pointer is kept but not owned. It is read again at each address conversion, so a change
    // of extendedRDRAM takes effect with the next call, and the state must be non-null and outlive
    // this object.
    explicit RecordingRSP(Prism::State* state) : state_(state) {}

    std::vector<std::string> calls;
    // Starts as zeros, so before any setSegment() an address such as 0x06000010 resolves to its
    // low 24 bits, 0x10.
    std::array<std::uint32_t, 16> segments{};
    std::uint32_t push = 0;
    int setGBICount = 0;

    void setGBI(Prism::GBI* gbi) override {
        ++setGBICount;
        // at() throws for a missing key, so count() is asked first and a GBI without the constant
        // gives a flag of 0. The previous GBI's value is replaced in both cases.
        push = gbi->constants.count(Prism::F3DENUM::MATRIX_PUSH) ? gbi->constants.at(Prism::F3DENUM::MATRIX_PUSH) : 0;
        log("setGBI(%u)", unsigned(gbi->family));
    }
    std::uint32_t pushMatrixFlag() const override { return push; }
    std::uint32_t fromSegmentedMasked(std::uint32_t address) const override {
        const bool extended = state_->extended.extendedRDRAM;
        // With extended RDRAM a set top bit marks a direct address: 0x80001234 gives 0x1234, with
        // no segment added and no alignment applied.
        if (extended && (address & 0x80000000u) != 0) return address - 0x80000000u;
        // Bits 24 to 27 choose the segment and the low 24 bits are the offset. With segments[6] =
        // 0x200000, 0x0600000C gives 0x20000C; bits 28 to 31 are ignored.
        const std::uint32_t sum = segments[(address >> 24) & 0xF] + (address & 0xFFFFFF);
        // A segment may itself hold a direct address, so the top bit is tested again after the
        // addition.
        if (extended && (sum & 0x80000000u) != 0) return sum - 0x80000000u;
        // Keeps the sum within 24 bits and rounds it down to a multiple of 8, so 0x20000C becomes
        // 0x200008.
        return sum & 0xFFFFF8u;
    }
    void setVertex(std::uint32_t address, std::uint32_t count, std::uint32_t index) override {
        log("setVertex(0x%X, %u, %u)", address, count, index);
    }
    std::uint32_t fromSegmented(std::uint32_t address) const override {
        // Unlike the masked conversion, this one leaves the top bit in place, both here and in the
        // sum below, and doesn't round to 8 bytes.
        if (state_->extended.extendedRDRAM && (address & 0x80000000u) != 0) return address;
        return segments[(address >> 24) & 0xF] + (address & 0xFFFFFF);
    }
    void setVertexPD(std::uint32_t address, std::uint32_t count, std::uint32_t index) override {
        log("setVertexPD(0x%X, %u, %u)", address, count, index);
    }
    void setVertexColorPD(std::uint32_t address) override { log("setVertexColorPD(0x%X)", address); }
    void setGeometryMode(std::uint32_t bits) override { log("setGeometryMode(0x%X)", bits); }
    void clearGeometryMode(std::uint32_t bits) override { log("clearGeometryMode(0x%X)", bits); }
    void setLookAtVectors(const hlslpp::float3& x, const hlslpp::float3& y) override {
        // %g prints six significant digits, so 0.1234567 is recorded as 0.123457 and expected
        // strings must be rounded the same way.
        log("setLookAtVectors(%g %g %g, %g %g %g)", double(x.x), double(x.y), double(x.z), double(y.x), double(y.y),
            double(y.z));
    }
    void setObjRenderMode(std::uint32_t mode) override { log("setObjRenderMode(0x%X)", mode); }
    void modifyVertex(std::uint16_t vertex, std::uint16_t where, std::uint32_t value) override {
        log("modifyVertex(%u, 0x%X, 0x%X)", vertex, where, value);
    }
    // The list pointer is left unnamed and untouched, so a recorded branch is never taken,
    // whatever the vertex or depth.
    void branchZ(std::uint32_t address, std::uint16_t vertex, std::uint32_t z, Prism::DisplayList**) override {
        log("branchZ(0x%X, %u, 0x%X)", address, vertex, z);
    }
    void branchW(std::uint32_t address, std::uint16_t vertex, std::uint32_t w, Prism::DisplayList**) override {
        log("branchW(0x%X, %u, 0x%X)", address, vertex, w);
    }
    // The recorded name is the short "tri", not the method's name; expected strings must use it.
    void drawIndexedTri(std::uint32_t a, std::uint32_t b, std::uint32_t c) override { log("tri(%u, %u, %u)", a, b, c); }
    void specialComputeModelViewProj() override { log("specialComputeModelViewProj()"); }
    void setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t sc, std::uint16_t tc) override {
        log("setTexture(%u, %u, %u, 0x%X, 0x%X)", tile, level, on, sc, tc);
    }
    void popMatrix(std::uint32_t count) override { log("popMatrix(%u)", count); }
    // Recorded as "geometryMode", with the bits to clear before the bits to set.
    void modifyGeometryMode(std::uint32_t off, std::uint32_t on) override { log("geometryMode(0x%X, 0x%X)", off, on); }
    void matrix(std::uint32_t address, std::uint8_t params) override { log("matrix(0x%X, 0x%X)", address, params); }
    void insertMatrix(std::uint32_t offset, std::uint32_t value) override { log("insertMatrix(%u, 0x%X)", offset, value); }
    void forceMatrix(std::uint32_t address) override { log("forceMatrix(0x%X)", address); }
    void setModelViewProjChanged(bool changed) override { log("setModelViewProjChanged(%d)", int(changed)); }
    void setLightCount(std::uint8_t count) override { log("setLightCount(%u)", count); }
    void setLightColor(std::uint8_t index, std::uint32_t color) override { log("setLightColor(%u, 0x%X)", index, color); }
    void setLight(std::uint8_t index, std::uint32_t address) override { log("setLight(%u, 0x%X)", index, address); }
    void setLookAt(std::uint8_t index, std::uint32_t address) override { log("setLookAt(%u, 0x%X)", index, address); }
    void setClipRatioEdge(std::uint8_t edge, std::int16_t ratio) override { log("setClipRatioEdge(%u, %d)", edge, ratio); }
    void setClipRatioAll(std::int16_t ratio) override { log("setClipRatioAll(%d)", ratio); }
    void setSegment(std::uint32_t segment, std::uint32_t address) override {
        // The bound keeps a larger number from writing past the 16 entries. Such a call is still
        // logged, so a test can see it even though no segment changes.
        if (segment < 16) segments[segment] = address;
        log("setSegment(%u, 0x%X)", segment, address);
    }
    void setFog(std::int16_t multiplier, std::int16_t offset) override { log("setFog(%d, %d)", multiplier, offset); }
    void setPerspNorm(std::uint32_t value) override { log("setPerspNorm(0x%X)", value); }
    void setViewport(std::uint32_t address) override { log("setViewport(0x%X)", address); }
    void setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) override {
        log("setOtherModeL(%u, %u, 0x%X)", length, shift, data);
    }
    void setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) override {
        log("setOtherModeH(%u, %u, 0x%X)", length, shift, data);
    }
    void setOtherMode(std::uint32_t high, std::uint32_t low) override { log("setOtherMode(0x%X, 0x%X)", high, low); }
    void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) override {
        log("setColorImage(%u, %u, %u, 0x%X)", fmt, siz, width, address);
    }
    void setDepthImage(std::uint32_t address) override { log("setDepthImage(0x%X)", address); }
    void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) override {
        log("setTextureImage(%u, %u, %u, 0x%X)", fmt, siz, width, address);
    }

    // The renderer's extended commands.
    void setViewport(std::uint32_t address, std::uint16_t origin, std::int16_t x, std::int16_t y) override {
        // Shares its recorded name with the one-argument overload; only the number of arguments in
        // the text tells the two apart.
        log("setViewport(0x%X, 0x%X, %d, %d)", address, origin, x, y);
    }
    void setViewportAlign(std::uint16_t origin, std::int16_t x, std::int16_t y) override {
        log("setViewportAlign(0x%X, %d, %d)", origin, x, y);
    }
    void pushViewport() override { log("pushViewport()"); }
    void popViewport() override { log("popViewport()"); }
    void vertexTestZ(std::uint8_t index) override { log("vertexTestZ(%u)", index); }
    void endVertexTestZ() override { log("endVertexTestZ()"); }
    void matrixId(std::uint32_t id, bool push, bool proj, bool decompose, std::uint8_t position, std::uint8_t rotation,
                  std::uint8_t scale, std::uint8_t skew, std::uint8_t perspective, std::uint8_t vertex,
                  std::uint8_t texcoord, std::uint8_t tile, std::uint8_t lookAt, std::uint8_t ordering,
                  std::uint8_t aspectRatio, std::uint8_t editable, bool edit, bool editByAddress) override {
        // Here push is the parameter, which hides the member of the same name, so the flag
        // returned by pushMatrixFlag() is not affected. The flags are printed as 0 or 1 and the
        // settings between them as plain numbers, in parameter order.
        log("matrixId(0x%X, %d, %d, %d, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %d, %d)", id, int(push),
            int(proj), int(decompose), position, rotation, scale, skew, perspective, vertex, texcoord, tile, lookAt,
            ordering, aspectRatio, editable, int(edit), int(editByAddress));
    }
    void popMatrixId(std::uint8_t count, bool proj) override { log("popMatrixId(%u, %d)", count, int(proj)); }
    void forceBranch(bool force) override { log("forceBranch(%d)", int(force)); }
    void setVertexEXV1(std::uint32_t address, std::uint32_t count, std::uint32_t index) override {
        log("setVertexEXV1(0x%X, %u, %u)", address, count, index);
    }
    void pushOtherMode() override { log("pushOtherMode()"); }
    void popOtherMode() override { log("popOtherMode()"); }
    void pushProjectionMatrix() override { log("pushProjectionMatrix()"); }
    void popProjectionMatrix() override { log("popProjectionMatrix()"); }
    void pushGeometryMode() override { log("pushGeometryMode()"); }
    void popGeometryMode() override { log("popGeometryMode()"); }
    void setProjectionMatrixFloat(std::uint32_t address) override { log("setProjectionMatrixFloat(0x%X)", address); }
    void setViewMatrixFloat(std::uint32_t address) override { log("setViewMatrixFloat(0x%X)", address); }
    void setNoN(bool noN) override { log("setNoN(%d)", int(noN)); }
    void matrixFloat(std::uint32_t address, std::uint8_t params) override {
        log("matrixFloat(0x%X, 0x%X)", address, params);
    }
    void setVertexSegmentV1(bool enabled, std::uint32_t index, std::uint32_t address, std::uint32_t base) override {
        log("setVertexSegmentV1(%d, %u, 0x%X, 0x%X)", int(enabled), index, address, base);
    }

private:
    // The arguments go on to a C variadic function, which can't check them against the format.
    // Callers pass plain integers or doubles, and each format must match its arguments in number
    // and type.
    template <typename... Args>
    void log(const char* format, Args... args) {
        // Returns before any formatting, so a silent run adds nothing to calls, while push,
        // segments and setGBICount go on being updated by their methods.
        if (!recording) return;
        char text[192];
        // snprintf stops at the buffer's size and still ends the text with a zero, so a longer
        // line would be cut to 191 characters instead of overrunning.
        std::snprintf(text, sizeof(text), format, args...);
        calls.emplace_back(text);
    }

public:
    // Fuzzing turns the log off.
    bool recording = true;

private:
    Prism::State* state_;
};

}  // namespace test_support
