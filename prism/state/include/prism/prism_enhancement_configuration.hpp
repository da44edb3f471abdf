// Enhancement switches of the renderer; never stored.
#pragma once

#include <cstdint>

namespace Prism {

// Plain values compared as a whole; by default every bool is on except f3dexForceBranch and
// textureScaleLOD.
struct EnhancementConfiguration {
    enum class PresentationMode : std::int32_t { Console = 0, SkipBuffering = 1, PresentEarly = 2 };

    bool framebufferReinterpretationFixULS = true;
    PresentationMode presentationMode = PresentationMode::SkipBuffering;
    bool presentationRemoveBlackBorders = true;
    bool rectFixLRWithScissor = true;
    bool f3dexForceBranch = false;
    bool s2dexFixBilerpMismatch = true;
    bool s2dexFramebufferFastPath = true;
    bool textureScaleLOD = false;

    // Declaring this constructor stops the struct being an aggregate in C++20, so its fields
    // cannot be listed in braces.
    EnhancementConfiguration() = default;

    // Compares member by member, so a field added above takes part without a change here.
    friend bool operator==(const EnhancementConfiguration&, const EnhancementConfiguration&) = default;
};

}  // namespace Prism
