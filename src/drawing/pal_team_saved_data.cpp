/*
 * Redraws the game's "Saved Data" and "Load Saved Data" label sprites as text from the game's own
 * font sheet. record_address turns away sprites outside the label records;
 * pal_team_saved_data_label then tells the label by its tile table, proves the screen, image and
 * data behind it, and gives text, place and size. draw_label builds a texture from the font,
 * embeds it in the display list and draws a changed copy of the record through the game's sprite
 * routine. The expected digests of the label data come from one active profile, which can be
 * swapped.
 */
#include "kesvara/pal_team_saved_data.hpp"

#include <array>
#include <atomic>

#include "drawing_call.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/pal_object_list.hpp"
#include "kesvara/pal_profile_values.hpp"
#include "kesvara/widescreen_profile.hpp"

namespace kesvara {
namespace {

using namespace pal_profile;

constexpr PalSavedDataProfile built_in{
    pal_saved_data_load_handler, pal_saved_data_second_handler, pal_saved_data_second_tiles,
    pal_saved_data_second_image, pal_saved_data_first_tiles,    pal_saved_data_first_image,
    pal_saved_data_pixels,       pal_saved_data_palette,        pal_saved_data_load_image,
    pal_saved_data_load_pixels,  pal_saved_data_load_tiles_1,   pal_saved_data_load_tiles_2,
};

// Only the pointer is stored, so a profile passed to use_pal_saved_data_profile must outlive its
// use; null brings back the built-in one.
std::atomic<const PalSavedDataProfile*> active{&built_in};

constexpr std::uint32_t sprite_records = 0x8013C9E0u;
constexpr std::uint32_t load_handler = 0x802A0C48u;
constexpr std::uint32_t second_handler = 0x802A8434u;
constexpr std::uint32_t second_tiles = 0x802AEA74u;
constexpr std::uint32_t first_tiles = 0x801BE0F4u;
constexpr std::uint32_t load_tiles_1 = 0x801BF0D8u;
constexpr std::uint32_t load_tiles_2 = 0x801BF0E4u;
constexpr std::uint32_t second_pixels = 0x80272140u;
constexpr std::uint32_t palette = 0x803DC4E0u;
constexpr std::uint32_t font_sheet = 0x80352800u;
constexpr std::uint32_t one = 0x3F800000u;
constexpr std::uint32_t borrow = 0x600;

constexpr std::string_view saved_data = "Saved Data";
constexpr std::string_view load_saved_data = "Load Saved Data";

bool owner(std::span<const std::uint8_t> rdram, bool second_screen) {
    const PalSavedDataProfile& profile = pal_saved_data_profile();
    if (!matches_profile_digest(rdram, second_screen ? profile.second_screen_handler : profile.load_screen_handler))
        return false;
    return pal_object_list_holds(rdram, second_screen ? second_handler : load_handler);
}

bool proven_data(std::span<const std::uint8_t> rdram, std::uint32_t tiles) {
    const PalSavedDataProfile& p = pal_saved_data_profile();
    const auto common = [&] {
        // The same label pixels are expected at a second address, so the digest is copied and only
        // its address changed.
        ProfileDigest second = p.label_pixels;
        second.address = second_pixels;
        return matches_profile_digest(rdram, p.label_pixels) && matches_profile_digest(rdram, second) &&
               matches_profile_digest(rdram, p.label_palette);
    };
    switch (tiles) {
    case second_tiles:
        return matches_profile_digest(rdram, p.second_tiles) && matches_profile_digest(rdram, p.second_image) &&
               common();
    case first_tiles:
        return matches_profile_digest(rdram, p.first_tiles) && matches_profile_digest(rdram, p.first_image) &&
               common();
    default:
        return matches_profile_digest(rdram, p.load_image) && matches_profile_digest(rdram, p.load_pixels) &&
               matches_profile_digest(rdram, tiles == load_tiles_1 ? p.load_tiles_1 : p.load_tiles_2);
    }
}

// The sprite's address when it is one of the label records.
std::optional<std::uint32_t> record_address(std::uint64_t sprite) {
    // The register is 64 bits wide and may hold the address zero- or sign-extended; any other
    // upper half is no 32-bit address.
    const auto upper = static_cast<std::uint32_t>(sprite >> 32);
    if (upper != 0 && upper != 0xFFFFFFFFu) return std::nullopt;
    const auto s = static_cast<std::uint32_t>(sprite);
    // The unsigned difference wraps for addresses below the table, so one comparison rejects both
    // sides. 0xFF0 is 68 * 60: 69 records of 60 bytes, the last at 0x8013D9D0.
    if (s - sprite_records > 0xFF0u || (s - sprite_records) % 60 != 0) return std::nullopt;
    return s;
}

// A 5-bit channel of a palette colour widened to 8 bits.
std::uint8_t expanded(std::uint16_t colour, unsigned shift) {
    // Repeating the top bits in the low ones reaches the full range: 31 gives 248 + 7 = 255 and 16
    // gives 128 + 4 = 132.
    const unsigned c = (colour >> shift) & 31u;
    return static_cast<std::uint8_t>((c << 3) | (c >> 2));
}

}  // namespace

const PalSavedDataProfile& pal_saved_data_profile() { return *active.load(std::memory_order_acquire); }

namespace profile_detail {
void use_pal_saved_data_profile(const PalSavedDataProfile* profile) {
    active.store(profile == nullptr ? &built_in : profile, std::memory_order_release);
}
}  // namespace profile_detail

std::optional<PalSavedDataLabel> pal_team_saved_data_label(std::span<const std::uint8_t> rdram, std::uint64_t sprite) {
    if (!is_guest_ram(rdram)) return std::nullopt;
    const std::optional<std::uint32_t> record = record_address(sprite);
    if (!record) return std::nullopt;
    const std::uint32_t s = *record;
    // The tile table tells the labels apart, and this plain read sends other sprites away before
    // the costlier digest checks.
    const std::uint32_t tiles = span_word(rdram, s + 0x30);
    if (tiles != second_tiles && tiles != first_tiles && tiles != load_tiles_1 && tiles != load_tiles_2)
        return std::nullopt;
    // The place and size worked out below assume an unscaled sprite, so both scale words must be
    // exactly the bits of 1.0.
    if (span_byte(rdram, s + 0x04) != 1 || (span_word(rdram, s + 0x08) & 0x40000000u) != 0 ||
        span_byte(rdram, s + 0x1C) != 0 || span_byte(rdram, s + 0x1D) != 0 || span_word(rdram, s + 0x28) != one ||
        span_word(rdram, s + 0x2C) != one)
        return std::nullopt;
    if (!owner(rdram, tiles == second_tiles)) return std::nullopt;
    if (span_word(rdram, drawing::screen_word) != 0x8013B418u || span_byte(rdram, 0x8013B42Au) != 0 ||
        span_word(rdram, 0x8013B42Cu) != 0x014000F0u)
        return std::nullopt;
    if (!matches_profile_digest(rdram, pal_drawing_profile().font_sheet)) return std::nullopt;
    auto x = static_cast<std::int16_t>(span_half(rdram, s + 0x20));
    auto y = static_cast<std::int16_t>(span_half(rdram, s + 0x24));
    const std::uint32_t image = span_word(rdram, s + 0x14);
    const std::uint32_t expected_image =
        tiles == second_tiles ? 0x803DB42Cu : tiles == first_tiles ? 0x803DB408u : 0x803DB510u;
    if (image != expected_image || !proven_data(rdram, tiles)) return std::nullopt;
    PalSavedDataLabel label{saved_data, 0, 0, 40, 12};
    // Wrapping the sum to 16 bits makes the table's unsigned halves act as signed offsets: 100 +
    // 0xFFF0 is 65,620, which wraps to 84, the same as 100 - 16.
    const auto at = [](int a, int b) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(a + b)); };
    if (tiles == load_tiles_1 || tiles == load_tiles_2) {
        label = {load_saved_data, at(x, span_half(rdram, tiles + 4) + 4), at(y, span_half(rdram, tiles + 6)), 80, 8};
    } else if (tiles == first_tiles) {
        label.x = at(x, -7);
        label.y = at(y, 6);
    } else {
        label.x = at(x, span_half(rdram, 0x802AEA78u) + 4);
        label.y = at(y, span_half(rdram, 0x802AEA7Au) + 2);
    }
    // "Saved Data" gets an outline one pixel wide, so a free pixel is needed all round: 40 pixels
    // at x = 279 end at 319, and the copy shifted right still fits in 320.
    if (label.x <= 0 || label.y <= 0 || label.x + label.width > 319 || label.y + label.height > 239)
        return std::nullopt;
    return label;
}

namespace {

[[gnu::noinline]] bool draw_label(std::span<std::uint8_t> rdram, const guest_context& context,
                                  guest_function* sprite_routine) {
    const std::optional<PalSavedDataLabel> label = pal_team_saved_data_label(rdram, context.r4);
    if (!label || sprite_routine == nullptr) return false;
    if (!matches_profile_digest(rdram, pal_drawing_profile().sprite_routine)) return false;
    const auto sp = drawing::borrowing_stack_pointer(context, borrow);
    const auto odd = drawing::odd_register_offset(context);
    if (!sp || !odd) return false;
    const bool outlined = label->text == saved_data;
    const PalGfxBounds bounds = pal_gfx_bounds(rdram);
    // The texture and its branch take 1,032 bytes. A single draw then has 1,016 left of 2,048, and
    // the outlined label's five draws share 3,064 of 4,096.
    if (bounds.start == 0 || bounds.end - bounds.head < (outlined ? 4096u : 2048u)) return false;

    // The label's texture: 128 by 16 pixels at 4 bits, six pixels a character.
    std::array<std::uint8_t, 1024> texture{};
    for (std::size_t k = 0; k < label->text.size(); ++k) {
        const std::uint32_t g = *game_text_code(label->text[k]);
        // Two glyphs share 96 bytes, 12 rows of 8, with the odd one 4 bytes in: code 5 starts at 2
        // * 96 + 4 = 196. Three of its 4 bytes a row are copied, six pixels at 4 bits, into
        // texture rows of 64 bytes.
        const std::uint32_t glyph = font_sheet + (g >> 1) * 96 + (g & 1) * 4;
        for (std::uint32_t r = 0; r < 12; ++r)
            for (std::uint32_t b = 0; b < 3; ++b)
                texture[r * 64 + 3 * k + b] = span_byte(rdram, glyph + r * 8 + b);
    }

    const auto s = static_cast<std::uint32_t>(context.r4);
    const std::uint32_t length = static_cast<std::uint32_t>(label->text.size());
    {
        // The guest records below live in the loaned stack bytes, so the loan has to last until
        // the final draw has returned.
        const drawing::StackLoan<borrow> loan(rdram, *sp);
        const std::uint32_t head = bounds.head;
        drawing::put_bytes(rdram, head + 8, texture);
        drawing::branch_over(rdram, head, head + 0x408);
        const std::uint32_t copy = *sp - 0x2E0, image = *sp - 0x2A0, tile = *sp - 0x280;
        // The 60-byte record is copied and the changes go to the copy, so the game's own sprite
        // stays as it was.
        for (std::uint32_t i = 0; i < 60; i += 4) drawing::put_word(rdram, copy + i, span_word(rdram, s + i));
        drawing::put_word(rdram, image, 0x00800010u);
        drawing::put_word(rdram, image + 4, 0x03000000u);
        drawing::put_word(rdram, image + 8, head + 8);
        drawing::put_word(rdram, tile, 0x90000C00u + ((6 * length) << 16));
        drawing::put_word(rdram, tile + 4, 0);
        drawing::put_word(rdram, tile + 8, 0);
        drawing::put_word(rdram, copy + 0x14, image);
        drawing::put_word(rdram, copy + 0x30, tile);
        drawing::put_word(rdram, copy + 0x08, span_word(rdram, copy + 0x08) | 0x04400000u);
        // Squeezes the text into the label's width: 10 characters are 60 pixels and go into 40, a
        // scale of 2/3; 15 are 90 and go into 80.
        drawing::put_f32(rdram, copy + 0x28, static_cast<float>(label->width) / static_cast<float>(6 * length));

        guest_context call;
        const auto draw = [&](int x, int y) {
            drawing::put_half(rdram, copy + 0x20, static_cast<std::uint16_t>(x));
            drawing::put_half(rdram, copy + 0x24, static_cast<std::uint16_t>(y));
            drawing::copy_for_call(call, context, *odd);
            call.r4 = drawing::sign_extended(copy);
            call.r29 = drawing::sign_extended(*sp - 0x300);
            sprite_routine(rdram.data(), &call);
        };
        const int x = label->x, y = label->y;
        if (!outlined) {
            // The bits of 2/3, which brings the 12 rows down to the label's height of 8.
            drawing::put_word(rdram, copy + 0x2C, 0x3F2AAAABu);
            draw(x, y);
        } else {
            drawing::put_word(rdram, copy + 0x2C, one);
            const auto colour = [&](std::uint16_t entry) {
                // Three 5-bit channels sit above the lowest bit. Each scales the game's own
                // colour, read from the original record so that the outline's colour does not
                // carry into the fill: 200 with a channel of 132 gives 103.
                const std::uint16_t c = span_half(rdram, palette + 2 * entry);
                const std::uint8_t channels[3] = {expanded(c, 11), expanded(c, 6), expanded(c, 1)};
                for (std::uint32_t i = 0; i < 3; ++i)
                    drawing::put_byte(rdram, copy + 0x0E + i,
                                      static_cast<std::uint8_t>(span_byte(rdram, s + 0x0E + i) * channels[i] / 255));
            };
            const int around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            // The outline goes first and the fill last, so that the fill lies on top.
            for (const auto& [ox, oy] : around) {
                colour(15);
                draw(ox, oy);
            }
            colour(1);
            draw(x, y);
        }
        if (span_word(rdram, drawing::gfx_head_word) > bounds.end)
            drawing::stop_drawing("The game's display list overran its buffer while the port drew into it.");
    }
    return true;
}

}  // namespace

// False means that no guest memory was written: the refusals come before the first put, and a
// label that passes them is drawn whole.
bool draw_pal_team_saved_data(std::span<std::uint8_t> rdram, const guest_context& context,
                              guest_function* sprite_routine) {
    // The sprite's address first: a sprite of no label record is told apart by it alone.
    return record_address(context.r4) && draw_label(rdram, context, sprite_routine);
}

}  // namespace kesvara
