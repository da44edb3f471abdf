/*
 * Shifts in-match HUD draws for widescreen by bracketing them with extended display-list commands.
 * pal_hud_placement reads guest memory and names a group when the game state and the object's own
 * fields hold the expected values; otherwise it answers none and the draw stays as it was.
 * PalHudScope acts on that answer: open writes a prefix at the list head, the draw follows, and
 * close writes the reset. The radar also has finished rectangles rewritten, in the display list
 * for its background and in its own pair of buffers for the markers.
 */
#include "kesvara/widescreen_hud.hpp"

#include <array>
#include <cstdlib>

#include "kesvara/guest_span.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "pal_state.hpp"

namespace kesvara {
namespace {

using namespace pal_state;

constexpr std::uint32_t radar_record = sprite_objects;       // record 0
constexpr std::uint32_t score_flags_record = 0x8013CB84u;    // record 30
constexpr std::uint32_t menu_screen = 0x80143D6Cu;
constexpr std::uint32_t match_screen = 0x80261E68u;
constexpr std::uint32_t prompt_quarter = 0x801650DCu;
constexpr std::uint32_t prompt_three_quarter = 0x80165104u;
// The bits of 1.0 as an IEEE single; records are compared as raw words, so a value merely close to
// 1.0 is refused.
constexpr std::uint32_t one = 0x3F800000u;

constexpr std::uint32_t sprite_table = 0x80259918u;
constexpr std::uint32_t frames_start = 0x8026182Cu;
constexpr std::uint32_t frames_end = 0x80261D24u;
constexpr std::uint32_t radar_frames = 0x80261B44u;

// The radar's display lists and its owner.
constexpr std::uint32_t radar_pointer = 0x802B4400u;
constexpr std::uint32_t radar_buffers = 0x802B4408u;
constexpr std::uint32_t radar_buffer_size = 2400;
constexpr std::uint32_t radar_owner = 0x802B2950u;
constexpr std::uint32_t radar_routine = 0x802A5290u;
constexpr std::uint32_t player_pool = 0x80145624u;
constexpr std::uint32_t player_size = 152;
constexpr std::uint32_t player_count = 285;

// Set by open and cleared by close, once per thread: a scope opened inside another writes nothing,
// and the outer placement stays in force.
thread_local bool hud_scope_active = false;

// The placement of each group: origin, then offsets in low and high resolution.
PalHudPlacement placement(PalHudGroup group, bool high) {
    using G = PalHudGroup;
    // Whole records per resolution, copied out as they are: a record put
    // together field by field is read back through a slow partial store.
    static constexpr std::array<std::array<PalHudPlacement, 6>, 2> rows{{
        {{{G::none, 0, 0, 0},
          {G::left_edge, 0x000, -24, 4},
          {G::right_edge, 0x400, -1284, 0},
          {G::quarter, 0x100, -372, -32},
          {G::three_quarter, 0x300, -904, -32},
          {G::radar, 0x800, 0, -4}}},
        {{{G::none, 0, 0, 0},
          {G::left_edge, 0x000, -48, 8},
          {G::right_edge, 0x400, -2568, 0},
          {G::quarter, 0x100, -744, 168},
          {G::three_quarter, 0x300, -1808, 168},
          {G::radar, 0x800, 0, 224}}},
    }};
    // A group past the table falls back to the none entry. The high x offsets are twice the low
    // ones, -372 against -744, but y does not follow that rule: quarter goes from -32 to 168.
    const auto index = static_cast<std::uint32_t>(group);
    if (index >= rows[0].size()) return rows[0][0];
    return rows[high ? 1 : 0][index];
}

constexpr PalHudPlacement none{PalHudGroup::none, 0, 0, 0};

// The gaps, 15 to 19, 22 and 23, and numbers from 44 up give none, so sprite_group drops them
// before it reads their fields.
PalHudGroup record_group(std::uint32_t n) {
    switch (n) {
        case 0: return PalHudGroup::radar;
        case 1: case 3: case 4: case 7: case 9: case 11: case 12: case 20: case 24: case 25: case 26:
            return PalHudGroup::quarter;
        case 2: case 5: case 6: case 8: case 10: case 13: case 14: case 21: case 27: case 28: case 29:
            return PalHudGroup::three_quarter;
        default:
            if (n >= 30 && n <= 35) return PalHudGroup::left_edge;
            if (n >= 36 && n <= 43) return PalHudGroup::right_edge;
            return PalHudGroup::none;
    }
}

// The sprite definitions record n may use besides the game's table.
bool fixed_definition(std::uint32_t n, std::uint32_t w) {
    if (n == 1 || n == 2) return w == 0x80076F70u;
    if (n >= 3 && n <= 6) return w == 0x80076F88u;
    if (n == 7 || n == 8) return w == 0x80076F94u;
    if (n == 9 || n == 10) return w == 0x80076F10u;
    if ((n >= 11 && n <= 14) || (n >= 31 && n <= 35) || (n >= 40 && n <= 42)) return w == 0x80076EF8u;
    if (n == 20 || n == 21) return w == 0x80076F04u;
    if (n == 24 || n == 25 || n == 27 || n == 28) return w == 0x80076F4Cu;
    if (n == 30 || n == 37) return w == 0x80076F7Cu;
    if (n == 38) return w == 0x80076F1Cu || w == 0x80076F7Cu;
    if (n == 39) return w == 0x80076F28u || w == 0x80076EF8u;
    if (n == 43) return w == 0x80076F28u;
    return false;
}

// The unsigned subtraction turns an address below the table into a huge offset, so one comparison
// covers both ends. Entries are 12 bytes apart, and 0x900 is the last offset accepted.
bool in_sprite_table(std::uint32_t w) {
    const std::uint32_t offset = w - sprite_table;
    return offset <= 0x908u && offset % 12 == 0;
}

// Records 1 to 43: the group when every field and the first placed frame agree.
PalHudGroup sprite_group(std::span<const std::uint8_t> ram, std::uint32_t n, std::uint32_t object) {
    const PalHudGroup group = record_group(n);
    if (group == PalHudGroup::none) return PalHudGroup::none;
    if (span_byte(ram, object + 0x04) != 1 || span_byte(ram, object + 0x05) != 11) return PalHudGroup::none;
    const std::uint32_t w = span_word(ram, object + 0x14);
    const bool table_allowed = n == 26 || n == 29 || n == 36 || n == 37 || n == 43;
    if (!(table_allowed && in_sprite_table(w)) && !fixed_definition(n, w)) return PalHudGroup::none;
    if (span_word(ram, object + 0x28) != one || span_word(ram, object + 0x2C) != one) return PalHudGroup::none;
    const std::uint32_t v = span_word(ram, object + 0x30);
    std::uint32_t end = frames_end;
    // With this definition record 43 uses two entries just past frames_end, 12 and 24 bytes on,
    // which the general range would refuse.
    if (n == 43 && w == 0x80076F28u) {
        end = 0x80261D3Cu;
        if (v != 0x80261D30u && v != 0x80261D3Cu) return PalHudGroup::none;
    } else if (v < frames_start || v > frames_end || (v - frames_start) % 12 != 0) {
        return PalHudGroup::none;
    }
    if (n == 37 && w == 0x80076F7Cu && v != 0x80261C70u) return PalHudGroup::none;
    if (n == 38 && w == 0x80076F7Cu && v != 0x80261C7Cu) return PalHudGroup::none;
    if (n == 39 && w == 0x80076EF8u && v != 0x80261C88u) return PalHudGroup::none;
    // Walks the 12-byte entries to the first with a flag set, ignoring bit 0x10: 0x10 is stepped
    // over, 0x90 counts as 0x80 and is accepted, 0x81 gives none. A list with no flag in 16
    // entries, or before end, gives none too.
    std::uint32_t entry = v;
    for (int i = 0; i < 16 && entry <= end; ++i, entry += 12) {
        const std::uint8_t flag = span_byte(ram, entry) & 0xEFu;
        if (flag != 0) return flag == 0x80 ? group : PalHudGroup::none;
    }
    return PalHudGroup::none;
}

// Record 0 must also prove the three words of its definition. The digest comes last, so the cheap
// comparisons can fail first.
bool radar_record_proven(std::span<const std::uint8_t> ram) {
    const std::uint32_t o = radar_record;
    return span_byte(ram, o + 0x04) == 1 && span_byte(ram, o + 0x05) == 11 && span_word(ram, o + 0x14) == sprite_table &&
           span_word(ram, o + 0x34) == 0x8006D718u && span_word(ram, o + 0x28) == one &&
           span_word(ram, o + 0x2C) == one && span_word(ram, o + 0x30) == radar_frames &&
           span_word(ram, sprite_table) == 0x00400040u && span_word(ram, sprite_table + 4) == 0x010C0000u &&
           span_word(ram, sprite_table + 8) == 0x80201280u &&
           matches_profile_digest(ram, pal_widescreen_profile().radar_piece_table);
}

// Accepts word-aligned addresses from 0x80000000 to 0x807FFFFC, zero-extended or sign-extended:
// 0xFFFFFFFF8013CB84 gives 0x8013CB84. low is written on failure as well, so it has meaning only
// after true.
bool in_ram_aligned(std::uint64_t object, std::uint32_t& low) {
    const std::uint32_t upper = static_cast<std::uint32_t>(object >> 32);
    low = static_cast<std::uint32_t>(object);
    // A register value: its upper half is zero or repeats the sign of the lower.
    const std::uint32_t sign = (low & 0x80000000u) ? 0xFFFFFFFFu : 0;
    return (upper == 0 || upper == sign) && (low & 0xFF800003u) == 0x80000000u;
}

// A draw the table may place: widescreen, and an object one of the prompt
// texts or sprite records. Told by the register alone, before any memory is
// read.
bool placeable(bool widescreen, PalHudDraw draw, std::uint64_t object) {
    if (!widescreen) return false;
    // The object is not examined here, because pal_hud_placement puts record 30 in its place.
    if (draw == PalHudDraw::score_flags) return true;
    std::uint32_t address = 0;
    if (!in_ram_aligned(object, address)) return false;
    if (draw == PalHudDraw::text) return address == prompt_quarter || address == prompt_three_quarter;
    // These limits must stay in step with pal_hud_placement: a record admitted there but refused
    // here would never get a scope.
    if (draw != PalHudDraw::sprite || address <= 0x8013C47Bu) return false;
    const std::uint32_t offset = address - sprite_objects;
    return offset % sprite_object_size == 0 && offset / sprite_object_size <= 43;
}

bool high_resolution(std::span<const std::uint8_t> ram) { return span_byte(ram, high_resolution_flag) == 1; }

// The texture-rectangle words of the radar's high-resolution background.
struct Rectangle {
    std::array<std::uint32_t, 6> words;
};

// Coordinates are in quarter pixels and are not masked, so each must fit 12 bits or it spills into
// its neighbour. s and t are in 1/32 texel.
Rectangle texture_rectangle(std::uint32_t xl, std::uint32_t yl, std::uint32_t xh, std::uint32_t yh,
                            std::uint32_t s, std::uint32_t t, std::uint32_t steps) {
    return {{0xE4000000u | (xl << 12) | yl, (xh << 12) | yh, 0xE1000000u, (s << 16) | t, 0xF1000000u, steps}};
}

struct Piece {
    std::uint32_t x0, y0, x1, y1, s, t;
};
// Corners in pixels, s and t in texels. Row p must match the rectangles found at 3p to 3p + 2, so
// a changed order makes the repair refuse the whole list.
constexpr std::array<Piece, 14> radar_pieces{{
    {240, 340, 320, 452, 0, 0},   {320, 340, 336, 452, 40, 0},  {336, 372, 352, 420, 48, 16},
    {336, 340, 352, 372, 32, 0},  {336, 420, 352, 452, 32, 40}, {368, 372, 384, 388, 0, 56},
    {384, 372, 400, 388, 8, 56},  {368, 388, 384, 404, 16, 56}, {384, 388, 400, 404, 24, 56},
    {368, 404, 384, 420, 32, 56}, {384, 404, 400, 420, 40, 56}, {352, 372, 368, 420, 56, 16},
    {352, 340, 400, 372, 1000, 0}, {352, 420, 400, 452, 1000, 40},
}};

void write_words(std::span<std::uint8_t> ram, std::uint32_t at, std::span<const std::uint32_t> words) {
    for (std::uint32_t word : words) {
        set_span_word(ram, at, word);
        at += 4;
    }
}

}  // namespace

PalHudPlacement pal_hud_placement(std::span<const std::uint8_t> ram, bool widescreen, PalHudDraw draw,
                                  std::uint64_t object) {
    if (!widescreen || !is_guest_ram(ram)) return none;
    if (span_word(ram, state_pointer) != main_state || span_byte(ram, stage_level0) != 6 ||
        span_byte(ram, stage_level3) != 4 || span_byte(ram, 0x8013B452u) != 0 || span_byte(ram, 0x8012DE27u) > 1)
        return none;
    const std::uint8_t flag = span_byte(ram, high_resolution_flag);
    if (flag > 1) return none;
    // The high offsets are given out only when the screen size, framebuffer and sprite-edge code
    // agree as well; the digest is again the last test.
    if (flag == 1 && (span_word(ram, screen_size) != high_resolution_size ||
                      span_word(ram, framebuffer) != high_resolution_framebuffer ||
                      !matches_profile_digest(ram, pal_widescreen_profile().high_sprite_edges_code)))
        return none;
    if (span_word(ram, menu_screen) != match_screen) return none;
    // From here the score flags pass the same field checks as any sprite, and the object passed in
    // is dropped.
    if (draw == PalHudDraw::score_flags) {
        draw = PalHudDraw::sprite;
        object = score_flags_record;
    }
    std::uint32_t address = 0;
    if (!in_ram_aligned(object, address)) return none;
    PalHudGroup group = PalHudGroup::none;
    if (draw == PalHudDraw::text) {
        if (address != prompt_quarter && address != prompt_three_quarter) return none;
        if (span_byte(ram, address + 0x04) != 2 || span_byte(ram, address + 0x06) != 11 ||
            (span_word(ram, address + 0x14) & 0xFF800003u) != 0x80000000u)
            return none;
        group = address == prompt_quarter ? PalHudGroup::quarter : PalHudGroup::three_quarter;
    } else if (draw == PalHudDraw::sprite) {
        if (address <= 0x8013C47Bu) return none;
        const std::uint32_t offset = address - sprite_objects;
        if (offset % sprite_object_size != 0 || offset / sprite_object_size > 43) return none;
        const std::uint32_t n = offset / sprite_object_size;
        if (n == 0) {
            if (!radar_record_proven(ram)) return none;
            group = PalHudGroup::radar;
        } else {
            group = sprite_group(ram, n, address);
        }
    } else {
        return none;
    }
    return placement(group, flag == 1);
}

PalHudScope::PalHudScope(std::span<std::uint8_t> ram, bool widescreen, PalHudDraw draw, std::uint64_t object) {
    // The register first: the scope's thread-local flag costs a call in
    // position-independent code.
    if (placeable(widescreen, draw, object)) open(ram, draw, object);
}

// Apart from the constructor, so that a draw of no placeable object sets
// nothing up; in widescreen.
[[gnu::noinline]] void PalHudScope::open(std::span<std::uint8_t> ram, PalHudDraw draw, std::uint64_t object) {
    if (hud_scope_active) return;
    const PalHudPlacement p = pal_hud_placement(ram, true, draw, object);
    if (p.group == PalHudGroup::none) return;
    const PalGfxBounds b = pal_gfx_bounds(ram);
    // The draw and the reset must still fit after the prefix; with less room the draw goes out
    // unplaced.
    if (b.end == 0 || b.end - b.head < 0x3000u) return;
    ram_ = ram;
    end_ = b.end;
    head_ = b.head;
    radar_ = p.group == PalHudGroup::radar;
    Writer w{ram, b.head};
    enable_extended(w);
    push_scissor(w);
    wide_scissor(w, high_resolution(ram) ? 544 : 240);
    // The origin goes in twice, 12 bits apart. The casts to 16 bits keep a negative y from
    // overwriting the x half: -372 and -32 pack to 0xFE8CFFE0.
    rectangle_alignment(w, p.origin | (std::uint32_t{p.origin} << 12),
                        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(p.offset_x)) << 16) |
                            static_cast<std::uint16_t>(p.offset_y));
    // The new head is stored once the whole prefix is in memory, and the flags follow, so each
    // early return above leaves the list and the scope state untouched.
    set_span_word(ram, pal_gfx_pointer, w.at);
    hud_scope_active = true;
    active_ = true;
}

// Aborts if the list has another end, if the head lies before the 48 bytes allowed for the prefix,
// or if 24 bytes for the reset are lacking: going on would leave the scissor and alignment in
// force for later draws.
void PalHudScope::close() {
    const PalGfxBounds b = pal_gfx_bounds(ram_);
    if (!hud_scope_active || b.end == 0 || b.end != end_ || b.head < head_ + 48 || b.end - b.head < 24) std::abort();
    std::uint32_t head = b.head;
    // Searches just what was drawn inside the scope. The result is ignored, so in low resolution,
    // or when a rectangle differs, the background stays as drawn.
    if (radar_) repair_pal_radar_background(ram_, true, head_ + 48, head);
    Writer w{ram_, head};
    alignment_reset(w);
    pop_scissor(w);
    set_span_word(ram_, pal_gfx_pointer, w.at);
    hud_scope_active = false;
}

// Flattens the thin edge strips of the high-resolution radar background. It finds 42 rectangles, 3
// for each of 14 pieces, compares every word, and writes after all agree, so false means an
// untouched list. A second call returns false, since flattened strips no longer match.
bool repair_pal_radar_background(std::span<std::uint8_t> ram, bool widescreen, std::uint32_t begin,
                                 std::uint32_t end) {
    if (pal_hud_placement(ram, widescreen, PalHudDraw::sprite, radar_record).group == PalHudGroup::none) return false;
    if (!high_resolution(ram) || begin % 8 != 0 || end % 8 != 0 || begin > end || end - begin > 0x3000u ||
        begin < 0x800D0320u || end > 0x800F03E0u)
        return false;
    std::array<std::uint32_t, 42> found{};
    std::size_t count = 0;
    bool armed = false;
    for (std::uint32_t at = begin; at < end;) {
        const std::uint32_t word = span_word(ram, at);
        const std::uint32_t top = word >> 24;
        // Rectangles count once a command has named the radar's texture address; the scan then
        // stays armed to the end of the range.
        if (top == 0xFD && span_word(ram, at + 4) == 0x80201280u) armed = true;
        // A match is skipped as 24 bytes, so its later words are not taken for commands, and the
        // test on end - at keeps the reads inside the range.
        if (top == 0xE4 && armed && count < found.size() && end - at >= 24 &&
            span_word(ram, at + 8) == 0xE1000000u && span_word(ram, at + 16) == 0xF1000000u) {
            found[count++] = at;
            at += 24;
            continue;
        }
        at += 8;
    }
    if (count != found.size()) return false;
    for (std::size_t p = 0; p < radar_pieces.size(); ++p) {
        const Piece& c = radar_pieces[p];
        const std::uint32_t x0 = 4 * c.x0, y0 = 4 * c.y0, x1 = 4 * c.x1, y1 = 4 * c.y1;
        // The piece, then a one-pixel strip at its right and one at its bottom. For piece 0 the
        // right strip spans x 1280 to 1284 and starts at s = (0 + 40) * 32 - 40 = 1240.
        const Rectangle expected[3] = {
            texture_rectangle(x1 - 1, y1, x0, y0, c.s * 32, c.t * 32, 0x02000200u),
            texture_rectangle(x1 + 4, y1, x1, y0, (c.s + (c.x1 - c.x0) / 2) * 32 - 40, c.t * 32, 0x00400020u),
            texture_rectangle(x1, y1 + 4, x0, y1, c.s * 32, (c.t + (c.y1 - c.y0) / 2) * 32 - 40, 0x02000400u),
        };
        for (int k = 0; k < 3; ++k)
            for (std::uint32_t i = 0; i < 6; ++i)
                if (span_word(ram, found[3 * p + k] + 4 * i) != expected[k].words[i]) return false;
    }
    for (std::size_t p = 0; p < radar_pieces.size(); ++p) {
        for (int k = 1; k < 3; ++k) {
            const std::uint32_t at = found[3 * p + k];
            // Copies the upper-left corner over the lower-right one: the strip loses its extent
            // while the list keeps its length. The right strip of piece 0 goes from 0xE4504710 to
            // 0xE4500550.
            set_span_word(ram, at, 0xE4000000u | (span_word(ram, at + 4) & 0x00FFFFFFu));
        }
    }
    return true;
}

// Adds the radar's y offset to a marker's own words and narrows its texture span. All tests come
// before the single write, and a rewritten marker fails the step test on a second call, so the
// offset is not added twice.
bool align_pal_radar_marker(std::span<std::uint8_t> ram, bool widescreen, std::uint32_t marker) {
    const PalHudPlacement p = pal_hud_placement(ram, widescreen, PalHudDraw::sprite, radar_record);
    if (p.group != PalHudGroup::radar) return false;
    if (span_byte(ram, 0x8012E6A3u) > 1) return false;
    const std::uint32_t index = span_half(ram, main_state);
    if (index > 1) return false;
    const std::uint32_t buffer = radar_buffers + radar_buffer_size * index;
    const std::uint32_t owner = span_word(ram, radar_owner);
    // An owner below the pool wraps to a large offset and fails the bound of 285 * 152 = 43320
    // bytes.
    const std::uint32_t owner_offset = owner - player_pool;
    if (owner_offset >= player_count * player_size || owner_offset % player_size != 0) return false;
    if ((span_word(ram, owner + 0x28) & 0x80000000u) == 0 || span_word(ram, owner + 0x7C) != radar_routine ||
        span_word(ram, owner + 0x24) != buffer)
        return false;
    // The last start where 24 bytes still fit: buffer 0 ends at 0x802B4D68, and 24 less is
    // 0x802B4D50. The radar's pointer must also stand right behind the marker, so just the newest
    // rectangle qualifies.
    const std::uint32_t last = index == 0 ? 0x802B4D50u : 0x802B56B0u;
    if (marker % 8 != 0 || marker < buffer || marker > last || span_word(ram, radar_pointer) != marker + 24)
        return false;
    const bool high = high_resolution(ram);
    const std::uint32_t g = high ? 64 : 32;
    std::array<std::uint32_t, 6> r;
    for (std::uint32_t i = 0; i < 6; ++i) r[i] = span_word(ram, marker + 4 * i);
    if ((r[0] >> 24) != 0xE4 || r[2] != 0xE1000000u || r[4] != 0xF1000000u ||
        r[5] != (high ? 0x02000200u : 0x04000400u))
        return false;
    const std::int32_t xl = (r[0] >> 12) & 0xFFF, yl = r[0] & 0xFFF;
    const std::int32_t xh = (r[1] >> 12) & 0xFFF, yh = r[1] & 0xFFF;
    if (yh != yl - static_cast<std::int32_t>(g) || xh + static_cast<std::int32_t>(g) != xl) return false;
    const std::int32_t dy = p.offset_y;
    // Tested after the shift, so both results fit the 12-bit y field and cannot disturb x when
    // they are merged below.
    if (yh + dy < 0 || yl + dy >= (high ? 2096 : 928)) return false;
    const std::uint32_t s = r[3] >> 16, t = r[3] & 0xFFFF;
    if ((s & 0xFF) != 0 || (t & 0xFF) != 0 || s > 0x300 || t > 0x300) return false;
    // A cell is 8 texels, 0x100 in these units. Starting 7/32 texel in and stepping 0x01F0 over 16
    // pixels covers 7.75 texels and ends at 7.97, short of the next cell; low resolution does the
    // same with 0x03E0 over 8 pixels.
    r[3] = ((s + 7) << 16) | (t + 7);
    r[5] = high ? 0x01F001F0u : 0x03E003E0u;
    r[0] = (r[0] & ~0xFFFu) | static_cast<std::uint32_t>(yl + dy);
    r[1] = (r[1] & ~0xFFFu) | static_cast<std::uint32_t>(yh + dy);
    write_words(ram, marker, r);
    return true;
}

bool align_pal_training_radar_marker(std::span<std::uint8_t> ram, bool widescreen, std::uint32_t marker) {
    return align_pal_radar_marker(ram, widescreen, marker);
}

}  // namespace kesvara
