// The game's per-call lights condensed into averaged directional lights and
// an ambient sum, from which a sun light can be estimated.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/interop.hpp"

namespace Prism {

class State;

class LightManager {
public:
    // One distinct light direction and the colours seen along it, weighted by
    // their squared brightness.
    struct DirLight {
        hlslpp::float3 direction;
        float padding0 = 0.0f;
        hlslpp::float3 colorSum;
        float padding1 = 0.0f;
        float weightSum = 0.0f;
    };

    std::vector<DirLight> dirLights;
    // Emptied by `reset`; nothing else uses it.
    std::vector<DirLight> pointLights;
    hlslpp::float4 ambientSum{};
    std::uint32_t ambientCount = 0;

    void reset();
    // Light `index` of the State's RSP: skipped when it is a point light and
    // point lighting is on, otherwise taken as a directional light.
    void processLight(State* state, std::uint8_t index, bool pointLighting);
    void processDirLight(State* state, std::uint8_t index);
    void processAmbientLight(State* state, std::uint8_t index);
    interop::PointLight estimatedSunLight(float intensity, float distance) const;
    // The mean ambient colour times `scale`; 0 when no ambient light was seen.
    hlslpp::float4 estimatedAmbientLight(float scale) const;
};

}  // namespace Prism
