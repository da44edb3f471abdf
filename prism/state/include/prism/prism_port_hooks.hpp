// What the renderer asks of the port. The renderer never links the port: the
// program installs the port's functions here at start, tests install their
// own, and an empty slot answers as a port without an opinion would.
#pragma once

#include <cstdint>

#include "prism/prism_common.hpp"

namespace Prism {

struct Workload;

// Where a matched menu sprite was in the previous game frame, and how far the
// frame being rendered lies between it (0.0) and the current place (1.0).
struct MenuRectPrevious {
    FixedRect rect;
    float weight = 1.0f;
};

struct PortHooks {
    // The framebuffer a VI scans out, from the port's registry of the game's
    // video framebuffers; 0xFFFFFFFF when it knows none. Empty: 0xFFFFFFFF.
    std::uint32_t (*resolveVIFramebuffer)(std::uint32_t origin, std::uint32_t width, std::uint8_t sizeCode) = nullptr;
    // The console's refresh rate for a VI line count. Empty: 60 up to 600
    // lines, else 50.
    std::uint32_t (*viOriginalRate)(std::uint32_t vSync) = nullptr;
    // Whether 2D rectangles are filtered bilinearly. Empty: false.
    bool (*filter2DEnabled)() = nullptr;
    // The previous-frame rectangle of a workload's draw call (by its call
    // index) for the frame the calling thread renders. Empty: false.
    bool (*menuRectPrevious)(const Workload* workload, std::uint32_t callIndex, MenuRectPrevious& previous) = nullptr;

    std::uint32_t resolveVI(std::uint32_t origin, std::uint32_t width, std::uint8_t sizeCode) const {
        return resolveVIFramebuffer != nullptr ? resolveVIFramebuffer(origin, width, sizeCode) : 0xFFFFFFFFu;
    }
    std::uint32_t originalRate(std::uint32_t vSync) const {
        return viOriginalRate != nullptr ? viOriginalRate(vSync) : (vSync <= 600 ? 60u : 50u);
    }
    bool filter2D() const { return filter2DEnabled != nullptr && filter2DEnabled(); }
    bool menuRectPrev(const Workload* workload, std::uint32_t callIndex, MenuRectPrevious& previous) const {
        return menuRectPrevious != nullptr && menuRectPrevious(workload, callIndex, previous);
    }
};

// The one record of the program; installed before the renderer starts.
PortHooks& portHooks();

}  // namespace Prism
