/*
 * Builds a key that identifies a draw call by its textures and render modes, and applies a preset
 * material to a call together with the point lights it brings. applyPresetMaterial first writes
 * the material's parameters into the call, then finds the light preset by name and appends its
 * enabled lights to the caller's list. Scaling, moving and tinting happen on a copy, so the
 * library's lights stay as they were.
 */
#include "prism/prism_presets.hpp"

#include "prism/prism_workload.hpp"

namespace Prism {

DrawCallKey DrawCallKey::fromDrawCall(const DrawCall& call, const DrawData& drawData) {
    DrawCallKey key;
    // Slots follow tile positions: a tile without a hash, or one sampling a
    // framebuffer tile copy (its field then holds the copy's id), leaves 0.
    const std::uint32_t count = std::min<std::uint32_t>(call.tileCount, 8);
    for (std::uint32_t i = 0; i < count; i++) {
        const std::size_t index = std::size_t(call.tileIndex) + i;
        // Ends only the tile loop when the call's range runs past the list; the mode fields below
        // are still filled in.
        if (index >= drawData.callTiles.size()) {
            break;
        }
        const DrawCallTile& tile = drawData.callTiles[index];
        if (!tile.tileCopyUsed) {
            key.tmemHashes[i] = tile.tmemHashOrID;
        }
    }
    key.combineL = call.combine.L;
    key.combineH = call.combine.H;
    key.otherModeL = call.otherMode.L;
    key.otherModeH = call.otherMode.H;
    key.geometryMode = call.geometryMode;
    return key;
}

namespace {

// 1 + (c − 1) × factor.
float tint(float channel, float factor) { return 1.0f + (channel - 1.0f) * factor; }

void tintLight(interop::PointLight& light, const hlslpp::float4& color, float colorTint, float alphaAttenuation) {
    if (colorTint > 0.0f) {
        // A factor of 1 multiplies by the full color and smaller factors soften it: channel 0.5
        // with factor 0.5 gives 0.75.
        const float r = tint(color.x, colorTint);
        const float g = tint(color.y, colorTint);
        const float b = tint(color.z, colorTint);
        light.diffuseColor = {light.diffuseColor.x * r, light.diffuseColor.y * g, light.diffuseColor.z * b};
        light.specularColor = {light.specularColor.x * r, light.specularColor.y * g, light.specularColor.z * b};
    }
    // Alpha changes the light's reach, not its brightness. Alpha 0 with factor 1 brings the radius
    // down to 0.
    if (alphaAttenuation > 0.0f) {
        light.attenuationRadius *= tint(color.w, alphaAttenuation);
    }
}

}  // namespace

void applyPresetMaterial(const PresetMaterial& material, const PresetLightsLibrary& lights,
                         const DrawData& drawData, GameCall& gameCall, std::vector<interop::PointLight>& pointLights) {
    DrawCall& call = gameCall.callDesc;
    material.applyParams(call.extraParams);
    gameCall.interpolationEnabled = material.interpolationEnabled ? 1 : 0;
    // The parameters and the interpolation flag are already set, so a material without lights, or
    // with an unknown preset name, still takes effect.
    if (material.lightPresetName.empty()) {
        return;
    }
    const auto preset = lights.presetMap.find(material.lightPresetName);
    if (preset == lights.presetMap.end()) {
        return;
    }
    // The call's first world transform places the lights; a call without
    // one (its index past the list) leaves them where the preset puts them.
    hlslpp::float3 translation{};
    if (call.minTransformIndex < drawData.worldTransforms.size()) {
        // Row 3 holds the translation. The transform's rotation and scale do not affect the
        // lights.
        translation = drawData.worldTransforms[call.minTransformIndex][3].xyz();
    }
    const float scale = material.lightScale;
    for (const auto& [name, light] : preset->second.lights) {
        if (!light.enabled) {
            continue;
        }
        interop::PointLight placed = light.description;
        // The scale applies to the preset's offset before the move: offset 10, scale 2 and
        // translation 100 give 120.
        placed.position = {placed.position.x * scale + translation.x, placed.position.y * scale + translation.y,
                           placed.position.z * scale + translation.z};
        placed.attenuationRadius *= scale;
        // The two tints multiply: if each works out to 0.5 for red, the light keeps a quarter of
        // its red.
        tintLight(placed, call.primColor, material.lightPrimColorTint, material.lightPrimAlphaAttenuation);
        tintLight(placed, call.envColor, material.lightEnvColorTint, material.lightEnvAlphaAttenuation);
        pointLights.push_back(placed);
    }
}

}  // namespace Prism
