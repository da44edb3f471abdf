#include "prism/prism_projection.hpp"

#include <cstring>
#include <type_traits>

namespace Prism {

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
    // One block copy: the record is several hundred bytes, and the library
    // copy beats the compiler's string move for it.
    static_assert(std::is_trivially_copyable_v<DrawCall>);
    std::memcpy(static_cast<void*>(&stored.callDesc), &call, sizeof(DrawCall));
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
