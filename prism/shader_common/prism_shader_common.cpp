#include "prism_shader_common.hpp"

#include <xxhash.h>

namespace Prism {

uint64_t ShaderDescription::hash() const {
    return XXH3_64bits(this, sizeof(ShaderDescription));
}

std::string ShaderDescription::toShader() const {
    std::string text = "RenderParams rp;";
    text += "rp.omL = " + std::to_string(omL) + "U;";
    text += "rp.omH = " + std::to_string(omH) + "U;";
    text += "rp.ccL = " + std::to_string(ccL) + "U;";
    text += "rp.ccH = " + std::to_string(ccH) + "U;";
    text += "rp.flags = " + std::to_string(flags) + ";";
    return text;
}

void ShaderDescription::maskUnusedParameters() {}

}  // namespace Prism
