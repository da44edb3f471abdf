// Emulation switches of the renderer; never stored.
#pragma once

namespace Prism {

struct EmulatorConfiguration {
    bool ditherPostBlendNoise = true;
    bool ditherPostBlendNoiseNegative = false;
    bool framebufferRenderToRAM = true;
    bool framebufferCopyWithGPU = true;

    EmulatorConfiguration() = default;

    friend bool operator==(const EmulatorConfiguration&, const EmulatorConfiguration&) = default;
};

}  // namespace Prism
