#include "kesvara/widescreen_background.hpp"

#include <cstdlib>

#include "kesvara/guest_span.hpp"
#include "kesvara/pal_gfx.hpp"
#include "pal_state.hpp"

namespace kesvara {
namespace {

using namespace pal_state;

// Set while a background or screen-fill scope is active on the thread.
thread_local bool background_scope_active = false;

}  // namespace

PalScreenFillScope::PalScreenFillScope(std::span<std::uint8_t> ram, bool widescreen) {
    if (!is_guest_ram(ram) || background_scope_active || !widescreen || !pal_low_resolution_screen(ram)) return;
    const PalGfxBounds b = pal_gfx_bounds(ram);
    if (b.end == 0 || b.end - b.head < 128) return;
    Writer w{ram, b.head};
    enable_extended(w);
    push_scissor(w);
    wide_scissor(w, 240);
    rectangle_aspect(w, 1);
    set_span_word(ram, pal_gfx_pointer, w.at);
    ram_ = ram;
    end_ = b.end;
    head_ = b.head;
    background_scope_active = true;
    active_ = true;
}

PalScreenFillScope::~PalScreenFillScope() {
    if (!active_) return;
    const PalGfxBounds b = pal_gfx_bounds(ram_);
    if (!background_scope_active || b.end == 0 || b.end != end_ || b.head < head_ + 40 || b.end - b.head < 16)
        std::abort();
    Writer w{ram_, b.head};
    rectangle_aspect(w, 0);
    pop_scissor(w);
    set_span_word(ram_, pal_gfx_pointer, w.at);
    background_scope_active = false;
}

}  // namespace kesvara
