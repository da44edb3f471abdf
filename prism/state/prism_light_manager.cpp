/*
 * Sums up the RSP's lights and turns the sums into one estimated sun and one estimated ambient
 * light. processLight and processAmbientLight read a record by index and add it to the running
 * sums, ignoring an index out of range. The two estimate methods only read those sums, which keep
 * growing until reset clears them.
 */
#include "prism/prism_light_manager.hpp"

#include <cmath>

#include "prism/prism_rsp.hpp"
#include "prism/prism_state.hpp"

namespace Prism {

namespace {

// Light `index` of the RSP, or null for an index past its eight records.
const RSP::RawRecord* rspLight(State* state, std::uint8_t index) {
    if (index >= state->rsp->lights.size()) {
        return nullptr;
    }
    return &state->rsp->lights[index];
}

hlslpp::float3 lightColor(const RSP::RawRecord& light) {
    return {float(RSP::guestByte(light, 0)) / 255.0f, float(RSP::guestByte(light, 1)) / 255.0f,
            float(RSP::guestByte(light, 2)) / 255.0f};
}

}  // namespace

void LightManager::reset() {
    dirLights.clear();
    pointLights.clear();
    ambientSum = {};
    ambientCount = 0;
}

void LightManager::processLight(State* state, std::uint8_t index, bool pointLighting) {
    const RSP::RawRecord* light = rspLight(state, index);
    if (light == nullptr) {
        return;
    }
    // With point lighting on, a record whose byte 3 is non-zero is left out of the sums. With it
    // off, the byte is ignored and the record counts as directional.
    if (pointLighting && RSP::guestByte(*light, 3) != 0) {
        return;
    }
    processDirLight(state, index);
}

void LightManager::processDirLight(State* state, std::uint8_t index) {
    const RSP::RawRecord* light = rspLight(state, index);
    if (light == nullptr) {
        return;
    }
    const hlslpp::float3 c = lightColor(*light);
    // The weight is the squared length of the color, so bright lights dominate: white weighs 3,
    // half grey 0.75 and black 0.
    const float w = c.x * c.x + c.y * c.y + c.z * c.z;
    // The direction bytes are signed: 127 becomes 1.0 and 0x81 becomes -1.0. The vector is not
    // normalized here.
    const hlslpp::float3 d(float(std::int8_t(RSP::guestByte(*light, 8))) / 127.0f,
                           float(std::int8_t(RSP::guestByte(*light, 9))) / 127.0f,
                           float(std::int8_t(RSP::guestByte(*light, 10))) / 127.0f);
    for (DirLight& accumulator : dirLights) {
        // Exact float comparison works because equal bytes give equal quotients. Parallel
        // directions of different length stay separate entries.
        if (accumulator.direction.x == d.x && accumulator.direction.y == d.y && accumulator.direction.z == d.z) {
            // Summing color times weight makes the later division a weighted mean. Red 1.0 (weight
            // 1) and red 0.5 (weight 0.25) give 1.125 / 1.25 = 0.9.
            accumulator.colorSum.x += c.x * w;
            accumulator.colorSum.y += c.y * w;
            accumulator.colorSum.z += c.z * w;
            accumulator.weightSum += w;
            return;
        }
    }
    DirLight accumulator;
    accumulator.direction = d;
    accumulator.colorSum = {c.x * w, c.y * w, c.z * w};
    accumulator.weightSum = w;
    dirLights.push_back(accumulator);
}

void LightManager::processAmbientLight(State* state, std::uint8_t index) {
    const RSP::RawRecord* light = rspLight(state, index);
    if (light == nullptr) {
        return;
    }
    const hlslpp::float3 c = lightColor(*light);
    ambientSum.x += c.x;
    ambientSum.y += c.y;
    ambientSum.z += c.z;
    ambientCount++;
}

interop::PointLight LightManager::estimatedSunLight(float intensity, float distance) const {
    const DirLight* chosen = nullptr;
    for (const DirLight& accumulator : dirLights) {
        // Skipping zero weights keeps black lights out and the division below valid. On a tie the
        // direction seen first wins.
        if (accumulator.weightSum > 0.0f && (chosen == nullptr || accumulator.weightSum > chosen->weightSum)) {
            chosen = &accumulator;
        }
    }
    // Fallback for when no light has any weight; n is e scaled to unit length.
    hlslpp::float3 color(0.8f, 0.7f, 0.6f);
    hlslpp::float3 e(0.5f, 1.0f, 0.0f);
    hlslpp::float3 n(0.4472136f, 0.8944272f, 0.0f);
    if (chosen != nullptr) {
        color = {chosen->colorSum.x / chosen->weightSum, chosen->colorSum.y / chosen->weightSum,
                 chosen->colorSum.z / chosen->weightSum};
        e = chosen->direction;
        const float length = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
        n = {e.x / length, e.y / length, e.z / length};
    }
    interop::PointLight light{};
    // The position uses the unit vector, so the light sits `distance` away from the origin, while
    // the direction field keeps the unnormalized vector.
    light.position = {n.x * distance, n.y * distance, n.z * distance};
    light.direction = {e.x, e.y, e.z};
    light.diffuseColor = {color.x * intensity, color.y * intensity, color.z * intensity};
    light.attenuationRadius = 1.0e11f;
    // Growing the radius with the distance keeps the light's apparent size from the origin the
    // same.
    light.pointRadius = distance * 0.01f;
    light.spotMaxCosine = 1.0f;
    light.spotFalloffCosine = 1.0f;
    light.specularColor = {light.diffuseColor.x * 0.5f, light.diffuseColor.y * 0.5f, light.diffuseColor.z * 0.5f};
    light.shadowOffset = 0.0f;
    light.attenuationExponent = 1.0f;
    light.flickerIntensity = 0.0f;
    light.groupBits = 1;
    return light;
}

hlslpp::float4 LightManager::estimatedAmbientLight(float scale) const {
    if (ambientCount == 0) {
        return {};
    }
    const float count = float(ambientCount);
    // This is a mean, not a sum: two ambient lights of 0.2 and 0.4 give 0.3 before scaling.
    return {ambientSum.x / count * scale, ambientSum.y / count * scale, ambientSum.z / count * scale, 0.0f};
}

}  // namespace Prism
