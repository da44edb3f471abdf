// The scene preset: scene-wide lighting and tone-mapping parameters. Every
// game frame and every framebuffer drawing carries a default one.
#pragma once

#include "prism/hlslpp.hpp"
#include "prism/prism_preset.hpp"

namespace Prism {

class PresetScene : public PresetBase {
public:
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    hlslpp::float3 ambientBaseColor{0.03f, 0.03f, 0.03f};
    hlslpp::float3 ambientNoGIColor{0.03f, 0.03f, 0.03f};
    hlslpp::float3 eyeLightDiffuseColor{0.008f, 0.008f, 0.008f};
    hlslpp::float3 eyeLightSpecularColor{0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;

    bool readJson(const nlohmann::json& jroot) override;
    bool writeJson(nlohmann::json& jroot) const override;
};

using PresetSceneLibrary = PresetLibrary<PresetScene>;

}  // namespace Prism
