// Light presets: named sets of point lights that a material preset gives to
// the draw calls it applies to.
#pragma once

#include <map>
#include <string>

#include "prism/interop.hpp"
#include "prism/prism_preset.hpp"

namespace interop {

// By key; a missing key takes the record's reading default.
void from_json(const nlohmann::json& j, PointLight& light);
void to_json(nlohmann::json& j, const PointLight& light);

}  // namespace interop

namespace Prism {

class PresetLights : public PresetBase {
public:
    struct Light {
        interop::PointLight description{};
        bool enabled = false;
    };

    std::map<std::string, Light> lights;

    bool readJson(const nlohmann::json& jroot) override;
    bool writeJson(nlohmann::json& jroot) const override;
};

using PresetLightsLibrary = PresetLibrary<PresetLights>;

}  // namespace Prism
