/*
 * Moves the main select screen's rectangles within the display list the game has built, and draws
 * its ball with extra commands around the game's own sprite routine. pal_main_select_active
 * recognises the screen from fixed words, a state byte, the object list and digests, and both
 * operations depend on it. The lift scans the whole list first and changes rectangles afterwards,
 * so a malformed list is left as it was. The ball is bracketed by alignment commands that also
 * make the scan skip what lies between them.
 */
#include "kesvara/pal_main_select.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "drawing_call.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/pal_object_list.hpp"
#include "kesvara/pal_profile_values.hpp"
#include "kesvara/widescreen_profile.hpp"

namespace kesvara {
namespace {

using namespace pal_profile;

constexpr PalMainSelectProfile built_in{pal_main_select_a, pal_main_select_b, pal_main_select_c,
                                        pal_main_select_images, pal_main_select_ball};
std::atomic<const PalMainSelectProfile*> active{&built_in};

constexpr std::uint32_t screen_routine = 0x803C29FCu;
constexpr std::uint32_t transition_routine = 0x8000C96Cu;
constexpr std::uint32_t transition_argument = 0x803C297Cu;

constexpr std::array<std::uint32_t, 26> textures{
    0x234980, 0x234A00, 0x234A80, 0x234B00, 0x234B80, 0x234C00, 0x234C80, 0x234D00, 0x234D80,
    0x234E00, 0x234E80, 0x234F00, 0x239640, 0x23CB00, 0x23DB00, 0x23E300, 0x23EB00, 0x23EF00,
    0x23F500, 0x25CF00, 0x25D700, 0x25DB00, 0x25E300, 0x25EB00, 0x25EF00, 0x25F700};
constexpr std::array<int, 9> row_shift{-30, 20, 16, 12, -27, -31, -64, -61, -57};

constexpr std::uint32_t alignment = 0x64000006u;
constexpr std::uint32_t scissor = 0x64000005u;

bool is_texture(std::uint32_t image) { return std::find(textures.begin(), textures.end(), image) != textures.end(); }

// The two corners of an extended rectangle's word: x high, y low, 16 bits each.
std::uint32_t corner(int x, int y) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) << 16 | static_cast<std::uint16_t>(y);
}

// Raises one rectangle in place, within its 24 bytes, so the list keeps its length. Coordinates
// are in quarter pixels: a lift of 64 is 16 pixels, 48 is 12. Run it once per list, because a
// rectangle that keeps its plain command could be found and raised again.
void lift_rectangle(GuestRam ram, std::uint32_t at, std::uint32_t image, bool wide) {
    const std::uint32_t w0 = span_word(ram, at), w1 = span_word(ram, at + 4);
    const int lrx = static_cast<int>((w0 >> 12) & 0xFFF), lry = static_cast<int>(w0 & 0xFFF);
    const int ulx = static_cast<int>((w1 >> 12) & 0xFFF), uly = static_cast<int>(w1 & 0xFFF);
    const std::uint32_t tile = (w1 >> 24) & 7;
    const int top = uly >> 2;
    // A top of 101 gives (101 - 41) / 20 = 3, so the shift is 12, three pixels left. Tops from 22
    // to 40 give a negative numerator that truncates to 0, and the limit of 8 keeps the index
    // inside row_shift.
    const int row = top <= 21 ? 0 : std::min((top - 41) / 20, 8);
    const bool convert = wide && image != 0x23EF00 && image != 0x23F500;
    const bool small = image == 0x239640 || image == 0x23CB00;
    const int lift = small ? 48 : 64;
    const int shift = !small && convert ? row_shift[static_cast<std::size_t>(row)] : 0;
    const auto extended = [&](std::uint32_t origins, int dx) {
        // Read before the writes below, which reuse the word at offset 12.
        const std::uint32_t st = span_word(ram, at + 12), slopes = span_word(ram, at + 20);
        drawing::put_word(ram, at, 0x64000002u);
        drawing::put_word(ram, at + 4, tile | origins);
        drawing::put_word(ram, at + 8, corner(ulx - dx, uly - lift));
        drawing::put_word(ram, at + 12, corner(lrx - dx, lry - lift));
        drawing::put_word(ram, at + 16, st);
        drawing::put_word(ram, at + 20, slopes);
    };
    if (convert) {
        extended(0, shift);
    } else if (uly < lift) {
        // A plain rectangle's 12-bit fields are unsigned. A top of 40 less 64 would be -24, so the
        // form with signed 16-bit corners is used.
        extended(0x4004000u, 0);
    } else {
        drawing::put_word(ram, at, (w0 & ~0xFFFu) | static_cast<std::uint32_t>(lry - lift));
        drawing::put_word(ram, at + 4, (w1 & ~0xFFFu) | static_cast<std::uint32_t>(uly - lift));
    }
}

// The rectangles a scan found to lift: where each lies and its image. A list
// of 64 KiB holds at most this many.
struct Found {
    std::uint32_t at;
    std::uint32_t image;
};
thread_local std::array<Found, 0x10000 / 24 + 1> found;

// Scans the list from start to the write position and notes the rectangles
// to lift; false for a malformed command.
bool scan(GuestRam ram, const PalGfxBounds& bounds, std::size_t& count) {
    std::uint32_t image = 0;
    bool skip = false;
    count = 0;
    // Commands differ in length, and a wrong step would read operands as commands: 16 bytes for
    // the two extended ones, 24 for a texture rectangle with its two further parts, 8 for the
    // rest.
    for (std::uint32_t at = bounds.start; at < bounds.head;) {
        const std::uint32_t w0 = span_word(ram, at);
        if (w0 == alignment || w0 == scissor) {
            if (bounds.head - at < 16) return false;
            // A zero second word starts a stretch to leave alone and a nonzero one ends it;
            // draw_ball writes both.
            if (w0 == alignment) skip = span_word(ram, at + 4) == 0;
            at += 16;
        } else if ((w0 >> 24) == 0xFD) {
            image = span_word(ram, at + 4) & 0x7FFFFFu;
            at += 8;
        } else if ((w0 >> 24) == 0xE4) {
            if (bounds.head - at < 24 || span_word(ram, at + 8) != 0xE1000000u ||
                span_word(ram, at + 16) != 0xF1000000u)
                return false;
            if (!skip && is_texture(image) && count < found.size()) found[count++] = {at, image};
            at += 24;
        } else {
            at += 8;
        }
    }
    return true;
}

bool ball_pair(std::uint32_t image, std::uint32_t tiles) {
    switch (image) {
    case 0x803D9AB8u: return tiles == 0x803D6EE0u;
    case 0x803D9770u: return tiles == 0x803D7030u;
    case 0x803D9890u: return tiles == 0x803D742Cu;
    case 0x803D9C68u:
        return tiles == 0x803D74E0u || tiles == 0x803D74ECu || tiles == 0x803D7528u || tiles == 0x803D7534u;
    case 0x803D9C74u:
        return tiles == 0x803D7504u || tiles == 0x803D7510u || tiles == 0x803D751Cu || tiles == 0x803D754Cu;
    default:
        // Sixteen images 12 bytes apart, 0x803D9BA8 to 0x803D9C5C, share one tile address.
        return image >= 0x803D9BA8u && image <= 0x803D9BA8u + 12 * 15 && (image - 0x803D9BA8u) % 12 == 0 &&
               tiles == 0x803D7564u;
    }
}

void put_words(GuestRam ram, std::uint32_t at, std::initializer_list<std::uint32_t> words) {
    for (const std::uint32_t word : words) {
        drawing::put_word(ram, at, word);
        at += 4;
    }
}

}  // namespace

const PalMainSelectProfile& pal_main_select_profile() { return *active.load(std::memory_order_acquire); }

namespace profile_detail {
void use_pal_main_select_profile(const PalMainSelectProfile* profile) {
    active.store(profile == nullptr ? &built_in : profile, std::memory_order_release);
}
}  // namespace profile_detail

// Plain word tests come first, the list walk and the digests last. The exit dialog passes false,
// so it is refused when the transition object alone is in the list.
bool pal_main_select_active(std::span<const std::uint8_t> rdram, bool include_transition) {
    if (!is_guest_ram(rdram)) return false;
    if (span_word(rdram, 0x8009E02Cu) != 0x8013B418u || span_word(rdram, 0x8013B42Cu) != 0x014000F0u ||
        span_byte(rdram, 0x8013B42Au) != 0 || span_word(rdram, 0x80143D6Cu) != 0x803D75D4u)
        return false;
    const std::uint8_t state = span_byte(rdram, 0x8012DE74u);
    if (state > 7 && state != 13) return false;
    const bool found = pal_object_list_any(rdram, [&](std::uint32_t object) {
        const std::uint32_t routine = span_word(rdram, object + 0x0C);
        // With bit 0x80 masked out, both 0x803C297C and 0x803C29FC match the transition argument;
        // the second is the value of screen_routine.
        return routine == screen_routine ||
               (include_transition && routine == transition_routine &&
                (span_word(rdram, object + 0x10) & ~0x80u) == transition_argument);
    });
    if (!found) return false;
    const PalMainSelectProfile& profile = pal_main_select_profile();
    return matches_profile_digest(rdram, profile.screen_a) && matches_profile_digest(rdram, profile.screen_b) &&
           matches_profile_digest(rdram, profile.screen_c);
}

bool lift_pal_main_select(std::span<std::uint8_t> rdram, bool wide) {
    if (!pal_main_select_active(rdram, true) || !matches_profile_digest(rdram, pal_main_select_profile().images))
        return false;
    const PalGfxBounds bounds = pal_gfx_bounds(rdram);
    std::size_t count = 0;
    if (bounds.start == 0 || !scan(rdram, bounds, count)) return false;
    for (std::size_t i = 0; i < count; ++i) lift_rectangle(rdram, found[i].at, found[i].image, wide);
    return true;
}

namespace {

// False means nothing was written and the sprite is still undrawn. True means the routine has run
// on the caller's own ctx, not on a copy.
[[gnu::noinline]] bool draw_ball(std::span<std::uint8_t> rdram, guest_context& ctx, std::uint32_t record,
                                 guest_function* sprite_routine) {
    if (!pal_main_select_active(rdram, true) || span_byte(rdram, record + 4) != 1 ||
        !ball_pair(span_word(rdram, record + 20), span_word(rdram, record + 48)))
        return false;
    const PalMainSelectProfile& profile = pal_main_select_profile();
    if (!matches_profile_digest(rdram, profile.ball) || !matches_profile_digest(rdram, profile.images) ||
        !matches_profile_digest(rdram, pal_drawing_profile().sprite_routine))
        return false;
    const PalGfxBounds bounds = pal_gfx_bounds(rdram);
    if (bounds.start == 0 || bounds.end - bounds.head < 0x3000) return false;
    const std::uint32_t start = bounds.head;
    put_words(rdram, start, {0xE0525464u, 0x10000064u, 0x64000017u, 0, scissor, 0x01000000u, 0, 0x000003C0u, alignment,
                             0, 0, 0});
    drawing::put_word(rdram, drawing::gfx_head_word, start + 48);
    sprite_routine(rdram.data(), &ctx);
    const std::uint32_t at = span_word(rdram, drawing::gfx_head_word);
    // Keeps 24 bytes for the closing commands and rejects a head that moved back or lost its
    // 8-byte step. The routine has already run, so the only way out is to end the program.
    if (at < start + 48 || at > bounds.end - 24 || at % 8 != 0)
        drawing::stop_drawing("The original game could not safely draw the main-menu ball.");
    put_words(rdram, at, {alignment, 0x00800800u, 0, 0, 0x64000018u, 0});
    drawing::put_word(rdram, drawing::gfx_head_word, at + 24);
    return true;
}

}  // namespace

bool draw_pal_main_ball(std::span<std::uint8_t> rdram, guest_context& ctx, bool wide, guest_function* sprite_routine) {
    // The record's address first: most sprites are told apart by it alone.
    if (!wide || sprite_routine == nullptr) return false;
    const auto record = static_cast<std::uint32_t>(ctx.r4);
    if (ctx.r4 != drawing::sign_extended(record)) return false;
    // Unsigned, so an address below the table wraps to a large offset and is refused. Records are
    // 60 bytes apart: offset 60 passes, 64 does not, and the last one accepted is 272 * 60 =
    // 16320.
    const std::uint32_t offset = record - 0x8013C47Cu;
    if (offset > 0x3FFB || offset % 60 != 0) return false;
    return draw_ball(rdram, ctx, record, sprite_routine);
}

}  // namespace kesvara
