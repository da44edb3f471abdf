/*
 * Runs the shared preset library round trip for scene presets, comparing numbers and colours by
 * their bits and the two remaining fields by value.
 */
#include <cstring>

#include "preset_library_fuzz.hpp"
#include "prism/prism_preset_scene.hpp"

namespace {

// Bitwise equality lets a NaN match itself and tells 0.0 from -0.0, both unlike ==.
bool sameBits(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::readPresetLibrary<Prism::PresetScene>(
        data, size, [](const Prism::PresetScene& a, const Prism::PresetScene& b) {
            using S = Prism::PresetScene;
            // A braced list needs one member-pointer type, hence one loop for the float fields and
            // another for the float3 ones.
            for (auto field : {&S::ambientLightIntensity, &S::giDiffuseStrength, &S::giBackgroundStrength,
                               &S::tonemapExposure, &S::tonemapWhite, &S::tonemapBlack, &S::minLuminance,
                               &S::luminanceRange, &S::lumaUpdateTime}) {
                if (!sameBits(&(a.*field), &(b.*field), sizeof(float))) return false;
            }
            for (auto field : {&S::ambientBaseColor, &S::ambientNoGIColor, &S::eyeLightDiffuseColor,
                               &S::eyeLightSpecularColor}) {
                if (!sameBits(&(a.*field), &(b.*field), sizeof(hlslpp::float3))) return false;
            }
            return a.enabled == b.enabled && a.estimateAmbientLight == b.estimateAmbientLight;
        });
}
