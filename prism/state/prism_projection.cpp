#include "prism/prism_projection.hpp"

#include <cstring>
#include <type_traits>

namespace Prism {

namespace {

// A whole draw call copied in 16-byte pieces. One memcpy of the record is
// inlined as a string move, whose start-up costs more than the copy itself;
// the pieces become plain vector loads and stores.
void copyDrawCall(void* to, const DrawCall& from) {
    static_assert(std::is_trivially_copyable_v<DrawCall>);
    constexpr std::size_t Piece = 16;
    constexpr std::size_t Whole = sizeof(DrawCall) / Piece * Piece;
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = reinterpret_cast<const unsigned char*>(&from);
#pragma GCC unroll 32
    for (std::size_t i = 0; i < Whole; i += Piece) std::memcpy(out + i, in + i, Piece);
    if constexpr (Whole != sizeof(DrawCall)) std::memcpy(out + Whole, in + Whole, sizeof(DrawCall) - Whole);
}

}  // namespace

void Projection::reset() {
    type = Type::None;
    transformIndex = 0;
    gameCallCount = 0;
    lightManager.reset();
    pointLightCount = 0;
    scissorRect.reset();
}

void Projection::addGameCall(const GameCall& call) {
    growCountedVector(gameCalls, gameCallCount) = call;
    if (!call.callDesc.scissorRect.isNull()) {
        scissorRect.merge(call.callDesc.scissorRect);
    }
}

void Projection::addGameCall(const DrawCall& call) {
    GameCall& stored = growCountedVector(gameCalls, gameCallCount);
    copyDrawCall(&stored.callDesc, call);
    stored.shaderDesc = ShaderDescription();
    stored.rdpVertexStart = 0;
    stored.faceIndicesStart = 0;
    stored.highlightColor = 0;
    stored.interpolationEnabled = 0;
    if (!call.scissorRect.isNull()) {
        scissorRect.merge(call.scissorRect);
    }
}

void Projection::addPointLight(const interop::PointLight& light) { growCountedVector(pointLights, pointLightCount) = light; }

const char* Projection::typeName(Type type) {
    switch (type) {
    case Type::Perspective: return "Perspective";
    case Type::Orthographic: return "Orthographic";
    case Type::Rectangle: return "Rectangle";
    case Type::Triangle: return "Triangle";
    default: return "Unknown";
    }
}

}  // namespace Prism
