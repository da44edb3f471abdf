/*
 * Runs the shared preset library round trip for light presets, supplying the comparison that
 * decides whether a reread preset equals the saved one.
 */
#include <cstring>

#include "preset_library_fuzz.hpp"
#include "prism/prism_preset_light.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::readPresetLibrary<Prism::PresetLights>(
        data, size, [](const Prism::PresetLights& a, const Prism::PresetLights& b) {
            if (a.enabled != b.enabled || a.lights.size() != b.lights.size()) return false;
            // The sizes are equal by now, so this iterator cannot pass the end while both
            // containers are walked in step.
            auto it = b.lights.begin();
            for (const auto& [name, light] : a.lights) {
                if (it->first != name || it->second.enabled != light.enabled ||
                    std::memcmp(&it->second.description, &light.description, sizeof(light.description)) != 0) {
                    return false;
                }
                ++it;
            }
            return true;
        });
}
