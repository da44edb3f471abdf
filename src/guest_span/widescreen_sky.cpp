/*
 * Draws the sky's tiles as texture rectangles three quarters as wide, for a picture that is later
 * widened. PalSkyWriteScope runs the preflight and records the RAM and the list's end for the
 * current thread; the two C entry points abort unless such a scope is open for the same RAM.
 * kesvara_pal_sky_emit takes a head and returns the next one, while kesvara_pal_sky_aspect reads
 * and stores the list pointer in guest memory itself.
 */
#include "kesvara/widescreen_sky.hpp"

#include <algorithm>
#include <cstdlib>

#include "kesvara/guest_span.hpp"
#include "kesvara/pal_gfx.hpp"
#include "pal_state.hpp"

namespace kesvara {
namespace {

using namespace pal_state;

constexpr std::uint32_t tile_map = 0x8008384Cu;
constexpr std::uint32_t sky_room = 0xA20;  // 2592 bytes

thread_local std::uint8_t* scope_ram = nullptr;
thread_local std::uint32_t scope_end = 0;

std::uint8_t expected_map_byte(std::uint32_t row, std::uint32_t column) {
    const std::uint32_t odd = column & 1;
    // Rows 0 to 9 repeat the pair 0, 1; row 10 holds 2, 3 and each row adds 2 up to 14, 15 in row
    // 16, which the remaining rows repeat.
    if (row <= 9) return static_cast<std::uint8_t>(odd);
    if (row <= 16) return static_cast<std::uint8_t>(2 * row - 18 + odd);
    return static_cast<std::uint8_t>(14 + odd);
}

// Display-list addresses must be on 8 bytes, a stricter test than word alignment.
bool inside_aligned(std::uint32_t address) { return (address & 0xFF800007u) == 0x80000000u; }

std::span<std::uint8_t> whole_ram(std::uint8_t* ram) { return {ram, guest_ram_bytes}; }

void require_scope(std::uint8_t* ram) {
    if (ram == nullptr || scope_ram != ram || scope_end == 0) std::abort();
}

}  // namespace

PalSkyRectangle pal_sky_rectangle(std::int32_t x, std::int32_t y, std::uint32_t flags, bool high) {
    PalSkyRectangle out{false, {}};
    // Comes before the arithmetic, so extreme inputs cannot overflow it.
    if (x < -128 || x > 448 || y < -32 || y > 512) return out;
    const std::int32_t f = high ? 2 : 1;
    // Quarter pixels. At x = -64 in low resolution left is -32, so the tile is cut to 0 through
    // 160.
    const std::int32_t left = (3 * x + 160) * f;
    const std::int32_t xh = std::max(left, 0);
    const std::int32_t xl = std::min(left + 192 * f, 1280 * f);
    const std::int32_t top = std::max(y, 0);
    const std::int32_t bottom = std::min(y + 32, 239);
    if (xh >= xl || top >= bottom) return out;
    const std::int32_t yh = top * f * 4;
    const std::int32_t yl = bottom * f * 4;
    // The part cut off at the left moves s on, at 32/3 units per quarter pixel, rounded to
    // nearest. For x = -64 that is (32 * 32 + 1) / 3 = 341 in low resolution, and (32 * 64 + 3) /
    // 6 = 341 in high. Bit 7 of flags adds 64 texels.
    const std::uint32_t s = 2048u * ((flags >> 7) & 1u) +
                            static_cast<std::uint32_t>((32 * (xh - left) + (f == 2 ? 3 : 1)) / (3 * f));
    const std::uint32_t t = static_cast<std::uint32_t>((32 + std::max(0, -y)) * 32);
    out.valid = true;
    out.words = {0xE4000000u | (static_cast<std::uint32_t>(xl) << 12) | static_cast<std::uint32_t>(yl),
                 (static_cast<std::uint32_t>(xh) << 12) | static_cast<std::uint32_t>(yh),
                 0xE1000000u,
                 ((s & 0xFFFFu) << 16) | (t & 0xFFFFu),
                 0xF1000000u,
                 high ? 0x0AAB0200u : 0x15550400u};
    return out;
}

std::uint32_t append_pal_sky_rectangle(std::span<std::uint8_t> ram, std::uint32_t head, std::uint32_t end,
                                       std::int32_t x, std::int32_t y, std::uint32_t flags, bool high) {
    // A tile out of view returns head unchanged, before head is checked; 0 means failure. The list
    // pointer in guest memory is not moved here.
    const PalSkyRectangle r = pal_sky_rectangle(x, y, flags, high);
    if (!r.valid) return head;
    if (!is_guest_ram(ram) || !inside_aligned(head) || !inside_aligned(end) || end < head || end - head < 24) return 0;
    Writer w{ram, head};
    for (std::uint32_t word : r.words) w.put(word);
    return w.at;
}

bool pal_sky_preflight(std::span<const std::uint8_t> ram, bool widescreen) {
    if (!widescreen || !is_guest_ram(ram)) return false;
    const PalGfxBounds b = pal_gfx_bounds(ram);
    // Room for the whole sky is asked for up front; each append still tests its own 24 bytes.
    if (b.end == 0 || b.end - b.head < sky_room) return false;
    for (std::uint32_t row = 0; row < 24; ++row)
        for (std::uint32_t column = 0; column < 14; ++column)
            if (span_byte(ram, tile_map + row * 14 + column) != expected_map_byte(row, column)) return false;
    return true;
}

PalSkyWriteScope::PalSkyWriteScope(std::span<std::uint8_t> ram, bool widescreen) {
    if (!pal_sky_preflight(ram, widescreen)) return;
    // The outer values are kept and put back by the destructor, so scopes nest if they end in
    // reverse order. A failed preflight changes nothing, and an outer scope stays in force.
    saved_ram_ = scope_ram;
    saved_end_ = scope_end;
    scope_end = pal_gfx_bounds(ram).end;
    scope_ram = ram.data();
    active_ = true;
}

PalSkyWriteScope::~PalSkyWriteScope() {
    if (!active_) return;
    scope_ram = saved_ram_;
    scope_end = saved_end_;
}

}  // namespace kesvara

extern "C" std::uint32_t kesvara_pal_sky_emit(std::uint8_t* ram, std::uint32_t head, std::int32_t x, std::int32_t y,
                                              std::uint32_t flags, bool high_resolution) {
    using namespace kesvara;
    require_scope(ram);
    const PalSkyRectangle r = pal_sky_rectangle(x, y, flags, high_resolution);
    if (!r.valid) {
        // A head of 0 would look like the failure value, so it is not passed back as a result.
        if (head == 0) std::abort();
        return head;
    }
    const std::uint32_t next = append_pal_sky_rectangle(whole_ram(ram), head, scope_end, x, y, flags, high_resolution);
    if (next == 0) std::abort();
    return next;
}

extern "C" void kesvara_pal_sky_aspect(std::uint8_t* ram, bool begin) {
    using namespace kesvara;
    require_scope(ram);
    const std::span<std::uint8_t> span = whole_ram(ram);
    const std::uint32_t head = span_word(span, pal_gfx_pointer);
    // The start writes two commands, the end one. Extended mode is not switched off at the end;
    // the aspect alone returns to 0.
    const std::uint32_t need = begin ? 16 : 8;
    if (!inside_aligned(head) || !inside_aligned(scope_end) || scope_end < head || scope_end - head < need)
        std::abort();
    pal_state::Writer w{span, head};
    if (begin) pal_state::enable_extended(w);
    pal_state::rectangle_aspect(w, begin ? 1 : 0);
    set_span_word(span, pal_gfx_pointer, w.at);
}
