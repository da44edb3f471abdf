#include "prism/prism_projection.hpp"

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
