/*
 * Runs the shared preset library round trip for material presets, supplying the comparison of a
 * preset with its reread copy.
 */
#include <cstring>

#include "preset_library_fuzz.hpp"
#include "prism/prism_preset_material.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::readPresetLibrary<Prism::PresetMaterial>(
        data, size, [](const Prism::PresetMaterial& a, const Prism::PresetMaterial& b) {
            // The description is compared as raw bytes, any padding included, so a reread must
            // reproduce it exactly; the fields after it go through their own == operators.
            return a.enabled == b.enabled && std::memcmp(&a.description, &b.description, sizeof(a.description)) == 0 &&
                   a.lightPresetName == b.lightPresetName && a.lightPrimColorTint == b.lightPrimColorTint &&
                   a.lightPrimAlphaAttenuation == b.lightPrimAlphaAttenuation &&
                   a.lightEnvColorTint == b.lightEnvColorTint &&
                   a.lightEnvAlphaAttenuation == b.lightEnvAlphaAttenuation && a.lightScale == b.lightScale &&
                   a.interpolationEnabled == b.interpolationEnabled;
        });
}
