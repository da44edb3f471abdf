// The State's side of the render presets: the key of a draw call, and the
// application of the materials a lookup returns to the call's extra
// parameters, its interpolation switch and the frame's point lights.
#pragma once

#include <vector>

#include "prism/interop.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_preset_light.hpp"
#include "prism/prism_preset_material.hpp"
#include "prism/prism_preset_scene.hpp"

namespace Prism {

struct DrawData;

// Applies one material over what the call holds: the fields of its override
// set, the interpolation switch, and the enabled lights of the light preset
// it names (in light-name order), scaled by `lightScale`, moved by the
// translation of the call's world transform and tinted by the call's
// primitive and then environment colour, appended to `pointLights`.
void applyPresetMaterial(const PresetMaterial& material, const PresetLightsLibrary& lights,
                         const DrawData& drawData, GameCall& gameCall, std::vector<interop::PointLight>& pointLights);

}  // namespace Prism
