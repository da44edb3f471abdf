#include "preset_library_fuzz.hpp"
#include "prism/prism_preset_draw_call.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::readPresetLibrary<Prism::PresetDrawCall>(
        data, size, [](const Prism::PresetDrawCall& a, const Prism::PresetDrawCall& b) {
            return a.enabled == b.enabled && a.key.hash() == b.key.hash() && a.key == b.key &&
                   a.mask.attribute == b.mask.attribute && a.mask.otherModeL == b.mask.otherModeL &&
                   a.mask.otherModeH == b.mask.otherModeH && a.mask.geometryMode == b.mask.geometryMode &&
                   a.materialPresetName == b.materialPresetName;
        });
}
