// Material presets: overrides of a draw call's extra parameters, chosen by a
// bit set, with the lights of a named light preset.
#pragma once

#include <cstdint>
#include <string>

#include "prism/interop.hpp"
#include "prism/prism_preset.hpp"

namespace interop {

// Nineteen keys; the word without a key is neither read nor written.
void from_json(const nlohmann::json& j, ExtraParams& params);
void to_json(nlohmann::json& j, const ExtraParams& params);

}  // namespace interop

namespace Prism {

// The override set of a material's parameter record ("enabledAttributes" in
// its files) is the record's last word, which a draw call's own record only
// carries along.
inline std::uint32_t& enabledAttributes(interop::ExtraParams& params) { return params.reserved1; }
inline std::uint32_t enabledAttributes(const interop::ExtraParams& params) { return params.reserved1; }

// The bit of `ExtraParams::enabledAttributes` of each field a material can
// override.
namespace MaterialAttribute {
inline constexpr std::uint32_t ignoreNormalFactor = 1u << 0;
inline constexpr std::uint32_t uvDetailScale = 1u << 1;
inline constexpr std::uint32_t reflectionFactor = 1u << 2;
inline constexpr std::uint32_t reflectionFresnelFactor = 1u << 3;
inline constexpr std::uint32_t roughnessFactor = 1u << 4;
inline constexpr std::uint32_t refractionFactor = 1u << 5;
inline constexpr std::uint32_t shadowCatcherFactor = 1u << 6;
inline constexpr std::uint32_t specularColor = 1u << 7;
inline constexpr std::uint32_t specularExponent = 1u << 8;
inline constexpr std::uint32_t solidAlphaMultiplier = 1u << 9;
inline constexpr std::uint32_t shadowAlphaMultiplier = 1u << 10;
inline constexpr std::uint32_t depthOrderBias = 1u << 11;
inline constexpr std::uint32_t shadowRayBias = 1u << 13;
inline constexpr std::uint32_t selfLight = 1u << 14;
inline constexpr std::uint32_t lightGroupMaskBits = 1u << 15;
inline constexpr std::uint32_t diffuseColorMix = 1u << 16;
inline constexpr std::uint32_t rspLightDiffuseMix = 1u << 17;
inline constexpr std::uint32_t depthDecalBias = 1u << 18;
}  // namespace MaterialAttribute

class PresetMaterial : public PresetBase {
public:
    // `enabledAttributes(description)` says which of its fields take effect.
    interop::ExtraParams description{};
    std::string lightPresetName;
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    bool interpolationEnabled = true;

    bool readJson(const nlohmann::json& jroot) override;
    bool writeJson(nlohmann::json& jroot) const override;

    // Copies the fields whose bits are set in `enabledAttributes(description)`
    // into `params`.
    void applyParams(interop::ExtraParams& params) const;
};

using PresetMaterialLibrary = PresetLibrary<PresetMaterial>;

}  // namespace Prism
