/*
 * Widens the game's culling volume in guest RAM by multiplying camera width, far width and
 * corner-ray spread by the layout's factor, so that objects at the sides of a wide picture are
 * kept. The adjustments share one preamble and compute their results before the first write, so a
 * refusal changes nothing. They work in place on values the game has computed, which makes the
 * number of calls matter. Two read-only queries stand beside them: the projection scale for the
 * current screen mode, and a strict test of a player's linked records.
 */
#include "kesvara/widescreen_culling.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>

#include "kesvara/guest_span.hpp"

namespace kesvara {
namespace {

// The game's state record and the fields read here.
constexpr std::uint32_t state_pointer = 0x8009E02Cu;
constexpr std::uint32_t main_state = 0x8013B418u;
constexpr std::uint32_t high_resolution_flag = main_state + 0x12;
constexpr std::uint32_t screen_size = main_state + 0x14;
constexpr std::uint32_t framebuffer = main_state + 0x18;
constexpr std::uint32_t stage_level0 = main_state + 0x2E;
constexpr std::uint32_t stage_level3 = main_state + 0x34;

constexpr std::uint32_t low_resolution_size = 0x014000F0u;   // 320 x 240
constexpr std::uint32_t high_resolution_size = 0x02800220u;  // 640 x 544
constexpr std::uint32_t high_resolution_framebuffer = 0x80700000u;

constexpr std::uint32_t video_mode = 0x80099040u;
constexpr std::array<std::uint32_t, 20> high_resolution_video_mode{
    0x18000000u, 0x0000305Eu, 0x00000500u, 0x04541E3Au, 0x00000270u, 0x00170C69u, 0x0C6F0C6Du,
    0x008802F7u, 0x00000400u, 0x00000000u, 0x00000519u, 0x00000400u, 0x0043024Cu, 0x0009026Bu,
    0x00000002u, 0x00000519u, 0x00000400u, 0x0043024Cu, 0x000D0269u, 0x00000002u};

// The float nearest to 4/3; the double below keeps the float's rounding.
const float four_thirds_f32 = std::bit_cast<float>(0x3FAAAAABu);
const double four_thirds = four_thirds_f32;
const float high_resolution_factor = std::bit_cast<float>(0x3FBA4FA5u);

// Player pools.
constexpr std::uint32_t player_pool = 0x80145624u;
// 285 records of 152 bytes are 0xA938 bytes, so this pool ends exactly where the part pool begins.
constexpr std::uint32_t player_size = 152;
constexpr std::uint32_t player_count = 285;
constexpr std::uint32_t part_pool = 0x8014FF5Cu;
constexpr std::uint32_t part_size = 96;
constexpr std::uint32_t part_count = 900;
constexpr std::uint32_t model_pool = 0x801A07CCu;
constexpr std::uint32_t model_size = 256;
constexpr std::uint32_t model_count = 22;

// False for NaN and infinity, and for a double too large to be stored as a float.
bool finite(double value) { return std::fabs(value) <= FLT_MAX; }

// Relative tolerance: around 320 the two may differ by about 0.0032. The 1e-8 keeps the scale
// above zero when both are 0.
bool close(double a, double b) {
    return std::fabs(a - b) <= 1e-5 * std::max({std::fabs(a), std::fabs(b), 1e-8});
}

// The game's own addresses, in layout order.
constexpr std::array<std::uint32_t, 8> pal_addresses{0x8009DF00u, 0x8009E09Cu, 0x8009DFE8u, 0x800A7824u,
                                                     0x800A7828u, 0x800C345Cu, 0x801755F0u, 0x801A0760u};

// A half-open piece of guest memory, size in bytes.
struct Range {
    std::uint32_t start;
    std::uint32_t size;
};

constexpr bool ranges_inside(const std::array<Range, 8>& ranges) {
    for (const Range& range : ranges) {
        // The sum is taken in 64 bits because start + size could wrap in 32.
        if (range.start % 4 != 0 || range.start < 0x80000000u || std::uint64_t{range.start} + range.size > 0x80800000u)
            return false;
    }
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        for (std::size_t j = i + 1; j < ranges.size(); ++j) {
            const std::uint64_t a = ranges[i].start, b = ranges[j].start;
            // Ranges that merely touch are allowed, as the far width at 0x800A7824 and the far
            // height at 0x800A7828 do.
            if (a < b + ranges[j].size && b < a + ranges[i].size) return false;
        }
    }
    return true;
}

// Five single floats and then three arrays of four; the address order must be that of
// pal_addresses and of layout_inside.
constexpr std::array<Range, 8> ranges_of(const std::array<std::uint32_t, 8>& a) {
    return {{{a[0], 4}, {a[1], 4}, {a[2], 4}, {a[3], 4}, {a[4], 4}, {a[5], 16}, {a[6], 16}, {a[7], 16}}};
}

// The game's layout passes the check; the hooks build it on every call, so
// it is recognised by its addresses instead of checked again.
static_assert(ranges_inside(ranges_of(pal_addresses)));

bool layout_inside(const WidescreenGuestLayout& layout) {
    const std::array<std::uint32_t, 8> addresses{layout.aspect,        layout.camera_width,  layout.camera_height,
                                                 layout.far_width,     layout.far_height,    layout.corner_rays_x,
                                                 layout.corner_rays_y, layout.corner_rays_z};
    if (addresses == pal_addresses) return true;
    return ranges_inside(ranges_of(addresses));
}

// The tests every adjustment makes before it reads its own values; with
// widescreen off `done` is set and the caller returns true.
bool preamble(std::span<const std::uint8_t> ram, bool widescreen, const WidescreenGuestLayout& layout, bool& done) {
    done = !widescreen;
    if (done) return true;
    if (!is_guest_ram(ram)) return false;
    const float factor = layout.factor;
    if (!finite(factor) || !(factor >= 1.0f && factor <= 2.0f)) return false;
    if (!layout_inside(layout)) return false;
    // The game's aspect must still read 4:3, since the factor is meant for that shape.
    const float aspect = span_f32(ram, layout.aspect);
    return finite(aspect) && close(aspect, four_thirds);
}

// A width and height pair in its 4:3 shape.
bool four_by_three(float width, float height) {
    return finite(width) && finite(height) && width > 0.0f && height > 0.0f && close(width, height * four_thirds);
}

// Multiplies the far width alone. The height stays, so the pair no longer passes four_by_three
// unless the factor is practically 1.
bool widen_far(std::span<std::uint8_t> ram, const WidescreenGuestLayout& layout) {
    const float fw = span_f32(ram, layout.far_width);
    const float fh = span_f32(ram, layout.far_height);
    if (!four_by_three(fw, fh)) return false;
    const float widened = fw * layout.factor;
    if (!finite(widened)) return false;
    set_span_f32(ram, layout.far_width, widened);
    return true;
}

// An address below the pool wraps to a large offset and fails. The bounds come first, so the flag
// word at 0x28 is read from a real record.
bool player_record(std::span<const std::uint8_t> ram, std::uint32_t address) {
    const std::uint32_t offset = address - player_pool;
    return offset < player_count * player_size && offset % player_size == 0 &&
           (span_word(ram, address + 0x28) & 0x80000000u) != 0;
}

bool part_record(std::span<const std::uint8_t> ram, std::uint32_t address) {
    const std::uint32_t offset = address - part_pool;
    return offset < part_count * part_size && offset % part_size == 0 &&
           (span_word(ram, address + 0x28) & 0x80000000u) != 0;
}

}  // namespace

// Uses the game's own addresses, so layout_inside takes its short path.
WidescreenGuestLayout pal_widescreen_layout(float factor) {
    return {pal_addresses[0], pal_addresses[1], pal_addresses[2], pal_addresses[3], pal_addresses[4],
            pal_addresses[5], pal_addresses[6], pal_addresses[7], factor};
}

// Returns 0 when the state is not one it knows, so callers must test for that before using the
// scale.
float pal_widescreen_projection_scale(std::span<const std::uint8_t> ram) {
    if (!is_guest_ram(ram) || span_word(ram, state_pointer) != main_state) return 0.0f;
    const std::uint8_t flag = span_byte(ram, high_resolution_flag);
    const std::uint32_t size = span_word(ram, screen_size);
    if (flag == 0) return size == low_resolution_size ? four_thirds_f32 : 0.0f;
    // High resolution has to agree in size, framebuffer and all 20 video-mode words; the flag
    // alone is not enough.
    if (flag != 1 || size != high_resolution_size || span_word(ram, framebuffer) != high_resolution_framebuffer)
        return 0.0f;
    for (std::size_t i = 0; i < high_resolution_video_mode.size(); ++i) {
        if (span_word(ram, video_mode + 4 * static_cast<std::uint32_t>(i)) != high_resolution_video_mode[i])
            return 0.0f;
    }
    return high_resolution_factor;
}

// Widens camera and far plane together: both pairs are tested and both products computed before
// either is stored. A second call on the same values returns false unless the factor is
// practically 1.
bool apply_widescreen_culling(std::span<std::uint8_t> ram, bool widescreen, const WidescreenGuestLayout& layout) {
    bool done = false;
    if (!preamble(ram, widescreen, layout, done)) return false;
    if (done) return true;
    const float w = span_f32(ram, layout.camera_width);
    const float h = span_f32(ram, layout.camera_height);
    const float fw = span_f32(ram, layout.far_width);
    const float fh = span_f32(ram, layout.far_height);
    if (!four_by_three(w, h) || !four_by_three(fw, fh)) return false;
    const float camera = w * layout.factor;
    const float far = fw * layout.factor;
    if (!finite(camera) || !finite(far)) return false;
    set_span_f32(ram, layout.camera_width, camera);
    set_span_f32(ram, layout.far_width, far);
    return true;
}

// For a far plane that is still 4:3. After apply_widescreen_culling has widened it, this returns
// false; ensure_widescreen_far_extents accepts that state.
bool apply_widescreen_far_extents(std::span<std::uint8_t> ram, bool widescreen, const WidescreenGuestLayout& layout) {
    bool done = false;
    if (!preamble(ram, widescreen, layout, done)) return false;
    if (done) return true;
    return widen_far(ram, layout);
}

bool ensure_widescreen_far_extents(std::span<std::uint8_t> ram, bool widescreen, const WidescreenGuestLayout& layout) {
    bool done = false;
    if (!preamble(ram, widescreen, layout, done)) return false;
    if (done) return true;
    const float fw = span_f32(ram, layout.far_width);
    const float fh = span_f32(ram, layout.far_height);
    if (!finite(fw) || !finite(fh) || !(fw > 0.0f) || !(fh > 0.0f)) return false;
    // Already widened counts as success, so repeated calls are harmless. With height 300 and
    // factor 4/3, a width of 533.3 is left alone, 400 is widened and 450 is refused.
    if (close(fw, double{fh} * four_thirds * double{layout.factor})) return true;
    return widen_far(ram, layout);
}

// Spreads the corner pairs 0-1 and 2-3 about their midpoints. The widened rays still pass the
// tests here, so a second call would widen them again: call it once for each set the game
// computes.
bool apply_widescreen_world_corners(std::span<std::uint8_t> ram, bool widescreen,
                                    const WidescreenGuestLayout& layout) {
    bool done = false;
    if (!preamble(ram, widescreen, layout, done)) return false;
    if (done) return true;
    const std::array<std::uint32_t, 3> records{layout.corner_rays_x, layout.corner_rays_y, layout.corner_rays_z};
    std::array<std::array<float, 4>, 3> old_values{};
    std::array<std::array<float, 4>, 3> new_values{};
    const double factor = layout.factor;
    for (std::size_t r = 0; r < records.size(); ++r) {
        std::array<double, 4> c{};
        for (std::size_t i = 0; i < 4; ++i) {
            old_values[r][i] = span_f32(ram, records[r] + 4 * static_cast<std::uint32_t>(i));
            c[i] = old_values[r][i];
            if (!finite(c[i])) return false;
        }
        const double outer = c[0] + c[3];
        const double inner = c[1] + c[2];
        // The corners must form a parallelogram, so opposite ones, 0 with 3 and 1 with 2, have
        // equal sums on this axis.
        if (std::fabs(outer - inner) > 1e-5 * std::max({std::fabs(inner), std::fabs(outer), 1.0})) return false;
        // Half the difference is scaled and the midpoint kept: {4, -4, 4, -4} with factor 1.5
        // becomes {6, -6, 6, -6}.
        const double m = (c[0] + c[1]) / 2, d = (c[0] - c[1]) / 2 * factor;
        const double n = (c[2] + c[3]) / 2, e = (c[2] - c[3]) / 2 * factor;
        const std::array<double, 4> spread{m + d, m - d, n + e, n - e};
        for (std::size_t i = 0; i < 4; ++i) {
            new_values[r][i] = static_cast<float>(spread[i]);
            if (!finite(new_values[r][i])) return false;
        }
    }
    // Squared distance between corners 0 and 1 over all three axes. One axis may well show no
    // difference, but an edge of almost no length gives nothing to widen.
    double edge = 0;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const double delta = double{old_values[r][0]} - double{old_values[r][1]};
        edge += delta * delta;
    }
    if (!(edge > 1e-16)) return false;
    for (std::size_t r = 0; r < records.size(); ++r) {
        for (std::size_t i = 0; i < 4; ++i)
            set_span_f32(ram, records[r] + 4 * static_cast<std::uint32_t>(i), new_values[r][i]);
    }
    return true;
}

// Says yes when the stage levels are 6 and 4 and the player's model and parts form a complete,
// closed set of records. It reads without writing, and a doubtful value gives false.
bool pal_player_culling_disabled(std::span<const std::uint8_t> ram, std::uint64_t player) {
    if (!is_guest_ram(ram)) return false;
    const std::uint32_t upper = static_cast<std::uint32_t>(player >> 32);
    const std::uint32_t p = static_cast<std::uint32_t>(player);
    // The upper half may be zero or the sign extension of the lower.
    const std::uint32_t sign = (p & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0u;
    if (upper != 0 && upper != sign) return false;

    if (span_word(ram, state_pointer) != main_state || span_byte(ram, stage_level0) != 6 ||
        span_byte(ram, stage_level3) != 4)
        return false;
    const std::uint8_t flag = span_byte(ram, high_resolution_flag);
    if (flag > 1) return false;

    const std::uint32_t offset = p - player_pool;
    if (offset >= player_count * player_size || offset % player_size != 0) return false;
    if (span_word(ram, screen_size) != (flag == 0 ? low_resolution_size : high_resolution_size)) return false;

    if ((span_word(ram, p + 0x28) & 0x80000000u) == 0 || span_word(ram, p + 0x44) != 0) return false;

    const std::uint32_t model = span_word(ram, p + 0x84);
    const std::uint32_t model_offset = model - model_pool;
    // The model must start on one of the 22 blocks of 256 bytes, which also bounds the reads from
    // it below.
    if (model_offset > model_count * model_size - 1 || model_offset % model_size != 0) return false;
    // The model's first word points back to the player, so a stale link to another player's model
    // fails.
    if (span_word(ram, model) != p || span_half(ram, model + 0xB8) > 2) return false;

    // Word 0 is the player itself and words 1 to 18 are its parts.
    std::array<std::uint32_t, 19> entries{};
    for (std::uint32_t i = 0; i < entries.size(); ++i) entries[i] = span_word(ram, model + 4 * i);
    if (!player_record(ram, entries[0])) return false;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (!part_record(ram, entries[i])) return false;
    }
    // A record listed twice would mean fewer than 18 separate parts.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[i] == entries[j]) return false;
        }
    }
    if (span_word(ram, p + 0x48) != entries[1]) return false;

    // A link may be empty or lead to one of the 19 records, so following links from these parts
    // cannot leave the set.
    const auto linked = [&entries](std::uint32_t word) {
        return word == 0 || std::find(entries.begin(), entries.end(), word) != entries.end();
    };
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (!linked(span_word(ram, entries[i] + 0x44)) || !linked(span_word(ram, entries[i] + 0x48))) return false;
    }
    return true;
}

}  // namespace kesvara
