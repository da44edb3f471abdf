// Programs the VI registers the renderer reads for a 320-pixel-wide 16-bit
// picture, as the game's mode and swap set them: the PAL mode by default, or
// the given status, line count and vertical scale (0x400 shows 240 lines,
// 0x800 twice as many).
#pragma once

#include <cstdint>

#include "oslayer/events.hpp"

namespace test_support {

struct PublishedVI {
    std::uint32_t origin = 0;  // physical, one line past the framebuffer's start
    std::uint32_t line = 0;
    std::uint32_t status = 0x3202;
    std::uint32_t v_sync = 625;
    std::uint32_t y_scale = 0x400;
};

inline void publish_vi(const PublishedVI& v) {
    auto* vi = const_cast<oslayer::ViRegisterBlock*>(oslayer::renderer::get_vi_regs());
    vi->status = v.status;
    vi->origin = v.origin;
    vi->width = 320;
    vi->current = v.line;
    vi->v_sync = v.v_sync;
    vi->h_start = 0x006C02EC;
    vi->v_start = 0x002501FF;
    vi->x_scale = 0x200;
    vi->y_scale = v.y_scale;
}

}  // namespace test_support
